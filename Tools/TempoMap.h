#pragma once

#include <juce_core/juce_core.h>

#include <vector>

struct MidiTempoChange;

// Where the host's transport stands at every sample of a take: one steady tempo, or the tempo map
// of a MIDI file with each change at its own sample.
class TempoMap
{
public:
    static TempoMap steady (double bpm, double startPpq, double sampleRateHz);
    // Each change takes effect at the first sample at or after its time.
    static TempoMap fromChanges (const std::vector<MidiTempoChange>& changes, double startPpq, double sampleRateHz);

    double ppqAt (juce::int64 sample) const;
    double bpmAt (juce::int64 sample) const;
    // The first sample after this one at which the tempo changes; the largest int64 when none does.
    juce::int64 nextChangeAfter (juce::int64 sample) const;
    // The sample at this position, fractional; the inverse of ppqAt.
    double sampleAt (double ppq) const;
    bool isSteady() const { return segments.size() == 1; }
    double getSampleRateHz() const { return sampleRateHz; }

private:
    struct Segment
    {
        juce::int64 firstSample;
        double ppqAtFirstSample;
        double bpm;
    };

    const Segment& segmentAt (juce::int64 sample) const;

    std::vector<Segment> segments;
    double sampleRateHz = 48000.0;
};
