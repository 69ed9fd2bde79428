#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

// One entry of the scheduler's run record: a switch that was fired (or could
// not be carried out), a hub that went away, a schedule file that was reset.
struct ScheduleRecord
{
    QDateTime time;
    QString deviceId;    // empty for the record of a reset schedule file
    QString channelId;   // empty for device-level records
    bool on = false;     // direction of a fire record
    // Carried out. A fire counts as carried out only once the hub has
    // confirmed it: false while it waits, so that a reader of the record
    // alone never takes a pending fire for a success.
    bool success = true;
    // A fire whose outcome the hub has yet to give: neither a success nor a
    // failure yet.
    bool waiting = false;
    // A fire recorded as not confirmed (detail says why) that is still
    // followed: its switch may yet reach the hub, also after a restart.
    bool unconfirmed = false;
    QString detail;      // empty on success, else the translated reason
    // A fire recorded as not confirmed that reached the hub later: when the
    // hub confirmed it (detail then says why it was not confirmed in time).
    QDateTime deliveredAt;
    // The task that fired; empty for other records.
    QString taskId;

    QJsonObject toJson() const;
    static ScheduleRecord fromJson(const QJsonObject &object);

    friend bool operator==(const ScheduleRecord &, const ScheduleRecord &) = default;
};
