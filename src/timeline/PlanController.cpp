/*
 * Holds the working plan and applies edits to it while keeping the selection and the undo history
 * consistent. A structural edit checks its indexes, pushes a snapshot, changes the tracks and
 * normalizes the plan, in that order. Normalizing can merge segments and so shift their indexes,
 * which is why edits afterwards either clear the selection or find the segment again by time. The
 * details edits share editSelected(), which takes one snapshot per selection. Drags are split:
 * beginDrag() takes the snapshot and setTracks() then replaces the tracks without one.
 */
#include "PlanController.h"

#include "BuiltinPlans.h"
#include "ChannelTag.h"
#include "PlanSnapshotCommand.h"

#include <algorithm>

PlanController::PlanController(QObject *parent)
    : QObject(parent)
{
    // QUndoStack accepts a limit only while it is empty, so this has to come before the first
    // push.
    m_undo.setUndoLimit(UndoLimit);
    connect(&m_undo, &QUndoStack::canUndoChanged, this, &PlanController::canUndoChanged);
}

void PlanController::resetToDefault(const QString &deviceId, int channelCount, const QString &name)
{
    m_plan = Timeline::Plan();
    m_plan.id = QStringLiteral("plan-1");
    m_plan.name = name;
    m_plan.deviceId = deviceId;
    for (int n = 1; n <= channelCount; ++n)
        m_plan.tracks.append({ChannelTag::idOf(n - 1), {}});
    clearSelection();
}

void PlanController::clearUndo()
{
    m_undo.clear();
}

bool PlanController::isSegment(int track, int segment) const
{
    // The track is checked first, because at() must not be reached with a bad track index. The
    // cleared selection (-1, -1) fails here too.
    return track >= 0 && track < m_plan.tracks.size() && segment >= 0
        && segment < m_plan.tracks.at(track).segments.size();
}

bool PlanController::select(int track, int segment)
{
    // Selecting the same segment again keeps the undo flag, so its further edits still belong to
    // the same step.
    if (track == m_selectedTrack && segment == m_selectedSegment)
        return false;
    // The indexes are stored unchecked; the edits test them through isSegment() before use.
    m_selectedTrack = track;
    m_selectedSegment = segment;
    m_undoPushedForSelection = false;
    return true;
}

bool PlanController::removeSegment(int track, int segment)
{
    if (!isSegment(track, segment))
        return false;
    pushUndoSnapshot();
    QList<Timeline::Segment> &segments = m_plan.tracks[track].segments;
    // Read before the removal, since the previous segment may have to take over this end.
    const double removedEnd = segments.at(segment).end;
    segments.removeAt(segment);
    if (!segments.isEmpty()) {
        // After the removal, index segment refers to the former next one. Removing the middle of
        // [0, 2), [2, 5), [5, 9) stretches the first to [0, 5). Removing the last segment moves no
        // neighbour, and the track just gets shorter.
        if (segment == 0)
            segments.first().start = 0.0;
        else if (segment < segments.size())
            segments[segment - 1].end = removedEnd;
    }
    m_plan.normalize();
    clearSelection();
    return true;
}

bool PlanController::insertSegment(int track, bool on, double duration)
{
    if (track < 0 || track >= m_plan.tracks.size())
        return false;
    pushUndoSnapshot();
    QList<Timeline::Segment> &segments = m_plan.tracks[track].segments;
    const double start = segments.isEmpty() ? 0.0 : segments.last().end;
    segments.append({on ? 1 : 0, start, start + duration, {}});
    m_plan.normalize();
    const QList<Timeline::Segment> &merged = m_plan.tracks.at(track).segments;
    // The new segment may have merged into the one before it, so it is looked up by its middle: 2
    // s appended at 5 s are found at 6 s, whether they stand alone or are part of a longer
    // segment.
    select(track, segmentIndexAt(merged, start + duration * 0.5, int(merged.size()) - 1));
    return true;
}

bool PlanController::setSelectedState(bool on)
{
    const int s = m_selectedSegment;
    return editSelected([s, on](Timeline::Track &track) { track.segments[s].state = on ? 1 : 0; });
}

bool PlanController::moveSelectedStart(double start)
{
    // Covers both no selection (-1) and the first segment (0).
    if (m_selectedSegment <= 0)
        return false;
    const int s = m_selectedSegment;
    const double m = m_snapStep;
    // Boundary s is the start of the selected segment; the duration and end edits move s + 1, its
    // end.
    return editSelected([s, start, m](Timeline::Track &track) { track.moveBoundary(s, start, m); });
}

bool PlanController::setSelectedDuration(double duration)
{
    const int s = m_selectedSegment;
    const double m = m_snapStep;
    return editSelected([s, duration, m](Timeline::Track &track) {
        // Asking for 0.02 s with a step of 0.1 on a segment starting at 3 s requests an end of 3.1
        // s.
        track.moveBoundary(s + 1, track.segments.at(s).start + std::max(duration, m), m);
    });
}

bool PlanController::moveSelectedEnd(double end)
{
    const int s = m_selectedSegment;
    const double m = m_snapStep;
    return editSelected([s, end, m](Timeline::Track &track) { track.moveBoundary(s + 1, end, m); });
}

bool PlanController::setSelectedNote(const QString &note)
{
    // An unchanged note returns before editSelected(), so it takes no undo step.
    if (!hasSelectedSegment()
        || m_plan.tracks.at(m_selectedTrack).segments.at(m_selectedSegment).note == note)
        return false;
    const int s = m_selectedSegment;
    return editSelected([s, note](Timeline::Track &track) { track.segments[s].note = note; });
}

bool PlanController::applyBuiltin(const QString &id, const QList<int> &indexes)
{
    // Tested before the snapshot, so that a call without a valid track leaves no empty undo step.
    if (!anyTrackIn(indexes))
        return false;
    pushUndoSnapshot();
    BuiltinPlans::apply(m_plan, id, indexes);
    clearSelection();
    return true;
}

bool PlanController::applyTemplate(const QList<Timeline::Segment> &segments, const QList<int> &indexes)
{
    if (!anyTrackIn(indexes))
        return false;
    pushUndoSnapshot();
    for (int index : indexes) {
        // The list may mix valid and invalid indexes; the check above only guarantees one valid
        // one.
        if (index >= 0 && index < m_plan.tracks.size())
            m_plan.tracks[index].segments = segments;
    }
    m_plan.normalize();
    clearSelection();
    return true;
}

void PlanController::beginDrag()
{
    // Must come before the first setTracks() of the drag, or undo would return to a half-moved
    // state.
    pushUndoSnapshot();
}

void PlanController::setTracks(const QList<Timeline::Track> &tracks)
{
    m_plan.tracks = tracks;
}

void PlanController::setRunSettings(int loopMode, int loopCount, double totalSeconds, int onFinish,
                                    int onFailure)
{
    m_plan.loopMode = loopMode;
    m_plan.loopCount = loopCount;
    m_plan.totalSeconds = totalSeconds;
    m_plan.onFinish = onFinish;
    m_plan.onFailure = onFailure;
}

bool PlanController::undo()
{
    if (!m_undo.canUndo())
        return false;
    m_undo.undo();
    // The restored plan may have other segments at the old indexes. Clearing also resets the undo
    // flag, so the next details edit takes its own snapshot.
    clearSelection();
    return true;
}

bool PlanController::redo()
{
    if (!m_undo.canRedo())
        return false;
    m_undo.redo();
    clearSelection();
    return true;
}

int PlanController::segmentIndexAt(const QList<Timeline::Segment> &segments, double time, int fallback)
{
    const int count = int(segments.size());
    for (int i = 0; i < count; ++i) {
        const Timeline::Segment &segment = segments.at(i);
        // The tolerance on both sides lets a time that is slightly off through rounding still
        // match at a boundary.
        if (time + Timeline::BoundaryTolerance >= segment.start
            && segment.end >= time - Timeline::BoundaryTolerance)
            return i;
    }
    return fallback >= 0 && fallback < count ? fallback : count - 1;
}

bool PlanController::editSelected(const std::function<void(Timeline::Track &)> &edit)
{
    if (!hasSelectedSegment())
        return false;
    // Only the first edit of a selection takes a snapshot; later ones fall under the same undo
    // step.
    if (!m_undoPushedForSelection) {
        pushUndoSnapshot();
        m_undoPushedForSelection = true;
    }
    Timeline::Track &track = m_plan.tracks[m_selectedTrack];
    edit(track);
    // Found again by its middle after the normalize: a merge with a
    // neighbour of the same state selects the merged segment.
    const Timeline::Segment &edited = track.segments.at(m_selectedSegment);
    // Computed before normalize(), which may change the list that edited refers to. Turning off
    // the middle of off [0, 4), on [4, 6), off [6, 10) gives a middle of 5, which then finds the
    // merged [0, 10) at index 0.
    const double middle = (edited.start + edited.end) * 0.5;
    m_plan.normalize();
    m_selectedSegment = segmentIndexAt(m_plan.tracks.at(m_selectedTrack).segments, middle,
                                       m_selectedSegment);
    return true;
}

bool PlanController::anyTrackIn(const QList<int> &indexes) const
{
    // An empty list yields false, so the library plans then change nothing.
    return std::any_of(indexes.cbegin(), indexes.cend(),
                       [this](int index) { return index >= 0 && index < m_plan.tracks.size(); });
}

void PlanController::pushUndoSnapshot()
{
    // The stack owns the command and calls its redo() during the push, while the plan is still
    // unedited; callers must therefore push before they change anything. The command also keeps
    // the address of m_plan, which stays valid because the plan is replaced in place.
    m_undo.push(new PlanSnapshotCommand(&m_plan, m_plan));
}

void PlanController::clearSelection()
{
    m_selectedTrack = -1;
    m_selectedSegment = -1;
    m_undoPushedForSelection = false;
}
