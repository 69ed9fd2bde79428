#pragma once

#include <QColor>
#include <QString>

class QScrollArea;
class QWidget;

// "rgba(r,g,b,alpha)" for style sheets; alpha on the 0..255 scale, written as
// given. The colour's own alpha plays no part.
QString rgba(const QColor &color, int alpha);

// The style sheet of the plain (secondary) tool buttons in the chosen palette.
QString secondaryToolButtonStyle(bool dark);

// A label's style sheet: font size in px, weight (0 keeps the label's own)
// and colour.
QString labelStyle(int pixelSize, int weight, const QColor &color);

// The style sheet of a card: the frame of that object name on the surface
// colour, with a 1 px border and rounded corners.
QString cardFrameStyle(const QString &objectName, bool dark);

// Fills the page's own background with the theme's: the window's page area
// leaves its pages the application's palette.
void fillPageBackground(QWidget *page, bool dark);

// Lets what is behind a scroll area (the card it sits in) show through its
// viewport and the widget it scrolls, which Qt fills by default. Call it once
// the widget is set. Only these two are made transparent: a style sheet rule
// without a selector would reach every widget below them, the tool tips shown
// for those widgets included, which were then drawn without a background.
void makeScrollAreaTransparent(QScrollArea *scroll);
