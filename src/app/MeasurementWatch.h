#pragma once

#include <QSet>
#include <QString>

// Which hubs leave their measurement polls unanswered while their link stays
// up: a hub whose firmware hangs keeps its USB port open and stays online,
// and the channel model goes on holding its last values. Only polls that went
// out and got no answer count: a hub is not judged while it is read out after
// its return, while an upgrade holds its polls back, nor while the program
// itself did not run (a stall of its thread lets the master neither send nor
// give up).
class MeasurementWatch
{
public:
    // The master gave a poll of the hub up (unanswered after its
    // retransmissions, or refused). True when its measurements became stale
    // with it.
    bool pollUnanswered(const QString &deviceId);
    // A batch of its measurements arrived. True when they were stale.
    bool heardFrom(const QString &deviceId);
    // Its link is gone: it is judged afresh on its return. True when its
    // measurements were stale.
    bool stop(const QString &deviceId);
    bool isStale(const QString &deviceId) const { return m_stale.contains(deviceId); }

private:
    QSet<QString> m_stale;
};
