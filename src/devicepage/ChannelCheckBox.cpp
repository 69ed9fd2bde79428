/*
 * Lets the base class draw the box, then lays a check mark in the theme's colour over it when
 * checked.
 */
#include "ChannelCheckBox.h"

#include "ThemeTokens.h"

#include <QPainter>
#include <QPainterPath>

ChannelCheckBox::ChannelCheckBox(bool dark, QWidget *parent)
    : QCheckBox(parent)
    , dark(dark)
{
}

void ChannelCheckBox::paintEvent(QPaintEvent *event)
{
    QCheckBox::paintEvent(event);
    if (!isChecked())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.38);
    painter.setPen(QPen(ThemeTokens::instance().primaryText(dark), 2, Qt::SolidLine, Qt::RoundCap,
                        Qt::RoundJoin));
    // The 18 x 18 indicator sits behind its 6 px margin and 1 px border.
    const QRectF indicator(7, 7, 18, 18);
    // The stroke runs from (11, 16) down to (14.5, 20.5) and up to (21.5, 11.5), so it has to move
    // with the indicator.
    QPainterPath check;
    check.moveTo(indicator.left() + 4, indicator.center().y());
    check.lineTo(indicator.center().x() - 1.5, indicator.bottom() - 4.5);
    check.lineTo(indicator.right() - 3.5, indicator.top() + 4.5);
    painter.drawPath(check);
}
