#include "SettingChoices.h"

const SettingChoices& gridChoices()
{
    static const SettingChoices choices { { "1/4", 0 }, { "1/8", 1 }, { "1/16", 2 } };
    return choices;
}

const SettingChoices& detectChoices()
{
    static const SettingChoices choices { { "audio", kDetectAudio }, { "midi", kDetectMidi }, { "both", kDetectBoth } };
    return choices;
}

const SettingChoices& usageChoices()
{
    static const SettingChoices choices { { "recording", 0 }, { "track", 1 } };
    return choices;
}

std::optional<int> parseChoice (const juce::String& text, const SettingChoices& choices)
{
    for (const auto& choice : choices)
        if (text == choice.text)
            return choice.value;
    return {};
}

juce::String choiceText (int value, const SettingChoices& choices)
{
    for (const auto& choice : choices)
        if (choice.value == value)
            return choice.text;
    return {};
}

juce::String listChoices (const SettingChoices& choices)
{
    juce::StringArray texts;
    for (const auto& choice : choices)
        texts.add (choice.text);
    return texts.joinIntoString (", ");
}
