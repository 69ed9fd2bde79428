#pragma once

#include "ScheduleClock.h"
#include "ScheduledTask.h"
#include "SchedulePlanDialog.h"
#include "Scheduler.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class DeviceManager;
class QAbstractButton;
class QFrame;
class QLabel;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTableView;
class QTableWidget;
class QTimer;
class ScheduleInspector;
class ScheduleTaskModel;
class TagDatabase;
struct TaskRow;

// Page 4 of the main window: timed switching of hub channels. The page creates
// and owns the scheduler, which keeps its tasks and run records in
// "schedules/tasks.json" in the data folder, and shows the tasks in a table
// sorted by next run, with the selected one in an inspector card, a summary
// band with counts and bulk pause/resume, a banner for missed runs and a
// fold-out panel of run records. Tasks are planned and edited in the plan
// dialog. The page never switches a channel itself: it asks the scheduler,
// whose signals bring the page up to date.
//
// Once a second the live columns (next action, status), the summary and the
// inspector are refreshed in place: rows, selection and scroll position stay.
// A change of the task set rebuilds the rows: in place when their order and
// fixed texts are unchanged, by moving rows when only the order changed (a
// task fired and moved its next run), else by a reset.
//
// Sources: SchedulePage.cpp (construction, layout, style, rows, texts),
// SchedulePageActions.cpp (countdown, summary, records, dialogs, pause and
// resume, keyboard), SchedulePageTexts.cpp (the texts of a row). GUI thread
// only.
class SchedulePage : public QWidget
{
    Q_OBJECT

public:
    // Runs a modal message box; the button the user clicked, or null when the
    // box was closed otherwise. Tests answer in its place.
    using MessageBoxRunner = std::function<QAbstractButton *(QMessageBox &box)>;

    SchedulePage(DeviceManager *devices, TagDatabase *tags, bool dark, QWidget *parent = nullptr);
    // With the scheduler's wall clock and what runs its passes given (tests: a
    // settable clock, passes on demand).
    SchedulePage(DeviceManager *devices, TagDatabase *tags, bool dark, const ScheduleClock &clock,
                 Scheduler::TickDriver driver, QWidget *parent = nullptr);

    Scheduler *scheduler() const { return m_scheduler; }
    // The plan dialog that is open, or null.
    SchedulePlanDialog *planDialog() const { return m_planDialog; }
    void setMessageBoxRunner(MessageBoxRunner runner);

    // The texts of a row (also the inspector's), from the task, now and the
    // scheduler's periodic run state; the title "hub · channel" from the
    // names known now (ChannelTitles).
    QString taskChannelLabel(const ScheduledTask &task) const;
    static QString typeText(const ScheduledTask &task);
    static QString ruleText(const ScheduledTask &task);
    QString nextActionText(const ScheduledTask &task) const;
    // The status text; key gets "active", "paused", "offline", "done" or "starting".
    QString statusText(const ScheduledTask &task, QString *key) const;
    static QString countdownText(qint64 seconds);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private slots:
    void onTasksChanged();
    void onMissedCountChanged();
    void onRecordsChanged();
    void refreshCountdown();
    void onAckMissed();
    void onNewPlan();
    void onBulkPauseResume();
    void onToggleRecords();
    void onClearRecords();
    void onSelectionChanged();

private:
    void buildUi();
    QWidget *makeSummaryPill(const QColor &color, QLabel **text);
    void applyStyle();
    void retranslateUi();
    void rebuildTaskRows();
    // When rows hold the table's tasks with their fixed texts unchanged, only
    // in another order (a task fired and moved its next run), moves the rows
    // into that order, their buttons, selection and focus with them, and
    // returns true; otherwise changes nothing and returns false.
    bool moveRowsInto(const QList<TaskRow> &rows);
    void rebuildRowActionWidgets();
    QWidget *makeRowActionWidget(const ScheduledTask &task, QPushButton **button);
    void refreshInspector();
    void updateSummary();
    // The same from a list of the scheduler's tasks the caller has at hand.
    void refreshInspector(const QList<ScheduledTask> &tasks);
    void updateSummary(const QList<ScheduledTask> &tasks);
    void refreshRecords();
    // The action and result columns as wide as their texts in the language shown.
    void fitRecordColumns();
    void closeRecordsPanel();

    void openPlanDialog(const QString &taskId);
    // The plan dialog's edit guard: asks the user when the edited task was
    // deleted, finished or ran since the dialog opened.
    SchedulePlanDialog::EditOutcome checkEditStillApplies(const ScheduledTask &edited);
    void saveSubmittedTask(const ScheduledTask &task, bool editing);
    void confirmDeleteTask(const QString &taskId);
    void togglePauseResume(const QString &taskId);
    void onRowActionClicked(const QString &taskId);
    void editSelectedTask();
    void toggleSelectedTask();
    void focusRowAction();
    QString checkChannelConflict(const ScheduledTask &task, QString *conflictId) const;
    void locateTaskRow(const QString &taskId);
    QList<ChannelOption> channelOptions() const;
    bool findTask(const QString &taskId, ScheduledTask *task = nullptr) const;
    void styleMessageBox(QMessageBox &box, QAbstractButton *destructive) const;
    // A confirmation box with a destructive button and a default "cancel";
    // true when the destructive one was clicked.
    bool confirm(const QString &title, const QString &text, const QString &destructiveText);
    // The same over parent, with an action of the given role and the default
    // button cancelText.
    bool confirm(QWidget *parent, const QString &title, const QString &text, const QString &actionText,
                 QMessageBox::ButtonRole role, const QString &cancelText);
    void showWarning(const QString &title, const QString &text);

    DeviceManager *m_devices;
    TagDatabase *m_tags;
    ScheduleClock m_clock;
    Scheduler *m_scheduler;
    const bool m_dark;
    MessageBoxRunner m_runMessageBox;

    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QPushButton *m_newPlanButton = nullptr;
    QFrame *m_summaryBand = nullptr;
    QLabel *m_countAll = nullptr;
    QLabel *m_countRunning = nullptr;
    QLabel *m_countPaused = nullptr;
    QLabel *m_countDone = nullptr;
    QPushButton *m_bulkButton = nullptr;
    QPushButton *m_recordsToggle = nullptr;
    QFrame *m_missedBanner = nullptr;
    QLabel *m_bannerText = nullptr;
    QPushButton *m_bannerButton = nullptr;
    QStackedWidget *m_contentStack = nullptr;
    QLabel *m_emptyTitle = nullptr;
    QLabel *m_emptyBody = nullptr;
    QPushButton *m_emptyButton = nullptr;
    QTableView *m_table = nullptr;
    ScheduleTaskModel *m_model = nullptr;
    ScheduleInspector *m_inspector = nullptr;
    QFrame *m_recordsPanel = nullptr;
    QLabel *m_recordsTitle = nullptr;
    QStackedWidget *m_recordsStack = nullptr;
    QTableWidget *m_recordsTable = nullptr;
    QLabel *m_recordsEmpty = nullptr;
    QPushButton *m_clearRecordsButton = nullptr;
    QPushButton *m_closeRecordsButton = nullptr;

    QList<QPushButton *> m_rowActions;   // per row; null for a finished row
    QPointer<SchedulePlanDialog> m_planDialog;
    // The task the open plan dialog edits, and whether it ran since then.
    QString m_editedTaskId;
    bool m_editedTaskRan = false;
    QString m_selectedTaskId;
    QTimer *m_countdownTimer = nullptr;
    // A refill of the open records panel is due on the next pass of the event loop.
    bool m_recordsRefreshPending = false;
    bool m_statusRefreshPending = false;
};
