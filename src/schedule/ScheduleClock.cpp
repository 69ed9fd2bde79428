#include "ScheduleClock.h"

namespace {

QTimeZone systemZone()
{
    const QTimeZone zone = QTimeZone::systemTimeZone();
    // Without a zone database only the current offset is known.
    return zone.isValid() ? zone : QTimeZone(QDateTime::currentDateTime().offsetFromUtc());
}

} // namespace

ScheduleClock::ScheduleClock()
    : ScheduleClock([] { return QDateTime::currentDateTimeUtc(); }, systemZone())
{
}

ScheduleClock::ScheduleClock(Now now, const QTimeZone &zone)
    : m_now(std::move(now))
    , m_zone(zone)
{
}

QDateTime ScheduleClock::now() const
{
    return m_now().toTimeZone(m_zone);
}

QDateTime ScheduleClock::at(QDate date, QTime time) const
{
    const QDateTime wall(date, time, m_zone);
    if (wall.isValid() || !date.isValid() || !time.isValid())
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
        if (wall.isValid())
            return wall;
    }
    return at(date, time);
}

QDateTime ScheduleClock::inZone(const QDateTime &dateTime) const
{
    // A local time inside the hour lost in spring is invalid but keeps its
    // date and time, which at() moves past the gap.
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
