// Any bytes a host hands back as saved state: restoring them never crashes, and the state saved
// afterwards is the fixed 16 bytes with every setting in its range.
#include "GRTHProcessor.h"
#include "SavedStateCheck.h"

#include <cstring>

namespace
{
void checkSavedState (GRTHProcessor& processor)
{
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    const auto settings = checkSavedStateBytes (saved);

    // What was saved restores to itself.
    GRTHProcessor restored;
    restored.setStateInformation (saved.getData(), (int)saved.getSize());
    FUZZ_CHECK (restored.threshold.load() == settings.threshold);
    FUZZ_CHECK (restored.detectMode.load() == Settings::numberOf (settings.detectMode));
    FUZZ_CHECK (restored.usageMode.load() == Settings::numberOf (settings.usage));
    FUZZ_CHECK (restored.gridDivision.load() == Settings::numberOf (settings.gridDivision));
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
