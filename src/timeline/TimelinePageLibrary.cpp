// The timeline page's plan library: user templates and the save-as dialog,
// the built-in and saved plans applied to chosen tracks, the recent plan, and
// the splitter states kept in the settings.

#include "TimelinePage.h"

#include "BuiltinPlans.h"
#include "PlanLibraryDrawer.h"
#include "PlanStorage.h"
#include "ProblemsList.h"
#include "ThemeTokens.h"
#include "TimelineEditor.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>

// Only the segments of the one track are handed over, not its channel or the plan's loop settings.
// An index outside the plan's tracks saves nothing and reports nothing, so a caller that announces
// success has to pass a valid one, as the save-as dialog does.
void TimelinePage::saveUserTemplate(const QString &name, int trackIndex)
{
    const Timeline::Plan &plan = controller.plan();
    if (trackIndex < 0 || trackIndex >= plan.tracks.size())
        return;
    PlanStorage::saveUserTemplate(name, plan.tracks.at(trackIndex).segments);
}

// The current snap step goes along with the name. applyPlanToTracks relies on `ok` to tell a
// template that could not be read from one it may apply.
QList<Timeline::Segment> TimelinePage::loadUserTemplate(const QString &name, bool *ok) const
{
    return PlanStorage::loadUserTemplate(name, controller.snapStep(), ok);
}

// For a built-in plan the name is the display text and the id the key. For a user plan
// applyLibraryPlan passes the same string as both. applyRecentPlan later applies by id and shows
// the name. The refresh brings the new recent plan into the drawer at once.
void TimelinePage::saveRecentPlan(const QString &name, const QString &id, bool userPlan,
                                  const QList<int> &channels)
{
    PlanStorage::saveRecentPlan({name, id, userPlan, channels});
    refreshPlanLibrary();
}

// With no track selected the controller's negative index is raised to 0, so the first channel
// counts as current.
void TimelinePage::refreshPlanLibrary()
{
    if (!drawer)
        return;
    // The chips are built by setChannelCount, ticked for the current channel.
    drawer->setCurrentChannel(std::max(controller.selectedTrack(), 0));
    drawer->setChannelCount(deviceChannelCount());
    drawer->setUserPlans(PlanStorage::userTemplateNames());
    drawer->setRecentPlan(PlanStorage::recentPlan().name);
}

void TimelinePage::openPlanLibrary()
{
    refreshPlanLibrary();
    drawer->reposition();
    drawer->open();
    drawer->raise();
    // minimumSizeHint asks for more height while the drawer is open. Without this call the layout
    // would go on using the hint it read before.
    updateGeometry();
}

void TimelinePage::showSaveAsPlanDialog()
{
    const Timeline::Plan &plan = controller.plan();
    if (plan.tracks.isEmpty()) {
        setStatus(tr("还没有可保存的片段。请先插入一个片段。"), ThemeTokens::instance().warningText(dark));
        return;
    }

    QDialog dialog(this);
    dialog.setWindowTitle(tr("存为方案"));
    auto *form = new QFormLayout(&dialog);
    form->setContentsMargins(24, 24, 24, 24);
    form->setHorizontalSpacing(8);
    form->setVerticalSpacing(12);
    auto *nameEdit = new QLineEdit(&dialog);
    nameEdit->setObjectName(QStringLiteral("planName"));
    nameEdit->setMaxLength(32);
    auto *source = new QComboBox(&dialog);
    source->setObjectName(QStringLiteral("sourceChannel"));
    for (int i = 0; i < plan.tracks.size(); ++i)
        source->addItem(plan.tracks.at(i).channelId, i);
    // The selected track is offered first, or the first track when none is selected. Index 0
    // exists because an empty plan returned above.
    const int selected = controller.selectedTrack();
    source->setCurrentIndex(selected >= 0 && selected < plan.tracks.size() ? selected : 0);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("保存"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("取消"));
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(tr("方案名称"), nameEdit);
    form->addRow(tr("来源通道"), source);
    form->addRow(buttons);

    // The check compares display names, not ids, and the match is exact, letter case included.
    QStringList builtinNames;
    for (const QString &id : BuiltinPlans::ids())
        builtinNames << BuiltinPlans::displayName(id);

    // The same dialog is shown again after each refusal, so the typed name and the chosen channel
    // are kept. Only Cancel or a completed save leaves the loop.
    for (;;) {
        if (runDialog(dialog) != QDialog::Accepted)
            return;
        const QString name = nameEdit->text().trimmed();
        if (name.isEmpty()) {
            showNameMessage(tr("方案名称不能为空。请输入一个 2–16 字的名称。"));
            continue;
        }
        if (builtinNames.contains(name)) {
            showNameMessage(tr("「%1」是内置方案名称。请换一个名称，或直接使用内置方案。").arg(name));
            continue;
        }
        // A name is stored as a settings group, where a slash would nest it.
        if (!PlanStorage::isStorableTemplateName(name)) {
            showNameMessage(tr("方案名称不能包含“/”或“\\”。请换一个名称。"));
            continue;
        }
        // The question is asked only when the name is taken. Declining it leads back to the dialog
        // with nothing written.
        if (PlanStorage::userTemplateNames().contains(name)
            && !confirm(tr("存为方案"), tr("同名方案已存在。覆盖后无法恢复。"), tr("覆盖")))
            continue;
        // The item data is the track index stored when the box was filled, which is what
        // saveUserTemplate expects.
        saveUserTemplate(name, source->currentData().toInt());
        setStatus(tr("已保存到本机方案库。"), ThemeTokens::instance().successText(dark));
        refreshPlanLibrary();
        return;
    }
}

void TimelinePage::showNameMessage(const QString &text)
{
    QMessageBox box(QMessageBox::Information, tr("存为方案"), text, QMessageBox::Ok, this);
    runDialog(box);
}

// Each splitter falls back to default sizes on its own when nothing is stored for it. The button
// comes last because its caption is worked out from the restored sizes.
void TimelinePage::restoreSplitterState()
{
    const QByteArray rail = PlanStorage::splitterState(PlanStorage::RailSplitterKey);
    if (rail.isEmpty())
        railSplitter->setSizes({ThemeTokens::instance().railWidth(), 800});
    else
        railSplitter->restoreState(rail);
    const QByteArray bench = PlanStorage::splitterState(PlanStorage::WorkbenchSplitterKey);
    if (bench.isEmpty())
        workbenchSplitter->setSizes({600, ThemeTokens::instance().workbenchCollapsed()});
    else
        workbenchSplitter->restoreState(bench);
    updateCollapseButton();
}

void TimelinePage::saveSplitterState()
{
    if (railSplitter)
        PlanStorage::saveSplitterState(PlanStorage::RailSplitterKey, railSplitter->saveState());
    if (workbenchSplitter)
        PlanStorage::saveSplitterState(PlanStorage::WorkbenchSplitterKey, workbenchSplitter->saveState());
}

// A plan becomes the recent one only after it was applied. On failure the drawer stays open and
// the status set by applyPlanToTracks remains. A user plan has no separate id, so its id is also
// the name shown.
void TimelinePage::applyLibraryPlan(const QString &planId, bool userPlan, const QList<int> &channels)
{
    if (!applyPlanToTracks(planId, userPlan, channels))
        return;
    const QString name = userPlan ? planId : BuiltinPlans::displayName(planId);
    saveRecentPlan(name, planId, userPlan, channels);
    drawer->close();
    setStatus(tr("已应用方案：%1").arg(name), ThemeTokens::instance().successText(dark));
}

// A record without a name or channels counts as no recent plan and is passed over silently. The
// record is not saved again after a success, since its content would be the same.
void TimelinePage::applyRecentPlan()
{
    const PlanStorage::RecentPlan recent = PlanStorage::recentPlan();
    if (recent.name.isEmpty() || recent.channels.isEmpty())
        return;
    if (!applyPlanToTracks(recent.id, recent.userPlan, recent.channels))
        return;
    drawer->close();
    setStatus(tr("已应用方案：%1").arg(recent.name), ThemeTokens::instance().successText(dark));
}

// On false this has already set the status that gives the reason, so callers just return. On true
// the page is refreshed and the caller adds its own success message.
bool TimelinePage::applyPlanToTracks(const QString &planId, bool userPlan, const QList<int> &channels)
{
    bool applied = false;
    if (userPlan) {
        bool readable = false;
        const QList<Timeline::Segment> segments = loadUserTemplate(planId, &readable);
        if (!readable) {
            // Gone or damaged in the settings: applying it would only empty
            // the chosen tracks.
            setStatus(tr("无法读取方案「%1」，方案未应用。").arg(planId),
                      ThemeTokens::instance().errorText(dark));
            return false;
        }
        applied = controller.applyTemplate(segments, channels);
    } else {
        applied = controller.applyBuiltin(planId, channels);
    }
    if (!applied) {
        // No listed track exists here (no hub, or fewer channels than the
        // plan was chosen for): nothing changed, and the page says so.
        setStatus(tr("没有可应用的通道，方案未应用。"), ThemeTokens::instance().warningText(dark));
        return false;
    }
    // The tracks now hold other segments, so editors, details and problems are all brought up to
    // date. The view returns to the left edge and the workbench collapses.
    refreshEditors();
    scrollArea->horizontalScrollBar()->setValue(0);
    refreshDetails();
    refreshProblems();
    setWorkbenchWidth(ThemeTokens::instance().workbenchCollapsed());
    return true;
}
