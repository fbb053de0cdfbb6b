// Guards the measure tool's noise-floor finding against a window one sample too long or short, a
// stretch split across two blocks, a channel left out, and an RMS level that drifts over a long take.
#include "LoudestChannel.h"
#include "QuietestStretch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// Feeds `channels` (equal lengths) in blocks of `blockSize`.
QuietestStretch::Level quietestOf (const std::vector<std::vector<float>>& channels, juce::int64 length, int blockSize)
{
    QuietestStretch stretch (length);
    const auto total = (int)channels.front().size();
    juce::AudioBuffer<float> block ((int)channels.size(), blockSize);
    std::vector<float> levels;
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        for (size_t c = 0; c < channels.size(); ++c)
            block.copyFrom ((int)c, 0, channels[c].data() + start, n);
        loudestChannelLevels (block.getArrayOfReadPointers(), block.getNumChannels(), n, levels);
        stretch.add (levels.data(), n);
    }
    EXPECT_TRUE (stretch.quietest().has_value());
    return stretch.quietest().value_or (QuietestStretch::Level { -1.0f, -1.0 });
}

// Every stretch looked at one by one.
QuietestStretch::Level bruteForce (const std::vector<std::vector<float>>& channels, int length)
{
    std::vector<float> levels (channels.front().size(), 0.0f);
    for (const auto& channel : channels)
        for (size_t i = 0; i < levels.size(); ++i)
            levels[i] = std::max (levels[i], std::abs (channel[i]));

    QuietestStretch::Level lowest { 2.0f, 0.0 };
    for (size_t start = 0; start + (size_t)length <= levels.size(); ++start)
    {
        const auto first = levels.begin() + (long)start;
        const float peak = *std::max_element (first, first + length);
        if (peak < lowest.peak)
        {
            double sum = 0.0;
            for (auto level = first; level != first + length; ++level)
                sum += (double)*level * *level;
            lowest = { peak, std::sqrt (sum / length) };
        }
    }
    return lowest;
}

TEST (QuietestStretch, FindsTheStretchWhoseLoudestSampleIsLowest)
{
    // Noise whose level wanders, with one quieter stretch on the left channel and one on the right.
    juce::Random random (5);
    std::vector<std::vector<float>> channels (2, std::vector<float> (6000));
    for (auto& channel : channels)
        for (size_t i = 0; i < channel.size(); ++i)
            channel[i] = (0.2f + 0.1f * std::sin ((float)i / 300.0f)) * (random.nextFloat() * 2.0f - 1.0f);
    for (int i = 2000; i < 2100; ++i)
        channels[0][(size_t)i] *= 0.1f;
    for (int i = 2050; i < 2130; ++i)
        channels[1][(size_t)i] *= 0.1f;

    for (const int length : { 1, 2, 50, 97, 6000 })
        for (const int blockSize : { 1, 7, 64, 6000 })
        {
            SCOPED_TRACE (std::to_string (length) + " samples in blocks of " + std::to_string (blockSize));
            const auto expected = bruteForce (channels, length);
            const auto found = quietestOf (channels, length, blockSize);
            EXPECT_EQ (found.peak, expected.peak);
            EXPECT_NEAR (found.rms, expected.rms, 1e-9 * expected.rms);
        }
}

TEST (QuietestStretch, KnowsNothingBeforeAWholeStretch)
{
    QuietestStretch stretch (100);
    const std::vector<float> silence (99, 0.0f);
    stretch.add (silence.data(), 99);
    EXPECT_FALSE (stretch.quietest().has_value());
    stretch.add (silence.data(), 1);
    ASSERT_TRUE (stretch.quietest().has_value());
    EXPECT_EQ (stretch.quietest()->peak, 0.0f);
}

// Ten minutes of loud sound, then a quiet stretch: its RMS level is that of the stretch itself,
// not of the rounding left over from everything before it.
TEST (QuietestStretch, RmsOfAQuietStretchAfterALongLoudTake)
{
    const int length = 4800;
    const int loud = 10 * 60 * 48000;
    std::vector<std::vector<float>> channels (1, std::vector<float> ((size_t)(loud + length)));
    juce::Random random (3);
    for (int i = 0; i < loud; ++i)
        channels[0][(size_t)i] = 0.9f * (random.nextFloat() * 2.0f - 1.0f);
    for (int i = loud; i < loud + length; ++i)
        channels[0][(size_t)i] = i % 2 == 0 ? 1.0e-4f : -1.0e-4f;

    const auto found = quietestOf (channels, length, 4096);
    EXPECT_EQ (found.peak, 1.0e-4f);
    EXPECT_NEAR (found.rms, 1.0e-4, 1.0e-10);
}
} // namespace
