#include "FlowStore.h"

#include "Persistence.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QTextBoundaryFinder>

#include <filesystem>
#include <system_error>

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

// What a save leaves on disk before its file is in place carries this mark:
// "<file>.halvoHub-save-<8 hex digits>", and QSaveFile's own temporary file
// for it, that name with "." and six letters appended.
const QString kSaveMark = QStringLiteral(".halvoHub-save-");

// A leftover of a save is removed only once it has gone this long unchanged:
// another running instance of the program writes and moves its file within
// a second, so what is this old belongs to a save that will never finish.
constexpr qint64 kLeftoverAgeSecs = 60 * 60;

// Flow files are written compact: indenting repeats the nesting on every line,
// which for a long chain of blocks grows with the square of its length.
//
// The file is first written whole, through QSaveFile, under a name of the
// store's own beside it, and then moved over the file in one step. QSaveFile
// alone would leave "<file>.XXXXXX" behind when the program ends mid-save,
// which nothing can tell from a user's "index.json.backup"; with the mark,
// removeInterruptedSaves knows which files are the program's.
bool writeFile(const QString &path, const QJsonObject &object, QString *error)
{
    const QString staged = path + kSaveMark
                           + QString::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, u'0');
    if (!Persistence::writeJsonObject(staged, object, error, QJsonDocument::Compact)) {
        // The message names the file the user knows, not the staged one.
        error->replace(QDir::toNativeSeparators(staged), QDir::toNativeSeparators(path));
        return false;
    }
    // Replaces the file where it stands (std::filesystem::rename overwrites,
    // as QFile::rename does not); a reader sees the old file or the new one.
    std::error_code failure;
    std::filesystem::rename(QFileInfo(staged).filesystemFilePath(), QFileInfo(path).filesystemFilePath(), failure);
    if (failure) {
        QFile::remove(staged);
        *error = QCoreApplication::translate("Persistence", "无法写入 %1：%2")
                     .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(failure.message()));
        qWarning().noquote() << "[持久化]" << *error;
        return false;
    }
    return true;
}

// Levels of objects and arrays in value, as the JSON reader counts them.
int nestingDepth(const QJsonValue &value)
{
    int deepest = 0;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            deepest = qMax(deepest, nestingDepth(it.value()));
    } else if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (const QJsonValue &element : array)
            deepest = qMax(deepest, nestingDepth(element));
    } else {
        return 0;
    }
    return deepest + 1;
}

// name, at most MaxNameLength code units of it, cut where a character ends:
// a cut inside a surrogate pair stored a lone half, which the file turns into
// "?", and a cut inside a character made of several code points (an emoji
// sequence, a letter and its accent) stored another character.
QString cutName(const QString &name)
{
    if (name.size() <= MaxNameLength)
        return name;
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, name);
    boundaries.setPosition(MaxNameLength);
    if (!boundaries.isAtBoundary())
        boundaries.toPreviousBoundary();
    return name.left(qMax<qsizetype>(0, boundaries.position()));
}

QString flowFileName(qint64 number)
{
    return QStringLiteral("flow-%1.json").arg(number);
}

QString flowFilePath(const QString &fileName)
{
    return Persistence::dataFilePath(QStringLiteral("flows/") + fileName);
}

QDir flowsFolder()
{
    return QFileInfo(Persistence::dataFilePath(kIndexFile)).dir();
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
    const QDir folder = flowsFolder();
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
// ever overwritten by a different one. Empty when the number would pass
// MaxFileNumber: a file of more digits would be refused by every reader, and
// the flow lost from the list.
QString newFlowFile(Index &index)
{
    QSet<qint64> named;
    for (auto it = index.flows.begin(); it != index.flows.end(); ++it)
        named.insert(fileNumber(it.value().toString()));
    qint64 number = index.nextId;
    while (number <= MaxFileNumber
           && (named.contains(number) || QFileInfo::exists(flowFilePath(flowFileName(number)))))
        ++number;
    if (number > MaxFileNumber)
        return {};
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

std::optional<QJsonObject> parseFlow(const QString &json, QString *error)
{
    if (json.size() > MaxFlowLength) {
        qWarning().noquote() << "[自动化] 流程过长，已拒绝：" << json.size() << "个字符";
        *error = QCoreApplication::translate("BridgeObject", "流程过长：%1 个字符，最多 %2 个")
                     .arg(json.size())
                     .arg(MaxFlowLength);
        return std::nullopt;
    }
    // Refused the same way whether the reader gave up on it or the file that
    // wraps it would be one level too deep for the next read.
    const QString tooDeep =
        QCoreApplication::translate("BridgeObject", "流程嵌套过深：串接或嵌套的积木太多，请拆分为多个「启动流程」");
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &parseError);
    if (parseError.error == QJsonParseError::DeepNesting) {
        *error = tooDeep;
        return std::nullopt;
    }
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QCoreApplication::translate("BridgeObject", "流程 JSON 解析失败");
        return std::nullopt;
    }
    if (nestingDepth(document.object()) > MaxFlowDepth) {
        *error = tooDeep;
        return std::nullopt;
    }
    return document.object();
}

QString saveWorking(const QString &json, const QString &name)
{
    QString error;
    const std::optional<QJsonObject> flow = parseFlow(json, &error);
    if (!flow)
        return error;
    const QJsonObject file{{QStringLiteral("name"), cutName(name)}, {QStringLiteral("flow"), *flow}};
    if (!writeFile(Persistence::dataFilePath(kWorkingFile), file, &error))
        return error;
    return savedText();
}

QVariantMap loadWorking()
{
    bool ok = false;
    const QJsonObject file = Persistence::readJsonObject(Persistence::dataFilePath(kWorkingFile), &ok);
    return ok ? flowResult(file) : QVariantMap();
}

QString keepCopyOfWorking()
{
    const QString working = Persistence::dataFilePath(kWorkingFile);
    QFile file(working);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "[自动化] 无法读取当前编排文件，未留副本：" << QDir::toNativeSeparators(working);
        return {};
    }
    const QByteArray bytes = file.readAll();
    file.close();
    const QDir folder = flowsFolder();
    for (int n = 1; n <= 999; ++n) {
        const QString copy = folder.filePath(n == 1 ? QStringLiteral("current.refused.json")
                                                    : QStringLiteral("current.refused-%1.json").arg(n));
        QFile existing(copy);
        if (existing.exists()) {
            if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes)
                return copy;
            continue;
        }
        // QFile::copy never replaces a file: one made meanwhile fails it.
        if (QFile::copy(working, copy)) {
            qInfo().noquote() << "[自动化] 当前编排未载入，文件留了副本：" << QDir::toNativeSeparators(copy);
            return copy;
        }
        break;
    }
    qWarning().noquote() << "[自动化] 无法为未载入的当前编排留副本：" << QDir::toNativeSeparators(working);
    return {};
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
    QString error;
    const std::optional<QJsonObject> flow = parseFlow(json, &error);
    if (!flow)
        return error;
    // Cutting would let two names share one file, and saving one would
    // destroy the other.
    if (key.size() > MaxNameLength)
        return QCoreApplication::translate("BridgeObject", "流程名过长：最多 %1 个字符").arg(MaxNameLength);

    Index index = readIndex();
    QString file = entryFile(index.flows, key);
    if (file.isEmpty()) {
        file = newFlowFile(index);
        if (file.isEmpty()) {
            return QCoreApplication::translate("BridgeObject",
                                               "无法保存新流程：流程文件编号已用完（flows/index.json 的 nextId 超过 %1）")
                .arg(MaxFileNumber);
        }
        index.flows.insert(key, file);
    }

    const QJsonObject flowFile{{QStringLiteral("name"), key}, {QStringLiteral("flow"), *flow}};
    if (!writeFile(flowFilePath(file), flowFile, &error))
        return error;

    const QString indexPath = Persistence::dataFilePath(kIndexFile);
    if (index.unreadable)
        setAside(indexPath);
    index.object.insert(QStringLiteral("nextId"), index.nextId);
    index.object.insert(QStringLiteral("flows"), index.flows);
    if (!writeFile(indexPath, index.object, &error))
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

void removeInterruptedSaves()
{
    // Only what a save of this store leaves before its file is in place (see
    // writeFile): the store's own file names with the save mark and a staged
    // name's eight hex digits, and QSaveFile's ".XXXXXX" on top of that. And
    // only once it has gone kLeftoverAgeSecs unchanged: a younger one may be
    // the save of another instance of the program that is running now. Every
    // other file stays, whatever its name: "index.json.backup" is a user's,
    // and so may be "current.json.AbCdEf", which QSaveFile's own naming (and
    // versions of the program before the mark) would also give.
    static const QRegularExpression leftover(QRegularExpression::anchoredPattern(
        QStringLiteral("(.+)%1[0-9a-f]{8}(?:\\.[A-Za-z]{6})?").arg(QRegularExpression::escape(kSaveMark))));
    const QString workingFile = QFileInfo(kWorkingFile).fileName();
    const QString indexFile = QFileInfo(kIndexFile).fileName();
    const QDir folder = flowsFolder();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QFileInfoList files = folder.entryInfoList(QDir::Files | QDir::NoSymLinks);
    for (const QFileInfo &file : files) {
        const QRegularExpressionMatch match = leftover.match(file.fileName());
        if (!match.hasMatch())
            continue;
        const QString saved = match.captured(1);
        if (saved != workingFile && saved != indexFile && fileNumber(saved) < 0)
            continue;
        if (file.lastModified().toUTC().secsTo(now) < kLeftoverAgeSecs)
            continue;
        const QString path = file.filePath();
        if (QFile::remove(path))
            qInfo().noquote() << "[自动化] 已删除中断的保存留下的临时文件:" << QDir::toNativeSeparators(path);
        else
            qWarning().noquote() << "[自动化] 无法删除中断的保存留下的临时文件:" << QDir::toNativeSeparators(path);
    }
}

QString writeReport(const QString &path, const QString &text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QCoreApplication::translate("BridgeObject", "导出失败：无法写入 %1").arg(path);
    const QByteArray bytes = text.toUtf8();
    // flush() first: commit() takes a flush cut short for success.
    if (file.write(bytes) != bytes.size() || !file.flush() || !file.commit()) {
        file.cancelWriting();
        return QCoreApplication::translate("BridgeObject", "导出失败：写入 %1 时出错").arg(path);
    }
    return QCoreApplication::translate("BridgeObject", "已导出到 %1").arg(path);
}

} // namespace FlowStore
