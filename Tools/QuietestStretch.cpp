#include "QuietestStretch.h"

#include <algorithm>
#include <cmath>
#include <numeric>

QuietestStretch::QuietestStretch (juce::int64 lengthInSamples)
    : length (std::max<juce::int64> (1, lengthInSamples)), squares ((size_t)length, 0.0)
{
}

void QuietestStretch::add (const juce::AudioBuffer<float>& block, int numSamples)
{
    const int numChannels = block.getNumChannels();
    const float* const* channels = block.getArrayOfReadPointers();
    for (int i = 0; i < numSamples; ++i)
    {
        float level = 0.0f;
        for (int channel = 0; channel < numChannels; ++channel)
            level = std::max (level, std::abs (channels[channel][i]));

        const auto position = added++;
        while (!candidates.empty() && candidates.back().second <= level)
            candidates.pop_back();
        candidates.emplace_back (position, level);
        if (candidates.front().first <= position - length)
            candidates.pop_front();

        auto& square = squares[(size_t)(position % length)];
        sumOfSquares += (double)level * level - square;
        square = (double)level * level;
        // Once a stretch the sum starts afresh, so rounding cannot build up over a long take.
        if (position % length == length - 1)
            sumOfSquares = std::accumulate (squares.begin(), squares.end(), 0.0);

        if (position + 1 < length)
            continue;
        const float peak = candidates.front().second;
        if (!lowest.has_value() || peak < lowest->peak)
            lowest = Level { peak, std::sqrt (std::max (0.0, sumOfSquares) / (double)length) };
    }
}
