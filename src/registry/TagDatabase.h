#pragma once

#include "ChannelTag.h"
#include "HubIdentity.h"
#include "SwitchOffOutbox.h"
#include "SwitchOffWait.h"
#include "SwitchOutcome.h"
#include "UsbChannelInfo.h"
#include "WriteKind.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QRecursiveMutex>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>
#include <type_traits>
#include <utility>

// The live model of every known hub's channels and the one place where the
// wanted channel state changes.
//
// Requests (pages, the timeline and automation workers, the scheduler) go
// through the set* operations, whose *Changed signals the main window turns
// into hub writes. What a hub reports back goes through the apply* operations,
// which raise tagChanged only, so that a read-back is never written again.
//
// Callable from any thread: one mutex guards the whole model, and every signal
// is emitted on the caller's thread after the mutex has been released, so a
// directly connected slot may call back in and a reader never waits on a slot.
// Changes are announced in the order they were made, also across threads: a
// second, recursive mutex spans each change and its signals. So two threads
// switching one channel cannot announce in the reverse order of their
// changes (the hub would end in a state the model no longer holds); a
// directly connected slot must therefore not wait for another thread that
// changes the model.
//
// Every switch asked has one outcome here (switchOutcome), from its request
// to the hub's word, for switch-ons and switch-offs alike. A switch belongs to
// the hub it was asked of, whatever key it was asked under (a hub may be
// reached under a USB key and a network key); while the hub behind a key is
// not known, the key stands for it. The newest request of a hub's channel and
// kind wins: an older one that asked the opposite reads Replaced from the
// moment the later one is asked, one that asked the same ends as the later
// one ends, and a switch-off kept for sending again leaves the outbox then,
// under whichever key it was asked. Only outcomes and the outbox follow the
// hub across keys: another key's channel flags change through the hub's
// read-backs only. With a hub side, nothing reads as delivered without the
// hub's word. Pages and runs read outcomes here (or through SwitchWatch),
// never from the hub link. Of a request a later one replaced, the model also
// tells whether it ever left for the hub (notSent) and what became of the
// write that carried it (SwitchOutcome::write, as the hub side notes it):
// for the requests of a channel's newest changes of state, and for as long
// as a run follows the request (followSwitch), however fast the channel is
// switched after it.
//
// Switch-offs are watched until the hub confirms them. The model owns the
// outbox of switch-offs (SwitchOffOutbox), the one record of whether a
// switch-off has reached its hub, and guards it with its mutex. The hub side
// that delivers the writes turns the tracking on, tells the model which hub
// is behind each key (setHubIdentity) and which keys' links take switches
// (setSwitchLinks), and drives the outbox (editSwitchOffs). A switch-off
// request then enters the outbox in the same locked step as the model's
// change, so that a caller on any thread that switches a channel off and
// asks at once never gets the answer of an earlier switch, and nothing asked
// is lost should the hub side never take it. Without tracking nothing enters.
//
// With the tracking on, each switch asked (every powerChanged and
// dataLineChanged) also counts as handed over to the hub side until that side
// takes it (takeSwitchRequest), which it does when a signal of the channel
// reaches it: at once for a switch asked on the GUI thread, later for one
// asked on a worker's thread. Whichever signal comes first takes the newest
// request of the key's channel and kind, so that the hub is written in the
// order the model took the requests; the older ones are never written.
// Until then the hub's read-backs and roll-
// backs of that channel and kind are not applied: the hub side has not queued
// the write yet, so what the hub reports meanwhile is its state from before
// the switch, and the model would otherwise show the switch undone (and an
// emergency off that goes by the model would miss a channel just switched on).
//
// A channel is found by its exact id within its device's list. An unknown
// device or channel ("CH0", "CH9" on a four-channel hub, "abc") changes
// nothing, emits nothing and yields the neutral value: false from the
// operations that return bool, 0, an empty list or an empty record.
class TagDatabase : public QObject
{
    Q_OBJECT

public:
    explicit TagDatabase(QObject *parent = nullptr);

    // Replaces the device's channel list (registration, a rename) and raises
    // channelsChanged.
    void setChannels(const QString &deviceId, const QList<ChannelTag> &channels);
    QList<ChannelTag> channels(const QString &deviceId) const;
    bool isPowerOn(const QString &deviceId, const QString &channelId) const;
    bool isOnline(const QString &deviceId, const QString &channelId) const;
    // metric: "voltage" (V), "current" (A), "power" (W) or "energy" (mAh), exact.
    double value(const QString &deviceId, const QString &channelId, const QString &metric) const;

    void setInterlock(const QString &deviceId, bool on);

    // Requests: always announced while the channel exists, changed or not.
    // A data line asked on while the power is off stays off and is announced
    // off, but it is no switch-off anybody asked: it has no outcome and is
    // not kept for sending again; a switch-on of the data line asked before
    // it reads Replaced from then on, as after a request for off. *asked
    // (when given) gains every switch the request made, the interlock's
    // included, with the generation its outcome is read by.
    bool setPower(const QString &deviceId, const QString &channelId, bool on, SwitchAsks *asked = nullptr);
    bool setDataLine(const QString &deviceId, const QString &channelId, bool on, SwitchAsks *asked = nullptr);
    bool setDefaultPower(const QString &deviceId, const QString &channelId, bool on);
    bool setDefaultData(const QString &deviceId, const QString &channelId, bool on);
    // Switches off every channel that is on (power or data line); returns
    // the channels switched, by device.
    QHash<QString, QStringList> powerOffAll(SwitchAsks *asked = nullptr);

    // The hub side: from now on every switch asked has an outcome that the
    // hub side settles, and switch-off requests enter the outbox.
    void setSwitchOffTracking(bool on);
    // The outcome of the newest switch of the channel and kind of the hub
    // behind the key now. With none asked this run, a switch-off kept from
    // the last one for that hub reads as it waits (generation 0); else
    // NotFollowed.
    SwitchOutcome switchOutcome(const QString &deviceId, const QString &channelId, WriteKind kind) const;
    // The outcome of that very request: Replaced once a later request of the
    // hub's channel asked the opposite (at: when it was asked; byOn: what it
    // asks for); as the later one's while those after it ask the same, or
    // while those that asked the opposite were all taken over before any of
    // them left (with what became of its own write).
    // Generation 0: the switch-off kept from the last run under the key, for
    // whichever hub: waiting while its entry remains, then as it ended.
    SwitchOutcome switchOutcome(const SwitchAsk &ask) const;
    // The switch-offs asked under the key of another hub than the one behind
    // it now, which wait for that hub (it is linked nowhere else): the hub
    // on the port is not the one they are kept for.
    int switchOffsKeptForAnotherHub(const QString &deviceId) const;
    // What the hub last reported of the channel's switch; none before its
    // first report.
    std::optional<bool> hubState(const QString &deviceId, const QString &channelId, WriteKind kind) const;
    // kind: Power or DataLine. None for an unknown channel.
    SwitchOffWait switchOffWait(const QString &deviceId, const QString &channelId,
                                WriteKind kind = WriteKind::Power) const;
    // The hub side: the hub behind a key, for the switch-offs asked under it.
    void setHubIdentity(const QString &deviceId, const HubIdentity &hub);
    HubIdentity hubIdentity(const QString &deviceId) const;
    // The hub side: the key whose link takes a switch asked under deviceId
    // now, by the outbox's rule (SwitchOffOutbox::linkFor) for the hub
    // behind the key as far as it is known; empty while that hub has no such
    // link (the hub side links identified hubs only).
    QString switchLinkFor(const QString &deviceId) const;
    // The hub side: whether the hub on the key's current link still answers
    // (ModbusMaster::hubAnsweringChanged), set anew at each announcement of
    // a link under the key and at its end; every key answers until told
    // otherwise.
    void setHubAnswering(const QString &deviceId, bool answering);
    // The model's word on the key's link: false from the master's word that
    // its hub stopped answering until the hub answers again, the link ends
    // or a link under the key is announced.
    bool hubAnswering(const QString &deviceId) const;
    // Whether switches asked under the key go out to a hub that answers: the
    // link that takes them (switchLinkFor) exists and its hub has not
    // stopped answering on it.
    bool switchLinkAnswering(const QString &deviceId) const;
    // The hub side: the keys whose links take switches now, by hub
    // (HubIdentity::key()); see SwitchOffOutbox::setLinks.
    void setSwitchLinks(const QHash<QString, QStringList> &keysByHub);
    // Runs edit(SwitchOffOutbox &) under the mutex and returns its result,
    // then announces what changed (switchOutcomesChanged, switchOffSettled).
    // edit must not call back into the model.
    template<typename Edit>
    auto editSwitchOffs(Edit &&edit);
    // A switch of the channel has been asked and the hub side has yet to
    // queue its write (switchRequestQueued).
    bool switchRequestPending(const QString &deviceId, const QString &channelId, WriteKind kind) const;
    // The hub side: the hub reported the switch's state (a poll's status
    // words, a read-back).
    void noteHubState(const QString &deviceId, const QString &channelId, WriteKind kind, bool on);
    // How the hub side learned that the hub holds a switch's state.
    enum class SettledBy { Acknowledgement, Read };
    // The hub side: the hub holds on for the channel and kind. In one locked
    // step with the check that no later switch of it has been asked since
    // the hub side took the last one: the newest request, when it asks for
    // on, is delivered (a switch-on by Read only when its attempt was sent
    // and not confirmed), and edit(SwitchOffOutbox &) settles the switch-offs
    // that this delivers. laterQueued: the hub side holds a later switch of
    // the channel not yet answered; then nothing is settled. False when
    // nothing was.
    template<typename Edit>
    bool settleSwitch(const QString &deviceId, const QString &channelId, WriteKind kind, bool on, SettledBy by,
                      bool laterQueued, Edit &&edit);
    // The hub side: the newest switch-on of the channel and kind was not
    // carried out (NotCarriedOut; sent: its attempt reached the hub, which
    // may still report it done), or the hub has no such channel (Abandoned),
    // unless a later switch has been asked since (or laterQueued).
    void noteSwitchNotCarriedOut(const QString &deviceId, const QString &channelId, WriteKind kind,
                                 SwitchState state, bool sent, bool laterQueued);
    // What the hub side takes for a switch signal: the request to write and
    // the state to write for it (a data line told off is written off).
    struct SwitchHandOver
    {
        quint64 generation = 0; // as SwitchAsk::generation has it; 0: a data line told off, or no tracking
        bool on = false;
    };
    // The hub side takes a switch of the channel that the model announced
    // (powerChanged: Power, dataLineChanged: DataLine), whatever thread
    // announced it and in whatever order the signals reach it: it gets the
    // newest request handed over under the key for the channel and kind,
    // and the older ones still handed over are settled, as they never reach
    // the hub: one that asked the opposite reads Replaced and not sent, one
    // that asked the same ends as the one taken ends. A later signal of
    // those older requests finds nothing to take (nullopt) and writes
    // nothing. Read-backs of the channel apply again once nothing is left
    // handed over. Without tracking the signal's own state is written (on).
    std::optional<SwitchHandOver> takeSwitchRequest(const QString &deviceId, const QString &channelId, WriteKind kind,
                                                    bool on = false);
    // The hub side has queued the write of the switch it took (or failed it
    // at once), and noted the write that it took the place of
    // (noteSwitchNotSent): until then the request reads pending, for a run
    // that learns from it whether its older switch ever left.
    void switchRequestQueued(const QString &deviceId, const QString &channelId, WriteKind kind);
    // The hub side: the write of that request (generation, as
    // takeSwitchRequest returned it), taken for the hub behind the key,
    // never left: a later switch of the hub's channel asking the opposite
    // took its place while it waited to be sent. The request reads Replaced
    // with notSent from then on, and so does every request of the channel
    // for the same state asked after it, before the later one.
    void noteSwitchNotSent(const QString &deviceId, const QString &channelId, WriteKind kind, quint64 generation);
    // The hub side: what became of the write of that request (generation,
    // as takeSwitchRequest returned it) on the link of the key
    // (ModbusMaster::switchWriteFate). A request a later one replaced reads
    // it as SwitchOutcome::write: Left makes it Awaited, and the writes of
    // the channel that left before it can be confirmed no more.
    void noteSwitchWrite(const QString &deviceId, const QString &channelId, WriteKind kind, quint64 generation,
                         SwitchWriteFate fate);
    // The newest request of the key's channel and kind that the hub side
    // has taken and queued (switchRequestQueued), 0 before any. Every
    // request of the key asked before it has its fate with the hub side by
    // then: written, or known never to leave (Replaced and not sent).
    quint64 switchQueuedThrough(const QString &deviceId, const QString &channelId, WriteKind kind) const;
    // A run follows the request (one it asked, by SwitchAsk): until it lets
    // it go, the model keeps the request's place among the channel's
    // changes of state, the change that replaced it and the write that
    // carried it, however many switches of the channel come after, so that
    // the request reads Replaced, notSent and what became of its write as
    // it did while it was recent, and the hub side's word on that write
    // still reaches it. Requests nobody follows are kept only among the
    // newest changes. Counted: each followSwitch takes one letSwitchGo, so
    // that several may follow one request. Generation 0 follows nothing.
    void followSwitch(const SwitchAsk &ask);
    void letSwitchGo(const SwitchAsk &ask);
    // How many follows have not been let go (tests).
    qsizetype switchesFollowed() const;

    // Read-backs from the hub: tagChanged only, and only on a change unless
    // said otherwise.
    bool applyPowerState(const QString &deviceId, const QString &channelId, bool on);
    bool applyDataLineState(const QString &deviceId, const QString &channelId, bool on);
    bool applyDefaultPower(const QString &deviceId, const QString &channelId, bool on);
    bool applyDefaultData(const QString &deviceId, const QString &channelId, bool on);
    bool applyDefaults(const QString &deviceId, const QString &channelId, bool defaultPower,
                       bool defaultData); // tagChanged always
    bool setMeasurement(const QString &deviceId, const QString &channelId, double voltage,
                        double current, double powerWatts, double energy);
    // As setMeasurement, with the charge added to the stored energy in the
    // same locked step, so that a reset from another thread is never undone.
    bool addMeasurement(const QString &deviceId, const QString &channelId, double voltage,
                        double current, double powerWatts, double addedEnergy);
    bool resetEnergy(const QString &deviceId, const QString &channelId);
    void setDeviceOnline(const QString &deviceId, bool online);
    // The device's measurements are stale: its link is up, but it has answered
    // no measurement poll for a while, so the values held are its last ones,
    // not current ones. Any device id; false until set.
    void setMeasurementsStale(const QString &deviceId, bool stale);
    bool measurementsStale(const QString &deviceId) const;
    // The device's measurements are not refreshed: its link is up and no poll
    // of it failed, but its last measurement batch is too old to pass its
    // values off as current (the polls were held back, not given up). Any
    // device id; false until set.
    void setMeasurementsNotRefreshed(const QString &deviceId, bool notRefreshed);
    bool measurementsNotRefreshed(const QString &deviceId) const;

    // USB devices seen on the channels. These work before the device's channels
    // are registered; once they are, only its listed channels are accepted.
    bool setUsbInfo(const QString &deviceId, const QString &channelId, const UsbChannelInfo &info);
    bool clearUsbInfo(const QString &deviceId, const QString &channelId);
    UsbChannelInfo usbInfo(const QString &deviceId, const QString &channelId) const;
    // Grows by one with every setUsbInfo and clearUsbInfo of the channel.
    qint64 usbChangeCount(const QString &deviceId, const QString &channelId) const;

signals:
    void channelsChanged(const QString &deviceId);
    void tagChanged(const QString &deviceId, const QString &channelId);
    void usbChanged(const QString &deviceId, const QString &channelId);
    void energyReset(const QString &deviceId, const QString &channelId);
    void powerChanged(const QString &deviceId, const QString &channelId, bool on);
    void dataLineChanged(const QString &deviceId, const QString &channelId, bool on);
    void deviceOnlineChanged(const QString &deviceId, bool online);
    void measurementsStaleChanged(const QString &deviceId, bool stale);
    void measurementsNotRefreshedChanged(const QString &deviceId, bool notRefreshed);
    // The switch outcomes (and switch-off waits) of the key's channels may
    // read otherwise now.
    void switchOutcomesChanged(const QString &deviceId);
    // A switch-off asked under the key, or gone out on its link, left the
    // outbox: once under each of the two keys.
    void switchOffSettled(const QString &deviceId, const QString &channelId, WriteKind kind,
                          SwitchOffOutcome outcome, const QDateTime &at);
    void channelDefaultPowerChanged(const QString &deviceId, const QString &channelId, bool on);
    void channelDefaultDataChanged(const QString &deviceId, const QString &channelId, bool on);

private:
    struct Notice;
    using Notices = QList<Notice>;

    ChannelTag *findLocked(const QString &deviceId, const QString &channelId);
    const ChannelTag *findLocked(const QString &deviceId, const QString &channelId) const;
    bool usbChannelAcceptedLocked(const QString &deviceId, const QString &channelId) const;
    // A switch of the channel was asked (tracking on): a new generation, the
    // older one replaced; a switch-off enters the outbox, a switch-on takes
    // the place of the switch-offs kept there.
    quint64 askSwitchLocked(const QString &deviceId, const QString &channelId, WriteKind kind, bool on,
                            SwitchAsks *asked); // its generation; 0 without tracking
    // A data line asked on was stored and is told off, the power being off
    // (tracking on): it asks nothing of its own, but a switch-on of the
    // hub's data line asked before it is replaced by it.
    void tellDataLineOffLocked(const QString &deviceId, const QString &channelId);
    struct SwitchRecord;
    // The record of the channel's switches of the hub behind the key now.
    SwitchRecord *currentRecordLocked(const QString &deviceId, const QString &channelId, WriteKind kind);
    const SwitchRecord *currentRecordLocked(const QString &deviceId, const QString &channelId,
                                            WriteKind kind) const;
    SwitchOutcome newestOutcomeLocked(const SwitchRecord &record, const QString &channelId, WriteKind kind) const;
    SwitchOutcome askedOutcomeLocked(const SwitchAsk &ask) const;
    // The record the request was asked into; null when none holds it.
    SwitchRecord *askedRecordLocked(const SwitchAsk &ask);
    const SwitchRecord *askedRecordLocked(const SwitchAsk &ask) const;
    SwitchOutcome keptOutcomeLocked(const QString &deviceId, const QString &channelId, WriteKind kind) const;
    // The outbox's settled switch-offs reach the outcomes they end.
    void applySettledLocked(const SwitchOffOutbox::Notices &notices);
    bool settleSwitchLocked(const QString &deviceId, const QString &channelId, WriteKind kind, bool on,
                            SettledBy by, bool laterQueued, bool *runEdit);
    // A switch of the channel was asked of the hub side (tracking on), the
    // request of that generation (0: none of its own), to be written as on.
    void handOverLocked(const QString &deviceId, const QString &channelId, WriteKind kind, quint64 generation,
                        bool on);
    // The request's write never left for the hub: a later switch of the
    // channel asking the opposite took its place (wholeTurn: before any
    // request of its turn was written). The key whose request it was, when
    // that changed anything; else empty.
    QString markNotSentLocked(const QString &deviceId, const QString &channelId, WriteKind kind, quint64 generation,
                              bool wholeTurn);
    bool inHandOverLocked(const QString &deviceId, const QString &channelId, WriteKind kind) const;
    // switchLinkFor, with the mutex held.
    QString switchLinkLocked(const QString &deviceId) const;
    // Puts the key into the set (in) or takes it out, under the mutex; true
    // when that changed the set.
    bool markKey(QSet<QString> &keys, const QString &deviceId, bool in);
    void announce(const Notices &notices);
    void announceSwitchOffs(const SwitchOffOutbox::Notices &notices);
    // Runs change on the channel under the mutex, then raises tagChanged when
    // change returned true. False when the channel is unknown.
    template<typename Change>
    bool changeChannel(const QString &deviceId, const QString &channelId, Change change);

    mutable QMutex m_mutex;
    QRecursiveMutex m_orderMutex; // spans a change and its signals; taken before m_mutex
    QHash<QString, QList<ChannelTag>> m_channels;
    QHash<QString, bool> m_interlock;
    QSet<QString> m_staleMeasurements;               // device ids
    QSet<QString> m_unrefreshedMeasurements;         // device ids
    bool m_trackSwitchOffs = false;
    SwitchOffOutbox m_switchOffs;
    struct SwitchRecord
    {
        SwitchOutcome outcome; // the newest request
        QString deviceId;      // the key it was asked under
        HubIdentity hub;       // the hub it was asked of
        bool sent = false;     // NotCarriedOut: the attempt reached the hub
        // The requests that asked the opposite of the one before them,
        // oldest first (the newest kept, and those that followed requests
        // read: trim()): an earlier request reads Replaced from the first of
        // them after it that asks its opposite. A data line told off while
        // the power is off counts among them, though it has no outcome of
        // its own.
        struct Turn
        {
            quint64 generation = 0;
            bool on = false;
            QDateTime at;
            quint64 lastGeneration = 0; // its newest request (addTurn)
            // Its requests from this generation on never left for the hub:
            // the next turn took their place (0: none known).
            quint64 notSentFrom = 0;
            // None of its requests ever left: a later request was taken in
            // their place before the hub side wrote any of them. The hub
            // never saw this change of state, so a request before it is
            // replaced only by a later turn that it did see.
            bool skipped = false;
        };
        QList<Turn> turns;
        // The writes of its requests that left for the hub, oldest first
        // (the newest kept, and those of followed requests): what became of
        // them.
        struct Write
        {
            quint64 generation = 0;
            SentWrite state = SentWrite::Awaited; // Awaited, Confirmed or Unanswered
            bool overtaken = false; // a later write of the channel has left since
        };
        QList<Write> writes;
        // The requests a run follows (followSwitch), with how many follow each.
        QHash<quint64, int> followed;
        // The write that carried the request: its own, or the last one of
        // its turn that left before it was asked (which it went with).
        const Write *writeOf(quint64 request) const;
        // What became of that write, as SwitchOutcome::write reads it.
        SentWrite sentWriteOf(quint64 request) const;
        // Kept when it asks the opposite of the turn before it; else it
        // joins that turn.
        void addTurn(const Turn &turn);
        // Drops the turns and writes beyond the newest MaxTurns of each,
        // oldest first, but those that a followed request still reads.
        void trim();
        // The turn the request belongs to; null when its turn is no longer
        // kept.
        Turn *turnOf(quint64 request);
        const Turn *turnOf(quint64 request) const;
    };
    QHash<QString, SwitchRecord> m_switches;         // by switchSlot(); per hub, or per key while its hub is unknown
    // The record whose turns hold the request: the hub's behind the key, or
    // the key's while the request was asked before its hub was known. Null
    // when neither holds it (turn: its turn).
    SwitchRecord *recordOfLocked(const QString &deviceId, const QString &channelId, WriteKind kind,
                                 quint64 generation, SwitchRecord::Turn **turn);
    // What became of the switch-offs kept from the last run, by switchKey()
    // of the key they were asked under: their end, or the request of this
    // run that took their place asking the same (follows).
    struct KeptEnd
    {
        SwitchOutcome outcome;
        std::optional<SwitchAsk> follows;
    };
    QHash<QString, KeptEnd> m_keptEnds;
    QHash<QString, bool> m_hubStates;                // by switchKey(); what the hub last reported
    quint64 m_nextGeneration = 1;
    QHash<QString, HubIdentity> m_hubIdentities;     // by device id
    QSet<QString> m_keysNotAnswering;                // see setHubAnswering
    // By switchKey(): the switches asked and not yet taken by the hub side,
    // oldest first.
    struct HandOver
    {
        SwitchHandOver request;
        quint64 asOf = 0; // the newest generation of the model when it was handed over
    };
    QHash<QString, QList<HandOver>> m_switchesInHandOver;
    // By switchKey(): taken, their writes not queued yet (asOf, as taken).
    QHash<QString, QList<quint64>> m_switchesBeingQueued;
    QHash<QString, quint64> m_switchesQueuedThrough; // by switchKey(); see switchQueuedThrough()
    QHash<QString, UsbChannelInfo> m_usbInfo;        // by usbKey()
    QHash<QString, qint64> m_usbChangeCounts;        // by usbKey(); never removed
};

template<typename Edit>
bool TagDatabase::settleSwitch(const QString &deviceId, const QString &channelId, WriteKind kind, bool on,
                               SettledBy by, bool laterQueued, Edit &&edit)
{
    const QMutexLocker order(&m_orderMutex);
    SwitchOffOutbox::Notices notices;
    bool settled = false;
    {
        QMutexLocker lock(&m_mutex);
        bool runEdit = false;
        settled = settleSwitchLocked(deviceId, channelId, kind, on, by, laterQueued, &runEdit);
        if (runEdit)
            std::forward<Edit>(edit)(m_switchOffs);
        notices = m_switchOffs.takeNotices();
        applySettledLocked(notices);
        if (settled)
            notices.changedKeys.insert(deviceId);
    }
    announceSwitchOffs(notices);
    return settled || !notices.settled.isEmpty();
}

template<typename Edit>
auto TagDatabase::editSwitchOffs(Edit &&edit)
{
    const QMutexLocker order(&m_orderMutex);
    SwitchOffOutbox::Notices notices;
    if constexpr (std::is_void_v<std::invoke_result_t<Edit, SwitchOffOutbox &>>) {
        {
            QMutexLocker lock(&m_mutex);
            std::forward<Edit>(edit)(m_switchOffs);
            notices = m_switchOffs.takeNotices();
            applySettledLocked(notices);
        }
        announceSwitchOffs(notices);
    } else {
        std::decay_t<std::invoke_result_t<Edit, SwitchOffOutbox &>> result = [&] {
            QMutexLocker lock(&m_mutex);
            auto r = std::forward<Edit>(edit)(m_switchOffs);
            notices = m_switchOffs.takeNotices();
            applySettledLocked(notices);
            return r;
        }();
        announceSwitchOffs(notices);
        return result;
    }
}

