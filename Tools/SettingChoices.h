#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// The plug-in's settings as the command line names them: each word and the value the processor stores.
struct SettingChoice
{
    const char* text;
    int value;
};

using SettingChoices = std::vector<SettingChoice>;

const SettingChoices& gridChoices();   // 1/4, 1/8, 1/16
const SettingChoices& detectChoices(); // audio, midi, both
const SettingChoices& usageChoices();  // recording, track

constexpr int kDetectAudio = 0;
constexpr int kDetectMidi = 1;
constexpr int kDetectBoth = 2;

std::optional<int> parseChoice (const juce::String& text, const SettingChoices& choices);
juce::String choiceText (int value, const SettingChoices& choices);
juce::String listChoices (const SettingChoices& choices);
