#pragma once

#include "MonitorPanel.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class DeviceManager;
class ElidedLabel;
class QComboBox;
class QLabel;
class QTimer;
class SampleBuffer;
class TagDatabase;

// The live oscilloscope of the current hub: a header with the range and
// time-base selectors and the connection and rate status, a voltage and a
// current panel, and a table of each channel's peak-to-peak and mean over the
// visible window (names cut to the column's width, the full name in the tool
// tip; "—" for a window without samples; the figures of a hub that does not
// answer in the warning colour). It keeps the two panels in step (time base, centring,
// channel visibility), keeps the range selectors in step with the panels'
// automatic scale, and counts the current hub's measurement ticks per second.
class MonitorPage : public QWidget
{
    Q_OBJECT

public:
    // Milliseconds since the epoch; the page's only clock.
    using Clock = std::function<qint64()>;

    // The registry, channel model and sample store may be null; a rate below 1
    // is taken as 50 Hz.
    MonitorPage(DeviceManager *devices, TagDatabase *tags, const SampleBuffer *buffer, int sampleRateHz,
                bool dark, QWidget *parent = nullptr);

    void setCurrentDevice(const QString &deviceId);
    void setSampleRate(int hz);
    // For tests: the clock that times tick arrivals and the rate window.
    void setClock(Clock clock);

    QString currentDevice() const { return currentDeviceId; }
    int sampleRate() const { return sampleRateHz; }

    // Units per division offered by the range selectors.
    static const QList<double> &voltageRanges();
    static const QList<double> &currentRanges();
    // The index of the entry nearest to x, the lower index on a tie; -1 for an empty table.
    static int nearestRangeIndex(const QList<double> &table, double x);

public slots:
    // A measurement batch of a hub; the page counts each new tick of the current hub once.
    void onTickArrived(const QString &deviceId, qlonglong tick);

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void onRateRefresh();
    void onVoltageRangeChanged(int index);
    void onCurrentRangeChanged(int index);
    void onTimeBaseRangeChanged(int index);
    void onPanelTimeBaseChanged(double seconds);
    void onPanelCenterOnMeanChanged(bool on);

private:
    struct StatsRow
    {
        ElidedLabel *name = nullptr;
        QLabel *voltagePeakToPeak = nullptr;
        QLabel *voltageMean = nullptr;
        QLabel *currentPeakToPeak = nullptr;
        QLabel *currentMean = nullptr;
    };

    QWidget *buildHeader();
    QWidget *buildStatsTable();
    void resetStatsRows(int n);
    // The current hub's channel ids and display names, in channel order.
    void readChannels(QStringList *ids, QStringList *names) const;
    void rebuildSource();
    // A channel renamed elsewhere (the overview's detail card): the legends,
    // the plots and the statistics take the new names, when the hub lists
    // the same channels as before.
    void followChannelNames();
    // Why the figures of the current hub are old, for their tool tips: it is
    // gone, its link is up but it answers no measurement poll (both warn), or
    // its last measurement batch is too old to count as current. No reason
    // while its figures are current.
    struct OldFigures
    {
        QString reason;
        bool warn = false;
    };
    OldFigures oldFigures() const;
    void refreshStatsTable();
    // "已连接", "未连接" or, for a hub whose link is up but which answers no
    // measurement poll, "设备无响应" in the warning colour; with the rate.
    void updateStatus();
    void followAutoRange(MonitorPanel *panel, QComboBox *combo, const QList<double> &table);
    void chooseRange(QComboBox *combo, MonitorPanel *panel, const QList<double> &table, int index);
    void retranslateUi();

    DeviceManager *deviceManager = nullptr;
    TagDatabase *tagDatabase = nullptr;
    const SampleBuffer *buffer = nullptr;
    int sampleRateHz = 50;
    bool dark = false;
    QLabel *titleLabel = nullptr;
    QLabel *statusLabel = nullptr;
    QComboBox *voltageRangeCombo = nullptr;
    QComboBox *currentRangeCombo = nullptr;
    QComboBox *timeBaseCombo = nullptr;
    MonitorPanel *voltagePanel = nullptr;
    MonitorPanel *currentPanel = nullptr;
    QWidget *statsTable = nullptr;
    QList<QLabel *> headerLabels;
    QList<StatsRow> statsRows;
    QStringList shownChannelIds;
    QStringList shownChannelNames;
    QList<MonitorChannelStats> voltageStats;
    QList<MonitorChannelStats> currentStats;
    QTimer *rateTimer = nullptr;
    QHash<QString, qint64> lastTickByDevice;
    QList<qint64> tickArrivals;
    QString currentDeviceId;
    bool statusWarns = false;
    bool syncing = false;
    Clock clock;
};
