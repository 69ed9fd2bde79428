#pragma once

#include <QFont>
#include <QList>
#include <QString>

class QLabel;

// Style sheets and fonts shared by the timeline's widgets.
namespace TimelineStyles {

// Extra states of the outlined tool button.
enum ButtonStates {
    PlainButton = 0,
    WithChecked = 1,  // a checked button takes the accent fill
    WithDisabled = 2, // a disabled button greys its text
};

// The outlined tool button: text on the surface with a 1 px border, a sunken
// hover and a selection-coloured press, both outlined in the accent, and a
// 2 px accent focus ring.
QString outlinedToolButton(bool dark, int states = PlainButton);

// The base font at a pixel size and, when given, a weight.
QFont pixelFont(const QFont &base, int pixelSize, int weight = -1);

// Gives the caption labels of one form a common fixed width: the form's
// width, or what the widest text takes when a translation is longer, so that
// no caption is cut. Call it again after the texts or their style changed.
void fitCaptions(const QList<QLabel *> &captions, int width);

} // namespace TimelineStyles
