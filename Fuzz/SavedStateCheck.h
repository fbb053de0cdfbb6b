#pragma once

#include "FuzzCheck.h"
#include "Settings.h"

#include <juce_core/juce_core.h>

#include <cstring>

// A saved state is the fixed 16 bytes, and every setting in it is one the plug-in can hold: reading
// clamps nothing, so writing what was read gives the same bytes again.
inline Settings::SavedSettings checkSavedStateBytes (const juce::MemoryBlock& saved)
{
    FUZZ_CHECK (saved.getSize() == Settings::kSavedStateSize);

    const auto restored = Settings::readSavedState (saved.getData(), saved.getSize());
    FUZZ_CHECK (restored.threshold.has_value() && restored.detectMode.has_value() && restored.usage.has_value() &&
                restored.gridDivision.has_value());
    const Settings::SavedSettings settings { *restored.threshold, *restored.detectMode, *restored.usage,
                                             *restored.gridDivision };

    const auto written = Settings::writeSavedState (settings);
    FUZZ_CHECK (std::memcmp (written.data(), saved.getData(), written.size()) == 0);
    return settings;
}
