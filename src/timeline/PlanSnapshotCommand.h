#pragma once

#include "TimelinePlan.h"

#include <QUndoCommand>

// One undo step of the timeline page: the plan as it was before an edit. It
// is pushed before the edit is made and the edit may go on afterwards (a drag
// moves many times, a spin box steps many times on one selection), so the
// plan after the edit is taken when the step is undone, for a redo.
class PlanSnapshotCommand : public QUndoCommand
{
public:
    PlanSnapshotCommand(Timeline::Plan *target, const Timeline::Plan &before);

    void undo() override;
    void redo() override;

private:
    Timeline::Plan *const target;
    const Timeline::Plan before;
    Timeline::Plan after;
    bool pushed = false; // QUndoStack::push calls redo(): the edit is the caller's
};
