/*
 * Opens a raw pseudo-terminal pair, keeps the master and lets a console open the slave by its own
 * path or through a symbolic link. open() begins by closing whatever was open, and its failures
 * leave the object closed. consoleAttached() is to be polled, since it notices the console leaving
 * by comparing with the previous call.
 */
#include "HubPty.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

HubPty::~HubPty()
{
    close();
}

bool HubPty::open(const QString &linkPath, QString *error)
{
    close();
    int master = -1;
    int slave = -1;
    termios tio{};
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    tio.c_cflag |= CLOCAL | CREAD;
    if (::openpty(&master, &slave, nullptr, &tio, nullptr) != 0) {
        if (error)
            *error = QStringLiteral("openpty: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    const char *name = ::ttyname(slave);
    m_slavePath = name ? QString::fromLocal8Bit(name) : QString();
    // Only the console holds the slave: its close must reach the master.
    ::close(slave);
    m_master = master;
    m_attached = false;

    if (!linkPath.isEmpty()) {
        const QFileInfo info(linkPath);
        // Only symbolic links are replaced; a real file or device at this path is left alone.
        if (info.exists() && !info.isSymLink()) {
            if (error)
                *error = QStringLiteral("%1 exists and is not a symbolic link").arg(linkPath);
            close();
            return false;
        }
        // Replace an old link in one step, so that the path never names nothing
        // while a console scans for it.
        const QString temp = linkPath + QStringLiteral(".hubemu-new");
        // A leftover from an interrupted run would make creating the link fail.
        QFile::remove(temp);
        if (!QFile::link(m_slavePath, temp) || ::rename(QFile::encodeName(temp), QFile::encodeName(linkPath)) != 0) {
            if (error)
                *error = QStringLiteral("cannot create the link %1").arg(linkPath);
            QFile::remove(temp);
            close();
            return false;
        }
        // Recorded only once the link is in place, so that close() does not touch a path this
        // object failed to take.
        m_linkPath = linkPath;
    }
    return true;
}

void HubPty::close()
{
    if (!m_linkPath.isEmpty()) {
        // Another pty may have taken over the path since; its link must stay.
        if (QFileInfo(m_linkPath).symLinkTarget() == m_slavePath)
            QFile::remove(m_linkPath);
        m_linkPath.clear();
    }
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
    m_slavePath.clear();
    m_attached = false;
}

bool HubPty::consoleAttached()
{
    if (m_master < 0)
        return false;
    pollfd p{m_master, POLLIN, 0};
    ::poll(&p, 1, 0);
    const bool attached = !(p.revents & POLLHUP);
    // Flushes once, on the change from attached to detached.
    if (m_attached && !attached)
        ::tcflush(m_master, TCOFLUSH);
    m_attached = attached;
    return attached;
}
