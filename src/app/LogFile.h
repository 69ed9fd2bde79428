#pragma once

#include <QString>
#include <QtGlobal>

// The process-wide log file "halvoHub.log". Every info, warning, critical and
// fatal message of every thread goes there as one line:
//   "yyyy-MM-dd HH:mm:ss.zzz LEVEL: text"
// with LEVEL one of INFO, WARN, CRIT, FATAL. Debug messages are dropped. The
// file is only ever appended to.

// The folder of the log file: on Windows "AppData/Local/HalvoUSBHub" under the
// user's home folder; elsewhere "HalvoUSBHub" in the user's local data folder
// ($XDG_DATA_HOME, else ~/.local/share).
QString logFolderPath();

// Creates the folder, opens the file for appending and, only when that worked,
// installs logMessageHandler. A failure is silent: Qt's default handler stays.
// Called first in main(), before the application object exists; the folder
// argument lets tests use a folder of their own.
void setupLogFile(const QString &folder = logFolderPath());

void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
