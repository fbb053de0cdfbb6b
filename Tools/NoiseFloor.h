#pragma once

#include "QuietestStretch.h"

#include <optional>
#include <vector>

// How loud a recording's noise is: the quietest stretch of each channel on its own, so that the
// same noise reads the same in one channel or eight, with any DC offset taken away first, since
// a steady offset is not noise and the detector reads a hit over it as over silence.
class NoiseFloor
{
public:
    struct Channel
    {
        int channel; // from 0
        QuietestStretch::Level level;
    };

    NoiseFloor (int numChannels, juce::int64 stretchLength, double sampleRateHz);

    void add (const float* const* channels, int numSamples);
    // The channel whose quietest stretch is loudest; empty until a whole stretch has been added.
    std::optional<Channel> noisiestChannel() const;

private:
    float highPassCoefficient;
    std::vector<QuietestStretch> stretches;
    std::vector<float> lastInput;
    std::vector<float> lastOutput;
    std::vector<float> levels;
};
