#include "FlowStore.h"

#include "Persistence.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>

namespace FlowStore {

namespace {

const QString kWorkingFile = QStringLiteral("flows/current.json");
const QString kIndexFile = QStringLiteral("flows/index.json");

QString savedText()
{
    return QCoreApplication::translate("BridgeObject", "已保存");
}

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString flowFileName(qint64 number)
{
    return QStringLiteral("flow-%1.json").arg(number);
}

QString flowFilePath(const QString &fileName)
{
    return Persistence::dataFilePath(QStringLiteral("flows/") + fileName);
}

// The number of a file name the store gives out ("flow-<n>.json"), or -1 for
// any other name: an index entry such as "current.json" or "../x.json" must
// never lead a load or save to another file.
qint64 fileNumber(const QString &fileName)
{
    // Anchored at the very end: "$" would also let a name end in a line break.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("flow-([0-9]{1,9})\\.json")));
    const QRegularExpressionMatch match = pattern.match(fileName);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// The index's file for name; empty when there is none or it has another form.
QString entryFile(const QJsonObject &flows, const QString &name)
{
    const QString file = flows.value(name).toString();
    return fileNumber(file) >= 0 ? file : QString();
}

QVariantMap flowResult(const QJsonObject &file)
{
    return {{QStringLiteral("name"), file.value(QLatin1String("name")).toString()},
            {QStringLiteral("json"), compact(file.value(QLatin1String("flow")).toObject())}};
}

struct Index
{
    QJsonObject object; // the file as read, other keys included
    QJsonObject flows;  // name -> file name
    qint64 nextId = 1;
    bool unreadable = false; // a file is there that did not read as an index
};

// A lost or damaged index is rebuilt from the flow files, each of which holds
// its own name; where two files hold one name the later number wins.
void rebuildFromFiles(Index &index)
{
    const QDir folder = QFileInfo(Persistence::dataFilePath(kIndexFile)).dir();
    QHash<QString, qint64> numberOf;
    const QStringList files = folder.entryList({QStringLiteral("flow-*.json")}, QDir::Files);
    for (const QString &file : files) {
        const qint64 number = fileNumber(file);
        if (number < 0)
            continue;
        index.nextId = qMax(index.nextId, number + 1);
        bool ok = false;
        const QString name = Persistence::readJsonObject(folder.filePath(file), &ok)
                                 .value(QLatin1String("name"))
                                 .toString();
        if (!ok || name.isEmpty() || numberOf.value(name, -1) > number)
            continue;
        numberOf.insert(name, number);
        index.flows.insert(name, file);
    }
}

Index readIndex()
{
    const QString path = Persistence::dataFilePath(kIndexFile);
    Index index;
    bool ok = false;
    index.object = Persistence::readJsonObject(path, &ok);
    if (ok) {
        index.flows = index.object.value(QLatin1String("flows")).toObject();
        const QJsonValue next = index.object.value(QLatin1String("nextId"));
        index.nextId = qMax<qint64>(1, next.isDouble() ? next.toInteger(1) : 1);
        return index;
    }
    index.object = {};
    index.unreadable = QFileInfo::exists(path);
    rebuildFromFiles(index);
    return index;
}

// A new file for a name: the index's next number, passed over while a file of
// that number exists or another entry names it, so that no saved flow is
// ever overwritten by a different one.
QString newFlowFile(Index &index)
{
    QSet<qint64> named;
    for (auto it = index.flows.begin(); it != index.flows.end(); ++it)
        named.insert(fileNumber(it.value().toString()));
    qint64 number = index.nextId;
    while (named.contains(number) || QFileInfo::exists(flowFilePath(flowFileName(number))))
        ++number;
    index.nextId = number + 1;
    return flowFileName(number);
}

// Keeps a damaged index for a look by hand; the rebuilt one takes its place.
void setAside(const QString &path)
{
    const QString aside = path + QStringLiteral(".corrupt");
    QFile::remove(aside);
    if (QFile::rename(path, aside)) {
        qWarning().noquote() << QStringLiteral("[自动化] 流程索引无法读取，已移到 %1，按流程文件重建")
                                    .arg(QDir::toNativeSeparators(aside));
    } else {
        qWarning().noquote() << "[自动化] 流程索引无法读取，也无法移开：" << QDir::toNativeSeparators(path);
    }
}

} // namespace

std::optional<QJsonObject> parseFlow(const QString &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QString saveWorking(const QString &json, const QString &name)
{
    const std::optional<QJsonObject> flow = parseFlow(json);
    if (!flow)
        return QCoreApplication::translate("BridgeObject", "流程 JSON 解析失败");
    const QJsonObject file{{QStringLiteral("name"), name.left(MaxNameLength)}, {QStringLiteral("flow"), *flow}};
    QString error;
    if (!Persistence::writeJsonObject(Persistence::dataFilePath(kWorkingFile), file, &error))
        return error;
    return savedText();
}

QVariantMap loadWorking()
{
    bool ok = false;
    const QJsonObject file = Persistence::readJsonObject(Persistence::dataFilePath(kWorkingFile), &ok);
    return ok ? flowResult(file) : QVariantMap();
}

QStringList names()
{
    const QJsonObject flows = readIndex().flows;
    QStringList list;
    for (auto it = flows.begin(); it != flows.end(); ++it) {
        if (!entryFile(flows, it.key()).isEmpty())
            list << it.key();
    }
    return list; // an object's keys come sorted
}

QString saveNamed(const QString &json, const QString &name)
{
    const QString key = name.trimmed();
    if (key.isEmpty())
        return QCoreApplication::translate("BridgeObject", "流程名为空");
    const std::optional<QJsonObject> flow = parseFlow(json);
    if (!flow)
        return QCoreApplication::translate("BridgeObject", "流程 JSON 解析失败");
    // Cutting would let two names share one file, and saving one would
    // destroy the other.
    if (key.size() > MaxNameLength)
        return QCoreApplication::translate("BridgeObject", "流程名过长：最多 %1 个字符").arg(MaxNameLength);

    Index index = readIndex();
    QString file = entryFile(index.flows, key);
    if (file.isEmpty()) {
        file = newFlowFile(index);
        index.flows.insert(key, file);
    }

    QString error;
    const QJsonObject flowFile{{QStringLiteral("name"), key}, {QStringLiteral("flow"), *flow}};
    if (!Persistence::writeJsonObject(flowFilePath(file), flowFile, &error))
        return error;

    const QString indexPath = Persistence::dataFilePath(kIndexFile);
    if (index.unreadable)
        setAside(indexPath);
    index.object.insert(QStringLiteral("nextId"), index.nextId);
    index.object.insert(QStringLiteral("flows"), index.flows);
    if (!Persistence::writeJsonObject(indexPath, index.object, &error))
        return error;
    return savedText();
}

QVariantMap loadNamed(const QString &name)
{
    const QString file = entryFile(readIndex().flows, name);
    if (file.isEmpty())
        return {};
    bool ok = false;
    const QJsonObject flow = Persistence::readJsonObject(flowFilePath(file), &ok);
    return ok ? flowResult(flow) : QVariantMap();
}

QString writeReport(const QString &path, const QString &text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QCoreApplication::translate("BridgeObject", "导出失败：无法写入 %1").arg(path);
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        file.cancelWriting();
        return QCoreApplication::translate("BridgeObject", "导出失败：写入 %1 时出错").arg(path);
    }
    return QCoreApplication::translate("BridgeObject", "已导出到 %1").arg(path);
}

} // namespace FlowStore
