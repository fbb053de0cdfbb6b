#pragma once

#include "TakeBytes.h"

// What the first bytes of a take say it is, told before libsndfile is given them, so that what is
// not read is turned away with its name and nothing more is read of it. WAV and AIFF headers are
// also made readable where a recorder left them unfinished: a size of 0 or the largest value is
// read to the end of the file or stream, and a WAV file's audio written before its format chunk is
// read after it.
struct TakeHeader
{
    // "WAV", "RF64", "W64", "AIFF", "FLAC", "Ogg", "MP3", "CAF" or "AU"; empty when not read
    juce::String formatName;
    juce::String problem; // why it is not read, to follow the take's name
    // The frames a WAV, RF64, W64, AIFF, CAF or AU header claims; -1 where its sizes are unfinished
    // or it is another format.
    juce::int64 claimedFrames = -1;
    // Where a WAV file's audio lies in the take and how it is cut into blocks, for an encoding of
    // more than one frame a block (ADPCM, GSM): libsndfile decodes a stream's blocks that never came
    // as silence, so what is read is held to the blocks the bytes reach.
    juce::int64 audioStart = -1;
    juce::int64 audioEnd = -1; // -1: to the end of the take
    int bytesPerBlock = 0;
    int framesPerBlock = 0;
    bool cutBlockCounts = true; // libsndfile decodes a cut-off IMA or GSM block, not an MS ADPCM one
    // No header the tool knows: libsndfile may still read it (VOC, IRCAM, NIST, ...).
    bool unknownToTheTool = false;
};

TakeHeader inspectTakeHeader (TakeBytes& bytes);

// Whether an Ogg stream's bytes end with a whole page that marks the end of its stream, as an Ogg
// file cut short does not; true where the end is not known yet.
bool oggEndsWhole (TakeBytes& bytes);

// The processor's channel layouts name at most this many channels.
constexpr int kMostChannels = 128;

// What a file holds, told by its first bytes, when it is a recording or notes that no output may
// replace: "WAV audio", "a MIDI file"; empty for anything else.
juce::String recordingHeldIn (const char* firstBytes, int size);

// What the tool reads, for the line that turns the rest away.
extern const char* const kReadableFormatsText;
