/*
 * Shows a plan as one lane per track with a bar per segment, and turns mouse input into signals
 * and edits of its own copy of the plan. laneAt and segmentAt turn a position into indices;
 * segmentRect and handleRect turn indices into the rectangles that both painting and hit testing
 * use. A left press selects and prepares a drag, moves beyond the threshold run dragTo, and the
 * release ends it. Drags change the copy and report it with segmentChanged, while adding and
 * deleting are only requested. An index of -1 means no selection or no hover.
 */
#include "TimelineEditor.h"

#include "ThemeTokens.h"
#include "TimelineStyles.h"
#include "TimelineScale.h"

#include <QEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

using TimelineScale::Origin;
using TimelineScale::toPixel;

namespace {

// Movement in whole pixels (|dx| + |dy|) after which a press becomes a drag.
constexpr int DragThreshold = 4;
constexpr int HandleWidth = 6;
constexpr int HandleHeight = 18;
constexpr int HandleGrab = 3; // the grab area reaches this far beyond the drawn handle

} // namespace

TimelineEditor::TimelineEditor(QWidget *parent)
    : QWidget(parent)
    , laneHeight(ThemeTokens::instance().laneHeight())
    , barHeight(ThemeTokens::instance().segmentHeight())
    , barGap(ThemeTokens::instance().segmentGap())
{
    // Hover feedback needs move events without a pressed button, which Qt sends only with tracking
    // on.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMinimumHeight(laneHeight);
}

void TimelineEditor::setPlan(const Timeline::Plan &plan)
{
    currentPlan = plan;
    // A selection on a track that the new plan lacks is cleared, without emitting segmentSelected.
    if (selTrack >= trackCount() || selSegment < 0) {
        selTrack = -1;
        selSegment = -1;
    }
    update();
}

void TimelineEditor::setSelection(int track, int segment)
{
    selTrack = track;
    selSegment = segment;
    update();
}

void TimelineEditor::setPlayhead(double seconds)
{
    playheadSeconds = seconds;
    update();
}

void TimelineEditor::setSnapStep(double seconds)
{
    // snappedTimeAt divides by the step, so zero, negative values and NaN fall back to 0.1.
    snap = seconds > 0.0 ? seconds : 0.1;
    update();
}

void TimelineEditor::setScale(double secondsPerPixel, double minSeconds)
{
    // The negated comparisons also turn a NaN into the limit.
    scale = !(secondsPerPixel > 0.0001) ? 0.0001 : secondsPerPixel;
    minimumSeconds = !(minSeconds > 0.0) ? 0.0 : minSeconds;
    update();
}

void TimelineEditor::setZoomPercent(int percent)
{
    // This is only the percentage from which the next wheel step starts; drawing follows scale,
    // which setScale sets.
    zoom = std::clamp(percent, 50, 200);
    update();
}

void TimelineEditor::setDark(bool on)
{
    dark = on;
    update();
}

void TimelineEditor::setMenuRunner(MenuRunner runner)
{
    menuRunner = std::move(runner);
}

int TimelineEditor::contentWidth(int minimumWidth) const
{
    const double span = std::max(currentPlan.duration(), minimumSeconds);
    // Computed as a double and capped before the cast, because a long plan at a fine scale may
    // exceed the range of int. A 10 s span at 0.05 s per pixel gives 200 + 2 * Origin.
    const double width = std::ceil(span / scale) + 2 * Origin;
    const int capped = width < QWIDGETSIZE_MAX ? int(width) : QWIDGETSIZE_MAX;
    return std::max(minimumWidth, capped);
}

int TimelineEditor::contentHeight(int minimumHeight) const
{
    return std::max(minimumHeight, trackCount() * laneHeight);
}

double TimelineEditor::xForTime(double seconds) const
{
    return seconds / scale + Origin;
}

double TimelineEditor::timeAt(double x) const
{
    return std::max(0.0, (x - Origin) * scale);
}

double TimelineEditor::snappedTimeAt(double x) const
{
    // With a step of 0.1, 1.27 s becomes 1.3 s.
    return std::round(timeAt(x) / snap) * snap;
}

int TimelineEditor::laneAt(int y) const
{
    // Tested before dividing: integer division rounds toward zero, so a small negative y would
    // count as lane 0.
    if (y < 0)
        return -1;
    const int lane = y / laneHeight;
    return lane < trackCount() ? lane : -1;
}

QRect TimelineEditor::segmentRect(int track, int segment) const
{
    if (track < 0 || track >= trackCount())
        return {};
    const QList<Timeline::Segment> &segments = currentPlan.tracks.at(track).segments;
    if (segment < 0 || segment >= segments.size())
        return {};
    const Timeline::Segment &s = segments.at(segment);
    // Each bar gives up half the gap at both ends, so two adjoining segments are one gap apart. An
    // odd gap loses 1 px to integer division.
    const int left = toPixel(xForTime(s.start)) + barGap / 2;
    const int right = toPixel(xForTime(s.end)) - barGap / 2;
    const int top = track * laneHeight + (laneHeight - barHeight) / 2;
    return QRect(left, top, std::max(2, right - left), barHeight);
}

int TimelineEditor::segmentAt(int lane, const QPoint &point) const
{
    if (lane < 0 || lane >= trackCount())
        return -1;
    const int count = int(currentPlan.tracks.at(lane).segments.size());
    for (int i = 0; i < count; ++i) {
        // The 1 px margin can make the hit areas of close bars overlap; the segment with the lower
        // index then wins.
        if (segmentRect(lane, i).adjusted(-1, -1, 1, 1).contains(point))
            return i;
    }
    return -1;
}

// Centred on the bar's edge, half inside and half outside. The right edge is left + width because
// QRect::right() is one pixel less.
QRect TimelineEditor::handleRect(int track, int segment, bool right) const
{
    const QRect bar = segmentRect(track, segment);
    if (bar.isNull())
        return {};
    const int edge = right ? bar.left() + bar.width() : bar.left();
    const int centre = bar.top() + bar.height() / 2;
    return QRect(edge - HandleWidth / 2, centre - HandleHeight / 2, HandleWidth, HandleHeight);
}

// The drawn 6 x 18 px handle becomes a 12 x 24 px target. A segment that does not exist gives a
// null rectangle, which contains no point.
QRect TimelineEditor::leftHandleRect(int track, int segment) const
{
    const QRect handle = handleRect(track, segment, false);
    return handle.isNull() ? handle : handle.adjusted(-HandleGrab, -HandleGrab, HandleGrab, HandleGrab);
}

QRect TimelineEditor::rightHandleRect(int track, int segment) const
{
    const QRect handle = handleRect(track, segment, true);
    return handle.isNull() ? handle : handle.adjusted(-HandleGrab, -HandleGrab, HandleGrab, HandleGrab);
}

QString TimelineEditor::segmentLabel(const Timeline::Segment &segment) const
{
    return (segment.isOn() ? tr("通电") : tr("断电")) + QStringLiteral(" · ")
        + QString::number(std::max(0.0, segment.end - segment.start), 'f', 1) + QStringLiteral(" s");
}

// The 2 px strip at the left end of an on bar, clipped to the bar's rounded shape.
QPainterPath TimelineEditor::onStrip(const QRect &bar, double radius)
{
    QPainterPath pill;
    pill.addRoundedRect(QRectF(bar), radius, radius);
    QPainterPath strip;
    strip.addRect(QRectF(bar.left(), bar.top(), 2, bar.height()));
    return pill.intersected(strip);
}

// The cases differ by width. From 2 * radius + 2 up, 22 px for a radius of 10, the left end has
// one shape, so the ready-made strip is only moved into place. Narrower bars get a strip cut from
// their own outline, since addRoundedRect limits the radius to half the width.
void TimelineEditor::paintOnStrip(QPainter &painter, const QRect &bar, double radius, const QPainterPath &wideStrip,
                                  const QColor &color)
{
    if (bar.width() >= 2 * radius + 2) {
        painter.fillPath(wideStrip.translated(bar.topLeft()), color);
    } else if (bar.width() <= 2) {
        // The strip is the whole bar.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(bar), radius, radius);
    } else {
        painter.fillPath(onStrip(bar, radius), color);
    }
}

bool TimelineEditor::hasSegments() const
{
    return std::any_of(currentPlan.tracks.cbegin(), currentPlan.tracks.cend(),
                       [](const Timeline::Track &t) { return !t.segments.isEmpty(); });
}

void TimelineEditor::mousePressEvent(QMouseEvent *event)
{
    if (!isEnabled())
        return;
    const QPoint point = event->position().toPoint();
    const int lane = laneAt(int(event->position().y()));
    const int segment = segmentAt(lane, point);

    if (event->button() == Qt::RightButton) {
        if (segment >= 0)
            openContextMenu(lane, segment, event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;

    if (segment < 0) {
        selTrack = -1;
        selSegment = -1;
        drag = NoDrag;
        emit segmentSelected(-1, -1);
    } else {
        selTrack = lane;
        selSegment = segment;
        emit segmentSelected(lane, segment);
        // The press only prepares the drag; dragging stays false until mouseMoveEvent sees enough
        // movement, so a plain click never changes the plan.
        dragTrack = lane;
        dragSegment = segment;
        dragging = false;
        pressPoint = point;
        // The left handle is tested first and wins where both overlap. On a bar 10 px wide
        // starting at x = 100 the targets cover 94 to 105 and 104 to 115, so 104 and 105 drag the
        // left edge.
        if (leftHandleRect(lane, segment).contains(pressPoint))
            drag = DragLeftEdge;
        else if (rightHandleRect(lane, segment).contains(pressPoint))
            drag = DragRightEdge;
        else
            drag = DragBody;
    }
    update();
}

void TimelineEditor::openContextMenu(int lane, int segment, const QPoint &globalPos)
{
    QMenu menu(this);
    QAction *adjust = menu.addAction(tr("调整片段"));
    QAction *remove = menu.addAction(tr("移除片段"));
    // The runner stands in for exec when one is set. exec returns null for a dismissed menu, which
    // matches neither action, so no signal follows.
    QAction *chosen = menuRunner ? menuRunner(menu, globalPos) : menu.exec(globalPos);
    if (chosen == adjust)
        emit segmentEditRequested(lane, segment);
    else if (chosen == remove)
        emit segmentDeleteRequested(lane, segment);
}

void TimelineEditor::mouseReleaseEvent(QMouseEvent *event)
{
    Q_UNUSED(event);
    // Remembered before the reset: dragFinished goes out only if the movement passed the
    // threshold, and its receivers find the drag state already cleared.
    const bool wasDragging = dragging;
    dragging = false;
    drag = NoDrag;
    update();
    if (wasDragging)
        emit dragFinished(dragTrack, dragSegment);
}

// The base class is not called, as its version would pass the second press on to mousePressEvent.
// A double click on a bar asks for that segment to be edited; one on an empty part of a lane asks
// for a new segment at the unsnapped time.
void TimelineEditor::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !isEnabled())
        return;
    const int lane = laneAt(int(event->position().y()));
    if (lane < 0)
        return;
    const int segment = segmentAt(lane, event->position().toPoint());
    if (segment >= 0)
        emit segmentEditRequested(lane, segment);
    else
        emit segmentAddRequested(lane, timeAt(event->position().x()));
}

void TimelineEditor::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton) || drag == NoDrag) {
        updateHover(event->position().toPoint());
        return;
    }
    if (!dragging) {
        const QPoint delta = event->position().toPoint() - pressPoint;
        // Tolerates a shaky click: 2 px right and 1 px down add up to 3 and start nothing, 2 and 2
        // reach 4 and start the drag.
        if (delta.manhattanLength() < DragThreshold)
            return;
        dragging = true;
        // Sent once per drag and before the first segmentChanged, so a receiver can keep the state
        // from before the edit.
        emit dragStarted(dragTrack, dragSegment);
    }
    dragTo(event->position().x());
}

void TimelineEditor::dragTo(double x)
{
    // The plan may have been replaced since the press, so the track index is checked again.
    if (dragTrack < 0 || dragTrack >= trackCount())
        return;
    Timeline::Track &track = currentPlan.tracks[dragTrack];
    const double t = snappedTimeAt(x);
    switch (drag) {
    case DragLeftEdge:
        // moveBoundary ignores index 0, so a track's first segment keeps its start.
        track.moveBoundary(dragSegment, t, snap);
        break;
    case DragRightEdge:
        track.moveBoundary(dragSegment + 1, t, snap);
        break;
    case DragBody:
        if (dragSegment >= 0 && dragSegment < track.segments.size())
            track.moveSegment(dragSegment, t - track.segments.at(dragSegment).start, snap);
        break;
    }
    emit segmentChanged(dragTrack, dragSegment);
    update();
}

void TimelineEditor::wheelEvent(QWheelEvent *event)
{
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (mods & Qt::ControlModifier) {
        // One step up multiplies by 1 / 0.9 and one down by 0.9, so the two cancel apart from
        // rounding: 100 becomes 111, and 111 * 0.9 = 99.9 rounds back to 100. The editor only asks
        // for the zoom; its scale changes when setScale is called.
        const double factor = event->angleDelta().y() > 0 ? 1.0 / 0.9 : 0.9;
        zoom = std::clamp(int(std::lround(zoom * factor)), 50, 200);
        update();
        emit zoomRequested(zoom);
        event->accept();
    } else if (mods & Qt::ShiftModifier) {
        emit horizontalScrollRequested(-event->angleDelta().y());
        event->accept();
    } else {
        // Ignored events go on to the parent, which can then scroll vertically.
        event->ignore();
    }
}

void TimelineEditor::updateHover(const QPoint &point)
{
    const int lane = laneAt(point.y());
    const int segment = segmentAt(lane, point);
    const int track = segment >= 0 ? lane : -1;
    // Decides only about the repaint. Cursor and tooltip are set on each move, since the cursor
    // also changes within one bar, between its edges and its body.
    const bool changed = track != hovTrack || segment != hovSegment;
    hovTrack = track;
    hovSegment = segment;

    if (segment < 0) {
        setCursor(Qt::ArrowCursor);
        setToolTip(QString());
    } else {
        const bool onEdge = leftHandleRect(track, segment).contains(point)
            || rightHandleRect(track, segment).contains(point);
        setCursor(onEdge ? Qt::SplitHCursor : Qt::SizeAllCursor);
        const Timeline::Segment &s = currentPlan.tracks.at(track).segments.at(segment);
        QString tip = segmentLabel(s);
        if (!s.note.isEmpty())
            tip += QLatin1Char('\n') + s.note;
        setToolTip(tip);
    }
    if (changed)
        update();
}

void TimelineEditor::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    if (hovTrack < 0 && hovSegment < 0)
        return;
    hovTrack = -1;
    hovSegment = -1;
    setToolTip(QString());
    update();
}

void TimelineEditor::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        update();
}

// Lanes, grid lines and bars outside the exposed rectangle are skipped, so a partial repaint of a
// long plan stays cheap. Later layers cover earlier ones, so the order matters: the playhead comes
// last to lie over the bars.
void TimelineEditor::paintEvent(QPaintEvent *event)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const QRect exposed = event->rect();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(exposed, tokens.surface(dark));

    if (currentPlan.tracks.isEmpty()) {
        painter.setFont(TimelineStyles::pixelFont(font(), 14));
        painter.setPen(tokens.textSecondary(dark));
        painter.drawText(rect().adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap,
                         tr("未选中在线设备。请先在设备页连接设备。"));
        return;
    }

    const int lane = laneHeight;
    const int tracks = trackCount();
    const int lanesBottom = tracks * lane;

    // Lanes: odd ones sunken, each with a 1 px line on its bottom row.
    for (int i = 0; i < tracks; ++i) {
        const QRect laneRect(0, i * lane, width(), lane);
        if (!laneRect.intersects(exposed))
            continue;
        if (i % 2 == 1)
            painter.fillRect(laneRect, tokens.surfaceSunken(dark));
        painter.fillRect(QRect(0, laneRect.bottom(), width(), 1), tokens.border(dark));
    }

    // Grid: whole-pixel 1 px lines, so that antialiasing does not smear them.
    const double step = TimelineScale::tickStep(scale);
    const double limit = std::max(currentPlan.duration(), minimumSeconds) + step;
    // Starts at the last tick at or before the exposed left edge: with a step of 1 s and 7.3 s at
    // that edge, k starts at 7.
    const int firstTick = std::max(0, int(std::floor(timeAt(exposed.left()) / step)));
    for (int k = firstTick;; ++k) {
        const double t = k * step;
        if (t > limit)
            break;
        const int x = toPixel(xForTime(t));
        if (x > exposed.right() + 1)
            break;
        if (x < 0 || x > width())
            continue;
        painter.fillRect(QRect(x, 0, 1, lanesBottom), tokens.gridMinor(dark));
    }

    if (!hasSegments()) {
        // Between 220 and 420 px wide, leaving 24 px at each side where it can: a 400 px editor
        // gives 352.
        const int cardWidth = std::max(220, std::min(width() - 48, 420));
        const int cardHeight = 128;
        QRect area = rect();
        // The card needs 128 px plus 8 above and below; with less room under the lanes it is
        // centred in the whole widget and may lie over them.
        if (height() - lanesBottom >= 144)
            area = QRect(0, lanesBottom, width(), height() - lanesBottom);
        QRect card(0, 0, cardWidth, cardHeight);
        card.moveCenter(area.center());
        painter.setPen(QPen(tokens.border(dark), 1, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        painter.setFont(TimelineStyles::pixelFont(font(), 16, 600));
        painter.setPen(tokens.text(dark));
        painter.drawText(QRect(card.left(), card.top() + 18, card.width(), 26), Qt::AlignCenter,
                         tr("还没有片段"));
        painter.setFont(TimelineStyles::pixelFont(font(), 14));
        painter.setPen(tokens.textSecondary(dark));
        painter.drawText(QRect(card.left() + 12, card.top() + 54, card.width() - 24, 22), Qt::AlignCenter,
                         tr("双击轨道空白处插入片段"));
        painter.drawText(QRect(card.left() + 12, card.top() + 82, card.width() - 24, 22), Qt::AlignCenter,
                         tr("或从「方案库」载入现成方案"));
    }

    const QFont labelFont = TimelineStyles::pixelFont(font(), 12);
    const QFontMetrics metrics(labelFont);
    painter.setFont(labelFont);
    const double radius = barHeight / 2.0;
    const bool dragInProgress = drag != NoDrag && dragging;
    const QColor onFill = tokens.onFill(dark);
    const QColor onBorder = tokens.onBorder(dark);
    const QColor offFill = tokens.offFill(dark);
    const QColor offBorder = tokens.offBorder(dark);
    QColor onText = tokens.text(dark);
    QColor offText = tokens.textSecondary(dark);
    if (!isEnabled()) {
        onText.setAlphaF(0.38f);
        offText.setAlphaF(0.38f);
    }
    // The strip of every bar wider than its two rounded ends has one shape.
    const QPainterPath wideStrip = onStrip(QRect(0, 0, 4 * barHeight, barHeight), radius);
    QPen offPen(offBorder, 1);
    offPen.setDashPattern({3, 3});
    // The selection outline reaches 3 px beyond a bar.
    const QRect reach = exposed.adjusted(-4, -4, 4, 4);

    for (int i = 0; i < tracks; ++i) {
        const QRect laneRect(0, i * lane, width(), lane);
        if (!laneRect.intersects(reach))
            continue;
        const QList<Timeline::Segment> &segments = currentPlan.tracks.at(i).segments;
        for (int j = 0; j < segments.size(); ++j) {
            const QRect bar = segmentRect(i, j);
            if (!bar.intersects(reach))
                continue;
            const Timeline::Segment &s = segments.at(j);
            const bool on = s.isOn();
            QColor fill = on ? onFill : offFill;
            QPen pen = on ? QPen(onBorder, 1) : offPen;
            // The hover stays fixed during a drag, since mouseMoveEvent then skips updateHover, so
            // this also marks the bar being dragged.
            if (i == hovTrack && j == hovSegment) {
                pen.setColor(pen.color().lighter(108));
                if (dragInProgress)
                    fill = fill.darker(112);
            }
            // Half a pixel inwards puts the 1 px outline on pixel centres and keeps it inside the
            // bar.
            const QRectF barF = QRectF(bar).adjusted(0.5, 0.5, -0.5, -0.5);
            painter.setPen(pen);
            painter.setBrush(fill);
            painter.drawRoundedRect(barF, radius, radius);

            if (on)
                paintOnStrip(painter, bar, radius, wideStrip, onBorder);

            // 6 px are kept free at each end; bars of 12 px or less get no label.
            const int labelWidth = bar.width() - 12;
            if (labelWidth > 0) {
                const QString label = metrics.elidedText(segmentLabel(s), Qt::ElideRight, labelWidth);
                if (!label.isEmpty()) {
                    painter.setPen(on ? onText : offText);
                    painter.drawText(bar.adjusted(6, 0, -6, 0), Qt::AlignLeft | Qt::AlignVCenter, label);
                }
            }

            if (i == selTrack && j == selSegment) {
                const QColor accent = tokens.accent(dark);
                painter.setPen(QPen(accent, 2));
                painter.setBrush(Qt::NoBrush);
                painter.drawRoundedRect(QRectF(bar).adjusted(-2, -2, 2, 2), radius + 2, radius + 2);
                painter.setPen(Qt::NoPen);
                painter.setBrush(accent);
                painter.drawRoundedRect(handleRect(i, j, false), 3, 3);
                painter.drawRoundedRect(handleRect(i, j, true), 3, 3);
            }
        }
    }

    // A negative time means no playhead. The line ends with the last lane.
    if (playheadSeconds >= 0.0) {
        const int x = toPixel(xForTime(playheadSeconds));
        painter.fillRect(QRect(x, 0, 1, lanesBottom), tokens.playhead(dark));
    }
}
