#include "ScheduleClock.h"

#include <QTest>

namespace {

ScheduleClock clockIn(const char *zoneId)
{
    return ScheduleClock([] { return QDateTime::currentDateTimeUtc(); }, QTimeZone(zoneId));
}

} // namespace

class ScheduleClockTest : public QObject
{
    Q_OBJECT

private slots:
    void wallTimes_data();
    void wallTimes();
};

void ScheduleClockTest::wallTimes_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QDateTime>("at");          // at(date, time), as wall time of the zone
    QTest::addColumn<QDateTime>("timeOfDayOn"); // timeOfDayOn(date, time), likewise

    const auto wall = [](const char *zone, int y, int mo, int d, int h, int mi) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone(zone));
    };
    // Berlin skips 02:00-03:00 on 2025-03-30 and repeats it on 2025-10-26;
    // New York skips 02:00-03:00 on 2025-03-09; Lord Howe Island moves only
    // half an hour, 02:00 to 02:30 on 2025-10-05; Samoa left out the whole of
    // 2011-12-30 when it crossed the date line.
    QTest::newRow("an ordinary day") << QByteArray("Europe/Berlin") << QDate(2025, 3, 3) << QTime(8, 0)
                                     << wall("Europe/Berlin", 2025, 3, 3, 8, 0)
                                     << wall("Europe/Berlin", 2025, 3, 3, 8, 0);
    QTest::newRow("in the hour Berlin skips")
        << QByteArray("Europe/Berlin") << QDate(2025, 3, 30) << QTime(2, 30)
        << wall("Europe/Berlin", 2025, 3, 30, 3, 30) << wall("Europe/Berlin", 2025, 3, 29, 2, 30);
    QTest::newRow("at the start of the hour Berlin skips")
        << QByteArray("Europe/Berlin") << QDate(2025, 3, 30) << QTime(2, 0)
        << wall("Europe/Berlin", 2025, 3, 30, 3, 0) << wall("Europe/Berlin", 2025, 3, 29, 2, 0);
    QTest::newRow("right after the hour Berlin skips")
        << QByteArray("Europe/Berlin") << QDate(2025, 3, 30) << QTime(3, 0)
        << wall("Europe/Berlin", 2025, 3, 30, 3, 0) << wall("Europe/Berlin", 2025, 3, 30, 3, 0);
    QTest::newRow("in the hour Berlin repeats")
        << QByteArray("Europe/Berlin") << QDate(2025, 10, 26) << QTime(2, 30)
        << wall("Europe/Berlin", 2025, 10, 26, 2, 30) << wall("Europe/Berlin", 2025, 10, 26, 2, 30);
    QTest::newRow("in the hour New York skips")
        << QByteArray("America/New_York") << QDate(2025, 3, 9) << QTime(2, 15)
        << wall("America/New_York", 2025, 3, 9, 3, 15) << wall("America/New_York", 2025, 3, 8, 2, 15);
    QTest::newRow("in the half hour Lord Howe skips")
        << QByteArray("Australia/Lord_Howe") << QDate(2025, 10, 5) << QTime(2, 15)
        << wall("Australia/Lord_Howe", 2025, 10, 5, 2, 45) << wall("Australia/Lord_Howe", 2025, 10, 4, 2, 15);
    QTest::newRow("on the day Samoa skipped")
        << QByteArray("Pacific/Apia") << QDate(2011, 12, 30) << QTime(10, 0)
        << wall("Pacific/Apia", 2011, 12, 31, 10, 0) << wall("Pacific/Apia", 2011, 12, 29, 10, 0);
}

// A time the zone skips is told by the wall time coming back otherwise than
// asked, not by the date-time's validity alone: from Qt 6.7 on, a date-time
// built in a gap is moved past it and valid, and a daily 02:30 typed on the
// day of the spring change would again have become 03:30 for good.
void ScheduleClockTest::wallTimes()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDate, date);
    QFETCH(QTime, time);
    QFETCH(QDateTime, at);
    QFETCH(QDateTime, timeOfDayOn);
    QVERIFY2(QTimeZone(zone).isValid(), zone.constData());
    const ScheduleClock clock = clockIn(zone.constData());

    const QDateTime placed = clock.at(date, time);
    QVERIFY(placed.isValid());
    QCOMPARE(placed, at);
    QCOMPARE(placed.date(), at.date());
    QCOMPARE(placed.time(), at.time());

    const QDateTime kept = clock.timeOfDayOn(date, time);
    QVERIFY(kept.isValid());
    QCOMPARE(kept, timeOfDayOn);
    QCOMPARE(kept.date(), timeOfDayOn.date());
    QCOMPARE(kept.time(), time);
}

QTEST_GUILESS_MAIN(ScheduleClockTest)
#include "tst_scheduleclock.moc"
