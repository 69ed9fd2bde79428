// The power timeline page in the main window, against emulated hubs: a plan
// drawn on the page and run for real switches the hub's channels in the
// planned order at the planned ticks; a rehearsal sends nothing to the hub;
// the hub of a run going away aborts the run with its failure policy, also
// after the window moved on to another hub, and the safe power-off reaches
// the hub when it returns; templates live in the window's own settings store
// across windows. Binds UDP 5001 and TCP 5000.
#include "ApplicationNames.h"
#include "DeviceManager.h"
#include "EmulatedHubFixture.h"
#include "MainWindow.h"
#include "ModbusMaster.h"
#include "PlanLibraryDrawer.h"
#include "PlanStorage.h"
#include "ProgramStartupChoices.h"
#include "ShellTestSupport.h"
#include "TagDatabase.h"
#include "TagLog.h"
#include "TimelinePage.h"
#include "TimelinePageDriver.h"

#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTest>

#include <memory>

namespace {

constexpr int kWaitMs = 20000;
const QString kNetworkHub = QStringLiteral("NET-TL");

HubConfig usbHub()
{
    HubConfig config;
    config.channelCount = 4;
    config.serialNumber = QStringLiteral("EMU-TL-USB");
    return config;
}

HubConfig networkHub()
{
    HubConfig config;
    config.channelCount = 2;
    config.serialNumber = kNetworkHub;
    config.tcpReconnectMs = 300;
    return config;
}

// "<channel> <0|1>" for each power switch (function 5 on coils 0..7) the hub received.
QStringList powerWrites(const HubEmulator &hub)
{
    QStringList writes;
    for (const HubRequest &request : hub.requests()) {
        if (request.functionCode == 5 && request.address < 8)
            writes << QStringLiteral("CH%1 %2").arg(request.address + 1).arg(request.values.value(0) == 0xFF00);
    }
    return writes;
}

} // namespace

class MainWindowTimelineTest : public QObject, public EmulatedHubFixture
{
    Q_OBJECT

public:
    static void initMain() { makeProgramStartupChoices(); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        isolateSettings(m_dir);
        // As the program starts: the page's default settings are the window's store.
        setApplicationNames();
    }

    void init()
    {
        QString error;
        QVERIFY2(openHub(usbHub(), &error), qPrintable(error));
        m_window = std::make_unique<MainWindow>(optionsWithPort(m_port));
        m_window->show(); // the insert popover opens only on a visible page
        m_window->goToPage(QStringLiteral("timeline"));
        m_page = m_window->findChild<TimelinePage *>();
        QVERIFY(m_page);
        QCOMPARE(m_window->findChild<QStackedWidget *>()->currentWidget(), m_page);
        m_ui = std::make_unique<TimelinePageDriver>(m_page);
        QTRY_VERIFY_WITH_TIMEOUT(online(m_port), kWaitMs);
        QCOMPARE(m_window->currentDevice(), m_port);
        QCOMPARE(m_ui->plan().tracks.size(), 4);
    }

    void cleanup()
    {
        m_ui.reset();
        m_window.reset();
        closeHub();
    }

    void plannedRunSwitchesTheHub();
    void rehearsalSendsNothingToTheHub();
    void lostHubAbortsItsRunAfterTheWindowMovedOn();
    void safePowerOffReachesTheHubWhenItReturns();
    void switchOffTheHubLeavesUnansweredIsNoNormalEnd_data();
    void switchOffTheHubLeavesUnansweredIsNoNormalEnd();
    void templatesLiveInTheWindowStore();

private:
    bool online(const QString &key) const
    {
        const Device *device = m_window->devices()->findDevice(key);
        return device && device->online;
    }

    // CH1 on for 1 s then off for 0.5 s; CH3 off for 0.5 s then on for 1 s.
    void drawPlan()
    {
        m_ui->insert(0, true, 1.0);
        m_ui->insert(0, false, 0.5);
        m_ui->insert(2, false, 0.5);
        m_ui->insert(2, true, 1.0);
        QCOMPARE(m_ui->track(0), QStringLiteral("on[0,1) off[1,1.5)"));
        QCOMPARE(m_ui->track(2), QStringLiteral("off[0,0.5) on[0.5,1.5)"));
    }

    std::unique_ptr<MainWindow> m_window;
    TimelinePage *m_page = nullptr;
    std::unique_ptr<TimelinePageDriver> m_ui;
};

void MainWindowTimelineTest::plannedRunSwitchesTheHub()
{
    drawPlan();
    m_hub->clearRequests();
    m_ui->answerRun(QStringLiteral("总时长"), true, 1, 1.5);
    m_ui->button(QStringLiteral("试运行"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_ui->status(), QStringLiteral("试运行结束 · 正常完成"), kWaitMs);
    QCOMPARE(m_ui->counter(), QStringLiteral("已下发 4/4"));

    // The ticks of the changes are counted, not timed: 0.02 s each.
    QCOMPARE(m_ui->records(), (QStringList{"+0.00 s CH1 通电 实机跟随", "+0.00 s CH3 断电 实机跟随",
                                           "+0.50 s CH3 通电 实机跟随", "+1.00 s CH1 断电 实机跟随"}));
    QTRY_COMPARE_WITH_TIMEOUT(powerWrites(*m_hub).size(), 4, kWaitMs);
    QCOMPARE(powerWrites(*m_hub), (QStringList{"CH1 1", "CH3 0", "CH3 1", "CH1 0"}));
    // "Keep the last states" at the end.
    QTRY_VERIFY_WITH_TIMEOUT(m_window->tags()->isPowerOn(m_port, QStringLiteral("CH3")), kWaitMs);
    QVERIFY(m_hub->config().power[2]);
    QVERIFY(!m_hub->config().power[0]);
}

void MainWindowTimelineTest::rehearsalSendsNothingToTheHub()
{
    drawPlan();
    // The hub is polled only once its start-up read-out (which writes the
    // sample rate) is through: what comes after the first poll is the run's.
    QVERIFY(m_hub->waitForRequest(3, 0x1000, 0, kWaitMs) >= 0);
    m_hub->clearRequests();
    m_ui->answerRun(QStringLiteral("总时长"), false, 1, 1.5, true);
    m_ui->button(QStringLiteral("试运行"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_ui->status(), QStringLiteral("试运行结束 · 正常完成"), kWaitMs);
    QCOMPARE(m_ui->records().size(), 5); // the four changes and CH3 off at the end
    QVERIFY(m_ui->records().last().endsWith(QStringLiteral("CH3 断电 演练")));
    // Polls go on meanwhile; no write reaches the hub.
    QVERIFY(m_hub->waitForRequest(3, 0x1000, m_hub->requestCount(), kWaitMs) >= 0);
    for (const HubRequest &request : m_hub->requests())
        QVERIFY2(request.functionCode == 1 || request.functionCode == 3,
                 qPrintable(QStringLiteral("function %1 at 0x%2")
                                .arg(request.functionCode)
                                .arg(request.address, 4, 16, QLatin1Char('0'))));
}

void MainWindowTimelineTest::lostHubAbortsItsRunAfterTheWindowMovedOn()
{
    QString error;
    HubEmulator network(networkHub());
    QVERIFY2(network.listenUdp(5001, QStringLiteral("127.0.0.2"), &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(online(kNetworkHub), kWaitMs);

    m_ui->insert(0, true, 30.0);
    m_ui->insert(1, false, 30.0);
    m_ui->answerRun(QStringLiteral("无限"), true);
    m_ui->button(QStringLiteral("试运行"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(powerWrites(*m_hub), (QStringList{"CH1 1", "CH2 0"}), kWaitMs);

    // The window shows the network hub now; the run goes on with its own plan.
    m_window->setCurrentDevice(kNetworkHub);
    QCOMPARE(m_ui->plan().tracks.size(), 2);
    QVERIFY(m_ui->button(QStringLiteral("停止"))->isVisible());

    TagLog log(m_window->tags());
    m_hub->dropLink(HubLink::Serial);
    QTRY_COMPARE_WITH_TIMEOUT(m_ui->status(), QStringLiteral("试运行失败 · 设备掉线"), kWaitMs);
    // Safe power-off: the track that was on is switched off once the hub is back.
    QVERIFY(m_ui->records().last().endsWith(QStringLiteral("CH1 断电（等待设备恢复） 实机跟随")));
    QVERIFY(log.take().contains(QStringLiteral("power %1 CH1 0").arg(m_port)));
    QVERIFY(online(kNetworkHub));
}

// Regression: after a lost hub the run showed its safe power-off as done
// ("CH1 断电 实机跟随") while the hub, which keeps its switch states while its
// port is gone, came back with the channels still powered. Once they said
// so, the records' column cut it to "断电…".
void MainWindowTimelineTest::safePowerOffReachesTheHubWhenItReturns()
{
    m_ui->insert(0, true, 30.0);
    m_ui->insert(2, true, 30.0);
    m_ui->answerRun(QStringLiteral("无限"), true);
    m_ui->button(QStringLiteral("试运行"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(powerWrites(*m_hub), (QStringList{"CH1 1", "CH3 1"}), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_hub->config().power[0] && m_hub->config().power[2], kWaitMs);

    QSignalSpy events(m_window->devices(), &DeviceManager::deviceEvent);
    // Given back by hand rather than after a delay, so that the hub is seen
    // while it is away.
    m_hub->dropLink(HubLink::Serial);
    QTRY_COMPARE_WITH_TIMEOUT(m_ui->status(), QStringLiteral("试运行失败 · 设备掉线"), kWaitMs);
    QCOMPARE(m_ui->records().mid(2).size(), 2);
    QVERIFY(m_ui->records().at(2).endsWith(QStringLiteral("CH1 断电（等待设备恢复） 实机跟随")));
    QVERIFY(m_ui->records().at(3).endsWith(QStringLiteral("CH3 断电（等待设备恢复） 实机跟随")));
    // In full, not "断电…".
    const QStringList cut = m_ui->cutCells();
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
    QVERIFY(m_hub->config().power[0] && m_hub->config().power[2]);

    QString error;
    QVERIFY2(m_hub->openSerial(m_port, &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(online(m_port), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!m_hub->config().power[0] && !m_hub->config().power[2], kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!events.isEmpty(), kWaitMs);
    QCOMPARE(events.last().at(1).toString(), QStringLiteral("设备恢复连接：已按之前的要求关断 CH1、CH3"));
    QVERIFY(!m_window->tags()->isPowerOn(m_port, QStringLiteral("CH1")));
    QVERIFY(!m_window->tags()->isPowerOn(m_port, QStringLiteral("CH3")));
}

void MainWindowTimelineTest::switchOffTheHubLeavesUnansweredIsNoNormalEnd_data()
{
    QTest::addColumn<bool>("allOffFirst"); // every channel is switched off again before the hub answers

    QTest::newRow("the hub answers again") << false;
    // Regression: the record of the run's switch-off waited for good, and
    // the status read a plain "试运行结束 · 正常完成" from the moment the
    // switch-off was asked again, though the hub took it only later.
    QTest::newRow("all switched off, then the hub answers") << true;
}

// Regression: a hub that left CH1's switch-off unanswered (three times) and
// a plan ending with "全部断电": the page said "试运行结束 · 正常完成" with
// "断电" in its records, and CH1 stayed powered.
void MainWindowTimelineTest::switchOffTheHubLeavesUnansweredIsNoNormalEnd()
{
    QFETCH(bool, allOffFirst);
    m_ui->insert(0, true, 1.0);
    m_ui->insert(1, true, 0.5);
    m_ui->insert(1, false, 0.5);
    QTRY_VERIFY_WITH_TIMEOUT(m_hub->waitForRequest(3, 0x1000, 0, kWaitMs) >= 0, kWaitMs);
    m_hub->clearRequests();
    m_ui->answerRun(QStringLiteral("总时长"), true, 1, 1.0, true);
    m_ui->button(QStringLiteral("试运行"))->click();
    // The switch-on is answered; every switch-off of CH1 is not.
    QTRY_VERIFY_WITH_TIMEOUT(m_hub->config().power[0], kWaitMs);
    m_hub->addFault(HubFault::noAnswer(5).at(0x0000));
    QTRY_VERIFY_WITH_TIMEOUT(m_ui->finished(), kWaitMs);
    const QDateTime finishedAt = QDateTime::currentDateTime();
    QCOMPARE(m_ui->status(), QStringLiteral("试运行结束 · 正常完成 · CH1 断电未确认"));
    QCOMPARE(m_ui->records().last(), QStringLiteral("+1.00 s CH1 断电（等待设备确认） 实机跟随"));
    // Regression: the end policy's switch-off was recorded at the end of the
    // wait for its confirmation, two seconds after it was sent. Its record
    // bears the time it went out; what became of it is said in its cell. The
    // wait ends once the hub side has given the switch-off's attempt up, its
    // transmissions unanswered.
    const qint64 recordedBeforeTheEnd = m_ui->recordTime(int(m_ui->records().size()) - 1).msecsTo(finishedAt);
    const int givenUpAfter = ModbusMaster::RequestTimeoutMs * (ModbusMaster::MaxRetries + 1);
    QVERIFY2(recordedBeforeTheEnd >= givenUpAfter * 3 / 4, qPrintable(QString::number(recordedBeforeTheEnd)));
    const QStringList cut = m_ui->cutCells();
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
    QVERIFY(m_ui->records().contains(QStringLiteral("+0.50 s CH2 断电 实机跟随")));
    QVERIFY(m_hub->config().power[0]);
    QVERIFY(!m_hub->config().power[1]);

    if (allOffFirst) {
        // As "全部关断" on the overview does (a channel that is off too);
        // the hub takes it no more than the run's, which waits on with it.
        QVERIFY(m_window->tags()->setPower(m_port, QStringLiteral("CH1"), false));
        QCoreApplication::processEvents();
        QCOMPARE(m_ui->status(), QStringLiteral("试运行结束 · 正常完成 · CH1 断电未确认"));
        QCOMPARE(m_ui->records().last(), QStringLiteral("+1.00 s CH1 断电（等待设备确认） 实机跟随"));
    }

    // The hub answers again: the switch-off goes out once more and reaches
    // it. Regression: the page went on saying it was not confirmed; its
    // record and the status now say when it reached the hub.
    m_hub->clearFaults();
    QTRY_VERIFY_WITH_TIMEOUT(!m_hub->config().power[0], kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->tags()->isPowerOn(m_port, QStringLiteral("CH1")), kWaitMs);
    const QRegularExpression delivered(QStringLiteral("^\\+1\\.00 s CH1 断电（(\\d\\d:\\d\\d:\\d\\d) 已送达） 实机跟随$"));
    QTRY_VERIFY_WITH_TIMEOUT(delivered.match(m_ui->records().last()).hasMatch(), kWaitMs);
    const QString at = delivered.match(m_ui->records().last()).captured(1);
    QCOMPARE(m_ui->status(), QStringLiteral("试运行结束 · 正常完成 · CH1（%1）断电已送达").arg(at));
    QVERIFY2(m_ui->cutCells().isEmpty(), qPrintable(m_ui->cutCells().join(QStringLiteral("; "))));
}

void MainWindowTimelineTest::templatesLiveInTheWindowStore()
{
    m_ui->insert(1, true, 2.0);
    m_ui->insert(1, false, 1.0);
    m_ui->answer = [](QDialog &dialog) {
        auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("planName"));
        if (!name)
            return TimelinePageDriver::clickBox(dialog, QStringLiteral("覆盖"));
        name->setText(QStringLiteral("Burn-in"));
        dialog.accept();
        return dialog.result();
    };
    emit m_page->findChild<PlanLibraryDrawer *>()->saveRequested();
    QCOMPARE(m_ui->status(), QStringLiteral("已保存到本机方案库。"));

    // The next window (as after a restart) finds it in the window's own store.
    cleanup();
    QVERIFY(QSettings(QStringLiteral("HalvoUSBHub"), QStringLiteral("halvoHub"))
                .contains(QStringLiteral("timeline/userTemplates/Burn-in/segments")));
    init();
    QVERIFY(PlanStorage::userTemplateNames().contains(QStringLiteral("Burn-in")));
    emit m_page->findChild<PlanLibraryDrawer *>()->applyRequested(QStringLiteral("Burn-in"), true, {3});
    QCOMPARE(m_ui->track(3), QStringLiteral("on[0,2) off[2,3)"));
}

QTEST_MAIN(MainWindowTimelineTest)
#include "tst_mainwindowtimeline.moc"
