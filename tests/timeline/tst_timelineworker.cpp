#include "FakeHubSide.h"
#include "ModbusMaster.h"
#include "TagDatabase.h"
#include "TagLog.h"
#include "TimelineTestSupport.h"
#include "TimelineWorker.h"

#include <QTranslator>
#include <QtTest>

using namespace TimelineTest;

// The worker run synchronously on the test thread against a fake clock, so
// that every tick is seen and counted exactly.

namespace {

const QString Hub = QStringLiteral("hub");
constexpr qint64 Ms = FakeClock::Ms;

QString powerOn(const QString &ch, const char *at) { return QStringLiteral("轨道 %1 上电 @%2s").arg(ch, at); }
QString powerOff(const QString &ch, const char *at) { return QStringLiteral("轨道 %1 断电 @%2s").arg(ch, at); }
QString finalOff(const QString &ch) { return QStringLiteral("轨道 %1 断电（收尾策略）").arg(ch); }
QString waitingOff(const QString &ch, const char *at)
{
    return QStringLiteral("轨道 %1 断电（等待设备恢复） @%2s").arg(ch, at);
}
QString waitingFinalOff(const QString &ch) { return QStringLiteral("轨道 %1 断电（收尾策略，等待设备恢复）").arg(ch); }

struct Rig
{
    FakeClock fake;
    TagDatabase tags;
    FakeHubSide hub{tags};
    TimelineWorker worker{&tags, fake.clock()};
    RunLog log;

    Rig()
    {
        tags.setChannels(Hub, ChannelTag::defaultChannels(4));
        log.attach(&worker);
    }

    // Runs fn in the sleep that ends tick n (0-based), once.
    void atTick(int n, std::function<void()> fn)
    {
        auto previous = fake.onSleep;
        fake.onSleep = [this, n, fn, previous, done = false](qint64 ns) mutable {
            if (previous)
                previous(ns);
            if (!done && log.ticks() == n + 1) {
                done = true;
                fn();
            }
        };
    }
};

} // namespace

class TimelineWorkerTest : public QObject
{
    Q_OBJECT

private slots:
    void totalModeTicks();
    void tracksRepeatOnTheirOwnLength_data();
    void tracksRepeatOnTheirOwnLength();
    void playhead_data();
    void playhead();
    void runsWithoutTicks_data();
    void runsWithoutTicks();
    void ticksKeepToTheirDeadlines();
    void pauseAndResume();
    void stopWhilePaused();
    void endPolicy_data();
    void endPolicy();
    void switchOffsOfALostHubWaitForIt_data();
    void switchOffsOfALostHubWaitForIt();
    void lastSwitchOffsAreWaitedForAtTheEnd_data();
    void lastSwitchOffsAreWaitedForAtTheEnd();
    void lastSwitchOnsAreWaitedForAtTheEnd_data();
    void lastSwitchOnsAreWaitedForAtTheEnd();
    void rehearsalSwitchesNothing();
    void issuesOnlyChanges();
    void eventListIsCapped();
    void shutdown();
    void eventTextsHaveEnglish();
};

void TimelineWorkerTest::totalModeTicks()
{
    Rig rig;
    rig.worker.runPlan(makePlan({track("CH1", {on(0, 5), off(5, 10)})}), true);

    QCOMPARE(rig.log.states, (QStringList{"running", "finished"}));
    // After 250 additions of 0.02 the run time is 4.99999999999998, just below 5.
    QCOMPARE(rig.log.events, (QStringList{"0 " + powerOn("CH1", "0.00"), "251 " + powerOff("CH1", "5.02")}));
    QCOMPARE(rig.log.actions, (QStringList{"hub CH1 1 @0.00", "hub CH1 0 @5.02"}));
    QCOMPARE(rig.log.trackStates, (QStringList{"hub CH1 1", "hub CH1 0"}));
    QCOMPARE(rig.log.ticks(), 501);
    QCOMPARE(rig.log.reports.size(), 1);
    const QVariantMap report = rig.log.report();
    QCOMPARE(report.value("reason").toString(), QStringLiteral("normal"));
    QVERIFY(report.value("elapsedSeconds").toDouble() == 10.019999999999875);
    QCOMPARE(report.value("events").toStringList(), (QStringList{powerOn("CH1", "0.00"), powerOff("CH1", "5.02")}));
    QCOMPARE(report.value("droppedEvents").toInt(), 0);
    QVERIFY(!rig.tags.isPowerOn(Hub, "CH1"));
}

void TimelineWorkerTest::tracksRepeatOnTheirOwnLength_data()
{
    QTest::addColumn<Plan>("plan");
    QTest::addColumn<int>("stopAtTick");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QString>("reason");

    // The accumulated run time drifts below whole seconds, then above.
    QTest::newRow("endless")
        << makePlan({track("CH1", {on(0, 1), off(1, 2)})}, Timeline::LoopEndless) << 399
        << QStringList{"0 " + powerOn("CH1", "0.00"),   "50 " + powerOff("CH1", "1.00"),
                       "100 " + powerOn("CH1", "0.00"), "150 " + powerOff("CH1", "1.00"),
                       "200 " + powerOn("CH1", "0.00"), "251 " + powerOff("CH1", "1.02"),
                       "301 " + powerOn("CH1", "0.02"), "351 " + powerOff("CH1", "1.02")}
        << 400 << "user_stop";
    // CH1 (4 s) repeats seven and a half times in the 30 s the 10 s plan runs.
    QStringList count{"0 " + powerOn("CH1", "0.00"), "0 " + powerOn("CH2", "0.00"), "100 " + powerOff("CH1", "2.00"),
                      "200 " + powerOn("CH1", "0.00")};
    for (int tick = 301; tick < 1500; tick += 200)
        count << QStringLiteral("%1 ").arg(tick) + powerOff("CH1", "2.02")
              << QStringLiteral("%1 ").arg(tick + 100) + powerOn("CH1", "0.02");
    QTest::newRow("count") << makePlan({track("CH1", {on(0, 2), off(2, 4)}), track("CH2", {on(0, 10)})},
                                       Timeline::LoopCount, 0, 3)
                           << -1 << count << 1501 << "normal";
    QTest::newRow("total: a shorter track stays off after its end")
        << makePlan({track("CH1", {on(0, 4)}), track("CH2", {on(0, 10)})}, Timeline::LoopTotal, 10) << -1
        << QStringList{"0 " + powerOn("CH1", "0.00"), "0 " + powerOn("CH2", "0.00"), "200 " + powerOff("CH1", "4.00")}
        << 501 << "normal";
}

void TimelineWorkerTest::tracksRepeatOnTheirOwnLength()
{
    QFETCH(Plan, plan);
    QFETCH(int, stopAtTick);
    QFETCH(QStringList, events);
    QFETCH(int, ticks);
    QFETCH(QString, reason);
    Rig rig;
    if (stopAtTick >= 0)
        rig.atTick(stopAtTick, [&] { rig.worker.requestStop(); });
    rig.worker.runPlan(plan, true);
    QCOMPARE(rig.log.events, events);
    QCOMPARE(rig.log.ticks(), ticks);
    QCOMPARE(rig.log.report().value("reason").toString(), reason);
}

void TimelineWorkerTest::playhead_data()
{
    QTest::addColumn<Plan>("plan");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<double>("at100");
    QTest::addColumn<double>("last");

    const QList<Track> twoSeconds{track("CH1", {on(0, 1), off(1, 2)}), track("CH2", {on(0, 0.5)})};
    // Wraps at the plan's length, not at a track's.
    QTest::newRow("endless wraps") << makePlan(twoSeconds, Timeline::LoopEndless) << 200 << 0.0 << 1.98;
    QTest::newRow("count wraps") << makePlan(twoSeconds, Timeline::LoopCount, 0, 5) << 200 << 0.0 << 1.98;
    QTest::newRow("total runs past the plan and holds")
        << makePlan(twoSeconds, Timeline::LoopTotal, 3) << 150 << 2.0 << 2.0;
}

void TimelineWorkerTest::playhead()
{
    QFETCH(Plan, plan);
    QFETCH(int, ticks);
    QFETCH(double, at100);
    QFETCH(double, last);
    Rig rig;
    rig.atTick(199, [&] { rig.worker.requestStop(); });
    rig.worker.runPlan(plan, true);
    QCOMPARE(rig.log.ticks(), ticks);
    QCOMPARE(rig.log.playheads.first(), 0.0);
    QVERIFY(std::abs(rig.log.playheads.at(100) - at100) < 1e-9);
    QVERIFY(std::abs(rig.log.playheads.last() - last) < 1e-9);
    for (double p : std::as_const(rig.log.playheads))
        QVERIFY(p >= 0.0 && p <= 2.0);
}

void TimelineWorkerTest::runsWithoutTicks_data()
{
    QTest::addColumn<Plan>("plan");
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("ticks");

    const QStringList runThrough{"running", "finished"};
    QTest::newRow("no segments") << makePlan({track("CH1"), track("CH2")}) << QStringList{"finished"} << "no_segment" << 0;
    QTest::newRow("every end at or before 0")
        << makePlan({track("CH1", {on(-2, -1), off(-1, 0)})}) << QStringList{"finished"} << "no_segment" << 0;
    QTest::newRow("no tracks") << makePlan({}) << QStringList{"finished"} << "no_segment" << 0;
    QTest::newRow("loop count 0") << makePlan({track("CH1", {on(0, 1)})}, Timeline::LoopCount, 0, 0) << runThrough
                                  << "normal" << 0;
    QTest::newRow("total 0") << makePlan({track("CH1", {on(0, 1)})}, Timeline::LoopTotal, 0) << runThrough << "normal"
                             << 0;
    QTest::newRow("total below one tick") << makePlan({track("CH1", {on(0, 1)})}, Timeline::LoopTotal, 0.01)
                                          << runThrough << "normal" << 1;
    QTest::newRow("total 1 s") << makePlan({track("CH1", {on(0, 1)})}, Timeline::LoopTotal, 1) << runThrough << "normal"
                               << 50;
    QTest::newRow("total 60 s") << makePlan({track("CH1", {on(0, 1)})}, Timeline::LoopTotal, 60) << runThrough
                                << "normal" << 3000;
}

void TimelineWorkerTest::runsWithoutTicks()
{
    QFETCH(Plan, plan);
    QFETCH(QStringList, states);
    QFETCH(QString, reason);
    QFETCH(int, ticks);
    Rig rig;
    rig.worker.runPlan(plan, true);
    QCOMPARE(rig.log.states, states);
    QCOMPARE(rig.log.ticks(), ticks);
    QCOMPARE(rig.log.report().value("reason").toString(), reason);
    if (ticks == 0) {
        QCOMPARE(rig.log.report().value("elapsedSeconds").toDouble(), 0.0);
        QVERIFY(rig.log.report().value("events").toStringList().isEmpty());
    }
}

// Regression: each tick used to sleep a fixed 20 ms after its work, so the run
// fell behind by the work time of every tick. Now it sleeps to the tick's
// deadline, and catches up after a stall without skipping a tick.
void TimelineWorkerTest::ticksKeepToTheirDeadlines()
{
    Rig rig;
    QObject::connect(&rig.worker, &TimelineWorker::playheadChanged, &rig.worker, [&] {
        rig.fake.advance(rig.log.ticks() == 101 ? 300 * Ms : 1 * Ms); // tick 100 stalls
    });
    rig.worker.runPlan(makePlan({track("CH1", {on(0, 5), off(5, 10)})}), true);

    QCOMPARE(rig.log.ticks(), 501);
    QCOMPARE(rig.log.events, (QStringList{"0 " + powerOn("CH1", "0.00"), "251 " + powerOff("CH1", "5.02")}));
    // Every tick's sleep is cut by its work. The stalled tick and the 14 after
    // it do not sleep, each making up 19 ms, until the run is on time again.
    QCOMPARE(rig.fake.sleeps.size(), 501);
    QCOMPARE(rig.fake.sleeps.at(0), 19 * Ms);
    for (int tick = 100; tick < 115; ++tick)
        QVERIFY2(rig.fake.sleeps.at(tick) <= 0, qPrintable(QString::number(tick)));
    QCOMPARE(rig.fake.sleeps.at(115), 5 * Ms);
    QCOMPARE(rig.fake.sleeps.at(116), 19 * Ms);
    QCOMPARE(rig.fake.now.load(), 501 * 20 * Ms);
}

void TimelineWorkerTest::pauseAndResume()
{
    Rig rig;
    int pauseSleeps = 0;
    rig.atTick(10, [&] {
        rig.worker.requestPause();
        rig.fake.onSleep = [&](qint64 ns) {
            QCOMPARE(ns, 20 * Ms); // the pause waits in 20 ms steps
            if (++pauseSleeps == 5) {
                rig.worker.requestResume();
                rig.fake.onSleep = nullptr;
            }
        };
    });
    rig.worker.runPlan(makePlan({track("CH1", {on(0, 5), off(5, 10)})}), true);

    QCOMPARE(rig.log.states, (QStringList{"running", "paused", "running", "finished"}));
    QCOMPARE(pauseSleeps, 5);
    // The pause takes no ticks and the run goes on from where it stood.
    QCOMPARE(rig.log.ticks(), 501);
    QCOMPARE(rig.log.events, (QStringList{"0 " + powerOn("CH1", "0.00"), "251 " + powerOff("CH1", "5.02")}));
    // Deadlines start afresh after the pause: the 100 ms it lasted are not caught up.
    QCOMPARE(rig.fake.now.load(), 501 * 20 * Ms + 100 * Ms);
    QCOMPARE(rig.log.report().value("reason").toString(), QStringLiteral("normal"));
}

void TimelineWorkerTest::stopWhilePaused()
{
    Rig rig;
    rig.atTick(10, [&] {
        rig.worker.requestPause();
        rig.fake.onSleep = [&](qint64) {
            rig.worker.requestStop();
            rig.fake.onSleep = nullptr;
        };
    });
    const Plan plan = makePlan({track("CH1", {on(0, 5), off(5, 10)})});
    rig.worker.runPlan(plan, true);

    // No "running" after the pause, but one more tick.
    QCOMPARE(rig.log.states, (QStringList{"running", "paused", "finished"}));
    QCOMPARE(rig.log.ticks(), 12);
    QCOMPARE(rig.log.report().value("reason").toString(), QStringLiteral("user_stop"));

    // The pause belonged to that run; the next one starts unpaused.
    RunLog next;
    next.attach(&rig.worker);
    rig.worker.runPlan(plan, true);
    QCOMPARE(next.states, (QStringList{"running", "finished"}));
    QCOMPARE(next.ticks(), 501);
}

void TimelineWorkerTest::endPolicy_data()
{
    QTest::addColumn<int>("onFinish");
    QTest::addColumn<int>("onFailure");
    QTest::addColumn<QString>("ending"); // "normal", "stop" or "abort:<reason>"
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("allOff");

    QTest::newRow("normal, switch off") << 1 << 0 << "normal" << "normal" << true;
    QTest::newRow("normal, keep") << 0 << 0 << "normal" << "normal" << false;
    QTest::newRow("user stop keeps whatever onFinish says") << 1 << 0 << "stop" << "user_stop" << false;
    QTest::newRow("abort without reason is a disconnect") << 0 << 0 << "abort:" << "device_disconnect" << true;
    QTest::newRow("disconnect, safe power-off") << 1 << 0 << "abort:device_disconnect" << "device_disconnect" << true;
    QTest::newRow("disconnect, keep") << 1 << 1 << "abort:device_disconnect" << "device_disconnect" << false;
    QTest::newRow("any other abort text keeps") << 1 << 0 << "abort:hub_reset" << "hub_reset" << false;
}

void TimelineWorkerTest::endPolicy()
{
    QFETCH(int, onFinish);
    QFETCH(int, onFailure);
    QFETCH(QString, ending);
    QFETCH(QString, reason);
    QFETCH(bool, allOff);
    Rig rig;
    // CH1 ends on, CH2 off; CH3 is never switched; CH4 (length 0) is never
    // switched in the run but does count for the switch-off.
    Plan plan = makePlan({track("CH1", {on(0, 10)}), track("CH2", {off(0, 10)}), track("CH3"),
                          track("CH4", {on(-1, 0)})},
                         Timeline::LoopTotal, 1);
    plan.onFinish = onFinish;
    plan.onFailure = onFailure;
    if (ending == "stop")
        rig.atTick(10, [&] { rig.worker.requestStop(); });
    else if (ending.startsWith("abort:"))
        rig.atTick(10, [&] { rig.worker.requestAbort(ending.mid(6)); });
    rig.tags.setPower(Hub, "CH4", true);
    rig.worker.runPlan(plan, true);

    QStringList events{"0 " + powerOn("CH1", "0.00"), "0 " + powerOff("CH2", "0.00")};
    const int ticks = ending == "normal" ? 50 : 11;
    if (allOff)
        events << QStringLiteral("%1 ").arg(ticks) + finalOff("CH1") << QStringLiteral("%1 ").arg(ticks) + finalOff("CH4");
    QCOMPARE(rig.log.events, events);
    QCOMPARE(rig.log.report().value("reason").toString(), reason);
    QCOMPARE(rig.log.states.last(), QStringLiteral("finished"));
    QCOMPARE(rig.tags.isPowerOn(Hub, "CH1"), !allOff);
    QCOMPARE(rig.tags.isPowerOn(Hub, "CH4"), !allOff);
    if (allOff)
        QCOMPARE(rig.log.actions.mid(2), (QStringList{QStringLiteral("hub CH1 0 @%1").arg(ticks * 0.02, 0, 'f', 2),
                                                      QStringLiteral("hub CH4 0 @%1").arg(ticks * 0.02, 0, 'f', 2)}));
    // Told apart from the plan's own switchings, which come first.
    QCOMPARE(rig.log.endPolicyActions, allOff ? 2 : 0);
}

void TimelineWorkerTest::switchOffsOfALostHubWaitForIt_data()
{
    QTest::addColumn<bool>("follow");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("actions");

    const QStringList start{"0 " + powerOn("CH1", "0.00"), "0 " + powerOn("CH2", "0.00"),
                            "0 " + powerOff("CH3", "0.00")};
    QTest::newRow("follow hardware")
        << true
        << start + QStringList{"21 " + waitingOff("CH2", "0.42"), "31 " + powerOn("CH3", "0.62"),
                               "41 " + waitingFinalOff("CH1"), "41 " + waitingFinalOff("CH3")}
        << QStringList{"hub CH1 1 @0.00", "hub CH2 1 @0.00", "hub CH3 0 @0.00", "hub CH2 0 @0.42 awaiting",
                       "hub CH3 1 @0.62", "hub CH1 0 @0.82 awaiting", "hub CH3 0 @0.82 awaiting"};
    // A rehearsal switches nothing, so nothing waits for the hub either.
    QTest::newRow("rehearsal")
        << false
        << start + QStringList{"21 " + powerOff("CH2", "0.42"), "31 " + powerOn("CH3", "0.62"),
                               "41 " + finalOff("CH1"), "41 " + finalOff("CH3")}
        << QStringList{"hub CH1 1 @0.00", "hub CH2 1 @0.00", "hub CH3 0 @0.00", "hub CH2 0 @0.42",
                       "hub CH3 1 @0.62", "hub CH1 0 @0.82", "hub CH3 0 @0.82"};
}

// Regression: the switch-offs of a run whose hub had gone away, the safe
// power-off above all, were reported as done ("轨道 CH1 断电（收尾策略）")
// although the hub gets them only when it returns.
void TimelineWorkerTest::switchOffsOfALostHubWaitForIt()
{
    QFETCH(bool, follow);
    QFETCH(QStringList, events);
    QFETCH(QStringList, actions);
    Rig rig;
    // The hub's link goes after tick 10; the run is aborted after tick 40.
    rig.atTick(10, [&] { rig.tags.setDeviceOnline(Hub, false); });
    rig.atTick(40, [&] { rig.worker.requestAbort(QStringLiteral("device_disconnect")); });
    rig.worker.runPlan(makePlan({track("CH1", {on(0, 1)}), track("CH2", {on(0, 0.41), off(0.41, 1)}),
                                 track("CH3", {off(0, 0.61), on(0.61, 1)})},
                                Timeline::LoopTotal, 1),
                       follow);

    QCOMPARE(rig.log.report().value("reason").toString(), QStringLiteral("device_disconnect"));
    QCOMPARE(rig.log.events, events);
    QCOMPARE(rig.log.actions, actions);
    // The channel model holds what was asked for; the hub core delivers it.
    QVERIFY(!rig.tags.isPowerOn(Hub, "CH1"));
}

void TimelineWorkerTest::lastSwitchOffsAreWaitedForAtTheEnd_data()
{
    QTest::addColumn<QString>("silent");      // the channel whose switch-offs the hub leaves unanswered
    QTest::addColumn<bool>("refused");        // ... or does not confirm at an attempt (the hub side says so)
    QTest::addColumn<int>("answeredAfter");   // settle polls until the hub answers it after all; -1 never
    QTest::addColumn<bool>("noSuchChannel");  // the answer: the hub has no such channel (else it confirms)
    QTest::addColumn<QStringList>("endEvents");
    QTest::addColumn<QStringList>("endActions");
    QTest::addColumn<QStringList>("outcomes");
    QTest::addColumn<QStringList>("unconfirmed");
    QTest::addColumn<QStringList>("abandoned");

    const QStringList confirmed{"50 " + finalOff("CH1")};
    // Regression: a switch-off the hub never acknowledged was reported as
    // done ("轨道 CH1 断电（收尾策略）") and the run as a normal end.
    // Announced as it goes out, its outcome on a line of its own: the
    // record's time is the time it was sent.
    const QStringList bothConfirmed{"hub CH1 0 confirmed", "hub CH2 0 confirmed"};
    QTest::newRow("end policy's switch-off unanswered")
        << "CH1" << false << -1 << false
        << QStringList{"50 " + finalOff("CH1"), QStringLiteral("50 轨道 CH1 断电未确认（等待设备确认）")}
        << QStringList{"hub CH1 0 @1.00"} << QStringList{"hub CH1 0 unconfirmed", "hub CH2 0 confirmed"}
        << QStringList{"CH1"} << QStringList();
    QTest::newRow("a switch-off during the run unanswered")
        << "CH2" << false << -1 << false
        << QStringList{"50 " + finalOff("CH1"), QStringLiteral("50 轨道 CH2 断电未确认（等待设备确认）")}
        << QStringList{"hub CH1 0 @1.00"} << QStringList{"hub CH1 0 confirmed", "hub CH2 0 unconfirmed"}
        << QStringList{"CH2"} << QStringList();
    // Not confirmed at an attempt: said at once, not waited out.
    QTest::newRow("end policy's switch-off refused")
        << "CH1" << true << -1 << false
        << QStringList{"50 " + finalOff("CH1"), QStringLiteral("50 轨道 CH1 断电未确认（等待设备确认）")}
        << QStringList{"hub CH1 0 @1.00"} << QStringList{"hub CH1 0 unconfirmed", "hub CH2 0 confirmed"}
        << QStringList{"CH1"} << QStringList();
    QTest::newRow("answered while the end waits") << "CH1" << false << 3 << false << confirmed
                                                  << QStringList{"hub CH1 0 @1.00"} << bothConfirmed << QStringList()
                                                  << QStringList();
    QTest::newRow("all answered at once") << QString() << false << 0 << false << confirmed
                                          << QStringList{"hub CH1 0 @1.00"} << bothConfirmed << QStringList()
                                          << QStringList();
    // Regression: a switch-off the hub can never take was reported as one
    // still to be confirmed.
    QTest::newRow("the hub has no such channel")
        << "CH1" << false << 3 << true
        << QStringList{"50 " + finalOff("CH1"), QStringLiteral("50 轨道 CH1 断电无法送达（通道无效）")}
        << QStringList{"hub CH1 0 @1.00"} << QStringList{"hub CH1 0 abandoned", "hub CH2 0 confirmed"}
        << QStringList() << QStringList{"CH1"};
}

void TimelineWorkerTest::lastSwitchOffsAreWaitedForAtTheEnd()
{
    QFETCH(QString, silent);
    QFETCH(bool, refused);
    QFETCH(int, answeredAfter);
    QFETCH(bool, noSuchChannel);
    QFETCH(QStringList, endEvents);
    QFETCH(QStringList, endActions);
    QFETCH(QStringList, outcomes);
    QFETCH(QStringList, unconfirmed);
    QFETCH(QStringList, abandoned);
    Rig rig;
    if (!silent.isEmpty() && !refused)
        rig.hub.setSilent(silent);
    const auto answer = [&] {
        if (!noSuchChannel) {
            rig.hub.confirm(Hub, silent);
            return;
        }
        const HubIdentity hub = rig.tags.hubIdentity(Hub); // not under the model's lock
        rig.tags.editSwitchOffs([&](SwitchOffOutbox &outbox) {
            if (const SwitchOffOutbox::Entry *e = outbox.find(Hub, hub, ChannelTag::indexOf(silent), WriteKind::Power))
                outbox.settle(e->id, SwitchOffOutcome::Abandoned);
        });
    };
    // The sleeps after the last tick's are the end's polls of the switch-offs.
    int settlePolls = -1;
    rig.fake.onSleep = [&](qint64) {
        if (rig.log.ticks() < 50)
            return;
        ++settlePolls;
        if (settlePolls == 0 && refused)
            rig.hub.setRefusing(silent); // from the end policy's switch-off on
        if (settlePolls == answeredAfter)
            answer();
    };
    // Regression: the end policy's switch-off was announced once the end had
    // waited for its confirmation, so its record bore a time two seconds
    // after it went out.
    int pollsWhenAnnounced = -2;
    QObject::connect(&rig.worker, &TimelineWorker::actionIssued, &rig.worker,
                     [&](const QString &, const QString &, bool, double, bool, bool endPolicy) {
                         if (endPolicy)
                             pollsWhenAnnounced = settlePolls;
                     });
    Plan plan = makePlan({track("CH1", {on(0, 1)}), track("CH2", {on(0, 0.4), off(0.4, 1)})}, Timeline::LoopTotal, 1);
    plan.onFinish = 1;
    rig.worker.runPlan(plan, true);

    QCOMPARE(rig.log.events.mid(3), endEvents);
    QCOMPARE(rig.log.actions.mid(3), endActions);
    QCOMPARE(rig.log.outcomes, outcomes);
    const QVariantMap report = rig.log.report();
    QCOMPARE(report.value("reason").toString(), QStringLiteral("normal"));
    QCOMPARE(report.value("unconfirmedSwitchOffs").toStringList(), unconfirmed);
    QCOMPARE(report.value("abandonedSwitchOffs").toStringList(), abandoned);
    QCOMPARE(rig.log.states.last(), QStringLiteral("finished"));
    // The end waits as long as the hub side may take to answer a switch on
    // its way, and no longer than it takes the hub to answer or the hub
    // side to say that it did not confirm it.
    const int bound = int(qint64(SwitchUnconfirmedAfterMs) * Ms / TimelineWorker::SettlePollNs);
    QCOMPARE(settlePolls, answeredAfter >= 0 ? answeredAfter : refused ? 0 : bound);
    QCOMPARE(pollsWhenAnnounced, 0); // after the last tick's sleep, before the end's first poll
}

void TimelineWorkerTest::lastSwitchOnsAreWaitedForAtTheEnd_data()
{
    QTest::addColumn<QString>("hub");     // what the hub does with CH1's switch-on
    QTest::addColumn<int>("polls");       // the end's polls of the outcomes; -1: until the deadline
    QTest::addColumn<QStringList>("endEvents");
    QTest::addColumn<QStringList>("outcomes");
    QTest::addColumn<QStringList>("unconfirmedOns");

    const QStringList notConfirmed{QStringLiteral("50 轨道 CH1 上电未被设备确认")};
    // Regression: a plan keeping its end state against a hub that never
    // answered the switch-on ended as a normal end with no word of it.
    QTest::newRow("never answered") << "silent" << -1 << notConfirmed
                                    << QStringList{"hub CH1 1 unconfirmed", "hub CH2 0 confirmed"}
                                    << QStringList{"CH1"};
    QTest::newRow("answered while the end waits") << "answers after 3 polls" << 3 << QStringList()
                                                  << QStringList{"hub CH1 1 confirmed", "hub CH2 0 confirmed"}
                                                  << QStringList();
    QTest::newRow("refused") << "refuses" << 0 << notConfirmed
                             << QStringList{"hub CH1 1 not carried out", "hub CH2 0 confirmed"}
                             << QStringList{"CH1"};
    // Switched off from elsewhere during the run: what the channel holds is
    // that request's business, not the run's.
    QTest::newRow("replaced by a later request") << "silent, replaced" << 0 << QStringList()
                                                 << QStringList{"hub CH1 1 replaced", "hub CH2 0 confirmed"}
                                                 << QStringList();
    QTest::newRow("answered at once") << "answers" << 0 << QStringList()
                                      << QStringList{"hub CH1 1 confirmed", "hub CH2 0 confirmed"}
                                      << QStringList();
}

void TimelineWorkerTest::lastSwitchOnsAreWaitedForAtTheEnd()
{
    QFETCH(QString, hub);
    QFETCH(int, polls);
    QFETCH(QStringList, endEvents);
    QFETCH(QStringList, outcomes);
    QFETCH(QStringList, unconfirmedOns);
    Rig rig;
    if (hub.startsWith("silent") || hub == "answers after 3 polls")
        rig.hub.setSilentOn("CH1");
    if (hub == "refuses")
        rig.hub.setRefusing("CH1");
    if (hub.endsWith("replaced"))
        rig.atTick(10, [&] { rig.tags.setPower(Hub, "CH1", false); });
    int settlePolls = -1;
    rig.fake.onSleep = [&, previous = rig.fake.onSleep](qint64 ns) {
        if (previous)
            previous(ns);
        if (rig.log.ticks() < 50)
            return;
        if (++settlePolls == 3 && hub == "answers after 3 polls")
            rig.hub.confirmOn(Hub, "CH1");
    };
    // "保持末状态": CH1 stays on.
    Plan plan = makePlan({track("CH1", {on(0, 1)}), track("CH2", {off(0, 1)})}, Timeline::LoopTotal, 1);
    plan.onFinish = 0;
    rig.worker.runPlan(plan, true);

    QCOMPARE(rig.log.events.mid(2), endEvents);
    QCOMPARE(rig.log.outcomes, outcomes);
    const QVariantMap report = rig.log.report();
    QCOMPARE(report.value("reason").toString(), QStringLiteral("normal"));
    QCOMPARE(report.value("unconfirmedSwitchOns").toStringList(), unconfirmedOns);
    QCOMPARE(report.value("unconfirmedSwitchOffs").toStringList(), QStringList());
    const int bound = int(qint64(SwitchUnconfirmedAfterMs) * Ms / TimelineWorker::SettlePollNs);
    QCOMPARE(settlePolls, polls >= 0 ? polls : bound);
}

void TimelineWorkerTest::rehearsalSwitchesNothing()
{
    Plan plan = makePlan({track("CH1", {on(0, 1), off(1, 2)}), track("CH2", {off(0, 1), on(1, 2)})},
                         Timeline::LoopTotal, 2);
    plan.onFinish = 1;
    RunLog logs[2];
    QStringList switches[2];
    for (bool follow : {false, true}) {
        Rig rig;
        TagLog tagLog(&rig.tags);
        rig.worker.runPlan(plan, follow);
        logs[follow] = rig.log;
        switches[follow] = tagLog.take().filter(QStringLiteral("power"));
    }
    QVERIFY(switches[0].isEmpty());
    QCOMPARE(switches[1], (QStringList{"power hub CH1 1", "power hub CH2 0", "power hub CH1 0", "power hub CH2 1",
                                       "power hub CH2 0"}));
    QCOMPARE(logs[0].events, logs[1].events);
    QCOMPARE(logs[0].actions, logs[1].actions);
    QCOMPARE(logs[0].states, logs[1].states);
    QCOMPARE(logs[0].ticks(), logs[1].ticks());
}

void TimelineWorkerTest::issuesOnlyChanges()
{
    Rig rig;
    rig.tags.setInterlock(Hub, true);
    // With the interlock, switching CH2 on switches CH1 off in the channel
    // model; the worker does not see it and issues CH1 again only when its
    // own wanted state changes.
    rig.worker.runPlan(makePlan({track("CH1", {on(0, 2)}), track("CH2", {off(0, 1), on(1, 2)}), track("CH3"),
                                 track("CH4", {off(0, 1), off(1, 2, "still off")})},
                                Timeline::LoopTotal, 2),
                       true);
    QCOMPARE(rig.log.events, (QStringList{"0 " + powerOn("CH1", "0.00"), "0 " + powerOff("CH2", "0.00"),
                                          "0 " + powerOff("CH4", "0.00"), "50 " + powerOn("CH2", "1.00")}));
    QVERIFY(!rig.tags.isPowerOn(Hub, "CH1"));
    QVERIFY(rig.tags.isPowerOn(Hub, "CH2"));
}

// Regression: an endless run kept every event, growing without bound.
void TimelineWorkerTest::eventListIsCapped()
{
    Rig rig;
    constexpr int Extra = 25;
    int logged = 0;
    QString lastLogged;
    QObject::connect(&rig.worker, &TimelineWorker::eventLogged, &rig.worker, [&](const QString &text) {
        ++logged;
        lastLogged = text;
        if (logged == TimelineWorker::MaxKeptEvents + Extra)
            rig.worker.requestStop();
    });
    // Switches at every tick or two, without end.
    rig.worker.runPlan(makePlan({track("CH1", {on(0, 0.02), off(0.02, 0.04)})}, Timeline::LoopEndless), false);

    const QVariantMap report = rig.log.report();
    QCOMPARE(report.value("reason").toString(), QStringLiteral("user_stop"));
    QCOMPARE(logged, TimelineWorker::MaxKeptEvents + Extra);
    const QStringList kept = report.value("events").toStringList();
    QCOMPARE(kept.size(), TimelineWorker::MaxKeptEvents);
    QCOMPARE(report.value("droppedEvents").toInt(), Extra);
    QCOMPARE(kept.last(), lastLogged);
    QCOMPARE(kept.first(), rig.log.events.at(Extra).section(QLatin1Char(' '), 1));
}

void TimelineWorkerTest::shutdown()
{
    const Plan plan = makePlan({track("CH1", {on(0, 5), off(5, 10)})});
    {
        // A shutdown during a run ends it as a user stop.
        Rig rig;
        rig.atTick(20, [&] { rig.worker.requestShutdown(); });
        rig.worker.runPlan(plan, true);
        QCOMPARE(rig.log.states, (QStringList{"running", "finished"}));
        QCOMPARE(rig.log.ticks(), 21);
        QCOMPARE(rig.log.report().value("reason").toString(), QStringLiteral("user_stop"));

        // Any later run does nothing at all.
        RunLog after;
        after.attach(&rig.worker);
        rig.worker.runPlan(plan);
        rig.worker.runPlan(makePlan({}));
        QVERIFY(after.states.isEmpty());
        QVERIFY(after.reports.isEmpty());
        QVERIFY(after.events.isEmpty());
    }
    {
        Rig rig;
        rig.worker.requestShutdown();
        rig.worker.runPlan(plan);
        QVERIFY(rig.log.states.isEmpty());
        QVERIFY(rig.log.reports.isEmpty());
        QVERIFY(!rig.tags.isPowerOn(Hub, "CH1"));
    }
}

void TimelineWorkerTest::eventTextsHaveEnglish()
{
    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
    QVERIFY(QCoreApplication::installTranslator(&english));
    Rig rig;
    Plan plan = makePlan({track("CH1", {on(0, 1)}), track("CH2", {off(0, 1)})}, Timeline::LoopTotal, 0.5);
    plan.onFinish = 1;
    rig.worker.runPlan(plan, false);
    // The same against a hub that is away: its switch-offs wait for it.
    Rig away;
    away.tags.setDeviceOnline(Hub, false);
    away.worker.runPlan(plan, true);
    // And against one that leaves the switch-on it keeps at the end unanswered.
    Rig silent;
    silent.hub.setSilentOn("CH1");
    Plan kept = plan;
    kept.onFinish = 0;
    silent.worker.runPlan(kept, true);
    QCoreApplication::removeTranslator(&english);
    QCOMPARE(rig.log.report().value("events").toStringList(),
             (QStringList{"Track CH1 Power On @0.00s", "Track CH2 Power Off @0.00s",
                          "Track CH1 powered off (completion policy)"}));
    QCOMPARE(away.log.report().value("events").toStringList(),
             (QStringList{"Track CH1 Power On @0.00s", "Track CH2 Power Off (waiting for the device) @0.00s",
                          "Track CH1 to be powered off when the device returns (completion policy)"}));
    QCOMPARE(silent.log.report().value("events").toStringList(),
             (QStringList{"Track CH1 Power On @0.00s", "Track CH2 Power Off @0.00s",
                          "Track CH1 power-on not confirmed by the device"}));
}

QTEST_GUILESS_MAIN(TimelineWorkerTest)
#include "tst_timelineworker.moc"
