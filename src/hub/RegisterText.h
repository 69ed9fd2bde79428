#pragma once

#include <QList>
#include <QString>

// Texts in hub registers: UTF-8 bytes, two per register, the first in the high
// byte, padded with spaces to a fixed byte count.

// The text's UTF-8 bytes, cut to at most byteCount bytes at the end of the last
// character that fits whole, then padded with spaces, as (byteCount + 1) / 2
// registers.
QList<quint16> encodeRegisterText(const QString &text, int byteCount);
// byteCount bytes from the registers (0 beyond the end of the list), trailing
// spaces and 0 bytes removed, decoded as UTF-8. A 0 byte inside the text stays.
QString decodeRegisterText(const QList<quint16> &registers, int byteCount);
// A text of the hub's identity block (serial number, firmware or hardware
// version): the 16 bytes from register firstRegister of the block on.
QString decodeIdentityText(const QList<quint16> &identity, int firstRegister);
