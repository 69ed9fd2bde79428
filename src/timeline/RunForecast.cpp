#include "RunForecast.h"

#include "TimelineWorker.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Timeline {

namespace {

// The nearest segment start or end after trackTime: no earlier track time can
// hold another state. Infinite when there is none.
double nextBoundary(const Track &track, double trackTime)
{
    double next = std::numeric_limits<double>::infinity();
    for (const Segment &s : track.segments) {
        if (s.start > trackTime)
            next = std::min(next, s.start);
        if (s.end > trackTime)
            next = std::min(next, s.end);
    }
    return next;
}

} // namespace

TickClock::TickClock(double step)
    : m_step(step)
{
    m_stretches.append(Stretch{}); // tick 0, at 0
}

bool TickClock::extend()
{
    const double lastTime = m_stretches.constLast().lastTime();
    Stretch next;
    next.firstTick = m_stretches.constLast().lastTick + 1;
    next.lastTick = next.firstTick;
    next.firstTime = lastTime + m_step; // the worker's own addition
    if (!(next.firstTime > lastTime))
        return false;
    // Below 1 the sums are taken one by one: there an addition can be exact,
    // or fall midway between two doubles and round either way.
    if (next.firstTime >= 1.0) {
        // Up to the next power of two every sum rounds to the same grid, and
        // the step (0.02 off the grid by less than half a grid spacing, never
        // exactly half) to the same multiple of it.
        const double top = std::ldexp(1.0, std::ilogb(next.firstTime) + 1);
        next.step = (next.firstTime + m_step) - next.firstTime;
        if (next.step > 0.0) {
            auto below = [&](qint64 n) { return next.firstTime + double(n) * next.step < top; };
            qint64 n = qint64(std::floor((top - next.firstTime) / next.step));
            while (n > 0 && !below(n))
                --n;
            while (below(n + 1))
                ++n;
            next.lastTick = next.firstTick + n;
        }
    }
    m_stretches.append(next);
    return true;
}

double TickClock::timeOf(qint64 tick)
{
    while (m_stretches.constLast().lastTick < tick) {
        if (!extend())
            return m_stretches.constLast().lastTime();
    }
    const auto it = std::partition_point(m_stretches.cbegin(), m_stretches.cend(),
                                         [tick](const Stretch &s) { return s.lastTick < tick; });
    return it->timeOf(tick);
}

qint64 TickClock::firstTickFrom(double time)
{
    if (!(time > 0.0))
        return 0;
    while (m_stretches.constLast().lastTime() < time) {
        if (!extend())
            return -1;
    }
    const auto it = std::partition_point(m_stretches.cbegin(), m_stretches.cend(),
                                         [time](const Stretch &s) { return s.lastTime() < time; });
    const Stretch &s = *it;
    if (s.firstTime >= time)
        return s.firstTick;
    // Within the stretch the times are exact multiples of its step; the
    // division only gives the neighbourhood.
    const qint64 count = s.lastTick - s.firstTick;
    qint64 j = std::clamp(qint64(std::ceil((time - s.firstTime) / s.step)), qint64(1), count);
    while (j > 1 && s.timeOf(s.firstTick + j - 1) >= time)
        --j;
    while (s.timeOf(s.firstTick + j) < time)
        ++j;
    return s.firstTick + j;
}

RunForecast forecastRun(const Plan &source)
{
    Plan plan = source;
    plan.normalize();
    RunForecast forecast;
    if (!(plan.duration() > 0.0)) {
        // Ends at once, without a tick.
        forecast.switchings = 0;
        return forecast;
    }
    const double limit = plan.runLimit();
    if (!(limit >= 0.0) || std::isinf(limit)) {
        forecast.endless = true;
        return forecast;
    }
    forecast.seconds = limit;

    TickClock clock(TimelineWorker::TickSeconds);
    // The ticks before the first that reaches the limit run.
    const qint64 ticks = clock.firstTickFrom(limit);
    if (ticks < 0)
        return forecast;
    const bool heldAtEnd = plan.loopMode == LoopTotal;
    int switchings = 0;
    int steps = 0;
    for (const Track &track : std::as_const(plan.tracks)) {
        if (track.segments.isEmpty())
            continue;
        const double trackLength = track.segments.constLast().end;
        if (trackLength <= 0.0)
            continue;
        int issued = -1; // as the worker keeps it: nothing yet, else 0 or 1
        qint64 tick = 0;
        while (tick < ticks) {
            if (++steps > RunForecast::MaxSteps)
                return forecast;
            const double time = clock.timeOf(tick);
            const double t = positionIn(trackLength, time, heldAtEnd);
            const bool on = track.isOnAt(t);
            if (issued != int(on)) {
                issued = int(on);
                ++switchings;
            }
            if (heldAtEnd && t >= trackLength)
                break; // held at its end, off, for the rest of the run
            // The ticks before the track reaches its next boundary see the
            // same state; the margin is far above the rounding of the track
            // time and far below a tick. Without a boundary ahead (a track
            // time rounded onto the track's end) the next tick is looked at.
            qint64 next = tick + 1;
            const double boundary = nextBoundary(track, t);
            if (std::isfinite(boundary)) {
                const double margin = 1e-9 + std::abs(time) * 1e-12;
                const qint64 reached = clock.firstTickFrom(time + (boundary - t) - margin);
                if (reached < 0)
                    break;
                next = std::max(next, reached);
            }
            tick = next;
        }
    }
    forecast.switchings = switchings;
    return forecast;
}

} // namespace Timeline
