#include "RtuStreamSplitter.h"

#include "ModbusFrame.h"

namespace {

// Expected length of the response starting at frame[0]; 0 while its byte count
// has not arrived.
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

} // namespace

QList<QByteArray> RtuStreamSplitter::feed(const QByteArray &bytes)
{
    m_buffer.append(bytes);
    QList<QByteArray> frames;
    // Work through the buffer with a read position and compact it once at the end.
    qsizetype pos = 0;
    while (m_buffer.size() - pos >= 2) {
        const char *head = m_buffer.constData() + pos;
        const qsizetype available = m_buffer.size() - pos;
        const qsizetype length = expectedRtuLength(head, available);
        if (length == 0 || available < length)
            break;
        const quint16 received = quint16(quint8(head[length - 2]) | (quint8(head[length - 1]) << 8));
        if (crc16Modbus(head, length - 2) != received) {
            ++pos; // resynchronise one byte at a time
            continue;
        }
        frames.append(QByteArray(head, length));
        pos += length;
    }
    m_buffer.remove(0, pos);
    if (m_buffer.size() > ModbusMaxFrameBytes)
        m_buffer.clear();
    return frames;
}

void RtuStreamSplitter::clear()
{
    m_buffer.clear();
}
