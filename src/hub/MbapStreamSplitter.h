#pragma once

#include <QByteArray>
#include <QList>

// Cuts the byte stream of one TCP connection into whole MBAP frames by their
// length field alone; unit, transaction and protocol ids are the caller's
// business. A byte whose length field cannot be right is dropped and splitting
// goes on at the next one. Used by the one thread of the link that owns it.
class MbapStreamSplitter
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
