#pragma once

#include "ChannelTag.h"
#include "SwitchOutcome.h"

#include <QString>

// Copies the fields of a channel record that a change signal can alter (name,
// power, data line, online, measurement support) into held; the id, the
// defaults and the readings stay. False, and nothing copied, when they are
// all equal already.
inline bool takeChannelState(ChannelTag &held, const ChannelTag &record)
{
    if (record.name == held.name && record.power == held.power && record.dataLine == held.dataLine
        && record.online == held.online && record.supportsMeasurement == held.supportsMeasurement)
        return false;
    held.name = record.name;
    held.power = record.power;
    held.dataLine = record.dataLine;
    held.online = record.online;
    held.supportsMeasurement = record.supportsMeasurement;
    return true;
}

// How a switch-off of a channel is shown, from the outcome the channel model
// holds for the newest switch of that channel and kind.
enum class SwitchOffShown : int {
    None = 0,
    // Asked and on its way: the model holds what was asked (off), the hub has
    // not confirmed it yet, so its readings still count.
    UnderWay,
    // Not confirmed after an attempt: the outbox keeps it and sends it again
    // by itself while the hub answers; the model holds what the hub reports.
    Unconfirmed,
    // Kept until the hub is back: it has no link.
    AwaitingHub,
};

// Only a switch-off still waiting for its hub is shown; a switch-on, and a
// switch-off delivered, replaced or abandoned, is not.
inline SwitchOffShown switchOffShown(const SwitchOutcome &outcome)
{
    if (outcome.on)
        return SwitchOffShown::None;
    switch (outcome.state) {
    case SwitchState::OnItsWay:
        return SwitchOffShown::UnderWay;
    case SwitchState::NotConfirmed:
        return SwitchOffShown::Unconfirmed;
    case SwitchState::AwaitingHub:
        return SwitchOffShown::AwaitingHub;
    case SwitchState::NotFollowed:
    case SwitchState::Delivered:
    case SwitchState::Replaced:
    case SwitchState::Abandoned:
    case SwitchState::NotCarriedOut:
        break;
    }
    return SwitchOffShown::None;
}

// Where a channel's newest switch-offs stand with its hub, power and data
// line (TagDatabase::switchOutcome).
struct ChannelSwitchOffs
{
    SwitchOffShown power = SwitchOffShown::None;
    SwitchOffShown dataLine = SwitchOffShown::None;
    // While the power's switch-off is under way: the data line as the hub
    // last reported it. The model cleared it with the power, but the hub
    // still holds it as it was until the switch-off reaches it.
    bool hubDataLine = false;

    bool operator==(const ChannelSwitchOffs &other) const = default;
};

// The outbox keeps the switch-off: said in the warning colour.
inline bool isKept(SwitchOffShown shown)
{
    return shown == SwitchOffShown::Unconfirmed || shown == SwitchOffShown::AwaitingHub;
}

// The hub powers the channel as far as is known: switched on, or a switch-off
// of it still on its way, which has not reached the hub, so that its readings
// still count.
inline bool hubPowers(const ChannelTag &tag, const ChannelSwitchOffs &waits)
{
    return tag.power || waits.power == SwitchOffShown::UnderWay;
}

// The data line as it is to be shown: the hub's while the power's switch-off
// has not reached it.
inline bool shownDataLine(const ChannelTag &tag, const ChannelSwitchOffs &waits)
{
    return waits.power == SwitchOffShown::UnderWay ? waits.hubDataLine : tag.dataLine;
}

// What becomes of the channel's switch-offs, in a sentence per switch ("；"
// between them); empty when none waits.
QString switchOffDetail(const ChannelSwitchOffs &waits);
