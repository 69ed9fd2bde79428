// The automation page in the main window against an emulated 4-channel hub on
// a pseudo-terminal, driven through the page itself: a flow built from the
// shelf runs on the hub and ends with its verdict and report; stepping,
// pausing and stopping show the running block; the emergency off switches
// off what it says it does, and its notice ends on the final word of each
// switch-off it said waits.
#include "AutomationPageDriver.h"
#include "BridgeObject.h"
#include "ConsolePage.h"
#include "EmulatedHubFixture.h"
#include "MainWindow.h"
#include "ProgramStartupChoices.h"
#include "ShellTestSupport.h"
#include "TagDatabase.h"

#include <QAbstractButton>
#include <QFile>
#include <QJsonObject>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QToolButton>
#include <QWebEngineView>

namespace {

constexpr int kWaitMs = 15000;

// Script helpers: a stack of blocks inserted from the shelf, with fields set
// as the user sets them on the canvas.
const char kHelpers[] = R"JS(
var hubTest = {
  // [[type, {FIELD: value}], ...] -> the ids, linked into one stack.
  build(stack) {
    const ids = stack.map(([type, fields]) => {
      selectCategory(categoryOf(type).id);
      document.querySelector('#shelfBlocks [data-type="' + type + '"]').click();
      const blocks = workspace.getTopBlocks(false);
      const block = blocks[blocks.length - 1];
      for (const [name, value] of Object.entries(fields || {})) block.setFieldValue(value, name);
      return block.id;
    });
    for (let i = 1; i < ids.length; ++i) {
      workspace.getBlockById(ids[i - 1]).nextConnection.connect(workspace.getBlockById(ids[i]).previousConnection);
    }
    return ids;
  },
  highlighted() {
    return workspace.getAllBlocks(false).filter(b => b.getSvgRoot().classList.contains('blocklyHighlighted'))
        .map(b => b.id);
  },
};
true
)JS";

HubConfig fourChannelHub()
{
    HubConfig config;
    config.channelCount = 4;
    config.serialNumber = QStringLiteral("EMU-FLOW-01");
    return config;
}

} // namespace

class AutomationPageHubTest : public QObject, public EmulatedHubFixture
{
    Q_OBJECT

public:
    static void initMain() { makeProgramStartupChoices(); }

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void shelfFlowSwitchesTheHubAndPasses();
    void stepPauseAndStopFollowTheRunningBlock();
    void emergencyOffWithoutARunSaysEveryChannelWentOff();
    void emergencyOffWithoutARunSaysWhatWaitsForTheHub();
    void emergencyOffsNoticeEndsOnTheFinalWord_data();
    void emergencyOffsNoticeEndsOnTheFinalWord();
    void emergencyOffDuringARunStopsItsChannels();
    void aControlThatMissesTheRunLeavesNoRunShown();

private:
    bool hubPower(int channel) const { return m_hub->config().power.at(channel); }
    bool modelPower(const QString &channel) const { return m_window->tags()->isPowerOn(m_port, channel); }
    // The console has the hub's word that the channel's last switch is carried out.
    bool delivered(const QString &channel) const
    {
        return m_window->tags()->switchOutcome(m_port, channel, WriteKind::Power).state == SwitchState::Delivered;
    }

    MainWindow *m_window = nullptr;
    QWebEngineView *m_view = nullptr;
    BridgeObject *m_bridge = nullptr;
    AutomationPageDriver m_page;
};

void AutomationPageHubTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    isolateSettings(m_dir);
    isolateHome(m_dir);

    QString error;
    QVERIFY2(openHub(fourChannelHub(), &error), qPrintable(error));

    m_window = new MainWindow(optionsWithPort(m_port));
    m_bridge = m_window->findChild<BridgeObject *>();
    m_view = m_window->findChild<QWebEngineView *>();
    QVERIFY(m_bridge && m_view);
    m_page.setView(m_view);
    m_window->goToPage(QStringLiteral("automation"));
    m_window->resize(1280, 860);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QTRY_COMPARE_WITH_TIMEOUT(m_window->currentDevice(), m_port, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->tags()->channels(m_port).size(), 4, kWaitMs);
    QVERIFY(m_page.waitBooted());
}

void AutomationPageHubTest::init()
{
    // Every channel off, a fresh page.
    for (int channel = 0; channel < 4; ++channel)
        m_window->tags()->setPower(m_port, QStringLiteral("CH%1").arg(channel + 1), false);
    QTRY_VERIFY_WITH_TIMEOUT(!hubPower(0) && !hubPower(1) && !hubPower(2) && !hubPower(3), kWaitMs);
    // Cleared first: a script error while the page boots again fails the test.
    m_log->clear();
    QVERIFY(m_page.reload());
    QVERIFY(m_page.truth(QString::fromLatin1(kHelpers)));
    m_page.eval(QStringLiteral("workspace.clear(), true"));
}

void AutomationPageHubTest::cleanup()
{
    // No run outlives its test, no fault of the hub either.
    m_bridge->stopFlow();
    m_hub->clearFaults();
    const QStringList errors = pageScriptErrors(m_log->lines());
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
}

void AutomationPageHubTest::cleanupTestCase()
{
    delete m_window;
    closeHub();
}

void AutomationPageHubTest::shelfFlowSwitchesTheHubAndPasses()
{
    const QVariantList ids = m_page.json(QStringLiteral(
        "hubTest.build([['hub_start'], ['hub_power', {CHANNEL: 'CH2'}], ['hub_wait', {SECONDS: 0.3}], "
        "['hub_verdict', {RESULT: 'PASS'}]])")).toList();
    QCOMPARE(ids.size(), 4);

    m_page.click(QStringLiteral("btnRun"));
    QVERIFY(m_page.waitFor(QStringLiteral("hasReport"), kWaitMs));
    QVERIFY(hubPower(1));
    QVERIFY(!hubPower(0) && !hubPower(2) && !hubPower(3));
    QCOMPARE(m_page.str(QStringLiteral("runState")), QStringLiteral("finished"));
    QCOMPARE(m_page.str(QStringLiteral("$('verdictBadge').dataset.kind + ' ' + $('verdictText').textContent")),
             QStringLiteral("pass 通过"));
    QCOMPARE(m_page.text(QStringLiteral("stageText")), QStringLiteral("已完成 · 通过"));
    QCOMPARE(m_page.toast(), QStringLiteral("success: 流程完成 · 结论：通过"));
    QVERIFY(m_page.json(QStringLiteral("hubTest.highlighted()")).toList().isEmpty());
    // The clock shows the report's time: the 0.3 s wait at least.
    const QString elapsed = m_page.text(QStringLiteral("elapsedText"));
    QVERIFY2(elapsed >= QStringLiteral("00:00.3") && elapsed < QStringLiteral("00:10.0"), qPrintable(elapsed));

    // The report, in the drawer and exported through the answered dialog.
    m_page.click(QStringLiteral("btnReport"));
    QCOMPARE(m_page.json(QStringLiteral("Array.from(document.querySelectorAll('#reportRows tr')).map(r => r.cells[2].textContent)")),
             QVariant(QVariantList{"启动流程", "通道电源", "等待", "提交结论"}));
    const QString path = m_dir.filePath(QStringLiteral("run.json"));
    m_bridge->setSaveFileChooser([path](const QString &, const QString &, const QString &) { return path; });
    m_page.click(QStringLiteral("btnExport"));
    QVERIFY(m_page.waitFor(QStringLiteral("$('toast').textContent.startsWith('已导出')")));
    m_bridge->setSaveFileChooser([](const QString &, const QString &, const QString &) { return QString(); });
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(report.value("verdict").toString(), QStringLiteral("PASS"));
    QCOMPARE(report.value("status").toString(), QStringLiteral("finished"));
    QCOMPARE(report.value("eventLog").toArray().size(), 4);
}

void AutomationPageHubTest::stepPauseAndStopFollowTheRunningBlock()
{
    const QVariantList ids = m_page.json(QStringLiteral(
        "hubTest.build([['hub_start'], ['hub_power', {CHANNEL: 'CH1'}], ['hub_wait', {SECONDS: 30}], "
        "['hub_verdict', {RESULT: 'PASS'}]])")).toList();
    QCOMPARE(ids.size(), 4);
    const auto highlightedIs = [&](int index) {
        return QStringLiteral("hubTest.highlighted().join() === '%1'").arg(ids.at(index).toString());
    };

    // "Run one block" while idle: checked, started, and held after the start block.
    m_page.click(QStringLiteral("btnRunMenu"));
    QVERIFY(m_page.shown(QStringLiteral("runMenu")));
    m_page.clickAction(QStringLiteral("step"));
    QVERIFY(m_page.waitFor(QStringLiteral("runState === 'paused' && ") + highlightedIs(0)));
    QCOMPARE(m_page.text(QStringLiteral("btnRun")), QStringLiteral("继续"));
    QVERIFY(m_page.truth(QStringLiteral("workspace.isReadOnly()")));
    QVERIFY(!hubPower(0));

    // One more block: the power block runs and is the one shown.
    m_page.click(QStringLiteral("btnRunMenu"));
    m_page.clickAction(QStringLiteral("step"));
    QVERIFY(m_page.waitFor(highlightedIs(1)));
    QTRY_VERIFY_WITH_TIMEOUT(hubPower(0), kWaitMs);
    QVERIFY(m_page.waitFor(QStringLiteral("runState === 'paused'")));

    // Resume: the wait runs and shows its progress; pause holds it there.
    m_page.click(QStringLiteral("btnRun"));
    QVERIFY(m_page.waitFor(QStringLiteral("runState === 'running' && $('telemetry').dataset.hasProgress === 'true' && ")
                           + highlightedIs(2)));
    QVERIFY(m_page.text(QStringLiteral("stageText")).contains(QStringLiteral("剩余")));
    m_page.click(QStringLiteral("btnRun"));
    QVERIFY(m_page.waitFor(QStringLiteral("runState === 'paused'")));
    QVERIFY(m_page.truth(highlightedIs(2)));
    const QString frozen = m_page.text(QStringLiteral("elapsedText"));
    QTest::qWait(300);
    QCOMPARE(m_page.text(QStringLiteral("elapsedText")), frozen);

    // Stop: aborted, nothing highlighted, the canvas editable again.
    QVERIFY(m_page.shown(QStringLiteral("btnStop")));
    m_page.click(QStringLiteral("btnStop"));
    QVERIFY(m_page.waitFor(QStringLiteral("runState === 'stopped' && hasReport")));
    QCOMPARE(m_page.str(QStringLiteral("$('verdictBadge').dataset.kind")), QStringLiteral("stopped"));
    QCOMPARE(m_page.text(QStringLiteral("stageText")), QStringLiteral("已中止"));
    QCOMPARE(m_page.toast(), QStringLiteral("warning: 流程已中止"));
    QVERIFY(m_page.json(QStringLiteral("hubTest.highlighted()")).toList().isEmpty());
    QVERIFY(!m_page.truth(QStringLiteral("workspace.isReadOnly()")));
    QVERIFY(!m_page.shown(QStringLiteral("btnStop")));
    // Stopping switches nothing off.
    QVERIFY(hubPower(0));
}

void AutomationPageHubTest::emergencyOffWithoutARunSaysEveryChannelWentOff()
{
    m_window->tags()->setPower(m_port, QStringLiteral("CH2"), true);
    m_window->tags()->setPower(m_port, QStringLiteral("CH4"), true);
    QTRY_VERIFY_WITH_TIMEOUT(hubPower(1) && hubPower(3), kWaitMs);

    m_page.click(QStringLiteral("btnSafety"));
    // No flow runs: every channel of every hub goes off, and the page says so
    // instead of naming the channels of a flow, once the hub has confirmed it.
    const QString pending = QStringLiteral("正在执行紧急断电，等待设备确认…");
    const QString done = QStringLiteral("当前没有运行中的流程：已关闭所有设备的全部通道");
    QVERIFY(m_page.toast() == QStringLiteral("warning: ") + pending || m_page.toast() == QStringLiteral("warning: ") + done);
    QTRY_COMPARE_WITH_TIMEOUT(m_page.lastToast(), QStringLiteral("warning: ") + done, kWaitMs);
    QCOMPARE(m_page.text(QStringLiteral("eventText")), done);
    QVERIFY(!hubPower(1) && !hubPower(3));
    QCOMPARE(m_page.str(QStringLiteral("runState")), QStringLiteral("idle"));
}

void AutomationPageHubTest::emergencyOffWithoutARunSaysWhatWaitsForTheHub()
{
    m_window->tags()->setPower(m_port, QStringLiteral("CH2"), true);
    m_window->tags()->setPower(m_port, QStringLiteral("CH4"), true);
    QTRY_VERIFY_WITH_TIMEOUT(hubPower(1) && hubPower(3), kWaitMs);
    // The hub's acknowledgements, still on their way, would be lost with the
    // link: it goes once the console has them.
    QTRY_VERIFY_WITH_TIMEOUT(delivered(QStringLiteral("CH2")) && delivered(QStringLiteral("CH4")), kWaitMs);
    m_hub->dropLink(HubLink::Serial);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->devices()->findDevice(m_port)->online, kWaitMs);

    // Regression: the page said every channel had gone off, while the hub
    // was away and had none of it.
    m_page.click(QStringLiteral("btnSafety"));
    const QString notice = QStringLiteral("当前没有运行中的流程：已对所有设备的全部通道发出断电；CH2、CH4 将在设备重新连接后断电");
    QTRY_COMPARE_WITH_TIMEOUT(m_page.lastToast(), QStringLiteral("warning: ") + notice, kWaitMs);
    QCOMPARE(m_page.text(QStringLiteral("eventText")), notice);
    QVERIFY(hubPower(1) && hubPower(3));

    // The hub gets them once it is back. Regression: the notice went on
    // saying they waited; it now says when each reached the hub.
    QVERIFY(m_hub->openSerial(m_port));
    QTRY_VERIFY_WITH_TIMEOUT(!hubPower(1) && !hubPower(3), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->devices()->findDevice(m_port)->online, kWaitMs);
    const QRegularExpression delivered(QStringLiteral(
        "^当前没有运行中的流程：已对所有设备的全部通道发出断电；CH[24]（\\d\\d:\\d\\d:\\d\\d）、CH[24]（\\d\\d:\\d\\d:\\d\\d）已送达设备$"));
    QTRY_VERIFY_WITH_TIMEOUT(delivered.match(m_page.text(QStringLiteral("eventText"))).hasMatch(), kWaitMs);
}

// Regression: the notice named the switch-off the hub left unanswered and
// promised to send it again, and went on so after the overview's bulk
// switches had ended it: "全部接通" put the opposite switch in its place (it
// is never sent), "全部关断" asked the same again and the hub took that one.
void AutomationPageHubTest::emergencyOffsNoticeEndsOnTheFinalWord_data()
{
    QTest::addColumn<bool>("allOn");
    QTest::addColumn<QString>("notice"); // a regular expression of the notice at last
    const QString sent = QStringLiteral("^当前没有运行中的流程：已对所有设备的全部通道发出断电；");
    QTest::newRow("全部接通") << true << sent + QStringLiteral("CH1 已被之后的切换取代$");
    QTest::newRow("全部关断") << false << sent + QStringLiteral("CH1（\\d\\d:\\d\\d:\\d\\d）已送达设备$");
}

void AutomationPageHubTest::emergencyOffsNoticeEndsOnTheFinalWord()
{
    QFETCH(bool, allOn);
    QFETCH(QString, notice);
    m_window->tags()->setPower(m_port, QStringLiteral("CH1"), true);
    QTRY_VERIFY_WITH_TIMEOUT(hubPower(0), kWaitMs);
    m_hub->addFault(HubFault::noAnswer(5).at(0x0000));

    m_page.click(QStringLiteral("btnSafety"));
    const QString waits = QStringLiteral(
        "当前没有运行中的流程：已对所有设备的全部通道发出断电；CH1 断电未被设备确认，设备应答后自动重发");
    QTRY_COMPARE_WITH_TIMEOUT(m_page.lastToast(), QStringLiteral("warning: ") + waits, kWaitMs);
    QCOMPARE(m_page.text(QStringLiteral("eventText")), waits);

    auto *console = m_window->findChild<ConsolePage *>();
    QVERIFY(console);
    console->setMessageBoxRunner([](QMessageBox &box) -> QAbstractButton * {
        for (QAbstractButton *button : box.buttons()) {
            if (box.buttonRole(button) == QMessageBox::DestructiveRole)
                return button;
        }
        return nullptr;
    });
    if (allOn) {
        // The hub answers again, and takes the switch-on.
        m_hub->clearFaults();
        console->findChild<QToolButton *>(QStringLiteral("consoleAllOn"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(hubPower(0) && modelPower(QStringLiteral("CH1")), kWaitMs);
    } else {
        // Asked while the hub still leaves CH1's switch-off unanswered; then
        // it answers, and takes the later one.
        console->findChild<QToolButton *>(QStringLiteral("consoleAllOff"))->click();
        m_hub->clearFaults();
        QTRY_VERIFY_WITH_TIMEOUT(!hubPower(0), kWaitMs);
    }
    const QRegularExpression ended(notice);
    QTRY_VERIFY2_WITH_TIMEOUT(ended.match(m_page.text(QStringLiteral("eventText"))).hasMatch(),
                              qPrintable(m_page.text(QStringLiteral("eventText"))), kWaitMs);
    QVERIFY2(ended.match(m_page.lastToast().section(QStringLiteral(": "), 1)).hasMatch(), qPrintable(m_page.lastToast()));
}

void AutomationPageHubTest::emergencyOffDuringARunStopsItsChannels()
{
    m_window->tags()->setPower(m_port, QStringLiteral("CH4"), true);
    QTRY_VERIFY_WITH_TIMEOUT(hubPower(3), kWaitMs);
    m_page.json(QStringLiteral("hubTest.build([['hub_start'], ['hub_power', {CHANNEL: 'CH1'}], "
                               "['hub_wait', {SECONDS: 30}], ['hub_verdict']])"));
    m_page.click(QStringLiteral("btnRun"));
    QVERIFY(m_page.waitFor(QStringLiteral("runState === 'running' && $('telemetry').dataset.hasProgress === 'true'")));
    QTRY_VERIFY_WITH_TIMEOUT(hubPower(0), kWaitMs);

    m_page.click(QStringLiteral("btnSafety"));
    QVERIFY(m_page.waitFor(QStringLiteral("runState === 'stopped' && hasReport")));
    // Regression: the report of the stopped run put its own notice over the
    // emergency off's, whenever it came before the notice was looked at.
    QTRY_COMPARE_WITH_TIMEOUT(m_page.lastToast(), QStringLiteral("warning: 已对本次流程引用的通道执行紧急断电"), kWaitMs);
    QCOMPARE(m_page.text(QStringLiteral("stageText")), QStringLiteral("已中止"));
    QTRY_VERIFY_WITH_TIMEOUT(!hubPower(0), kWaitMs);
    // A channel the flow does not name stays on.
    QVERIFY(hubPower(3));
    QVERIFY(modelPower(QStringLiteral("CH4")));
}

void AutomationPageHubTest::aControlThatMissesTheRunLeavesNoRunShown()
{
    m_page.json(QStringLiteral("hubTest.build([['hub_start'], ['hub_verdict']])"));
    m_page.click(QStringLiteral("btnRun"));
    QVERIFY(m_page.waitFor(QStringLiteral("runState === 'finished' && hasReport")));

    // Pause, step or resume pressed just as the run ended reach the program
    // after its end. Regression: each announced a run state, and the page sat
    // in a run that did not exist, with its clock ticking.
    for (const char *call : {"pauseFlow", "stepFlow", "resumeFlow"}) {
        // Whatever the call announces reaches the page before the answer to
        // the call after it.
        m_page.eval(QStringLiteral("answered = false; bridge.%1(); bridge.language(() => { answered = true; }); true")
                        .arg(QLatin1String(call)));
        QVERIFY(m_page.waitFor(QStringLiteral("answered")));
        QVERIFY2(m_page.str(QStringLiteral("runState")) == QLatin1String("finished"), call);
    }
    QVERIFY(m_page.enabled(QStringLiteral("btnCheck")));
    QCOMPARE(m_page.text(QStringLiteral("btnRun")), QStringLiteral("启动"));

    // A page that shows a run anyway (it did after such a call): its stop,
    // with nothing running, brings it back to idle.
    emit m_bridge->runStateChanged(QStringLiteral("paused"));
    QVERIFY(m_page.waitFor(QStringLiteral("runState === 'paused'")));
    QVERIFY(!m_page.enabled(QStringLiteral("btnCheck")));
    m_page.click(QStringLiteral("btnStop"));
    QVERIFY(m_page.waitFor(QStringLiteral("runState === 'idle'")));
    QVERIFY(m_page.enabled(QStringLiteral("btnCheck")));
    QVERIFY(!m_page.shown(QStringLiteral("btnStop")));
    QCOMPARE(m_page.text(QStringLiteral("stageText")), QStringLiteral("等待启动"));
    QCOMPARE(m_page.text(QStringLiteral("elapsedText")), QStringLiteral("00:00.0"));
    QVERIFY(!m_page.truth(QStringLiteral("workspace.isReadOnly()")));
    // And it starts the next run.
    m_page.click(QStringLiteral("btnRun"));
    QVERIFY(m_page.waitFor(QStringLiteral("runState === 'finished' && runHistory.length === 2")));
}

QTEST_MAIN(AutomationPageHubTest)
#include "tst_automationpagehub.moc"
