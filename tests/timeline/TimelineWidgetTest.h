#pragma once

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>

// Pointer events with explicit buttons and pixel checks for the timeline
// widgets' tests.
namespace TimelineWidgetTest {

inline void sendMouse(QWidget *widget, QEvent::Type type, QPointF at, Qt::MouseButton button,
                      Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, modifiers);
    QCoreApplication::sendEvent(widget, &event);
}

inline void press(QWidget *widget, QPointF at, Qt::MouseButton button = Qt::LeftButton)
{
    sendMouse(widget, QEvent::MouseButtonPress, at, button, button);
}

// A move with the left button held.
inline void dragTo(QWidget *widget, QPointF at)
{
    sendMouse(widget, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
}

// A move with no button held.
inline void hoverTo(QWidget *widget, QPointF at)
{
    sendMouse(widget, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
}

inline void release(QWidget *widget, QPointF at, Qt::MouseButton button = Qt::LeftButton)
{
    sendMouse(widget, QEvent::MouseButtonRelease, at, button, Qt::NoButton);
}

inline void doubleClick(QWidget *widget, QPointF at, Qt::MouseButton button = Qt::LeftButton)
{
    sendMouse(widget, QEvent::MouseButtonDblClick, at, button, button);
}

// Antialiasing and lighter()/darker() move a channel by a few steps.
inline bool sameColor(const QColor &got, const QColor &want, int tolerance = 6)
{
    return qAbs(got.red() - want.red()) <= tolerance && qAbs(got.green() - want.green()) <= tolerance
        && qAbs(got.blue() - want.blue()) <= tolerance;
}

inline QByteArray describeColor(const QColor &got, const QColor &want)
{
    return QStringLiteral("got %1, want %2").arg(got.name(), want.name()).toUtf8();
}

// The widget as it paints itself, opaque.
inline QImage renderOpaque(QWidget &widget)
{
    QImage image(widget.size(), QImage::Format_RGB32);
    image.fill(Qt::magenta);
    widget.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

} // namespace TimelineWidgetTest
