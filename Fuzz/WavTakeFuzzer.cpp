// Any bytes given to the measure tool as a recorded take (WAV, AIFF, FLAC, Ogg, MP3, CAF or
// anything else), as libsndfile is shown them: a clear error or a readable take, never a crash or
// a hang.
#include "AudioTake.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::String problem;
    auto take = AudioTake::open (TakeBytes::fromMemory (data, size), problem);

    if (take == nullptr)
    {
        FUZZ_CHECK (problem.isNotEmpty());
        return 0;
    }

    FUZZ_CHECK (take->getNumChannels() > 0);

    // Block by block as the tool reads, up to a bound: a few bytes of a compressed format can
    // stand for hours of audio. Eight of the reader's own reads are enough to reach every path, and
    // a short bound keeps a 128-channel input from taking a second of the fuzzer's minute.
    constexpr int kBlock = 512;
    constexpr juce::int64 kMostSamples = 1 << 16;
    juce::AudioBuffer<float> block (take->getNumChannels(), kBlock);
    int got = 0;
    while (take->getSamplesRead() < kMostSamples && (got = take->readNext (block, kBlock)) == kBlock)
        findNonFiniteSample (block, kBlock);
    FUZZ_CHECK (got >= 0 && got <= kBlock);
    FUZZ_CHECK (take->getSamplesRead() > 0);

    return 0;
}
