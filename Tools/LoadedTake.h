#pragma once

#include "AudioTake.h"
#include "MeasureOptions.h"
#include "MidiTake.h"

#include <memory>

// The take named on the command line, opened: its recording, its notes, or both.
struct LoadedTake
{
    juce::String name;
    std::unique_ptr<AudioTake> audio;
    MidiTake midi;
    double sampleRateHz = 48000.0;
    juce::int64 lengthInSamples = 0;
};

// False, with the problem set in one line that names the file, when the take cannot be measured.
bool loadTake (const MeasureOptions& options, LoadedTake& take, juce::String& problem);

// "file: problem", with "-" called standard input.
juce::String problemWith (const juce::String& path, const juce::String& problem);
