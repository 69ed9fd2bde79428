#include "HubIdentity.h"

HubIdentity HubIdentity::of(const QString &deviceKey, const QString &serialNumber, int channelCount,
                            const QString &hardwareVersion)
{
    if (!serialNumber.isEmpty())
        return {serialNumber, channelCount, hardwareVersion, {}, {}};
    const QString host = hostOfKey(deviceKey);
    // Any other key is the serial port's location.
    return {serialNumber, channelCount, hardwareVersion, host, host.isEmpty() ? deviceKey : QString()};
}

QString HubIdentity::hostOfKey(const QString &deviceKey)
{
    // A serial port's name never holds a colon on Linux ("/dev/ttyACM0") nor
    // on Windows ("COM3"); an IPv6 address holds several, the port follows
    // the last one.
    const qsizetype colon = deviceKey.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0 || deviceKey.contains(QLatin1Char('/')) || deviceKey.contains(QLatin1Char('\\')))
        return {};
    bool isPort = false;
    const uint port = deviceKey.mid(colon + 1).toUInt(&isPort);
    return isPort && port <= 65535 ? deviceKey.left(colon) : QString();
}

QString HubIdentity::key() const
{
    if (!serialNumber.isEmpty())
        return QStringLiteral("sn:") + serialNumber;
    const QString counted = QStringLiteral("%1:%2").arg(channelCount).arg(hardwareVersion);
    if (!host.isEmpty())
        return QStringLiteral("net:%1:%2").arg(host, counted);
    if (!port.isEmpty())
        return QStringLiteral("usb:%1:%2").arg(port, counted);
    return QStringLiteral("usb:") + counted;
}
