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

    friend bool operator==(const UsbChannelInfo &, const UsbChannelInfo &) = default;
};

Q_DECLARE_METATYPE(UsbChannelInfo)
