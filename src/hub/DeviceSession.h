#pragma once

#include "PendingRequest.h"
#include "RequestKind.h"
#include "SessionState.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

// One open hub link as the Modbus master keeps it: who is on the other end,
// the request in flight and the queue behind it. Times are milliseconds on
// the master's monotonic clock.
struct DeviceSession
{
    quintptr conn = 0;
    qint64 sessionId = 0;  // 1 for the first link of the run, never reused
    bool serial = false;   // a link of the serial transport
    bool mbap = false;     // frames with MBAP (network link opened under MBAP framing)
    SessionState state = SessionState::Unidentified;
    bool announced = false; // deviceIdentified was emitted for this session
    qint64 nextProbeAt = 0;
    qint64 lastRxAt = 0;   // last accepted reply
    QString peerAddress;   // serial: the port id; network: "address:port"
    QString deviceKey;     // empty until identified
    int channelCount = 0;
    QString serialNumber;
    QString firmwareVersion;
    QString hardwareVersion;
    quint16 voltageRangeMv = 0;
    quint16 currentRangeMa = 0;
    QString name;          // as the hub last read or acknowledged them
    QString address;
    bool interlock = false;
    bool keyLock = false;
    bool powerSave = false;
    // A settings write failed (or was dropped) since settingsKept last told
    // what the hub holds.
    bool settingsFailed = false;
    // A settings or default write went unanswered, which does not mean the hub
    // did not carry it out: a hub that froze works off what it took in once it
    // thaws. Its settings are read again when it next answers; its answer to a
    // read of them settles it.
    bool settingsReadBackDue = false;
    // Reads of them queued for it since a read of the settings was last
    // answered or a settings or default write was last asked.
    int settingsReadBackTries = 0;

    // The request in flight; inFlightKind None means nothing awaits a reply.
    RequestKind inFlightKind = RequestKind::None;
    quint8 inFlightFunction = 0;
    QByteArray inFlightData;
    quint16 inFlightTransactionId = 0;
    qint64 sentAt = 0;     // last transmission
    int retries = 0;
    quint16 inFlightArg = 0;
    bool inFlightRequestedOn = false;
    bool inFlightAbandoned = false; // its outcome is dropped when it comes
    // The last transmission counted among the request's three: a resend
    // after the line settled is not counted.
    qint64 countedAt = 0;

    // The line of an RTU session (serial, or a network link without MBAP),
    // where nothing in a reply names its request. A hub that let a
    // transmission time out may still answer it, later, and that answer looks
    // like the answer to a later request of the same function and size. So
    // from a time-out on the line counts as unsettled: a reply is taken only
    // when it can be nobody's but the request in flight, and once the hub has
    // been heard again nothing new goes out before the line has gone quiet.
    // MBAP sessions tell replies apart by the transaction id and skip this.
    qint64 lastHeardAt = 0;           // last frame of the hub (sound, unit 1), matched or not
    bool lineUnsettled = false;       // a transmission timed out since the line last went quiet
    bool heardSinceUnsettled = false; // the hub has talked since: it may be working off a backlog
    bool heardSinceTransmit = false;  // a frame came in since the last transmission
    // Every transmission still unanswered is one of the request in flight, so
    // a reply that matches it is its own, whichever transmission it answers.
    bool unansweredAreOwn = false;

    int statusPolls = 0;        // command status reads that answered "pending"
    qint64 statusLoopStartedAt = 0; // when the command write was acknowledged
    qint64 statusPollAt = 0;    // next paced status read; 0 = none scheduled
    quint16 statusPollCode = 0; // the command that read is for
    int magicMismatches = 0;
    quint16 lastEventSeq = 0;
    bool mirrorSeen = false;
    QList<quint16> wifiRegisters; // 48 once a read-back started
    int wifiChunksRead = 0;
    bool wifiWriteFailed = false; // a write of the last Wi-Fi save was reported failed
    // A Wi-Fi write went unanswered: as with the settings, the hub may carry
    // it out once it thaws, and its Wi-Fi settings are read when it next
    // answers. Tries counted as for the settings (since a read-back was last
    // answered or a save last asked).
    bool wifiReadBackDue = false;
    int wifiReadBackTries = 0;

    bool upgrading = false;
    bool awaitingReconnect = false;
    int upgradeTotal = 0;       // image bytes
    int inFlightProgress = 0;
    QString expectedVersion;

    QList<PendingRequest> queue; // first in, first out

    // An identity reply passed its checks: the session is active or parked.
    bool identified() const { return state != SessionState::Unidentified; }
};
