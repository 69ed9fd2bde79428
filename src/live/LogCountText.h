#pragma once

#include <QLocale>
#include <QString>

// Counts in the recording page's texts (rows, intervals) are written the same
// in every interface language: English (United States) digits with ","
// grouping thousands, as in 1,234.
inline QString logCountText(qint64 count)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(count);
}
