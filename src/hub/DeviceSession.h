#pragma once

#include "PendingRequest.h"
#include "RequestKind.h"
#include "SessionState.h"

#include <QByteArray>
#include <QHash>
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
    qint64 nextIdentifyAt = 0; // network link whose identify was given up: asked again then
    qint64 nextProbeAt = 0;
    qint64 lastRxAt = 0;   // last accepted reply
    // Since the identify was last asked, a frame came that answers one of
    // the link's identify transmissions, sound or spoilt on the way (on an
    // MBAP link: the reply of the identify in flight). A network peer that
    // has answered none by the time its identify is due again is let go:
    // talk that answers nothing keeps no place among the links waiting.
    bool identifyAnswered = false;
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
    // Until a read of the names is answered, name and address are blanks,
    // not the hub's: no settingsRead carries them.
    bool namesRead = false;
    // The last read of the names has not been answered (yet): the read of
    // the settings behind it does not settle a read of them that is due.
    bool namesOwed = false;
    // Names and settings have both been read on this link: what settingsKept
    // would tell is the hub's, not the blanks the session started with.
    bool settingsKnown = false;
    // A settings write failed (or was dropped) since settingsKept last told
    // what the hub holds.
    bool settingsFailed = false;
    // A settings or default write went unanswered, which does not mean the hub
    // did not carry it out: a hub that froze works off what it took in once it
    // thaws. Its settings are read again when it next answers; its answer to a
    // read of them settles it. Also due from the read-out on until the names
    // and settings have been read, so that a read of them given up there is
    // asked again.
    bool settingsReadBackDue = false;
    // Reads of them queued for it since a read of the settings was last
    // answered or a settings or default write was last asked.
    int settingsReadBackTries = 0;
    // Until both have been read on this link, a read of them that was refused
    // or given up is asked again at the first answer after a pause, never
    // given up: no sooner than settingsReadAgainAt; the pause doubles with
    // every read asked again (settingsReadPauseMs, 0 before the first).
    qint64 settingsReadAgainAt = 0;
    qint64 settingsReadPauseMs = 0;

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
    quint64 inFlightRequest = 0;    // a switch write: the caller's id of it (PendingRequest::request)
    // The newest switch write of each channel and kind that went out on this
    // link with a caller's id, until the hub confirms it (an acknowledgement
    // of its state, or a read answered since it went out that shows its
    // state) or a later switch write of that channel and kind goes out.
    struct SentSwitch
    {
        quint64 request = 0;
        bool on = false;
    };
    QHash<int, SentSwitch> sentSwitches; // by int(RequestKind) * 16 + channel
    // The last transmission counted among the request's three: a resend
    // after the hub's backlog was heard out is not counted.
    qint64 countedAt = 0;

    // The line of an RTU session (serial, or a network link without MBAP),
    // where nothing in a reply names its request. A hub answers what it took
    // in, in order and at its own pace: perhaps after the console gave up
    // waiting and sent the request again, or sent the next one. Such a late
    // answer looks like the answer to any later request of the same function
    // and size. So the session keeps every transmission the hub has not
    // answered yet; a frame answers the oldest of them that it fits, and is
    // the reply of the request in flight only when that transmission is the
    // request's own. MBAP sessions tell replies apart by the transaction id
    // and keep none of this.
    struct Transmission
    {
        quint64 request = 0; // requestNumber of the request it carried
        RequestKind kind = RequestKind::None;
        quint64 index = 0;   // transmissionCount when it went out
        qint64 sentAt = 0;
        quint8 function = 0;
        QByteArray data;
    };
    QList<Transmission> unanswered;  // oldest first
    quint64 requestNumber = 0;       // of the request in flight (or the last one)
    quint64 transmissionCount = 0;   // every link's, MBAP too
    qint64 lastTransmitAt = 0;
    // The hub's last answer: a frame that answered a transmission it owed,
    // sound or spoilt on the way (on an MBAP link: the reply of the request
    // in flight). Frames that answer nothing it owes (stray talk, an answer
    // already given up on) say nothing of where the hub has got to, and
    // leave these as they are.
    qint64 lastHeardAt = 0;
    quint64 heardAfterTransmission = 0; // transmissionCount when that answer came
    // Whether the hub still answers on this link (every link, MBAP too). Of
    // the transmissions sent since its last answer, the first request one of
    // which went unanswered for its time-out (requestNumber; 0: none). Once
    // one of another request does too, the hub has stopped answering, until
    // it next answers: a hub that leaves one request unanswered, or refuses
    // it, and answers the next has not.
    quint64 unansweredSinceHeard = 0;
    bool stoppedAnswering = false;
    // When the first request of the queue started to wait for the hub to owe
    // nothing (or for the line to go quiet); 0 while none waits.
    qint64 heldSince = 0;
    // Since the last transmission the hub answered an earlier request's: it is
    // working off a backlog, and the request in flight is answered after it.
    bool backlogHeardSinceTransmit = false;
    // ... and one of those answers would have fitted the request in flight.
    bool fittingBacklogSinceTransmit = false;
    // How long this hub takes to answer a transmission, as observed: up to a
    // slower answer at once, half the way down to each quicker one. 0 until
    // the hub first answers.
    qint64 paceMs = 0;

    int statusPolls = 0;        // command status reads that answered "pending"
    qint64 statusLoopStartedAt = 0; // when the command write was acknowledged
    qint64 statusPollAt = 0;    // next paced status read; 0 = none scheduled
    quint16 statusPollCode = 0; // the command that read is for
    int magicMismatches = 0;
    quint16 lastEventSeq = 0;
    bool mirrorSeen = false;
    QList<quint16> wifiRegisters; // 48 once a read-back started
    int wifiChunksRead = 0;
    int wifiReadBack = 0; // the read-back under way: chunk reads of an earlier one count for nothing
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
