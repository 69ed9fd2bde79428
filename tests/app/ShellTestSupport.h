#pragma once

// Helpers shared by the main window's tests.

#include "StartupOptions.h"

#include <QFile>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

// Records every message the program logs (and still passes it on), so that a
// test can look for a log line.
class MessageLog
{
public:
    MessageLog()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&MessageLog::handle);
    }
    ~MessageLog()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }

    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    int count(const QString &fragment) const
    {
        QMutexLocker lock(&m_mutex);
        int n = 0;
        for (const QString &line : m_lines)
            n += line.contains(fragment) ? 1 : 0;
        return n;
    }
    bool contains(const QString &fragment) const { return count(fragment) > 0; }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        MessageLog *log = s_current;
        if (!log)
            return;
        {
            QMutexLocker lock(&log->m_mutex);
            log->m_lines.append(text);
        }
        if (type != QtDebugMsg && !text.startsWith(QLatin1String("[")))
            log->m_previous(type, context, text);
    }

    static inline MessageLog *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};

// Points the window's settings at a folder of the test and stores "zh".
inline void isolateSettings(const QTemporaryDir &dir)
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    QSettings settings(QStringLiteral("HalvoUSBHub"), QStringLiteral("halvoHub"));
    settings.setValue(QStringLiteral("language"), QStringLiteral("zh"));
}

// Puts the home folder, and with it the data folder in the platform's test
// mode (the flow files among it), in a folder of the test.
inline void isolateHome(const QTemporaryDir &dir)
{
    qputenv("HOME", QFile::encodeName(dir.path()));
    qunsetenv("XDG_DATA_HOME");
    QStandardPaths::setTestModeEnabled(true);
}

// Start-up options whose serial link opens only the given port: a test never
// touches a real hub on this machine.
inline StartupOptions optionsWithPort(const QString &port, bool dark = false)
{
    StartupOptions options;
    options.dark = dark;
    options.serialPortOverride = port;
    return options;
}

// A serial port that does not exist, for tests without a hub on USB.
inline QString noSerialPort(const QTemporaryDir &dir)
{
    return dir.filePath(QStringLiteral("no-such-port"));
}
