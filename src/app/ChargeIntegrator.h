#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QString>

#include <array>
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

    // An interval longer than this many sample periods is a gap in the
    // samples, not a step of the stream.
    static constexpr int GapPeriods = 3;
    // Intervals of the channel's recent past its pace is the median of.
    static constexpr int PaceWindow = 5;

    explicit ChargeIntegrator(Clock clock = Clock());

    // The charge in mAh that the channel's new sample adds. The channel's first
    // sample, and the first after a reset, adds nothing and starts its clock.
    // An interval longer than GapPeriods periods (a gap in the samples) adds
    // nothing either, but restarts the clock so that the next one counts
    // again. The period is the slower of the one the hub is set to
    // (sampleRateHz) and the pace at which the channel's samples have really
    // been arriving: a hub that answers every poll late delivers its batches
    // further apart than it is set to, and every one of them is a step.
    double addSample(const QString &deviceId, const QString &channelId, double amps,
                     int sampleRateHz);

    // The channel's next sample adds nothing.
    void resetChannel(const QString &deviceId, const QString &channelId);
    // Every channel of the device starts afresh.
    void resetDevice(const QString &deviceId);

    // Now on its clock, in nanoseconds.
    qint64 now() const;

private:
    struct ChannelClock
    {
        bool started = false; // false: no previous sample to measure from
        qint64 lastSampleNs = 0;
        // The channel's latest intervals, gaps included (a stream that slows
        // down is told from a gap only by what follows), oldest overwritten.
        std::array<qint64, PaceWindow> intervalsNs{};
        int intervalCount = 0;
        int nextInterval = 0;

        void recordInterval(qint64 ns);
        // 0 while too few intervals are known to tell a pace.
        qint64 paceNs() const;
    };

    Clock m_clock;
    QElapsedTimer m_monotonic;
    QHash<QString, QHash<QString, ChannelClock>> m_channels;
};
