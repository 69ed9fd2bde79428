#pragma once

#include "UsbHubScanner.h"

#include <QHash>
#include <QString>

// Reads the Linux USB device tree from sysfs. Every device has an entry named
// after its place in the tree: "usb3" is the root hub of bus 3, "3-1" sits on
// port 1 of it and "3-1.4" on port 4 of "3-1". A device is reported as a hub
// when its device class is 09 or something sits on one of its ports; its ports
// are its direct children. The entries are symlinks on a real system and may
// be plain folders in a copy of the tree; both are read alike.
//
// A scan runs on the GUI thread. It lists one folder and reads one small
// attribute per device; the others are read only when a device is new to it.
class SysfsUsbHubScanner : public UsbHubScanner
{
public:
    // root: the folder that holds the device entries; tests point it at a
    // fixture tree.
    explicit SysfsUsbHubScanner(const QString &root = QStringLiteral("/sys/bus/usb/devices"));

    QList<UsbHubInfo> scan() override;

private:
    // The attributes of one device, read once per enumeration of the device.
    struct DeviceRecord
    {
        QString devnum;
        QString vid;
        QString pid;
        QString name;
        QString serial;
        bool hubClass = false;
    };

    QString m_root;
    QHash<QString, DeviceRecord> m_known; // by entry name, as of the last scan
};
