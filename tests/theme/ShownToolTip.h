#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QWidget>

// The tool tip shown now (Qt's own label window), or null.
inline QWidget *shownToolTip()
{
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        if (w->isVisible() && w->inherits("QTipLabel"))
            return w;
    }
    return nullptr;
}

// The tool tip drawn over magenta: whatever its own painting leaves bare shows.
inline QImage toolTipOverMagenta(QWidget *tip)
{
    QImage image(tip->size(), QImage::Format_ARGB32);
    image.fill(Qt::magenta);
    tip->render(&image);
    return image;
}
