/*
 * Chooses the USB scanner for the platform at compile time and normalises the hex ids of USB
 * devices.
 */
#include "UsbHubScanner.h"

#include "SysfsUsbHubScanner.h"

#include <QDebug>
#include <QtGlobal>

UsbHubScanner::~UsbHubScanner() = default;

std::unique_ptr<UsbHubScanner> UsbHubScanner::create()
{
#if defined(Q_OS_LINUX)
    return std::make_unique<SysfsUsbHubScanner>();
#else
    // A Windows build adds its SetupAPI scanner here.
    qWarning().noquote() << "[USB] 本平台没有 USB 设备树扫描器，通道的 USB 设备信息不可用";
    return nullptr;
#endif
}

QString UsbHubScanner::usbIdText(QStringView hexDigits)
{
    if (hexDigits.isEmpty() || hexDigits.size() > 4)
        return {};
    uint value = 0;
    for (const QChar c : hexDigits) {
        const char16_t u = c.unicode();
        uint digit = 0;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else if (u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        else
            return {};
        // Four digits at most keep value within 65535: "1a86" runs through 1, 26, 424 and 6790,
        // which is printed as 1A86. A shorter text gains leading zeros, so "5e3" becomes 05E3.
        value = value * 16 + digit;
    }
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}
