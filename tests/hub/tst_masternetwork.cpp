// The Modbus master against emulated network hubs over loopback TCP in RTU
// and MBAP framing: identification, device keys, one active network hub,
// replacement, standby of a hub that is also on USB, and silent links.

#include "MasterRig.h"

#include "ModbusFrame.h"

#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// The read-out after identification, as request PDUs (function code, data).
const QList<QByteArray> readoutPdus{
    QByteArray::fromHex("030000001d"), QByteArray::fromHex("0601000032"), QByteArray::fromHex("0301100030"),
    QByteArray::fromHex("0101000013"), QByteArray::fromHex("0100000010"), QByteArray::fromHex("0301400010"),
    QByteArray::fromHex("0301500010"), QByteArray::fromHex("0301600010"), QByteArray::fromHex("031000001e"),
};

QByteArray expectedFrame(const QByteArray &pdu, bool mbap, quint16 transactionId)
{
    return mbap ? buildMbapFrame(transactionId, 1, quint8(pdu[0]), pdu.mid(1))
                : buildRtuFrame(1, quint8(pdu[0]), pdu.mid(1));
}

// Signals of the master in the order they came, as short texts.
class SignalOrder
{
public:
    explicit SignalOrder(ModbusMaster *m)
    {
        QObject::connect(m, &ModbusMaster::deviceIdentified, m,
                         [this](const QString &key) { events << QStringLiteral("identified ") + key; });
        QObject::connect(m, &ModbusMaster::deviceStandby, m, [this](const QString &key, bool on) {
            events << QStringLiteral("standby %1 %2").arg(key, on ? "on" : "off");
        });
        QObject::connect(m, &ModbusMaster::deviceGone, m,
                         [this](const QString &key) { events << QStringLiteral("gone ") + key; });
    }
    QStringList events;
};

// The measurement polls the hub under the key has answered.
qsizetype pollsOf(const MasterRig &rig, const QString &key)
{
    return std::count_if(rig.spy.measurements.cbegin(), rig.spy.measurements.cend(),
                         [&](const QList<QVariant> &args) { return args.at(0).toString() == key; });
}

// What the older link of a hub that dialled in again does afterwards.
enum class OldLink { Closes, StaysSilent, AnswersAgain };

} // namespace

Q_DECLARE_METATYPE(OldLink)

class TestMasterNetwork : public QObject
{
    Q_OBJECT

private slots:
    void readoutSequenceOverTcp_data();
    void readoutSequenceOverTcp();
    void keyIsPeerAddressWithoutSerialNumber();
    void wrongMagicFourTimesClosesLink();
    void refusedIdentityClosesLinkAtOnce();
    void strayRepliesAreDropped_data();
    void strayRepliesAreDropped();
    void silentNetworkHubIsDroppedAfterTenSeconds();
    void unansweredNetworkLinkIsClosed();
    void slowNetworkHubIsIdentified_data();
    void slowNetworkHubIsIdentified();
    void linksWaitingForIdentificationAreBounded();
    void peersThatAnswerNoIdentifyFreeTheirPlaces_data();
    void peersThatAnswerNoIdentifyFreeTheirPlaces();
    void secondNetworkHubIsRefused();
    void reconnectingHubReplacesItsOldSession();
    void networkLinkWaitsWhileUsbServesTheHub();
    void networkLinkOfAHubOnUsbIsParkedUnannounced();
    void parkedLinkTakesNoSwitch_data();
    void parkedLinkTakesNoSwitch();
    void switchOnTheParkedLinkStopsForALaterOneOverUsb_data();
    void switchOnTheParkedLinkStopsForALaterOneOverUsb();
    void aHubBackBesideItsParkedLinkIsServedOnItsNewLinkOnly_data();
    void aHubBackBesideItsParkedLinkIsServedOnItsNewLinkOnly();
    void parkedLinkThatClosesTakesItsEntryAway_data();
    void parkedLinkThatClosesTakesItsEntryAway();
    void hubDiallingInAgainWhileUsbServesItIsParked_data();
    void hubDiallingInAgainWhileUsbServesItIsParked();
    void refusedRedialLeavesTheParkedLinkAsItIs();

private:
    // The hub dialled in over TCP and then plugged in over USB: its network
    // link parked, its USB link read out.
    static bool parkedOnTheNetwork(MasterRig &rig, HubEmulator &hub);
    // Moves the driven clock by ms in steps of LineQuietMs, each once the
    // hub under the key has answered a poll since the step before.
    static bool advanceWhilePolled(MasterRig &rig, const QString &key, qint64 ms);
};

void TestMasterNetwork::readoutSequenceOverTcp_data()
{
    QTest::addColumn<bool>("mbap");
    QTest::newRow("rtu") << false;
    QTest::newRow("mbap") << true;
}

void TestMasterNetwork::readoutSequenceOverTcp()
{
    QFETCH(bool, mbap);
    MasterRig rig;
    HubConfig config = testHubConfig();
    config.tcpMbap = mbap;
    HubEmulator hub(config);
    QVERIFY(rig.connectTcp(hub));
    QVERIFY(rig.waitIdentified());
    QVERIFY(rig.waitPolled(1));

    const QList<HubRequest> log = hub.requests();
    QVERIFY(log.size() >= readoutPdus.size());
    for (int i = 0; i < readoutPdus.size(); ++i) {
        // One transaction counter for the whole master, starting at 1.
        QCOMPARE(log[i].frame.toHex(), expectedFrame(readoutPdus[i], mbap, quint16(i + 1)).toHex());
    }

    const QList<QVariant> id = rig.spy.identified.first();
    QCOMPARE(id.at(0).toString(), config.serialNumber);
    QVERIFY(id.at(1).toString().startsWith(QStringLiteral("127.0.0.1:")));
    QCOMPARE(id.at(2).toBool(), false);
    const Device device = id.at(3).value<Device>();
    QCOMPARE(device.model, QStringLiteral("TCP 设备"));
    QCOMPARE(device.serialLink, false);
    QCOMPARE(rig.spy.measurements.last().at(3).value<QList<double>>().size(), 4);
}

void TestMasterNetwork::keyIsPeerAddressWithoutSerialNumber()
{
    MasterRig rig;
    HubEmulator hub(testHubConfig(2, QString()));
    QVERIFY(rig.connectTcp(hub));
    QVERIFY(rig.waitIdentified());
    const QString key = rig.lastIdentifiedKey();
    QCOMPARE(key, rig.spy.identified.first().at(1).toString());
    QVERIFY(key.startsWith(QStringLiteral("127.0.0.1:")));
    QVERIFY(key.section(QLatin1Char(':'), 1).toInt() > 0);
}

void TestMasterNetwork::wrongMagicFourTimesClosesLink()
{
    MasterRig rig;
    HubConfig config = testHubConfig();
    // One connection only: a hub that dialled in again would read a good magic.
    config.tcpReconnectMs = 0;
    HubEmulator hub(config);
    hub.setWrongMagicReads(4);
    QVERIFY(rig.connectTcp(hub));
    // The four wrong answers come back within milliseconds, so the link can be
    // up and closed again before a wait for "up" would look: wait for the
    // identity reads instead, then for the close.
    QVERIFY(hub.waitUntil([&] { return requestsOf(hub, 3, 0x0000).size() >= 4; }, 5000));
    QVERIFY(hub.waitForLink(HubLink::Tcp, false, 5000));
    QCOMPARE(requestsOf(hub, 3, 0x0000).size(), 4);
    QCOMPARE(rig.spy.identified.size(), 0);
}

void TestMasterNetwork::refusedIdentityClosesLinkAtOnce()
{
    MasterRig rig;
    HubEmulator hub(testHubConfig());
    hub.addFault(HubFault::exception(4, 3).at(0x0000));
    QVERIFY(rig.connectTcp(hub));
    // Unlike a network hub that leaves the identity read unanswered and keeps
    // its link, one that refuses it is let go after that one answer.
    QVERIFY(hub.waitUntil([&] { return !requestsOf(hub, 3, 0x0000).isEmpty(); }, 5000));
    QVERIFY(hub.waitForLink(HubLink::Tcp, false, 5000));
    QCOMPARE(requestsOf(hub, 3, 0x0000).size(), 1);
    QCOMPARE(rig.spy.identified.size(), 0);
}

void TestMasterNetwork::strayRepliesAreDropped_data()
{
    QTest::addColumn<bool>("mbap");
    QTest::addColumn<QByteArray>("stray");

    // An exception reply that is not for this link's request in flight: if it
    // were taken, the switch write would be reported as refused.
    QTest::newRow("rtu, unit 2") << false << buildRtuFrame(2, 0x85, QByteArray::fromHex("02"));
    QTest::newRow("mbap, unit 2") << true << buildMbapFrame(0, 2, 0x85, QByteArray::fromHex("02"));
    QTest::newRow("mbap, stale transaction id") << true << buildMbapFrame(0, 1, 0x85, QByteArray::fromHex("02"));
}

void TestMasterNetwork::strayRepliesAreDropped()
{
    QFETCH(bool, mbap);
    QFETCH(QByteArray, stray);
    MasterRig rig(RigClock::Driven);
    HubConfig config = testHubConfig();
    config.tcpMbap = mbap;
    config.power[1] = false;
    HubEmulator hub(config);
    QVERIFY(rig.connectTcp(hub));
    QVERIFY(rig.waitPolled(1));

    hub.addFault(HubFault::stray(stray, 5).limit(1));
    rig.master.setPower(config.serialNumber, 1, true);
    QVERIFY(rig.waitFor([&] { return hub.config().power[1]; }, 3000));
    // The write's reply, taken only after the clock moved, would come after
    // its time-out and a retransmission.
    for (int i = 0; i < 3; ++i) // long enough for retries and a time-out, if any
        QVERIFY(rig.advanceAfterReplies(hub, ModbusMaster::RequestTimeoutMs));
    QCOMPARE(rig.spy.writeFailures.size(), 0);
    QCOMPARE(requestsOf(hub, 5).size(), 1);
}

void TestMasterNetwork::silentNetworkHubIsDroppedAfterTenSeconds()
{
    MasterRig rig(RigClock::Driven);
    HubConfig config = testHubConfig();
    config.tcpMbap = true;
    HubEmulator hub(config);
    QVERIFY(rig.connectTcp(hub));
    QVERIFY(rig.waitPolled(3));

    // Its last reply was accepted at the clock's present time: once the hub
    // has taken a poll after these, and the master every reply before it.
    const int polls = hub.requestCount();
    hub.setSilent(true);
    QVERIFY(rig.waitFor([&] { return hub.requestCount() > polls; }, 5000));
    QVERIFY(rig.advanceAfterReplies(hub, ModbusMaster::SilentLinkTimeoutMs - 1));
    QVERIFY(rig.spy.gone.isEmpty());
    QVERIFY(hub.isTcpConnected());
    rig.advance(1);
    QVERIFY(rig.waitFor([&] { return !rig.spy.gone.isEmpty(); }, 5000));
    QCOMPARE(rig.spy.gone.first().at(0).toString(), config.serialNumber);
    QVERIFY(hub.waitForLink(HubLink::Tcp, false, 3000));
}

void TestMasterNetwork::unansweredNetworkLinkIsClosed()
{
    // Regression: a network peer that never identified kept its link for
    // good, asked again every 5 s. One that has not said a word is let go
    // when its identify would be asked again.
    MasterRig rig(RigClock::Driven);
    HubEmulator hub(testHubConfig());
    hub.setSilent(true);
    QVERIFY(rig.connectTcp(hub));
    QVERIFY(rig.waitFor([&] { return requestsOf(hub, 3, 0x0000).size() == 1; }, 10000));

    // Three transmissions 500 ms apart, given up; the link is closed when
    // the identify would go again, 5 s on.
    for (int transmissions = 1; transmissions < 3; ++transmissions) {
        rig.advance(ModbusMaster::RequestTimeoutMs);
        QVERIFY(rig.waitFor([&] { return requestsOf(hub, 3, 0x0000).size() == transmissions + 1; }, 5000));
    }
    rig.advance(ModbusMaster::RequestTimeoutMs);
    rig.advance(ModbusMaster::RetryLaterMs - ModbusMaster::WatchdogIntervalMs);
    QVERIFY(hub.isTcpConnected());
    rig.advance(ModbusMaster::WatchdogIntervalMs);
    QVERIFY(hub.waitForLink(HubLink::Tcp, false, 5000));
    QCOMPARE(requestsOf(hub, 3, 0x0000).size(), 3);
    QCOMPARE(rig.spy.gone.size(), 0); // never announced, so never gone

    // The hub connects again by itself, and is identified once it answers.
    hub.setSilent(false);
    QVERIFY(rig.connectTcp(hub));
    QVERIFY(rig.waitIdentified(1, 10000));
}

void TestMasterNetwork::slowNetworkHubIsIdentified_data()
{
    QTest::addColumn<int>("lateMs");
    QTest::newRow("2.5 s late") << 2500;
    QTest::newRow("3.8 s late") << 3800;
}

// Regression: over TCP in RTU framing, a hub that answered 2.5 s late from
// its first answer had its identify given up and its link closed, again and
// again as it connected anew, and was never identified. A link whose identify
// was given up is kept and asked again 5 s later when it answered it, however
// late; by then the master has heard its pace. The hub does not connect again
// by itself here: a closed link ends the test.
void TestMasterNetwork::slowNetworkHubIsIdentified()
{
    QFETCH(int, lateMs);

    MasterRig rig;
    HubConfig config = testHubConfig();
    config.tcpMbap = false;
    HubEmulator hub(config);
    hub.addFault(HubFault::late(lateMs));
    QVERIFY(rig.connectTcp(hub));
    QVERIFY(rig.waitIdentified(1, 40000));
    // Served: its names and settings are read (each request takes it lateMs).
    QVERIFY(rig.waitFor([&] { return !rig.spy.settings.isEmpty(); }, 40000));
    QCOMPARE(rig.spy.settings.first().at(1).toString(), config.name);
    QCOMPARE(rig.lastIdentifiedKey(), config.serialNumber);
    QVERIFY(hub.isTcpConnected());
    QVERIFY(rig.spy.gone.isEmpty());
}

void TestMasterNetwork::linksWaitingForIdentificationAreBounded()
{
    // Regression: peers that connected and never identified were kept with no
    // limit on their number (200 idle peers held 200 sockets).
    MasterRig rig(RigClock::Driven);
    HubEmulator hub(testHubConfig());
    hub.setSilent(true);
    QVERIFY(rig.connectTcp(hub)); // starts the server; one link waiting
    QVERIFY(rig.waitFor([&] { return requestsOf(hub, 3, 0x0000).size() == 1; }, 10000));

    std::vector<std::unique_ptr<QTcpSocket>> peers;
    for (int i = 0; i < ModbusMaster::MaxUnidentifiedNetworkLinks + 3; ++i) {
        auto peer = std::make_unique<QTcpSocket>();
        peer->connectToHost(QHostAddress::LocalHost, rig.tcpPort);
        QVERIFY(peer->waitForConnected(5000));
        peers.push_back(std::move(peer));
    }
    // The hub's link and the first seven peers wait; the last four are closed
    // as they open.
    const int waiting = ModbusMaster::MaxUnidentifiedNetworkLinks - 1;
    for (int i = waiting; i < int(peers.size()); ++i)
        QVERIFY2(rig.waitFor([&] { return peers[i]->state() == QAbstractSocket::UnconnectedState; }, 5000),
                 qPrintable(QString::number(i)));
    QTest::qWait(200);
    for (int i = 0; i < waiting; ++i)
        QCOMPARE(peers[i]->state(), QAbstractSocket::ConnectedState);
    QVERIFY(hub.isTcpConnected());

    // Their identification fails in 1.5 s, and they are let go 5 s later;
    // then a hub gets in again.
    for (int i = 0; i < 3; ++i)
        rig.advance(ModbusMaster::RequestTimeoutMs);
    rig.advance(ModbusMaster::RetryLaterMs);
    for (int i = 0; i < waiting; ++i)
        QVERIFY(rig.waitFor([&] { return peers[i]->state() == QAbstractSocket::UnconnectedState; }, 5000));
    QVERIFY(hub.waitForLink(HubLink::Tcp, false, 5000));
    hub.setSilent(false);
    QVERIFY(rig.connectTcp(hub));
    QVERIFY(rig.waitIdentified(1, 10000));
}

namespace {

// A network peer that is not a hub: it connects to the console's server and
// says what the test gives it, once when the console's first identify comes
// (or, with talkMs, every talkMs from then on), and nothing else.
class MutePeer
{
public:
    MutePeer(quint16 port, bool mbap, QByteArray says, int talkMs)
        : m_mbap(mbap)
        , m_says(std::move(says))
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket, [this, talkMs] {
            const QByteArray bytes = m_socket.readAll();
            if (m_received.isEmpty()) {
                // An MBAP peer answers with a transaction id the console
                // did not ask with.
                if (m_mbap && bytes.size() >= 2) {
                    m_says[0] = char(bytes.at(0) ^ 0x40);
                    m_says[1] = bytes.at(1);
                }
                m_socket.write(m_says);
                if (talkMs > 0) {
                    QObject::connect(&m_talk, &QTimer::timeout, &m_socket, [this] { m_socket.write(m_says); });
                    m_talk.start(talkMs);
                }
            }
            m_received += bytes;
        });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }

    // Identify requests received: a read of 29 registers from 0.
    int identifies() const { return int(m_received.size() / (m_mbap ? 12 : 8)); }
    bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    bool waitConnected() { return m_socket.waitForConnected(5000); }

private:
    bool m_mbap;
    QByteArray m_says;
    QTcpSocket m_socket;
    QTimer m_talk;
    QByteArray m_received;
};

// An identity block's reply as a hub would give it.
QByteArray identityReplyPdu()
{
    QByteArray data(1 + 2 * 29, '\0');
    data[0] = char(58);
    data[1] = char(0x48);
    data[2] = char(0x56);
    data[6] = char(4); // channel count
    return data;
}

} // namespace

void TestMasterNetwork::peersThatAnswerNoIdentifyFreeTheirPlaces_data()
{
    QTest::addColumn<bool>("mbap");
    QTest::addColumn<QByteArray>("says");
    QTest::addColumn<int>("talkMs"); // 0: says it once
    QTest::addColumn<int>("identifies"); // rounds of its identify it is kept for

    const QByteArray stray = buildRtuFrame(1, 0x11, QByteArray(4, '\0'));
    QByteArray damaged = buildRtuFrame(1, 3, identityReplyPdu());
    damaged[damaged.size() - 1] = char(damaged.at(damaged.size() - 1) ^ 0x5A);
    const QByteArray stale = buildMbapFrame(0, 1, 3, identityReplyPdu());

    QTest::newRow("RTU, one frame that answers nothing") << false << stray << 0 << 1;
    QTest::newRow("RTU, talks and answers nothing") << false << stray << 100 << 1;
    // An answer spoilt on the way is an answer: the peer is asked once more.
    QTest::newRow("RTU, one damaged answer") << false << damaged << 0 << 2;
    QTest::newRow("MBAP, an answer with another transaction id") << true << stale << 0 << 1;
}

// Regression: a network peer that said one frame of unit 1 and then fell
// silent was asked again every 5 s for as long as it stayed connected; eight
// of them filled every place for links waiting to be identified, and every hub
// that connected afterwards was closed at once. A waiting link is let go when
// its identify is due again and nothing has answered its identify since it
// was last asked: talk that answers nothing never keeps it. The clock is
// driven: each peer goes at the due identify and not a moment sooner.
void TestMasterNetwork::peersThatAnswerNoIdentifyFreeTheirPlaces()
{
    QFETCH(bool, mbap);
    QFETCH(QByteArray, says);
    QFETCH(int, talkMs);
    QFETCH(int, identifies);

    MasterRig rig(RigClock::Driven);
    rig.master.setTcpFraming(mbap);
    rig.tcpPort = freeTcpPort();
    QVERIFY(rig.master.startTcpServer(rig.tcpPort));

    std::vector<std::unique_ptr<MutePeer>> peers;
    for (int i = 0; i < ModbusMaster::MaxUnidentifiedNetworkLinks; ++i) {
        peers.push_back(std::make_unique<MutePeer>(rig.tcpPort, mbap, says, talkMs));
        QVERIFY(peers.back()->waitConnected());
    }
    const auto everyPeer = [&](const std::function<bool(const MutePeer &)> &condition) {
        return rig.waitFor([&] {
            return std::all_of(peers.cbegin(), peers.cend(), [&](const auto &peer) { return condition(*peer); });
        });
    };
    // Every peer has said its word, and the master has taken it.
    QVERIFY(everyPeer([](const MutePeer &peer) { return peer.identifies() == 1; }));
    const qsizetype said = ModbusMaster::MaxUnidentifiedNetworkLinks;
    QVERIFY(rig.waitFor([&] { return rig.links.tcp.size() + rig.links.tcpDamaged.size() >= said; }));

    for (int round = 1; round <= identifies; ++round) {
        // Three transmissions 500 ms apart, given up; the next is due 5 s on.
        const int first = (round - 1) * (ModbusMaster::MaxRetries + 1);
        for (int sent = 1; sent <= ModbusMaster::MaxRetries + 1; ++sent) {
            QVERIFY(everyPeer([&](const MutePeer &peer) { return peer.identifies() == first + sent; }));
            rig.advance(ModbusMaster::RequestTimeoutMs);
        }
        rig.advance(ModbusMaster::RetryLaterMs - ModbusMaster::WatchdogIntervalMs);
        QVERIFY(everyPeer([](const MutePeer &peer) { return peer.connected(); }));
        rig.advance(ModbusMaster::WatchdogIntervalMs);
        if (round < identifies)
            continue;
        QVERIFY(everyPeer([](const MutePeer &peer) { return !peer.connected(); }));
    }
    QVERIFY(rig.spy.identified.isEmpty());

    // Their places are free: a hub gets in.
    HubConfig config = testHubConfig();
    config.tcpMbap = mbap;
    HubEmulator hub(config);
    QVERIFY(rig.connectTcp(hub));
    QVERIFY(rig.waitIdentified(1, 10000));
    QCOMPARE(rig.lastIdentifiedKey(), config.serialNumber);
}

void TestMasterNetwork::secondNetworkHubIsRefused()
{
    MasterRig rig;
    HubEmulator first(testHubConfig(4, QStringLiteral("SN-FIRST")));
    QVERIFY(rig.connectTcp(first));
    QVERIFY(rig.waitPolled(1));

    HubEmulator second(testHubConfig(4, QStringLiteral("SN-SECOND")));
    QVERIFY(rig.connectTcp(second));
    // Identified, then let go at once.
    QVERIFY(rig.waitFor([&] { return second.requestCount() >= 1; }, 5000));
    QVERIFY(second.waitForLink(HubLink::Tcp, false, 5000));
    QCOMPARE(second.requestCount(), 1);
    QCOMPARE(rig.spy.identified.size(), 1);
    rig.spy.measurements.clear();
    QVERIFY(rig.waitPolled(3));
    QCOMPARE(rig.spy.measurements.last().at(0).toString(), QStringLiteral("SN-FIRST"));
}

void TestMasterNetwork::reconnectingHubReplacesItsOldSession()
{
    MasterRig rig;
    const HubConfig config = testHubConfig();
    HubEmulator before(config);
    QVERIFY(rig.connectTcp(before));
    QVERIFY(rig.waitPolled(1));

    // The same hub (same serial number) on a new connection while the old one
    // is still open, as after a network hiccup the hub noticed first.
    HubEmulator after(config);
    QVERIFY(rig.connectTcp(after));
    QVERIFY(rig.waitIdentified(2));
    QVERIFY(before.waitForLink(HubLink::Tcp, false, 5000));
    QCOMPARE(rig.spy.identified.last().at(0).toString(), config.serialNumber);
    QCOMPARE(rig.spy.gone.size(), 0);
    rig.spy.measurements.clear();
    QVERIFY(rig.waitPolled(2));
    QCOMPARE(rig.spy.measurements.last().at(1).toLongLong(), 2);
}

void TestMasterNetwork::networkLinkWaitsWhileUsbServesTheHub()
{
    MasterRig rig;
    SignalOrder order(&rig.master);
    const HubConfig config = testHubConfig();
    const QString tcpKey = config.serialNumber;
    HubEmulator hub(config);
    QVERIFY(rig.connectTcp(hub));
    QVERIFY(rig.waitPolled(1));

    QVERIFY(rig.plugSerial(hub));
    QVERIFY(rig.waitFor([&] { return !rig.spy.standby.isEmpty(); }));
    const QString usbKey = rig.serialPath();
    QCOMPARE(order.events, (QStringList{"identified " + tcpKey, "identified " + usbKey, "standby " + tcpKey + " on"}));

    // Regression: the network link answered its standby probes and left
    // standby while the USB session was alive, so the hub was polled twice
    // under two keys. Two probes go by and the link stays parked.
    hub.clearRequests();
    QVERIFY(rig.waitFor([&] { return onLink(requestsOf(hub, 3, 0x0000), HubLink::Tcp).size() >= 2; }, 13000));
    QCOMPARE(rig.spy.standby.size(), 1);
    // A poll already in flight when the link was parked still completes and
    // may reach the hub just after the log was cleared; nothing is polled on
    // the network link once the probes have started.
    const qint64 firstProbeUs = onLink(requestsOf(hub, 3, 0x0000), HubLink::Tcp).first().receivedUs;
    for (const HubRequest &poll : onLink(requestsOf(hub, 3, 0x1000), HubLink::Tcp))
        QVERIFY(poll.receivedUs < firstProbeUs);
    QVERIFY(!onLink(requestsOf(hub, 3, 0x1000), HubLink::Serial).isEmpty());
    for (const HubRequest &probe : onLink(requestsOf(hub, 3, 0x0000), HubLink::Tcp))
        QCOMPARE(probe.count, quint16(1));

    // Unplugged from USB: the next answered probe brings the network link back
    // with a fresh read-out.
    hub.closeSerial();
    QVERIFY(rig.waitFor([&] { return rig.spy.standby.size() >= 2; }, 8000));
    QCOMPARE(order.events.mid(3), (QStringList{"gone " + usbKey, "standby " + tcpKey + " off"}));
    hub.clearRequests();
    rig.spy.measurements.clear();
    QVERIFY(rig.waitPolled(2));
    QCOMPARE(rig.spy.measurements.last().at(0).toString(), tcpKey);
}

void TestMasterNetwork::networkLinkOfAHubOnUsbIsParkedUnannounced()
{
    MasterRig rig;
    SignalOrder order(&rig.master);
    HubConfig config = testHubConfig();
    config.tcpMbap = true;
    HubEmulator hub(config);
    QVERIFY(rig.plugSerial(hub));
    QVERIFY(rig.waitPolled(1));

    QVERIFY(rig.connectTcp(hub));
    QVERIFY(rig.waitFor([&] { return !onLink(requestsOf(hub, 3, 0x0000), HubLink::Tcp).isEmpty(); }));
    QTest::qWait(500);
    QCOMPARE(order.events, QStringList{"identified " + rig.serialPath()});

    hub.closeSerial();
    QVERIFY(rig.waitFor([&] { return order.events.size() >= 3; }, 10000));
    QCOMPARE(order.events.mid(1), (QStringList{"gone " + rig.serialPath(), "identified " + config.serialNumber}));
}

bool TestMasterNetwork::parkedOnTheNetwork(MasterRig &rig, HubEmulator &hub)
{
    if (!rig.upOnNetwork(hub) || !rig.plugSerial(hub))
        return false;
    return rig.waitFor([&] { return !rig.spy.standby.isEmpty() && rig.spy.wifi.size() >= 2; });
}

void TestMasterNetwork::parkedLinkTakesNoSwitch_data()
{
    QTest::addColumn<WriteKind>("kind");
    QTest::newRow("power") << WriteKind::Power;
    QTest::newRow("data line") << WriteKind::DataLine;
}

void TestMasterNetwork::parkedLinkTakesNoSwitch()
{
    // Regression: a switch asked under the key of a parked network link went
    // out on that link, beside the hub's USB link that serves it.
    QFETCH(WriteKind, kind);
    MasterRig rig;
    const HubConfig config = testHubConfig();
    const QString tcpKey = config.serialNumber;
    HubEmulator hub(config);
    QVERIFY(parkedOnTheNetwork(rig, hub));
    QVERIFY(rig.master.isParked(tcpKey));
    QVERIFY(!rig.master.isParked(rig.serialPath()));
    QVERIFY(rig.master.hasSession(tcpKey));

    const int from = hub.requestCount();
    rig.spy.writeFailures.clear();
    if (kind == WriteKind::Power)
        rig.master.setPower(tcpKey, 1, false);
    else
        rig.master.setDataLine(tcpKey, 1, false);
    // At once, as for a key without a session.
    QCOMPARE(rig.spy.writeFailures.size(), 1);
    const QList<QVariant> failure = rig.spy.writeFailures.first();
    QCOMPARE(failure.at(0).toString(), tcpKey);
    QCOMPARE(failure.at(1).toInt(), 1);
    QCOMPARE(failure.at(2).value<WriteKind>(), kind);
    QCOMPARE(failure.at(3).toBool(), false);
    QCOMPARE(failure.at(4).toString(), QString::fromLatin1(WriteFailure::NoSession));
    // Once the parked link is probed, nothing else is on its way there.
    QVERIFY(rig.waitFor([&] { return hub.findRequest(HubLink::Tcp, 3, 0x0000, from) >= 0; }, 10000));
    const QList<HubRequest> sent = hub.requests().mid(from);
    for (const HubRequest &r : sent)
        QVERIFY2(r.functionCode != 5,
                 qPrintable(QStringLiteral("coil %1 on %2").arg(r.address).arg(hubLinkName(r.link))));
    QCOMPARE(hub.config().power[1], true);
}

void TestMasterNetwork::switchOnTheParkedLinkStopsForALaterOneOverUsb_data()
{
    QTest::addColumn<bool>("laterOn");
    QTest::newRow("later switch-on") << true;
    QTest::newRow("later switch-off") << false;
}

void TestMasterNetwork::switchOnTheParkedLinkStopsForALaterOneOverUsb()
{
    // Regression: a switch-off sent on the network link just before the USB
    // link took over went on being retransmitted there after a later switch
    // of the channel went out over USB, and the hub ended as the older
    // request asked. The master's clock stands still: the parked link's
    // switch-off waits for its retransmissions until the test moves it.
    QFETCH(bool, laterOn);
    MasterRig rig(RigClock::Driven);
    const HubConfig config = testHubConfig();
    const QString tcpKey = config.serialNumber;
    HubEmulator hub(config);
    QVERIFY(rig.upOnNetwork(hub));
    hub.addFault(HubFault::replyLost(5).at(0x0000).limit(1));
    rig.master.setPower(tcpKey, 0, false, 7);
    QVERIFY(rig.waitFor([&] { return !hub.config().power[0]; }));
    QVERIFY(rig.plugSerial(hub));
    QVERIFY(rig.waitFor([&] { return !rig.spy.standby.isEmpty() && rig.spy.wifi.size() >= 2; }));
    const QString usbKey = rig.serialPath();
    QVERIFY(rig.master.hasPendingSwitch(tcpKey, 0, WriteKind::Power));
    const int from = hub.requestCount();

    rig.master.setPower(usbKey, 0, laterOn);
    QVERIFY(!rig.master.hasPendingSwitch(tcpKey, 0, WriteKind::Power));
    QCOMPARE(rig.spy.replaced.size(), 1);
    const QList<QVariant> replaced = rig.spy.replaced.first();
    QCOMPARE(replaced.at(0).toString(), tcpKey);
    QCOMPARE(replaced.at(1).toInt(), 0);
    QCOMPARE(replaced.at(2).value<WriteKind>(), WriteKind::Power);
    QCOMPARE(replaced.at(3).toBool(), false);
    QCOMPARE(replaced.at(4).value<quint64>(), quint64(0)); // it was sent: stopped in flight
    QVERIFY(rig.waitFor([&] { return !rig.spy.writes.isEmpty(); }));
    QCOMPARE(rig.spy.writes.first().at(0).toString(), usbKey);

    // Past its retransmissions and its time-out: it was sent once, the hub
    // holds the later request, and the stopped one is not reported failed.
    for (int i = 0; i <= ModbusMaster::MaxRetries; ++i)
        rig.advance(ModbusMaster::RequestTimeoutMs);
    rig.advance(ModbusMaster::RetryLaterMs);
    QVERIFY(rig.waitFor([&] { return hub.findRequest(HubLink::Tcp, 3, 0x0000, from) >= 0; }, 10000));
    QCOMPARE(onLink(requestsOf(hub, 5, 0x0000), HubLink::Tcp).size(), 1);
    QCOMPARE(onLink(requestsOf(hub, 5, 0x0000), HubLink::Serial).size(), 1);
    QCOMPARE(hub.config().power[0], laterOn);
    QCOMPARE(rig.spy.writeFailures.size(), 0);
    QCOMPARE(rig.spy.writes.size(), 1);
}

bool TestMasterNetwork::advanceWhilePolled(MasterRig &rig, const QString &key, qint64 ms)
{
    for (qint64 moved = 0; moved < ms; moved += ModbusMaster::LineQuietMs) {
        const qsizetype before = pollsOf(rig, key);
        rig.advance(ModbusMaster::LineQuietMs);
        if (!rig.waitFor([&] { return pollsOf(rig, key) > before; }))
            return false;
    }
    return true;
}

void TestMasterNetwork::aHubBackBesideItsParkedLinkIsServedOnItsNewLinkOnly_data()
{
    QTest::addColumn<OldLink>("oldLink");
    QTest::newRow("its old link closes") << OldLink::Closes;
    QTest::newRow("its old link stays open, silent") << OldLink::StaysSilent;
    QTest::newRow("it answers on its old link again") << OldLink::AnswersAgain;
}

void TestMasterNetwork::aHubBackBesideItsParkedLinkIsServedOnItsNewLinkOnly()
{
    // Regression: a hub announced over the network, then served over USB
    // while its network link was parked, lost power and was unplugged; it
    // dialled in again over the network while its parked link was still
    // open. That old link then took the hub from its new link: its close
    // ended the key (deviceGone) although the new link served it, its
    // unanswered probes said the hub had stopped answering, and its answer
    // to a probe brought it back beside the new link, polled as well. The
    // re-dial replaces the parked link as it would an active one. The
    // clock stands still until the new link is announced, so the parked
    // link has not been probed by then.
    QFETCH(OldLink, oldLink);
    MasterRig rig(RigClock::Driven);
    SignalOrder order(&rig.master);
    QSignalSpy answering(&rig.master, &ModbusMaster::hubAnsweringChanged);
    const HubConfig config = testHubConfig();
    const QString key = config.serialNumber;
    HubEmulator first(config);
    QVERIFY(parkedOnTheNetwork(rig, first));
    const QString usbKey = rig.serialPath();
    first.setSilent(true);
    first.closeSerial();
    QVERIFY(rig.waitFor([&] { return order.events.contains("gone " + usbKey); }));
    QCOMPARE(order.events, (QStringList{"identified " + key, "identified " + usbKey, "standby " + key + " on",
                                        "gone " + usbKey}));
    const int firstFrom = first.requestCount();

    HubEmulator second(config);
    QVERIFY(rig.connectTcp(second));
    QVERIFY(rig.waitFor([&] { return order.events.size() >= 5 && rig.spy.wifi.size() >= 3; }));
    QCOMPARE(order.events.last(), "identified " + key);
    switch (oldLink) {
    case OldLink::Closes:
        first.disconnectTcp();
        break;
    case OldLink::StaysSilent:
        break;
    case OldLink::AnswersAgain:
        first.setSilent(false);
        break;
    }
    // Two rounds of probes of a parked link, and the pause before each.
    const qint64 probeRoundMs =
        ModbusMaster::RetryLaterMs + (ModbusMaster::MaxRetries + 1) * ModbusMaster::RequestTimeoutMs;
    QVERIFY(advanceWhilePolled(rig, key, 2 * probeRoundMs));

    // The key neither went nor was said to stop answering; its old link was
    // closed at the re-dial and asked nothing since.
    QCOMPARE(order.events.mid(4), QStringList{"identified " + key});
    for (const QList<QVariant> &args : std::as_const(answering))
        QVERIFY2(args.at(0).toString() != key, qPrintable(args.at(1).toString()));
    QVERIFY(!first.isTcpConnected());
    QCOMPARE(first.requestCount(), firstFrom);
    QVERIFY(rig.master.hasSession(key));
    QVERIFY(!rig.master.isParked(key));

    // A switch under the key reaches the hub on its new link.
    rig.spy.writes.clear();
    rig.master.setPower(key, 1, false);
    QVERIFY(rig.waitFor([&] { return !rig.spy.writes.isEmpty(); }));
    QCOMPARE(rig.spy.writes.first().at(0).toString(), key);
    QVERIFY(!second.config().power[1]);
    QCOMPARE(rig.spy.writeFailures.size(), 0);
}

void TestMasterNetwork::parkedLinkThatClosesTakesItsEntryAway_data()
{
    QTest::addColumn<bool>("usbGone");
    QTest::newRow("while USB serves the hub") << false;
    QTest::newRow("once USB is gone") << true;
}

void TestMasterNetwork::parkedLinkThatClosesTakesItsEntryAway()
{
    // The link the key is served on, parked: its end is the key's.
    QFETCH(bool, usbGone);
    MasterRig rig(RigClock::Driven);
    SignalOrder order(&rig.master);
    const HubConfig config = testHubConfig();
    const QString key = config.serialNumber;
    HubEmulator hub(config);
    QVERIFY(parkedOnTheNetwork(rig, hub));
    const QString usbKey = rig.serialPath();
    if (usbGone) {
        hub.closeSerial();
        QVERIFY(rig.waitFor([&] { return order.events.contains("gone " + usbKey); }));
    }
    hub.disconnectTcp();
    QVERIFY(rig.waitFor([&] { return order.events.contains("gone " + key); }));
    QVERIFY(!rig.master.hasSession(key));
    QCOMPARE(order.events.count("gone " + key), 1);
    QCOMPARE(rig.master.hasSession(usbKey), !usbGone);
}

void TestMasterNetwork::hubDiallingInAgainWhileUsbServesItIsParked_data()
{
    QTest::addColumn<bool>("replacement"); // asserts the replacement of the old parked link
    QTest::newRow("parked, served over USB, back at its probe answer") << false;
    QTest::newRow("its old parked link replaced at the re-dial") << true;
}

void TestMasterNetwork::hubDiallingInAgainWhileUsbServesItIsParked()
{
    // A hub on USB whose network link, parked, dials in again (its Wi-Fi
    // came back, say): the new link is parked too, USB goes on serving the
    // hub, and the network entry comes back at the new link's probe answer
    // once USB is gone. The old parked link is replaced at the re-dial: its
    // key ends there (the new link is announced only at its probe answer).
    QFETCH(bool, replacement);
    MasterRig rig(RigClock::Driven);
    SignalOrder order(&rig.master);
    const HubConfig config = testHubConfig();
    const QString key = config.serialNumber;
    HubEmulator first(config);
    HubEmulator usb(config);
    HubEmulator second(config);
    QVERIFY(rig.upOnNetwork(first));
    QVERIFY(rig.plugSerial(usb));
    QVERIFY(rig.waitFor([&] { return !rig.spy.standby.isEmpty() && rig.spy.wifi.size() >= 2; }));
    const QString usbKey = rig.serialPath();
    const int before = int(order.events.size());
    const int firstFrom = first.requestCount();

    QVERIFY(rig.connectTcp(second));
    QVERIFY(second.waitForRequests(1));
    QVERIFY(rig.waitTaken(second, second.requests().first()));
    const qsizetype polledBefore = pollsOf(rig, usbKey);
    QVERIFY(rig.waitFor([&] { return pollsOf(rig, usbKey) > polledBefore + 2; }));
    QCOMPARE(second.requestCount(), 1); // its identify: nothing is read or polled on it
    QVERIFY(!order.events.mid(before).contains("identified " + key));
    if (replacement) {
        QVERIFY(first.waitForLink(HubLink::Tcp, false));
        QCOMPARE(order.events.mid(before), QStringList{"gone " + key});
    }

    // Unplugged from USB: the network entry comes back at the new link's
    // probe answer, polled there.
    usb.closeSerial();
    QVERIFY(rig.waitFor([&] { return order.events.contains("gone " + usbKey); }));
    QVERIFY(advanceUntil(
        rig, second, [&] { return second.findRequest(HubLink::Tcp, 3, 0x1000) >= 0; }, ModbusMaster::LineQuietMs));
    QVERIFY(rig.master.hasSession(key));
    QVERIFY(!rig.master.isParked(key));
    if (replacement) {
        QCOMPARE(order.events.mid(before), (QStringList{"gone " + key, "gone " + usbKey, "identified " + key}));
        QCOMPARE(first.requestCount(), firstFrom);
    }
}

void TestMasterNetwork::refusedRedialLeavesTheParkedLinkAsItIs()
{
    // Only one network hub is served at a time: a re-dial of the parked hub
    // while another network hub is active is refused, and takes nothing of
    // the old parked link and its key's entry with it.
    MasterRig rig(RigClock::Driven);
    SignalOrder order(&rig.master);
    const HubConfig config = testHubConfig();
    const QString key = config.serialNumber;
    HubEmulator first(config);
    QVERIFY(parkedOnTheNetwork(rig, first));
    HubEmulator other(testHubConfig(4, QStringLiteral("SN-OTHER")));
    QVERIFY(rig.connectTcp(other));
    QVERIFY(rig.waitFor([&] { return order.events.contains(QStringLiteral("identified SN-OTHER")); }));
    const int before = int(order.events.size());

    HubEmulator second(config);
    QVERIFY(rig.connectTcp(second));
    QVERIFY(second.waitForRequests(1));
    QVERIFY(second.waitForLink(HubLink::Tcp, false));
    QTest::qWait(200);
    QCOMPARE(order.events.mid(before), QStringList());
    QVERIFY(first.isTcpConnected());
    QVERIFY(rig.master.isParked(key));
    QVERIFY(rig.master.hasSession(rig.serialPath()));
}

QTEST_MAIN(TestMasterNetwork)
#include "tst_masternetwork.moc"
