// The flow files and the report export, through the bridge's methods, in a
// data folder of each test's own: the working flow, named flows and their
// numbering, a lost or damaged index, index entries that name other files,
// over-long names, flows nested deeper than a file can hold, the leftovers of
// saves cut short, and exports that succeed, are cancelled or fail.
#include "BridgeObject.h"
#include "FlowStore.h"
#include "FlowTestSupport.h"
#include "Persistence.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTranslator>

#ifdef Q_OS_UNIX
#include <csignal>
#include <functional>
#include <sys/resource.h>
#endif

namespace {

// A small flow document that tells flows apart by its one block's id, in
// the compact form a load gives back (keys sorted).
QString flowJson(const QString &id)
{
    return QStringLiteral("{\"blocks\":{\"blocks\":[{\"id\":\"%1\",\"type\":\"hub_start\"}],\"languageVersion\":0}}")
        .arg(id);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QJsonObject readObject(const QString &path)
{
    return QJsonDocument::fromJson(readAll(path)).object();
}

void writeObject(const QString &path, const QJsonObject &object)
{
    writeAll(path, QJsonDocument(object).toJson());
}

QStringList names(const QVariantList &list)
{
    QStringList out;
    for (const QVariant &name : list)
        out << name.toString();
    return out;
}

#ifdef Q_OS_UNIX
// The result of write, run with every write past limit bytes failing as on a
// full disk (SIGXFSZ ignored, so that it does not end the test).
QString underFileSizeLimit(rlim_t limit, const std::function<QString()> &write)
{
    rlimit previous{};
    if (getrlimit(RLIMIT_FSIZE, &previous) != 0)
        return QStringLiteral("getrlimit failed");
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    const auto restore = qScopeGuard([&] {
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, oldHandler);
    });
    rlimit small = previous;
    small.rlim_cur = limit;
    if (setrlimit(RLIMIT_FSIZE, &small) != 0)
        return QStringLiteral("setrlimit failed");
    return write();
}
#endif

} // namespace

class FlowFilesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void workingFlowRoundTrip();
    void workingFlowReadsOfDamagedFiles_data();
    void workingFlowReadsOfDamagedFiles();
    void workingFlowNameIsCutBetweenCharacters_data();
    void workingFlowNameIsCutBetweenCharacters();
    void flowFilesAreCompactAndOldIndentedOnesStillRead();
    void flowsNestedDeeperThanAFileHoldsAreRefusedBeforeAnyWrite_data();
    void flowsNestedDeeperThanAFileHoldsAreRefusedBeforeAnyWrite();
    void valuesTheBlocksDoNotOfferAreNeverHandedToTheEditor_data();
    void valuesTheBlocksDoNotOfferAreNeverHandedToTheEditor();
    void refusedWorkingFlowIsKeptOnce();

    void namedFlowsAreNumberedOnce();
    void namedSaveRefusals_data();
    void namedSaveRefusals();
    void handDeletedFlowStaysListedButDoesNotLoad();
    void lostOrDamagedIndexKeepsEveryFlow_data();
    void lostOrDamagedIndexKeepsEveryFlow();
    void numberOfAnExistingFileIsNeverGivenOut();
    void indexEntriesNamingOtherFilesAreRefused_data();
    void indexEntriesNamingOtherFilesAreRefused();
    void newNameIsRefusedWhenNoFileNumberIsLeft_data();
    void newNameIsRefusedWhenNoFileNumberIsLeft();
    void onlyLeftoversOfTheStoresOwnSavesGo();
    void savesLeaveOnlyTheirFiles();

    void exportWritesTheTextAsGiven();
    void exportCancelled();
    void exportThatCannotOpenKeepsNothingHalfDone();
    void exportThatFailsWritingLeavesTheOldFile();

    void resultTextsInEnglish();

private:
    QString flowsPath(const QString &name) const { return m_dataDir + QStringLiteral("/flows/") + name; }

    QTemporaryDir *m_home = nullptr;
    QString m_dataDir;
    BridgeObject *m_bridge = nullptr;
    QStringList m_chooserCalls; // caption | suggested | filter
    QString m_chosenPath;
};

void FlowFilesTest::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setApplicationName(QStringLiteral("halvoHub"));
}

void FlowFilesTest::init()
{
    m_home = new QTemporaryDir;
    QVERIFY(m_home->isValid());
    qputenv("HOME", QFile::encodeName(m_home->path()));
    qunsetenv("XDG_DATA_HOME");
    m_dataDir = Persistence::appDataDir();
    QVERIFY(m_dataDir.startsWith(m_home->path()));

    m_bridge = new BridgeObject(nullptr, nullptr);
    m_chooserCalls.clear();
    m_chosenPath.clear();
    m_bridge->setSaveFileChooser([this](const QString &caption, const QString &suggested, const QString &filter) {
        m_chooserCalls << caption << suggested << filter;
        return m_chosenPath;
    });
}

void FlowFilesTest::cleanup()
{
    delete m_bridge;
    m_bridge = nullptr;
    delete m_home;
    m_home = nullptr;
}

void FlowFilesTest::workingFlowRoundTrip()
{
    QVERIFY(m_bridge->loadFlow().isEmpty()); // nothing stored yet

    // The working flow's name is cut, not trimmed: it is what the page shows.
    const QString name = QStringLiteral("  ") + QString(98, QChar(u'流'));
    QCOMPARE(m_bridge->saveFlow(flowJson(QStringLiteral("w1")), name), QStringLiteral("已保存"));
    const QJsonObject file = readObject(flowsPath(QStringLiteral("current.json")));
    QCOMPARE(file.value(QLatin1String("name")).toString(), name.left(80));
    QCOMPARE(file.value(QLatin1String("flow")).toObject(),
             QJsonDocument::fromJson(flowJson(QStringLiteral("w1")).toUtf8()).object());

    const QVariantMap loaded = m_bridge->loadFlow();
    QCOMPARE(loaded.value(QStringLiteral("name")).toString(), name.left(80));
    QCOMPARE(loaded.value(QStringLiteral("json")).toString(), flowJson(QStringLiteral("w1")));

    // A text that is no flow document is refused and the stored flow stays.
    QCOMPARE(m_bridge->saveFlow(QStringLiteral("[1,2]"), QStringLiteral("x")), QStringLiteral("流程 JSON 解析失败"));
    QCOMPARE(m_bridge->loadFlow().value(QStringLiteral("json")).toString(), flowJson(QStringLiteral("w1")));
}

void FlowFilesTest::workingFlowReadsOfDamagedFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QVariantMap>("loaded");

    QTest::newRow("no flow key") << QByteArray("{\"name\":\"only a name\"}")
                                 << QVariantMap{{QStringLiteral("name"), QStringLiteral("only a name")},
                                                {QStringLiteral("json"), QStringLiteral("{}")}};
    QTest::newRow("flow not an object") << QByteArray("{\"flow\":[1]}")
                                        << QVariantMap{{QStringLiteral("name"), QString()},
                                                       {QStringLiteral("json"), QStringLiteral("{}")}};
    QTest::newRow("cut short") << QByteArray("{\"name\":\"a\",\"flo") << QVariantMap();
    QTest::newRow("array") << QByteArray("[]") << QVariantMap();
}

void FlowFilesTest::workingFlowReadsOfDamagedFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QVariantMap, loaded);
    writeAll(flowsPath(QStringLiteral("current.json")), content);
    QCOMPARE(m_bridge->loadFlow(), loaded);
}

void FlowFilesTest::workingFlowNameIsCutBetweenCharacters_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("stored");

    const QString a78(78, QLatin1Char('a'));
    const QString a79(79, QLatin1Char('a'));
    const QString smile = QStringLiteral("\U0001F600"); // two code units
    // Man, woman and girl joined into one family: eight code units.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    QTest::newRow("emoji across the cut") << a79 + smile << a79;
    QTest::newRow("emoji ending at the cut") << a78 + smile + QStringLiteral("bc") << a78 + smile;
    QTest::newRow("emoji sequence across the cut")
        << QString(75, QLatin1Char('a')) + family << QString(75, QLatin1Char('a'));
    QTest::newRow("accent across the cut") << a79 + QStringLiteral("e\u0301") << a79;
    QTest::newRow("80 characters") << QString(80, QChar(u'流')) + QStringLiteral("x") << QString(80, QChar(u'流'));
}

// A name of more than 80 code units was cut at 80 whatever stood there: half
// an emoji became "?" in the file, half an emoji sequence another character.
void FlowFilesTest::workingFlowNameIsCutBetweenCharacters()
{
    QFETCH(QString, name);
    QFETCH(QString, stored);

    QCOMPARE(m_bridge->saveFlow(flowJson(QStringLiteral("w")), name), QStringLiteral("已保存"));
    QCOMPARE(readObject(flowsPath(QStringLiteral("current.json"))).value(QLatin1String("name")).toString(), stored);
    QCOMPARE(m_bridge->loadFlow().value(QStringLiteral("name")).toString(), stored);
}

void FlowFilesTest::flowFilesAreCompactAndOldIndentedOnesStillRead()
{
    // A long chain of blocks: indented, its file grew with the square of its length.
    const QString chain = chainedFlowText(801);
    QCOMPARE(m_bridge->saveFlow(chain, QStringLiteral("Long")), QStringLiteral("已保存"));
    QCOMPARE(m_bridge->saveFlowNamed(chain, QStringLiteral("Long")), QStringLiteral("已保存"));
    for (const char *name : {"current.json", "flow-1.json", "index.json"}) {
        const QByteArray bytes = readAll(flowsPath(QLatin1String(name)));
        QCOMPARE(bytes, QJsonDocument(QJsonDocument::fromJson(bytes).object()).toJson(QJsonDocument::Compact));
    }
    QCOMPARE(m_bridge->loadFlow().value(QStringLiteral("json")).toString(), flowText(QJsonDocument::fromJson(chain.toUtf8()).object()));
    QCOMPARE(m_bridge->loadFlowByName(QStringLiteral("Long")).value(QStringLiteral("json")),
             m_bridge->loadFlow().value(QStringLiteral("json")));

    // Files written indented, as before, read the same.
    const QJsonObject working{{QStringLiteral("name"), QStringLiteral("Old")},
                              {QStringLiteral("flow"), QJsonDocument::fromJson(flowJson(QStringLiteral("o")).toUtf8()).object()}};
    writeAll(flowsPath(QStringLiteral("current.json")), QJsonDocument(working).toJson(QJsonDocument::Indented));
    writeAll(flowsPath(QStringLiteral("flow-1.json")), QJsonDocument(working).toJson(QJsonDocument::Indented));
    QCOMPARE(m_bridge->loadFlow(), (QVariantMap{{QStringLiteral("name"), QStringLiteral("Old")},
                                                {QStringLiteral("json"), flowJson(QStringLiteral("o"))}}));
    QCOMPARE(m_bridge->loadFlowByName(QStringLiteral("Long")).value(QStringLiteral("json")).toString(),
             flowJson(QStringLiteral("o")));
}

void FlowFilesTest::flowsNestedDeeperThanAFileHoldsAreRefusedBeforeAnyWrite_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("stored");

    // Qt's JSON reader takes 1024 levels; the file wraps the document in one more.
    QTest::newRow("the deepest a file holds") << 1023 << true;
    // The reader takes this document, but not the file that wraps it.
    QTest::newRow("one level too deep for the file") << 1024 << false;
    // Too deep for the reader itself: it had been told as a parse failure.
    QTest::newRow("too deep for the reader") << 1025 << false;
    QTest::newRow("far too deep") << 3000 << false;
}

// A chain of about 510 blocks passes the editor; the working flow's autosave
// then wrote a file one level deeper than the reader takes, in place of the
// last good one, and the next start found no working flow at all.
void FlowFilesTest::flowsNestedDeeperThanAFileHoldsAreRefusedBeforeAnyWrite()
{
    QFETCH(int, depth);
    QFETCH(bool, stored);

    QCOMPARE(m_bridge->saveFlow(flowJson(QStringLiteral("good")), QStringLiteral("Good")), QStringLiteral("已保存"));
    QCOMPARE(m_bridge->saveFlowNamed(flowJson(QStringLiteral("good")), QStringLiteral("Good")), QStringLiteral("已保存"));
    const QByteArray working = readAll(flowsPath(QStringLiteral("current.json")));
    const QByteArray named = readAll(flowsPath(QStringLiteral("flow-1.json")));
    const QByteArray index = readAll(flowsPath(QStringLiteral("index.json")));

    const QString chain = chainedFlowText(depth);
    const QString result = stored ? QStringLiteral("已保存")
                                  : QStringLiteral("流程嵌套过深：串接或嵌套的积木太多，请拆分为多个「启动流程」");
    QCOMPARE(m_bridge->saveFlow(chain, QStringLiteral("Deep")), result);
    QCOMPARE(m_bridge->saveFlowNamed(chain, QStringLiteral("Good")), result);
    QCOMPARE(m_bridge->saveFlowNamed(chain, QStringLiteral("Deep")), result);

    if (stored) {
        // Every file it went to reads back.
        const QVariantMap loaded = m_bridge->loadFlow();
        QCOMPARE(loaded.value(QStringLiteral("name")).toString(), QStringLiteral("Deep"));
        QCOMPARE(loaded.value(QStringLiteral("json")).toString(), flowText(QJsonDocument::fromJson(chain.toUtf8()).object()));
        QCOMPARE(m_bridge->loadFlowByName(QStringLiteral("Good")).value(QStringLiteral("json")), loaded.value("json"));
        QCOMPARE(m_bridge->loadFlowByName(QStringLiteral("Deep")).value(QStringLiteral("json")), loaded.value("json"));
    } else {
        QCOMPARE(readAll(flowsPath(QStringLiteral("current.json"))), working);
        QCOMPARE(readAll(flowsPath(QStringLiteral("flow-1.json"))), named);
        QCOMPARE(readAll(flowsPath(QStringLiteral("index.json"))), index);
        QVERIFY(!QFile::exists(flowsPath(QStringLiteral("flow-2.json"))));
        QCOMPARE(m_bridge->loadFlow().value(QStringLiteral("name")).toString(), QStringLiteral("Good"));
    }
}

// One block of each kind the editor builds, in a stack of its own, as a flow
// document: a power switch on channel, a channel state check whose condition
// block hides a shadow, and a reading.
QJsonObject flowWithValues(const QString &channel, const QString &mode, const QJsonValue &sensorChannel,
                           const QString &hiddenBool)
{
    QJsonObject sensorFields{{QStringLiteral("METRIC"), QStringLiteral("voltage")}};
    if (!sensorChannel.isUndefined())
        sensorFields.insert(QStringLiteral("CHANNEL"), sensorChannel);
    const QJsonObject power{{QStringLiteral("type"), QStringLiteral("hub_power")},
                            {QStringLiteral("id"), QStringLiteral("power")},
                            {QStringLiteral("fields"), QJsonObject{{QStringLiteral("CHANNEL"), channel},
                                                                   {QStringLiteral("MODE"), mode}}}};
    const QJsonObject condition{
        {QStringLiteral("block"), QJsonObject{{QStringLiteral("type"), QStringLiteral("logic_boolean")},
                                              {QStringLiteral("fields"), QJsonObject{{QStringLiteral("BOOL"), QStringLiteral("TRUE")}}}}},
        {QStringLiteral("shadow"), QJsonObject{{QStringLiteral("type"), QStringLiteral("logic_boolean")},
                                               {QStringLiteral("fields"), QJsonObject{{QStringLiteral("BOOL"), hiddenBool}}}}}};
    const QJsonObject start{{QStringLiteral("type"), QStringLiteral("hub_start")},
                            {QStringLiteral("next"), QJsonObject{{QStringLiteral("block"), power}}}};
    const QJsonObject branch{{QStringLiteral("type"), QStringLiteral("controls_if")},
                             {QStringLiteral("inputs"), QJsonObject{{QStringLiteral("IF0"), condition}}}};
    const QJsonObject sensor{{QStringLiteral("type"), QStringLiteral("hub_sensor")}, {QStringLiteral("fields"), sensorFields}};
    return {{QStringLiteral("blocks"),
             QJsonObject{{QStringLiteral("languageVersion"), 0}, {QStringLiteral("blocks"), QJsonArray{start, branch, sensor}}}}};
}

void FlowFilesTest::valuesTheBlocksDoNotOfferAreNeverHandedToTheEditor_data()
{
    QTest::addColumn<QJsonObject>("flow");
    // "type field value" of each value refused, in the order met, and a
    // number field's limits.
    QTest::addColumn<QStringList>("refused");

    // The drop-down offers four channels, although a hub has up to eight.
    for (int channel = 1; channel <= 8; ++channel) {
        const QString id = QStringLiteral("CH%1").arg(channel);
        QTest::addRow("%s", qPrintable(id))
            << flowWithValues(id, QStringLiteral("off"), id, QStringLiteral("FALSE"))
            << (channel <= 4 ? QStringList()
                             : QStringList{QStringLiteral("hub_power CHANNEL ") + id,
                                           QStringLiteral("hub_sensor CHANNEL ") + id});
    }
    const QString ch1 = QStringLiteral("CH1");
    QTest::newRow("CH99") << flowWithValues(QStringLiteral("CH99"), QStringLiteral("on"), ch1, QStringLiteral("TRUE"))
                          << QStringList{QStringLiteral("hub_power CHANNEL CH99")};
    QTest::newRow("CH9 and CH0")
        << flowWithValues(QStringLiteral("CH9"), QStringLiteral("on"), QStringLiteral("CH0"), QStringLiteral("TRUE"))
        << QStringList{QStringLiteral("hub_power CHANNEL CH9"), QStringLiteral("hub_sensor CHANNEL CH0")};
    QTest::newRow("maybe for a switch") << flowWithValues(ch1, QStringLiteral("maybe"), ch1, QStringLiteral("TRUE"))
                                        << QStringList{QStringLiteral("hub_power MODE maybe")};
    QTest::newRow("null for a channel")
        << flowWithValues(ch1, QStringLiteral("on"), QJsonValue(QJsonValue::Null), QStringLiteral("TRUE"))
        << QStringList{QStringLiteral("hub_sensor CHANNEL null")};
    QTest::newRow("an empty channel") << flowWithValues(ch1, QStringLiteral("on"), QString(), QStringLiteral("TRUE"))
                                      << QStringList{QStringLiteral("hub_sensor CHANNEL ")};
    QTest::newRow("a number for a channel") << flowWithValues(ch1, QStringLiteral("on"), 5, QStringLiteral("TRUE"))
                                            << QStringList{QStringLiteral("hub_sensor CHANNEL 5")};
    // A block made from a document that leaves a field out starts with the
    // field's default, as every new block does.
    QTest::newRow("no channel")
        << flowWithValues(ch1, QStringLiteral("on"), QJsonValue(QJsonValue::Undefined), QStringLiteral("TRUE"))
        << QStringList();
    // Hidden behind a block, it shows when that block is taken out.
    QTest::newRow("a hidden shadow's value") << flowWithValues(ch1, QStringLiteral("on"), ch1, QStringLiteral("true"))
                                             << QStringList{QStringLiteral("logic_boolean BOOL true")};
    // Number fields: the editor holds a number to the field's limits, as its
    // blocks say, and puts its default in place of anything but a number.
    const auto numbers = [](const QJsonValue &seconds, const QJsonValue &num, const QJsonValue &timeout) {
        QJsonObject waitFields;
        if (!seconds.isUndefined())
            waitFields.insert(QStringLiteral("SECONDS"), seconds);
        const QJsonObject wait{{QStringLiteral("type"), QStringLiteral("hub_wait")}, {QStringLiteral("fields"), waitFields}};
        const QJsonObject times{{QStringLiteral("shadow"), QJsonObject{{QStringLiteral("type"), QStringLiteral("math_number")},
                                                                       {QStringLiteral("fields"), QJsonObject{{QStringLiteral("NUM"), num}}}}}};
        const QJsonObject repeat{{QStringLiteral("type"), QStringLiteral("controls_repeat_ext")},
                                 {QStringLiteral("inputs"), QJsonObject{{QStringLiteral("TIMES"), times}}},
                                 {QStringLiteral("next"), QJsonObject{{QStringLiteral("block"), wait}}}};
        const QJsonObject until{{QStringLiteral("type"), QStringLiteral("hub_wait_until")},
                                {QStringLiteral("fields"), QJsonObject{{QStringLiteral("TIMEOUT"), timeout}}},
                                {QStringLiteral("next"), QJsonObject{{QStringLiteral("block"), repeat}}}};
        return QJsonObject{{QStringLiteral("blocks"), QJsonObject{{QStringLiteral("languageVersion"), 0},
                                                                  {QStringLiteral("blocks"), QJsonArray{until}}}}};
    };
    // A constant beyond 10^12 is the check's to refuse: the editor keeps it.
    QTest::newRow("numbers at their limits") << numbers(0.01, -1e13, 86400) << QStringList();
    QTest::newRow("numbers at their other limits") << numbers(86400, 2.5, 1) << QStringList();
    QTest::newRow("a wait of 0 s and a timeout past a day") << numbers(0, 3, 86400.5) << QStringList();
    QTest::newRow("numbers as texts") << numbers(QStringLiteral("2"), QStringLiteral("abc"), 30)
                                      << QStringList{QStringLiteral("math_number NUM abc ()"),
                                                     QStringLiteral("hub_wait SECONDS 2 (0.01–86400)")};
    QTest::newRow("null and true for numbers")
        << numbers(QJsonValue(QJsonValue::Null), 3, true)
        << QStringList{QStringLiteral("hub_wait_until TIMEOUT true (1–86400)"),
                       QStringLiteral("hub_wait SECONDS null (0.01–86400)")};
    QTest::newRow("no wait length") << numbers(QJsonValue(QJsonValue::Undefined), 3, 30) << QStringList();

    // Named once, cut as the check's messages cut it.
    const QString longValue(40, QLatin1Char('x'));
    QJsonObject twice = flowWithValues(longValue, QStringLiteral("on"), longValue, QStringLiteral("TRUE"));
    QJsonObject blocks = twice.value(QLatin1String("blocks")).toObject();
    QJsonArray stacks = blocks.value(QLatin1String("blocks")).toArray();
    stacks.append(stacks.at(0));
    blocks.insert(QStringLiteral("blocks"), stacks);
    twice.insert(QStringLiteral("blocks"), blocks);
    const QString shown = QString(32, QLatin1Char('x')) + QChar(u'…');
    QTest::newRow("the same long values twice")
        << twice << QStringList{QStringLiteral("hub_power CHANNEL ") + shown, QStringLiteral("hub_sensor CHANNEL ") + shown};
}

// A flow file naming a value the blocks do not offer (CH5 or CH99 in a
// channel field) was handed to the page whole, whose editor loaded it with
// the drop-down's first option in its place (CH1) and stored that as the
// working flow: the flow then ran on a channel nobody named. Such a flow
// comes without its document and with the values named; every other comes
// whole, fields left out and numbers beyond their limits included, which the
// editor makes what its blocks say. The files stay as they are.
void FlowFilesTest::valuesTheBlocksDoNotOfferAreNeverHandedToTheEditor()
{
    QFETCH(QJsonObject, flow);
    QFETCH(QStringList, refused);
    const QString json = QString::fromUtf8(QJsonDocument(flow).toJson(QJsonDocument::Compact));
    QCOMPARE(m_bridge->saveFlow(json, QStringLiteral("Working")), QStringLiteral("已保存"));
    QCOMPARE(m_bridge->saveFlowNamed(json, QStringLiteral("Named")), QStringLiteral("已保存"));
    const QByteArray working = readAll(flowsPath(QStringLiteral("current.json")));
    const QByteArray named = readAll(flowsPath(QStringLiteral("flow-1.json")));

    for (const QVariantMap &loaded : {m_bridge->loadFlow(), m_bridge->loadFlowByName(QStringLiteral("Named"))}) {
        QCOMPARE(loaded.value(QStringLiteral("name")).toString().isEmpty(), false);
        if (refused.isEmpty()) {
            QCOMPARE(loaded.value(QStringLiteral("json")).toString(), flowText(flow));
            QVERIFY(!loaded.contains(QStringLiteral("refused")));
            continue;
        }
        QVERIFY(!loaded.contains(QStringLiteral("json")));
        QStringList listed;
        for (const QVariant &value : loaded.value(QStringLiteral("refused")).toList()) {
            const QVariantMap map = value.toMap();
            // What the field offers instead: a drop-down's values, a number's limits.
            const QStringList options = map.value(QStringLiteral("options")).toStringList();
            QVERIFY2(!options.contains(map.value(QStringLiteral("value")).toString()), qPrintable(options.join(' ')));
            listed << map.value(QStringLiteral("type")).toString() + QLatin1Char(' ')
                          + map.value(QStringLiteral("field")).toString() + QLatin1Char(' ')
                          + map.value(QStringLiteral("value")).toString()
                          + (options.size() < 2 ? QStringLiteral(" (%1)").arg(options.join(QString())) : QString());
        }
        QCOMPARE(listed, refused);
        QCOMPARE(loaded.value(QStringLiteral("refusedCount")).toInt(), refused.size());
    }
    QCOMPARE(readAll(flowsPath(QStringLiteral("current.json"))), working);
    QCOMPARE(readAll(flowsPath(QStringLiteral("flow-1.json"))), named);
    QCOMPARE(QFile::exists(flowsPath(QStringLiteral("current.refused.json"))), !refused.isEmpty());
}

// The working flow the page does not load stays as it is, but the page's
// next save of its canvas replaces it: a copy is kept beside it, once for
// each different file however often it is refused, never over another.
void FlowFilesTest::refusedWorkingFlowIsKeptOnce()
{
    const auto refusedFlow = [](const QString &channel) {
        return QString::fromUtf8(QJsonDocument(flowWithValues(channel, QStringLiteral("on"), QStringLiteral("CH1"),
                                                              QStringLiteral("TRUE")))
                                     .toJson(QJsonDocument::Compact));
    };
    const QString first = flowsPath(QStringLiteral("current.refused.json"));
    const QString second = flowsPath(QStringLiteral("current.refused-2.json"));

    QCOMPARE(m_bridge->saveFlow(refusedFlow(QStringLiteral("CH99")), QStringLiteral("A")), QStringLiteral("已保存"));
    const QByteArray a = readAll(flowsPath(QStringLiteral("current.json")));
    for (int start = 0; start < 2; ++start)
        QCOMPARE(m_bridge->loadFlow().value(QStringLiteral("copy")).toString(), QDir::toNativeSeparators(first));
    QCOMPARE(readAll(first), a);

    QCOMPARE(m_bridge->saveFlow(refusedFlow(QStringLiteral("CH9")), QStringLiteral("B")), QStringLiteral("已保存"));
    const QByteArray b = readAll(flowsPath(QStringLiteral("current.json")));
    for (int start = 0; start < 2; ++start)
        QCOMPARE(m_bridge->loadFlow().value(QStringLiteral("copy")).toString(), QDir::toNativeSeparators(second));
    QCOMPARE(readAll(first), a);
    QCOMPARE(readAll(second), b);
    QCOMPARE(QDir(flowsPath(QString())).entryList(QDir::Files).size(), 3);

    // A flow the page loads leaves no copy, and a named one never does.
    QCOMPARE(m_bridge->saveFlowNamed(refusedFlow(QStringLiteral("CH0")), QStringLiteral("N")), QStringLiteral("已保存"));
    QVERIFY(!m_bridge->loadFlowByName(QStringLiteral("N")).contains(QStringLiteral("copy")));
    QCOMPARE(m_bridge->saveFlow(refusedFlow(QStringLiteral("CH4")), QStringLiteral("C")), QStringLiteral("已保存"));
    QVERIFY(!m_bridge->loadFlow().contains(QStringLiteral("copy")));
    QCOMPARE(QDir(flowsPath(QString())).entryList({QStringLiteral("current.refused*")}, QDir::Files).size(), 2);
}

void FlowFilesTest::namedFlowsAreNumberedOnce()
{
    QVERIFY(m_bridge->listFlows().isEmpty());

    QCOMPARE(m_bridge->saveFlowNamed(flowJson(QStringLiteral("a1")), QStringLiteral("Alpha")), QStringLiteral("已保存"));
    QJsonObject index = readObject(flowsPath(QStringLiteral("index.json")));
    QCOMPARE(index.value(QLatin1String("nextId")).toInt(), 2);
    QCOMPARE(index.value(QLatin1String("flows")).toObject(),
             (QJsonObject{{QStringLiteral("Alpha"), QStringLiteral("flow-1.json")}}));
    QCOMPARE(readObject(flowsPath(QStringLiteral("flow-1.json"))).value(QLatin1String("name")).toString(),
             QStringLiteral("Alpha"));

    // The same name again rewrites its file; blanks around a name are not part of it.
    QCOMPARE(m_bridge->saveFlowNamed(flowJson(QStringLiteral("a2")), QStringLiteral("  Alpha ")), QStringLiteral("已保存"));
    QCOMPARE(m_bridge->saveFlowNamed(flowJson(QStringLiteral("b1")), QStringLiteral(" Beta\t")), QStringLiteral("已保存"));
    index = readObject(flowsPath(QStringLiteral("index.json")));
    QCOMPARE(index.value(QLatin1String("nextId")).toInt(), 3);
    QCOMPARE(index.value(QLatin1String("flows")).toObject(),
             (QJsonObject{{QStringLiteral("Alpha"), QStringLiteral("flow-1.json")},
                          {QStringLiteral("Beta"), QStringLiteral("flow-2.json")}}));
    QCOMPARE(names(m_bridge->listFlows()), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta")}));

    QCOMPARE(m_bridge->loadFlowByName(QStringLiteral("Alpha")),
             (QVariantMap{{QStringLiteral("name"), QStringLiteral("Alpha")},
                          {QStringLiteral("json"), flowJson(QStringLiteral("a2"))}}));
    // A load takes the name exactly as given.
    QVERIFY(m_bridge->loadFlowByName(QStringLiteral(" Beta")).isEmpty());
    QVERIFY(m_bridge->loadFlowByName(QStringLiteral("beta")).isEmpty());

    // Other keys of the index are kept.
    index.insert(QStringLiteral("note"), QStringLiteral("kept"));
    writeObject(flowsPath(QStringLiteral("index.json")), index);
    QCOMPARE(m_bridge->saveFlowNamed(flowJson(QStringLiteral("g1")), QStringLiteral("Gamma")), QStringLiteral("已保存"));
    index = readObject(flowsPath(QStringLiteral("index.json")));
    QCOMPARE(index.value(QLatin1String("note")).toString(), QStringLiteral("kept"));
    QCOMPARE(index.value(QLatin1String("nextId")).toInt(), 4);
}

void FlowFilesTest::namedSaveRefusals_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("result");

    const QString good = flowJson(QStringLiteral("x"));
    QTest::newRow("empty name") << good << QString() << QStringLiteral("流程名为空");
    QTest::newRow("blank name") << good << QStringLiteral(" \t ") << QStringLiteral("流程名为空");
    QTest::newRow("not an object") << QStringLiteral("\"text\"") << QStringLiteral("n") << QStringLiteral("流程 JSON 解析失败");
    QTest::newRow("81 characters") << good << QString(81, QChar(u'长')) << QStringLiteral("流程名过长：最多 80 个字符");
    QTest::newRow("81 after trimming blanks") << good << QStringLiteral(" %1 ").arg(QString(81, QChar(u'x')))
                                              << QStringLiteral("流程名过长：最多 80 个字符");
    QTest::newRow("80 characters") << good << QStringLiteral(" %1 ").arg(QString(80, QChar(u'x')))
                                   << QStringLiteral("已保存");
}

void FlowFilesTest::namedSaveRefusals()
{
    QFETCH(QString, json);
    QFETCH(QString, name);
    QFETCH(QString, result);

    QCOMPARE(m_bridge->saveFlowNamed(flowJson(QStringLiteral("first")), QStringLiteral("First")), QStringLiteral("已保存"));
    const QByteArray index = readAll(flowsPath(QStringLiteral("index.json")));

    QCOMPARE(m_bridge->saveFlowNamed(json, name), result);
    if (result != QStringLiteral("已保存")) {
        QCOMPARE(readAll(flowsPath(QStringLiteral("index.json"))), index);
        QVERIFY(!QFile::exists(flowsPath(QStringLiteral("flow-2.json"))));
    } else {
        QCOMPARE(m_bridge->listFlows().size(), 2);
    }
}

void FlowFilesTest::handDeletedFlowStaysListedButDoesNotLoad()
{
    QCOMPARE(m_bridge->saveFlowNamed(flowJson(QStringLiteral("a")), QStringLiteral("A")), QStringLiteral("已保存"));
    QVERIFY(QFile::remove(flowsPath(QStringLiteral("flow-1.json"))));
    QCOMPARE(names(m_bridge->listFlows()), QStringList{QStringLiteral("A")});
    QVERIFY(m_bridge->loadFlowByName(QStringLiteral("A")).isEmpty());
}

void FlowFilesTest::lostOrDamagedIndexKeepsEveryFlow_data()
{
    QTest::addColumn<QByteArray>("damage"); // empty: the index is deleted
    QTest::newRow("lost") << QByteArray();
    QTest::newRow("garbage") << QByteArray("{\"flows\":{\"A\":\"flow-1.js");
    QTest::newRow("an array") << QByteArray("[\"flow-1.json\"]");
}

void FlowFilesTest::lostOrDamagedIndexKeepsEveryFlow()
{
    QFETCH(QByteArray, damage);

    QCOMPARE(m_bridge->saveFlowNamed(flowJson(QStringLiteral("a")), QStringLiteral("A")), QStringLiteral("已保存"));
    QCOMPARE(m_bridge->saveFlowNamed(flowJson(QStringLiteral("b")), QStringLiteral("B")), QStringLiteral("已保存"));
    const QByteArray first = readAll(flowsPath(QStringLiteral("flow-1.json")));
    const QByteArray second = readAll(flowsPath(QStringLiteral("flow-2.json")));
    if (damage.isEmpty())
        QVERIFY(QFile::remove(flowsPath(QStringLiteral("index.json"))));
    else
        writeAll(flowsPath(QStringLiteral("index.json")), damage);

    // The list comes back from the flow files, each of which holds its name.
    QCOMPARE(names(m_bridge->listFlows()), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    QCOMPARE(m_bridge->loadFlowByName(QStringLiteral("B")).value(QStringLiteral("json")).toString(),
             flowJson(QStringLiteral("b")));

    // A new name goes to a new file; numbering continues after the files on disk.
    QCOMPARE(m_bridge->saveFlowNamed(flowJson(QStringLiteral("c")), QStringLiteral("C")), QStringLiteral("已保存"));
    QCOMPARE(readAll(flowsPath(QStringLiteral("flow-1.json"))), first);
    QCOMPARE(readAll(flowsPath(QStringLiteral("flow-2.json"))), second);
    QCOMPARE(readObject(flowsPath(QStringLiteral("flow-3.json"))).value(QLatin1String("name")).toString(),
             QStringLiteral("C"));
    const QJsonObject index = readObject(flowsPath(QStringLiteral("index.json")));
    QCOMPARE(index.value(QLatin1String("nextId")).toInt(), 4);
    QCOMPARE(names(m_bridge->listFlows()), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));

    // A damaged index is set aside for a look by hand, not thrown away.
    const QString aside = flowsPath(QStringLiteral("index.json.corrupt"));
    if (damage.isEmpty())
        QVERIFY(!QFile::exists(aside));
    else
        QCOMPARE(readAll(aside), damage);
}

void FlowFilesTest::numberOfAnExistingFileIsNeverGivenOut()
{
    // An index whose count lags behind the files on disk, as one restored
    // from an older copy would.
    QCOMPARE(m_bridge->saveFlowNamed(flowJson(QStringLiteral("a")), QStringLiteral("A")), QStringLiteral("已保存"));
    QCOMPARE(m_bridge->saveFlowNamed(flowJson(QStringLiteral("b")), QStringLiteral("B")), QStringLiteral("已保存"));
    writeObject(flowsPath(QStringLiteral("index.json")),
                QJsonObject{{QStringLiteral("flows"), QJsonObject{{QStringLiteral("B"), QStringLiteral("flow-2.json")}}},
                            {QStringLiteral("nextId"), 1}});
    const QByteArray first = readAll(flowsPath(QStringLiteral("flow-1.json")));

    QCOMPARE(m_bridge->saveFlowNamed(flowJson(QStringLiteral("c")), QStringLiteral("C")), QStringLiteral("已保存"));
    QCOMPARE(readAll(flowsPath(QStringLiteral("flow-1.json"))), first);
    const QJsonObject index = readObject(flowsPath(QStringLiteral("index.json")));
    QCOMPARE(index.value(QLatin1String("flows")).toObject().value(QLatin1String("C")).toString(),
             QStringLiteral("flow-3.json"));
    QCOMPARE(index.value(QLatin1String("nextId")).toInt(), 4);
}

void FlowFilesTest::indexEntriesNamingOtherFilesAreRefused_data()
{
    QTest::addColumn<QString>("entry");
    QTest::newRow("the working flow") << QStringLiteral("current.json");
    QTest::newRow("the index itself") << QStringLiteral("index.json");
    QTest::newRow("outside the folder") << QStringLiteral("../outside.json");
    QTest::newRow("in a subfolder") << QStringLiteral("sub/flow-1.json");
    QTest::newRow("absolute") << QStringLiteral("/tmp/flow-1.json");
    QTest::newRow("another suffix") << QStringLiteral("flow-1.json.bak");
    QTest::newRow("no number") << QStringLiteral("flow-.json");
    QTest::newRow("a line break after the name") << QStringLiteral("flow-1.json\n");
    QTest::newRow("empty") << QString();
}

void FlowFilesTest::indexEntriesNamingOtherFilesAreRefused()
{
    QFETCH(QString, entry);

    QCOMPARE(m_bridge->saveFlow(flowJson(QStringLiteral("working")), QStringLiteral("W")), QStringLiteral("已保存"));
    QCOMPARE(m_bridge->saveFlowNamed(flowJson(QStringLiteral("a")), QStringLiteral("A")), QStringLiteral("已保存"));
    writeAll(m_dataDir + QStringLiteral("/outside.json"), "{\"name\":\"X\",\"flow\":{}}");
    QJsonObject index = readObject(flowsPath(QStringLiteral("index.json")));
    QJsonObject flows = index.value(QLatin1String("flows")).toObject();
    flows.insert(QStringLiteral("X"), entry);
    index.insert(QStringLiteral("flows"), flows);
    writeObject(flowsPath(QStringLiteral("index.json")), index);
    const QByteArray working = readAll(flowsPath(QStringLiteral("current.json")));
    const QByteArray outside = readAll(m_dataDir + QStringLiteral("/outside.json"));
    const QByteArray first = readAll(flowsPath(QStringLiteral("flow-1.json")));

    QCOMPARE(names(m_bridge->listFlows()), QStringList{QStringLiteral("A")});
    QVERIFY(m_bridge->loadFlowByName(QStringLiteral("X")).isEmpty());

    // Saving the name gives it a flow file of its own.
    QCOMPARE(m_bridge->saveFlowNamed(flowJson(QStringLiteral("x")), QStringLiteral("X")), QStringLiteral("已保存"));
    QCOMPARE(readObject(flowsPath(QStringLiteral("index.json"))).value(QLatin1String("flows")).toObject()
                 .value(QLatin1String("X")).toString(),
             QStringLiteral("flow-2.json"));
    QCOMPARE(readAll(flowsPath(QStringLiteral("current.json"))), working);
    QCOMPARE(readAll(m_dataDir + QStringLiteral("/outside.json")), outside);
    QCOMPARE(readAll(flowsPath(QStringLiteral("flow-1.json"))), first);
    QCOMPARE(m_bridge->loadFlowByName(QStringLiteral("X")).value(QStringLiteral("json")).toString(),
             flowJson(QStringLiteral("x")));
}

void FlowFilesTest::newNameIsRefusedWhenNoFileNumberIsLeft_data()
{
    QTest::addColumn<double>("nextId");
    QTest::addColumn<bool>("oneLeft");

    QTest::newRow("the last number") << 999999999.0 << true;
    QTest::newRow("past the last number") << 1000000000.0 << false;
    QTest::newRow("far past it") << 5e12 << false;
}

// A new name took the file "flow-1000000000.json" and was told "已保存", but
// no reader takes a file number of ten digits: the flow was gone from the list.
void FlowFilesTest::newNameIsRefusedWhenNoFileNumberIsLeft()
{
    QFETCH(double, nextId);
    QFETCH(bool, oneLeft);

    QCOMPARE(m_bridge->saveFlowNamed(flowJson(QStringLiteral("a")), QStringLiteral("A")), QStringLiteral("已保存"));
    QJsonObject index = readObject(flowsPath(QStringLiteral("index.json")));
    index.insert(QStringLiteral("nextId"), nextId);
    writeObject(flowsPath(QStringLiteral("index.json")), index);

    const QString refusal =
        QStringLiteral("无法保存新流程：流程文件编号已用完（flows/index.json 的 nextId 超过 999999999）");
    QStringList listed{QStringLiteral("A")};
    if (oneLeft) {
        QCOMPARE(m_bridge->saveFlowNamed(flowJson(QStringLiteral("b")), QStringLiteral("B")), QStringLiteral("已保存"));
        QCOMPARE(readObject(flowsPath(QStringLiteral("flow-999999999.json"))).value(QLatin1String("name")).toString(),
                 QStringLiteral("B"));
        listed << QStringLiteral("B");
    }
    const QByteArray before = readAll(flowsPath(QStringLiteral("index.json")));
    QCOMPARE(m_bridge->saveFlowNamed(flowJson(QStringLiteral("c")), QStringLiteral("C")), refusal);
    QCOMPARE(readAll(flowsPath(QStringLiteral("index.json"))), before);
    QCOMPARE(QDir(m_dataDir + QStringLiteral("/flows")).entryList({QStringLiteral("flow-*")}).size(), listed.size());
    QCOMPARE(names(m_bridge->listFlows()), listed);

    // A name saved before keeps its file and saves as ever.
    QCOMPARE(m_bridge->saveFlowNamed(flowJson(QStringLiteral("a2")), QStringLiteral("A")), QStringLiteral("已保存"));
    QCOMPARE(m_bridge->loadFlowByName(QStringLiteral("A")).value(QStringLiteral("json")).toString(),
             flowJson(QStringLiteral("a2")));
}

// What a save cut short leaves goes at the program's start, and only that:
// the start removed every "<flow file>.<six letters>", the user's
// "index.json.backup" among them, and a save another running instance was
// making. Only the store's own marked names go, and only once they are an
// hour old; constructing a bridge removes nothing.
void FlowFilesTest::onlyLeftoversOfTheStoresOwnSavesGo()
{
    QCOMPARE(m_bridge->saveFlow(flowJson(QStringLiteral("w")), QStringLiteral("W")), QStringLiteral("已保存"));
    QCOMPARE(m_bridge->saveFlowNamed(flowJson(QStringLiteral("a")), QStringLiteral("A")), QStringLiteral("已保存"));
    const QDateTime twoHoursAgo = QDateTime::currentDateTime().addSecs(-2 * 60 * 60);
    const auto writeAged = [&](const QString &path, const QDateTime &modified) {
        writeAll(path, "{\"name\":\"half");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    };

    // A save's staged file, and QSaveFile's temporary file on the way to it.
    const QStringList leftovers = {"current.json.halvoHub-save-0123abcd", "index.json.halvoHub-save-89abcdef.AbCdEf",
                                   "flow-1.json.halvoHub-save-00000000", "flow-123456789.json.halvoHub-save-ffffffff.xYzAbC"};
    for (const QString &name : leftovers)
        writeAged(flowsPath(name), twoHoursAgo);
    // Old as well, but not the store's: the user's copies, QSaveFile's own
    // naming (as earlier versions of the program left it), marks on other
    // names or of another form.
    const QStringList othersOld = {"index.json.backup", "flow-3.json.backup", "current.json.before",
                                   "current.json.AbCdEf", "index.json.corrupt", "readme.txt",
                                   "notes.json.halvoHub-save-0123abcd", "flow-.json.halvoHub-save-0123abcd",
                                   "flow-1234567890.json.halvoHub-save-0123abcd", "current.json.halvoHub-save-0123ABCD",
                                   "current.json.halvoHub-save-0123abc", "current.json.halvoHub-save-0123abcd.AbCdE",
                                   "current.json.halvoHub-save-0123abcd.bak"};
    for (const QString &name : othersOld)
        writeAged(flowsPath(name), twoHoursAgo);
    // Another instance's save in progress.
    const QString inProgress = QStringLiteral("flow-1.json.halvoHub-save-76543210.QwErTy");
    writeAged(flowsPath(inProgress), QDateTime::currentDateTime().addSecs(-5 * 60));
    QVERIFY(QDir().mkpath(flowsPath(QStringLiteral("index.json.halvoHub-save-aaaaaaaa"))));
    writeAged(m_dataDir + QStringLiteral("/current.json.halvoHub-save-0123abcd"), twoHoursAgo); // not in the flows folder
    const QByteArray working = readAll(flowsPath(QStringLiteral("current.json")));

    QStringList everything = QDir(m_dataDir + QStringLiteral("/flows")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    everything.sort();
    { BridgeObject another(nullptr, nullptr); }
    QStringList present = QDir(m_dataDir + QStringLiteral("/flows")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    present.sort();
    QCOMPARE(present, everything);

    FlowStore::removeInterruptedSaves();
    QStringList expected = everything;
    for (const QString &name : leftovers)
        expected.removeOne(name);
    present = QDir(m_dataDir + QStringLiteral("/flows")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    present.sort();
    QCOMPARE(present, expected);
    QVERIFY(expected.contains(inProgress));
    QVERIFY(QFile::exists(m_dataDir + QStringLiteral("/current.json.halvoHub-save-0123abcd")));
    QCOMPARE(readAll(flowsPath(QStringLiteral("current.json"))), working);
    QCOMPARE(m_bridge->loadFlow().value(QStringLiteral("name")).toString(), QStringLiteral("W"));
    QCOMPARE(names(m_bridge->listFlows()), QStringList{QStringLiteral("A")});
}

// A save goes through a staged file and leaves only its file; one that fails
// leaves the earlier file and nothing else, and its message names the file.
void FlowFilesTest::savesLeaveOnlyTheirFiles()
{
    QCOMPARE(m_bridge->saveFlow(flowJson(QStringLiteral("w1")), QStringLiteral("W")), QStringLiteral("已保存"));
    QCOMPARE(m_bridge->saveFlow(flowJson(QStringLiteral("w2")), QStringLiteral("W")), QStringLiteral("已保存"));
    QCOMPARE(m_bridge->saveFlowNamed(flowJson(QStringLiteral("a")), QStringLiteral("A")), QStringLiteral("已保存"));
    QCOMPARE(m_bridge->saveFlowNamed(flowJson(QStringLiteral("b")), QStringLiteral("B")), QStringLiteral("已保存"));
    const QDir flows(m_dataDir + QStringLiteral("/flows"));
    QCOMPARE(flows.entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{"current.json", "flow-1.json", "flow-2.json", "index.json"}));
    QCOMPARE(m_bridge->loadFlow().value(QStringLiteral("json")).toString(), flowJson(QStringLiteral("w2")));

#ifdef Q_OS_UNIX
    const QByteArray working = readAll(flowsPath(QStringLiteral("current.json")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[持久化\\] 写入不完整：")));
    const QString result = underFileSizeLimit(4096, [this] {
        return m_bridge->saveFlow(chainedFlowText(1001), QStringLiteral("Big"));
    });
    QCOMPARE(result, QStringLiteral("写入不完整：%1").arg(QDir::toNativeSeparators(flowsPath(QStringLiteral("current.json")))));
    QCOMPARE(readAll(flowsPath(QStringLiteral("current.json"))), working);
    QCOMPARE(flows.entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{"current.json", "flow-1.json", "flow-2.json", "index.json"}));
#endif
}

void FlowFilesTest::exportWritesTheTextAsGiven()
{
    m_chosenPath = m_home->filePath(QStringLiteral("报告.json"));
    const QString text = QStringLiteral("{\n  \"verdict\": \"PASS\"\n}\n不是 JSON 也照写");
    QCOMPARE(m_bridge->exportReport(text), QStringLiteral("已导出到 %1").arg(m_chosenPath));
    QCOMPARE(readAll(m_chosenPath), text.toUtf8());

    const QString suggested = m_dataDir + QStringLiteral("/exports/report.json");
    QCOMPARE(m_chooserCalls, (QStringList{QStringLiteral("导出运行报告"), suggested, QStringLiteral("JSON 文件 (*.json)")}));
    QVERIFY(QFileInfo(m_dataDir + QStringLiteral("/exports")).isDir());

    // Exporting again replaces the file.
    QCOMPARE(m_bridge->exportReport(QStringLiteral("2")), QStringLiteral("已导出到 %1").arg(m_chosenPath));
    QCOMPARE(readAll(m_chosenPath), QByteArray("2"));
}

void FlowFilesTest::exportCancelled()
{
    QCOMPARE(m_bridge->exportReport(QStringLiteral("{}")), QStringLiteral("已取消导出"));
    QCOMPARE(m_chooserCalls.size(), 3);
    QVERIFY(QDir(m_dataDir + QStringLiteral("/exports")).isEmpty());
}

void FlowFilesTest::exportThatCannotOpenKeepsNothingHalfDone()
{
    m_chosenPath = m_home->filePath(QStringLiteral("no-such-folder/report.json"));
    QCOMPARE(m_bridge->exportReport(QStringLiteral("{}")), QStringLiteral("导出失败：无法写入 %1").arg(m_chosenPath));
    QVERIFY(!QFile::exists(m_chosenPath));
}

void FlowFilesTest::exportThatFailsWritingLeavesTheOldFile()
{
#ifdef Q_OS_UNIX
    // A file-size limit makes the write itself fail, as a full disk would.
    m_chosenPath = m_home->filePath(QStringLiteral("report.json"));
    writeAll(m_chosenPath, "earlier report");
    const QString result =
        underFileSizeLimit(4096, [this] { return m_bridge->exportReport(QString(100000, QChar(u'x'))); });

    QCOMPARE(result, QStringLiteral("导出失败：写入 %1 时出错").arg(m_chosenPath));
    QCOMPARE(readAll(m_chosenPath), QByteArray("earlier report"));
    QCOMPARE(QDir(m_home->path()).entryList(QDir::Files), QStringList{QStringLiteral("report.json")});

    // Regression: a report small enough to wait in the file's buffer reached
    // the disk only as the export was committed, and a write cut short there
    // was reported exported, the truncated report in the old one's place.
    const QString small =
        underFileSizeLimit(16, [this] { return m_bridge->exportReport(QStringLiteral("{\"verdict\": \"FAIL\", \"steps\": 12}")); });
    QCOMPARE(small, QStringLiteral("导出失败：写入 %1 时出错").arg(m_chosenPath));
    QCOMPARE(readAll(m_chosenPath), QByteArray("earlier report"));
    QCOMPARE(QDir(m_home->path()).entryList(QDir::Files), QStringList{QStringLiteral("report.json")});
#else
    QSKIP("needs a file-size limit");
#endif
}

void FlowFilesTest::resultTextsInEnglish()
{
    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
    QCoreApplication::installTranslator(&english);
    auto remove = qScopeGuard([&] { QCoreApplication::removeTranslator(&english); });

    // The page tells success and cancel apart by these texts.
    QCOMPARE(m_bridge->saveFlow(flowJson(QStringLiteral("w")), QStringLiteral("W")), QStringLiteral("Saved"));
    QCOMPARE(m_bridge->saveFlowNamed(flowJson(QStringLiteral("n")), QStringLiteral("N")), QStringLiteral("Saved"));
    QCOMPARE(m_bridge->saveFlowNamed(flowJson(QStringLiteral("n")), QString()), QStringLiteral("Flow name is empty"));
    QCOMPARE(m_bridge->saveFlowNamed(QStringLiteral("[]"), QStringLiteral("N")), QStringLiteral("Failed to parse flow JSON"));
    QCOMPARE(m_bridge->saveFlowNamed(flowJson(QStringLiteral("n")), QString(81, QChar(u'x'))),
             QStringLiteral("Flow name is too long: at most 80 characters"));
    QCOMPARE(m_bridge->saveFlow(chainedFlowText(1025), QStringLiteral("W")),
             QStringLiteral("Flow is nested too deeply: too many blocks chained or nested; split it into several "
                            "“Start flow” stacks"));
    writeObject(flowsPath(QStringLiteral("index.json")), {{QStringLiteral("nextId"), 1e9}});
    QCOMPARE(m_bridge->saveFlowNamed(flowJson(QStringLiteral("n")), QStringLiteral("New")),
             QStringLiteral("Cannot save a new flow: no flow file numbers are left (nextId in flows/index.json is "
                            "above 999999999)"));
    QCOMPARE(m_bridge->exportReport(QStringLiteral("{}")), QStringLiteral("Export canceled"));
    QCOMPARE(m_chooserCalls.at(0), QStringLiteral("Export Run Report"));
    QCOMPARE(m_chooserCalls.at(2), QStringLiteral("JSON Files (*.json)"));
    m_chosenPath = m_home->filePath(QStringLiteral("r.json"));
    QCOMPARE(m_bridge->exportReport(QStringLiteral("{}")), QStringLiteral("Exported to %1").arg(m_chosenPath));
    m_chosenPath = m_home->filePath(QStringLiteral("missing/r.json"));
    QCOMPARE(m_bridge->exportReport(QStringLiteral("{}")), QStringLiteral("Export failed: cannot write %1").arg(m_chosenPath));
}

QTEST_GUILESS_MAIN(FlowFilesTest)
#include "tst_flowfiles.moc"
