/*
 * Draws the traces of several channels over a grid, with the newest data at the right edge unless
 * the user has dragged back in time. Data comes either as raw values or as aggregated points, and
 * whichever channel setter ran last decides through m_aggregated which of the two is measured and
 * painted. For each paint, the visible index range of every shown channel gives its figures, these
 * give one common scale and mean, and all traces and labels are placed with that pair. m_pan and
 * the time base feed both the ranges and the x positions, so the two have to use the same formula
 * for the right edge.
 */
#include "WaveformView.h"

#include "ChannelTag.h"
#include "ThemeTokens.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVarLengthArray>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Nominal size of a grid square in pixels. Columns are exactly this wide, while rows are stretched
// a little to fill the height.
constexpr int kDivision = 50;
// Limits of the time base in seconds per division; the upper one is 10 days.
constexpr double kMinTimeBase = 0.01;
constexpr double kMaxTimeBase = 864000.0;
constexpr double kDefaultSampleInterval = 0.02;

// trunc(x) as an index count, kept within 0 .. cap so that a huge quotient
// (a tiny sample interval, a long pan) cannot overflow the conversion.
qsizetype truncCount(double x, qsizetype cap)
{
    // The negated test also sends NaN to 0, where a conversion to an integer would be undefined.
    if (!(x > 0.0))
        return 0;
    return x >= double(cap) ? cap : qsizetype(x);
}

// Pixel column for x, kept within 0 .. width - 1; width must be at least 1. The newest sample
// computes to x == width, one past the last column, so the upper bound is needed in normal use and
// not just for stray values.
int clampColumn(double x, int width)
{
    if (!(x > 0.0))
        return 0;
    return x >= width - 1 ? width - 1 : int(x);
}

} // namespace

WaveformView::WaveformView(const QString &unit, QWidget *parent)
    : QWidget(parent)
    , m_unit(unit)
{
    setMinimumHeight(140);
    setMouseTracking(true);
    m_repaintTimer = new QTimer(this);
    m_repaintTimer->setInterval(33);
    // The channel setters only set m_dirty, so a refresh of many channels costs one repaint per 33
    // ms tick at most. Setters that change the look call update() directly.
    connect(m_repaintTimer, &QTimer::timeout, this, [this] {
        if (!m_dirty)
            return;
        m_dirty = false;
        update();
    });
    m_repaintTimer->start();
}

void WaveformView::setAutoRange(bool on)
{
    m_autoRange = on;
    update();
}

void WaveformView::setCenterOnMean(bool on)
{
    m_centerOnMean = on;
    update();
}

void WaveformView::setNiceScale(bool on)
{
    m_niceScale = on;
    update();
}

void WaveformView::setLegendVisible(bool on)
{
    m_legendVisible = on;
    update();
}

void WaveformView::setTimeBaseLabelVisible(bool on)
{
    m_timeBaseLabelVisible = on;
    update();
}

void WaveformView::setDark(bool dark)
{
    m_dark = dark;
    update();
}

// Freezing acts in setSingleSeries(), which drops new data while it is on; panning and zooming go
// on working.
void WaveformView::setFrozen(bool frozen)
{
    m_frozen = frozen;
    update();
}

void WaveformView::setSampleInterval(double seconds)
{
    // Used as a divisor in visibleRange() and only for channels without matching times, so it has
    // to stay above zero.
    m_sampleInterval = seconds > 0.0 ? seconds : kDefaultSampleInterval;
}

void WaveformView::setManualUnitsPerDivision(double units)
{
    // valueToY() divides by the scale, so zero and negative input fall back to 1.
    m_manualUnitsPerDivision = units > 0.0 ? units : 1.0;
    update();
}

void WaveformView::setFixedSpan(double span)
{
    // A span of 0 means no fixed span; a positive one takes precedence over both auto range and
    // the manual scale in scaleAndMean().
    if (span < 0.0)
        span = 0.0;
    if (span == m_fixedSpan)
        return;
    m_fixedSpan = span;
    update();
}

// A positive value selects window mode, in which the newest seconds are stretched over the full
// width and the pan is ignored; 0 returns to the scrolling view set by the time base.
void WaveformView::setWindowSeconds(double seconds)
{
    m_pan = 0.0;
    m_windowSpan = seconds > 0.0 ? seconds : 0.0;
    update();
}

void WaveformView::setTimeBase(double secondsPerDivision)
{
    // NaN is caught first because it would pass through the comparisons of min and max
    // unpredictably.
    double t = std::isnan(secondsPerDivision) ? kMinTimeBase
                                              : std::min(secondsPerDivision, kMaxTimeBase);
    t = std::max(t, kMinTimeBase);
    // Returning before the signal keeps a slot that sets the same value again from looping, and
    // the wheel from signalling at a limit.
    if (t == m_secondsPerDivision)
        return;
    m_secondsPerDivision = t;
    update();
    emit timeBaseChanged(t);
}

// No repaint is requested; the legend picks up the names the next time it is painted.
void WaveformView::setChannelNames(const QStringList &names)
{
    m_channelNames = names;
}

void WaveformView::setChannelVisible(int channel, bool visible)
{
    if (channel >= 0 && channel < m_visible.size())
        m_visible[channel] = visible;
    update();
}

// Leaves n empty raw slots, all visible, with no times and no points. slotCount() is then n until
// a setter grows the lists.
void WaveformView::resetChannels(int n)
{
    n = std::max(0, n);
    m_values.clear();
    m_times.clear();
    m_points.clear();
    m_aggregated = false;
    m_visible = QList<bool>(n, true);
    m_values.resize(n);
}

void WaveformView::setChannelSamples(int channel, const QList<double> &values,
                                     const QList<double> &times)
{
    if (channel < 0)
        return;
    // Switches the whole view to raw mode, not just this channel. Points stored earlier stay in
    // m_points but are not painted.
    m_aggregated = false;
    if (m_values.size() <= channel)
        m_values.resize(channel + 1);
    if (m_times.size() <= channel)
        m_times.resize(channel + 1);
    // Slots created on the way up to this channel start out visible.
    while (m_visible.size() <= channel)
        m_visible.append(true);
    m_values[channel] = values;
    m_times[channel] = times;
    m_dirty = true;
}

void WaveformView::setChannelPoints(int channel, const QList<AggPoint> &points)
{
    if (channel < 0)
        return;
    // The counterpart of the switch in setChannelSamples(): from here on every channel is measured
    // and painted from m_points.
    m_aggregated = true;
    if (m_points.size() <= channel)
        m_points.resize(channel + 1);
    while (m_visible.size() <= channel)
        m_visible.append(true);
    m_points[channel] = points;
    m_dirty = true;
}

void WaveformView::setSingleSeries(const QList<double> &values, const QList<double> &times)
{
    // While frozen, the new series is dropped entirely, so the trace and the pan under study stay
    // as they are.
    if (m_frozen)
        return;
    m_aggregated = false;
    m_values = {values};
    m_times = {times};
    m_visible = {true};
    m_pan = 0.0;
    update();
}

void WaveformView::clear()
{
    m_values.clear();
    m_times.clear();
    m_points.clear();
    // The update() below already covers whatever the timer was still to paint.
    m_dirty = false;
    update();
}

// Looks at both stores, whatever the current mode and whether or not the channels are shown.
bool WaveformView::hasData() const
{
    for (const QList<double> &slot : m_values) {
        if (!slot.isEmpty())
            return true;
    }
    for (const QList<AggPoint> &slot : m_points) {
        if (!slot.isEmpty())
            return true;
    }
    return false;
}

double WaveformView::windowSeconds() const
{
    // One division more than cols(), matching the grid and the time labels, which also run from 0
    // to cols() + 1.
    return (cols() + 1) * m_secondsPerDivision;
}

int WaveformView::rows() const
{
    // At least one row, since pixelsPerDivision() and the scale divide by it. A height of 140
    // gives 2 rows of 70 px each.
    return std::max(1, height() / kDivision);
}

double WaveformView::pixelsPerDivision() const
{
    return double(height()) / rows();
}

// The larger of the two stores, so loops over the slots work in either mode; each reader has to
// check the bounds of the list it uses.
int WaveformView::slotCount() const
{
    return int(std::max(m_values.size(), m_points.size()));
}

bool WaveformView::isVisible(int channel) const
{
    // A channel beyond the visibility list counts as visible.
    return channel >= m_visible.size() || m_visible.at(channel);
}

// Times count only when there is one for each value; otherwise the channel falls back to even
// spacing by m_sampleInterval. The channel must exist in m_values.
bool WaveformView::hasTimes(int channel) const
{
    return channel < m_times.size() && m_times.at(channel).size() == m_values.at(channel).size();
}

double WaveformView::sampleTime(int channel, qsizetype k) const
{
    return hasTimes(channel) ? m_times.at(channel).at(k) : k * m_sampleInterval;
}

// First and last index, both inclusive, of the raw samples to show. Timed channels are searched by
// bisection and therefore need ascending times; untimed ones are counted back from the newest
// sample.
WaveformView::Range WaveformView::visibleRange(int channel) const
{
    Range range;
    if (channel < 0 || channel >= m_values.size())
        return range;
    const QList<double> &values = m_values.at(channel);
    const qsizetype n = values.size();
    if (n == 0)
        return range;
    const bool timed = hasTimes(channel);
    const QList<double> *times = timed ? &m_times.at(channel) : nullptr;

    if (m_windowSpan > 0.0) {
        range.last = n - 1;
        if (timed) {
            const double from = times->at(n - 1) - m_windowSpan;
            range.first = std::lower_bound(times->cbegin(), times->cend(), from) - times->cbegin();
        } else {
            // With 100 samples at 0.02 s and a 1 s window this gives 100 - 50 - 1 = 49, so 49 ..
            // 99 are 51 samples with 50 steps between them.
            range.first = std::max<qsizetype>(
                0, n - truncCount(m_windowSpan / m_sampleInterval, n + 1) - 1);
        }
        return range;
    }

    qsizetype first;
    qsizetype last;
    if (timed) {
        const double right = times->at(n - 1) - m_pan;
        const double left = right - windowSeconds();
        // The last sample at or before the right edge; it becomes -1 when the view is panned past
        // the oldest sample.
        last = std::upper_bound(times->cbegin(), times->cend(), right) - times->cbegin() - 1;
        first = std::lower_bound(times->cbegin(), times->cend(), left) - times->cbegin();
    } else {
        // With 1000 samples at 0.02 s and a pan of 2 s, last is 1000 - 100 - 1 = 899. An 11 s
        // window then starts at 899 - 550 - 1 = 348, one sample beyond the left edge.
        last = std::max<qsizetype>(0, n - truncCount(m_pan / m_sampleInterval, n + 1) - 1);
        first = std::max<qsizetype>(
            0, last - truncCount(windowSeconds() / m_sampleInterval, n + 1) - 1);
    }
    last = std::min(last, n - 1);
    first = std::max<qsizetype>(first, 0);
    // A gap in the times can span the whole view, which puts first behind last. The range then
    // shrinks to the one sample before the gap.
    if (first > last)
        first = last;
    if (last < 0)
        return Range();
    range.first = first;
    range.last = last;
    return range;
}

// The same window for aggregated points, with the right edge measured from the channel's newest
// point. Window mode has no effect here. A gap across the whole view leaves first behind last
// instead of falling back to an older point.
WaveformView::Range WaveformView::visiblePointRange(int channel) const
{
    Range range;
    if (channel < 0 || channel >= m_points.size())
        return range;
    const QList<AggPoint> &points = m_points.at(channel);
    if (points.isEmpty())
        return range;
    const double right = points.constLast().t - m_pan;
    const double left = right - windowSeconds();
    // Points ascend in t, so a binary search finds what a scan from either end would.
    const auto begin = points.cbegin();
    const auto firstIt = std::partition_point(begin, points.cend(),
                                              [left](const AggPoint &p) { return p.t < left; });
    range.first = firstIt == points.cend() ? points.size() - 1 : firstIt - begin;
    range.last = std::partition_point(begin, points.cend(),
                                      [right](const AggPoint &p) { return p.t <= right; })
        - begin - 1;
    return range;
}

// Smallest, largest, sum and count over the visible part of one channel. Callers form the mean as
// sum / count, and must check for a count of 0 before they do.
WaveformStats WaveformView::visibleStats(int channel) const
{
    WaveformStats stats;
    if (m_aggregated) {
        const Range range = visiblePointRange(channel);
        if (range.isEmpty())
            return stats;
        const QList<AggPoint> &points = m_points.at(channel);
        for (qsizetype j = range.first; j <= range.last; ++j) {
            const AggPoint &p = points.at(j);
            // The first point sets min and max, so that the starting values of the struct do not
            // enter the result.
            if (stats.count == 0) {
                stats.min = p.min;
                stats.max = p.max;
            } else {
                stats.min = std::min(stats.min, p.min);
                stats.max = std::max(stats.max, p.max);
            }
            // Adding sums and counts weights each bucket by its samples: a bucket with sum 300
            // over 100 samples and one raw sample of 5 give 305 / 101, about 3.02.
            stats.sum += p.sum;
            stats.count += p.count;
        }
        return stats;
    }
    const Range range = visibleRange(channel);
    if (range.isEmpty())
        return stats;
    const QList<double> &values = m_values.at(channel);
    stats.min = values.at(range.first);
    stats.max = stats.min;
    for (qsizetype k = range.first; k <= range.last; ++k) {
        const double v = values.at(k);
        stats.min = std::min(stats.min, v);
        stats.max = std::max(stats.max, v);
        stats.sum += v;
    }
    stats.count = int(range.count());
    return stats;
}

// Mean over all samples of the shown channels, not the mean of their means: 100 samples with sum
// 100 and 50 with sum 250 give 350 / 150, about 2.33, and not 3.
double WaveformView::visibleMean() const
{
    double total = 0.0;
    qint64 count = 0;
    for (int i = 0; i < slotCount(); ++i) {
        if (!isVisible(i))
            continue;
        const WaveformStats s = visibleStats(i);
        if (s.count > 0) {
            total += s.sum;
            count += s.count;
        }
    }
    return count > 0 ? total / count : 0.0;
}

// Units per division and the value at mid-height for the current view. Although const, it updates
// m_lastAutoScale when auto range is in effect, so the result depends on earlier calls.
void WaveformView::scaleAndMean(double *scale, double *mean) const
{
    const bool autoScale = m_fixedSpan <= 0.0 && m_autoRange;
    QVarLengthArray<WaveformStats, 8> stats;
    double m = 0.0;
    if (autoScale || m_centerOnMean) {
        double total = 0.0;
        qint64 count = 0;
        for (int i = 0; i < slotCount(); ++i) {
            // Hidden channels get an empty entry so that the index in stats stays the channel
            // number. Keeping the figures here saves a second scan of the samples below.
            const WaveformStats s = isVisible(i) ? visibleStats(i) : WaveformStats();
            stats.append(s);
            if (s.count > 0) {
                total += s.sum;
                count += s.count;
            }
        }
        m = count > 0 ? total / count : 0.0;
    }
    *mean = m_centerOnMean ? m : 0.0;

    // The fixed span covers the full height, so each row gets an equal share.
    if (m_fixedSpan > 0.0) {
        *scale = m_fixedSpan / rows();
        return;
    }
    if (!m_autoRange) {
        *scale = m_manualUnitsPerDivision;
        return;
    }
    // Starts just above zero so that the scale stays positive with no data or a flat line at zero.
    double a = 1e-9;
    for (int i = 0; i < stats.size(); ++i) {
        if (!isVisible(i))
            continue;
        const WaveformStats &s = stats.at(i);
        // Around the mean the largest distance from it counts; on a zero baseline it is the
        // largest magnitude.
        if (m_centerOnMean) {
            if (s.count > 0)
                a = std::max({a, std::abs(s.max - m), std::abs(s.min - m)});
        } else {
            a = std::max({a, std::abs(s.min), std::abs(s.max)});
        }
    }
    // The mean sits at half height, so only half the rows are available on each side.
    if (m_centerOnMean)
        a *= 2.0;
    // 15 % headroom. A largest deviation of 2 around the mean on 6 rows gives 2 * 2 * 1.15 / 6,
    // about 0.767 per division, so the 3 rows on each side reach 2.3.
    const double c = a * 1.15 / rows();
    // Hysteresis against a scale that flickers with every new sample: from 1.0 it changes only
    // when the candidate reaches 1.3 or falls to about 0.77. The first call takes the candidate as
    // it is.
    if (m_lastAutoScale <= 0.0 || c >= m_lastAutoScale * 1.3 || c <= m_lastAutoScale / 1.3)
        m_lastAutoScale = c;
    const double s = std::max(1e-6, m_lastAutoScale);
    if (!m_niceScale) {
        *scale = s;
        return;
    }
    // Rounds up to 1, 2 or 5 times a power of ten, so the trace still fits: 0.767 has d = 0.1 and
    // r = 7.67, which gives 1.0, while 0.034 gives 0.05.
    const double d = std::pow(10.0, std::floor(std::log10(s)));
    const double r = s / d;
    const double nice = r <= 1.0 ? d : r <= 2.0 ? 2.0 * d : r <= 5.0 ? 5.0 * d : 10.0 * d;
    *scale = std::max(1e-6, nice);
}

double WaveformView::unitsPerDivision() const
{
    double scale = 0.0;
    double mean = 0.0;
    scaleAndMean(&scale, &mean);
    return scale;
}

// Pixel row for a value; y grows downwards, hence the subtraction. On a zero baseline the bottom
// edge is 0: at height 300 with 50 px rows and 0.5 per division, a value of 1 lands at y = 200.
// Negative values fall below the widget there.
double WaveformView::valueToY(double value, double scale, double mean) const
{
    const double p = pixelsPerDivision();
    if (m_centerOnMean)
        return height() / 2.0 - (value - mean) / scale * p;
    return height() - value / scale * p;
}

QColor WaveformView::traceColor(int channel) const
{
    return ThemeTokens::instance().trace(channel, m_dark);
}

QString WaveformView::formatValue(double value) const
{
    const double magnitude = std::abs(value);
    // Values below 1 are shown in thousandths, so 0.01234 V reads "12.3 mV". Zero keeps the base
    // unit.
    if (magnitude > 0.0 && magnitude < 1.0) {
        return QStringLiteral("%1 %2").arg(
            QString::number(value * 1000.0, 'g', 3),
            m_unit == QLatin1String("V") ? QStringLiteral("mV") : QStringLiteral("mA"));
    }
    return QStringLiteral("%1 %2").arg(QString::number(value, 'g', 3), m_unit);
}

QString WaveformView::formatAxisValue(double value, double step) const
{
    QString unit = m_unit;
    // The step is scaled along with the value, because the number of decimals is taken from the
    // step in the unit shown.
    if (std::abs(value) < 1.0) {
        unit = m_unit == QLatin1String("V") ? QStringLiteral("mV") : QStringLiteral("mA");
        value *= 1000.0;
        step *= 1000.0;
    }
    int decimals = 0;
    // Enough decimals to tell neighbouring labels apart: a step of 0.5 gives 1 and one of 0.02
    // gives 2, while a step of 500 would give -2 and is clamped to 0.
    if (step > 0.0)
        decimals = std::clamp(int(std::floor(-std::log10(step))) + 1, 0, 6);
    return QStringLiteral("%1 %2").arg(QString::number(value, 'f', decimals), unit);
}

QString WaveformView::formatDuration(double seconds)
{
    // The unit is chosen by magnitude and the sign is kept, since the axis labels are negative:
    // -90 reads "-1.5 min".
    const double magnitude = std::abs(seconds);
    if (magnitude < 60.0)
        return QStringLiteral("%1 s").arg(QString::number(seconds, 'g', 3));
    if (magnitude < 3600.0)
        return QStringLiteral("%1 min").arg(QString::number(seconds / 60.0, 'g', 3));
    if (magnitude < 86400.0)
        return QStringLiteral("%1 h").arg(QString::number(seconds / 3600.0, 'g', 3));
    return QStringLiteral("%1 d").arg(QString::number(seconds / 86400.0, 'g', 3));
}

void WaveformView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), ThemeTokens::instance().waveSurface(m_dark));
    paintGrid(painter);

    double scale = 0.0;
    double mean = 0.0;
    // Computed once per paint, so every trace and label shares the same scale and the hysteresis
    // advances a single step.
    scaleAndMean(&scale, &mean);

    // The column buffers need at least one column.
    if (width() >= 1) {
        for (int i = 0; i < slotCount(); ++i) {
            if (!isVisible(i))
                continue;
            if (m_aggregated)
                paintPoints(painter, i, scale, mean);
            else
                paintSamples(painter, i, scale, mean);
        }
    }
    // paintSamples() may have left antialiasing on.
    painter.setRenderHint(QPainter::Antialiasing, false);

    if (m_niceScale)
        paintLabels(painter, scale, mean);
    if (m_legendVisible)
        paintLegend(painter);
    if (!m_niceScale && m_timeBaseLabelVisible)
        paintTimeBaseCaption(painter);
}

void WaveformView::paintGrid(QPainter &painter)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const int w = width();
    const int h = height();
    const int columns = cols();
    const int rowCount = rows();
    const double p = pixelsPerDivision();
    QVarLengthArray<QLine, 96> lines;

    for (int i = 0; i <= columns; ++i) {
        // Minor lines run halfway between the major ones, at 25, 75, 125 and so on.
        const int x = 25 + kDivision * i;
        if (x < w)
            lines.append(QLine(x, 0, x, h));
    }
    for (int j = 0; j < rowCount; ++j) {
        // Rows are measured from the bottom edge, as in valueToY() and paintLabels(), so lines,
        // traces and labels agree.
        const int y = int(h - j * p - p / 2);
        if (y >= 0)
            lines.append(QLine(0, y, w, y));
    }
    QPen minor(tokens.gridMinor(m_dark), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    minor.setDashPattern(tokens.minorDash());
    painter.setPen(minor);
    painter.drawLines(lines.constData(), int(lines.size()));

    lines.clear();
    for (int k = 0; k <= columns + 1; ++k)
        lines.append(QLine(kDivision * k, 0, kDivision * k, h));
    for (int k = 0; k <= rowCount; ++k) {
        const int y = int(h - k * p);
        lines.append(QLine(0, y, w, y));
    }
    painter.setPen(QPen(tokens.gridMajor(m_dark), 1));
    painter.drawLines(lines.constData(), int(lines.size()));
}

void WaveformView::resetColumns(int width)
{
    // The smallest value starts above the largest, which marks a column as empty until a value
    // arrives.
    m_lo.assign(width, std::numeric_limits<double>::max());
    m_hi.assign(width, -std::numeric_limits<double>::max());
}

// One vertical stroke per column from the column's largest to its smallest
// value, all in one call. Drawn without antialiasing: the strokes sit on whole
// pixels, and a 1 px aliased stroke is the cheapest thing the painter draws.
void WaveformView::drawColumns(QPainter &painter, double scale, double mean)
{
    m_strokes.clear();
    const int w = int(m_lo.size());
    for (int x = 0; x < w; ++x) {
        // No value fell into this column, so the trace has a gap here.
        if (m_lo[x] > m_hi[x])
            continue;
        m_strokes.emplace_back(x, std::trunc(valueToY(m_hi[x], scale, mean)), x,
                               std::trunc(valueToY(m_lo[x], scale, mean)));
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.drawLines(m_strokes.data(), int(m_strokes.size()));
}

void WaveformView::paintPoints(QPainter &painter, int channel, double scale, double mean)
{
    if (channel >= m_points.size() || m_points.at(channel).isEmpty())
        return;
    const Range range = visiblePointRange(channel);
    if (range.isEmpty())
        return;
    const QList<AggPoint> &points = m_points.at(channel);
    const int w = width();
    const double right = points.constLast().t - m_pan;
    resetColumns(w);
    for (qsizetype j = range.first; j <= range.last; ++j) {
        const AggPoint &p = points.at(j);
        // Distance from the right edge in divisions of 50 px: on a 600 px view at 1 s per
        // division, a point 3 s older than the edge lands at 600 - 150 = 450.
        const int x = clampColumn(std::trunc(w - (right - p.t) / m_secondsPerDivision * kDivision), w);
        // Points sharing a column merge their extremes, so a short spike survives however many
        // buckets fall on one pixel.
        m_lo[x] = std::min(m_lo[x], p.min);
        m_hi[x] = std::max(m_hi[x], p.max);
    }
    QPen pen(traceColor(channel), 1);
    pen.setCosmetic(true);
    painter.setPen(pen);
    drawColumns(painter, scale, mean);
}

void WaveformView::paintSamples(QPainter &painter, int channel, double scale, double mean)
{
    if (channel >= m_values.size() || m_values.at(channel).size() < 2)
        return;
    const Range range = visibleRange(channel);
    if (range.isEmpty())
        return;
    const QList<double> &values = m_values.at(channel);
    const int w = width();
    const bool windowMode = m_windowSpan > 0.0;
    const double right = sampleTime(channel, values.size() - 1) - m_pan;
    const double span = double(range.last - range.first);
    auto xOf = [&](qsizetype k) {
        // Window mode spreads the samples evenly by index, from x = 0 for the first to the full
        // width for the last; the times only decided which samples are in the range. It divides by
        // span, which is 0 for a single sample.
        if (windowMode)
            return w * double(k - range.first) / span;
        return w - (right - sampleTime(channel, k)) / m_secondsPerDivision * kDivision;
    };

    QPen pen(traceColor(channel), 1);
    pen.setCosmetic(true);
    painter.setPen(pen);

    // Above three samples per pixel, only each column's extremes are drawn, which limits the work
    // to one stroke per column and keeps the peaks. At 600 px, 1800 samples still make a polyline
    // and 1801 make columns.
    if (range.count() > 3 * qsizetype(w)) {
        resetColumns(w);
        for (qsizetype k = range.first; k <= range.last; ++k) {
            const int x = clampColumn(std::trunc(xOf(k)), w);
            const double v = values.at(k);
            m_lo[x] = std::min(m_lo[x], v);
            m_hi[x] = std::max(m_hi[x], v);
        }
        drawColumns(painter, scale, mean);
        return;
    }
    // A single sample makes no line (and no x in window mode).
    if (range.count() < 2)
        return;
    m_polyline.resize(size_t(range.count()));
    for (qsizetype k = range.first; k <= range.last; ++k)
        m_polyline[size_t(k - range.first)] = QPointF(xOf(k), valueToY(values.at(k), scale, mean));
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.drawPolyline(m_polyline.data(), int(m_polyline.size()));
}

void WaveformView::paintLabels(QPainter &painter, double scale, double mean)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const int w = width();
    const int h = height();
    const double p = pixelsPerDivision();
    QFont font(tokens.monoFamily());
    font.setPixelSize(tokens.waveLabelPixelSize());
    painter.setFont(font);
    painter.setPen(tokens.textSecondary(m_dark));
    const QFontMetrics metrics(font);

    for (int k = 1; k <= rows(); ++k) {
        const double y = h - k * p;
        // The inverse of valueToY(). At height 300 with 50 px rows, the line k = 1 lies at y = 250
        // and reads the mean minus 2 divisions.
        const double value = m_centerOnMean ? (h / 2.0 - y) / p * scale + mean : k * scale;
        const QString text = formatAxisValue(value, scale);
        // Sits just above its grid line; the topmost line is at y = 0, where the text has to be
        // pushed down to stay inside.
        const int baseline = std::max(int(y) - 2, metrics.ascent() + 1);
        painter.drawText(w - metrics.horizontalAdvance(text) - 4, baseline, text);
    }

    const QString caption = m_pan <= 1e-12 ? tr("T-0 s") : formatDuration(-m_pan);
    // Time labels have to end before the caption in the bottom right corner, which names the time
    // at the right edge.
    const int rightLimit = w - metrics.horizontalAdvance(caption) - 4;
    const int columns = cols();
    int lastEnd = -1000;
    for (int k = 0; k <= columns + 1; ++k) {
        if (k == columns + 1) {
            painter.drawText(rect().adjusted(0, 0, -4, -4), Qt::AlignRight | Qt::AlignBottom,
                             caption);
            continue;
        }
        // Line k lies columns + 1 - k divisions left of the edge: with 10 columns, 1 s per
        // division and no pan, k = 0 reads "-11 s".
        double value = -m_pan - (columns + 1 - k) * m_secondsPerDivision;
        if (std::abs(value) < 1e-12)
            value = 0.0;
        const QString text = formatDuration(value);
        const int x = 2 + kDivision * k;
        const int advance = metrics.horizontalAdvance(text);
        // A label closer than 8 px to the previous one or to the caption is skipped. lastEnd
        // starts far to the left so that the first label passes the test.
        if (x >= lastEnd + 8 && x + advance <= rightLimit - 8) {
            painter.drawText(x, h - 4, text);
            lastEnd = x + advance;
        }
    }
}

void WaveformView::paintLegend(QPainter &painter)
{
    QFont font(QStringLiteral("monospace"));
    font.setPointSize(9);
    painter.setFont(font);
    int baseline = 14;
    for (int l = 0; l < slotCount(); ++l) {
        if (!isVisible(l))
            continue;
        const QString name = l < m_channelNames.size() ? m_channelNames.at(l)
                                                       : ChannelTag::idOf(l);
        // The newest raw value, even when the view is panned back, whereas pp and avg cover the
        // visible range.
        const double last = l < m_values.size() && !m_values.at(l).isEmpty()
            ? m_values.at(l).constLast()
            : 0.0;
        const WaveformStats s = visibleStats(l);
        const double average = s.count < 1 ? 0.0 : s.sum / s.count;
        const QString line = QStringLiteral("%1  %2%3  pp=%4  avg=%5")
                                 .arg(name, QString::number(last, 'f', 3), m_unit,
                                      QString::number(s.max - s.min, 'f', 3),
                                      QString::number(average, 'f', 3));
        painter.setPen(traceColor(l));
        painter.drawText(8, baseline, line);
        // Advances only for shown channels, so hidden ones leave no empty line.
        baseline += 15;
    }
}

void WaveformView::paintTimeBaseCaption(QPainter &painter)
{
    painter.setPen(ThemeTokens::instance().textSecondary(m_dark));
    const QString text = m_windowSpan > 0.0
        ? tr("%1s 窗口").arg(QString::number(m_windowSpan, 'g', 3))
        : tr("%1s/格").arg(QString::number(m_secondsPerDivision, 'g',
                                           QLocale::FloatingPointShortest));
    painter.drawText(rect().adjusted(0, 0, -8, -6), Qt::AlignRight | Qt::AlignTop, text);
}

void WaveformView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Dragging works from the position and pan at the press, so rounding does not add up over many
    // move events.
    m_dragStart = event->position().toPoint();
    m_panAtPress = m_pan;
}

void WaveformView::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    // The time covered by the first slot limits the pan for all channels. If that slot is empty,
    // the span is 0 and the view stays at the newest data.
    double span = 0.0;
    if (m_aggregated) {
        if (!m_points.isEmpty() && !m_points.constFirst().isEmpty())
            span = m_points.constFirst().constLast().t - m_points.constFirst().constFirst().t;
    } else if (!m_values.isEmpty() && !m_values.constFirst().isEmpty()) {
        const qsizetype n = m_values.constFirst().size();
        span = hasTimes(0) ? m_times.constFirst().constLast() - m_times.constFirst().constFirst()
                           : (n - 1) * m_sampleInterval;
    }
    // Dragging to the right goes back in time: 100 px at 1 s per division adds 2 s to the pan.
    const double wanted = m_panAtPress
        + (event->position().x() - m_dragStart.x()) / kDivision * m_secondsPerDivision;
    m_pan = std::max(0.0, std::min(wanted, span));
    update();
}

void WaveformView::mouseDoubleClickEvent(QMouseEvent *)
{
    setTimeBase(1.0);
    m_pan = 0.0;
    // setTimeBase() does not repaint when the base is already 1 s, but the pan may still have
    // changed.
    update();
}

void WaveformView::wheelEvent(QWheelEvent *event)
{
    // Wheel up halves the time base and so zooms in. setTimeBase() clamps the result: 0.015625
    // goes to 0.01, and the next step out leads to 0.02.
    if (event->angleDelta().y() > 0)
        setTimeBase(m_secondsPerDivision * 0.5);
    else
        setTimeBase(m_secondsPerDivision * 2.0);
    // Accepting the event keeps a scrolling parent from moving at the same time.
    event->accept();
}
