#pragma once

#include "HitLog.h"
#include "MeasureOptions.h"
#include "TakeRun.h"
#include "TakeStatistics.h"
#include "TakeWarnings.h"

#include <ostream>

// Everything gridtruth-measure found in a take, and the ways it prints it.
struct MeasureReport
{
    juce::String takeName;
    juce::String formatName; // empty for a take without recording
    double sampleRateHz = 48000.0;
    int numChannels = 0; // 0 for a take without recording
    juce::int64 lengthInSamples = 0;
    juce::String tempoText; // "120 bpm", or the MIDI file's tempo map
    juce::String inputFile; // as named on the command line: the recording, or the MIDI file without one
    juce::String midiFile;  // empty without --midi
    double slowestBpm = 120.0;
    double fastestBpm = 120.0;
    bool tempoFromBpmOption = true;

    const MeasureOptions* options = nullptr;
    Reading reading;
    std::vector<TraceEntry> trace;
    const std::vector<LoggedHit>* hits = nullptr;
    OffsetStatistics wholeTake;
    std::vector<TakeWarning> warnings;
    juce::String advice; // the window's advice for the reading (TakeAdvice); empty without one
};

// Written as they are made: a long take's hits never sit in memory as one text.
void writeReportAsText (const MeasureReport& report, std::ostream& out);
void writeReportAsJson (const MeasureReport& report, std::ostream& out);
void writeHitsAsCsv (const MeasureReport& report, std::ostream& out);

// Bar and beat of a position in quarter notes, in 4/4 from bar 1 beat 1 at 0: "3:2.024".
juce::String barAndBeatText (double ppq);
