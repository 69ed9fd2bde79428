// The forecast of a run against the run itself: the worker, on a fake clock,
// issues exactly the switchings the forecast counted, down to the ticks on
// which the drift of the summed run time decides.
#include "RunForecast.h"
#include "TimelineTestSupport.h"
#include "TimelineWorker.h"

#include <QtTest>

#include <cmath>

using namespace TimelineTest;

class RunForecastTest : public QObject
{
    Q_OBJECT

private slots:
    void tickClockSumsAsTheWorkerDoes();
    void switchingsAsTheWorkerIssuesThem_data();
    void switchingsAsTheWorkerIssuesThem();
    void runLength_data();
    void runLength();
    void tooManySwitchingsAreNotCounted();
};

void RunForecastTest::tickClockSumsAsTheWorkerDoes()
{
    Timeline::TickClock clock(TimelineWorker::TickSeconds);
    // Up to 2^20 s (12 days of run time), through every binade below it.
    const qint64 ticks = qint64(std::ldexp(1.0, 20) / TimelineWorker::TickSeconds);
    double time = 0.0;
    double nextPowerOfTwo = 1.0;
    qint64 lastCrossing = 0;
    int checked = 0;
    for (qint64 tick = 0; tick < ticks; ++tick, time += TimelineWorker::TickSeconds) {
        // Every tick at first, then sparsely, and the first few of each
        // binade (each power of two changes the rounding of the sums).
        if (time >= nextPowerOfTwo) {
            nextPowerOfTwo *= 2.0;
            lastCrossing = tick;
        }
        if (!(tick < 5000 || tick % 65521 == 0 || tick - lastCrossing < 3))
            continue;
        ++checked;
        if (clock.timeOf(tick) != time || clock.firstTickFrom(time) != tick
            || clock.firstTickFrom(std::nextafter(time, 0.0)) != tick
            || clock.firstTickFrom(std::nextafter(time, INFINITY)) != tick + 1) {
            QFAIL(qPrintable(QStringLiteral("tick %1: %2 summed, %3 forecast, first tick from it %4")
                                 .arg(tick)
                                 .arg(time, 0, 'g', 17)
                                 .arg(clock.timeOf(tick), 0, 'g', 17)
                                 .arg(clock.firstTickFrom(time))));
        }
    }
    QVERIFY(checked > 5000);
    // The example of the worker: 250 additions stop just below 5.
    QVERIFY(clock.timeOf(250) < 5.0);
    QCOMPARE(clock.firstTickFrom(5.0), qint64(251));
}

void RunForecastTest::switchingsAsTheWorkerIssuesThem_data()
{
    QTest::addColumn<Plan>("plan");
    QTest::addColumn<int>("switchings");

    using Timeline::LoopCount;
    using Timeline::LoopTotal;
    QTest::newRow("total: a track switches off past its end")
        << makePlan({track("CH1", {on(0, 5)})}, LoopTotal, 10) << 2;
    // The last tick comes just before 10 s, on the last segment.
    QTest::newRow("total: as long as the plan, ending on")
        << makePlan({track("CH1", {off(0, 5), on(5, 10)})}, LoopTotal, 10) << 2;
    // 500 additions of 0.02 stop just below 10: that tick still runs.
    QTest::newRow("total: a switching on the tick summed to just below the limit")
        << makePlan({track("CH1", {on(0, 9.99), off(9.99, 20)})}, LoopTotal, 10) << 2;
    QTest::newRow("total: shorter than the plan")
        << makePlan({track("CH1", {on(0, 5), off(5, 10)})}, LoopTotal, 3) << 1;
    QTest::newRow("total: below one tick")
        << makePlan({track("CH1", {on(0, 1)}), track("CH2", {off(0, 1)})}, LoopTotal, 0.01) << 2;
    QTest::newRow("total 0") << makePlan({track("CH1", {on(0, 1)})}, LoopTotal, 0) << 0;
    QTest::newRow("no segments") << makePlan({track("CH1"), track("CH2")}, LoopTotal, 10) << 0;
    QTest::newRow("a track ending at 0 is not run")
        << makePlan({track("CH1", {on(-1, 0)}), track("CH2", {on(0, 1)})}, LoopTotal, 2) << 2;
    QTest::newRow("count: tracks repeat on their own lengths")
        << makePlan({track("CH1", {on(0, 2), off(2, 4)}), track("CH2", {on(0, 10)})}, LoopCount, 0, 3) << 16;
    QTest::newRow("count: same state across the repeat")
        << makePlan({track("CH1", {on(0, 1), off(1, 2), on(2, 3)})}, LoopCount, 0, 4) << 9;
    // Whole seconds fall between ticks as the summed time drifts.
    QTest::newRow("count: a hundred seconds of one-second switching")
        << makePlan({track("CH1", {on(0, 1), off(1, 2)})}, LoopCount, 0, 50) << 100;
    // A tick lands in the 10 ms piece or steps over it as the drift has it.
    QTest::newRow("count: a piece shorter than a tick")
        << makePlan({track("CH1", {on(0, 0.01), off(0.01, 1)})}, LoopCount, 0, 40) << 18;
    QTest::newRow("count: tracks of odd lengths")
        << makePlan({track("CH1", {on(0, 0.3), off(0.3, 0.7)}), track("CH2", {off(0, 0.11), on(0.11, 1.1)}),
                     track("CH3", {on(0, 0.07), off(0.07, 0.13), on(0.13, 0.29)})},
                    LoopCount, 0, 37)
        << 473;
    QTest::newRow("count: an hour of half-second switching")
        << makePlan({track("CH1", {on(0, 0.5), off(0.5, 1)}), track("CH2", {off(0, 1.5), on(1.5, 3.7)})}, LoopCount,
                    0, 973)
        << 9147;
}

void RunForecastTest::switchingsAsTheWorkerIssuesThem()
{
    QFETCH(Plan, plan);
    QFETCH(int, switchings);

    FakeClock clock;
    TimelineWorker worker(nullptr, clock.clock());
    RunLog log;
    log.attach(&worker);
    plan.onFinish = 1; // its switch-offs are no part of the forecast
    worker.runPlan(plan, false);
    const int issued = int(log.actions.size()) - log.endPolicyActions;

    const Timeline::RunForecast forecast = Timeline::forecastRun(plan);
    QCOMPARE(forecast.switchings, issued);
    QCOMPARE(forecast.switchings, switchings);
}

void RunForecastTest::runLength_data()
{
    QTest::addColumn<Plan>("plan");
    QTest::addColumn<bool>("endless");
    QTest::addColumn<double>("seconds");

    const QList<Track> fourSeconds{track("CH1", {on(0, 1), off(1, 4)}), track("CH2", {on(0, 2)})};
    QTest::newRow("total") << makePlan(fourSeconds, Timeline::LoopTotal, 10) << false << 10.0;
    QTest::newRow("count") << makePlan(fourSeconds, Timeline::LoopCount, 0, 3) << false << 12.0;
    QTest::newRow("endless") << makePlan(fourSeconds, Timeline::LoopEndless) << true << 0.0;
    QTest::newRow("a negative total has no end") << makePlan(fourSeconds, Timeline::LoopTotal, -1) << true << 0.0;
}

void RunForecastTest::runLength()
{
    QFETCH(Plan, plan);
    QFETCH(bool, endless);
    QFETCH(double, seconds);
    const Timeline::RunForecast forecast = Timeline::forecastRun(plan);
    QCOMPARE(forecast.endless, endless);
    QCOMPARE(forecast.seconds, seconds);
    if (endless)
        QCOMPARE(forecast.switchings, -1);
}

void RunForecastTest::tooManySwitchingsAreNotCounted()
{
    // 9999 passes of 300 s with switching every 0.1 s: 30 million switchings.
    const QList<Track> tracks{track("CH1", {on(0, 0.1), off(0.1, 0.2)}), track("CH2", {on(0, 300)})};
    const Timeline::RunForecast forecast = Timeline::forecastRun(makePlan(tracks, Timeline::LoopCount, 0, 9999));
    QVERIFY(!forecast.endless);
    QCOMPARE(forecast.seconds, 9999 * 300.0);
    QCOMPARE(forecast.switchings, -1);

    // 30 passes are counted: 90,000 switchings of CH1, one a boundary, and CH2's one.
    const Timeline::RunForecast counted = Timeline::forecastRun(makePlan(tracks, Timeline::LoopCount, 0, 30));
    QVERIFY2(std::abs(counted.switchings - 90'001) <= 1, qPrintable(QString::number(counted.switchings)));
}

QTEST_MAIN(RunForecastTest)
#include "tst_runforecast.moc"
