#pragma once

#include "Reading.h"
#include "Settings.h"

#include <juce_core/juce_core.h>

// The advice line of a measured take: the window's advice, in words that fit a command line run
// after the take was played, not while it plays.
struct AdviceSituation
{
    Usage usage = Usage::recording;
    double sampleRateHz = 48000.0;
    bool tempoFromBpmOption = true; // whether --bpm set the tempo, or the MIDI file did
};

// Empty when nothing was hit.
juce::String adviceFor (const Reading& reading, const AdviceSituation& situation);

// "only 5 hits were stored; the advice needs 8"
juce::String tooFewHitsText (int storedCount);

// The options that place the hits on the grid: what to check when they land far from it.
juce::String tempoAndStartOptions (bool tempoFromBpmOption);
