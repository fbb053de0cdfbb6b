#pragma once

#include "GridMath.h"

#include <vector>

// The reading's statistics over any set of offsets, computed as the processor computes them over
// its ring.
using OffsetStatistics = GridMath::OffsetStatistics;

OffsetStatistics trimmedStatistics (std::vector<double> offsets);

// A straight line through offsets against time: how much they change per second and how sure that is.
struct OffsetTrend
{
    double msPerSecond = 0.0;
    double standardErrorMsPerSecond = 0.0;
    double spanSeconds = 0.0;        // from the first offset to the last
    double residualSquaresMs2 = 0.0; // what the line leaves unexplained
};

OffsetTrend fitTrend (const std::vector<double>& seconds, const std::vector<double>& offsetsMs);

// The offsets as two flat runs, split where that leaves the least unexplained: a latency that
// changed once during the take.
struct OffsetStep
{
    size_t firstAfter = 0; // index of the first offset of the second run; 0 when there is no split
    double beforeMs = 0.0; // mean of the first run
    double afterMs = 0.0;  // mean of the second run
    double residualSquaresMs2 = 0.0;
};

// Each run holds at least minimumRun offsets.
OffsetStep fitStep (const std::vector<double>& offsetsMs, size_t minimumRun);
