/*
 * Trimmed statistics, a straight line and a single step, each computed from plain lists of
 * offsets. The functions keep no state and do not call one another, but fitTrend and fitStep both
 * report the squares their model leaves over, in the same unit, so a caller can compare the two
 * over the same offsets.
 */
#include "TakeStatistics.h"

#include <algorithm>
#include <cmath>

OffsetStatistics trimmedStatistics (std::vector<double> offsets)
{
    std::sort (offsets.begin(), offsets.end());
    return GridMath::trimmedStatisticsOfSorted (offsets.data(), (int)offsets.size());
}

OffsetTrend fitTrend (const std::vector<double>& seconds, const std::vector<double>& offsetsMs)
{
    OffsetTrend trend;
    const auto n = seconds.size();
    // The standard error divides by n - 2, so fewer than three points give the all-zero trend.
    if (n < 3 || offsetsMs.size() != n)
        return trend;

    double meanX = 0.0, meanY = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        meanX += seconds[i];
        meanY += offsetsMs[i];
    }
    meanX /= (double)n;
    meanY /= (double)n;

    double sxx = 0.0, sxy = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        sxx += (seconds[i] - meanX) * (seconds[i] - meanX);
        sxy += (seconds[i] - meanX) * (offsetsMs[i] - meanY);
    }
    // Offsets that all share one time have no slope, and sxx would be a zero divisor below.
    if (!(sxx > 0.0))
        return trend;

    const double slope = sxy / sxx;
    double residuals = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double r = offsetsMs[i] - meanY - slope * (seconds[i] - meanX);
        residuals += r * r;
    }

    trend.msPerSecond = slope;
    trend.residualSquaresMs2 = residuals;
    trend.standardErrorMsPerSecond = std::sqrt (residuals / (double)(n - 2) / sxx);
    trend.spanSeconds =
        *std::max_element (seconds.begin(), seconds.end()) - *std::min_element (seconds.begin(), seconds.end());
    return trend;
}

OffsetStep fitStep (const std::vector<double>& offsetsMs, size_t minimumRun)
{
    OffsetStep best;
    const auto n = offsetsMs.size();
    if (minimumRun == 0 || n < 2 * minimumRun)
        return best;

    // Sums of the offsets and their squares up to each index: every split costs the same.
    std::vector<double> sums (n + 1, 0.0), squares (n + 1, 0.0);
    for (size_t i = 0; i < n; ++i)
    {
        sums[i + 1] = sums[i] + offsetsMs[i];
        squares[i + 1] = squares[i] + offsetsMs[i] * offsetsMs[i];
    }
    const auto unexplained = [&] (size_t from, size_t to)
    {
        const double sum = sums[to] - sums[from];
        // Rounding can leave a flat run's difference slightly below zero.
        return std::max (0.0, squares[to] - squares[from] - sum * sum / (double)(to - from));
    };

    for (size_t split = minimumRun; split + minimumRun <= n; ++split)
    {
        const double residuals = unexplained (0, split) + unexplained (split, n);
        // A split is at least 1, so 0 still means none was tried; on a tie the earlier split
        // stays. Offsets 0, 0, 10, 10 with runs of 2 split at 2, with means 0 and 10 and nothing
        // left over.
        if (best.firstAfter == 0 || residuals < best.residualSquaresMs2)
            best = { split, sums[split] / (double)split, (sums[n] - sums[split]) / (double)(n - split), residuals };
    }
    return best;
}
