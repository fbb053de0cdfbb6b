#pragma once

#include "Settings.h"

#include <algorithm>
#include <cmath>

// How a hit's place is measured against the grid and how offsets become a reading: one definition
// for the processor and for the measure tool, so the tool's whole-take figures match the window's.
namespace GridMath
{
inline constexpr double kAcceptanceShareOfUnit = 0.4;
inline constexpr double kMaxAcceptanceMs = 450.0;

struct GridUnit
{
    double unitsPerQuarter;
    double quarters;
    double msAtOneBpm; // divided by the tempo it gives the unit's length in ms
};

constexpr GridUnit gridUnitFor (GridDivision division)
{
    const auto linesPerQuarter = static_cast<double> (Settings::gridLinesPerQuarter (division));
    return { linesPerQuarter, 1.0 / linesPerQuarter, 60000.0 / linesPerQuarter };
}

// Milliseconds from the nearest grid line, positive when the position lies after it.
inline double offsetFromGridMs (double ppq, const GridUnit& unit, double bpm)
{
    const double positionInUnits = ppq * unit.unitsPerQuarter;
    const double distanceInUnits = positionInUnits - std::round (positionInUnits);
    return ((distanceInUnits * unit.quarters) * 60000.0) / bpm;
}

// How far from its grid line a hit may land and still be stored.
inline double acceptanceWindowMs (const GridUnit& unit, double bpm)
{
    return std::min ((unit.msAtOneBpm / bpm) * kAcceptanceShareOfUnit, kMaxAcceptanceMs);
}

struct OffsetStatistics
{
    double meanMs = 0.0;
    double spreadMs = 0.0;
    double standardErrorMs = 0.0;
    int count = 0;
};

// From eight offsets on, the highest and lowest eighth are left out. The offsets come sorted.
inline OffsetStatistics trimmedStatisticsOfSorted (const double* sorted, int count)
{
    OffsetStatistics statistics;
    if (count <= 0)
        return statistics;

    const int trimmed = count >= 8 ? count / 8 : 0;
    const int kept = count - 2 * trimmed;

    double sum = 0.0;
    for (int i = trimmed; i < count - trimmed; ++i)
        sum += sorted[i];
    const double mean = sum / kept;

    double squares = 0.0;
    for (int i = trimmed; i < count - trimmed; ++i)
        squares += (sorted[i] - mean) * (sorted[i] - mean);
    const double spread = std::sqrt (squares / kept);

    statistics.meanMs = mean;
    statistics.spreadMs = spread;
    statistics.standardErrorMs = spread / std::sqrt ((double)kept);
    statistics.count = count;
    return statistics;
}
} // namespace GridMath
