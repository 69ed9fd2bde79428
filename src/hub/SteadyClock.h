#pragma once

#include <QtGlobal>

#include <chrono>

// Milliseconds on the monotonic clock, for measuring intervals: a change of the
// wall clock neither stretches nor shortens them.
inline qint64 steadyNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
