// The Modbus master against a hub that answers every request late, by less or
// more than the master's time-out, on RTU lines (a pseudo-terminal, and RTU
// framing over TCP), where nothing in a reply names its request. Runs on the
// steady clock: the hub's delays and the master's time-outs are one clock.
// A hub that froze runs on the driven clock: it answers when the test says.

#include "MasterRig.h"

#include "ModbusFrame.h"
#include "SerialDeviceTransport.h"
#include "TcpServerTransport.h"

namespace {

HubConfig slowHubConfig()
{
    HubConfig config = testHubConfig();
    config.tcpMbap = false;
    config.name = QStringLiteral("慢速集线器");
    config.address = QStringLiteral("Bench 3, far corner");
    config.interlock = true;
    config.defaultPower[2] = true;
    config.wifiSsid = QStringLiteral("Lab-SSID-7");
    config.wifiPassword = QStringLiteral("the hub's own pass phrase");
    return config;
}

// The reads of the measurement block the hub served over its links, in order:
// the n-th of them is the read whose reply carries n in its register 5.
QList<HubRequest> measurementReads(const HubEmulator &hub)
{
    QList<HubRequest> reads;
    for (const HubRequest &r : hub.requests()) {
        if (r.is(3, 0x1000) && r.answered && !r.exceptionCode && r.link != HubLink::Udp)
            reads.append(r);
    }
    return reads;
}

// What the master reported of its polls, on the hub's clock: each
// measurement, with the read of the hub that its reply answered, and each
// poll it gave up.
struct MasterPolls
{
    struct Event
    {
        qint64 atUs = 0;
        bool measurement = false;
        int read = 0; // measurements: the number in register 5 of the reply
    };

    MasterPolls(HubEmulator &hub, ModbusMaster &master)
    {
        QObject::connect(&master, &ModbusMaster::measurementRead, &hub, [this, &hub] {
            m_pendingAtUs = hub.nowUs();
        });
        QObject::connect(&master, &ModbusMaster::measurementPollFailed, &hub,
                         [this, &hub] { events.append({hub.nowUs(), false, 0}); });
        // A link hands each frame to the master first, then here: the frame
        // after a measurement is the one the master took for it.
        const auto onFrame = [this](quintptr, const QByteArray &frame) {
            if (m_pendingAtUs < 0)
                return;
            constexpr int at = 3 + 2 * 5; // unit, function, byte count, then register 5
            const int read = frame.size() > at + 1 ? (quint8(frame[at]) << 8) | quint8(frame[at + 1]) : -1;
            events.append({m_pendingAtUs, true, read});
            m_pendingAtUs = -1;
        };
        QObject::connect(master.findChild<SerialDeviceTransport *>(), &SerialDeviceTransport::frameReceived, &hub,
                         onFrame);
        QObject::connect(master.findChild<TcpServerTransport *>(), &TcpServerTransport::frameReceived, &hub,
                         onFrame);
    }
    MasterPolls(const MasterPolls &) = delete;
    MasterPolls &operator=(const MasterPolls &) = delete;

    QList<Event> events;

private:
    qint64 m_pendingAtUs = -1;
};

// Every measurement must be the hub's answer to the poll that was in flight:
// to a transmission that came to the hub after the master had ended the poll
// before (answered or given up). One that came earlier belongs to an earlier
// poll, and its answer is an old one. Judged by when the master sent it, not
// by when the hub got round to it: a hub that froze takes every poll in at
// once when it thaws.
QString checkMeasurementsAreFresh(const MasterPolls &polls, const HubEmulator &hub)
{
    const QList<HubRequest> reads = measurementReads(hub);
    int checked = 0;
    for (int i = 1; i < polls.events.size(); ++i) {
        const MasterPolls::Event &e = polls.events[i];
        if (!e.measurement)
            continue;
        if (e.read < 1 || e.read > reads.size())
            return QStringLiteral("measurement %1 answers no read of the hub").arg(i);
        const qint64 pollEndedAtUs = polls.events[i - 1].atUs;
        if (reads[e.read - 1].arrivedUs <= pollEndedAtUs)
            return QStringLiteral("measurement %1 answers read %2, sent %3 ms before the poll ahead of it ended")
                .arg(i)
                .arg(e.read)
                .arg((pollEndedAtUs - reads[e.read - 1].arrivedUs) / 1000.0);
        ++checked;
    }
    return checked >= 3 ? QString() : QStringLiteral("only %1 measurements to check").arg(checked);
}

// A hub that froze while the master switched CH2 off, and off again each time
// it gave that up: it took every transmission in and answered none. Then it
// works off what it owes, one answer at a time, while the master has one more
// of the same switch-off to send. Every answer it gives is the echo that
// switch-off's own answer would be.
//
// The master's clock is driven: it moves only once the master has taken the
// hub's last answer (its link reported the frame, after the master had it) or
// the hub has taken in the master's last transmission; never while either is
// on its way, however slow the machine.
class FrozenBacklog
{
public:
    static constexpr int Channel = 1;
    // The hub's answer time just before it froze. A hub that slow is given a
    // request time-out as ever, but more than that of quiet before what it
    // owes counts as lost: when a request is given up, the one behind it is
    // held while the hub still owes answers.
    static constexpr int SlowAnswerMs = 250;
    // How far apart the hub then answers its backlog: well inside the quiet
    // it is given, so that its line never goes quiet. After the first few
    // answers the master paces the hub by them, and its busy limit is
    // LineBusyLimitMs.
    static constexpr int AnswerGapMs = 300;

    FrozenBacklog(MasterRig &rig, HubEmulator &hub, bool serial)
        : m_rig(rig)
        , m_hub(hub)
        , m_frames(serial ? rig.links.serial : rig.links.tcp)
    {
    }

    // Transmissions the hub holds unanswered.
    int held() const { return m_held; }

    // Freezes the hub and has the switch-off sent three times and given up,
    // `writes` times over. Ends at the last one given up, with the same
    // switch-off asked once more and held: the hub owes every transmission.
    void build(const QString &key, int writes)
    {
        m_hub.setFrozen(true);
        // The poll in flight as it froze, which it took in. The switch-off
        // waits behind it, and goes once the hub has answered it, late.
        QVERIFY(takenIn(1));
        m_rig.master.setPower(key, Channel, false);
        m_rig.advance(SlowAnswerMs);
        answer();
        for (int write = 1; write <= writes && !QTest::currentTestFailed(); ++write) {
            QVERIFY(takenIn(m_held + 1));
            // Asked again while this one is in flight: it waits behind it.
            m_rig.master.setPower(key, Channel, false);
            for (int transmission = 2; transmission <= ModbusMaster::MaxRetries + 1; ++transmission) {
                m_rig.advance(ModbusMaster::RequestTimeoutMs);
                QVERIFY(takenIn(m_held + 1));
            }
            m_rig.advance(ModbusMaster::RequestTimeoutMs);
            QVERIFY(m_rig.waitFor([&] { return m_rig.spy.writeFailures.size() == write; }));
            // The line goes quiet, and the next one goes.
            if (write < writes)
                m_rig.advance(ModbusMaster::RequestTimeoutMs);
        }
    }

    // The hub answers the oldest transmission it owes.
    void answer()
    {
        const qsizetype frames = m_frames.size();
        QCOMPARE(m_hub.workOffHeld(1), 1);
        --m_held;
        QVERIFY(m_rig.waitFor([&] { return m_frames.size() > frames; }));
    }

    // From now on the hub answers at once and then every AnswerGapMs, until
    // the clock stands 1 ms short of the busy limit from now: meanwhile the
    // master sends nothing.
    void answerUpToTheBusyLimit()
    {
        int elapsed = 0;
        answer();
        while (!QTest::currentTestFailed() && elapsed + AnswerGapMs < ModbusMaster::LineBusyLimitMs) {
            m_rig.advance(AnswerGapMs);
            elapsed += AnswerGapMs;
            answer();
        }
        if (QTest::currentTestFailed())
            return;
        m_rig.advance(ModbusMaster::LineBusyLimitMs - 1 - elapsed);
        QCOMPARE(m_hub.heldCount(), m_held);
    }

    // The master's next transmission reached the hub.
    bool takenIn(int held)
    {
        m_held = held;
        return m_hub.waitUntil([&] { return m_hub.heldCount() == held; });
    }

private:
    MasterRig &m_rig;
    HubEmulator &m_hub;
    const QSignalSpy &m_frames; // the sound frames the master took from the hub's link
    int m_held = 0;
};

} // namespace

class TestMasterSlowHub : public QObject
{
    Q_OBJECT

private slots:
    void slowHubIsReadAndPolledInTurn_data();
    void slowHubIsReadAndPolledInTurn();
    void savesToASlowHubAreConfirmed_data();
    void savesToASlowHubAreConfirmed();
    void frozenHubIsHeardInTurnOnceItThaws_data();
    void frozenHubIsHeardInTurnOnceItThaws();
    void heldRequestGoesAtTheBusyLimit_data();
    void heldRequestGoesAtTheBusyLimit();
    void requestBehindABacklogThatFitsItIsGivenUp();
};

void TestMasterSlowHub::slowHubIsReadAndPolledInTurn_data()
{
    QTest::addColumn<bool>("serial");
    QTest::addColumn<int>("delayMs"); // of every answer
    QTest::addColumn<int>("stallMs"); // more, once, on the read-out's SSID read

    for (bool serial : {true, false}) {
        const char *link = serial ? "serial" : "RTU over TCP";
        for (int delay : {300, 750, 1200})
            QTest::addRow("%s, %d ms", link, delay) << serial << delay << 0;
        QTest::addRow("%s, 400 ms, the SSID read stalls", link) << serial << 400 << 1500;
    }
}

// Regression: after a time-out the master took the line for settled once
// nothing had come for 250 ms. A hub that answers every transmission late has
// longer gaps than that between its answers, so the next request went out
// while the hub still owed answers, and took one of them: the Wi-Fi reads,
// which share function and size, read the SSID as the password, and every
// poll took the previous poll's answer.
void TestMasterSlowHub::slowHubIsReadAndPolledInTurn()
{
    QFETCH(bool, serial);
    QFETCH(int, delayMs);
    QFETCH(int, stallMs);

    MasterRig rig;
    const HubConfig config = slowHubConfig();
    HubEmulator hub(config);
    hub.addFault(HubFault::late(delayMs));
    if (stallMs > 0)
        hub.addFault(HubFault::late(stallMs, 3).at(0x0140).limit(1));
    MasterPolls polls(hub, rig.master);

    QVERIFY(serial ? rig.plugSerial(hub) : rig.connectTcp(hub));
    QVERIFY(rig.waitFor([&] { return !rig.spy.wifi.isEmpty(); }, 60000));
    const QString key = rig.lastIdentifiedKey();

    QCOMPARE(rig.spy.identified.size(), 1);
    QCOMPARE(rig.spy.settings.size(), 1);
    const QList<QVariant> settings = rig.spy.settings.first();
    QCOMPARE(settings.at(1).toString(), config.name);
    QCOMPARE(settings.at(2).toString(), config.address);
    QCOMPARE(settings.at(3).toBool(), config.interlock);
    QCOMPARE(settings.at(6).value<QList<bool>>().mid(0, 4), config.defaultPower.mid(0, 4));
    QCOMPARE(rig.spy.wifi.first(), (QVariantList{key, config.wifiSsid, config.wifiPassword}));

    QVERIFY(rig.waitPolled(rig.spy.measurements.size() + 4, 30000));
    const QString fresh = checkMeasurementsAreFresh(polls, hub);
    QVERIFY2(fresh.isEmpty(), qPrintable(fresh));
    QCOMPARE(rig.spy.wifi.size(), 1);
    QCOMPARE(rig.spy.settings.size(), 1);
    // Read once each: nothing was given up and asked again.
    QCOMPARE(requestsOf(hub, 3, 0x0150).size(), 1);
    QCOMPARE(requestsOf(hub, 3, 0x0160).size(), 1);
    QCOMPARE(rig.spy.identified.size(), 1);
}

void TestMasterSlowHub::savesToASlowHubAreConfirmed_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::newRow("750 ms") << 750;
    QTest::newRow("2500 ms") << 2500;
}

// Regression: a hub slowed down to answering 2.5 s late had its Wi-Fi save
// given up and reported refused although it took it, and the read-back after
// it read the SSID as the password. Once the master has heard the hub's pace
// it waits for its answers: the saves are confirmed, and read back as saved.
void TestMasterSlowHub::savesToASlowHubAreConfirmed()
{
    QFETCH(int, delayMs);

    MasterRig rig;
    HubEmulator hub(slowHubConfig());
    QVERIFY(rig.upOnUsb(hub));
    const QString key = rig.serialPath();
    QSignalSpy pollFailures(&rig.master, &ModbusMaster::measurementPollFailed);

    // Slowed down while polled: the first polls may be given up before the
    // master has heard how slow the hub has become.
    hub.addFault(HubFault::late(delayMs));
    const int polled = rig.spy.measurements.size();
    QVERIFY(rig.waitPolled(polled + 3, 60000));
    pollFailures.clear();

    rig.spy.wifi.clear();
    rig.master.setWifiSettings(key, QStringLiteral("MidSSID2"), QStringLiteral("midpassB"), true);
    QVERIFY(rig.waitFor([&] { return !rig.spy.wifi.isEmpty(); }, 60000));
    QCOMPARE(rig.spy.wifi.first(), (QVariantList{key, QStringLiteral("MidSSID2"), QStringLiteral("midpassB")}));
    QVERIFY(rig.spy.wifiFailures.isEmpty());

    // The switch goes behind the settings' two writes: once it is
    // acknowledged, they are answered.
    rig.master.setSettings(key, QStringLiteral("renamed"), QStringLiteral("Bench 4"), false, true, false);
    rig.master.setPower(key, 1, false);
    QVERIFY(rig.waitFor([&] { return !rig.spy.writes.isEmpty(); }, 60000));
    QCOMPARE(rig.spy.writes.first(), (QVariantList{key, 1, QVariant::fromValue(WriteKind::Power), false}));
    QVERIFY(rig.spy.settingsFailures.isEmpty());
    QVERIFY(rig.spy.writeFailures.isEmpty());
    QVERIFY(pollFailures.isEmpty());
    QCOMPARE(hub.config().name, QStringLiteral("renamed"));
    QVERIFY(hub.config().keyLock);
    QCOMPARE(hub.config().wifiPassword, QStringLiteral("midpassB"));
    QVERIFY(!hub.config().power.at(1));
}

void TestMasterSlowHub::frozenHubIsHeardInTurnOnceItThaws_data()
{
    QTest::addColumn<int>("frozenMs");
    QTest::newRow("1 s") << 1000;
    QTest::newRow("5 s") << 5000;
    QTest::newRow("30 s") << 30000;
}

// A hub that froze works off, once it thaws, everything it took in meanwhile:
// the transmissions of every request the master gave up on, one answer each,
// right behind one another. The one the master has in flight then gets its
// own answer, whichever of its transmissions it answers, and nothing before.
// The clock is driven: the master gives up on requests only when it moves.
void TestMasterSlowHub::frozenHubIsHeardInTurnOnceItThaws()
{
    QFETCH(int, frozenMs);

    MasterRig rig(RigClock::Driven);
    HubEmulator hub(slowHubConfig());
    QVERIFY(rig.upOnUsb(hub));
    const QString key = rig.serialPath();
    MasterPolls polls(hub, rig.master);

    hub.setFrozen(true);
    rig.master.setWifiSettings(key, QStringLiteral("MidSSID2"), QStringLiteral("midpassB"), true);
    for (int elapsed = 0; elapsed < frozenMs; elapsed += ModbusMaster::RequestTimeoutMs)
        QVERIFY(rig.advanceAfterReplies(hub, ModbusMaster::RequestTimeoutMs));
    rig.spy.wifi.clear();
    hub.setFrozen(false);

    QVERIFY(advanceUntil(rig, hub, [&] { return !rig.spy.wifi.isEmpty(); }, ModbusMaster::LineQuietMs));
    QCOMPARE(hub.config().wifiSsid, QStringLiteral("MidSSID2"));
    QCOMPARE(hub.config().wifiPassword, QStringLiteral("midpassB"));
    const int polled = rig.spy.measurements.size();
    QVERIFY(advanceUntil(rig, hub, [&] { return rig.spy.measurements.size() >= polled + 4; }, ModbusMaster::LineQuietMs));
    for (const QList<QVariant> &read : std::as_const(rig.spy.wifi))
        QCOMPARE(read, (QVariantList{key, QStringLiteral("MidSSID2"), QStringLiteral("midpassB")}));
    const QString fresh = checkMeasurementsAreFresh(polls, hub);
    QVERIFY2(fresh.isEmpty(), qPrintable(fresh));
}

void TestMasterSlowHub::heldRequestGoesAtTheBusyLimit_data()
{
    QTest::addColumn<bool>("serial");
    QTest::newRow("serial") << true;
    QTest::newRow("RTU over TCP") << false;
}

// A request waits while the hub owes answers and keeps giving them, but no
// longer than the busy limit: it goes at the limit, not a moment sooner,
// into a line on which the hub still owes answers. Those answers are the same
// echo as its own, and none of them is taken for it: only the answer to its
// own transmission is.
void TestMasterSlowHub::heldRequestGoesAtTheBusyLimit()
{
    QFETCH(bool, serial);

    MasterRig rig(RigClock::Driven);
    HubEmulator hub(slowHubConfig());
    QVERIFY(serial ? rig.upOnUsb(hub) : rig.upOnNetwork(hub));
    const QString key = rig.lastIdentifiedKey();
    FrozenBacklog backlog(rig, hub, serial);
    const int writes = 3;
    backlog.build(key, writes);
    if (QTest::currentTestFailed())
        return;

    backlog.answerUpToTheBusyLimit();
    if (QTest::currentTestFailed())
        return;
    rig.advance(1);
    QVERIFY(backlog.takenIn(backlog.held() + 1));

    // Still owed: two answers to the last switch-off given up, then its own.
    backlog.answer();
    backlog.answer();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(rig.spy.writes.isEmpty());
    backlog.answer();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(rig.spy.writes.size(), 1);
    QCOMPARE(rig.spy.writes.first(),
             (QVariantList{key, FrozenBacklog::Channel, QVariant::fromValue(WriteKind::Power), false}));
    QCOMPARE(rig.spy.writeFailures.size(), writes);
    for (const QList<QVariant> &failure : std::as_const(rig.spy.writeFailures))
        QCOMPARE(failure.at(4).toString(), QStringLiteral("timeout"));
}

// A request in flight while the hub works off a backlog whose answers fit it
// waits for its own answer without using up a transmission, but no longer
// than the busy limit after each counted one: it goes exactly three times,
// never in between, and is given up at the limit after the third. None of
// the answers is taken for it. Serial only: a network link that gives no
// answer of its own for 10 s is dropped as silent, and this one gives none
// for longer.
void TestMasterSlowHub::requestBehindABacklogThatFitsItIsGivenUp()
{
    MasterRig rig(RigClock::Driven);
    HubEmulator hub(slowHubConfig());
    QVERIFY(rig.upOnUsb(hub));
    const QString key = rig.lastIdentifiedKey();
    FrozenBacklog backlog(rig, hub, true);
    const int writes = 10; // answers for a hold and three waits, each to the busy limit
    backlog.build(key, writes);
    if (QTest::currentTestFailed())
        return;

    // Held up to the limit and sent then; after each transmission it waits
    // up to the limit again, and after the third it is given up there.
    const int transmissions = ModbusMaster::MaxRetries + 1;
    for (int sent = 0; sent <= transmissions; ++sent) {
        backlog.answerUpToTheBusyLimit();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(rig.spy.writeFailures.size(), writes);
        QVERIFY(rig.spy.writes.isEmpty());
        rig.advance(1);
        if (sent < transmissions)
            QVERIFY(backlog.takenIn(backlog.held() + 1));
    }
    QVERIFY(rig.waitFor([&] { return rig.spy.writeFailures.size() == writes + 1; }));
    QCOMPARE(rig.spy.writeFailures.last(), (QVariantList{key, FrozenBacklog::Channel,
                                                         QVariant::fromValue(WriteKind::Power), false,
                                                         QStringLiteral("timeout")}));
    QVERIFY(rig.spy.writes.isEmpty());
    // Two answers of the backlog left, and its own three transmissions.
    QCOMPARE(hub.heldCount(), 2 + transmissions);
}

QTEST_GUILESS_MAIN(TestMasterSlowHub)
#include "tst_masterslowhub.moc"
