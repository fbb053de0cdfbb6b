#pragma once

#include "HitLog.h"
#include "QuietestStretch.h"
#include "TakeStatistics.h"

#include <optional>
#include <vector>

// Reasons not to trust a reading, each with a code that scripts can rely on.
struct TakeWarning
{
    const char* code; // few-hits, close-hits, drift, window-edge, midi-tempo, take-differs, noise-floor
    juce::String text;
};

struct WarningFacts
{
    const std::vector<LoggedHit>* hits = nullptr;
    const TempoMap* tempoMap = nullptr;
    OffsetStatistics reading;   // the ring at the end of the take
    OffsetStatistics wholeTake; // every stored hit
    DetectMode detectMode = DetectMode::both;
    bool hasAudio = false;
    float threshold = 0.1f;
    GridDivision gridDivision = GridDivision::quarter;
    std::optional<double> givenBpm;
    std::vector<double> midiFileTempos;                    // the tempos a MIDI file sets itself, if any
    std::optional<QuietestStretch::Level> quietestStretch; // of the sound the detector heard
};

std::vector<TakeWarning> findWarnings (const WarningFacts& facts);

// How long the envelope of a full-scale hit takes to fall back under the threshold.
double separationMs (float threshold);

// The stretch whose loudest sample is lowest tells how loud the take's noise is.
constexpr double kQuietStretchMs = 100.0;
// A threshold the window's slider can take about 30 dB above the RMS level of that noise; none when
// the slider does not reach so high.
std::optional<double> suggestedThreshold (const QuietestStretch::Level& quiet);
