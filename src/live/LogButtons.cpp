/*
 * Makes push buttons and the style sheet text for them, two halves joined only by the object name.
 * A button whose name matches neither selector still gets the height and cursor but none of these
 * rules, and the returned text has no effect until the caller sets it on the buttons or a widget
 * above them.
 */
#include "LogButtons.h"

#include "ThemeTokens.h"

#include <QPushButton>

QPushButton *makeLogButton(const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setFixedHeight(32);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QString logButtonStyle(bool dark, int primaryPadding)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const QColor accent = tokens.accent(dark);
    // One arg call fills %1 to %12 by number, so the order of the values must match the markers.
    // The focus border is 2 px instead of 1, so the padding gives up one: 16 becomes 15 and the
    // button's content keeps its place.
    return QStringLiteral(
               "QPushButton#primaryButton { background: %1; color: %2; border: 1px solid %1; border-radius: 6px; padding: 0 %3px; font-size: 14px; font-weight: 600; }"
               "QPushButton#primaryButton:hover { background: %4; border-color: %4; }"
               "QPushButton#primaryButton:pressed { background: %5; border-color: %5; }"
               "QPushButton#primaryButton:focus { border: 2px solid %2; padding: 0 %6px; }"
               "QPushButton#primaryButton:disabled { background: %7; color: %8; border-color: %9; }"
               "QPushButton#secondaryButton { background: %10; color: %11; border: 1px solid %9; border-radius: 6px; padding: 0 14px; font-size: 14px; font-weight: 500; }"
               "QPushButton#secondaryButton:hover { background: %7; border-color: %1; }"
               "QPushButton#secondaryButton:pressed { background: %12; }"
               "QPushButton#secondaryButton:focus { border: 2px solid %1; padding: 0 13px; }"
               "QPushButton#secondaryButton:disabled { color: %8; background: %7; border-color: %9; }")
        .arg(accent.name(), tokens.primaryText(dark).name(), QString::number(primaryPadding),
             accent.darker(115).name(), accent.darker(130).name(),
             QString::number(primaryPadding - 1), tokens.surfaceSunken(dark).name(),
             tokens.textDisabled(dark).name(), tokens.border(dark).name(),
             tokens.surface(dark).name(), tokens.text(dark).name(), tokens.accentSoft(dark).name());
}
