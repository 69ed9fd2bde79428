#pragma once

#include "Device.h"
#include "DeviceSession.h"
#include "FirmwarePackage.h"
#include "ModbusFrame.h"
#include "StatusMirror.h"
#include "UpgradeConfirmation.h"
#include "WriteKind.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QTimer;
class SerialDeviceTransport;
class TcpServerTransport;

// The protocol engine between the console and every hub. It owns the serial
// and the TCP server link and keeps one session per open link: a queue of
// requests of which one at a time is in flight, matched against the replies,
// sent again when unanswered and finally given up (on an RTU link a reply is
// matched against every transmission the hub has not answered yet, and a
// hub's time-outs follow the pace at which it answers: see DeviceSession).
// It identifies what answers, keeps one session per hub active (a network
// link of a hub that is also on USB waits in standby), polls each active
// hub's measurement block at the sample rate, and carries the writes,
// commands, Wi-Fi settings and firmware upgrades that the rest of the console
// asks for. Results leave as signals.
//
// GUI thread only. Implementation split by concern: ModbusMaster.cpp (links,
// sessions, queue, time-outs, watchdog, poll), ModbusMasterIdentify.cpp
// (identification, standby, read-outs), ModbusMasterWrites.cpp (switches,
// settings, Wi-Fi, commands), ModbusMasterFirmware.cpp (upgrade).
class ModbusMaster : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultSampleRateHz = 50;
    static constexpr int MinSampleRateHz = 20;
    static constexpr int MaxSampleRateHz = 100;
    static constexpr int WatchdogIntervalMs = 50;
    static constexpr int RequestTimeoutMs = 500;
    // Retransmissions after the first one, before a request is given up.
    static constexpr int MaxRetries = 2;
    // The longest a switch asked now waits for its outcome (writeSucceeded
    // or writeFailed) on a hub's session: its own transmissions, each given
    // RequestTimeoutMs, behind a request in flight that gets one more.
    static constexpr int SwitchOutcomeWithinMs = RequestTimeoutMs * (MaxRetries + 2);
    static constexpr int SilentLinkTimeoutMs = 10000;
    // On an RTU line (see DeviceSession), how long the hub must have said
    // nothing, and been sent nothing, before the transmissions it has not
    // answered count as lost: at least this, longer for a hub that is slow to
    // answer (quietMs). A hub working off requests it took in while it
    // stalled answers them back to back; this leaves room for a loaded
    // machine that delivers them in bursts. A healthy hub answers everything
    // and never waits for it.
    static constexpr int LineQuietMs = 250;
    // The slowest pace a hub is given credit for: time-outs and quiet periods
    // stretch with an RTU hub's observed answer time up to MaxAnswerWaitMs.
    // A hub that takes longer is one that does not answer.
    static constexpr int MaxPaceMs = 4000;
    static constexpr int PaceMarginMs = 100;
    static constexpr int MaxAnswerWaitMs = 6000;
    // A request that waits, uncounted, while the hub works off answers it
    // owes to earlier requests is transmitted again, and that counts, this
    // long after its last counted transmission (twice its time-out for a slow
    // hub), so that a hub that never gets to it still ends with it given up.
    // The next request waits no longer than that for the hub to owe nothing
    // or for the line to go quiet, whatever the hub sends meanwhile.
    static constexpr int LineBusyLimitMs = 4 * RequestTimeoutMs;
    // Unanswered transmissions kept per line; beyond it the oldest is let go.
    static constexpr int MaxUnansweredKept = 512;
    static constexpr int RetryLaterMs = 5000; // standby probes; a network link's identify asked again
    // Network links that may wait for their identification at once; a link
    // beyond them is closed as it opens.
    static constexpr int MaxUnidentifiedNetworkLinks = 8;
    static constexpr int MaxMagicMismatches = 3;
    static constexpr int CommandStatusPolls = 20;
    // Pending command status reads are spread over the registry's 3000 ms
    // command time-out instead of being fired back to back.
    static constexpr int CommandStatusPollIntervalMs = 150;
    static constexpr int UpgradeConfirmationTimeoutMs = 15000;
    // Reads of the settings or the Wi-Fi settings asked after a write of them
    // went unanswered, before they are given up: a hub that answers its polls
    // but never that read would cost a full time-out every time it answers.
    static constexpr int MaxReadBackTries = 3;
    // Until a hub's names and settings have been read on its link, a read of
    // them that was refused or given up is asked again, however often, at
    // the hub's first answer after a pause: RetryLaterMs, doubled with each
    // read asked again, up to this. A hub that is busy or briefly out of
    // reach is read without a reconnection.
    static constexpr int MaxSettingsReadPauseMs = 30000;

    // Monotonic milliseconds. Every time-out, retry, pacing and deadline is
    // measured on it; the default is the steady clock.
    using Clock = std::function<qint64()>;

    explicit ModbusMaster(QObject *parent = nullptr, Clock clock = Clock());
    ~ModbusMaster() override;

    // Starts the serial link's worker (port scanning).
    void start();

    int sampleRate() const { return m_sampleRate; }
    bool tcpFramingMbap() const { return m_tcpMbap; }
    bool isTcpListening() const;
    // Whether writes for the hub have a link to go out on: false from the
    // moment its link is lost (before the dropped writes and deviceGone are
    // reported) until it is announced again.
    bool hasSession(const QString &deviceId) const;
    // Whether a switch write of the channel (power or data line) is in flight
    // or waits in the queue; *requestedOn then tells the state the newest of
    // them asks for, and *reportedAhead whether reads answered meanwhile
    // report that state (false for a switch-off sent again, see
    // resendSwitchOff).
    bool hasPendingSwitch(const QString &deviceId, int channel, WriteKind kind, bool *requestedOn = nullptr,
                          bool *reportedAhead = nullptr) const;
    // Whether the key's link is parked: its session waits in standby while
    // the hub's USB link serves it. A parked link takes no switch: setPower
    // and setDataLine for the key fail as without a session.
    bool isParked(const QString &deviceId) const;
    // Whether a firmware upgrade holds the hub's session (from its start
    // until it fails, is cancelled or the hub is confirmed after its restart).
    bool isUpgrading(const QString &deviceId) const;
    // The time the hub takes to answer, as the master credits it: the
    // observed pace of its session (DeviceSession::paceMs), at most
    // MaxPaceMs. 0 until the hub first answers, on MBAP links (whose
    // time-outs do not stretch) and for a key without a session.
    qint64 answerPaceMs(const QString &deviceId) const;

public slots:
    // Clamped to 20..100 Hz; written to every identified hub.
    void setSampleRate(int hz);
    // For network links opened from now on: MBAP (true) or RTU framing.
    void setTcpFraming(bool mbap);
    // Empty: automatic detection of the hubs' serial ports.
    void setSerialPortOverride(const QString &name);
    bool startTcpServer(quint16 port);
    void stopTcpServer();

    // Channel index 0-based. The outcome comes back as writeSucceeded or
    // writeFailed. One write of a kind waits unsent for a channel: a newer one
    // takes its place. A switch (power or data line) asked of a hub that has
    // a second link (the same serial number on another session) also stops
    // that link's switch of the channel and kind, waiting or in flight: it is
    // sent no more, and ends as replaced. request: the caller's own id of the
    // switch, told back by writeReplaced (0: none).
    void setPower(const QString &deviceId, int channel, bool on, quint64 request = 0);
    void setDataLine(const QString &deviceId, int channel, bool on, quint64 request = 0);
    void setDefaultPower(const QString &deviceId, int channel, bool on);
    void setDefaultData(const QString &deviceId, int channel, bool on);
    // A switch-off (kind Power or DataLine) sent again because the hub has
    // not confirmed an earlier one. Queued as setPower or setDataLine would
    // queue it, but a read answered while it waits reports what the hub
    // holds rather than the off it asks for: the hub's state is shown until
    // the hub confirms. A newer switch of the channel takes its place as any
    // newer write does.
    void resendSwitchOff(const QString &deviceId, int channel, WriteKind kind);
    // Name and address texts (48 UTF-8 bytes each) in one write, then the three
    // policy coils in one write. A failure comes back as settingsWriteFailed.
    // A hub that left a settings or default write unanswered may carry it out
    // later: once it answers again its settings are read, and settingsRead
    // tells what it holds (asked up to MaxReadBackTries times).
    void setSettings(const QString &deviceId, const QString &name, const QString &address,
                     bool interlock, bool keyLock, bool powerSave);
    // Hubs on USB only; ends with a read-back (wifiSettingsRead). A save that
    // cannot be sent or that the hub refuses or leaves unanswered comes back
    // once as wifiWriteFailed. Left unanswered, it may still be carried out:
    // once the hub answers again its Wi-Fi settings are read (up to
    // MaxReadBackTries times), and wifiSettingsRead tells what it holds.
    void setWifiSettings(const QString &deviceId, const QString &ssid, const QString &password,
                         bool writePassword);
    // 1 one locate step, 2 factory reset; the outcome is commandCompleted. A
    // hub that carried out a factory reset is read out again as after its
    // identification (settingsRead, powerRead, wifiSettingsRead ...).
    void sendCommand(const QString &deviceId, quint16 code);
    // The command's owner gave up waiting for it: its status reads stop and
    // nothing more is reported for it, so that it reports at most once.
    void abandonCommand(const QString &deviceId);

    void startFirmwareUpgrade(const QString &deviceId, const FirmwarePackage &package);
    void cancelFirmwareUpgrade(const QString &deviceId);

signals:
    void deviceIdentified(const QString &deviceId, const QString &peerAddress, bool serial,
                          const Device &device);
    // Not before a read of the names was answered on the hub's link: name and
    // address are always texts the hub gave.
    void settingsRead(const QString &deviceId, const QString &name, const QString &address,
                      bool interlock, bool keyLock, bool powerSave, const QList<bool> &defaultPower,
                      const QList<bool> &defaultData);
    void wifiSettingsRead(const QString &deviceId, const QString &ssid, const QString &password);
    void powerRead(const QString &deviceId, const QList<bool> &power);
    void dataLineRead(const QString &deviceId, const QList<bool> &dataLine);
    void measurementRead(const QString &deviceId, qlonglong sessionId, qlonglong tick,
                         const QList<double> &volts, const QList<double> &amps);
    // A measurement poll that went out and was given up: unanswered after
    // its retransmissions, or refused. The hub's last values are not current.
    void measurementPollFailed(const QString &deviceId);
    void statusMirrorRead(const QString &deviceId, const StatusMirror &mirror);
    void statusEvent(const QString &deviceId, ushort eventCode, ushort errorFlags);
    void commandCompleted(const QString &deviceId, ushort code, ushort status);
    // The link the key was served on ended (a link that no longer served
    // it ends without a word).
    void deviceGone(const QString &deviceId);
    void deviceStandby(const QString &deviceId, bool standby);
    void writeFailed(const QString &deviceId, int channel, WriteKind kind, bool requestedOn,
                     const QString &reason);
    // A switch or default write the hub acknowledged: it holds `on` now.
    void writeSucceeded(const QString &deviceId, int channel, WriteKind kind, bool on);
    // A switch or default write that waited unsent was replaced by a newer
    // one of the channel asking the opposite: it never reached the hub, and
    // the newer write's outcome tells what the hub holds. Also a switch on
    // one link of a hub stopped, waiting or in flight, by a newer switch of
    // the channel asked on its other link (whatever that one asks): it is
    // sent no more, and a late reply to it answers nothing. Not a failure:
    // the channel model is not to be set back to its opposite. request: the
    // id setPower or setDataLine was given for a write that never left; 0
    // for one stopped in flight, or one given no id.
    void writeReplaced(const QString &deviceId, int channel, WriteKind kind, bool requestedOn, quint64 request);
    // What became of a switch write given a caller's id (request): it went
    // out (Left, at its first transmission); the hub confirmed it (its
    // acknowledgement, or one of a write of the same state sent again, or a
    // read answered after it went out, and before a later switch write of
    // the channel and kind went out, that shows its state), also after it
    // was reported Unconfirmed; or it ended without the hub's
    // acknowledgement (Unconfirmed: given up, refused, dropped with its
    // link, or stopped in flight by a switch on the hub's other link and
    // never answered).
    void switchWriteFate(const QString &deviceId, int channel, WriteKind kind, quint64 request, SwitchWriteFate fate);
    // Whether the hub on the key's link still answers: false once, since its
    // last answer, transmissions of two different requests have each gone
    // unanswered for their time-out at the hub's pace (a refusal and a reply
    // spoilt on the way are answers); true again at its next answer. Told
    // for the link the key is served on, on a change only; a link that
    // closes says nothing more (deviceGone).
    void hubAnsweringChanged(const QString &deviceId, bool answering);
    // A name, address or policy write that the hub refused or never answered,
    // that found no session, or that was discarded unsent or unanswered (link
    // lost, upgrade, standby): reason "exception", "timeout", "no-session" or
    // "dropped". The hub keeps its old values.
    void settingsWriteFailed(const QString &deviceId, const QString &reason);
    // After settingsWriteFailed, once no settings write of the hub waits any
    // more: the name, address and policies the hub holds, as last read from it
    // or acknowledged by it. Not for a write that found no session, nor for a
    // link on which they were never read (settingsRead tells them once they are).
    void settingsKept(const QString &deviceId, const QString &name, const QString &address,
                      bool interlock, bool keyLock, bool powerSave);
    // Wi-Fi settings not written: reason "no-session", "not-serial" (nothing
    // sent), "exception" or "timeout".
    void wifiWriteFailed(const QString &deviceId, const QString &reason);
    void serialPortOpenFailed(const QString &portId, const QString &reason);
    void serialTransportStalled(bool stalled);
    void firmwareUpgradeProgress(const QString &deviceId, uint sent, uint total);
    void firmwareUpgradeAwaitingReconnect(const QString &deviceId);
    void firmwareUpgradeFinished(const QString &deviceId, bool ok, const QString &message);
    void firmwareUpgradeConfirmed(const QString &deviceId, bool ok, const QString &actualVersion,
                                  const QString &expectedVersion);

private slots:
    void onConnectionOpened(quintptr conn, const QString &peerAddress, bool serial);
    void onConnectionClosed(quintptr conn);
    void onFrameReceived(quintptr conn, const QByteArray &frame);
    void onDamagedFrame(quintptr conn, const QByteArray &bytes);
    void onWatchdog();
    void onPoll();

private:
    // The name, address and policies a session last read or had acknowledged.
    struct KeptSettings
    {
        QString name;
        QString address;
        bool interlock = false;
        bool keyLock = false;
        bool powerSave = false;
    };

    // A switch or default write that will never reach the hub, or (settings
    // set) the settings writes of the session that will not.
    struct DroppedWrite
    {
        int channel = 0;
        WriteKind kind = WriteKind::Power;
        bool requestedOn = false;
        quint64 sentRequest = 0; // a switch write in flight with a caller's id: it went out
        bool settings = false;
        // What the hub holds, unless a settings write still in flight will
        // tell (settingsKept follows its outcome).
        std::optional<KeptSettings> kept;
    };

    // A switch that another link of its hub will not send any more.
    struct StoppedSwitch
    {
        QString deviceKey; // of the link it waited on
        int channel = 0;
        WriteKind kind = WriteKind::Power;
        bool requestedOn = false;
        quint64 request = 0; // of one that waited unsent
    };

    // An older network link of a hub that dialled in again, erased and
    // closed; what is left to tell of it.
    struct ReplacedLink
    {
        QString deviceKey;
        bool served = false; // the device connections named it for its key
        QList<DroppedWrite> dropped;
    };

    qint64 now() const;

    // ---- Sessions and queue (ModbusMaster.cpp) ----
    DeviceSession *session(quintptr conn);
    // The session, when it still exists and is the same link (signals may
    // re-enter the master and close links).
    DeviceSession *liveSession(quintptr conn, qint64 sessionId);
    quintptr connectionForDevice(const QString &deviceKey) const;
    DeviceSession *sessionForDevice(const QString &deviceKey);
    const DeviceSession *sessionForDevice(const QString &deviceKey) const;
    void enqueue(DeviceSession &s, const PendingRequest &request);
    void enqueueRead(DeviceSession &s, RequestKind kind, quint8 function, quint16 start,
                     quint16 count, quint16 arg = 0, int progress = 0);
    void enqueueRegisterWrite(DeviceSession &s, quint16 start, const QList<quint16> &registers,
                              RequestKind kind, int progress = 0);
    void enqueueSampleRateWrite(DeviceSession &s);
    void sendNextRequest(quintptr conn);
    void transmit(DeviceSession &s);
    void dispatchResponse(quintptr conn, const ModbusPdu &reply);
    void handleRequestTimeout(quintptr conn);
    // RTU lines: a sound frame of the hub; true when it is the reply of the
    // request in flight.
    bool hearOnLine(DeviceSession &s, const ModbusPdu &pdu, qint64 now);
    // The hub answered the transmission at index of the ones it owes (pdu:
    // the answer, null when it came spoilt); true when that transmission is
    // the request in flight's own.
    bool takeAnswer(DeviceSession &s, qsizetype index, qint64 now, const ModbusPdu *pdu);
    // The hub answered a transmission it owed (sound or spoilt).
    static void noteHubAnswered(DeviceSession &s, qint64 now);
    // The transmission in flight went unanswered for its time-out: the hub
    // may have stopped answering (hubAnsweringChanged).
    void noteTransmissionUnanswered(DeviceSession &s);
    // After an answer: tells that a hub that had stopped answering answers
    // again. The session, or null when it went meanwhile.
    DeviceSession *tellIfAnsweringAgain(quintptr conn);
    // The hub's time to answer on this session, for time-outs (answerWaitMs)
    // and for the quiet that tells a lost transmission (quietMs).
    qint64 answerWaitMs(const DeviceSession &s) const;
    qint64 quietMs(const DeviceSession &s) const;
    // How long a request may wait, uncounted, behind the hub's backlog; and
    // how long the next one may wait to go while the hub still owes answers
    // and keeps giving them.
    qint64 busyLimitMs(const DeviceSession &s) const;
    bool lineQuiet(const DeviceSession &s, qint64 now) const;
    // RTU lines that owe answers: once quiet, lets go of what the hub passed
    // by unanswered (and sends the request in flight again when its own
    // transmissions were among them), then lets a held request go.
    void tendLine(quintptr conn, qint64 now);
    // What it means for a request of that kind that the hub refused it (an
    // exception) or left it unanswered three times; in flight no more.
    void handleRequestFailed(quintptr conn, RequestKind kind, bool timedOut);
    void failIdentity(quintptr conn);
    void dropSilentLink(quintptr conn);
    void closeLink(const DeviceSession &s);
    void clearRxBuffer(const DeviceSession &s);
    // Empties the queue (and, with abandonInFlight, forgets the request in
    // flight); returns the switch, default and settings writes that were discarded.
    QList<DroppedWrite> discardRequests(DeviceSession &s, bool abandonInFlight);
    void reportDroppedWrites(const QString &deviceKey, const QList<DroppedWrite> &dropped);
    QString sessionLabel(const DeviceSession &s) const;
    // Whether the device connections name this announced session for its
    // key: only the link a hub is served on speaks for it (its end, its
    // silence, its answering again).
    bool speaksForItsKey(const DeviceSession &s) const;

    // ---- Identification and read-outs (ModbusMasterIdentify.cpp) ----
    void handleIdentity(quintptr conn, const ModbusPdu &reply);
    void handleStandbyProbe(quintptr conn);
    void startInitialReadout(quintptr conn);
    void readWifiSettings(DeviceSession &s);
    Device makeDevice(const DeviceSession &s) const;
    bool hasIdentifiedSerialSession(const QString &serialNumber, quintptr except) const;
    // Erases and closes every other identified network link of the session's
    // serial number (none without one), active or parked.
    QList<ReplacedLink> replaceOlderNetworkLinks(quintptr conn);
    // Reports the writes lost with the replaced links; with entryEnds, also
    // the end of the key each of them was served on (deviceGone).
    void endReplacedLinks(const QList<ReplacedLink> &replaced, bool entryEnds);
    void enqueueIdentify(DeviceSession &s);
    void handleNames(DeviceSession &s, const ModbusPdu &reply);
    // The name and address texts of the names block.
    static void takeNames(QString &name, QString &address, const QList<quint16> &registers);
    void handleSettings(quintptr conn, const ModbusPdu &reply);
    // Queues a read of the hub's names and settings when a write of them went
    // unanswered or a read of them was given up (or, before both were read on
    // the link, refused, once its pause is over), and none is on its way yet.
    void readSettingsBackIfDue(DeviceSession &s);
    // The same for the Wi-Fi settings after an unanswered Wi-Fi write.
    void readWifiBackIfDue(DeviceSession &s);
    // What a read of a switch reports: read, or the state a write of it that
    // waits in the queue asks for.
    static bool switchStateToReport(const DeviceSession &s, RequestKind kind, int channel, bool read);
    // A switch write with a caller's id went out for the first time.
    void noteSwitchSent(DeviceSession &s, const PendingRequest &r);
    // The switch write of that kind and channel ended, acknowledged or not
    // (request: its caller's id, 0 for one sent again).
    void noteSwitchEnded(DeviceSession &s, RequestKind kind, int channel, bool on, quint64 request,
                         bool acknowledged);
    // A read answered now shows the channel's switch as read.
    void noteSwitchRead(DeviceSession &s, RequestKind kind, int channel, bool read);
    void handleSwitches(quintptr conn, const ModbusPdu &reply);
    // readBack: the read-back the chunk read belongs to (DeviceSession::wifiReadBack).
    void handleWifiChunk(quintptr conn, const ModbusPdu &reply, quint16 chunk, int readBack);
    void handleMeasurements(quintptr conn, const ModbusPdu &reply);

    // ---- Writes and commands (ModbusMasterWrites.cpp) ----
    void queueChannelWrite(const QString &deviceId, int channel, bool on, RequestKind kind,
                           quint16 coilBase, bool reportedAhead = true, quint64 request = 0);
    // Stops the switch of the channel and kind that the hub's other links
    // (sessions of the same serial number) still wait to send or have in
    // flight; returns them, to be reported as replaced.
    QList<StoppedSwitch> stopSwitchOnOtherLinks(const DeviceSession &s, RequestKind kind, int channel);
    void handleSettingsWritten(DeviceSession &s);
    void reportSettingsFailure(const QString &deviceKey, const QString &reason);
    static KeptSettings keptSettings(const DeviceSession &s);
    // The texts (function 16) or the policies (function 15) that a settings
    // write carries, laid over `into`.
    static void takeWrittenSettings(KeptSettings &into, quint8 function, const QByteArray &data);
    // settingsKept, when a settings write failed and none waits any more.
    void reportSettingsKept(DeviceSession &s);
    void emitSettingsKept(const QString &deviceKey, const KeptSettings &kept);
    void handleCommandWritten(quintptr conn, quint16 code);
    void handleCommandStatus(quintptr conn, const ModbusPdu &reply, quint16 code);
    void pollCommandStatus(qint64 now);

    // ---- Firmware upgrade (ModbusMasterFirmware.cpp) ----
    void handleFirmwareReply(quintptr conn, RequestKind kind, const ModbusPdu &reply, int progress);
    void handleFirmwareTimeout(quintptr conn, RequestKind kind);
    void commitDone(quintptr conn);
    // The link of a session in the middle of an upgrade (not yet awaiting
    // the hub's restart) is lost; the session is erased after this.
    void upgradeLinkLost(quintptr conn);
    void failUpgrade(quintptr conn, const QString &message);
    void recordUpgradeConfirmation(const DeviceSession &s);
    void checkUpgradeConfirmation(quintptr conn);
    void expireUpgradeConfirmations(qint64 now);

    Clock m_clock;
    QHash<QString, UpgradeConfirmation> m_pendingConfirmations; // by serial number
    TcpServerTransport *m_tcp = nullptr;
    SerialDeviceTransport *m_serial = nullptr;
    QTimer *m_watchdog = nullptr;
    QTimer *m_pollTimer = nullptr;
    int m_sampleRate = DefaultSampleRateHz;
    bool m_tcpMbap = true;
    quint16 m_lastTransactionId = 0;
    qint64 m_sessionCounter = 0;
    QHash<quintptr, DeviceSession> m_sessions;
    QHash<QString, quintptr> m_deviceConnections; // device key -> handle of the announcing session
};
