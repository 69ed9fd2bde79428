#pragma once

#include <QDateTime>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

// The record of one flow run, sent with the run's finished signal.
struct Report
{
    Report();

    QString verdict;               // "PASS", "FAIL", "stopped", the pending text or a verdict block's text
    QString status = QStringLiteral("finished"); // "finished", "stopped" or "failed"
    QString errorReason;           // the failure text; empty unless the run failed
    double elapsed = 0;            // seconds, paused time included
    QStringList events;            // the newest event texts, in order
    QVariantList eventLog;         // the newest event entries, in order
    qint64 droppedEvents = 0;      // older events left out to bound a long run's memory
    QDateTime startedAt;           // local time
    QDateTime finishedAt;          // local time
    qint64 blockCount = 0;         // statement blocks started, every loop pass counted

    // "verdict", "status", "errorReason", "elapsed", "events", "eventLog",
    // "droppedEvents", "startedAt", "finishedAt" (local ISO 8601 to the second,
    // empty when unset) and "blockCount".
    QVariantMap toVariantMap() const;
};
