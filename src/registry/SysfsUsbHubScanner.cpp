#include "SysfsUsbHubScanner.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMap>

#include <algorithm>

namespace {

// Where a device entry sits in the tree. Root hubs have no parent.
struct TreePlace
{
    QString parent;
    int port = 0;
};

bool allDigits(QStringView text)
{
    return !text.isEmpty()
        && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// "usb3" -> root hub; "3-1" -> port 1 of "usb3"; "3-1.4.2" -> port 2 of
// "3-1.4". Interface entries ("3-1:1.0") and anything else are not devices.
bool parseDeviceName(const QString &name, TreePlace &place)
{
    if (name.startsWith(QLatin1String("usb")))
        return allDigits(QStringView(name).mid(3));
    const qsizetype dash = name.indexOf(QLatin1Char('-'));
    if (dash <= 0 || !allDigits(QStringView(name).left(dash)))
        return false;
    const QStringView path = QStringView(name).mid(dash + 1);
    const auto components = path.split(QLatin1Char('.'));
    if (!std::all_of(components.begin(), components.end(), allDigits))
        return false;
    bool ok = false;
    place.port = components.last().toInt(&ok);
    if (!ok || place.port < 1)
        return false;
    const qsizetype lastDot = path.lastIndexOf(QLatin1Char('.'));
    place.parent = lastDot < 0 ? QLatin1String("usb") + name.left(dash)
                               : name.left(dash + 1 + lastDot);
    return true;
}

// One sysfs attribute, trimmed; empty when the file is missing or unreadable.
// An attribute is at most a page long.
QString readAttribute(const QString &entryPath, const char *attribute)
{
    QFile file(entryPath + QLatin1Char('/') + QLatin1String(attribute));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    return QString::fromUtf8(file.read(4096)).trimmed();
}

struct DeviceAttributes
{
    QString vid;
    QString pid;
    QString name;
    QString serial;
};

DeviceAttributes readDevice(const QString &entryPath)
{
    return {UsbHubScanner::usbIdText(readAttribute(entryPath, "idVendor")),
            UsbHubScanner::usbIdText(readAttribute(entryPath, "idProduct")),
            readAttribute(entryPath, "product"), readAttribute(entryPath, "serial")};
}

} // namespace

SysfsUsbHubScanner::SysfsUsbHubScanner(const QString &root)
    : m_root(root)
{
}

QList<UsbHubInfo> SysfsUsbHubScanner::scan()
{
    // No sorting by QDir: its locale-aware comparison costs more than the
    // whole rest of a scan.
    QStringList entries = QDir(m_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    std::sort(entries.begin(), entries.end());

    QStringList devices;
    QHash<QString, QMap<int, QString>> portsOf; // parent entry -> port -> child entry
    for (const QString &entry : std::as_const(entries)) {
        TreePlace place;
        if (!parseDeviceName(entry, place))
            continue;
        devices << entry;
        if (!place.parent.isEmpty())
            portsOf[place.parent].insert(place.port, entry);
    }

    QList<UsbHubInfo> hubs;
    for (const QString &entry : std::as_const(devices)) {
        const QString path = m_root + QLatin1Char('/') + entry;
        const auto ports = portsOf.constFind(entry);
        const bool isHub = ports != portsOf.cend()
            || readAttribute(path, "bDeviceClass") == QLatin1String("09");
        if (!isHub)
            continue;

        const DeviceAttributes hubAttributes = readDevice(path);
        UsbHubInfo hub{entry, hubAttributes.name, hubAttributes.vid, hubAttributes.pid, {}};
        if (ports != portsOf.cend()) {
            for (auto it = ports->cbegin(); it != ports->cend(); ++it) {
                const DeviceAttributes child = readDevice(m_root + QLatin1Char('/') + it.value());
                hub.ports.append(
                    {it.key(), true, it.value(), child.vid, child.pid, child.name, child.serial});
            }
        }
        hubs.append(hub);
    }
    return hubs;
}
