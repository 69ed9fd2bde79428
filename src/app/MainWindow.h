#pragma once

#include "ChargeIntegrator.h"
#include "SampleBuffer.h"
#include "StartupOptions.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QString>

class AboutPage;
class BridgeObject;
class DeviceManager;
class QButtonGroup;
class QLabel;
class QScreen;
class QStackedWidget;
class QTimer;
class QToolBar;
class QToolButton;
class QTranslator;
class QWebChannel;
class QWebEngineView;
class RatePopup;
class SwitchToggle;
class TagDatabase;

// The console's only top-level window and the owner of everything else: the
// registry and channel model, the sample store, the hub links, the global
// toolbar, the eight pages and the navigation below them.
//
// Its sources are split by duty: MainWindow.cpp (construction, pages,
// navigation, screen fitting, shut-down), MainWindowToolBar.cpp (toolbar,
// sample-rate popup, language), MainWindowDevices.cpp (current device and
// device pill).
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(bool dark, QWidget *parent = nullptr);
    ~MainWindow() override;

    // A page number, a page title in the language in force or a page key
    // ("console", "monitor", "timeline", "automation", "schedule", "devices",
    // "log", "about"), compared without regard to case. Anything else is ignored.
    void goToPage(const QString &page);
    QStringList pageTitles() const;

    // Applied to the running Modbus master; called by main() for the options
    // serial-port (the only port to open) and tcp-framing ("mbap" or RTU).
    void setSerialPortOverride(const QString &port);
    void setTcpFraming(const QString &framing);

    // "zh" or "en"; stored for the next start.
    void setLanguage(const QString &language);

    // The hub the pages follow; an unknown key falls back to the first device.
    void setCurrentDevice(const QString &deviceId);
    QString currentDevice() const { return currentDeviceId; }

    const StartupOptions &startupOptions() const { return options; }
    DeviceManager *devices() const { return deviceManager; }
    TagDatabase *tags() const { return tagDatabase; }
    const SampleBuffer &samples() const { return sampleBuffer; }

signals:
    void currentDeviceChanged(const QString &deviceId);
    void sampleTickArrived(const QString &deviceId, qlonglong tick);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private slots:
    void refreshDeviceState();

private:
    // Construction.
    void buildNavigation();
    void buildPages();
    void updatePageAvailability();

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
    void refreshDevicePill();
    static QString devicePillStyle(bool dark);
    static QIcon statusDotIcon(const QColor &color);

    StartupOptions options;
    SampleBuffer sampleBuffer;
    ChargeIntegrator charge;

    DeviceManager *deviceManager = nullptr;
    TagDatabase *tagDatabase = nullptr;
    BridgeObject *bridgeObject = nullptr;

    QButtonGroup *navGroup = nullptr;
    QList<QToolButton *> navButtons;
    QToolButton *monitorNavButton = nullptr;
    QToolButton *logNavButton = nullptr;
    QStackedWidget *pageStack = nullptr;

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
    QTranslator *translator = nullptr;

    QWebEngineView *webView = nullptr;
    QWebChannel *webChannel = nullptr;

    QString currentDeviceId;

    QScreen *boundScreen = nullptr;
    bool screenBound = false;
    bool fitPending = false;
};

// The rectangle of the wanted size, shrunk to fit the area less twice the
// margin, centred in the area. Sizes below 0 count as 0, margins below 1 as 0.
QRect centeredRect(const QSize &wanted, const QRect &area, int margin);
