// The timeline page's editing: the hub the plan belongs to, the selection,
// the edits from the editor, the details panel and the insert popover, undo,
// and pushing the plan back into the widgets.

#include "TimelinePage.h"

#include "DeviceManager.h"
#include "ProblemsList.h"
#include "SegmentDetailsPanel.h"
#include "SegmentPopover.h"
#include "StyleHelpers.h"
#include "ThemeTokens.h"
#include "TimeRuler.h"
#include "TimelineEditor.h"
#include "TimelineValidator.h"
#include "TrackRail.h"

#include <QCursor>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>

// Turns requests from the editor, the details panel and the insert popover into changes on the
// controller's plan, then redraws the widgets from that plan. An edit goes to the controller first
// and the refresh methods run afterwards, so the widgets show what it accepted, not what was asked
// for. A change made inside the editor runs the other way: its tracks are copied into the
// controller. Selecting, inserting, removing and undoing also open the workbench on its details
// tab or collapse it. Another hub drops the undo steps and starts from a default plan.
void TimelinePage::setCurrentDevice(const QString &deviceId)
{
    if (deviceId == currentDeviceId)
        return;
    // Stored before the reset, because the helpers below read this member for the hub's id,
    // channel count and name, not the argument.
    currentDeviceId = deviceId;
    controller.clearUndo();

    resetToDefaultPlan();
    // A run of the previous hub goes on, but its channels are not these.
    rail->clearIssuedStates();
    refreshEditors();
    scrollArea->horizontalScrollBar()->setValue(0);
    refreshDetails();

    // The list is emptied rather than computed, so a fresh default plan shows no problems until an
    // edit or a check fills it.
    problemsList->setProblems({});
    runDetailLabel->clear();
    updateTabTexts();
    refreshPlanLibrary();

    const QColor neutral = ThemeTokens::instance().textSecondary(dark);
    if (deviceId.isEmpty())
        setStatus(tr("未选中在线设备。请先在设备页连接设备。"), neutral);
    else
        setStatus(tr("就绪"), neutral);
}

void TimelinePage::resetToDefaultPlan()
{
    controller.resetToDefault(currentDeviceId, deviceChannelCount(), tr("未命名方案"));
}

QString TimelinePage::currentDeviceName() const
{
    const Device *device = deviceManager ? deviceManager->findDevice(currentDeviceId) : nullptr;
    return device ? device->displayName() : QString();
}

// A missing model, no current hub, an unknown hub and a channel count that is not positive all
// give 0, so callers need no separate error case.
int TimelinePage::deviceChannelCount() const
{
    if (!deviceManager || currentDeviceId.isEmpty())
        return 0;
    const Device *device = deviceManager->findDevice(currentDeviceId);
    return device && device->channelCount > 0 ? device->channelCount : 0;
}

void TimelinePage::onSegmentSelected(int track, int segment)
{
    // The user's own placement of the workbench is forgotten only when select() returns true;
    // otherwise the pin stays.
    if (controller.select(track, segment))
        workbenchPinned = false;
    // The details panel's previous/next select too: the editor shows it at once.
    editor->setSelection(track, segment);
    refreshDetails();
    // A negative index means that nothing is selected: the workbench collapses and its current tab
    // is left alone.
    if (track < 0 || segment < 0) {
        setWorkbenchWidth(ThemeTokens::instance().workbenchCollapsed());
        return;
    }
    workbench->setCurrentIndex(detailsTab);
    autoOpenWorkbench();
}

void TimelinePage::onSegmentEditRequested(int track, int segment)
{
    onSegmentSelected(track, segment);
    // Asked after selecting, since the indexes may not name a segment; there would be nothing to
    // edit then.
    if (!controller.hasSelectedSegment())
        return;
    workbench->setCurrentIndex(detailsTab);
    workbenchPinned = false;
    setWorkbenchWidth(workbenchOpenSize());
    detailsPanel->focusDuration();
}

void TimelinePage::onSegmentDeleteRequested(int track, int segment)
{
    removeSegment(track, segment);
}

void TimelinePage::onSegmentAddRequested(int track, double time)
{
    // The clicked time is not used: the popover offers the end of the track's last segment as the
    // start.
    Q_UNUSED(time);
    showInsertPopover(track);
}

// The indexes are not needed because all tracks are copied. refreshEditors() is left out on
// purpose: it would push the plan back into the editor that is just reporting its change.
void TimelinePage::onSegmentChanged(int track, int segment)
{
    Q_UNUSED(track);
    Q_UNUSED(segment);
    // The editor moves its own copy during a drag; its tracks are the plan's now.
    controller.setTracks(editor->plan().tracks);
    refreshDetails();
    refreshProblems();
    updateTimeScale();
}

void TimelinePage::onDragStarted(int track, int segment)
{
    Q_UNUSED(track);
    Q_UNUSED(segment);
    controller.beginDrag();
    dragging = true;
}

void TimelinePage::onDragFinished(int track, int segment)
{
    Q_UNUSED(track);
    Q_UNUSED(segment);
    // A finish without a recorded start is ignored. The flag is cleared before the time scale is
    // updated, so that call already sees the drag as over.
    if (!dragging)
        return;
    dragging = false;
    updateTimeScale();
}

void TimelinePage::onUndo()
{
    if (!controller.undo())
        return;
    refreshEditors();
    refreshDetails();
    refreshProblems();
    setWorkbenchWidth(ThemeTokens::instance().workbenchCollapsed());
    setStatus(tr("已撤销上一步操作"), ThemeTokens::instance().textSecondary(dark));
}

void TimelinePage::onDetailsStateToggled(bool on)
{
    afterSegmentEdit(controller.setSelectedState(on));
}

void TimelinePage::onDetailsStartChanged(double start)
{
    // The first segment's start stays at 0: the panel shows it again.
    if (!controller.moveSelectedStart(start))
        refreshDetails();
    else
        afterSegmentEdit(true);
}

void TimelinePage::onDetailsDurationChanged(double duration)
{
    afterSegmentEdit(controller.setSelectedDuration(duration));
}

void TimelinePage::onDetailsEndChanged(double end)
{
    afterSegmentEdit(controller.moveSelectedEnd(end));
}

void TimelinePage::onDetailsNoteChanged(const QString &note)
{
    afterSegmentEdit(controller.setSelectedNote(note));
}

// Shared end of the details panel's edits, given the controller's answer. On false nothing is
// redrawn, so a handler whose refused value must vanish from the panel has to call
// refreshDetails() itself, as the start handler does.
void TimelinePage::afterSegmentEdit(bool changed)
{
    if (!changed)
        return;
    refreshEditors();
    refreshDetails();
    refreshProblems();
}

void TimelinePage::removeSegment(int track, int segment)
{
    // Checked before asking, so indexes that name no segment never bring up the dialog.
    if (!controller.isSegment(track, segment))
        return;
    if (!confirm(tr("移除片段"), tr("移除后可以用 Ctrl+Z 撤销。"), tr("移除")))
        return;

    controller.removeSegment(track, segment);
    refreshEditors();
    refreshDetails();
    refreshProblems();
    setWorkbenchWidth(ThemeTokens::instance().workbenchCollapsed());
    setStatus(tr("已移除片段"), ThemeTokens::instance().textSecondary(dark));
}

bool TimelinePage::confirm(const QString &title, const QString &text, const QString &action)
{
    QMessageBox box(this);
    box.setWindowTitle(title);
    box.setText(text);
    QPushButton *accept = box.addButton(action, QMessageBox::DestructiveRole);
    box.addButton(tr("取消"), QMessageBox::RejectRole);
    runDialog(box);
    // The button is compared because exec() gives no meaningful result for custom buttons. Escape
    // counts as the reject button and so as a refusal.
    return box.clickedButton() == accept;
}

void TimelinePage::showInsertPopover(int track)
{
    const Timeline::Plan &plan = controller.plan();
    if (plan.tracks.isEmpty())
        return;
    // A track outside the plan falls back to the selected one, or to the first when none is
    // selected: with -1 asked for and -1 selected, max(-1, 0) gives track 0.
    if (track < 0 || track >= plan.tracks.size())
        track = std::max(controller.selectedTrack(), 0);
    if (track >= plan.tracks.size())
        return;
    const Timeline::Track &target = plan.tracks.at(track);
    // New segments are appended: after segments 0–2 s and 2–5 s the start is 5, and on an empty
    // track it is 0.
    const double start = target.segments.isEmpty() ? 0.0 : target.segments.last().end;
    popover->popup(mapFromGlobal(QCursor::pos()), track, target.channelId, start, dark);
}

void TimelinePage::insertSegment(int channelIndex, bool on, double duration)
{
    if (!controller.insertSegment(channelIndex, on, duration))
        return;
    refreshEditors();
    refreshDetails();
    refreshProblems();
    workbenchPinned = false;
    workbench->setCurrentIndex(detailsTab);
    autoOpenWorkbench();
    // The track is read without a range check, which relies on the controller having refused a bad
    // index above. The duration is shown with one decimal, so 3 becomes "3.0".
    setStatus(tr("已插入片段：%1 · %2 s")
                  .arg(controller.plan().tracks.at(channelIndex).channelId)
                  .arg(duration, 0, 'f', 1),
              ThemeTokens::instance().successText(dark));
}

void TimelinePage::locateTrack(int track)
{
    const Timeline::Plan &plan = controller.plan();
    if (track < 0 || track >= plan.tracks.size())
        return;
    // Only a track with segments changes the selection, to its first one; an empty track just gets
    // a hint in the status line.
    if (!plan.tracks.at(track).segments.isEmpty()) {
        onSegmentSelected(track, 0);
        workbench->setCurrentIndex(detailsTab);
        return;
    }
    setStatus(tr("%1 还没有片段。双击轨道空白处插入一个片段。").arg(plan.tracks.at(track).channelId),
              ThemeTokens::instance().textSecondary(dark));
}

void TimelinePage::refreshEditors()
{
    const Timeline::Plan &plan = controller.plan();
    rail->setDeviceName(currentDeviceName());
    editor->setPlan(plan);
    rail->setPlan(plan);
    // Follows setPlan() because the indexes refer to the new plan's tracks.
    editor->setSelection(controller.selectedTrack(), controller.selectedSegment());
    rail->setPlayhead(playhead);
    ruler->setPlayhead(playhead);
    // Also gives the ruler its span and scale.
    updateTimeScale();
    updateTabTexts();
}

void TimelinePage::refreshDetails()
{
    const Timeline::Plan &plan = controller.plan();
    detailsPanel->setPlanHasSegments(plan.segmentCount() > 0);
    if (controller.hasSelectedSegment())
        detailsPanel->setSegment(plan.tracks.at(controller.selectedTrack()), controller.selectedSegment());
    else
        detailsPanel->setSegment(Timeline::Track(), -1);
}

void TimelinePage::refreshProblems()
{
    problemsList->setProblems(currentProblems());
    updateTabTexts();
}

// Validates afresh on each call; a result without an "errors" entry reads as an empty list.
QStringList TimelinePage::currentProblems() const
{
    return TimelineValidator::validate(controller.plan(), deviceManager, tagDatabase)
        .value(QStringLiteral("errors"))
        .toStringList();
}

// The colour is compared through the label's own style sheet, so no separately remembered colour
// can go stale.
void TimelinePage::setStatus(const QString &text, const QColor &color)
{
    statusLabel->setText(text);
    // The run status is written on every tick: restyle only when the colour changes.
    const QString style = labelStyle(14, 0, color);
    if (statusLabel->styleSheet() != style)
        statusLabel->setStyleSheet(style);
}
