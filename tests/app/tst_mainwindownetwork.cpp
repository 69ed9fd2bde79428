// Network hubs found by discovery: registered offline, the first attached to
// the console's TCP server (which starts listening by itself), identified when
// it connects; one hub attached at a time. Binds UDP 5001 and TCP 5000.
#include "DeviceManager.h"
#include "HubEmulator.h"
#include "MainWindow.h"
#include "ModbusMaster.h"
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

HubConfig networkHub(const QString &serialNumber)
{
    HubConfig config;
    config.channelCount = 2;
    config.serialNumber = serialNumber;
    config.voltageFullScaleMv = 20000;
    config.currentFullScaleMa = 3000;
    config.tcpReconnectMs = 300;
    config.power[0] = true;
    config.channels[0] = HubChannelValues{5000, 250};
    return config;
}

} // namespace

class MainWindowNetworkTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void discoveredHubIsAttachedAndIdentified();
    void secondHubWaitsUntilChosenInThePill();
    void hubWithoutSerialNumberIsKeyedByItsEndpoint();
    void hubOnUsbIgnoresItsOwnAnnouncements();
    void tcpSwitchStopsAndStartsTheServer();
    void failedAutomaticListenIsLoggedAndShown();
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

void MainWindowNetworkTest::discoveredHubIsAttachedAndIdentified()
{
    HubEmulator hub(networkHub(QStringLiteral("NET-0001")));
    QString error;
    QVERIFY2(hub.listenUdp(5001, QStringLiteral("127.0.0.2"), &error), qPrintable(error));
    m_window = new MainWindow(optionsWithPort(noSerialPort(m_dir)));
    auto *toggle = m_window->findChild<SwitchToggle *>(QStringLiteral("tcpToggle"));
    QVERIFY(!toggle->isChecked());

    const QString key = QStringLiteral("NET-0001");
    QTRY_VERIFY_WITH_TIMEOUT(m_window->devices()->findDevice(key), kWaitMs);
    const Device registered = *m_window->devices()->findDevice(key);
    QCOMPARE(registered.model, QStringLiteral("网络设备"));
    QCOMPARE(registered.name, key);
    QVERIFY(registered.address.startsWith(QLatin1String("127.0.0.2:")));
    QCOMPARE(registered.channelCount, 2);
    QCOMPARE(registered.voltageRange, 20.0);
    QCOMPARE(registered.currentRange, 3.0);
    QCOMPARE(m_window->tags()->channels(key).size(), 2);

    // Attached: the server listens by itself and the switch shows it.
    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("[UDP] 接入设备 NET-0001 端点 127.0.0.2")), kWaitMs);
    QVERIFY(m_log->contains(QStringLiteral("[TCP] 自动监听端口 5000")));
    QVERIFY(m_window->findChild<ModbusMaster *>()->isTcpListening());
    QVERIFY(toggle->isChecked());

    QVERIFY(hub.waitForLink(HubLink::Tcp, true, kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(m_window->devices()->findDevice(key)->online, kWaitMs);
    QCOMPARE(m_window->currentDevice(), key);
    QTRY_VERIFY_WITH_TIMEOUT(
        qAbs(m_window->tags()->value(key, QStringLiteral("CH1"), QStringLiteral("current")) - 0.25) < 1e-6,
        kWaitMs);
    // The window registered it once; identification updated the same entry.
    QCOMPARE(m_window->devices()->devices().size(), 1);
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

void MainWindowNetworkTest::hubWithoutSerialNumberIsKeyedByItsEndpoint()
{
    HubEmulator hub(networkHub(QString()));
    QVERIFY(hub.listenUdp(5001, QStringLiteral("127.0.0.2")));
    m_window = new MainWindow(optionsWithPort(noSerialPort(m_dir)));
    const QString key = QStringLiteral("127.0.0.2:5001");
    QTRY_VERIFY_WITH_TIMEOUT(m_window->devices()->findDevice(key), kWaitMs);
    QCOMPARE(m_window->devices()->findDevice(key)->address, key);
    QCOMPARE(m_window->devices()->findDevice(key)->name, key);
    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("[UDP] 接入设备 127.0.0.2:5001 端点 127.0.0.2 5001")),
                             kWaitMs);
}

void MainWindowNetworkTest::hubOnUsbIgnoresItsOwnAnnouncements()
{
    // One hub on USB and on the network at once: its discovery answers are not
    // registered and its network link is never attached.
    HubEmulator hub(networkHub(QStringLiteral("BOTH-0001")));
    const QString port = m_dir.filePath(QStringLiteral("ttyHUB1"));
    QVERIFY(hub.openSerial(port));
    m_window = new MainWindow(optionsWithPort(port));
    QTRY_VERIFY_WITH_TIMEOUT(m_window->devices()->findDevice(port), kWaitMs);
    QVERIFY(hub.listenUdp(5001, QStringLiteral("127.0.0.2")));
    const int from = hub.requestCount();
    QVERIFY(hub.waitUntil([&] {
        const QList<HubRequest> requests = hub.requests();
        int probes = 0;
        for (int i = from; i < requests.size(); ++i)
            probes += requests.at(i).link == HubLink::Udp ? 1 : 0;
        return probes >= 2;
    }, kWaitMs));
    QTest::qWait(200);
    QCOMPARE(m_window->devices()->devices().size(), 1);
    QVERIFY(!m_window->devices()->findDevice(QStringLiteral("BOTH-0001")));
    QVERIFY(!m_log->contains(QStringLiteral("[UDP] 接入设备")));
    QVERIFY(!m_window->findChild<ModbusMaster *>()->isTcpListening());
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

void MainWindowNetworkTest::failedAutomaticListenIsLoggedAndShown()
{
    // Regression: a failed automatic listen during an attachment was silent.
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::Any, 5000));
    HubEmulator hub(networkHub(QStringLiteral("NET-0002")));
    QVERIFY(hub.listenUdp(5001, QStringLiteral("127.0.0.2")));
    m_window = new MainWindow(optionsWithPort(noSerialPort(m_dir)));

    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("[UDP] 接入设备 NET-0002")), kWaitMs);
    QVERIFY(m_log->contains(QStringLiteral("[TCP] 自动监听端口 5000 失败（端口可能被占用）")));
    QCOMPARE(m_window->connectionHintText(),
             QStringLiteral("自动监听端口 5000 失败（端口可能被占用）"));
    QVERIFY(!m_window->findChild<SwitchToggle *>(QStringLiteral("tcpToggle"))->isChecked());
    // The hub was still told where to connect.
    QTRY_VERIFY_WITH_TIMEOUT(squatter.hasPendingConnections() || squatter.waitForNewConnection(100),
                             kWaitMs);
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
