#pragma once

#include <QList>
#include <QMetaType>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>

class MonitorLegend;
class QButtonGroup;
class QLabel;
class QTimer;
class QToolButton;
class SampleBuffer;
class WaveformView;

// One channel's figures over a monitor panel's visible window.
struct MonitorChannelStats
{
    int channel = 0;          // slot index in the panel's channel list
    QString name;             // display name, "CH%1" when the channel has none
    double peakToPeak = 0.0;
    double mean = 0.0;
    bool valid = true;        // false: no sample in the window, the figures mean nothing
};

Q_DECLARE_METATYPE(MonitorChannelStats)

// One oscilloscope panel of the monitor page: a header with the title, one
// legend button per channel (names cut to the room the header has, the full
// name in the tool tip), an auto-range button and a switch between
// centring on the mean and a zero baseline, above a waveform view of every
// channel of one hub in one quantity (unit "V": voltage, else current).
//
// The panel feeds its view from the sample store: every 33 ms the raw samples
// while the view's window fits in the store's raw span, every 250 ms the
// aggregated history when it is longer. Every 250 ms it reports the figures of
// the shown channels through statsUpdated.
class MonitorPanel : public QWidget
{
    Q_OBJECT

public:
    MonitorPanel(const QString &title, const QString &unit, const QList<double> &ranges,
                 int rangeIndex, const SampleBuffer *buffer, QWidget *parent = nullptr);

    // The hub and its channels in display order; resets the view and the
    // legend (every channel shown) and refreshes at once.
    void setSource(const QString &deviceId, const QStringList &channelIds,
                   const QStringList &channelNames);
    // New display names for the same channels: the legend, the view and the
    // figures follow at once; visibility and data stay.
    void setChannelNames(const QStringList &channelNames);
    void setSampleInterval(double seconds);
    void setTimeBase(double secondsPerDivision);
    void setTitle(const QString &title);
    // Manual scale at that step of the range list (clamped); turns auto range off.
    void setRangeIndex(int index);
    void setCenterOnMean(bool on);
    // Mirrors a channel's visibility from elsewhere; emits nothing.
    void setChannelChecked(int channel, bool on);
    void applyTheme(bool dark);

    bool isAutoRange() const;
    bool hasData() const;
    // Asking advances the view's auto-range hysteresis, as a paint does.
    double unitsPerDivision() const;
    QString formatValue(double value) const;
    int rangeIndex() const { return m_rangeIndex; }

    // The 25 time bases the page offers, in seconds per division.
    static double timeBaseAt(int index);
    static int timeBaseCount();
    // "10 ms/div" .. "10 d/div"; empty outside the table.
    static QString timeBaseLabel(int index);

signals:
    void channelVisibilityChanged(int channel, bool on);
    void statsUpdated(const QList<MonitorChannelStats> &stats);
    void timeBaseChanged(double secondsPerDivision);
    void autoRangeChanged(bool on);
    void centerOnMeanChanged(bool on);

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void onChannelToggled(int channel, bool on);
    void onRefreshData();
    void onRefreshStats();
    void onTimeBaseChanged(double secondsPerDivision);

private:
    bool exceedsRawSpan() const;
    void refreshFromHistory();
    void rebuildLegend();
    void updateLegendButton(int channel, bool on);
    QPixmap legendIcon(int channel, bool filled) const;
    QString channelLabel(int channel) const;
    void retranslateUi();

    QString m_unit;
    QList<double> m_ranges;
    int m_rangeIndex = 0;
    double m_sampleInterval = 0.02;
    bool m_dark = false;
    const SampleBuffer *m_buffer = nullptr;
    QString m_deviceId;
    QStringList m_channelIds;
    QStringList m_channelNames;
    WaveformView *m_view = nullptr;
    QLabel *m_titleLabel = nullptr;
    QToolButton *m_autoButton = nullptr;
    QToolButton *m_relativeButton = nullptr;
    QToolButton *m_zeroButton = nullptr;
    QButtonGroup *m_anchorGroup = nullptr;
    MonitorLegend *m_legend = nullptr;
    QTimer *m_dataTimer = nullptr;
    QTimer *m_statsTimer = nullptr;
};
