/*
 * Fills timeline tracks with ready-made on/off segments. The work starts in apply(), which asks
 * segments() for the pattern of each listed track that exists, stores it and normalizes the plan
 * once at the end. Two of the patterns are fixed pairs; the other two turn a power-up moment,
 * derived from the track's index, into an off stretch followed by an on stretch. Nothing is kept
 * between calls, so the result depends on the arguments alone.
 */
#include "BuiltinPlans.h"

#include <QCoreApplication>

#include <algorithm>

namespace BuiltinPlans {

namespace {

constexpr double PlanSeconds = 10.0;
constexpr double StaggerStepSeconds = 2.0;

// off [0, x) when x > 0, then on [x, end).
QList<Timeline::Segment> powerUpAt(double x, double end)
{
    QList<Timeline::Segment> list;
    if (x > 0)
        list.append({0, 0.0, x, {}});
    list.append({1, x, end, {}});
    return list;
}

} // namespace

QStringList ids()
{
    return {ColdStart, LongCycle, StaggeredPower, SequentialPower};
}

QString displayName(const QString &id)
{
    if (id == ColdStart)
        return QCoreApplication::translate("TimelinePage", "设备冷启动");
    if (id == LongCycle)
        return QCoreApplication::translate("TimelinePage", "长时通断循环");
    if (id == StaggeredPower)
        return QCoreApplication::translate("TimelinePage", "分级通电");
    if (id == SequentialPower)
        return QCoreApplication::translate("TimelinePage", "顺序通电");
    return id;
}

double staggeredPowerUp(int index, int trackCount)
{
    // The last index whose 2 s step still leaves an on segment: 4 (8 s).
    const int lastStep = int((PlanSeconds - 1e-9) / StaggerStepSeconds);
    if (index <= lastStep)
        return StaggerStepSeconds * index;
    // Index 5 of 8 tracks: lastMoment is 8, beyond is 8 - 4 = 4, so the moment is 8 + 2 * 1 / 4 =
    // 8.5 s.
    const double lastMoment = StaggerStepSeconds * lastStep;
    // Counting at least index + 1 tracks keeps the fraction below 1 even when trackCount is too
    // small for the index, so the on segment never shrinks to nothing.
    const int beyond = std::max(trackCount, index + 1) - lastStep;
    return lastMoment + (PlanSeconds - lastMoment) * (index - lastStep) / beyond;
}

QList<Timeline::Segment> segments(const QString &id, int index, int trackCount)
{
    if (id == ColdStart)
        return {{0, 0.0, 5.0, {}}, {1, 5.0, 10.0, {}}};
    if (id == LongCycle)
        return {{1, 0.0, 30.0, {}}, {0, 30.0, 35.0, {}}};
    if (id == StaggeredPower)
        return powerUpAt(staggeredPowerUp(index, trackCount), PlanSeconds);
    if (id == SequentialPower)
        return powerUpAt(double(index), PlanSeconds);
    return {};
}

int apply(Timeline::Plan &plan, const QString &id, const QList<int> &indexes)
{
    const int trackCount = int(plan.tracks.size());
    int applied = 0;
    for (int index : indexes) {
        if (index < 0 || index >= trackCount)
            continue;
        plan.tracks[index].segments = segments(id, index, trackCount);
        ++applied;
    }
    if (applied == 0)
        return 0;
    // The other plans leave the loop mode as it was.
    if (id == LongCycle)
        plan.loopMode = Timeline::LoopEndless;
    plan.normalize();
    return applied;
}

} // namespace BuiltinPlans
