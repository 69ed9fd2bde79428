/*
 * Builds the tool button style sheet from the theme's colours, derives fonts by pixel size, and
 * gives caption labels one width. The sheet holds the colours of the moment it was built, so a
 * theme change needs a new one.
 */
#include "TimelineStyles.h"

#include "ThemeTokens.h"

#include <QLabel>

#include <algorithm>

namespace TimelineStyles {

QString outlinedToolButton(bool dark, int states)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const QString accent = tokens.accent(dark).name();
    QString sheet = QStringLiteral("QToolButton { color: %1; background: %2; border: 1px solid %3; border-radius: 6px; padding: 4px 12px; }"
                                   "QToolButton:hover { background: %4; border-color: %5; }"
                                   "QToolButton:pressed { background: %6; border-color: %5; }")
                        .arg(tokens.text(dark).name(), tokens.surface(dark).name(), tokens.border(dark).name(),
                             tokens.surfaceSunken(dark).name(), accent, tokens.selection(dark).name());
    if (states & WithChecked) {
        sheet += QStringLiteral("QToolButton:checked { background: %1; color: %2; border-color: %1; }")
                     .arg(accent, tokens.primaryText(dark).name());
    }
    // The border grows by 1 px and the padding shrinks by 1 px, so the text does not shift on
    // focus. It follows the hover and checked rules so that its border wins over theirs.
    sheet += QStringLiteral("QToolButton:focus { border: 2px solid %1; padding: 3px 11px; }").arg(accent);
    if (states & WithDisabled)
        sheet += QStringLiteral("QToolButton:disabled { color: %1; }").arg(tokens.textDisabled(dark).name());
    return sheet;
}

QFont pixelFont(const QFont &base, int pixelSize, int weight)
{
    QFont font(base);
    font.setPixelSize(pixelSize);
    // The default of -1 keeps the weight of the base font.
    if (weight > 0)
        font.setWeight(QFont::Weight(weight));
    return font;
}

void fitCaptions(const QList<QLabel *> &captions, int width)
{
    // The width is a minimum: with 80 given and texts needing 70 and 95, both labels get 95.
    int wanted = width;
    for (QLabel *caption : captions) {
        caption->ensurePolished(); // the font size comes from its style sheet
        wanted = std::max(wanted, caption->fontMetrics().horizontalAdvance(caption->text())
                                      + caption->contentsMargins().left() + caption->contentsMargins().right()
                                      + 2 * caption->margin());
    }
    for (QLabel *caption : captions)
        caption->setFixedWidth(wanted);
}

} // namespace TimelineStyles
