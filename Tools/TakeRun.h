#pragma once

#include "AudioTake.h"
#include "GRTHProcessor.h"
#include "LostStrokes.h"
#include "MidiTake.h"
#include "NoiseFloor.h"
#include "Reading.h"
#include "Settings.h"
#include "TempoMap.h"

#include <vector>

struct TraceEntry
{
    juce::int64 block; // counted in blocks of the chosen size, from 0
    Reading reading;
};

// A take as the run plays it: a recording, notes, or both. A recording is played to its end, or to
// lengthInSamples if that comes first.
struct TakeToPlay
{
    AudioTake* audio = nullptr;
    const std::vector<MidiNoteOn>* notes = nullptr;
    juce::int64 lengthInSamples = 0;
    double sampleRateHz = 48000.0;
    int numChannels = 2;
    // When given, each hears every block of the recording; the noise floor only from the first
    // crossing the lost-stroke finder hears on, and only with it.
    NoiseFloor* noiseFloor = nullptr;
    LostStrokeFinder* lostStrokes = nullptr;
};

struct RunSettings
{
    DetectMode detectMode = Settings::kDefaultDetectMode;
    float threshold = Settings::kDefaultThreshold;
    GridDivision gridDivision = Settings::kDefaultGridDivision;
    Usage usage = Settings::kDefaultUsage;
    int blockSize = 512;
    bool trace = false;
};

// Plays the take through a new processor, block by block, as a host whose transport follows the
// tempo map; the observer, when given, hears of every hit. False, with the problem set, when the recording turns
// out to hold a sample that is not a finite number.
bool playTake (const TakeToPlay& take, const TempoMap& tempoMap, const RunSettings& settings,
               GRTHProcessor::HitObserver* observer, Reading& reading, std::vector<TraceEntry>& trace,
               juce::String& problem);
