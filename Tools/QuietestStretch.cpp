/*
 * Finds the window of consecutive samples with the lowest peak, at a small fixed cost for each
 * sample. While blocks come in, only the best window's peak and end are noted. Its RMS and
 * envelope figures need a pass over the whole window, so they are worked out when a segment fills
 * up, or on demand in quietest, while both segments that hold its samples are still there.
 */
#include "QuietestStretch.h"

#include "GRTHProcessor.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

namespace
{
constexpr double kOnsetSearchMs = 15.0;
}

// Half of the int range keeps 2 * i from overflowing in the envelope pass. The buffers take their
// size from length, so it must stay declared before them. At 48000 Hz riseLength is 720 samples.
QuietestStretch::QuietestStretch (juce::int64 lengthInSamples, double sampleRateHz)
    : length ((int)std::clamp<juce::int64> (lengthInSamples, 1, std::numeric_limits<int>::max() / 2)),
      releaseCoefficient ((float)std::exp (-1.0 / (GRTHProcessor::kReleaseTimeMs * sampleRateHz / 1000.0))),
      riseLength (std::max (1, (int)(kOnsetSearchMs * sampleRateHz / 1000.0))), segment ((size_t)length),
      earlierSegment ((size_t)length), maximumFromHere ((size_t)length)
{
}

void QuietestStretch::add (const float* levels, int numSamples)
{
    // Kept in locals for the block: as members, every store of a level into the segment could
    // change them, and each sample would read them back from memory.
    int position = filled;
    float maximum = maximumSoFar;
    float lowestPeak = lowest.has_value() ? lowest->peak : std::numeric_limits<float>::infinity();
    for (int i = 0; i < numSamples; ++i)
    {
        const float level = levels[i];
        segment[(size_t)position] = level;
        maximum = std::max (maximum, level);

        // The stretch that ends here: this segment up to here, and the one before it after here.
        const bool endsSegment = position + 1 == length;
        if (endsSegment || hasEarlierSegment)
        {
            // With a length of 4 and position 1, the stretch is samples 2 and 3 of the earlier
            // segment and 0 and 1 of this one. At a segment's end the stretch is the segment
            // itself, and position + 1 would lie outside the array.
            const float peak = endsSegment ? maximum : std::max (maximumFromHere[(size_t)position + 1], maximum);
            if (peak < lowestPeak || !lowest.has_value())
            {
                lowestPeak = peak;
                lowest = Level { peak, 0.0 };
                lowestEndsAt = position;
            }
        }

        if (endsSegment)
        {
            // This resets the members, but the locals are written back after the loop, so they
            // need their own reset.
            finishSegment();
            position = 0;
            maximum = 0.0f;
        }
        else
            ++position;
    }
    filled = position;
    maximumSoFar = maximum;
}

std::optional<QuietestStretch::Level> QuietestStretch::quietest() const
{
    if (!lowest.has_value() || !lowestEndsAt.has_value())
        return lowest;
    return levelOfStretchEndingAt (*lowestEndsAt, lowest->peak);
}

void QuietestStretch::finishSegment()
{
    // Must come before the swap, since the noted end counts from the start of the current segment.
    if (lowestEndsAt.has_value())
    {
        lowest = levelOfStretchEndingAt (*lowestEndsAt, lowest->peak);
        lowestEndsAt.reset();
    }

    // Levels 1, 5, 2, 3 become 5, 5, 3, 3.
    float maximum = 0.0f;
    for (int i = length - 1; i >= 0; --i)
        maximumFromHere[(size_t)i] = maximum = std::max (maximum, segment[(size_t)i]);
    std::swap (segment, earlierSegment);
    hasEarlierSegment = true;
    maximumSoFar = 0.0f;
    filled = 0;
}

QuietestStretch::Level QuietestStretch::levelOfStretchEndingAt (int index, float peak) const
{
    const auto at = [&] (int i)
    {
        return i < length - index - 1 ? earlierSegment[(size_t)(index + 1 + i)]
                                      : segment[(size_t)(i - (length - index - 1))];
    };

    double sum = 0.0;
    float envelope = 0.0f;
    Level level { peak, 0.0, std::numeric_limits<float>::infinity(), 0.0f };
    // The lowest envelope of the last riseLength samples: a queue of rising levels, the oldest first.
    std::deque<std::pair<int, float>> lowestRecent;
    for (int i = 0; i < length; ++i)
    {
        const float sample = at (i);
        sum += (double)sample * sample;
        // Jumps to a louder sample at once and otherwise falls by the release coefficient.
        envelope = std::max (envelope * releaseCoefficient, sample);

        // An older envelope that is no lower than the new one can never be the minimum again, so
        // the front stays the lowest of the window.
        while (!lowestRecent.empty() && lowestRecent.back().second >= envelope)
            lowestRecent.pop_back();
        lowestRecent.emplace_back (i, envelope);
        while (lowestRecent.front().first <= i - riseLength)
            lowestRecent.pop_front();

        if (2 * i >= length)
        {
            level.envelopeFloor = std::min (level.envelopeFloor, envelope);
            level.largestRise = std::max (level.largestRise, envelope - lowestRecent.front().second);
        }
    }
    level.rms = std::sqrt (sum / (double)length);
    // A length of 1 has no later half, so the floor is still infinite here.
    if (!std::isfinite (level.envelopeFloor))
        level.envelopeFloor = 0.0f;
    return level;
}
