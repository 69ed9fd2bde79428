#pragma once

#include <QByteArray>
#include <QList>

// The receive buffer of one link and the loop that cuts it into whole frames,
// shared by RtuStreamSplitter and MbapStreamSplitter, which say where a frame
// ends. Bytes that do not frame are dropped one at a time until a frame lines
// up; a frame cut off at the end of a read waits for the next one. Used by the
// one thread of the link that owns it.
class ModbusStreamSplitter
{
public:
    // What a frame-length function makes of the bytes at the read position:
    // the length of the whole frame that starts there, or one of these.
    static constexpr qsizetype NeedMoreBytes = 0; // the frame is not complete yet
    static constexpr qsizetype NotAFrame = -1;    // drop the first byte and look again
    using FrameLength = qsizetype (*)(const char *head, qsizetype available);

    // Drops a half-received frame, e.g. after the reply it belonged to timed out.
    void clear();
    qsizetype bufferedSize() const { return m_buffer.size(); }

protected:
    // Appends the bytes just read and returns the complete frames, in order.
    // More than maxFrameBytes left over are discarded whole.
    QList<QByteArray> split(const QByteArray &bytes, FrameLength frameLength, qsizetype maxFrameBytes);

private:
    QByteArray m_buffer;
};
