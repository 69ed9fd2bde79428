#include "TimelineValidator.h"

#include "DeviceManager.h"
#include "TagDatabase.h"

#include <QStringList>

#include <cmath>
#include <limits>

using Timeline::BoundaryTolerance;
using Timeline::Segment;
using Timeline::Track;

namespace {

void checkTiming(const Track &track, QStringList &errors)
{
    double previousEnd = -1.0;
    for (const Segment &s : track.segments) {
        if (!std::isfinite(s.start) || !std::isfinite(s.end)) {
            errors << TimelineValidator::tr("轨道 %1 含非法时间。请检查边界值后重试。").arg(track.channelId);
            break;
        }
        if (s.start >= s.end) {
            errors << TimelineValidator::tr("轨道 %1 的控制段结束时间早于起点。请延长该片段或拖动边界。")
                          .arg(track.channelId);
            break;
        }
        if (previousEnd >= 0.0 && std::abs(s.start - previousEnd) > BoundaryTolerance) {
            errors << TimelineValidator::tr("轨道 %1 的控制段存在空洞或重叠。请拖动边界让相邻片段首尾相接。")
                          .arg(track.channelId);
        }
        previousEnd = s.end;
    }
    if (std::abs(track.segments.first().start) > BoundaryTolerance)
        errors << TimelineValidator::tr("轨道 %1 必须从 0 秒开始。请把首段起点拖到 0 s。").arg(track.channelId);
}

// The part of a track the interlock rule looks at: its on-segments and, when
// the run repeats it, the length it repeats with (the end of its last segment,
// as the worker takes it).
struct Lane
{
    QList<Segment> on;
    double period = 0.0; // 0 = the track does not repeat in this run
};

Lane laneOf(const Track &track, bool runRepeats)
{
    Lane lane;
    bool finite = true;
    for (const Segment &s : track.segments) {
        if (s.isOn())
            lane.on << s;
        finite = finite && std::isfinite(s.start) && std::isfinite(s.end);
    }
    if (runRepeats && finite && !track.segments.isEmpty() && track.segments.last().end > 0.0)
        lane.period = track.segments.last().end;
    return lane;
}

// How many repeats of the longer period the pair needs to be checked over:
// until both tracks are back at their starting phase together, until the run
// ends, or the cap, whichever comes first.
int repeatsToCheck(double longer, double shorter, double runEnd)
{
    int k = 1;
    for (; k < TimelineValidator::MaxInterlockRepeats; ++k) {
        const double t = k * longer;
        if (t >= runEnd)
            break;
        if (std::abs(t - std::round(t / shorter) * shorter) < BoundaryTolerance)
            break;
    }
    return k;
}

// Whether repeat k of l (k < repeats) overlaps any repeat of s for longer than
// the boundary tolerance, before the run ends.
bool repeatsOverlap(const Segment &l, double lPeriod, const Segment &s, double sPeriod, int repeats,
                    double runEnd)
{
    for (int k = 0; k < repeats; ++k) {
        const double lStart = l.start + k * lPeriod;
        if (lStart >= runEnd)
            break;
        const double lEnd = std::min(l.end + k * lPeriod, runEnd);
        // The first repeat of s that ends after lStart.
        const double n = std::max(0.0, std::floor((lStart + BoundaryTolerance - s.end) / sPeriod) + 1.0);
        const double sStart = s.start + n * sPeriod;
        const double sEnd = s.end + n * sPeriod;
        if (std::min(lEnd, sEnd) - std::max(lStart, sStart) > BoundaryTolerance)
            return true;
    }
    return false;
}

void checkInterlock(const Timeline::Plan &plan, QStringList &errors)
{
    // In LoopTotal mode a track runs once and stays off after its end; every
    // other mode repeats each track on its own length.
    const bool runRepeats = plan.loopMode != Timeline::LoopTotal;
    double runEnd = std::numeric_limits<double>::infinity();
    if (plan.loopMode == Timeline::LoopCount && plan.loopCount >= 0)
        runEnd = plan.loopCount * plan.duration();

    QList<Lane> lanes;
    for (const Track &track : plan.tracks)
        lanes << laneOf(track, runRepeats);

    for (int i = 0; i < lanes.size(); ++i) {
        for (int j = i + 1; j < lanes.size(); ++j) {
            const Lane &a = lanes.at(i);
            const Lane &b = lanes.at(j);
            const bool repeated = a.period > 0.0 && b.period > 0.0;
            const double longer = std::max(a.period, b.period);
            const double shorter = std::min(a.period, b.period);
            const int repeats = repeated ? repeatsToCheck(longer, shorter, runEnd) : 0;
            for (const Segment &x : a.on) {
                for (const Segment &y : b.on) {
                    bool overlap = x.start < y.end && x.end > y.start;
                    if (!overlap && repeated) {
                        overlap = a.period >= b.period
                            ? repeatsOverlap(x, a.period, y, b.period, repeats, runEnd)
                            : repeatsOverlap(y, b.period, x, a.period, repeats, runEnd);
                    }
                    if (overlap) {
                        errors << TimelineValidator::tr("%1 与 %2 同时通电，违反互锁。请错开两者的通电时间。")
                                      .arg(plan.tracks.at(i).channelId, plan.tracks.at(j).channelId);
                        break;
                    }
                }
            }
        }
    }
}

} // namespace

QVariantMap TimelineValidator::validate(const Timeline::Plan &plan, const DeviceManager *devices,
                                        const TagDatabase *tags)
{
    QStringList errors;

    const int segmentCount = plan.segmentCount();
    if (segmentCount == 0)
        errors << tr("还没有片段。双击轨道空白处插入片段，或从方案库载入一个方案。");

    for (const Track &track : plan.tracks) {
        if (!track.segments.isEmpty())
            checkTiming(track, errors);
    }

    if (devices && tags && !plan.deviceId.isEmpty()) {
        const QList<ChannelTag> channels = tags->channels(plan.deviceId);
        for (const Track &track : plan.tracks) {
            auto it = std::find_if(channels.cbegin(), channels.cend(),
                                   [&](const ChannelTag &c) { return c.id == track.channelId; });
            if (it == channels.cend())
                errors << tr("通道 %1 不存在。请在设备页确认通道配置。").arg(track.channelId);
            else if (!it->online)
                errors << tr("通道 %1 离线。请在设备页重新连接设备后重试。").arg(track.channelId);
        }
    }

    if (devices && !plan.deviceId.isEmpty()) {
        const Device *device = devices->findDevice(plan.deviceId);
        if (device && device->interlock)
            checkInterlock(plan, errors);
    }

    if (plan.loopMode == Timeline::LoopCount && (plan.loopCount < 1 || plan.loopCount > 9999))
        errors << tr("循环次数须在 1–9999。请修改试运行预检中的循环策略。");
    if (plan.loopMode == Timeline::LoopTotal && (plan.totalSeconds < 0.01 || plan.totalSeconds > 2592000))
        errors << tr("总持续时间须在 0.01–2592000 秒。请修改试运行预检中的总时长。");

    return {
        {QStringLiteral("valid"), errors.isEmpty()},
        {QStringLiteral("errors"), errors},
        {QStringLiteral("segmentCount"), segmentCount},
    };
}
