#pragma once

#include "ModbusStreamSplitter.h"

// Cuts the byte stream of one TCP connection into whole MBAP frames by their
// length field alone; unit, transaction and protocol ids are the caller's
// business. A byte whose length field cannot be right is dropped and splitting
// goes on at the next one.
class MbapStreamSplitter : public ModbusStreamSplitter
{
public:
    // Appends the bytes just read and returns the complete frames, in order.
    QList<QByteArray> feed(const QByteArray &bytes);
    // The same as pieces; without a CRC, none of them is ever damaged.
    QList<Piece> feedPieces(const QByteArray &bytes);
};
