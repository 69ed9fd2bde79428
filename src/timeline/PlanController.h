#pragma once

#include "TimelinePlan.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUndoStack>

#include <functional>

// The timeline page's working plan with its selection and undo history,
// without widgets: every edit the page offers (removing and inserting
// segments, the details panel's edits, drags, library plans) is made here,
// and the page shows the result.
//
// Undo steps are snapshots of the whole plan, at most UndoLimit of them. A
// removal, an insertion, a drag and a library plan are one step each; the
// details edits of one selection together are one step (a spin box sends one
// edit per step), and the next selection starts a new one.
class PlanController : public QObject
{
    Q_OBJECT

public:
    static constexpr int UndoLimit = 50;
    static constexpr double DefaultSnapStep = 0.1;

    explicit PlanController(QObject *parent = nullptr);

    const Timeline::Plan &plan() const { return m_plan; }

    // A fresh plan for the hub: id "plan-1", the given name and device key,
    // 10 s in loop mode 2, no end policies, and one empty track "CH1".."CHn"
    // per channel (none for a count below 1). Clears the selection; the undo
    // history stays (clearUndo).
    void resetToDefault(const QString &deviceId, int channelCount, const QString &name);
    void clearUndo();

    int selectedTrack() const { return m_selectedTrack; }
    int selectedSegment() const { return m_selectedSegment; }
    bool isSegment(int track, int segment) const;
    bool hasSelectedSegment() const { return isSegment(m_selectedTrack, m_selectedSegment); }
    // Returns whether the selection changed.
    bool select(int track, int segment);

    // The shortest segment the details edits and template loading leave.
    double snapStep() const { return m_snapStep; }
    void setSnapStep(double seconds) { m_snapStep = seconds; }

    // Each returns whether it changed the plan (nothing for an index out of
    // range).
    //
    // Removes a segment; its neighbour grows over the hole (the next one back
    // to 0 when the first goes, the previous one over a middle one).
    bool removeSegment(int track, int segment);
    // Appends a segment at the end of the track and selects it (or the segment
    // it merged into).
    bool insertSegment(int track, bool on, double duration);
    // The details panel's edits of the selected segment; the segment stays
    // selected, or the one it merged into.
    bool setSelectedState(bool on);
    bool moveSelectedStart(double start); // not the first segment's: it stays at 0
    bool setSelectedDuration(double duration);
    bool moveSelectedEnd(double end);
    bool setSelectedNote(const QString &note);
    // A library plan written into the listed tracks: a built-in plan by id, or
    // a template's segments. With no listed track in range nothing changes and
    // no undo step is taken.
    bool applyBuiltin(const QString &id, const QList<int> &indexes);
    bool applyTemplate(const QList<Timeline::Segment> &segments, const QList<int> &indexes);

    // An editor drag: one undo step when it starts, then the editor's tracks
    // as it moves them (already gap-free; not normalized here).
    void beginDrag();
    void setTracks(const QList<Timeline::Track> &tracks);

    // Run settings, kept for the next run's options; not an undo step.
    void setRunSettings(int loopMode, int loopCount, double totalSeconds, int onFinish, int onFailure);
    void normalize() { m_plan.normalize(); }

    bool canUndo() const { return m_undo.canUndo(); }
    // Both clear the selection. The page offers no redo; a step undone can be
    // made again here until the next edit.
    bool undo();
    bool redo();

    // The first segment that holds the time, an end counting as inside (so a
    // boundary gives the earlier segment); otherwise the fallback when it is a
    // valid index, else the last index (-1 for no segments).
    static int segmentIndexAt(const QList<Timeline::Segment> &segments, double time, int fallback);

signals:
    void canUndoChanged(bool canUndo);

private:
    bool editSelected(const std::function<void(Timeline::Track &)> &edit);
    bool anyTrackIn(const QList<int> &indexes) const;
    void pushUndoSnapshot();
    void clearSelection();

    Timeline::Plan m_plan;
    int m_selectedTrack = -1;
    int m_selectedSegment = -1;
    bool m_undoPushedForSelection = false;
    double m_snapStep = DefaultSnapStep;
    QUndoStack m_undo;
};
