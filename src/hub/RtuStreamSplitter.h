#pragma once

#include <QByteArray>
#include <QList>

// Cuts the byte stream of one link into whole Modbus RTU responses. The console
// is always the client, so the expected length of a frame follows from its
// function code. Bytes that do not frame are dropped one at a time until a CRC
// matches; a frame cut off at the end of a read waits for the next one.
// Used by the one thread of the link that owns it.
class RtuStreamSplitter
{
public:
    // Appends the bytes just read and returns the complete frames, in order.
    QList<QByteArray> feed(const QByteArray &bytes);
    // Drops a half-received frame, e.g. after the reply it belonged to timed out.
    void clear();
    qsizetype bufferedSize() const { return m_buffer.size(); }

private:
    QByteArray m_buffer;
};
