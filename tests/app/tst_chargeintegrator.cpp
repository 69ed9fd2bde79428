#include "ChargeIntegrator.h"

#include <QTest>

namespace {

// A clock the test moves by hand, in nanoseconds.
struct ManualClock
{
    qint64 ns = 1'000'000'000;
    ChargeIntegrator::Clock clock()
    {
        return [this] { return ns; };
    }
};

const QString kHub = QStringLiteral("/dev/ttyACM0");
const QString kCh1 = QStringLiteral("CH1");
const QString kCh2 = QStringLiteral("CH2");

// Intervals of a stream that keeps one pace.
QList<int> steady(int count, int ms)
{
    return QList<int>(count, ms);
}

} // namespace

class ChargeIntegratorTest : public QObject
{
    Q_OBJECT

private slots:
    void firstSampleAddsNothing();
    void twentyMillisecondsAtHalfAnAmpere();
    void constantCurrentWithinOnePercent_data();
    void constantCurrentWithinOnePercent();
    void gapIsSkippedAndTheClockRestarts();
    void intervalEqualToTheGapStillCounts();
    void resetChannelOnlyAffectsThatChannel();
    void resetDeviceRestartsEveryChannel();
    void gapJudgedAgainstTheHubsOwnPace_data();
    void gapJudgedAgainstTheHubsOwnPace();
    void chargeResetKeepsTheHubsPace();
};

void ChargeIntegratorTest::firstSampleAddsNothing()
{
    ManualClock time;
    ChargeIntegrator integrator(time.clock());
    QCOMPARE(integrator.addSample(kHub, kCh1, 0.5, 50), 0.0);
}

void ChargeIntegratorTest::twentyMillisecondsAtHalfAnAmpere()
{
    ManualClock time;
    ChargeIntegrator integrator(time.clock());
    integrator.addSample(kHub, kCh1, 0.5, 50);
    time.ns += 20'000'000;
    QVERIFY(qAbs(integrator.addSample(kHub, kCh1, 0.5, 50) - 0.02 * 0.5 / 3.6) < 1e-12);
}

void ChargeIntegratorTest::constantCurrentWithinOnePercent_data()
{
    // Poll intervals as a timer delivers them: a little late, by a fraction of a
    // millisecond that a millisecond clock would drop at every step.
    QTest::addColumn<int>("hz");
    QTest::addColumn<qint64>("lateNs");
    QTest::newRow("20 Hz") << 20 << qint64(700'000);
    QTest::newRow("50 Hz") << 50 << qint64(600'000);
    QTest::newRow("100 Hz") << 100 << qint64(500'000);
}

void ChargeIntegratorTest::constantCurrentWithinOnePercent()
{
    // Regression: with millisecond steps a constant 0.5 A at 100 Hz was counted
    // about 5 % short.
    QFETCH(int, hz);
    QFETCH(qint64, lateNs);
    ManualClock time;
    ChargeIntegrator integrator(time.clock());
    const qint64 start = time.ns;
    double charge = integrator.addSample(kHub, kCh1, 0.5, hz);
    for (int i = 0; i < 10 * hz; ++i) {
        time.ns += 1'000'000'000 / hz + lateNs;
        charge += integrator.addSample(kHub, kCh1, 0.5, hz);
    }
    const double expected = double(time.ns - start) / 1e9 * 0.5 / 3.6;
    QVERIFY2(qAbs(charge - expected) / expected < 0.01,
             qPrintable(QStringLiteral("%1 mAh, expected %2").arg(charge).arg(expected)));
}

void ChargeIntegratorTest::gapIsSkippedAndTheClockRestarts()
{
    ManualClock time;
    ChargeIntegrator integrator(time.clock());
    integrator.addSample(kHub, kCh1, 0.5, 50);
    time.ns += 100'000'000; // more than three periods at 50 Hz
    QCOMPARE(integrator.addSample(kHub, kCh1, 0.5, 50), 0.0);
    time.ns += 20'000'000;
    QVERIFY(integrator.addSample(kHub, kCh1, 0.5, 50) > 0.0);
}

void ChargeIntegratorTest::intervalEqualToTheGapStillCounts()
{
    ManualClock time;
    ChargeIntegrator integrator(time.clock());
    integrator.addSample(kHub, kCh1, 1.0, 50);
    time.ns += 60'000'000;
    QVERIFY(qAbs(integrator.addSample(kHub, kCh1, 1.0, 50) - 0.06 / 3.6) < 1e-12);
}

void ChargeIntegratorTest::resetChannelOnlyAffectsThatChannel()
{
    ManualClock time;
    ChargeIntegrator integrator(time.clock());
    integrator.addSample(kHub, kCh1, 1.0, 50);
    integrator.addSample(kHub, kCh2, 1.0, 50);
    time.ns += 20'000'000;
    integrator.resetChannel(kHub, kCh1);
    QCOMPARE(integrator.addSample(kHub, kCh1, 1.0, 50), 0.0);
    QVERIFY(integrator.addSample(kHub, kCh2, 1.0, 50) > 0.0);
}

void ChargeIntegratorTest::resetDeviceRestartsEveryChannel()
{
    ManualClock time;
    ChargeIntegrator integrator(time.clock());
    integrator.addSample(kHub, kCh1, 1.0, 50);
    integrator.addSample(kHub, kCh2, 1.0, 50);
    integrator.addSample(QStringLiteral("other"), kCh1, 1.0, 50);
    time.ns += 20'000'000;
    integrator.resetDevice(kHub);
    QCOMPARE(integrator.addSample(kHub, kCh1, 1.0, 50), 0.0);
    QCOMPARE(integrator.addSample(kHub, kCh2, 1.0, 50), 0.0);
    QVERIFY(integrator.addSample(QStringLiteral("other"), kCh1, 1.0, 50) > 0.0);
}

void ChargeIntegratorTest::gapJudgedAgainstTheHubsOwnPace_data()
{
    // The channel's samples come at the intervals of leadInMs, then once more
    // after probeMs; does that last one add charge?
    QTest::addColumn<int>("hz");
    QTest::addColumn<QList<int>>("leadInMs");
    QTest::addColumn<int>("probeMs");
    QTest::addColumn<bool>("counts");
    QTest::newRow("two batches 20 ms apart at 50 Hz") << 50 << QList<int>() << 20 << true;
    QTest::newRow("two batches 100 ms apart at 50 Hz") << 50 << QList<int>() << 100 << false;
    QTest::newRow("100 ms gap in a 20 ms stream") << 50 << steady(50, 20) << 100 << false;
    // The first gap must not widen the yardstick enough to let the next pass.
    QTest::newRow("second 100 ms gap right after the first")
        << 50 << steady(50, 20) + steady(1, 100) << 100 << false;
    QTest::newRow("5 s hang in a 20 ms stream") << 50 << steady(50, 20) << 5000 << false;
    QTest::newRow("1 s hang right after a 5 s hang in a 20 ms stream")
        << 50 << steady(50, 20) + steady(1, 5000) << 1000 << false;
    // Regression: a hub answering every poll 400 ms late at 50 Hz had none
    // of its charge counted, every interval being longer than three periods.
    QTest::newRow("hub answering every 400 ms at 50 Hz") << 50 << steady(10, 400) << 400 << true;
    QTest::newRow("hub answering every 400 ms at 100 Hz") << 100 << steady(10, 400) << 400 << true;
    QTest::newRow("2 s hang of a hub answering every 400 ms") << 50 << steady(10, 400) << 2000 << false;
    QTest::newRow("stream slowed from 20 to 400 ms under 2 s ago")
        << 50 << steady(50, 20) + steady(4, 400) << 400 << true;
    QTest::newRow("hub answering every 2.5 s") << 50 << steady(10, 2500) << 2500 << true;
    // However regular: a hub heard from this seldom is failing its polls.
    QTest::newRow("hub heard from every 8 s") << 50 << steady(20, 8000) << 8000 << false;
}

void ChargeIntegratorTest::gapJudgedAgainstTheHubsOwnPace()
{
    QFETCH(int, hz);
    QFETCH(QList<int>, leadInMs);
    QFETCH(int, probeMs);
    QFETCH(bool, counts);
    ManualClock time;
    ChargeIntegrator integrator(time.clock());
    integrator.addSample(kHub, kCh1, 0.249, hz);
    for (int ms : leadInMs) {
        time.ns += qint64(ms) * 1'000'000;
        integrator.addSample(kHub, kCh1, 0.249, hz);
    }
    time.ns += qint64(probeMs) * 1'000'000;
    const double charge = integrator.addSample(kHub, kCh1, 0.249, hz);
    const double expected = counts ? probeMs / 1000.0 * 0.249 / 3.6 : 0.0;
    QVERIFY2(qAbs(charge - expected) < 1e-12,
             qPrintable(QStringLiteral("%1 mAh, expected %2").arg(charge).arg(expected)));
}

void ChargeIntegratorTest::chargeResetKeepsTheHubsPace()
{
    // A reset of a slow hub's channel (an automation flow's, say) forgets its
    // previous sample, not how far apart its samples come.
    ManualClock time;
    ChargeIntegrator integrator(time.clock());
    integrator.addSample(kHub, kCh1, 1.0, 50);
    for (int i = 0; i < 10; ++i) {
        time.ns += 400'000'000;
        integrator.addSample(kHub, kCh1, 1.0, 50);
    }
    integrator.resetChannel(kHub, kCh1);
    time.ns += 400'000'000;
    QCOMPARE(integrator.addSample(kHub, kCh1, 1.0, 50), 0.0);
    time.ns += 400'000'000;
    QVERIFY(qAbs(integrator.addSample(kHub, kCh1, 1.0, 50) - 0.4 / 3.6) < 1e-12);
}

QTEST_GUILESS_MAIN(ChargeIntegratorTest)
#include "tst_chargeintegrator.moc"
