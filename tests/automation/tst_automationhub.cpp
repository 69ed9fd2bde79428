// Flows run against an emulated hub on a pseudo-terminal through the hub core:
// what a flow switches reaches the wire, what the hub measures reaches the
// flow's conditions.
#include "Executor.h"
#include "FlowTestSupport.h"
#include "EmulatedHubFixture.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>

namespace {

constexpr int WaitMs = 15000;
constexpr quint8 WriteSingleCoil = 5;

HubConfig hubConfig()
{
    HubConfig config;
    config.channelCount = 4;
    config.serialNumber = QStringLiteral("EMU-FLOW-01");
    config.channels[0] = HubChannelValues{5000, 600}; // 5 V, 0.6 A on CH1
    return config;
}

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

private:
    // A run clock that moves as the worker sleeps; at 2.5 s of it, once the
    // hub has CH2 on and the console its word on it, the worker does what is
    // asked before it goes on.
    std::shared_ptr<FakeRunClock> clockActingOnceCH2IsOn(std::function<void(const QDeadlineTimer &)> act);
    // "CH2 on, wait 10 s, CH2 off" on that clock; its report.
    QVariantMap runPowerCycle(const std::shared_ptr<FakeRunClock> &clock);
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
        QDeadlineTimer deadline(WaitMs);
        while (!confirmed() && !deadline.hasExpired())
            QThread::msleep(5);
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
        while (hubOnline() && !deadline.hasExpired())
            QThread::msleep(5);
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

QTEST_MAIN(AutomationHubTest)
#include "tst_automationhub.moc"
