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
    bool success = true; // not failed; see waiting
    // A fire whose outcome the hub has yet to give: neither a success nor a
    // failure yet (success stays true meanwhile).
    bool waiting = false;
    QString detail;      // empty on success, else the translated reason
    // A switch-off recorded as not confirmed that reached the hub later:
    // when the hub confirmed it.
    QDateTime deliveredAt;

    QJsonObject toJson() const;
    static ScheduleRecord fromJson(const QJsonObject &object);

    friend bool operator==(const ScheduleRecord &, const ScheduleRecord &) = default;
};
