#include "ModbusStreamSplitter.h"

#include <utility>

QList<ModbusStreamSplitter::Piece> ModbusStreamSplitter::split(const QByteArray &bytes, FrameLength frameLength,
                                                               qsizetype maxFrameBytes, FrameLength claimedLength)
{
    m_buffer.append(bytes);
    QList<Piece> pieces;
    // Work through the buffer with a read position and compact it once at the end.
    qsizetype pos = 0;
    while (pos < m_buffer.size()) {
        const char *head = m_buffer.constData() + pos;
        const qsizetype available = m_buffer.size() - pos;
        const qsizetype length = frameLength(head, available);
        if (length == NeedMoreBytes)
            break;
        if (length == NotAFrame) {
            if (std::exchange(m_frameDue, false) && claimedLength) {
                const qsizetype claimed = claimedLength(head, available);
                // A whole frame starting inside them would make them a stray
                // byte or two ahead of it, not a frame of their own.
                bool frameInside = false;
                for (qsizetype at = 1; claimed > 0 && at < claimed && !frameInside; ++at)
                    frameInside = frameLength(head + at, available - at) > 0;
                if (claimed > 0 && !frameInside)
                    pieces.append({QByteArray(head, claimed), true});
            }
            ++pos;
            continue;
        }
        pieces.append({QByteArray(head, length), false});
        m_frameDue = true;
        pos += length;
    }
    m_buffer.remove(0, pos);
    // A backstop: what the frame lengths leave over is the head of one frame
    // at most, never more than the largest frame.
    if (m_buffer.size() > maxFrameBytes) {
        m_buffer.clear();
        m_frameDue = true;
    }
    return pieces;
}

QList<QByteArray> ModbusStreamSplitter::framesOf(const QList<Piece> &pieces)
{
    QList<QByteArray> frames;
    frames.reserve(pieces.size());
    for (const Piece &p : pieces) {
        if (!p.damaged)
            frames.append(p.bytes);
    }
    return frames;
}

void ModbusStreamSplitter::clear()
{
    m_buffer.clear();
    m_frameDue = true;
}
