/*
 * Turns theme colours into style sheet strings and gives pages and scroll areas their backgrounds.
 * The strings hold the colours of the `dark` passed in, so a change of theme needs them built and
 * set again.
 */
#include "StyleHelpers.h"

#include "ThemeTokens.h"

#include <QPalette>
#include <QScrollArea>
#include <QWidget>

QString rgba(const QColor &color, int alpha)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(QString::number(color.red()), QString::number(color.green()),
             QString::number(color.blue()), QString::number(alpha));
}

QString secondaryToolButtonStyle(bool dark)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    // The focus border is 1 px thicker and the side padding 1 px smaller (1 + 12 = 2 + 11), so the
    // text does not move sideways when the button gains focus.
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

QString labelStyle(int pixelSize, int weight, const QColor &color)
{
    // A weight of 0 or less leaves font-weight out of the rule.
    if (weight > 0)
        return QStringLiteral("font-size:%1px; font-weight:%2; color:%3;")
            .arg(pixelSize)
            .arg(weight)
            .arg(color.name());
    return QStringLiteral("font-size:%1px; color:%2;").arg(pixelSize).arg(color.name());
}

QString cardFrameStyle(const QString &objectName, bool dark)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    return QStringLiteral("QFrame#%1 { background:%2; border:1px solid %3; border-radius:8px; }")
        .arg(objectName, tokens.surface(dark).name(), tokens.border(dark).name());
}

void fillPageBackground(QWidget *page, bool dark)
{
    // Starting from the page's current palette keeps its other roles; only the Window brush
    // changes.
    QPalette pal = page->palette();
    pal.setBrush(QPalette::All, QPalette::Window, ThemeTokens::instance().background(dark));
    page->setPalette(pal);
    // Without this a plain child widget would not paint its Window brush at all.
    page->setAutoFillBackground(true);
}

void makeScrollAreaTransparent(QScrollArea *scroll)
{
    for (QWidget *pane : {scroll->viewport(), scroll->widget()}) {
        // widget() is null until one has been set; the viewport is still treated then.
        if (!pane)
            continue;
        // Set before the rule that asks for it is read.
        pane->setProperty("transparentPane", true);
        pane->setStyleSheet(QStringLiteral("QWidget[transparentPane=\"true\"] { background:transparent; }"));
    }
}
