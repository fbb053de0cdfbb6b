#pragma once

#include "FuzzCheck.h"

#include <juce_core/juce_core.h>

#include <cmath>

struct SavedSettings
{
    float threshold;
    int detectMode;
    int usageMode;
    int gridDivision;
};

// A saved state is the fixed 16 bytes, and every setting in it is one the plug-in can hold.
inline SavedSettings checkSavedStateBytes (const juce::MemoryBlock& saved)
{
    FUZZ_CHECK (saved.getSize() == 16);

    juce::MemoryInputStream stream (saved, false);
    // Braces read the fields in their stored order.
    const SavedSettings settings { stream.readFloat(), stream.readInt(), stream.readInt(), stream.readInt() };

    FUZZ_CHECK (std::isfinite (settings.threshold) && settings.threshold >= 0.01f && settings.threshold <= 1.0f);
    FUZZ_CHECK (settings.detectMode >= 0 && settings.detectMode <= 2);
    FUZZ_CHECK (settings.usageMode >= 0 && settings.usageMode <= 1);
    FUZZ_CHECK (settings.gridDivision >= 0 && settings.gridDivision <= 2);
    return settings;
}
