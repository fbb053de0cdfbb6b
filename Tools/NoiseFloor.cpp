/*
 * Runs every channel through its own high-pass filter, takes absolute levels and feeds them to
 * that channel's own search for its quietest stretch. Filter state carries over from one add to
 * the next, so blocks must arrive in order and without gaps. The answer is the channel whose
 * quietest stretch has the highest peak.
 */
#include "NoiseFloor.h"

#include <cmath>

namespace
{
// Low enough to keep mains hum, high enough to forget an offset within a tenth of a second.
constexpr double kOffsetCornerHz = 5.0;
} // namespace

NoiseFloor::NoiseFloor (int numChannels, juce::int64 stretchLength, double sampleRateHz)
    : highPassCoefficient ((float)std::exp (-2.0 * juce::MathConstants<double>::pi * kOffsetCornerHz / sampleRateHz)),
      stretches ((size_t)numChannels, QuietestStretch (stretchLength, sampleRateHz)),
      lastInput ((size_t)numChannels, 0.0f), lastOutput ((size_t)numChannels, 0.0f)
{
}

void NoiseFloor::add (const float* const* channels, int numSamples)
{
    levels.resize ((size_t)numSamples);
    for (size_t channel = 0; channel < stretches.size(); ++channel)
    {
        float input = lastInput[channel];
        float output = lastOutput[channel];
        for (int i = 0; i < numSamples; ++i)
        {
            const float sample = channels[channel][i];
            // A constant input makes the difference zero, so what is left of an offset shrinks by
            // the coefficient at each sample, about 0.99935 at 48000 Hz.
            output = sample - input + highPassCoefficient * output;
            input = sample;
            levels[(size_t)i] = std::abs (output);
        }
        lastInput[channel] = input;
        lastOutput[channel] = output;
        stretches[channel].add (levels.data(), numSamples);
    }
}

std::optional<NoiseFloor::Channel> NoiseFloor::noisiestChannel() const
{
    // Only a strictly higher peak takes over, so on a tie the lower channel number stays.
    std::optional<Channel> noisiest;
    for (size_t channel = 0; channel < stretches.size(); ++channel)
        if (const auto level = stretches[channel].quietest())
            if (!noisiest.has_value() || level->peak > noisiest->level.peak)
                noisiest = Channel { (int)channel, *level };
    return noisiest;
}
