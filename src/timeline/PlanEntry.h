#pragma once

#include <QList>
#include <QString>

// One piece of a plan preview row.
struct PreviewSegment
{
    bool on = false;
    double seconds = 0.0;
};

// One card of the plan library's built-in section.
struct PlanEntry
{
    QString id;
    QString name;
    QString description;
    QString meta; // a short size text
    bool multiChannel = false;
    QList<QList<PreviewSegment>> rows; // one preview row per list
};
