/*
 * Pins the values and the reading rules of ThemeTokens: its built-in defaults, the token file
 * compiled in as a resource, and how unusable or partial files are treated. Most tests build an
 * object of their own, from the resource path, from JSON that writeFile() puts into a temporary
 * directory, or from a path where no file exists. They then compare the getters and the map from
 * themeMap(), which flattens colours, sizes and fonts under single keys. Tables that pair JSON
 * keys with pointers to getters let one loop compare the file with the defaults. The shared
 * instance() serves just the last two tests.
 */
#include "ThemeTokens.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using ColorAccessor = QColor (ThemeTokens::*)(bool) const;
using MetricAccessor = int (ThemeTokens::*)() const;

// Ties a colour's key in the JSON file to the getter that returns it. The getter takes the dark
// flag, so one entry covers both palettes.
struct NamedColor
{
    // Doubles as the failure message, so a failed check names the missing key.
    const char *name;
    ColorAccessor accessor;
};

// A new colour getter needs a row here, or shippedFileHoldsEveryDefault() will not compare it. The
// trace colours are not in the table because their getter also takes an index and does not fit
// ColorAccessor.
const NamedColor kColorAccessors[] = {
    {"accent", &ThemeTokens::accent},           {"accentHover", &ThemeTokens::accentHover},
    {"accentPressed", &ThemeTokens::accentPressed}, {"accentSoft", &ThemeTokens::accentSoft},
    {"background", &ThemeTokens::background},   {"border", &ThemeTokens::border},
    {"borderStrong", &ThemeTokens::borderStrong}, {"error", &ThemeTokens::error},
    {"errorText", &ThemeTokens::errorText},     {"gridMajor", &ThemeTokens::gridMajor},
    {"gridMinor", &ThemeTokens::gridMinor},     {"primaryText", &ThemeTokens::primaryText},
    {"selection", &ThemeTokens::selection},     {"success", &ThemeTokens::success},
    {"successText", &ThemeTokens::successText}, {"surface", &ThemeTokens::surface},
    {"surfaceRaised", &ThemeTokens::surfaceRaised}, {"surfaceSunken", &ThemeTokens::surfaceSunken},
    {"switchThumbOff", &ThemeTokens::switchThumbOff},
    {"tableGridline", &ThemeTokens::tableGridline}, {"text", &ThemeTokens::text},
    {"textDisabled", &ThemeTokens::textDisabled}, {"textSecondary", &ThemeTokens::textSecondary},
    {"warning", &ThemeTokens::warning},         {"warningText", &ThemeTokens::warningText},
    {"waveSurface", &ThemeTokens::waveSurface},
    {"onFill", &ThemeTokens::onFill},           {"onBorder", &ThemeTokens::onBorder},
    {"offFill", &ThemeTokens::offFill},         {"offBorder", &ThemeTokens::offBorder},
    {"playhead", &ThemeTokens::playhead},       {"playheadMarker", &ThemeTokens::playheadMarker},
};

// Ties a size or duration to its place in the file. Metrics lie in groups at the root of the JSON,
// outside the light and dark palettes, so their getters take no dark flag.
struct NamedMetric
{
    const char *group;
    const char *key;
    MetricAccessor accessor;
    // The value the shipped file has to yield, written out here rather than read from a default
    // object, so changing a metric in the file means changing it here too.
    int fallback;
};

// A key is unique only within its group: rowHeight is 32 under "device" and 36 under "schedule",
// each with its own getter.
const NamedMetric kMetrics[] = {
    {"about", "linkTileMinHeight", &ThemeTokens::aboutLinkTileMinHeight, 88},
    {"about", "supportMinWidth", &ThemeTokens::aboutSupportMinWidth, 280},
    {"console", "channelRowHeight", &ThemeTokens::consoleChannelRowHeight, 92},
    {"console", "feedbackDurationMs", &ThemeTokens::consoleFeedbackDurationMs, 3000},
    {"console", "lineRowHeight", &ThemeTokens::consoleLineRowHeight, 32},
    {"console", "railMaxWidth", &ThemeTokens::consoleRailMaxWidth, 288},
    {"console", "railMinWidth", &ThemeTokens::consoleRailMinWidth, 248},
    {"console", "readoutFontSize", &ThemeTokens::consoleReadoutFontSize, 32},
    {"console", "waveLaneHeight", &ThemeTokens::consoleWaveLaneHeight, 84},
    {"control", "tableRowHeight", &ThemeTokens::controlTableRowHeight, 32},
    {"device", "dangerButtonHeight", &ThemeTokens::deviceDangerButtonHeight, 36},
    {"device", "inspectorMinWidth", &ThemeTokens::deviceInspectorMinWidth, 320},
    {"device", "inspectorWidth", &ThemeTokens::deviceInspectorWidth, 360},
    {"device", "progressHeight", &ThemeTokens::deviceProgressHeight, 4},
    {"device", "rowHeight", &ThemeTokens::deviceRowHeight, 32},
    {"device", "tileGap", &ThemeTokens::deviceTileGap, 16},
    {"log", "headerGroupHeight", &ThemeTokens::logHeaderGroupHeight, 28},
    {"log", "headerMetricHeight", &ThemeTokens::logHeaderMetricHeight, 28},
    {"log", "recentChipHeight", &ThemeTokens::logRecentChipHeight, 32},
    {"log", "recentStripHeight", &ThemeTokens::logRecentStripHeight, 56},
    {"log", "timeColumnWidth", &ThemeTokens::logTimeColumnWidth, 180},
    {"log", "toastDurationMs", &ThemeTokens::logToastDurationMs, 2600},
    {"log", "valueColumnMinWidth", &ThemeTokens::logValueColumnMinWidth, 44},
    {"schedule", "dialogTypeWidth", &ThemeTokens::scheduleDialogTypeWidth, 200},
    {"schedule", "inspectorMaxWidth", &ThemeTokens::scheduleInspectorMaxWidth, 360},
    {"schedule", "inspectorMinWidth", &ThemeTokens::scheduleInspectorMinWidth, 320},
    {"schedule", "recordsHeight", &ThemeTokens::scheduleRecordsHeight, 220},
    {"schedule", "rowHeight", &ThemeTokens::scheduleRowHeight, 36},
    {"schedule", "summaryHeight", &ThemeTokens::scheduleSummaryHeight, 40},
    {"spaceSemantic", "betweenGroups", &ThemeTokens::spaceBetweenGroups, 16},
    {"spaceSemantic", "betweenSameGroup", &ThemeTokens::spaceBetweenSameGroup, 8},
    {"spaceSemantic", "betweenSections", &ThemeTokens::spaceBetweenSections, 32},
    {"spaceSemantic", "windowContentMargin", &ThemeTokens::spaceWindowContentMargin, 24},
    {"timeline", "drawerWidth", &ThemeTokens::drawerWidth, 360},
    {"timeline", "laneHeight", &ThemeTokens::laneHeight, 36},
    {"timeline", "railMaxWidth", &ThemeTokens::railMaxWidth, 260},
    {"timeline", "railMinWidth", &ThemeTokens::railMinWidth, 160},
    {"timeline", "railWidth", &ThemeTokens::railWidth, 200},
    {"timeline", "segmentGap", &ThemeTokens::segmentGap, 6},
    {"timeline", "segmentHeight", &ThemeTokens::segmentHeight, 24},
    {"timeline", "workbenchCollapsed", &ThemeTokens::workbenchCollapsed, 40},
    {"timeline", "workbenchExpanded", &ThemeTokens::workbenchExpanded, 200},
};

// Keys of themeMap() that must hold a readable colour. Some, such as "primary" and the cat_ keys,
// have no row in kColorAccessors, so this list is what covers them as a group.
const char *const kThemeMapColorKeys[] = {
    "background", "surface", "surfaceRaised", "surfaceSunken", "border", "borderStrong",
    "tableGridline", "text", "textSecondary", "textDisabled", "selection", "accent", "accentSoft",
    "accentHover", "accentPressed", "primary", "primaryHover", "primaryPressed", "primaryText",
    "success", "warning", "error", "successText", "warningText", "errorText", "info", "gridMinor",
    "overlay", "blockSurface", "blockBorder", "blockSelected", "drawerShadow", "cat_flow",
    "cat_action", "cat_time", "cat_acquire", "cat_logic", "cat_verdict"};

} // namespace

class TestThemeTokens : public QObject
{
    Q_OBJECT

private:
    // Holds the written files for as long as the test object lives and deletes them with it.
    QTemporaryDir m_dir;
    // Counted up before each use, so the first file is tokens1.json and no data row reuses the
    // file of an earlier one.
    int m_fileCount = 0;

    // Returns the path of a new file holding content. The QFile is closed as the function returns,
    // which flushes the data before the caller can open the path.
    QString writeFile(const QByteArray &content)
    {
        const QString path = m_dir.filePath(QStringLiteral("tokens%1.json").arg(++m_fileCount));
        QFile file(path);
        // QVERIFY returns without a value and so cannot be used in a function with a result;
        // qFatal ends the run instead.
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        file.write(content);
        return path;
    }

    // The object is written out as text and parsed again by ThemeTokens, so a test value takes the
    // same way in as one from a real file.
    std::unique_ptr<ThemeTokens> fromJson(const QJsonObject &root)
    {
        return std::make_unique<ThemeTokens>(writeFile(QJsonDocument(root).toJson()));
    }

    // Built-in values only: writeFile() names its files "tokens" plus a number, so this name never
    // exists in the directory.
    ThemeTokens defaults() { return ThemeTokens(m_dir.filePath(QStringLiteral("absent.json"))); }

private slots:
    // Qt Test calls this before the other tests and skips them if it fails, so they can rely on
    // the directory.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void shippedFileIsCompiledIn()
    {
        // Has to be asked directly. A missing file yields the defaults without an error, so a test
        // that merely compares the shipped values with the defaults would pass without the
        // resource.
        QVERIFY(QFile::exists(QStringLiteral(":/style/tokens.json")));
    }

    // The token file holds exactly the built-in values, key by key: a token
    // missing from the file or differing from the default fails here.
    void shippedFileHoldsEveryDefault()
    {
        QFile file(QStringLiteral(":/style/tokens.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file is also parsed here on its own, because a ThemeTokens object cannot tell
        // whether a value came from the file or from the default that stands in for a missing key.
        const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
        const ThemeTokens shipped(QStringLiteral(":/style/tokens.json"));
        const ThemeTokens builtIn = defaults();

        for (bool dark : {false, true}) {
            const QJsonObject palette = root.value(dark ? "dark" : "light").toObject();
            for (const NamedColor &c : kColorAccessors) {
                // A colour may lie directly in the palette or in the "timeline" object inside it.
                // If that object is missing, toObject() gives an empty one and the key counts as
                // absent.
                const bool timeline = palette.value("timeline").toObject().contains(c.name);
                QVERIFY2(palette.contains(c.name) || timeline, c.name);
                // The inner parentheses are needed because a call binds tighter than the .*
                // operator.
                QCOMPARE((shipped.*c.accessor)(dark), (builtIn.*c.accessor)(dark));
            }
            // The index counts from 0 and the keys from 1: trace(0) belongs to "trace1" and
            // trace(3) to "trace4".
            for (int i = 0; i < 4; ++i) {
                QVERIFY(palette.contains(QStringLiteral("trace%1").arg(i + 1)));
                QCOMPARE(shipped.trace(i, dark), builtIn.trace(i, dark));
            }
        }
        for (const NamedMetric &m : kMetrics) {
            QVERIFY2(root.value(m.group).toObject().contains(m.key), m.key);
            // Checked after the presence of the key, so a default standing in for a missing entry
            // cannot pass as the file's value.
            QCOMPARE((shipped.*m.accessor)(), m.fallback);
        }
        QCOMPARE(shipped.monoFamily(), QStringLiteral("Cascadia Mono"));
    }

    // Before the mend the defaults wrote the translucent colours alpha first
    // ("#660b0f1a") while the file gave "#0b0f1a66": with the file missing, the
    // page got another colour. Both now agree; only the font list differs.
    void themeMapFromDefaultsMatchesShippedFile()
    {
        const ThemeTokens shipped(QStringLiteral(":/style/tokens.json"));
        const ThemeTokens builtIn = defaults();
        for (bool dark : {false, true}) {
            QVariantMap fromFile = shipped.themeMap(dark);
            QVariantMap fromDefaults = builtIn.themeMap(dark);
            // A new entry in the map has to be counted here. The size of the map from the defaults
            // follows from the full comparison below.
            QCOMPARE(fromFile.size(), 54);
            QCOMPARE(fromDefaults.value("fontFamily").toString(),
                     QStringLiteral("\"Microsoft YaHei UI\", \"Microsoft YaHei\", sans-serif"));
            QCOMPARE(fromFile.value("fontFamily").toString(),
                     QStringLiteral("\"Microsoft YaHei UI\", \"Microsoft YaHei\", \"PingFang SC\", "
                                    "\"Noto Sans SC\", sans-serif"));
            // The two font lists differ on purpose and were checked above. They are taken out of
            // these copies so that the remaining 53 entries can be compared in one step, keys and
            // values together.
            fromFile.remove("fontFamily");
            fromDefaults.remove("fontFamily");
            QCOMPARE(fromDefaults, fromFile);
        }
        QCOMPARE(builtIn.themeMap(false).value("overlay").toString(), QStringLiteral("#0b0f1a66"));
    }

    void themeMapOfShippedFile()
    {
        const ThemeTokens shipped(QStringLiteral(":/style/tokens.json"));
        const QVariantMap dark = shipped.themeMap(true);
        QCOMPARE(dark.value("theme").toString(), QStringLiteral("dark"));
        QCOMPARE(dark.value("background").toString(), QStringLiteral("#15181e"));
        QCOMPARE(dark.value("overlay").toString(), QStringLiteral("#00000099"));
        QCOMPARE(dark.value("drawerShadow").toString(), QStringLiteral("#00000066"));
        QCOMPARE(dark.value("cat_flow").toString(), QStringLiteral("#2dd4bf"));
        // Not the value of the drawerWidth() getter, which is 360 from the "timeline" group; the
        // map uses the same name for another size.
        QCOMPARE(dark.value("drawerWidth").toInt(), 460);
        QCOMPARE(dark.value("controlHeight").toInt(), 32);
        QCOMPARE(dark.value("monoFamily").toString(), QStringLiteral("Cascadia Mono"));
        // These two colours have getters but are kept out of the map.
        QVERIFY(!dark.contains("waveSurface") && !dark.contains("gridMajor"));

        const QVariantMap light = shipped.themeMap(false);
        QCOMPARE(light.value("theme").toString(), QStringLiteral("light"));
        QCOMPARE(light.value("overlay").toString(), QStringLiteral("#0b0f1a66"));
        QCOMPARE(light.value("drawerShadow").toString(), QStringLiteral("#0b0f1a26"));
        QCOMPARE(light.value("successText").toString(), QStringLiteral("#166534"));
        QCOMPARE(light.value("cat_verdict").toString(), QStringLiteral("#475569"));
        QCOMPARE(light.value("radiusControl").toInt(), 6);
        QCOMPARE(light.value("radiusCard").toInt(), 8);
        QCOMPARE(light.value("focusRingWidth").toInt(), 2);
        QCOMPARE(light.value("categoryAccentWidth").toInt(), 4);
        for (const char *key : kThemeMapColorKeys) {
            // A key missing from the map gives an empty text, which is no colour name, so the loop
            // checks presence as well as form. For eight digits it does not check which end holds
            // the alpha; the exact comparisons above do that.
            const QString value = light.value(key).toString();
            QVERIFY2(QColor::isValidColorName(value), key);
        }
    }

    void unusableFileGivesDefaults_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Tells a file that does not exist from one that exists but is empty; the content column
        // is ignored when this is true.
        QTest::addColumn<bool>("absent");
        QTest::newRow("missing") << QByteArray() << true;
        // The braces are never closed, yet a complete accent stands before the break. It must not
        // be used: the light accent has to stay teal and not turn red.
        QTest::newRow("malformed") << QByteArray("{\"light\": {\"accent\": \"#FF0000\"") << false;
        // Valid JSON whose root is an array. The object inside it must not be searched for tokens.
        QTest::newRow("array") << QByteArray("[{\"light\": {\"accent\": \"#FF0000\"}}]") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void unusableFileGivesDefaults()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, absent);
        const ThemeTokens tokens = absent ? defaults() : ThemeTokens(writeFile(content));
        // The values are picked from different kinds of token: palette colours of both themes, a
        // timeline colour, a trace, metrics, a font and map entries. A reading error that spoils
        // one kind alone is noticed too.
        QCOMPARE(tokens.accent(false), QColor(0x0F, 0x76, 0x6E));
        QCOMPARE(tokens.accent(true), QColor(0x2D, 0xD4, 0xBF));
        QCOMPARE(tokens.errorText(true), QColor(248, 113, 113));
        QCOMPARE(tokens.playhead(false), QColor(0x0F, 0x76, 0x6E));
        QCOMPARE(tokens.trace(3, true), QColor(0xFB, 0xBF, 0x24));
        QCOMPARE(tokens.laneHeight(), 36);
        QCOMPARE(tokens.spaceWindowContentMargin(), 24);
        QCOMPARE(tokens.monoFamily(), QStringLiteral("Cascadia Mono"));
        QCOMPARE(tokens.themeMap(true).value("drawerShadow").toString(), QStringLiteral("#00000066"));
        QCOMPARE(tokens.themeMap(false).value("radiusControl").toInt(), 6);
    }

    // A file that sets a few tokens leaves all others, and the other palette, at their defaults.
    void partialFileKeepsOtherDefaults()
    {
        // Each level is set in part: one colour of the light palette, one in its timeline object
        // and one console metric. The "timeline" at the root is the metric group, not the
        // palette's object of that name, and has the wrong type here.
        const auto tokens = fromJson(QJsonObject{
            {"light", QJsonObject{{"accent", "#123456"},
                                  {"timeline", QJsonObject{{"onFill", "#010203"}}}}},
            {"console", QJsonObject{{"channelRowHeight", 100}}},
            {"timeline", "not an object"},
        });
        QCOMPARE(tokens->accent(false), QColor(0x12, 0x34, 0x56));
        QCOMPARE(tokens->accent(true), QColor(0x2D, 0xD4, 0xBF));
        QCOMPARE(tokens->surface(false), QColor(Qt::white));
        QCOMPARE(tokens->onFill(false), QColor(1, 2, 3));
        // onBorder lies beside onFill, so a timeline object that is present but incomplete must
        // not blank its other colours.
        QCOMPARE(tokens->onBorder(false), QColor(0x0F, 0x76, 0x6E));
        QCOMPARE(tokens->consoleChannelRowHeight(), 100);
        QCOMPARE(tokens->consoleLineRowHeight(), 32);
        // A group that is not an object counts as missing, so its metrics keep their defaults.
        QCOMPARE(tokens->laneHeight(), 36);
        // The map shows the accent from the file, while cat_action, which the file does not set,
        // keeps its default.
        QCOMPARE(tokens->themeMap(false).value("accent").toString(), QStringLiteral("#123456"));
        QCOMPARE(tokens->themeMap(false).value("cat_action").toString(), QStringLiteral("#b45309"));
    }

    void colorLookup_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QColor>("expected");
        // The default of the light accent, the token this test sets, so rows expecting it show
        // that the value was refused.
        const QColor fallback(0x0F, 0x76, 0x6E);
        QTest::newRow("empty text") << QJsonValue("") << fallback;
        QTest::newRow("no colour") << QJsonValue("tealish") << fallback;
        QTest::newRow("number") << QJsonValue(15) << fallback;
        QTest::newRow("bad hex") << QJsonValue("#12345G") << fallback;
        QTest::newRow("bad eight digits") << QJsonValue("#FF00000G") << fallback;
        QTest::newRow("svg name") << QJsonValue("red") << QColor(255, 0, 0);
        QTest::newRow("short hex") << QJsonValue("#F00") << QColor(255, 0, 0);
        // The digits are read as red, green, blue, alpha: FF, 00, 00 and 80, which is 128. Qt's
        // own reading puts the alpha first and would give an opaque dark blue, (0, 0, 128).
        QTest::newRow("eight digits, alpha last") << QJsonValue("#FF000080") << QColor(255, 0, 0, 128);
        QTest::newRow("eight digits, lower case") << QJsonValue("#0b0f1a66") << QColor(11, 15, 26, 102);
    }

    void colorLookup()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QColor, expected);
        const auto tokens = fromJson(QJsonObject{{"light", QJsonObject{{"accent", value}}}});
        const QColor got = tokens->accent(false);
        QCOMPARE(got, expected);
        QCOMPARE(got.alpha(), expected.alpha());
    }

    // Translucent colours keep one digit order from the file to the page.
    void eightDigitColoursRoundTripThroughThemeMap()
    {
        // The shadow is read from the "automation" object inside the palette but appears in the
        // map under its bare key. The digits come back in lower case, so AABBCC80 in the file
        // becomes aabbcc80.
        const auto tokens = fromJson(QJsonObject{
            {"light", QJsonObject{{"overlay", "#11223344"},
                                  {"automation", QJsonObject{{"drawerShadow", "#AABBCC80"}}}}}});
        const QVariantMap map = tokens->themeMap(false);
        QCOMPARE(map.value("overlay").toString(), QStringLiteral("#11223344"));
        QCOMPARE(map.value("drawerShadow").toString(), QStringLiteral("#aabbcc80"));
    }

    void traceIndex_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("0") << 0 << QColor(1, 1, 1);
        // The index wraps around the four traces: 5 leaves 1 after division by 4, which is trace2.
        QTest::newRow("5") << 5 << QColor(2, 2, 2);
        // Negative indexes wrap as well, counting back from the end: -1 is trace4 and -4 is trace1
        // again. A plain % would keep the minus sign in C++, so the getter must not rely on it
        // alone.
        QTest::newRow("-1") << -1 << QColor(4, 4, 4);
        QTest::newRow("-4") << -4 << QColor(1, 1, 1);
    }

    void traceIndex()
    {
        QFETCH(int, index);
        QFETCH(QColor, expected);
        const auto tokens = fromJson(QJsonObject{
            {"dark", QJsonObject{{"trace1", "#010101"}, {"trace2", "#020202"},
                                 {"trace3", "#030303"}, {"trace4", "#040404"}}}});
        QCOMPARE(tokens->trace(index, true), expected);
        // The same wrapping without a file: -1 gives the built-in fourth trace of the light
        // palette.
        QCOMPARE(defaults().trace(-1, false), QColor(0xB4, 0x53, 0x09));
    }

    // One input is put through three rules. The row height must be above zero, so 0 and -3 give
    // the default 92. The gap may be zero but not negative, so 0 stays and -3 gives 16. The radius
    // takes any whole number that fits, even -3.
    void metricRule_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<int>("rowHeight");
        QTest::addColumn<int>("betweenGroups");
        QTest::addColumn<int>("radiusControl");
        QTest::newRow("zero") << QJsonValue(0) << 92 << 0 << 0;
        QTest::newRow("negative") << QJsonValue(-3) << 92 << 16 << -3;
        // A fraction is refused under each rule, not cut down to 12.
        QTest::newRow("fraction") << QJsonValue(12.5) << 92 << 16 << 6;
        QTest::newRow("text") << QJsonValue("92") << 92 << 16 << 6;
        // Beyond the range of int, whose largest value is 2147483647 on the usual platforms; the
        // default is used instead of a clamped number.
        QTest::newRow("too large") << QJsonValue(1e12) << 92 << 16 << 6;
        QTest::newRow("positive") << QJsonValue(100) << 100 << 100 << 100;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << 92 << 16 << 6;
    }

    void metricRule()
    {
        QFETCH(QJsonValue, value);
        QFETCH(int, rowHeight);
        QFETCH(int, betweenGroups);
        QFETCH(int, radiusControl);
        QJsonObject root;
        // For the "missing" row the groups are left out altogether, so an absent group is tested
        // and not merely an absent key.
        if (!value.isUndefined()) {
            root.insert("console", QJsonObject{{"channelRowHeight", value}});
            root.insert("spaceSemantic", QJsonObject{{"betweenGroups", value}});
            root.insert("radius", QJsonObject{{"control", value}});
            root.insert("automation", QJsonObject{{"shelfHeight", value}});
        }
        const auto tokens = fromJson(root);
        QCOMPARE(tokens->consoleChannelRowHeight(), rowHeight);
        QCOMPARE(tokens->spaceBetweenGroups(), betweenGroups);
        const QVariantMap map = tokens->themeMap(false);
        QCOMPARE(map.value("radiusControl").toInt(), radiusControl);
        // The automation sizes follow the metric rule, not the pass-through one.
        QCOMPARE(map.value("shelfHeight").toInt(), rowHeight == 92 ? 112 : rowHeight);
    }

    void monoFamily_data()
    {
        QTest::addColumn<QString>("monoFamily");
        QTest::addColumn<QString>("expected");
        // The family is taken from the first quoted name of the list, so a name without quotes is
        // not found and the default is used.
        QTest::newRow("bare word") << "Consolas" << "Cascadia Mono";
        QTest::newRow("quoted first") << "\"Consolas\", monospace" << "Consolas";
        // The first pair of quotes decides even when it is empty; the search does not go on to
        // "Consolas".
        QTest::newRow("empty quotes") << "\"\", \"Consolas\"" << "Cascadia Mono";
        QTest::newRow("unclosed") << "\"Consolas" << "Cascadia Mono";
        // The unquoted word in front is passed over, and the first quoted name wins over the
        // second.
        QTest::newRow("second quoted") << "monospace, \"Fira Code\", \"Consolas\"" << "Fira Code";
    }

    void monoFamily()
    {
        QFETCH(QString, monoFamily);
        QFETCH(QString, expected);
        const auto tokens = fromJson(QJsonObject{{"font", QJsonObject{{"monoFamily", monoFamily}}}});
        QCOMPARE(tokens->monoFamily(), expected);
        // The page gets the single chosen name too, unlike fontFamily, which is handed over as a
        // whole list.
        QCOMPARE(tokens->themeMap(false).value("monoFamily").toString(), expected);
    }

    void fixedValues()
    {
        const ThemeTokens &tokens = ThemeTokens::instance();
        // The parentheses around the list keep the macro from splitting it at its comma.
        QCOMPARE(tokens.minorDash(), (QList<qreal>{2.0, 2.0}));
        QCOMPARE(tokens.waveLabelPixelSize(), 12);
        // Compares addresses: repeated calls must return the same object, not an equal copy.
        QCOMPARE(&ThemeTokens::instance(), &tokens);
    }

    void comboBoxStyleSheet()
    {
        const QString sheet = ThemeTokens::instance().comboBoxStyleSheet(false);
        QVERIFY(sheet.startsWith(
            "QComboBox { color: #1f2430; background: #ffffff; border: 1px solid #aeb5c1;"));
        // The text must close with this rule, so a rule added to the end of the sheet fails here.
        QVERIFY(sheet.endsWith("QLabel#statsHeader { color: #5a6072; }"));
        const QColor accent(0x0F, 0x76, 0x6E);
        // Both %1 places are filled with one colour. Under hover the accent is darkened by the
        // factor 1.15, which takes its green channel from 118 to about 103; pressed uses 1.3 and
        // gives about 91.
        QVERIFY(sheet.contains(QStringLiteral(":checked:hover { background: %1; border-color: %1; }")
                                   .arg(accent.darker(115).name())));
        QVERIFY(sheet.contains(QStringLiteral(":checked:pressed { background: %1; border-color: %1; }")
                                   .arg(accent.darker(130).name())));
        // A percent sign left in the text means a placeholder that got no value. For the same
        // reason the sheet cannot use percentages of its own while this check stands.
        QVERIFY(!sheet.contains(QLatin1Char('%')));
    }
};

// Colours and JSON need no window, so this test runs with a QCoreApplication and needs no display,
// unlike the widget tests, which use QTEST_MAIN.
QTEST_GUILESS_MAIN(TestThemeTokens)
#include "tst_themetokens.moc"
