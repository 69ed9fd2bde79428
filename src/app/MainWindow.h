#pragma once

#include "ApplicationTheme.h"
#include "SampleBuffer.h"
#include "StartupOptions.h"

#include <QList>
#include <QMainWindow>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>

class BridgeObject;
class ConsolePage;
class DeviceManager;
class DevicePage;
class HubCore;
class LogPage;
class MonitorPage;
class SchedulePage;
class QButtonGroup;
class QLabel;
class QMenu;
class QScreen;
class QStackedWidget;
class QToolBar;
class QToolButton;
class QTranslator;
class QWebChannel;
class QWebEngineView;
class RatePopup;
class SwitchToggle;
class TagDatabase;
class TimelinePage;

// The console's only top-level window. It owns the hub side (HubCore: the
// registry and channel model, the sample store, the hub links) and is its
// view: the global toolbar, the eight pages and the navigation below them,
// the current device and the device pill.
//
// Its sources are split by duty: MainWindow.cpp (construction, pages,
// navigation, screen fitting, shut-down), MainWindowToolBar.cpp (toolbar,
// sample-rate popup, language, TCP server switch), MainWindowDevices.cpp
// (current device and device pill).
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // With the start-up options already known: the theme, and the serial port
    // override and TCP framing in force before the hub links start, so that
    // not even the first port scan opens another port. The language always
    // comes from the stored setting. hubClock: the hub side's monotonic
    // nanoseconds (HubCore's clock; default: a steady clock); masterClock:
    // the Modbus master's milliseconds (default: its steady clock).
    explicit MainWindow(const StartupOptions &startup, QWidget *parent = nullptr,
                        std::function<qint64()> hubClock = {}, std::function<qint64()> masterClock = {});
    ~MainWindow() override;

    // A page number, a page title in the language in force or a page key
    // (pageKeys()), compared without regard to case. Anything else is ignored,
    // and false comes back.
    bool goToPage(const QString &page);
    QStringList pageTitles() const;
    // The pages' keys in page order: "console", "monitor", "timeline",
    // "automation", "schedule", "devices", "log", "about".
    static QStringList pageKeys();

    // Applied to the running hub side: the only serial port to open (empty:
    // automatic detection), and the framing of TCP connections accepted from
    // now on ("mbap", trimmed and in any case, or else RTU). main() passes
    // the command line's values in StartupOptions instead.
    void setSerialPortOverride(const QString &port);
    void setTcpFraming(const QString &framing);

    // "zh" or "en"; stored for the next start.
    void setLanguage(const QString &language);

    // The hub the pages follow; an unknown key falls back to the first device.
    void setCurrentDevice(const QString &deviceId);
    QString currentDevice() const { return currentDeviceId; }

    // What the device page shows while it has no device (HubCore::connectionHint).
    QString connectionHintText() const;

    // The options the window started with; the hub side's settings in force
    // (sample rate, TCP framing) are the hub core's.
    const StartupOptions &startupOptions() const { return options; }
    HubCore *hub() const { return core; }
    DeviceManager *devices() const;
    TagDatabase *tags() const;
    const SampleBuffer &samples() const;

signals:
    void currentDeviceChanged(const QString &deviceId);
    void sampleTickArrived(const QString &deviceId, qlonglong tick);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    void onTcpServerToggled(bool on);
    void refreshDeviceState();

private:
    // Construction.
    void buildNavigation();
    void buildPages();
    void updatePageAvailability();

    // Hub side: what the pages need of the hub core beyond its models.
    void connectHub();

    // Shut-down: the automation page's edits that its autosave has not
    // stored yet are stored when the window closes (quitting closes it too).
    void storeUnsavedWorkingFlow();

    // Screen fitting.
    void fitToScreen(bool initial);
    void scheduleFitToScreen();
    void bindScreen(QScreen *screen);

    // Toolbar, sample rate and language.
    void buildGlobalToolBar();
    void buildRatePopup();
    void showRatePopup();
    void updateRateLabel();
    void chooseSampleRate(int hz);
    void toggleLanguage();
    void installEnglishTranslation();
    void retranslateUi();
    static QString rateButtonStyle(bool dark);

    // Current device and pill.
    QString firstDeviceId() const;
    void refreshDevicePill();
    static QString devicePillStyle(bool dark);
    static QIcon statusDotIcon(const QColor &color);

    StartupOptions options;
    // The theme's palette for every widget, dialog, menu and tool tip.
    ApplicationTheme applicationTheme;
    // Created first, adopted as the window's last child: the parent tree
    // destroys it after every page, the bridge and the web view that use it.
    HubCore *core = nullptr;
    BridgeObject *bridgeObject = nullptr;

    QButtonGroup *navGroup = nullptr;
    QList<QToolButton *> navButtons;
    QToolButton *monitorNavButton = nullptr;
    QToolButton *logNavButton = nullptr;
    QStackedWidget *pageStack = nullptr;
    ConsolePage *consolePage = nullptr;
    DevicePage *devicePage = nullptr;
    MonitorPage *monitorPage = nullptr;
    LogPage *logPage = nullptr;
    TimelinePage *timelinePage = nullptr;
    SchedulePage *schedulePage = nullptr;

    QToolBar *toolBar = nullptr;
    QToolButton *acquisitionButton = nullptr;
    RatePopup *ratePopup = nullptr;
    QButtonGroup *rateGroup = nullptr;
    QLabel *ratePopupTitle = nullptr;
    QLabel *rateCaptionLabel = nullptr;
    QLabel *currentRateLabel = nullptr;
    QLabel *tcpLabel = nullptr;
    QLabel *recordLabel = nullptr;
    SwitchToggle *tcpToggle = nullptr;
    SwitchToggle *recordToggle = nullptr;
    QToolButton *languageButton = nullptr;
    QToolButton *devicePill = nullptr;
    // The pill's one menu, made with the second device; refreshes bring its
    // entries up to date in place.
    QMenu *devicePillMenu = nullptr;
    QTranslator *translator = nullptr;

    QWebEngineView *webView = nullptr;
    QWebChannel *webChannel = nullptr;
    bool storingWorkingFlow = false;

    QString currentDeviceId;

    QScreen *boundScreen = nullptr;
    bool screenBound = false;
    bool fitPending = false;
};

// The rectangle of the wanted size, shrunk to fit the area less twice the
// margin, centred in the area. Sizes below 0 count as 0, margins below 1 as 0.
QRect centeredRect(const QSize &wanted, const QRect &area, int margin);
