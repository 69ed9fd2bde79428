#pragma once

#include <QtGlobal>

#include <functional>

// The timeline worker's sense of time: a monotonic clock and a sleep, both in
// nanoseconds. The program uses the steady clock and a real sleep; tests pass
// a clock that a sleep merely advances, so that a long plan runs in an instant
// and every tick is seen.
struct TimelineClock
{
    std::function<qint64()> nowNs;
    // Called once per tick with the time left until the tick's deadline (0 or
    // less when the tick is late), and with 20 ms per step while paused.
    std::function<void(qint64 ns)> sleepNs;

    static TimelineClock system();
};
