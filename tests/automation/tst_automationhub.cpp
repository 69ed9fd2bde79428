// Flows run against an emulated hub on a pseudo-terminal through the hub core:
// what a flow switches reaches the wire, what the hub measures reaches the
// flow's conditions.
#include "Executor.h"
#include "FlowTestSupport.h"
#include "EmulatedHubFixture.h"
#include "HubBackOnANewLink.h"
#include "ModbusMaster.h"
#include "SlowHubReplies.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTranslator>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace {

constexpr int WaitMs = 15000;
// What an emergency off that nothing holds up needs at most to come back,
// on a busy machine too.
constexpr int PressBackWithinMs = 500;
constexpr quint8 WriteSingleCoil = 5;

HubConfig hubConfig()
{
    HubConfig config;
    config.channelCount = 4;
    config.serialNumber = QStringLiteral("EMU-FLOW-01");
    config.channels[0] = HubChannelValues{5000, 600}; // 5 V, 0.6 A on CH1
    return config;
}

const QStringList AllChannels{QStringLiteral("CH1"), QStringLiteral("CH2"), QStringLiteral("CH3"),
                              QStringLiteral("CH4")};

// The events of power_all_off up to its verdict.
const QStringList AllOffEvents{QStringLiteral("启动流程"),     QStringLiteral("通道 CH1 上电"),
                               QStringLiteral("等待 3 秒"),    QStringLiteral("通道 CH1 断电"),
                               QStringLiteral("通道 CH2 断电"), QStringLiteral("通道 CH3 断电"),
                               QStringLiteral("通道 CH4 断电"), QStringLiteral("提交结论：通过")};

} // namespace

class AutomationHubTest : public QObject, public HubCoreFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void aFlowSwitchesTheHubAndJudgesItsMeasurements();
    void safetyPowerOffReachesTheWire();
    void aFlowWhoseHubGoesAwayFailsAndItsSwitchOffReachesTheHubOnItsReturn();
    void aSwitchOffTheFrozenHubDidNotAcknowledgeFailsTheRun();
    void aSwitchOnTheFrozenHubNeverAnsweredFailsTheRun();
    void aSwitchOnTakenOverBeforeItLeftIsToldAsAWarning_data();
    void aSwitchOnTakenOverBeforeItLeftIsToldAsAWarning();
    void theEmergencyOffIsNeverUndoneByTheRunItStops_data();
    void theEmergencyOffIsNeverUndoneByTheRunItStops();
    void aSwitchOffOfTheUserOvertakesARunsSwitchOn_data();
    void aSwitchOffOfTheUserOvertakesARunsSwitchOn();
    void aReplacedSwitchTheHubNeverConfirmedIsTold_data();
    void aReplacedSwitchTheHubNeverConfirmedIsTold();
    void aFastLoopTellsTheSwitchOnTheHubNeverConfirmed();
    void switchOffsQueuedBehindASlowHubsAnswersAreWaitedFor();
    void switchOffsTheHubSideGaveUpFailTheRunAtOnce_data();
    void switchOffsTheHubSideGaveUpFailTheRunAtOnce();
    void aHubBackOnANewLinkIsHeardAfresh_data();
    void aHubBackOnANewLinkIsHeardAfresh();
    void pollsBetweenTheSwitchesKeepTheReadingsCurrent();

private:
    // A run clock that moves as the worker sleeps; at 2.5 s of it, once the
    // hub has CH2 on and the console its word on it, the worker does what is
    // asked before it goes on.
    std::shared_ptr<FakeRunClock> clockActingOnceCH2IsOn(std::function<void(const QDeadlineTimer &)> act);
    // "CH2 on, wait 10 s, CH2 off" on that clock; its report.
    QVariantMap runPowerCycle(const std::shared_ptr<FakeRunClock> &clock);
    // Waits, on the calling thread, until the newest switch of each channel
    // reads delivered; false after WaitMs.
    bool switchesDelivered(const QStringList &channels) const;
    // "CH1 on, wait 3 s, CH1..CH4 off, PASS" (power_all_off) on the hub under
    // the key, on a run clock that moves as the worker sleeps. During the
    // wait, once the hub has CH1 on and the console its word on it,
    // beforeTheEnd runs; at each sleep of the run's end, atTheEnd runs with
    // the time since the first of them, which comes right after the
    // switch-offs are asked. Its report, and in *endedAfter the run's end on
    // that clock since that first sleep.
    QVariantMap runAllOff(const HubEmulator &hub, const QString &key, const std::function<void()> &beforeTheEnd,
                          const std::function<void(qint64)> &atTheEnd, qint64 *endedAfter);
    // The same on the test's hub.
    QVariantMap runAllOff(const std::function<void()> &beforeTheEnd, const std::function<void(qint64)> &atTheEnd,
                          qint64 *endedAfter)
    {
        return runAllOff(*m_hub, m_port, beforeTheEnd, atTheEnd, endedAfter);
    }
    // The report of power_all_off whose switch-offs the hub under the key
    // misses as `hub` has it: failed, naming the missed ones only, within
    // 3 s of the run's clock; then the hub answers again and every
    // switch-off reaches it.
    void checkMissedSwitchOffs(HubEmulator &emulator, const QString &key, MissedSwitchOffs &hub);
    SwitchState state(const QString &channel, const QString &key = QString()) const
    {
        return m_core->tags()->switchOutcome(key.isEmpty() ? m_port : key, channel, WriteKind::Power).state;
    }
};

std::shared_ptr<FakeRunClock> AutomationHubTest::clockActingOnceCH2IsOn(std::function<void(const QDeadlineTimer &)> act)
{
    auto clock = std::make_shared<FakeRunClock>(200);
    auto done = std::make_shared<bool>(false); // the worker's own
    clock->onSleep = [this, act = std::move(act), done](qint64 now) {
        if (now < 2500 || *done)
            return;
        *done = true;
        // The hub's acknowledgement may still be on its way when the hub has
        // CH2 on: what the worker does next would meet it, or lose it with
        // the link.
        const auto confirmed = [this] {
            return m_hub->config().power.at(1)
                   && m_core->tags()->switchOutcome(m_port, QStringLiteral("CH2"), WriteKind::Power).state
                          == SwitchState::Delivered;
        };
        const QDeadlineTimer deadline(WaitMs);
        waitPlainly(confirmed, deadline);
        act(deadline);
    };
    return clock;
}

QVariantMap AutomationHubTest::runPowerCycle(const std::shared_ptr<FakeRunClock> &clock)
{
    Executor executor(m_core->tags(), clock);
    executor.setActiveDevice(m_port);
    QSignalSpy finished(&executor, &Executor::finished);
    executor.start(flowFixture(QStringLiteral("power_cycle")));
    return QTest::qWaitFor([&] { return !finished.isEmpty(); }, WaitMs) ? finished.last().at(0).toMap()
                                                                         : QVariantMap();
}

bool AutomationHubTest::switchesDelivered(const QStringList &channels) const
{
    const auto delivered = [&] {
        return std::all_of(channels.begin(), channels.end(), [this](const QString &channel) {
            return m_core->tags()->switchOutcome(m_port, channel, WriteKind::Power).state == SwitchState::Delivered;
        });
    };
    return waitPlainly(delivered, QDeadlineTimer(WaitMs));
}

QVariantMap AutomationHubTest::runAllOff(const HubEmulator &hub, const QString &key,
                                         const std::function<void()> &beforeTheEnd,
                                         const std::function<void(qint64)> &atTheEnd, qint64 *endedAfter)
{
    auto clock = std::make_shared<FakeRunClock>(200);
    auto changed = std::make_shared<bool>(false);    // the worker's own
    auto endFrom = std::make_shared<qint64>(-1);     // the worker's own until the run has ended
    clock->onSleep = [this, &hub, key, beforeTheEnd, atTheEnd, changed, endFrom](qint64 now) {
        if (!*changed) {
            if (now < 1000)
                return;
            *changed = true;
            waitPlainly(
                [&] { return hub.config().power.at(0) && state(QStringLiteral("CH1"), key) == SwitchState::Delivered; },
                QDeadlineTimer(WaitMs));
            beforeTheEnd();
            return;
        }
        if (*endFrom < 0) {
            // CH4 is switched only by the end's switch-offs.
            if (m_core->tags()->switchOutcome(key, QStringLiteral("CH4"), WriteKind::Power).generation == 0)
                return;
            *endFrom = now;
        }
        atTheEnd(now - *endFrom);
    };
    Executor executor(m_core->tags(), clock);
    executor.setActiveDevice(key);
    QSignalSpy finished(&executor, &Executor::finished);
    executor.start(flowFixture(QStringLiteral("power_all_off")));
    if (!QTest::qWaitFor([&] { return !finished.isEmpty(); }, 2 * WaitMs))
        return {};
    *endedAfter = *endFrom < 0 ? 0 : clock->monotonicMs() - *endFrom;
    return finished.last().at(0).toMap();
}

void AutomationHubTest::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    QVERIFY(m_dir.isValid());
}

void AutomationHubTest::init()
{
    QString error;
    QVERIFY2(openHub(hubConfig(), &error), qPrintable(error));
    QVERIFY(!waitForHub(WaitMs).isEmpty());
}

void AutomationHubTest::cleanup()
{
    closeCore();
}

void AutomationHubTest::aFlowSwitchesTheHubAndJudgesItsMeasurements()
{
    Executor executor(m_core->tags());
    executor.setActiveDevice(m_port);
    QSignalSpy finished(&executor, &Executor::finished);

    // CH1 on, and PASS.
    const int from = m_hub->requestCount();
    executor.start(flowFixture(QStringLiteral("power_pass")));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, WaitMs);
    QCOMPARE(finished.last().at(0).toMap().value(QStringLiteral("verdict")).toString(), QStringLiteral("PASS"));
    const int at = m_hub->waitForRequest(WriteSingleCoil, 0x0000, from, WaitMs);
    QVERIFY(at >= 0);
    QCOMPARE(m_hub->requests().at(at).values.value(0), quint16(0xFF00));
    QTRY_VERIFY_WITH_TIMEOUT(m_hub->config().power.at(0), WaitMs);

    // PASS when CH1 draws more than 0.5 A and CH2 is off: the hub's reading,
    // once a measurement with CH1 on has come in.
    QTRY_VERIFY_WITH_TIMEOUT(m_core->tags()->value(m_port, QStringLiteral("CH1"), QStringLiteral("current")) > 0.5,
                             WaitMs);
    executor.start(flowFixture(QStringLiteral("logic")));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, WaitMs);
    QCOMPARE(finished.last().at(0).toMap().value(QStringLiteral("verdict")).toString(), QStringLiteral("PASS"));
}

void AutomationHubTest::safetyPowerOffReachesTheWire()
{
    Executor executor(m_core->tags());
    executor.setActiveDevice(m_port);
    QSignalSpy finished(&executor, &Executor::finished);
    QSignalSpy verdicts(&executor, &Executor::verdictChanged);

    executor.start(flowFixture(QStringLiteral("hold"))); // CH1 on, PASS, an hour's wait
    QTRY_COMPARE_WITH_TIMEOUT(verdicts.size(), 1, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_hub->config().power.at(0), WaitMs);

    executor.setActiveDevice(QStringLiteral("another hub"));
    const int from = m_hub->requestCount();
    executor.safetyPowerOff();
    const int at = m_hub->waitForRequest(WriteSingleCoil, 0x0000, from, WaitMs);
    QVERIFY(at >= 0);
    QCOMPARE(m_hub->requests().at(at).values.value(0), quint16(0x0000));
    QTRY_VERIFY_WITH_TIMEOUT(!m_hub->config().power.at(0), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, WaitMs);
    QCOMPARE(finished.last().at(0).toMap().value(QStringLiteral("status")).toString(), QStringLiteral("stopped"));
}

void AutomationHubTest::aFlowWhoseHubGoesAwayFailsAndItsSwitchOffReachesTheHubOnItsReturn()
{
    // Regression: a flow "CH2 on, wait 10 s, CH2 off" whose hub was pulled
    // 2.5 s into the run ended as finished and logged CH2's switch-off,
    // while the hub only ever received the switch-on and kept CH2 powered.
    //
    // At 2.5 s of the run, once the hub has CH2 on, the hub's port goes away
    // (the hub keeps its switch states), and the run goes on once the
    // console has seen the hub go.
    TagDatabase *tags = m_core->tags();
    const auto hubOnline = [tags, this] {
        const QList<ChannelTag> channels = tags->channels(m_port);
        return std::any_of(channels.begin(), channels.end(), [](const ChannelTag &c) { return c.online; });
    };
    const auto clock = clockActingOnceCH2IsOn([&](const QDeadlineTimer &deadline) {
        m_hub->dropLink(HubLink::Serial);
        waitPlainly([&] { return !hubOnline(); }, deadline);
    });
    const QVariantMap report = runPowerCycle(clock);
    QCOMPARE(report.value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
    QCOMPARE(report.value(QStringLiteral("errorReason")).toString(), QStringLiteral("设备已断开，流程已中止"));
    QCOMPARE(report.value(QStringLiteral("events")).toStringList(),
             (QStringList{QStringLiteral("启动流程"), QStringLiteral("通道 CH2 上电"), QStringLiteral("等待 10 秒"),
                          QStringLiteral("设备已断开，流程已中止"), QStringLiteral("通道 CH2 将在设备重新连接后断电")}));
    QVERIFY(m_hub->config().power.at(1)); // away, the hub keeps CH2 on

    // The hub is back on its port: the switch-off reaches it.
    const int from = m_hub->requestCount();
    QString error;
    QVERIFY2(m_hub->openSerial(m_port, &error), qPrintable(error));
    const int at = m_hub->waitForRequest(WriteSingleCoil, 0x0001, from, WaitMs);
    QVERIFY(at >= 0);
    QCOMPARE(m_hub->requests().at(at).values.value(0), quint16(0x0000));
    QTRY_VERIFY_WITH_TIMEOUT(!m_hub->config().power.at(1), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(hubOnline() && !tags->isPowerOn(m_port, QStringLiteral("CH2")), WaitMs);
}

void AutomationHubTest::aSwitchOffTheFrozenHubDidNotAcknowledgeFailsTheRun()
{
    // Regression: "CH2 on, wait 10 s, CH2 off" on a hub that froze during the
    // wait (its port stays open, it answers nothing): the switch-off timed
    // out, the run ended as finished with "通道 CH2 断电", and when the hub
    // answered again nothing was sent: CH2 stayed powered.
    TagDatabase *tags = m_core->tags();
    const QVariantMap report =
        runPowerCycle(clockActingOnceCH2IsOn([this](const QDeadlineTimer &) { m_hub->setSilent(true); }));
    QCOMPARE(report.value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
    QCOMPARE(report.value(QStringLiteral("errorReason")).toString(), QStringLiteral("通道 CH2 断电未被设备确认"));
    QCOMPARE(report.value(QStringLiteral("events")).toStringList().last(),
             QStringLiteral("通道 CH2 断电未被设备确认，设备应答后自动重发"));
    QVERIFY(m_hub->config().power.at(1));

    // The hub answers again: the switch-off reaches it.
    m_hub->setSilent(false);
    QTRY_VERIFY_WITH_TIMEOUT(!m_hub->config().power.at(1), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(tags->switchOutcome(m_port, QStringLiteral("CH2"), WriteKind::Power).state,
                              SwitchState::Delivered, WaitMs);
}

void AutomationHubTest::aSwitchOnTheFrozenHubNeverAnsweredFailsTheRun()
{
    // Regression: "CH1 on, PASS" against a hub that never answered the
    // switch-on ended as finished and passed within a tenth of a second.
    Executor executor(m_core->tags());
    executor.setActiveDevice(m_port);
    QSignalSpy finished(&executor, &Executor::finished);
    m_hub->setSilent(true);
    executor.start(flowFixture(QStringLiteral("power_pass")));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, WaitMs);
    const QVariantMap report = finished.last().at(0).toMap();
    const QString reason = QStringLiteral("通道 CH1 上电未被设备确认");
    QCOMPARE(report.value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
    QCOMPARE(report.value(QStringLiteral("verdict")).toString(), QStringLiteral("PASS"));
    QCOMPARE(report.value(QStringLiteral("errorReason")).toString(), reason);
    const QStringList events = report.value(QStringLiteral("events")).toStringList();
    QCOMPARE(events.mid(2, 2), (QStringList{QStringLiteral("提交结论：通过"), reason}));
    QVERIFY(!m_hub->config().power.at(0));

    // The failure path's switch-off reaches the hub once it answers again.
    m_hub->setSilent(false);
    QTRY_COMPARE_WITH_TIMEOUT(m_core->tags()->switchOutcome(m_port, QStringLiteral("CH1"), WriteKind::Power).state,
                              SwitchState::Delivered, WaitMs);
    QVERIFY(!m_hub->config().power.at(0));
}

void AutomationHubTest::aSwitchOnTakenOverBeforeItLeftIsToldAsAWarning_data()
{
    QTest::addColumn<bool>("slowHub"); // CH1's switch-on is answered only once both switch-offs are asked
    QTest::addColumn<bool>("english");
    QTest::newRow("slow hub") << true << false;
    QTest::newRow("slow hub, English") << true << true;
    QTest::newRow("every switch reaches the hub") << false << false;
}

void AutomationHubTest::aSwitchOnTakenOverBeforeItLeftIsToldAsAWarning()
{
    // Regression: on a hub 750 ms slow, "CH1 on, CH2 on, wait 1 s, CH1 off,
    // CH2 off, PASS" ended finished and passed, with "通道 CH2 上电" among its
    // events, while the hub never got CH2's switch-on: the switch-off, asked
    // while the switch-on still waited behind CH1's, took its place. The
    // run's status and verdict stay; the run says what never reached the hub.
    //
    // The run's clock moves as the worker sleeps. On the slow hub, CH1's
    // switch-on reaches the hub during the wait and its answer is held back,
    // so that CH2's waits behind it; the answer goes once the run has asked
    // both switch-offs. Otherwise the wait lasts until the hub has confirmed
    // both switch-ons. The run's end waits for both switch-offs to reach it.
    QFETCH(bool, slowHub);
    QFETCH(bool, english);
    QTranslator translator;
    if (english) {
        QVERIFY(translator.load(QStringLiteral(":/i18n/halvohub_en.qm")));
        QCoreApplication::installTranslator(&translator);
    }
    const auto removeTranslator = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
    const int from = m_hub->requestCount();
    if (slowHub)
        m_hub->addFault(HubFault::held(WriteSingleCoil).at(0x0000).limit(ModbusMaster::MaxRetries + 1));
    auto clock = std::make_shared<FakeRunClock>(200);
    auto ended = std::make_shared<bool>(false); // the worker's own
    clock->onSleep = [this, slowHub, from, ended](qint64 now) {
        if (now <= 1000) {
            if (slowHub)
                waitPlainly([&] { return m_hub->findRequest(WriteSingleCoil, 0x0000, from) >= 0; },
                            QDeadlineTimer(WaitMs));
            else
                switchesDelivered({QStringLiteral("CH1"), QStringLiteral("CH2")});
            return;
        }
        if (std::exchange(*ended, true))
            return;
        m_hub->clearFaults();
        m_hub->releaseLateReplies();
        switchesDelivered({QStringLiteral("CH1"), QStringLiteral("CH2")});
    };
    Executor executor(m_core->tags(), clock);
    executor.setActiveDevice(m_port);
    QSignalSpy finished(&executor, &Executor::finished);
    executor.start(flowFixture(QStringLiteral("power_two")));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, WaitMs);
    const QVariantMap report = finished.last().at(0).toMap();
    QCOMPARE(report.value(QStringLiteral("status")).toString(), QStringLiteral("finished"));
    QCOMPARE(report.value(QStringLiteral("verdict")).toString(), QStringLiteral("PASS"));
    const QStringList events = report.value(QStringLiteral("events")).toStringList();
    QStringList expected{QStringLiteral("启动流程"), QStringLiteral("通道 CH1 上电"), QStringLiteral("通道 CH2 上电"),
                         QStringLiteral("等待 1 秒"), QStringLiteral("通道 CH1 断电"), QStringLiteral("通道 CH2 断电"),
                         QStringLiteral("提交结论：通过")};
    if (slowHub) {
        expected.append(english ? QStringLiteral("Switching channel CH2 on was replaced by a later switch and "
                                                 "never reached the device")
                                : QStringLiteral("通道 CH2 上电已被之后的切换取代，未送达设备"));
    }
    if (english) {
        QCOMPARE(events.size(), expected.size());
        QCOMPARE(events.last(), expected.last());
    } else {
        QCOMPARE(events, expected);
    }
    const QVariantList eventLog = report.value(QStringLiteral("eventLog")).toList();
    QCOMPARE(eventLog.last().toMap().value(QStringLiteral("level")).toString(),
             slowHub ? QStringLiteral("warning") : QStringLiteral("success"));

    // The hub's word: CH1 was switched on and off; CH2's switch-on reached
    // it only on the healthy hub.
    QStringList writes;
    for (const HubRequest &request : m_hub->requests().mid(from)) {
        if (request.functionCode == WriteSingleCoil)
            writes.append(QStringLiteral("%1=%2").arg(request.address).arg(request.values.value(0), 4, 16, QLatin1Char('0')));
    }
    writes.removeDuplicates(); // the held answer's retransmissions, if any
    const QStringList wire = slowHub ? QStringList{"0=ff00", "0=0000", "1=0000"}
                                     : QStringList{"0=ff00", "1=ff00", "0=0000", "1=0000"};
    QCOMPARE(writes, wire);
    QVERIFY(!m_hub->config().power.at(0));
    QVERIFY(!m_hub->config().power.at(1));
}

void AutomationHubTest::theEmergencyOffIsNeverUndoneByTheRunItStops_data()
{
    QTest::addColumn<bool>("atTheSwitch");
    QTest::newRow("the run's switch-ons wait for the hub core") << false;
    QTest::newRow("the worker past its check for an emergency off") << true;
}

void AutomationHubTest::theEmergencyOffIsNeverUndoneByTheRunItStops()
{
    // Regression: a flow switching CH3 on in a loop, then the emergency off.
    // Switch-ons the run had asked before it, still waiting for the hub core
    // in the event queue, were written after its switch-off: the hub carried
    // out CH3 off, then on, and only the switch-off sent again put it off a
    // second later. And a switch-on the worker made as the emergency off
    // came (past its stop check) reached the model after the switch-off:
    // hub and model kept CH3 on for good.
    //
    // The worker runs on real time. Either the test's thread takes no event
    // for a tenth of a second before it presses, so that the run's switches
    // pile up unwritten; or the worker is held in a switch that has passed
    // the check for an emergency off, and the test's thread presses then.
    // The press must wait for that switch; the held worker cannot tell
    // waiting from slow, and lets the switch go once the press is back, or
    // once the press has had PressBackWithinMs and is not. However slow the
    // press, the switch must land before its switch-off; a press that does
    // not wait is back at once, and the switch lands after it.
    QFETCH(bool, atTheSwitch);
    TagDatabase *tags = m_core->tags();
    const QString ch3 = QStringLiteral("CH3");
    for (int round = 0; round < 5; ++round) {
        Executor executor(tags);
        executor.setActiveDevice(m_port);
        QSignalSpy finished(&executor, &Executor::finished);
        std::atomic<int> switches{0};
        std::atomic<bool> held{false};
        std::atomic<bool> pressing{false};
        std::atomic<bool> pressed{false};
        executor.runControl().afterSafetyOffCheck = [&] {
            if (!atTheSwitch || ++switches != 20)
                return;
            held = true;
            waitPlainly([&] { return pressing.load(); }, QDeadlineTimer(WaitMs));
            waitPlainly([&] { return pressed.load(); }, QDeadlineTimer(PressBackWithinMs));
        };
        executor.start(flowFixture(QStringLiteral("switch_on_loop")));
        QTRY_VERIFY_WITH_TIMEOUT(m_hub->config().power.at(2), WaitMs);
        if (atTheSwitch)
            QTRY_VERIFY_WITH_TIMEOUT(held.load(), WaitMs);
        else
            QThread::msleep(100);
        const int from = m_hub->requestCount();
        pressing = true;
        QVERIFY(executor.safetyPowerOff());
        pressed = true;
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, WaitMs);
        QCOMPARE(finished.last().at(0).toMap().value(QStringLiteral("status")).toString(), QStringLiteral("stopped"));

        // The hub's and the model's last word on CH3 is the emergency off's:
        // no switch-on follows its switch-off, however long one looks.
        QTRY_VERIFY_WITH_TIMEOUT(coilWrite(*m_hub, 0x0002, false, from) >= 0, WaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(tags->switchOutcome(m_port, ch3, WriteKind::Power).state, SwitchState::Delivered,
                                  WaitMs);
        QTest::qWait(300);
        const int off = coilWrite(*m_hub, 0x0002, false, from);
        QVERIFY2(coilWrite(*m_hub, 0x0002, true, off) < 0, qPrintable(QStringLiteral("round %1").arg(round)));
        QVERIFY(!m_hub->config().power.at(2));
        QVERIFY(!tags->isPowerOn(m_port, ch3));
    }
}

void AutomationHubTest::aSwitchOffOfTheUserOvertakesARunsSwitchOn_data()
{
    QTest::addColumn<bool>("taken"); // the hub core had the run's switch-on before the user's switch-off
    QTest::newRow("run's switch-on still queued for the hub core") << false;
    QTest::newRow("run's switch-on on the wire") << true;
}

void AutomationHubTest::aSwitchOffOfTheUserOvertakesARunsSwitchOn()
{
    // Regression: "CH2 on, wait 1 s, CH2 off, PASS", and the user switches
    // CH2 off as the run's switch-on is still on its way to the hub core
    // (its signal queued from the worker's thread). The hub core wrote the
    // user's switch-off first, then the run's older switch-on: the hub held
    // CH2 on while the model read off. Now the hub never gets that
    // switch-on, and the run says it never reached the hub; a switch-on the
    // hub did get is never said to be lost.
    QFETCH(bool, taken);
    TagDatabase *tags = m_core->tags();
    const QString ch2 = QStringLiteral("CH2");
    auto clock = std::make_shared<FakeRunClock>();
    std::atomic<bool> waiting{false};
    std::atomic<bool> switchedOff{false};
    std::atomic<int> sleeps{0};
    std::atomic<bool> ending{false};
    const int from = m_hub->requestCount();
    clock->onSleep = [&](qint64 now) {
        const int sleep = sleeps++;
        if (sleep == 0) {
            waiting = true;
            waitPlainly([&] { return switchedOff.load(); }, QDeadlineTimer(WaitMs));
        } else if (sleep == 1) {
            // The user's switch-off has reached the hub, and the hub has
            // taken a few polls since: anything written after it has gone
            // out by now, before the run's own switch-off could take its
            // place.
            waitPlainly(
                [&] {
                    const int off = coilWrite(*m_hub, 0x0001, false, from);
                    return off >= 0 && m_hub->requestCount() > off + 5;
                },
                QDeadlineTimer(WaitMs));
        } else if (now > 1000 && !ending.exchange(true)) {
            switchesDelivered({ch2}); // the run's own switch-off, at the end's first look
        }
    };
    Executor executor(tags, clock);
    executor.setActiveDevice(m_port);
    QSignalSpy finished(&executor, &Executor::finished);
    executor.start(flowFixture(QStringLiteral("replaced_on")));
    // The run waits, its switch-on asked. Not taking an event here keeps its
    // signal from the hub core.
    if (taken)
        QTRY_VERIFY_WITH_TIMEOUT(waiting.load() && coilWrite(*m_hub, 0x0001, true, from) >= 0, WaitMs);
    else
        QVERIFY(waitPlainly([&] { return waiting.load(); }, QDeadlineTimer(WaitMs)));
    QVERIFY(tags->setPower(m_port, ch2, false));
    switchedOff = true;
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, WaitMs);
    const QVariantMap report = finished.last().at(0).toMap();
    QCOMPARE(report.value(QStringLiteral("status")).toString(), QStringLiteral("finished"));
    QCOMPARE(report.value(QStringLiteral("verdict")).toString(), QStringLiteral("PASS"));
    const QString notSent = QStringLiteral("通道 CH2 上电已被之后的切换取代，未送达设备");
    QCOMPARE(report.value(QStringLiteral("events")).toStringList().contains(notSent), !taken);

    QTRY_COMPARE_WITH_TIMEOUT(tags->switchOutcome(m_port, ch2, WriteKind::Power).state, SwitchState::Delivered,
                              WaitMs);
    QTest::qWait(200);
    QCOMPARE(coilWrite(*m_hub, 0x0001, true, from) >= 0, taken);
    QVERIFY(!m_hub->config().power.at(1));
    QVERIFY(!tags->isPowerOn(m_port, ch2));
}

void AutomationHubTest::aReplacedSwitchTheHubNeverConfirmedIsTold_data()
{
    QTest::addColumn<int>("fault"); // of CH2's switch-on: -1 none, else a HubFault::Action
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("told"); // the run's last event
    const QString never = QStringLiteral("通道 CH2 上电已被之后的切换取代，未被设备确认");
    const QString pass = QStringLiteral("提交结论：通过");
    QTest::newRow("never answered") << int(HubFault::Action::NoAnswer) << false << never;
    QTest::newRow("never answered, English")
        << int(HubFault::Action::NoAnswer) << true
        << QStringLiteral("Switching channel CH2 on was replaced by a later switch and never confirmed by the device");
    QTest::newRow("healthy hub") << -1 << false << pass;
    QTest::newRow("answers lost, a read shows it on") << int(HubFault::Action::ReplyLost) << false << pass;
}

void AutomationHubTest::aReplacedSwitchTheHubNeverConfirmedIsTold()
{
    // Regression: with CH2's switch-on never answered (nor carried out),
    // "CH2 on, wait 1 s, CH2 off, PASS" ended finished and passed with no
    // word of it: only a switch replaced before it left was told. The run's
    // status and verdict stay; it says that the hub never confirmed it.
    //
    // The run's clock moves as the worker sleeps. Its wait goes on once the
    // switch-on is on the wire (never answered), or once the hub has
    // confirmed it, by its answer or (answers lost) by a read of it after
    // the switch-on was given up. The run's end waits for the switch-off to
    // reach the hub.
    QFETCH(int, fault);
    QFETCH(bool, english);
    QFETCH(QString, told);
    QTranslator translator;
    if (english) {
        QVERIFY(translator.load(QStringLiteral(":/i18n/halvohub_en.qm")));
        QCoreApplication::installTranslator(&translator);
    }
    const auto removeTranslator = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
    TagDatabase *tags = m_core->tags();
    const QString ch2 = QStringLiteral("CH2");
    const int transmissions = ModbusMaster::MaxRetries + 1;
    if (fault == int(HubFault::Action::NoAnswer))
        m_hub->addFault(HubFault::noAnswer(WriteSingleCoil).at(0x0001).limit(transmissions));
    else if (fault == int(HubFault::Action::ReplyLost))
        m_hub->addFault(HubFault::replyLost(WriteSingleCoil).at(0x0001).limit(transmissions));
    const int from = m_hub->requestCount();
    auto clock = std::make_shared<FakeRunClock>(200);
    std::atomic<bool> waited{false};
    std::atomic<bool> ending{false};
    clock->onSleep = [&](qint64 now) {
        if (!waited.exchange(true)) {
            if (fault == int(HubFault::Action::NoAnswer))
                waitPlainly([&] { return coilWrite(*m_hub, 0x0001, true, from) >= 0; }, QDeadlineTimer(WaitMs));
            else
                switchesDelivered({ch2});
        } else if (now > 1000 && !ending.exchange(true)) {
            switchesDelivered({ch2});
        }
    };
    Executor executor(tags, clock);
    executor.setActiveDevice(m_port);
    QSignalSpy finished(&executor, &Executor::finished);
    executor.start(flowFixture(QStringLiteral("replaced_on")));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, WaitMs);
    const QVariantMap report = finished.last().at(0).toMap();
    QCOMPARE(report.value(QStringLiteral("status")).toString(), QStringLiteral("finished"));
    QCOMPARE(report.value(QStringLiteral("verdict")).toString(), QStringLiteral("PASS"));
    const QStringList events = report.value(QStringLiteral("events")).toStringList();
    QCOMPARE(events.size(), told.startsWith(QStringLiteral("提交")) ? 5 : 6);
    QCOMPARE(events.last(), told);
    QCOMPARE(report.value(QStringLiteral("eventLog")).toList().last().toMap().value(QStringLiteral("level")).toString(),
             events.size() == 6 ? QStringLiteral("warning") : QStringLiteral("success"));
    QVERIFY(!m_hub->config().power.at(1));
    QVERIFY(coilWrite(*m_hub, 0x0001, false, from) >= 0);
}

void AutomationHubTest::aFastLoopTellsTheSwitchOnTheHubNeverConfirmed()
{
    // Regression: "CH1 on, wait 10 ms, CH1 off, wait 10 ms", 300 times, on a
    // hub that never answered CH1's first switch-on: the run told only the
    // switches taken over before they left. The hub side gave that write up
    // some 1.5 s after it left, by when far more than the 64 changes of
    // CH1's state that the channel model keeps had come after it: its word
    // reached nothing, and the run dropped the switch-on without a word.
    // The model keeps what the run follows until the run lets it go. So too
    // when the hub core took the switch-off after it together with the next
    // switch-on and wrote only that: the hub saw no change, the first
    // switch-on read as the later one, and the run let it go. It is followed
    // until a switch for the opposite replaces it.
    //
    // The run's clock moves as the worker sleeps: past its first wait once
    // the switch-on is on the wire, past the first look of its end once the
    // hub has confirmed the last switch-off, which leaves only after the
    // switch-on was given up.
    TagDatabase *tags = m_core->tags();
    const QString ch1 = QStringLiteral("CH1");
    constexpr qint64 LoopMs = 300 * 20;
    m_hub->addFault(HubFault::noAnswer(WriteSingleCoil).at(0x0000).limit(ModbusMaster::MaxRetries + 1));
    const int from = m_hub->requestCount();
    auto clock = std::make_shared<FakeRunClock>(200);
    std::atomic<bool> waited{false};
    std::atomic<bool> ending{false};
    clock->onSleep = [&](qint64 now) {
        if (!waited.exchange(true))
            waitPlainly([&] { return coilWrite(*m_hub, 0x0000, true, from) >= 0; }, QDeadlineTimer(WaitMs));
        else if (now > LoopMs && !ending.exchange(true))
            switchesDelivered({ch1});
    };
    Executor executor(tags, clock);
    executor.setActiveDevice(m_port);
    QSignalSpy finished(&executor, &Executor::finished);
    executor.start(flowFixture(QStringLiteral("power_cycles_paced")));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, WaitMs);
    const QVariantMap report = finished.last().at(0).toMap();
    QCOMPARE(report.value(QStringLiteral("status")).toString(), QStringLiteral("finished"));
    QCOMPARE(report.value(QStringLiteral("verdict")).toString(), QStringLiteral("PASS"));
    // What else the run tells depends on how fast the hub core and the
    // master go beside the worker: which of CH1's switches were taken over
    // before they left. Each is a replaced switch of CH1, after the verdict.
    const QStringList events = report.value(QStringLiteral("events")).toStringList();
    const qsizetype verdictAt = events.lastIndexOf(QStringLiteral("提交结论：通过"));
    QVERIFY(verdictAt >= 0);
    const QStringList told = events.mid(verdictAt + 1);
    const QString toldTail = told.join(QStringLiteral(" | "));
    QVERIFY2(told.contains(QStringLiteral("通道 CH1 上电已被之后的切换取代，未被设备确认")), qPrintable(toldTail));
    const QStringList replaced{QStringLiteral("通道 CH1 上电已被之后的切换取代，未送达设备"),
                               QStringLiteral("通道 CH1 上电已被之后的切换取代，未被设备确认"),
                               QStringLiteral("通道 CH1 断电已被之后的切换取代，未送达设备"),
                               QStringLiteral("通道 CH1 断电已被之后的切换取代，未被设备确认")};
    for (const QString &text : told)
        QVERIFY2(replaced.contains(text), qPrintable(toldTail));
    QCOMPARE(tags->switchesFollowed(), qsizetype(0));
    QVERIFY(!m_hub->config().power.at(0));
}

void AutomationHubTest::switchOffsQueuedBehindASlowHubsAnswersAreWaitedFor()
{
    // Regression: on a hub whose replies came 750 ms late, "CH1 on, wait
    // 3 s, CH1..CH4 off, PASS" had the hub carry out all four switch-offs
    // within about 3 s, yet the run failed with CH3's and CH4's switch-offs
    // "not confirmed by the device": they were still queued behind the
    // others when the end stopped waiting, 2 s after they were asked. A
    // switch on its way that the hub side has said nothing against is
    // waited for.
    //
    // The hub answers one switch-off per 750 ms of the run's clock.
    SlowSwitchOffReplies replies(*m_hub, *m_core->tags(), m_port, AllChannels, 750, WaitMs);
    qint64 endedAfter = -1;
    const QVariantMap report =
        runAllOff([&] { replies.hold(); }, [&](qint64 since) { replies.answer(since); }, &endedAfter);
    QCOMPARE(report.value(QStringLiteral("status")).toString(), QStringLiteral("finished"));
    QCOMPARE(report.value(QStringLiteral("verdict")).toString(), QStringLiteral("PASS"));
    QCOMPARE(report.value(QStringLiteral("errorReason")).toString(), QString());
    QCOMPARE(report.value(QStringLiteral("events")).toStringList(), AllOffEvents);
    // The end waited past the time a prompt hub takes, for the last reply.
    QVERIFY2(endedAfter > SwitchOutcomeWithinMs, qPrintable(QString::number(endedAfter)));
    for (int i = 0; i < 4; ++i)
        QVERIFY(!m_hub->config().power.at(i));
}

void AutomationHubTest::switchOffsTheHubSideGaveUpFailTheRunAtOnce_data()
{
    MissedSwitchOffs::addRows();
}

void AutomationHubTest::switchOffsTheHubSideGaveUpFailTheRunAtOnce()
{
    // "CH1 on, wait 3 s, CH1..CH4 off, PASS" on a hub that stops answering
    // all switches, or misses one and answers the rest: the run fails once
    // the hub side has given the first missed attempt up (within
    // SwitchOutcomeWithinMs on a prompt hub: the run's clock stands there
    // until it has), not at the end of the longer wait for switches still
    // on their way. Regression: a switch-off the hub refused, or left
    // unanswered while it answered the next, was taken to speak for the
    // others of its hub, which the hub carried out, and the run told them
    // unconfirmed too.
    QFETCH(MissedSwitchOffs::Miss, miss);
    QFETCH(QString, missed);
    MissedSwitchOffs hub(*m_hub, *m_core->tags(), m_port, AllChannels, miss, missed);
    checkMissedSwitchOffs(*m_hub, m_port, hub);
}

void AutomationHubTest::checkMissedSwitchOffs(HubEmulator &emulator, const QString &key, MissedSwitchOffs &hub)
{
    const QStringList unconfirmed = hub.unconfirmed();
    qint64 endedAfter = -1;
    const QVariantMap report = runAllOff(
        emulator, key, [&] { hub.stop(); }, [&](qint64 since) { hub.atTheEnd(since); }, &endedAfter);
    QVERIFY(hub.cameInTime());
    QCOMPARE(report.value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
    QCOMPARE(report.value(QStringLiteral("errorReason")).toString(),
             QStringLiteral("通道 %1 断电未被设备确认").arg(unconfirmed.first()));
    QStringList events = AllOffEvents;
    for (const QString &channel : std::as_const(unconfirmed))
        events << QStringLiteral("通道 %1 断电未被设备确认，设备应答后自动重发").arg(channel);
    QCOMPARE(report.value(QStringLiteral("events")).toStringList(), events);
    QVERIFY2(endedAfter <= 3000, qPrintable(QString::number(endedAfter)));

    // The hub answers again: every switch-off reaches it.
    QVERIFY(hub.resume(WaitMs));
    for (int i = 0; i < 4; ++i)
        QVERIFY(!emulator.config().power.at(i));
}

void AutomationHubTest::aHubBackOnANewLinkIsHeardAfresh_data()
{
    HubBackOnANewLink::addRows();
}

void AutomationHubTest::aHubBackOnANewLinkIsHeardAfresh()
{
    // Regression: the master's word that a hub had stopped answering
    // outlived the link it was said of when a network hub dialled in again
    // while its old link was still open (the new session replaced the old
    // one with no word of its end): on the new link, one refused switch-off
    // of a flow's end made the others, which the hub carried out, read
    // unconfirmed too. Each link is heard afresh from its announcement,
    // however the one before it ended. A hub back on the network beside its
    // network link parked while USB served it: that link's unanswered
    // probes spoke for the hub on its new link.
    QFETCH(HubBackOnANewLink::Way, way);
    delete m_core;
    m_core = nullptr;
    m_hub->setPower(1, true);
    HubBackOnANewLink back(way, *m_hub, m_port, noSerialPort(m_dir));
    startCore(back.serialPort(), {}, back.masterClock(), back.tcpPort());
    QVERIFY(back.up(*m_core, WaitMs));
    TagDatabase *tags = m_core->tags();
    // The switches asked of the silent hub are lost with its old link,
    // however it ended: the switch-on counts as unanswered (not carried
    // out, never to be sent again), and the switch-off, kept, reaches the
    // hub on its new link.
    SwitchAsks asked;
    QVERIFY(back.silentThenBack(*m_core, WaitMs, [&] {
        tags->setPower(back.key(), QStringLiteral("CH2"), false, &asked);
        tags->setPower(back.key(), QStringLiteral("CH3"), true, &asked);
    }));
    QCOMPARE(asked.size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(tags->switchOutcome(asked.at(0)).state, SwitchState::Delivered, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(tags->switchOutcome(asked.at(1)).state, SwitchState::NotCarriedOut, WaitMs);
    QVERIFY(!back.hub().config().power.at(1));
    QVERIFY(!back.hub().config().power.at(2));
    QVERIFY(tags->switchLinkAnswering(back.key()));

    // The hub on its new link refuses CH1's switch-off and carries out the rest.
    MissedSwitchOffs hub(back.hub(), *tags, back.key(), AllChannels, MissedSwitchOffs::Miss::Refused,
                         QStringLiteral("CH1"));
    checkMissedSwitchOffs(back.hub(), back.key(), hub);
}

// The polls that go out in a flow's short waits refresh the hub's readings:
// a flow that switches every channel on and off, 0.2 s apart, for longer
// than readings count as current never has them shown as not current. The
// hub core's clock follows the run's, each wait ends once a batch has come
// in it, and the readings are judged then.
void AutomationHubTest::pollsBetweenTheSwitchesKeepTheReadingsCurrent()
{
    delete m_core;
    m_core = nullptr;
    auto nowNs = std::make_shared<std::atomic<qint64>>(0);
    startCore(m_port, [nowNs] { return nowNs->load(); });
    QVERIFY(!waitForHub(WaitMs).isEmpty());
    auto batches = std::make_shared<std::atomic<int>>(0);
    connect(m_core, &HubCore::sampleTickArrived, m_core, [batches] { ++*batches; });
    QTRY_VERIFY_WITH_TIMEOUT(*batches > 0, WaitMs);
    QObject *check = m_core->findChild<QTimer *>(QStringLiteral("readingsCheckTimer"));
    QVERIFY(check);

    auto clock = std::make_shared<FakeRunClock>();
    auto judged = std::make_shared<std::atomic<int>>(0);
    auto notCurrent = std::make_shared<std::atomic<int>>(0);
    TagDatabase *tags = m_core->tags();
    const QString key = m_port;
    clock->onSleep = [=](qint64 now) {
        const int before = batches->load();
        waitPlainly([&] { return batches->load() > before; }, QDeadlineTimer(WaitMs));
        nowNs->store(now * 1'000'000);
        QMetaObject::invokeMethod(check, "timeout", Qt::BlockingQueuedConnection);
        ++*judged;
        *notCurrent += tags->measurementsNotRefreshed(key) ? 1 : 0;
    };
    Executor executor(tags, clock);
    executor.setActiveDevice(m_port);
    QSignalSpy finished(&executor, &Executor::finished);
    executor.start(flowFixture(QStringLiteral("short_waits")));
    QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 2 * WaitMs));
    QCOMPARE(finished.last().at(0).toMap().value(QStringLiteral("verdict")).toString(), QStringLiteral("PASS"));
    QVERIFY(clock->monotonicMs() > HubCore::ReadingsCurrentMs);
    QVERIFY(*judged >= 20);
    QCOMPARE(notCurrent->load(), 0);
}

QTEST_MAIN(AutomationHubTest)
#include "tst_automationhub.moc"
