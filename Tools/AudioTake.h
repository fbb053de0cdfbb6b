#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// A recorded take: a WAV, FLAC, AIFF or Ogg Vorbis file, read from a stream so that any bytes can be
// fed to it. Everything that is not a readable take is turned away with a short text saying what
// the bytes are and what is read instead.
class AudioTake
{
public:
    // Returns nullptr, with the problem set, for anything but a readable take with audio in it.
    static std::unique_ptr<AudioTake> open (std::unique_ptr<juce::InputStream> stream, juce::String& problem);

    int getNumChannels() const;
    double getSampleRateHz() const;
    juce::int64 getLengthInSamples() const;
    juce::String getFormatName() const; // "WAV", "FLAC", "AIFF", "Ogg Vorbis"

    // Fills the first numSamples of every channel of the destination, which has getNumChannels().
    void readBlock (juce::AudioBuffer<float>& destination, juce::int64 firstSample, int numSamples);

private:
    AudioTake (std::unique_ptr<juce::AudioFormatReader> reader, juce::int64 lengthInSamples, juce::String formatName);

    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::int64 lengthInSamples;
    juce::String formatName;
};

// The longest take the tool measures: longer ones are surely a damaged header or the wrong file.
constexpr double kLongestTakeSeconds = 6.0 * 60.0 * 60.0;

// What the tool reads, for the line that turns the rest away.
extern const char* const kReadableFormatsText;

// The first sample in the first numSamples of the buffer that is infinite or not a number, as
// (sample, channel); (-1, -1) when every sample is finite.
std::pair<int, int> findNonFiniteSample (const juce::AudioBuffer<float>& buffer, int numSamples);
