#include "ScheduleRecord.h"

#include "ScheduledTask.h"

QJsonObject ScheduleRecord::toJson() const
{
    return {
        {QStringLiteral("time"), ScheduleJson::dateTimeText(time)},
        {QStringLiteral("deviceId"), deviceId},
        {QStringLiteral("channelId"), channelId},
        {QStringLiteral("on"), on},
        {QStringLiteral("success"), success},
        {QStringLiteral("detail"), detail},
    };
}

ScheduleRecord ScheduleRecord::fromJson(const QJsonObject &object)
{
    ScheduleRecord record;
    record.time = ScheduleJson::parseDateTime(object.value(QLatin1String("time")));
    record.deviceId = object.value(QLatin1String("deviceId")).toString();
    record.channelId = object.value(QLatin1String("channelId")).toString();
    record.on = object.value(QLatin1String("on")).toBool(false);
    record.success = object.value(QLatin1String("success")).toBool(true);
    record.detail = object.value(QLatin1String("detail")).toString();
    return record;
}
