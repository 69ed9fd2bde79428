/*
 * Gives the whole application its light or dark colours for as long as an ApplicationTheme object
 * lives. The constructor keeps the application and tool tip palettes it finds and sets recoloured
 * copies of them, and the destructor puts the kept ones back. The colours come from ThemeTokens.
 * The style sheet is a separate text that is only returned here, so the caller has to apply it,
 * with the same dark value as the palette.
 */
#include "ApplicationTheme.h"

#include "ThemeTokens.h"

#include <QApplication>
#include <QToolTip>

ApplicationTheme::ApplicationTheme(bool dark)
    : m_previous(QApplication::palette())
    , m_previousToolTip(QToolTip::palette())
{
    QApplication::setPalette(palette(m_previous, dark));
    // Tool tips keep a palette of their own.
    QToolTip::setPalette(palette(m_previousToolTip, dark));
}

// Restores what this object found, not what is set now. Objects whose lives overlap must therefore
// end in reverse order: if a dark one is created before the light one it replaces is destroyed,
// the light one's end also wipes out the dark colours.
ApplicationTheme::~ApplicationTheme()
{
    QToolTip::setPalette(m_previousToolTip);
    QApplication::setPalette(m_previous);
}

QPalette ApplicationTheme::palette(const QPalette &base, bool dark)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    // Starting from base keeps its value for each role that is not set below.
    QPalette palette = base;
    palette.setColor(QPalette::Window, tokens.surface(dark));
    palette.setColor(QPalette::WindowText, tokens.text(dark));
    palette.setColor(QPalette::Base, tokens.surface(dark));
    palette.setColor(QPalette::AlternateBase, tokens.surfaceSunken(dark));
    palette.setColor(QPalette::Text, tokens.text(dark));
    palette.setColor(QPalette::BrightText, tokens.text(dark));
    palette.setColor(QPalette::Button, tokens.surface(dark));
    palette.setColor(QPalette::ButtonText, tokens.text(dark));
    // Bevels, frames and scroll bar grooves of the style's own drawing.
    palette.setColor(QPalette::Light, tokens.surfaceRaised(dark));
    palette.setColor(QPalette::Midlight, tokens.surfaceRaised(dark));
    palette.setColor(QPalette::Mid, tokens.border(dark));
    palette.setColor(QPalette::Dark, tokens.borderStrong(dark));
    palette.setColor(QPalette::Shadow, tokens.surfaceSunken(dark));
    palette.setColor(QPalette::ToolTipBase, tokens.surfaceRaised(dark));
    palette.setColor(QPalette::ToolTipText, tokens.text(dark));
    palette.setColor(QPalette::Highlight, tokens.accent(dark));
    palette.setColor(QPalette::HighlightedText, tokens.primaryText(dark));
    palette.setColor(QPalette::Link, tokens.accent(dark));
    palette.setColor(QPalette::LinkVisited, tokens.accent(dark));
    palette.setColor(QPalette::PlaceholderText, tokens.textSecondary(dark));
    // setColor without a group writes the active, inactive and disabled groups alike, so this loop
    // must come after the calls above, or they would overwrite the disabled text colours.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, tokens.textDisabled(dark));
    return palette;
}

// arg() replaces every %1 at once, so with dark true the disabled up arrow becomes
// :/style/arrow-up-dark-disabled.xpm. The :off rules grey the arrow of a spin box that can't step
// further that way.
QString ApplicationTheme::styleSheet(bool dark)
{
    // The arrow images (":/style/arrow-<up|down>-<theme>[-disabled].xpm") are
    // drawn at twice their shown size in the colours named above.
    return QStringLiteral(
               "QComboBox::drop-down, QDateTimeEdit::drop-down { subcontrol-origin: padding;"
               " subcontrol-position: center right; width: 24px; border: none; background: transparent; }"
               "QComboBox::down-arrow { image: url(:/style/arrow-down-%1.xpm); width: 10px; height: 6px; }"
               "QComboBox::down-arrow:disabled { image: url(:/style/arrow-down-%1-disabled.xpm); }"
               "QAbstractSpinBox::up-button, QAbstractSpinBox::down-button { subcontrol-origin: border;"
               " width: 22px; border: none; background: transparent; }"
               "QAbstractSpinBox::up-button { subcontrol-position: top right; }"
               "QAbstractSpinBox::down-button { subcontrol-position: bottom right; }"
               "QAbstractSpinBox::up-arrow { image: url(:/style/arrow-up-%1.xpm); width: 10px; height: 6px; }"
               "QAbstractSpinBox::down-arrow { image: url(:/style/arrow-down-%1.xpm); width: 10px; height: 6px; }"
               "QAbstractSpinBox::up-arrow:disabled, QAbstractSpinBox::up-arrow:off"
               " { image: url(:/style/arrow-up-%1-disabled.xpm); }"
               "QAbstractSpinBox::down-arrow:disabled, QAbstractSpinBox::down-arrow:off"
               " { image: url(:/style/arrow-down-%1-disabled.xpm); }")
        .arg(dark ? QLatin1String("dark") : QLatin1String("light"));
}
