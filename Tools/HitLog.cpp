#include "HitLog.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kAcceptanceShareOfUnit = 0.4;
constexpr double kMaxAcceptanceMs = 450.0;
} // namespace

const char* fateText (HitFate fate)
{
    switch (fate)
    {
        case HitFate::stored:
            return "stored";
        case HitFate::droppedLater:
            return "dropped from the ring later";
        case HitFate::heldOff:
            return "held off";
        case HitFate::outsideWindow:
            return "outside the acceptance window";
    }
    return "";
}

double gridUnitQuarters (GridDivision gridDivision)
{
    switch (gridDivision)
    {
        case GridDivision::eighth:
            return 0.5;
        case GridDivision::sixteenth:
            return 0.25;
        case GridDivision::quarter:
            break;
    }
    return 1.0;
}

double offsetFromGridMs (double ppq, GridDivision gridDivision, double bpm)
{
    const double unit = gridUnitQuarters (gridDivision);
    const double positionInUnits = ppq / unit;
    return ((positionInUnits - std::round (positionInUnits)) * unit * 60000.0) / bpm;
}

double acceptanceWindowMs (GridDivision gridDivision, double bpm)
{
    return std::min (gridUnitQuarters (gridDivision) * 60000.0 / bpm * kAcceptanceShareOfUnit, kMaxAcceptanceMs);
}

HitLog::HitLog (const TempoMap& map, GridDivision division) : tempoMap (map), gridDivision (division) {}

void HitLog::hitDetected (long long sample, bool heldOff)
{
    // A hit that is measured arrives again, with its place, in offsetMeasured.
    if (!heldOff)
        return;
    const auto ppq = tempoMap.ppqAt (sample);
    hits.push_back (
        { sample, ppq, offsetFromGridMs (ppq, gridDivision, tempoMap.bpmAt (sample)), HitFate::heldOff, -1 });
}

void HitLog::offsetMeasured (double ppq, double offsetMs, bool stored)
{
    const auto sample = (juce::int64)std::llround (tempoMap.sampleAt (ppq));
    hits.push_back (
        { sample, ppq, offsetMs, stored ? HitFate::stored : HitFate::outsideWindow, stored ? storedSoFar++ : -1 });
}

void HitLog::finish()
{
    // They arrive in time order but for a few within one block; a sort would double the memory.
    const auto earlier = [] (const LoggedHit& a, const LoggedHit& b) { return a.sample < b.sample; };
    if (!std::is_sorted (hits.begin(), hits.end(), earlier))
        std::stable_sort (hits.begin(), hits.end(), earlier);

    const int firstStillHeld = storedSoFar - GRTHProcessor::kOffsetCapacity;
    for (auto& hit : hits)
        if (hit.fate == HitFate::stored && hit.storeIndex < firstStillHeld)
            hit.fate = HitFate::droppedLater;
}

std::vector<double> HitLog::storedOffsets() const
{
    std::vector<double> offsets;
    for (const auto& hit : hits)
        if (hit.fate == HitFate::stored || hit.fate == HitFate::droppedLater)
            offsets.push_back (hit.offsetMs);
    return offsets;
}
