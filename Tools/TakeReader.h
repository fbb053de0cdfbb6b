#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

// Reads a recorded take from outside files: the WAV recording and the standard MIDI file. Every
// reader takes a stream and reports a failure as a short text, so any bytes can be fed to it.

// Opens a file for reading, or says in a few words why it cannot: "file not found", "is a folder",
// "cannot be read".
std::unique_ptr<juce::FileInputStream> openTakeFile (const juce::File& file, juce::String& problem);

class WavTake
{
public:
    // Returns nullptr, with the problem set, for anything but a readable PCM or float WAV.
    static std::unique_ptr<WavTake> open (std::unique_ptr<juce::InputStream> stream, juce::String& problem);

    int getNumChannels() const;
    double getSampleRateHz() const;
    juce::int64 getLengthInSamples() const;

    // Fills the first numSamples of every channel of the destination, which has getNumChannels().
    void readBlock (juce::AudioBuffer<float>& destination, juce::int64 firstSample, int numSamples);

private:
    WavTake (std::unique_ptr<juce::AudioFormatReader> reader, juce::int64 lengthInSamples);

    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::int64 lengthInSamples;
};

struct MidiTakeEvent
{
    juce::int64 sample; // nearest sample at the take's rate, halves rounded up
    juce::MidiMessage message;
};

// Note-ons and note-offs of a standard MIDI file in time order, placed by the file's tempo map.
// Returns false, with the problem set, when the bytes are not a usable standard MIDI file.
bool readMidiTakeEvents (juce::InputStream& stream, double sampleRateHz, std::vector<MidiTakeEvent>& events,
                         juce::String& problem);
