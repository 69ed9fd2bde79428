#include "ChargeIntegrator.h"

#include "ModbusMaster.h"

#include <algorithm>

namespace {

// The slowest pace taken for a hub's own. A hub that answers its polls
// leaves at most this long between its batches: the longest the master waits
// for a slow hub's answer (checked by its watchdog), then a period at the
// slowest rate until the next poll goes. Batches further apart come from a
// hub that keeps failing to answer: with the pace capped at a third of it,
// a pause of that kind is always a gap, however regular.
constexpr qint64 kSlowestPaceNs =
    qint64(ModbusMaster::MaxAnswerWaitMs + ModbusMaster::WatchdogIntervalMs
           + 1000 / ModbusMaster::MinSampleRateHz)
    * 1'000'000 / ChargeIntegrator::GapPeriods;

} // namespace

ChargeIntegrator::ChargeIntegrator(Clock clock)
    : m_clock(std::move(clock))
{
    m_monotonic.start();
}

qint64 ChargeIntegrator::now() const
{
    return m_clock ? m_clock() : m_monotonic.nsecsElapsed();
}

void ChargeIntegrator::ChannelClock::recordInterval(qint64 ns)
{
    intervalsNs[nextInterval] = ns;
    nextInterval = (nextInterval + 1) % PaceWindow;
    intervalCount = std::min(intervalCount + 1, PaceWindow);
}

qint64 ChargeIntegrator::ChannelClock::paceNs() const
{
    // One interval may be a gap itself.
    if (intervalCount < 2)
        return 0;
    // The lower median: gaps, however long, move it only once they are most
    // of the recent intervals, that is once the stream has really slowed.
    std::array<qint64, PaceWindow> sorted = intervalsNs;
    const auto end = sorted.begin() + intervalCount;
    const auto median = sorted.begin() + (intervalCount - 1) / 2;
    std::nth_element(sorted.begin(), median, end);
    return std::min(*median, kSlowestPaceNs);
}

double ChargeIntegrator::addSample(const QString &deviceId, const QString &channelId, double amps,
                                   int sampleRateHz)
{
    const qint64 t = now();
    ChannelClock &channel = m_channels[deviceId][channelId];
    if (!channel.started) {
        channel.started = true;
        channel.lastSampleNs = t;
        return 0.0;
    }
    const qint64 dtNs = t - channel.lastSampleNs;
    channel.lastSampleNs = t;
    // Judged against the pace before this interval, so that a gap is no
    // yardstick for itself.
    const qint64 gapNs = std::max(qint64(GapPeriods) * 1'000'000'000 / std::max(1, sampleRateHz),
                                  GapPeriods * channel.paceNs());
    channel.recordInterval(dtNs);
    if (dtNs > gapNs)
        return 0.0;
    return double(dtNs) / 1e9 * amps / 3600.0 * 1000.0;
}

void ChargeIntegrator::resetChannel(const QString &deviceId, const QString &channelId)
{
    const auto device = m_channels.find(deviceId);
    if (device == m_channels.end())
        return;
    const auto channel = device->find(channelId);
    // The hub's pace is the same after a reset of the channel's charge.
    if (channel != device->end())
        channel->started = false;
}

void ChargeIntegrator::resetDevice(const QString &deviceId)
{
    m_channels.remove(deviceId);
}
