#pragma once

#include "HubConfig.h"
#include "HubFault.h"
#include "HubRequest.h"

#include <QObject>
#include <QList>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class HubEngine;

// An emulated hub that talks to the console on the wire, for tests and manual
// runs. Its Modbus framing and CRC come from libmodbus, independent of the
// console's frame code.
//
// One emulator is one hub, reachable over any of three links at once:
//  - Serial: a pseudo-terminal whose slave the console opens as a serial port
//    (115200 8N1); Modbus RTU, unit 1.
//  - Tcp: a client connection to the console's TCP server, RTU framing unless
//    HubConfig::tcpMbap. A hub keeps reconnecting to the server it was given
//    (HubConfig::tcpReconnectMs) until disconnectTcp() or a detach command.
//  - Udp: the discovery port. It answers the identity probe (a function-3
//    read of holding 0x0000, 29 registers) to its sender, stores the server
//    address written to holding 0x0202, connects to it on command 3 (written
//    to 0x0200) and leaves it on command 4.
//
// Register map (unit 1). Holding: 0x0000 identity (29, read), 0x0100 sample
// rate (write), 0x0110 name and address texts (48), 0x0140 Wi-Fi SSID and
// password (48), 0x0200 command (write: 1 locate, 2 factory reset, 3 attach,
// 4 detach), 0x0201 command status (read: 0 pending, 1 success, 2 failure),
// 0x0202 server port and host (9, write), 0x0300 firmware chunk (122, write),
// 0x0380 firmware control (1 begin, 2 commit, 3 abort), 0x0381 image length,
// 0x0383 image CRC-32/JAMCRC, 0x0385 version (8), 0x1000 measurement block
// (30, read: per channel mV, mA; register 2 the sample tick; register 5, which
// the console does not read, the number of this read among the measurement
// reads served over the Modbus links, from 1, so that a test tells apart two
// replies of the same moment; 24..29 the status mirror: power mask, data-line
// mask, reserved, event sequence, error flags, event code). Coils: 0x0000 + i power, 0x0008 + i data line, 0x0100 interlock,
// 0x0101 key lock, 0x0102 power save, 0x0103 + i power-on default, 0x010B + i
// data-line default.
// Only unit 1 is answered: RTU frames for another unit are dropped unlogged
// (libmodbus filters them), MBAP requests for another unit are logged
// unanswered. A request must stay inside one block with the access the block allows, and
// a coil of a channel the hub does not have cannot be written: otherwise the
// reply is exception 2. Unknown functions get exception 1; bad quantities,
// values and command codes exception 3. Firmware: a chunk or commit outside a
// transfer, a commit before every image byte arrived or with a CRC that does
// not match gets exception 4. A good commit is answered, then the hub
// restarts: every link drops for HubConfig::restartMs and comes back with the
// new firmware version and the switches at their power-on defaults. A factory
// reset clears the name, address, Wi-Fi texts, policies and defaults and sets
// the sample rate to 50 Hz.
//
// Race hunting: two environment variables, read as an emulator is created and
// unset in ordinary runs, slow the hub down where a test must not depend on
// its speed. HALVO_HUB_REPLY_PAUSE_MS keeps every Modbus reply that many
// milliseconds between its entry in the request log and the wire;
// HALVO_HUB_REQUEST_PAUSE_MS stops the hub's loop that long before it takes
// each request in. A test that fails only with them waits on the hub's log
// for something the console may not have seen yet.
//
// Threads: the emulator runs its links on a thread of its own. Every method
// may be called from any thread; the signals are emitted in the thread the
// emulator object lives in. The wait methods keep the calling thread's event
// loop running while they wait, so a console under test on the same thread
// goes on working meanwhile.
class HubEmulator : public QObject
{
    Q_OBJECT

public:
    explicit HubEmulator(const HubConfig &config = HubConfig(), QObject *parent = nullptr);
    ~HubEmulator() override; // closes every link and removes the serial link path

    // ---- Links ----
    // Creates the pseudo-terminal; linkPath, when given, becomes a symbolic
    // link to the slave (an existing symbolic link there is replaced).
    bool openSerial(const QString &linkPath = QString(), QString *error = nullptr);
    void closeSerial();
    QString serialPath() const;     // the slave, /dev/pts/N; empty while closed
    QString serialLinkPath() const; // the symbolic link, if any
    bool isSerialOpenByConsole() const; // some process holds the slave open

    void connectTcp(const QString &host, quint16 port);
    void disconnectTcp();
    bool isTcpConnected() const;

    // Binds the discovery port (0: any free port; see udpPort()). ownAddress:
    // replies leave from it and unicasts to it reach this hub, so that several
    // hubs can answer on one machine, e.g. 127.0.0.2 and 127.0.0.3.
    bool listenUdp(quint16 port = 5001, const QString &ownAddress = QString(), QString *error = nullptr);
    void closeUdp();
    quint16 udpPort() const;

    bool isLinkUp(HubLink link) const;
    bool isRestarting() const;

    // ---- Hub state ----
    HubConfig config() const; // current identity, settings, switches and knobs
    QList<quint16> statusMirror() const; // the six status words as read now
    void setPower(int channel, bool on);    // as if switched on the hub itself
    void setDataLine(int channel, bool on);
    void setChannelValues(int channel, quint16 voltageMv, quint16 currentMa);
    void setWaveform(int periodMs, quint16 voltageSwingMv, quint16 currentSwingMa);
    // A hub event: the event sequence number goes up by one, the event code
    // and error flags of the status mirror take the given values.
    void raiseEvent(quint16 code, quint16 errorFlags = 0);
    void setCommandDelayMs(int ms);
    void setCommandResult(quint16 code, quint16 status);
    void setRestartMs(int ms);
    quint16 commandStatus() const;
    int locateSteps() const;
    int factoryResets() const;
    int restarts() const;
    QByteArray firmwareImage() const; // the image of the last good commit

    // ---- Faults (Modbus links; silence also covers UDP) ----
    void addFault(const HubFault &fault);
    // Removes every fault, the pending wrong-magic reads and the silence.
    void clearFaults();
    // The next count reads of holding register 0 return a magic of 0x0000.
    void setWrongMagicReads(int count);
    // Log every request and answer none.
    void setSilent(bool silent);
    // A frozen hub takes the requests of its Modbus links in but neither
    // carries them out nor answers them. Thawed, it works off what it took in,
    // in the order it came, and answers each, as a hub whose firmware stalled
    // and then caught up. Requests enter the log when the hub gets to them.
    // What it held is lost when a link opens or closes meanwhile.
    void setFrozen(bool frozen);
    // A frozen hub that works off the oldest `count` requests it took in, as
    // on thawing, and stays frozen: it answers a backlog one answer at a time,
    // at the pace a test sets. Returns how many it worked off.
    int workOffHeld(int count = 1);
    // Requests a frozen hub has taken in and not worked off yet.
    int heldCount() const;
    // Every reply that waits for its time to go (a late or held fault, the
    // reply pause) goes out now, in the order it would have: a test lets a
    // late answer go when it chooses instead of on real time. Returns how
    // many went.
    int releaseLateReplies();
    // The hub talks: every intervalMs it sends a frame of unit 1 that nobody
    // asked for, pdu being its function code and data, on each Modbus link
    // (in that link's framing), between its replies, never inside one; a
    // firmware fault, or a second talker on the line. 0 stops it. A frozen
    // hub says nothing.
    void setTalk(int intervalMs, const QByteArray &pdu);
    // One such frame now, on each Modbus link, and no more: a test that talks
    // through the hub sets the pace of the talk on its own clock. Returns the
    // links it went out on (none while frozen).
    int talkNow(const QByteArray &pdu);
    // The link goes away as on an unplug or a lost network: the serial port
    // vanishes (and its link path), the TCP connection closes, the UDP port
    // closes. With restoreAfterMs >= 0 it comes back that much later (a new
    // pseudo-terminal behind the same link path; a new TCP connection).
    void dropLink(HubLink link, int restoreAfterMs = -1);
    int badFrames() const; // requests that failed their CRC or framing

    // ---- Observation ----
    // The emulator's clock, on which the request log's times run.
    qint64 nowUs() const;
    QList<HubRequest> requests() const;
    int requestCount() const;
    void clearRequests();
    // Index of the first request from index `from` on with this function code
    // and start address, or -1.
    int findRequest(quint8 functionCode, quint16 address, int from = 0) const;
    // The same among the requests that came over one link.
    int findRequest(HubLink link, quint8 functionCode, quint16 address, int from = 0) const;

    bool waitForRequests(int count, int timeoutMs = 5000) const;
    int waitForRequest(quint8 functionCode, quint16 address, int from = 0, int timeoutMs = 5000) const;
    bool waitForLink(HubLink link, bool up, int timeoutMs = 5000) const;
    bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000) const;

signals:
    void requestReceived(const HubRequest &request);
    void linkChanged(HubLink link, bool up);
    void restarted(const QString &firmwareVersion);

private:
    std::unique_ptr<HubEngine> m_engine;
    mutable std::mutex m_waitMutex;
    mutable std::condition_variable m_changed;
};
