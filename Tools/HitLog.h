#pragma once

#include "GRTHProcessor.h"
#include "Settings.h"
#include "TempoMap.h"

#include <optional>
#include <vector>

// Every hit of a take as the processor handled it, collected through its hit observer.
enum class HitFate
{
    stored,        // in the ring at the end of the take: part of the reading
    droppedLater,  // stored, then pushed out of the ring by later hits
    heldOff,       // too soon after the hit before it; not measured
    outsideWindow, // measured, but too far from the grid line to be stored
    noRise,        // a crossing over a sound already there (a drum still ringing) that never rose: no hit
};

struct LoggedHit
{
    juce::int64 sample; // where the hit lies in the take
    double ppq;         // the same place in quarter notes
    double offsetMs;    // from the nearest grid line; for a held-off hit, where it was counted
    HitFate fate;
    int storeIndex; // the how-manieth stored hit it was, from 0; -1 when not stored
};

const char* fateText (HitFate fate);

class HitLog final : public GRTHProcessor::HitObserver
{
public:
    HitLog (const TempoMap& tempoMap, GridDivision gridDivision);

    void hitDetected (long long sample, bool heldOff) override;
    void offsetMeasured (double ppq, double offsetMs, bool stored) override;

    // Puts the hits in time order and marks the stored ones the ring no longer holds.
    void finish();

    const std::vector<LoggedHit>& getHits() const { return hits; }
    // Offsets of every hit stored during the take, in time order.
    std::vector<double> storedOffsets() const;

private:
    LoggedHit unmeasuredHitAt (juce::int64 sample, HitFate fate) const;
    void settleWaitingCrossing();

    const TempoMap& tempoMap;
    GridDivision gridDivision;
    std::vector<LoggedHit> hits;
    // A crossing that was not held off and has no offset yet: the processor measures it at once, or
    // waits for it to rise. It is measured next or never.
    std::optional<juce::int64> waitingCrossing;
    int storedSoFar = 0;
};

// The grid as the processor measures against it.
double gridUnitQuarters (GridDivision gridDivision);
// The distance in ms of a position from its nearest grid line, at this tempo.
double offsetFromGridMs (double ppq, GridDivision gridDivision, double bpm);
// How far from a grid line a hit may land and still be stored, at this tempo.
double acceptanceWindowMs (GridDivision gridDivision, double bpm);
