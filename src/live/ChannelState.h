#pragma once

#include "ChannelTag.h"
#include "SwitchOffWait.h"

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

// Where a channel's last switch-offs stand with its hub, power and data line
// (TagDatabase::switchOffWait).
struct ChannelSwitchOffs
{
    SwitchOffWait power = SwitchOffWait::None;
    SwitchOffWait dataLine = SwitchOffWait::None;

    bool operator==(const ChannelSwitchOffs &other) const = default;
};

// How a switch-off is shown beside the flag the channel model holds for it.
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

// While a switch-off waits for its confirmation the hub side keeps the
// model's flag at what the hub reports once an attempt has failed: a flag
// still off is the request on its way, a flag on is the hub keeping the
// channel on with the switch-off not confirmed.
inline SwitchOffShown switchOffShown(SwitchOffWait wait, bool flag)
{
    switch (wait) {
    case SwitchOffWait::Confirmation:
        return flag ? SwitchOffShown::Unconfirmed : SwitchOffShown::UnderWay;
    case SwitchOffWait::HubReturn:
        return SwitchOffShown::AwaitingHub;
    case SwitchOffWait::None:
        break;
    }
    return SwitchOffShown::None;
}

// The outbox keeps the switch-off: said in the warning colour.
inline bool isKept(SwitchOffShown shown)
{
    return shown == SwitchOffShown::Unconfirmed || shown == SwitchOffShown::AwaitingHub;
}

inline SwitchOffShown powerOffShown(const ChannelTag &tag, const ChannelSwitchOffs &waits)
{
    return switchOffShown(waits.power, tag.power);
}

inline SwitchOffShown dataLineOffShown(const ChannelTag &tag, const ChannelSwitchOffs &waits)
{
    return switchOffShown(waits.dataLine, tag.dataLine);
}

// The hub powers the channel as far as is known: switched on, or a switch-off
// of it still on its way, which has not reached the hub, so that its readings
// still count.
inline bool hubPowers(const ChannelTag &tag, const ChannelSwitchOffs &waits)
{
    return tag.power || powerOffShown(tag, waits) == SwitchOffShown::UnderWay;
}

// What becomes of the channel's switch-offs, in a sentence per switch ("；"
// between them); empty when none waits.
QString switchOffDetail(const ChannelTag &tag, const ChannelSwitchOffs &waits);
