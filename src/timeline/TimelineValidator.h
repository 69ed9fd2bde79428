#pragma once

#include "TimelinePlan.h"

#include <QCoreApplication>
#include <QVariantMap>

class DeviceManager;
class TagDatabase;

// Judges a plan before it runs and whenever the timeline page lists its
// problems. Every rule runs and every problem becomes one translated message
// that says what is wrong and what to do; nothing is changed.
//
// The report: "valid" (bool, no message), "errors" (QStringList, in rule
// order) and "segmentCount" (int, over all tracks).
class TimelineValidator
{
    Q_DECLARE_TR_FUNCTIONS(TimelineValidator)

public:
    // An endless run repeats each track on its own length, so two tracks come
    // back to their starting phase after their common period. The interlock
    // rule follows the repeats that far (and no further than the run's end),
    // but at most this many repeats of the longer track.
    static constexpr int MaxInterlockRepeats = 10000;

    // Either pointer may be null: the channel and interlock rules then do not run.
    static QVariantMap validate(const Timeline::Plan &plan, const DeviceManager *devices,
                                const TagDatabase *tags);
};
