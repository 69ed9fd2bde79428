#pragma once

#include "ChannelTag.h"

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
