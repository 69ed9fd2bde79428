#pragma once

#include <QMetaType>
#include <QString>

// The USB device found on one hub channel.
struct UsbChannelInfo
{
    bool present = false;
    QString vid;      // four upper-case hex digits
    QString pid;      // four upper-case hex digits
    QString product;
    QString serial;

    // Whether this is a present device that fits a USB match of a flow:
    // match "any", "vidpid" (value "1a86:8091"), "product" or "serial" (value
    // contained, case ignored); match is trimmed and read case-insensitively.
    bool matches(const QString &match, const QString &value) const;

    friend bool operator==(const UsbChannelInfo &, const UsbChannelInfo &) = default;
};

Q_DECLARE_METATYPE(UsbChannelInfo)

// Reads one to four hexadecimal digits, optionally behind "0x" or "0X", blanks
// around ignored. False for anything else; out is written only on success.
bool parseHex16(const QString &text, quint16 *out = nullptr);
