#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// A power plan: per hub channel, when its power is on and when it is off.
// Plain values, copied freely; the page edits one, the check judges it and
// the timeline worker runs its own copy. Times are seconds from the start of
// the run. The model enforces no invariant itself: a track the check accepts
// starts at 0, is gap-free, and every segment ends after it starts.
namespace Timeline {

// Values of Plan::loopMode.
enum LoopMode {
    LoopEndless = 0, // repeat until stopped
    LoopCount = 1,   // repeat the plan loopCount times
    LoopTotal = 2,   // run for totalSeconds
};

// Two times closer than this are the same boundary.
constexpr double BoundaryTolerance = 1e-6;

// Where a run stands in something of the given length that it repeats, after
// runTime seconds of the run; heldAtEnd (a total-time run) stays at the end
// instead of starting over.
double positionIn(double length, double runTime, bool heldAtEnd);

struct Segment
{
    int state = 0;   // 1 = power on; anything else is off
    double start = 0.0; // inclusive
    double end = 0.0;   // exclusive
    QString note;

    bool isOn() const { return state == 1; }
};

struct Track
{
    QString channelId; // "CH" + 1-based channel number
    QList<Segment> segments;

    // Moves the boundary in front of segment index (between index - 1 and
    // index; index == count moves the last segment's end), keeping both sides
    // at least minDuration long. Returns the boundary's new time; 0 when the
    // track is empty or index < 1, and the old time when the move is blocked.
    double moveBoundary(int index, double time, double minDuration);
    // Shifts segment index by delta, keeping its length; its neighbours stretch
    // or shrink (down to minDuration) so that the track stays gap-free. Returns
    // the shift actually applied (0 when blocked or index is out of range).
    double moveSegment(int index, double delta, double minDuration);

    // The state the track asks for at trackTime: that of the first segment
    // holding it; off where none does.
    bool isOnAt(double trackTime) const;
};

struct Plan
{
    QString id;
    QString name;
    QString deviceId; // the hub's device key; empty = none
    int loopMode = LoopTotal;
    int loopCount = 1;         // passes in LoopCount mode
    double totalSeconds = 10.0; // run length in LoopTotal mode
    int onFinish = 0;  // after a normal end: 0 keep the states, 1 switch every track off
    int onFailure = 0; // after the hub went away: 0 switch every track off, 1 keep the states
    QList<Track> tracks;

    // Per track: sorts the segments by start and merges a segment into the
    // one before it when both have the same state and it starts where that one
    // ends. Gaps, overlaps and empty segments stay for the check to report.
    void normalize();
    // The latest segment end over all tracks; 0 without segments.
    double duration() const;
    int segmentCount() const;
    // The run time a run of the plan lasts: totalSeconds, or loopCount passes
    // of its duration; below 0 when it runs until it is stopped.
    double runLimit() const;
};

} // namespace Timeline

Q_DECLARE_METATYPE(Timeline::Plan)
