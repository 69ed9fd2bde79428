/*
 * Picks a round time step for grid lines at a given zoom and converts coordinates to bounded ints.
 */
#include "TimelineScale.h"

#include <cmath>

namespace TimelineScale {

double tickStep(double secondsPerPixel)
{
    static constexpr double ladder[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 30, 60, 120, 300, 600, 1200};
    // At 0.05 s per pixel this is 3.2 s, so the loop returns 5.
    const double wanted = MinTickSpacing * secondsPerPixel;
    for (double step : ladder) {
        if (step >= wanted)
            return step;
    }
    return 1800.0;
}

int toPixel(double x)
{
    constexpr double limit = 1 << 28;
    if (!(x > -limit)) // also a NaN
        return -int(limit);
    if (x > limit)
        return int(limit);
    return int(std::lround(x));
}

} // namespace TimelineScale
