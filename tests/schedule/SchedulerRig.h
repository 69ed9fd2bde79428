#pragma once

#include "ScheduleClock.h"
#include "Scheduler.h"
#include "TagDatabase.h"

#include <QSignalSpy>
#include <QStringList>
#include <QTimeZone>

#include <memory>

// A wall clock the test sets by hand, in a real zone with daylight saving:
// the zone of its start time when that has one, else Berlin.
class ManualClock
{
public:
    static QTimeZone berlin() { return QTimeZone("Europe/Berlin"); }

    explicit ManualClock(const QDateTime &start)
        : m_now(std::make_shared<QDateTime>(start))
        , m_zone(start.timeSpec() == Qt::TimeZone ? start.timeZone() : berlin())
    {
    }

    ScheduleClock clock() const
    {
        auto now = m_now;
        return ScheduleClock([now] { return *now; }, m_zone);
    }
    QDateTime now() const { return *m_now; }
    void set(const QDateTime &now) { *m_now = now; }
    void advanceMs(qint64 ms) { *m_now = m_now->addMSecs(ms); }

private:
    std::shared_ptr<QDateTime> m_now;
    QTimeZone m_zone;
};

// Berlin wall time.
inline QDateTime berlinTime(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), ManualClock::berlin());
}

// A scheduler on a hand-set clock, whose passes run only when the test ticks,
// over a channel model with one four-channel hub "D" (and "E" with two). No
// hub side follows the model's switches unless the test adds one
// (FakeHubSide), so they count as done at once.
struct SchedulerRig
{
    explicit SchedulerRig(const QDateTime &start = berlinTime(2025, 3, 3, 9, 0)) // a Monday
        : time(start)
    {
        tags.setChannels(QStringLiteral("D"), ChannelTag::defaultChannels(4));
        tags.setChannels(QStringLiteral("E"), ChannelTag::defaultChannels(2));
        QObject::connect(&tags, &TagDatabase::powerChanged, &tags,
                         [this](const QString &device, const QString &channel, bool on) {
                             switches << QStringLiteral("%1 %2 %3").arg(device, channel, on ? "on" : "off");
                         });
        scheduler = std::make_unique<Scheduler>(&tags, time.clock(), Scheduler::TickDriver::Caller);
    }

    // Moves the clock and runs one pass.
    void tickAt(const QDateTime &now)
    {
        time.set(now);
        scheduler->tick();
    }
    void tickAfterMs(qint64 ms)
    {
        time.advanceMs(ms);
        scheduler->tick();
    }

    ScheduledTask task(const QString &id) const
    {
        for (const ScheduledTask &t : scheduler->sortedTasks()) {
            if (t.id == id)
                return t;
        }
        return {};
    }

    QStringList takeSwitches() { return std::exchange(switches, {}); }

    ManualClock time;
    TagDatabase tags;
    QStringList switches; // "D CH1 on", in the order the channel model announced them
    std::unique_ptr<Scheduler> scheduler;
};

inline ScheduledTask onceTask(const QString &id, const QString &channel, const QDateTime &at,
                              ScheduledTask::Action action = ScheduledTask::On)
{
    ScheduledTask task;
    task.id = id;
    task.type = ScheduledTask::Once;
    task.deviceId = QStringLiteral("D");
    task.channelId = channel;
    task.action = action;
    task.dateTime = at;
    return task;
}

inline ScheduledTask periodicTask(const QString &id, const QString &channel, double onSeconds,
                                  double offSeconds, int repeatCount)
{
    ScheduledTask task;
    task.id = id;
    task.type = ScheduledTask::Periodic;
    task.deviceId = QStringLiteral("D");
    task.channelId = channel;
    task.onSeconds = onSeconds;
    task.offSeconds = offSeconds;
    task.repeatCount = repeatCount;
    return task;
}
