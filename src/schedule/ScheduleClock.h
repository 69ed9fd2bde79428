#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>

#include <functional>

// The wall clock a scheduler reads: the current moment and the time zone in
// which task times of day are meant, and a monotonic clock for the waits of
// its fires. The default is the system clock in the system's zone and the
// steady clock; tests give a settable clock in a zone of their choice, so that
// days, month ends and daylight-saving changes pass without waiting.
class ScheduleClock
{
public:
    using Now = std::function<QDateTime()>;
    using Steady = std::function<qint64()>; // monotonic milliseconds

    ScheduleClock();
    // Without steady, the monotonic clock follows now (a clock a test only
    // moves forward).
    ScheduleClock(Now now, const QTimeZone &zone, Steady steady = {});

    QTimeZone zone() const { return m_zone; }

    // The current moment, in the zone.
    QDateTime now() const;
    // Monotonic milliseconds: a change of the wall clock neither stretches
    // nor shortens a wait measured on it.
    qint64 steadyMs() const { return m_steady(); }

    // The moment the wall clock of the zone shows time on date. A time the
    // zone skips (the hour lost in spring) is read with the offset in force
    // before the change, so 02:30 becomes 03:30: a task due then still runs.
    QDateTime at(QDate date, QTime time) const;

    // A moment at which the wall clock of the zone shows time, for a task
    // that runs at that time every day or week: on date, or, when the zone
    // skips that time on date, on the day before. So the time of day itself
    // is kept (02:30 stays 02:30); only the run on the day of the change
    // moves, as at() moves it.
    QDateTime timeOfDayOn(QDate date, QTime time) const;

    // A date-time in the zone. Local times (a date-time without offset, as
    // read from the schedule file or built by the dialog) keep their wall time;
    // any other moment is converted. An absent date-time stays absent.
    QDateTime inZone(const QDateTime &dateTime) const;
    // The same for a date-time of which only the time of day counts: a local
    // time inside the hour lost in spring keeps its time of day (timeOfDayOn).
    QDateTime timeOfDayInZone(const QDateTime &dateTime) const;

private:
    Now m_now;
    QTimeZone m_zone;
    Steady m_steady;
};
