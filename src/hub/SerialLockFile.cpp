#include "SerialLockFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <sys/types.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// The lock file name the serial port library uses: "LCK.." followed by the
// port's name below /dev, with every '/' turned into '_'.
QString lockFileName(const QString &portId)
{
    QString name = portId;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QLatin1String("LCK..") + name;
}

bool isStale(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    const qint64 pid = file.readLine(32).trimmed().toLongLong(&ok);
    if (!ok || pid <= 0)
        return false; // not a lock we understand: leave it
    if (pid == QCoreApplication::applicationPid())
        return true;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}
#endif

} // namespace

bool releaseStaleLockFile(const QString &portId, const QStringList &lockFileDirs)
{
#ifdef Q_OS_UNIX
    bool removed = false;
    const QString name = lockFileName(portId);
    for (const QString &dir : lockFileDirs) {
        const QString path = QDir(dir).filePath(name);
        if (QFile::exists(path) && isStale(path) && QFile::remove(path))
            removed = true;
    }
    return removed;
#else
    Q_UNUSED(portId);
    Q_UNUSED(lockFileDirs);
    return false;
#endif
}
