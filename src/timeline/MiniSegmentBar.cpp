/*
 * Paints a fixed-size pill for one segment state and reports activation by mouse or keyboard
 * through a callback. The setters store the state and schedule a repaint, and paintEvent() derives
 * the colours, the dash and the focus ring from that state and the theme tokens. Hover is not
 * stored: entering and leaving only trigger a repaint, which asks underMouse().
 */
#include "MiniSegmentBar.h"

#include "ThemeTokens.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

MiniSegmentBar::MiniSegmentBar(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(48, 32);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void MiniSegmentBar::setSegment(bool hasSegment, bool isOn)
{
    shown = hasSegment;
    on = isOn;
    update();
}

void MiniSegmentBar::setDark(bool isDark)
{
    dark = isDark;
    update();
}

void MiniSegmentBar::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing outside the widget cancels the click, as with an ordinary button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClicked)
        onClicked();
}

void MiniSegmentBar::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) && onClicked) {
        onClicked();
        return;
    }
    // Other keys go to the base class, so that parents can still handle them.
    QWidget::keyPressEvent(event);
}

void MiniSegmentBar::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    update();
}

void MiniSegmentBar::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    update();
}

void MiniSegmentBar::paintEvent(QPaintEvent *)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    QColor fill = tokens.surfaceSunken(dark);
    QColor outline = tokens.border(dark);
    if (shown) {
        fill = on ? tokens.onFill(dark) : tokens.offFill(dark);
        outline = on ? tokens.onBorder(dark) : tokens.offBorder(dark);
    }
    if (underMouse())
        outline = outline.lighter(108);
    QPen pen(outline, 1);
    // The dashed outline marks an off segment, so the state does not rest on colour alone.
    if (shown && !on)
        pen.setDashPattern({3, 3});
    painter.setPen(pen);
    painter.setBrush(fill);
    // In the 48 x 32 widget the 28 x 8 pill starts at (10, 12).
    const QRectF pill((width() - 28) / 2, (height() - 8) / 2, 28, 8);
    // The half-pixel inset keeps the 1 px pen inside the pill's rectangle.
    painter.drawRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);

    if (hasFocus()) {
        painter.setPen(QPen(tokens.accent(dark), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
}
