/*
 * Carries a task between memory and the JSON of the schedule file, and words it in one line for
 * people. toJson and fromJson mirror each other key by key, so a new field needs both. Reading
 * reports no errors: a missing key or a value of the wrong kind gets a default. Date-times go
 * through the ScheduleJson pair, which the run records use as well.
 */
#include "ScheduledTask.h"

#include <QJsonArray>
#include <QStringList>

namespace ScheduleJson {

// An invalid date-time gives the empty string, which parseDateTime turns back into an invalid one,
// so an unset nextRun survives saving and loading.
QString dateTimeText(const QDateTime &dateTime)
{
    // The wall time of the date-time's own zone, whole seconds, no offset.
    return dateTime.isValid() ? dateTime.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) : QString();
}

// A missing key or a value that is not a string arrives as empty text and gives an invalid
// date-time, so callers have to check isValid().
QDateTime parseDateTime(const QJsonValue &value)
{
    // A text without offset reads as local time.
    return QDateTime::fromString(value.toString(), Qt::ISODate);
}

} // namespace ScheduleJson

namespace {

QString stringOf(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

double numberOf(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toDouble(0.0);
}

bool boolOf(const QJsonObject &object, const char *key, bool fallback)
{
    return object.value(QLatin1String(key)).toBool(fallback);
}

} // namespace

QJsonObject ScheduledTask::toJson() const
{
    // A QSet has no fixed order, so the day numbers may be written in any sequence; fromJson
    // collects them in a set again.
    QJsonArray days;
    for (int day : weekdays)
        days.append(day);
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("type"), typeToString(type)},
        {QStringLiteral("deviceId"), deviceId},
        {QStringLiteral("channelId"), channelId},
        {QStringLiteral("action"), action == On ? QStringLiteral("on") : QStringLiteral("off")},
        {QStringLiteral("dateTime"), ScheduleJson::dateTimeText(dateTime)},
        {QStringLiteral("weekdays"), days},
        {QStringLiteral("onSeconds"), onSeconds},
        {QStringLiteral("offSeconds"), offSeconds},
        {QStringLiteral("repeatCount"), repeatCount},
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("state"), state},
        {QStringLiteral("autoPausedByOffline"), autoPausedByOffline},
        {QStringLiteral("nextRun"), ScheduleJson::dateTimeText(nextRun)},
    };
}

ScheduledTask ScheduledTask::fromJson(const QJsonObject &object)
{
    ScheduledTask task;
    task.id = stringOf(object, "id");
    // An unknown or missing type matches no branch and leaves the default, Once.
    const QString type = stringOf(object, "type");
    if (type == QLatin1String("daily"))
        task.type = Daily;
    else if (type == QLatin1String("weekly"))
        task.type = Weekly;
    else if (type == QLatin1String("periodic"))
        task.type = Periodic;
    task.deviceId = stringOf(object, "deviceId");
    task.channelId = stringOf(object, "channelId");
    // Only the exact text "off" reads as Off; anything else, a missing key included, becomes On.
    task.action = stringOf(object, "action") == QLatin1String("off") ? Off : On;
    task.dateTime = ScheduleJson::parseDateTime(object.value(QLatin1String("dateTime")));
    // No range check: a day outside 1..7 simply selects nothing.
    for (const QJsonValue &day : object.value(QLatin1String("weekdays")).toArray())
        task.weekdays.insert(day.toInt());
    task.onSeconds = numberOf(object, "onSeconds");
    task.offSeconds = numberOf(object, "offSeconds");
    // A missing count reads as 0, which means endless.
    task.repeatCount = object.value(QLatin1String("repeatCount")).toInt();
    task.enabled = boolOf(object, "enabled", true);
    task.state = stringOf(object, "state");
    task.autoPausedByOffline = boolOf(object, "autoPausedByOffline", false);
    task.nextRun = ScheduleJson::parseDateTime(object.value(QLatin1String("nextRun")));
    return task;
}

QString ScheduledTask::typeToString(int type)
{
    switch (type) {
    case Daily:
        return QStringLiteral("daily");
    case Weekly:
        return QStringLiteral("weekly");
    case Periodic:
        return QStringLiteral("periodic");
    default:
        return QStringLiteral("once");
    }
}

QString ScheduledTask::describe() const
{
    if (type == Periodic) {
        // Three significant digits: 0.5 stays "0.5", while 12.34 becomes "12.3".
        const auto seconds = [](double value) { return QString::number(value, 'g', 3); };
        const QString repeat = repeatCount == 0 ? QStringLiteral("∞") : QString::number(repeatCount);
        // All four texts go into one arg call, which fills the markers in a single pass; chained
        // calls could take a "%2" inside channelId for a marker.
        return tr("%1 周期：开%2s / 关%3s ×%4")
            .arg(channelId, seconds(onSeconds), seconds(offSeconds), repeat);
    }
    const QString actionWord = action == On ? tr("开启") : tr("关闭");
    const QString timeOfDay = dateTime.time().toString(QStringLiteral("HH:mm:ss"));
    switch (type) {
    case Once:
        return tr("%1 %2 单次 @%3")
            .arg(channelId, actionWord, dateTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    case Daily:
        return tr("%1 %2 每天 @%3").arg(channelId, actionWord, timeOfDay);
    default: {
        // QT_TR_NOOP only marks the names for translation. The static array keeps the source
        // texts, and tr looks them up on each call, so a change of language takes effect.
        static const char *const dayNames[] = {
            QT_TR_NOOP("周一"), QT_TR_NOOP("周二"), QT_TR_NOOP("周三"), QT_TR_NOOP("周四"),
            QT_TR_NOOP("周五"), QT_TR_NOOP("周六"), QT_TR_NOOP("周日"),
        };
        QStringList days;
        // Counting from 1 to 7 instead of walking the set lists the days from Monday on and keeps
        // the array index within 0 to 6, whatever numbers fromJson let in: 7, 1 and 9 give 周一、周日.
        for (int day = 1; day <= 7; ++day) {
            if (weekdays.contains(day))
                days << tr(dayNames[day - 1]);
        }
        return tr("%1 %2 每周(%3) @%4").arg(channelId, actionWord, days.join(tr("、")), timeOfDay);
    }
    }
}
