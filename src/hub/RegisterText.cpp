/*
 * Converts strings to 16-bit register words and back. A round trip can lose trailing spaces and
 * whatever did not fit the byte count.
 */
#include "RegisterText.h"

#include "HubRegisterMap.h"

#include <QByteArray>

QList<quint16> encodeRegisterText(const QString &text, int byteCount)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.size() > byteCount) {
        // Cut before the character that does not fit whole: its lead byte is
        // the last one that is not a continuation byte (10xxxxxx).
        qsizetype cut = byteCount;
        // With byteCount 4, "abcé" is 5 bytes: bytes[4] is 0xA9, a continuation byte, so cut steps
        // back to 3 and é is dropped whole.
        while (cut > 0 && (quint8(bytes[cut]) & 0xC0) == 0x80)
            --cut;
        bytes.truncate(cut);
    }
    bytes.append(byteCount - bytes.size(), ' ');
    // An odd byteCount needs one more space, or the pairwise loop below would read past the end.
    if (bytes.size() % 2)
        bytes.append(' ');
    QList<quint16> registers;
    registers.reserve(bytes.size() / 2);
    for (qsizetype i = 0; i < bytes.size(); i += 2)
        registers.append(quint16((quint8(bytes[i]) << 8) | quint8(bytes[i + 1])));
    return registers;
}

QString decodeRegisterText(const QList<quint16> &registers, int byteCount)
{
    QByteArray bytes;
    bytes.reserve(byteCount);
    for (int i = 0; i < byteCount; ++i) {
        const quint16 reg = i / 2 < registers.size() ? registers[i / 2] : 0;
        bytes.append(char(i % 2 ? reg & 0xFF : reg >> 8));
    }
    while (!bytes.isEmpty() && (bytes.back() == ' ' || bytes.back() == '\0'))
        bytes.chop(1);
    return QString::fromUtf8(bytes);
}

QString decodeIdentityText(const QList<quint16> &identity, int firstRegister)
{
    // For a block that ends early, mid returns fewer registers; the missing ones decode as 0 and
    // are trimmed.
    constexpr int bytes = HubRegisterMap::IdentityTextBytes;
    return decodeRegisterText(identity.mid(firstRegister, bytes / 2), bytes);
}
