// What the schedule page does as time passes and when the user acts: the
// one-second refresh, the summary and bulk pause/resume, the missed banner,
// the run records, the plan dialog, deleting, pausing and resuming, keys.

#include "SchedulePage.h"

#include "ChannelTitles.h"
#include "DeviceManager.h"
#include "ScheduleInspector.h"
#include "SchedulePlanDialog.h"
#include "ScheduleTaskModel.h"
#include "TagDatabase.h"
#include "ThemeTokens.h"

#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>

void SchedulePage::refreshCountdown()
{
    QHash<QString, LiveRowTexts> live;
    const QList<ScheduledTask> tasks = m_scheduler->sortedTasks();
    live.reserve(tasks.size());
    // Hubs and channels are named, identified and renamed without the task
    // list changing: the titles follow here.
    ChannelTitles titles(m_devices, m_tags);
    for (const ScheduledTask &task : tasks) {
        LiveRowTexts texts;
        texts.title = titles.title(task.deviceId, task.channelId);
        texts.nextAction = nextActionText(task);
        texts.statusText = statusText(task, &texts.statusKey);
        live.insert(task.id, texts);
    }
    m_model->updateLiveTexts(live);
    updateSummary(tasks);
    if (!m_selectedTaskId.isEmpty())
        refreshInspector(tasks);
}

void SchedulePage::onMissedCountChanged()
{
    updateSummary();
}

void SchedulePage::onRecordsChanged()
{
    // The panel is open (not hidden) also while another page of the window
    // is shown: it must not come back with stale records. A pass of short
    // periodic phases appends hundreds of records, and refilling up to 500
    // rows for each of them would hold the GUI thread for longer than the
    // pass: the records of one burst are shown together, one event-loop pass
    // later.
    if (m_recordsPanel->isHidden() || m_recordsRefreshPending)
        return;
    m_recordsRefreshPending = true;
    QTimer::singleShot(0, this, [this] {
        m_recordsRefreshPending = false;
        if (!m_recordsPanel->isHidden())
            refreshRecords();
    });
}

void SchedulePage::updateSummary()
{
    updateSummary(m_scheduler->sortedTasks());
}

void SchedulePage::updateSummary(const QList<ScheduledTask> &tasks)
{
    // By the stored state: a task paused because its hub went offline counts
    // as paused, one that has not started yet as running.
    int running = 0;
    int paused = 0;
    int done = 0;
    for (const ScheduledTask &task : tasks) {
        if (task.state == QLatin1String(ScheduledTask::StateActive))
            ++running;
        else if (task.state == QLatin1String(ScheduledTask::StatePaused))
            ++paused;
        else if (task.isDone())
            ++done;
    }
    m_countAll->setText(tr("计划 %1").arg(tasks.size()));
    m_countRunning->setText(tr("运行 %1").arg(running));
    m_countPaused->setText(tr("暂停 %1").arg(paused));
    m_countDone->setText(tr("完成 %1").arg(done));
    m_bulkButton->setText(running == 0 && paused > 0 ? tr("恢复全部") : tr("暂停全部"));
    m_bulkButton->setEnabled(running > 0 || paused > 0);

    const int missed = m_scheduler->missedCount();
    if (missed > 0)
        m_bannerText->setText(tr("%1 个动作已错过").arg(missed));
    m_missedBanner->setVisible(missed > 0);
}

void SchedulePage::onAckMissed()
{
    m_scheduler->resetMissedCount();
}

void SchedulePage::onBulkPauseResume()
{
    bool anyActive = false;
    bool anyPaused = false;
    for (const ScheduledTask &task : m_scheduler->sortedTasks()) {
        anyActive = anyActive || task.state == QLatin1String(ScheduledTask::StateActive);
        anyPaused = anyPaused || task.state == QLatin1String(ScheduledTask::StatePaused);
    }
    if (anyActive)
        m_scheduler->pauseAll();
    else if (anyPaused)
        m_scheduler->resumeAll();
}

void SchedulePage::onToggleRecords()
{
    const bool show = m_recordsPanel->isHidden();
    m_recordsPanel->setVisible(show);
    m_recordsToggle->setChecked(show);
    if (show)
        refreshRecords();
}

void SchedulePage::closeRecordsPanel()
{
    m_recordsPanel->hide();
    m_recordsToggle->setChecked(false);
}

void SchedulePage::refreshRecords()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const QColor text = tokens.text(m_dark);
    const QList<ScheduleRecord> records = m_scheduler->records();
    ChannelTitles titles(m_devices, m_tags);
    m_recordsTable->setRowCount(int(records.size()));
    const auto cell = [&](int row, int column, const QString &value, const QColor &colour) {
        auto *item = new QTableWidgetItem(value);
        item->setForeground(colour);
        m_recordsTable->setItem(row, column, item);
        return item;
    };
    for (int row = 0; row < records.size(); ++row) {
        const ScheduleRecord &record = records.at(row);
        const bool deviceLevel = record.channelId.isEmpty();
        const QString channel = deviceLevel ? tr("—") : titles.title(record.deviceId, record.channelId);
        QString action;
        if (deviceLevel)
            action = record.detail.isEmpty() ? tr("设备断开") : record.detail;
        else
            action = record.on ? tr("上电") : tr("断电");
        const QString time = record.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        cell(row, 0, time, text)->setToolTip(time);
        cell(row, 1, channel, text)->setToolTip(channel);
        cell(row, 2, action, text)->setToolTip(action);
        // A fire waits for the hub's word before it counts either way; a
        // switch-off recorded as not confirmed that reached the hub later
        // says when.
        QString outcome = record.success ? tr("✓ 成功") : tr("✕ 失败");
        QColor colour = record.success ? tokens.successText(m_dark) : tokens.errorText(m_dark);
        QString tip = record.success ? QString() : record.detail;
        if (record.waiting) {
            outcome = tr("… 等待确认");
            colour = tokens.textSecondary(m_dark);
            tip = record.on ? tr("等待设备应答这次上电") : tr("等待设备确认这次断电");
        } else if (record.deliveredAt.isValid()) {
            const QString at = record.deliveredAt.toString(QStringLiteral("HH:mm:ss"));
            outcome = tr("✓ %1 送达").arg(at);
            colour = tokens.successText(m_dark);
            tip = tr("%1；之后于 %2 送达设备").arg(record.detail, at);
        }
        QTableWidgetItem *result = cell(row, 3, outcome, colour);
        QFont font = result->font();
        font.setWeight(QFont::Medium);
        result->setFont(font);
        result->setToolTip(tip);
    }
    fitRecordColumns();
    m_recordsStack->setCurrentWidget(records.isEmpty() ? static_cast<QWidget *>(m_recordsEmpty)
                                                       : m_recordsTable);
}

void SchedulePage::fitRecordColumns()
{
    // Each different text is measured once: the records repeat a handful of
    // actions and results, and measuring every cell (as a header sizing its
    // columns to their contents does, for every item set) made a burst of
    // records cost the GUI thread seconds.
    QHeaderView *header = m_recordsTable->horizontalHeader();
    for (const int column : {2, 3}) {
        int width = header->sectionSizeHint(column);
        QSet<QString> measured;
        for (int row = 0; row < m_recordsTable->rowCount(); ++row) {
            const QTableWidgetItem *item = m_recordsTable->item(row, column);
            if (!item || measured.contains(item->text()))
                continue;
            measured.insert(item->text());
            width = std::max(width, m_recordsTable->sizeHintForIndex(m_recordsTable->model()->index(row, column)).width());
        }
        header->resizeSection(column, width);
    }
}

void SchedulePage::styleMessageBox(QMessageBox &box, QAbstractButton *destructive) const
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const bool dark = m_dark;
    if (destructive)
        destructive->setObjectName(QStringLiteral("destructiveButton"));
    box.setStyleSheet(
        QStringLiteral(
            "QMessageBox { background: %1; }"
            "QMessageBox QLabel { color: %2; font-size: 13px; }"
            "QMessageBox QPushButton { background: %3; color: %2; border: 1px solid %4; border-radius: 6px; padding: 0 16px; min-height: 30px; min-width: 64px; }"
            "QMessageBox QPushButton:hover { background: %5; border-color: %6; }"
            "QMessageBox QPushButton:focus { border: 2px solid %6; padding: 0 15px; }"
            "QMessageBox QPushButton:default { border: 2px solid %6; }"
            "QMessageBox QPushButton#destructiveButton { color: %7; }")
            .arg(tokens.surface(dark).name(), tokens.text(dark).name(), tokens.surface(dark).name(),
                 tokens.border(dark).name(), tokens.surfaceSunken(dark).name(),
                 tokens.accent(dark).name(), tokens.errorText(dark).name()));
}

bool SchedulePage::confirm(const QString &title, const QString &text, const QString &destructiveText)
{
    return confirm(this, title, text, destructiveText, QMessageBox::DestructiveRole, tr("取消"));
}

bool SchedulePage::confirm(QWidget *parent, const QString &title, const QString &text,
                           const QString &actionText, QMessageBox::ButtonRole role,
                           const QString &cancelText)
{
    QMessageBox box(parent);
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowTitle(title);
    box.setText(text);
    QPushButton *action = box.addButton(actionText, role);
    QPushButton *cancel = box.addButton(cancelText, QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    styleMessageBox(box, role == QMessageBox::DestructiveRole ? action : nullptr);
    return m_runMessageBox(box) == action;
}

void SchedulePage::showWarning(const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    m_runMessageBox(box);
}

void SchedulePage::onClearRecords()
{
    if (confirm(tr("清除运行流水"), tr("将删除全部运行流水，且无法恢复。是否继续？"), tr("清除")))
        m_scheduler->clearRecords();
}

void SchedulePage::confirmDeleteTask(const QString &taskId)
{
    ScheduledTask task;
    if (!findTask(taskId, &task))
        return;
    if (!confirm(tr("删除计划"), tr("删除「%1」？此操作无法撤销。").arg(taskChannelLabel(task)),
                 tr("删除")))
        return;
    if (m_selectedTaskId == taskId)
        m_selectedTaskId.clear();
    m_scheduler->removeTask(taskId);
}

void SchedulePage::togglePauseResume(const QString &taskId)
{
    ScheduledTask task;
    if (!findTask(taskId, &task) || task.isDone())
        return;
    if (task.enabled)
        m_scheduler->pauseTask(taskId);
    else
        m_scheduler->resumeTask(taskId);
}

void SchedulePage::onRowActionClicked(const QString &taskId)
{
    // The pause or resume rebuilds the row buttons, this one included: it
    // runs after the click handler has returned.
    QTimer::singleShot(0, this, [this, taskId] { togglePauseResume(taskId); });
}

void SchedulePage::editSelectedTask()
{
    if (!m_selectedTaskId.isEmpty())
        openPlanDialog(m_selectedTaskId);
}

void SchedulePage::toggleSelectedTask()
{
    if (!m_selectedTaskId.isEmpty())
        togglePauseResume(m_selectedTaskId);
}

void SchedulePage::focusRowAction()
{
    const QModelIndex current = m_table->currentIndex();
    if (current.isValid() && current.row() < m_rowActions.size() && m_rowActions.at(current.row()))
        m_rowActions.at(current.row())->setFocus(Qt::TabFocusReason);
    else
        m_inspector->focusPrimary();
}

bool SchedulePage::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == m_table || watched == m_table->viewport()) && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier)) {
            focusRowAction();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QList<ChannelOption> SchedulePage::channelOptions() const
{
    QList<ChannelOption> options;
    for (const Device &device : m_devices->devices()) {
        const QString deviceName = device.displayName();
        for (const ChannelTag &channel : m_tags->channels(device.id)) {
            options.append({device.id, channel.id,
                            QStringLiteral("%1 · %2").arg(deviceName, channel.displayName())});
        }
    }
    return options;
}

void SchedulePage::openPlanDialog(const QString &taskId)
{
    if (m_planDialog) {
        // One plan dialog at a time; the open one keeps its task.
        m_planDialog->raise();
        m_planDialog->activateWindow();
        return;
    }
    auto *dialog = new SchedulePlanDialog(channelOptions(), m_dark, this, m_clock);
    dialog->setConflictValidator([this](const ScheduledTask &task, QString *conflictId) {
        return checkChannelConflict(task, conflictId);
    });
    dialog->setLocateHandler([this](const QString &id) { locateTaskRow(id); });
    dialog->setEditGuard([this](const ScheduledTask &task) { return checkEditStillApplies(task); });
    if (taskId.isEmpty()) {
        ScheduledTask task;
        task.dateTime = m_clock.now();
        dialog->setTask(task, false);
    } else {
        ScheduledTask task;
        if (!findTask(taskId, &task)) {
            dialog->deleteLater();
            return;
        }
        dialog->setTask(task, true);
    }
    connect(dialog, &SchedulePlanDialog::planSubmitted, this, &SchedulePage::saveSubmittedTask);
    connect(dialog, &QDialog::finished, this, [this] {
        m_planDialog = nullptr;
        m_editedTaskId.clear();
    });
    m_planDialog = dialog;
    m_editedTaskId = taskId;
    m_editedTaskRan = false;

    dialog->show();
    dialog->adjustSize();
    const QPoint centre = mapToGlobal(QPoint(width() / 2, height() / 2));
    dialog->move(centre - QPoint(dialog->width() / 2, dialog->height() / 2));
    dialog->raise();
    dialog->activateWindow();
}

SchedulePlanDialog::EditOutcome SchedulePage::checkEditStillApplies(const ScheduledTask &edited)
{
    using Outcome = SchedulePlanDialog::EditOutcome;
    // The form was filled from the task as it was then; written back blindly,
    // a once task that fired meanwhile would run again and a deleted one
    // would come back.
    ScheduledTask current;
    QString text;
    QString actionText = tr("另存为新计划");
    Outcome confirmed = Outcome::SaveAsNew;
    if (!findTask(edited.id, &current)) {
        text = tr("这条计划在编辑期间已被删除。是否将表单内容另存为新计划？");
    } else if (current.isDone() && !edited.isDone()) {
        text = tr("这条计划在编辑期间已执行完毕。是否将表单内容另存为新计划？");
    } else if (m_editedTaskRan && current.type != ScheduledTask::Periodic) {
        // A periodic task switches all the time; an edit restarts its cycle.
        text = tr("这条计划在编辑期间已执行过。仍要保存修改吗？");
        actionText = tr("仍然保存");
        confirmed = Outcome::Save;
    } else {
        return Outcome::Save;
    }
    QWidget *parent = m_planDialog ? static_cast<QWidget *>(m_planDialog) : this;
    return confirm(parent, tr("保存计划"), text, actionText, QMessageBox::AcceptRole, tr("继续编辑"))
        ? confirmed
        : Outcome::KeepEditing;
}

void SchedulePage::saveSubmittedTask(const ScheduledTask &task, bool editing)
{
    QString error;
    if (editing) {
        // The form edits the plan, not how it runs: a pause, a resume or an
        // offline pause made while the dialog was open stands.
        ScheduledTask edited = task;
        ScheduledTask current;
        if (findTask(task.id, &current)) {
            edited.enabled = current.enabled;
            edited.state = current.state;
            edited.autoPausedByOffline = current.autoPausedByOffline;
            edited.nextRun = current.nextRun;
        }
        m_selectedTaskId = edited.id;
        if (!m_scheduler->updateTask(edited, &error) && !error.isEmpty())
            showWarning(tr("保存计划"), error);
        return;
    }
    ScheduledTask added = task;
    // The id is chosen here, so that the new row can be selected. An edit
    // saved as a new task leaves how the old one ran behind.
    added.id = m_scheduler->newTaskId();
    added.enabled = true;
    added.autoPausedByOffline = false;
    m_selectedTaskId = added.id;
    if (!m_scheduler->addTask(added, &error) && !error.isEmpty())
        showWarning(tr("加入计划"), error);
}

QString SchedulePage::checkChannelConflict(const ScheduledTask &task, QString *conflictId) const
{
    if (conflictId)
        conflictId->clear();
    if (!m_scheduler->isDeviceConnected(task.deviceId))
        return tr("未连接设备");
    // A new task has no id yet, and no stored task is without one.
    const std::optional<ScheduledTask> other = m_scheduler->unfinishedTaskOn(task, task.id);
    if (!other)
        return {};
    if (conflictId)
        *conflictId = other->id;
    return tr("该通道已有未结束的计划：%1。").arg(other->describe());
}

void SchedulePage::locateTaskRow(const QString &taskId)
{
    const int row = m_model->rowOfTask(taskId);
    if (row < 0)
        return;
    m_selectedTaskId = taskId;
    const QModelIndex index = m_model->index(row, ScheduleTaskModel::PlanColumn);
    m_table->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_table->scrollTo(index, QAbstractItemView::PositionAtCenter);
    refreshInspector();
}

bool SchedulePage::findTask(const QString &taskId, ScheduledTask *task) const
{
    for (const ScheduledTask &candidate : m_scheduler->sortedTasks()) {
        if (candidate.id == taskId) {
            if (task)
                *task = candidate;
            return true;
        }
    }
    return false;
}

void SchedulePage::onNewPlan()
{
    openPlanDialog(QString());
}
