#pragma once

#include <QString>

// The hub's end of a pseudo-terminal: the console opens the slave side as a
// serial port (115200 8N1, raw), the emulator speaks on the master side.
// Optionally a symbolic link at a chosen path names the slave, the way a
// stable device name would.
class HubPty
{
public:
    HubPty() = default;
    ~HubPty();
    HubPty(const HubPty &) = delete;
    HubPty &operator=(const HubPty &) = delete;

    bool open(const QString &linkPath, QString *error);
    // Closes the master: the console's port sees the device go away. The
    // symbolic link is removed while it still names this pty.
    void close();

    bool isOpen() const { return m_master >= 0; }
    int masterFd() const { return m_master; }
    QString slavePath() const { return m_slavePath; }
    QString linkPath() const { return m_linkPath; }

    // Whether the console holds the slave open. While nobody does, Linux
    // reports a hang-up on the master without end; the emulator then leaves
    // the master out of its poll set and asks again here. When the console
    // lets go, whatever the hub wrote and nobody read is discarded, so that
    // the next open does not start with stale replies (a USB device's host
    // side drops them the same way).
    bool consoleAttached();

private:
    int m_master = -1;
    QString m_slavePath;
    QString m_linkPath;
    bool m_attached = false;
};
