#pragma once

#include "TimelinePlan.h"

#include <QList>
#include <QtGlobal>

namespace Timeline {

// The run time of each tick as the timeline worker counts it: the tick's
// length added once per tick to 0 in double precision. The sum drifts from
// k × step (after 250 ticks of 0.02 s it is just below 5), and a switching
// happens on the tick the drifted sum reaches, so a forecast has to know the
// sums exactly. It finds them without adding k times: while a sum of 1 or
// more stays below the next power of two, every addition rounds to the same
// step, so the sums form a few stretches of equal steps.
class TickClock
{
public:
    explicit TickClock(double step);

    double timeOf(qint64 tick);
    // The first tick whose time is time or later; -1 when the sum never
    // gets there (it stands still once the step is lost in rounding).
    qint64 firstTickFrom(double time);

private:
    struct Stretch
    {
        qint64 firstTick = 0;
        qint64 lastTick = 0;
        double firstTime = 0.0;
        double step = 0.0;

        double timeOf(qint64 tick) const { return firstTime + double(tick - firstTick) * step; }
        double lastTime() const { return timeOf(lastTick); }
    };

    // Appends the stretch after the last; false when the sum stands still.
    bool extend();

    const double m_step;
    QList<Stretch> m_stretches;
};

// What a run of a plan does when nothing stops it, worked out without running
// it, tick by tick as the worker will: how long it runs and how many
// switchings its ticks issue (the end policy's switch-offs not included).
struct RunForecast
{
    // A forecast looks at each track once or twice for every boundary the
    // run passes. Past this many looks it stops counting (it has taken some
    // milliseconds by then): a run of so many switchings is not counted in
    // advance.
    static constexpr int MaxSteps = 200'000;

    bool endless = false;  // runs until it is stopped
    double seconds = 0.0;  // run time of a run that ends
    int switchings = -1;   // -1: endless, or more than MaxSteps to count
};

RunForecast forecastRun(const Plan &plan);

} // namespace Timeline
