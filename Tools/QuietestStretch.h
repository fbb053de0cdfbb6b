#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <deque>
#include <optional>
#include <vector>

// The quietest stretch of a recording, fed block by block: of every run of `length` consecutive
// samples, the one whose loudest sample (over all channels) is lowest. A sliding maximum, so a
// sample costs a few steps however long the stretch is.
class QuietestStretch
{
public:
    struct Level
    {
        float peak; // the stretch's loudest sample, 1.0 = full scale
        double rms; // of the loudest channel at each sample
    };

    explicit QuietestStretch (juce::int64 lengthInSamples);

    void add (const juce::AudioBuffer<float>& block, int numSamples);
    // Empty until a whole stretch has been added.
    std::optional<Level> quietest() const { return lowest; }

private:
    juce::int64 length;
    juce::int64 added = 0;
    // The samples that may still be the loudest of a later stretch: positions and levels, the levels
    // falling from front to back.
    std::deque<std::pair<juce::int64, float>> candidates;
    std::vector<double> squares; // of the last `length` levels, a ring
    double sumOfSquares = 0.0;
    std::optional<Level> lowest;
};
