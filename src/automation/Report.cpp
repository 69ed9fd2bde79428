/*
 * Turns a run's record into a string-keyed map, with both time stamps written out as text; a new
 * record starts with a translated placeholder verdict.
 */
#include "Report.h"

#include <QCoreApplication>

namespace {

QString stamp(const QDateTime &time)
{
    return time.isValid() ? time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) : QString();
}

} // namespace

// The verdict is translated at construction, so a later language change leaves it as it is.
Report::Report()
    : verdict(QCoreApplication::translate("Report", "未判定"))
{
}

QVariantMap Report::toVariantMap() const
{
    return {
        {QStringLiteral("verdict"), verdict},
        {QStringLiteral("status"), status},
        {QStringLiteral("errorReason"), errorReason},
        {QStringLiteral("elapsed"), elapsed},
        {QStringLiteral("events"), events},
        {QStringLiteral("eventLog"), eventLog},
        {QStringLiteral("droppedEvents"), droppedEvents},
        {QStringLiteral("startedAt"), stamp(startedAt)},
        {QStringLiteral("finishedAt"), stamp(finishedAt)},
        {QStringLiteral("blockCount"), blockCount},
    };
}
