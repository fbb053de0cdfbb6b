#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// Strokes the audio detector cannot hear: a stroke that comes while the hit before it still rings
// above the threshold never crosses it, so it is never counted. Found on the envelope the processor
// follows (the same peak follower and release), beside it rather than in it, so the audio thread's
// code stays as it is.
struct LostStroke
{
    juce::int64 sample; // where its rise began
    float fromLevel;    // the envelope where it began to rise
    float peakLevel;    // the envelope at the top of its rise
};

struct LostStrokeSummary
{
    int counted = 0; // crossings of the threshold: the strokes the detector heard
    int lost = 0;
    std::optional<float> catchingThreshold; // the threshold that catches most of them, if any does
    int caught = 0;                         // how many that threshold catches
};

class LostStrokeFinder
{
public:
    LostStrokeFinder (double sampleRateHz, float threshold);

    // The loudest channel's level at each sample of the next block (loudestChannelLevels).
    void listen (const float* loudest, int numSamples);

    const std::vector<LostStroke>& getLostStrokes() const { return lost; }
    int getCountedStrokes() const { return counted; }
    LostStrokeSummary summary() const;

private:
    struct Level
    {
        juce::int64 sample;
        float level;
    };

    float threshold;
    float coefficient;
    juce::int64 searchLength;
    float envelope = 0.0f;
    juce::int64 position = 0;
    int counted = 0;
    std::vector<LostStroke> lost;

    std::vector<Level> lowestLevels;
    int queueStart = 0;
    int queued = 0;

    bool ringing = false;     // above the threshold since the last crossing
    juce::int64 strokeAt = 0; // where the last stroke, heard or lost, began
};

// A rise that doubles the envelope within this long is a new stroke, as the processor's own rule
// for a crossing over a ringing sound has it.
constexpr double kStrokeRiseMs = 15.0;

// The threshold, in hundredths, that lies between the start and the top of the most strokes: the
// envelope then falls under it before each and crosses it on the way up.
LostStrokeSummary summariseLostStrokes (const std::vector<LostStroke>& strokes, int counted);
