// UDP discovery inside the test's private network namespace (loopback with a
// broadcast route): hub emulators answer the probe on the discovery port and
// act on the attach and detach datagrams; a plain socket plays a hub where the
// test needs answers that no well-behaved hub sends. Answers are framed with
// the emulator's own CRC code, not the console's.

#include "HubEmulator.h"
#include "HubUdpResponder.h"
#include "TcpServerTransport.h"
#include "UdpDiscovery.h"

#include <QNetworkAddressEntry>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QTcpServer>
#include <QUdpSocket>
#include <QtTest>

namespace {

using Identity = UdpDiscovery::DiscoveredIdentity;

// A Modbus RTU read: unit 1, function 3, start register 0, count 0x001D (29), then the CRC with
// its low byte first. The tests expect these exact bytes on the discovery port, and the attach
// test sends them again over TCP.
const QByteArray Probe = QByteArray::fromHex("01030000001D85C3");

// Supplies the identity an emulated hub reports. The discovery test compares these same values
// after they have travelled through registers and back, so a change here must be matched there.
// Only the serial number varies, which lets tests tell several hubs apart.
HubConfig hubConfig(const QString &serial)
{
    HubConfig config;
    config.channelCount = 6;
    config.serialNumber = serial;
    config.firmwareVersion = QStringLiteral("2.3.1");
    config.hardwareVersion = QStringLiteral("HW-B");
    config.voltageFullScaleMv = 24000;
    config.currentFullScaleMa = 5000;
    return config;
}

// Text bytes two per register, high byte first, padded with blanks.
QList<quint16> textRegisters(const QByteArray &text, int bytes)
{
    // Longer text is cut first, so the padding length below cannot go negative. The byte count
    // must be even, because the loop takes bytes in pairs: "HW-Z" in 16 bytes becomes 0x4857,
    // 0x2D5A and six registers of 0x2020.
    QByteArray raw = text.left(bytes);
    raw.append(QByteArray(bytes - raw.size(), ' '));
    QList<quint16> registers;
    // The cast to quint8 comes before the shift and the OR because char may be signed; a byte of
    // 0x80 or more would otherwise sign-extend and overwrite the high half of the register.
    for (int i = 0; i < bytes; i += 2)
        registers.append(quint16(quint8(raw[i]) << 8 | quint8(raw[i + 1])));
    return registers;
}

// The inverse of textRegisters: each register gives its high byte, then its low byte. Padding
// blanks are kept, so callers have to compare against padded text.
QByteArray registerBytes(const QList<quint16> &registers)
{
    QByteArray raw;
    for (quint16 reg : registers)
        raw += char(reg >> 8), raw += char(reg & 0xFF);
    return raw;
}

// Builds exactly the 29 registers the probe asks for: three leading ones, three texts of eight
// registers each, and the two ranges (3 + 24 + 2). Only the channel count varies, so a test can
// tell by that number which answer it received.
QList<quint16> identityRegisters(quint16 channels)
{
    QList<quint16> registers{0x4856, 0, channels};
    registers += textRegisters("SN-RAW-1", 16);
    registers += textRegisters("9.9.9", 16);
    registers += textRegisters("HW-Z", 16);
    registers += {12000, 3000};
    return registers;
}

// Works on its own copy of the body, which must not carry a CRC yet. The checksum is taken before
// anything is appended and goes on low byte first, the Modbus RTU order. Tests use it to give a
// damaged frame a valid CRC, so that the damage itself is the only thing wrong.
QByteArray withCrc(QByteArray body)
{
    const quint16 crc = HubUdpResponder::crc16(body);
    body.append(char(crc & 0xFF));
    body.append(char(crc >> 8));
    return body;
}

// A hub played by a plain socket on a port of its own: the console is told to
// probe that port.
struct RawHub
{
    QUdpSocket socket;
    QHostAddress console;
    quint16 consolePort = 0;

    // Port 0 lets the system choose, so port() is meaningful only after this has succeeded; the
    // test has to open the hub before it constructs the discovery object with that port.
    bool open() { return socket.bind(QHostAddress::AnyIPv4, 0); }
    quint16 port() const { return socket.localPort(); }

    // Takes one datagram and remembers its sender, which is where answer() writes; a test must
    // therefore receive the probe before it answers. Returns an empty array if nothing arrives
    // within three seconds, which then fails the caller's comparison with the probe.
    QByteArray receive()
    {
        if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(3000))
            return {};
        QByteArray datagram(int(socket.pendingDatagramSize()), '\0');
        socket.readDatagram(datagram.data(), datagram.size(), &console, &consolePort);
        return datagram;
    }
    void answer(const QByteArray &datagram) { socket.writeDatagram(datagram, console, consolePort); }
};

} // namespace

class TestUdpDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void probeFindsHubOnDiscoveryPort();
    void everyHubAnswersOneProbe();
    void attachBringsHubToServerAndDetachReleasesIt();

    void answersAreChecked_data();
    void answersAreChecked();
    void bindOnce();
    void localIPv4OnLoopbackOnly();
    void hubIsToldTheAddressOnItsSubnet_data();
    void hubIsToldTheAddressOnItsSubnet();
};

void TestUdpDiscovery::initTestCase()
{
    // The probe is a broadcast: only ever inside a private network namespace.
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces()) {
        // Interfaces that are down do not count. A skip raised in initTestCase skips the whole
        // class, so no probe leaves the machine from a normal network setup.
        if (i.flags().testFlag(QNetworkInterface::IsUp) && !i.flags().testFlag(QNetworkInterface::IsLoopBack))
            QSKIP("a network other than loopback is up: run inside unshare -n (./test.sh does)");
    }
}

void TestUdpDiscovery::probeFindsHubOnDiscoveryPort()
{
    HubEmulator hub(hubConfig(QStringLiteral("SN-TEST-0042")));
    QString error;
    QVERIFY2(hub.listenUdp(5001, QString(), &error), qPrintable(error));

    UdpDiscovery discovery(5001);
    // The spy is attached before the probe goes out, so an early answer cannot be missed; the
    // other tests keep the same order.
    QSignalSpy discovered(&discovery, &UdpDiscovery::deviceDiscovered);
    QVERIFY(discovery.bind());
    discovery.probe();
    QVERIFY(discovered.wait(5000));

    QVERIFY(hub.waitForRequests(1));
    const HubRequest probe = hub.requests().first();
    QCOMPARE(probe.link, HubLink::Udp);
    QCOMPARE(probe.frame.toHex(), Probe.toHex());

    const auto identity = discovered.at(0).at(0).value<Identity>();
    QCOMPARE(identity.deviceId, QStringLiteral("SN-TEST-0042"));
    QCOMPARE(identity.firmwareVersion, QStringLiteral("2.3.1"));
    QCOMPARE(identity.hardwareVersion, QStringLiteral("HW-B"));
    QCOMPARE(identity.channelCount, 6);
    QCOMPARE(identity.voltageRangeMv, quint16(24000));
    QCOMPARE(identity.currentRangeMa, quint16(5000));
    // The plain IPv4 text, not the "::ffff:" form a dual-stack socket reports.
    QCOMPARE(identity.address, QStringLiteral("127.0.0.1"));
    // The port the answer came from. Together with the address it is where the attach and detach
    // datagrams are sent later.
    QCOMPARE(identity.port, quint16(5001));
}

void TestUdpDiscovery::everyHubAnswersOneProbe()
{
    HubEmulator hubA(hubConfig(QStringLiteral("SN-A")));
    HubEmulator hubB(hubConfig(QStringLiteral("SN-B")));
    QString error;
    QVERIFY2(hubA.listenUdp(5001, QStringLiteral("127.0.0.2"), &error), qPrintable(error));
    QVERIFY2(hubB.listenUdp(5001, QStringLiteral("127.0.0.3"), &error), qPrintable(error));

    UdpDiscovery discovery(5001);
    QSignalSpy discovered(&discovery, &UdpDiscovery::deviceDiscovered);
    QVERIFY(discovery.bind());
    discovery.probe();
    QTRY_COMPARE_WITH_TIMEOUT(discovered.count(), 2, 5000);

    // Keyed by serial number because the two answers may arrive in either order.
    QMap<QString, QString> senders; // serial number -> address:port
    for (const auto &args : discovered) {
        const auto identity = args.at(0).value<Identity>();
        senders.insert(identity.deviceId, QStringLiteral("%1:%2").arg(identity.address).arg(identity.port));
    }
    QCOMPARE(senders.value(QStringLiteral("SN-A")), QStringLiteral("127.0.0.2:5001"));
    QCOMPARE(senders.value(QStringLiteral("SN-B")), QStringLiteral("127.0.0.3:5001"));
}

void TestUdpDiscovery::attachBringsHubToServerAndDetachReleasesIt()
{
    HubConfig config = hubConfig(QStringLiteral("SN-NET-7"));
    config.tcpReconnectMs = 0;
    HubEmulator hub(config);
    QString error;
    QVERIFY2(hub.listenUdp(5001, QString(), &error), qPrintable(error));

    TcpServerTransport server;
    // Set before the hub can connect, because a connection keeps the framing in force when it was
    // accepted. The probe bytes sent over TCP further down are an RTU frame.
    server.setRtuFraming(true);
    QVERIFY(server.listen(0));
    const quint16 serverPort = server.findChild<QTcpServer *>()->serverPort();
    QSignalSpy opened(&server, &TcpServerTransport::connectionOpened);
    QSignalSpy closed(&server, &TcpServerTransport::connectionClosed);
    QSignalSpy frames(&server, &TcpServerTransport::frameReceived);

    UdpDiscovery discovery(5001);
    QSignalSpy discovered(&discovery, &UdpDiscovery::deviceDiscovered);
    QVERIFY(discovery.bind());
    discovery.probe();
    QVERIFY(discovered.wait(5000));
    const auto identity = discovered.at(0).at(0).value<Identity>();

    const QString host = UdpDiscovery::localIPv4();
    // Sent back to the address and port the identity came from. The host is the console's own
    // address, and the port is the one the system gave the TCP server.
    discovery.pushServerAddress(identity.address, identity.port, host, serverPort);
    QVERIFY(opened.wait(5000));
    // The server sees the connection before the emulator's thread has taken
    // note of its own side of it.
    QTRY_VERIFY_WITH_TIMEOUT(hub.isTcpConnected(), 5000);

    // On the wire: the server address (port, then the host text in 16 bytes),
    // then command 3 to attach.
    const QList<HubRequest> log = hub.requests();
    // The probe is entry 0, the address write entry 1 and the attach command entry 2. The order
    // matters: the hub needs the address before it is told to connect.
    QCOMPARE(log.size(), 3);
    QVERIFY(log[1].is(16, 0x0202));
    QCOMPARE(log[1].count, quint16(9));
    QCOMPARE(log[1].values.first(), serverPort);
    QCOMPARE(registerBytes(log[1].values.mid(1)), host.toUtf8() + QByteArray(16 - host.size(), ' '));
    QVERIFY(log[2].is(6, 0x0200));
    QCOMPARE(log[2].values, QList<quint16>{3});

    // Frames flow over the hub's connection.
    const quintptr conn = opened.at(0).at(0).value<quintptr>();
    server.send(conn, Probe);
    QVERIFY(frames.wait(3000));
    QCOMPARE(frames.at(0).at(1).toByteArray().toHex(), hub.requests().last().reply.toHex());

    // Detaching also travels as a UDP datagram, to the same register as attach but with value 4,
    // and shows up as the server losing that very connection.
    discovery.sendDetach(identity.address, identity.port);
    QVERIFY(closed.wait(5000));
    QCOMPARE(closed.at(0).at(0).value<quintptr>(), conn);
    const HubRequest detach = hub.requests().last();
    QCOMPARE(detach.link, HubLink::Udp);
    QVERIFY(detach.is(6, 0x0200));
    QCOMPARE(detach.values, QList<quint16>{4});
}

void TestUdpDiscovery::answersAreChecked_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("channelCount"); // -1: nothing is discovered

    const QList<quint16> identity = identityRegisters(4);
    // An accepted reply: unit, function, byte count 58, 58 data bytes and the CRC, 63 bytes in
    // all. Most rejected rows change one property of such a reply.
    const QByteArray good = HubUdpResponder::readReply(1, identity);
    QTest::newRow("well-formed") << good << 4;
    QTest::newRow("channel count not clamped") << HubUdpResponder::readReply(1, identityRegisters(12)) << 12;
    QTest::newRow("more registers than needed") << HubUdpResponder::readReply(1, identity + QList<quint16>{7, 7}) << 4;

    QByteArray badCrc = good;
    badCrc[badCrc.size() - 1] = char(badCrc.back() ^ 0x01);
    QTest::newRow("wrong CRC") << badCrc << -1;
    QTest::newRow("unit 2") << HubUdpResponder::readReply(2, identity) << -1;
    // Dropping the last two bytes removes the old CRC; withCrc adds a matching one, so the row is
    // rejected for its function code and not for its checksum.
    QByteArray function4 = good.left(good.size() - 2);
    function4[1] = 4;
    QTest::newRow("function 4") << withCrc(function4) << -1;
    QTest::newRow("exception") << withCrc(QByteArray::fromHex("018302")) << -1;
    // One register short of the 29 a complete identity needs. The row with 31 registers is the
    // opposite case: it is accepted and the surplus ignored.
    QTest::newRow("28 registers") << HubUdpResponder::readReply(1, identity.mid(0, 28)) << -1;
    QByteArray oddCount = good.left(good.size() - 2);
    // The count says 57 while 58 data bytes follow, again under a valid CRC.
    oddCount[2] = char(oddCount[2] - 1);
    QTest::newRow("byte count not the data size") << withCrc(oddCount) << -1;
    QTest::newRow("too short") << QByteArray::fromHex("0103") << -1;
    QTest::newRow("write echo") << withCrc(QByteArray::fromHex("011002020009")) << -1;
}

void TestUdpDiscovery::answersAreChecked()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, channelCount);

    RawHub hub;
    QVERIFY(hub.open());
    UdpDiscovery discovery(hub.port());
    QSignalSpy discovered(&discovery, &UdpDiscovery::deviceDiscovered);
    QVERIFY(discovery.bind());
    discovery.probe();
    QCOMPARE(hub.receive().toHex(), Probe.toHex());

    hub.answer(answer);
    // A well-formed identity after it shows the answer under test was read.
    hub.answer(HubUdpResponder::readReply(1, identityRegisters(1)));
    QTRY_VERIFY_WITH_TIMEOUT(!discovered.isEmpty(), 3000);
    QTest::qWait(100);

    // A rejected answer leaves only the follow-up, with channel count 1; an accepted one comes
    // first with its own count, 4 or 12, and the follow-up makes two. Both carry the same serial
    // number, so a repeated identity must be reported again, not suppressed.
    QCOMPARE(discovered.count(), channelCount < 0 ? 1 : 2);
    const auto identity = discovered.first().first().value<Identity>();
    QCOMPARE(identity.channelCount, channelCount < 0 ? 1 : channelCount);
    QCOMPARE(identity.deviceId, QStringLiteral("SN-RAW-1"));
    QCOMPARE(identity.firmwareVersion, QStringLiteral("9.9.9"));
    QCOMPARE(identity.hardwareVersion, QStringLiteral("HW-Z"));
    QCOMPARE(identity.voltageRangeMv, quint16(12000));
    QCOMPARE(identity.currentRangeMa, quint16(3000));
    QCOMPARE(identity.address, QStringLiteral("127.0.0.1"));
    QCOMPARE(identity.port, hub.port());
}

void TestUdpDiscovery::bindOnce()
{
    UdpDiscovery discovery(5001);
    QVERIFY(discovery.bind());
    auto *socket = discovery.findChild<QUdpSocket *>();
    QVERIFY(socket);
    const quint16 port = socket->localPort();
    QVERIFY(port != 0);
    // Binding again must succeed without moving the socket: hubs answer to the port the probe came
    // from, so a new port would lose answers still on their way.
    QVERIFY(discovery.bind());
    QCOMPARE(socket->localPort(), port);
}

void TestUdpDiscovery::localIPv4OnLoopbackOnly()
{
    // Inside the namespace loopback is the only network.
    QCOMPARE(UdpDiscovery::localIPv4(), QStringLiteral("127.0.0.1"));
}

void TestUdpDiscovery::hubIsToldTheAddressOnItsSubnet_data()
{
    // Regression: the hub was told the first non-loopback address, which on a
    // machine with Docker, a VPN or two networks is often one it cannot reach.
    QTest::addColumn<QStringList>("interfaces"); // "address/prefix", in the system's order
    QTest::addColumn<QString>("hub");
    QTest::addColumn<QString>("told");

    const QStringList machine{"127.0.0.1/8", "172.17.0.1/16", "10.8.0.6/24", "192.168.1.20/24",
                              "fe80::1/64"};
    QTest::newRow("LAN behind Docker and a VPN") << machine << "192.168.1.50" << "192.168.1.20";
    QTest::newRow("hub on the VPN") << machine << "10.8.0.77" << "10.8.0.6";
    QTest::newRow("hub as an IPv4-mapped address") << machine << "::ffff:192.168.1.50" << "192.168.1.20";
    QTest::newRow("no subnet holds it: the first") << machine << "203.0.113.9" << "172.17.0.1";
    QTest::newRow("hub on this machine") << machine << "127.0.0.2" << "127.0.0.1";
    QTest::newRow("narrow subnet") << QStringList{"192.168.1.20/30", "192.168.2.1/24"} << "192.168.1.50"
                                   << "192.168.1.20";
    QTest::newRow("loopback only") << QStringList{"127.0.0.1/8"} << "192.168.1.50" << "127.0.0.1";
    QTest::newRow("nothing at all") << QStringList{} << "192.168.1.50" << "127.0.0.1";
}

void TestUdpDiscovery::hubIsToldTheAddressOnItsSubnet()
{
    QFETCH(QStringList, interfaces);
    QFETCH(QString, hub);
    QFETCH(QString, told);
    QList<QNetworkAddressEntry> entries;
    for (const QString &text : interfaces) {
        const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(text);
        QNetworkAddressEntry entry;
        // parseSubnet yields the network prefix, not the interface's own address, so the address
        // is taken from the text before the slash and only the prefix length from the parsed pair.
        entry.setIp(QHostAddress(text.section(QLatin1Char('/'), 0, 0)));
        entry.setPrefixLength(subnet.second);
        entries.append(entry);
    }
    QCOMPARE(UdpDiscovery::localIPv4For(QHostAddress(hub), entries), told);
}

QTEST_GUILESS_MAIN(TestUdpDiscovery)
#include "tst_udpdiscovery.moc"
