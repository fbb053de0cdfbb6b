/*
 * Translates between setting values and command-line words by their place in a word list, one list
 * for each setting, built on first use and then kept. A word's index must equal the number
 * Settings gives its value, because parsing and wordFor both rely on it. An unknown word parses to
 * an empty optional, and the joined lists can then show what is accepted.
 */
#include "SettingChoices.h"

namespace
{
template <size_t N> juce::StringArray lowerCase (const std::array<const char*, N>& texts)
{
    juce::StringArray words;
    for (const auto* text : texts)
        words.add (juce::String (text).toLowerCase());
    return words;
}

const juce::StringArray& detectWords()
{
    static const auto words = lowerCase (Settings::kDetectModeTexts);
    return words;
}

const juce::StringArray& gridWords()
{
    static const auto words = lowerCase (Settings::kGridDivisionTexts);
    return words;
}

// The window's "On a Track" is one word on a command line.
constexpr std::array<const char*, 2> kUsageWords { "recording", "track" };
// Only the sizes are compared here; the words must also stand in the order of the usage numbers.
static_assert (kUsageWords.size() == Settings::kUsageTexts.size(), "every usage needs its command-line word");

const juce::StringArray& usageWordList()
{
    static const auto words = lowerCase (kUsageWords);
    return words;
}

std::optional<int> numberOfWord (const juce::StringArray& words, const juce::String& word)
{
    // The comparison minds case, so "track" is found but "Track" is not.
    const auto index = words.indexOf (word);
    if (index < 0)
        return {};
    return index;
}
} // namespace

std::optional<DetectMode> parseDetectMode (const juce::String& word)
{
    // Tests whether a number is there, not whether it is nonzero: the first word has the number 0.
    if (const auto number = numberOfWord (detectWords(), word))
        return Settings::detectModeFrom (*number);
    return {};
}

std::optional<GridDivision> parseGridDivision (const juce::String& word)
{
    if (const auto number = numberOfWord (gridWords(), word))
        return Settings::gridDivisionFrom (*number);
    return {};
}

std::optional<Usage> parseUsage (const juce::String& word)
{
    if (const auto number = numberOfWord (usageWordList(), word))
        return Settings::usageFrom (*number);
    return {};
}

juce::String wordFor (DetectMode mode)
{
    return detectWords()[Settings::numberOf (mode)];
}
juce::String wordFor (GridDivision grid)
{
    return gridWords()[Settings::numberOf (grid)];
}
juce::String wordFor (Usage usage)
{
    return usageWordList()[Settings::numberOf (usage)];
}

juce::String detectModeWords()
{
    return detectWords().joinIntoString (", ");
}
juce::String gridDivisionWords()
{
    return gridWords().joinIntoString (", ");
}
juce::String usageWords()
{
    return usageWordList().joinIntoString (", ");
}
