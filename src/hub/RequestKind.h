#pragma once

#include "WriteKind.h"

#include <QtGlobal>

// What a request on a hub session is for; decides what its reply or its
// time-out means.
enum class RequestKind : quint8 {
    None = 0,              // fire and forget (firmware abort), function 16
    Identify = 1,          // 3
    StandbyProbe = 2,      // 3
    ReadNames = 3,         // 3
    ReadSettings = 4,      // 1
    ReadSwitches = 5,      // 1
    ReadWifiChunk = 6,     // 3
    ReadMeasurements = 7,  // 3
    WritePower = 8,        // 5
    WriteDataLine = 9,     // 5
    WriteDefaultPower = 10, // 5
    WriteDefaultData = 11, // 5
    WriteSampleRate = 12,  // 6
    WriteSettings = 13,    // 16, then 15
    WriteWifi = 14,        // 16
    WriteCommand = 15,     // 6
    ReadCommandStatus = 16, // 3
    FirmwareHeader = 17,   // 16
    FirmwareChunk = 18,    // 16
    FirmwareCommit = 19,   // 16
};

// Switch and default writes: the requests that writeFailed reports.
constexpr bool isChannelWrite(RequestKind kind)
{
    return kind >= RequestKind::WritePower && kind <= RequestKind::WriteDefaultData;
}

// Power and data-line writes: the switches of a channel.
constexpr bool isSwitchWrite(RequestKind kind)
{
    return kind == RequestKind::WritePower || kind == RequestKind::WriteDataLine;
}

constexpr WriteKind writeKindOf(RequestKind kind)
{
    return WriteKind(int(kind) - int(RequestKind::WritePower));
}

constexpr bool isFirmwareRequest(RequestKind kind)
{
    return kind >= RequestKind::FirmwareHeader && kind <= RequestKind::FirmwareCommit;
}
