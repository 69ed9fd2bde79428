#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Which hubs have answered no measurement poll for too long while their link
// stays up: a hub whose firmware hangs keeps its USB port open and stays
// online, and the channel model goes on holding its last values. Times are
// monotonic milliseconds given by the caller, so the thresholds are exact.
class MeasurementWatch
{
public:
    static constexpr qint64 MinSilenceMs = 1000;
    static constexpr int SilentPolls = 3;

    // How long a hub polled at this rate may stay silent before its values
    // count as stale: a second, or three poll periods when that is longer.
    static qint64 staleAfterMs(int sampleRateHz);

    // The hub was announced, or a batch of its measurements arrived, at
    // nowMs: its silence counts from then (a hub not watched yet is watched
    // from now on). True when it was stale.
    bool heardFrom(const QString &deviceId, qint64 nowMs);
    // Its link is gone: it is no longer watched. True when it was stale.
    bool stop(const QString &deviceId);
    // The hubs that have been silent for more than staleAfterMs at nowMs and
    // were not stale yet; each becomes stale once until its next batch.
    QStringList check(qint64 nowMs, qint64 staleAfterMs);

    bool isWatching() const { return !m_devices.isEmpty(); }

private:
    struct Silence
    {
        qint64 sinceMs = 0; // the last batch, or the announcement
        bool stale = false;
    };
    QHash<QString, Silence> m_devices;
};
