// Any bytes a host hands back as saved state: restoring them never crashes, and the state saved
// afterwards is the fixed 16 bytes with every setting in its range.
#include "FuzzCheck.h"
#include "GRTHProcessor.h"

#include <cmath>
#include <cstring>

namespace
{
void checkSavedState (GRTHProcessor& processor)
{
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    FUZZ_CHECK (saved.getSize() == 16);

    juce::MemoryInputStream stream (saved, false);
    const float threshold = stream.readFloat();
    const int detectMode = stream.readInt();
    const int usageMode = stream.readInt();
    const int gridDivision = stream.readInt();

    FUZZ_CHECK (std::isfinite (threshold) && threshold >= 0.01f && threshold <= 1.0f);
    FUZZ_CHECK (detectMode >= 0 && detectMode <= 2);
    FUZZ_CHECK (usageMode >= 0 && usageMode <= 1);
    FUZZ_CHECK (gridDivision >= 0 && gridDivision <= 2);

    // What was saved restores to itself.
    GRTHProcessor restored;
    restored.setStateInformation (saved.getData(), (int)saved.getSize());
    FUZZ_CHECK (restored.threshold.load() == threshold);
    FUZZ_CHECK (restored.detectMode.load() == detectMode);
    FUZZ_CHECK (restored.usageMode.load() == usageMode);
    FUZZ_CHECK (restored.gridDivision.load() == gridDivision);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    GRTHProcessor processor;

    // An exact copy, so reading one byte past the end is caught even when libFuzzer's buffer is larger.
    std::unique_ptr<uint8_t[]> copy (new uint8_t[size]);
    if (size > 0)
        std::memcpy (copy.get(), data, size);

    processor.setStateInformation (copy.get(), (int)size);
    checkSavedState (processor);

    // Hosts also pass sizes that disagree with the block: shorter than the bytes, zero, negative.
    if (size > 0)
    {
        processor.setStateInformation (copy.get(), (int)(data[0] % (size + 1)));
        processor.setStateInformation (copy.get(), 0);
        processor.setStateInformation (copy.get(), -static_cast<int> (data[0]) - 1);
        processor.setStateInformation (nullptr, (int)size);
        checkSavedState (processor);
    }

    return 0;
}
