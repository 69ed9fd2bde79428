#pragma once

#include "ChannelState.h"
#include "ChannelTag.h"
#include "UsbChannelInfo.h"

#include <QElapsedTimer>
#include <QString>
#include <QWidget>

class LineStatusRow;
class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;
class QVBoxLayout;
class SampleBuffer;
class WaveformView;
struct WaveformStats;

// The run-overview page's card for the selected channel: name with in-place
// rename, state, offline banner, the USB device on the channel, readouts, the
// power and data-line switches and the two 10 s waveform lanes with their
// statistics. It never writes to the channel model: every user action leaves
// as a signal that the page turns into a model call, and the model's answer
// comes back through updateFromTag.
class ChannelDetailPanel : public QWidget
{
    Q_OBJECT

public:
    ChannelDetailPanel(const QString &deviceId, const QString &channelId, SampleBuffer *sampleBuffer,
                       int sampleRateHz, bool dark, bool supportsDataLine, QWidget *parent = nullptr);

    QString channelId() const { return m_channelId; }

    // The channel's first record, copied whole.
    void setChannelInfo(const ChannelTag &tag);
    void setUsbInfo(const UsbChannelInfo &info);
    // Full lane heights in volts and amperes.
    void setScales(double voltageSpan, double currentSpan);
    void setReadouts(double voltage, double current, double powerWatts, double energy);
    // Takes only name, power, data line, online and measurement support.
    void updateFromTag(const ChannelTag &tag);
    // The hub is online but does not answer its measurement polls: the badge
    // says so and the readouts show no numbers; the switches keep the states
    // it last reported.
    void setMeasurementsStale(bool stale);
    // The hub answers, but its last measurement batch is too old to count as
    // current: the readouts show no numbers; badge, dot and lines stay.
    void setMeasurementsNotRefreshed(bool notRefreshed);
    // Where the channel's switch-offs stand with the hub: one on its way
    // shows as under way and keeps the readings (and, for the power, the data
    // line the hub still holds); one the outbox keeps is said in the warning
    // colour, on the badge, on its switch line beside the state the hub
    // reports, and in a note of what becomes of it.
    void setSwitchOffs(const ChannelSwitchOffs &waits);

signals:
    void powerToggled(const QString &deviceId, const QString &channelId, bool on);
    void dataLineToggled(const QString &deviceId, const QString &channelId, bool on);
    void nameEdited(const QString &deviceId, const QString &channelId, const QString &name);
    void energyReset(const QString &deviceId, const QString &channelId);

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildHeader(QVBoxLayout *outer);
    void buildUsbBlock(QVBoxLayout *outer);
    void buildReadouts(QVBoxLayout *outer);
    void buildLineSection(QVBoxLayout *outer);
    void buildSignalSection(QVBoxLayout *outer);
    QString buttonStyle(bool checkable) const;
    QWidget *horizontalRule(const QString &name);
    WaveformView *buildWaveLane(QVBoxLayout *section, const QString &caption, const QColor &color,
                                const QString &unit, const char *statsName, QLabel *&captionLabel,
                                QLabel *&statsLabel);
    QString formatStats(const WaveformStats &stats, const QString &unit) const;

    void refreshName();
    // The switch lines, the dot, the badge and the note: what the switch
    // state and its switch-offs decide.
    void updateSwitchState();
    void updateStatusDot();
    void updateStatusBadge();
    void updateSwitchOffNote();
    // Below the switch lines while they are shown, else below the offline banner.
    void placeSwitchOffNote();
    // Readings count while the hub powers the channel as far as is known:
    // switched on, or a switch-off of it still on its way.
    bool readingsLive() const;
    void styleReadouts(bool live);
    void showReadouts();
    void updateSectionVisibility();
    void updateLineRows();
    void updateUsbDetails();
    void toggleUsbDetails(bool checked);
    void onRenameClicked();
    void updateRenameButton();
    void commitRename();
    void cancelRename();
    void refreshWaveforms();
    void updateStats();
    void onFreezeToggled(bool checked);
    void onClearHistory();
    void retranslateUi();
    QString dataLineHint() const;

    const QString m_deviceId;
    const QString m_channelId;
    SampleBuffer *const sampleBuffer;
    const int sampleRateHz;
    const bool dark;
    const bool supportsDataLine;
    bool editing = false;
    bool stale = false;
    bool notRefreshed = false;
    bool readoutsStyledLive = false;
    ChannelSwitchOffs switchOffs;
    ChannelTag tag;
    UsbChannelInfo usb;

    QWidget *usbBlock = nullptr;
    QToolButton *usbFoldButton = nullptr;
    QLabel *usbSummaryLabel = nullptr;
    QWidget *usbDetails = nullptr;
    QLabel *vidPidCaption = nullptr;
    QLabel *vidPidValue = nullptr;
    QLabel *productCaption = nullptr;
    QLabel *productValue = nullptr;
    QLabel *serialCaption = nullptr;
    QLabel *serialValue = nullptr;

    QLabel *statusDot = nullptr;
    QLabel *nameLabel = nullptr;
    QLineEdit *nameEdit = nullptr;
    QLabel *headerCaption = nullptr;
    QToolButton *renameButton = nullptr;
    QLabel *statusBadge = nullptr;

    QLabel *offlineBanner = nullptr;
    QLabel *switchOffNote = nullptr;

    QWidget *readouts = nullptr;
    QLabel *voltageCaption = nullptr;
    QLabel *currentCaption = nullptr;
    QLabel *powerCaption = nullptr;
    QLabel *energyCaption = nullptr;
    QLabel *voltageValue = nullptr;
    QLabel *currentValue = nullptr;
    QLabel *powerValue = nullptr;
    QToolButton *energyButton = nullptr;

    QWidget *lineRule = nullptr;     // above the line section
    QWidget *signalRule = nullptr;   // above the signal section
    QWidget *lineSection = nullptr;
    QLabel *lineTitle = nullptr;
    LineStatusRow *powerRow = nullptr;
    LineStatusRow *dataRow = nullptr;

    QWidget *signalSection = nullptr;
    QLabel *signalTitle = nullptr;
    QLabel *voltageLaneCaption = nullptr;
    QLabel *currentLaneCaption = nullptr;
    QLabel *voltageStats = nullptr;
    QLabel *currentStats = nullptr;
    QToolButton *freezeButton = nullptr;
    QToolButton *clearButton = nullptr;
    WaveformView *voltageLane = nullptr;
    WaveformView *currentLane = nullptr;

    QTimer *refreshTimer = nullptr;
    QElapsedTimer statsClock;
};
