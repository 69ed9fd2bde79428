#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QString>

#include <functional>

// Integrates each channel's charge from the current of its samples: the
// current of the newer sample over the time since the channel's previous one,
// measured on a monotonic clock in nanoseconds. (A millisecond clock truncates
// every step; at 100 Hz that under-counts a constant current by about 5 %.)
class ChargeIntegrator
{
public:
    // Monotonic time in nanoseconds; the default is a QElapsedTimer.
    using Clock = std::function<qint64()>;

    explicit ChargeIntegrator(Clock clock = Clock());

    // The charge in mAh that the channel's new sample adds. The channel's first
    // sample, and the first after a reset, adds nothing and starts its clock.
    // An interval longer than maxIntervalSec (a gap in the samples) adds
    // nothing either, but restarts the clock so that the next one counts again.
    double addSample(const QString &deviceId, const QString &channelId, double amps,
                     double maxIntervalSec);

    // The channel's next sample adds nothing.
    void resetChannel(const QString &deviceId, const QString &channelId);
    // Every channel of the device starts afresh.
    void resetDevice(const QString &deviceId);

    // Now on its clock, in nanoseconds.
    qint64 now() const;

private:
    Clock m_clock;
    QElapsedTimer m_monotonic;
    // Time of each channel's previous sample; absent = no previous sample.
    QHash<QString, QHash<QString, qint64>> m_lastSampleNs;
};
