#pragma once

// A data folder that refuses the program's writes, for the tests of what a
// save that fails leaves behind. Tests run as root, which ignores permission
// bits; Linux's immutable attribute (ImmutableFlag) holds for root too: a
// folder that has it takes no new file and lets none go (no removal, no
// renaming), as a read-only folder does; a file that has it cannot be
// written. It needs a file system that has it and the right to set it
// (tests skip without). The data folder goes to a folder of the test first
// (DataFolderIn), so that a folder left immutable by a test that crashed
// never blocks the removal of the test run's own files.

#include <QByteArray>
#include <QFile>
#include <QString>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

// The program's data folder below `home` while it lives (XDG_DATA_HOME).
class DataFolderIn
{
public:
    explicit DataFolderIn(const QString &home)
        : m_wasSet(qEnvironmentVariableIsSet("XDG_DATA_HOME"))
        , m_previous(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(home));
    }
    ~DataFolderIn()
    {
        if (m_wasSet)
            qputenv("XDG_DATA_HOME", m_previous);
        else
            qunsetenv("XDG_DATA_HOME");
    }
    DataFolderIn(const DataFolderIn &) = delete;
    DataFolderIn &operator=(const DataFolderIn &) = delete;

private:
    bool m_wasSet;
    QByteArray m_previous;
};

// Sets the immutable attribute of a folder or file while it lives; ok()
// tells whether it could.
class ImmutableFlag
{
public:
    explicit ImmutableFlag(const QString &path)
        : m_path(path)
        , m_set(set(path, true))
    {
    }
    ~ImmutableFlag() { lift(); }
    ImmutableFlag(const ImmutableFlag &) = delete;
    ImmutableFlag &operator=(const ImmutableFlag &) = delete;

    bool ok() const { return m_set; }
    void lift()
    {
        if (m_set)
            m_set = !set(m_path, false);
    }

private:
    static bool set(const QString &path, bool on)
    {
#ifdef Q_OS_LINUX
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
#else
        Q_UNUSED(path);
        Q_UNUSED(on);
        return false;
#endif
    }

    QString m_path;
    bool m_set;
};
