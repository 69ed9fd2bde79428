#pragma once

// The figures the benchmarks print: the median and 99th percentile of many
// timed ticks or paints, and the median of a few timed starts.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

struct Figures
{
    double median = 0.0;
    double p99 = 0.0;
};

// The median (the upper one of an even count) and the 99th percentile of
// timings in ms; there is at least one.
inline Figures figuresOf(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const size_t p99 = std::min(ms.size() - 1, size_t(std::ceil(double(ms.size()) * 0.99)) - 1);
    return {ms[ms.size() / 2], ms[p99]};
}

// Runs `tick` warmUp + ticks times with `beforeTick` untimed before each, and
// times every tick after the first warmUp (they warm caches and scratch
// space) together with the repaints and layout passes it posted; with
// `processEvents`, also with whatever those set off in turn.
inline Figures measureTicks(int ticks, int warmUp, const std::function<void()> &beforeTick,
                            const std::function<void()> &tick, bool processEvents = false)
{
    std::vector<double> ms;
    ms.reserve(size_t(ticks));
    QElapsedTimer clock;
    for (int i = 0; i < ticks + warmUp; ++i) {
        beforeTick();
        clock.start();
        tick();
        QCoreApplication::sendPostedEvents();
        if (processEvents)
            QCoreApplication::processEvents();
        if (i >= warmUp)
            ms.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    return figuresOf(std::move(ms));
}

// The median of a few figures: the mean of the middle two for an even count,
// 0 for none.
inline double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}
