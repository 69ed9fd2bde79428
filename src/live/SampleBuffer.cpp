/*
 * Files each incoming sample under its device and channel and ages it from full detail into
 * coarser time buckets. append() puts the sample into the channel's raw ring; when that ring is
 * full, its oldest sample goes through aggregate() into the finest tier, and a full tier hands its
 * own oldest bucket on to the next. window() reads the other way round, coarse tiers first and raw
 * samples last, so the pieces join into one ascending series as long as the samples arrived in
 * time order.
 */
#include "SampleBuffer.h"

#include <algorithm>
#include <cmath>

namespace {
// Both tables are indexed by tier number, finest first, and need kTierCount entries each.
constexpr int kTierCapacity[] = {3600, 1440, 8760};
constexpr double kTierWidth[] = {1.0, 60.0, 3600.0};
} // namespace

SampleBuffer::SampleHistory::SampleHistory()
    : tiers{RingBuffer<SampleBucket>(kTierCapacity[0]), RingBuffer<SampleBucket>(kTierCapacity[1]),
            RingBuffer<SampleBucket>(kTierCapacity[2])}
{
}

// At least one raw slot, because append() pops from a full ring before it pushes and a ring of
// size 0 has nothing to pop.
SampleBuffer::SampleBuffer(int capacity)
    : m_capacity(std::max(1, capacity))
{
}

void SampleBuffer::setSampleRate(int hz)
{
    // The rate only feeds rawSpanSeconds(), which divides by it, hence the lower bound of 1.
    m_sampleRateHz = std::max(1, hz);
}

void SampleBuffer::append(const QString &deviceId, const QString &channelId, qint64 tick,
                          double voltage, double current, qint64 sessionId, double t)
{
    auto deviceIt = m_channels.find(deviceId);
    if (deviceIt == m_channels.end())
        deviceIt = m_channels.insert(deviceId, {});
    auto channelIt = deviceIt->find(channelId);
    // A stored id of 0 matches any session, so such a channel keeps its samples and takes over the
    // new id below.
    if (channelIt != deviceIt->end() && channelIt->sessionId != 0
        && channelIt->sessionId != sessionId) {
        // A new session of the hub restarts its counters: the old samples would
        // join the new ones on a time base that no longer matches.
        deviceIt->erase(channelIt);
        channelIt = deviceIt->end();
    }
    if (channelIt == deviceIt->end())
        channelIt = deviceIt->emplace(channelId, m_capacity);
    Channel &channel = *channelIt;

    // Written as a negation so that NaN is timed here too, not just negative values.
    if (!(t >= 0.0)) {
        if (!channel.timeBase.isValid()) {
            channel.timeBase.start();
            t = 0.0;
        } else {
            t = channel.timeBase.elapsed() / 1000.0;
        }
    }

    // Making room first keeps pushBack()'s precondition. The popped sample enters tier 0 as a
    // bucket of count 1.
    if (channel.raw.isFull()) {
        const SamplePoint oldest = channel.raw.popFront();
        aggregate(channel.history, 0,
                  SampleBucket{oldest.t, Spread::of(oldest.voltage), Spread::of(oldest.current), 1});
    }
    channel.raw.pushBack(SamplePoint{tick, t, voltage, current});
    channel.sessionId = sessionId;
}

void SampleBuffer::aggregate(SampleHistory &history, int tier, SampleBucket bucket)
{
    for (; tier < kTierCount; ++tier) {
        RingBuffer<SampleBucket> &buckets = history.tiers[tier];
        const double width = kTierWidth[tier];
        // The bucket start is rounded down to the tier's width: 125.7 becomes 125 in the 1 s tier,
        // and on moving up 120 in the 60 s tier and 0 in the 3600 s tier.
        bucket.t = std::floor(bucket.t / width) * width;

        // Newest first: the match is nearly always the last bucket.
        for (qsizetype i = buckets.size() - 1; i >= 0; --i) {
            SampleBucket &existing = buckets[i];
            if (existing.t < bucket.t)
                break;
            // A newer bucket: a sample that comes late may still find its own further back.
            if (existing.t != bucket.t)
                continue;
            if (existing.count == 0) {
                existing = bucket;
            } else {
                existing.voltage.merge(bucket.voltage);
                existing.current.merge(bucket.current);
                existing.count += bucket.count;
            }
            return;
        }

        if (!buckets.isFull()) {
            buckets.pushBack(bucket);
            return;
        }
        // The tier is full: its oldest bucket moves up to the next coarser one
        // (and is lost past the last tier).
        const SampleBucket spilled = buckets.popFront();
        buckets.pushBack(bucket);
        bucket = spilled;
    }
}

void SampleBuffer::clear(const QString &deviceId, const QString &channelId)
{
    const auto deviceIt = m_channels.find(deviceId);
    if (deviceIt == m_channels.end())
        return;
    // A device without channels is dropped as well; append() creates both levels again when
    // needed.
    deviceIt->remove(channelId);
    if (deviceIt->isEmpty())
        m_channels.erase(deviceIt);
}

const SampleBuffer::Channel *SampleBuffer::find(const QString &deviceId,
                                                const QString &channelId) const
{
    const auto deviceIt = m_channels.constFind(deviceId);
    if (deviceIt == m_channels.constEnd())
        return nullptr;
    const auto channelIt = deviceIt->constFind(channelId);
    return channelIt == deviceIt->constEnd() ? nullptr : &*channelIt;
}

QList<SamplePoint> SampleBuffer::samples(const QString &deviceId, const QString &channelId) const
{
    const Channel *channel = find(deviceId, channelId);
    return channel ? channel->raw.toList() : QList<SamplePoint>();
}

QList<AggPoint> SampleBuffer::history(const QString &deviceId, const QString &channelId,
                                      bool current) const
{
    QList<AggPoint> points;
    const Channel *channel = find(deviceId, channelId);
    if (!channel)
        return points;
    qsizetype total = 0;
    for (const auto &tier : channel->history.tiers)
        total += tier.size();
    points.reserve(total);
    // Coarser tiers hold what spilled from finer ones, so walking from the last tier down gives
    // the oldest points first.
    for (int tier = kTierCount - 1; tier >= 0; --tier) {
        const RingBuffer<SampleBucket> &buckets = channel->history.tiers[tier];
        for (qsizetype i = 0; i < buckets.size(); ++i) {
            const SampleBucket &b = buckets[i];
            const Spread &spread = current ? b.current : b.voltage;
            points.append(AggPoint{b.t, spread.min, spread.max, spread.sum, b.count});
        }
    }
    return points;
}

SampleWindow SampleBuffer::window(const QString &deviceId, const QString &channelId, bool current,
                                  double windowSec) const
{
    SampleWindow result;
    if (windowSec <= rawSpanSeconds()) {
        result.raw = true;
        result.samples = samples(deviceId, channelId);
        return result;
    }
    result.points = history(deviceId, channelId, current);
    const Channel *channel = find(deviceId, channelId);
    if (!channel)
        return result;
    result.points.reserve(result.points.size() + channel->raw.size());
    // Raw samples follow the buckets as points of count 1 with min, max and sum all equal to the
    // value, so readers can use sum / count throughout.
    for (qsizetype i = 0; i < channel->raw.size(); ++i) {
        const SamplePoint &s = channel->raw[i];
        const double value = current ? s.current : s.voltage;
        result.points.append(AggPoint{s.t, value, value, value, 1});
    }
    return result;
}

double SampleBuffer::rawSpanSeconds() const
{
    return double(m_capacity) / m_sampleRateHz;
}
