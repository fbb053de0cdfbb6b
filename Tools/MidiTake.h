#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// The notes of a standard MIDI file, read from a stream so that any bytes can be fed to it.
// Only what a measurement needs is kept: each note-on with its sample, and the file's tempo map.

struct MidiNoteOn
{
    juce::int64 sample; // nearest sample at the take's rate, halves rounded up
    juce::uint8 bytes[3];
};

struct MidiTempoChange
{
    double seconds;      // where it takes effect
    double quarterNotes; // the same place in quarter notes from the file's start
    double bpm;
};

struct MidiTake
{
    std::vector<MidiNoteOn> notes;       // in time order; notes at the same moment in the file's order
    std::vector<MidiTempoChange> tempos; // in time order; the first at 0 s (120 bpm when the file sets none)
    bool setsTempo = false;              // whether the file has a tempo event of its own
    bool hasQuarterNotes = true;         // false for SMPTE time, which has no beats
};

// Returns false, with the problem set, when the bytes are not a usable standard MIDI file.
bool readMidiTake (juce::InputStream& stream, double sampleRateHz, MidiTake& take, juce::String& problem);
