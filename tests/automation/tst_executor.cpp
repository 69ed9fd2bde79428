#include "AutomationWorker.h"
#include "Executor.h"
#include "FakeHubSide.h"
#include "FlowTestSupport.h"
#include "ModbusMaster.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QTimer>

namespace {

const QString Dev = QStringLiteral("dev");
const QString Other = QStringLiteral("other");

using End = Executor::SwitchOffEnd;

// What a spy on Executor::switchOffEnded caught: "label end", as "dev CH2 Delivered".
QStringList endsTold(const QSignalSpy &spy)
{
    QStringList told;
    for (const QList<QVariant> &signal : spy) {
        told << signal.at(0).toString() + QLatin1Char(' ')
                    + QLatin1String(QMetaEnum::fromType<End>().valueToKey(int(signal.at(1).value<End>())));
    }
    return told;
}

} // namespace

// The executor drives its worker thread: runs, queued runs, control calls,
// safety power-off and shut-down. The worker's clock is a fake that moves only
// when the worker sleeps (with a short real pause per sleep, so a holding
// worker does not spin), unless a test needs the real one.
class ExecutorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void aRunActsOnTheActiveDeviceFromTheWorkerThread();
    void startPausedThenStepAndResume();
    void controlWithoutARunAnnouncesNoRun_data();
    void controlWithoutARunAnnouncesNoRun();
    void stopEndsTheRunAndSwitchesNothing();
    void aSecondStartRunsAfterTheFirst();
    void aStopCoversARunStillWaitingInTheQueue();
    void safetyPowerOffWithoutARunSwitchesEverythingOff();
    void safetyPowerOffDuringARunUsesTheRunsDevice();
    void safetyPowerOffOnTheReportFindsNoRun();
    void safetyPowerOffSaysWhichSwitchOffsWaitForTheHub_data();
    void safetyPowerOffSaysWhichSwitchOffsWaitForTheHub();
    void safetyPowerOffWithoutARunTellsWhatTheHubsConfirmed();
    void safetyPowerOffNamesAReplacedSwitchOff_data();
    void safetyPowerOffNamesAReplacedSwitchOff();
    void switchOffARunLeftWaitingIsToldWhenItReachesTheHub_data();
    void switchOffARunLeftWaitingIsToldWhenItReachesTheHub();
    void emergencyOffsSwitchOffEndsOnItsFinalOutcome_data();
    void emergencyOffsSwitchOffEndsOnItsFinalOutcome();
    void aSwitchOffBothTheEmergencyOffAndItsRunFollowIsToldOnce();
    void participatingChannels_data();
    void participatingChannels();
    void aForeverLoopWithoutWaitIsStoppedPromptly();
    void shutDownDuringALongWaitReturnsAndNoRunStartsAfter();
    void aboutToQuitShutsTheWorkerDown();

private:
    std::unique_ptr<TagDatabase> tags;
    std::unique_ptr<FakeHubSide> hubSide;
};

void ExecutorTest::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
}

void ExecutorTest::init()
{
    tags = std::make_unique<TagDatabase>();
    hubSide = std::make_unique<FakeHubSide>(*tags);
    addHub(*tags, Dev);
    addHub(*tags, Other);
}

void ExecutorTest::aRunActsOnTheActiveDeviceFromTheWorkerThread()
{
    Executor executor(tags.get(), std::make_shared<FakeRunClock>(200));
    executor.setActiveDevice(Dev);
    QSignalSpy finished(&executor, &Executor::finished);
    QSignalSpy states(&executor, &Executor::stateChanged);
    QSignalSpy blocks(&executor, &Executor::blockStarted);
    QString switchedOn;
    connect(tags.get(), &TagDatabase::powerChanged, tags.get(),
            [&](const QString &, const QString &, bool) { switchedOn = QThread::currentThread()->objectName(); },
            Qt::DirectConnection);

    executor.start(flowFixture(QStringLiteral("power_pass")));
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toMap().value(QStringLiteral("verdict")).toString(), QStringLiteral("PASS"));
    QCOMPARE(texts(states), (QStringList{QStringLiteral("running"), QStringLiteral("finished")}));
    QCOMPARE(texts(blocks), (QStringList{QStringLiteral("start"), QStringLiteral("power"), QStringLiteral("verdict")}));
    QVERIFY(tags->isPowerOn(Dev, QStringLiteral("CH1")));
    QVERIFY(!tags->isPowerOn(Other, QStringLiteral("CH1")));
    QCOMPARE(switchedOn, QStringLiteral("automation"));
}

void ExecutorTest::startPausedThenStepAndResume()
{
    Executor executor(tags.get(), std::make_shared<FakeRunClock>(200));
    executor.setActiveDevice(Dev);
    QSignalSpy finished(&executor, &Executor::finished);
    QSignalSpy states(&executor, &Executor::stateChanged);
    QSignalSpy log(&executor, &Executor::logText);

    executor.startPaused(flowFixture(QStringLiteral("steps")));
    QCOMPARE(texts(states), QStringList{QStringLiteral("paused")}); // at once, on this thread
    QTRY_COMPARE(texts(log), QStringList{QStringLiteral("启动流程")});

    executor.step();
    QTRY_COMPARE(log.size(), 2);
    QCOMPARE(log.at(1).at(0).toString(), QStringLiteral("日志: a"));

    executor.resume();
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(texts(log).last(), QStringLiteral("日志: c"));
    QCOMPARE(texts(states), (QStringList{QStringLiteral("paused"), QStringLiteral("paused"),
                                         QStringLiteral("running"), QStringLiteral("finished")}));
}

void ExecutorTest::controlWithoutARunAnnouncesNoRun_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("moment");
    QTest::addColumn<QStringList>("announced");

    // Before any run; on the final state of a run, before its report (a
    // pause pressed just as the run ended); on its report.
    for (const char *moment : {"never ran", "final state", "report"}) {
        QTest::addRow("pause, %s", moment) << "pause" << moment << QStringList();
        QTest::addRow("resume, %s", moment) << "resume" << moment << QStringList();
        QTest::addRow("step, %s", moment) << "step" << moment << QStringList();
        // A stop with nothing to stop brings whoever still shows a run back to idle.
        QTest::addRow("stop, %s", moment) << "stop" << moment << QStringList{QStringLiteral("idle")};
    }
}

void ExecutorTest::controlWithoutARunAnnouncesNoRun()
{
    // Regression: a pause, resume or step with no run announced "paused" or
    // "running" for a run that did not exist, and the page showed it for good.
    QFETCH(QString, call);
    QFETCH(QString, moment);
    QFETCH(QStringList, announced);

    Executor executor(tags.get(), std::make_shared<FakeRunClock>(200));
    executor.setActiveDevice(Dev);
    QSignalSpy finished(&executor, &Executor::finished);
    QSignalSpy states(&executor, &Executor::stateChanged);
    const auto control = [&] {
        if (call == QLatin1String("pause"))
            executor.pause();
        else if (call == QLatin1String("resume"))
            executor.resume();
        else if (call == QLatin1String("step"))
            executor.step();
        else
            executor.stop();
    };

    QStringList expected;
    if (moment == QLatin1String("never ran")) {
        control();
    } else {
        if (moment == QLatin1String("final state")) {
            connect(&executor, &Executor::stateChanged, &executor, [&](const QString &state) {
                if (state == QLatin1String("finished"))
                    control();
            });
        } else {
            connect(&executor, &Executor::finished, &executor, control);
        }
        executor.start(flowFixture(QStringLiteral("power_pass")));
        QTRY_COMPARE(finished.size(), 1);
        expected = {QStringLiteral("running"), QStringLiteral("finished")};
    }
    QCOMPARE(texts(states), expected + announced);
    QCOMPARE(finished.size(), moment == QLatin1String("never ran") ? 0 : 1);

    // The next run starts normally, unpaused, and is not stopped.
    disconnect(&executor, nullptr, &executor, nullptr);
    states.clear();
    executor.start(flowFixture(QStringLiteral("power_pass")));
    QTRY_COMPARE(states.size(), 2);
    QCOMPARE(texts(states), (QStringList{QStringLiteral("running"), QStringLiteral("finished")}));
    QTRY_COMPARE(finished.last().at(0).toMap().value(QStringLiteral("status")).toString(), QStringLiteral("finished"));
}

void ExecutorTest::stopEndsTheRunAndSwitchesNothing()
{
    Executor executor(tags.get(), std::make_shared<FakeRunClock>(200));
    executor.setActiveDevice(Dev);
    QSignalSpy finished(&executor, &Executor::finished);
    QSignalSpy verdicts(&executor, &Executor::verdictChanged);

    executor.start(flowFixture(QStringLiteral("hold"))); // CH1 on, PASS, a wait of an hour
    QTRY_COMPARE(verdicts.size(), 1);
    executor.stop();
    QTRY_COMPARE(finished.size(), 1);
    const QVariantMap report = finished.at(0).at(0).toMap();
    QCOMPARE(report.value(QStringLiteral("status")).toString(), QStringLiteral("stopped"));
    QCOMPARE(report.value(QStringLiteral("verdict")).toString(), QStringLiteral("stopped"));
    QVERIFY(tags->isPowerOn(Dev, QStringLiteral("CH1")));
}

void ExecutorTest::aSecondStartRunsAfterTheFirst()
{
    Executor executor(tags.get(), std::make_shared<FakeRunClock>(200));
    executor.setActiveDevice(Dev);
    QSignalSpy finished(&executor, &Executor::finished);

    executor.start(flowFixture(QStringLiteral("wait")));
    executor.setActiveDevice(Other); // the first run keeps its device
    executor.start(flowFixture(QStringLiteral("power_pass")));
    QTRY_COMPARE(finished.size(), 2);
    QCOMPARE(finished.at(0).at(0).toMap().value(QStringLiteral("events")).toStringList().last(),
             QStringLiteral("日志: after"));
    QCOMPARE(finished.at(1).at(0).toMap().value(QStringLiteral("verdict")).toString(), QStringLiteral("PASS"));
    QVERIFY(tags->isPowerOn(Other, QStringLiteral("CH1")));
    QVERIFY(!tags->isPowerOn(Dev, QStringLiteral("CH1")));
}

void ExecutorTest::aStopCoversARunStillWaitingInTheQueue()
{
    // A run that waits in the worker's queue resets the run flags when it
    // begins; a stop given before that must still stop it.
    Executor executor(tags.get(), std::make_shared<FakeRunClock>(200));
    executor.setActiveDevice(Dev);
    QSignalSpy finished(&executor, &Executor::finished);
    QSignalSpy verdicts(&executor, &Executor::verdictChanged);
    PowerLog power(tags.get());

    executor.start(flowFixture(QStringLiteral("hold")));
    QTRY_COMPARE(verdicts.size(), 1);
    executor.start(withField(flowFixture(QStringLiteral("power_pass")), QStringLiteral("power"),
                             QStringLiteral("CHANNEL"), QStringLiteral("CH2")));
    executor.stop();
    QTRY_COMPARE(finished.size(), 2);
    QCOMPARE(finished.at(0).at(0).toMap().value(QStringLiteral("status")).toString(), QStringLiteral("stopped"));
    QCOMPARE(finished.at(1).at(0).toMap().value(QStringLiteral("status")).toString(), QStringLiteral("stopped"));
    QCOMPARE(power.lines(), QStringList{QStringLiteral("dev CH1 1")}); // CH2 never switched on

    // A run started after the stop runs normally.
    executor.start(flowFixture(QStringLiteral("power_pass")));
    QTRY_COMPARE(finished.size(), 3);
    QCOMPARE(finished.at(2).at(0).toMap().value(QStringLiteral("status")).toString(), QStringLiteral("finished"));
}

void ExecutorTest::safetyPowerOffWithoutARunSwitchesEverythingOff()
{
    Executor executor(tags.get(), std::make_shared<FakeRunClock>(200));
    tags->setPower(Dev, QStringLiteral("CH1"), true);
    tags->setPower(Other, QStringLiteral("CH4"), true);
    QVERIFY(!executor.safetyPowerOff()); // no run was stopped
    QVERIFY(!tags->isPowerOn(Dev, QStringLiteral("CH1")));
    QVERIFY(!tags->isPowerOn(Other, QStringLiteral("CH4")));
}

void ExecutorTest::safetyPowerOffDuringARunUsesTheRunsDevice()
{
    Executor executor(tags.get(), std::make_shared<FakeRunClock>(200));
    executor.setActiveDevice(Dev);
    QSignalSpy finished(&executor, &Executor::finished);
    QSignalSpy verdicts(&executor, &Executor::verdictChanged);
    tags->setPower(Dev, QStringLiteral("CH3"), true);   // not the flow's channel
    tags->setPower(Other, QStringLiteral("CH1"), true); // the flow's channel on another hub

    executor.start(flowFixture(QStringLiteral("hold")));
    QTRY_COMPARE(verdicts.size(), 1);
    QVERIFY(tags->isPowerOn(Dev, QStringLiteral("CH1")));

    // The user picks the other hub while the run goes on.
    executor.setActiveDevice(Other);
    QVERIFY(executor.safetyPowerOff()); // a run was stopped
    QVERIFY(!tags->isPowerOn(Dev, QStringLiteral("CH1")));  // the running hub
    QVERIFY(tags->isPowerOn(Other, QStringLiteral("CH1"))); // not the one picked since
    QVERIFY(tags->isPowerOn(Dev, QStringLiteral("CH3")));
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toMap().value(QStringLiteral("status")).toString(), QStringLiteral("stopped"));
    QVERIFY(!tags->isPowerOn(Dev, QStringLiteral("CH1")));
}

void ExecutorTest::safetyPowerOffOnTheReportFindsNoRun()
{
    // Regression: the report went out before the run was marked as over, so
    // an emergency off given on the report took the run's path: it switched
    // off the flow's channels only and left every other lit channel on.
    Executor executor(tags.get(), std::make_shared<FakeRunClock>(200));
    executor.setActiveDevice(Dev);
    tags->setPower(Dev, QStringLiteral("CH3"), true);   // not the flow's channel
    tags->setPower(Other, QStringLiteral("CH4"), true); // another hub
    QSignalSpy finished(&executor, &Executor::finished);
    connect(&executor, &Executor::finished, &executor, [&] { executor.safetyPowerOff(); });

    executor.start(flowFixture(QStringLiteral("power_pass")));
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toMap().value(QStringLiteral("status")).toString(), QStringLiteral("finished"));
    QVERIFY(!tags->isPowerOn(Dev, QStringLiteral("CH1")));
    QVERIFY(!tags->isPowerOn(Dev, QStringLiteral("CH3")));
    QVERIFY(!tags->isPowerOn(Other, QStringLiteral("CH4")));

    // Nor did it leave a stop behind for the next run.
    executor.start(flowFixture(QStringLiteral("power_pass")));
    QTRY_COMPARE(finished.size(), 2);
    QCOMPARE(finished.at(1).at(0).toMap().value(QStringLiteral("status")).toString(), QStringLiteral("finished"));
}

void ExecutorTest::safetyPowerOffSaysWhichSwitchOffsWaitForTheHub_data()
{
    QTest::addColumn<bool>("hubOnline");
    QTest::addColumn<QStringList>("lastEvents");

    QTest::newRow("hub there") << true << QStringList{QStringLiteral("等待 3600 秒")};
    // Its channels are offline: the switch-off goes to the hub when it is back.
    QTest::newRow("hub away") << false
                              << QStringList{QStringLiteral("等待 3600 秒"), QStringLiteral("通道 CH1 将在设备重新连接后断电")};
}

void ExecutorTest::safetyPowerOffSaysWhichSwitchOffsWaitForTheHub()
{
    QFETCH(bool, hubOnline);
    QFETCH(QStringList, lastEvents);

    // CH1 off, PASS, a wait of an hour: a flow that runs without its hub.
    tags->setDeviceOnline(Dev, hubOnline);
    Executor executor(tags.get(), std::make_shared<FakeRunClock>(200));
    executor.setActiveDevice(Dev);
    QSignalSpy finished(&executor, &Executor::finished);
    QSignalSpy verdicts(&executor, &Executor::verdictChanged);
    executor.start(withField(flowFixture(QStringLiteral("hold")), QStringLiteral("power"), QStringLiteral("MODE"),
                             QStringLiteral("off")));
    QTRY_COMPARE(verdicts.size(), 1);

    QSignalSpy settled(&executor, &Executor::safetyOffSettled);
    QVERIFY(executor.safetyPowerOff());
    QTRY_COMPARE(finished.size(), 1);
    const QVariantMap report = finished.at(0).at(0).toMap();
    QCOMPARE(report.value(QStringLiteral("status")).toString(), QStringLiteral("stopped"));
    // After the start, the switch and the verdict.
    QCOMPARE(report.value(QStringLiteral("events")).toStringList().mid(3), lastEvents);
    const QVariantMap last = report.value(QStringLiteral("eventLog")).toList().last().toMap();
    QCOMPARE(last.value(QStringLiteral("level")).toString(), hubOnline ? QStringLiteral("info") : QStringLiteral("warning"));
    // The page hears the same: the run was stopped, and what waits for the hub.
    QTRY_COMPARE(settled.size(), 1);
    QCOMPARE(settled.at(0).at(0).toBool(), true);
    QCOMPARE(settled.at(0).at(1).toStringList(), hubOnline ? QStringList() : QStringList{QStringLiteral("CH1")});
    QCOMPARE(settled.at(0).at(2).toStringList(), QStringList());
}

void ExecutorTest::safetyPowerOffWithoutARunTellsWhatTheHubsConfirmed()
{
    // Regression: with no run, the page said every channel was off as the
    // button was pressed, although the hubs had confirmed none of it and one
    // of them was away.
    auto clock = std::make_shared<FakeRunClock>();
    Executor executor(tags.get(), clock);
    tags->setPower(Dev, QStringLiteral("CH1"), true);   // the hub confirms its switch-off
    tags->setPower(Dev, QStringLiteral("CH2"), true);   // the hub never answers it
    tags->setPower(Other, QStringLiteral("CH3"), true); // its hub is away
    tags->setDeviceOnline(Other, false);
    hubSide->setSilent(QStringLiteral("CH2"));
    QSignalSpy settled(&executor, &Executor::safetyOffSettled);

    QVERIFY(!executor.safetyPowerOff());
    QVERIFY(!tags->isPowerOn(Dev, QStringLiteral("CH2")));
    // Not before the hub side's time for an answer has passed: a switch-off
    // the hub side has said nothing of may wait behind a slow hub's answers.
    QTest::qWait(200);
    QCOMPARE(settled.size(), 0);
    clock->sleepMs(SwitchOutcomeWithinMs);
    QTest::qWait(200);
    QCOMPARE(settled.size(), 0);
    clock->sleepMs(SwitchUnconfirmedAfterMs - SwitchOutcomeWithinMs);
    QTRY_COMPARE(settled.size(), 1);
    QCOMPARE(settled.at(0).at(0).toBool(), false);
    QCOMPARE(settled.at(0).at(1).toStringList(), QStringList{QStringLiteral("other CH3")});
    QCOMPARE(settled.at(0).at(2).toStringList(), QStringList{QStringLiteral("dev CH2")});

    // Regression: what was said to wait was never said to have reached its
    // hub: each one is, as the hub confirms it.
    QSignalSpy delivered(&executor, &Executor::switchOffEnded);
    hubSide->confirm(Dev, QStringLiteral("CH2"));
    QTRY_COMPARE(delivered.size(), 1);
    QCOMPARE(endsTold(delivered), QStringList{QStringLiteral("dev CH2 Delivered")});
    tags->setDeviceOnline(Other, true);
    hubSide->confirm(Other, QStringLiteral("CH3"));
    QTRY_COMPARE(delivered.size(), 2);
    QCOMPARE(endsTold(delivered).at(1), QStringLiteral("other CH3 Delivered"));
    hubSide->confirm(Other, QStringLiteral("CH3"));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(delivered.size(), 2); // told once

    // All confirmed: said at once.
    hubSide->setSilent(QStringLiteral("CH2"), false);
    tags->setPower(Dev, QStringLiteral("CH2"), true);
    tags->setPower(Other, QStringLiteral("CH3"), true);
    QVERIFY(!executor.safetyPowerOff());
    QCOMPARE(settled.size(), 2);
    QCOMPARE(settled.at(1).at(1).toStringList(), QStringList());
    QCOMPARE(settled.at(1).at(2).toStringList(), QStringList());
    QCOMPARE(settled.at(1).at(3).toStringList(), QStringList());
    // Their channels' later switch-offs were never said to wait: the hub's
    // confirmation of those is no news for the page.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(delivered.size(), 2);
}

void ExecutorTest::safetyPowerOffNamesAReplacedSwitchOff_data()
{
    QTest::addColumn<bool>("duringARun");
    QTest::addColumn<bool>("afterTheReport"); // the switch-on comes after the report

    QTest::newRow("no run, replaced at once") << false << false;
    QTest::newRow("no run, replaced after the report") << false << true;
    QTest::newRow("during a run, replaced at once") << true << false;
}

void ExecutorTest::safetyPowerOffNamesAReplacedSwitchOff()
{
    // Regression: a switch-off that a later switch-on took the place of read
    // as done, and the page said every channel was off while CH1 was on.
    QFETCH(bool, duringARun);
    QFETCH(bool, afterTheReport);
    auto clock = std::make_shared<FakeRunClock>(200);
    Executor executor(tags.get(), clock);
    executor.setActiveDevice(Dev);
    QSignalSpy finished(&executor, &Executor::finished);
    QSignalSpy verdicts(&executor, &Executor::verdictChanged);
    QSignalSpy settled(&executor, &Executor::safetyOffSettled);
    QSignalSpy ended(&executor, &Executor::switchOffEnded);
    hubSide->setSilent(QStringLiteral("CH1")); // the hub never answers its switch-off
    if (duringARun) {
        executor.start(flowFixture(QStringLiteral("hold"))); // CH1 on, PASS, a wait of an hour
        QTRY_COMPARE(verdicts.size(), 1);
    } else {
        tags->setPower(Dev, QStringLiteral("CH1"), true);
    }

    QCOMPARE(executor.safetyPowerOff(), duringARun);
    QVERIFY(!tags->isPowerOn(Dev, QStringLiteral("CH1")));
    if (afterTheReport) {
        clock->sleepMs(SwitchUnconfirmedAfterMs);
        QTRY_COMPARE(settled.size(), 1);
        QCOMPARE(settled.at(0).at(2).toStringList(), QStringList{QStringLiteral("CH1")});
    }
    // The user switches CH1 on again (at once: before the stopped run's end
    // moves the clock on).
    tags->setPower(Dev, QStringLiteral("CH1"), true);
    if (duringARun)
        QTRY_COMPARE(finished.size(), 1);
    QTRY_COMPARE(settled.size(), 1);
    QCOMPARE(settled.at(0).at(0).toBool(), duringARun);
    QCOMPARE(settled.at(0).at(1).toStringList(), QStringList());
    if (!afterTheReport) {
        QCOMPARE(settled.at(0).at(2).toStringList(), QStringList());
        QCOMPARE(settled.at(0).at(3).toStringList(), QStringList{QStringLiteral("CH1")});
    }

    // Said to wait, it is said to be replaced once the switch-on is asked.
    // Regression: nothing was said, and the page went on promising to send
    // it again.
    QTRY_COMPARE(endsTold(ended), afterTheReport ? QStringList{QStringLiteral("CH1 Replaced")} : QStringList());

    // The hub at last answers the old switch-off: it never said that CH1 is
    // off, and nothing says so.
    hubSide->confirm(Dev, QStringLiteral("CH1"));
    QCoreApplication::sendPostedEvents();
    QVERIFY(tags->isPowerOn(Dev, QStringLiteral("CH1")));
    QCOMPARE(endsTold(ended), afterTheReport ? QStringList{QStringLiteral("CH1 Replaced")} : QStringList());
}

void ExecutorTest::switchOffARunLeftWaitingIsToldWhenItReachesTheHub_data()
{
    QTest::addColumn<bool>("replaced");

    QTest::newRow("the hub confirms it") << false;
    // A switch-on of the channel took its place: it never reached the hub.
    QTest::newRow("a switch-on replaced it") << true;
}

void ExecutorTest::switchOffARunLeftWaitingIsToldWhenItReachesTheHub()
{
    // Regression: a run that ended with its switch-off of CH2 unconfirmed
    // was the last word on it; the page never heard that the hub took it.
    QFETCH(bool, replaced);
    hubSide->setSilent(QStringLiteral("CH2"));
    Executor executor(tags.get(), std::make_shared<FakeRunClock>());
    executor.setActiveDevice(Dev);
    QSignalSpy finished(&executor, &Executor::finished);
    QSignalSpy delivered(&executor, &Executor::switchOffEnded);
    executor.start(flowFixture(QStringLiteral("power_cycle")));
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toMap().value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(delivered.size(), 0);

    if (replaced)
        tags->setPower(Dev, QStringLiteral("CH2"), true);
    hubSide->confirm(Dev, QStringLiteral("CH2"));
    if (replaced) {
        // Regression: only a delivery was told; the page never heard that
        // the switch-off it was told waits is not sent any more.
        QTRY_COMPARE(endsTold(delivered), QStringList{QStringLiteral("CH2 Replaced")});
        QCoreApplication::sendPostedEvents();
        QCOMPARE(delivered.size(), 1);
        return;
    }
    QTRY_COMPARE(delivered.size(), 1);
    QCOMPARE(endsTold(delivered), QStringList{QStringLiteral("CH2 Delivered")});
    // When the hub confirmed it.
    QVERIFY(delivered.first().at(2).toDateTime().isValid());
}

void ExecutorTest::emergencyOffsSwitchOffEndsOnItsFinalOutcome_data()
{
    QTest::addColumn<QString>("then");
    QTest::addColumn<QString>("told");

    QTest::newRow("the hub confirms it") << "confirm" << "CH1 Delivered";
    // A later switch-off of the channel takes it over: it ends as that one
    // does, delivered, and is not said to be replaced.
    QTest::newRow("a later switch-off, delivered") << "switch off again" << "CH1 Delivered";
    QTest::newRow("a switch-on takes its place") << "switch on" << "CH1 Replaced";
    QTest::newRow("the hub has no such channel") << "abandon" << "CH1 Abandoned";
}

void ExecutorTest::emergencyOffsSwitchOffEndsOnItsFinalOutcome()
{
    // Regression: the emergency off's follower told only deliveries; a
    // switch-off it said waits that ended otherwise was promised to be sent
    // again for good.
    QFETCH(QString, then);
    QFETCH(QString, told);
    auto clock = std::make_shared<FakeRunClock>();
    Executor executor(tags.get(), clock);
    tags->setPower(Dev, QStringLiteral("CH1"), true);
    hubSide->setSilent(QStringLiteral("CH1"));
    QSignalSpy settled(&executor, &Executor::safetyOffSettled);
    QSignalSpy ended(&executor, &Executor::switchOffEnded);
    QVERIFY(!executor.safetyPowerOff());
    clock->sleepMs(SwitchUnconfirmedAfterMs);
    QTRY_COMPARE(settled.size(), 1);
    QCOMPARE(settled.at(0).at(2).toStringList(), QStringList{QStringLiteral("CH1")});
    QCOMPARE(ended.size(), 0);

    if (then == QLatin1String("confirm")) {
        hubSide->confirm(Dev, QStringLiteral("CH1"));
    } else if (then == QLatin1String("switch off again")) {
        tags->setPower(Dev, QStringLiteral("CH1"), false);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(ended.size(), 0); // still waits, as the later one does
        hubSide->confirm(Dev, QStringLiteral("CH1"));
    } else if (then == QLatin1String("switch on")) {
        tags->setPower(Dev, QStringLiteral("CH1"), true);
    } else {
        tags->editSwitchOffs([](SwitchOffOutbox &outbox) {
            for (SwitchOffOutbox::Id id : outbox.askedUnder(Dev)) {
                if (outbox.entry(id)->channel == ChannelTag::indexOf(QStringLiteral("CH1")))
                    outbox.settle(id, SwitchOffOutcome::Abandoned);
            }
        });
    }
    // Under the notice's label, once.
    QTRY_COMPARE(ended.size(), 1);
    QCOMPARE(endsTold(ended), QStringList{told});
    QVERIFY(ended.first().at(2).toDateTime().isValid());
    hubSide->confirm(Dev, QStringLiteral("CH1"));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(ended.size(), 1);
}

void ExecutorTest::aSwitchOffBothTheEmergencyOffAndItsRunFollowIsToldOnce()
{
    // The emergency off stops the run: its notice and the run's end both say
    // that CH1's switch-off waits. Its delivery is told once, as the
    // emergency off's.
    hubSide->setSilent(QStringLiteral("CH1"));
    const auto clock = std::make_shared<FakeRunClock>(200);
    Executor executor(tags.get(), clock);
    executor.setActiveDevice(Dev);
    QSignalSpy finished(&executor, &Executor::finished);
    QSignalSpy verdicts(&executor, &Executor::verdictChanged);
    QSignalSpy settled(&executor, &Executor::safetyOffSettled);
    QSignalSpy ended(&executor, &Executor::switchOffEnded);
    executor.start(flowFixture(QStringLiteral("hold"))); // CH1 on, PASS, a wait of an hour
    QTRY_COMPARE(verdicts.size(), 1);
    QVERIFY(executor.safetyPowerOff());
    QTRY_COMPARE(finished.size(), 1);
    // The run's clock stands still once its worker is done: the emergency
    // off's deadline, taken on it while the worker still moved it, is passed
    // here.
    clock->sleepMs(SwitchUnconfirmedAfterMs);
    QTRY_COMPARE(settled.size(), 1);
    QCOMPARE(settled.at(0).at(2).toStringList(), QStringList{QStringLiteral("CH1")});
    QVERIFY(finished.at(0).at(0).toMap().value(QStringLiteral("events")).toStringList().contains(
        QStringLiteral("通道 CH1 断电未被设备确认，设备应答后自动重发")));

    hubSide->confirm(Dev, QStringLiteral("CH1"));
    QTRY_COMPARE(ended.size(), 1);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(endsTold(ended), QStringList{QStringLiteral("CH1 Delivered")});
}

void ExecutorTest::participatingChannels_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QStringList>("channels");

    QTest::newRow("every block type") << "every_block" << QStringList{"CH1", "CH2", "CH3", "CH4"};
    QTest::newRow("in conditions and branches") << "else_if" << QStringList{"CH1", "CH2", "CH3"};
    QTest::newRow("in a stray stack") << "two_stacks" << QStringList{"CH2"};
    QTest::newRow("in a repeat count") << "repeat_sensor" << QStringList{"CH1"};
    QTest::newRow("none") << "steps" << QStringList();
    QTest::newRow("empty canvas") << "empty" << QStringList();
}

void ExecutorTest::participatingChannels()
{
    QFETCH(QString, fixture);
    QFETCH(QStringList, channels);
    QCOMPARE(Executor::collectParticipatingChannels(flowFixture(fixture)), QSet<QString>(channels.begin(), channels.end()));
}

void ExecutorTest::aForeverLoopWithoutWaitIsStoppedPromptly()
{
    // On the real clock: the loop's body never waits, yet the worker yields,
    // the GUI thread keeps up with what it is sent, and a stop ends it.
    Executor executor(tags.get());
    executor.setActiveDevice(Dev);
    QSignalSpy finished(&executor, &Executor::finished);
    QSignalSpy log(&executor, &Executor::logText);

    executor.start(flowFixture(QStringLiteral("forever_busy")));
    QTRY_VERIFY(log.size() > 50);
    executor.stop();
    QTRY_COMPARE(finished.size(), 1);
    const QVariantMap report = finished.at(0).at(0).toMap();
    QCOMPARE(report.value(QStringLiteral("status")).toString(), QStringLiteral("stopped"));
    QVERIFY(report.value(QStringLiteral("events")).toStringList().size() <= AutomationWorker::EventCap);
    QVERIFY(tags->isPowerOn(Dev, QStringLiteral("CH1")));
}

void ExecutorTest::shutDownDuringALongWaitReturnsAndNoRunStartsAfter()
{
    // The real clock: the run sleeps in its hour-long wait when the shut-down
    // comes, which must end it at its next poll instead of waiting it out.
    Executor executor(tags.get());
    executor.setActiveDevice(Dev);
    QSignalSpy verdicts(&executor, &Executor::verdictChanged);
    QSignalSpy finished(&executor, &Executor::finished);

    executor.start(flowFixture(QStringLiteral("hold")));
    QTRY_COMPARE(verdicts.size(), 1);
    executor.shutdown();
    executor.shutdown(); // once only
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toMap().value(QStringLiteral("status")).toString(), QStringLiteral("stopped"));

    tags->setPower(Dev, QStringLiteral("CH1"), false);
    executor.start(flowFixture(QStringLiteral("power_pass")));
    executor.stop();
    executor.pause();
    QTest::qWait(50);
    QCOMPARE(finished.size(), 1);
    QVERIFY(!tags->isPowerOn(Dev, QStringLiteral("CH1")));
}

void ExecutorTest::aboutToQuitShutsTheWorkerDown()
{
    Executor executor(tags.get());
    executor.setActiveDevice(Dev);
    QSignalSpy finished(&executor, &Executor::finished);
    QSignalSpy verdicts(&executor, &Executor::verdictChanged);
    executor.start(flowFixture(QStringLiteral("hold")));
    QTRY_COMPARE(verdicts.size(), 1);

    // The event loop ends: aboutToQuit stops the run and ends the thread.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toMap().value(QStringLiteral("status")).toString(), QStringLiteral("stopped"));
}

QTEST_GUILESS_MAIN(ExecutorTest)
#include "tst_executor.moc"
