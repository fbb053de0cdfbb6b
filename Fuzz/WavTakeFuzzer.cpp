// Any bytes given to the measure tool as a recorded take (WAV, FLAC, AIFF, Ogg Vorbis or anything
// else): a clear error or a readable take, never a crash or a hang.
#include "AudioTake.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::String problem;
    auto take = AudioTake::open (std::make_unique<juce::MemoryInputStream> (data, size, true), problem);

    if (take == nullptr)
    {
        FUZZ_CHECK (problem.isNotEmpty());
        return 0;
    }

    FUZZ_CHECK (take->getNumChannels() > 0);
    FUZZ_CHECK (take->getLengthInSamples() > 0);

    // The first blocks and the last one, as the tool reads them; a header may claim any length.
    constexpr int kBlock = 512;
    juce::AudioBuffer<float> block (take->getNumChannels(), kBlock);
    const auto length = take->getLengthInSamples();
    for (juce::int64 start = 0; start < length && start < 8 * kBlock; start += kBlock)
        take->readBlock (block, start, kBlock);
    if (length > kBlock)
        take->readBlock (block, length - kBlock, kBlock);
    findNonFiniteSample (block, kBlock);

    return 0;
}
