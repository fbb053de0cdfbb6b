#pragma once

#include "Settings.h"

#include <juce_core/juce_core.h>

#include <optional>

// The words the command line uses for the plug-in's settings: the window's own texts in lower case
// ("1/16", "midi"), except "track" for the window's "On a Track", which is no word to type.

std::optional<DetectMode> parseDetectMode (const juce::String& word);
std::optional<GridDivision> parseGridDivision (const juce::String& word);
std::optional<Usage> parseUsage (const juce::String& word);

juce::String wordFor (DetectMode mode);
juce::String wordFor (GridDivision grid);
juce::String wordFor (Usage usage);

// Every word of a setting, for the line that refuses another: "audio, midi, both".
juce::String detectModeWords();
juce::String gridDivisionWords();
juce::String usageWords();
