#include "LogFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>

namespace {

struct LogState
{
    QFile file;
    QBasicMutex mutex;
    QTextStream stream;
    qint64 sizeLimit = DefaultLogSizeLimit;
    // The last line written, and how often it came again since unwritten.
    QtMsgType lastType = QtInfoMsg;
    QString lastMessage;
    int repeats = 0;
    bool echo = false;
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

void setupLogFile(const QString &folder, qint64 sizeLimit)
{
    QDir().mkpath(folder);
    LogState &state = logState();
    QMutexLocker lock(&state.mutex);
    state.stream.setDevice(nullptr);
    state.file.close();
    state.sizeLimit = sizeLimit;
    state.lastMessage.clear();
    state.repeats = 0;
    state.file.setFileName(QDir(folder).filePath(QStringLiteral("halvoHub.log")));
    if (!state.file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    state.stream.setDevice(&state.file);
    lock.unlock();
    qInstallMessageHandler(logMessageHandler);
}

namespace {

void writeLine(LogState &state, QtMsgType type, const QString &text)
{
    state.stream << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                 << ' ' << levelWord(type) << ": " << text << '\n';
    state.stream.flush();
}

void writeRepeats(LogState &state)
{
    if (state.repeats == 0)
        return;
    writeLine(state, state.lastType, QStringLiteral("last message repeated %1 times").arg(state.repeats));
    state.repeats = 0;
}

// The full file becomes the one previous file; writing goes on in a new one.
void rotateWhenFull(LogState &state)
{
    if (state.file.size() < state.sizeLimit)
        return;
    const QString path = state.file.fileName();
    const QString previous = path + QStringLiteral(".1");
    state.stream.setDevice(nullptr);
    state.file.close();
    QFile::remove(previous);
    // Where the file cannot be renamed it is emptied: bounded either way.
    const QIODevice::OpenMode mode = QFile::rename(path, previous) ? QIODevice::Append : QIODevice::Truncate;
    if (state.file.open(QIODevice::WriteOnly | QIODevice::Text | mode))
        state.stream.setDevice(&state.file);
}

} // namespace

void logMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg)
        return;
    LogState &state = logState();
    QMutexLocker lock(&state.mutex);
    if (type == QtFatalMsg || state.echo) {
        // A fatal message ends the program, often before any window showed
        // (no display, no platform plugin): the terminal that started it is
        // told why, and while echoing is on what led to it, not only the log
        // file, which nobody thinks to open then.
        std::fputs(qUtf8Printable(message + QLatin1Char('\n')), stderr);
        std::fflush(stderr);
    }
    if (!state.stream.device())
        return;
    // A hub that answers every poll with the same complaint would otherwise
    // write the same line up to a hundred times a second.
    if (type != QtFatalMsg && type == state.lastType && message == state.lastMessage) {
        if (++state.repeats >= RepeatsPerSummary) {
            writeRepeats(state);
            rotateWhenFull(state);
        }
        return;
    }
    writeRepeats(state);
    writeLine(state, type, message);
    state.lastType = type;
    state.lastMessage = message;
    if (type == QtFatalMsg)
        std::abort();
    rotateWhenFull(state);
}

void setLogEchoToStandardError(bool on)
{
    LogState &state = logState();
    QMutexLocker lock(&state.mutex);
    state.echo = on;
}

void finishLogFile()
{
    LogState &state = logState();
    QMutexLocker lock(&state.mutex);
    if (state.stream.device())
        writeRepeats(state);
}
