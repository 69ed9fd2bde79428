// The automation page in the main window's web view (shown, offscreen), in the
// real engine, driven through the page itself: start-up, theme, language,
// shelf, editing and saving through the bridge's flow files, check, the
// telemetry that follows the bridge's run signals, the report drawer and its
// export through the answered save dialog, and the view that stays on the
// program's own page. The page's script errors reach the log and fail the
// test that caused them.
#include "AutomationPageDriver.h"
#include "AutomationWebPage.h"
#include "BridgeObject.h"
#include "FlowDocument.h"
#include "MainWindow.h"
#include "Persistence.h"
#include "ProgramStartupChoices.h"
#include "ShellTestSupport.h"
#include "ThemeTokens.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineView>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

namespace {

constexpr int kWaitMs = 15000;

const char kPageUrl[] = "qrc:/blockly/index.html";

QVariantMap mapFromJson(const char *json)
{
    return QJsonDocument::fromJson(json).object().toVariantMap();
}

QJsonObject readJsonFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// A flow made outside the page, by hand or by another tool, that leaves
// drop-down fields out (the USB wait's MODE, the channel state's STATE) and
// holds numbers beyond their fields' limits (a USB wait of 86401 s, a wait of
// 0 s, a condition wait of 0.5 s).
const char kFlowTheEditorCompletes[] = R"({"blocks": {"languageVersion": 0, "blocks": [{"type": "hub_start",
  "id": "start", "x": 40, "y": 40, "next": {"block": {"type": "hub_power", "id": "power",
    "fields": {"CHANNEL": "CH4", "MODE": "off"},
  "next": {"block": {"type": "hub_wait_usb", "id": "usb",
    "fields": {"CHANNEL": "CH3", "MATCH": "any", "VALUE": "", "TIMEOUT": 86401},
  "next": {"block": {"type": "hub_wait", "id": "wait", "fields": {"SECONDS": 0},
  "next": {"block": {"type": "hub_wait_until", "id": "until", "fields": {"TIMEOUT": 0.5},
    "inputs": {"CONDITION": {"block": {"type": "hub_channel_state", "id": "state",
      "fields": {"CHANNEL": "CH2"}}}}}}}}}}}}}]}})";

// Every field of kFlowTheEditorCompletes as its blocks make it: a field left
// out starts with its default ("reenumerate" is the USB wait's first mode),
// a number is held to its field's limits.
const QStringList kCompletedFields = {
    "power.CHANNEL=CH4", "power.MODE=off", "state.CHANNEL=CH2", "state.STATE=on", "until.TIMEOUT=1",
    "usb.CHANNEL=CH3", "usb.MATCH=any", "usb.MODE=reenumerate", "usb.TIMEOUT=86400", "usb.VALUE=",
    "wait.SECONDS=0.01"};

// Every field of the blocks on the canvas, as "id.FIELD=value", sorted.
const char kCanvasFields[] = "workspace.getAllBlocks(false).flatMap(b => b.inputList.flatMap(i => i.fieldRow)"
                             ".filter(f => f.name).map(f => b.id + '.' + f.name + '=' + f.getValue())).sort()";

// The same of a stored flow document (any JSON value of it), sorted.
QStringList storedFields(const QJsonValue &value)
{
    QStringList fields;
    if (value.isArray()) {
        for (const QJsonValue &item : value.toArray())
            fields += storedFields(item);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        const QJsonObject own = object.value(QLatin1String("fields")).toObject();
        for (auto it = own.begin(); it != own.end(); ++it) {
            fields << QStringLiteral("%1.%2=%3")
                          .arg(object.value(QLatin1String("id")).toString(), it.key(),
                               it->isDouble() ? QString::number(it->toDouble()) : it->toString());
        }
        for (const QJsonValue &child : object)
            fields += storedFields(child);
    }
    fields.sort();
    return fields;
}

// Shows the page in a view of its own, outside the main window, on the given
// web channel (none: the page runs without the application).
void showPageAlone(QWebEngineView &view, int width, QWebChannel *channel = nullptr)
{
    view.setPage(new AutomationWebPage(&view));
    if (channel)
        view.page()->setWebChannel(channel, QWebEngineScript::MainWorld);
    view.resize(width, 800);
    view.show();
    view.load(QUrl(QString::fromLatin1(kPageUrl)));
}

// The same on a web channel of the view's that publishes bridge.
void showPageWithBridge(QWebEngineView &view, int width, QObject *bridge)
{
    auto *channel = new QWebChannel(&view);
    channel->registerObject(QStringLiteral("bridge"), bridge);
    showPageAlone(view, width, channel);
}

// Script helpers the tests load into the page.
const char kHelpers[] = R"JS(
var pageTest = {
  // Connects the blocks, given by id, into one stack.
  chain(ids) {
    for (let i = 1; i < ids.length; ++i) {
      workspace.getBlockById(ids[i - 1]).nextConnection.connect(workspace.getBlockById(ids[i]).previousConnection);
    }
    return true;
  },
  // The id of the block a shelf click inserted last.
  last() {
    const blocks = workspace.getTopBlocks(false);
    return blocks[blocks.length - 1].id;
  },
  xy(id) {
    const p = workspace.getBlockById(id).getRelativeToSurfaceXY();
    return [Math.round(p.x), Math.round(p.y)];
  },
  // A drag from a shelf card to (x, y) in the view, then the click that ends it.
  drag(type, x, y) {
    const card = document.querySelector('#shelfBlocks [data-type="' + type + '"]');
    const r = card.getBoundingClientRect();
    const start = {bubbles: true, button: 0, pointerId: 9, clientX: r.left + 10, clientY: r.top + 10};
    card.dispatchEvent(new PointerEvent('pointerdown', start));
    const to = {bubbles: true, button: 0, pointerId: 9, clientX: x, clientY: y};
    card.dispatchEvent(new PointerEvent('pointermove', to));
    const during = {
      ghost: document.querySelectorAll('.shelf-ghost').length,
      hint: !$('dropHint').hidden,
      target: $('canvasWrap').classList.contains('drop-target'),
      dragging: card.classList.contains('dragging'),
    };
    card.dispatchEvent(new PointerEvent('pointerup', to));
    document.querySelector('#shelfBlocks [data-type="' + type + '"]').click();
    during.after = document.querySelectorAll('.shelf-ghost').length + ($('dropHint').hidden ? 0 : 1);
    return during;
  },
  typeName(text) {
    $('flowName').value = text;
    $('flowName').dispatchEvent(new Event('input'));
    return true;
  },
  rows() {
    return Array.from(document.querySelectorAll('#reportRows tr')).map(tr => Array.from(tr.cells).map(c => c.textContent));
  },
  // The notice is on top where it shows: nothing covers its ends or middle.
  toastOnTop() {
    const toast = $('toast');
    const r = toast.getBoundingClientRect();
    const y = r.top + r.height / 2;
    return !toast.hidden && [r.left + 4, r.left + r.width / 2, r.right - 4].every(
        x => toast.contains(document.elementFromPoint(x, y)));
  },
  // Each level badge of the report table: its text, and whether it stands on
  // one line (as tall as the shortest badge) inside its cell, its text uncut.
  levelBadges() {
    const badges = Array.from(document.querySelectorAll('#reportRows .level'));
    const line = Math.min(...badges.map(b => b.getBoundingClientRect().height));
    return badges.map(b => {
      const r = b.getBoundingClientRect();
      const cell = b.parentElement.getBoundingClientRect();
      const fits = r.height <= line + 0.5 && r.right <= cell.right + 0.5 && b.scrollWidth <= b.clientWidth;
      return b.textContent + (fits ? '' : ' spills ' + r.width.toFixed(1) + 'x' + r.height.toFixed(1));
    });
  },
  key(key, shift) {
    (document.activeElement || document).dispatchEvent(
        new KeyboardEvent('keydown', {key: key, shiftKey: !!shift, bubbles: true}));
    return document.activeElement ? document.activeElement.id : '';
  },
  // Sets window.settled once the editor has handed every change made so far
  // to its listeners and its undo history (it does so a frame later).
  settle() {
    window.settled = false;
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => { window.settled = true; }, 0)));
    return true;
  },
  ids() {
    return workspace.getAllBlocks(false).map(b => b.id).sort().join();
  },
};
true
)JS";

// The signals of the bridge that the page connects to at start-up, for the
// bridges of tests.
class PageBridgeSignals : public QObject
{
    Q_OBJECT

signals:
    void programOutput(const QString &text);
    void blockStarted(const QString &blockId);
    void runStateChanged(const QString &state);
    void verdictChanged(const QString &verdict);
    void waitProgress(const QString &detail, double remainingSec, double totalSec);
    void reportReady(const QVariantMap &report);
    void languageChanged(const QString &lang);
    void safetyOffSettled(bool stoppedRun, const QStringList &awaitingHub, const QStringList &unconfirmed,
                          const QStringList &replaced);
    void switchOffEnded(const QString &label, const QString &outcome, const QString &time);
};

// A bridge whose theme answers only after the page's fallback time, with the
// methods the page uses at start-up: the calls it gets, in order.
class LateThemeBridge : public PageBridgeSignals
{
    Q_OBJECT

public:
    QStringList calls;

    Q_INVOKABLE QVariantMap theme()
    {
        calls << QStringLiteral("theme");
        QThread::msleep(4000);
        return {};
    }
    Q_INVOKABLE QString language()
    {
        calls << QStringLiteral("language");
        return QStringLiteral("en");
    }
    Q_INVOKABLE QVariantMap loadFlow()
    {
        calls << QStringLiteral("loadFlow");
        return {{QStringLiteral("name"), QStringLiteral("Stored")},
                {QStringLiteral("json"), QStringLiteral(R"({"blocks":{"languageVersion":0,"blocks":)"
                                                        R"([{"type":"hub_start","id":"s","x":10,"y":10}]}})")}};
    }
    Q_INVOKABLE QVariantList listFlows()
    {
        calls << QStringLiteral("listFlows");
        return {};
    }
    Q_INVOKABLE QString saveFlow(const QString &, const QString &) { return QStringLiteral("已保存"); }
};

// A bridge that takes what a page going away hands over (its working flow, by
// either way a page may) on a GUI thread busy for a while, long enough for the
// next page to load meanwhile; with the methods the page uses at start-up.
class BusyHandOverBridge : public PageBridgeSignals
{
    Q_OBJECT
    Q_PROPERTY(QVariantMap unsavedWorkingFlow READ unsavedWorkingFlow WRITE storeUnsavedWorkingFlow
                   NOTIFY unsavedWorkingFlowChanged)

public:
    QVariantMap handedOver;

    Q_INVOKABLE QVariantMap theme() { return {}; }
    Q_INVOKABLE QString language() { return QStringLiteral("zh"); }
    Q_INVOKABLE QVariantMap loadFlow() { return {}; }
    Q_INVOKABLE QVariantList listFlows() { return {}; }
    Q_INVOKABLE QString saveFlow(const QString &json, const QString &name)
    {
        storeUnsavedWorkingFlow({{QStringLiteral("json"), json}, {QStringLiteral("name"), name}});
        return QStringLiteral("已保存");
    }
    QVariantMap unsavedWorkingFlow() const { return {}; }
    void storeUnsavedWorkingFlow(const QVariantMap &flow)
    {
        // Busy, not waiting: the web engine goes on only once this returns.
        QThread::msleep(3000);
        handedOver = flow;
    }

signals:
    void unsavedWorkingFlowChanged();
};

} // namespace

class AutomationPageTest : public QObject
{
    Q_OBJECT

public:
    static void initMain() { makeProgramStartupChoices(); }

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void pageLoadsWithoutScriptErrors();
    void lightAndDarkThemesApplyTheTokens();
    void shelfOffersEachCategorysBlocks();
    void shelfClicksCascadeNearTheViewCentre();
    void dragFromTheShelf();
    void autosaveFollowsTheLastEdit();
    void saveFailureUsesTheHeadersRoom();
    void savedCopyIsListedAndLoadedAfterAReload();
    void loadHintNamesTheActionThatSavesANamedFlow_data();
    void loadHintNamesTheActionThatSavesANamedFlow();
    void loadRefusesWhatIsGoneOrBusy();
    void unloadableFlowIsReportedNotLoaded();
    void flowRestoredOutOfSightIsSeenFromTheOrigin();
    void flowLoadedBeforeTheViewHasRoomIsSeenFromTheOrigin();
    void sampleAndClear();
    void loadOverUnsavedBlocksAsksFirst_data();
    void loadOverUnsavedBlocksAsksFirst();
    void restoredFlowIsAskedAboutUnlessSavedUnderItsName();
    void loadedFlowStartsAFreshUndoHistory_data();
    void loadedFlowStartsAFreshUndoHistory();
    void fieldsLeftOutAndNumbersBeyondTheirLimitsLoadAsTheBlocksSay_data();
    void fieldsLeftOutAndNumbersBeyondTheirLimitsLoadAsTheBlocksSay();
    void flowWithValuesTheBlocksDoNotOfferIsNotLoaded_data();
    void flowWithValuesTheBlocksDoNotOfferIsNotLoaded();
    void channelDropDownOffersFourChannels();
    void blockDraggedPastTheCanvasEdgeIsNotDrawnOverThePage();
    void dropDownsOfferWhatTheLoaderHandsOver();
    void unsavedEditsAreStoredWhenThePageOrTheProgramCloses();
    void pageGoingAwayLeavesNoAnswerForTheNextPage();
    void closingDoesNotWaitForAPageThatDoesNotAnswer();
    void languageSwitchRebuildsTheBlocksInEnglish();
    void languageSwitchIsNoStepToUndo();
    void everyShownTextFollowsALanguageSwitch();
    void blockEditorMenusAndDialogFollowTheLanguage();
    void blockEditorMenusWearTheTheme();
    void ifBlocksGearPopUpWearsTheDarkTheme();
    void libraryBlocksTakeTheTextsOfTheirLanguage_data();
    void libraryBlocksTakeTheTextsOfTheirLanguage();
    void markupFromUsersAndFlowsStaysText();
    void checkShowsTheValidatorsVerdict();
    void telemetryFollowsTheRunSignals();
    void runningBlockKeepsItsColours();
    void emergencyOffSaysWhatTheProgramDid();
    void clockFormat_data();
    void clockFormat();
    void reportDrawerShowsAReport_data();
    void reportDrawerShowsAReport();
    void levelBadgesFitTheirColumn();
    void drawerFollowsNewReportsAndKeepsTheFocus();
    void historyKeepsTheEightNewest();
    void exportGoesThroughTheSaveDialog();
    void allowedAddresses_data();
    void allowedAddresses();
    void navigationAwayIsRefused();
    void pageOutsideTheApplication();
    void channelWithoutTheBridgeBootsByTheFallback();
    void themeAfterTheFallbackRestoresTheFlowOnce();

private:
    // A fresh page: no stored flows, reloaded, booted, in Chinese.
    void reloadPage();
    // Waits until the editor has handed over every change made so far.
    void settle(const AutomationPageDriver &page);
    // Waits for the question a load over blocks kept nowhere else asks, and confirms it.
    void confirmLoad();
    // Shows a window of the test's own on the automation page, driven by page,
    // and waits until the page has booted.
    void showOnTheAutomationPage(MainWindow &window, AutomationPageDriver &page);
    QString flowsPath(const QString &name) const;
    // Writes the working flow's file as the program keeps it.
    void storeWorkingFlow(const QString &name, const QJsonObject &flow);
    void checkTheme(const AutomationPageDriver &page, bool dark);

    QTemporaryDir m_dir;
    MessageLog *m_log = nullptr;
    MainWindow *m_window = nullptr;
    QWebEngineView *m_view = nullptr;
    BridgeObject *m_bridge = nullptr;
    AutomationPageDriver m_page;
};

void AutomationPageTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    isolateSettings(m_dir);
    // The flow files go to a data folder of this test.
    isolateHome(m_dir);

    m_log = new MessageLog;
    m_window = new MainWindow(optionsWithPort(noSerialPort(m_dir)));
    m_bridge = m_window->findChild<BridgeObject *>();
    m_view = m_window->findChild<QWebEngineView *>();
    QVERIFY(m_bridge && m_view);
    QVERIFY(qobject_cast<AutomationWebPage *>(m_view->page()));
    m_page.setView(m_view);
    // Blockly's change listeners run only in a view that is shown.
    m_window->goToPage(QStringLiteral("automation"));
    m_window->resize(1280, 860);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QVERIFY(m_page.waitBooted());
    const QStringList errors = pageScriptErrors(m_log->lines());
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
}

void AutomationPageTest::init()
{
    // Cleared first: a script error while the page boots again fails the test.
    m_log->clear();
    reloadPage();
}

void AutomationPageTest::cleanup()
{
    const QStringList errors = pageScriptErrors(m_log->lines());
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
    if (m_bridge->language() != QLatin1String("zh"))
        m_window->setLanguage(QStringLiteral("zh"));
    // Never a real dialog in a test.
    m_bridge->setSaveFileChooser([](const QString &, const QString &, const QString &) { return QString(); });
}

void AutomationPageTest::cleanupTestCase()
{
    delete m_window;
    delete m_log;
}

void AutomationPageTest::reloadPage()
{
    // The last test's edits are dropped, or the page would store them as it goes
    // (its autosave, or its going away), and the next test would start with them.
    // The editor hands over its last changes first, and nothing is stored after.
    if (m_page.truth(QStringLiteral("typeof bridge === 'object' && !!bridge"))) {
        // Loaded again: a test that reloads the page may not have.
        QVERIFY(m_page.truth(QString::fromLatin1(kHelpers)));
        settle(m_page);
        m_page.eval(QStringLiteral("takeUnsavedWorkingFlow(); takeUnsavedWorkingFlow = () => null; "
                                   "bridge.saveFlow = function () {}; true"));
        // A save already on its way lands before the answer to a later call.
        QVERIFY(m_page.truth(QStringLiteral(
            "window.roundTrip = false, bridge.loadFlow(() => { window.roundTrip = true; }), true")));
        QVERIFY(m_page.waitFor(QStringLiteral("window.roundTrip === true")));
    }
    QDir(QFileInfo(flowsPath(QStringLiteral("index.json"))).path()).removeRecursively();
    QVERIFY(m_page.reload());
    QVERIFY(m_page.truth(QString::fromLatin1(kHelpers)));
}

void AutomationPageTest::settle(const AutomationPageDriver &page)
{
    QVERIFY(page.truth(QStringLiteral("pageTest.settle()")));
    QVERIFY(page.waitFor(QStringLiteral("window.settled === true")));
}

void AutomationPageTest::confirmLoad()
{
    QVERIFY(m_page.waitFor(QStringLiteral("!$('confirmModal').hidden && $('btnConfirmOk').textContent === '仍然载入'")));
    m_page.click(QStringLiteral("btnConfirmOk"));
}

void AutomationPageTest::showOnTheAutomationPage(MainWindow &window, AutomationPageDriver &page)
{
    auto *view = window.findChild<QWebEngineView *>();
    QVERIFY(view);
    page.setView(view);
    window.goToPage(QStringLiteral("automation"));
    window.resize(1280, 860);
    window.show();
    QVERIFY(page.waitBooted());
}

QString AutomationPageTest::flowsPath(const QString &name) const
{
    return Persistence::dataFilePath(QStringLiteral("flows/") + name);
}

void AutomationPageTest::storeWorkingFlow(const QString &name, const QJsonObject &flow)
{
    QFile file(flowsPath(QStringLiteral("current.json")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("flow"), flow}}).toJson());
}

void AutomationPageTest::pageLoadsWithoutScriptErrors()
{
    QCOMPARE(m_page.str(QStringLiteral("location.href")), QString::fromLatin1(kPageUrl));
    const QStringList ids = {
        "app", "pageHeader", "pageKicker", "pageTitle", "flowNameLabel", "flowName", "saveState", "saveStateText",
        "btnMore", "moreMenu", "btnCheck", "btnRun", "btnRunMenu", "runMenu", "btnStop", "categoryBar",
        "categoryTabs", "safetyLabel", "btnSafety", "blockShelf", "shelfTitle", "shelfHint", "shelfBlocks",
        "canvasWrap", "blocklyDiv", "canvasEmpty", "emptyTitle", "emptyBody", "btnEmptySample", "btnEmptyStart",
        "dropHint", "telemetry", "verdictLabel", "verdictBadge", "verdictIcon", "verdictText", "stateText",
        "stageLabel", "stageText", "progressTrack", "progressFill", "elapsedLabel", "elapsedText", "btnReport",
        "eventLabel", "eventTime", "eventText", "btnHistory", "historyMenu", "toast", "flowNameModal",
        "loadModal", "confirmModal", "reportOverlay", "reportDrawer"};
    QCOMPARE(m_page.json(QStringLiteral("%1.filter(id => !document.getElementById(id))")
                             .arg(QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(
                                 QJsonDocument::Compact)))),
             QVariant(QVariantList()));

    // Start-up state, in Chinese.
    QCOMPARE(m_page.str(QStringLiteral("document.title")), QStringLiteral("halvoHub · 流程编排"));
    QCOMPARE(m_page.str(QStringLiteral("document.documentElement.lang")), QStringLiteral("zh-CN"));
    const QList<std::pair<QString, QString>> texts = {
        {"pageTitle", "流程编排"}, {"btnMore", "更多 ▾"}, {"btnRun", "启动"}, {"stateText", "待机"},
        {"stageText", "等待启动"}, {"eventText", "尚未运行"}, {"eventTime", "--:--:--"},
        {"elapsedText", "00:00.0"}, {"verdictText", "待判定"}, {"saveStateText", "未保存"},
        {"shelfTitle", "流程结构"}};
    for (const auto &[id, text] : texts)
        QCOMPARE(m_page.text(id), text);
    QVERIFY(m_page.shown(QStringLiteral("canvasEmpty")));
    QVERIFY(!m_page.shown(QStringLiteral("btnStop")));
    QVERIFY(!m_page.shown(QStringLiteral("toast")));
    QCOMPARE(m_page.json(QStringLiteral("Array.from(document.querySelectorAll('#categoryTabs [role=tab]'))"
                                        ".map(t => t.id + ':' + t.getAttribute('aria-selected'))")),
             QVariant(QVariantList{"catTab-flow:true", "catTab-action:false", "catTab-time:false",
                                   "catTab-acquire:false", "catTab-logic:false", "catTab-verdict:false"}));
    // Every block type the page knows is defined, the page's own and the library's.
    QCOMPARE(m_page.json(QStringLiteral("Object.keys(BLOCK_META).filter(type => !Blockly.Blocks[type])")),
             QVariant(QVariantList()));
    QVERIFY(m_page.truth(QStringLiteral("performance.getEntriesByName('workspace-ready').length === 1")));
}

void AutomationPageTest::checkTheme(const AutomationPageDriver &page, bool dark)
{
    const QVariantMap map = ThemeTokens::instance().themeMap(dark);
    static const QList<std::pair<const char *, const char *>> colours = {
        {"background", "--background"}, {"surface", "--surface"}, {"surfaceRaised", "--surface-raised"},
        {"surfaceSunken", "--surface-sunken"}, {"border", "--border"}, {"borderStrong", "--border-strong"},
        {"tableGridline", "--gridline"}, {"text", "--text"}, {"textSecondary", "--text-secondary"},
        {"textDisabled", "--text-disabled"}, {"selection", "--selection"}, {"accent", "--accent"},
        {"accentSoft", "--accent-soft"}, {"accentHover", "--accent-hover"}, {"accentPressed", "--accent-pressed"},
        {"primary", "--primary"}, {"primaryHover", "--primary-hover"}, {"primaryPressed", "--primary-pressed"},
        {"primaryText", "--primary-text"}, {"success", "--success"}, {"warning", "--warning"},
        {"error", "--error"}, {"successText", "--success-text"}, {"warningText", "--warning-text"},
        {"errorText", "--error-text"}, {"info", "--info"}, {"overlay", "--overlay"},
        {"drawerShadow", "--drawer-shadow"}, {"blockSurface", "--block-surface"},
        {"blockBorder", "--block-border"}, {"blockSelected", "--block-selected"}, {"cat_flow", "--cat-flow"},
        {"cat_action", "--cat-action"}, {"cat_time", "--cat-time"}, {"cat_acquire", "--cat-acquire"},
        {"cat_logic", "--cat-logic"}, {"cat_verdict", "--cat-verdict"}, {"gridMinor", "--grid"}};
    for (const auto &[key, property] : colours) {
        QVERIFY2(map.contains(QLatin1String(key)), key);
        const QString shown =
            page.str(QStringLiteral("getComputedStyle(document.documentElement).getPropertyValue('%1').trim()")
                         .arg(QLatin1String(property)));
        QCOMPARE(shown.toLower(), map.value(QLatin1String(key)).toString().toLower());
    }
    QCOMPARE(page.str(QStringLiteral("document.documentElement.dataset.theme")),
             dark ? QStringLiteral("dark") : QStringLiteral("light"));
    // The colours and sizes reach what is drawn.
    const QColor surface(map.value(QStringLiteral("surface")).toString());
    QCOMPARE(page.str(QStringLiteral("getComputedStyle($('canvasWrap')).backgroundColor")),
             QStringLiteral("rgb(%1, %2, %3)").arg(surface.red()).arg(surface.green()).arg(surface.blue()));
    const QColor text(map.value(QStringLiteral("text")).toString());
    QCOMPARE(page.str(QStringLiteral("getComputedStyle($('pageTitle')).color")),
             QStringLiteral("rgb(%1, %2, %3)").arg(text.red()).arg(text.green()).arg(text.blue()));
    QCOMPARE(page.number(QStringLiteral("$('pageHeader').getBoundingClientRect().height")),
             map.value(QStringLiteral("headerHeight")).toInt());
    QCOMPARE(page.number(QStringLiteral("$('telemetry').getBoundingClientRect().height")),
             map.value(QStringLiteral("telemetryHeight")).toInt());
    QCOMPARE(page.str(QStringLiteral("getComputedStyle(document.documentElement).getPropertyValue('--mono').trim()")),
             QStringLiteral("\"%1\", Consolas, monospace").arg(ThemeTokens::instance().monoFamily()));
}

void AutomationPageTest::lightAndDarkThemesApplyTheTokens()
{
    checkTheme(m_page, false);
    if (QTest::currentTestFailed())
        return;

    MainWindow dark(optionsWithPort(noSerialPort(m_dir), true));
    auto *view = dark.findChild<QWebEngineView *>();
    QVERIFY(view);
    dark.goToPage(QStringLiteral("automation"));
    dark.show();
    AutomationPageDriver page(view);
    QVERIFY(page.waitBooted());
    checkTheme(page, true);
}

void AutomationPageTest::shelfOffersEachCategorysBlocks()
{
    const QList<std::pair<QString, QStringList>> categories = {
        {"flow", {"hub_start", "controls_if", "controls_repeat_ext", "hub_repeat_forever"}},
        {"action", {"hub_power"}},
        {"time", {"hub_wait", "hub_wait_usb", "hub_wait_until"}},
        {"acquire", {"hub_sensor", "hub_usb_match", "hub_channel_state"}},
        {"logic", {"logic_compare", "logic_operation", "logic_negate", "logic_boolean", "math_number"}},
        {"verdict", {"hub_verdict", "hub_safety_off"}}};
    QStringList inserted;
    for (const auto &[category, types] : categories) {
        m_page.eval(QStringLiteral("selectCategory('%1')").arg(category));
        QCOMPARE(m_page.json(QStringLiteral("Array.from(document.querySelectorAll('#shelfBlocks .shelf-card'))"
                                            ".map(c => c.dataset.type)")),
                 QVariant(QVariant(types).toList()));
        QCOMPARE(m_page.str(QStringLiteral("document.activeElement.id")), QStringLiteral("catTab-") + category);
        for (const QString &type : types) {
            m_page.eval(QStringLiteral("document.querySelector('#shelfBlocks [data-type=\"%1\"]').click()").arg(type));
            inserted.append(type);
        }
    }
    QCOMPARE(m_page.json(QStringLiteral("workspace.getTopBlocks(false).map(b => b.type)")),
             QVariant(QVariant(inserted).toList()));
    // The templates fill in what the shelf promises.
    QCOMPARE(m_page.json(QStringLiteral("(() => { const b = workspace.getTopBlocks(false).find(b => b.type === "
                                        "'hub_wait_usb'); return [b.getFieldValue('MODE'), b.getFieldValue('TIMEOUT')]; })()")),
             QVariant(QVariantList{"enumerated", 30}));
    QVERIFY(!m_page.shown(QStringLiteral("canvasEmpty")));

    // The arrow keys, Home and End walk the tabs, wrapping around.
    m_page.eval(QStringLiteral("selectCategory('flow')"));
    const QList<std::pair<QString, QString>> keys = {
        {"ArrowLeft", "catTab-verdict"}, {"ArrowRight", "catTab-flow"}, {"ArrowRight", "catTab-action"},
        {"End", "catTab-verdict"}, {"Home", "catTab-flow"}};
    for (const auto &[key, tab] : keys) {
        QCOMPARE(m_page.str(QStringLiteral("pageTest.key('%1')").arg(key)), tab);
        QCOMPARE(m_page.str(QStringLiteral("document.querySelector('#categoryTabs .active').id")), tab);
    }
}

void AutomationPageTest::shelfClicksCascadeNearTheViewCentre()
{
    // Number blocks: they never connect to each other, so the library moves none aside.
    QStringList ids;
    for (int i = 0; i < 7; ++i) {
        m_page.clickShelf(QStringLiteral("math_number"));
        ids.append(m_page.str(QStringLiteral("pageTest.last()")));
    }
    QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), 7);
    const auto xy = [&](const QString &id) { return m_page.json(QStringLiteral("pageTest.xy('%1')").arg(id)).toList(); };
    const QVariantList first = xy(ids.at(0));
    const QVariantList centre = m_page.json(QStringLiteral(
        "(() => { const v = workspace.getMetricsManager().getViewMetrics(true); "
        "return [Math.round(v.left + v.width / 2 - 80), Math.round(v.top + v.height / 2 - 24)]; })()")).toList();
    QCOMPARE(first, centre);
    for (int i = 1; i < 6; ++i) {
        const QVariantList at = xy(ids.at(i));
        QCOMPARE(at.at(0).toInt(), first.at(0).toInt() + 16 * i);
        QCOMPARE(at.at(1).toInt(), first.at(1).toInt() + 16 * i);
    }
    QCOMPARE(xy(ids.at(6)), first);
}

void AutomationPageTest::dragFromTheShelf()
{
    m_page.eval(QStringLiteral("selectCategory('action')"));
    // A move of 4 px is a click: one block, at the view centre.
    QVariantMap during = m_page.json(QStringLiteral(
        "(() => { const r = document.querySelector('#shelfBlocks .shelf-card').getBoundingClientRect(); "
        "return pageTest.drag('hub_power', r.left + 14, r.top + 14); })()")).toMap();
    QCOMPARE(during.value("ghost").toInt(), 0);
    QCOMPARE(m_page.blockCount(), 1);

    // Released outside the canvas: nothing, and the click right after it neither.
    during = m_page.json(QStringLiteral("(() => { const r = $('pageHeader').getBoundingClientRect(); "
                                        "return pageTest.drag('hub_power', r.left + 300, r.top + 10); })()"))
                 .toMap();
    QCOMPARE(during.value("ghost").toInt(), 1);
    QVERIFY(during.value("hint").toBool());
    QVERIFY(during.value("dragging").toBool());
    QVERIFY(!during.value("target").toBool());
    QCOMPARE(during.value("after").toInt(), 0);
    QCOMPARE(m_page.blockCount(), 1);

    // Over the canvas: the block lands under the pointer.
    during = m_page.json(QStringLiteral("(() => { const r = $('canvasWrap').getBoundingClientRect(); "
                                        "return pageTest.drag('hub_power', r.left + 200, r.top + 150); })()"))
                 .toMap();
    QVERIFY(during.value("target").toBool());
    QCOMPARE(m_page.blockCount(), 2);
    QCOMPARE(m_page.json(QStringLiteral("pageTest.xy(pageTest.last())")),
             m_page.json(QStringLiteral(
                 "(() => { const r = $('canvasWrap').getBoundingClientRect(); const p = "
                 "Blockly.utils.svgMath.screenToWsCoordinates(workspace, new Blockly.utils.Coordinate(r.left + 200, "
                 "r.top + 150)); return [Math.round(p.x), Math.round(p.y)]; })()")));
    QCOMPARE(m_page.number(QStringLiteral("document.querySelectorAll('.dragging, .drop-target').length")), 0);
}

void AutomationPageTest::autosaveFollowsTheLastEdit()
{
    m_page.eval(QStringLiteral("var saves = 0; const realSave = bridge.saveFlow; "
                               "bridge.saveFlow = function () { saves++; return realSave.apply(this, arguments); }; true"));
    m_page.eval(QStringLiteral("pageTest.typeName('B'), pageTest.typeName('Be'), pageTest.typeName('Bench 7')"));
    QCOMPARE(m_page.str(QStringLiteral("$('saveState').dataset.kind")), QStringLiteral("dirty"));
    QCOMPARE(m_page.text(QStringLiteral("saveStateText")), QStringLiteral("未保存"));
    QVERIFY(m_page.waitFor(QStringLiteral("$('saveState').dataset.kind === 'saved'")));
    QVERIFY(QRegularExpression(QStringLiteral("^已保存 \\d\\d:\\d\\d:\\d\\d$"))
                .match(m_page.text(QStringLiteral("saveStateText")))
                .hasMatch());
    QTest::qWait(700);
    QCOMPARE(m_page.number(QStringLiteral("saves")), 1);
    const QJsonObject stored = readJsonFile(flowsPath(QStringLiteral("current.json")));
    QCOMPARE(stored.value(QLatin1String("name")).toString(), QStringLiteral("Bench 7"));
    QCOMPARE(stored.value(QLatin1String("flow")).toObject(), QJsonObject());

    // An edit on the canvas is saved the same way, with the flow in it.
    m_page.clickShelf(QStringLiteral("hub_start"));
    QVERIFY(m_page.waitFor(QStringLiteral("saves === 2 && $('saveState').dataset.kind === 'saved'")));
    const QJsonObject flow = readJsonFile(flowsPath(QStringLiteral("current.json"))).value("flow").toObject();
    QCOMPARE(flow.value("blocks").toObject().value("blocks").toArray().at(0).toObject().value("type").toString(),
             QStringLiteral("hub_start"));
}

// A failed autosave names the file it could not write. The chip shows as
// much of that as the header has room for, the More button beside it keeping
// its place; the chip had been cut at a fixed 280 px with room to spare.
void AutomationPageTest::saveFailureUsesTheHeadersRoom()
{
    // The working flow's file cannot be written: a folder stands in its place.
    QVERIFY(QDir().mkpath(flowsPath(QStringLiteral("current.json"))));
    m_page.eval(QStringLiteral("pageTest.typeName('Bench')"));
    QVERIFY(m_page.waitFor(QStringLiteral("$('saveState').dataset.kind === 'error'")));
    const QString failure = m_page.text(QStringLiteral("saveStateText"));
    QVERIFY2(failure.contains(QStringLiteral("current.json")), qPrintable(failure));
    QVERIFY(QDir(flowsPath(QStringLiteral("current.json"))).removeRecursively());

    // The same failure in a page of the window's usual width.
    QWebEngineView view;
    showPageAlone(view, 1280);
    AutomationPageDriver page(&view);
    QVERIFY(page.waitBooted());
    page.eval(QStringLiteral("setSaveState('error', %1); true").arg(jsString(failure)));
    const QVariantMap layout = page.json(QStringLiteral(
        "(() => { const text = $('saveStateText'), chip = $('saveState').getBoundingClientRect(); "
        "const more = $('btnMore').getBoundingClientRect(); "
        "const row = document.querySelector('.flow-identity').getBoundingClientRect(); "
        "const actions = document.querySelector('.header-actions').getBoundingClientRect(); "
        "return {whole: text.scrollWidth <= text.clientWidth && text.getBoundingClientRect().right <= chip.right, "
        "roomLeft: Math.round(row.right - more.right), moreClear: more.right <= actions.left}; })()")).toMap();
    // Either the whole text shows, or the chip has taken all the room the
    // row leaves beside the More button.
    QVERIFY2(layout.value("whole").toBool() || layout.value("roomLeft").toInt() <= 1,
             qPrintable(QStringLiteral("room left: %1 px").arg(layout.value("roomLeft").toInt())));
    QVERIFY(layout.value("moreClear").toBool());
}

void AutomationPageTest::savedCopyIsListedAndLoadedAfterAReload()
{
    m_page.clickShelf(QStringLiteral("hub_start"));
    m_page.clickShelf(QStringLiteral("hub_power"));
    m_page.eval(QStringLiteral("pageTest.typeName('Bench flow')"));
    QVERIFY(m_page.waitFor(QStringLiteral("$('saveState').dataset.kind === 'saved'")));

    // A blank name keeps the dialog open and says why.
    m_page.clickAction(QStringLiteral("save-as"));
    QVERIFY(m_page.waitFor(QStringLiteral("document.activeElement.id === 'modalFlowName'")));
    QCOMPARE(m_page.str(QStringLiteral("$('modalFlowName').value")), QStringLiteral("Bench flow"));
    m_page.eval(QStringLiteral("$('modalFlowName').value = '   '"));
    m_page.click(QStringLiteral("btnFlowNameConfirm"));
    QVERIFY(m_page.shown(QStringLiteral("flowNameError")));
    QCOMPARE(m_page.text(QStringLiteral("flowNameError")), QStringLiteral("请输入编排名称"));
    QVERIFY(m_page.shown(QStringLiteral("flowNameModal")));

    m_page.eval(QStringLiteral("$('modalFlowName').value = ' Regression A '"));
    m_page.click(QStringLiteral("btnFlowNameConfirm"));
    QVERIFY(m_page.waitFor(QStringLiteral("$('flowNameModal').hidden")));
    QCOMPARE(m_page.str(QStringLiteral("$('flowName').value")), QStringLiteral("Regression A"));
    QCOMPARE(m_page.toast(), QStringLiteral("success: 已保存副本：Regression A"));
    QCOMPARE(m_page.str(QStringLiteral("$('saveState').dataset.kind")), QStringLiteral("saved"));

    // The name in the header reaches the working flow with the next edit.
    m_page.clickShelf(QStringLiteral("hub_verdict"));
    QVERIFY(m_page.waitFor(QStringLiteral("$('saveState').dataset.kind === 'saved'")));
    const QString ids = m_page.str(QStringLiteral("workspace.getAllBlocks(false).map(b => b.id).sort().join()"));

    // After a reload the working flow comes back, not marked as edited.
    QVERIFY(m_page.reload());
    QVERIFY(m_page.truth(QString::fromLatin1(kHelpers)));
    QVERIFY(m_page.waitFor(QStringLiteral("workspace.getAllBlocks(false).length === 3")));
    QCOMPARE(m_page.str(QStringLiteral("workspace.getAllBlocks(false).map(b => b.id).sort().join()")), ids);
    QCOMPARE(m_page.str(QStringLiteral("$('flowName').value")), QStringLiteral("Regression A"));
    QTest::qWait(700);
    QCOMPARE(m_page.str(QStringLiteral("$('saveState').dataset.kind + ' ' + $('saveStateText').textContent")),
             QStringLiteral("saved 已恢复上次编排"));

    // The copy is listed and loads back: two blocks, as saved.
    m_page.clickAction(QStringLiteral("load"));
    QVERIFY(m_page.waitFor(QStringLiteral("!$('loadModal').hidden && document.activeElement.id === 'btnLoadClose'")));
    QVERIFY(!m_page.shown(QStringLiteral("loadEmpty")));
    QCOMPARE(m_page.json(QStringLiteral("Array.from(document.querySelectorAll('#loadList .load-item'))"
                                        ".map(i => i.textContent)")),
             QVariant(QVariantList{"Regression A载入编排…"}));
    m_page.eval(QStringLiteral("document.querySelector('#loadList .load-item').click()"));
    // The canvas holds a block more than the copy of its name: kept nowhere else.
    confirmLoad();
    QVERIFY(m_page.waitFor(QStringLiteral("$('loadModal').hidden")));
    QCOMPARE(m_page.toast(), QStringLiteral("success: 已载入编排：Regression A"));
    QCOMPARE(m_page.json(QStringLiteral("workspace.getTopBlocks(true).map(b => b.type)")),
             QVariant(QVariantList{"hub_start", "hub_power"}));
    // The loaded flow becomes the working flow at once.
    QVERIFY(m_page.waitFor(QStringLiteral("$('saveState').dataset.kind === 'saved'")));
    QTRY_COMPARE_WITH_TIMEOUT(readJsonFile(flowsPath(QStringLiteral("current.json")))
                                  .value("flow").toObject().value("blocks").toObject()
                                  .value("blocks").toArray().size(),
                              2, kWaitMs);
}

void AutomationPageTest::loadHintNamesTheActionThatSavesANamedFlow_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("zh") << "zh";
    QTest::newRow("en") << "en";
}

// Regression: with no named flow the load dialog told the user to name the
// flow in the header and use 「更多 → 保存到当前编排」, which writes only the
// working file and never adds a named flow. Doing what the hint says, as the
// menu labels it, makes a flow the dialog lists.
void AutomationPageTest::loadHintNamesTheActionThatSavesANamedFlow()
{
    QFETCH(QString, language);
    m_window->setLanguage(language);
    QVERIFY(m_page.waitFor(QStringLiteral("lang === '%1'").arg(language)));
    m_page.clickShelf(QStringLiteral("hub_start"));

    m_page.clickAction(QStringLiteral("load"));
    QVERIFY(m_page.waitFor(QStringLiteral("!$('loadModal').hidden")));
    QVERIFY(m_page.shown(QStringLiteral("loadEmpty")));
    // The items of the More menu the hint names, as "More → item".
    const QStringList named = m_page.json(QStringLiteral(
        "Array.from(document.querySelectorAll('#moreMenu [data-action]'))"
        ".filter(item => $('loadEmpty').textContent.includes(t('btnMore') + ' → ' + item.textContent))"
        ".map(item => item.dataset.action)")).toStringList();
    QCOMPARE(named.size(), 1);
    m_page.click(QStringLiteral("btnLoadCancel"));

    // The item, then the name it asks for when it asks.
    m_page.clickAction(named.first());
    if (m_page.waitFor(QStringLiteral("!$('flowNameModal').hidden"), 2000)) {
        m_page.eval(QStringLiteral("$('modalFlowName').value = 'Bench flow'"));
        m_page.click(QStringLiteral("btnFlowNameConfirm"));
        QVERIFY(m_page.waitFor(QStringLiteral("$('flowNameModal').hidden")));
    }
    settle(m_page);
    m_page.clickAction(QStringLiteral("load"));
    QVERIFY(m_page.waitFor(QStringLiteral("!$('loadModal').hidden")));
    QVERIFY(m_page.waitFor(QStringLiteral("document.querySelectorAll('#loadList .load-item').length === 1"), 3000));
    QVERIFY(!m_page.shown(QStringLiteral("loadEmpty")));
    m_page.click(QStringLiteral("btnLoadCancel"));
}

void AutomationPageTest::loadRefusesWhatIsGoneOrBusy()
{
    m_page.eval(QStringLiteral("bridge.saveFlowNamed('{}', 'Gone', () => {}), true"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(flowsPath(QStringLiteral("flow-1.json"))), kWaitMs);
    QVERIFY(QFile::remove(flowsPath(QStringLiteral("flow-1.json"))));
    m_page.clickShelf(QStringLiteral("hub_start"));

    m_page.clickAction(QStringLiteral("load"));
    QVERIFY(m_page.waitFor(QStringLiteral("document.querySelectorAll('#loadList .load-item').length === 1")));
    m_page.eval(QStringLiteral("document.querySelector('#loadList .load-item').click()"));
    QVERIFY(m_page.waitFor(QStringLiteral("$('toast').textContent.startsWith('未找到')")));
    QCOMPARE(m_page.toast(), QStringLiteral("error: 未找到编排：Gone"));
    // Told over the dialog, which stays open.
    QVERIFY(m_page.shown(QStringLiteral("loadModal")));
    QVERIFY(m_page.truth(QStringLiteral("pageTest.toastOnTop()")));
    QCOMPARE(m_page.json(QStringLiteral("workspace.getTopBlocks(false).map(b => b.type)")),
             QVariant(QVariantList{"hub_start"}));
    m_page.click(QStringLiteral("btnLoadCancel"));

    // While a run goes on, nothing replaces the canvas; the shelf still inserts.
    emit m_bridge->runStateChanged(QStringLiteral("running"));
    QVERIFY(m_page.waitFor(QStringLiteral("runState === 'running'")));
    for (const char *action : {"load", "sample", "clear"}) {
        m_page.eval(QStringLiteral("$('toast').hidden = true"));
        m_page.clickAction(QString::fromLatin1(action));
        QCOMPARE(m_page.toast(), QStringLiteral("warning: 请先中止当前流程"));
        QVERIFY(!m_page.truth(QStringLiteral("Array.from(document.querySelectorAll('.modal')).some(m => !m.hidden)")));
    }
    QVERIFY(m_page.truth(QStringLiteral("workspace.isReadOnly()")));
    m_page.clickShelf(QStringLiteral("hub_wait"));
    QCOMPARE(m_page.blockCount(), 2);
    emit m_bridge->runStateChanged(QStringLiteral("stopped"));
    QVERIFY(m_page.waitFor(QStringLiteral("!workspace.isReadOnly()")));
}

// A document the library cannot build (a block type it does not know): the
// canvas stays empty, the failure is shown, and it is neither announced as
// loaded nor stored over the working flow.
void AutomationPageTest::unloadableFlowIsReportedNotLoaded()
{
    const QString unloadable = QStringLiteral(
        R"({"blocks": {"languageVersion": 0, "blocks": [{"type": "hub_no_such_block", "x": 0, "y": 0}]}})");
    m_page.eval(QStringLiteral("bridge.saveFlowNamed(%1, 'Broken', () => {}), true").arg(jsString(unloadable)));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(flowsPath(QStringLiteral("flow-1.json"))), kWaitMs);
    m_page.clickShelf(QStringLiteral("hub_start"));
    m_page.eval(QStringLiteral("pageTest.typeName('Working')"));
    QVERIFY(m_page.waitFor(QStringLiteral("$('saveState').dataset.kind === 'saved'")));
    const QJsonObject working = readJsonFile(flowsPath(QStringLiteral("current.json")));
    QCOMPARE(working.value("name").toString(), QStringLiteral("Working"));

    m_page.clickAction(QStringLiteral("load"));
    QVERIFY(m_page.waitFor(QStringLiteral("document.querySelectorAll('#loadList .load-item').length === 1")));
    m_page.eval(QStringLiteral("document.querySelector('#loadList .load-item').click()"));
    confirmLoad();
    QVERIFY(m_page.waitFor(QStringLiteral("$('loadModal').hidden")));
    QVERIFY2(m_page.toast().startsWith(QStringLiteral("error: 载入编排失败：")), qPrintable(m_page.toast()));
    QVERIFY(m_page.text(QStringLiteral("eventText")).startsWith(QStringLiteral("载入编排失败：")));
    QCOMPARE(m_page.blockCount(), 0);
    QVERIFY(m_page.shown(QStringLiteral("canvasEmpty")));
    QCOMPARE(m_page.str(QStringLiteral("$('flowName').value")), QStringLiteral("Working"));
    QVERIFY(m_page.str(QStringLiteral("$('saveStateText').textContent")) != QStringLiteral("已保存"));
    QTest::qWait(700);
    QCOMPARE(readJsonFile(flowsPath(QStringLiteral("current.json"))), working);

    // The same document as the working flow at start: shown, not "restored".
    storeWorkingFlow(QStringLiteral("Broken"), QJsonDocument::fromJson(unloadable.toUtf8()).object());
    QVERIFY(m_page.reload());
    QVERIFY(m_page.waitFor(QStringLiteral("$('eventText').textContent.startsWith('载入编排失败：')")));
    QCOMPARE(m_page.str(QStringLiteral("$('saveState').dataset.kind + ' ' + $('saveStateText').textContent")),
             QStringLiteral("idle 未保存"));
    QCOMPARE(m_page.blockCount(), 0);
}

// The window starts on its first page: the automation page boots and
// restores the working flow unseen, in a view of token size, where the
// editor could not scroll to the origin and had left the flow jammed into
// the canvas corner. Seen for the first time, it shows from the origin.
void AutomationPageTest::flowRestoredOutOfSightIsSeenFromTheOrigin()
{
    storeWorkingFlow(QStringLiteral("Left over"), QJsonDocument::fromJson(R"({"blocks": {"languageVersion": 0,
        "blocks": [{"type": "hub_start", "id": "start", "x": 80, "y": 80}]}})").object());

    MainWindow window(optionsWithPort(noSerialPort(m_dir)));
    auto *view = window.findChild<QWebEngineView *>();
    QVERIFY(view);
    window.resize(1280, 860);
    window.show();
    AutomationPageDriver page(view);
    QVERIFY(page.waitBooted());
    QVERIFY(page.waitFor(QStringLiteral("workspace.getAllBlocks(false).length === 1")));
    QCOMPARE(page.str(QStringLiteral("document.visibilityState")), QStringLiteral("hidden"));

    window.goToPage(QStringLiteral("automation"));
    QVERIFY(page.waitFor(QStringLiteral("document.visibilityState === 'visible'")));
    const QString viewCorner = QStringLiteral(
        "(() => { const v = workspace.getMetricsManager().getViewMetrics(true); "
        "return Math.round(v.left) + ',' + Math.round(v.top); })()");
    QVERIFY2(page.waitFor(viewCorner + QStringLiteral(" === '0,0'")), qPrintable(page.str(viewCorner)));
    QCOMPARE(page.str(QStringLiteral("$('saveState').dataset.kind")), QStringLiteral("saved"));
}

// A flow loaded while the editor has no room yet (a view that is shown but
// not laid out, or squeezed to nothing) had been kept near the blocks instead
// of at the origin: given its room, the flow sat jammed into the canvas
// corner, its first block's cap against the edge.
void AutomationPageTest::flowLoadedBeforeTheViewHasRoomIsSeenFromTheOrigin()
{
    const QString viewCorner = QStringLiteral(
        "(() => { const v = workspace.getMetricsManager().getViewMetrics(true); "
        "return Math.round(v.left) + ',' + Math.round(v.top); })()");
    const int height = m_view->height();
    // One pixel leaves the canvas no room; a view of no size at all may stop
    // drawing before the page has even been told of its new size.
    m_view->setFixedHeight(1);
    QVERIFY(m_page.waitFor(QStringLiteral("workspace.getMetricsManager().getViewMetrics(true).height <= 0")));
    m_page.click(QStringLiteral("btnEmptySample"));
    QCOMPARE(m_page.blockCount(), 4);
    m_view->setMinimumHeight(0);
    m_view->setMaximumHeight(QWIDGETSIZE_MAX);
    m_view->resize(m_view->width(), height);
    QVERIFY(m_page.waitFor(QStringLiteral("workspace.getMetricsManager().getViewMetrics(true).height > 100")));
    QTest::qWait(300);
    QVERIFY2(m_page.waitFor(viewCorner + QStringLiteral(" === '0,0'"), 3000), qPrintable(m_page.str(viewCorner)));
}

void AutomationPageTest::sampleAndClear()
{
    m_page.click(QStringLiteral("btnEmptySample"));
    QCOMPARE(m_page.json(QStringLiteral("workspace.getTopBlocks(false)[0].getDescendants(true).map(b => b.type)")),
             QVariant(QVariantList{"hub_start", "hub_power", "hub_wait", "hub_verdict"}));
    QCOMPARE(m_page.str(QStringLiteral("$('flowName').value")), QStringLiteral("USB 通道恢复测试"));
    QCOMPARE(m_page.toast(), QStringLiteral("success: 已载入示例编排"));
    QCOMPARE(m_page.str(QStringLiteral("$('saveState').dataset.kind")), QStringLiteral("dirty"));
    QVERIFY(!m_page.shown(QStringLiteral("canvasEmpty")));
    QVERIFY(m_page.waitFor(QStringLiteral("$('saveState').dataset.kind === 'saved'")));

    // Clearing asks first; an empty canvas is asked about too, and saved.
    for (int round = 0; round < 2; ++round) {
        m_page.clickAction(QStringLiteral("clear"));
        QVERIFY(m_page.waitFor(QStringLiteral("!$('confirmModal').hidden && document.activeElement.id === 'btnConfirmCancel'")));
        m_page.click(QStringLiteral("btnConfirmOk"));
        QVERIFY(!m_page.shown(QStringLiteral("confirmModal")));
        QCOMPARE(m_page.blockCount(), 0);
        QCOMPARE(m_page.toast(), QStringLiteral("success: 已清空画布"));
        QVERIFY(m_page.shown(QStringLiteral("canvasEmpty")));
        QCOMPARE(m_page.str(QStringLiteral("$('saveState').dataset.kind")), QStringLiteral("dirty"));
        QVERIFY(m_page.waitFor(QStringLiteral("$('saveState').dataset.kind === 'saved'")));
    }
    const QJsonObject stored = readJsonFile(flowsPath(QStringLiteral("current.json")));
    QCOMPARE(stored.value("flow").toObject(), QJsonObject());
    QCOMPARE(stored.value("name").toString(), QStringLiteral("USB 通道恢复测试"));

    // Cancel, Escape and the backdrop close the dialog without clearing.
    m_page.click(QStringLiteral("btnEmptyStart"));
    QCOMPARE(m_page.blockCount(), 1);
    const QStringList closers = {"$('btnConfirmCancel').click()", "pageTest.key('Escape')",
                                 "$('confirmModal').click()"};
    for (const QString &close : closers) {
        m_page.clickAction(QStringLiteral("clear"));
        QVERIFY(m_page.shown(QStringLiteral("confirmModal")));
        m_page.eval(close);
        QVERIFY2(!m_page.shown(QStringLiteral("confirmModal")), qPrintable(close));
        QCOMPARE(m_page.blockCount(), 1);
    }
}

void AutomationPageTest::loadOverUnsavedBlocksAsksFirst_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("sample") << QStringLiteral("sample");
    QTest::newRow("saved flow") << QStringLiteral("saved flow");
}

// Loading the sample or a saved flow replaced the blocks on the canvas without
// a word; as a load starts a fresh undo history and the working flow is
// stored over at once, blocks kept nowhere else were gone for good. The load
// asks first, as clearing does, and a No leaves the canvas and the stored
// working flow as they were. Blocks that can be had again (those just
// loaded) are replaced without asking.
void AutomationPageTest::loadOverUnsavedBlocksAsksFirst()
{
    QFETCH(QString, how);
    const bool saved = how == QLatin1String("saved flow");
    m_page.eval(QStringLiteral("bridge.saveFlowNamed(%1, 'Other', () => {}), true")
                    .arg(jsString(QStringLiteral(R"({"blocks": {"languageVersion": 0, "blocks": [)"
                                                 R"({"type": "hub_start", "id": "other", "x": 40, "y": 40}]}})"))));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(flowsPath(QStringLiteral("flow-1.json"))), kWaitMs);
    m_page.clickShelf(QStringLiteral("hub_start"));
    const QString start = m_page.str(QStringLiteral("pageTest.last()"));
    m_page.clickShelf(QStringLiteral("hub_power"));
    m_page.eval(QStringLiteral("pageTest.chain(['%1', pageTest.last()])").arg(start));
    settle(m_page);
    QVERIFY(m_page.waitFor(QStringLiteral("$('saveState').dataset.kind === 'saved'")));
    const QString edited = m_page.str(QStringLiteral("pageTest.ids()"));
    const QJsonObject stored = readJsonFile(flowsPath(QStringLiteral("current.json")));
    QCOMPARE(stored.value("flow").toObject().value("blocks").toObject().value("blocks").toArray().size(), 1);

    const auto load = [&] {
        if (!saved) {
            m_page.clickAction(QStringLiteral("sample"));
            return;
        }
        m_page.clickAction(QStringLiteral("load"));
        QVERIFY(m_page.waitFor(QStringLiteral("!$('loadModal').hidden && "
                                              "document.querySelectorAll('#loadList .load-item').length === 1")));
        m_page.eval(QStringLiteral("document.querySelector('#loadList .load-item').click()"));
    };
    const QString asked = QStringLiteral("!$('confirmModal').hidden && document.activeElement.id === 'btnConfirmCancel'");

    // No: by the cancel button, Escape or the backdrop. A saved flow's dialog
    // stays open under the question.
    const QStringList closers = {"$('btnConfirmCancel').click()", "pageTest.key('Escape')",
                                 "$('confirmModal').click()"};
    for (const QString &close : closers) {
        load();
        QVERIFY2(m_page.waitFor(asked), qPrintable(close));
        QCOMPARE((QStringList{m_page.text(QStringLiteral("confirmTitle")), m_page.text(QStringLiteral("confirmBody")),
                              m_page.text(QStringLiteral("btnConfirmOk"))}),
                 (QStringList{QStringLiteral("载入编排"),
                              QStringLiteral("画布上的积木还没有保存为编排，载入会替换它们，且无法撤销；"
                                             "要保留它们，请先「保存副本…」。是否仍然载入？"),
                              QStringLiteral("仍然载入")}));
        m_page.eval(close);
        QVERIFY2(!m_page.shown(QStringLiteral("confirmModal")), qPrintable(close));
        QCOMPARE(m_page.shown(QStringLiteral("loadModal")), saved);
        m_page.click(QStringLiteral("btnLoadCancel"));
        QCOMPARE(m_page.str(QStringLiteral("pageTest.ids()")), edited);
    }
    QTest::qWait(700);
    QCOMPARE(readJsonFile(flowsPath(QStringLiteral("current.json"))), stored);
    QCOMPARE(m_page.str(QStringLiteral("$('saveState').dataset.kind")), QStringLiteral("saved"));

    // Yes: the flow is loaded.
    const QString loaded = saved ? QStringLiteral("success: 已载入编排：Other") : QStringLiteral("success: 已载入示例编排");
    const int blocks = saved ? 1 : 4;
    load();
    QVERIFY(m_page.waitFor(asked));
    m_page.click(QStringLiteral("btnConfirmOk"));
    QVERIFY(m_page.waitFor(QStringLiteral("$('loadModal').hidden && !$('toast').hidden")));
    QCOMPARE(m_page.toast(), loaded);
    QCOMPARE(m_page.blockCount(), blocks);
    QVERIFY(!m_page.shown(QStringLiteral("confirmModal")));

    // The same load again replaces what it loaded without asking.
    m_page.eval(QStringLiteral("$('toast').hidden = true"));
    load();
    QVERIFY(m_page.waitFor(QStringLiteral("$('loadModal').hidden && !$('toast').hidden")));
    QCOMPARE(m_page.toast(), loaded);
    QVERIFY(!m_page.shown(QStringLiteral("confirmModal")));
    QCOMPARE(m_page.blockCount(), blocks);
}

// The working flow restored at start is kept elsewhere only when the saved
// flow of its name holds the same blocks: a load then replaces it without
// asking; once a block of it has moved, the load asks.
void AutomationPageTest::restoredFlowIsAskedAboutUnlessSavedUnderItsName()
{
    m_page.clickShelf(QStringLiteral("hub_start"));
    m_page.clickShelf(QStringLiteral("hub_wait"));
    m_page.eval(QStringLiteral("pageTest.typeName('Bench')"));
    m_page.clickAction(QStringLiteral("save-as"));
    m_page.click(QStringLiteral("btnFlowNameConfirm"));
    QVERIFY(m_page.waitFor(QStringLiteral("$('flowNameModal').hidden")));
    QVERIFY(m_page.waitFor(QStringLiteral("$('saveState').dataset.kind === 'saved'")));
    const QString top = m_page.str(QStringLiteral("workspace.getTopBlocks(false)[0].id"));

    const auto restoreAndLoadTheSample = [&] {
        QVERIFY(m_page.reload());
        QVERIFY(m_page.truth(QString::fromLatin1(kHelpers)));
        QVERIFY(m_page.waitFor(QStringLiteral("$('saveState').dataset.kind === 'saved' && "
                                              "workspace.getAllBlocks(false).length === 2")));
        QCOMPARE(m_page.str(QStringLiteral("$('flowName').value")), QStringLiteral("Bench"));
        m_page.clickAction(QStringLiteral("sample"));
    };
    restoreAndLoadTheSample();
    QVERIFY(m_page.waitFor(QStringLiteral("!$('toast').hidden")));
    QCOMPARE(m_page.toast(), QStringLiteral("success: 已载入示例编排"));
    QVERIFY(!m_page.shown(QStringLiteral("confirmModal")));

    // Back to the saved flow, a block moved, stored as the working flow.
    m_page.clickAction(QStringLiteral("load"));
    QVERIFY(m_page.waitFor(QStringLiteral("document.querySelectorAll('#loadList .load-item').length === 1")));
    m_page.eval(QStringLiteral("document.querySelector('#loadList .load-item').click()"));
    QVERIFY(m_page.waitFor(QStringLiteral("$('loadModal').hidden && workspace.getAllBlocks(false).length === 2")));
    QVERIFY(!m_page.shown(QStringLiteral("confirmModal")));
    m_page.eval(QStringLiteral("workspace.getBlockById('%1').moveBy(40, 40), true").arg(top));
    settle(m_page);
    QVERIFY(m_page.waitFor(QStringLiteral("$('saveState').dataset.kind === 'saved'")));
    restoreAndLoadTheSample();
    QVERIFY(m_page.waitFor(QStringLiteral("!$('confirmModal').hidden")));
    QCOMPARE(m_page.blockCount(), 2);
    m_page.click(QStringLiteral("btnConfirmCancel"));
}

void AutomationPageTest::loadedFlowStartsAFreshUndoHistory_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("sample") << QStringLiteral("sample");
    QTest::newRow("saved flow") << QStringLiteral("saved flow");
    QTest::newRow("restored at start") << QStringLiteral("restored at start");
}

// Ctrl+Z right after a load brought the blocks of the flow before it back
// beside the loaded one (two start stacks, autosaved so). The flow restored at
// start-up is held to the same: nothing before it is there to undo.
void AutomationPageTest::loadedFlowStartsAFreshUndoHistory()
{
    QFETCH(QString, how);
    const QByteArray other = R"({"blocks": {"languageVersion": 0, "blocks": [{"type": "hub_start", "id": "other",
        "x": 40, "y": 40, "next": {"block": {"type": "hub_wait", "id": "otherWait", "fields": {"SECONDS": 2}}}}]}})";

    // Edits on the canvas before the load, stored by the autosave.
    m_page.clickShelf(QStringLiteral("hub_start"));
    const QString start = m_page.str(QStringLiteral("pageTest.last()"));
    m_page.clickShelf(QStringLiteral("hub_power"));
    m_page.eval(QStringLiteral("pageTest.chain(['%1', pageTest.last()])").arg(start));
    settle(m_page);
    QVERIFY(m_page.number(QStringLiteral("workspace.getUndoStack().length")) > 0);
    QVERIFY(m_page.waitFor(QStringLiteral("$('saveState').dataset.kind === 'saved'")));

    if (how == QLatin1String("sample")) {
        m_page.clickAction(QStringLiteral("sample"));
        confirmLoad();
    } else if (how == QLatin1String("saved flow")) {
        m_page.eval(QStringLiteral("bridge.saveFlowNamed(%1, 'Other', () => {}), true").arg(jsString(QString::fromUtf8(other))));
        m_page.clickAction(QStringLiteral("load"));
        QVERIFY(m_page.waitFor(QStringLiteral("document.querySelectorAll('#loadList .load-item').length === 1")));
        m_page.eval(QStringLiteral("document.querySelector('#loadList .load-item').click()"));
        confirmLoad();
        QVERIFY(m_page.waitFor(QStringLiteral("$('loadModal').hidden")));
    } else {
        storeWorkingFlow(QStringLiteral("Other"), QJsonDocument::fromJson(other).object());
        QVERIFY(m_page.reload());
        QVERIFY(m_page.truth(QString::fromLatin1(kHelpers)));
        QVERIFY(m_page.waitFor(QStringLiteral("$('saveState').dataset.kind === 'saved'")));
    }
    settle(m_page);
    const QString loaded = m_page.str(QStringLiteral("pageTest.ids()"));
    QCOMPARE(m_page.number(QStringLiteral("workspace.getTopBlocks(false).length")), 1);
    QCOMPARE(m_page.number(QStringLiteral("workspace.getUndoStack().length")), 0);

    // What Ctrl+Z does: nothing to undo.
    m_page.eval(QStringLiteral("workspace.undo(false), true"));
    settle(m_page);
    QCOMPARE(m_page.str(QStringLiteral("pageTest.ids()")), loaded);

    // Edits after the load are undone, and nothing before it.
    const QString top = m_page.str(QStringLiteral("workspace.getTopBlocks(false)[0].id"));
    const QVariant at = m_page.json(QStringLiteral("pageTest.xy('%1')").arg(top));
    m_page.eval(QStringLiteral("workspace.getBlockById('%1').moveBy(40, 40), true").arg(top));
    settle(m_page);
    QVERIFY(m_page.number(QStringLiteral("workspace.getUndoStack().length")) > 0);
    m_page.eval(QStringLiteral("while (workspace.getUndoStack().length) workspace.undo(false); true"));
    settle(m_page);
    QCOMPARE(m_page.str(QStringLiteral("pageTest.ids()")), loaded);
    QCOMPARE(m_page.json(QStringLiteral("pageTest.xy('%1')").arg(top)), at);
    QVERIFY(m_page.waitFor(QStringLiteral("$('saveState').dataset.kind === 'saved'")));
    QCOMPARE(readJsonFile(flowsPath(QStringLiteral("current.json"))).value("flow").toObject()
                 .value("blocks").toObject().value("blocks").toArray().size(),
             1);
}

void AutomationPageTest::fieldsLeftOutAndNumbersBeyondTheirLimitsLoadAsTheBlocksSay_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("restored at start") << QStringLiteral("restored at start");
    QTest::newRow("loaded by name") << QStringLiteral("loaded by name");
}

// A flow that leaves a drop-down field out or holds a number beyond its
// field's limits is handed to the editor: the field starts with its default
// and the number is held to the nearer limit, as the blocks say. It comes in
// so, survives the rebuild of a language switch, and is saved so; the check
// takes what was saved.
void AutomationPageTest::fieldsLeftOutAndNumbersBeyondTheirLimitsLoadAsTheBlocksSay()
{
    QFETCH(QString, how);
    const QJsonObject flow = QJsonDocument::fromJson(kFlowTheEditorCompletes).object();
    QVERIFY(!flow.isEmpty());
    QVERIFY(storedFields(flow) != kCompletedFields);
    const int blocks = 6;

    if (how == QLatin1String("restored at start")) {
        storeWorkingFlow(QStringLiteral("Hand-made"), flow);
        QVERIFY(m_page.reload());
        QVERIFY(m_page.truth(QString::fromLatin1(kHelpers)));
    } else {
        QCOMPARE(m_bridge->saveFlowNamed(QString::fromUtf8(kFlowTheEditorCompletes), QStringLiteral("Hand-made")),
                 QStringLiteral("已保存"));
        m_page.clickAction(QStringLiteral("load"));
        QVERIFY(m_page.waitFor(QStringLiteral("document.querySelectorAll('#loadList .load-item').length === 1")));
        m_page.eval(QStringLiteral("document.querySelector('#loadList .load-item').click()"));
        QVERIFY(m_page.waitFor(QStringLiteral("$('loadModal').hidden")));
    }
    QVERIFY(m_page.waitFor(QStringLiteral("$('saveState').dataset.kind === 'saved' && "
                                          "workspace.getAllBlocks(false).length === %1").arg(blocks)));
    QCOMPARE(m_page.json(QString::fromLatin1(kCanvasFields)).toStringList(), kCompletedFields);
    // As drawn, too.
    QCOMPARE(m_page.str(QStringLiteral("workspace.getBlockById('wait').getField('SECONDS').getText()")),
             QStringLiteral("0.01"));

    for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh")}) {
        m_window->setLanguage(language);
        QVERIFY(m_page.waitFor(QStringLiteral("lang === '%1'").arg(language)));
        QCOMPARE(m_page.json(QString::fromLatin1(kCanvasFields)).toStringList(), kCompletedFields);
    }

    // An edit stores the working flow: with the fields as the blocks made them.
    m_page.clickShelf(QStringLiteral("hub_wait"));
    QVERIFY(m_page.waitFor(QStringLiteral("$('saveState').dataset.kind === 'saved'")));
    const QJsonObject saved = readJsonFile(flowsPath(QStringLiteral("current.json")));
    const QJsonArray stacks = saved.value(QLatin1String("flow")).toObject().value(QLatin1String("blocks")).toObject()
                                  .value(QLatin1String("blocks")).toArray();
    QCOMPARE(stacks.size(), 2);
    QCOMPARE(storedFields(stacks.at(0)), kCompletedFields);
    const QVariantMap check = m_bridge->checkFlow(QString::fromUtf8(
        QJsonDocument(saved.value(QLatin1String("flow")).toObject()).toJson(QJsonDocument::Compact)));
    QCOMPARE(check.value(QStringLiteral("errors")).toStringList(), QStringList());
    QCOMPARE(check.value(QStringLiteral("valid")), QVariant(true));
}

void AutomationPageTest::flowWithValuesTheBlocksDoNotOfferIsNotLoaded_data()
{
    QTest::addColumn<QString>("how");
    // The fields of the flow's switch and of its wait.
    QTest::addColumn<QJsonObject>("power");
    QTest::addColumn<QJsonObject>("wait");
    // The value as the page names it, in Chinese and in English.
    QTest::addColumn<QString>("named");
    QTest::addColumn<QString>("namedEn");

    // The drop-down offers four channels, although a hub has up to eight.
    const QString channels = QStringLiteral("CH1、CH2、CH3、CH4");
    const QString channelsEn = QStringLiteral("CH1, CH2, CH3, CH4");
    const QJsonObject twoSeconds{{"SECONDS", 2}};
    QTest::newRow("working flow with CH5 at start")
        << "restored at start" << QJsonObject{{"CHANNEL", "CH5"}, {"MODE", "on"}} << twoSeconds
        << QStringLiteral("hub_power 的 CHANNEL“CH5”（可选 %1）").arg(channels)
        << QStringLiteral("CHANNEL “CH5” of hub_power (offered: %1)").arg(channelsEn);
    QTest::newRow("named flow with CH99 from the load dialog")
        << "loaded by name" << QJsonObject{{"CHANNEL", "CH99"}, {"MODE", "on"}} << twoSeconds
        << QStringLiteral("hub_power 的 CHANNEL“CH99”（可选 %1）").arg(channels)
        << QStringLiteral("CHANNEL “CH99” of hub_power (offered: %1)").arg(channelsEn);
    QTest::newRow("named flow switching maybe")
        << "loaded by name" << QJsonObject{{"CHANNEL", "CH2"}, {"MODE", "maybe"}} << twoSeconds
        << QStringLiteral("hub_power 的 MODE“maybe”（可选 on、off）")
        << QStringLiteral("MODE “maybe” of hub_power (offered: on, off)");
    // The editor put the field's default in its place, 1 s.
    QTest::newRow("named flow waiting abc s")
        << "loaded by name" << QJsonObject{{"CHANNEL", "CH2"}, {"MODE", "off"}} << QJsonObject{{"SECONDS", "abc"}}
        << QStringLiteral("hub_wait 的 SECONDS“abc”（可选 0.01–86400）")
        << QStringLiteral("SECONDS “abc” of hub_wait (offered: 0.01–86400)");
}

// Regression: a flow file naming a value the blocks do not offer (CH5 or CH99
// in a channel field, "maybe" for a switch, a text in a number field) came
// into the editor with another in its place (the drop-down's first option,
// CH1 or "on"; the field's default, 1 s), with a warning on the console at
// most; loaded by name, that altered flow was stored as the working flow at
// once: a flow nobody wrote ran on a channel nobody named. Such a flow is
// not loaded and the page says why; the canvas, the working flow and the
// files stay as they were, and the working flow's file, which the next edit
// replaces, is kept in a copy.
void AutomationPageTest::flowWithValuesTheBlocksDoNotOfferIsNotLoaded()
{
    QFETCH(QString, how);
    QFETCH(QJsonObject, power);
    QFETCH(QJsonObject, wait);
    QFETCH(QString, named);
    QFETCH(QString, namedEn);
    const auto compact = [](const QJsonObject &object) {
        return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    };
    const QJsonObject flow = QJsonDocument::fromJson(QStringLiteral(
        R"({"blocks": {"languageVersion": 0, "blocks": [{"type": "hub_start", "id": "start", "x": 40, "y": 40,
            "next": {"block": {"type": "hub_power", "id": "power", "fields": %1,
            "next": {"block": {"type": "hub_wait", "id": "wait", "fields": %2}}}}}]}})")
            .arg(compact(power), compact(wait)).toUtf8()).object();
    QVERIFY(!flow.isEmpty());
    const auto bytes = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QString working = flowsPath(QStringLiteral("current.json"));

    if (how == QLatin1String("restored at start")) {
        storeWorkingFlow(QStringLiteral("Hand-made"), flow);
        const QByteArray stored = bytes(working);
        QVERIFY(m_page.reload());
        QVERIFY(m_page.truth(QString::fromLatin1(kHelpers)));
        QVERIFY(m_page.waitFor(QStringLiteral("$('eventText').textContent.startsWith('上次的编排未载入')")));
        const QString copy = flowsPath(QStringLiteral("current.refused.json"));
        const QString told = QStringLiteral("上次的编排未载入，积木不提供其中的值：%1。载入会把它们换成别的值；"
                                            "文件未改动，另存了一份副本：%2。")
                                 .arg(named, QDir::toNativeSeparators(copy));
        QCOMPARE(m_page.text(QStringLiteral("eventText")), told);
        QCOMPARE(m_page.lastToast(), QStringLiteral("error: ") + told);
        // As with no working flow.
        QCOMPARE(m_page.blockCount(), 0);
        QVERIFY(m_page.shown(QStringLiteral("canvasEmpty")));
        QCOMPARE(m_page.str(QStringLiteral("$('flowName').value")), QString());
        QTest::qWait(700);
        QCOMPARE(m_page.str(QStringLiteral("$('saveState').dataset.kind + ' ' + $('saveStateText').textContent")),
                 QStringLiteral("idle 未保存"));
        QCOMPARE(bytes(working), stored);
        QCOMPARE(bytes(copy), stored);

        // Told in the language shown.
        m_window->setLanguage(QStringLiteral("en"));
        QVERIFY(m_page.waitFor(QStringLiteral("lang === 'en'")));
        QCOMPARE(m_page.text(QStringLiteral("eventText")),
                 QStringLiteral("The last flow was not loaded: its blocks do not offer %1. Loading would put other "
                                "values in their place; the file is unchanged, and a copy was kept: %2.")
                     .arg(namedEn, QDir::toNativeSeparators(copy)));
        m_window->setLanguage(QStringLiteral("zh"));
        QVERIFY(m_page.waitFor(QStringLiteral("lang === 'zh'")));

        // The first edit replaces the working flow; the copy keeps the file.
        m_page.clickShelf(QStringLiteral("hub_start"));
        QVERIFY(m_page.waitFor(QStringLiteral("$('saveState').dataset.kind === 'saved'")));
        QVERIFY(bytes(working) != stored);
        QCOMPARE(bytes(copy), stored);
        return;
    }

    // The working flow on the canvas, stored.
    m_page.clickShelf(QStringLiteral("hub_start"));
    m_page.clickShelf(QStringLiteral("hub_wait"));
    m_page.eval(QStringLiteral("pageTest.typeName('Working')"));
    QVERIFY(m_page.waitFor(QStringLiteral("$('saveState').dataset.kind === 'saved'")));
    const QString ids = m_page.str(QStringLiteral("pageTest.ids()"));
    const QByteArray stored = bytes(working);
    QCOMPARE(m_bridge->saveFlowNamed(compact(flow), QStringLiteral("Hand-made")), QStringLiteral("已保存"));
    const QByteArray namedFile = bytes(flowsPath(QStringLiteral("flow-1.json")));

    m_page.clickAction(QStringLiteral("load"));
    QVERIFY(m_page.waitFor(QStringLiteral("document.querySelectorAll('#loadList .load-item').length === 1")));
    m_page.eval(QStringLiteral("document.querySelector('#loadList .load-item').click()"));
    QVERIFY(m_page.waitFor(QStringLiteral("$('toast').textContent.includes('未载入') || !$('confirmModal').hidden")));
    const QString told = QStringLiteral("编排“Hand-made”未载入，积木不提供其中的值：%1。载入会把它们换成别的值；文件未改动。")
                             .arg(named);
    QCOMPARE(m_page.lastToast(), QStringLiteral("error: ") + told);
    QCOMPARE(m_page.text(QStringLiteral("eventText")), told);
    // Nothing to ask about, as nothing is replaced; the dialog stays open.
    QVERIFY(!m_page.shown(QStringLiteral("confirmModal")));
    QVERIFY(m_page.shown(QStringLiteral("loadModal")));
    m_page.click(QStringLiteral("btnLoadCancel"));
    QCOMPARE(m_page.str(QStringLiteral("pageTest.ids()")), ids);
    QCOMPARE(m_page.str(QStringLiteral("$('flowName').value")), QStringLiteral("Working"));
    QTest::qWait(700);
    QCOMPARE(m_page.str(QStringLiteral("$('saveState').dataset.kind")), QStringLiteral("saved"));
    QCOMPARE(bytes(working), stored);
    QCOMPARE(bytes(flowsPath(QStringLiteral("flow-1.json"))), namedFile);
    QVERIFY(!QFile::exists(flowsPath(QStringLiteral("current.refused.json"))));
}

// The drop-downs the page offers, block by block and field by field, are
// the values the application hands to the editor when it loads a flow: a
// value it takes but the editor does not offer is lost on the way (the
// editor takes the first option instead); one the editor offers but the
// application does not take makes a flow the user saved unloadable. So are
// the limits its number fields keep to.
void AutomationPageTest::dropDownsOfferWhatTheLoaderHandsOver()
{
    // "type FIELD: value value ...", per drop-down in the order of the block,
    // then "type FIELD: min..max" per number field, as far as the field goes.
    const QStringList offered = m_page.json(QStringLiteral(R"JS((() => {
  const scratch = new Blockly.Workspace();
  const offered = [];
  const limits = [];
  const kept = (field, value) => {
    field.setValue(value);
    const v = field.getValue();
    return Math.abs(v) >= 1e308 ? (v < 0 ? '-inf' : 'inf') : String(v);
  };
  for (const type of Object.keys(BLOCK_META)) {
    const block = scratch.newBlock(type);
    for (const input of block.inputList) {
      for (const field of input.fieldRow) {
        if (field.getOptions) offered.push(type + ' ' + field.name + ': ' + field.getOptions(false).map(o => o[1]).join(' '));
        if (field instanceof Blockly.FieldNumber) {
          limits.push(type + ' ' + field.name + ': ' + kept(field, -1e308) + '..' + kept(field, 1e308));
        }
      }
    }
  }
  scratch.dispose();
  return offered.concat(limits);
})())JS")).toStringList();
    const QStringList types = m_page.json(QStringLiteral("Object.keys(BLOCK_META)")).toStringList();
    QVERIFY(types.size() >= 21);
    QStringList accepted;
    QStringList limits;
    for (const QString &type : types) {
        const FlowDocument::BlockType blockType = FlowDocument::typeOf(QJsonObject{{QStringLiteral("type"), type}});
        for (const FlowDocument::Dropdown &dropdown : FlowDocument::dropdowns(blockType))
            accepted << type + QLatin1Char(' ') + dropdown.field + QStringLiteral(": ") + dropdown.options.join(' ');
        for (const FlowDocument::NumberField &number : FlowDocument::numberFields(blockType)) {
            limits << QStringLiteral("%1 %2: %3..%4")
                          .arg(type, number.field, QString::number(number.min), QString::number(number.max));
        }
    }
    QCOMPARE(offered, accepted + limits);
    QVERIFY(limits.contains(QStringLiteral("hub_wait SECONDS: 0.01..86400")));
    QVERIFY(limits.contains(QStringLiteral("math_number NUM: -inf..inf")));
    // Four channels, although a hub has up to eight.
    QVERIFY(offered.contains(QStringLiteral("hub_power CHANNEL: CH1 CH2 CH3 CH4")));
}

// An edit made less than 500 ms before the page or the program went away was
// lost: the working flow was stored by the autosave's timer alone.
void AutomationPageTest::unsavedEditsAreStoredWhenThePageOrTheProgramCloses()
{
    const auto stored = [this] { return readJsonFile(flowsPath(QStringLiteral("current.json"))); };
    const auto types = [](const QJsonObject &file) {
        QStringList list;
        QJsonObject block = file.value("flow").toObject().value("blocks").toObject().value("blocks").toArray()
                                .at(0).toObject();
        for (; !block.isEmpty(); block = block.value("next").toObject().value("block").toObject())
            list << block.value("type").toString();
        return list;
    };

    // The page reloaded, with an edit its autosave has not stored (it never
    // comes here): the page stores it as it goes.
    m_page.eval(QStringLiteral("autosaveDelayMs = 1e9, true"));
    m_page.clickShelf(QStringLiteral("hub_start"));
    m_page.eval(QStringLiteral("pageTest.typeName('Unsaved')"));
    QVERIFY(!QFile::exists(flowsPath(QStringLiteral("current.json"))));
    QVERIFY(m_page.reload());
    QVERIFY(m_page.waitFor(QStringLiteral("workspace.getAllBlocks(false).length === 1")));
    QCOMPARE(m_page.str(QStringLiteral("$('flowName').value")), QStringLiteral("Unsaved"));

    // The window closing. (A terminating signal quits the program, which
    // closes the window the same way.)
    MainWindow window(optionsWithPort(noSerialPort(m_dir)));
    AutomationPageDriver page;
    showOnTheAutomationPage(window, page);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(page.waitFor(QStringLiteral("$('saveState').dataset.kind === 'saved'")));
    QVERIFY(page.truth(QString::fromLatin1(kHelpers)));
    page.eval(QStringLiteral("autosaveDelayMs = 1e9, true"));
    page.eval(QStringLiteral("pageTest.chain([workspace.getTopBlocks(false)[0].id, (insertBlock('hub_power'), pageTest.last())])"));
    page.eval(QStringLiteral("pageTest.typeName('Closed')"));
    window.close();
    QCOMPARE(stored().value("name").toString(), QStringLiteral("Closed"));
    QCOMPARE(types(stored()), (QStringList{"hub_start", "hub_power"}));
    QVERIFY(m_log->contains(QStringLiteral("[自动化] 关闭前写入未保存的当前编排: 已保存")));
}

// The page going away stored its edits by a call of the bridge, whose answer
// came after the next page had loaded when the program was busy: that page
// took it for the answer to a call of its own ("channel.execCallbacks
// [message.id] is not a function", or another call's callback run with it).
void AutomationPageTest::pageGoingAwayLeavesNoAnswerForTheNextPage()
{
    BusyHandOverBridge bridge;
    QWebEngineView view;
    showPageWithBridge(view, 1200, &bridge);
    AutomationPageDriver page(&view);
    QVERIFY(page.waitBooted());
    page.eval(QStringLiteral("autosaveDelayMs = 1e9, insertBlock('hub_start'), true"));
    page.eval(QStringLiteral("$('flowName').value = 'Left'; $('flowName').dispatchEvent(new Event('input')); true"));

    QVERIFY(page.reload());
    QTRY_VERIFY_WITH_TIMEOUT(!bridge.handedOver.isEmpty(), kWaitMs);

    // Whatever the program sent back has reached the page before the answer
    // to a later call.
    QVERIFY(page.truth(QStringLiteral("window.fenced = false, bridge.listFlows(() => { window.fenced = true; }), true")));
    QVERIFY(page.waitFor(QStringLiteral("window.fenced === true")));

    const QStringList errors = pageScriptErrors(m_log->lines());
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
    QCOMPARE(bridge.handedOver.value(QStringLiteral("name")).toString(), QStringLiteral("Left"));
    const QJsonArray blocks = QJsonDocument::fromJson(bridge.handedOver.value(QStringLiteral("json")).toString().toUtf8())
                                  .object().value("blocks").toObject().value("blocks").toArray();
    QCOMPARE(blocks.size(), 1);
    QCOMPARE(blocks.at(0).toObject().value("type").toString(), QStringLiteral("hub_start"));
}

// Closing the window waits for the page to hand over what it has not
// stored, but not for a page that does not answer: its renderer is stopped
// here. Should the close wait all the same, the renderer goes on after a
// while, and the edit is stored.
void AutomationPageTest::closingDoesNotWaitForAPageThatDoesNotAnswer()
{
#ifdef Q_OS_UNIX
    MainWindow window(optionsWithPort(noSerialPort(m_dir)));
    AutomationPageDriver page;
    showOnTheAutomationPage(window, page);
    if (QTest::currentTestFailed())
        return;
    page.eval(QStringLiteral("autosaveDelayMs = 1e9, insertBlock('hub_start'), true"));
    QCOMPARE(page.blockCount(), 1);
    const qint64 renderer = page.view()->page()->renderProcessPid();
    QVERIFY(renderer > 0);

    QVERIFY(::kill(pid_t(renderer), SIGSTOP) == 0);
    QTimer resume;
    resume.setSingleShot(true);
    connect(&resume, &QTimer::timeout, [renderer] { ::kill(pid_t(renderer), SIGCONT); });
    resume.start(30000);
    window.close();
    ::kill(pid_t(renderer), SIGCONT);
    resume.stop();

    QVERIFY(!window.isVisible());
    QVERIFY(!QFile::exists(flowsPath(QStringLiteral("current.json"))));
    QVERIFY(m_log->contains(QStringLiteral("[自动化] 流程编排页 2000 ms 内未应答")));
#else
    QSKIP("stops the page's renderer with a signal");
#endif
}

void AutomationPageTest::languageSwitchRebuildsTheBlocksInEnglish()
{
    m_page.clickShelf(QStringLiteral("hub_power"));
    m_page.clickShelf(QStringLiteral("controls_if"));
    const QString powerId = m_page.str(QStringLiteral("workspace.getTopBlocks(false)[0].id"));
    QVERIFY(m_page.waitFor(QStringLiteral("$('saveState').dataset.kind === 'saved'")));
    const QString savedText = m_page.text(QStringLiteral("saveStateText"));

    m_window->setLanguage(QStringLiteral("en"));
    QVERIFY(m_page.waitFor(QStringLiteral("lang === 'en'")));
    QCOMPARE(m_page.str(QStringLiteral("document.title")), QStringLiteral("halvoHub · Flow Composer"));
    QCOMPARE(m_page.str(QStringLiteral("document.documentElement.lang")), QStringLiteral("en"));
    const QList<std::pair<QString, QString>> texts = {
        {"pageTitle", "Flow Composer"}, {"btnMore", "More ▾"}, {"btnRun", "Start"}, {"stateText", "Idle"},
        {"stageText", "Waiting to start"}, {"eventText", "Not run yet"}, {"verdictText", "Pending"},
        {"shelfTitle", "Flow"}, {"btnSafety", "Emergency off"}, {"reportEmptyTitle", "No run result yet"}};
    for (const auto &[id, text] : texts)
        QCOMPARE(m_page.text(id), text);
    QCOMPARE(m_page.str(QStringLiteral("$('flowName').placeholder")), QStringLiteral("Untitled flow"));
    QCOMPARE(m_page.str(QStringLiteral("$('btnFlowNameClose').getAttribute('aria-label')")), QStringLiteral("Close"));
    QCOMPARE(m_page.str(QStringLiteral("document.querySelector('[data-action=\"save-as\"]').textContent")),
             QStringLiteral("Save copy…"));
    QCOMPARE(m_page.json(QStringLiteral("Array.from(document.querySelectorAll('#categoryTabs [role=tab]'))"
                                        ".map(t => t.textContent)")),
             QVariant(QVariantList{"Flow", "Channels", "Timing", "Acquire", "Logic", "Verdict & Safety"}));
    QCOMPARE(m_page.str(QStringLiteral("document.querySelector('#shelfBlocks .card-label').textContent")),
             QStringLiteral("Start flow"));

    // The blocks are rebuilt with English texts and keep their ids; the
    // rebuild is no edit.
    QCOMPARE(m_page.str(QStringLiteral("workspace.getBlockById('%1').toString()").arg(powerId)),
             QStringLiteral("Set channel CH1 · on"));
    QVERIFY(m_page.str(QStringLiteral("workspace.getTopBlocks(false)[1].toString()")).startsWith(QLatin1String("if ")));
    // The chip still tells of the save before the switch, now in English.
    QTest::qWait(700);
    QVERIFY(savedText.startsWith(QStringLiteral("已保存 ")));
    QCOMPARE(m_page.text(QStringLiteral("saveStateText")), QStringLiteral("Saved ") + savedText.mid(4));
    QCOMPARE(m_page.str(QStringLiteral("$('saveState').dataset.kind")), QStringLiteral("saved"));

    // The English page's autosave.
    m_page.eval(QStringLiteral("pageTest.typeName('English flow')"));
    QCOMPARE(m_page.text(QStringLiteral("saveStateText")), QStringLiteral("Not saved"));
    QVERIFY(m_page.waitFor(QStringLiteral("$('saveState').dataset.kind === 'saved'")));
    QVERIFY(QRegularExpression(QStringLiteral("^Saved \\d\\d:\\d\\d:\\d\\d$"))
                .match(m_page.text(QStringLiteral("saveStateText")))
                .hasMatch());

    m_window->setLanguage(QStringLiteral("zh"));
    QVERIFY(m_page.waitFor(QStringLiteral("lang === 'zh'")));
    QCOMPARE(m_page.str(QStringLiteral("workspace.getBlockById('%1').toString()").arg(powerId)),
             QStringLiteral("设置通道 CH1 · 上电"));
    QCOMPARE(m_page.text(QStringLiteral("pageTitle")), QStringLiteral("流程编排"));

    // During a run: state, stage and verdict stay, in English; the running
    // block is found by its id again from the next block start on.
    emit m_bridge->runStateChanged(QStringLiteral("running"));
    emit m_bridge->verdictChanged(QStringLiteral("PASS"));
    emit m_bridge->blockStarted(powerId);
    QVERIFY(m_page.waitFor(QStringLiteral("$('stageText').textContent === '通道控制 · 设置通道 CH1 · 上电'")));
    m_window->setLanguage(QStringLiteral("en"));
    QVERIFY(m_page.waitFor(QStringLiteral("lang === 'en'")));
    QCOMPARE(m_page.str(QStringLiteral("runState")), QStringLiteral("running"));
    QCOMPARE(m_page.text(QStringLiteral("stateText")), QStringLiteral("Running"));
    QCOMPARE(m_page.text(QStringLiteral("stageText")), QStringLiteral("Channels · Set channel CH1 · on"));
    QCOMPARE(m_page.text(QStringLiteral("verdictText")), QStringLiteral("Passed"));
    QCOMPARE(m_page.text(QStringLiteral("btnRun")), QStringLiteral("Pause"));
    QVERIFY(m_page.truth(QStringLiteral("workspace.isReadOnly()")));
    emit m_bridge->blockStarted(powerId);
    QVERIFY(m_page.waitFor(QStringLiteral("workspace.getBlockById('%1').getSvgRoot()"
                                          ".classList.contains('blocklyHighlighted')").arg(powerId)));
    emit m_bridge->runStateChanged(QStringLiteral("stopped"));
    QVERIFY(m_page.waitFor(QStringLiteral("!workspace.isReadOnly()")));
}

// The rebuild of the blocks after a language switch went into the undo
// history as their removal: Ctrl+Z then put a second copy of the flow on the
// canvas. The edits made before the switch stay undoable.
void AutomationPageTest::languageSwitchIsNoStepToUndo()
{
    m_page.click(QStringLiteral("btnEmptySample"));
    settle(m_page);
    const QString blocks = m_page.str(QStringLiteral("pageTest.ids()"));
    const QString top = m_page.str(QStringLiteral("workspace.getTopBlocks(false)[0].id"));
    const QVariant at = m_page.json(QStringLiteral("pageTest.xy('%1')").arg(top));
    m_page.eval(QStringLiteral("workspace.getBlockById('%1').moveBy(40, 40), true").arg(top));
    settle(m_page);
    const int steps = m_page.number(QStringLiteral("workspace.getUndoStack().length"));
    QVERIFY(steps > 0);

    m_window->setLanguage(QStringLiteral("en"));
    QVERIFY(m_page.waitFor(QStringLiteral("lang === 'en'")));
    settle(m_page);
    QCOMPARE(m_page.number(QStringLiteral("workspace.getUndoStack().length")), steps);
    m_page.eval(QStringLiteral("while (workspace.getUndoStack().length) workspace.undo(false); true"));
    settle(m_page);
    QCOMPARE(m_page.str(QStringLiteral("pageTest.ids()")), blocks);
    QCOMPARE(m_page.json(QStringLiteral("pageTest.xy('%1')").arg(top)), at);
}

// After a live switch the save chip kept its old language ("已保存 00:06:25"
// on the English page) until the next save, and so did the event line, a
// notice on show and the dialogs' texts made when they opened. Each follows
// the switch at once, both ways.
void AutomationPageTest::everyShownTextFollowsALanguageSwitch()
{
    using Texts = QList<std::pair<QString, QStringList>>; // script -> {zh, en}
    const auto switchAndCompare = [this](const Texts &texts) {
        for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh")}) {
            m_window->setLanguage(language);
            QVERIFY(m_page.waitFor(QStringLiteral("lang === '%1'").arg(language)));
            for (const auto &[script, shown] : texts)
                QCOMPARE(m_page.str(script), shown.at(language == QLatin1String("en") ? 1 : 0));
        }
    };
    const QString chip = QStringLiteral("$('saveState').dataset.kind + ' ' + $('saveStateText').textContent");
    // The notice stays on show until the test looks.
    const QString keepToast = QStringLiteral("clearTimeout(toastTimer), true");

    // A saved flow; the emergency off's note in the event line and a notice;
    // the save-copy dialog refusing a blank name.
    m_page.clickShelf(QStringLiteral("hub_start"));
    QVERIFY(m_page.waitFor(QStringLiteral("$('saveState').dataset.kind === 'saved'")));
    const QString time = m_page.text(QStringLiteral("saveStateText")).mid(4);
    m_page.click(QStringLiteral("btnSafety"));
    m_page.eval(keepToast);
    m_page.clickAction(QStringLiteral("save-as"));
    m_page.eval(QStringLiteral("$('modalFlowName').value = ''"));
    m_page.click(QStringLiteral("btnFlowNameConfirm"));
    const QStringList safety = {QStringLiteral("当前没有运行中的流程：已关闭所有设备的全部通道"),
                                QStringLiteral("No flow was running: every channel of every hub was switched off")};
    switchAndCompare({{chip, {QStringLiteral("saved 已保存 ") + time, QStringLiteral("saved Saved ") + time}},
                      {QStringLiteral("$('eventText').textContent"), safety},
                      {QStringLiteral("$('toast').textContent"), safety},
                      {QStringLiteral("$('flowNameError').textContent"),
                       {QStringLiteral("请输入编排名称"), QStringLiteral("Enter a flow name")}}});
    m_page.click(QStringLiteral("btnFlowNameCancel"));

    // A switch-off a run's end said waits that reached its hub later.
    emit m_bridge->switchOffEnded(QStringLiteral("CH2"), QStringLiteral("delivered"), QStringLiteral("09:05:04"));
    switchAndCompare({{QStringLiteral("$('eventText').textContent"),
                       {QStringLiteral("通道 CH2 断电已送达设备（09:05:04）"),
                        QStringLiteral("Switching off channel CH2 reached the hub (09:05:04)")}}});

    // An emergency off whose only switch-off a later switch-on replaced.
    // Regression: the page said every channel was off while CH1 was on.
    emit m_bridge->safetyOffSettled(false, {}, {}, {QStringLiteral("CH1")});
    switchAndCompare({{QStringLiteral("$('eventText').textContent"),
                       {QStringLiteral("当前没有运行中的流程：已对所有设备的全部通道发出断电；CH1 已被之后的切换取代"),
                        QStringLiteral("No flow was running: power-off sent to every channel of every hub; "
                                       "CH1 overtaken by a later switch")}}});

    // A run's switch-offs said to wait that the opposite switch replaced, or
    // that can never be sent: no resend is promised any more.
    emit m_bridge->switchOffEnded(QStringLiteral("CH3"), QStringLiteral("replaced"), QStringLiteral("09:05:06"));
    switchAndCompare({{QStringLiteral("$('eventText').textContent"),
                       {QStringLiteral("通道 CH3 断电已被之后的切换取代（09:05:06），不再重发"),
                        QStringLiteral("Switching off channel CH3 was overtaken by a later switch (09:05:06), "
                                       "it is not sent again")}}});
    emit m_bridge->switchOffEnded(QStringLiteral("CH3"), QStringLiteral("abandoned"), QStringLiteral("09:05:07"));
    switchAndCompare({{QStringLiteral("$('eventText').textContent"),
                       {QStringLiteral("通道 CH3 断电无法送达设备，不再重发"),
                        QStringLiteral("Switching off channel CH3 can never reach the hub, it is not sent again")}}});

    // An emergency off's switch-offs said to wait, then each ended otherwise
    // than delivered. Regression: the notice went on promising to send them
    // again.
    emit m_bridge->safetyOffSettled(false, {QStringLiteral("CH4")}, {QStringLiteral("CH1"), QStringLiteral("CH2")}, {});
    emit m_bridge->switchOffEnded(QStringLiteral("CH1"), QStringLiteral("replaced"), QStringLiteral("09:05:08"));
    emit m_bridge->switchOffEnded(QStringLiteral("CH4"), QStringLiteral("abandoned"), QString());
    const QStringList ended = {
        QStringLiteral("当前没有运行中的流程：已对所有设备的全部通道发出断电；CH2 断电未被设备确认，设备应答后自动重发"
                       "；CH1 已被之后的切换取代；CH4 断电无法送达设备，不再重发"),
        QStringLiteral("No flow was running: power-off sent to every channel of every hub; the hub has not confirmed "
                       "switching off CH2, it is sent again once the hub answers; CH1 overtaken by a later switch; "
                       "switching off CH4 can never reach the hub, it is not sent again")};
    QVERIFY(m_page.waitFor(QStringLiteral("$('eventText').textContent === %1").arg(jsString(ended.first()))));
    m_page.eval(keepToast);
    switchAndCompare({{QStringLiteral("$('eventText').textContent"), ended}, {QStringLiteral("$('toast').textContent"), ended}});

    // The load dialog's entries and the history menu, both open.
    m_page.eval(QStringLiteral("bridge.saveFlowNamed(flowDocument(), 'Copy', () => {}), true"));
    m_page.clickAction(QStringLiteral("load"));
    QVERIFY(m_page.waitFor(QStringLiteral("document.querySelectorAll('#loadList .load-item').length === 1")));
    emit m_bridge->reportReady(mapFromJson(R"({"verdict": "PASS", "status": "finished", "elapsed": 1.5})"));
    QVERIFY(m_page.waitFor(QStringLiteral("hasReport")));
    m_page.click(QStringLiteral("btnHistory"));
    QVERIFY(m_page.shown(QStringLiteral("historyMenu")));
    switchAndCompare({{QStringLiteral("document.querySelector('#loadList .load-note').textContent"),
                       {QStringLiteral("载入编排…"), QStringLiteral("Load flow…")}},
                      {QStringLiteral("$('historyMenu').textContent"),
                       {QStringLiteral("— · 通过 · 1.5 秒"), QStringLiteral("— · Passed · 1.5 s")}}});
    QVERIFY(m_page.shown(QStringLiteral("historyMenu")));
    m_page.click(QStringLiteral("btnLoadCancel"));

    // The chip after the start-up's restore, and while an edit waits for its save.
    QVERIFY(m_page.reload());
    QVERIFY(m_page.waitFor(QStringLiteral("$('saveState').dataset.kind === 'saved'")));
    switchAndCompare({{chip, {QStringLiteral("saved 已恢复上次编排"), QStringLiteral("saved Restored last flow")}}});
    m_page.eval(QStringLiteral("autosaveDelayMs = 1e9, true"));
    m_page.eval(QStringLiteral("insertBlock('hub_wait'), true"));
    switchAndCompare({{chip, {QStringLiteral("dirty 未保存"), QStringLiteral("dirty Not saved")}}});
}

namespace {

// The texts of the block editor's menu open now, without the keys that do
// the same (empty when no menu is open).
const char kEditorMenu[] = "Array.from(document.querySelectorAll('.blocklyWidgetDiv .blocklyContextMenu "
                           ".blocklyMenuItem')).filter(i => i.offsetParent !== null).map(i => { "
                           "const c = i.cloneNode(true); c.querySelectorAll('.blocklyShortcut').forEach(k => k.remove()); "
                           "return c.textContent; })";

// A click of the mouse at a point of the page (in its CSS pixels), through the
// view as the user's own comes.
void clickPage(QWebEngineView *view, Qt::MouseButton button, const QPointF &at)
{
    QWidget *input = view->focusProxy() ? view->focusProxy() : view;
    const QPoint point = (at * view->zoomFactor()).toPoint();
    QTest::mouseMove(input, point);
    QTest::mouseClick(input, button, {}, point);
}

// The centre of what selector finds (in the page's CSS pixels), moved by dx, dy.
QPointF pagePoint(const AutomationPageDriver &page, const QString &selector, double dx = 0, double dy = 0)
{
    const QVariantList xy = page.json(QStringLiteral("(() => { const r = document.querySelector(%1)"
                                                     ".getBoundingClientRect(); return [r.left + r.width / 2, "
                                                     "r.top + r.height / 2]; })()")
                                          .arg(jsString(selector))).toList();
    return xy.size() == 2 ? QPointF(xy.at(0).toDouble() + dx, xy.at(1).toDouble() + dy) : QPointF();
}

// A colour of the dark theme as the page's computed styles give it.
QString darkRgb(const char *key)
{
    const QColor colour(ThemeTokens::instance().themeMap(true).value(QLatin1String(key)).toString());
    return QStringLiteral("rgb(%1, %2, %3)").arg(colour.red()).arg(colour.green()).arg(colour.blue());
}

// Whether the view draws the dark theme's colour key at the page point at
// ([x, y]), waited for; seen: the colour it drew last.
bool drawsDarkColour(const AutomationPageDriver &page, const QVariantList &at, const char *key, QColor &seen)
{
    const QColor colour(ThemeTokens::instance().themeMap(true).value(QLatin1String(key)).toString());
    return QTest::qWaitFor([&] {
        const QImage shown = page.view()->grab().toImage();
        seen = shown.pixelColor((QPointF(at.value(0).toDouble(), at.value(1).toDouble()) * page.view()->zoomFactor())
                                    .toPoint());
        return qAbs(seen.red() - colour.red()) <= 4 && qAbs(seen.green() - colour.green()) <= 4
            && qAbs(seen.blue() - colour.blue()) <= 4;
    }, kWaitMs);
}

} // namespace

// The block editor's own menus and its delete-all question were Chinese on the
// English page ("撤销", "删除 4 个块", "删除所有 4 个块吗？ 确认 / 取消"):
// the library's texts came from its Chinese message pack alone. They follow
// the page's language, switched while the page runs, both ways.
void AutomationPageTest::blockEditorMenusAndDialogFollowTheLanguage()
{
    m_page.click(QStringLiteral("btnEmptySample"));
    QCOMPARE(m_page.blockCount(), 4);
    settle(m_page);
    const auto openMenu = [&](const QPointF &at) {
        m_page.eval(QStringLiteral("Blockly.hideChaff(), true"));
        clickPage(m_view, Qt::RightButton, at);
        QVERIFY(m_page.waitFor(QStringLiteral("%1.length > 0").arg(QLatin1String(kEditorMenu))));
    };
    // An empty spot of the canvas, right of the sample's blocks; and its last block.
    const auto canvasSpot = [&] { return pagePoint(m_page, QStringLiteral("#canvasWrap"), 120, 40); };
    const auto lastBlock = [&] {
        return pagePoint(m_page, QStringLiteral("[data-id=\"%1\"] > .blocklyPath").arg(m_page.str(QStringLiteral(
                                     "workspace.getTopBlocks(false)[0].getDescendants(true).pop().id"))),
                         -20, 0);
    };
    const QRegularExpression chinese(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));

    struct Language {
        QString name;
        QStringList canvasItems, blockItems;
        QString question, ok, cancel;
    };
    const QList<Language> languages = {
        {QStringLiteral("en"), {"Undo", "Redo", "Clean up Blocks", "Delete 4 Blocks"}, {"Duplicate", "Delete Block"},
         QStringLiteral("Delete all 4 blocks?"), QStringLiteral("OK"), QStringLiteral("Cancel")},
        {QStringLiteral("zh"), {"撤销", "重做", "整理块", "删除 4 个块"}, {"复制", "删除块"},
         QStringLiteral("删除所有 4 个块吗？"), QStringLiteral("确认"), QStringLiteral("取消")}};
    for (const Language &language : languages) {
        m_window->setLanguage(language.name);
        QVERIFY(m_page.waitFor(QStringLiteral("lang === '%1'").arg(language.name)));
        settle(m_page);

        openMenu(lastBlock());
        const QStringList blockMenu = m_page.json(QString::fromLatin1(kEditorMenu)).toStringList();
        for (const QString &item : language.blockItems)
            QVERIFY2(blockMenu.contains(item), qPrintable(item + QStringLiteral(" in ") + blockMenu.join(" | ")));

        openMenu(canvasSpot());
        const QStringList canvasMenu = m_page.json(QString::fromLatin1(kEditorMenu)).toStringList();
        for (const QString &item : language.canvasItems)
            QVERIFY2(canvasMenu.contains(item), qPrintable(item + QStringLiteral(" in ") + canvasMenu.join(" | ")));
        if (language.name == QLatin1String("en")) {
            for (const QStringList &menu : {blockMenu, canvasMenu})
                QVERIFY2(!menu.join(" | ").contains(chinese), qPrintable(menu.join(" | ")));
        }

        // The delete-all item asks first; the answer No keeps the blocks.
        const int item = canvasMenu.indexOf(language.canvasItems.last());
        clickPage(m_view, Qt::LeftButton,
                  pagePoint(m_page, QStringLiteral(".blocklyWidgetDiv .blocklyContextMenu .blocklyMenuItem:nth-child(%1)")
                                        .arg(item + 1)));
        QVERIFY(m_page.waitFor(QStringLiteral("!!document.querySelector('dialog.blocklyDialog[open]')")));
        QCOMPARE(m_page.json(QStringLiteral("Array.from(document.querySelectorAll('dialog.blocklyDialog[open] "
                                            "label, dialog.blocklyDialog[open] button')).map(e => e.textContent)"))
                     .toStringList(),
                 (QStringList{language.question, language.ok, language.cancel}));
        m_page.eval(QStringLiteral("document.querySelector('dialog.blocklyDialog .blocklyDialogCancelButton').click()"));
        QVERIFY(m_page.waitFor(QStringLiteral("!document.querySelector('dialog.blocklyDialog')")));
        QCOMPARE(m_page.blockCount(), 4);
    }
}

// The block editor's context menu stayed white in the dark theme, and so did
// its drop-downs, tool tips and delete-all question: they wear the theme's
// colours for menus and dialogs.
void AutomationPageTest::blockEditorMenusWearTheTheme()
{
    MainWindow dark(optionsWithPort(noSerialPort(m_dir), true));
    AutomationPageDriver page;
    showOnTheAutomationPage(dark, page);
    if (QTest::currentTestFailed())
        return;
    page.eval(QStringLiteral("workspace.clear(); insertBlock('hub_start'); true"));
    clickPage(page.view(), Qt::RightButton, pagePoint(page, QStringLiteral("#canvasWrap"), 120, 40));
    QVERIFY(page.waitFor(QStringLiteral("%1.length > 0").arg(QLatin1String(kEditorMenu))));

    const QString style = QStringLiteral("getComputedStyle(document.querySelector(%1)).%2");
    const QString menu = QStringLiteral("'.blocklyWidgetDiv .blocklyContextMenu'");
    const QString item =
        QStringLiteral("'.blocklyWidgetDiv .blocklyContextMenu .blocklyMenuItem:not(.blocklyMenuItemDisabled)'");
    QCOMPARE(page.str(style.arg(menu, "backgroundColor")), darkRgb("surfaceRaised"));
    QCOMPARE(page.str(style.arg(item, "color")), darkRgb("text"));
    for (const char *other : {"'.blocklyDropDownDiv'", "'.blocklyTooltipDiv'"})
        QCOMPARE(page.str(style.arg(QLatin1String(other), "backgroundColor")), darkRgb("surfaceRaised"));

    // What is drawn: the menu's padding above its first item.
    const QVariantList at = page.json(QStringLiteral(
        "(() => { const r = document.querySelector(%1).getBoundingClientRect(); "
        "return [Math.round(r.left + r.width / 2), Math.round(r.top + 3)]; })()").arg(menu)).toList();
    QCOMPARE(at.size(), 2);
    QColor seen;
    QVERIFY2(drawsDarkColour(page, at, "surfaceRaised", seen), qPrintable(seen.name()));

    // The delete-all question, asked by the library's own dialog.
    page.eval(QStringLiteral("Blockly.hideChaff(); insertBlock('hub_wait'); "
                             "Blockly.dialog.confirm('?', () => {}); true"));
    QVERIFY(page.waitFor(QStringLiteral("!!document.querySelector('dialog.blocklyDialog[open]')")));
    const QString dialog = QStringLiteral("'dialog.blocklyDialog'");
    QCOMPARE(page.str(style.arg(dialog, "backgroundColor")), darkRgb("surfaceRaised"));
    QCOMPARE(page.str(style.arg(dialog, "color")), darkRgb("text"));
    page.eval(QStringLiteral("document.querySelector('dialog.blocklyDialog .blocklyDialogCancelButton').click()"));
}

// The "if" block's gear pop-up, a small editor in a bubble, stayed white in
// the dark theme, framed in the block's colour.
void AutomationPageTest::ifBlocksGearPopUpWearsTheDarkTheme()
{
    MainWindow dark(optionsWithPort(noSerialPort(m_dir), true));
    AutomationPageDriver page;
    showOnTheAutomationPage(dark, page);
    if (QTest::currentTestFailed())
        return;
    page.eval(QStringLiteral("workspace.clear(); Blockly.serialization.blocks.append("
                             "{type: 'controls_if', x: 40, y: 40}, workspace)"
                             ".getIcon(Blockly.icons.IconType.MUTATOR).setBubbleVisible(true); true"));
    QVERIFY(page.waitFor(QStringLiteral("!!document.querySelector('.blocklyMiniWorkspaceBubble .blocklyMutatorBackground')")));

    const QString fill = QStringLiteral("getComputedStyle(document.querySelector('.blocklyMiniWorkspaceBubble %1')).fill");
    QCOMPARE(page.str(fill.arg(QLatin1String(".blocklyMutatorBackground"))), darkRgb("surfaceRaised"));
    QCOMPARE(page.str(fill.arg(QLatin1String(".blocklyFlyoutBackground"))), darkRgb("surfaceSunken"));
    QCOMPARE(page.str(fill.arg(QLatin1String(".blocklyEmboss > rect"))), darkRgb("borderStrong"));
    QCOMPARE(page.str(fill.arg(QLatin1String(".blocklyBubbleTail"))), darkRgb("borderStrong"));

    // What is drawn: the pop-up's own editor, right of its blocks.
    const QVariantList at = page.json(QStringLiteral(
        "(() => { const r = document.querySelector('.blocklyMiniWorkspaceBubble .blocklyMutatorBackground')"
        ".getBoundingClientRect(); return [Math.round(r.right - 6), Math.round(r.bottom - 6)]; })()")).toList();
    QCOMPARE(at.size(), 2);
    QColor seen;
    QVERIFY2(drawsDarkColour(page, at, "surfaceRaised", seen), qPrintable(seen.name()));
}

// The channel drop-down, opened by a click on the canvas as the user opens
// it, offers four channels, although a hub has up to eight, each in sight,
// and takes CH4.
void AutomationPageTest::channelDropDownOffersFourChannels()
{
    m_page.clickShelf(QStringLiteral("hub_power"));
    const QString id = m_page.str(QStringLiteral("pageTest.last()"));
    settle(m_page);
    // The middle of an element the script finds, in the page's CSS pixels.
    const auto middleOf = [&](const QString &element) {
        const QVariantList xy = m_page.json(QStringLiteral("(() => { const r = (%1).getBoundingClientRect(); "
                                                           "return [r.left + r.width / 2, r.top + r.height / 2]; })()")
                                                .arg(element)).toList();
        return xy.size() == 2 ? QPointF(xy.at(0).toDouble(), xy.at(1).toDouble()) : QPointF();
    };
    clickPage(m_view, Qt::LeftButton,
              middleOf(QStringLiteral("workspace.getBlockById('%1').getField('CHANNEL').getSvgRoot()").arg(id)));
    const QString items = QStringLiteral("Array.from(document.querySelectorAll('.blocklyDropDownDiv .blocklyMenuItem'))"
                                         ".filter(i => i.offsetParent !== null)");
    QVERIFY(m_page.waitFor(items + QStringLiteral(".length > 0")));
    const QStringList channels = {"CH1", "CH2", "CH3", "CH4"};
    QCOMPARE(m_page.json(items + QStringLiteral(".map(i => i.textContent)")).toStringList(), channels);
    // Each in sight: what the page shows at the middle of each is that item.
    QCOMPARE(m_page.json(items + QStringLiteral(".map(i => { const r = i.getBoundingClientRect(); "
                                                "return i.contains(document.elementFromPoint(r.left + r.width / 2, "
                                                "r.top + r.height / 2)); })"))
                 .toList(),
             QVariantList(channels.size(), QVariant(true)));

    clickPage(m_view, Qt::LeftButton, middleOf(items + QStringLiteral(".find(i => i.textContent === 'CH4')")));
    QVERIFY(m_page.waitFor(QStringLiteral("workspace.getBlockById('%1').getFieldValue('CHANNEL') === 'CH4'").arg(id)));
    QVERIFY(m_page.waitFor(QStringLiteral("$('saveState').dataset.kind === 'saved'")));
    QCOMPARE(storedFields(readJsonFile(flowsPath(QStringLiteral("current.json"))).value(QLatin1String("flow"))),
             (QStringList{id + QStringLiteral(".CHANNEL=CH4"), id + QStringLiteral(".MODE=on")}));
}

// The canvas lets the editor's drop-downs cross its edge (above); what it
// draws itself stays inside its frame: a block dragged up past the edge is
// not drawn over the shelf.
void AutomationPageTest::blockDraggedPastTheCanvasEdgeIsNotDrawnOverThePage()
{
    m_page.clickShelf(QStringLiteral("hub_power"));
    const QString id = m_page.str(QStringLiteral("pageTest.last()"));
    settle(m_page);
    const QVariantList box = m_page.json(QStringLiteral(
        "(() => { const b = workspace.getBlockById('%1').getSvgRoot().querySelector('.blocklyPath')"
        ".getBoundingClientRect(); const c = $('canvasWrap').getBoundingClientRect(); "
        "return [b.left, b.top, b.width, b.height, c.top]; })()").arg(id)).toList();
    QCOMPARE(box.size(), 5);
    const double zoom = m_view->zoomFactor();
    const QRectF block(box.at(0).toDouble(), box.at(1).toDouble(), box.at(2).toDouble(), box.at(3).toDouble());
    const double canvasTop = box.at(4).toDouble();
    // A band of the shelf and the margin above the canvas, where the block goes.
    const QRect band = QRectF(QPointF(block.left(), canvasTop - block.height() / 2 - 8) * zoom,
                              QPointF(block.right(), canvasTop - 2) * zoom).toAlignedRect();
    // Once the page has faded in.
    QVERIFY(m_page.waitFor(QStringLiteral("getComputedStyle(document.body).opacity === '1'")));
    QTest::qWait(300);
    const QImage before = m_view->grab().toImage().copy(band);

    QWidget *input = m_view->focusProxy() ? m_view->focusProxy() : m_view;
    const QPointF grip(block.left() + 12, block.center().y());
    QTest::mousePress(input, Qt::LeftButton, {}, (grip * zoom).toPoint());
    const double rise = grip.y() - canvasTop;
    for (int step = 1; step <= 8; ++step) {
        QTest::mouseMove(input, ((grip - QPointF(0, rise * step / 8)) * zoom).toPoint());
        QTest::qWait(30);
    }
    QVERIFY(m_page.waitFor(QStringLiteral("workspace.isDragging()")));
    // The block is in the drag layer now, past the edge.
    QTest::qWait(300);
    const QImage during = m_view->grab().toImage().copy(band);
    QTest::mouseRelease(input, Qt::LeftButton, {}, ((grip - QPointF(0, rise)) * zoom).toPoint());
    QVERIFY(m_page.waitFor(QStringLiteral("!workspace.isDragging()")));
    QVERIFY(!before.isNull() && during.size() == before.size());
    // The block's outline, text and coloured edge would differ by far more.
    int drawn = 0;
    for (int y = 0; y < before.height(); ++y) {
        for (int x = 0; x < before.width(); ++x) {
            const QColor a = before.pixelColor(x, y), b = during.pixelColor(x, y);
            drawn += qMax(qMax(qAbs(a.red() - b.red()), qAbs(a.green() - b.green())), qAbs(a.blue() - b.blue())) > 24;
        }
    }
    QCOMPARE(drawn, 0);
}

void AutomationPageTest::libraryBlocksTakeTheTextsOfTheirLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QVariantMap>("messages"); // of the library's message table
    QTest::addColumn<QString>("foreign");      // what no text of the blocks may hold (empty: not looked for)

    // In English the library's standard blocks read as the page has them,
    // where its English pack says otherwise too ("equals").
    const QVariantMap en{
        {"LOGIC_BOOLEAN_TRUE", "true"},
        {"LOGIC_BOOLEAN_FALSE", "false"},
        {"LOGIC_BOOLEAN_TOOLTIP", "Returns either true or false."},
        {"LOGIC_NEGATE_TOOLTIP", "Returns true if the input is false. Returns false if the input is true."},
        {"LOGIC_COMPARE_EQ_ARIA", "equal"},
        {"LOGIC_COMPARE_NEQ_ARIA", "not equal"},
        {"CONTROLS_IF_IF_TOOLTIP", "Add, remove, or reorder sections to reconfigure this if block."},
        {"CONTROLS_IF_ELSEIF_TOOLTIP", "Add a condition to the if block."},
        {"CONTROLS_IF_ELSE_TOOLTIP", "Add a final, catch-all condition to the if block."},
        {"CONTROLS_REPEAT_TITLE", "repeat %1 times"},
    };
    // In Chinese the library's Chinese pack holds, the English words it
    // leaves included: its boolean block reads true and false.
    QVariantMap zh;
    QFile pack(QStringLiteral(":/blockly/msg/zh-hans.js"));
    if (pack.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromUtf8(pack.readAll());
        for (auto it = en.begin(); it != en.end(); ++it) {
            const QRegularExpression entry(QStringLiteral(R"(Blockly\.Msg\["%1"\] = ("(?:[^"\\]|\\.)*");)")
                                               .arg(it.key()));
            const QByteArray quoted = entry.match(text).captured(1).toUtf8();
            zh.insert(it.key(), QJsonDocument::fromJson("[" + quoted + "]").array().at(0).toString());
        }
    }
    QTest::newRow("zh") << "zh" << zh << QString();
    QTest::newRow("en") << "en" << en << "[\\x{4e00}-\\x{9fff}]";
}

// The library's standard blocks, those of the shelf and of the "if" block's
// gear pop-up, in the page's language: their field texts, choices and tool
// tips, in the message table and as drawn on the canvas.
void AutomationPageTest::libraryBlocksTakeTheTextsOfTheirLanguage()
{
    QFETCH(QString, language);
    QFETCH(QVariantMap, messages);
    QFETCH(QString, foreign);
    QCOMPARE(messages.size(), 10);
    for (const QVariant &text : std::as_const(messages))
        QVERIFY(!text.toString().isEmpty());
    m_window->setLanguage(language);
    QVERIFY(m_page.waitFor(QStringLiteral("lang === '%1'").arg(language)));
    QCOMPARE(m_page.json(QStringLiteral("Object.fromEntries(%1.map(key => [key, Blockly.Msg[key]]))")
                             .arg(QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(messages.keys()))
                                                        .toJson(QJsonDocument::Compact))))
                 .toMap(),
             messages);

    const QStringList texts = m_page.json(QStringLiteral(R"JS((() => {
  const scratch = new Blockly.Workspace();
  const texts = [];
  for (const type of Object.keys(BLOCK_META).concat(['controls_if_if', 'controls_if_elseif', 'controls_if_else'])) {
    const block = scratch.newBlock(type);
    for (const input of block.inputList) {
      for (const field of input.fieldRow) {
        if (field.getText()) texts.push(type + ': ' + field.getText());
        if (field.getOptions) for (const option of field.getOptions(false)) texts.push(type + ': ' + option[0]);
      }
    }
    texts.push(type + ' tool tip: ' + Blockly.Tooltip.getTooltipOfObject(block));
  }
  scratch.dispose();
  return texts;
})())JS")).toStringList();
    QVERIFY(texts.size() > 40);
    if (!foreign.isEmpty()) {
        const QRegularExpression foreignWords(foreign);
        for (const QString &text : texts)
            QVERIFY2(!foreignWords.match(text).hasMatch(), qPrintable(text));
    }
    const QString booleanTip = messages.value(QStringLiteral("LOGIC_BOOLEAN_TOOLTIP")).toString();
    QVERIFY2(texts.contains(QStringLiteral("logic_boolean tool tip: ") + booleanTip), qPrintable(texts.join('\n')));
    QVERIFY2(texts.contains(QStringLiteral("controls_if_else tool tip: ")
                            + messages.value(QStringLiteral("CONTROLS_IF_ELSE_TOOLTIP")).toString()),
             qPrintable(texts.join('\n')));

    // As drawn on the canvas, after a switch there and back too.
    const QStringList boolean{messages.value(QStringLiteral("LOGIC_BOOLEAN_TRUE")).toString(),
                              messages.value(QStringLiteral("LOGIC_BOOLEAN_FALSE")).toString()};
    m_page.clickShelf(QStringLiteral("logic_boolean"));
    const QString block = QStringLiteral("workspace.getTopBlocks(false)[0]");
    const QString choice = block + QStringLiteral(".getField('BOOL').getText()");
    QCOMPARE(m_page.str(choice), boolean.first());
    QCOMPARE(m_page.json(block + QStringLiteral(".getField('BOOL').getOptions(false).map(option => option[0])"))
                 .toStringList(),
             boolean);
    const QString other = language == QLatin1String("zh") ? QStringLiteral("en") : QStringLiteral("zh");
    m_window->setLanguage(other);
    QVERIFY(m_page.waitFor(QStringLiteral("lang === '%1'").arg(other)));
    m_window->setLanguage(language);
    QVERIFY(m_page.waitFor(QStringLiteral("lang === '%1'").arg(language)));
    QVERIFY(m_page.str(QStringLiteral("document.querySelector('#blocklyDiv .blocklyDropdownText').textContent"))
                .startsWith(boolean.first()));
    QCOMPARE(m_page.str(choice), boolean.first());
    QCOMPARE(m_page.str(QStringLiteral("Blockly.Tooltip.getTooltipOfObject(%1)").arg(block)), booleanTip);
}

void AutomationPageTest::markupFromUsersAndFlowsStaysText()
{
    const QString name = QStringLiteral("<img src=x onerror=\"window.pwned=1\"><b>粗体</b>");
    m_page.clickShelf(QStringLiteral("hub_start"));
    m_page.eval(QStringLiteral("pageTest.typeName(%1)").arg(jsString(name)));

    // Saved as a copy, listed and loaded: the name is text everywhere.
    m_page.clickAction(QStringLiteral("save-as"));
    m_page.click(QStringLiteral("btnFlowNameConfirm"));
    QVERIFY(m_page.waitFor(QStringLiteral("$('flowNameModal').hidden")));
    QCOMPARE(m_page.toast(), QStringLiteral("success: 已保存副本：") + name);
    m_page.clickAction(QStringLiteral("load"));
    QVERIFY(m_page.waitFor(QStringLiteral("!$('loadModal').hidden")));
    QCOMPARE(m_page.str(QStringLiteral("document.querySelector('#loadList .load-name').textContent")), name);
    m_page.eval(QStringLiteral("document.querySelector('#loadList .load-item').click()"));
    QVERIFY(m_page.waitFor(QStringLiteral("$('loadModal').hidden")));
    QCOMPARE(m_page.toast(), QStringLiteral("success: 已载入编排：") + name);
    QCOMPARE(m_page.str(QStringLiteral("$('flowName').value")), name);

    // Run events, reasons and report texts from the application.
    emit m_bridge->programOutput(name);
    QVERIFY(m_page.waitFor(QStringLiteral("$('eventText').textContent === %1").arg(jsString(name))));
    emit m_bridge->runStateChanged(QStringLiteral("failed"));
    QVariantMap report = mapFromJson(R"({"verdict": "<i>v</i>", "status": "failed", "eventLog": []})");
    report.insert(QStringLiteral("errorReason"), name);
    report.insert(QStringLiteral("eventLog"), QVariantList{QVariantMap{{"text", name}, {"blockType", name}}});
    emit m_bridge->reportReady(report);
    QVERIFY(m_page.waitFor(QStringLiteral("hasReport")));
    QCOMPARE(m_page.text(QStringLiteral("stageText")), QStringLiteral("执行失败 · ") + name);
    QCOMPARE(m_page.toast(), QStringLiteral("error: 执行失败：") + name);
    m_page.click(QStringLiteral("btnReport"));
    QCOMPARE(m_page.json(QStringLiteral("pageTest.rows()")),
             QVariant(QVariantList{QVariantList{"—", "信息", "未知积木", name}}));

    QCOMPARE(m_page.number(QStringLiteral("document.querySelectorAll('#app img, #app b, #app i, #toast *, "
                                          "#loadList img, #reportDrawer img, #reportDrawer b').length")),
             0);
    QTest::qWait(200);
    QVERIFY(m_page.truth(QStringLiteral("window.pwned === undefined")));
}

void AutomationPageTest::checkShowsTheValidatorsVerdict()
{
    // An empty canvas fails with the validator's message; the run stays idle.
    m_page.click(QStringLiteral("btnCheck"));
    QVERIFY(m_page.waitFor(QStringLiteral("!busy && $('stageText').textContent === '校验未通过'")));
    const QString toast = m_page.toast();
    QVERIFY2(toast.startsWith(QStringLiteral("error: 流程未通过校验：")) && toast.endsWith(QStringLiteral("。请修正后再次校验"))
                 && toast.size() > 30,
             qPrintable(toast));
    QVERIFY(m_page.text(QStringLiteral("eventText")).startsWith(QStringLiteral("校验失败：")));
    QCOMPARE(m_page.str(QStringLiteral("runState")), QStringLiteral("idle"));
    QVERIFY(m_page.enabled(QStringLiteral("btnCheck")));

    m_page.clickShelf(QStringLiteral("hub_start"));
    const QString start = m_page.str(QStringLiteral("pageTest.last()"));
    m_page.clickShelf(QStringLiteral("hub_verdict"));
    m_page.eval(QStringLiteral("pageTest.chain(['%1', pageTest.last()])").arg(start));
    m_page.click(QStringLiteral("btnCheck"));
    QVERIFY(m_page.waitFor(QStringLiteral("!busy && $('stageText').textContent !== '正在校验…'")));
    QCOMPARE(m_page.text(QStringLiteral("stageText")), QStringLiteral("校验通过 · 2 块"));
    QCOMPARE(m_page.toast(), QStringLiteral("success: 校验通过 · 2 块"));
}

void AutomationPageTest::telemetryFollowsTheRunSignals()
{
    m_page.clickShelf(QStringLiteral("hub_power"));
    const QString power = m_page.str(QStringLiteral("pageTest.last()"));
    // The elapsed clock on a clock of the test.
    m_page.eval(QStringLiteral("var fakeMs = 1000; monotonicNow = () => fakeMs; true"));

    emit m_bridge->runStateChanged(QStringLiteral("running"));
    QVERIFY(m_page.waitFor(QStringLiteral("runState === 'running'")));
    QCOMPARE(m_page.text(QStringLiteral("stateText")), QStringLiteral("运行中"));
    QCOMPARE(m_page.text(QStringLiteral("stageText")), QStringLiteral("正在执行流程"));
    QCOMPARE(m_page.text(QStringLiteral("btnRun")), QStringLiteral("暂停"));
    QVERIFY(m_page.shown(QStringLiteral("btnStop")));
    QVERIFY(!m_page.enabled(QStringLiteral("btnCheck")));
    QVERIFY(m_page.truth(QStringLiteral("workspace.isReadOnly()")));
    QCOMPARE(m_page.str(QStringLiteral("$('telemetry').dataset.state")), QStringLiteral("running"));

    emit m_bridge->blockStarted(power);
    QVERIFY(m_page.waitFor(QStringLiteral("workspace.getBlockById('%1').getSvgRoot()"
                                          ".classList.contains('blocklyHighlighted')").arg(power)));
    QCOMPARE(m_page.text(QStringLiteral("stageText")), QStringLiteral("通道控制 · 设置通道 CH1 · 上电"));
    emit m_bridge->blockStarted(QStringLiteral("no-such-block"));
    QVERIFY(m_page.waitFor(QStringLiteral("$('stageText').textContent === '正在执行流程'")));

    // Wait progress: a ratio of the total, an empty bar for a total of 0.
    emit m_bridge->waitProgress(QStringLiteral("等待 10 秒"), 2.5, 10);
    QVERIFY(m_page.waitFor(QStringLiteral("$('telemetry').dataset.hasProgress === 'true'")));
    QCOMPARE(m_page.str(QStringLiteral("$('progressFill').style.width")), QStringLiteral("75%"));
    QCOMPARE(m_page.text(QStringLiteral("stageText")), QStringLiteral("等待 10 秒 · 剩余 2.5 秒"));
    emit m_bridge->waitProgress(QStringLiteral("等待"), 3, 0);
    QVERIFY(m_page.waitFor(QStringLiteral("$('progressFill').style.width === '0%'")));

    // Pause freezes the clock; resume continues from there.
    m_page.eval(QStringLiteral("fakeMs = 4000; tickClock()"));
    QCOMPARE(m_page.text(QStringLiteral("elapsedText")), QStringLiteral("00:03.0"));
    emit m_bridge->runStateChanged(QStringLiteral("paused"));
    QVERIFY(m_page.waitFor(QStringLiteral("runState === 'paused'")));
    QCOMPARE(m_page.text(QStringLiteral("stageText")), QStringLiteral("已暂停 · 等待继续"));
    QCOMPARE(m_page.text(QStringLiteral("btnRun")), QStringLiteral("继续"));
    m_page.eval(QStringLiteral("fakeMs = 60000"));
    QTest::qWait(250);
    QCOMPARE(m_page.text(QStringLiteral("elapsedText")), QStringLiteral("00:03.0"));
    emit m_bridge->runStateChanged(QStringLiteral("running"));
    QVERIFY(m_page.waitFor(QStringLiteral("runState === 'running'")));
    m_page.eval(QStringLiteral("fakeMs = 62500; tickClock()"));
    QCOMPARE(m_page.text(QStringLiteral("elapsedText")), QStringLiteral("00:05.5"));

    // The verdict badge by value.
    const QList<std::pair<QString, QString>> verdicts = {
        {"PASS", "pass 通过"}, {"FAIL", "fail 未通过"}, {"stopped", "stopped 已中止"}, {"", "pending 待判定"},
        {"MAYBE", "pending 待判定"}};
    for (const auto &[verdict, shown] : verdicts) {
        emit m_bridge->verdictChanged(verdict);
        QVERIFY2(m_page.waitFor(QStringLiteral("$('verdictBadge').dataset.kind + ' ' + $('verdictText').textContent === '%1'")
                                    .arg(shown)),
                 qPrintable(verdict));
    }

    // The end: the clock shows the report's time, nothing stays highlighted.
    emit m_bridge->runStateChanged(QStringLiteral("finished"));
    emit m_bridge->reportReady(mapFromJson(R"({"verdict": "PASS", "status": "finished", "elapsed": 65.34})"));
    QVERIFY(m_page.waitFor(QStringLiteral("hasReport")));
    QCOMPARE(m_page.text(QStringLiteral("elapsedText")), QStringLiteral("01:05.3"));
    QCOMPARE(m_page.text(QStringLiteral("stageText")), QStringLiteral("已完成 · 通过"));
    QCOMPARE(m_page.toast(), QStringLiteral("success: 流程完成 · 结论：通过"));
    QCOMPARE(m_page.str(QStringLiteral("$('verdictBadge').dataset.kind")), QStringLiteral("pass"));
    QCOMPARE(m_page.number(QStringLiteral("document.querySelectorAll('.blocklyHighlighted').length")), 0);
    QVERIFY(!m_page.truth(QStringLiteral("workspace.isReadOnly()")));
    QVERIFY(!m_page.shown(QStringLiteral("btnStop")));
    QCOMPARE(m_page.text(QStringLiteral("btnRun")), QStringLiteral("启动"));

    // A finished run without a verdict block: the pending badge and text.
    emit m_bridge->runStateChanged(QStringLiteral("running"));
    emit m_bridge->runStateChanged(QStringLiteral("finished"));
    emit m_bridge->reportReady(mapFromJson(R"({"verdict": "未判定", "status": "finished", "elapsed": 1})"));
    QVERIFY(m_page.waitFor(QStringLiteral("$('toast').textContent === '流程完成 · 结论：待判定'")));
    QCOMPARE(m_page.str(QStringLiteral("$('verdictBadge').dataset.kind")), QStringLiteral("pending"));

    // A stop and a failure.
    emit m_bridge->runStateChanged(QStringLiteral("running"));
    emit m_bridge->runStateChanged(QStringLiteral("stopped"));
    emit m_bridge->reportReady(mapFromJson(R"({"verdict": "stopped", "status": "stopped"})"));
    QVERIFY(m_page.waitFor(QStringLiteral("$('toast').textContent === '流程已中止'")));
    QCOMPARE(m_page.toast(), QStringLiteral("warning: 流程已中止"));
    QCOMPARE(m_page.text(QStringLiteral("stageText")), QStringLiteral("已中止"));
    emit m_bridge->runStateChanged(QStringLiteral("running"));
    emit m_bridge->runStateChanged(QStringLiteral("failed"));
    emit m_bridge->reportReady(mapFromJson(R"({"verdict": "FAIL", "status": "failed", "errorReason": "超时"})"));
    QVERIFY(m_page.waitFor(QStringLiteral("$('toast').textContent === '执行失败：超时'")));
    QCOMPARE(m_page.text(QStringLiteral("stageText")), QStringLiteral("执行失败 · 超时"));
    QCOMPARE(m_page.text(QStringLiteral("stateText")), QStringLiteral("执行失败"));
}

// The running block is marked by its accent stroke alone: its body keeps the
// block colour. The library's own highlight had lit the body up to a light
// grey, under which the dark theme's light block text could hardly be read.
void AutomationPageTest::runningBlockKeepsItsColours()
{
    MainWindow dark(optionsWithPort(noSerialPort(m_dir), true));
    auto *view = dark.findChild<QWebEngineView *>();
    auto *bridge = dark.findChild<BridgeObject *>();
    QVERIFY(view && bridge);
    dark.goToPage(QStringLiteral("automation"));
    dark.resize(1280, 860);
    dark.show();
    AutomationPageDriver page(view);
    QVERIFY(page.waitBooted());
    page.eval(QStringLiteral("workspace.clear(); insertBlock('hub_repeat_forever'); true"));
    const QString id = page.str(QStringLiteral("workspace.getTopBlocks(false)[0].id"));
    const QVariantMap theme = ThemeTokens::instance().themeMap(true);
    const QColor surface(theme.value(QStringLiteral("blockSurface")).toString());
    const QColor accent(theme.value(QStringLiteral("accent")).toString());

    emit bridge->runStateChanged(QStringLiteral("running"));
    emit bridge->blockStarted(id);
    QVERIFY(page.waitFor(QStringLiteral("workspace.getBlockById('%1').getSvgRoot().classList.contains('blocklyHighlighted')")
                             .arg(id)));
    // The top edge and points of the body above the text, in the view's pixels.
    const QVariantList corner = page.json(QStringLiteral(
        "(() => { const r = workspace.getBlockById('%1').pathObject.svgPath.getBoundingClientRect(); "
        "return [Math.round(r.left), Math.round(r.top)]; })()").arg(id)).toList();
    QCOMPARE(corner.size(), 2);
    const auto near = [](const QColor &a, const QColor &b) {
        return qAbs(a.red() - b.red()) <= 8 && qAbs(a.green() - b.green()) <= 8 && qAbs(a.blue() - b.blue()) <= 8;
    };
    QString seen;
    const auto strokedBodyKeepsItsColour = [&] {
        const QImage shown = view->grab().toImage();
        const QPoint at(corner.at(0).toInt() + 40, corner.at(1).toInt());
        seen.clear();
        bool stroke = false;
        for (int dy = -2; dy <= 2; ++dy) {
            seen += shown.pixelColor(at + QPoint(0, dy)).name() + QLatin1Char(' ');
            stroke = stroke || near(shown.pixelColor(at + QPoint(0, dy)), accent);
        }
        bool body = true;
        for (int dy = 4; dy <= 12; dy += 4) {
            seen += QLatin1Char(' ') + shown.pixelColor(at + QPoint(0, dy)).name();
            body = body && near(shown.pixelColor(at + QPoint(0, dy)), surface);
        }
        return stroke && body;
    };
    // The grab shows the page's painting a little later: wait for the stroke.
    QVERIFY2(QTest::qWaitFor(strokedBodyKeepsItsColour, 5000),
             qPrintable(seen + QStringLiteral(" / accent %1, block %2").arg(accent.name(), surface.name())));
    emit bridge->runStateChanged(QStringLiteral("stopped"));
}

void AutomationPageTest::emergencyOffSaysWhatTheProgramDid()
{
    // The page still shows a run whose end is on its way (no hub here, the
    // program runs nothing): the emergency off found no run and switched
    // every channel off, and the page ends up saying that, not that it
    // switched off the flow's channels.
    emit m_bridge->runStateChanged(QStringLiteral("running"));
    QVERIFY(m_page.waitFor(QStringLiteral("runState === 'running'")));
    m_page.click(QStringLiteral("btnSafety"));
    const QString everything = QStringLiteral("当前没有运行中的流程：已关闭所有设备的全部通道");
    QVERIFY(m_page.waitFor(QStringLiteral("$('toast').textContent === %1").arg(jsString(everything))));
    QCOMPARE(m_page.toast(), QStringLiteral("warning: ") + everything);
    QCOMPARE(m_page.text(QStringLiteral("eventText")), everything);

    // The run's end then tells its own way of ending.
    emit m_bridge->runStateChanged(QStringLiteral("finished"));
    emit m_bridge->reportReady(mapFromJson(R"({"verdict": "PASS", "status": "finished", "elapsed": 1})"));
    QVERIFY(m_page.waitFor(QStringLiteral("$('toast').textContent === '流程完成 · 结论：通过'")));
}

void AutomationPageTest::clockFormat_data()
{
    QTest::addColumn<double>("ms");
    QTest::addColumn<QString>("shown");
    QTest::newRow("start") << 0.0 << "00:00.0";
    QTest::newRow("65.3 s") << 65300.0 << "01:05.3";
    QTest::newRow("9.97 s rounds up") << 9970.0 << "00:10.0";
    QTest::newRow("59.97 s carries") << 59970.0 << "01:00.0";
    QTest::newRow("125.04 s") << 125040.0 << "02:05.0";
    QTest::newRow("over an hour") << 3723400.0 << "62:03.4";
}

void AutomationPageTest::clockFormat()
{
    QFETCH(double, ms);
    QFETCH(QString, shown);
    QCOMPARE(m_page.str(QStringLiteral("formatClock(%1)").arg(ms, 0, 'f', 1)), shown);
}

void AutomationPageTest::reportDrawerShowsAReport_data()
{
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<QVariantList>("rows");
    QTest::addColumn<QStringList>("meta"); // verdict, status, elapsed, start
    const auto row = [](const char *time, const char *level, const char *step, const char *text) {
        return QVariant(QVariantList{QString::fromUtf8(time), QString::fromUtf8(level), QString::fromUtf8(step),
                                     QString::fromUtf8(text)});
    };

    QTest::newRow("texts only")
        << QByteArray(R"({"verdict": "PASS", "status": "finished", "elapsed": 1.5,
                          "startedAt": "2025-02-03T09:05:03", "events": ["一", "二", "三"]})")
        << QVariantList{row("—", "信息", "—", "一"), row("—", "信息", "—", "二"), row("—", "信息", "—", "三")}
        << QStringList{"通过", "正常完成", "1.500 秒", "2025-02-03 09:05:03"};
    QTest::newRow("event log")
        << QByteArray(R"({"verdict": "stopped", "status": "stopped", "elapsed": 2,
                          "startedAt": "2025-02-03T09:05:03.250Z", "events": ["ignored"],
                          "eventLog": [
                            {"offsetSec": 125.04, "time": "09:07:08.290", "level": "success",
                             "blockType": "hub_verdict", "step": 3, "text": "结论：PASS"},
                            {"time": "09:05:03.300", "level": "odd", "blockType": "hub_mystery", "text": "x"},
                            {"level": "error", "text": "y"},
                            {"offsetSec": 0, "level": "warning", "blockType": "hub_safety_off", "text": "z"}]})")
        << QVariantList{row("02:05.0", "成功", "提交结论", "结论：PASS"), row("09:05:03.300", "信息", "未知积木", "x"),
                        row("—", "错误", "—", "y"), row("00:00.0", "提醒", "通道断电保护", "z")}
        << QStringList{"已中止", "用户中止", "2.000 秒", "2025-02-03 09:05:03"};
    QTest::newRow("empty event log")
        << QByteArray(R"({"verdict": "FAIL", "status": "failed", "eventLog": [], "events": ["not shown"]})")
        << QVariantList{} << QStringList{"未通过", "执行失败", "—", "—"};
    QTest::newRow("other status")
        << QByteArray(R"({"verdict": "未判定", "status": "odd", "events": []})") << QVariantList{}
        << QStringList{"待判定", "odd", "—", "—"};
    QTest::newRow("no status") << QByteArray(R"({"verdict": "", "status": ""})") << QVariantList{}
                               << QStringList{"待判定", "—", "—", "—"};
}

void AutomationPageTest::reportDrawerShowsAReport()
{
    QFETCH(QByteArray, report);
    QFETCH(QVariantList, rows);
    QFETCH(QStringList, meta);

    // A report shown before leaves no rows behind.
    emit m_bridge->reportReady(mapFromJson(R"({"verdict": "PASS", "events": ["old"]})"));
    QVERIFY(m_page.waitFor(QStringLiteral("hasReport")));
    m_page.click(QStringLiteral("btnReport"));
    QCOMPARE(m_page.json(QStringLiteral("pageTest.rows()")).toList().size(), 1);

    emit m_bridge->reportReady(QJsonDocument::fromJson(report).object().toVariantMap());
    QVERIFY(m_page.waitFor(QStringLiteral("runHistory.length === 2")));
    QVERIFY(m_page.shown(QStringLiteral("reportContent")));
    QVERIFY(!m_page.shown(QStringLiteral("reportEmpty")));
    QVERIFY(m_page.enabled(QStringLiteral("btnExport")));
    QCOMPARE(m_page.json(QStringLiteral("pageTest.rows()")).toList(), rows);
    QCOMPARE(m_page.shown(QStringLiteral("reportNoEvents")), rows.isEmpty());
    QCOMPARE((QStringList{m_page.text(QStringLiteral("reportVerdict")), m_page.text(QStringLiteral("reportMetaStatus")),
                          m_page.text(QStringLiteral("reportMetaElapsed")),
                          m_page.text(QStringLiteral("reportMetaStart"))}),
             meta);
    QCOMPARE(m_page.text(QStringLiteral("reportStatus")), meta.at(1));
}

void AutomationPageTest::levelBadgesFitTheirColumn()
{
    emit m_bridge->reportReady(mapFromJson(R"({"verdict": "PASS", "status": "finished", "eventLog": [
        {"level": "info", "text": "a"}, {"level": "success", "text": "b"},
        {"level": "warning", "text": "c"}, {"level": "error", "text": "d"}]})"));
    QVERIFY(m_page.waitFor(QStringLiteral("hasReport")));
    m_page.click(QStringLiteral("btnReport"));
    QCOMPARE(m_page.json(QStringLiteral("pageTest.levelBadges()")).toStringList(),
             (QStringList{"信息", "成功", "提醒", "错误"}));
    m_window->setLanguage(QStringLiteral("en"));
    QVERIFY(m_page.waitFor(QStringLiteral("lang === 'en'")));
    QCOMPARE(m_page.json(QStringLiteral("pageTest.levelBadges()")).toStringList(),
             (QStringList{"Info", "Success", "Warning", "Error"}));
}

void AutomationPageTest::drawerFollowsNewReportsAndKeepsTheFocus()
{
    // No report yet: the empty state; its start button waits while a run goes on.
    m_page.eval(QStringLiteral("$('btnReport').focus()"));
    m_page.click(QStringLiteral("btnReport"));
    QVERIFY(m_page.shown(QStringLiteral("reportDrawer")) && m_page.shown(QStringLiteral("reportOverlay")));
    QVERIFY(m_page.shown(QStringLiteral("reportEmpty")));
    QVERIFY(!m_page.enabled(QStringLiteral("btnExport")));
    QCOMPARE(m_page.str(QStringLiteral("document.activeElement.id")), QStringLiteral("btnDrawerClose"));
    QVERIFY(m_page.enabled(QStringLiteral("btnReportEmptyStart")));
    // Tab stays inside the drawer, both ways round.
    QCOMPARE(m_page.str(QStringLiteral("pageTest.key('Tab', true)")), QStringLiteral("btnReportEmptyStart"));
    QCOMPARE(m_page.str(QStringLiteral("pageTest.key('Tab')")), QStringLiteral("btnDrawerClose"));
    emit m_bridge->runStateChanged(QStringLiteral("running"));
    QVERIFY(m_page.waitFor(QStringLiteral("$('btnReportEmptyStart').disabled")));

    // The report that ends the run takes the open drawer's place.
    emit m_bridge->runStateChanged(QStringLiteral("finished"));
    emit m_bridge->reportReady(mapFromJson(R"({"verdict": "FAIL", "status": "finished", "events": ["a"]})"));
    QVERIFY(m_page.waitFor(QStringLiteral("!$('reportContent').hidden")));
    QCOMPARE(m_page.text(QStringLiteral("reportVerdict")), QStringLiteral("未通过"));

    // Escape closes it and gives the focus back.
    QCOMPARE(m_page.str(QStringLiteral("pageTest.key('Escape')")), QStringLiteral("btnReport"));
    QVERIFY(!m_page.shown(QStringLiteral("reportDrawer")));
    QVERIFY(!m_page.shown(QStringLiteral("reportOverlay")));
    // A click on the overlay closes it too.
    m_page.click(QStringLiteral("btnReport"));
    QVERIFY(m_page.shown(QStringLiteral("reportContent")));
    m_page.click(QStringLiteral("reportOverlay"));
    QVERIFY(!m_page.shown(QStringLiteral("reportDrawer")));
}

void AutomationPageTest::historyKeepsTheEightNewest()
{
    m_page.click(QStringLiteral("btnHistory"));
    QCOMPARE(m_page.str(QStringLiteral("$('historyMenu').textContent")), QStringLiteral("本次会话还没有历史运行"));
    m_page.click(QStringLiteral("btnHistory"));
    QVERIFY(!m_page.shown(QStringLiteral("historyMenu")));

    for (int i = 1; i <= 9; ++i) {
        QVariantMap report{{"verdict", i % 2 ? "PASS" : "FAIL"},
                           {"status", "finished"},
                           {"elapsed", i + 0.25},
                           {"startedAt", QStringLiteral("2025-01-01T00:00:0%1").arg(i)}};
        emit m_bridge->reportReady(report);
    }
    QVERIFY(m_page.waitFor(QStringLiteral("runHistory.length === 8 && lastReport.startedAt.endsWith('9')")));
    m_page.click(QStringLiteral("btnHistory"));
    QVERIFY(m_page.shown(QStringLiteral("historyMenu")));
    const QVariantList items =
        m_page.json(QStringLiteral("Array.from(document.querySelectorAll('#historyMenu button')).map(b => b.textContent)"))
            .toList();
    QCOMPARE(items.size(), 8);
    QCOMPARE(items.first().toString(), QStringLiteral("2025-01-01 00:00:09 · 通过 · 9.3 秒"));
    QCOMPARE(items.last().toString(), QStringLiteral("2025-01-01 00:00:02 · 未通过 · 2.3 秒"));

    // An item opens the drawer on its report.
    m_page.eval(QStringLiteral("document.querySelectorAll('#historyMenu button')[7].click()"));
    QVERIFY(!m_page.shown(QStringLiteral("historyMenu")));
    QVERIFY(m_page.shown(QStringLiteral("reportDrawer")));
    QCOMPARE(m_page.text(QStringLiteral("reportMetaStart")), QStringLiteral("2025-01-01 00:00:02"));
}

void AutomationPageTest::exportGoesThroughTheSaveDialog()
{
    const QString path = m_dir.filePath(QStringLiteral("report-out.json"));
    QStringList asked;
    m_bridge->setSaveFileChooser([&](const QString &caption, const QString &suggested, const QString &) {
        asked << caption << suggested;
        return path;
    });
    const QVariantMap report = mapFromJson(R"({"verdict": "PASS", "status": "finished", "elapsed": 3.5,
        "startedAt": "2025-02-03T09:05:03", "errorReason": "", "blockCount": 3, "events": ["启动流程"],
        "eventLog": [{"time": "09:05:03.100", "offsetSec": 0.1, "level": "info", "blockType": "hub_start",
                      "step": 1, "text": "启动流程"}]})");
    emit m_bridge->reportReady(report);
    QVERIFY(m_page.waitFor(QStringLiteral("hasReport")));
    m_page.click(QStringLiteral("btnReport"));
    m_page.click(QStringLiteral("btnExport"));
    QVERIFY(m_page.waitFor(QStringLiteral("$('toast').textContent.startsWith('已导出')")));
    QCOMPARE(m_page.toast(), QStringLiteral("success: 已导出到 ") + path);
    // Told over the open drawer and its overlay.
    QVERIFY(m_page.shown(QStringLiteral("reportDrawer")));
    QVERIFY(m_page.truth(QStringLiteral("pageTest.toastOnTop()")));
    QCOMPARE(asked.value(0), QStringLiteral("导出运行报告"));
    QVERIFY(asked.value(1).endsWith(QLatin1String("exports/report.json")));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    QCOMPARE(QJsonDocument::fromJson(written).object(), QJsonObject::fromVariantMap(report));
    QVERIFY(written.contains("\n  \"blockCount\": 3"));

    // A file that cannot be written: the bridge's text as an error.
    m_bridge->setSaveFileChooser([&](const QString &, const QString &, const QString &) { return m_dir.path(); });
    m_page.click(QStringLiteral("btnExport"));
    QVERIFY(m_page.waitFor(QStringLiteral("$('toast').textContent.startsWith('导出失败')")));
    QVERIFY(m_page.toast().startsWith(QStringLiteral("error: 导出失败：")));

    // Cancelled, in both languages: an information.
    m_bridge->setSaveFileChooser([](const QString &, const QString &, const QString &) { return QString(); });
    m_page.click(QStringLiteral("btnExport"));
    QVERIFY(m_page.waitFor(QStringLiteral("$('toast').textContent === '已取消导出'")));
    QCOMPARE(m_page.toast(), QStringLiteral("info: 已取消导出"));
    m_window->setLanguage(QStringLiteral("en"));
    QVERIFY(m_page.waitFor(QStringLiteral("lang === 'en'")));
    m_page.click(QStringLiteral("btnExport"));
    QVERIFY(m_page.waitFor(QStringLiteral("$('toast').textContent === 'Export canceled'")));
    QCOMPARE(m_page.toast(), QStringLiteral("info: Export canceled"));

    // Without a report there is nothing to export.
    m_page.eval(QStringLiteral("displayedReport = null; lastReport = null; exportReport()"));
    QCOMPARE(m_page.toast(), QStringLiteral("warning: No run result to export yet"));
}

void AutomationPageTest::allowedAddresses_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("the page") << kPageUrl << true;
    QTest::newRow("another resource") << "qrc:/blockly/media/sprites.svg" << true;
    QTest::newRow("web") << "https://example.com/" << false;
    QTest::newRow("loopback") << "http://127.0.0.1:5000/" << false;
    QTest::newRow("local file") << "file:///etc/hostname" << false;
    QTest::newRow("data") << "data:text/html,<p>x</p>" << false;
    QTest::newRow("blank") << "about:blank" << false;
    QTest::newRow("script") << "javascript:alert(1)" << false;
}

void AutomationPageTest::allowedAddresses()
{
    QFETCH(QString, url);
    QFETCH(bool, allowed);
    QCOMPARE(AutomationWebPage::isAllowedUrl(QUrl(url)), allowed);
}

void AutomationPageTest::navigationAwayIsRefused()
{
    m_page.eval(QStringLiteral("var stillHere = true"));
    // A script's navigation and a link's (a form's goes the same way).
    const QStringList navigations = {"location.href = 'http://127.0.0.1:9/'",
                                     "(() => { const a = document.createElement('a'); a.href = 'https://example.com/'; "
                                     "document.body.appendChild(a); a.click(); a.remove(); })()"};
    const QStringList addresses = {"http://127.0.0.1:9/", "https://example.com/"};
    for (int i = 0; i < navigations.size(); ++i) {
        m_page.eval(navigations.at(i) + QStringLiteral("; true"));
        QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("已拒绝页面跳转: ") + addresses.at(i)), kWaitMs);
        QCOMPARE(m_view->url().toString(), QString::fromLatin1(kPageUrl));
        QVERIFY(m_page.truth(QStringLiteral("stillHere === true")));
    }
    // A new window is never made: the opener's handle closes.
    m_page.eval(QStringLiteral("var opened = window.open('http://127.0.0.1:9/'); true"));
    QVERIFY(m_page.waitFor(QStringLiteral("opened === null || opened.closed")));
    // The page and its bridge keep working.
    m_page.click(QStringLiteral("btnCheck"));
    QVERIFY(m_page.waitFor(QStringLiteral("$('stageText').textContent === '校验未通过'")));

    // The log tells each page load once, and a refused navigation is none: it
    // had been logged as a failed load of the page.
    const QString loaded = QStringLiteral("[验证] 页面加载完成, ok =");
    QCOMPARE(m_log->count(loaded), 1);
    QVERIFY(m_log->contains(loaded + QStringLiteral(" true")));
    m_log->clear();
    QVERIFY(m_page.reload());
    QCOMPARE(m_log->count(loaded), 1);
    QVERIFY(m_log->contains(loaded + QStringLiteral(" true")));
}

void AutomationPageTest::pageOutsideTheApplication()
{
    QWebEngineView view;
    QSignalSpy loaded(&view, &QWebEngineView::loadFinished);
    showPageAlone(view, 1200);
    QVERIFY(loaded.wait(kWaitMs));
    AutomationPageDriver page(&view);
    QVERIFY(page.waitBooted());
    QCOMPARE(page.toast(), QStringLiteral("error: 尚未连接内核 · 请重新启动应用"));
    QCOMPARE(page.text(QStringLiteral("pageTitle")), QStringLiteral("流程编排"));
    QVERIFY(page.shown(QStringLiteral("canvasEmpty")));
    QVERIFY(page.truth(QStringLiteral("bridge === null")));

    // An editor without saving, checking or running.
    page.eval(QStringLiteral("insertBlock('hub_start')"));
    QCOMPARE(page.blockCount(), 1);
    QVERIFY(page.waitFor(QStringLiteral("$('saveState').dataset.kind === 'error'")));
    QCOMPARE(page.text(QStringLiteral("saveStateText")), QStringLiteral("尚未连接内核 · 请重新启动应用"));
    for (const char *button : {"btnCheck", "btnRun", "btnSafety"}) {
        page.eval(QStringLiteral("$('toast').hidden = true"));
        page.click(QString::fromLatin1(button));
        QCOMPARE(page.toast(), QStringLiteral("error: 尚未连接内核 · 请重新启动应用"));
    }
    QCOMPARE(page.str(QStringLiteral("runState")), QStringLiteral("idle"));
    // The load dialog opens, with nothing in it.
    page.clickAction(QStringLiteral("load"));
    QVERIFY(page.waitFor(QStringLiteral("!$('loadModal').hidden")));
    QVERIFY(page.shown(QStringLiteral("loadEmpty")));
}

// A web channel that never hands over the bridge: the page still shows
// itself after its fallback time, in Chinese and the style sheet's own
// colours, and works as an editor that says it has no bridge.
void AutomationPageTest::channelWithoutTheBridgeBootsByTheFallback()
{
    QWebChannel channel;
    QWebEngineView view;
    showPageAlone(view, 1200, &channel);
    AutomationPageDriver page(&view);
    QVERIFY(page.waitBooted());
    QVERIFY(page.truth(QStringLiteral("bridge === null && window.qt && !!qt.webChannelTransport")));
    QCOMPARE(page.text(QStringLiteral("pageTitle")), QStringLiteral("流程编排"));
    QCOMPARE(page.str(QStringLiteral("document.documentElement.style.getPropertyValue('--surface')")), QString());
    QVERIFY(page.shown(QStringLiteral("canvasEmpty")));
    page.eval(QStringLiteral("insertBlock('hub_start')"));
    QCOMPARE(page.blockCount(), 1);
    page.click(QStringLiteral("btnCheck"));
    QCOMPARE(page.toast(), QStringLiteral("error: 尚未连接内核 · 请重新启动应用"));
}

// The bridge has come but its theme answers only after the fallback has
// booted the page, which has restored the stored flow already: the late
// answer finishes the start-up without loading the flow over the canvas again.
void AutomationPageTest::themeAfterTheFallbackRestoresTheFlowOnce()
{
    LateThemeBridge bridge;
    QWebEngineView view;
    showPageWithBridge(view, 1200, &bridge);
    AutomationPageDriver page(&view);
    QVERIFY(page.waitBooted());
    // The language's answer applies it and then goes on with the start-up in
    // the same turn; a bridge call after that is answered after anything that
    // turn asked for.
    QVERIFY(page.waitFor(QStringLiteral("document.documentElement.lang === 'en'")));
    page.eval(QStringLiteral("bridge.listFlows(() => { window.fenced = true; }), true"));
    QVERIFY(page.waitFor(QStringLiteral("window.fenced === true")));

    if (bridge.calls.indexOf(QStringLiteral("loadFlow")) > bridge.calls.indexOf(QStringLiteral("language")))
        QSKIP("the channel came only after the fallback time");
    QCOMPARE(bridge.calls.count(QStringLiteral("loadFlow")), 1);
    QCOMPARE(page.json(QStringLiteral("workspace.getAllBlocks(false).map(b => b.id)")), QVariant(QVariantList{"s"}));
    QCOMPARE(page.str(QStringLiteral("$('flowName').value")), QStringLiteral("Stored"));
}

QTEST_MAIN(AutomationPageTest)
#include "tst_automationpage.moc"
