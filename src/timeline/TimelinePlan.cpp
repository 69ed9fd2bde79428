/*
 * Holds the arithmetic behind a power plan: edits of a track's boundaries and segments, tidying,
 * and the questions a run asks of it. The edits clamp a wish into the room its neighbours leave
 * and return what was applied, so a caller can show the true result. positionIn turns run time
 * into track time and isOnAt turns that into a power state. runLimit builds on duration, which
 * looks at segment ends only.
 */
#include "TimelinePlan.h"

#include <algorithm>
#include <cmath>

namespace Timeline {

namespace {

// Orders by start with NaN after every number, so that the sort has a strict
// weak order to work with even when an edit left a time that is not a number.
bool startsBefore(const Segment &a, const Segment &b)
{
    if (std::isnan(a.start))
        return false;
    return std::isnan(b.start) || a.start < b.start;
}

} // namespace

double positionIn(double length, double runTime, bool heldAtEnd)
{
    if (heldAtEnd)
        return std::min(length, runTime);
    // With length 4 and runTime 10 this gives 10 - 2 * 4 = 2, and at exactly 8 it gives 0, a new
    // pass. The length must be above 0.
    return runTime - std::floor(runTime / length) * length;
}

double Track::moveBoundary(int index, double time, double minDuration)
{
    const int count = int(segments.size());
    if (count == 0 || index < 1)
        return 0.0;

    if (index < count) {
        Segment &prev = segments[index - 1];
        Segment &next = segments[index];
        const double lower = prev.start + minDuration;
        const double upper = next.end - minDuration;
        // Two segments too short to hold minDuration each leave no valid spot, so nothing moves.
        if (lower > upper)
            return prev.end;
        // For segments 0-2 and 2-5 with minDuration 0.5 the range is 0.5 to 4.5, so a wish of 9
        // lands on 4.5.
        const double t = std::min(std::max(time, lower), upper);
        prev.end = t;
        next.start = t;
        return t;
    }

    Segment &last = segments[count - 1];
    last.end = std::max(time, last.start + minDuration);
    return last.end;
}

double Track::moveSegment(int index, double delta, double minDuration)
{
    const int count = int(segments.size());
    if (index < 0 || index >= count)
        return 0.0;

    const Segment &current = segments.at(index);
    const double length = current.end - current.start;
    const bool hasPrev = index > 0;
    const bool hasNext = index + 1 < count;
    const double lower = hasPrev ? segments.at(index - 1).start + minDuration : 0.0;
    // The next segment's end stays put. For 0-2, 2-5, 5-8 with index 1, delta 10 and minDuration
    // 0.5, the start is held to 0.5-4.5: the segment becomes 4.5-7.5 and 2.5 is returned.
    const double upper = hasNext ? segments.at(index + 1).end - minDuration - length : 1e18;
    if (lower > upper)
        return 0.0;

    // Copied because current refers into the list that is written below.
    const double oldStart = current.start;
    const double newStart = std::min(std::max(oldStart + delta, lower), upper);
    const double newEnd = newStart + length;
    if (hasPrev)
        segments[index - 1].end = newStart;
    segments[index].start = newStart;
    segments[index].end = newEnd;
    if (hasNext)
        segments[index + 1].start = newEnd;
    return newStart - oldStart;
}

void Plan::normalize()
{
    for (Track &track : tracks) {
        if (track.segments.isEmpty())
            continue;
        QList<Segment> sorted = track.segments;
        std::sort(sorted.begin(), sorted.end(), startsBefore);

        QList<Segment> merged;
        merged.reserve(sorted.size());
        for (const Segment &s : std::as_const(sorted)) {
            if (!merged.isEmpty()) {
                Segment &last = merged.last();
                // A NaN time fails this comparison, so such a segment is kept as it is.
                if (std::abs(last.end - s.start) < BoundaryTolerance && s.state == last.state) {
                    last.end = std::max(last.end, s.end);
                    if (last.note.isEmpty())
                        last.note = s.note;
                    continue;
                }
            }
            merged.append(s);
        }
        track.segments = merged;
    }
}

double Plan::duration() const
{
    double longest = 0.0;
    for (const Track &track : tracks) {
        for (const Segment &s : track.segments) {
            // A NaN end never wins this comparison.
            if (s.end > longest)
                longest = s.end;
        }
    }
    return longest;
}

bool Track::isOnAt(double trackTime) const
{
    for (const Segment &s : segments) {
        // The end is exclusive, so a time on a shared boundary belongs to the later segment.
        if (s.start <= trackTime && trackTime < s.end)
            return s.isOn();
    }
    return false;
}

int Plan::segmentCount() const
{
    int count = 0;
    for (const Track &track : tracks)
        count += int(track.segments.size());
    return count;
}

double Plan::runLimit() const
{
    if (loopMode == LoopTotal)
        return totalSeconds;
    if (loopMode == LoopCount)
        return loopCount * duration();
    return -1.0;
}

} // namespace Timeline
