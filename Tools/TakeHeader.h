#pragma once

#include "TakeBytes.h"

// What the first bytes of a take say it is, told before libsndfile is given them, so that what is
// not read is turned away with its name and nothing more is read of it. WAV and AIFF headers are
// also made readable where a recorder left them unfinished: a size of 0 or the largest value is
// read to the end of the file or stream, and a WAV file's audio written before its format chunk is
// read after it.
struct TakeHeader
{
    juce::String formatName; // "WAV", "RF64", "W64", "AIFF", "FLAC", "Ogg", "MP3" or "CAF"; empty when not read
    juce::String problem;    // why it is not read, to follow the take's name
    // The frames a WAV or AIFF header claims; -1 where its sizes are unfinished or it is another format.
    juce::int64 claimedFrames = -1;
};

TakeHeader inspectTakeHeader (TakeBytes& bytes);

// The processor's channel layouts name at most this many channels.
constexpr int kMostChannels = 128;

// What a file holds, told by its first bytes, when it is a recording or notes that no output may
// replace: "WAV audio", "a MIDI file"; empty for anything else.
juce::String recordingHeldIn (const char* firstBytes, int size);

// What the tool reads, for the line that turns the rest away.
extern const char* const kReadableFormatsText;
