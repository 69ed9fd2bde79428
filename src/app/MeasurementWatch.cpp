#include "MeasurementWatch.h"

#include <utility>

qint64 MeasurementWatch::staleAfterMs(int sampleRateHz)
{
    if (sampleRateHz <= 0)
        return MinSilenceMs;
    return qMax(MinSilenceMs, qint64(SilentPolls) * 1000 / sampleRateHz);
}

bool MeasurementWatch::heardFrom(const QString &deviceId, qint64 nowMs)
{
    Silence &silence = m_devices[deviceId];
    silence.sinceMs = nowMs;
    return std::exchange(silence.stale, false);
}

bool MeasurementWatch::stop(const QString &deviceId)
{
    return m_devices.take(deviceId).stale;
}

QStringList MeasurementWatch::check(qint64 nowMs, qint64 staleAfterMs)
{
    QStringList becameStale;
    for (auto it = m_devices.begin(); it != m_devices.end(); ++it) {
        if (!it->stale && nowMs - it->sinceMs > staleAfterMs) {
            it->stale = true;
            becameStale.append(it.key());
        }
    }
    return becameStale;
}
