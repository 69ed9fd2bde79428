#include "StyleHelpers.h"

#include "ThemeTokens.h"

QString rgba(const QColor &color, int alpha)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(QString::number(color.red()), QString::number(color.green()),
             QString::number(color.blue()), QString::number(alpha));
}

QString secondaryToolButtonStyle(bool dark)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    return QStringLiteral(
               "QToolButton { color:%1; background:%2; border:1px solid %3; border-radius:6px; padding:0 12px; font-size:14px; font-weight:500; }"
               "QToolButton:hover { background:%4; border-color:%5; }"
               "QToolButton:pressed { background:%6; }"
               "QToolButton:focus { border:2px solid %7; padding:0 11px; }"
               "QToolButton:disabled { color:%8; background:%4; border-color:%3; }")
        .arg(tokens.text(dark).name(), tokens.surface(dark).name(), tokens.border(dark).name(),
             tokens.surfaceSunken(dark).name(), tokens.borderStrong(dark).name(),
             tokens.selection(dark).name(), tokens.accent(dark).name(),
             tokens.textDisabled(dark).name());
}
