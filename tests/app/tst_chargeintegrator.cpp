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
};

void ChargeIntegratorTest::firstSampleAddsNothing()
{
    ManualClock time;
    ChargeIntegrator integrator(time.clock());
    QCOMPARE(integrator.addSample(kHub, kCh1, 0.5, 0.06), 0.0);
}

void ChargeIntegratorTest::twentyMillisecondsAtHalfAnAmpere()
{
    ManualClock time;
    ChargeIntegrator integrator(time.clock());
    integrator.addSample(kHub, kCh1, 0.5, 0.06);
    time.ns += 20'000'000;
    QVERIFY(qAbs(integrator.addSample(kHub, kCh1, 0.5, 0.06) - 0.02 * 0.5 / 3.6) < 1e-12);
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
    const double gap = 3.0 / hz;
    const qint64 start = time.ns;
    double charge = integrator.addSample(kHub, kCh1, 0.5, gap);
    for (int i = 0; i < 10 * hz; ++i) {
        time.ns += 1'000'000'000 / hz + lateNs;
        charge += integrator.addSample(kHub, kCh1, 0.5, gap);
    }
    const double expected = double(time.ns - start) / 1e9 * 0.5 / 3.6;
    QVERIFY2(qAbs(charge - expected) / expected < 0.01,
             qPrintable(QStringLiteral("%1 mAh, expected %2").arg(charge).arg(expected)));
}

void ChargeIntegratorTest::gapIsSkippedAndTheClockRestarts()
{
    ManualClock time;
    ChargeIntegrator integrator(time.clock());
    integrator.addSample(kHub, kCh1, 0.5, 0.06);
    time.ns += 100'000'000; // more than three periods at 50 Hz
    QCOMPARE(integrator.addSample(kHub, kCh1, 0.5, 0.06), 0.0);
    time.ns += 20'000'000;
    QVERIFY(integrator.addSample(kHub, kCh1, 0.5, 0.06) > 0.0);
}

void ChargeIntegratorTest::intervalEqualToTheGapStillCounts()
{
    ManualClock time;
    ChargeIntegrator integrator(time.clock());
    integrator.addSample(kHub, kCh1, 1.0, 0.06);
    time.ns += 60'000'000;
    QVERIFY(qAbs(integrator.addSample(kHub, kCh1, 1.0, 0.06) - 0.06 / 3.6) < 1e-12);
}

void ChargeIntegratorTest::resetChannelOnlyAffectsThatChannel()
{
    ManualClock time;
    ChargeIntegrator integrator(time.clock());
    integrator.addSample(kHub, kCh1, 1.0, 0.06);
    integrator.addSample(kHub, kCh2, 1.0, 0.06);
    time.ns += 20'000'000;
    integrator.resetChannel(kHub, kCh1);
    QCOMPARE(integrator.addSample(kHub, kCh1, 1.0, 0.06), 0.0);
    QVERIFY(integrator.addSample(kHub, kCh2, 1.0, 0.06) > 0.0);
}

void ChargeIntegratorTest::resetDeviceRestartsEveryChannel()
{
    ManualClock time;
    ChargeIntegrator integrator(time.clock());
    integrator.addSample(kHub, kCh1, 1.0, 0.06);
    integrator.addSample(kHub, kCh2, 1.0, 0.06);
    integrator.addSample(QStringLiteral("other"), kCh1, 1.0, 0.06);
    time.ns += 20'000'000;
    integrator.resetDevice(kHub);
    QCOMPARE(integrator.addSample(kHub, kCh1, 1.0, 0.06), 0.0);
    QCOMPARE(integrator.addSample(kHub, kCh2, 1.0, 0.06), 0.0);
    QVERIFY(integrator.addSample(QStringLiteral("other"), kCh1, 1.0, 0.06) > 0.0);
}

QTEST_GUILESS_MAIN(ChargeIntegratorTest)
#include "tst_chargeintegrator.moc"
