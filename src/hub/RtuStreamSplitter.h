#pragma once

#include "ModbusStreamSplitter.h"

// Cuts the byte stream of one link into whole Modbus RTU responses. The console
// is always the client, so the expected length of a frame follows from its
// function code; bytes are dropped one at a time until a CRC matches.
class RtuStreamSplitter : public ModbusStreamSplitter
{
public:
    // Appends the bytes just read and returns the complete frames, in order.
    QList<QByteArray> feed(const QByteArray &bytes);
};
