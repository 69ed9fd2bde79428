/*
 * Paints a translucent popup as a filled, rounded card in two colours given at construction.
 */
#include "RatePopup.h"

#include <QPainter>

RatePopup::RatePopup(const QColor &fill, const QColor &border, QWidget *parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint)
    , m_fillColor(fill)
    , m_borderColor(border)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QStringLiteral("collectPopup"));
    setFixedWidth(188);
}

void RatePopup::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_borderColor, 1));
    painter.setBrush(m_fillColor);
    // Half a pixel inwards keeps the 1-pixel line inside the widget: at a width of 188 it runs
    // from 0.5 to 187.5.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}
