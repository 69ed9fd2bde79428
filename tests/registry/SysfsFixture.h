#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

// A made-up Linux USB device tree in a temporary folder, laid out as
// /sys/bus/usb/devices is: one entry per device, named after its place in the
// tree ("usb1", "1-1", "1-1.2"), plus an interface entry per device
// ("1-1.2:1.0") as the kernel adds them. With links, the entries are symlinks
// into a separate "devices" folder, as on a real system; otherwise they are
// plain folders.
class SysfsFixture
{
public:
    explicit SysfsFixture(bool links = false)
        : m_links(links)
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("bus/usb/devices"));
        QDir(m_dir.path()).mkpath(QStringLiteral("devices"));
    }

    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path() + QStringLiteral("/bus/usb/devices"); }

    void addRootHub(int bus)
    {
        addEntry(QStringLiteral("usb%1").arg(bus), "1d6b", "0002", "EHCI Host Controller",
                 QStringLiteral("0000:00:1d.%1").arg(bus), "09");
        addEntry(QStringLiteral("%1-0:1.0").arg(bus), {}, {}, {}, {}, {});
    }

    void addHub(const QString &name, const char *vid, const char *pid, const QString &product,
                const QString &serial = {})
    {
        addEntry(name, vid, pid, product, serial, "09");
        addEntry(name + QStringLiteral(":1.0"), {}, {}, {}, {}, {});
    }

    void addDevice(const QString &name, const char *vid, const char *pid, const QString &product,
                   const QString &serial = {})
    {
        addEntry(name, vid, pid, product, serial, "00");
        addEntry(name + QStringLiteral(":1.0"), {}, {}, {}, {}, {});
    }

    // Far more than a desk holds: on each of the buses a root hub with a hub on
    // each of its first hubsPerBus ports and a device on each of the first
    // devicesPerHub ports of those hubs.
    void addLargeTree(int buses, int hubsPerBus, int devicesPerHub)
    {
        for (int bus = 1; bus <= buses; ++bus) {
            addRootHub(bus);
            for (int hub = 1; hub <= hubsPerBus; ++hub) {
                const QString hubName = QStringLiteral("%1-%2").arg(bus).arg(hub);
                addHub(hubName, "05e3", "0608", QStringLiteral("USB2.0 Hub"));
                for (int port = 1; port <= devicesPerHub; ++port)
                    addDevice(hubName + QStringLiteral(".%1").arg(port), "0781", "5581",
                              QStringLiteral("Ultra"), QStringLiteral("4C53%1").arg(port, 4, 10, QLatin1Char('0')));
            }
        }
    }

    // Unplugs a device: its entry and its interface entries go.
    void remove(const QString &name)
    {
        const QStringList entries = QDir(root()).entryList(QDir::AllEntries | QDir::System
                                                           | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            if (entry != name && !entry.startsWith(name + QLatin1Char(':')))
                continue;
            QFile::remove(root() + QLatin1Char('/') + entry); // a link
            QDir(root() + QLatin1Char('/') + entry).removeRecursively();
            QDir(m_dir.path() + QStringLiteral("/devices/") + entry).removeRecursively();
        }
    }

    // Writes one attribute file of an existing entry (an empty text removes it).
    void setAttribute(const QString &name, const QString &attribute, const QString &text)
    {
        const QString path = root() + QLatin1Char('/') + name + QLatin1Char('/') + attribute;
        if (text.isEmpty()) {
            QFile::remove(path);
            return;
        }
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(text.toUtf8() + '\n'); // sysfs ends every attribute with a line feed
    }

private:
    void addEntry(const QString &name, const char *vid, const char *pid, const QString &product,
                  const QString &serial, const char *deviceClass)
    {
        QString folder = root() + QLatin1Char('/') + name;
        if (m_links) {
            folder = m_dir.path() + QStringLiteral("/devices/") + name;
            QDir().mkpath(folder);
            QFile::link(QStringLiteral("../../../devices/") + name, root() + QLatin1Char('/') + name);
        } else {
            QDir().mkpath(folder);
        }
        auto write = [&folder](const char *attribute, const QString &text) {
            if (text.isEmpty())
                return;
            QFile file(folder + QLatin1Char('/') + QLatin1String(attribute));
            if (file.open(QIODevice::WriteOnly))
                file.write(text.toUtf8() + '\n');
        };
        write("idVendor", QLatin1String(vid));
        write("idProduct", QLatin1String(pid));
        write("product", product);
        write("serial", serial);
        write("bDeviceClass", QLatin1String(deviceClass));
        if (deviceClass) // a device, not an interface: numbered anew at each plug
            write("devnum", QString::number(++m_devnum));
    }

    QTemporaryDir m_dir;
    bool m_links;
    int m_devnum = 0;
};
