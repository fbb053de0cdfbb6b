/*
 * Converts between sample counts and quarter-note positions through a list of segments, each with
 * one tempo and the position at its first sample. The two factories fill the list and leave at
 * least one segment in it, which the lookups need because they fall back to the front one. A
 * lookup finds the last segment starting at or before its argument by binary search, so segments
 * must ascend in sample and in position.
 */
#include "TempoMap.h"

#include "MidiTake.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double kLastSampleOfAnyTake = 4.0e18;
}

TempoMap TempoMap::steady (double bpm, double startPpq, double sampleRateHz)
{
    TempoMap map;
    map.sampleRateHz = sampleRateHz;
    map.segments.push_back ({ 0, startPpq, bpm });
    return map;
}

TempoMap TempoMap::fromChanges (const std::vector<MidiTempoChange>& changes, double startPpq, double sampleRateHz)
{
    TempoMap map;
    map.sampleRateHz = sampleRateHz;
    // The negated test is also true for NaN, so such a time ends the loop before the cast to an
    // integer.
    for (const auto& change : changes)
    {
        // No take lasts that long; the sample would not fit the counters.
        if (!(change.seconds * sampleRateHz <= kLastSampleOfAnyTake))
            break;
        // At 48000 Hz a change at 0.50001 s falls on 24000.48 and takes effect at sample 24001.
        const auto first = (juce::int64)std::ceil (change.seconds * sampleRateHz);
        // The position of that sample itself, a little after the change when it falls between samples.
        const double ppq =
            startPpq + change.quarterNotes + ((double)first / sampleRateHz - change.seconds) * change.bpm / 60.0;
        // Of two changes that round up to one sample the later wins, so no segment is left without
        // length.
        if (!map.segments.empty() && map.segments.back().firstSample == first)
            map.segments.back() = { first, ppq, change.bpm };
        else
            map.segments.push_back ({ first, ppq, change.bpm });
    }
    // 120 is the tempo MIDI assumes when none is set.
    if (map.segments.empty())
        map.segments.push_back ({ 0, startPpq, 120.0 });
    return map;
}

const TempoMap::Segment& TempoMap::segmentAt (juce::int64 sample) const
{
    auto after = std::upper_bound (segments.begin(), segments.end(), sample,
                                   [] (juce::int64 s, const Segment& segment) { return s < segment.firstSample; });
    // A sample before the first segment is measured backwards from it, at its tempo.
    return after == segments.begin() ? segments.front() : *(after - 1);
}

double TempoMap::ppqAt (juce::int64 sample) const
{
    const auto& segment = segmentAt (sample);
    // At 120 bpm and 48000 Hz, 24000 samples make 24000 * 120 / 2880000 = 1 quarter note.
    return segment.ppqAtFirstSample + (double)(sample - segment.firstSample) * segment.bpm / (60.0 * sampleRateHz);
}

double TempoMap::bpmAt (juce::int64 sample) const
{
    return segmentAt (sample).bpm;
}

juce::int64 TempoMap::nextChangeAfter (juce::int64 sample) const
{
    const auto after =
        std::upper_bound (segments.begin(), segments.end(), sample,
                          [] (juce::int64 s, const Segment& segment) { return s < segment.firstSample; });
    // A sample that is itself a change yields the one after it, so stepping from change to change
    // moves on.
    return after == segments.end() ? std::numeric_limits<juce::int64>::max() : after->firstSample;
}

double TempoMap::sampleAt (double ppq) const
{
    auto after = std::upper_bound (segments.begin(), segments.end(), ppq,
                                   [] (double p, const Segment& segment) { return p < segment.ppqAtFirstSample; });
    const auto& segment = after == segments.begin() ? segments.front() : *(after - 1);
    return (double)segment.firstSample + (ppq - segment.ppqAtFirstSample) * 60.0 * sampleRateHz / segment.bpm;
}
