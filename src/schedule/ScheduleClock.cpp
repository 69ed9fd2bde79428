#include "ScheduleClock.h"

#include "SteadyClock.h"

namespace {

QTimeZone systemZone()
{
    const QTimeZone zone = QTimeZone::systemTimeZone();
    // Without a zone database only the current offset is known.
    return zone.isValid() ? zone : QTimeZone(QDateTime::currentDateTime().offsetFromUtc());
}

// Whether the wall clock of the zone ever shows time on day, given the
// date-time built from them in that zone. Not isValid() alone: up to Qt 6.6 a
// time the zone skips gives an invalid date-time, but from 6.7 on it is moved
// past the gap by default (02:30 becomes a valid 03:30). A skipped time never
// comes back as it was asked for, whichever Qt builds the program.
bool showsWallTime(const QDateTime &wall, QDate day, QTime time)
{
    return wall.isValid() && wall.date() == day && wall.time() == time;
}

} // namespace

ScheduleClock::ScheduleClock()
    : ScheduleClock([] { return QDateTime::currentDateTimeUtc(); }, systemZone(), steadyNowMs)
{
}

ScheduleClock::ScheduleClock(Now now, const QTimeZone &zone, Steady steady)
    : m_now(std::move(now))
    , m_zone(zone)
    , m_steady(std::move(steady))
{
    if (!m_steady) {
        m_steady = [wall = m_now] { return wall().toMSecsSinceEpoch(); };
    }
}

QDateTime ScheduleClock::now() const
{
    return m_now().toTimeZone(m_zone);
}

QDateTime ScheduleClock::at(QDate date, QTime time) const
{
    const QDateTime wall(date, time, m_zone);
    if (!date.isValid() || !time.isValid() || showsWallTime(wall, date, time))
        return wall;
    const QDateTime asUtc(date, time, Qt::UTC);
    const int offsetBefore = m_zone.offsetFromUtc(asUtc.addDays(-1));
    return asUtc.addSecs(-offsetBefore).toTimeZone(m_zone);
}

QDateTime ScheduleClock::timeOfDayOn(QDate date, QTime time) const
{
    // A zone skips a given time of day on one day at most, and never on two
    // days in a row.
    for (const QDate day : {date, date.addDays(-1)}) {
        const QDateTime wall(day, time, m_zone);
        if (showsWallTime(wall, day, time))
            return wall;
    }
    return at(date, time);
}

QDateTime ScheduleClock::inZone(const QDateTime &dateTime) const
{
    // A local time (read from the schedule file) is a wall time of the zone;
    // at() places it, also one inside the hour lost in spring.
    if (dateTime.timeSpec() == Qt::LocalTime)
        return at(dateTime.date(), dateTime.time());
    return dateTime.isValid() ? dateTime.toTimeZone(m_zone) : QDateTime();
}

QDateTime ScheduleClock::timeOfDayInZone(const QDateTime &dateTime) const
{
    if (dateTime.timeSpec() == Qt::LocalTime)
        return timeOfDayOn(dateTime.date(), dateTime.time());
    return inZone(dateTime);
}
