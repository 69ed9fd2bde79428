#pragma once

#include "WriteKind.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

#include <algorithm>

// The longest the hub side takes to give its word on a switch that nothing
// waits ahead of in its hub's queue, on a hub that answers promptly: its own
// three transmissions, half a second each, behind a request in flight that
// gets one more. A frozen hub has the first switch it is sent given up (read
// NotConfirmed, or not carried out) within it.
inline constexpr int SwitchOutcomeWithinMs = 2000;

// How long a report waits for a switch still on its way before it calls the
// switch unconfirmed when the hub side has not said so: no attempt of it went
// unconfirmed, nor one of another switch of its hub that the report follows
// while that hub has stopped answering, and its hub is linked. Behind a slow
// hub's queue a switch goes out only once the switches ahead of it are
// answered, which may take several seconds; a hub that says nothing for this
// long on a network link loses it (the master's silent-link time-out).
inline constexpr int SwitchUnconfirmedAfterMs = 10000;

// Where one switch (power or data line of one channel) stands with its hub.
// The channel model keeps it for the newest switch asked of each hub's
// channel and kind, under whichever key the hub was asked; the hub side tells
// the model what became of it.
enum class SwitchState : int {
    NotFollowed = 0, // no hub side follows the model's switches (none delivers them)
    OnItsWay,        // asked, on its way to the hub
    NotConfirmed,    // an attempt since it was asked was not confirmed; a switch-off is kept and sent again
    AwaitingHub,     // a switch-off waits for its hub, which has no link now
    Delivered,       // the hub confirmed it (at)
    Replaced,        // a later switch of the hub's channel asked the opposite (at, byOn)
    Abandoned,       // the hub has no such channel: it can never be sent
    NotCarriedOut,   // a switch-on the hub refused, lost, or left unanswered with no later word
};

Q_DECLARE_METATYPE(SwitchState)

// What became of the write that carried a request to its hub, as the hub side
// told it (for a request a later one replaced: SwitchOutcome::write).
enum class SentWrite : int {
    None,        // no write of it is known to have left for the hub
    Awaited,     // it left; the hub's answer is awaited
    Confirmed,   // the hub acknowledged it, or a read taken after it left showed its state
    Unanswered,  // it ended without the hub's acknowledgement; a read may still show its state
    Unconfirmed, // so, and a later switch has left since: nothing confirms it any more
};

Q_DECLARE_METATYPE(SentWrite)

struct SwitchOutcome
{
    quint64 generation = 0; // the request; 0: none this run (a switch-off kept from the last)
    bool on = false;        // what it asks for
    SwitchState state = SwitchState::NotFollowed;
    QDateTime askedAt;
    QDateTime at;           // when it was delivered, replaced, abandoned or given up
    bool byOn = false;      // Replaced: what the later request asks for
    // Replaced: it never left for the hub. A later switch of the channel took
    // its place while it waited to be sent.
    bool notSent = false;
    // Replaced, and not notSent: what became of the write that carried it
    // (or the request it went with). Likewise for an earlier request that
    // reads as a later one asking the same: a later switch for the opposite
    // may still replace it, and its write tell then.
    SentWrite write = SentWrite::None;

    // Its outcome is still to come.
    bool pending() const
    {
        return state == SwitchState::OnItsWay || state == SwitchState::NotConfirmed
               || state == SwitchState::AwaitingHub;
    }
};

Q_DECLARE_METATYPE(SwitchOutcome)

// One switch as the channel model took it: what a caller hands the watch
// (SwitchWatch) to follow.
struct SwitchAsk
{
    QString deviceId;
    QString channelId;
    WriteKind kind = WriteKind::Power; // Power or DataLine
    bool on = false;                   // the state the model stored
    quint64 generation = 0;            // 0: the switch-off kept from the last run under the key
    QString hubKey;                    // the hub it was asked of (HubIdentity::key()); empty: not known then

    bool sameSlot(const SwitchAsk &other) const
    {
        return deviceId == other.deviceId && channelId == other.channelId && kind == other.kind;
    }
};

Q_DECLARE_METATYPE(SwitchAsk)

using SwitchAsks = QList<SwitchAsk>;

// Keeps in asks only the newest switch of each channel and kind, with more
// asked after them: an older one ends as the newer one does, or reads
// Replaced. A newer one takes the place of the older.
inline void keepNewestSwitches(SwitchAsks &asks, const SwitchAsks &more)
{
    for (const SwitchAsk &ask : more) {
        const auto older = std::find_if(asks.begin(), asks.end(),
                                        [&ask](const SwitchAsk &kept) { return kept.sameSlot(ask); });
        if (older != asks.end())
            *older = ask;
        else
            asks.append(ask);
    }
}
