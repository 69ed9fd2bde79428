#include "MbapStreamSplitter.h"

#include "ModbusFrame.h"

#include <QtEndian>

namespace {

constexpr qsizetype MbapPrefixBytes = 6; // transaction id, protocol id, length

qsizetype mbapFrameLength(const char *head, qsizetype available)
{
    if (available < MbapPrefixBytes + 1)
        return ModbusStreamSplitter::NeedMoreBytes;
    const qsizetype length = qFromBigEndian<quint16>(head + 4);
    if (length < 2 || length > ModbusMaxFrameBytes)
        return ModbusStreamSplitter::NotAFrame;
    if (available < length + MbapPrefixBytes)
        return ModbusStreamSplitter::NeedMoreBytes;
    return length + MbapPrefixBytes;
}

} // namespace

QList<QByteArray> MbapStreamSplitter::feed(const QByteArray &bytes)
{
    return framesOf(feedPieces(bytes));
}

QList<ModbusStreamSplitter::Piece> MbapStreamSplitter::feedPieces(const QByteArray &bytes)
{
    // The limit is the size of a frame of the largest length field, header
    // included, not 260: a lower one would throw away a valid frame with a
    // length field of 255..260 whenever it arrived in two pieces.
    return split(bytes, mbapFrameLength, ModbusMaxFrameBytes + MbapPrefixBytes);
}
