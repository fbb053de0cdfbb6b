#include "QuietestStretch.h"

#include <algorithm>
#include <cmath>
#include <limits>

QuietestStretch::QuietestStretch (juce::int64 lengthInSamples)
    : length ((int)std::clamp<juce::int64> (lengthInSamples, 1, std::numeric_limits<int>::max() / 2)),
      segment ((size_t)length), earlierSegment ((size_t)length), maximumFromHere ((size_t)length)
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
    return Level { lowest->peak, rmsOfStretchEndingAt (*lowestEndsAt) };
}

void QuietestStretch::finishSegment()
{
    if (lowestEndsAt.has_value())
    {
        lowest->rms = rmsOfStretchEndingAt (*lowestEndsAt);
        lowestEndsAt.reset();
    }

    float maximum = 0.0f;
    for (int i = length - 1; i >= 0; --i)
        maximumFromHere[(size_t)i] = maximum = std::max (maximum, segment[(size_t)i]);
    std::swap (segment, earlierSegment);
    hasEarlierSegment = true;
    maximumSoFar = 0.0f;
    filled = 0;
}

double QuietestStretch::rmsOfStretchEndingAt (int index) const
{
    double sum = 0.0;
    for (int i = index + 1; i < length; ++i)
        sum += (double)earlierSegment[(size_t)i] * earlierSegment[(size_t)i];
    for (int i = 0; i <= index; ++i)
        sum += (double)segment[(size_t)i] * segment[(size_t)i];
    return std::sqrt (sum / (double)length);
}
