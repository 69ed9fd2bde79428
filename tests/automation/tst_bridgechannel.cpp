// The main window's bridge as a web page sees it: a small test page, loaded
// into the window's own automation view (shown, offscreen), talks to the
// bridge over the window's real web channel while an emulated hub is on a
// pseudo-terminal. It checks the values the page receives (their JSON types
// included), that a flow run from the page switches the hub on the wire and
// reports back through the relayed signals, and that theme, language, scripts
// and flow files reach the page.
#include "AutomationPageDriver.h"
#include "BridgeObject.h"
#include "DeviceManager.h"
#include "EmulatedHubFixture.h"
#include "FlowTestSupport.h"
#include "MainWindow.h"
#include "ProgramStartupChoices.h"
#include "ShellTestSupport.h"
#include "TagDatabase.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QJsonArray>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QWebEngineView>

namespace {

// Upper bound in milliseconds for one page evaluation and for each polling wait. The waits end as
// soon as their condition holds, so only a failing check takes this long.
constexpr int kWaitMs = 15000;

// QJsonObject hands out its keys sorted, so an expected list must be written in alphabetical
// order. A value that is not an object gives an empty list.
QStringList keys(const QJsonValue &object)
{
    return object.toObject().keys();
}

// What a method without a result, or an absent value, gives the page.
bool isNothing(const QJsonValue &value)
{
    return value.isNull() || value.isUndefined();
}

} // namespace

// The slots run in the order they are declared and share one window, one hub and one page. The
// page's event list is not cleared between them, so the expected counts are totals for the
// session: the flow slot waits for reportReady number 1, the wait slot for number 2. Moving a
// slot, or running a later one alone, changes what those counts mean.
class BridgeChannelTest : public QObject, public EmulatedHubFixture
{
    Q_OBJECT

public:
    // Qt Test calls initMain before it creates the application object, which is the last chance
    // for settings that must be in place by then.
    static void initMain() { makeProgramStartupChoices(); }

private slots:
    void initTestCase();
    void cleanupTestCase();

    void queriesArriveAsTypedValues();
    void flowCheckAndRunFromThePageReachTheHub();
    void waitProgressAndTagsCarryTheirTypes();
    void scriptsRunFromThePage();
    void scriptsFromThePageRunInTurn();
    void flowFilesAndExportOverTheChannel();
    void languageSwitchReachesThePage();

private:
    // Runs script in the page and returns its value.
    QVariant evaluate(const QString &script) const { return m_page.eval(script, kWaitMs); }
    // Calls a bridge method from the page and waits for its result.
    QJsonValue call(const QString &method, const QJsonArray &args = {});
    // Every signal the page has received: {signal, args}.
    QJsonArray events();
    // One entry per matching event, in the order of arrival; each entry is the argument array of
    // that event.
    QJsonArray eventsNamed(const QString &signal);
    // Waits until the page has received count signals of that name.
    bool waitForEvents(const QString &signal, int count);

    // Stays null until initTestCase creates the window. Deleting null does nothing, so cleanup
    // also works after a setup that failed early.
    MainWindow *m_window = nullptr;
    QWebEngineView *m_view = nullptr;
    BridgeObject *m_bridge = nullptr;
    AutomationPageDriver m_page;
    // Last call number given out. It is raised before use, so the first call is number 1 and no
    // two calls share an answer.
    int m_nextCall = 0;
};

// The order matters: settings and home are redirected before the window exists, and the hub is
// opened first because the window is started with its port. A failed check here leaves the
// function at once, and Qt Test then skips the test slots.
void BridgeChannelTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    isolateSettings(m_dir);
    // The flow files go to a data folder of this test.
    isolateHome(m_dir);

    // Index 0 is the channel the page knows as CH1. It alone is set to be on, with 5000 as its
    // first value, which the query test later expects to read as a voltage above 4.9. The flow
    // test needs CH2 to start off.
    HubConfig config;
    config.channelCount = 4;
    config.serialNumber = QStringLiteral("EMU-BRIDGE-01");
    config.power[0] = true;
    config.channels[0] = HubChannelValues{5000, 500};
    QString error;
    QVERIFY2(openHub(config, &error), qPrintable(error));

    m_window = new MainWindow(optionsWithPort(m_port));
    // Both pointers are borrowed from the window's object tree and become invalid when the window
    // is deleted.
    m_bridge = m_window->findChild<BridgeObject *>();
    m_view = m_window->findChild<QWebEngineView *>();
    QVERIFY(m_bridge && m_view);
    m_page.setView(m_view);
    // The spy is attached before the page is opened and shown, so it also records the end of the
    // window's own load. The count below relies on that.
    QSignalSpy loaded(m_view, &QWebEngineView::loadFinished);
    m_window->goToPage(QStringLiteral("automation"));
    m_window->show();
    QTRY_VERIFY_WITH_TIMEOUT(m_window->devices()->findDevice(m_port), kWaitMs);
    QCOMPARE(m_window->currentDevice(), m_port);

    // The test page in place of the block editor, on the window's channel,
    // once the window's own load has ended (a load begun before that is lost).
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), kWaitMs);
    m_view->setUrl(QUrl(QStringLiteral("qrc:/bridgetest/bridgetest.html")));
    // The spy still holds the first load, so the test page's load is entry number two, and last()
    // below is the one to inspect.
    QTRY_VERIFY_WITH_TIMEOUT(loaded.size() == 2, kWaitMs);
    QVERIFY(loaded.last().at(0).toBool());
    // A finished load does not yet mean a usable bridge: the web channel delivers its objects to
    // the page asynchronously. Without this wait the first call could run while bridge is still
    // null.
    QTRY_VERIFY_WITH_TIMEOUT(evaluate(QStringLiteral("bridge !== null")).toBool(), kWaitMs);
}

void BridgeChannelTest::cleanupTestCase()
{
    delete m_window;
    closeHub();
}

// The channel answers asynchronously, so the page is only told to start the call under a fresh
// number, and the answer is then fetched by polling with that number. The answer is JSON text
// whose "value" member is the result. A timeout gives Undefined, the same as an answer without
// that member, so isNothing() alone cannot tell a missing answer from a method without a result;
// only the warning does.
QJsonValue BridgeChannelTest::call(const QString &method, const QJsonArray &args)
{
    const int id = ++m_nextCall;
    // The arguments go in as compact JSON, which the page reads as an array literal, so quotes and
    // line breaks in a flow text arrive escaped. The method name goes in as it is and must need no
    // escaping. Name and arguments are filled in by one arg() call, so a text such as %3 inside
    // them is not mistaken for a place marker.
    evaluate(QStringLiteral("callBridge(%1, \"%2\", %3)")
                 .arg(id)
                 .arg(method, QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact))));
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kWaitMs) {
        // A null or invalid value means the answer has not arrived yet, so the loop asks again.
        const QVariant result = evaluate(QStringLiteral("takeResult(%1)").arg(id));
        if (result.isValid() && !result.isNull())
            return QJsonDocument::fromJson(result.toString().toUtf8()).object().value(QLatin1String("value"));
        // qWait keeps the event loop running. The bridge lives in this same process, so a plain
        // sleep would hold up the very answer being waited for.
        QTest::qWait(10);
    }
    qWarning("no answer to %s", qPrintable(method));
    return QJsonValue(QJsonValue::Undefined);
}

// The list crosses as JSON text and not as a converted variant, so the tests can tell a number
// from a string or a boolean just as the page received it. Each call fetches the whole list again.
QJsonArray BridgeChannelTest::events()
{
    return QJsonDocument::fromJson(evaluate(QStringLiteral("JSON.stringify(events)")).toString().toUtf8()).array();
}

QJsonArray BridgeChannelTest::eventsNamed(const QString &signal)
{
    QJsonArray named;
    for (const QJsonValue &event : events()) {
        if (event[QLatin1String("signal")].toString() == signal)
            named.append(event[QLatin1String("args")]);
    }
    return named;
}

// The count covers everything since the page was loaded, not since this call, so callers must add
// the events of earlier slots. More events than asked for also count as success.
bool BridgeChannelTest::waitForEvents(const QString &signal, int count)
{
    QElapsedTimer waited;
    waited.start();
    while (eventsNamed(signal).size() < count) {
        if (waited.elapsed() > kWaitMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// Must run before the slots that write tags, run flows or change the language, since it checks the
// state the window starts with.
void BridgeChannelTest::queriesArriveAsTypedValues()
{
    const QJsonArray devices = call(QStringLiteral("listDevices")).toArray();
    QCOMPARE(devices.size(), 1);
    const QJsonObject device = devices.at(0).toObject();
    QCOMPARE(device.value(QLatin1String("id")).toString(), m_port);
    // Comparing QJsonValue objects checks the type as well: the text "4" would not pass for the
    // number 4.
    QCOMPARE(device.value(QLatin1String("channelCount")), QJsonValue(4));
    QVERIFY(device.value(QLatin1String("supportsMeasurement")).isBool());
    QVERIFY(device.value(QLatin1String("supportsDataLine")).isBool());
    QVERIFY(device.value(QLatin1String("name")).isString());
    QVERIFY(device.value(QLatin1String("model")).isString());

    const QJsonArray channels = call(QStringLiteral("listChannels"), {m_port}).toArray();
    QCOMPARE(channels.size(), 4);
    // The full key list is compared, so an added, missing or renamed member fails here.
    QCOMPARE(keys(channels.at(0)), (QStringList{QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("online"),
                                                QStringLiteral("powerState"), QStringLiteral("supportsMeasurement")}));
    QCOMPARE(channels.at(0)[QLatin1String("id")], QJsonValue(QStringLiteral("CH1")));
    QCOMPARE(channels.at(0)[QLatin1String("online")], QJsonValue(true));
    // The device can be listed before the hub's state has been read, so the list is requested anew
    // on each try; the channels array above is only a snapshot.
    QTRY_COMPARE_WITH_TIMEOUT(call(QStringLiteral("listChannels"), {m_port}).toArray().at(0)[QLatin1String("powerState")],
                              QJsonValue(QStringLiteral("ON")), kWaitMs);
    QCOMPARE(channels.at(1)[QLatin1String("powerState")], QJsonValue(QStringLiteral("OFF")));
    // An unknown hub gives an empty array, not null, so a page can loop over the result without a
    // check.
    QCOMPARE(call(QStringLiteral("listChannels"), {QStringLiteral("no such hub")}), QJsonValue(QJsonArray()));

    QTRY_VERIFY_WITH_TIMEOUT(
        call(QStringLiteral("getMeasurement"), {m_port, QStringLiteral("CH1"), QStringLiteral("voltage")}).toDouble() > 4.9,
        kWaitMs);
    QVERIFY(call(QStringLiteral("getMeasurement"), {m_port, QStringLiteral("CH1"), QStringLiteral("current")}).isDouble());
    QCOMPARE(call(QStringLiteral("isChannelOn"), {m_port, QStringLiteral("CH1")}), QJsonValue(true));
    QCOMPARE(call(QStringLiteral("isChannelOn"), {m_port, QStringLiteral("CH2")}), QJsonValue(false));
    // The window made its hub the active device.
    QCOMPARE(call(QStringLiteral("channelStateIs"), {QStringLiteral("CH1"), QStringLiteral("on")}), QJsonValue(true));
    QCOMPARE(call(QStringLiteral("usbMatched"), {QStringLiteral("CH1"), QStringLiteral("any"), QString()}),
             QJsonValue(false));

    QCOMPARE(call(QStringLiteral("readTag"), {QStringLiteral("温度_T1")}), QJsonValue(25));
    QVERIFY(isNothing(call(QStringLiteral("readTag"), {QStringLiteral("missing")})));
    // This count holds only before the later slot stores its "nested" tag.
    QCOMPARE(call(QStringLiteral("listTags")).toArray().size(), 3);

    QCOMPARE(call(QStringLiteral("language")), QJsonValue(QStringLiteral("zh")));
    const QJsonObject theme = call(QStringLiteral("theme")).toObject();
    QCOMPARE(theme.value(QLatin1String("theme")), QJsonValue(QStringLiteral("light")));
    // The value that crossed the channel is compared with the one read directly from the bridge
    // object, so the test does not fix a colour of its own.
    QCOMPARE(theme.value(QLatin1String("accent")).toString(),
             m_bridge->theme().value(QStringLiteral("accent")).toString());
    QVERIFY(theme.value(QLatin1String("headerHeight")).isDouble());
    QVERIFY(theme.value(QLatin1String("cat_verdict")).isString());
    QVERIFY(theme.value(QLatin1String("monoFamily")).isString());

    // channelChanged names the hub and a channel of it.
    QTRY_VERIFY_WITH_TIMEOUT(evaluate(QStringLiteral("channelChanges")).toInt() > 0, kWaitMs);
    const QVariantList last = evaluate(QStringLiteral("lastChannelChange")).toList();
    QCOMPARE(last.size(), 2);
    QCOMPARE(last.at(0).toString(), m_port);
    QVERIFY(last.at(1).toString().startsWith(QLatin1String("CH")));
}

// Also the first flow run of the session, which the exact lists of states, blocks and verdicts
// below depend on.
void BridgeChannelTest::flowCheckAndRunFromThePageReachTheHub()
{
    // The flow is pointed at CH2 because CH1 is on from the start; only a channel that is still
    // off can prove that the run switched it.
    const QJsonObject flow = withField(flowFixture(QStringLiteral("power_pass")), QStringLiteral("power"),
                                       QStringLiteral("CHANNEL"), QStringLiteral("CH2"));
    const QJsonObject check = call(QStringLiteral("checkFlow"), {flowText(flow)}).toObject();
    QCOMPARE(check, (QJsonObject{{QStringLiteral("valid"), true},
                                 {QStringLiteral("errors"), QJsonArray()},
                                 {QStringLiteral("blockCount"), 3}}));
    // "[]" is well-formed JSON but an array, not a flow object. It is reported as a parse failure,
    // and the answer then has no blockCount.
    QCOMPARE(call(QStringLiteral("checkFlow"), {QStringLiteral("[]")}).toObject(),
             (QJsonObject{{QStringLiteral("valid"), false},
                          {QStringLiteral("errors"), QJsonArray{QStringLiteral("流程 JSON 解析失败")}}}));

    QVERIFY(!m_hub->config().power[1]);
    // runFlow returns no result, so its success shows only in the signals. The wait for
    // reportReady that follows is the real proof that the run took place and ended.
    QVERIFY(isNothing(call(QStringLiteral("runFlow"), {flowText(flow)})));
    QVERIFY(waitForEvents(QStringLiteral("reportReady"), 1));
    QTRY_VERIFY_WITH_TIMEOUT(m_hub->config().power[1], kWaitMs); // on the wire

    QJsonArray states;
    for (const QJsonValue &args : eventsNamed(QStringLiteral("runStateChanged")))
        states.append(args[0]);
    QCOMPARE(states, (QJsonArray{QStringLiteral("running"), QStringLiteral("finished")}));
    QJsonArray blocks;
    for (const QJsonValue &args : eventsNamed(QStringLiteral("blockStarted")))
        blocks.append(args[0]);
    QCOMPARE(blocks, (QJsonArray{QStringLiteral("start"), QStringLiteral("power"), QStringLiteral("verdict")}));
    QCOMPARE(eventsNamed(QStringLiteral("verdictChanged")), (QJsonArray{QJsonArray{QStringLiteral("PASS")}}));
    const QJsonArray outputs = eventsNamed(QStringLiteral("programOutput"));
    QVERIFY(!outputs.isEmpty());
    QVERIFY(outputs.at(0)[0].isString());

    const QJsonObject report = eventsNamed(QStringLiteral("reportReady")).at(0)[0].toObject();
    QCOMPARE(report.value(QLatin1String("verdict")), QJsonValue(QStringLiteral("PASS")));
    QCOMPARE(report.value(QLatin1String("status")), QJsonValue(QStringLiteral("finished")));
    QVERIFY(report.value(QLatin1String("elapsed")).isDouble());
    QVERIFY(report.value(QLatin1String("blockCount")).isDouble());
    // No output came before this run, so the session's programOutput events and the report's own
    // events must be equal in number.
    QCOMPARE(report.value(QLatin1String("events")).toArray().size(), outputs.size());
    QVERIFY(report.value(QLatin1String("eventLog")).toArray().at(0).isObject());
    QVERIFY(report.value(QLatin1String("startedAt")).isString());

    // The emergency off with no run switches every lit channel off on the
    // hub, and answers that it stopped no run.
    QCOMPARE(call(QStringLiteral("safetyPowerOff")), QJsonValue(false));
    // CH1 was on from the configuration and CH2 through the flow, so both must go off. On failure
    // the message sets the hub's real state beside the window's model and adds the last 900
    // characters of the matching log lines, which shows on which side the switching got stuck.
    QTRY_VERIFY2_WITH_TIMEOUT(!m_hub->config().power[0] && !m_hub->config().power[1],
                              qPrintable(QStringLiteral("CH1=%1 CH2=%2 model CH1=%3 CH2=%4\n")
                                             .arg(m_hub->config().power[0])
                                             .arg(m_hub->config().power[1])
                                             .arg(m_window->tags()->isPowerOn(m_port, QStringLiteral("CH1")))
                                             .arg(m_window->tags()->isPowerOn(m_port, QStringLiteral("CH2")))
                                         + m_log->lines()
                                               .filter(QRegularExpression(QStringLiteral("send|写|关断|重发|过期|恢复")))
                                               .join(QLatin1Char('\n'))
                                               .right(900)),
                              kWaitMs);

    // A refused run says why, once, and starts nothing.
    const int before = eventsNamed(QStringLiteral("runStateChanged")).size();
    // The text is no JSON at all and gives the same message as the "[]" above. The state count is
    // compared only once that message has reached the page.
    call(QStringLiteral("runFlow"), {QStringLiteral("not a flow")});
    QTRY_COMPARE_WITH_TIMEOUT(eventsNamed(QStringLiteral("programOutput")).last()[0],
                              QJsonValue(QStringLiteral("流程 JSON 解析失败")), kWaitMs);
    QCOMPARE(eventsNamed(QStringLiteral("runStateChanged")).size(), before);
}

void BridgeChannelTest::waitProgressAndTagsCarryTheirTypes()
{
    call(QStringLiteral("runFlow"), {flowText(flowFixture(QStringLiteral("wait")))});
    QVERIFY(waitForEvents(QStringLiteral("waitProgress"), 1));
    const QJsonArray progress = eventsNamed(QStringLiteral("waitProgress")).at(0).toArray();
    QCOMPARE(progress.size(), 3);
    QVERIFY(progress.at(0).isString());
    QVERIFY(progress.at(1).isDouble());
    QCOMPARE(progress.at(2), QJsonValue(1));
    // The flow test produced the first report, so this run's report is the second. Waiting for it
    // also keeps the run from overlapping the tag checks below.
    QVERIFY(waitForEvents(QStringLiteral("reportReady"), 2));

    // The event is read right after the call without a further wait, so this relies on tagChanged
    // reaching the page no later than the answer to writeTag.
    call(QStringLiteral("writeTag"), {QStringLiteral("阀门_V1"), 1.5});
    QCOMPARE(eventsNamed(QStringLiteral("tagChanged")).last(), QJsonValue(QJsonArray{QStringLiteral("阀门_V1"), 1.5}));
    QCOMPARE(call(QStringLiteral("readTag"), {QStringLiteral("阀门_V1")}), QJsonValue(1.5));

    // An array or an object travels whole; one above the tag limits is
    // neither stored nor echoed, and the page is told why.
    const QJsonObject nested{{QStringLiteral("a"), QJsonArray{1, QStringLiteral("x")}}};
    call(QStringLiteral("writeTag"), {QStringLiteral("nested"), nested});
    QCOMPARE(eventsNamed(QStringLiteral("tagChanged")).last(), QJsonValue(QJsonArray{QStringLiteral("nested"), nested}));
    const int echoed = eventsNamed(QStringLiteral("tagChanged")).size();
    // The page builds the long string itself, so it need not be sent inside the script text. The
    // string alone has MaxTagTableSize characters, and the object and array around it take the
    // value over the limit. The trailing true gives evaluate() a simple value to return.
    evaluate(QStringLiteral("bridge.writeTag('big', {a: [{b: 'x'.repeat(%1)}]}), true").arg(BridgeObject::MaxTagTableSize));
    QTRY_COMPARE_WITH_TIMEOUT(eventsNamed(QStringLiteral("programOutput")).last()[0],
                              QJsonValue(QStringLiteral("标签“big”未写入：值过大，所有标签合计最多 4194304 个字符")),
                              kWaitMs);
    QVERIFY(isNothing(call(QStringLiteral("readTag"), {QStringLiteral("big")})));
    QCOMPARE(eventsNamed(QStringLiteral("tagChanged")).size(), echoed);
}

void BridgeChannelTest::scriptsRunFromThePage()
{
    // The script calls the bridge itself: the hub has four channels, so the logged line ends in 4.
    // A finished script adds a closing line, which makes the log line the last but one.
    call(QStringLiteral("runProgram"), {QStringLiteral("bridge.log('来自脚本 ' + bridge.listChannels('%1').length)").arg(m_port)});
    const QJsonArray outputs = eventsNamed(QStringLiteral("programOutput"));
    QCOMPARE(outputs.at(outputs.size() - 2)[0], QJsonValue(QStringLiteral("来自脚本 4")));
    QCOMPARE(outputs.last()[0], QJsonValue(QStringLiteral("执行完成")));
}

void BridgeChannelTest::scriptsFromThePageRunInTurn()
{
    // Endless scripts sent in a burst: each runs in its turn, once the one
    // before has ended, until the time limit; one that comes right after
    // another is not refused for that. A script longer than the bridge takes
    // is refused unread.
    m_bridge->setScriptTimeLimitMs(300);
    const qsizetype before = eventsNamed(QStringLiteral("programOutput")).size();
    const int refusalsLogged = m_log->count(QStringLiteral("[脚本] 脚本过长"));

    // All five calls are sent from one evaluation without waiting for answers, so the later ones
    // arrive while the first still has to run.
    evaluate(QStringLiteral("for (let i = 0; i < 3; ++i) bridge.runProgram('for (;;) {}'); "
                            "bridge.runProgram(\"bridge.log('after')\"); "
                            "bridge.runProgram('bridge.log(1);' + ' '.repeat(%1)); true")
                 .arg(BridgeObject::MaxScriptLength));
    // Six outputs are due: three interruptions, "after" with its closing line, and one refusal.
    QVERIFY(waitForEvents(QStringLiteral("programOutput"), int(before) + 6));
    QStringList outputs;
    const QJsonArray all = eventsNamed(QStringLiteral("programOutput"));
    for (qsizetype i = before; i < all.size(); ++i)
        outputs << all.at(i)[0].toString();
    const QString interrupted = QStringLiteral("脚本错误: 运行超过 0.3 秒，已中断");
    // The refusal comes last, so it keeps its place in the queue too. The 14 is the length of
    // "bridge.log(1);", which stands before the MaxScriptLength blanks.
    QCOMPARE(outputs, (QStringList{interrupted, interrupted, interrupted, QStringLiteral("after"),
                                   QStringLiteral("执行完成"),
                                   QStringLiteral("脚本错误: 脚本过长：%1 个字符，最多 %2 个")
                                       .arg(BridgeObject::MaxScriptLength + 14)
                                       .arg(BridgeObject::MaxScriptLength)}));
    QCOMPARE(m_log->count(QStringLiteral("[脚本] 脚本过长")), refusalsLogged + 1);

    // The bridge is shared with the slots that follow, so the usual limit is put back.
    m_bridge->setScriptTimeLimitMs(BridgeObject::DefaultScriptTimeLimitMs);
}

void BridgeChannelTest::flowFilesAndExportOverTheChannel()
{
    const QString flow = flowText(flowFixture(QStringLiteral("power_pass")));
    QCOMPARE(call(QStringLiteral("saveFlow"), {flow, QStringLiteral("工作流")}), QJsonValue(QStringLiteral("已保存")));
    const QJsonObject working = call(QStringLiteral("loadFlow")).toObject();
    QCOMPARE(working.value(QLatin1String("name")), QJsonValue(QStringLiteral("工作流")));
    // The parsed objects are compared, not the texts, so spacing and the order of keys do not
    // matter.
    QCOMPARE(QJsonDocument::fromJson(working.value(QLatin1String("json")).toString().toUtf8()).object(),
             flowFixture(QStringLiteral("power_pass")));

    QCOMPARE(call(QStringLiteral("saveFlowNamed"), {flow, QStringLiteral(" 上电判定 ")}),
             QJsonValue(QStringLiteral("已保存")));
    // The name was saved with a blank on each side and is listed without them. The working flow
    // saved above does not appear, so it is kept apart from the named ones.
    QCOMPARE(call(QStringLiteral("listFlows")), QJsonValue(QJsonArray{QStringLiteral("上电判定")}));
    const QJsonObject named = call(QStringLiteral("loadFlowByName"), {QStringLiteral("上电判定")}).toObject();
    QCOMPARE(named.value(QLatin1String("name")), QJsonValue(QStringLiteral("上电判定")));
    QVERIFY(named.value(QLatin1String("json")).isString());
    // An unknown name gives an empty object and no error text.
    QCOMPARE(call(QStringLiteral("loadFlowByName"), {QStringLiteral("nothing")}), QJsonValue(QJsonObject()));

    const QString path = m_dir.filePath(QStringLiteral("report.json"));
    // Stands in for the file dialog, which would otherwise wait for a user. The path is captured
    // by value because the bridge keeps the function after this statement.
    m_bridge->setSaveFileChooser([path](const QString &, const QString &, const QString &) { return path; });
    QCOMPARE(call(QStringLiteral("exportReport"), {QStringLiteral("{\n  \"verdict\": \"PASS\"\n}")}),
             QJsonValue(QStringLiteral("已导出到 %1").arg(path)));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file must hold the page's text byte for byte, line breaks included.
    QCOMPARE(file.readAll(), QByteArray("{\n  \"verdict\": \"PASS\"\n}"));
    // A chooser that returns no path counts as a cancelled dialog. "{}" is therefore not written,
    // and the page is told of the cancellation.
    m_bridge->setSaveFileChooser([](const QString &, const QString &, const QString &) { return QString(); });
    QCOMPARE(call(QStringLiteral("exportReport"), {QStringLiteral("{}")}), QJsonValue(QStringLiteral("已取消导出")));
}

void BridgeChannelTest::languageSwitchReachesThePage()
{
    m_window->setLanguage(QStringLiteral("en"));
    QVERIFY(waitForEvents(QStringLiteral("languageChanged"), 1));
    QCOMPARE(eventsNamed(QStringLiteral("languageChanged")).last(), QJsonValue(QJsonArray{QStringLiteral("en")}));
    QCOMPARE(call(QStringLiteral("language")), QJsonValue(QStringLiteral("en")));
    // The page's result texts follow the program's language.
    QCOMPARE(call(QStringLiteral("saveFlowNamed"), {QStringLiteral("{}"), QStringLiteral(" ")}),
             QJsonValue(QStringLiteral("Flow name is empty")));

    m_window->setLanguage(QStringLiteral("zh"));
    // The second event belongs to the switch back; the first came from the switch to English.
    QVERIFY(waitForEvents(QStringLiteral("languageChanged"), 2));
    QCOMPARE(call(QStringLiteral("language")), QJsonValue(QStringLiteral("zh")));
}

// Supplies main() with a QApplication, which the window needs. Because the Q_OBJECT class is
// declared in a source file, its moc output has to be included below it.
QTEST_MAIN(BridgeChannelTest)
#include "tst_bridgechannel.moc"
