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
      soundCoefficient ((float)std::exp (-1.0 / (kSoundReleaseMs * sampleRateHz / 1000.0))),
      searchLength ((juce::int64) (kStrokeRiseMs * sampleRateHz / 1000.0)), lowestLevels ((size_t)searchLength + 2)
{
}

void LostStrokeFinder::listen (const float* loudest, int numSamples)
{
    // The envelope and the queue live in registers for the block, as in the processor: as members,
    // every sample would wait for the one before to reach memory.
    const float level = threshold;
    const float release = coefficient;
    const float soundRelease = soundCoefficient;
    float currentEnvelope = envelope;
    float sound = soundLevel;
    bool fell = soundFell;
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
            currentEnvelope = sound = loudest[i];
            ++counted;
            heard.push_back ({ sample, currentEnvelope });
            aboveThreshold = true;
            strokeStart = sample;
            fell = false;
            count = 0;
            continue;
        }

        currentEnvelope = std::max (currentEnvelope * release, loudest[i]);
        sound = std::max (sound * soundRelease, loudest[i]);
        fell = fell || sound < level;
        if (currentEnvelope < level)
        {
            aboveThreshold = false;
            continue;
        }

        if (!heard.empty() && sample - heard.back().sample <= searchLength)
            heard.back().peakLevel = std::max (heard.back().peakLevel, currentEnvelope);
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

        if (currentEnvelope >= kStrokeRiseRatio * queue[first].level)
        {
            lost.push_back (
                { queue[first].sample, queue[first].level, currentEnvelope, queue[first].sample - strokeStart, !fell });
            strokeStart = queue[first].sample;
            fell = false;
            count = 0;
        }
    }

    envelope = currentEnvelope;
    soundLevel = sound;
    soundFell = fell;
    position = sample;
    strokeAt = strokeStart;
    ringing = aboveThreshold;
    queueStart = first;
    queued = count;
}

LostStrokeSummary summariseLostStrokes (const std::vector<LostStroke>& strokes, int counted, float mustReach)
{
    LostStrokeSummary summary;
    summary.counted = counted;
    summary.lost = (int)strokes.size();
    const auto ringing =
        std::count_if (strokes.begin(), strokes.end(), [] (const LostStroke& stroke) { return stroke.soundStillRang; });
    summary.soundStillRang = 2 * ringing >= (long)strokes.size();

    // A stroke heard over a ringing envelope must double the envelope it rose from (the processor's
    // rise check), at any threshold; only those can be caught. Each one's candidate: the first
    // hundredth above where it began.
    const auto catchable = [] (const LostStroke& stroke) { return stroke.peakLevel >= 2.0f * stroke.fromLevel; };
    std::vector<int> candidates;
    for (const auto& stroke : strokes)
    {
        if (!catchable (stroke))
            continue;
        const auto hundredths = (int)std::floor (stroke.fromLevel / kThresholdStep) + 1;
        if (hundredths <= 100 && (float)hundredths * kThresholdStep <= mustReach)
            candidates.push_back (hundredths);
    }
    std::sort (candidates.begin(), candidates.end());
    candidates.erase (std::unique (candidates.begin(), candidates.end()), candidates.end());

    for (const auto hundredths : candidates)
    {
        const auto level = (float)hundredths * kThresholdStep;
        const auto caught =
            (int)std::count_if (strokes.begin(), strokes.end(),
                                [level, catchable] (const LostStroke& stroke) {
                                    return catchable (stroke) && stroke.fromLevel < level && level <= stroke.peakLevel;
                                });
        if (caught > summary.caught)
        {
            summary.caught = caught;
            summary.catchingThreshold = level;
        }
    }
    return summary;
}
