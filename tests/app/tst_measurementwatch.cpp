// When a hub that keeps its link counts as not answering its measurement
// polls: once a poll that went out is given up, until its next batch; judged
// afresh after its link was gone.
#include "MeasurementWatch.h"

#include <QTest>

class MeasurementWatchTest : public QObject
{
    Q_OBJECT

private slots:
    void staleFromAnUnansweredPollUntilTheNextBatch();
    void hubsAreWatchedOnTheirOwn();
};

void MeasurementWatchTest::staleFromAnUnansweredPollUntilTheNextBatch()
{
    MeasurementWatch watch;
    const QString hub = QStringLiteral("hub");
    // Batches alone never make a hub stale, however far apart they come.
    QVERIFY(!watch.heardFrom(hub));
    QVERIFY(!watch.isStale(hub));
    QVERIFY(watch.pollUnanswered(hub));
    QVERIFY(watch.isStale(hub));
    // Said once, not at every further poll that goes unanswered.
    QVERIFY(!watch.pollUnanswered(hub));
    QVERIFY(watch.heardFrom(hub));
    QVERIFY(!watch.isStale(hub));
    QVERIFY(!watch.heardFrom(hub));
    // A hub whose link goes is judged afresh on its return.
    QVERIFY(watch.pollUnanswered(hub));
    QVERIFY(watch.stop(hub));
    QVERIFY(!watch.isStale(hub));
    QVERIFY(!watch.stop(hub));
}

void MeasurementWatchTest::hubsAreWatchedOnTheirOwn()
{
    MeasurementWatch watch;
    QVERIFY(watch.pollUnanswered(QStringLiteral("a")));
    QVERIFY(!watch.isStale(QStringLiteral("b")));
    QVERIFY(!watch.heardFrom(QStringLiteral("b")));
    QVERIFY(watch.isStale(QStringLiteral("a")));
}

QTEST_GUILESS_MAIN(MeasurementWatchTest)
#include "tst_measurementwatch.moc"
