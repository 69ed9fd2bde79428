// The emulator's discovery port: identity probe, server address, attach and
// detach datagrams. Runs inside the test's private network namespace.
#include "HubEmulator.h"
#include "ModbusTestMaster.h"
#include "TestHub.h"

#include <QNetworkInterface>
#include <QTest>
#include <QUdpSocket>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Unit 1, function 3, address 0, 0x001D = 29 registers, then the CRC: a plain RTU read request
// sent as one datagram.
const QByteArray kProbe = QByteArray::fromHex("01030000001D85C3");

QByteArray serverAddressDatagram(quint16 port, const QByteArray &host)
{
    // Function 16 to 0x0202 with nine registers, 0x12 = 18 data bytes: two for the port and 16 for
    // the host. The fixed counts hold only because the host is cut and then padded to exactly 16
    // bytes.
    QByteArray body = QByteArray::fromHex("01100202000912");
    // The port goes high byte first: 5001 is 0x1389 and travels as 13 89.
    body.append(char(port >> 8));
    body.append(char(port & 0xFF));
    QByteArray text = host.left(16);
    text.append(QByteArray(16 - text.size(), ' '));
    body.append(text);
    return rtuFrame(body);
}

QByteArray commandDatagram(quint16 code)
{
    // Function 6, one register at 0x0200. The tests here send code 1 (locate), 3 (attach) and 4
    // (detach).
    QByteArray body = QByteArray::fromHex("01060200");
    body.append(char(code >> 8));
    body.append(char(code & 0xFF));
    return rtuFrame(body);
}

// The sender is kept with the bytes so that a test can tell which hub answered and from which
// port.
struct Answer
{
    QByteArray bytes;
    QHostAddress from;
    quint16 port = 0;
};

// Collects datagrams until `wanted` have come or the time is up. Tests that expect silence ask for
// one more than they should get, so the call waits out the whole time and a late surplus answer is
// still caught.
QList<Answer> receive(QUdpSocket &socket, int wanted, int timeoutMs)
{
    QList<Answer> out;
    QElapsedTimer timer;
    timer.start();
    while (out.size() < wanted && timer.elapsed() < timeoutMs) {
        // Datagrams already queued are taken first; waiting is for new arrivals, with what is left
        // of the time.
        if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(int(timeoutMs - timer.elapsed())))
            break;
        // Drains the whole queue, so the result can hold more than `wanted`, and a size comparison
        // then shows the surplus.
        while (socket.hasPendingDatagrams()) {
            Answer a;
            a.bytes.resize(int(socket.pendingDatagramSize()));
            socket.readDatagram(a.bytes.data(), a.bytes.size(), &a.from, &a.port);
            out.append(a);
        }
    }
    return out;
}

} // namespace

// Each test builds its own hub and console socket, so the log and the request counts start from
// zero. Port 0 lets the system pick a free port, which udpPort() then tells.
class TestHubDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void probeIsAnsweredWithIdentity();
    void brokenDatagramsAreIgnored_data();
    void brokenDatagramsAreIgnored();
    void attachConnectsAndDetachLeaves();
    void silenceAndDropReachTheDiscoveryPort();
    void broadcastReachesEveryHub();
};

void TestHubDiscovery::probeIsAnsweredWithIdentity()
{
    HubEmulator hub(fourChannelHub());
    QVERIFY(hub.listenUdp(0));
    QUdpSocket console;
    QVERIFY(console.bind(QHostAddress::LocalHost, 0));
    console.writeDatagram(kProbe, QHostAddress::LocalHost, hub.udpPort());
    const QList<Answer> answers = receive(console, 1, 3000);
    QCOMPARE(answers.size(), 1);
    const Answer &a = answers.first();
    QCOMPARE(a.port, hub.udpPort());
    // Three header bytes, 29 registers of two bytes each, two CRC bytes: 63 in all.
    QCOMPARE(a.bytes.size(), 3 + 58 + 2);
    QCOMPARE(rtuFrame(a.bytes.left(a.bytes.size() - 2)), a.bytes); // CRC right
    // 0x3a is the byte count, 58.
    QCOMPARE(a.bytes.left(3).toHex(), QByteArray("01033a"));
    QList<quint16> regs;
    // Registers come high byte first, starting behind the three header bytes: bytes 3 and 4 make
    // register 0.
    for (int k = 0; k < 29; ++k)
        regs.append(quint16(quint8(a.bytes[3 + 2 * k]) << 8 | quint8(a.bytes[4 + 2 * k])));
    QCOMPARE(regs[0], quint16(0x4856));
    QCOMPARE(regs[2], quint16(4));
    // Each text takes 16 bytes, thus eight registers: the serial number fills 3 to 10 and the
    // firmware version starts at 11.
    QCOMPARE(decodeText(regs, 3, 16), QStringLiteral("SN-TEST-0042"));
    QCOMPARE(decodeText(regs, 11, 16), QStringLiteral("2.3.1"));
    QCOMPARE(regs[27], quint16(24000));

    // The hub works on its own thread, so the test waits for the log entry before it reads it.
    QVERIFY(hub.waitForRequests(1));
    QCOMPARE(hub.requests().first().link, HubLink::Udp);
    QCOMPARE(hub.requests().first().frame, kProbe);
}

void TestHubDiscovery::brokenDatagramsAreIgnored_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QByteArray badCrc = kProbe;
    // Byte 7 is the last CRC byte; flipping its lowest bit leaves the request itself intact.
    badCrc[7] = char(badCrc[7] ^ 1);
    QTest::newRow("bad crc") << badCrc;
    // The CRC is right here, so the unit number alone must make the hub ignore it.
    QTest::newRow("other unit") << rtuFrame(QByteArray::fromHex("02030000001D"));
    QTest::newRow("too short") << QByteArray::fromHex("0103");
}

void TestHubDiscovery::brokenDatagramsAreIgnored()
{
    QFETCH(QByteArray, datagram);
    HubEmulator hub(fourChannelHub());
    QVERIFY(hub.listenUdp(0));
    QUdpSocket console;
    QVERIFY(console.bind(QHostAddress::LocalHost, 0));
    console.writeDatagram(datagram, QHostAddress::LocalHost, hub.udpPort());
    console.writeDatagram(kProbe, QHostAddress::LocalHost, hub.udpPort());
    // Only the good probe behind it is answered and logged.
    QCOMPARE(receive(console, 2, 1000).size(), 1);
    QCOMPARE(hub.requestCount(), 1);
}

void TestHubDiscovery::attachConnectsAndDetachLeaves()
{
    TestServer server;
    QVERIFY(server.listen());
    HubConfig config = fourChannelHub();
    // Well inside the waits below for a connection that must not come, so
    // that a hub retrying after the detach would be caught.
    config.tcpReconnectMs = 200;
    HubEmulator hub(config);
    QVERIFY(hub.listenUdp(0));
    QUdpSocket console;
    QVERIFY(console.bind(QHostAddress::LocalHost, 0));

    // The address has to arrive before the attach command, which fails when no server address is
    // set.
    console.writeDatagram(serverAddressDatagram(server.port(), "127.0.0.1"), QHostAddress::LocalHost, hub.udpPort());
    console.writeDatagram(commandDatagram(3), QHostAddress::LocalHost, hub.udpPort());
    const int fd = acceptHub(server, hub);
    QVERIFY(fd >= 0);
    ModbusTestMaster master;
    QVERIFY(master.adoptSocket(fd, false));
    QList<quint16> id;
    QVERIFY(master.readRegisters(0, 29, &id));
    QList<quint16> status;
    // The status reads 0 while the command is pending, 150 ms in this configuration, so it is
    // polled until it turns 1.
    QTRY_VERIFY(master.readRegisters(0x0201, 1, &status) && status.first() == 1);

    // Told again while connected to that server, the hub keeps its connection.
    console.writeDatagram(serverAddressDatagram(server.port(), "127.0.0.1"), QHostAddress::LocalHost, hub.udpPort());
    console.writeDatagram(commandDatagram(3), QHostAddress::LocalHost, hub.udpPort());
    QVERIFY(hub.waitForRequests(4));
    QCOMPARE(server.accept(400), -1);
    QVERIFY(master.readRegisters(0, 29, &id));

    console.writeDatagram(commandDatagram(4), QHostAddress::LocalHost, hub.udpPort());
    QVERIFY(hub.waitForLink(HubLink::Tcp, false));
    char byte = 0;
    // The master still owns the descriptor; a recv of 0 means that the hub closed its end in an
    // orderly way.
    QCOMPARE(::recv(fd, &byte, 1, 0), ssize_t(0));
    QCOMPARE(server.accept(600), -1); // detached: no reconnection

    // The master's own reads over TCP are logged too, so only the first two entries and the last
    // have known places.
    const QList<HubRequest> log = hub.requests();
    QCOMPARE(log[0].link, HubLink::Udp);
    QVERIFY(log[0].is(16, 0x0202));
    QCOMPARE(log[0].values.first(), server.port());
    QVERIFY(log[1].is(6, 0x0200));
    QCOMPARE(log.last().link, HubLink::Udp);
    QCOMPARE(log.last().values, QList<quint16>{4});
}

void TestHubDiscovery::silenceAndDropReachTheDiscoveryPort()
{
    HubEmulator hub(fourChannelHub());
    QVERIFY(hub.listenUdp(0));
    // Noted before the drop, to compare with the port after the link is back.
    const quint16 port = hub.udpPort();
    QUdpSocket console;
    QVERIFY(console.bind(QHostAddress::LocalHost, 0));

    // A silent hub logs the probe and answers nothing.
    hub.setSilent(true);
    console.writeDatagram(kProbe, QHostAddress::LocalHost, port);
    // Once the probe is logged, the hub has seen it, so the silence that follows is not just a
    // slow delivery.
    QVERIFY(hub.waitForRequests(1));
    QVERIFY(!hub.requests().first().answered);
    QVERIFY(receive(console, 1, 300).isEmpty());
    hub.setSilent(false);

    // A dropped port hears nothing; it comes back on the same port.
    hub.dropLink(HubLink::Udp, 300);
    QVERIFY(!hub.isLinkUp(HubLink::Udp));
    console.writeDatagram(kProbe, QHostAddress::LocalHost, port);
    QVERIFY(hub.waitForLink(HubLink::Udp, true));
    QCOMPARE(hub.udpPort(), port);
    // The probe sent during the drop must not be answered late, and the count below stays at 1.
    QVERIFY(receive(console, 1, 300).isEmpty());
    QCOMPARE(hub.requestCount(), 1);
    console.writeDatagram(kProbe, QHostAddress::LocalHost, port);
    QCOMPARE(receive(console, 1, 3000).size(), 1);
    QCOMPARE(hub.requestCount(), 2);
}

void TestHubDiscovery::broadcastReachesEveryHub()
{
    // The probe is a broadcast: only ever inside a private network namespace.
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces()) {
        if (i.flags().testFlag(QNetworkInterface::IsUp) && !i.flags().testFlag(QNetworkInterface::IsLoopBack))
            QSKIP("a network other than loopback is up: run inside unshare -n (./test.sh does)");
    }
    HubConfig a = fourChannelHub();
    HubConfig b = fourChannelHub();
    b.serialNumber = QStringLiteral("SN-OTHER");
    HubEmulator hubA(a);
    HubEmulator hubB(b);
    QString error;
    // Two hubs can share port 5001 because each binds its own loopback address.
    QVERIFY2(hubA.listenUdp(5001, QStringLiteral("127.0.0.2"), &error), qPrintable(error));
    QVERIFY2(hubB.listenUdp(5001, QStringLiteral("127.0.0.3"), &error), qPrintable(error));

    QUdpSocket console;
    QVERIFY(console.bind(QHostAddress::AnyIPv4, 0));
    if (console.writeDatagram(kProbe, QHostAddress::Broadcast, 5001) < 0)
        QSKIP("no broadcast route: the namespace needs 'ip route add broadcast 255.255.255.255 dev lo table local'");
    QList<Answer> answers = receive(console, 2, 3000);
    QCOMPARE(answers.size(), 2);
    QStringList senders;
    for (const Answer &x : answers) {
        QCOMPARE(x.port, quint16(5001));
        senders << x.from.toString();
    }
    // The order in which the two answers arrive is not fixed.
    senders.sort();
    QCOMPARE(senders, (QStringList{QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")}));

    // A datagram sent to one hub's address reaches that hub alone.
    console.writeDatagram(commandDatagram(1), QHostAddress(QStringLiteral("127.0.0.3")), 5001);
    QVERIFY(hubB.waitUntil([&] { return hubB.locateSteps() == 1; }));
    // Gives hub A time to act on a datagram that reached it by mistake, before its count is
    // checked.
    QTest::qWait(100);
    QCOMPARE(hubA.locateSteps(), 0);
}

QTEST_GUILESS_MAIN(TestHubDiscovery)
#include "tst_hubdiscovery.moc"
