#pragma once

#include "HitLog.h"
#include "LostStrokes.h"
#include "NoiseFloor.h"
#include "TakeStatistics.h"

#include <limits>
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
    std::vector<double> midiFileTempos;       // the tempos a MIDI file sets itself, if any
    std::vector<int> noteChannels;            // 1 to 16, of the notes played, each once, in order
    std::vector<int> noteTracks;              // from 1, of the notes played, each once, in order
    LostStrokeSummary lostStrokes;            // of the recording, when audio was detected (summariseRingLosses)
    std::optional<NoiseFloor::Channel> noise; // the recording's noisiest channel
    int numChannels = 1;                      // of the recording
    // The lowest envelope peak of a stored hit of the recording: a higher threshold would lose it.
    float weakestStoredPeak = std::numeric_limits<float>::infinity();
};

std::vector<TakeWarning> findWarnings (const WarningFacts& facts);

// Whether the recording is measured and its hits are late by a delay the file does not tell:
// such a reading gives no advice.
bool startOfAudioIsUnknown (const WarningFacts& facts);

// The stretch whose loudest sample is lowest tells how loud the take's noise is.
constexpr double kQuietStretchMs = 100.0;
// The lowest threshold on the window's slider over which the noise no longer misleads the onset
// search: its peak stays under the onset level (15 % of it), or its wavering under the step the
// search takes above the noise's floor, with a margin for the noise beyond its quietest stretch.
// None when the slider does not reach so high or a stored hit would not reach it.
std::optional<double> suggestedThreshold (const QuietestStretch::Level& quiet, float weakestStoredPeak);

// The lowest envelope peak of the stored hits among the crossings the recording made; a crossing
// belongs to the stored hit whose onset lies at most `reach` samples before it.
float weakestStoredPeak (const std::vector<HeardStroke>& heard, const std::vector<LoggedHit>& hits, juce::int64 reach);

// The strokes lost to the ring, without those the hold-off (half a grid step, at most 250 ms) would
// have held off anyway: a flam's second stroke, a clap's bursts. The threshold named keeps every
// stored hit.
LostStrokeSummary summariseRingLosses (const LostStrokeFinder& finder, const TempoMap& tempoMap,
                                       GridDivision gridDivision, float weakestStoredPeak);
