#pragma once

#include "ChargeIntegrator.h"
#include "DeviceManager.h"
#include "ModbusMaster.h"
#include "SampleBuffer.h"
#include "StatusMirror.h"
#include "SwitchOffFileState.h"
#include "TagDatabase.h"
#include "UdpDiscovery.h"
#include "UsbHubMonitor.h"
#include "WriteKind.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

struct StartupOptions;

// The console's hub side, without widgets: the sample store, the registry of
// hubs, the live channel model, the USB tree monitor, the Modbus master, UDP
// discovery with its probe timer, and what joins them: the measurement intake
// with each channel's charge, the attachment of network hubs, the connection
// hint. The main window owns one and is its view; pages get the registry, the
// channel model and the sample store from it and never own hub state.
//
// What pages wire to directly:
//   devices(), tags(), samples()                 the models they read and change
//   master(): wifiSettingsRead, setWifiSettings, the four firmwareUpgrade*
//             signals, cancelFirmwareUpgrade, writeFailed
//   connectionHint() / connectionHintChanged     the device page's hint line
//   switchOffFileState() / switchOffFileStateChanged
//                                                the overview's notice of a switch-offs
//                                                file that does not keep them
//   sampleTickArrived                            one per measurement batch
//
// Every switch-off (power or data line) goes through one outbox of
// switch-offs (SwitchOffOutbox, owned by the channel model and kept in the
// data folder's "switch-offs.json"): it enters in the same step as the
// request, on whatever thread, and leaves only when the hub confirms it,
// reports the channel off in a read taken after it was sent, or a later
// switch of the hub's channel is asked (under whichever key). One that the
// hub refuses, leaves
// unanswered or never gets (no link, dropped, replaced in the queue) is sent
// again: at once when its hub (HubIdentity) is announced again, under the
// key it was asked under or any other, after its read-out and ahead of
// anything asked later; while the hub answers its polls, after a growing
// pause. Another hub behind the same key gets none of them. The channel model
// shows each channel's SwitchOffWait (what engines and pages report from)
// and, after a failed switch, what the hub last reported.
//
// A parked link (a network link waiting while the hub's USB link serves it)
// takes no switch: one asked under its key goes out over the hub's live
// link, and the hub's answer there is its outcome; with no live link it is
// handled as for a key without a session.
//
// Its members are declared in the order they depend on each other, so they
// are destroyed in the reverse order: the master and discovery go before the
// model and the registry they report into. GUI thread only.
//
// Sources: HubCore.cpp (construction, settings, channel and command
// forwarding), HubCoreIntake.cpp (the master's reports, measurements),
// HubCoreNetwork.cpp (discovered network hubs, the TCP server),
// HubCoreSwitchOffs.cpp (the outbox of switch-offs).
class HubCore : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 DiscoveryPort = 5001;
    static constexpr int ProbeIntervalMs = 2000;
    static constexpr int RawSamplesPerChannel = 6000;

    // Every hub's measurements are watched while its link is up: once a poll
    // of it that went out is given up (unanswered after its retransmissions,
    // or refused) they count as stale in the channel model
    // (TagDatabase::measurementsStale) until its next batch. Only such polls
    // count: a hub is not judged while it is read out after its return, while
    // an upgrade holds its polls back, nor while the program itself did not
    // run (a stall of its thread lets the master neither send nor give up).
    //
    // The polls of a hub whose session stays busy (switches asked back to
    // back, say) are skipped, not given up: none fails, yet no batch comes
    // either. Its readings are not current once its last measurement batch
    // (before the first, its announcement) is older than ReadingsCurrentMs,
    // or than ReadingsCurrentPaces times the answer time the master credits
    // it (ModbusMaster::answerPaceMs) if that is longer. They count as not
    // refreshed in the channel model (TagDatabase::measurementsNotRefreshed)
    // until its next batch, or until its link goes or is parked. Judged on
    // the core's clock every ReadingsCheckIntervalMs.
    static constexpr qint64 ReadingsCurrentMs = 3000;
    static constexpr qint64 ReadingsCurrentPaces = 3;
    static constexpr int ReadingsCheckIntervalMs = 250;

    // How often waiting switch-offs are looked at, and how long a change of
    // the outbox waits before it is written (changes within it are written
    // together; one the hub confirms meanwhile is never written).
    static constexpr int SwitchOffCheckIntervalMs = 250;
    static constexpr int SwitchOffSaveDelayMs = 100;
    // The outbox's file in the data folder.
    static constexpr char SwitchOffFile[] = "switch-offs.json";

    // The serial port override, the TCP framing and port and the sample rate
    // of the options are in force from the start. clock: monotonic
    // nanoseconds for the charge integration and the watch of the hubs'
    // measurements (default: a steady clock). masterClock: the Modbus
    // master's (default: its steady clock).
    // The switch-offs waiting for their hubs are read from the data folder.
    explicit HubCore(const StartupOptions &options, QObject *parent = nullptr,
                     ChargeIntegrator::Clock clock = {}, ModbusMaster::Clock masterClock = {});
    // Logs the switch-offs still waiting, and what the next start sends.
    ~HubCore() override;

    // Starts the hub links: the serial port scan, the discovery socket and its
    // probe (one at once, then one every 2000 ms). Called once.
    void start();

    DeviceManager *devices() { return &m_devices; }
    TagDatabase *tags() { return &m_tags; }
    const SampleBuffer &samples() const { return m_samples; }
    // For the pages that clear a channel's history.
    SampleBuffer &samples() { return m_samples; }
    ModbusMaster *master() { return &m_master; }

    // What the device page shows while it has no hub to show: detecting, a
    // serial port that does not open, a stalled serial link, a failed
    // automatic listen, standby; empty after an identification.
    QString connectionHint() const { return m_connectionHint; }
    // The hint is made in the language in force when it is set; after a
    // switch of language the window has it made again in the new one.
    void retranslateConnectionHint();

    // Whether the switch-offs kept now outlive the program: the outbox's
    // file as found at the start (set aside, unreadable) and at the last
    // save (unwritable). Known from construction on; told as a device event
    // too (at start, and once per run of failed saves, again should the file
    // turn out to send switch-offs that wait no more).
    const SwitchOffFileState &switchOffFileState() const { return m_switchOffFile; }

    int sampleRateHz() const { return m_sampleRateHz; }
    // "rtu" or "mbap" (trimmed, lower case, as given).
    QString tcpFraming() const { return m_tcpFraming; }
    quint16 tcpPort() const { return m_tcpPort; }
    bool isTcpListening() const { return m_master.isTcpListening(); }

public slots:
    // The sample store, the master's poll and every hub take the rate.
    void setSampleRate(int hz);
    // The only serial port to open; empty: automatic detection.
    void setSerialPortOverride(const QString &port);
    // For TCP connections accepted from now on: "mbap" (trimmed, any case)
    // selects MBAP framing, anything else RTU.
    void setTcpFraming(const QString &framing);
    // Starts or stops the TCP server that network hubs connect to, with a log
    // line. Returns whether the server listens afterwards as asked: false when
    // the port could not be opened.
    bool setTcpServerEnabled(bool on);
    // Tells a discovered network hub to connect to the TCP server, releasing
    // the one attached before. A key without a network endpoint (a hub on USB)
    // attaches nothing and releases nothing.
    void attachNetworkDevice(const QString &deviceId);

signals:
    void connectionHintChanged(const QString &hint);
    // After each measurement batch of a hub, also an empty one.
    void sampleTickArrived(const QString &deviceId, qlonglong tick);
    // The TCP server started or stopped listening.
    void tcpListeningChanged(bool listening);
    void switchOffFileStateChanged(const SwitchOffFileState &state);

private:
    struct NetworkEndpoint
    {
        QString address;
        quint16 port = 0;
    };

    void connectRegistry();
    void connectMaster();
    void registerChannels(const QString &deviceId, int count);
    // makeHint gives the hint in the language in force; empty: no hint.
    void setConnectionHint(std::function<QString()> makeHint);
    int knownChannelCount(const QString &deviceId, int fallback) const;
    void updateUsbWatchList();
    void sendPower(const QString &deviceId, const QString &channel, bool on);
    void sendDataLine(const QString &deviceId, const QString &channel, bool on);
    void sendSwitch(const QString &deviceId, int channel, WriteKind kind, bool on);
    qint64 nowMs() const;
    void onMeasurementPollFailed(const QString &deviceId);
    // The hub's link is gone: its measurements are judged afresh on its return.
    void stopWatchingMeasurements(const QString &deviceId);
    void setMeasurementsStale(const QString &deviceId, bool stale);
    // The hub is announced (again): its readings are judged from now on.
    void watchReadings(const QString &deviceId);
    // The hub's link is gone or parked: its readings are not judged.
    void stopWatchingReadings(const QString &deviceId);
    // Every watched hub whose last batch is too old counts as not refreshed.
    void checkReadings();
    // The model's flag, logged when it changes (ageMs: of the last batch).
    void setMeasurementsNotRefreshed(const QString &deviceId, bool notRefreshed, qint64 ageMs = 0);

    // The master's reports (HubCoreIntake.cpp).
    void onDeviceIdentified(const QString &deviceId, const QString &peerAddress, bool serial,
                            const Device &device);
    void onSettingsRead(const QString &deviceId, const QString &name, const QString &address,
                        bool interlock, bool keyLock, bool powerSave,
                        const QList<bool> &defaultPower, const QList<bool> &defaultData);
    void onPowerRead(const QString &deviceId, const QList<bool> &power);
    void onDataLineRead(const QString &deviceId, const QList<bool> &dataLine);
    void onMeasurementRead(const QString &deviceId, qlonglong sessionId, qlonglong tick,
                           const QList<double> &volts, const QList<double> &amps);
    void onStatusMirrorRead(const QString &deviceId, const StatusMirror &mirror);
    void onStatusEvent(const QString &deviceId, ushort eventCode, ushort errorFlags);
    void onCommandCompleted(const QString &deviceId, ushort code, ushort status);
    void onDeviceGone(const QString &deviceId);
    void onDeviceStandby(const QString &deviceId, bool standby);
    void onWriteFailed(const QString &deviceId, int channel, WriteKind kind, bool requestedOn,
                       const QString &reason);

    // Network hubs (HubCoreNetwork.cpp).
    void onDeviceDiscovered(const UdpDiscovery::DiscoveredIdentity &identity);
    bool startTcpServer();

    // The outbox of switch-offs (HubCoreSwitchOffs.cpp). The channel model
    // owns the outbox; the core routes, sends, retries and settles its
    // entries.
    // One hub's waiting switch-offs sent on its return, until each has an
    // outcome, for the device event that names them.
    struct SwitchOffDelivery
    {
        struct Item
        {
            int channel = 0;
            WriteKind kind = WriteKind::Power;
            bool operator==(const Item &other) const = default;
        };
        QList<Item> pending;
        QList<Item> confirmed; // the hub acknowledged them
        QStringList delivered;
        QStringList undelivered;
    };
    // A kept switch-off that left the outbox: what is said of it.
    struct SwitchOffLeft
    {
        QString deviceId; // the key it was asked under
        bool kept = false;
        bool failureTold = false;
    };
    void loadSwitchOffs();
    void saveSwitchOffsSoon();
    void saveSwitchOffs();
    // A save failed: the file it left stays while every switch-off in it
    // still waits, else it is made harmless where it can be; what a restart
    // sends of it, and what it does not, is worked out and told.
    void onSwitchOffSaveFailed(const QString &error);
    // What the last save left: the file holds what the outbox does (failed
    // false), or not (with the state's save fields filled in); told when
    // that changes.
    void setSwitchOffSaveFailed(bool failed, const SwitchOffFileState &found = SwitchOffFileState());
    // The switch-offs a load of the file as it is now would take (the file
    // is read again only when it changed).
    const QList<SwitchOffOutbox::Entry> &switchOffsOnDisk();
    // One log line per hub (how many switch-offs, which channels).
    void logSwitchOffs(const QString &what);
    // At the close: what the next start sends, and what it does not.
    void logSwitchOffsAtClose();
    static HubIdentity identityOf(const QString &deviceId, const Device &device);
    // Tells the channel model which hub the registry has behind the key.
    void syncHubIdentity(const QString &deviceId);
    QString switchLabel(int channel, WriteKind kind) const;
    // The hub behind the key takes switches now.
    bool switchLinkUp(const QString &deviceId) const;
    // Tells the outbox which keys' links take switches, with the hub being
    // announced now (arriving) among them.
    void updateSwitchLinks(const QString &arrivingId = QString(), const Device *arriving = nullptr);
    void onSwitchFailed(const QString &deviceId, int channel, WriteKind kind, bool requestedOn, const QString &reason);
    // The parked keys whose switches go out over the link's key now.
    QStringList parkedKeysRoutedTo(const QString &link) const;
    // A failed switch: the model goes back to what the hub last reported.
    void rollBackSwitch(const QString &deviceId, int channel, WriteKind kind, bool requestedOn, bool offKept);
    void onWriteSucceeded(const QString &deviceId, int channel, WriteKind kind, bool on);
    // A switch write that waited unsent was replaced by a later one.
    void onWriteReplaced(const QString &deviceId, int channel, WriteKind kind, bool requestedOn, quint64 request);
    // What a read of the hub reports of a channel, as the hub holds it: it
    // settles a switch-off sent on this link when it reports the channel off.
    void onSwitchRead(const QString &deviceId, int channel, WriteKind kind, bool on);
    // Says what became of kept switch-offs the hub now holds off (deviceId:
    // the key whose link reported it).
    void reportSwitchOffsLeft(const QString &deviceId, int channel, WriteKind kind,
                              const QList<SwitchOffLeft> &left, const QString &how);
    // The hub is back on the key's link: its switch-offs go out first.
    void deliverSwitchOffs(const QString &deviceId);
    void settleSwitchOffDelivery(const QString &deviceId);
    // Sends the switch-offs that are due to hubs that answer their polls.
    void retrySwitchOffs();
    void onSwitchOffLinkLost(const QString &deviceId);
    void updateSwitchOffTimer();
    // The last state the hub reported of a channel (a read taken with no
    // switch of it waiting, or a write it acknowledged), kept by the channel
    // model (TagDatabase::hubState).
    void noteReported(const QString &deviceId, int channel, WriteKind kind, bool on);
    std::optional<bool> reported(const QString &deviceId, int channel, WriteKind kind) const;

    int m_sampleRateHz;
    quint16 m_tcpPort;
    QString m_tcpFraming;
    QString m_serialPortOverride;

    SampleBuffer m_samples;
    DeviceManager m_devices;
    TagDatabase m_tags;
    UsbHubMonitor m_usbHubMonitor;
    ModbusMaster m_master;
    UdpDiscovery m_discovery;
    QTimer m_probeTimer;

    ChargeIntegrator m_charge; // its clock also times the outbox of switch-offs
    QHash<QString, qint64> m_lastSessionIds; // session id of each hub's last measurement batch
    QHash<QString, qint64> m_lastBatchAtMs;  // core clock of each linked hub's last batch (or announcement)
    QTimer m_readingsCheckTimer;
    QString m_attachedNetworkDeviceId;       // the one network hub attached; empty = none
    QHash<QString, NetworkEndpoint> m_networkEndpoints; // discovery sender of each network hub
    QSet<QString> m_usbSerialNumbers;        // serial numbers of hubs identified over USB
    std::function<QString()> m_makeConnectionHint;
    QString m_connectionHint;
    QString m_switchOffPath;     // the outbox's file
    SwitchOffFileState m_switchOffFile; // unwritable: the file does not hold what the outbox holds
    // The file as read after a save that failed, and what it was read as.
    struct SwitchOffsOnDisk
    {
        bool read = false;
        qint64 size = -1;
        QDateTime modified;
        QList<SwitchOffOutbox::Entry> entries;
    } m_switchOffsOnDisk;
    bool m_switchOffsLinked = false;  // some switch-off has a link to go out on
    QTimer m_switchOffTimer;     // retries and deliveries; runs while a switch-off has a link
    QTimer m_switchOffSaveTimer; // a burst of changes is written once
    QHash<QString, SwitchOffDelivery> m_switchOffDeliveries; // hubs whose switch-offs went out on their return
    QSet<QString> m_foreignSwitchOffsTold; // keys whose current hub was told of another hub's switch-offs
};
