/*
 * Paints a column of track rows purely from values pushed in by its setters, keeping no layout of
 * its own between paints. A setter stores its value and schedules a repaint, and paintEvent then
 * works out rows, colours and texts afresh. For the state of a row it asks shownState, which
 * prefers the issued states and falls back on the plan through currentSegment. Plan, playhead and
 * issued states may therefore arrive in any order.
 */
#include "TrackRail.h"

#include "ThemeTokens.h"
#include "TimelineStyles.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace {

// In pixels. Row positions, the row clip and the header's bottom line all build on this value, so
// the first row starts right under the header at scroll offset 0.
constexpr int HeaderHeight = 24;

} // namespace

TrackRail::TrackRail(QWidget *parent)
    : QWidget(parent)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    setMinimumWidth(tokens.railMinWidth());
    setMaximumWidth(tokens.railMaxWidth());
    // Fixed makes a layout take the width from sizeHint, while the height grows with the space
    // available; the 320 there is only a preference.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

QSize TrackRail::sizeHint() const
{
    return QSize(ThemeTokens::instance().railWidth(), 320);
}

// Issued states outlive a change of plan: they are keyed by channel id, so a track of the new plan
// on the same channel goes on showing its issued state until clearIssuedStates.
void TrackRail::setPlan(const Timeline::Plan &newPlan)
{
    plan = newPlan;
    update();
}

void TrackRail::setDeviceName(const QString &name)
{
    deviceName = name;
    update();
}

void TrackRail::setPlayhead(double seconds)
{
    playhead = seconds;
    update();
}

void TrackRail::setScrollOffset(int offset)
{
    if (offset == scrollOffset)
        return;
    scrollOffset = offset;
    update();
}

void TrackRail::setDark(bool on)
{
    dark = on;
    update();
}

void TrackRail::setIssuedState(const QString &channelId, bool on)
{
    issuedStates.insert(channelId, on);
    update();
}

void TrackRail::clearIssuedStates()
{
    if (issuedStates.isEmpty())
        return;
    issuedStates.clear();
    update();
}

int TrackRail::shownState(int track) const
{
    if (track < 0 || track >= plan.tracks.size())
        return -1;
    const auto issued = issuedStates.constFind(plan.tracks.at(track).channelId);
    if (issued != issuedStates.constEnd())
        return *issued ? 1 : 0;
    const int segment = currentSegment(track);
    return segment < 0 ? -1 : plan.tracks.at(track).segments.at(segment).isOn() ? 1 : 0;
}

int TrackRail::currentSegment(int track) const
{
    if (track < 0 || track >= plan.tracks.size())
        return -1;
    const QList<Timeline::Segment> &segments = plan.tracks.at(track).segments;
    if (segments.isEmpty())
        return -1;
    // Segments are half-open: with 0–2 s and 2–5 s, a playhead of 2.0 gives index 1, while 5.0
    // matches none and falls through to 0. A negative playhead, the initial value, skips the
    // search.
    if (playhead >= 0.0) {
        for (int j = 0; j < segments.size(); ++j) {
            if (segments.at(j).start <= playhead && playhead < segments.at(j).end)
                return j;
        }
    }
    return 0;
}

void TrackRail::changeEvent(QEvent *event)
{
    // The texts are translated while painting, so a repaint is all a new language needs.
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        update();
}

void TrackRail::paintHeader(QPainter &painter) const
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    painter.fillRect(QRect(0, 0, width(), HeaderHeight), tokens.surfaceSunken(dark));
    painter.setPen(tokens.border(dark));
    painter.drawLine(0, HeaderHeight, width(), HeaderHeight);
    painter.setFont(TimelineStyles::pixelFont(font(), 12));
    painter.setPen(tokens.textSecondary(dark));
    painter.drawText(QRect(12, 0, width() - 24, HeaderHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     tr("轨道 / 设备"));
}

void TrackRail::paintEvent(QPaintEvent *)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    QPainter painter(this);
    painter.fillRect(rect(), tokens.surface(dark));
    paintHeader(painter);
    painter.setPen(tokens.border(dark));
    painter.drawLine(width() - 1, 0, width() - 1, height());

    if (plan.tracks.isEmpty()) {
        painter.setFont(TimelineStyles::pixelFont(font(), 14));
        painter.setPen(tokens.textSecondary(dark));
        // Three lines of 14 px fit the 60 px box; a longer translation gets
        // the lines it needs instead of losing its last one.
        const QString text = tr("未选中在线设备。请先在设备页连接设备。");
        const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
        QRect box(12, 40, width() - 24, 60);
        box.setHeight(std::max(box.height(), painter.boundingRect(box, flags, text).height()));
        painter.drawText(box, flags, text);
        return;
    }

    const int lane = tokens.laneHeight();
    const QFont idFont = TimelineStyles::pixelFont(font(), 14, 600);
    const QFont smallFont = TimelineStyles::pixelFont(font(), 12);
    const QString device = deviceName.isEmpty() ? QStringLiteral("—") : deviceName;
    // The width matches the rectangle the line is drawn in below, 28 px in from the left and 12 px
    // from the right.
    const QString deviceLine = QFontMetrics(smallFont).elidedText(device, Qt::ElideRight, width() - 40);
    // Every row carries the same device line, so a single drawn row is enough to settle the
    // tooltip.
    bool anyRow = false;

    painter.setClipRect(0, HeaderHeight, width(), height() - HeaderHeight);
    for (int i = 0; i < plan.tracks.size(); ++i) {
        // With a lane of 40 and an offset of 50, row 0 starts at -26, ends above the header's edge
        // and is skipped; row 1 starts at 14 and is drawn, its top cut off by the clip.
        const int y = HeaderHeight + i * lane - scrollOffset;
        if (y + lane < HeaderHeight || y > height())
            continue;
        anyRow = true;
        if (i % 2 == 1)
            painter.fillRect(QRect(0, y, width(), lane), tokens.surfaceSunken(dark));

        const int state = shownState(i);

        painter.setPen(Qt::NoPen);
        painter.setBrush(state < 0    ? tokens.border(dark)
                         : state == 1 ? tokens.onBorder(dark)
                                      : tokens.offBorder(dark));
        painter.drawEllipse(QRect(12, y + lane / 2 - 4, 8, 8));

        painter.setFont(idFont);
        painter.setPen(tokens.text(dark));
        painter.drawText(QRect(28, y + 3, width() - 96, 20), Qt::AlignLeft | Qt::AlignVCenter,
                         plan.tracks.at(i).channelId);

        painter.setFont(smallFont);
        painter.setPen(tokens.textSecondary(dark));
        const QString stateText = state < 0 ? QStringLiteral("—") : state == 1 ? tr("通电") : tr("断电");
        painter.drawText(QRect(width() - 64, y + 3, 52, 20), Qt::AlignRight | Qt::AlignVCenter, stateText);
        painter.drawText(QRect(28, y + 19, width() - 40, 16), Qt::AlignLeft | Qt::AlignTop, deviceLine);
    }
    // The header lies outside the row clip, so clipping ends first. It is painted again because
    // its bottom line falls on the first clipped pixel row, where a shaded row may have covered
    // it.
    painter.setClipping(false);
    paintHeader(painter);

    // The full name goes into the tooltip when the rows had to shorten it.
    if (anyRow)
        setToolTip(deviceLine != device ? device : QString());
}
