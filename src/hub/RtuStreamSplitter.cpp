#include "RtuStreamSplitter.h"

#include "ModbusFrame.h"

namespace {

// Expected length of the response starting at frame[0] (at least 2 bytes);
// 0 while its byte count has not arrived.
qsizetype expectedRtuLength(const char *frame, qsizetype available)
{
    const quint8 function = quint8(frame[1]);
    switch (function) {
    case 1:
    case 3:
    case 4:
        // unit, function, byte count, data, CRC
        return available < 3 ? 0 : quint8(frame[2]) + 5;
    case 5:
    case 6:
    case 15:
    case 16:
        return 8; // unit, function, 4 echoed bytes, CRC
    default:
        // An exception carries one data byte; any other code is assumed to echo
        // four bytes like the write responses.
        return (function & ModbusFunction::ExceptionFlag) ? 5 : 8;
    }
}

qsizetype rtuFrameLength(const char *head, qsizetype available)
{
    if (available < 2)
        return ModbusStreamSplitter::NeedMoreBytes;
    const qsizetype length = expectedRtuLength(head, available);
    if (length == 0 || available < length)
        return ModbusStreamSplitter::NeedMoreBytes;
    return rtuCrcMatches(head, length) ? length : ModbusStreamSplitter::NotAFrame;
}

qsizetype rtuClaimedLength(const char *head, qsizetype available)
{
    if (available < 2)
        return 0;
    const qsizetype length = expectedRtuLength(head, available);
    return length <= available ? length : 0;
}

} // namespace

QList<QByteArray> RtuStreamSplitter::feed(const QByteArray &bytes)
{
    return framesOf(feedPieces(bytes));
}

QList<ModbusStreamSplitter::Piece> RtuStreamSplitter::feedPieces(const QByteArray &bytes)
{
    return split(bytes, rtuFrameLength, ModbusMaxFrameBytes, rtuClaimedLength);
}
