#include "LostStrokes.h"

#include "GRTHProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr auto kThresholdStep = (float)Settings::kThresholdStep;
}

LostStrokeFinder::LostStrokeFinder (double sampleRateHz, float thresholdLevel)
    : threshold (thresholdLevel),
      coefficient ((float)std::exp (-1.0 / (GRTHProcessor::kReleaseTimeMs * sampleRateHz / 1000.0))),
      searchLength ((juce::int64) (kStrokeRiseMs * sampleRateHz / 1000.0)), lowestLevels ((size_t)searchLength + 2)
{
}

void LostStrokeFinder::listen (const float* loudest, int numSamples)
{
    // The envelope and the queue live in registers for the block, as in the processor: as members,
    // every sample would wait for the one before to reach memory.
    const float level = threshold;
    const float release = coefficient;
    float currentEnvelope = envelope;
    juce::int64 sample = position;
    juce::int64 strokeStart = strokeAt;
    bool aboveThreshold = ringing;
    const auto capacity = (int)lowestLevels.size();
    Level* const queue = lowestLevels.data();
    int first = queueStart;
    int count = queued;

    for (int i = 0; i < numSamples; ++i, ++sample)
    {
        if (!aboveThreshold)
        {
            // Under the threshold the envelope stays under it until a sample reaches it, and is then
            // that sample: the search for one needs no envelope.
            const auto* const reaching =
                std::find_if (loudest + i, loudest + numSamples, [level] (float peak) { return peak >= level; });
            sample += reaching - (loudest + i);
            i = (int)(reaching - loudest);
            if (i == numSamples)
                break;

            // A crossing: the detector hears this one.
            currentEnvelope = loudest[i];
            ++counted;
            aboveThreshold = true;
            strokeStart = sample;
            count = 0;
            continue;
        }

        currentEnvelope = std::max (currentEnvelope * release, loudest[i]);
        if (currentEnvelope < level)
        {
            aboveThreshold = false;
            continue;
        }

        if (!lost.empty() && sample - lost.back().sample <= searchLength)
            lost.back().peakLevel = std::max (lost.back().peakLevel, currentEnvelope);

        // A stroke's own attack may wobble on its way up: a new one rises from a level reached no
        // sooner than the rise length after the one before.
        if (sample < strokeStart + searchLength)
            continue;

        // The lowest level of the last searchLength samples: a queue of rising levels, the oldest
        // first, in a ring that never grows.
        while (count > 0)
        {
            const auto last = first + count - 1;
            if (queue[last >= capacity ? last - capacity : last].level < currentEnvelope)
                break;
            --count;
        }
        const auto slot = first + count;
        queue[slot >= capacity ? slot - capacity : slot] = { sample, currentEnvelope };
        ++count;
        while (queue[first].sample < sample - searchLength)
        {
            first = first + 1 == capacity ? 0 : first + 1;
            --count;
        }

        if (currentEnvelope >= 2.0f * queue[first].level)
        {
            lost.push_back ({ queue[first].sample, queue[first].level, currentEnvelope });
            strokeStart = queue[first].sample;
            count = 0;
        }
    }

    envelope = currentEnvelope;
    position = sample;
    strokeAt = strokeStart;
    ringing = aboveThreshold;
    queueStart = first;
    queued = count;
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
