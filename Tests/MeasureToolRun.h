#pragma once

// Runs the built gridtruth-measure as a user would, and writes the takes it is fed.
#include "Reading.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct ToolRun
{
    int exitCode = -1;
    bool crashed = false;
    std::string out;
    std::string err;
};

enum class StandardOutput
{
    toFile,
    toFullDisk,
    closed
};

// The tool with these arguments, standard input from /dev/null.
ToolRun runMeasureTool (const std::vector<std::string>& args, StandardOutput output = StandardOutput::toFile);
// Any program, for shell lines that feed the tool through a pipe.
ToolRun runProgram (const std::vector<std::string>& argv, StandardOutput output = StandardOutput::toFile);

// The reading the tool printed as JSON, in the plug-in's own type.
Reading readingFrom (const juce::var& object);

// Runs with --json added, expects a reading (exit 0) and returns the parsed output.
juce::var runForJson (std::vector<std::string> args);
Reading measure (std::vector<std::string> args);

// The codes of the warnings in the tool's JSON, in order; the text of the one with this code, or empty.
std::vector<std::string> warningCodes (const juce::var& parsed);
juce::String warningText (const juce::var& parsed, const char* code);

juce::File scratchFolder();
std::string examplePath (const char* name);
std::string path (const juce::File& file);
juce::File writeBytes (const juce::String& name, const juce::MemoryBlock& bytes);

// A drum pad's notes: one note-on (and its note-off) per tick in noteOnTicks, under a tempo map of
// (tick, bpm) changes.
juce::File writeMidiTake (const juce::String& name, int ticksPerQuarter,
                          const std::vector<std::pair<int, double>>& tempos, const std::vector<int>& noteOnTicks);

// One-sample clicks of 0.5 at the given samples, on one channel only; every other channel stays silent.
juce::AudioBuffer<float> clickAudio (int numChannels, int clickChannel, int lengthInSamples,
                                     const std::vector<int>& clickSamples);
juce::File writeClickTake (const juce::String& name, int bitsPerSample, int numChannels, int clickChannel,
                           double sampleRateHz, int lengthInSamples, const std::vector<int>& clickSamples);
// The same audio through any of JUCE's writers.
juce::File writeAudio (juce::AudioFormat& format, const juce::String& name, const juce::AudioBuffer<float>& audio,
                       double sampleRateHz, int bitsPerSample, int quality = 0);

// A RIFF chunk: its type, its little-endian length, its body and the pad byte an odd length needs.
std::string riffChunk (const char* type, const std::string& body);
// A little-endian WAV format chunk body.
std::string formatChunkBody (int formatTag, int channels, int sampleRateHz, int bitsPerSample);
// RIFF WAVE around the given chunks, with the RIFF length filled in.
juce::File writeWav (const juce::String& name, const std::string& chunks);

// Note-ons exactly 5 ms after each of beats 1 to 8 at 120 bpm: 1000 ticks per quarter, 10 ticks late.
juce::File writeFiveMsLateMidi();
std::vector<int> fiveMsLateSamplesAt48k();
