#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

// The loudest channel's level at each sample of a block, as the detector's envelope follows it.
// A channel at a time, so each loop runs unhindered; `levels` grows to the block and is reused.
inline void loudestChannelLevels (const float* const* channels, int numChannels, int numSamples,
                                  std::vector<float>& levels)
{
    levels.assign ((size_t)numSamples, 0.0f);
    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            levels[(size_t)i] = std::max (levels[(size_t)i], std::abs (channels[channel][i]));
}
