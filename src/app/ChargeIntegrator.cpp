#include "ChargeIntegrator.h"

ChargeIntegrator::ChargeIntegrator(Clock clock)
    : m_clock(std::move(clock))
{
    m_monotonic.start();
}

qint64 ChargeIntegrator::now() const
{
    return m_clock ? m_clock() : m_monotonic.nsecsElapsed();
}

double ChargeIntegrator::addSample(const QString &deviceId, const QString &channelId, double amps,
                                   double maxIntervalSec)
{
    const qint64 t = now();
    QHash<QString, qint64> &channels = m_lastSampleNs[deviceId];
    const auto previous = channels.constFind(channelId);
    const bool first = previous == channels.constEnd();
    const double dtSec = first ? 0.0 : double(t - *previous) / 1e9;
    channels.insert(channelId, t);
    if (first || dtSec > maxIntervalSec)
        return 0.0;
    return dtSec * amps / 3600.0 * 1000.0;
}

void ChargeIntegrator::resetChannel(const QString &deviceId, const QString &channelId)
{
    const auto device = m_lastSampleNs.find(deviceId);
    if (device != m_lastSampleNs.end())
        device->remove(channelId);
}

void ChargeIntegrator::resetDevice(const QString &deviceId)
{
    m_lastSampleNs.remove(deviceId);
}
