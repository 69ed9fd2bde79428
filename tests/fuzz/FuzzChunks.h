#pragma once

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

// Splits the fuzzer's input into the reads a link might see: the first byte
// seeds the chunk sizes, the rest is the byte stream.
template<typename Splitter, typename Check>
QList<QByteArray> feedInChunks(Splitter &splitter, const uint8_t *data, size_t size, Check afterEachFeed)
{
    QList<QByteArray> frames;
    if (size == 0)
        return frames;
    uint32_t seed = data[0] * 2654435761u + 1;
    size_t pos = 1;
    while (pos < size) {
        seed = seed * 1103515245u + 12345u;
        const size_t n = std::min<size_t>(size - pos, 1 + (seed >> 16) % 64);
        frames += splitter.feed(QByteArray(reinterpret_cast<const char *>(data + pos), qsizetype(n)));
        afterEachFeed(splitter);
        pos += n;
    }
    return frames;
}

// The byte stream of an input, all of it in one read.
inline QByteArray streamOf(const uint8_t *data, size_t size)
{
    return size > 0 ? QByteArray(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1)) : QByteArray();
}

inline void require(bool condition)
{
    if (!condition)
        std::abort();
}
