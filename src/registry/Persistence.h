#pragma once

// The program's data folder and its JSON files. Failures are results: an
// empty value, a false flag or a translated message (context "Persistence").

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace Persistence {

// The per-user local application data folder ("halvoHub" from the application
// name), else ".halvoHub" under the working directory; created when missing and
// returned even when that failed.
QString appDataDir();

// The absolute path of relativePath inside the data folder, with its parent
// folders created. A name that is absolute or climbs out of the data folder
// ("../x") gives an empty path, a logged warning and, when error is given, the
// message; callers can pass the empty path on, every read and write of it fails.
QString dataFilePath(const QString &relativePath, QString *error = nullptr);

// One JSON object from a file. *ok is true only when the file opened, parsed
// without error and holds an object; otherwise the result is empty.
QJsonObject readJsonObject(const QString &path, bool *ok = nullptr);

// Writes the object as JSON, indented unless told otherwise, creating the
// parent folders. The file is replaced in one step: a failed or interrupted
// write leaves the previous file as it was. On failure, when error is given,
// it holds the message, which is also logged.
bool writeJsonObject(const QString &path, const QJsonObject &object, QString *error = nullptr,
                     QJsonDocument::JsonFormat format = QJsonDocument::Indented);

// Writes bytes that are already JSON (or any text) the same way.
bool writeFile(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// Moves a data file that cannot be read out of the way, for a look by hand:
// to "<path>.corrupt", or the first free one of "<path>.corrupt.1" .. ".999",
// never over another file. *asidePath is the name it went to (or would
// have). False when it could not be moved; the caller must then leave the
// file as it is.
bool setAside(const QString &path, QString *asidePath = nullptr);

} // namespace Persistence
