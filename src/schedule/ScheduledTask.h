#pragma once

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QSet>
#include <QString>

// One planned switching action on one channel of one hub: once at a date and
// time, every day at a time, every week on chosen weekdays at a time, or a
// periodic on/off cycle. A plain value; the scheduler owns the stored tasks.
struct ScheduledTask
{
    Q_DECLARE_TR_FUNCTIONS(ScheduledTask)

public:
    enum Type : int { Once = 0, Daily = 1, Weekly = 2, Periodic = 3 };
    enum Action : int { On = 0, Off = 1 };

    QString id;                  // "task-" + milliseconds since the epoch at creation
    Type type = Once;
    QString deviceId;
    QString channelId;           // "CH%1", 1-based
    Action action = On;          // periodic tasks are stored with On
    QDateTime dateTime;          // once: the run; daily, weekly: only its time of day counts
    QSet<int> weekdays;          // weekly: ISO day numbers, 1 = Monday .. 7 = Sunday
    double onSeconds = 0.0;      // periodic phase lengths
    double offSeconds = 0.0;
    int repeatCount = 0;         // periodic on/off cycles; 0 or less = endless
    bool enabled = true;
    QString state;               // StateActive, StatePaused, StateDone; empty before the scheduler has it
    QDateTime nextRun;           // set by the scheduler; periodic: when it was added, loaded or resumed
    bool autoPausedByOffline = false;

    static constexpr char StateActive[] = "active";
    static constexpr char StatePaused[] = "paused";
    static constexpr char StateDone[] = "done";

    bool isDone() const { return state == QLatin1String(StateDone); }

    QJsonObject toJson() const;
    static ScheduledTask fromJson(const QJsonObject &object);

    // "once", "daily", "weekly" or "periodic"; any other number reads "once".
    static QString typeToString(int type);

    // One line in the current language, e.g. "CH1 开启 每周(周一、周日) @08:30:00".
    QString describe() const;
};

Q_DECLARE_METATYPE(ScheduledTask)

// Date-times in the schedule file: local wall time without offset
// ("2025-03-01T08:30:00"); an absent one is the empty string.
namespace ScheduleJson {
QString dateTimeText(const QDateTime &dateTime);
QDateTime parseDateTime(const QJsonValue &value);
} // namespace ScheduleJson
