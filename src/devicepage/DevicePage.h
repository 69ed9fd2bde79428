#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class ChannelCheckBox;
class DeviceManager;
class DevicePageDialogs;
class ElidedLabel;
class QAbstractButton;
class QBoxLayout;
class QComboBox;
class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QScrollArea;
class QTimer;
class QToolButton;
class SwitchToggle;
class TagDatabase;
struct ChannelTag;
struct Device;

// Page 5 of the main window: one hub at a time, its name, address, switching
// policies, Wi-Fi settings, identity and maintenance actions, beside a grid of
// tiles with each channel's power-on presets.
//
// The page never talks to a hub. It hands edited copies of the Device record to
// DeviceManager, channel defaults to TagDatabase, and asks DeviceManager for the
// maintenance commands; the main window forwards the two signals below and
// feeds the Wi-Fi read-back and the firmware progress into the public slots.
// Every refresh recomputes the view from the registry: there is no state
// machine beyond the Wi-Fi and firmware flags.
//
// Sources split by duty: DevicePage.cpp (widget tree, styles, language, toast),
// DevicePageState.cpp (hub selection, refresh, tiles, enable rules),
// DevicePageEdits.cpp (name, address, policies, defaults, Wi-Fi) and
// DevicePageMaintenance.cpp (firmware, factory reset, locate, rescan, events).
// GUI thread only.
class DevicePage : public QWidget
{
    Q_OBJECT

public:
    static constexpr int ToastDurationMs = 1800;
    static constexpr int ToastMaxWidth = 360;
    static constexpr int FactoryResetBusyMs = 4000;
    static constexpr int RescanCheckMs = 1500;
    static constexpr int LocateIntervalMs = 200;
    // From this page width on the inspector takes its full width.
    static constexpr int WideLayoutWidth = 1120;

    DevicePage(DeviceManager *deviceManager, TagDatabase *tagDatabase, bool dark,
               QWidget *parent = nullptr);

    // The file chooser and the factory-reset confirmation; null restores the
    // real dialogs. Not owned.
    void setDialogs(DevicePageDialogs *dialogs);

    // What the main window says about the hub links while no hub is shown
    // (detecting, a port that does not open, a stall, standby); empty for none.
    void setConnectionHint(const QString &text);

signals:
    void wifiSettingsChanged(const QString &deviceId, const QString &ssid, const QString &password,
                             bool writePassword);
    void firmwareCancelRequested(const QString &deviceId);

public slots:
    void setWifiSettings(const QString &deviceId, const QString &ssid, const QString &password);
    void onFirmwareProgress(const QString &deviceId, uint sent, uint total);
    void onFirmwareAwaitingReconnect(const QString &deviceId);
    void onFirmwareFinished(const QString &deviceId, bool ok, const QString &message);
    void onFirmwareConfirmed(const QString &deviceId, bool ok, const QString &actualVersion,
                             const QString &expectedVersion);

private slots:
    void onDeviceSelected(int index);
    void onLocate();
    void onFirmware();
    void onFirmwareCancel();
    void onFactoryReset();
    void onNameEdited();
    void onAddressEdited();
    void onWifiSave();
    void onRescan();
    void onDeviceChanged(const QString &deviceId);
    void onDeviceEvent(const QString &deviceId, const QString &message);
    void onTagChanged(const QString &deviceId, const QString &channelId);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The page's record of one channel tile; the widgets belong to the frame.
    struct ChannelTile
    {
        QString channelId;
        QFrame *frame = nullptr;
        QLabel *dot = nullptr;
        QLabel *onlineLabel = nullptr;
        QLabel *powerTitle = nullptr;
        QLabel *dataTitle = nullptr;
        QLabel *powerCaption = nullptr;
        QLabel *dataCaption = nullptr;
        ChannelCheckBox *defaultPowerBox = nullptr;
        ChannelCheckBox *defaultDataBox = nullptr;
        bool online = true;
    };

    // One of the three policy rows.
    struct PolicyRow
    {
        QWidget *row = nullptr;
        QLabel *title = nullptr;
        QLabel *description = nullptr;
        SwitchToggle *toggle = nullptr;
    };

    using DeviceEdit = std::function<void(Device &)>;

    // ---- Construction and look (DevicePage.cpp) ----
    void buildHeader(QLayout *pageLayout);
    QWidget *buildPresetsColumn();
    QWidget *buildInspector();
    QWidget *buildConfigurationSection();
    QWidget *buildInformationSection();
    QWidget *buildMaintenanceSection();
    QWidget *buildEmptyState();
    PolicyRow buildPolicyRow(QWidget *parent);
    QLabel *buildValueCell(QGridLayout *grid, int row, int column, int span, QLabel **caption);
    QFrame *separator(QWidget *parent) const;
    QLabel *styledLabel(QWidget *parent, int pixelSize, int weight, const QColor &color) const;
    QToolButton *secondaryButton(QWidget *parent) const;
    void connectSignals();
    ChannelTile buildChannelTile(int position, const ChannelTag &tag, QWidget *parent);
    QWidget *buildDefaultRow(QWidget *parent, QLabel **title, QLabel **caption,
                             ChannelCheckBox **box);
    void retranslateUi();
    void fitMaintenanceButtons();
    // In the header row beside the hub chip, where it covers no control; a
    // new message replaces the one shown and starts the duration anew.
    void showToast(const QString &text);
    void showFieldError(const QString &text);
    void clearFieldError();
    QString lineEditStyle() const;
    QString comboStyle() const;
    QString checkBoxStyle() const;
    QString activeButtonStyle() const;
    QString dangerButtonStyle() const;

    // ---- Hub selection, refresh and enable rules (DevicePageState.cpp) ----
    QString currentDeviceId() const;
    const Device *currentDevice() const;
    void refreshDeviceCombo();
    void refreshFromDevice();
    // Writes the stored text unless keepTyping and the user is typing in the field.
    void syncField(QLineEdit *field, const QString &stored, bool keepTyping);
    // Connected, but not answering its polls.
    bool hubSilent(const Device &device) const;
    // Offline, not answering its polls, or online: the word and its colour.
    static QString stateWord(bool online, bool silent);
    QColor stateTextColor(bool online, bool silent) const;
    // The selector's item of the hub: its name and its state word.
    QString deviceItemText(const Device &device) const;
    void onMeasurementsStaleChanged(const QString &deviceId);
    void updateHeaderStatus();
    void rebuildChannelGrid();
    void setTileOnline(ChannelTile &tile, bool online);
    void updateTileCaptions(ChannelTile &tile);
    void updateDefaultCaption(QLabel *caption, bool checked, bool enabled);
    void updateControlStates();
    // Online, and its name, address and policies read since its link was
    // last identified.
    bool settingsEditable(const Device *device) const;
    void onLocateBlinkChanged(const QString &deviceId, bool blinking);

    // ---- Configuration edits and Wi-Fi (DevicePageEdits.cpp) ----
    void applyDeviceEdit(const DeviceEdit &edit);
    bool confirmWrite(QAbstractButton *control, bool on);
    void onPolicyToggled(SwitchToggle *toggle, bool on, const DeviceEdit &edit);
    void onInterlockToggled(bool on);
    void onKeyLockToggled(bool on);
    void onPowerSaveToggled(bool on);
    void onDefaultPowerToggled(const QString &channelId, ChannelCheckBox *box, QLabel *caption,
                               bool on);
    void onDefaultDataToggled(const QString &channelId, ChannelCheckBox *box, QLabel *caption,
                              bool on);
    void onDefaultToggled(const QString &channelId, ChannelCheckBox *box, QLabel *caption, bool on,
                          bool power);
    static void editName(Device &device, const QString &text);
    static void editAddress(Device &device, const QString &text);
    static void editInterlock(Device &device, bool on);
    static void editKeyLock(Device &device, bool on);
    static void editPowerSave(Device &device, bool on);
    static bool isValidAddress(const QString &text);
    void clearWifiState();
    void setPasswordVisible(bool visible);

    // ---- Maintenance (DevicePageMaintenance.cpp) ----
    void endBusyDisplay();
    void onBusyTimeout();
    void finishRescan();

    DeviceManager *deviceManager = nullptr;
    TagDatabase *tagDatabase = nullptr;
    const bool dark;
    DevicePageDialogs *dialogs = nullptr;

    // State (see DevicePageState.cpp and DevicePageEdits.cpp).
    bool syncing = false;
    bool currentOnline = false;
    QString connectionHint;
    QString fieldsDeviceId; // the hub whose name and address the fields show
    QString wifiDeviceId;
    QString wifiSsidReadBack;
    QString wifiPasswordReadBack;
    bool wifiLoaded = false;
    bool passwordEdited = false;
    bool wifiEdited = false;
    bool awaitingWifiConfirm = false;
    // What the last save sent, for checking the read-back that answers it;
    // until that read-back comes, the password it wrote is the hub's.
    QString wifiSsidSent;
    QString wifiPasswordSent;
    bool wifiPasswordWritten = false;
    QString upgradingDeviceId;
    bool upgradeActive = false;

    // Header.
    QLabel *titleLabel = nullptr;
    QLabel *statusDot = nullptr;
    QFrame *deviceChip = nullptr;
    ElidedLabel *chipNameLabel = nullptr; // a long name cut with an ellipsis, whole in the tool tip
    QLabel *chipStatusLabel = nullptr;
    QComboBox *deviceCombo = nullptr;
    QLabel *offlineHint = nullptr;

    // Body and presets.
    QWidget *body = nullptr;
    QLabel *presetsTitle = nullptr;
    QLabel *presetsNote = nullptr;
    QGridLayout *tileGrid = nullptr;
    QWidget *presetsColumn = nullptr;
    QList<ChannelTile> tiles;

    // Inspector: configuration.
    QFrame *inspector = nullptr;
    QScrollArea *inspectorScroll = nullptr;
    QLabel *configTitle = nullptr;
    QLabel *nameCaption = nullptr;
    QLineEdit *nameField = nullptr;
    QLabel *addressCaption = nullptr;
    QLineEdit *addressField = nullptr;
    QLabel *fieldErrorLabel = nullptr;
    QLabel *ssidCaption = nullptr;
    QLineEdit *ssidField = nullptr;
    QLabel *passwordCaption = nullptr;
    SwitchToggle *showPasswordToggle = nullptr;
    QLabel *showPasswordLabel = nullptr;
    QLineEdit *passwordField = nullptr;
    QToolButton *wifiSaveButton = nullptr;
    PolicyRow interlockRow;
    PolicyRow keyLockRow;
    PolicyRow powerSaveRow;

    // Inspector: information.
    QLabel *infoTitle = nullptr;
    QLabel *firmwareCaption = nullptr;
    QLabel *firmwareValue = nullptr;
    QLabel *hardwareCaption = nullptr;
    QLabel *hardwareValue = nullptr;
    QLabel *serialCaption = nullptr;
    QLabel *serialValue = nullptr;

    // Inspector: maintenance.
    QLabel *maintenanceTitle = nullptr;
    QToolButton *firmwareButton = nullptr;
    QToolButton *locateButton = nullptr;
    QBoxLayout *maintenanceButtons = nullptr; // the row of the two buttons above
    QWidget *progressBlock = nullptr;
    QLabel *progressLabel = nullptr;
    QProgressBar *progressBar = nullptr;
    QToolButton *cancelButton = nullptr;
    QLabel *dangerTitle = nullptr;
    QLabel *dangerDescription = nullptr;
    QToolButton *resetButton = nullptr;
    QTimer *busyTimer = nullptr;

    // Empty state.
    QFrame *emptyState = nullptr;
    QLabel *emptyStatusLabel = nullptr;
    QLabel *emptyTitle = nullptr;
    QLabel *emptyText = nullptr;
    QLabel *hintLabel = nullptr;
    QToolButton *rescanButton = nullptr;

    QLabel *toast = nullptr;
    QTimer *toastTimer = nullptr;
};
