// Network hubs in the window: the TCP switch follows the server the hub core
// starts for an attached hub, the pill attaches the hub chosen in it, and the
// switch starts and stops the server. (Discovery and attachment themselves are
// tested without a window in tst_hubcorenetwork.) Binds UDP 5001 and TCP 5000.
#include "DeviceManager.h"
#include "EmulatedHubs.h"
#include "HubEmulator.h"
#include "MainWindow.h"
#include "ModbusMaster.h"
#include "ProgramStartupChoices.h"
#include "ShellTestSupport.h"
#include "SwitchToggle.h"
#include "TagDatabase.h"

#include <QMenu>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QToolButton>

namespace {

constexpr int kWaitMs = 20000;

} // namespace

class MainWindowNetworkTest : public QObject
{
    Q_OBJECT

public:
    static void initMain() { makeProgramStartupChoices(); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void attachedHubTurnsTheSwitchOnAndBecomesCurrent();
    void secondHubWaitsUntilChosenInThePill();
    void tcpSwitchStopsAndStartsTheServer();
    void failedAutomaticListenLeavesTheSwitchOff();
    void switchingOnWhilePortIsTakenStaysOff();

private:
    QTemporaryDir m_dir;
    MessageLog *m_log = nullptr;
    MainWindow *m_window = nullptr;
};

void MainWindowNetworkTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    isolateSettings(m_dir);
}

void MainWindowNetworkTest::init()
{
    m_log = new MessageLog;
}

void MainWindowNetworkTest::cleanup()
{
    delete m_window;
    m_window = nullptr;
    delete m_log;
    m_log = nullptr;
}

void MainWindowNetworkTest::attachedHubTurnsTheSwitchOnAndBecomesCurrent()
{
    HubEmulator hub(networkHub(QStringLiteral("NET-0001")));
    QString error;
    QVERIFY2(hub.listenUdp(5001, QStringLiteral("127.0.0.2"), &error), qPrintable(error));
    m_window = new MainWindow(optionsWithPort(noSerialPort(m_dir)));
    auto *toggle = m_window->findChild<SwitchToggle *>(QStringLiteral("tcpToggle"));
    QVERIFY(!toggle->isChecked());

    const QString key = QStringLiteral("NET-0001");
    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("[UDP] 接入设备 NET-0001 端点 127.0.0.2")), kWaitMs);
    // The switch shows the server the hub core started, without starting it twice.
    QVERIFY(m_window->findChild<ModbusMaster *>()->isTcpListening());
    QVERIFY(toggle->isChecked());
    QCOMPARE(m_log->count(QStringLiteral("[TCP] 监听端口")), 0);

    QVERIFY(hub.waitForLink(HubLink::Tcp, true, kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(m_window->devices()->findDevice(key)->online, kWaitMs);
    QCOMPARE(m_window->currentDevice(), key);
}

void MainWindowNetworkTest::secondHubWaitsUntilChosenInThePill()
{
    HubEmulator first(networkHub(QStringLiteral("NET-A")));
    HubEmulator second(networkHub(QStringLiteral("NET-B")));
    QVERIFY(first.listenUdp(5001, QStringLiteral("127.0.0.2")));
    m_window = new MainWindow(optionsWithPort(noSerialPort(m_dir)));
    QVERIFY(first.waitForLink(HubLink::Tcp, true, kWaitMs));
    QVERIFY(second.listenUdp(5001, QStringLiteral("127.0.0.3")));
    QTRY_VERIFY_WITH_TIMEOUT(m_window->devices()->findDevice(QStringLiteral("NET-B")), kWaitMs);
    QTest::qWait(500);
    QVERIFY(!second.isLinkUp(HubLink::Tcp));
    QCOMPARE(m_log->count(QStringLiteral("[UDP] 接入设备")), 1);

    auto *pill = m_window->findChild<QToolButton *>(QStringLiteral("devicePill"));
    QVERIFY(pill->menu());
    const QList<QAction *> actions = pill->menu()->actions();
    QCOMPARE(actions.size(), 2);
    actions.at(1)->trigger();
    QCOMPARE(m_window->currentDevice(), QStringLiteral("NET-B"));
    QVERIFY(first.waitForLink(HubLink::Tcp, false, kWaitMs)); // told to leave
    QVERIFY(second.waitForLink(HubLink::Tcp, true, kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(m_window->devices()->findDevice(QStringLiteral("NET-B"))->online, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->devices()->findDevice(QStringLiteral("NET-A"))->online, kWaitMs);
}

void MainWindowNetworkTest::tcpSwitchStopsAndStartsTheServer()
{
    m_window = new MainWindow(optionsWithPort(noSerialPort(m_dir)));
    auto *toggle = m_window->findChild<SwitchToggle *>(QStringLiteral("tcpToggle"));
    auto *master = m_window->findChild<ModbusMaster *>();
    toggle->click();
    QVERIFY(toggle->isChecked());
    QVERIFY(master->isTcpListening());
    QVERIFY(m_log->contains(QStringLiteral("[TCP] 监听端口 5000")));
    toggle->click();
    QVERIFY(!master->isTcpListening());
    QVERIFY(m_log->contains(QStringLiteral("[TCP] 服务已停止")));
}

void MainWindowNetworkTest::failedAutomaticListenLeavesTheSwitchOff()
{
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::Any, 5000));
    HubEmulator hub(networkHub(QStringLiteral("NET-0002")));
    m_window = new MainWindow(optionsWithPort(noSerialPort(m_dir)));
    // The missing serial port is reported first, so that the hint asserted
    // below is the listen's.
    QTRY_VERIFY_WITH_TIMEOUT(m_window->connectionHintText().startsWith(QStringLiteral("串口打不开")), kWaitMs);
    QVERIFY(hub.listenUdp(5001, QStringLiteral("127.0.0.2")));

    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("[UDP] 接入设备 NET-0002")), kWaitMs);
    QCOMPARE(m_window->connectionHintText(),
             QStringLiteral("自动监听端口 5000 失败（端口可能被占用）"));
    QVERIFY(!m_window->findChild<SwitchToggle *>(QStringLiteral("tcpToggle"))->isChecked());
}

void MainWindowNetworkTest::switchingOnWhilePortIsTakenStaysOff()
{
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::Any, 5000));
    m_window = new MainWindow(optionsWithPort(noSerialPort(m_dir)));
    auto *toggle = m_window->findChild<SwitchToggle *>(QStringLiteral("tcpToggle"));
    toggle->click();
    QVERIFY(!toggle->isChecked());
    QVERIFY(m_log->contains(QStringLiteral("[TCP] 监听失败（端口可能被占用）")));
    QVERIFY(!m_window->findChild<ModbusMaster *>()->isTcpListening());
}

QTEST_MAIN(MainWindowNetworkTest)
#include "tst_mainwindownetwork.moc"
