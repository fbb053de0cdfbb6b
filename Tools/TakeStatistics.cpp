#include "TakeStatistics.h"

#include <algorithm>
#include <cmath>

OffsetStatistics trimmedStatistics (std::vector<double> offsets)
{
    OffsetStatistics statistics;
    const int count = (int)offsets.size();
    if (count == 0)
        return statistics;

    std::sort (offsets.begin(), offsets.end());
    const int trimmed = count >= 8 ? count / 8 : 0;
    const int kept = count - 2 * trimmed;

    double sum = 0.0;
    for (int i = trimmed; i < count - trimmed; ++i)
        sum += offsets[(size_t)i];
    const double mean = sum / kept;

    double squares = 0.0;
    for (int i = trimmed; i < count - trimmed; ++i)
        squares += (offsets[(size_t)i] - mean) * (offsets[(size_t)i] - mean);
    const double spread = std::sqrt (squares / kept);

    statistics.meanMs = mean;
    statistics.spreadMs = spread;
    statistics.standardErrorMs = spread / std::sqrt ((double)kept);
    statistics.count = count;
    return statistics;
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
