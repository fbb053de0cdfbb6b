#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// The notes of a standard MIDI file, read from a stream so that any bytes can be fed to it.
// Only what a measurement needs is kept: each note-on with its sample, and the file's tempo map.

struct MidiNoteOn
{
    juce::int64 sample; // nearest sample at the take's rate, halves rounded up
    juce::uint8 bytes[3];
    int track = 0; // the track chunk it came from, counted from 0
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
    std::vector<MidiTempoChange> tempos; // in time order; the first at 0 s (bpmWithoutTempo when the file sets none)
    bool setsTempo = false;              // whether the file has a tempo event of its own
    bool hasQuarterNotes = true;         // false for SMPTE time, which has no beats
    juce::String damage;                 // where a damaged file stopped being read, when notes came before it
};

// A standard MIDI file without a tempo event plays at 120 bpm.
constexpr double kMidiFileDefaultBpm = 120.0;

// Returns false, with the problem set, when the bytes are not a usable standard MIDI file, are a
// file of separate patterns (format 2), or are damaged before any note ("is damaged at byte 40
// (...)"). A file
// with no tempo event at all plays at bpmWithoutTempo: hosts such as Ardour export regions without
// one, so their notes lie where the host's own tempo put them.
bool readMidiTake (juce::InputStream& stream, double sampleRateHz, MidiTake& take, juce::String& problem,
                   double bpmWithoutTempo = kMidiFileDefaultBpm);

// Only the notes of this channel, 1 to 16.
void keepOnlyChannel (MidiTake& take, int channel);
