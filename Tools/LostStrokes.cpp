#include "LostStrokes.h"

#include "GRTHProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kThresholdStep = 0.01f;
}

LostStrokeFinder::LostStrokeFinder (double sampleRateHz, float thresholdLevel)
    : threshold (thresholdLevel),
      coefficient ((float)std::exp (-1.0 / (GRTHProcessor::kReleaseTimeMs * sampleRateHz / 1000.0))),
      searchLength ((juce::int64) (kStrokeRiseMs * sampleRateHz / 1000.0)), lowestLevels ((size_t)searchLength + 2)
{
}

// The lowest envelope of the last searchLength samples: a queue of rising levels, the oldest first,
// in a ring that never grows.
void LostStrokeFinder::rememberLevel (float level)
{
    const auto capacity = (juce::int64)lowestLevels.size();
    while (queueEnd > queueStart && lowestLevels[(size_t)((queueEnd - 1) % capacity)].level >= level)
        --queueEnd;
    lowestLevels[(size_t)(queueEnd % capacity)] = { position, level };
    ++queueEnd;
    while (lowestLevels[(size_t)(queueStart % capacity)].sample < position - searchLength)
        ++queueStart;
}

void LostStrokeFinder::listen (const float* const* channels, int numChannels, int numSamples)
{
    const auto capacity = (juce::int64)lowestLevels.size();
    for (int i = 0; i < numSamples; ++i, ++position)
    {
        float peak = 0.0f;
        for (int channel = 0; channel < numChannels; ++channel)
            peak = std::max (peak, std::abs (channels[channel][i]));
        envelope = std::max (envelope * coefficient, peak);
        rememberLevel (envelope);

        if (envelope < threshold)
        {
            ringing = false;
            continue;
        }
        if (!ringing)
        {
            // A crossing: the detector hears this one.
            ++counted;
            ringing = true;
            strokeAt = position;
            continue;
        }

        if (!lost.empty() && position - lost.back().sample <= searchLength)
            lost.back().peakLevel = std::max (lost.back().peakLevel, envelope);

        // A stroke's own attack may wobble on its way up: a new one begins no sooner than the rise
        // length after the one before.
        const auto& lowest = lowestLevels[(size_t)(queueStart % capacity)];
        if (envelope >= 2.0f * lowest.level && lowest.sample - strokeAt >= searchLength)
        {
            lost.push_back ({ lowest.sample, lowest.level, envelope });
            strokeAt = lowest.sample;
        }
    }
}

LostStrokeSummary LostStrokeFinder::summary() const
{
    return summariseLostStrokes (lost, counted);
}

LostStrokeSummary summariseLostStrokes (const std::vector<LostStroke>& strokes, int counted)
{
    LostStrokeSummary summary;
    summary.counted = counted;
    summary.lost = (int)strokes.size();

    // Each stroke's candidate: the first hundredth above where it began.
    std::vector<int> candidates;
    for (const auto& stroke : strokes)
    {
        const auto hundredths = (int)std::floor (stroke.fromLevel / kThresholdStep) + 1;
        if (hundredths <= 100)
            candidates.push_back (hundredths);
    }
    std::sort (candidates.begin(), candidates.end());
    candidates.erase (std::unique (candidates.begin(), candidates.end()), candidates.end());

    for (const auto hundredths : candidates)
    {
        const auto level = (float)hundredths * kThresholdStep;
        const auto caught = (int)std::count_if (strokes.begin(), strokes.end(),
                                                [level] (const LostStroke& stroke)
                                                { return stroke.fromLevel < level && level <= stroke.peakLevel; });
        if (caught > summary.caught)
        {
            summary.caught = caught;
            summary.catchingThreshold = level;
        }
    }
    return summary;
}
