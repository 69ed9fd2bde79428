#pragma once

#include <QColor>
#include <QString>

// Pieces shared by the schedule page, its table, inspector and plan dialog.
namespace ScheduleTexts {

// The colour of a status key: "paused" warning, "offline" error, "done"
// disabled, "starting" secondary, anything else success.
QColor statusColor(const QString &key, bool dark);

// A length in seconds with two decimals, trailing zeros and then a trailing
// point removed: 1.5 -> "1.5", 2 -> "2", 0.01 -> "0.01", 10 -> "10".
QString trimmedNumber(double value);

} // namespace ScheduleTexts
