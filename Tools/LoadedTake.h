#pragma once

#include "AudioTake.h"
#include "MeasureOptions.h"
#include "MidiTake.h"

#include <memory>
#include <vector>

// The take named on the command line, opened: its recording, its notes, or both.
struct LoadedTake
{
    juce::String name;
    std::unique_ptr<AudioTake> audio;
    MidiTake midi;
    double sampleRateHz = 48000.0;
    // A recording's length is known once it has been read: until then, the longest it may be.
    juce::int64 lengthInSamples = 0;
    // What a damaged file lost, one text each, for the `truncated` warning.
    std::vector<juce::String> truncations;
};

// False, with the problem set in one line that names the file, when the take cannot be measured.
bool loadTake (const MeasureOptions& options, LoadedTake& take, juce::String& problem);

// Once the recording has been played: its length as read, and what it lacks of the length its
// header claims. False, with the problem set, when the bytes stopped coming on a read error.
bool finishRecording (const MeasureOptions& options, LoadedTake& take, juce::String& problem);

// "file: problem", with "-" called standard input and a name's bytes that are not UTF-8 as \xNN.
juce::String problemWith (const juce::String& path, const juce::String& problem);
