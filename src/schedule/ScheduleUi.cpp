/*
 * Gives the schedule's widgets a common look: theme colours for status keys, short number texts,
 * and buttons and labels named for the style sheet.
 */
#include "ScheduleUi.h"

#include "ThemeTokens.h"

#include <QLabel>
#include <QPushButton>

namespace ScheduleUi {

QColor statusColor(const QString &key, bool dark)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    if (key == QLatin1String("paused") || key == QLatin1String("unconfirmed"))
        return tokens.warningText(dark);
    if (key == QLatin1String("offline"))
        return tokens.errorText(dark);
    if (key == QLatin1String("done"))
        return tokens.textDisabled(dark);
    if (key == QLatin1String("starting") || key == QLatin1String("waiting"))
        return tokens.textSecondary(dark);
    // Reached by "active" and by a key not listed above, the empty one included.
    return tokens.successText(dark);
}

QString trimmedNumber(double value)
{
    // Two fixed decimals give a finite value a point, so the loop stops there at the latest and
    // zeros of the whole part survive: "10.00", "10.", "10".
    QString text = QString::number(value, 'f', 2);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

QPushButton *button(const char *objectName, int height, QWidget *parent)
{
    // A parent, if given, owns and deletes the button.
    auto *button = new QPushButton(parent);
    button->setObjectName(QLatin1String(objectName));
    button->setFixedHeight(height);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

QLabel *label(const char *objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(objectName));
    return label;
}

} // namespace ScheduleUi
