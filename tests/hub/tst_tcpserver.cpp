// The TCP server link over real loopback connections: hub emulators connect
// in RTU or MBAP framing; where a test needs control over how bytes arrive, a
// plain socket plays the hub.

#include "HubEmulator.h"
#include "ModbusFrame.h"
#include "TcpKeepAlive.h"
#include "TcpServerTransport.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <memory>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

quint16 serverPort(TcpServerTransport &transport)
{
    auto *server = transport.findChild<QTcpServer *>();
    return server ? server->serverPort() : 0;
}

// Listens on a port the system chooses.
bool listenAnywhere(TcpServerTransport &transport)
{
    return transport.listen(0) && serverPort(transport) != 0;
}

// A hub played by a plain socket, connected and accepted.
struct RawHub
{
    QTcpSocket socket;
    quintptr conn = 0;
    QString peer;

    bool connectTo(TcpServerTransport &transport)
    {
        QSignalSpy opened(&transport, &TcpServerTransport::connectionOpened);
        socket.connectToHost(QHostAddress::LocalHost, serverPort(transport));
        if (!socket.waitForConnected(5000) || !opened.wait(5000))
            return false;
        conn = opened.last().at(0).value<quintptr>();
        peer = opened.last().at(1).toString();
        return true;
    }

    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
};

// A listening transport in the given framing with one hub played by a plain
// socket connected to it.
struct RawLink
{
    TcpServerTransport transport;
    RawHub hub;

    bool open(bool rtu)
    {
        transport.setRtuFraming(rtu);
        return listenAnywhere(transport) && hub.connectTo(transport);
    }
};

int socketOption(int fd, int level, int option)
{
    int value = -1;
    socklen_t size = sizeof value;
    if (::getsockopt(fd, level, option, &value, &size) != 0)
        return -1;
    return value;
}

QByteArray mbapRequest(quint16 transactionId, quint8 function, const QByteArray &data)
{
    return buildMbapFrame(transactionId, 1, function, data);
}

QByteArray rtuRequest(quint8 function, const QByteArray &data)
{
    return buildRtuFrame(1, function, data);
}

} // namespace

class TestTcpServer : public QObject
{
    Q_OBJECT

private slots:
    void hubConnectionDeliversWholeFrames_data();
    void hubConnectionDeliversWholeFrames();
    void framingIsFixedAtAccept();

    void segmentsAndFrames_data();
    void segmentsAndFrames();
    void clearDropsHalfReceivedFrame_data();
    void clearDropsHalfReceivedFrame();

    void peerTextIsPlainIPv4();
    void keepAliveIsSetOnAcceptedSockets();

    void listenRules();
    void stopClosesEveryConnection();
    void disconnectClientAndClosedHandles();
    void handlesAreNeverReused();
};

void TestTcpServer::hubConnectionDeliversWholeFrames_data()
{
    QTest::addColumn<bool>("mbap");
    QTest::newRow("RTU over TCP") << false;
    QTest::newRow("MBAP") << true;
}

void TestTcpServer::hubConnectionDeliversWholeFrames()
{
    QFETCH(bool, mbap);
    TcpServerTransport transport;
    transport.setRtuFraming(!mbap);
    QVERIFY(listenAnywhere(transport));
    QSignalSpy opened(&transport, &TcpServerTransport::connectionOpened);
    QSignalSpy frames(&transport, &TcpServerTransport::frameReceived);

    HubConfig config;
    config.tcpMbap = mbap;
    HubEmulator hub(config);
    if (!mbap) // noise ahead of every register read reply; MBAP carries no resync
        hub.addFault(HubFault::stray(hex("00ff55"), 3));
    hub.connectTcp(QStringLiteral("127.0.0.1"), serverPort(transport));
    QVERIFY(opened.wait(5000));
    const quintptr conn = opened.at(0).at(0).value<quintptr>();
    QVERIFY(QRegularExpression(QStringLiteral("^127\\.0\\.0\\.1:\\d+$"))
                .match(opened.at(0).at(1).toString())
                .hasMatch());

    const QList<QPair<quint8, QByteArray>> requests{
        {3, buildReadRequest(0, 29)},       // identity
        {5, buildWriteSingleCoil(1, true)}, // switch
        {3, buildReadRequest(0x1000, 30)},  // measurements
        {1, buildReadRequest(0x0100, 19)},  // settings
        {3, buildReadRequest(0x0110, 48)},  // names
    };
    for (int i = 0; i < requests.size(); ++i) {
        const auto &[function, data] = requests[i];
        transport.send(conn, mbap ? mbapRequest(quint16(i + 1), function, data) : rtuRequest(function, data));
        QTRY_COMPARE_WITH_TIMEOUT(frames.count(), i + 1, 3000);
        QByteArray expected = hub.requests().at(i).reply;
        if (!mbap && function == 3)
            expected.remove(0, 3); // the stray bytes
        QCOMPARE(frames.at(i).at(0).value<quintptr>(), conn);
        QCOMPARE(frames.at(i).at(1).toByteArray().toHex(), expected.toHex());
    }
    QTest::qWait(200);
    QCOMPARE(frames.count(), requests.size());
}

void TestTcpServer::framingIsFixedAtAccept()
{
    // MBAP until the master switches to RTU: a hub connected before keeps MBAP,
    // one connecting after is read as RTU.
    TcpServerTransport transport;
    QVERIFY(listenAnywhere(transport));
    QSignalSpy opened(&transport, &TcpServerTransport::connectionOpened);
    QSignalSpy frames(&transport, &TcpServerTransport::frameReceived);

    HubConfig mbapConfig;
    mbapConfig.tcpMbap = true;
    HubEmulator mbapHub(mbapConfig);
    mbapHub.connectTcp(QStringLiteral("127.0.0.1"), serverPort(transport));
    QVERIFY(opened.wait(5000));
    const quintptr mbapConn = opened.at(0).at(0).value<quintptr>();

    transport.setRtuFraming(true);
    HubEmulator rtuHub;
    rtuHub.connectTcp(QStringLiteral("127.0.0.1"), serverPort(transport));
    QVERIFY(opened.wait(5000));
    const quintptr rtuConn = opened.at(1).at(0).value<quintptr>();

    transport.send(mbapConn, mbapRequest(7, 3, buildReadRequest(0, 29)));
    QTRY_COMPARE_WITH_TIMEOUT(frames.count(), 1, 3000);
    QCOMPARE(frames.at(0).at(0).value<quintptr>(), mbapConn);
    QCOMPARE(frames.at(0).at(1).toByteArray().toHex(), mbapHub.requests().first().reply.toHex());

    transport.send(rtuConn, rtuRequest(3, buildReadRequest(0, 29)));
    QTRY_COMPARE_WITH_TIMEOUT(frames.count(), 2, 3000);
    QCOMPARE(frames.at(1).at(0).value<quintptr>(), rtuConn);
    QCOMPARE(frames.at(1).at(1).toByteArray().toHex(), rtuHub.requests().first().reply.toHex());
}

void TestTcpServer::segmentsAndFrames_data()
{
    QTest::addColumn<bool>("rtu");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");

    QTest::newRow("RTU") << true << hex("01 05 00 02 FF 00 2D FA") << hex("01 83 02 C0 F1");
    QTest::newRow("MBAP") << false << hex("0001 0000 0006 01 05 0002 FF00") << hex("0002 0000 0003 01 83 02");
}

void TestTcpServer::segmentsAndFrames()
{
    QFETCH(bool, rtu);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    RawLink link;
    QVERIFY(link.open(rtu));
    RawHub &hub = link.hub;
    QSignalSpy frames(&link.transport, &TcpServerTransport::frameReceived);

    // One reply in three segments is one frame.
    hub.send(first.left(2));
    QTest::qWait(100);
    hub.send(first.mid(2, 3));
    QTest::qWait(100);
    hub.send(first.mid(5));
    QTRY_COMPARE_WITH_TIMEOUT(frames.count(), 1, 3000);
    QTest::qWait(100);
    QCOMPARE(frames.count(), 1);
    QCOMPARE(frames.at(0).at(0).value<quintptr>(), hub.conn);
    QCOMPARE(frames.at(0).at(1).toByteArray(), first);

    // Two replies in one segment are two frames, in order.
    hub.send(second + first);
    QTRY_COMPARE_WITH_TIMEOUT(frames.count(), 3, 3000);
    QCOMPARE(frames.at(1).at(1).toByteArray(), second);
    QCOMPARE(frames.at(2).at(1).toByteArray(), first);
}

void TestTcpServer::clearDropsHalfReceivedFrame_data()
{
    QTest::addColumn<bool>("rtu");
    QTest::addColumn<QByteArray>("half");
    QTest::addColumn<QByteArray>("next");

    // Left in the buffer, either half would spoil the reply after it.
    QTest::newRow("RTU") << true << hex("01 03 04 00") << hex("01 05 00 02 FF 00 2D FA");
    QTest::newRow("MBAP") << false << hex("0001 0000 0006 01") << hex("0002 0000 0006 01 05 0002 FF00");
}

void TestTcpServer::clearDropsHalfReceivedFrame()
{
    QFETCH(bool, rtu);
    QFETCH(QByteArray, half);
    QFETCH(QByteArray, next);
    RawLink link;
    QVERIFY(link.open(rtu));
    RawHub &hub = link.hub;
    QSignalSpy frames(&link.transport, &TcpServerTransport::frameReceived);

    hub.send(half);
    QTest::qWait(200);
    link.transport.clearRxBuffers(hub.conn);
    hub.send(next);
    QTRY_COMPARE_WITH_TIMEOUT(frames.count(), 1, 3000);
    QTest::qWait(200);
    QCOMPARE(frames.count(), 1);
    QCOMPARE(frames.at(0).at(1).toByteArray(), next);
}

void TestTcpServer::peerTextIsPlainIPv4()
{
    // Regression: a server on every address sees an IPv4 hub as
    // "::ffff:127.0.0.1", which leaked into device keys and logs.
    TcpServerTransport transport;
    QVERIFY(listenAnywhere(transport));
    RawHub hub;
    QVERIFY(hub.connectTo(transport));
    QCOMPARE(hub.peer, QStringLiteral("127.0.0.1:%1").arg(hub.socket.localPort()));

    // An IPv6 hub keeps its IPv6 text.
    QTcpSocket v6;
    QSignalSpy opened(&transport, &TcpServerTransport::connectionOpened);
    v6.connectToHost(QHostAddress::LocalHostIPv6, serverPort(transport));
    if (!v6.waitForConnected(3000))
        QSKIP("no IPv6 loopback here");
    QVERIFY(opened.wait(5000));
    QCOMPARE(opened.last().at(1).toString(), QStringLiteral("::1:%1").arg(v6.localPort()));
}

void TestTcpServer::keepAliveIsSetOnAcceptedSockets()
{
    TcpServerTransport transport;
    QVERIFY(listenAnywhere(transport));
    RawHub hub;
    QVERIFY(hub.connectTo(transport));

    // The accepted socket is the one whose peer is the hub's socket.
    QTcpSocket *accepted = nullptr;
    for (QTcpSocket *socket : transport.findChildren<QTcpSocket *>()) {
        if (socket->peerPort() == hub.socket.localPort())
            accepted = socket;
    }
    QVERIFY(accepted);
    const int fd = int(accepted->socketDescriptor());
    QVERIFY(fd >= 0);
    QCOMPARE(socketOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    QCOMPARE(socketOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 10);
    QCOMPARE(socketOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 3);
    QCOMPARE(socketOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 10);

    QVERIFY(!enableTcpKeepAlive(-1));
}

void TestTcpServer::listenRules()
{
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::Any, 0));
    TcpServerTransport transport;
    QVERIFY(!transport.isListening());
    QVERIFY(!transport.listen(occupant.serverPort()));
    QVERIFY(!transport.isListening());

    QVERIFY(listenAnywhere(transport));
    const quint16 port = serverPort(transport);
    QVERIFY(transport.isListening());
    // Already listening: true, and the server is left alone.
    QVERIFY(transport.listen(occupant.serverPort()));
    QCOMPARE(serverPort(transport), port);

    TcpServerTransport never;
    never.stop(); // no server yet: nothing to do
    QVERIFY(!never.isListening());
}

void TestTcpServer::stopClosesEveryConnection()
{
    TcpServerTransport transport;
    QVERIFY(listenAnywhere(transport));
    QSignalSpy closed(&transport, &TcpServerTransport::connectionClosed);
    std::vector<std::unique_ptr<RawHub>> hubs;
    for (int i = 0; i < 3; ++i) {
        hubs.push_back(std::make_unique<RawHub>());
        QVERIFY(hubs.back()->connectTo(transport));
    }
    // One of them has unsent data pending on the server side when stop comes.
    transport.send(hubs[0]->conn, QByteArray(64 * 1024, 'x'));

    transport.stop();
    QVERIFY(!transport.isListening());
    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 3, 5000);
    QSet<quintptr> closedHandles;
    for (const auto &args : closed)
        closedHandles.insert(args.at(0).value<quintptr>());
    QCOMPARE(closedHandles, (QSet<quintptr>{hubs[0]->conn, hubs[1]->conn, hubs[2]->conn}));
    for (const auto &hub : hubs)
        QTRY_COMPARE_WITH_TIMEOUT(hub->socket.state(), QAbstractSocket::UnconnectedState, 5000);

    // The server listens again on request.
    QVERIFY(listenAnywhere(transport));
    RawHub again;
    QVERIFY(again.connectTo(transport));
}

void TestTcpServer::disconnectClientAndClosedHandles()
{
    TcpServerTransport transport;
    QVERIFY(listenAnywhere(transport));
    QSignalSpy closed(&transport, &TcpServerTransport::connectionClosed);
    QSignalSpy frames(&transport, &TcpServerTransport::frameReceived);
    RawHub gone, staying;
    QVERIFY(gone.connectTo(transport));
    QVERIFY(staying.connectTo(transport));

    transport.disconnectClient(gone.conn); // may report at once, inside the call
    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 5000);
    QCOMPARE(closed.at(0).at(0).value<quintptr>(), gone.conn);
    QTRY_COMPARE_WITH_TIMEOUT(gone.socket.state(), QAbstractSocket::UnconnectedState, 5000);

    // A handle of a closed connection, and the zero handle, reach nothing.
    for (quintptr conn : {gone.conn, quintptr(0)}) {
        transport.send(conn, hex("01 05 00 02 FF 00 2D FA"));
        transport.clearRxBuffers(conn);
        transport.disconnectClient(conn);
    }
    QTest::qWait(200);
    QCOMPARE(closed.count(), 1);
    QCOMPARE(staying.socket.bytesAvailable(), 0);

    // The other hub is untouched.
    transport.send(staying.conn, hex("01 03 00 00 00 1D 85 C3"));
    QTRY_COMPARE_WITH_TIMEOUT(staying.socket.bytesAvailable(), 8, 3000);
    QCOMPARE(staying.socket.readAll(), hex("01 03 00 00 00 1D 85 C3"));

    // A hub that hangs up is reported closed too.
    staying.socket.disconnectFromHost();
    QVERIFY(closed.wait(5000));
    QCOMPARE(closed.at(1).at(0).value<quintptr>(), staying.conn);
    QCOMPARE(frames.count(), 0);
}

void TestTcpServer::handlesAreNeverReused()
{
    // Regression: a handle was the socket's address, which the next socket
    // often gets again; a handle of a closed link kept by the master (or a
    // serial link's) could then name a live one.
    TcpServerTransport transport;
    QVERIFY(listenAnywhere(transport));
    QSet<quintptr> seen;
    for (int i = 0; i < 30; ++i) {
        auto hub = std::make_unique<RawHub>();
        QVERIFY(hub->connectTo(transport));
        QVERIFY(hub->conn != 0);
        QVERIFY2(!seen.contains(hub->conn), qPrintable(QString::number(i)));
        seen.insert(hub->conn);
        QSignalSpy closed(&transport, &TcpServerTransport::connectionClosed);
        hub->socket.disconnectFromHost();
        QVERIFY(closed.wait(5000));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

QTEST_GUILESS_MAIN(TestTcpServer)
#include "tst_tcpserver.moc"
