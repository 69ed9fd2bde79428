#pragma once

#include "RingBuffer.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <algorithm>

// One raw measurement of one channel.
struct SamplePoint
{
    qint64 tick = 0;     // the hub's measurement counter, kept as given
    double t = 0.0;      // seconds since the channel's time base started
    double voltage = 0.0;
    double current = 0.0;
};
Q_DECLARE_TYPEINFO(SamplePoint, Q_PRIMITIVE_TYPE);

// One aggregated point: a history bucket, or a raw sample with count 1.
// The mean is sum / count.
struct AggPoint
{
    double t = 0.0;      // bucket start or sample time
    double min = 0.0;
    double max = 0.0;
    double sum = 0.0;
    int count = 0;
};
Q_DECLARE_TYPEINFO(AggPoint, Q_PRIMITIVE_TYPE);

// What window() hands back: raw samples, or aggregated points when the wanted
// window is longer than the raw samples cover. The list not used stays empty.
struct SampleWindow
{
    bool raw = false;
    QList<SamplePoint> samples;
    QList<AggPoint> points;
};

// The in-memory store of live measurements per device and channel. Each
// channel keeps its newest `capacity` raw samples; older ones are folded into
// 1 s buckets for an hour, 60 s buckets for a day and 3600 s buckets for 365
// days. GUI thread only; no lock.
class SampleBuffer
{
public:
    explicit SampleBuffer(int capacity);

    // Stored samples stay.
    void setSampleRate(int hz);

    // A negative t lets the store time the sample itself from the channel's
    // first sample. A session id that differs from the channel's stored
    // non-zero one starts the channel afresh.
    void append(const QString &deviceId, const QString &channelId, qint64 tick, double voltage,
                double current, qint64 sessionId, double t = -1.0);
    void clear(const QString &deviceId, const QString &channelId);

    // Oldest first; empty for an unknown device or channel.
    QList<SamplePoint> samples(const QString &deviceId, const QString &channelId) const;
    // The buckets of the 3600 s, 60 s and 1 s tiers in ascending time, from the
    // current fields when current is true, else from the voltage fields.
    QList<AggPoint> history(const QString &deviceId, const QString &channelId, bool current) const;
    SampleWindow window(const QString &deviceId, const QString &channelId, bool current,
                        double windowSec) const;

    // The time one full raw list covers at the nominal rate. The steps between
    // samples as they arrive jitter from poll to poll (10-64 ms at 50 Hz, a
    // burst of 1 ms steps after a late poll), so readers that choose between
    // raw samples and history by this span would flip between them from one
    // sample to the next; the polls never come faster than the nominal rate,
    // so a full raw list covers at least this much.
    double rawSpanSeconds() const;

    int capacity() const { return m_capacity; }
    int sampleRateHz() const { return m_sampleRateHz; }

private:
    // Smallest, largest and sum of one quantity over the samples of a bucket.
    struct Spread
    {
        double min = 0.0;
        double max = 0.0;
        double sum = 0.0;

        static Spread of(double value) { return {value, value, value}; }
        void merge(const Spread &other)
        {
            min = std::min(min, other.min);
            max = std::max(max, other.max);
            sum += other.sum;
        }
    };

    struct SampleBucket
    {
        double t = 0.0;
        Spread voltage;
        Spread current;
        int count = 0;
    };

    static constexpr int kTierCount = 3;

    struct SampleHistory
    {
        SampleHistory();
        RingBuffer<SampleBucket> tiers[kTierCount];
    };

    struct Channel
    {
        explicit Channel(int capacity)
            : raw(capacity)
        {
        }
        RingBuffer<SamplePoint> raw;
        SampleHistory history;
        QElapsedTimer timeBase;
        qint64 sessionId = 0;
    };

    const Channel *find(const QString &deviceId, const QString &channelId) const;
    static void aggregate(SampleHistory &history, int tier, SampleBucket bucket);

    int m_capacity;
    int m_sampleRateHz = 50;
    QHash<QString, QHash<QString, Channel>> m_channels;
};
