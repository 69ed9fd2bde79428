#pragma once

#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QList>
#include <QObject>
#include <QRect>
#include <QSet>
#include <QString>
#include <QWidget>

// Helpers for the painted widgets of the overview page.

// Renders a widget and its children, without the window background, onto a
// transparent image: what they draw keeps its own colour, and opacity shows
// in the alpha of the pixels.
inline QImage renderAlone(QWidget &widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Antialiasing and the rounding of lighter()/darker() may move a channel by a few steps.
inline bool nearColor(const QColor &got, const QColor &want, int alpha = 255, int tolerance = 3)
{
    return qAbs(got.red() - want.red()) <= tolerance && qAbs(got.green() - want.green()) <= tolerance
        && qAbs(got.blue() - want.blue()) <= tolerance && qAbs(got.alpha() - alpha) <= tolerance;
}

inline QByteArray describeColor(const QColor &got, const QColor &want)
{
    return QStringLiteral("got %1, want %2").arg(got.name(QColor::HexArgb), want.name()).toUtf8();
}

// The names of the candidate colours that the nearly opaque pixels of an area
// come closest to. Text drawn onto a transparent image keeps its pen colour in
// every pixel it covers well, so this tells which pens drew there.
inline QSet<QString> pensIn(const QImage &image, const QRect &area,
                            const QList<QPair<QString, QColor>> &candidates)
{
    QSet<QString> found;
    const QRect clipped = area.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() < 200)
                continue;
            QString best;
            int bestDistance = 1 << 30;
            for (const auto &[name, color] : candidates) {
                const int d = qAbs(pixel.red() - color.red()) + qAbs(pixel.green() - color.green())
                    + qAbs(pixel.blue() - color.blue());
                if (d < bestDistance) {
                    bestDistance = d;
                    best = name;
                }
            }
            if (bestDistance <= 24)
                found.insert(best);
        }
    }
    return found;
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};
