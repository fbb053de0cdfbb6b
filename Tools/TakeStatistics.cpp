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
    trend.standardErrorMsPerSecond = std::sqrt (residuals / (double)(n - 2) / sxx);
    trend.spanSeconds =
        *std::max_element (seconds.begin(), seconds.end()) - *std::min_element (seconds.begin(), seconds.end());
    return trend;
}
