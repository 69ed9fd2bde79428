#pragma once

#include "TimelinePlan.h"

#include <QList>
#include <QString>
#include <QStringList>

// The four plans the plan library offers ready-made. Each writes a fixed
// pattern of segments into the tracks it is applied to, laid out by the
// track's index in the plan (index 0 is CH1).
namespace BuiltinPlans {

inline const QString ColdStart = QStringLiteral("ColdStart");
inline const QString LongCycle = QStringLiteral("LongCycle");
inline const QString StaggeredPower = QStringLiteral("StaggeredPower");
inline const QString SequentialPower = QStringLiteral("SequentialPower");

// In the library's order.
QStringList ids();

// The translated display name of a built-in id; any other text unchanged.
QString displayName(const QString &id);

// The moment (seconds) at which StaggeredPower powers up the track of this
// index in a plan of trackCount tracks: 2 s apart while that stays inside the
// 10 s plan (0, 2, 4, 6, 8), and the tracks beyond spread evenly over the last
// two seconds, so that every track is powered before the plan ends (on eight
// channels: 8.5, 9 and 9.5 s).
double staggeredPowerUp(int index, int trackCount);

// The segments the plan writes into the track of this index; none for an
// unknown id.
QList<Timeline::Segment> segments(const QString &id, int index, int trackCount);

// Writes the plan into each listed track that exists (an index out of range is
// skipped; a repeated index is written again with the same result), sets the
// endless loop for LongCycle and normalizes the plan. Returns how many listed
// indexes were in range; with none, the plan is left untouched.
int apply(Timeline::Plan &plan, const QString &id, const QList<int> &indexes);

} // namespace BuiltinPlans
