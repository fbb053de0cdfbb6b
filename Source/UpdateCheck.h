#pragma once

#include <juce_core/juce_core.h>

// Pure functions of the update check: no state, no I/O, so tests call them directly.
namespace UpdateCheck
{
// True when `candidate` is a newer dot-separated version than `current`: integer components are
// compared in turn, and with all compared components equal the one with more components is newer.
bool isNewerVersion (const juce::String& candidate, const juce::String& current);
} // namespace UpdateCheck
