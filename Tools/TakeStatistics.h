#pragma once

#include <vector>

// The reading's statistics over any set of offsets, computed as the processor computes them over
// its ring: from eight offsets on, the highest and lowest eighth are left out.
struct OffsetStatistics
{
    double meanMs = 0.0;
    double spreadMs = 0.0;
    double standardErrorMs = 0.0;
    int count = 0;
};

OffsetStatistics trimmedStatistics (std::vector<double> offsets);

// A straight line through offsets against time: how much they change per second and how sure that is.
struct OffsetTrend
{
    double msPerSecond = 0.0;
    double standardErrorMsPerSecond = 0.0;
    double spanSeconds = 0.0; // from the first offset to the last
};

OffsetTrend fitTrend (const std::vector<double>& seconds, const std::vector<double>& offsetsMs);
