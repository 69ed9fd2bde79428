/*
 * Draws ticks, labels and the playhead marker for a time axis whose zero lies Origin pixels from
 * the left when unscrolled. xForTime and timeAt hold the one mapping that painting and mouse
 * handling share; it depends on the scale and the scroll offset set from outside. A left press or
 * drag only emits scrubRequested: the marker moves when the owner answers with setPlayhead.
 */
#include "TimeRuler.h"

#include "ThemeTokens.h"
#include "TimelineScale.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

using TimelineScale::Origin;
using TimelineScale::toPixel;

namespace {

constexpr int RulerHeight = 24;
constexpr int TickHeight = 6;
constexpr int LabelHalfWidth = 40;

} // namespace

TimeRuler::TimeRuler(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(RulerHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

QSize TimeRuler::sizeHint() const
{
    return QSize(400, RulerHeight);
}

void TimeRuler::setMinSeconds(double seconds)
{
    // The negated comparison also sends a NaN to 0.
    minimumSeconds = !(seconds > 0.0) ? 0.0 : seconds;
    update();
}

void TimeRuler::setSecondsPerPixel(double secondsPerPixel)
{
    // Keeps the scale positive, since xForTime divides by it; a NaN becomes 0.0001 as well.
    scale = !(secondsPerPixel > 0.0001) ? 0.0001 : secondsPerPixel;
    update();
}

void TimeRuler::setPlayhead(double seconds)
{
    playhead = seconds;
    update();
}

void TimeRuler::setScrollOffset(int offset)
{
    if (offset == scrollOffset)
        return;
    scrollOffset = offset;
    update();
}

void TimeRuler::setScrubEnabled(bool enabled)
{
    scrubEnabled = enabled;
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TimeRuler::setDark(bool on)
{
    dark = on;
    update();
}

double TimeRuler::xForTime(double seconds) const
{
    // At 0.05 s per pixel and a scroll offset of 50, 10 s lies at 200 + Origin - 50.
    return seconds / scale + Origin - scrollOffset;
}

double TimeRuler::timeAt(double x) const
{
    return std::max(0.0, (scrollOffset + x - Origin) * scale);
}

void TimeRuler::mousePressEvent(QMouseEvent *event)
{
    if (scrubEnabled && event->button() == Qt::LeftButton)
        emit scrubRequested(timeAt(event->position().x()));
}

void TimeRuler::mouseMoveEvent(QMouseEvent *event)
{
    // A move event names no single button, so the held ones are tested.
    if (scrubEnabled && (event->buttons() & Qt::LeftButton))
        emit scrubRequested(timeAt(event->position().x()));
}

void TimeRuler::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        update();
}

void TimeRuler::paintEvent(QPaintEvent *)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    QPainter painter(this);
    const int w = width();
    const int h = height();
    painter.fillRect(rect(), tokens.surfaceSunken(dark));
    painter.setPen(tokens.border(dark));
    painter.drawLine(0, h - 1, w, h - 1);

    QFont mono(tokens.monoFamily());
    mono.setPixelSize(12);
    painter.setFont(mono);

    const double step = TimelineScale::tickStep(scale);
    const double limit = std::max((scrollOffset + w - Origin) * scale, minimumSeconds) + step;
    // Ticks left of the visible part are skipped without being visited.
    const int firstTick = std::max(0, int(std::floor(timeAt(-LabelHalfWidth) / step)));
    // Ticks are k * step rather than a running sum, so rounding errors do not add up. A tick up to
    // 40 px outside either side is still drawn, because half of its 80 px label may reach in.
    for (int k = firstTick;; ++k) {
        const double t = k * step;
        if (t > limit)
            break;
        const int x = toPixel(xForTime(t));
        if (x > w + LabelHalfWidth)
            break;
        if (x < -LabelHalfWidth)
            continue;
        painter.setPen(tokens.border(dark));
        painter.drawLine(x, h - TickHeight, x, h - 1);
        painter.setPen(tokens.textSecondary(dark));
        // Six significant digits without trailing zeros, such as 0.5s or 10s.
        painter.drawText(QRect(x - LabelHalfWidth, 0, 2 * LabelHalfWidth, h - TickHeight), Qt::AlignCenter,
                         QString::number(t, 'g', 6) + QLatin1Char('s'));
    }

    if (playhead >= 0.0) {
        const int x = toPixel(xForTime(playhead));
        // The marker reaches 4 px to each side, so one just outside the edge can still show in
        // part.
        if (x >= -8 && x <= w + 8) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(tokens.playheadMarker(dark));
            const QPoint triangle[] = {QPoint(x - 4, 0), QPoint(x + 4, 0), QPoint(x, TickHeight)};
            painter.drawPolygon(triangle, 3);
            painter.setPen(tokens.playhead(dark));
            painter.drawLine(x, TickHeight, x, h - 2);
        }
    }
}
