#pragma once

// A Modbus master under test and emulated hubs talking to it over real
// pseudo-terminals and loopback TCP, with a spy on every signal of the master.
// The master's clock is the steady clock, or one that the test drives: it
// stands still until advance() moves it, so time-outs, retries, pacing and
// deadlines happen exactly when the test says and never because the machine
// was slow.

#include "FreeTcpPort.h"
#include "HubEmulator.h"
#include "ModbusMaster.h"
#include "SerialDeviceTransport.h"
#include "TcpServerTransport.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

// A hub configuration with distinct values on every channel, all powered.
inline HubConfig testHubConfig(int channels = 4, const QString &serialNumber = QStringLiteral("SN-MASTER-01"))
{
    HubConfig c;
    c.channelCount = channels;
    c.serialNumber = serialNumber;
    c.firmwareVersion = QStringLiteral("1.2.3");
    c.hardwareVersion = QStringLiteral("HW-A");
    c.voltageFullScaleMv = 24000;
    c.currentFullScaleMa = 5000;
    c.name = QStringLiteral("工位1");
    c.address = QStringLiteral("Rack 7");
    for (int i = 0; i < 8; ++i) {
        c.channels[i] = {quint16(5000 + 10 * i), quint16(100 * (i + 1))};
        c.power[i] = i < channels;
    }
    c.tcpReconnectMs = 0; // a test reconnects a hub itself when it wants to
    c.commandDelayMs = 100;
    c.restartMs = 500;
    return c;
}

struct MasterSpies
{
    explicit MasterSpies(ModbusMaster *m)
        : identified(m, &ModbusMaster::deviceIdentified)
        , settings(m, &ModbusMaster::settingsRead)
        , wifi(m, &ModbusMaster::wifiSettingsRead)
        , power(m, &ModbusMaster::powerRead)
        , dataLine(m, &ModbusMaster::dataLineRead)
        , measurements(m, &ModbusMaster::measurementRead)
        , mirrors(m, &ModbusMaster::statusMirrorRead)
        , events(m, &ModbusMaster::statusEvent)
        , commands(m, &ModbusMaster::commandCompleted)
        , gone(m, &ModbusMaster::deviceGone)
        , standby(m, &ModbusMaster::deviceStandby)
        , writeFailures(m, &ModbusMaster::writeFailed)
        , writes(m, &ModbusMaster::writeSucceeded)
        , replaced(m, &ModbusMaster::writeReplaced)
        , settingsFailures(m, &ModbusMaster::settingsWriteFailed)
        , settingsKept(m, &ModbusMaster::settingsKept)
        , wifiFailures(m, &ModbusMaster::wifiWriteFailed)
        , progress(m, &ModbusMaster::firmwareUpgradeProgress)
        , awaiting(m, &ModbusMaster::firmwareUpgradeAwaitingReconnect)
        , finished(m, &ModbusMaster::firmwareUpgradeFinished)
        , confirmed(m, &ModbusMaster::firmwareUpgradeConfirmed)
    {
    }

    QSignalSpy identified, settings, wifi, power, dataLine, measurements, mirrors, events, commands, gone,
        standby, writeFailures, writes, replaced, settingsFailures, settingsKept, wifiFailures, progress, awaiting,
        finished, confirmed;
};

// The frames the master has taken from its links, sound or damaged, in the
// order each link handed them over. A link hands a frame to the master before
// these spies see it: a frame here has been heard by the master.
struct LinkSpies
{
    explicit LinkSpies(ModbusMaster *m)
        : serial(m->findChild<SerialDeviceTransport *>(), &SerialDeviceTransport::frameReceived)
        , serialDamaged(m->findChild<SerialDeviceTransport *>(), &SerialDeviceTransport::damagedFrameReceived)
        , tcp(m->findChild<TcpServerTransport *>(), &TcpServerTransport::frameReceived)
        , tcpDamaged(m->findChild<TcpServerTransport *>(), &TcpServerTransport::damagedFrameReceived)
    {
    }

    // Frames the link brought that end a reply of these bytes: the reply
    // itself, or the frame after stray bytes the hub sent ahead of it.
    int taken(HubLink link, const QByteArray &reply) const
    {
        int n = 0;
        for (const QSignalSpy *spy : {link == HubLink::Serial ? &serial : &tcp,
                                      link == HubLink::Serial ? &serialDamaged : &tcpDamaged}) {
            for (const QList<QVariant> &args : *spy) {
                const QByteArray frame = args.at(1).toByteArray();
                n += !frame.isEmpty() && reply.endsWith(frame) ? 1 : 0;
            }
        }
        return n;
    }

    // Sound RTU frames of unit 1 the link brought whose function code and
    // data are pdu (talk the hub was made to say).
    int heard(HubLink link, const QByteArray &pdu) const
    {
        int n = 0;
        for (const QList<QVariant> &args : link == HubLink::Serial ? serial : tcp) {
            const QByteArray frame = args.at(1).toByteArray();
            n += frame.size() == pdu.size() + 3 && frame.mid(1, pdu.size()) == pdu ? 1 : 0;
        }
        return n;
    }

    QSignalSpy serial, serialDamaged, tcp, tcpDamaged;
};

enum class RigClock { Steady, Driven };

class MasterRig
{
public:
    explicit MasterRig(RigClock clock = RigClock::Steady)
        : master(nullptr, clock == RigClock::Driven ? ModbusMaster::Clock([this] { return m_nowMs; })
                                                    : ModbusMaster::Clock())
    {
    }

    // Moves the driven clock, then lets the master's watchdog run on it. (On a
    // loaded machine the watchdog may run late: then it sees this move and the
    // next one at once, which changes nothing it decides.) A reply the master
    // takes after a move counts as that much later: a test that has seen the
    // hub answer moves the clock once the master has taken the answer
    // (waitTaken, advanceAfterReplies).
    void advance(qint64 ms)
    {
        m_nowMs += ms;
        QTest::qWait(2 * ModbusMaster::WatchdogIntervalMs);
    }

private:
    qint64 m_nowMs = 1'000'000;

public:
    ModbusMaster master;
    MasterSpies spy{&master};
    LinkSpies links{&master};
    QTemporaryDir dir;
    quint16 tcpPort = 0;

    QString serialPath(int n = 0) const { return dir.path() + QStringLiteral("/hub%1").arg(n); }

    // Puts the hub on a pseudo-terminal and lets the master's serial link open
    // exactly that port.
    bool plugSerial(HubEmulator &hub, int n = 0)
    {
        if (!hub.openSerial(serialPath(n)))
            return false;
        master.setSerialPortOverride(serialPath(n));
        if (!m_started) {
            master.start();
            m_started = true;
        }
        return true;
    }

    // Lets the hub dial in; the first call starts the master's TCP server in
    // the hub's framing, so that the two cannot disagree.
    bool connectTcp(HubEmulator &hub)
    {
        if (!tcpPort && !listen(hub.config().tcpMbap))
            return false;
        hub.connectTcp(QStringLiteral("127.0.0.1"), tcpPort);
        return true;
    }

    // The hub on USB, or dialled in over TCP, with its read-out through.
    bool upOnUsb(HubEmulator &hub) { return plugSerial(hub) && waitReadout(); }
    bool upOnNetwork(HubEmulator &hub) { return connectTcp(hub) && waitReadout(); }

    static bool waitFor(const std::function<bool()> &condition, int timeoutMs = 10000)
    {
        return QTest::qWaitFor(condition, timeoutMs);
    }

    bool waitIdentified(int count = 1, int timeoutMs = 10000)
    {
        return waitFor([&] { return spy.identified.size() >= count; }, timeoutMs);
    }

    // Waits until the hub has been through its read-out and polled a few times.
    bool waitPolled(int polls = 3, int timeoutMs = 10000)
    {
        return waitFor([&] { return spy.measurements.size() >= polls; }, timeoutMs);
    }

    // Waits until the hub is polled and its read-out (ending with the Wi-Fi
    // read-back) is through.
    bool waitReadout(int timeoutMs = 10000)
    {
        return waitPolled(1, timeoutMs) && waitFor([&] { return !spy.wifi.isEmpty(); }, timeoutMs);
    }

    QString lastIdentifiedKey() const { return spy.identified.last().at(0).toString(); }

    // Waits until the master has taken the hub's reply to `request`, an
    // answered entry of the hub's log on a Modbus link. Replies alike are
    // told apart by their order on the link: the n-th the hub sent is the
    // n-th the master took.
    bool waitTaken(const HubEmulator &hub, const HubRequest &request, int timeoutMs = 10000) const
    {
        if (!request.answered || request.link == HubLink::Udp)
            return false;
        int alike = 0;
        for (const HubRequest &r : hub.requests())
            alike += r.link == request.link && r.answered && r.reply == request.reply
                             && r.receivedUs <= request.receivedUs ? 1 : 0;
        return waitFor([&] { return links.taken(request.link, request.reply) >= alike; }, timeoutMs);
    }

    // Waits until the master has taken every reply the hub has logged so far
    // (on each Modbus link, the last of them: the hub answers in order), a
    // late one too.
    bool waitRepliesTaken(const HubEmulator &hub, int timeoutMs = 10000) const
    {
        const QList<HubRequest> log = hub.requests();
        for (HubLink link : {HubLink::Serial, HubLink::Tcp}) {
            const auto last = std::find_if(log.crbegin(), log.crend(), [&](const HubRequest &r) {
                return r.link == link && r.answered;
            });
            if (last != log.crend() && !waitTaken(hub, *last, timeoutMs))
                return false;
        }
        return true;
    }

    // Makes the hub say pdu once, unasked, on its serial link, and waits
    // until the master has taken it: talk paced by the test, not by real time.
    bool talkTaken(HubEmulator &hub, const QByteArray &pdu, int timeoutMs = 10000) const
    {
        const int before = links.heard(HubLink::Serial, pdu);
        return hub.talkNow(pdu) > 0
               && waitFor([&] { return links.heard(HubLink::Serial, pdu) > before; }, timeoutMs);
    }

    // Moves the driven clock once the master has taken every reply the hub
    // has logged; false, and the clock left alone, when one never comes.
    bool advanceAfterReplies(const HubEmulator &hub, qint64 ms)
    {
        if (!waitRepliesTaken(hub))
            return false;
        advance(ms);
        return true;
    }

private:
    bool listen(bool mbap)
    {
        master.setTcpFraming(mbap);
        const quint16 port = freeTcpPort();
        if (!master.startTcpServer(port))
            return false;
        tcpPort = port;
        return true;
    }

    bool m_started = false;
};

// Advances the driven clock a step at a time (a request time-out by default)
// until `done`, each step once the master has taken every reply the hub has
// logged. After a time-out a hub's answers wait for the line to go quiet on
// that clock, so a test that lets the hub answer again moves it on.
inline bool advanceUntil(MasterRig &rig, const HubEmulator &hub, const std::function<bool()> &done,
                         qint64 stepMs = ModbusMaster::RequestTimeoutMs)
{
    for (int i = 0; i < 40 && !done(); ++i) {
        if (!rig.advanceAfterReplies(hub, stepMs))
            return false;
    }
    return done();
}

// The requests of the hub's log that match, in order.
inline QList<HubRequest> requestsOf(const HubEmulator &hub, quint8 function, int address = -1)
{
    QList<HubRequest> out;
    const QList<HubRequest> all = hub.requests();
    for (const HubRequest &r : all) {
        if (r.functionCode == function && (address < 0 || r.address == address))
            out.append(r);
    }
    return out;
}

inline QList<HubRequest> onLink(const QList<HubRequest> &requests, HubLink link)
{
    QList<HubRequest> out;
    for (const HubRequest &r : requests) {
        if (r.link == link)
            out.append(r);
    }
    return out;
}

inline QList<HubRequest> writesOf(const HubEmulator &hub)
{
    QList<HubRequest> out;
    const QList<HubRequest> all = hub.requests();
    for (const HubRequest &r : all) {
        if (r.functionCode != 1 && r.functionCode != 3)
            out.append(r);
    }
    return out;
}
