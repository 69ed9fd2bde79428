#include "ModbusStreamSplitter.h"

QList<QByteArray> ModbusStreamSplitter::split(const QByteArray &bytes, FrameLength frameLength,
                                              qsizetype maxFrameBytes)
{
    m_buffer.append(bytes);
    QList<QByteArray> frames;
    // Work through the buffer with a read position and compact it once at the end.
    qsizetype pos = 0;
    while (pos < m_buffer.size()) {
        const char *head = m_buffer.constData() + pos;
        const qsizetype length = frameLength(head, m_buffer.size() - pos);
        if (length == NeedMoreBytes)
            break;
        if (length == NotAFrame) {
            ++pos;
            continue;
        }
        frames.append(QByteArray(head, length));
        pos += length;
    }
    m_buffer.remove(0, pos);
    // A backstop: what the frame lengths leave over is the head of one frame
    // at most, never more than the largest frame.
    if (m_buffer.size() > maxFrameBytes)
        m_buffer.clear();
    return frames;
}

void ModbusStreamSplitter::clear()
{
    m_buffer.clear();
}
