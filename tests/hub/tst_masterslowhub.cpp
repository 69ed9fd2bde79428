// The Modbus master against a hub that answers every request late, by less or
// more than the master's time-out, on RTU lines (a pseudo-terminal, and RTU
// framing over TCP), where nothing in a reply names its request. Runs on the
// steady clock: the hub's delays and the master's time-outs are one clock.

#include "MasterRig.h"

#include "ModbusFrame.h"

namespace {

// The measurement block's sample tick (register 2) in a function-3 reply as it
// went on the wire: RTU (unit, function, byte count, registers, CRC) or, over
// a TCP link in RTU framing, the same.
int replyTick(const QByteArray &reply)
{
    constexpr int firstRegister = 3;
    if (reply.size() < firstRegister + 2 * 3 || quint8(reply[1]) != 3)
        return -1;
    const int at = firstRegister + 2 * 2;
    return (quint8(reply[at]) << 8) | quint8(reply[at + 1]);
}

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

// What happened, in the order the test's thread saw it: a poll the hub took
// in (with the tick its reply carries) or a measurement the master reported.
struct PollEvent
{
    bool measurement = false;
    int tick = -1;
};

// The hub's polls and the master's measurements, in the order seen.
struct PollLog
{
    PollLog(HubEmulator &hub, ModbusMaster &master)
    {
        QObject::connect(&hub, &HubEmulator::requestReceived, &hub, [this](const HubRequest &r) {
            if (r.is(3, 0x1000) && r.answered)
                events.append({false, replyTick(r.reply)});
        });
        QObject::connect(&master, &ModbusMaster::measurementRead, &hub,
                         [this](const QString &, qlonglong, qlonglong tick) { events.append({true, int(tick)}); });
    }
    PollLog(const PollLog &) = delete;
    PollLog &operator=(const PollLog &) = delete;

    QList<PollEvent> events;
};

// Every measurement must be the hub's answer to the poll that was in flight:
// a poll the hub took in after the master had reported the measurement before.
// A poll taken in earlier is one the master sent before that, and its answer
// is an old one.
QString checkMeasurementsAreFresh(const QList<PollEvent> &events)
{
    int previousMeasurement = -1;
    int checked = 0;
    for (int i = 0; i < events.size(); ++i) {
        if (!events[i].measurement)
            continue;
        if (previousMeasurement >= 0) {
            int takenInAt = -1;
            for (int j = 0; j < events.size(); ++j) {
                if (!events[j].measurement && events[j].tick == events[i].tick)
                    takenInAt = j;
            }
            if (takenInAt < 0)
                return QStringLiteral("measurement with tick %1 answers no poll").arg(events[i].tick);
            if (takenInAt < previousMeasurement)
                return QStringLiteral("measurement with tick %1 answers a poll sent before the measurement "
                                      "ahead of it")
                    .arg(events[i].tick);
            ++checked;
        }
        previousMeasurement = i;
    }
    return checked >= 3 ? QString() : QStringLiteral("only %1 measurements to check").arg(checked);
}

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
    PollLog polls(hub, rig.master);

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
    const QString fresh = checkMeasurementsAreFresh(polls.events);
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
    PollLog polls(hub, rig.master);

    hub.setFrozen(true);
    rig.master.setWifiSettings(key, QStringLiteral("MidSSID2"), QStringLiteral("midpassB"), true);
    for (int elapsed = 0; elapsed < frozenMs; elapsed += ModbusMaster::RequestTimeoutMs)
        rig.advance(ModbusMaster::RequestTimeoutMs);
    rig.spy.wifi.clear();
    hub.setFrozen(false);

    QVERIFY(advanceUntil(rig, [&] { return !rig.spy.wifi.isEmpty(); }, ModbusMaster::LineQuietMs));
    QCOMPARE(hub.config().wifiSsid, QStringLiteral("MidSSID2"));
    QCOMPARE(hub.config().wifiPassword, QStringLiteral("midpassB"));
    const int polled = rig.spy.measurements.size();
    QVERIFY(advanceUntil(rig, [&] { return rig.spy.measurements.size() >= polled + 4; }, ModbusMaster::LineQuietMs));
    for (const QList<QVariant> &read : std::as_const(rig.spy.wifi))
        QCOMPARE(read, (QVariantList{key, QStringLiteral("MidSSID2"), QStringLiteral("midpassB")}));
    const QString fresh = checkMeasurementsAreFresh(polls.events);
    QVERIFY2(fresh.isEmpty(), qPrintable(fresh));
}

QTEST_GUILESS_MAIN(TestMasterSlowHub)
#include "tst_masterslowhub.moc"
