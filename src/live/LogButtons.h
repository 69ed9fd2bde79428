#pragma once

#include <QString>

class QPushButton;
class QWidget;

// The push buttons of the recording page and its settings dialog, styled by
// object name: "primaryButton" (accent) or "secondaryButton". 32 px high, with
// the pointing hand.
QPushButton *makeLogButton(const QString &objectName, QWidget *parent);

// The style sheet rules of both kinds; the primary one with primaryPadding px
// on either side (one less while it shows the focus border).
QString logButtonStyle(bool dark, int primaryPadding);
