#pragma once

#include <QColor>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

// Pieces shared by the schedule page, its table, inspector and plan dialog.
namespace ScheduleUi {

// The colour of a status key: "paused" warning, "offline" error, "done"
// disabled, "starting" secondary, anything else success.
QColor statusColor(const QString &key, bool dark);

// A length in seconds with two decimals, trailing zeros and then a trailing
// point removed: 1.5 -> "1.5", 2 -> "2", 0.01 -> "0.01", 10 -> "10".
QString trimmedNumber(double value);

// A button the style sheet picks by its object name, of a fixed height, with
// the pointing-hand cursor and strong focus.
QPushButton *button(const char *objectName, int height, QWidget *parent);
// A label the style sheet picks by its object name.
QLabel *label(const char *objectName, QWidget *parent);

} // namespace ScheduleUi
