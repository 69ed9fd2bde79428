#include "MainWindow.h"

#include "AboutPage.h"
#include "BridgeObject.h"
#include "DeviceManager.h"
#include "ModbusMaster.h"
#include "SwitchToggle.h"
#include "TagDatabase.h"
#include "UsbHubMonitor.h"
#include "ThemeTokens.h"

#include <QButtonGroup>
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
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QWindow>

namespace {

constexpr int kRawSamplesPerChannel = 6000;
constexpr int kPageCount = 8;
const QSize kInitialSize(1280, 820);

const char *const kPageKeys[kPageCount] = {"console",  "monitor", "timeline", "automation",
                                           "schedule", "devices", "log",      "about"};

enum PageIndex { ConsoleIndex = 0, MonitorIndex = 1, AutomationIndex = 3, LogIndex = 6 };

// The toolbar, the navigation bar, menus and tool tips draw with the palette:
// without one from the tokens they would keep the system's light colours in
// the dark theme.
QPalette themePalette(QPalette palette, bool dark)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    palette.setColor(QPalette::Window, tokens.surface(dark));
    palette.setColor(QPalette::WindowText, tokens.text(dark));
    palette.setColor(QPalette::Base, tokens.surface(dark));
    palette.setColor(QPalette::AlternateBase, tokens.surfaceSunken(dark));
    palette.setColor(QPalette::Text, tokens.text(dark));
    palette.setColor(QPalette::Button, tokens.surface(dark));
    palette.setColor(QPalette::ButtonText, tokens.text(dark));
    palette.setColor(QPalette::ToolTipBase, tokens.surfaceRaised(dark));
    palette.setColor(QPalette::ToolTipText, tokens.text(dark));
    palette.setColor(QPalette::Highlight, tokens.accent(dark));
    palette.setColor(QPalette::HighlightedText, tokens.primaryText(dark));
    palette.setColor(QPalette::PlaceholderText, tokens.textSecondary(dark));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, tokens.textDisabled(dark));
    return palette;
}

} // namespace

MainWindow::MainWindow(const StartupOptions &startup, QWidget *parent)
    : QMainWindow(parent)
    , options(startup)
    , sampleBuffer(kRawSamplesPerChannel)
{
    setPalette(themePalette(palette(), options.dark));
    options.language = QSettings(QStringLiteral("HalvoUSBHub"), QStringLiteral("halvoHub"))
                           .value(QStringLiteral("language"), QStringLiteral("zh"))
                           .toString();
    if (options.language != QLatin1String("zh"))
        installEnglishTranslation();

    deviceManager = new DeviceManager(this);
    tagDatabase = new TagDatabase(this);
    sampleBuffer.setSampleRate(options.sampleRateHz);

    usbHubMonitor = new UsbHubMonitor(tagDatabase, UsbHubScanner::create(), this);

    connect(deviceManager, &DeviceManager::deviceChanged, this, [this](const QString &id) {
        if (const Device *device = deviceManager->findDevice(id))
            tagDatabase->setInterlock(id, device->interlock);
    });
    connect(deviceManager, &DeviceManager::deviceDisconnected, this, [this](const QString &id) {
        tagDatabase->setDeviceOnline(id, false);
        deviceManager->setOnline(id, false);
    });
    connect(deviceManager, &DeviceManager::deviceConnected, this, [this](const QString &id) {
        tagDatabase->setDeviceOnline(id, true);
        deviceManager->setOnline(id, true);
    });

    buildGlobalToolBar();
    buildNavigation();
    buildPages();
    connectDeviceLinks();

    tcpToggle->setChecked(modbusMaster->isTcpListening());
    connect(tcpToggle, &SwitchToggle::toggled, this, &MainWindow::onTcpServerToggled);

    setCurrentDevice(firstDeviceId());

    bridgeObject = new BridgeObject(tagDatabase, deviceManager, this);
    bridgeObject->setActiveDevice(currentDeviceId);
    bridgeObject->setLanguage(options.language);
    bridgeObject->dark = options.dark;

    webView = new QWebEngineView(this);
    webChannel = new QWebChannel(this);
    webChannel->registerObject(QStringLiteral("bridge"), bridgeObject);
    webView->page()->setWebChannel(webChannel, QWebEngineScript::MainWorld);
    connect(webView, &QWebEngineView::loadFinished, this, [](bool ok) {
        qInfo().noquote() << "[验证] 页面加载完成, ok =" << ok;
    });
    webView->load(QUrl(QStringLiteral("qrc:/blockly/index.html")));

    auto *automationLayout = new QVBoxLayout(pageStack->widget(AutomationIndex));
    automationLayout->setContentsMargins(0, 0, 0, 0);
    automationLayout->addWidget(webView);

    navButtons.at(ConsoleIndex)->setChecked(true);
    pageStack->setCurrentIndex(ConsoleIndex);

    connect(deviceManager, &DeviceManager::deviceListChanged, this, &MainWindow::refreshDeviceState);
    connect(deviceManager, &DeviceManager::deviceChanged, this, &MainWindow::refreshDeviceState);
    connect(tagDatabase, &TagDatabase::energyReset, this,
            [this](const QString &deviceId, const QString &channelId) {
                charge.resetChannel(deviceId, channelId);
            });

    refreshDevicePill();
    fitToScreen(true);
    setWindowTitle(tr("HalvoUSBHub Pro"));
    updateUsbWatchList();
}

MainWindow::~MainWindow()
{
    usbHubMonitor->stop();

    // The parent tree would destroy the children in creation order: the
    // registry and the channel model before the pages, the bridge and the
    // Modbus master that use them. So the users go first, each while what it
    // uses still exists: the hub side (whose links may still report while
    // they close), then the web view, the bridge and the pages.
    shutDownHubSide();
    delete webView;
    webView = nullptr;
    delete webChannel;
    webChannel = nullptr;
    delete bridgeObject;
    bridgeObject = nullptr;
    delete pageStack;
    pageStack = nullptr;
    delete usbHubMonitor;
    usbHubMonitor = nullptr;
    disconnect(deviceManager, nullptr, this, nullptr);
    disconnect(tagDatabase, nullptr, this, nullptr);
    delete tagDatabase;
    tagDatabase = nullptr;
    delete deviceManager;
    deviceManager = nullptr;
}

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
    navGroup->setExclusive(true);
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
        auto *button = new QToolButton;
        button->setText(titles.at(i));
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(style);
        navGroup->addButton(button, i);
        navButtons.append(button);
    }
    monitorNavButton = navButtons.at(MonitorIndex);
    logNavButton = navButtons.at(LogIndex);
}

void MainWindow::buildPages()
{
    const bool dark = options.dark;
    pageStack = new QStackedWidget(this);
    // Pages of the overview, monitor, timeline, schedule, device and recording
    // subsystems take these places as they are built; until then each place
    // holds an empty widget. Page 3 receives the automation web view.
    for (int i = 0; i < kPageCount; ++i) {
        QWidget *page = i == kPageCount - 1 ? new AboutPage(dark, this) : new QWidget(this);
        pageStack->addWidget(page);
    }

    // TODO(LogPage): the recording switch starts and stops the recording page's
    // recording and follows its recordingStateChanged, and currentDeviceChanged
    // reaches LogPage::onCurrentDeviceChanged. Until that page exists the
    // switch is disabled: switched on, it would claim a recording that never
    // happens.
    recordToggle->setEnabled(false);

    connect(navGroup, &QButtonGroup::idClicked, pageStack, &QStackedWidget::setCurrentIndex);
    // TODO(ConsolePage, MonitorPage, TimelinePage): currentDeviceChanged ->
    // their setCurrentDevice, and sampleTickArrived -> MonitorPage::onTickArrived,
    // once those pages exist.

    const ThemeTokens &tokens = ThemeTokens::instance();
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *scroll = new QScrollArea(central);
    scroll->setObjectName(QStringLiteral("pageScroll"));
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
    scroll->setWidget(pageStack);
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

void MainWindow::goToPage(const QString &page)
{
    if (!pageStack)
        return;
    bool isNumber = false;
    int index = page.toInt(&isNumber, 10);
    if (!isNumber) {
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
        return;
    navButtons.at(index)->setChecked(true);
    pageStack->setCurrentIndex(index);
}

void MainWindow::updatePageAvailability()
{
    if (!navGroup)
        return;
    const Device *device = deviceManager ? deviceManager->findDevice(currentDeviceId) : nullptr;
    const bool measures = device && device->supportsMeasurement;
    if (!measures) {
        const int shown = pageStack ? pageStack->currentIndex() : -1;
        if (shown == MonitorIndex || shown == LogIndex) {
            pageStack->setCurrentIndex(ConsoleIndex);
            navButtons.at(ConsoleIndex)->setChecked(true);
        }
    }
    monitorNavButton->setHidden(!measures);
    logNavButton->setHidden(!measures);
}

QRect centeredRect(const QSize &wanted, const QRect &area, int margin)
{
    const int twiceMargin = margin < 1 ? 0 : 2 * margin;
    const int width = qMin(qMax(area.width() - twiceMargin, 0), qMax(wanted.width(), 0));
    const int height = qMin(qMax(area.height() - twiceMargin, 0), qMax(wanted.height(), 0));
    const int x = area.x() + (area.width() - width) / 2;
    const int y = area.y() + (area.height() - height) / 2;
    return QRect(x, y, width, height);
}

void MainWindow::fitToScreen(bool initial)
{
    QScreen *target = screen();
    if (!target)
        return;
    QMargins frame;
    if (QWindow *native = windowHandle())
        frame = native->frameMargins();
    const QRect available = target->availableGeometry();
    const QRect inner = available.marginsRemoved(frame);
    QSize wanted = kInitialSize;
    if (!initial) {
        if (available.contains(geometry().marginsAdded(frame)))
            return;
        wanted = size();
    }
    setGeometry(centeredRect(wanted, inner, 0));
}

void MainWindow::scheduleFitToScreen()
{
    if (fitPending)
        return;
    fitPending = true;
    QTimer::singleShot(0, this, [this] {
        fitPending = false;
        fitToScreen(false);
    });
}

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
    if (screenBound || !windowHandle())
        return;
    screenBound = true;
    connect(windowHandle(), &QWindow::screenChanged, this, [this](QScreen *newScreen) {
        bindScreen(newScreen);
        scheduleFitToScreen();
    });
    bindScreen(windowHandle()->screen());
    fitToScreen(true);
}
