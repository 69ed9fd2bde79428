// Network hubs found by discovery, through the hub core alone: registered
// offline, the first attached to the console's TCP server (which starts
// listening by itself), identified when it connects. Binds UDP 5001 and
// TCP 5000.
#include "DeviceManager.h"
#include "EmulatedHubFixture.h"
#include "HubCore.h"
#include "EmulatedHubs.h"
#include "FreeTcpPort.h"
#include "HubBackOnANewLink.h"
#include "HubEmulator.h"
#include "ModbusMaster.h"
#include "ShellTestSupport.h"
#include "TagDatabase.h"
#include "TcpServerTransport.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <atomic>
#include <memory>

namespace {

constexpr int kWaitMs = 20000;

// The switch writes of the coil on the link from request `from` on.
int coilWritesOn(const HubEmulator &hub, HubLink link, quint16 coil, int from)
{
    int count = 0;
    const QList<HubRequest> requests = hub.requests();
    for (int i = from; i < requests.size(); ++i)
        count += requests.at(i).link == link && requests.at(i).is(5, coil) ? 1 : 0;
    return count;
}

} // namespace

class HubCoreNetworkTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void discoveredHubIsAttachedAndIdentified();
    void choosingAHubWithoutEndpointKeepsTheAttachedOne();
    void droppedNetworkLinkIsLogged();
    void hubWithoutSerialNumberIsKeyedByItsEndpoint();
    void hubOnUsbIgnoresItsOwnAnnouncements();
    void switchOffLostAtTheHandOverToUsbReachesTheHub();
    void hubWithoutSerialNumberGetsItsSwitchOffOnItsNextConnection();
    void hubWhosePortAnotherHubTookGetsItsSwitchOffOverTheNetwork();
    void discoveredEntryOfAHubWithoutSerialNumber();
    void switchAskedUnderAParkedKeyGoesOutOverUsb_data();
    void switchAskedUnderAParkedKeyGoesOutOverUsb();
    void switchAskedUnderAParkedKeyWithoutALiveLinkWaitsForTheHub();
    void switchAskedUnderAParkedKeyThatTheHubRefusesIsPutBack();
    void keptSwitchOffDeliveredOverAnotherKeysLinkIsLogged();
    void theParkedLinkAHubDialledInAgainBesideEndsWithoutTakingItAway();
    void theWordThatAHubStoppedAnsweringEndsWithItsLink();
    void tcpServerStopsAndStarts();
    void failedAutomaticListenIsLoggedAndShown();

private:
    HubCore *startCore(const QString &port);
    // The key of the online hub whose key starts with prefix, or empty.
    QString onlineKey(const QString &prefix) const;
    // The hub dialled in over TCP, then plugged in on port: its network link
    // parked, its USB link read out. False when it did not come so far.
    bool parkedOnTheNetwork(HubEmulator &hub, const QString &port);

    QTemporaryDir m_dir;
    MessageLog *m_log = nullptr;
    HubCore *m_core = nullptr;
};

void HubCoreNetworkTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void HubCoreNetworkTest::init()
{
    QFile::remove(Persistence::dataFilePath(QLatin1String(HubCore::SwitchOffFile)));
    m_log = new MessageLog;
}

void HubCoreNetworkTest::cleanup()
{
    delete m_core;
    m_core = nullptr;
    delete m_log;
    m_log = nullptr;
}

HubCore *HubCoreNetworkTest::startCore(const QString &port)
{
    m_core = new HubCore(optionsWithPort(port));
    m_core->start();
    return m_core;
}

QString HubCoreNetworkTest::onlineKey(const QString &prefix) const
{
    for (const Device &device : m_core->devices()->devices()) {
        if (device.online && device.id.startsWith(prefix))
            return device.id;
    }
    return {};
}

bool HubCoreNetworkTest::parkedOnTheNetwork(HubEmulator &hub, const QString &port)
{
    HubCore *core = startCore(port);
    if (!core->setTcpServerEnabled(true))
        return false;
    const QString key = hub.config().serialNumber;
    const auto readOut = [&](const QString &id) {
        const Device *device = core->devices()->findDevice(id);
        return device && device->online
               && core->tags()->isPowerOn(id, QStringLiteral("CH1")) == hub.config().power.at(0);
    };
    hub.connectTcp(QStringLiteral("127.0.0.1"), core->tcpPort());
    if (!QTest::qWaitFor([&] { return readOut(key); }, kWaitMs) || !hub.openSerial(port))
        return false;
    return QTest::qWaitFor([&] { return readOut(port) && core->master()->isParked(key); }, kWaitMs)
           && !core->devices()->findDevice(key)->online;
}

void HubCoreNetworkTest::discoveredHubIsAttachedAndIdentified()
{
    HubEmulator hub(networkHub(QStringLiteral("NET-0001")));
    QString error;
    QVERIFY2(hub.listenUdp(5001, QStringLiteral("127.0.0.2"), &error), qPrintable(error));
    HubCore *core = new HubCore(optionsWithPort(noSerialPort(m_dir)));
    m_core = core;
    QSignalSpy listening(core, &HubCore::tcpListeningChanged);
    // The entry as discovery registers it; identification and the hub's own
    // name replace parts of it soon after.
    const QString key = QStringLiteral("NET-0001");
    Device registered;
    connect(core->devices(), &DeviceManager::deviceListChanged, this, [&] {
        if (registered.id.isEmpty() && core->devices()->findDevice(key))
            registered = *core->devices()->findDevice(key);
    });
    core->start();
    QVERIFY(!core->isTcpListening());

    QTRY_VERIFY_WITH_TIMEOUT(!registered.id.isEmpty(), kWaitMs);
    QVERIFY(!registered.online);
    QCOMPARE(registered.model, QStringLiteral("网络设备"));
    QCOMPARE(registered.name, key);
    QVERIFY(registered.address.startsWith(QLatin1String("127.0.0.2:")));
    QCOMPARE(registered.channelCount, 2);
    QCOMPARE(registered.voltageRange, 20.0);
    QCOMPARE(registered.currentRange, 3.0);
    QCOMPARE(core->tags()->channels(key).size(), 2);

    // Attached: the server listens by itself and says so once.
    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("[UDP] 接入设备 NET-0001 端点 127.0.0.2")), kWaitMs);
    QVERIFY(m_log->contains(QStringLiteral("[TCP] 自动监听端口 5000")));
    QVERIFY(core->isTcpListening());
    QCOMPARE(listening.count(), 1);
    QCOMPARE(listening.at(0).at(0).toBool(), true);

    QVERIFY(hub.waitForLink(HubLink::Tcp, true, kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(core->devices()->findDevice(key)->online, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        qAbs(core->tags()->value(key, QStringLiteral("CH1"), QStringLiteral("current")) - 0.25) < 1e-6,
        kWaitMs);
    // Registered once; identification updated the same entry.
    QCOMPARE(core->devices()->devices().size(), 1);
}

void HubCoreNetworkTest::choosingAHubWithoutEndpointKeepsTheAttachedOne()
{
    // Regression: choosing a hub on USB in the device pill told the attached
    // network hub to leave before finding that the chosen one has no network
    // endpoint; the network hub dropped and what ran on it was ended.
    HubEmulator hub(networkHub(QStringLiteral("NET-0003")));
    QVERIFY(hub.listenUdp(5001, QStringLiteral("127.0.0.2")));
    HubCore *core = startCore(noSerialPort(m_dir));
    QVERIFY(hub.waitForLink(HubLink::Tcp, true, kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(core->devices()->findDevice(QStringLiteral("NET-0003"))->online, kWaitMs);
    QSignalSpy disconnected(core->devices(), &DeviceManager::deviceDisconnected);

    const int from = hub.requestCount();
    core->attachNetworkDevice(QStringLiteral("/dev/ttyACM0"));
    // Two probes later the hub has heard everything the core sent it.
    QVERIFY(hub.waitUntil([&] {
        const QList<HubRequest> requests = hub.requests();
        int probes = 0;
        for (int i = from; i < requests.size(); ++i)
            probes += requests.at(i).is(3, 0x0000) && requests.at(i).link == HubLink::Udp ? 1 : 0;
        return probes >= 2;
    }, kWaitMs));
    const QList<HubRequest> requests = hub.requests();
    for (int i = from; i < requests.size(); ++i)
        QVERIFY(!(requests.at(i).is(6, 0x0200) && requests.at(i).values.value(0) == 4));
    QVERIFY(hub.isLinkUp(HubLink::Tcp));
    QVERIFY(core->devices()->findDevice(QStringLiteral("NET-0003"))->online);
    QCOMPARE(disconnected.count(), 0);
}

void HubCoreNetworkTest::droppedNetworkLinkIsLogged()
{
    // Regression: a network hub's return was logged, its drop was not.
    HubConfig config = networkHub(QStringLiteral("NET-0004"));
    config.tcpReconnectMs = 60000;
    HubEmulator hub(config);
    QVERIFY(hub.listenUdp(5001, QStringLiteral("127.0.0.2")));
    HubCore *core = startCore(noSerialPort(m_dir));
    QTRY_VERIFY_WITH_TIMEOUT(core->devices()->findDevice(QStringLiteral("NET-0004"))
                                 && core->devices()->findDevice(QStringLiteral("NET-0004"))->online,
                             kWaitMs);
    QVERIFY(!m_log->contains(QStringLiteral("[TCP] 网络设备链路断开")));
    hub.dropLink(HubLink::Tcp);
    QTRY_VERIFY_WITH_TIMEOUT(!core->devices()->findDevice(QStringLiteral("NET-0004"))->online, kWaitMs);
    QVERIFY(m_log->contains(QStringLiteral("[TCP] 网络设备链路断开 NET-0004")));
}

void HubCoreNetworkTest::hubWithoutSerialNumberIsKeyedByItsEndpoint()
{
    HubEmulator hub(networkHub(QString()));
    QVERIFY(hub.listenUdp(5001, QStringLiteral("127.0.0.2")));
    HubCore *core = startCore(noSerialPort(m_dir));
    const QString key = QStringLiteral("127.0.0.2:5001");
    QTRY_VERIFY_WITH_TIMEOUT(core->devices()->findDevice(key), kWaitMs);
    QCOMPARE(core->devices()->findDevice(key)->address, key);
    QCOMPARE(core->devices()->findDevice(key)->name, key);
    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("[UDP] 接入设备 127.0.0.2:5001 端点 127.0.0.2 5001")),
                             kWaitMs);
}

void HubCoreNetworkTest::hubOnUsbIgnoresItsOwnAnnouncements()
{
    // One hub on USB and on the network at once: its discovery answers are not
    // registered and its network link is never attached.
    HubEmulator hub(networkHub(QStringLiteral("BOTH-0001")));
    const QString port = m_dir.filePath(QStringLiteral("ttyHUB1"));
    QVERIFY(hub.openSerial(port));
    HubCore *core = startCore(port);
    QTRY_VERIFY_WITH_TIMEOUT(core->devices()->findDevice(port), kWaitMs);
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
    QCOMPARE(core->devices()->devices().size(), 1);
    QVERIFY(!core->devices()->findDevice(QStringLiteral("BOTH-0001")));
    QVERIFY(!m_log->contains(QStringLiteral("[UDP] 接入设备")));
    QVERIFY(!core->isTcpListening());
}

void HubCoreNetworkTest::switchOffLostAtTheHandOverToUsbReachesTheHub()
{
    // Regression: a switch-off still waiting on a hub's network link when its
    // USB link took over went with the parked link, neither kept nor
    // reported, and the hub kept the channel powered. Two emulated hubs of
    // one serial number stand for the one hub's two links.
    const QString key = QStringLiteral("HAND-0001");
    HubEmulator network(networkHub(key));
    QString error;
    QVERIFY2(network.listenUdp(5001, QStringLiteral("127.0.0.2"), &error), qPrintable(error));
    const QString port = m_dir.filePath(QStringLiteral("ttyHAND"));
    HubCore *core = startCore(port);
    QTRY_VERIFY_WITH_TIMEOUT(core->devices()->findDevice(key) && core->devices()->findDevice(key)->online, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(core->tags()->isPowerOn(key, QStringLiteral("CH1")), kWaitMs);

    // The network link answers nothing for now: the switch-off stays behind
    // a poll until the USB link takes over.
    network.setSilent(true);
    QVERIFY(core->tags()->setPower(key, QStringLiteral("CH1"), false));
    HubEmulator usb(networkHub(key));
    QVERIFY2(usb.openSerial(port, &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(core->devices()->findDevice(port) && core->devices()->findDevice(port)->online, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!core->devices()->findDevice(key)->online, kWaitMs);

    QTRY_VERIFY_WITH_TIMEOUT(!usb.config().power.at(0), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(core->tags()->switchOffWait(key, QStringLiteral("CH1")), SwitchOffWait::None, kWaitMs);
}

void HubCoreNetworkTest::theParkedLinkAHubDialledInAgainBesideEndsWithoutTakingItAway()
{
    // Regression: a hub announced over the network and then served over
    // USB, its network link parked, lost power, was unplugged and dialled in
    // again over the network while its parked link was still open. When that
    // old link closed later (a reset from the rebooted hub, or TCP's
    // retransmission limit), the hub was taken offline although its new link
    // served it, and a switch failed with "no-session".
    HubConfig config = networkHub(QStringLiteral("BACK-0001"));
    config.power[1] = true;
    HubEmulator usb(config);
    const QString port = m_dir.filePath(QStringLiteral("ttyBACK1"));
    QVERIFY(usb.openSerial(port));
    HubBackOnANewLink back(HubBackOnANewLink::Way::RedialsWhileItsParkedLinkIsOpen, usb, port,
                           noSerialPort(m_dir));
    StartupOptions options = optionsWithPort(back.serialPort());
    options.tcpPort = back.tcpPort();
    m_core = new HubCore(options, nullptr, {}, back.masterClock());
    m_core->start();
    QSignalSpy closed(m_core->master()->findChild<TcpServerTransport *>(), &TcpServerTransport::connectionClosed);
    QVERIFY(back.up(*m_core, kWaitMs));
    QVERIFY(back.silentThenBack(*m_core, kWaitMs));

    // The old link closes (at the latest now: the hub ends it itself).
    const QString key = back.key();
    QSignalSpy gone(m_core->master(), &ModbusMaster::deviceGone);
    m_log->clear();
    back.firstOnTheNetwork()->disconnectTcp();
    QVERIFY(back.firstOnTheNetwork()->waitForLink(HubLink::Tcp, false, kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(!closed.isEmpty(), kWaitMs);
    QTest::qWait(200);
    QCOMPARE(gone.size(), 0);
    QVERIFY(!m_log->contains(QStringLiteral("[TCP] 网络设备链路断开")));
    QVERIFY(m_core->devices()->findDevice(key)->online);
    QVERIFY(m_core->master()->hasSession(key));

    // A switch asked under the key reaches the hub on its new link.
    SwitchAsks asked;
    QVERIFY(m_core->tags()->setPower(key, QStringLiteral("CH2"), false, &asked));
    QTRY_COMPARE_WITH_TIMEOUT(m_core->tags()->switchOutcome(asked.first()).state, SwitchState::Delivered, kWaitMs);
    QVERIFY(!back.hub().config().power.at(1));
    QVERIFY(!m_log->contains(QStringLiteral("原因= no-session")));
}

void HubCoreNetworkTest::theWordThatAHubStoppedAnsweringEndsWithItsLink()
{
    // A network hub without a serial number is keyed by its address and its
    // own port: a key that never comes back. Regression: the model kept the
    // master's word that such a hub had stopped answering after its link
    // closed, one entry for every link that fell silent and then closed.
    HubConfig config = networkHub(QString());
    config.tcpReconnectMs = 0;
    HubEmulator hub(config);
    auto masterMs = std::make_shared<std::atomic<qint64>>(1'000'000);
    StartupOptions options = optionsWithPort(noSerialPort(m_dir));
    options.tcpPort = freeTcpPort();
    m_core = new HubCore(options, nullptr, {}, [masterMs] { return masterMs->load(); });
    m_core->start();
    QVERIFY(m_core->setTcpServerEnabled(true));
    hub.connectTcp(QStringLiteral("127.0.0.1"), options.tcpPort);
    QTRY_VERIFY_WITH_TIMEOUT(!onlineKey(QStringLiteral("127.0.0.1:")).isEmpty(), kWaitMs);
    const QString key = onlineKey(QStringLiteral("127.0.0.1:"));
    const TagDatabase *tags = m_core->tags();
    QVERIFY(tags->hubAnswering(key));

    hub.setFrozen(true);
    for (int i = 0; i < 40 && tags->hubAnswering(key); ++i) {
        *masterMs += ModbusMaster::LineQuietMs;
        QTest::qWait(2 * ModbusMaster::WatchdogIntervalMs);
    }
    QVERIFY(!tags->hubAnswering(key));
    hub.disconnectTcp();
    QTRY_VERIFY_WITH_TIMEOUT(!m_core->devices()->findDevice(key)->online, kWaitMs);
    QVERIFY(tags->hubAnswering(key));
}

void HubCoreNetworkTest::tcpServerStopsAndStarts()
{
    HubCore *core = startCore(noSerialPort(m_dir));
    QSignalSpy listening(core, &HubCore::tcpListeningChanged);
    QVERIFY(core->setTcpServerEnabled(true));
    QVERIFY(core->isTcpListening());
    QVERIFY(m_log->contains(QStringLiteral("[TCP] 监听端口 5000")));
    QVERIFY(core->setTcpServerEnabled(false));
    QVERIFY(!core->isTcpListening());
    QVERIFY(m_log->contains(QStringLiteral("[TCP] 服务已停止")));
    QCOMPARE(listening.count(), 2);

    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::Any, 5000));
    QVERIFY(!core->setTcpServerEnabled(true));
    QVERIFY(m_log->contains(QStringLiteral("[TCP] 监听失败（端口可能被占用）")));
    QVERIFY(!core->isTcpListening());
    QCOMPARE(listening.count(), 2);
}

void HubCoreNetworkTest::failedAutomaticListenIsLoggedAndShown()
{
    // Regression: a failed automatic listen during an attachment was silent.
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::Any, 5000));
    HubEmulator hub(networkHub(QStringLiteral("NET-0002")));
    HubCore *core = startCore(noSerialPort(m_dir));
    // The missing serial port is reported first, so that the hint asserted
    // below is the listen's.
    QTRY_VERIFY_WITH_TIMEOUT(core->connectionHint().startsWith(QStringLiteral("串口打不开")), kWaitMs);
    QVERIFY(hub.listenUdp(5001, QStringLiteral("127.0.0.2")));

    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("[UDP] 接入设备 NET-0002")), kWaitMs);
    QVERIFY(m_log->contains(QStringLiteral("[TCP] 自动监听端口 5000 失败（端口可能被占用）")));
    QCOMPARE(core->connectionHint(), QStringLiteral("自动监听端口 5000 失败（端口可能被占用）"));
    QVERIFY(!core->isTcpListening());
    // The hub was still told where to connect.
    QTRY_VERIFY_WITH_TIMEOUT(squatter.hasPendingConnections() || squatter.waitForNewConnection(100),
                             kWaitMs);
}

void HubCoreNetworkTest::hubWithoutSerialNumberGetsItsSwitchOffOnItsNextConnection()
{
    // Regression: a network hub without a serial number is keyed by its
    // address and the source port of its connection, which is another one
    // at every connection. A switch-off kept for it while it was away never
    // reached it, was announced at every start and never left the file.
    HubCore *core = startCore(noSerialPort(m_dir));
    QVERIFY(core->setTcpServerEnabled(true));
    HubEmulator hub(networkHub(QString()));
    hub.connectTcp(QStringLiteral("127.0.0.1"), core->tcpPort());
    const QString peer = QStringLiteral("127.0.0.1:");
    QTRY_VERIFY_WITH_TIMEOUT(!onlineKey(peer).isEmpty(), kWaitMs);
    const QString first = onlineKey(peer);
    QTRY_VERIFY_WITH_TIMEOUT(core->tags()->isPowerOn(first, QStringLiteral("CH1")), kWaitMs);

    hub.disconnectTcp();
    QTRY_VERIFY_WITH_TIMEOUT(!core->devices()->findDevice(first)->online, kWaitMs);
    QVERIFY(core->tags()->setPower(first, QStringLiteral("CH1"), false));
    QCOMPARE(core->tags()->switchOffWait(first, QStringLiteral("CH1")), SwitchOffWait::HubReturn);

    hub.connectTcp(QStringLiteral("127.0.0.1"), core->tcpPort());
    QTRY_VERIFY_WITH_TIMEOUT(!onlineKey(peer).isEmpty(), kWaitMs);
    const QString second = onlineKey(peer);
    QVERIFY(second != first);
    QTRY_VERIFY_WITH_TIMEOUT(!hub.config().power.at(0), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(core->tags()->switchOffWait(first, QStringLiteral("CH1")), SwitchOffWait::None,
                              kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("[Modbus] 保留的关断已送达 设备= %1 链路= %2 通道= CH1 目标= 0")
                                                 .arg(first, second)),
                             kWaitMs);
    const QString file = Persistence::dataFilePath(QLatin1String(HubCore::SwitchOffFile));
    QTRY_VERIFY_WITH_TIMEOUT(
        Persistence::readJsonObject(file).value(QStringLiteral("switchOffs")).toArray().isEmpty(), kWaitMs);
}

void HubCoreNetworkTest::hubWhosePortAnotherHubTookGetsItsSwitchOffOverTheNetwork()
{
    // Regression: hub A's switch-off, kept while A was away from its USB
    // port, went out on another link of A only while that port was free.
    // With hub B plugged into it (two hubs swapping their ports after a
    // re-plug), A got it over the network only once B left, and B's user
    // was told the original hub was away while A was connected.
    const QString port = m_dir.filePath(QStringLiteral("ttyTAKEN"));
    HubCore *core = startCore(port);
    QVERIFY(core->setTcpServerEnabled(true));
    HubConfig configA = fourChannelHub();
    configA.serialNumber = QStringLiteral("EMU-A");
    HubConfig configB = fourChannelHub();
    configB.serialNumber = QStringLiteral("EMU-B");
    HubEmulator a(configA);
    QVERIFY(a.openSerial(port));
    TagDatabase *tags = core->tags();
    const auto online = [&](const QString &key, const QString &serialNumber) {
        const Device *device = core->devices()->findDevice(key);
        return device && device->online && device->serialNumber == serialNumber;
    };
    QTRY_VERIFY_WITH_TIMEOUT(online(port, configA.serialNumber) && tags->isPowerOn(port, QStringLiteral("CH1")),
                             kWaitMs);
    a.dropLink(HubLink::Serial);
    QTRY_VERIFY_WITH_TIMEOUT(!core->devices()->findDevice(port)->online, kWaitMs);
    QVERIFY(tags->setPower(port, QStringLiteral("CH1"), false));

    // B takes A's port while A is nowhere: B's user hears of it.
    HubEmulator b(configB);
    QSignalSpy events(core->devices(), &DeviceManager::deviceEvent);
    QVERIFY(b.openSerial(port));
    QTRY_VERIFY_WITH_TIMEOUT(online(port, configB.serialNumber), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(eventTexts(events),
                              QStringList{QStringLiteral("接入的不是原设备（原序列号 EMU-A）：之前要求的关断 CH1 未发送，"
                                                         "待原设备恢复连接后再发")},
                              kWaitMs);

    // A is back over the network; for now it answers all but that switch-off.
    a.addFault(HubFault::noAnswer(5).at(0x0000));
    const int fromA = a.requestCount();
    a.connectTcp(QStringLiteral("127.0.0.1"), core->tcpPort());
    QTRY_VERIFY_WITH_TIMEOUT(online(configA.serialNumber, configA.serialNumber), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(coilWrite(a, 0x0000, false, fromA) >= 0, kWaitMs);
    QCOMPARE(tags->switchOffWait(configA.serialNumber, QStringLiteral("CH1")), SwitchOffWait::Confirmation);
    QCOMPARE(tags->switchOffWait(port, QStringLiteral("CH1")), SwitchOffWait::None); // B's channel

    // B re-plugged meanwhile is not told of A's switch-off: A is connected.
    events.clear();
    b.dropLink(HubLink::Serial);
    QTRY_VERIFY_WITH_TIMEOUT(!core->devices()->findDevice(port)->online, kWaitMs);
    const int fromB = b.requestCount();
    QVERIFY(b.openSerial(port));
    QTRY_VERIFY_WITH_TIMEOUT(online(port, configB.serialNumber), kWaitMs);
    QVERIFY(b.waitForRequest(3, 0x1000, fromB, kWaitMs) >= 0);
    QVERIFY(eventTexts(events).filter(QStringLiteral("接入的不是原设备")).isEmpty());

    a.clearFaults();
    QTRY_VERIFY_WITH_TIMEOUT(!a.config().power.at(0), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(tags->switchOffWait(configA.serialNumber, QStringLiteral("CH1")), SwitchOffWait::None,
                              kWaitMs);
    QVERIFY(b.config().power.at(0));
    QCOMPARE(coilWrite(b, 0x0000, false, 0), -1);
}

void HubCoreNetworkTest::switchAskedUnderAParkedKeyGoesOutOverUsb_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<bool>("on");
    // The hub loses the reply to it, and a switch-on of the channel is asked
    // under the USB key 150 ms later.
    QTest::addColumn<bool>("switchOnOverUsbAfter");
    QTest::addColumn<bool>("hubEndsOn");
    QTest::addColumn<SwitchState>("outcome");

    QTest::newRow("switch-off") << 0 << false << false << false << SwitchState::Delivered;
    QTest::newRow("switch-on") << 1 << true << false << true << SwitchState::Delivered;
    QTest::newRow("switch-off, then a switch-on over USB") << 0 << false << true << true << SwitchState::Replaced;
}

void HubCoreNetworkTest::switchAskedUnderAParkedKeyGoesOutOverUsb()
{
    // Regression: a switch asked under the key of the hub's parked network
    // link (a schedule or a flow does so while that key reads offline) went
    // out on the parked link. With its reply lost, the parked link sent it
    // twice more after a switch-on the user asked under the USB key, and
    // the hub ended off. Now it goes out over USB, and the hub's answer
    // there is its outcome.
    QFETCH(int, channel);
    QFETCH(bool, on);
    QFETCH(bool, switchOnOverUsbAfter);
    QFETCH(bool, hubEndsOn);
    QFETCH(SwitchState, outcome);
    const QString key = QStringLiteral("PARK-0001");
    HubEmulator hub(networkHub(key));
    const QString port = m_dir.filePath(QStringLiteral("ttyPARK"));
    QVERIFY(parkedOnTheNetwork(hub, port));
    TagDatabase *tags = m_core->tags();
    const QString channelId = QStringLiteral("CH%1").arg(channel + 1);
    QCOMPARE(hub.config().power.at(channel), !on);

    if (switchOnOverUsbAfter)
        hub.addFault(HubFault::replyLost(5).at(channel).limit(1));
    const int from = hub.requestCount();
    SwitchAsks asked;
    QVERIFY(tags->setPower(key, channelId, on, &asked));
    QVERIFY(m_log->contains(QStringLiteral("[Modbus] 链路待命，切换经同一设备的在用链路发送 设备= %1 链路= %2 通道= %3 "
                                           "目标= 0 请求= %4")
                                .arg(key, port, channelId, on ? QStringLiteral("true") : QStringLiteral("false"))));
    SwitchAsks later;
    if (switchOnOverUsbAfter) {
        QVERIFY(hub.waitForRequest(5, quint16(channel), from, kWaitMs) >= 0);
        QTest::qWait(150);
        QVERIFY(tags->setPower(port, channelId, true, &later));
        QTRY_COMPARE_WITH_TIMEOUT(tags->switchOutcome(later.first()).state, SwitchState::Delivered, kWaitMs);
    }
    QTRY_COMPARE_WITH_TIMEOUT(tags->switchOutcome(asked.first()).state, outcome, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(hub.config().power.at(channel), hubEndsOn, kWaitMs);

    // Once the parked link is probed nothing is on its way there: nothing
    // went out on it, and the hub still holds the newest request.
    const int settled = hub.requestCount();
    QVERIFY(hub.waitUntil([&] { return hub.findRequest(HubLink::Tcp, 3, 0x0000, settled) >= 0; }, kWaitMs));
    QCOMPARE(coilWritesOn(hub, HubLink::Tcp, quint16(channel), from), 0);
    QVERIFY(coilWritesOn(hub, HubLink::Serial, quint16(channel), from) > 0);
    QCOMPARE(hub.config().power.at(channel), hubEndsOn);
    QCOMPARE(tags->switchOffWait(key, channelId), SwitchOffWait::None);
}

void HubCoreNetworkTest::switchAskedUnderAParkedKeyWithoutALiveLinkWaitsForTheHub()
{
    // The hub's USB link is gone and its network link still parked (its
    // probes go unanswered): a switch asked under the network key is
    // handled as for a key without a session. The switch-off is kept and
    // goes out once the network link is back; the switch-on fails and is
    // put back. Nothing goes out on the parked link meanwhile.
    const QString key = QStringLiteral("PARK-0002");
    HubEmulator hub(networkHub(key));
    const QString port = m_dir.filePath(QStringLiteral("ttyPARK2"));
    QVERIFY(parkedOnTheNetwork(hub, port));
    TagDatabase *tags = m_core->tags();
    hub.addFault(HubFault::noAnswer(3).at(0x0000));
    hub.dropLink(HubLink::Serial);
    QTRY_VERIFY_WITH_TIMEOUT(!m_core->devices()->findDevice(port)->online, kWaitMs);
    QVERIFY(m_core->master()->isParked(key));

    const int from = hub.requestCount();
    SwitchAsks off;
    SwitchAsks on;
    QVERIFY(tags->setPower(key, QStringLiteral("CH1"), false, &off));
    QVERIFY(tags->setPower(key, QStringLiteral("CH2"), true, &on));
    QVERIFY(m_log->contains(
        QStringLiteral("[Modbus] 设备未连接，关断已保留，恢复连接后补发 设备= %1 通道= CH1 目标= 0").arg(key)));
    QVERIFY(m_log->contains(
        QStringLiteral("[Modbus] 写失败 设备= %1 通道= CH2 目标= 0 请求= true 原因= no-session").arg(key)));
    QCOMPARE(tags->switchOutcome(off.first()).state, SwitchState::AwaitingHub);
    QCOMPARE(tags->switchOutcome(on.first()).state, SwitchState::NotCarriedOut);
    QVERIFY(!tags->isPowerOn(key, QStringLiteral("CH2")));
    QVERIFY(hub.waitUntil([&] { return hub.findRequest(HubLink::Tcp, 3, 0x0000, from) >= 0; }, kWaitMs));
    QCOMPARE(coilWritesOn(hub, HubLink::Tcp, 0x0000, from) + coilWritesOn(hub, HubLink::Tcp, 0x0001, from), 0);

    // The network link is back: the kept switch-off goes out there.
    hub.clearFaults();
    QTRY_VERIFY_WITH_TIMEOUT(m_core->devices()->findDevice(key)->online, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(tags->switchOutcome(off.first()).state, SwitchState::Delivered, kWaitMs);
    QVERIFY(!hub.config().power.at(0));
    QVERIFY(!hub.config().power.at(1));
}

void HubCoreNetworkTest::switchAskedUnderAParkedKeyThatTheHubRefusesIsPutBack()
{
    // A switch-on asked under the parked key goes out over USB, where the
    // hub refuses it. Regression: the parked key, which reads nothing back
    // while parked, kept showing the channel on.
    const QString key = QStringLiteral("PARK-0003");
    HubEmulator hub(networkHub(key));
    const QString port = m_dir.filePath(QStringLiteral("ttyPARK3"));
    QVERIFY(parkedOnTheNetwork(hub, port));
    TagDatabase *tags = m_core->tags();
    QVERIFY(!hub.config().power.at(1));
    hub.addFault(HubFault::exception(4, 5).at(0x0001).limit(1));
    SwitchAsks asked;
    QVERIFY(tags->setPower(key, QStringLiteral("CH2"), true, &asked));
    QVERIFY(tags->isPowerOn(key, QStringLiteral("CH2")));
    QTRY_COMPARE_WITH_TIMEOUT(tags->switchOutcome(asked.first()).state, SwitchState::NotCarriedOut, kWaitMs);
    QVERIFY(!tags->isPowerOn(key, QStringLiteral("CH2")));
    QVERIFY(!tags->isPowerOn(port, QStringLiteral("CH2")));
    QVERIFY(!hub.config().power.at(1));
}

void HubCoreNetworkTest::keptSwitchOffDeliveredOverAnotherKeysLinkIsLogged()
{
    // A switch-off asked under the network key of a hub that is on USB only
    // now waits for a link to take it, and goes out over USB. Regression:
    // acknowledged there at its first attempt, it was not logged delivered
    // (it had missed no attempt of its own).
    const QString key = QStringLiteral("KEPT-0001");
    HubEmulator hub(networkHub(key));
    const QString port = m_dir.filePath(QStringLiteral("ttyKEPT"));
    HubCore *core = startCore(port);
    QVERIFY(core->setTcpServerEnabled(true));
    hub.connectTcp(QStringLiteral("127.0.0.1"), core->tcpPort());
    QTRY_VERIFY_WITH_TIMEOUT(core->devices()->findDevice(key) && core->devices()->findDevice(key)->online, kWaitMs);
    hub.disconnectTcp();
    QTRY_VERIFY_WITH_TIMEOUT(!core->devices()->findDevice(key)->online, kWaitMs);
    QVERIFY(hub.openSerial(port));
    QTRY_VERIFY_WITH_TIMEOUT(core->devices()->findDevice(port) && core->devices()->findDevice(port)->online
                                 && core->tags()->isPowerOn(port, QStringLiteral("CH1")),
                             kWaitMs);

    SwitchAsks asked;
    QVERIFY(core->tags()->setPower(key, QStringLiteral("CH1"), false, &asked));
    QTRY_COMPARE_WITH_TIMEOUT(core->tags()->switchOutcome(asked.first()).state, SwitchState::Delivered, kWaitMs);
    QVERIFY(!hub.config().power.at(0));
    QCOMPARE(m_log->count(QStringLiteral("[Modbus] 保留的关断已送达 设备= %1 链路= %2 通道= CH1 目标= 0").arg(key, port)), 1);
}

QTEST_GUILESS_MAIN(HubCoreNetworkTest)
#include "tst_hubcorenetwork.moc"

void HubCoreNetworkTest::discoveredEntryOfAHubWithoutSerialNumber()
{
    // A network hub without a serial number has two entries: the one
    // discovery registers ("address:5001") and its TCP session's
    // ("address:source port"). Regressions: the discovered entry looked
    // switchable; a switch-on from it, failing with no session, left a
    // data-line switch-off behind that then went out over the session's
    // link; and a switch-off asked under it and acknowledged over that link
    // was never settled while the session's entry held an older switch-on,
    // and was sent again every second.
    HubEmulator hub(networkHub(QString()));
    QString error;
    QVERIFY2(hub.listenUdp(5001, QStringLiteral("127.0.0.1"), &error), qPrintable(error));
    HubCore *core = new HubCore(optionsWithPort(noSerialPort(m_dir)));
    m_core = core;
    const QString discovered = QStringLiteral("127.0.0.1:5001");
    bool offlineAtRegistration = false;
    connect(core->tags(), &TagDatabase::channelsChanged, this, [&](const QString &key) {
        if (key == discovered)
            offlineAtRegistration = !core->tags()->isOnline(key, QStringLiteral("CH1"));
    });
    core->start();
    QTRY_VERIFY_WITH_TIMEOUT(core->devices()->findDevice(discovered), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!onlineKey(QStringLiteral("127.0.0.1:")).isEmpty(), kWaitMs);
    const QString live = onlineKey(QStringLiteral("127.0.0.1:"));
    QVERIFY(live != discovered);
    QTRY_VERIFY_WITH_TIMEOUT(core->tags()->isPowerOn(live, QStringLiteral("CH1")), kWaitMs);
    // 1. No link under the discovered key: its channels are offline.
    QVERIFY(offlineAtRegistration);
    QVERIFY(!core->tags()->isOnline(discovered, QStringLiteral("CH1")));
    QVERIFY(core->tags()->isOnline(live, QStringLiteral("CH1")));

    // 2. A switch-on there fails at once and is put back; the data line
    // then asked on is told off, but it is no switch-off anybody asked: with
    // no link under the key nothing is written, and nothing is kept.
    QVERIFY(core->tags()->setDataLine(live, QStringLiteral("CH1"), true));
    QTRY_VERIFY_WITH_TIMEOUT(hub.config().dataLine.at(0), kWaitMs);
    const int from = hub.requestCount();
    QVERIFY(core->tags()->setPower(discovered, QStringLiteral("CH2"), true));
    QTRY_VERIFY_WITH_TIMEOUT(!core->tags()->isPowerOn(discovered, QStringLiteral("CH2")), kWaitMs);
    QSignalSpy dataLineAsked(core->tags(), &TagDatabase::dataLineChanged);
    QVERIFY(core->tags()->setDataLine(discovered, QStringLiteral("CH2"), true));
    QCOMPARE(dataLineAsked.size(), 1);
    QCOMPARE(dataLineAsked.first(), (QVariantList{discovered, QStringLiteral("CH2"), false}));
    QTest::qWait(1500); // two retry checks of kept switch-offs
    const auto writes = [&](int since) {
        int n = 0;
        const QList<HubRequest> requests = hub.requests();
        for (int i = since; i < requests.size(); ++i)
            n += requests.at(i).functionCode == 5 ? 1 : 0;
        return n;
    };
    QCOMPARE(writes(from), 0);
    QVERIFY(core->tags()->editSwitchOffs([](SwitchOffOutbox &outbox) { return outbox.isEmpty(); }));
    QVERIFY(!m_log->contains(QStringLiteral("关断已保留")));
    QVERIFY(hub.config().dataLine.at(0));

    // 3. A switch-off asked under the discovered entry goes out over the
    // session's link and settles on its acknowledgement, although the
    // session's entry asked an older switch-on of the data line.
    SwitchAsks asked;
    QVERIFY(core->tags()->setDataLine(discovered, QStringLiteral("CH1"), false, &asked));
    QCOMPARE(asked.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!hub.config().dataLine.at(0), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(core->tags()->switchOutcome(asked.first()).state, SwitchState::Delivered, kWaitMs);
    QVERIFY(core->tags()->editSwitchOffs([](SwitchOffOutbox &outbox) { return outbox.isEmpty(); }));
    const int sent = writes(from);
    QTest::qWait(2500);
    QCOMPARE(writes(from), sent);
}
