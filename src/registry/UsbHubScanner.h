#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <memory>

// One occupied downstream port of a USB hub.
struct UsbPortInfo
{
    int port = 0;          // 1-based port number on the hub
    bool present = false;  // true for every port a scanner returns
    QString instanceId;    // the platform's name for the device on that port
    QString vid;           // four upper-case hex digits, empty when unknown
    QString pid;           // four upper-case hex digits, empty when unknown
    QString name;
    QString serial;
};

// One USB hub with its occupied ports.
struct UsbHubInfo
{
    QString instanceId;
    QString name;
    QString vid;
    QString pid;
    QList<UsbPortInfo> ports; // ascending port number
};

// Walks the USB device tree of the machine: every hub present with the devices
// on its ports. A scan never fails as a whole; whatever cannot be read is left
// out, so at worst it returns no hubs.
class UsbHubScanner
{
public:
    virtual ~UsbHubScanner();
    virtual QList<UsbHubInfo> scan() = 0;

    // The scanner of this platform, or null where there is none yet (the
    // monitor then publishes nothing).
    static std::unique_ptr<UsbHubScanner> create();

    // One to four hex digits as four upper-case hex digits ("1a86" -> "1A86");
    // anything else gives an empty text.
    static QString usbIdText(QStringView hexDigits);
};
