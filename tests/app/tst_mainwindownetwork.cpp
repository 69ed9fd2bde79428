// Network hubs in the window: the TCP switch follows the server the hub core
// starts for an attached hub, the pill attaches the hub chosen in it, and the
// switch starts and stops the server, and the pill's menu outlives a hub
// going away while it is open. (Discovery and attachment themselves are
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

#include <QApplication>
#include <QMenu>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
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
    void pillMenuOpensAgainAfterAHubWentAwayWhileItWasOpen();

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

namespace {

// Clicks the pill as a user does and returns the entries of the menu the
// click opened (empty when it opened none), after `whileOpen` ran with the
// menu showing. The menu runs its own event loop inside the click: what is
// done while it shows is done from there, and the menu is closed after.
QStringList clickPill(QToolButton *pill, const std::function<void(QMenu *)> &whileOpen = {})
{
    QStringList entries;
    bool clicking = true;
    bool looked = false;
    QTimer::singleShot(0, pill, [&] {
        looked = true;
        QPointer<QMenu> menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!clicking || !menu || !menu->isVisible())
            return;
        if (whileOpen)
            whileOpen(menu);
        if (!menu)
            return; // gone with what happened meanwhile
        for (const QAction *action : menu->actions())
            entries << action->text() + (action->isChecked() ? QStringLiteral(" ✓") : QString());
        menu->close();
    });
    QTest::mouseClick(pill, Qt::LeftButton);
    clicking = false;
    if (!QTest::qWaitFor([&] { return looked; }))
        return {QStringLiteral("(the click never returned to the event loop)")};
    return entries;
}

} // namespace

void MainWindowNetworkTest::pillMenuOpensAgainAfterAHubWentAwayWhileItWasOpen()
{
    // Regression: the pill's menu was made anew at every change of the
    // registry and the old one deleted. One deleted while it was open (its
    // hub unplugged meanwhile) vanished without the pill hearing that it
    // closed, and the pill never opened a menu again for the rest of the
    // run: the current hub could no longer be chosen.
    QTemporaryDir folder;
    const QString port = folder.filePath(QStringLiteral("ttyHUB0"));
    HubConfig config = fourChannelHub();
    config.serialNumber = QStringLiteral("EMU-BOTH");
    config.name = QStringLiteral("Bench");
    HubEmulator hub(config);
    m_window = new MainWindow(optionsWithPort(port));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    DeviceManager *devices = m_window->devices();
    const auto online = [devices](const QString &key) {
        const Device *device = devices->findDevice(key);
        return device && device->online;
    };
    // Both entries read the hub's name once its settings are read.
    const auto named = [devices](const QString &key) {
        const Device *device = devices->findDevice(key);
        return device && device->displayName() == QLatin1String("Bench");
    };
    auto *pill = m_window->findChild<QToolButton *>(QStringLiteral("devicePill"));

    // On the network first (a network link that comes second waits unseen
    // while USB serves the hub), then on USB too: two entries.
    m_window->findChild<SwitchToggle *>(QStringLiteral("tcpToggle"))->click();
    hub.connectTcp(QStringLiteral("127.0.0.1"), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(online(config.serialNumber), kWaitMs);
    QCOMPARE(clickPill(pill), QStringList()); // one hub: nothing to choose from
    QVERIFY(hub.openSerial(port));
    QTRY_VERIFY_WITH_TIMEOUT(online(port) && named(port) && named(config.serialNumber), kWaitMs);
    // In the registry's order: the network entry, current, then USB.
    QCOMPARE(m_window->currentDevice(), config.serialNumber);
    const QStringList both{QStringLiteral("Bench ✓"), QStringLiteral("Bench")};

    // Unplugged while the menu is open.
    bool wentAway = false;
    QStringList whileAway;
    const QStringList first = clickPill(pill, [&](QMenu *menu) {
        hub.dropLink(HubLink::Serial);
        wentAway = QTest::qWaitFor([&] { return !online(port); }, kWaitMs);
        if (menu && menu->isVisible()) {
            for (const QAction *action : menu->actions())
                whileAway << action->text();
        }
    });
    QVERIFY(wentAway);
    QCOMPARE(clickPill(pill), both);
    // The open menu stayed, with the hubs known then.
    QCOMPARE(whileAway, (QStringList{QStringLiteral("Bench"), QStringLiteral("Bench")}));
    QCOMPARE(first, both);

    QVERIFY(hub.openSerial(port));
    QTRY_VERIFY_WITH_TIMEOUT(online(port) && named(port), kWaitMs);
    QCOMPARE(clickPill(pill), both);

    // And it still chooses.
    QCOMPARE(clickPill(pill, [](QMenu *menu) { menu->actions().at(1)->trigger(); }),
             (QStringList{QStringLiteral("Bench"), QStringLiteral("Bench ✓")}));
    QCOMPARE(m_window->currentDevice(), port);
    // Chosen again, the current hub keeps its mark.
    QCOMPARE(clickPill(pill, [](QMenu *menu) { menu->actions().at(1)->trigger(); }),
             (QStringList{QStringLiteral("Bench"), QStringLiteral("Bench ✓")}));
    QCOMPARE(clickPill(pill), (QStringList{QStringLiteral("Bench"), QStringLiteral("Bench ✓")}));
}

QTEST_MAIN(MainWindowNetworkTest)
#include "tst_mainwindownetwork.moc"
