#pragma once

#include "ScheduleClock.h"
#include "ScheduledTask.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QDoubleSpinBox;
class QFrame;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTimeEdit;

// One channel the plan dialog offers.
struct ChannelOption
{
    QString deviceId;
    QString channelId;
    QString label;       // e.g. "Bench · CH3"
};

// The form that creates a scheduled task or edits one: type, channel, action
// and the type's parameters, with a one-line summary of the rule. It checks
// what it can itself (a channel, a weekday), asks the page's validator about
// conflicts and shows every problem in its error card; an accepted edit
// passes the page's edit guard; then the form is emitted as planSubmitted and
// the dialog closes. It never touches the scheduler. Non-modal and deleted
// when closed. GUI thread only.
class SchedulePlanDialog : public QDialog
{
    Q_OBJECT

public:
    // The task's problem, or an empty text when it may be saved; conflictId
    // names the task in the way, when there is one.
    using ConflictValidator = std::function<QString(const ScheduledTask &task, QString *conflictId)>;
    using LocateHandler = std::function<void(const QString &taskId)>;
    // What becomes of an accepted edit once the guard has compared the task
    // with the one the form was filled from (the form is not modal, so the
    // task may have run, finished or gone meanwhile): it is saved onto the
    // task, saved as a new task, or not saved and the form stays open. The
    // guard tells the user why itself.
    enum class EditOutcome { Save, SaveAsNew, KeepEditing };
    using EditGuard = std::function<EditOutcome(const ScheduledTask &task)>;

    // clock: "today" and "now" of the form (the system clock by default).
    SchedulePlanDialog(const QList<ChannelOption> &channels, bool dark, QWidget *parent = nullptr,
                       const ScheduleClock &clock = ScheduleClock());

    void setConflictValidator(ConflictValidator validator);
    void setLocateHandler(LocateHandler handler);
    void setEditGuard(EditGuard guard);
    // Fills the form from the task; editing keeps its id and state on submit.
    void setTask(const ScheduledTask &task, bool editing);

signals:
    void planSubmitted(const ScheduledTask &task, bool editing);

protected:
    void changeEvent(QEvent *event) override;

private:
    enum ErrorKind { NoError = 0, NoDevice = 1, NoWeekday = 2, TimeConflict = 3 };

    void buildUi(const QList<ChannelOption> &channels);
    QWidget *field(QLabel **caption, QWidget *control);
    void applyStyle();
    void retranslateUi();
    void setPlanType(int type);
    void onFormEdited();
    void onChannelChanged();
    void applyChannelCount();
    void submit();
    void onLocateConflict();
    ScheduledTask buildTask() const;
    void rebuildSummary();
    void raiseError(ErrorKind kind, const QString &message, const QString &conflictId);
    void showError();
    void clearError();
    QString offlineChannelText() const;
    int checkedWeekdayCount() const;
    void checkToday();

    const bool m_dark;
    ScheduleClock m_clock;
    bool m_editing = false;
    ScheduledTask m_task;
    ConflictValidator m_validator;
    LocateHandler m_locate;
    EditGuard m_editGuard;

    ErrorKind m_errorKind = NoError;
    QString m_errorText;
    QString m_conflictId;
    bool m_located = false;

    int m_offlineIndex = -1;
    QString m_offlineDeviceId;
    QString m_offlineChannelId;

    QLabel *m_typeTitle = nullptr;
    QListWidget *m_typeList = nullptr;
    QLabel *m_ruleKey = nullptr;
    QLabel *m_ruleSummary = nullptr;
    QLabel *m_paramTitle = nullptr;
    QLabel *m_channelCaption = nullptr;
    QComboBox *m_channel = nullptr;
    QWidget *m_actionField = nullptr;
    QLabel *m_actionCaption = nullptr;
    QComboBox *m_action = nullptr;
    QStackedWidget *m_pages = nullptr;
    QLabel *m_onceDateCaption = nullptr;
    QDateEdit *m_onceDate = nullptr;
    QLabel *m_onceTimeCaption = nullptr;
    QTimeEdit *m_onceTime = nullptr;
    QLabel *m_dailyTimeCaption = nullptr;
    QTimeEdit *m_dailyTime = nullptr;
    QLabel *m_dailyHint = nullptr;
    QLabel *m_weeklyTimeCaption = nullptr;
    QTimeEdit *m_weeklyTime = nullptr;
    QLabel *m_weekdayCaption = nullptr;
    QList<QCheckBox *> m_weekdays;    // Monday .. Sunday
    QLabel *m_onCaption = nullptr;
    QDoubleSpinBox *m_onSeconds = nullptr;
    QLabel *m_offCaption = nullptr;
    QDoubleSpinBox *m_offSeconds = nullptr;
    QLabel *m_repeatCaption = nullptr;
    QSpinBox *m_repeat = nullptr;
    QFrame *m_errorCard = nullptr;
    QLabel *m_errorTitle = nullptr;
    QLabel *m_errorBody = nullptr;
    QPushButton *m_locateButton = nullptr;
    QLabel *m_noDevice = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_submit = nullptr;
};
