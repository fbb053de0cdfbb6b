#pragma once

#include "HitLog.h"
#include "LostStrokes.h"
#include "QuietestStretch.h"
#include "TakeStatistics.h"

#include <optional>
#include <vector>

// Reasons not to trust a reading, each with a code that scripts can rely on.
struct TakeWarning
{
    // mp3-start, lossy, midi-parts, few-hits, lost-hits, drift, window-edge, midi-tempo, take-differs, noise-floor,
    // truncated
    const char* code;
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
    juce::String formatName; // of the recording
    bool mp3WithoutGaplessRecord = false;
    double sampleRateHz = 48000.0;
    float threshold = Settings::kDefaultThreshold;
    GridDivision gridDivision = Settings::kDefaultGridDivision;
    std::optional<double> givenBpm;
    std::vector<double> midiFileTempos;                    // the tempos a MIDI file sets itself, if any
    std::vector<int> noteChannels;                         // 1 to 16, of the notes played, each once, in order
    std::vector<int> noteTracks;                           // from 1, of the notes played, each once, in order
    LostStrokeSummary lostStrokes;                         // of the recording, when audio was detected
    std::optional<QuietestStretch::Level> quietestStretch; // of the sound the detector heard
};

std::vector<TakeWarning> findWarnings (const WarningFacts& facts);

// Whether the recording is measured and its hits are late by a delay the file does not tell:
// such a reading gives no advice.
bool startOfAudioIsUnknown (const WarningFacts& facts);

// The stretch whose loudest sample is lowest tells how loud the take's noise is.
constexpr double kQuietStretchMs = 100.0;
// A threshold the window's slider can take about 30 dB above the RMS level of that noise; none when
// the slider does not reach so high.
std::optional<double> suggestedThreshold (const QuietestStretch::Level& quiet);
