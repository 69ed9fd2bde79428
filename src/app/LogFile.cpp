#include "LogFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdlib>

namespace {

struct LogState
{
    QFile file;
    QBasicMutex mutex;
    QTextStream stream;
};

// Never destroyed: threads that outlive main() (a serial worker left behind
// at exit) and Qt's own teardown may still log after static destructors have
// run. The file is flushed after every line, so nothing waits for a close.
LogState &logState()
{
    static LogState *state = new LogState;
    return *state;
}

const char *levelWord(QtMsgType type)
{
    switch (type) {
    case QtWarningMsg:
        return "WARN";
    case QtCriticalMsg:
        return "CRIT";
    case QtFatalMsg:
        return "FATAL";
    default:
        return "INFO";
    }
}

} // namespace

QString logFolderPath()
{
#ifdef Q_OS_WIN
    const QString localData = QDir::homePath() + QStringLiteral("/AppData/Local");
#else
    const QString localData = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#endif
    return QDir(localData).filePath(QStringLiteral("HalvoUSBHub"));
}

void setupLogFile(const QString &folder)
{
    QDir().mkpath(folder);
    LogState &state = logState();
    QMutexLocker lock(&state.mutex);
    state.stream.setDevice(nullptr);
    state.file.close();
    state.file.setFileName(QDir(folder).filePath(QStringLiteral("halvoHub.log")));
    if (!state.file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    state.stream.setDevice(&state.file);
    lock.unlock();
    qInstallMessageHandler(logMessageHandler);
}

void logMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg)
        return;
    LogState &state = logState();
    QMutexLocker lock(&state.mutex);
    if (!state.stream.device())
        return;
    state.stream << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                 << ' ' << levelWord(type) << ": " << message << '\n';
    state.stream.flush();
    if (type == QtFatalMsg)
        std::abort();
}
