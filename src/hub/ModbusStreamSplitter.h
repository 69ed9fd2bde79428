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

    // What came in: a whole frame, or (damaged) the bytes of one that arrived
    // whole but failed its check.
    struct Piece
    {
        QByteArray bytes;
        bool damaged = false;
        bool operator==(const Piece &other) const = default;
    };

    // Drops a half-received frame, e.g. after the reply it belonged to timed out.
    void clear();
    qsizetype bufferedSize() const { return m_buffer.size(); }

protected:
    // Appends the bytes just read and returns what came in, in order. More
    // than maxFrameBytes left over are discarded whole.
    //
    // claimedLength, when given, tells the length a frame starting at head
    // claims for itself, 0 while that is not known. Where a frame is due (at
    // the start, after a clear and right after a whole frame) and the bytes
    // there claim a whole frame that fails its check, and no whole frame
    // starts inside them, they come out as one damaged piece: the far end
    // said something that got spoilt on the way. They are still dropped one
    // byte at a time, as any bytes that do not frame.
    QList<Piece> split(const QByteArray &bytes, FrameLength frameLength, qsizetype maxFrameBytes,
                       FrameLength claimedLength = nullptr);
    // The whole frames of split, without the damaged pieces.
    static QList<QByteArray> framesOf(const QList<Piece> &pieces);

private:
    QByteArray m_buffer;
    bool m_frameDue = true;
};
