/*
 * Supplies the steady clock and a real sleep, which returns at once when the time left is zero or
 * negative.
 */
#include "TimelineClock.h"

#include <chrono>
#include <thread>

TimelineClock TimelineClock::system()
{
    using namespace std::chrono;
    return {
        [] { return qint64(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count()); },
        [](qint64 ns) {
            if (ns > 0)
                std::this_thread::sleep_for(nanoseconds(ns));
        },
    };
}
