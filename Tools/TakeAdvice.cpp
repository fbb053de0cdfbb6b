/*
 * Chooses a line of advice by asking ReadingPanel which screen it would show for the reading, then
 * returns that screen's text or a wording of its own. Since the choice is made there, the command
 * line and the window follow the same thresholds.
 */
#include "TakeAdvice.h"

#include "ReadingPanel.h"

namespace
{
// The window lays its value out with a double space; a line of text needs one.
juce::String withSingleSpaces (juce::String text)
{
    // Repeats because one pass only halves a longer run: four spaces become two, then one.
    while (text.contains ("  "))
        text = text.replace ("  ", " ");
    return text;
}
} // namespace

juce::String tooFewHitsText (int storedCount)
{
    return "only " + juce::String (storedCount) + (storedCount == 1 ? " hit was" : " hits were") +
           " stored; the advice needs " + juce::String (ReadingPanel::kHitsBeforeAdvice);
}

juce::String tempoAndStartOptions (bool tempoFromBpmOption)
{
    return tempoFromBpmOption ? "--bpm and --start-ppq" : "the MIDI file's tempo and --start-ppq";
}

juce::String adviceFor (const Reading& reading, const AdviceSituation& situation)
{
    // The copy is marked as measuring so that the screen is chosen as for a running measurement;
    // the caller's reading stays unchanged.
    auto shown = reading;
    shown.measuring = true;

    switch (ReadingPanel::chooseScreen (shown))
    {
        case ReadingPanel::Screen::progress:
            return tooFewHitsText (shown.count);
        case ReadingPanel::Screen::onGrid:
            return ReadingPanel::kOnGridText;
        case ReadingPanel::Screen::advice:
        {
            const auto advice = withSingleSpaces (
                ReadingPanel::adviceText (shown.meanOffsetMs, situation.usage, situation.sampleRateHz));
            if (ReadingPanel::showsSettlingHint (shown))
                return advice + " (not settled yet: a longer take would tighten it)";
            return advice;
        }
        case ReadingPanel::Screen::offGridWarning:
            return juce::String (shown.hitsDetected) + (shown.hitsDetected == 1 ? " hit was" : " hits were") +
                   " detected, but none landed near the grid: check " +
                   tempoAndStartOptions (situation.tempoFromBpmOption);
        // These prompts have no counterpart once a take has been played, so they end in the empty
        // text.
        case ReadingPanel::Screen::transportPrompt:
        case ReadingPanel::Screen::inputPrompt:
            break;
    }
    return {};
}
