#pragma once

#include <QColor>
#include <QString>

// "rgba(r,g,b,alpha)" for style sheets; alpha on the 0..255 scale, written as
// given. The colour's own alpha plays no part.
QString rgba(const QColor &color, int alpha);

// The style sheet of the plain (secondary) tool buttons in the chosen palette.
QString secondaryToolButtonStyle(bool dark);
