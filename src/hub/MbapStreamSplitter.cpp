#include "MbapStreamSplitter.h"

#include "ModbusFrame.h"

namespace {

constexpr qsizetype MbapPrefixBytes = 6; // transaction id, protocol id, length
// A frame of the largest accepted length field, header included.
constexpr qsizetype MbapMaxFrameBytes = ModbusMaxFrameBytes + MbapPrefixBytes;

} // namespace

QList<QByteArray> MbapStreamSplitter::feed(const QByteArray &bytes)
{
    m_buffer.append(bytes);
    QList<QByteArray> frames;
    // Work through the buffer with a read position and compact it once at the end.
    qsizetype pos = 0;
    while (m_buffer.size() - pos >= MbapPrefixBytes + 1) {
        const char *head = m_buffer.constData() + pos;
        const qsizetype length = qsizetype((quint8(head[4]) << 8) | quint8(head[5]));
        if (length < 2 || length > ModbusMaxFrameBytes) {
            ++pos;
            continue;
        }
        if (m_buffer.size() - pos < length + MbapPrefixBytes)
            break;
        frames.append(QByteArray(head, length + MbapPrefixBytes));
        pos += length + MbapPrefixBytes;
    }
    m_buffer.remove(0, pos);
    // What is left is the start of one frame whose length field is plausible,
    // at most one byte short of the largest frame. The limit is therefore that
    // frame's size, not 260: a lower one would throw away a valid frame with a
    // length field of 255..260 whenever it arrived in two pieces.
    if (m_buffer.size() > MbapMaxFrameBytes)
        m_buffer.clear();
    return frames;
}

void MbapStreamSplitter::clear()
{
    m_buffer.clear();
}
