#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <vector>

// The quietest stretch of a recording, fed block by block: of every run of `length` consecutive
// samples, the one whose loudest sample (over all channels) is lowest. The recording is cut into
// segments of `length`; a stretch is the end of one segment and the start of the next, so its
// loudest sample is the larger of the first segment's maximum from there on and the second's up to
// there. A sample costs a few steps however long the stretch is, and none of them a guess.
class QuietestStretch
{
public:
    struct Level
    {
        float peak; // the stretch's loudest sample, 1.0 = full scale
        double rms; // of the loudest channel at each sample
        // The detector's envelope over the stretch's later half (the earlier half lets it settle):
        // its lowest level, and the most it rises within an onset search above its lowest of that search.
        float envelopeFloor = 0.0f;
        float largestRise = 0.0f;
    };

    explicit QuietestStretch (juce::int64 lengthInSamples, double sampleRateHz = 48000.0);

    // The loudest channel's level at each sample of the next block (loudestChannelLevels).
    void add (const float* levels, int numSamples);
    // Empty until a whole stretch has been added.
    std::optional<Level> quietest() const;

private:
    void finishSegment();
    Level levelOfStretchEndingAt (int index, float peak) const;

    int length;
    float releaseCoefficient;
    int riseLength;
    int filled = 0; // of the segment being added
    bool hasEarlierSegment = false;
    float maximumSoFar = 0.0f;          // of the segment being added
    std::vector<float> segment;         // its levels
    std::vector<float> earlierSegment;  // the levels of the segment before it
    std::vector<float> maximumFromHere; // of the segment before it, from each sample to its end

    std::optional<Level> lowest;
    // Where the quietest stretch ends in the segment being added, while its RMS level is still to
    // be worked out from the two segments.
    std::optional<int> lowestEndsAt;
};
