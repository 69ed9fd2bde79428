/*
 * Builds the program's main window around one hub core and keeps its pages, navigation buttons and
 * tool bar switches in step with that core. Hub signals run from the core through the window or
 * straight to the pages, while user actions go the other way through the core, its Modbus master
 * and the device registry. One page index ties the stack, the navigation buttons, the titles and
 * the page keys together, so their order has to match. Construction order matters: the tool bar,
 * navigation and pages must exist before the hub is connected, and the hub is connected before it
 * starts. The rest stores unsaved automation edits on closing and keeps the window inside the
 * screen it is on.
 */
#include "MainWindow.h"

#include "AboutPage.h"
#include "AutomationWebPage.h"
#include "BridgeObject.h"
#include "ConsolePage.h"
#include "DeviceManager.h"
#include "DevicePage.h"
#include "HubCore.h"
#include "LogPage.h"
#include "ModbusMaster.h"
#include "MonitorPage.h"
#include "PageStack.h"
#include "SchedulePage.h"
#include "SwitchToggle.h"
#include "TagDatabase.h"
#include "ThemeTokens.h"
#include "TimelinePage.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QWindow>

namespace {

// Sizes kPageKeys and the loop in buildPages(). pageTitles() must return as many entries, because
// the buttons are made from the titles and share the page index.
constexpr int kPageCount = 8;
// The size asked for at first show; centeredRect() shrinks it on a screen with less room.
const QSize kInitialSize(1280, 820);
// How long closing waits for the automation page to hand over its unsaved
// edits; a page that does not answer must not keep the window open.
constexpr int kPageAnswerTimeoutMs = 2000;

// Names that goToPage() accepts in any interface language, listed in the order of the page stack.
const char *const kPageKeys[kPageCount] = {"console",  "monitor", "timeline", "automation",
                                           "schedule", "devices", "log",      "about"};

// Positions in the page stack, in navButtons and in pageTitles(). The last page has no name here;
// buildPages() recognises it as kPageCount - 1.
enum PageIndex { ConsoleIndex = 0, MonitorIndex = 1, TimelineIndex = 2, AutomationIndex = 3, ScheduleIndex = 4,
                 DevicesIndex = 5, LogIndex = 6 };

} // namespace

// The core is made without a parent and joins the window only at the end of the body, which puts
// it last among the children to be destroyed.
MainWindow::MainWindow(const StartupOptions &startup, QWidget *parent, std::function<qint64()> hubClock,
                       std::function<qint64()> masterClock)
    : QMainWindow(parent)
    , options(startup)
    , applicationTheme(startup.dark)
    , core(new HubCore(startup, nullptr, std::move(hubClock), std::move(masterClock)))
{
    setStyleSheet(ApplicationTheme::styleSheet(options.dark));
    options.language = QSettings(QStringLiteral("HalvoUSBHub"), QStringLiteral("halvoHub"))
                           .value(QStringLiteral("language"), QStringLiteral("zh"))
                           .toString();
    // This comes before any widget is built, because tr() translates at the moment it is called
    // and the texts set below are not renewed here.
    if (options.language != QLatin1String("zh"))
        installEnglishTranslation();

    // The order is fixed by use: buildPages() connects recordToggle and lays out the buttons of
    // buildNavigation(), and connectHub() needs tcpToggle, consolePage and devicePage.
    buildGlobalToolBar();
    buildNavigation();
    buildPages();
    connectHub();
    // Started only after connectHub(), so that signals sent during the start already find their
    // receivers.
    core->start();

    // The switch takes the state reached by the start before toggled is connected; the other way
    // round, showing that state would count as a request by the user.
    tcpToggle->setChecked(core->isTcpListening());
    connect(tcpToggle, &SwitchToggle::toggled, this, &MainWindow::onTcpServerToggled);

    // The pages already listen to currentDeviceChanged here, and the bridge below copies
    // currentDeviceId, so the first device is chosen between the two.
    setCurrentDevice(firstDeviceId());

    bridgeObject = new BridgeObject(tags(), devices(), this);
    bridgeObject->setActiveDevice(currentDeviceId);
    bridgeObject->setLanguage(options.language);
    bridgeObject->dark = options.dark;

    webView = new QWebEngineView(this);
    webView->setPage(new AutomationWebPage(webView));
    webChannel = new QWebChannel(this);
    // The object is registered and the channel set before load(), so the page's scripts can find
    // "bridge" under this name from the start. The main world is the one the page's own scripts
    // run in.
    webChannel->registerObject(QStringLiteral("bridge"), bridgeObject);
    webView->page()->setWebChannel(webChannel, QWebEngineScript::MainWorld);
    // The load result of the page itself. A navigation the page refuses ends
    // as a failed load of the refused address, while the page stays as it
    // was: that is no load of the page and is not reported as one.
    connect(webView->page(), &QWebEnginePage::loadingChanged, this, [](const QWebEngineLoadingInfo &info) {
        // A started load has no result yet. Of the remaining states only success is logged as
        // true; a stopped or failed load gives false.
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus || !AutomationWebPage::isAllowedUrl(info.url()))
            return;
        qInfo().noquote() << "[验证] 页面加载完成, ok =" << (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus);
    });
    webView->load(QUrl(QStringLiteral("qrc:/blockly/index.html")));

    // The page at this index is the bare QWidget from buildPages(); adding the view to its layout
    // also makes the page the view's parent.
    auto *automationLayout = new QVBoxLayout(pageStack->widget(AutomationIndex));
    automationLayout->setContentsMargins(0, 0, 0, 0);
    automationLayout->addWidget(webView);

    navButtons.at(ConsoleIndex)->setChecked(true);
    pageStack->setCurrentIndex(ConsoleIndex);

    connect(devices(), &DeviceManager::deviceListChanged, this, &MainWindow::refreshDeviceState);
    connect(devices(), &DeviceManager::deviceChanged, this, &MainWindow::refreshDeviceState);
    // The signal names one device, and the pill shows the current one, so news about other devices
    // is ignored.
    connect(tags(), &TagDatabase::measurementsStaleChanged, this, [this](const QString &deviceId) {
        if (deviceId == currentDeviceId)
            refreshDevicePill();
    });

    refreshDevicePill();
    // A first placement, possibly without a native window and so without known frame margins;
    // showEvent() repeats it once the handle exists.
    fitToScreen(true);
    setWindowTitle(tr("HalvoUSBHub Pro"));

    // Keep this last: the parent tree destroys children in the order they
    // joined, so everything built above on the hub core goes before it.
    core->setParent(this);
}

// Runs while the core is still alive, since children are destroyed later by the base classes;
// devices() and tags() can therefore still be reached through it. Connections whose context object
// is the window, lambdas included, are cut as well.
MainWindow::~MainWindow()
{
    // The view stops listening first: a page that changes the registry while
    // the parent tree destroys it must not reach a half-destroyed window.
    core->disconnect(this);
    devices()->disconnect(this);
    tags()->disconnect(this);
}

// Stores first and closes afterwards, whatever came of the storing, so a page that stays silent
// delays closing by the timeout at most.
void MainWindow::closeEvent(QCloseEvent *event)
{
    storeUnsavedWorkingFlow();
    QMainWindow::closeEvent(event);
}

// The answer has three forms: no value means the page did not reply in time, an empty map means
// there is nothing to save, and a filled map carries the flow under "json" and "name".
void MainWindow::storeUnsavedWorkingFlow()
{
    // The wait below runs the event loop, in which a second close may come.
    if (storingWorkingFlow)
        return;
    storingWorkingFlow = true;
    // The cast relies on the constructor having given the view an AutomationWebPage; another page
    // class set there would break it.
    const std::optional<QVariantMap> unsaved =
        static_cast<AutomationWebPage *>(webView->page())->takeUnsavedWorkingFlow(kPageAnswerTimeoutMs);
    storingWorkingFlow = false;
    if (!unsaved) {
        qWarning().noquote() << QStringLiteral("[自动化] 流程编排页 %1 ms 内未应答，未保存的编辑无法写入")
                                    .arg(kPageAnswerTimeoutMs);
        return;
    }
    if (unsaved->isEmpty())
        return;
    // The result is only logged; it does not hold the window open.
    const QString result = bridgeObject->saveFlow(unsaved->value(QStringLiteral("json")).toString(),
                                                  unsaved->value(QStringLiteral("name")).toString());
    qInfo().noquote() << "[自动化] 关闭前写入未保存的当前编排:" << result;
}

DeviceManager *MainWindow::devices() const
{
    return core->devices();
}

TagDatabase *MainWindow::tags() const
{
    return core->tags();
}

// The buffer belongs to the core, and the console and monitor pages hold its address too, so the
// reference must not be kept beyond the window's life.
const SampleBuffer &MainWindow::samples() const
{
    return core->samples();
}

QString MainWindow::connectionHintText() const
{
    return core->connectionHint();
}

void MainWindow::setSerialPortOverride(const QString &port)
{
    core->setSerialPortOverride(port);
}

void MainWindow::setTcpFraming(const QString &framing)
{
    core->setTcpFraming(framing);
}

// Needs the tool bar and the pages, and must run before core->start(). Where a page shows a state,
// the present value is set once by hand, because the signal reports only later changes.
void MainWindow::connectHub()
{
    // Passes the tick on as the window's own signal, to which buildPages() has connected the
    // monitor page.
    connect(core, &HubCore::sampleTickArrived, this, &MainWindow::sampleTickArrived);
    connect(core, &HubCore::tcpListeningChanged, this, [this](bool listening) {
        // The core reports a state already reached. Without the blocker, setChecked() would emit
        // toggled and send that state back through onTcpServerToggled() as a new request.
        const QSignalBlocker blocker(tcpToggle);
        tcpToggle->setChecked(listening);
    });

    // The overview tells whether the switch-offs kept outlive the program,
    // whichever page is shown first: the device event is a toast on the
    // device page, gone in a moment.
    consolePage->setSwitchOffFileState(core->switchOffFileState());
    connect(core, &HubCore::switchOffFileStateChanged, consolePage, &ConsolePage::setSwitchOffFileState);

    // The device page: the connection hint while no hub is shown, the Wi-Fi
    // settings and the firmware upgrade. Its edits reach the hubs through the
    // registry and the channel model, which the hub core forwards.
    devicePage->setConnectionHint(core->connectionHint());
    connect(core, &HubCore::connectionHintChanged, devicePage, &DevicePage::setConnectionHint);
    ModbusMaster *master = core->master();
    connect(master, &ModbusMaster::wifiSettingsRead, devicePage, &DevicePage::setWifiSettings);
    connect(devicePage, &DevicePage::wifiSettingsChanged, master, &ModbusMaster::setWifiSettings);
    connect(master, &ModbusMaster::firmwareUpgradeProgress, devicePage,
            &DevicePage::onFirmwareProgress);
    connect(master, &ModbusMaster::firmwareUpgradeAwaitingReconnect, devicePage,
            &DevicePage::onFirmwareAwaitingReconnect);
    connect(master, &ModbusMaster::firmwareUpgradeFinished, devicePage,
            &DevicePage::onFirmwareFinished);
    connect(master, &ModbusMaster::firmwareUpgradeConfirmed, devicePage,
            &DevicePage::onFirmwareConfirmed);
    connect(devicePage, &DevicePage::firmwareCancelRequested, master,
            &ModbusMaster::cancelFirmwareUpgrade);
}

// The order is that of PageIndex. The texts follow the installed translation, so goToPage()
// matches titles in the language on display.
QStringList MainWindow::pageTitles() const
{
    return {tr("运行总览"), tr("实时监测"), tr("电源时序"), tr("流程编排"),
            tr("执行计划"), tr("设备管理"), tr("采集记录"), tr("关于")};
}

void MainWindow::buildNavigation()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const bool dark = options.dark;
    navGroup = new QButtonGroup(this);
    // Checking one button unchecks the previous one, which goToPage() and updatePageAvailability()
    // rely on when they check a button from code.
    navGroup->setExclusive(true);
    // The focus border takes its room from the padding: 2 + 6 px equals the usual 8 px, and 2 + 12
    // px the usual 14 px, so a button keeps its size when it gains focus.
    const QString style =
        QStringLiteral(
            "QToolButton { font-size: 14px; font-weight: 600; color: %1; background: transparent; border: none; border-radius: 8px; padding: 8px 14px; }"
            "QToolButton:hover { background: %2; }"
            "QToolButton:focus { border: 2px solid %3; padding: 6px 12px; }"
            "QToolButton:checked { color: %4; background: %3; }"
            "QToolButton:checked:hover { background: %3; }")
            .arg(tokens.textSecondary(dark).name(), tokens.surfaceSunken(dark).name(),
                 tokens.accent(dark).name(), tokens.primaryText(dark).name());
    const QStringList titles = pageTitles();
    for (int i = 0; i < titles.size(); ++i) {
        // Made without a parent, and the button group does not own it; the navigation bar becomes
        // its parent when buildPages() adds it to the layout.
        auto *button = new QToolButton;
        button->setText(titles.at(i));
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(style);
        // The id is the page index, so idClicked can drive setCurrentIndex() directly.
        navGroup->addButton(button, i);
        navButtons.append(button);
    }
    monitorNavButton = navButtons.at(MonitorIndex);
    logNavButton = navButtons.at(LogIndex);
}

// Creates the pages in index order, wires them to the window and sets up the central widget, with
// the scrolling stack above the navigation bar. buildNavigation() must have filled navButtons
// before.
void MainWindow::buildPages()
{
    const bool dark = options.dark;
    pageStack = new PageStack(this);
    // Page 3 starts as an empty widget and receives the automation web view.
    for (int i = 0; i < kPageCount; ++i) {
        QWidget *page = nullptr;
        if (i == ConsoleIndex)
            page = consolePage = new ConsolePage(devices(), tags(), &core->samples(),
                                                 options.sampleRateHz, dark, this);
        else if (i == MonitorIndex)
            page = monitorPage = new MonitorPage(devices(), tags(), &core->samples(),
                                                 options.sampleRateHz, dark, this);
        else if (i == TimelineIndex)
            page = timelinePage = new TimelinePage(devices(), tags(), dark, this);
        else if (i == ScheduleIndex)
            page = schedulePage = new SchedulePage(devices(), tags(), dark, this);
        else if (i == DevicesIndex)
            page = devicePage = new DevicePage(devices(), tags(), dark, this);
        else if (i == LogIndex)
            page = logPage = new LogPage(devices(), tags(), dark, this);
        else if (i == kPageCount - 1)
            page = new AboutPage(dark, this);
        else
            page = new QWidget(this);
        // The stack numbers its pages in the order they are added, so adding exactly one page per
        // round keeps index and page together.
        pageStack->addWidget(page);
    }

    // The recording switch asks the page, and shows what the page reports:
    // a start the page refuses puts the switch back to off.
    connect(recordToggle, &SwitchToggle::toggled, logPage, [this](bool on) {
        if (on)
            logPage->startRecording();
        else
            logPage->stopRecording();
    });
    connect(logPage, &LogPage::recordingStateChanged, recordToggle, &SwitchToggle::setChecked);
    connect(this, &MainWindow::currentDeviceChanged, logPage, &LogPage::onCurrentDeviceChanged);
    // The connection above reports only later changes, so the page is given the present id once.
    logPage->onCurrentDeviceChanged(currentDeviceId);

    // idClicked comes from user clicks, not from setChecked(); code that changes the page must
    // therefore set both the button and the stack.
    connect(navGroup, &QButtonGroup::idClicked, pageStack, &QStackedWidget::setCurrentIndex);
    connect(this, &MainWindow::currentDeviceChanged, consolePage, &ConsolePage::setCurrentDevice);
    connect(this, &MainWindow::currentDeviceChanged, monitorPage, &MonitorPage::setCurrentDevice);
    connect(this, &MainWindow::sampleTickArrived, monitorPage, &MonitorPage::onTickArrived);
    connect(this, &MainWindow::currentDeviceChanged, timelinePage, &TimelinePage::setCurrentDevice);

    const ThemeTokens &tokens = ThemeTokens::instance();
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *scroll = new QScrollArea(central);
    scroll->setObjectName(QStringLiteral("pageScroll"));
    // The stack fills the area while there is room, and the scroll bars appear once its minimum
    // size exceeds the area.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setStyleSheet(
        QStringLiteral(
            "QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }"
            "QScrollBar::handle:vertical { background: %1; border-radius: 5px; min-height: 24px; }"
            "QScrollBar::handle:vertical:hover { background: %2; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"
            "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }"
            "QScrollBar::handle:horizontal { background: %1; border-radius: 5px; min-width: 24px; }"
            "QScrollBar::handle:horizontal:hover { background: %2; }"
            "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"
            "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: transparent; }")
            .arg(tokens.border(dark).name(), tokens.borderStrong(dark).name()));
    QPalette scrollPalette = scroll->palette();
    scrollPalette.setColor(QPalette::All, QPalette::Window, tokens.background(dark));
    scroll->setPalette(scrollPalette);
    scroll->setAutoFillBackground(true);
    scroll->viewport()->setPalette(scrollPalette);
    scroll->viewport()->setAutoFillBackground(true);
    // The scroll area gives the stack an automatic fill of its own; under the
    // area's style sheet the stack does not inherit the area's palette.
    pageStack->setPalette(scrollPalette);
    // The scroll area takes ownership of the stack, which until now was a child of the window.
    scroll->setWidget(pageStack);
    // The stretch factor gives spare height to the pages; the bar below has a fixed vertical
    // policy and keeps its own height.
    layout->addWidget(scroll, 1);

    auto *navBar = new QWidget(central);
    navBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *navLayout = new QHBoxLayout(navBar);
    navLayout->setContentsMargins(8, 6, 8, 6);
    navLayout->setSpacing(4);
    for (QToolButton *button : std::as_const(navButtons))
        navLayout->addWidget(button);
    navLayout->addStretch();
    layout->addWidget(navBar);

    setCentralWidget(central);
}

QStringList MainWindow::pageKeys()
{
    QStringList keys;
    for (const char *key : kPageKeys)
        keys.append(QLatin1String(key));
    return keys;
}

// Accepts a decimal index, a title or a key, in that order, ignoring case. "4" selects the
// schedule page directly; "Monitor" is no number, and if no title matches, the key at index 1
// does. "8" and "-1" are numbers outside 0 to 7 and give false, with the shown page left as it
// was.
bool MainWindow::goToPage(const QString &page)
{
    if (!pageStack)
        return false;
    bool isNumber = false;
    int index = page.toInt(&isNumber, 10);
    if (!isNumber) {
        // A failed toInt() returns 0, which would be the console page; -1 marks "not found" and
        // also lets both loops stop at the first match.
        index = -1;
        const QStringList titles = pageTitles();
        for (int i = 0; i < titles.size() && index < 0; ++i) {
            if (titles.at(i).compare(page, Qt::CaseInsensitive) == 0)
                index = i;
        }
        for (int i = 0; i < kPageCount && index < 0; ++i) {
            if (page.compare(QLatin1String(kPageKeys[i]), Qt::CaseInsensitive) == 0)
                index = i;
        }
    }
    if (index < 0 || index >= pageStack->count())
        return false;
    navButtons.at(index)->setChecked(true);
    pageStack->setCurrentIndex(index);
    return true;
}

// The monitor and log pages are offered only for a device that supports measurement. An unknown or
// empty device id finds no device and hides them too.
void MainWindow::updatePageAvailability()
{
    if (!navGroup)
        return;
    const Device *device = devices()->findDevice(currentDeviceId);
    const bool measures = device && device->supportsMeasurement;
    if (!measures) {
        // The buttons are built before the stack, so the stack may still be null. The -1 then
        // matches neither page, which keeps the block below from using it.
        const int shown = pageStack ? pageStack->currentIndex() : -1;
        if (shown == MonitorIndex || shown == LogIndex) {
            pageStack->setCurrentIndex(ConsoleIndex);
            navButtons.at(ConsoleIndex)->setChecked(true);
        }
    }
    monitorNavButton->setHidden(!measures);
    logNavButton->setHidden(!measures);
}

// Centres wanted in area, cut down to what the margins leave and never below zero. With 1280 x 820
// in a 1920 x 1040 area at the origin and margin 0, x is (1920 - 1280) / 2 = 320 and y is (1040 -
// 820) / 2 = 110. In a 1024 x 700 area the result is the whole area.
QRect centeredRect(const QSize &wanted, const QRect &area, int margin)
{
    // A negative margin counts as none, so it cannot let the result grow beyond the area.
    const int twiceMargin = margin < 1 ? 0 : 2 * margin;
    const int width = qMin(qMax(area.width() - twiceMargin, 0), qMax(wanted.width(), 0));
    const int height = qMin(qMax(area.height() - twiceMargin, 0), qMax(wanted.height(), 0));
    const int x = area.x() + (area.width() - width) / 2;
    const int y = area.y() + (area.height() - height) / 2;
    return QRect(x, y, width, height);
}

// With initial set, the window gets the start size in the middle of the screen; otherwise it is
// moved only when it no longer fits, and keeps its size as far as the screen allows.
void MainWindow::fitToScreen(bool initial)
{
    QScreen *target = screen();
    if (!target)
        return;
    QMargins frame;
    if (QWindow *native = windowHandle())
        frame = native->frameMargins();
    const QRect available = target->availableGeometry();
    // setGeometry() places the contents without the frame, so the frame is taken off the area
    // first; a title bar 30 px high moves the usable top down by 30.
    const QRect inner = available.marginsRemoved(frame);
    QSize wanted = kInitialSize;
    if (!initial) {
        // The test includes the frame, and a window that lies wholly inside the available area
        // stays where the user put it.
        if (available.contains(geometry().marginsAdded(frame)))
            return;
        wanted = size();
    }
    setGeometry(centeredRect(wanted, inner, 0));
}

// Several screen signals can arrive together; the flag merges them into one fit, run when control
// is back in the event loop.
void MainWindow::scheduleFitToScreen()
{
    if (fitPending)
        return;
    fitPending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the fit, so a screen change that arrives during it can schedule another.
        fitPending = false;
        fitToScreen(false);
    });
}

// Moves the two screen connections from the old screen to the new one. The early return for the
// same screen prevents duplicate connections, and null leaves the window bound to none.
void MainWindow::bindScreen(QScreen *newScreen)
{
    if (newScreen == boundScreen)
        return;
    if (boundScreen)
        disconnect(boundScreen, nullptr, this, nullptr);
    boundScreen = newScreen;
    if (!boundScreen)
        return;
    connect(boundScreen, &QScreen::availableGeometryChanged, this, &MainWindow::scheduleFitToScreen);
    connect(boundScreen, &QScreen::logicalDotsPerInchChanged, this, &MainWindow::scheduleFitToScreen);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // The native window does not exist before showing, so the binding happens here, and only once;
    // later shows keep the place and size the window has.
    if (screenBound || !windowHandle())
        return;
    screenBound = true;
    connect(windowHandle(), &QWindow::screenChanged, this, [this](QScreen *newScreen) {
        bindScreen(newScreen);
        scheduleFitToScreen();
    });
    bindScreen(windowHandle()->screen());
    // Repeats the constructor's placement with the native window's frame margins, replacing a
    // geometry set before the first show.
    fitToScreen(true);
}
