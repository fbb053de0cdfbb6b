/*
 * Turns the processor's callbacks into one list of hits, each with its place, offset and fate. A
 * crossing waits in waitingCrossing until a measurement claims it, or until a newer crossing or
 * finish() settles it as never having risen. Fates are final and the list is in time order only
 * after finish(), so call that before reading the results.
 */
#include "HitLog.h"

#include "GridMath.h"

#include <algorithm>
#include <cmath>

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
        case HitFate::noRise:
            return "no hit: a ring that did not rise";
    }
    return "";
}

double gridUnitQuarters (GridDivision gridDivision)
{
    return GridMath::gridUnitFor (gridDivision).quarters;
}

double offsetFromGridMs (double ppq, GridDivision gridDivision, double bpm)
{
    return GridMath::offsetFromGridMs (ppq, GridMath::gridUnitFor (gridDivision), bpm);
}

double acceptanceWindowMs (GridDivision gridDivision, double bpm)
{
    return GridMath::acceptanceWindowMs (GridMath::gridUnitFor (gridDivision), bpm);
}

// Keeps a reference to the map, which must outlive the log.
HitLog::HitLog (const TempoMap& map, GridDivision division) : tempoMap (map), gridDivision (division) {}

LoggedHit HitLog::unmeasuredHitAt (juce::int64 sample, HitFate fate) const
{
    const auto ppq = tempoMap.ppqAt (sample);
    return { sample, ppq, offsetFromGridMs (ppq, gridDivision, tempoMap.bpmAt (sample)), fate, -1 };
}

void HitLog::settleWaitingCrossing()
{
    if (waitingCrossing.has_value())
        hits.push_back (unmeasuredHitAt (*waitingCrossing, HitFate::noRise));
    waitingCrossing.reset();
}

// A held-off hit is logged at once and leaves a waiting crossing alone, since that one may still
// be measured.
void HitLog::hitDetected (long long sample, bool heldOff)
{
    if (heldOff)
    {
        hits.push_back (unmeasuredHitAt (sample, HitFate::heldOff));
        return;
    }
    // A newer crossing replaces one still waiting, which is then never measured.
    settleWaitingCrossing();
    waitingCrossing = sample;
}

// Clearing the waiting crossing first keeps the same hit from being logged a second time as
// noRise. The store index advances for stored hits alone, so it counts places in the ring, not in
// the list.
void HitLog::offsetMeasured (double ppq, double offsetMs, bool stored)
{
    // The measured hit is the waiting crossing, listed where its rise began.
    waitingCrossing.reset();
    const auto sample = (juce::int64)std::llround (tempoMap.sampleAt (ppq));
    hits.push_back (
        { sample, ppq, offsetMs, stored ? HitFate::stored : HitFate::outsideWindow, stored ? storedSoFar++ : -1 });
}

void HitLog::finish()
{
    settleWaitingCrossing();

    // They arrive in time order but for a few within one block; a sort would double the memory.
    const auto earlier = [] (const LoggedHit& a, const LoggedHit& b) { return a.sample < b.sample; };
    if (!std::is_sorted (hits.begin(), hits.end(), earlier))
        std::stable_sort (hits.begin(), hits.end(), earlier);

    // Zero or negative until more than kOffsetCapacity hits were stored, so nothing is marked
    // then. With three stored beyond the capacity it is 3, and indexes 0 to 2 become droppedLater.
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
