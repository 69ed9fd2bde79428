// The scheduler against the hub core and an emulated hub on a pseudo-terminal,
// without a window: a fired switch reaches the wire, one the hub refuses or
// never acknowledges ends up as a failed run in the records, and the
// switch-off of a periodic task paused because its hub went away reaches the
// hub when it returns, and a fire's switch-off still unconfirmed when the
// program closes is followed after the next start.
#include "DeviceManager.h"
#include "EmulatedHubFixture.h"
#include "ModbusMaster.h"
#include "Scheduler.h"
#include "ShellTestSupport.h"
#include "TagDatabase.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

namespace {

constexpr int kWaitMs = 15000;

HubConfig fourChannelHub()
{
    HubConfig config;
    config.channelCount = 4;
    config.serialNumber = QStringLiteral("EMU-SCHED-01");
    return config;
}

} // namespace

class SchedulerHubTest : public QObject, public HubCoreFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firedSwitchReachesTheWire();
    void failedSwitchIsAFailedRun_data();
    void failedSwitchIsAFailedRun();
    void offlinePauseSwitchesOffOnTheHubWhenItReturns();
    void fireReplacedBeforeItWasSentIsRecordedSo();
    void failedResendOfAnOlderSwitchOffLeavesANewerFireToTheHub();
    void switchOffWaitingAtTheCloseIsFollowedAfterTheStart_data();
    void switchOffWaitingAtTheCloseIsFollowedAfterTheStart();

private:
    // The hub identified by the core, and a scheduler on the program's own
    // clock and tick that hears of failed writes the way the program wires it.
    QString startWithHub();
    void addTaskNow(const QString &channel, ScheduledTask::Action action = ScheduledTask::On);

    Scheduler *m_scheduler = nullptr;
};

void SchedulerHubTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void SchedulerHubTest::init()
{
    QString error;
    QVERIFY2(openHub(fourChannelHub(), &error), qPrintable(error));
}

void SchedulerHubTest::cleanup()
{
    delete m_scheduler;
    m_scheduler = nullptr;
    closeCore();
}

QString SchedulerHubTest::startWithHub()
{
    if (waitForHub(kWaitMs).isEmpty())
        return {};
    m_scheduler = new Scheduler(m_core->tags());
    return m_port;
}

void SchedulerHubTest::addTaskNow(const QString &channel, ScheduledTask::Action action)
{
    ScheduledTask task;
    task.type = ScheduledTask::Once;
    task.deviceId = m_port;
    task.channelId = channel;
    task.action = action;
    task.dateTime = QDateTime::currentDateTime();
    QString error;
    QVERIFY2(m_scheduler->addTask(task, &error), qPrintable(error));
}

void SchedulerHubTest::firedSwitchReachesTheWire()
{
    const QString key = startWithHub();
    QVERIFY(!key.isEmpty());
    QSignalSpy fired(m_scheduler, &Scheduler::fired);
    const int from = m_hub->requestCount();
    addTaskNow(QStringLiteral("CH3"));

    QTRY_COMPARE_WITH_TIMEOUT(fired.size(), 1, kWaitMs);
    const int at = m_hub->waitForRequest(5, 0x0002, from, kWaitMs);
    QVERIFY(at >= 0);
    QCOMPARE(m_hub->requests().at(at).values.value(0), quint16(0xFF00));
    QTRY_VERIFY_WITH_TIMEOUT(m_hub->config().power.at(2), kWaitMs);
    // Once the hub has answered a later poll, the write is long acknowledged.
    QVERIFY(m_hub->waitForRequest(3, 0x1000, at + 1, kWaitMs) >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_core->tags()->isPowerOn(key, QStringLiteral("CH3")), kWaitMs);
    // The record waited for the hub's word, and the hub's acknowledgement
    // settled it: a success, not left waiting (it would count as unanswered
    // once its time for an outcome ran out).
    QTRY_VERIFY_WITH_TIMEOUT(!m_scheduler->records().isEmpty() && !m_scheduler->records().first().waiting,
                             kWaitMs);
    // Past the time for an outcome on a loaded machine, it is still followed.
    QTRY_VERIFY_WITH_TIMEOUT(!m_scheduler->records().first().unconfirmed, kWaitMs);
    const QList<ScheduleRecord> records = m_scheduler->records();
    QCOMPARE(records.size(), 1);
    QVERIFY(records[0].success);
    QVERIFY(records[0].on);
    QCOMPARE(records[0].channelId, QStringLiteral("CH3"));
    QVERIFY(records[0].detail.isEmpty());
}

void SchedulerHubTest::failedSwitchIsAFailedRun_data()
{
    QTest::addColumn<bool>("refused"); // else swallowed: never answered
    QTest::addColumn<QString>("detail");
    QTest::newRow("refused with an exception") << true << QStringLiteral("上电未被设备确认");
    QTest::newRow("never acknowledged") << false << QStringLiteral("上电未被设备确认");
}

void SchedulerHubTest::failedSwitchIsAFailedRun()
{
    QFETCH(bool, refused);
    QFETCH(QString, detail);

    const QString key = startWithHub();
    QVERIFY(!key.isEmpty());
    m_hub->addFault((refused ? HubFault::exception(4, 5) : HubFault::noAnswer(5)).at(0x0001));
    QSignalSpy recordsChanged(m_scheduler, &Scheduler::recordsChanged);
    addTaskNow(QStringLiteral("CH2"));

    QTRY_VERIFY_WITH_TIMEOUT(!m_scheduler->records().isEmpty() && !m_scheduler->records().first().waiting
                                 && !m_scheduler->records().first().unconfirmed,
                             kWaitMs);
    const ScheduleRecord record = m_scheduler->records().first();
    QCOMPARE(record.channelId, QStringLiteral("CH2"));
    QVERIFY(record.on);
    QVERIFY(!record.success);
    QCOMPARE(record.detail, detail);
    // The fire, then its failure (said once more if the time for an outcome
    // ran out before the hub side gave up).
    QVERIFY(recordsChanged.size() >= 2);
    // The hub side has rolled the channel back; the hub never switched.
    QVERIFY(!m_core->tags()->isPowerOn(key, QStringLiteral("CH2")));
    QVERIFY(!m_hub->config().power.at(1));
    QCOMPARE(m_scheduler->sortedTasks().first().state, QStringLiteral("done"));
}

void SchedulerHubTest::offlinePauseSwitchesOffOnTheHubWhenItReturns()
{
    // Regression: a periodic task in its on phase whose hub went away was
    // shown paused while the hub, which keeps its switch states while its
    // port is gone, came back with the channel still powered.
    const QString key = startWithHub();
    QVERIFY(!key.isEmpty());
    const QString channel = QStringLiteral("CH2");
    ScheduledTask task;
    task.type = ScheduledTask::Periodic;
    task.deviceId = key;
    task.channelId = channel;
    task.onSeconds = 3600; // in its on phase throughout
    task.offSeconds = 3600;
    QString error;
    QVERIFY2(m_scheduler->addTask(task, &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(m_hub->config().power.at(1), kWaitMs);

    // Given back by hand rather than after a delay, so that the hub is seen
    // while it is away.
    m_hub->dropLink(HubLink::Serial);
    QTRY_VERIFY_WITH_TIMEOUT(!m_scheduler->sortedTasks().isEmpty()
                                 && m_scheduler->sortedTasks().first().autoPausedByOffline,
                             kWaitMs);
    const ScheduledTask paused = m_scheduler->sortedTasks().first();
    QCOMPARE(paused.state, QStringLiteral("paused"));
    QVERIFY(!paused.enabled);
    QVERIFY(m_hub->config().power.at(1));

    QSignalSpy events(m_core->devices(), &DeviceManager::deviceEvent);
    const int from = m_hub->requestCount();
    QVERIFY2(m_hub->openSerial(m_port, &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(m_core->devices()->findDevice(key)->online, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!m_hub->config().power.at(1), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!events.isEmpty(), kWaitMs);
    QCOMPARE(events.last().at(1).toString(), QStringLiteral("设备恢复连接：已按之前的要求关断 CH2"));
    QVERIFY(!m_core->tags()->isPowerOn(key, channel));

    // The task stays paused on the hub's return: nothing switches the channel
    // on again, also in later passes.
    for (int pass = 0; pass < 3; ++pass)
        m_scheduler->tick();
    QVERIFY(!m_hub->config().power.at(1));
    for (const HubRequest &request : m_hub->requests().mid(from))
        QVERIFY(!(request.is(5, 0x0001) && request.values.value(0) == 0xFF00));
    QCOMPARE(m_scheduler->sortedTasks().first().state, QStringLiteral("paused"));
}

void SchedulerHubTest::fireReplacedBeforeItWasSentIsRecordedSo()
{
    // Regression: a periodic task switching faster than the hub answers had
    // fires that the next one replaced before the hub confirmed them; they
    // were recorded as done.
    const QString key = startWithHub();
    QVERIFY(!key.isEmpty());
    m_hub->addFault(HubFault::late(400, 5).at(0x0001));
    ScheduledTask task;
    task.type = ScheduledTask::Periodic;
    task.deviceId = key;
    task.channelId = QStringLiteral("CH2");
    task.onSeconds = 0.1;
    task.offSeconds = 0.1;
    QString error;
    QVERIFY2(m_scheduler->addTask(task, &error), qPrintable(error));

    const QString notSent = QStringLiteral("被之后的切换取代，未送达");
    const auto replacedFires = [&] {
        int count = 0;
        for (const ScheduleRecord &record : m_scheduler->records())
            count += !record.success && record.detail == notSent ? 1 : 0;
        return count;
    };
    QTRY_VERIFY_WITH_TIMEOUT(replacedFires() >= 2, kWaitMs);
    m_scheduler->pauseTask(m_scheduler->sortedTasks().first().id);
}

void SchedulerHubTest::failedResendOfAnOlderSwitchOffLeavesANewerFireToTheHub()
{
    // Regression: the scheduler matched the master's failure reports by
    // channel and direction, and those also carry the outbox's resends. The
    // resend of a switch-off asked before the fire, failing while the fire's
    // own switch-off waited behind it, marked the fire failed, though the
    // hub confirmed the fire's switch-off next.
    const QString key = startWithHub();
    QVERIFY(!key.isEmpty());
    TagDatabase *tags = m_core->tags();
    QVERIFY(tags->setPower(key, QStringLiteral("CH1"), true));
    QTRY_VERIFY_WITH_TIMEOUT(m_hub->config().power.at(0), kWaitMs);
    // Two attempts go unanswered: the user's switch-off and its first resend.
    const int from = m_hub->requestCount();
    m_hub->addFault(HubFault::noAnswer(5).at(0x0000).limit(6));
    QVERIFY(tags->setPower(key, QStringLiteral("CH1"), false));
    QTRY_VERIFY_WITH_TIMEOUT(coilWrites(*m_hub, 0x0000, from) >= 4, kWaitMs); // the resend is on its way

    addTaskNow(QStringLiteral("CH1"), ScheduledTask::Off);
    QTRY_COMPARE_WITH_TIMEOUT(m_scheduler->records().size(), 1, kWaitMs);
    QVERIFY(m_scheduler->records().first().waiting);
    // Confirmed: in time, or (on a slow machine) past the time for it.
    QTRY_VERIFY_WITH_TIMEOUT(m_scheduler->records().first().success, kWaitMs);
    QVERIFY(!m_scheduler->records().first().waiting);
    const ScheduleRecord record = m_scheduler->records().first();
    QVERIFY2(record.detail != QStringLiteral("设备无响应"), qPrintable(record.detail));
    QVERIFY(!m_hub->config().power.at(0));
    QCOMPARE(tags->switchOutcome(key, QStringLiteral("CH1"), WriteKind::Power).state, SwitchState::Delivered);
}

void SchedulerHubTest::switchOffWaitingAtTheCloseIsFollowedAfterTheStart_data()
{
    QTest::addColumn<bool>("silentAfterStart"); // the hub, linked again, leaves the switch-off unanswered a while

    QTest::newRow("answers at once") << false;
    // Regression: the record kept saying "设备未连接，恢复连接后补发" while the
    // hub was linked and only silent, and after the delivery too.
    QTest::newRow("linked, silent a while") << true;
}

void SchedulerHubTest::switchOffWaitingAtTheCloseIsFollowedAfterTheStart()
{
    // Regression: a fire whose switch-off the hub had not confirmed when the
    // program closed was read back as failed ("程序退出前未得到设备确认") and
    // stayed so after the outbox delivered it at the next start; its once
    // task read a plain "已完成" meanwhile.
    QFETCH(bool, silentAfterStart);
    const QString key = startWithHub();
    QVERIFY(!key.isEmpty());
    const QString file = m_dir.filePath(QStringLiteral("tasks.json"));
    m_scheduler->setStoragePath(file);
    QVERIFY(m_core->tags()->setPower(key, QStringLiteral("CH3"), true));
    QTRY_VERIFY_WITH_TIMEOUT(m_hub->config().power.at(2), kWaitMs);
    m_hub->addFault(HubFault::noAnswer(5).at(0x0002));
    addTaskNow(QStringLiteral("CH3"), ScheduledTask::Off);
    QTRY_VERIFY_WITH_TIMEOUT(!m_scheduler->records().isEmpty() && m_scheduler->records().first().unconfirmed,
                             kWaitMs);
    const QString taskId = m_scheduler->sortedTasks().first().id;
    QCOMPARE(m_scheduler->fireState(taskId), Scheduler::FireState::SwitchOffUnconfirmed);

    delete m_scheduler; // writes the schedule file
    m_scheduler = nullptr;
    delete m_core;      // keeps the switch-off for the next start
    m_core = nullptr;
    if (!silentAfterStart)
        m_hub->clearFaults();
    startCore(m_port);
    m_scheduler = new Scheduler(m_core->tags());
    m_scheduler->setStoragePath(file);
    m_scheduler->loadSchedules();
    ScheduleRecord record = m_scheduler->records().first();
    QVERIFY(record.unconfirmed);
    QVERIFY(!record.success);
    QCOMPARE(record.detail, QStringLiteral("设备未连接，恢复连接后补发"));
    QCOMPARE(m_scheduler->fireState(taskId), Scheduler::FireState::SwitchOffUnconfirmed);

    if (silentAfterStart) {
        // Sent again to the hub, which is there now.
        QTRY_COMPARE_WITH_TIMEOUT(m_scheduler->records().first().detail,
                                  QStringLiteral("未被设备确认，设备应答后自动重发"), kWaitMs);
        QVERIFY(m_scheduler->records().first().unconfirmed);
        QCOMPARE(m_scheduler->fireState(taskId), Scheduler::FireState::SwitchOffUnconfirmed);
        m_hub->clearFaults();
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_scheduler->records().first().success, kWaitMs);
    record = m_scheduler->records().first();
    QVERIFY(!record.unconfirmed);
    QVERIFY(record.deliveredAt.isValid());
    // Nothing is promised any more.
    QCOMPARE(record.detail, QStringLiteral("未被设备及时确认"));
    QVERIFY(!m_hub->config().power.at(2));
    QCOMPARE(m_scheduler->fireState(taskId), Scheduler::FireState::None);
}

QTEST_MAIN(SchedulerHubTest)
#include "tst_schedulerhub.moc"
