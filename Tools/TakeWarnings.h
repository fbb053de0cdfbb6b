#pragma once

#include "HitLog.h"
#include "LostStrokes.h"
#include "TakeStatistics.h"

#include <optional>
#include <vector>

// Reasons not to trust a reading, each with a code that scripts can rely on.
struct TakeWarning
{
    const char* code; // few-hits, lost-hits, drift, window-edge, midi-tempo, take-differs
    juce::String text;
};

struct WarningFacts
{
    const std::vector<LoggedHit>* hits = nullptr;
    const TempoMap* tempoMap = nullptr;
    OffsetStatistics reading;   // the ring at the end of the take
    OffsetStatistics wholeTake; // every stored hit
    DetectMode detectMode = Settings::kDefaultDetectMode;
    bool hasAudio = false;
    float threshold = Settings::kDefaultThreshold;
    GridDivision gridDivision = Settings::kDefaultGridDivision;
    std::optional<double> givenBpm;
    std::vector<double> midiFileTempos; // the tempos a MIDI file sets itself, if any
    LostStrokeSummary lostStrokes;      // of the recording, when audio was detected
};

std::vector<TakeWarning> findWarnings (const WarningFacts& facts);
