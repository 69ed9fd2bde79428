/*
 * Raises stored peaks from time-ordered samples and finds, by doubling, a scale that holds them.
 */
#include "ConsoleScales.h"

#include <algorithm>

void raiseToRecentPeaks(ScalePeaks &peaks, const QList<SamplePoint> &samples, double seconds)
{
    if (samples.isEmpty())
        return;
    const double oldest = samples.constLast().t - seconds;
    // From the newest backwards, so that only the recent part is visited.
    for (auto it = samples.crbegin(); it != samples.crend() && it->t >= oldest; ++it) {
        peaks.voltage = std::max(peaks.voltage, it->voltage);
        peaks.current = std::max(peaks.current, it->current);
    }
}

double grownScale(double scale, double peak, double limit)
{
    // The scale must start above zero. Scale 5, peak 12, limit 15 gives 20: the last doubling may
    // pass the limit.
    while (scale < peak && scale < limit)
        scale *= 2.0;
    return scale;
}
