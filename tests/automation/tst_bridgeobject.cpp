// The bridge driven from C++: the tag table and scripts, the registry and
// channel queries, flow checks and runs with the executor's signals relayed,
// the USB and channel-state questions, theme and language. The same object
// over a real web channel is tst_bridgechannel; the flow files tst_flowfiles.
#include "BridgeObject.h"
#include "DeviceManager.h"
#include "FlowTestSupport.h"
#include "TagDatabase.h"
#include "UsbChannelInfo.h"

#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

// Upper bound for waiting on a run's signal. QSignalSpy::wait() returns as soon as the signal
// arrives, so a passing test spends only the time the run takes; the ten seconds are used up only
// when something fails.
constexpr int kRunWaitMs = 10000;

// Compared as a whole line of programOutput and also counted by value in
// aScriptCannotStartAnother(), where the number of matches in a row decides how many log warnings
// are expected. A row that spelled the refusal differently would announce too few.
const QString kRefusedScript = QStringLiteral("脚本错误: 已有脚本在运行，本次调用已拒绝");

// Each refused script is logged.
void expectRefusalLogged()
{
    // One call stands for one message: Qt Test fails a test whose announced message does not
    // arrive. Call this once per expected refusal, and before the script runs.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[脚本\\] 已有脚本在运行")));
}

// Turns a fixture's name into the JSON text that checkFlow(), runFlow() and runFlowStep() take.
// Tests that need a changed flow edit the object from flowFixture() first and call flowText()
// themselves.
QString fixtureText(const QString &name)
{
    return flowText(flowFixture(name));
}

// Builds a registry entry only. The channel count is a number in that entry and creates no
// channels in a TagDatabase; addHub() does that separately, so a test can have a device in one and
// not in the other.
Device hub(const QString &id, const QString &name, int channels, bool measures, bool dataLine)
{
    Device device;
    device.id = id;
    device.name = name;
    // Fixed for all devices made here; registryAndChannelQueries() expects this exact text in the
    // map of the first device.
    device.model = QStringLiteral("CDC 串口设备");
    device.channelCount = channels;
    device.supportsMeasurement = measures;
    device.supportsDataLine = dataLine;
    return device;
}

} // namespace

// Qt Test calls the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name. The class has no fields: each test builds its own bridge and models, so
// tags, language and active device do not carry over from one test to the next.
class BridgeObjectTest : public QObject
{
    Q_OBJECT

private slots:
    void languageIsEnOrZhAndAnnouncedOnChange();
    void themeFollowsTheDarkFlag();
    void activeDeviceIsLogged();

    void tagTableReadsWritesAndAnnounces();
    void tagValuesAreBoundedHoweverNested_data();
    void tagValuesAreBoundedHoweverNested();
    void aScriptsHugeTagIsRefusedAtOnce();
    void tagTableKeepsABoundedNumberOfTags();
    void tagsShareTheTablesRoom();
    void logReachesThePage();
    void runProgram_data();
    void runProgram();
    void endlessScriptIsInterrupted_data();
    void endlessScriptIsInterrupted();
    void scriptLeavesAParentlessBridgeAlive();
    void aScriptCannotStartAnother_data();
    void aScriptCannotStartAnother();
    void aCallAfterAScriptHasEndedRuns();
    void textsAboveTheirLimitAreRefusedUnread();

    void registryAndChannelQueries();
    void queriesWithoutModelsGiveEmptyValues();
    void channelChangesAreRelayed();

    void checkFlow_data();
    void checkFlow();
    void refusedRunsSayWhyOnceAndStartNothing_data();
    void refusedRunsSayWhyOnceAndStartNothing();
    void runOnTheActiveDeviceWithSignalsRelayed();
    void steppedRunAndRunControl();
    void safetyPowerOffDuringARunStopsItAndSwitchesOff();

    void usbMatched_data();
    void usbMatched();
    void channelStateIs_data();
    void channelStateIs();
};

void BridgeObjectTest::languageIsEnOrZhAndAnnouncedOnChange()
{
    // Both models are null here and in the other tests that use neither devices nor channels;
    // language, theme, tags, scripts and flow checks work without them.
    BridgeObject bridge(nullptr, nullptr);
    QSignalSpy changed(&bridge, &BridgeObject::languageChanged);
    QCOMPARE(bridge.language(), QStringLiteral("zh"));
    // Setting the language that is already in force must stay silent, so the count is still 0.
    bridge.setLanguage(QStringLiteral("zh"));
    QCOMPARE(changed.count(), 0);
    bridge.setLanguage(QStringLiteral("en"));
    bridge.setLanguage(QStringLiteral("en"));
    // The second "en" changes nothing: two calls, one signal.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("en"));
    bridge.setLanguage(QStringLiteral("EN")); // only exactly "en" is English
    QCOMPARE(bridge.language(), QStringLiteral("zh"));
    bridge.setLanguage(QStringLiteral("fr"));
    // The two signals are zh to en and, through "EN", en back to zh. "fr" also means zh, which is
    // already in force, so it adds none.
    QCOMPARE(changed.count(), 2);
}

void BridgeObjectTest::themeFollowsTheDarkFlag()
{
    BridgeObject bridge(nullptr, nullptr);
    QCOMPARE(bridge.theme().value(QStringLiteral("theme")).toString(), QStringLiteral("light"));
    // The flag is a plain public member with no setter, so theme() has to read it at the time of
    // the call; the same bridge answers "light" before this line and "dark" after it.
    bridge.dark = true;
    QCOMPARE(bridge.theme().value(QStringLiteral("theme")).toString(), QStringLiteral("dark"));
    // Only the presence of the key is checked, so the accent colour can change without touching
    // this test.
    QVERIFY(bridge.theme().contains(QStringLiteral("accent")));
}

void BridgeObjectTest::activeDeviceIsLogged()
{
    BridgeObject bridge(nullptr, nullptr);
    // The plain-string form of ignoreMessage() matches the entire message, so the wording and the
    // device key must both be exact. The bridge has no device registry here: the key is taken and
    // logged without being looked up.
    QTest::ignoreMessage(QtInfoMsg, "[自动化] setActiveDevice -> /dev/ttyACM0");
    bridge.setActiveDevice(QStringLiteral("/dev/ttyACM0"));
}

void BridgeObjectTest::tagTableReadsWritesAndAnnounces()
{
    BridgeObject bridge(nullptr, nullptr);
    QSignalSpy changed(&bridge, &BridgeObject::tagChanged);

    // A new bridge starts with three tags, and other tests build on them: scripts read 温度_T1 and
    // 阀门_V1, and the count test starts from whatever number is already there.
    QCOMPARE(bridge.readTag(QStringLiteral("温度_T1")), QVariant(25.0));
    QCOMPARE(bridge.readTag(QStringLiteral("压力_P1")), QVariant(1.2));
    QCOMPARE(bridge.readTag(QStringLiteral("阀门_V1")), QVariant(0));
    // An absent tag reads as an invalid QVariant, which keeps it apart from a tag that holds 0, as
    // 阀门_V1 does above.
    QVERIFY(!bridge.readTag(QStringLiteral("missing")).isValid());

    // The first write replaces a value, the second creates a tag. Both go through the same call
    // and both are announced, which gives the count of 2.
    bridge.writeTag(QStringLiteral("阀门_V1"), 1);
    bridge.writeTag(QStringLiteral("新_X"), QStringLiteral("open"));
    QCOMPARE(bridge.readTag(QStringLiteral("阀门_V1")), QVariant(1));
    QCOMPARE(bridge.readTag(QStringLiteral("新_X")), QVariant(QStringLiteral("open")));
    QCOMPARE(changed.count(), 2);
    // The signal carries the name first, then the value as it was written.
    QCOMPARE(changed.at(1), (QList<QVariant>{QStringLiteral("新_X"), QStringLiteral("open")}));

    // Sorted because the test does not rely on the order of listTags(). QStringList sorts by
    // UTF-16 code unit, so the expected order is 压, 新, 温, 阀 and not an alphabetical one.
    QStringList names = bridge.listTags();
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("压力_P1"), QStringLiteral("新_X"), QStringLiteral("温度_T1"),
                                 QStringLiteral("阀门_V1")}));
}

void BridgeObjectTest::tagValuesAreBoundedHoweverNested_data()
{
    QTest::addColumn<QString>("value");   // a script expression
    QTest::addColumn<QString>("refusal"); // empty: the tag is stored

    // Regression: only a text as the whole value had a bound; an array or
    // an object holding 60 MB was stored, echoed to the page and kept.
    const QString tooLarge = QStringLiteral("标签“t”未写入：值过大，所有标签合计最多 4194304 个字符");
    // Both refusals name the tag "t", so the test has to write under exactly that name on both
    // routes.
    const QString tooDeep = QStringLiteral("标签“t”未写入：值的嵌套超过 32 层");
    QTest::newRow("nested, small") << "({a: [1, 'x', {b: true}], c: null})" << QString();
    // The text alone is as long as the limit for all tags together (4194304), so anything else
    // that is counted takes the table over it.
    QTest::newRow("a long text in an array") << "['x'.repeat(4194304)]" << tooLarge;
    QTest::newRow("a long text deep in objects") << "({a: {b: [{c: 'x'.repeat(4194304)}]}})" << tooLarge;
    QTest::newRow("a long key") << "({['k'.repeat(4194304)]: 1})" << tooLarge;
    // Five texts of 1000000 make 5000000, above 4194304, though one of them alone would fit. The
    // sizes inside a value have to be added up, not compared one by one.
    QTest::newRow("texts each within the limit") << "Array(5).fill('x'.repeat(1000000))" << tooLarge;
    // As JSON this is only 600001 characters, yet it must be refused: an item has to count for
    // more than its digits. 4194304 / 300000 is about 14, so a zero must be charged at least
    // roughly that much.
    QTest::newRow("many small items") << "Array(300000).fill(0)" << tooLarge;
    // The same for objects: with 100000 of them, each must count for about 42 or more, well above
    // the dozen characters its JSON takes.
    QTest::newRow("many small objects") << "Array.from({length: 100000}, (_, i) => ({i: i}))" << tooLarge;
    // Builds 32 arrays one inside the other, the outermost included. This row and the next mark
    // the exact edge: 32 levels are stored, 33 are refused with the depth message and not the size
    // one.
    QTest::newRow("32 levels") << "JSON.parse('['.repeat(32) + ']'.repeat(32))" << QString();
    QTest::newRow("33 levels") << "JSON.parse('['.repeat(33) + ']'.repeat(33))" << tooDeep;
}

// Each value as a script hands it over (still in its engine) and as the page
// does (parsed from the web channel's JSON).
void BridgeObjectTest::tagValuesAreBoundedHoweverNested()
{
    QFETCH(QString, value);
    QFETCH(QString, refusal);
    // This engine only turns the row's expression into JSON, the form a page would send and the
    // form the results are compared in. The script route below evaluates the expression again in
    // the bridge's own engine.
    QJSEngine engine;
    const QJSValue json = engine.evaluate(QStringLiteral("JSON.stringify(%1)").arg(value));
    // A row whose expression throws stops here and shows the engine's error text, instead of
    // failing later as a wrong tag value.
    QVERIFY2(json.isString(), qPrintable(json.toString()));
    const QJsonDocument document = QJsonDocument::fromJson(json.toString().toUtf8());
    // Holds for arrays and objects only. A row with a bare number or text at the top would come
    // out as an empty object, so values of that kind belong in other tests.
    const QJsonValue expected = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());

    // A fresh bridge for each route, so that a tag stored by the script cannot make the page's
    // route look right.
    for (const bool fromScript : {true, false}) {
        BridgeObject bridge(nullptr, nullptr);
        QSignalSpy output(&bridge, &BridgeObject::programOutput);
        QSignalSpy changed(&bridge, &BridgeObject::tagChanged);
        if (!refusal.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("[脚本] ") + refusal));
        if (fromScript)
            bridge.runProgram(QStringLiteral("bridge.writeTag('t', %1)").arg(value));
        else
            bridge.writeTag(QStringLiteral("t"), expected.toVariant());

        // A refused write is no exception to the script: it goes on and still ends with 执行完成. The
        // direct call runs no script, so it has the refusal alone, or nothing at all when the tag
        // is stored.
        QStringList said = refusal.isEmpty() ? QStringList() : QStringList{refusal};
        if (fromScript)
            said << QStringLiteral("执行完成");
        QCOMPARE(texts(output), said);
        if (refusal.isEmpty()) {
            // Kept as a plain value: a script's array read back as nothing
            // once the script and its engine had ended.
            QCOMPARE(QJsonValue::fromVariant(bridge.readTag(QStringLiteral("t"))), expected);
            // One write, one announcement, and the announced value must be as plain as the stored
            // one. Comparing both as QJsonValue leaves aside which numeric type a QVariant happens
            // to hold.
            QCOMPARE(changed.count(), 1);
            QCOMPARE(QJsonValue::fromVariant(changed.at(0).at(1)), expected);
        } else {
            // A refused write must leave no trace: the tag cannot be read, is not listed even with
            // an empty value, and is not announced to listeners.
            QVERIFY(!bridge.readTag(QStringLiteral("t")).isValid());
            QVERIFY(!bridge.listTags().contains(QStringLiteral("t")));
            QCOMPARE(changed.count(), 0);
        }
    }
}

void BridgeObjectTest::aScriptsHugeTagIsRefusedAtOnce()
{
    // Regression: this 71-character script held the window for 9.8 s, then
    // reported that it was interrupted at 5 s, though its tag was stored
    // (and echoed to the page, and kept for good: 123 MB of memory).
    BridgeObject bridge(nullptr, nullptr);
    QSignalSpy output(&bridge, &BridgeObject::programOutput);
    QSignalSpy changed(&bridge, &BridgeObject::tagChanged);
    // The text is 60 * 1024 * 1024 = 62914560 characters, 15 times the limit, built by a script
    // far below the limit on script length. The log call after the write shows that the script
    // carries on.
    const QString script = QStringLiteral("bridge.writeTag('big', ['x'.repeat(60 * 1024 * 1024)]); bridge.log('on')");
    const QString refusal = QStringLiteral("标签“big”未写入：值过大，所有标签合计最多 4194304 个字符");
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("[脚本] ") + refusal));
    bridge.runProgram(script);
    // The order matters: the refusal comes while the script runs, then its own log line, then the
    // completion. An interruption would replace the last line with an error.
    QCOMPARE(texts(output), (QStringList{refusal, QStringLiteral("on"), QStringLiteral("执行完成")}));
    QVERIFY(!bridge.readTag(QStringLiteral("big")).isValid());
    QCOMPARE(changed.count(), 0);
}

void BridgeObjectTest::tagTableKeepsABoundedNumberOfTags()
{
    BridgeObject bridge(nullptr, nullptr);
    QSignalSpy output(&bridge, &BridgeObject::programOutput);
    // Starts at the number of tags already present. With the three a new bridge has, i runs from 3
    // to 999 and writes t3 to t999, 997 tags, which fills the table to exactly 1000. That is also
    // why "t10" exists further down.
    for (qsizetype i = bridge.listTags().size(); i < BridgeObject::MaxTagCount; ++i)
        bridge.writeTag(QStringLiteral("t%1").arg(i), int(i));
    QCOMPARE(bridge.listTags().size(), BridgeObject::MaxTagCount);
    // Accepted writes say nothing on programOutput, up to and including the one that fills the
    // last place.
    QVERIFY(output.isEmpty());

    // Created after the filling, so it counts only the writes that follow.
    QSignalSpy changed(&bridge, &BridgeObject::tagChanged);
    const QString refusal = QStringLiteral("标签“one more”未写入：最多 1000 个标签");
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("[脚本] ") + refusal));
    bridge.writeTag(QStringLiteral("one more"), 1);
    QCOMPARE(texts(output), QStringList{refusal});
    QVERIFY(!bridge.readTag(QStringLiteral("one more")).isValid());
    QCOMPARE(changed.count(), 0);
    // A tag the table holds still takes a new value.
    bridge.writeTag(QStringLiteral("t10"), QStringLiteral("changed"));
    QCOMPARE(bridge.readTag(QStringLiteral("t10")), QVariant(QStringLiteral("changed")));
    // Only the replacement was announced; the refused new tag before it was not.
    QCOMPARE(changed.count(), 1);
}

void BridgeObjectTest::tagsShareTheTablesRoom()
{
    BridgeObject bridge(nullptr, nullptr);
    QSignalSpy output(&bridge, &BridgeObject::programOutput);
    // Three fifths of the room: 4194304 * 3 / 5 = 2516582 characters. One such value fits, two
    // need 5033164 and do not.
    const QString large(BridgeObject::MaxTagTableSize * 3 / 5, QLatin1Char('x'));
    bridge.writeTag(QStringLiteral("a"), large);
    // Replacing a value frees the room of the old one first.
    bridge.writeTag(QStringLiteral("a"), large);
    // Had the old value of "a" still been counted during the second write, that write would have
    // needed 5033164 and been refused.
    QVERIFY(output.isEmpty());
    const QString refusal = QStringLiteral("标签“b”未写入：值过大，所有标签合计最多 4194304 个字符");
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("[脚本] ") + refusal));
    // The text is wrapped in a list, so its size has to be found inside the value. It would fit by
    // itself; what refuses it is the room "a" takes.
    bridge.writeTag(QStringLiteral("b"), QVariantList{large});
    QCOMPARE(texts(output), QStringList{refusal});
    QVERIFY(!bridge.readTag(QStringLiteral("b")).isValid());

    // Shrinking "a" gives its room back, so the very write of "b" that was just refused now
    // succeeds.
    bridge.writeTag(QStringLiteral("a"), 1);
    bridge.writeTag(QStringLiteral("b"), QVariantList{large});
    QCOMPARE(bridge.readTag(QStringLiteral("b")), QVariant(QVariantList{large}));
    // Still the one refusal from before; neither of the last two writes added a message.
    QCOMPARE(output.size(), 1);
}

void BridgeObjectTest::logReachesThePage()
{
    BridgeObject bridge(nullptr, nullptr);
    QSignalSpy output(&bridge, &BridgeObject::programOutput);
    // Log lines and a script's results share the programOutput signal, so a listener sees them in
    // the order they happened. The text is passed on unchanged and without a prefix.
    bridge.log(QStringLiteral("第一步"));
    QCOMPARE(texts(output), QStringList{QStringLiteral("第一步")});
}

void BridgeObjectTest::runProgram_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("output");

    // The tag holds the number 0, and 'a' + 0 gives "a0" in JavaScript. The row thus shows a value
    // going from the table into a script and back out through the log.
    QTest::newRow("calls the bridge") << QStringLiteral("bridge.log('a' + bridge.readTag('阀门_V1'))")
                                      << QStringList{QStringLiteral("a0"), QStringLiteral("执行完成")};
    // No code is still a script that completes; the page gets its end line here too.
    QTest::newRow("empty") << QString() << QStringList{QStringLiteral("执行完成")};
    // What was said before the exception stays. The error line then takes the place of 执行完成, so a
    // script ends with one or the other.
    QTest::newRow("throws") << QStringLiteral("bridge.log('before'); throw new Error('boom')")
                            << QStringList{QStringLiteral("before"), QStringLiteral("脚本错误: Error: boom")};
    // The part after the prefix is worded by Qt's JavaScript parser, so a Qt with other wording
    // would need this row adjusted.
    QTest::newRow("does not parse") << QStringLiteral("1 +")
                                    << QStringList{QStringLiteral("脚本错误: SyntaxError: Expected token `numeric literal'")};
}

void BridgeObjectTest::runProgram()
{
    QFETCH(QString, code);
    QFETCH(QStringList, output);
    BridgeObject bridge(nullptr, nullptr);
    QSignalSpy spy(&bridge, &BridgeObject::programOutput);
    // runProgram() returns only when the script has ended, which is why the output can be compared
    // at once, without waiting in an event loop.
    bridge.runProgram(code);
    QCOMPARE(texts(spy), output);
}

void BridgeObjectTest::endlessScriptIsInterrupted_data()
{
    QTest::addColumn<QString>("code");
    QTest::newRow("loop") << QStringLiteral("for (;;) {}");
    // The interruption must not be something a script can catch. If it were an ordinary exception,
    // the inner catch would swallow it and the outer loop would start again.
    QTest::newRow("loop that catches") << QStringLiteral("while (true) { try { for (;;) {} } catch (e) {} }");
    // Here each turn leaves JavaScript for a C++ call and comes back, so the interruption has to
    // work across those calls as well.
    QTest::newRow("loop calling the bridge") << QStringLiteral("for (;;) { bridge.readTag('温度_T1') }");
}

void BridgeObjectTest::endlessScriptIsInterrupted()
{
    QFETCH(QString, code);
    BridgeObject bridge(nullptr, nullptr);
    // Keeps each row short and shows that the message is made from the limit in force: 200 ms is
    // reported as 0.2 秒.
    bridge.setScriptTimeLimitMs(200);
    QSignalSpy output(&bridge, &BridgeObject::programOutput);

    bridge.runProgram(code);
    // Exactly one line: an interrupted script does not also report 执行完成. runProgram() coming back
    // at all is the other half of the check.
    QCOMPARE(texts(output), QStringList{QStringLiteral("脚本错误: 运行超过 0.2 秒，已中断")});

    // The next script, right after, runs in an engine of its own, untouched
    // by the last one.
    bridge.runProgram(QStringLiteral("bridge.writeTag('after', 1)"));
    // The completion line alone would not show that the script did anything, so the tag it wrote
    // is read back from the bridge as well.
    QCOMPARE(output.last().at(0).toString(), QStringLiteral("执行完成"));
    QCOMPARE(bridge.readTag(QStringLiteral("after")), QVariant(1));
}

void BridgeObjectTest::scriptLeavesAParentlessBridgeAlive()
{
    // A script engine deletes the objects it owns when it goes, and it would
    // take a parentless object for its own.
    QPointer<BridgeObject> bridge = new BridgeObject(nullptr, nullptr);
    // The QPointer above turns null when its object is destroyed, so the QVERIFY(bridge) checks
    // below fail cleanly instead of using a deleted object.
    QSignalSpy output(bridge.data(), &BridgeObject::programOutput);
    bridge->runProgram(QStringLiteral("bridge.log('one')"));
    QVERIFY(bridge);
    bridge->runProgram(QStringLiteral("bridge.log('two')"));
    QVERIFY(bridge);
    // The second script ran on the bridge, not just a refusal of it.
    QCOMPARE(texts(output), (QStringList{QStringLiteral("one"), QStringLiteral("执行完成"), QStringLiteral("two"),
                                         QStringLiteral("执行完成")}));
    QCOMPARE(bridge->readTag(QStringLiteral("温度_T1")), QVariant(25.0));
    // No parent owns the bridge, and the engines must not have taken it, so the test has to delete
    // it itself.
    delete bridge;
}

void BridgeObjectTest::aScriptCannotStartAnother_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("output");

    const QString refused = kRefusedScript;
    // The inner call is refused on the spot, so the refusal comes before "outer". It throws
    // nothing into the outer script, which runs to its end, and "inner" does not appear.
    QTest::newRow("another script") << QStringLiteral("bridge.runProgram(\"bridge.log('inner')\"); bridge.log('outer')")
                                    << QStringList{refused, QStringLiteral("outer"), QStringLiteral("执行完成")};
    // Each level used to add an engine and a watchdog thread until the
    // program crashed.
    QTest::newRow("itself") << QStringLiteral("(function again() { bridge.runProgram('(' + again + ')()'); })()")
                            << QStringList{refused, QStringLiteral("执行完成")};
    // Each attempt is refused and reported by itself: three calls, three lines. A refusal does not
    // end the running script, nor does it let a later attempt through.
    QTest::newRow("again and again") << QStringLiteral("for (let i = 0; i < 3; ++i) bridge.runProgram('1'); bridge.log('done')")
                                     << QStringList{refused, refused, refused, QStringLiteral("done"),
                                                    QStringLiteral("执行完成")};
}

void BridgeObjectTest::aScriptCannotStartAnother()
{
    QFETCH(QString, code);
    QFETCH(QStringList, output);
    BridgeObject bridge(nullptr, nullptr);
    QSignalSpy spy(&bridge, &BridgeObject::programOutput);
    // Announces as many warnings as the row has refusals, for instance three for "again and
    // again". Too many expectations would fail the test just as a missing warning would.
    for (int i = 0; i < output.count(kRefusedScript); ++i)
        expectRefusalLogged();
    bridge.runProgram(code);
    QCOMPARE(texts(spy), output);

    // The bridge takes the next script.
    bridge.runProgram(QStringLiteral("bridge.log('next')"));
    // The spy still holds the lines of the first program; mid() skips them and leaves only what
    // the second one said.
    QCOMPARE(texts(spy).mid(output.size()), (QStringList{QStringLiteral("next"), QStringLiteral("执行完成")}));
}

// Calls were refused for as long after a script as it had taken, whether it
// had held the window or waited in a dialog: a call made after a script had
// ended was refused, and a script that opened the export's dialog blocked
// every other for as long as the dialog was open.
void BridgeObjectTest::aCallAfterAScriptHasEndedRuns()
{
    BridgeObject bridge(nullptr, nullptr);
    QSignalSpy output(&bridge, &BridgeObject::programOutput);

    // A script that keeps the window a third of a second.
    bridge.runProgram(QStringLiteral("const t = Date.now(); while (Date.now() - t < 300) {} bridge.log('held')"));
    bridge.runProgram(QStringLiteral("bridge.log('right after')"));
    QCOMPARE(texts(output), (QStringList{QStringLiteral("held"), QStringLiteral("执行完成"), QStringLiteral("right after"),
                                         QStringLiteral("执行完成")}));
    output.clear();

    // A script that opens the export's dialog: a page call that comes while
    // it is open finds the script still running; the next call after it runs.
    bridge.setSaveFileChooser([&bridge](const QString &, const QString &, const QString &) {
        // The call is queued and not made directly, so it comes in from the event loop as a call
        // from the page would. It can only be delivered while qWait() below turns that loop, when
        // the script is still inside exportReport().
        QTimer::singleShot(0, &bridge, [&bridge] { bridge.runProgram(QStringLiteral("bridge.log('meanwhile')")); });
        QTest::qWait(300); // the dialog stays open a while
        // No path chosen: exportReport() answers with 已取消导出, which the script then logs.
        return QString();
    });
    // One refusal only, for "meanwhile". The script started after the dialog has closed must run
    // without a warning.
    expectRefusalLogged();
    bridge.runProgram(QStringLiteral("bridge.log(bridge.exportReport('{}'))"));
    bridge.runProgram(QStringLiteral("bridge.log('after the dialog')"));
    // The refusal is first because it happens while exportReport() has not returned yet; the
    // script's own log line and completion follow, and then the next script.
    QCOMPARE(texts(output), (QStringList{kRefusedScript, QStringLiteral("已取消导出"), QStringLiteral("执行完成"),
                                         QStringLiteral("after the dialog"), QStringLiteral("执行完成")}));
}

void BridgeObjectTest::textsAboveTheirLimitAreRefusedUnread()
{
    BridgeObject bridge(nullptr, nullptr);
    QSignalSpy output(&bridge, &BridgeObject::programOutput);
    QSignalSpy state(&bridge, &BridgeObject::runStateChanged);
    QSignalSpy tagChanged(&bridge, &BridgeObject::tagChanged);

    // Scripts: the longest runs, one code unit more is not even parsed.
    const QString script = QStringLiteral("bridge.log('ran');");
    // Trailing blanks bring the script to exactly the longest length without changing what it
    // does, so the same program serves on both sides of the limit.
    bridge.runProgram(script.leftJustified(BridgeObject::MaxScriptLength, QLatin1Char(' ')));
    QCOMPARE(texts(output), (QStringList{QStringLiteral("ran"), QStringLiteral("执行完成")}));
    output.clear();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[脚本\\] 脚本过长")));
    bridge.runProgram(script.leftJustified(BridgeObject::MaxScriptLength + 1, QLatin1Char(' ')));
    // The message gives the actual length and the limit, 65537 and 65536. It is the only line:
    // "ran" is missing, so nothing of the script was executed.
    QCOMPARE(texts(output), QStringList{QStringLiteral("脚本错误: 脚本过长：65537 个字符，最多 65536 个")});
    output.clear();

    // Flows: a flow padded to the longest text is checked; one code unit
    // more is refused before it is parsed.
    const QString flow = fixtureText(QStringLiteral("power_pass"));
    // JSON allows blanks after the value, so the padded text is still the same valid flow, now
    // exactly 4194304 characters long.
    const QString longest = flow.leftJustified(FlowStore::MaxFlowLength, QLatin1Char(' '));
    QCOMPARE(bridge.checkFlow(longest).value(QStringLiteral("valid")), QVariant(true));
    const QString tooLong = longest + QLatin1Char(' ');
    const QString flowRefusal = QStringLiteral("流程过长：4194305 个字符，最多 4194304 个");
    const QRegularExpression flowLog(QStringLiteral("^\\[自动化\\] 流程过长"));
    // The warning is expected anew before each of the three calls, since one expectation covers
    // one message.
    QTest::ignoreMessage(QtWarningMsg, flowLog);
    // checkFlow() gives the refusal in its result, in the form of any failed check, and has no
    // blockCount because the flow was not read.
    QCOMPARE(bridge.checkFlow(tooLong), (QVariantMap{{QStringLiteral("valid"), false},
                                                     {QStringLiteral("errors"), QStringList{flowRefusal}}}));
    QTest::ignoreMessage(QtWarningMsg, flowLog);
    bridge.runFlow(tooLong);
    QTest::ignoreMessage(QtWarningMsg, flowLog);
    bridge.runFlowStep(tooLong);
    // Two lines for three refused calls: the runs report on programOutput, while checkFlow()
    // answered its caller only.
    QCOMPARE(texts(output), (QStringList{flowRefusal, flowRefusal}));
    // A refused run does not start and then stop; it gives no state change at all.
    QCOMPARE(state.count(), 0);
    output.clear();

    // A report is refused before the dialog opens.
    int chooserCalls = 0;
    // Counts its calls, so that the check below can tell a report refused up front from one that
    // was cancelled in the dialog.
    bridge.setSaveFileChooser([&chooserCalls](const QString &, const QString &, const QString &) {
        ++chooserCalls;
        return QString();
    });
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[自动化\\] 报告过长")));
    // The refusal is the return value, as the cancellation is, so the caller learns the outcome in
    // the same way.
    QCOMPARE(bridge.exportReport(QString(BridgeObject::MaxTextLength + 1, QLatin1Char('x'))),
             QStringLiteral("导出失败：报告过长（4194305 个字符，最多 4194304 个）"));
    QCOMPARE(chooserCalls, 0);

    // Other texts: log lines, tags and a device key.
    const QString text(BridgeObject::MaxTextLength + 1, QLatin1Char('x'));
    const QString textRefusal = QStringLiteral("文本过长：4194305 个字符，最多 4194304 个");
    const QRegularExpression textLog(QStringLiteral("^\\[自动化\\] 文本过长"));
    // One expected warning for each of the four calls below.
    for (int i = 0; i < 4; ++i)
        QTest::ignoreMessage(QtWarningMsg, textLog);
    bridge.log(text);
    bridge.writeTag(text, 1);
    // A text that is itself the value meets the general text limit and gets its message, not the
    // 未写入 one that names the tag. That one is for values that are too large by their contents or
    // by what the table already holds.
    bridge.writeTag(QStringLiteral("name"), text);
    bridge.setActiveDevice(text);
    // The same message four times, once for each call, with nothing to tell which text was meant.
    QCOMPARE(texts(output), QStringList(4, textRefusal));
    QCOMPARE(tagChanged.count(), 0);
    QVERIFY(!bridge.readTag(QStringLiteral("name")).isValid());
}

void BridgeObjectTest::registryAndChannelQueries()
{
    // Two separate sources feed the bridge: listDevices() reads this registry, while the channel
    // queries read the TagDatabase. The test fills them differently to show which answers come
    // from where.
    DeviceManager devices;
    devices.addDevice(hub(QStringLiteral("/dev/ttyACM0"), QStringLiteral("台架 A"), 4, true, true));
    devices.addDevice(hub(QStringLiteral("EMU-2"), QString(), 2, false, false));
    TagDatabase tags;
    // Two channels here against four in the registry entry of the same hub. listChannels() below
    // has to give 2, so it goes by the model and not by the declared count.
    addHub(tags, QStringLiteral("/dev/ttyACM0"), 2);
    tags.setPower(QStringLiteral("/dev/ttyACM0"), QStringLiteral("CH2"), true);
    // The values are all different, so a mix-up of quantities would show. 1.275 is 5.1 * 0.25; the
    // last number, 3.5, is what "energy" reads back.
    tags.setMeasurement(QStringLiteral("/dev/ttyACM0"), QStringLiteral("CH2"), 5.1, 0.25, 1.275, 3.5);

    BridgeObject bridge(&tags, &devices);
    const QVariantList list = bridge.listDevices();
    QCOMPARE(list.size(), 2);
    // The whole map is compared, so a key added to or dropped from listDevices() fails here and
    // makes a change to what the page receives visible.
    QCOMPARE(list.at(0).toMap(), (QVariantMap{{QStringLiteral("id"), QStringLiteral("/dev/ttyACM0")},
                                              {QStringLiteral("name"), QStringLiteral("台架 A")},
                                              {QStringLiteral("model"), QStringLiteral("CDC 串口设备")},
                                              {QStringLiteral("channelCount"), 4},
                                              {QStringLiteral("supportsMeasurement"), true},
                                              {QStringLiteral("supportsDataLine"), true}}));
    QCOMPARE(list.at(1).toMap().value(QStringLiteral("id")), QVariant(QStringLiteral("EMU-2")));
    QCOMPARE(list.at(1).toMap().value(QStringLiteral("supportsDataLine")), QVariant(false));

    const QVariantList channels = bridge.listChannels(QStringLiteral("/dev/ttyACM0"));
    QCOMPARE(channels.size(), 2);
    // Compared whole like the device map. The name key is there although the channel has no name,
    // so a reader need not test for it.
    QCOMPARE(channels.at(1).toMap(), (QVariantMap{{QStringLiteral("id"), QStringLiteral("CH2")},
                                                  {QStringLiteral("name"), QString()},
                                                  {QStringLiteral("online"), true},
                                                  {QStringLiteral("powerState"), QStringLiteral("ON")},
                                                  {QStringLiteral("supportsMeasurement"), true}}));
    QCOMPARE(channels.at(0).toMap().value(QStringLiteral("powerState")), QVariant(QStringLiteral("OFF")));
    QVERIFY(bridge.listChannels(QStringLiteral("EMU-2")).isEmpty()); // in the registry, not in the model

    QCOMPARE(bridge.getMeasurement(QStringLiteral("/dev/ttyACM0"), QStringLiteral("CH2"), QStringLiteral("voltage")), 5.1);
    QCOMPARE(bridge.getMeasurement(QStringLiteral("/dev/ttyACM0"), QStringLiteral("CH2"), QStringLiteral("current")), 0.25);
    QCOMPARE(bridge.getMeasurement(QStringLiteral("/dev/ttyACM0"), QStringLiteral("CH2"), QStringLiteral("energy")), 3.5);
    // Quantity names are case-sensitive, and an unknown one gives 0.0. A caller cannot tell that
    // from a measured zero.
    QCOMPARE(bridge.getMeasurement(QStringLiteral("/dev/ttyACM0"), QStringLiteral("CH2"), QStringLiteral("Voltage")), 0.0);
    QVERIFY(bridge.isChannelOn(QStringLiteral("/dev/ttyACM0"), QStringLiteral("CH2")));
    QVERIFY(!bridge.isChannelOn(QStringLiteral("/dev/ttyACM0"), QStringLiteral("CH1")));
    // The device is known to the registry but has no channels in the model; such a channel counts
    // as off.
    QVERIFY(!bridge.isChannelOn(QStringLiteral("EMU-2"), QStringLiteral("CH1")));
}

void BridgeObjectTest::queriesWithoutModelsGiveEmptyValues()
{
    BridgeObject bridge(nullptr, nullptr);
    QVERIFY(bridge.listDevices().isEmpty());
    QVERIFY(bridge.listChannels(QStringLiteral("dev")).isEmpty());
    QCOMPARE(bridge.getMeasurement(QStringLiteral("dev"), QStringLiteral("CH1"), QStringLiteral("voltage")), 0.0);
    QVERIFY(!bridge.isChannelOn(QStringLiteral("dev"), QStringLiteral("CH1")));
    // Even "any" asks for a device that is present, so without a model there is no match.
    QVERIFY(!bridge.usbMatched(QStringLiteral("CH1"), QStringLiteral("any"), QString()));
    // Without a model the answer is false even for "off". This differs from a channel the model
    // does not know, which channelStateIs() below counts as off.
    QVERIFY(!bridge.channelStateIs(QStringLiteral("CH1"), QStringLiteral("off")));
    // Runs and the emergency off have nothing to switch, and nothing breaks.
    QSignalSpy report(&bridge, &BridgeObject::reportReady);
    bridge.safetyPowerOff();
    bridge.runFlow(fixtureText(QStringLiteral("power_pass")));
    // The run still goes through to its report. Only that is checked, not the verdict it reached.
    QVERIFY(report.wait(kRunWaitMs));
}

void BridgeObjectTest::channelChangesAreRelayed()
{
    TagDatabase tags;
    // The hub is added before the bridge and its spy exist, so setting it up does not add to the
    // count below.
    addHub(tags);
    BridgeObject bridge(&tags, nullptr);
    QSignalSpy changed(&bridge, &BridgeObject::channelChanged);
    tags.setPower(QStringLiteral("dev"), QStringLiteral("CH3"), true);
    QCOMPARE(changed.count(), 1);
    // The hub's key comes first, then the channel. The new power state is not part of the signal;
    // a listener asks for it.
    QCOMPARE(changed.at(0), (QList<QVariant>{QStringLiteral("dev"), QStringLiteral("CH3")}));
}

void BridgeObjectTest::checkFlow_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<QVariant>("blockCount"); // invalid: no such key

    // Empty text, a JSON array and broken JSON share one message: a flow has to be a JSON object,
    // and anything else counts as not parsed.
    const QStringList parse{QStringLiteral("流程 JSON 解析失败")};
    QTest::newRow("empty text") << QString() << false << parse << QVariant();
    QTest::newRow("array") << QStringLiteral("[]") << false << parse << QVariant();
    QTest::newRow("broken") << QStringLiteral("{\"blocks\":") << false << parse << QVariant();
    // This text does parse, so blockCount is given, as 0. After a parse failure the key is
    // missing; that is how a caller tells "no blocks" from "not read".
    QTest::newRow("no blocks") << fixtureText(QStringLiteral("empty")) << false
                               << QStringList{QStringLiteral("流程至少需要 1 条指令")} << QVariant(0);
    // The three blocks are start, power and verdict, the same ones
    // runOnTheActiveDeviceWithSignalsRelayed() sees started.
    QTest::newRow("Blockly flow") << fixtureText(QStringLiteral("power_pass")) << true << QStringList() << QVariant(3);
    // A long chain of blocks, deeper than a flow file holds or than the JSON
    // reader takes: it had been told as a parse failure.
    const QStringList tooDeep{QStringLiteral("流程嵌套过深：串接或嵌套的积木太多，请拆分为多个「启动流程」")};
    // This row and the next sit on either side of what the JSON reader takes, and both must give
    // the same advice. For 1025 the check therefore has to tell a failure from depth apart from
    // ordinary broken text.
    QTest::newRow("too deep for a file") << chainedFlowText(1024) << false << tooDeep << QVariant();
    QTest::newRow("too deep for the reader") << chainedFlowText(1025) << false << tooDeep << QVariant();
    // Values the blocks do not offer are the run's to meet, not the check's.
    const QJsonObject doubtful = withField(withField(flowFixture(QStringLiteral("power_pass")), QStringLiteral("power"),
                                                     QStringLiteral("CHANNEL"), QStringLiteral("CH99")),
                                           QStringLiteral("power"), QStringLiteral("MODE"), QStringLiteral("maybe"));
    // Both edits hit the block "power", the outer one working on the result of the inner one. The
    // count stays 3, since only field values changed.
    QTest::newRow("channel and mode the blocks lack") << flowText(doubtful) << true << QStringList() << QVariant(3);
}

void BridgeObjectTest::checkFlow()
{
    QFETCH(QString, json);
    QFETCH(bool, valid);
    QFETCH(QStringList, errors);
    QFETCH(QVariant, blockCount);

    BridgeObject bridge(nullptr, nullptr);
    const QVariantMap result = bridge.checkFlow(json);
    QCOMPARE(result.value(QStringLiteral("valid")), QVariant(valid));
    QCOMPARE(result.value(QStringLiteral("errors")).toStringList(), errors);
    // Compares whether the key is there, not just its value: toInt() would read a missing key as 0
    // and hide the difference between the two cases.
    QCOMPARE(result.contains(QStringLiteral("blockCount")), blockCount.isValid());
    if (blockCount.isValid())
        QCOMPARE(result.value(QStringLiteral("blockCount")).toInt(), blockCount.toInt());
}

void BridgeObjectTest::refusedRunsSayWhyOnceAndStartNothing_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("message");

    QTest::newRow("not JSON") << QStringLiteral("nonsense") << QStringLiteral("流程 JSON 解析失败");
    QTest::newRow("array") << QStringLiteral("[1]") << QStringLiteral("流程 JSON 解析失败");
    QTest::newRow("too deep") << chainedFlowText(1025)
                              << QStringLiteral("流程嵌套过深：串接或嵌套的积木太多，请拆分为多个「启动流程」");
    // 0 seconds is below the smallest allowed wait of 0.01 s. The message is the prefix 流程校验失败：
    // followed by the text of the fault.
    QTest::newRow("invalid flow") << flowText(withField(flowFixture(QStringLiteral("wait")), QStringLiteral("wait"),
                                                        QStringLiteral("SECONDS"), 0))
                                  << QStringLiteral("流程校验失败：等待时长须在 0.01s–24h 之间");
    // Two faults: the messages are joined with the list separator.
    const QJsonObject noCondition = editBlock(flowFixture(QStringLiteral("wait_until")), QStringLiteral("until"),
                                              [](QJsonObject &block) { block.remove(QStringLiteral("inputs")); });
    // The first fault is the timeout of 0, below 1 s; the second is the condition taken away
    // above. The order is part of the expected text, so the checks must keep reporting the range
    // before the missing block.
    QTest::newRow("two faults") << flowText(withField(noCondition, QStringLiteral("until"), QStringLiteral("TIMEOUT"), 0))
                                << QStringLiteral("流程校验失败：条件成立后继续的超时须在 1s–24h 之间；条件成立后继续缺少条件积木");
}

void BridgeObjectTest::refusedRunsSayWhyOnceAndStartNothing()
{
    QFETCH(QString, json);
    QFETCH(QString, message);

    TagDatabase tags;
    addHub(tags);
    BridgeObject bridge(&tags, nullptr);
    // With a hub and an active device in place, the flow's text is the only reason left for a
    // refusal.
    bridge.setActiveDevice(QStringLiteral("dev"));
    QSignalSpy output(&bridge, &BridgeObject::programOutput);
    QSignalSpy state(&bridge, &BridgeObject::runStateChanged);
    QSignalSpy report(&bridge, &BridgeObject::reportReady);

    bridge.runFlow(json);
    bridge.runFlowStep(json);
    // Both ways of starting give the same message, once per call, and at once: no event loop has
    // run yet.
    QCOMPARE(texts(output), (QStringList{message, message}));

    // A good run afterwards is the only one that reports: nothing was queued.
    bridge.runFlow(fixtureText(QStringLiteral("power_pass")));
    QVERIFY(report.wait(kRunWaitMs));
    // wait() returns at the first report. The extra 50 ms give a run wrongly left over from the
    // refused calls time to report too.
    QTest::qWait(50);
    QCOMPARE(report.count(), 1);
    // A stepped run announces "paused" first, as steppedRunAndRunControl() shows. "running" as the
    // first state thus means that neither refused call changed it.
    QCOMPARE(state.first().at(0).toString(), QStringLiteral("running"));
}

void BridgeObjectTest::runOnTheActiveDeviceWithSignalsRelayed()
{
    TagDatabase tags;
    addHub(tags, QStringLiteral("dev"));
    addHub(tags, QStringLiteral("other"));
    BridgeObject bridge(&tags, nullptr);
    // The second hub is made active, so a run that simply took the first one would switch the
    // wrong CH1 and fail below.
    bridge.setActiveDevice(QStringLiteral("other"));
    QSignalSpy state(&bridge, &BridgeObject::runStateChanged);
    QSignalSpy blocks(&bridge, &BridgeObject::blockStarted);
    QSignalSpy verdict(&bridge, &BridgeObject::verdictChanged);
    QSignalSpy output(&bridge, &BridgeObject::programOutput);
    QSignalSpy report(&bridge, &BridgeObject::reportReady);

    QTest::ignoreMessage(QtInfoMsg, "[自动化] 启动执行器");
    bridge.runFlow(fixtureText(QStringLiteral("power_pass")));
    // QSignalSpy::wait() counts only signals that arrive while it waits. The run must therefore
    // report from the event loop, after runFlow() has returned; a report sent within that call
    // would leave this waiting until the timeout.
    QVERIFY(report.wait(kRunWaitMs));

    QVERIFY(tags.isPowerOn(QStringLiteral("other"), QStringLiteral("CH1")));
    QVERIFY(!tags.isPowerOn(QStringLiteral("dev"), QStringLiteral("CH1")));
    // The whole sequence is compared, so a repeated or an extra state is a failure as well.
    QCOMPARE(texts(state), (QStringList{QStringLiteral("running"), QStringLiteral("finished")}));
    QCOMPARE(texts(blocks), (QStringList{QStringLiteral("start"), QStringLiteral("power"), QStringLiteral("verdict")}));
    QCOMPARE(texts(verdict), QStringList{QStringLiteral("PASS")});
    QVERIFY(!output.isEmpty()); // the run's event texts
    const QVariantMap last = report.at(0).at(0).toMap();
    QCOMPARE(last.value(QStringLiteral("verdict")).toString(), QStringLiteral("PASS"));
    QCOMPARE(last.value(QStringLiteral("status")).toString(), QStringLiteral("finished"));
    // The report keeps the same event texts, in the same order, that were sent live on
    // programOutput. The spy was set up before the run, so it has them from the first one on.
    QCOMPARE(last.value(QStringLiteral("events")).toStringList(), texts(output));
}

void BridgeObjectTest::steppedRunAndRunControl()
{
    TagDatabase tags;
    addHub(tags);
    BridgeObject bridge(&tags, nullptr);
    bridge.setActiveDevice(QStringLiteral("dev"));
    QSignalSpy state(&bridge, &BridgeObject::runStateChanged);
    QSignalSpy blocks(&bridge, &BridgeObject::blockStarted);
    QSignalSpy report(&bridge, &BridgeObject::reportReady);

    QTest::ignoreMessage(QtInfoMsg, "[自动化] 单步启动执行器");
    // The wait is long enough to be stopped in.
    bridge.runFlowStep(flowText(withField(flowFixture(QStringLiteral("steps")), QStringLiteral("wait"),
                                          QStringLiteral("SECONDS"), 3600)));
    // The state is already there when runFlowStep() returns, before the event loop has run any
    // block.
    QCOMPARE(texts(state), QStringList{QStringLiteral("paused")});
    QTRY_COMPARE(texts(blocks), QStringList{QStringLiteral("start")});
    // Gives a second block time to start if the run were not held. Without this pause the next
    // line would only repeat the check above it.
    QTest::qWait(100);
    QCOMPARE(texts(blocks), QStringList{QStringLiteral("start")}); // held before the second block

    QTest::ignoreMessage(QtInfoMsg, "[自动化] JS 调用 stepFlow");
    bridge.stepFlow();
    // One step lets one block start, here "a", and the run is held again after it.
    QTRY_COMPARE(texts(blocks), (QStringList{QStringLiteral("start"), QStringLiteral("a")}));

    QTest::ignoreMessage(QtInfoMsg, "[自动化] JS 调用 pauseFlow");
    // The run is already held after its step; pausing it then must do no harm, and the resume that
    // follows must still set it going.
    bridge.pauseFlow();
    QTest::ignoreMessage(QtInfoMsg, "[自动化] JS 调用 resumeFlow");
    bridge.resumeFlow();
    // Waits until the run is inside its 3600 s wait, so that the stop below meets a block that is
    // busy.
    QTRY_VERIFY(texts(blocks).contains(QStringLiteral("wait")));
    QTest::ignoreMessage(QtInfoMsg, "[自动化] JS 调用 stopFlow");
    bridge.stopFlow();
    // The report is due within kRunWaitMs while the wait would last an hour, so stopping has to
    // cut the wait short and not just take effect after it.
    QVERIFY(report.wait(kRunWaitMs));
    QCOMPARE(report.at(0).at(0).toMap().value(QStringLiteral("status")).toString(), QStringLiteral("stopped"));
    QCOMPARE(state.last().at(0).toString(), QStringLiteral("stopped"));
    QVERIFY(texts(state).contains(QStringLiteral("running")));
    // "b" must not start once the run has been stopped in the wait.
    QVERIFY(!texts(blocks).contains(QStringLiteral("b")));
}

void BridgeObjectTest::safetyPowerOffDuringARunStopsItAndSwitchesOff()
{
    TagDatabase tags;
    addHub(tags, QStringLiteral("dev"));
    addHub(tags, QStringLiteral("other"));
    BridgeObject bridge(&tags, nullptr);
    bridge.setActiveDevice(QStringLiteral("dev"));
    QSignalSpy verdict(&bridge, &BridgeObject::verdictChanged);
    QSignalSpy report(&bridge, &BridgeObject::reportReady);

    // With no run every lit channel of every hub goes off.
    tags.setPower(QStringLiteral("dev"), QStringLiteral("CH3"), true);
    // On a hub that is not the active one, so the switch-off has to reach beyond the active
    // device.
    tags.setPower(QStringLiteral("other"), QStringLiteral("CH2"), true);
    bridge.safetyPowerOff();
    // Checked straight after the call: the channels must be off when safetyPowerOff() returns, not
    // at some later turn of the event loop.
    QVERIFY(!tags.isPowerOn(QStringLiteral("dev"), QStringLiteral("CH3")));
    QVERIFY(!tags.isPowerOn(QStringLiteral("other"), QStringLiteral("CH2")));

    // During a run, the run stops and its own channels go off.
    tags.setPower(QStringLiteral("dev"), QStringLiteral("CH3"), true);
    bridge.runFlow(fixtureText(QStringLiteral("hold"))); // CH1 on, PASS, then a long wait
    // By the time the verdict arrives the run has switched CH1 on and has only its long wait
    // ahead, so the switch-off is sure to come in the middle of the run.
    QVERIFY(verdict.wait(kRunWaitMs));
    QVERIFY(tags.isPowerOn(QStringLiteral("dev"), QStringLiteral("CH1")));
    bridge.safetyPowerOff();
    QVERIFY(!tags.isPowerOn(QStringLiteral("dev"), QStringLiteral("CH1")));
    QVERIFY(tags.isPowerOn(QStringLiteral("dev"), QStringLiteral("CH3"))); // not the run's channel
    // The channels are off at once, but the report follows through the event loop; wait() would
    // miss one sent during safetyPowerOff().
    QVERIFY(report.wait(kRunWaitMs));
    QCOMPARE(report.at(0).at(0).toMap().value(QStringLiteral("status")).toString(), QStringLiteral("stopped"));
}

void BridgeObjectTest::usbMatched_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("match");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("matched");

    // The kind of match is trimmed and its case ignored, and the value may have a 0x prefix and
    // small letters: "0x1a86:8091" agrees with the stored 1A86 and 8091.
    QTest::newRow("vidpid, capitals and blanks") << "CH1" << " VIDPID " << "0x1a86:8091" << true;
    QTest::newRow("vidpid, other product") << "CH1" << "vidpid" << "1a86:8092" << false;
    // Half a pair is no wildcard. The product ID agrees here and the vendor ID does in the next
    // row, yet neither matches.
    QTest::newRow("vidpid, nothing before the colon") << "CH1" << "vidpid" << ":8091" << false;
    QTest::newRow("vidpid, nothing after the colon") << "CH1" << "vidpid" << "1a86:" << false;
    // As a number 08091 would equal 8091, so the length has to be checked and not only the value.
    QTest::newRow("vidpid, five digits") << "CH1" << "vidpid" << "1a86:08091" << false;
    // Part of the name is enough and case is ignored: "serial" is found in "USB Serial".
    QTest::newRow("product contained") << "CH1" << "product" << "serial" << true;
    // An empty text is contained in any string, so a plain search would match every device. Empty
    // and blank values have to be turned down before the search.
    QTest::newRow("product empty") << "CH1" << "product" << "" << false;
    QTest::newRow("product blank") << "CH1" << "product" << "  " << false;
    // Serial numbers are compared in the same way: "abc1" is the beginning of "ABC123" in other
    // letters.
    QTest::newRow("serial") << "CH1" << "serial" << "abc1" << true;
    // "any" asks only whether a device is present and needs no value; the next two rows show that
    // presence is what counts.
    QTest::newRow("any") << "CH1" << "any" << "" << true;
    QTest::newRow("any on a channel without a device") << "CH2" << "any" << "" << false;
    // CH3 has a device only on the hub "other", while "dev" is active. A search across all hubs
    // would wrongly match.
    QTest::newRow("channel of another hub only") << "CH3" << "any" << "" << false;
}

void BridgeObjectTest::usbMatched()
{
    QFETCH(QString, channel);
    QFETCH(QString, match);
    QFETCH(QString, value);
    QFETCH(bool, matched);

    TagDatabase tags;
    addHub(tags, QStringLiteral("dev"));
    addHub(tags, QStringLiteral("other"));
    UsbChannelInfo info;
    // Rows that use CH1 meet this device. The IDs are stored in capitals, so the rows with small
    // letters test the comparison.
    info.present = true;
    info.vid = QStringLiteral("1A86");
    info.pid = QStringLiteral("8091");
    info.product = QStringLiteral("USB Serial");
    info.serial = QStringLiteral("ABC123");
    tags.setUsbInfo(QStringLiteral("dev"), QStringLiteral("CH1"), info);
    tags.setUsbInfo(QStringLiteral("other"), QStringLiteral("CH3"), info);

    BridgeObject bridge(&tags, nullptr);
    bridge.setActiveDevice(QStringLiteral("dev"));
    QCOMPARE(bridge.usbMatched(channel, match, value), matched);
}

void BridgeObjectTest::channelStateIs_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("agrees");

    QTest::newRow("on is on") << "CH1" << "on" << true;
    QTest::newRow("on is not off") << "CH1" << "off" << false;
    // Only exactly "on" asks for a channel that is on. Other texts, "ON" among them, ask for off,
    // so this row is false and "off is ON" below is true.
    QTest::newRow("on is not ON") << "CH1" << "ON" << false;
    QTest::newRow("off is off") << "CH2" << "off" << true;
    QTest::newRow("off is ON") << "CH2" << "ON" << true;
    QTest::newRow("off is not on") << "CH2" << "on" << false;
    // The hub is in the model but has no CH9. A channel that is not there counts as off, so "off"
    // agrees.
    QTest::newRow("unknown channel is off") << "CH9" << "off" << true;
}

void BridgeObjectTest::channelStateIs()
{
    QFETCH(QString, channel);
    QFETCH(QString, state);
    QFETCH(bool, agrees);

    TagDatabase tags;
    addHub(tags, QStringLiteral("dev"));
    addHub(tags, QStringLiteral("other"));
    // CH1 is on only here and CH2 only on the other hub, so each row gives a different answer if
    // the wrong hub is asked.
    tags.setPower(QStringLiteral("dev"), QStringLiteral("CH1"), true);
    tags.setPower(QStringLiteral("other"), QStringLiteral("CH2"), true); // another hub's CH2 is on
    BridgeObject bridge(&tags, nullptr);
    bridge.setActiveDevice(QStringLiteral("dev"));
    QCOMPARE(bridge.channelStateIs(channel, state), agrees);
}

// Runs the tests under a QCoreApplication: there is an event loop for the timers and waits, but no
// window system is needed. That works because the tests that reach the export's dialog put a
// chooser of their own in its place.
QTEST_GUILESS_MAIN(BridgeObjectTest)
#include "tst_bridgeobject.moc"
