/*
 * Paints a fixed-size badge from two stored colours, the background first and the letter over it.
 */
#include "BrandMark.h"

#include <QPainter>

BrandMark::BrandMark(const QColor &fill, const QColor &letter, QWidget *parent)
    : QWidget(parent)
    , m_fill(fill)
    , m_letter(letter)
{
    setFixedSize(28, 28);
    // Mouse events pass to the widget underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BrandMark::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_fill);
    painter.drawRoundedRect(rect(), 7, 7, Qt::AbsoluteSize);
    QFont letterFont = font();
    // Pixels, not points, keep the letter in proportion to the 28-pixel square.
    letterFont.setPixelSize(16);
    letterFont.setWeight(QFont::DemiBold);
    painter.setFont(letterFont);
    // Text is drawn with the pen, switched off above for a borderless square.
    painter.setPen(m_letter);
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("H"));
}
