/*
 * Keeps a set of stale hubs and reports each change once: only a call that alters the set returns
 * true.
 */
#include "MeasurementWatch.h"

bool MeasurementWatch::pollUnanswered(const QString &deviceId)
{
    if (m_stale.contains(deviceId))
        return false;
    m_stale.insert(deviceId);
    return true;
}

bool MeasurementWatch::heardFrom(const QString &deviceId)
{
    return m_stale.remove(deviceId);
}

bool MeasurementWatch::stop(const QString &deviceId)
{
    return m_stale.remove(deviceId);
}
