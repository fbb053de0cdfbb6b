#pragma once

#include "TakeBytes.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

// A recorded take, read through libsndfile from its first sample to its last, block by block:
// a file, a pipe or standard input alike, in constant memory. Everything that is not a readable
// take with audio in it is turned away with a short text saying what the bytes are.
class AudioTake
{
public:
    // Returns nullptr, with the problem set, for anything but a readable take with audio in it.
    static std::unique_ptr<AudioTake> open (std::unique_ptr<TakeBytes> bytes, juce::String& problem);
    ~AudioTake();

    int getNumChannels() const;
    double getSampleRateHz() const;
    // "WAV", "RF64", "W64", "AIFF", "FLAC", "Ogg Vorbis", "Opus", "MP3", "CAF", "AU", or libsndfile's
    // name of another format it reads
    juce::String getFormatName() const;
    // An MP3 take read kMp3DelayWithoutRecord samples late, since it does not say where it starts.
    bool isMp3WithoutGaplessRecord() const;

    // The length the header claims, which a damaged file may not hold; -1 where it does not say
    // (unfinished sizes, a stream, Ogg, an MP3 file whose Xing header agrees with it).
    juce::int64 getClaimedLengthInSamples() const;
    // Once read: whether the bytes stopped before the end the format marks where no length is
    // claimed (an Ogg stream without its last page).
    bool endsCutShort() const;

    // Reads the next numSamples frames into the start of every channel of the destination, which
    // has getNumChannels(); returns how many there were, fewer only at the end of the audio.
    int readNext (juce::AudioBuffer<float>& destination, int numSamples);
    juce::int64 getSamplesRead() const;
    // Why the bytes stopped coming, when it was not their end; empty otherwise.
    juce::String getReadError() const;

private:
    struct Reader;
    explicit AudioTake (std::unique_ptr<Reader>);
    std::unique_ptr<Reader> reader;
};

// The longest take the tool measures: longer ones are surely a damaged header or the wrong file.
constexpr double kLongestTakeSeconds = 6.0 * 60.0 * 60.0;

// The first sample in the first numSamples of the buffer that is infinite or not a number, as
// (sample, channel); (-1, -1) when every sample is finite.
std::pair<int, int> findNonFiniteSample (const juce::AudioBuffer<float>& buffer, int numSamples);
