#pragma once

#include "ChargeIntegrator.h"
#include "Device.h"
#include "SampleBuffer.h"
#include "StartupOptions.h"
#include "StatusMirror.h"
#include "UdpDiscovery.h"
#include "WriteKind.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QString>

class BridgeObject;
class DeviceManager;
class ModbusMaster;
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
class UsbHubMonitor;

// The console's only top-level window and the owner of everything else: the
// registry and channel model, the sample store, the hub links, the global
// toolbar, the eight pages and the navigation below them. It is the only place
// where the Modbus master meets the rest of the program.
//
// Its sources are split by duty: MainWindow.cpp (construction, pages,
// navigation, screen fitting, shut-down), MainWindowToolBar.cpp (toolbar,
// sample-rate popup, language), MainWindowHubWiring.cpp (Modbus master,
// measurement intake), MainWindowNetwork.cpp (discovered network hubs, TCP
// server switch), MainWindowDevices.cpp (current device and device pill).
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // With the start-up options already known: the theme, and the serial port
    // override and TCP framing in force before the hub links start, so that
    // not even the first port scan opens another port. The language always
    // comes from the stored setting.
    explicit MainWindow(const StartupOptions &startup, QWidget *parent = nullptr);
    ~MainWindow() override;

    // A page number, a page title in the language in force or a page key
    // ("console", "monitor", "timeline", "automation", "schedule", "devices",
    // "log", "about"), compared without regard to case. Anything else is ignored.
    void goToPage(const QString &page);
    QStringList pageTitles() const;

    // Applied to the running Modbus master: the only serial port to open
    // (empty: automatic detection), and the framing of TCP connections
    // accepted from now on ("mbap", trimmed and in any case, or else RTU).
    // main() passes the command line's values in StartupOptions instead.
    void setSerialPortOverride(const QString &port);
    void setTcpFraming(const QString &framing);

    // "zh" or "en"; stored for the next start.
    void setLanguage(const QString &language);

    // The hub the pages follow; an unknown key falls back to the first device.
    void setCurrentDevice(const QString &deviceId);
    QString currentDevice() const { return currentDeviceId; }

    // What the device page shows while it has no device: detecting, a serial
    // port that does not open, a stalled serial link, a failed automatic
    // listen, standby; empty after an identification.
    QString connectionHintText() const { return connectionHint; }

    // "CH3" -> 2; a text without a positive number gives 0. And back.
    static int channelIndex(const QString &channelId);
    static QString channelId(int channelIndex);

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
    void onTcpServerToggled(bool on);
    void refreshDeviceState();

private:
    // Construction.
    void buildNavigation();
    void buildPages();
    void updatePageAvailability();

    // Hub side.
    struct NetworkEndpoint
    {
        QString address;
        quint16 port = 0;
    };
    void connectDeviceLinks();
    void registerChannels(const QString &deviceId, int count);
    void setConnectionHint(const QString &text);
    int knownChannelCount(const QString &deviceId, int fallback) const;
    void sendPower(const QString &deviceId, const QString &channel, bool on);
    void sendDataLine(const QString &deviceId, const QString &channel, bool on);
    void onDeviceIdentified(const QString &deviceId, const QString &peerAddress, bool serial,
                            const Device &device);
    void onSettingsRead(const QString &deviceId, const QString &name, const QString &address,
                        bool interlock, bool keyLock, bool powerSave,
                        const QList<bool> &defaultPower, const QList<bool> &defaultData);
    void onPowerRead(const QString &deviceId, const QList<bool> &power);
    void onDataLineRead(const QString &deviceId, const QList<bool> &dataLine);
    void onMeasurementRead(const QString &deviceId, qlonglong sessionId, qlonglong tick,
                           const QList<double> &volts, const QList<double> &amps);
    void onStatusMirrorRead(const QString &deviceId, const StatusMirror &mirror);
    void onStatusEvent(const QString &deviceId, ushort eventCode, ushort errorFlags);
    void onCommandCompleted(const QString &deviceId, ushort code, ushort status);
    void onDeviceGone(const QString &deviceId);
    void onDeviceStandby(const QString &deviceId, bool standby);
    void onWriteFailed(const QString &deviceId, int channel, WriteKind kind, bool requestedOn,
                       const QString &reason);
    void onDeviceDiscovered(const UdpDiscovery::DiscoveredIdentity &identity);
    void attachNetworkDevice(const QString &deviceId);
    void shutDownHubSide();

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
    void updateUsbWatchList();
    static QString devicePillStyle(bool dark);
    static QIcon statusDotIcon(const QColor &color);

    StartupOptions options;
    SampleBuffer sampleBuffer;
    ChargeIntegrator charge;
    QHash<QString, qint64> lastSessionIds;

    DeviceManager *deviceManager = nullptr;
    TagDatabase *tagDatabase = nullptr;
    BridgeObject *bridgeObject = nullptr;
    ModbusMaster *modbusMaster = nullptr;
    UsbHubMonitor *usbHubMonitor = nullptr;
    UdpDiscovery *udpDiscovery = nullptr;
    QTimer *probeTimer = nullptr;
    QHash<QString, NetworkEndpoint> networkEndpoints;
    QString attachedNetworkDeviceId;
    QSet<QString> usbSerialNumbers;
    QString connectionHint;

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
