#include "SysfsUsbHubScanner.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMap>

#include <algorithm>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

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

// One sysfs attribute, trimmed; false when it cannot be read. An attribute is
// at most a page and comes whole in one read. A scan reads hundreds of them,
// and plain open/read/close takes half the system calls of QFile, which also
// stats the file and reads a second time to see its end.
bool readAttribute(const QByteArray &entryPath, const char *attribute, QString &value)
{
    const QByteArray path = entryPath + '/' + attribute;
#if defined(Q_OS_UNIX)
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[4096];
    ssize_t size = 0;
    do {
        size = ::read(fd, buffer, sizeof buffer);
    } while (size < 0 && errno == EINTR);
    ::close(fd);
    if (size < 0)
        return false;
    value = QString::fromUtf8(buffer, size).trimmed();
    return true;
#else
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    value = QString::fromUtf8(file.read(4096)).trimmed();
    return true;
#endif
}

QString attribute(const QByteArray &entryPath, const char *name)
{
    QString value;
    readAttribute(entryPath, name, value);
    return value;
}

} // namespace

SysfsUsbHubScanner::SysfsUsbHubScanner(const QString &root)
    : m_root(root)
{
}

QList<UsbHubInfo> SysfsUsbHubScanner::scan()
{
    // Every kind of entry is listed: asking for folders only would stat each of
    // the links. What is not a device folder fails its first attribute read.
    QStringList entries = QDir(m_root).entryList(
        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::NoSort);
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

    const QByteArray rootPath = QFile::encodeName(m_root) + '/';
    QHash<QString, DeviceRecord> records;
    QStringList hubNames;
    for (const QString &entry : std::as_const(devices)) {
        const QByteArray path = rootPath + QFile::encodeName(entry);
        // A device keeps its attributes until it is enumerated again, which
        // gives it a new number on its bus; so while it stays, one read of
        // devnum stands for the other five.
        QString devnum;
        const bool numbered = readAttribute(path, "devnum", devnum);
        DeviceRecord record = m_known.value(entry);
        if (!numbered || record.devnum != devnum) {
            // Every USB device has a vendor id: an entry without one is no
            // device, or one that is going away.
            QString vid;
            if (!readAttribute(path, "idVendor", vid))
                continue;
            record = {numbered ? devnum : QString(),
                      UsbHubScanner::usbIdText(vid),
                      UsbHubScanner::usbIdText(attribute(path, "idProduct")),
                      attribute(path, "product"),
                      attribute(path, "serial"),
                      attribute(path, "bDeviceClass") == QLatin1String("09")};
        }
        if (portsOf.contains(entry) || record.hubClass)
            hubNames << entry;
        records.insert(entry, record);
    }
    m_known = records;

    QList<UsbHubInfo> hubs;
    for (const QString &hubName : std::as_const(hubNames)) {
        const DeviceRecord hubRecord = records.value(hubName);
        UsbHubInfo hub{hubName, hubRecord.name, hubRecord.vid, hubRecord.pid, {}};
        const QMap<int, QString> ports = portsOf.value(hubName);
        for (auto it = ports.cbegin(); it != ports.cend(); ++it) {
            const auto child = records.constFind(it.value());
            if (child == records.cend())
                continue;
            hub.ports.append({it.key(), true, it.value(), child->vid, child->pid, child->name,
                              child->serial});
        }
        hubs.append(hub);
    }
    return hubs;
}
