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
    // The same, with the damaged replies among them: the bytes of a response
    // that arrived where one was due, whole by its own length, with a CRC
    // that does not match.
    QList<Piece> feedPieces(const QByteArray &bytes);
};
