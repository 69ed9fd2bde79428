/*
 * Restores a plan by copying it whole through a borrowed pointer, so the target must outlive the
 * command.
 */
#include "PlanSnapshotCommand.h"

PlanSnapshotCommand::PlanSnapshotCommand(Timeline::Plan *target, const Timeline::Plan &before)
    : target(target)
    , before(before)
{
}

void PlanSnapshotCommand::undo()
{
    after = *target;
    *target = before;
}

void PlanSnapshotCommand::redo()
{
    if (pushed)
        *target = after;
    pushed = true;
}
