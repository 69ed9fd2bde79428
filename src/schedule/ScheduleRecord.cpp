/*
 * Converts run records to JSON objects and back. Both directions must use the same keys. Dates
 * pass through ScheduleJson as text in whole seconds, so a record fired at 08:30:00.450 reads back
 * as 08:30:00 and no longer equals the one in memory.
 */
#include "ScheduleRecord.h"

#include "ScheduledTask.h"

QJsonObject ScheduleRecord::toJson() const
{
    QJsonObject object{
        {QStringLiteral("time"), ScheduleJson::dateTimeText(time)},
        {QStringLiteral("deviceId"), deviceId},
        {QStringLiteral("channelId"), channelId},
        {QStringLiteral("on"), on},
        {QStringLiteral("success"), success},
        {QStringLiteral("detail"), detail},
    };
    // Only when there is something to say: older files have none of them.
    if (waiting)
        object.insert(QStringLiteral("waiting"), true);
    if (unconfirmed)
        object.insert(QStringLiteral("unconfirmed"), true);
    // An invalid date stands for no late delivery; without the key, fromJson leaves the field
    // invalid again.
    if (deliveredAt.isValid())
        object.insert(QStringLiteral("deliveredAt"), ScheduleJson::dateTimeText(deliveredAt));
    if (!taskId.isEmpty())
        object.insert(QStringLiteral("taskId"), taskId);
    return object;
}

ScheduleRecord ScheduleRecord::fromJson(const QJsonObject &object)
{
    ScheduleRecord record;
    record.time = ScheduleJson::parseDateTime(object.value(QLatin1String("time")));
    record.deviceId = object.value(QLatin1String("deviceId")).toString();
    record.channelId = object.value(QLatin1String("channelId")).toString();
    record.on = object.value(QLatin1String("on")).toBool(false);
    // A missing value reads as true, the struct's own default, so toJson must write false out.
    record.success = object.value(QLatin1String("success")).toBool(true);
    record.detail = object.value(QLatin1String("detail")).toString();
    // toJson leaves this flag and the next out when false, so an absent key must read as false.
    record.waiting = object.value(QLatin1String("waiting")).toBool(false);
    record.unconfirmed = object.value(QLatin1String("unconfirmed")).toBool(false);
    record.taskId = object.value(QLatin1String("taskId")).toString();
    if (object.contains(QLatin1String("deliveredAt")))
        record.deliveredAt = ScheduleJson::parseDateTime(object.value(QLatin1String("deliveredAt")));
    return record;
}
