#pragma once

#include <QDateTime>

#include <memory>

// Time as a flow run sees it: a monotonic clock for waits, time-outs and
// offsets, the local wall clock for the stamps of events and reports, and the
// sleep that blocks the worker. Tests hand in a clock of their own so that
// waits and step/pause behaviour run exactly and fast.
class RunClock
{
public:
    virtual ~RunClock() = default;
    virtual qint64 monotonicMs() = 0;
    virtual QDateTime localNow() = 0;
    virtual void sleepMs(int ms) = 0;

    // The real clocks and QThread::msleep.
    static std::shared_ptr<RunClock> system();
};
