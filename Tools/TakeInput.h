#pragma once

#include "TakeBytes.h"

#include <juce_core/juce_core.h>

#include <memory>

// Opens a recording named on the command line, "-" for standard input, to be read as it comes.
// Returns nullptr with the problem set in a few words: "file not found", "is a folder",
// "cannot be read (Permission denied)".
std::unique_ptr<TakeBytes> openRecordingInput (const juce::String& argument, juce::String& problem);

// Opens a MIDI file named on the command line. A regular file is read where it lies; "-" (standard
// input), a pipe, a FIFO or a device cannot seek, so it is read whole into memory first.
std::unique_ptr<juce::InputStream> openTakeInput (const juce::String& argument, juce::String& problem);

// What the take is called in output: the file's name (its bytes that are not UTF-8 as \xNN),
// "standard input", or "a pipe (/dev/fd/63)" for a process substitution.
juce::String takeInputName (const juce::String& argument);

// The most a take read into memory may hold.
constexpr juce::int64 kLargestInMemoryTakeBytes = juce::int64 (2) << 30;

// Reads a file descriptor to its end into memory; false with the problem set on a read error or
// when it holds more than the limit.
bool readWholeDescriptor (int descriptor, juce::MemoryBlock& bytes, juce::int64 limit, juce::String& problem);
