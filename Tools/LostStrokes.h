#pragma once

#include <juce_core/juce_core.h>

#include <limits>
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
    // From where the stroke before began, heard or lost: a stroke the hold-off would have held off
    // is not lost to the ring.
    juce::int64 samplesAfterStrokeBefore = std::numeric_limits<juce::int64>::max();
    // Whether the sound itself stayed above the threshold since the stroke before; otherwise only
    // the detector's envelope, falling with its 80 ms release, did.
    bool soundStillRang = true;
};

// A crossing of the threshold: a stroke the detector heard.
struct HeardStroke
{
    juce::int64 sample;
    float peakLevel; // the envelope's highest within the rise length after the crossing
};

struct LostStrokeSummary
{
    int counted = 0; // crossings of the threshold: the strokes the detector heard
    int lost = 0;
    std::optional<float> catchingThreshold; // the threshold that catches most of them, if any does
    int caught = 0;                         // how many that threshold catches
    bool soundStillRang = true;             // for most of them; otherwise the detector's release held them
};

class LostStrokeFinder
{
public:
    LostStrokeFinder (double sampleRateHz, float threshold);

    // The loudest channel's level at each sample of the next block (loudestChannelLevels).
    void listen (const float* loudest, int numSamples);

    const std::vector<LostStroke>& getLostStrokes() const { return lost; }
    const std::vector<HeardStroke>& getHeardStrokes() const { return heard; }
    int getCountedStrokes() const { return counted; }

private:
    struct Level
    {
        juce::int64 sample;
        float level;
    };

    float threshold;
    float coefficient;
    float soundCoefficient;
    juce::int64 searchLength;
    float envelope = 0.0f;
    juce::int64 position = 0;
    float soundLevel = 0.0f;
    int counted = 0;
    std::vector<LostStroke> lost;
    std::vector<HeardStroke> heard;

    std::vector<Level> lowestLevels;
    int queueStart = 0;
    int queued = 0;

    bool ringing = false;     // above the threshold since the last crossing
    juce::int64 strokeAt = 0; // where the last stroke, heard or lost, began
    bool soundFell = false;   // the sound fell below the threshold since that stroke
};

// A rise of the envelope by this much within this long is a new stroke: a ring only decays, and
// its wobble stays well under this.
constexpr double kStrokeRiseMs = 15.0;
constexpr float kStrokeRiseRatio = 1.4f;
// How fast the sound's own level is taken to fall, for telling a ringing sound from the envelope's release.
constexpr double kSoundReleaseMs = 10.0;

// The threshold, in hundredths, that lies between the start and the top of the most strokes that
// double the envelope they rose from: the envelope then falls under it before each, crosses it on
// the way up and passes the processor's rise check. It must stay within
// reach of every level in mustReach (the peaks of the strokes already measured), or it would lose them.
LostStrokeSummary summariseLostStrokes (const std::vector<LostStroke>& strokes, int counted,
                                        float mustReach = std::numeric_limits<float>::infinity());
