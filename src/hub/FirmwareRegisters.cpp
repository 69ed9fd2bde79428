/*
 * Turns version text and image chunks into register lists of fixed length, padding the bytes
 * before packBytes pairs them.
 */
#include "FirmwareRegisters.h"

#include "HubRegisterMap.h"

namespace {

QList<quint16> packBytes(const QByteArray &bytes)
{
    QList<quint16> registers;
    registers.reserve(bytes.size() / 2);
    // An odd last byte would be dropped; both callers pass an even count.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        registers.append(quint16((quint8(bytes[i]) << 8) | quint8(bytes[i + 1])));
    return registers;
}

} // namespace

QList<quint16> encodeVersionRegisters(const QString &version)
{
    constexpr int bytes = 16;
    QByteArray latin1 = version.toLatin1().left(bytes);
    latin1.append(bytes - latin1.size(), '\0');
    return packBytes(latin1);
}

QList<quint16> firmwareChunkRegisters(const QByteArray &image, int offset)
{
    constexpr int chunkBytes = HubRegisterMap::FirmwareChunkBytes;
    QByteArray chunk = image.mid(offset, chunkBytes);
    // With a 250-byte image, offset 240 leaves 10 bytes, so 230 bytes of 0xFF follow.
    chunk.append(chunkBytes - chunk.size(), char(0xFF));
    // Offset 0x12345 goes out as 0x2345, then 0x0001.
    QList<quint16> registers{quint16(quint32(offset) & 0xFFFF), quint16(quint32(offset) >> 16)};
    registers += packBytes(chunk);
    return registers;
}
