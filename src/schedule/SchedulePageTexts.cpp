// The texts of a task row and of the inspector: pure functions of the task,
// now and the scheduler's periodic run state.

#include "SchedulePage.h"

#include "ChannelTitles.h"
#include "ScheduleUi.h"

namespace {

// Every action other than Off reads as switching on. The text is looked up in the translation
// context of SchedulePage, though the function is no member.
QString actionWord(const ScheduledTask &task)
{
    return task.action == ScheduledTask::Off ? SchedulePage::tr("断电") : SchedulePage::tr("上电");
}

} // namespace

QString SchedulePage::taskChannelLabel(const ScheduledTask &task) const
{
    // Builds a name lookup for one title only; refreshCountdown() shares one lookup across all
    // rows instead.
    return ChannelTitles(m_devices, m_tags).title(task.deviceId, task.channelId);
}

QString SchedulePage::typeText(const ScheduledTask &task)
{
    switch (task.type) {
    case ScheduledTask::Once:
        return tr("单次");
    case ScheduledTask::Daily:
        return tr("按日");
    case ScheduledTask::Weekly:
        return tr("按周");
    case ScheduledTask::Periodic:
        return tr("循环");
    }
    return {};
}

// Reads the planned dateTime and never nextRun, so the text stays the same when a task fires and
// moves its next run.
QString SchedulePage::ruleText(const ScheduledTask &task)
{
    const QString hourMinute = task.dateTime.time().toString(QStringLiteral("HH:mm"));
    switch (task.type) {
    case ScheduledTask::Once:
        return tr("%1 · %2").arg(actionWord(task),
                                 task.dateTime.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    case ScheduledTask::Daily:
        return tr("%1 · 每天 %2").arg(actionWord(task), hourMinute);
    case ScheduledTask::Periodic: {
        // A repeat count of 0 means without end, not no runs.
        const QString repeat = task.repeatCount == 0 ? tr("无限循环")
                                                     : tr("重复 %1 次").arg(task.repeatCount);
        return tr("通电 %1 秒 · 断电 %2 秒 · %3")
            .arg(ScheduleUi::trimmedNumber(task.onSeconds), ScheduleUi::trimmedNumber(task.offSeconds),
                 repeat);
    }
    // Weekly tasks land here. The names are only marked for translation in the static array and go
    // through tr() on each call, so they follow a language change.
    default: {
        static const char *const dayNames[] = {
            QT_TR_NOOP("一"), QT_TR_NOOP("二"), QT_TR_NOOP("三"), QT_TR_NOOP("四"),
            QT_TR_NOOP("五"), QT_TR_NOOP("六"), QT_TR_NOOP("日"),
        };
        QStringList days;
        // Days run from 1 to 7, Monday first, whatever order the task stores them in: 5 and 1 give
        // "一、五".
        for (int day = 1; day <= 7; ++day) {
            if (task.weekdays.contains(day))
                days << tr(dayNames[day - 1]);
        }
        return tr("%1 · 每周%2 %3").arg(actionWord(task), days.join(tr("、")), hourMinute);
    }
    }
}

// Finished or disabled tasks show a dash. Periodic ones count down to their next toggle, the
// others use nextRun: a countdown in the last minute, a clock time before that.
QString SchedulePage::nextActionText(const ScheduledTask &task) const
{
    const QString dash = tr("—");
    if (task.isDone() || !task.enabled)
        return dash;
    const QDateTime now = m_clock.now();

    if (task.type == ScheduledTask::Periodic) {
        const PeriodicStatus status = m_scheduler->periodicState(task);
        if (!status.isPeriodic)
            return dash;
        // statusText() makes the same test, so both columns show the task as starting.
        if (!status.nextToggle.isValid())
            return tr("启动中");
        const qint64 seconds = now.secsTo(status.nextToggle);
        if (seconds > 0) {
            // phaseOn is the phase running now, so the toggle ahead is the opposite one.
            return status.phaseOn ? tr("%1后断电").arg(countdownText(seconds))
                                  : tr("%1后上电").arg(countdownText(seconds));
        }
        return status.phaseOn ? tr("即将断电") : tr("即将上电");
    }

    if (!task.nextRun.isValid())
        return dash;
    const qint64 seconds = now.secsTo(task.nextRun);
    const QString action = actionWord(task);
    // The time can be reached before the scheduler has moved nextRun on; this avoids a zero or
    // negative countdown.
    if (seconds <= 0)
        return tr("即将%1").arg(action);
    if (seconds < 60)
        return tr("%1 秒后%2").arg(seconds).arg(action);
    const QDate day = task.nextRun.date();
    const QString hourMinute = task.nextRun.toString(QStringLiteral("HH:mm"));
    // Compares calendar days, not 24-hour spans: at 23:50 a run at 00:10 reads "明天 00:10".
    if (day == now.date())
        return tr("今天 %1 %2").arg(hourMinute, action);
    if (day == now.date().addDays(1))
        return tr("明天 %1 %2").arg(hourMinute, action);
    return tr("%1 %2").arg(task.nextRun.toString(QStringLiteral("MM-dd HH:mm")), action);
}

// The key names the state independently of the language, while the returned text is translated.
// Finished tasks can also yield "unconfirmed" or "waiting".
QString SchedulePage::statusText(const ScheduledTask &task, QString *key) const
{
    QString statusKey;
    QString text;
    // Only a finished task's status shows its fires' outcome: the others
    // are not looked up in the fires that wait, every second, for each task.
    const Scheduler::FireState fire =
        task.isDone() ? m_scheduler->fireState(task.id) : Scheduler::FireState::None;
    if (task.isDone() && fire == Scheduler::FireState::SwitchOffUnconfirmed) {
        // Done on the schedule, not on the hub: its switch-off goes out again
        // by itself until the hub takes it.
        statusKey = QStringLiteral("unconfirmed");
        text = tr("断电未确认");
    } else if (task.isDone() && fire == Scheduler::FireState::FireWaits) {
        statusKey = QStringLiteral("waiting");
        text = tr("等待确认");
    } else if (task.isDone()) {
        // Must follow the two fire checks above, which also require a finished task and would
        // otherwise never be reached.
        statusKey = QStringLiteral("done");
        text = tr("已完成");
    } else if (task.enabled) {
        // A periodic task the scheduler holds but has not started yet.
        const PeriodicStatus status = task.type == ScheduledTask::Periodic
            ? m_scheduler->periodicState(task)
            : PeriodicStatus();
        const bool starting = status.isPeriodic && !status.nextToggle.isValid();
        statusKey = starting ? QStringLiteral("starting") : QStringLiteral("active");
        text = starting ? tr("启动中") : tr("运行中");
    } else if (task.autoPausedByOffline) {
        // The offline flag counts only while the task is disabled; an enabled task never gets this
        // far.
        statusKey = QStringLiteral("offline");
        text = tr("离线暂停");
    } else {
        statusKey = QStringLiteral("paused");
        text = tr("已暂停");
    }
    if (key)
        *key = statusKey;
    return text;
}

// Shows at most two units and drops the rest: 59 gives "59 秒", 60 gives "1分 0秒", 3725 gives "1小时
// 2分" without its 5 seconds. Hours are not turned into days, so 90000 gives "25小时 0分".
QString SchedulePage::countdownText(qint64 seconds)
{
    if (seconds < 60)
        return tr("%1 秒").arg(seconds);
    if (seconds < 3600)
        return tr("%1分 %2秒").arg(seconds / 60).arg(seconds % 60);
    return tr("%1小时 %2分").arg(seconds / 3600).arg((seconds % 3600) / 60);
}
