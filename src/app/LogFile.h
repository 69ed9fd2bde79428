#pragma once

#include <QString>
#include <QtGlobal>

// The process-wide log file "halvoHub.log". Every info, warning, critical and
// fatal message of every thread goes there as one line:
//   "yyyy-MM-dd HH:mm:ss.zzz LEVEL: text"
// with LEVEL one of INFO, WARN, CRIT, FATAL. Debug messages are dropped. The
// file is appended to, and kept bounded: a message that repeats the previous
// one (same level, same text) is not written again; the next other message,
// or every 10000th repeat, or finishLogFile() writes "last message repeated N
// times" instead. A file that reaches the size limit becomes the one previous
// file "halvoHub.log.1" (replacing an older one) and a new file is begun.
// A fatal message also goes to standard error before the process ends, and
// while echoing is on (setLogEchoToStandardError) every message the file gets.

inline constexpr qint64 DefaultLogSizeLimit = 8 * 1024 * 1024;
inline constexpr int RepeatsPerSummary = 10000;

// The folder of the log file: on Windows "AppData/Local/HalvoUSBHub" under the
// user's home folder; elsewhere "HalvoUSBHub" in the user's local data folder
// ($XDG_DATA_HOME, else ~/.local/share).
QString logFolderPath();

// Creates the folder, opens the file for appending and, only when that worked,
// installs logMessageHandler. A failure is silent: Qt's default handler stays.
// Called first in main(), before the application object exists; the folder
// and size limit arguments let tests use a folder and a size of their own.
void setupLogFile(const QString &folder = logFolderPath(), qint64 sizeLimit = DefaultLogSizeLimit);

// While on, every message the file gets also goes to standard error, as its
// bare text. main() has it on until the window is up: a program that does not
// come up (no display, no platform plugin) tells the terminal that started it
// why, where the log file is the last place anybody looks then.
void setLogEchoToStandardError(bool on);

// Writes the count of repeats still pending; called when main() ends.
void finishLogFile();

void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
