#include "Persistence.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>
#include <QStandardPaths>

#include <atomic>

namespace Persistence {

namespace {

void logWarning(const QString &message)
{
    qWarning().noquote() << "[持久化]" << message;
}

// The name joined to base and cleaned; empty when it is absolute or climbs out
// of base.
QString pathInside(const QString &base, const QString &relativePath)
{
    const QString name = QDir::fromNativeSeparators(relativePath);
    if (QDir::isAbsolutePath(name))
        return {};
    const QString root = QDir::cleanPath(base);
    const QString joined = QDir::cleanPath(root + QLatin1Char('/') + name);
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return joined == root || joined.startsWith(prefix) ? joined : QString();
}

} // namespace

QString appDataDir()
{
    // Logged once per run; the folder itself is looked up at every call.
    static std::atomic<bool> logged{false};

    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (dir.isEmpty())
        dir = QDir(QDir::currentPath()).filePath(QStringLiteral(".halvoHub"));
    if (QDir().mkpath(dir)) {
        if (!logged.exchange(true))
            qInfo().noquote() << "[持久化] 应用数据目录:" << QDir::toNativeSeparators(dir);
    } else {
        qWarning().noquote() << "[持久化] 无法创建应用数据目录:" << QDir::toNativeSeparators(dir);
    }
    return dir;
}

QString dataFilePath(const QString &relativePath, QString *error)
{
    // Names reach this from flow names and other user input: none of them may
    // lead a write outside the data folder.
    const QString path = pathInside(appDataDir(), relativePath);
    if (path.isEmpty()) {
        const QString message =
            QCoreApplication::translate("Persistence", "路径不在数据目录内：%1").arg(relativePath);
        logWarning(message);
        if (error)
            *error = message;
        return {};
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    return path;
}

QJsonObject readJsonObject(const QString &path, bool *ok)
{
    if (ok)
        *ok = false;
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (ok)
        *ok = parseError.error == QJsonParseError::NoError && document.isObject();
    return document.object();
}

bool writeJsonObject(const QString &path, const QJsonObject &object, QString *error,
                     QJsonDocument::JsonFormat format)
{
    return writeFile(path, QJsonDocument(object).toJson(format), error);
}

bool writeFile(const QString &path, const QByteArray &json, QString *error)
{
    // Failures are logged only for callers that ask for the message.
    auto fail = [error](const QString &message) {
        if (error) {
            *error = message;
            logWarning(message);
        }
        return false;
    };
    const QString nativePath = QDir::toNativeSeparators(path);
    auto cannotWrite = [&](const QString &reason) {
        return fail(QCoreApplication::translate("Persistence", "无法写入 %1：%2").arg(nativePath, reason));
    };
    auto incomplete = [&] {
        return fail(QCoreApplication::translate("Persistence", "写入不完整：%1").arg(nativePath));
    };

    if (!path.isEmpty()) {
        const QString folder = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(folder)) {
            return fail(QCoreApplication::translate("Persistence", "无法创建目录：%1")
                            .arg(QDir::toNativeSeparators(folder)));
        }
    }

    // The document goes to a temporary file beside the old one, which is
    // replaced only once everything is on disk: a crash or a full disk in the
    // middle never leaves a truncated file where a good one was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return cannotWrite(file.errorString());
    // A small document only waits in the file's buffer after write(); it goes
    // to the disk here. commit() would flush it too, but it takes a flush cut
    // short for success and puts the truncated file in the old one's place.
    if (file.write(json) != json.size() || !file.flush()) {
        file.cancelWriting();
        return incomplete();
    }
    if (!file.commit()) {
        // Data that did not reach the disk (typically a full disk) is an
        // incomplete write; a temporary file that could not take the old
        // one's place is a file that cannot be written.
        if (file.error() == QFileDevice::WriteError || file.error() == QFileDevice::NoError)
            return incomplete();
        return cannotWrite(file.errorString());
    }
    return true;
}

bool setAside(const QString &path, QString *asidePath)
{
    QString aside = path + QLatin1String(".corrupt");
    for (int n = 1; QFileInfo::exists(aside) && n <= 999; ++n)
        aside = path + QLatin1String(".corrupt.") + QString::number(n);
    if (asidePath)
        *asidePath = aside;
    // rename() never replaces an existing file, so a taken name fails here.
    return QFile::rename(path, aside);
}

} // namespace Persistence
