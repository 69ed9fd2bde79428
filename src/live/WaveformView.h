#pragma once

#include "SampleBuffer.h"

#include <QColor>
#include <QLineF>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <vector>

class QTimer;

// Minimum, maximum, sum and count of one channel over the visible part of a
// waveform view; all zero when nothing is visible. The mean is sum / count.
struct WaveformStats
{
    double min = 0.0;
    double max = 0.0;
    double sum = 0.0;
    int count = 0;
};

// Oscilloscope-style plot of one trace per channel over a grid of 50-pixel
// divisions, newest sample at the right edge. Owners push raw series (values
// with or without timestamps) or aggregated series (AggPoint buckets) into it;
// it never reads the sample store itself.
//
// Data calls only mark the view dirty; a 33 ms timer turns that into one
// repaint, so however often owners push data the view paints at most about 30
// times a second. Dense series (more than three samples per pixel column) and
// aggregated series are drawn as one vertical min/max stroke per column.
//
// The user pans back in time by dragging with the left button, changes the
// time base with the wheel and resets it with a double-click.
class WaveformView : public QWidget
{
    Q_OBJECT

public:
    // "V" selects "mV" for small values in the texts, any other unit "mA".
    explicit WaveformView(const QString &unit, QWidget *parent = nullptr);

    void setAutoRange(bool on);
    void setCenterOnMean(bool on);
    void setNiceScale(bool on);
    void setLegendVisible(bool on);
    void setTimeBaseLabelVisible(bool on);
    void setDark(bool dark);
    void setFrozen(bool frozen);
    // Seconds between raw samples where a slot has no usable timestamps; no repaint.
    void setSampleInterval(double seconds);
    void setManualUnitsPerDivision(double units);
    // Above 0: the value span of the whole height, overriding the other scales.
    void setFixedSpan(double span);
    // Above 0: window mode, the last `seconds` of each raw slot over the full width.
    void setWindowSeconds(double seconds);
    // Clamped to 0.01 .. 864000 s per division; emits timeBaseChanged on a change.
    void setTimeBase(double secondsPerDivision);
    void setChannelNames(const QStringList &names);
    void setChannelVisible(int channel, bool visible);

    // Empties every series and makes n raw slots, all visible; raw mode.
    void resetChannels(int n);
    // Raw series of one slot; the times are used only when they match the
    // values one for one. Switches to raw mode.
    void setChannelSamples(int channel, const QList<double> &values, const QList<double> &times);
    // Aggregated series of one slot, ascending t. Switches to aggregated mode.
    void setChannelPoints(int channel, const QList<AggPoint> &points);
    // One raw slot, shown at once; ignored while frozen.
    void setSingleSeries(const QList<double> &values, const QList<double> &times);
    // Empties every series; names, visibility and settings stay.
    void clear();

    bool isAutoRange() const { return m_autoRange; }
    bool hasData() const;
    double secondsPerDivision() const { return m_secondsPerDivision; }
    // Seconds by which the right edge lies behind the newest sample.
    double panSeconds() const { return m_pan; }
    double windowSeconds() const;
    double pixelsPerDivision() const;
    // The vertical scale; with auto range each call advances the range's
    // hysteresis, as a paint does.
    double unitsPerDivision() const;
    WaveformStats visibleStats(int channel) const;
    double visibleMean() const;
    QColor traceColor(int channel) const;
    // "12.3 mV", "5.01 V": three significant digits, milli-units below 1.
    QString formatValue(double value) const;
    // An axis label: the value in the step's precision, milli-units below 1.
    QString formatAxisValue(double value, double step) const;
    // "-13 s", "-2.17 min", "1.5 h", "2 d": three significant digits, sign kept.
    static QString formatDuration(double seconds);

signals:
    void timeBaseChanged(double secondsPerDivision);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    struct Range
    {
        qsizetype first = 0;
        qsizetype last = -1;
        bool isEmpty() const { return last < first; }
        qsizetype count() const { return last - first + 1; }
    };

    int cols() const { return width() / 50; }
    int rows() const;
    int slotCount() const;
    bool isVisible(int channel) const;
    bool hasTimes(int channel) const;
    double sampleTime(int channel, qsizetype k) const;
    Range visibleRange(int channel) const;
    Range visiblePointRange(int channel) const;
    // The mean of the visible channels and the scale, from one pass over their statistics.
    void scaleAndMean(double *scale, double *mean) const;
    double valueToY(double value, double scale, double mean) const;

    void paintGrid(QPainter &painter);
    void paintPoints(QPainter &painter, int channel, double scale, double mean);
    void paintSamples(QPainter &painter, int channel, double scale, double mean);
    void resetColumns(int width);
    void drawColumns(QPainter &painter, double scale, double mean);
    void paintLabels(QPainter &painter, double scale, double mean);
    void paintLegend(QPainter &painter);
    void paintTimeBaseCaption(QPainter &painter);

    QString m_unit;
    QStringList m_channelNames;
    QList<bool> m_visible;
    QList<QList<double>> m_values;
    QList<QList<double>> m_times;
    QList<QList<AggPoint>> m_points;
    bool m_aggregated = false;
    double m_sampleInterval = 0.02;
    double m_secondsPerDivision = 1.0;
    double m_manualUnitsPerDivision = 1.0;
    double m_fixedSpan = 0.0;
    bool m_autoRange = true;
    mutable double m_lastAutoScale = 0.0;
    double m_pan = 0.0;
    QPoint m_dragStart;
    double m_panAtPress = 0.0;
    double m_windowSpan = 0.0;
    bool m_frozen = false;
    bool m_dark = true;
    bool m_centerOnMean = false;
    bool m_niceScale = false;
    bool m_legendVisible = true;
    bool m_timeBaseLabelVisible = true;
    bool m_dirty = false;
    QTimer *m_repaintTimer = nullptr;

    // Scratch space of the trace drawing, kept between paints so that a paint
    // allocates nothing once the sizes have settled.
    std::vector<double> m_lo;
    std::vector<double> m_hi;
    std::vector<QLineF> m_strokes;
    std::vector<QPointF> m_polyline;
};
