/*
 * Paints a two-state switch over QAbstractButton, which holds the checked, pressed and focus
 * state. paintEvent reads that state and the theme colours afresh, so a change needs only
 * update(). The track radius and thumb positions are written for the fixed 42 by 22 size and must
 * change with it.
 */
#include "SwitchToggle.h"

#include "ThemeTokens.h"

#include <QPainter>

namespace {
constexpr int kWidth = 42;
constexpr int kHeight = 22;
} // namespace

SwitchToggle::SwitchToggle(QWidget *parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(kWidth, kHeight);
}

void SwitchToggle::setDark(bool value)
{
    if (dark == value)
        return;
    dark = value;
    update();
}

QSize SwitchToggle::sizeHint() const
{
    return QSize(kWidth, kHeight);
}

// The hover shade depends on the mouse, so entering and leaving repaint.
void SwitchToggle::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    update();
}

void SwitchToggle::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    update();
}

void SwitchToggle::paintEvent(QPaintEvent *)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.38);

    const bool on = isChecked();
    QColor track = on ? tokens.accent(dark) : tokens.surfaceSunken(dark);
    if (underMouse())
        track = track.lighter(108);
    if (isDown())
        track = track.darker(112);

    if (on)
        painter.setPen(Qt::NoPen);
    else
        painter.setPen(QPen(tokens.border(dark), 1));
    painter.setBrush(track);
    // The half-pixel inset centres the 1 px outline on whole pixels, which keeps it sharp under
    // antialiasing.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 11, 11);

    painter.setPen(Qt::NoPen);
    painter.setBrush(on ? tokens.primaryText(dark) : tokens.switchThumbOff(dark));
    // The 16 px thumb keeps 3 px clear at its end: 3 to 19 when off, 23 to 39 of 42 when on.
    painter.drawEllipse(QRectF(on ? 23 : 3, 3, 16, 16));

    if (hasFocus()) {
        painter.setOpacity(1.0);
        painter.setPen(QPen(tokens.accent(dark), 2));
        painter.setBrush(Qt::NoBrush);
        // A 2 px pen reaches 1 px to either side of its path, so this inset keeps the ring inside
        // the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
    }
}
