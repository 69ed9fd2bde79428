// When a hub that keeps its link but answers no measurement poll counts as
// stale: more than a second, or three poll periods when that is longer, of
// silence since its announcement or its last batch.
#include "MeasurementWatch.h"

#include <QTest>

class MeasurementWatchTest : public QObject
{
    Q_OBJECT

private slots:
    void silenceBeyondTheThresholdIsStale_data();
    void silenceBeyondTheThresholdIsStale();
    void staleOnceUntilHeardFromAgain();
    void hubsAreWatchedOnTheirOwn();
};

void MeasurementWatchTest::silenceBeyondTheThresholdIsStale_data()
{
    QTest::addColumn<int>("rateHz");
    QTest::addColumn<int>("silenceMs");
    QTest::addColumn<bool>("stale");
    // The master polls at 20 to 100 Hz: three periods are at most 150 ms, so
    // the second holds at every rate it uses.
    QTest::newRow("20 Hz, 1000 ms") << 20 << 1000 << false;
    QTest::newRow("20 Hz, 1001 ms") << 20 << 1001 << true;
    QTest::newRow("100 Hz, 1000 ms") << 100 << 1000 << false;
    QTest::newRow("100 Hz, 1001 ms") << 100 << 1001 << true;
    // Three periods of a slower poll are longer than a second.
    QTest::newRow("2 Hz, 1500 ms") << 2 << 1500 << false;
    QTest::newRow("2 Hz, 1501 ms") << 2 << 1501 << true;
}

void MeasurementWatchTest::silenceBeyondTheThresholdIsStale()
{
    QFETCH(int, rateHz);
    QFETCH(int, silenceMs);
    QFETCH(bool, stale);
    MeasurementWatch watch;
    QVERIFY(!watch.heardFrom(QStringLiteral("hub"), 5000));
    QCOMPARE(watch.check(5000 + silenceMs, MeasurementWatch::staleAfterMs(rateHz)),
             stale ? QStringList{QStringLiteral("hub")} : QStringList{});
}

void MeasurementWatchTest::staleOnceUntilHeardFromAgain()
{
    MeasurementWatch watch;
    const QString hub = QStringLiteral("hub");
    watch.heardFrom(hub, 0);
    QCOMPARE(watch.check(1001, 1000), QStringList{hub});
    QVERIFY(watch.check(60000, 1000).isEmpty());
    // Its next batch ends the staleness, and the silence counts anew.
    QVERIFY(watch.heardFrom(hub, 60100));
    QVERIFY(!watch.heardFrom(hub, 60200));
    QVERIFY(watch.check(61200, 1000).isEmpty());
    QCOMPARE(watch.check(61201, 1000), QStringList{hub});
    // A hub whose link is gone is not watched.
    QVERIFY(watch.stop(hub));
    QVERIFY(!watch.isWatching());
    QVERIFY(watch.check(99999, 1000).isEmpty());
    QVERIFY(!watch.stop(hub));
}

void MeasurementWatchTest::hubsAreWatchedOnTheirOwn()
{
    MeasurementWatch watch;
    watch.heardFrom(QStringLiteral("a"), 0);
    watch.heardFrom(QStringLiteral("b"), 500);
    QCOMPARE(watch.check(1200, 1000), QStringList{QStringLiteral("a")});
    watch.heardFrom(QStringLiteral("a"), 1300);
    QCOMPARE(watch.check(1600, 1000), QStringList{QStringLiteral("b")});
    QVERIFY(watch.isWatching());
}

QTEST_GUILESS_MAIN(MeasurementWatchTest)
#include "tst_measurementwatch.moc"
