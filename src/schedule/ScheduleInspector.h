#pragma once

#include <QString>
#include <QWidget>

class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;

// What the inspector shows of one task: texts the schedule page has made
// ready, and the two flags that decide the toggle button.
struct ScheduleInspectorView
{
    QString taskId;
    QString title;       // the channel title
    QString channels;    // the "target channel" line
    QString type;
    QString rule;
    QString nextAction;
    QString statusText;
    QString statusKey;   // "active", "paused", "offline", "done" or "starting"
    bool running = false; // enabled and active
    bool done = false;
};

// The details card beside the schedule page's task table: the selected task's
// channel, type, rule, next action and status, with pause/resume, edit and
// delete. It knows nothing of the scheduler: the page fills it and answers its
// signals. GUI thread only.
class ScheduleInspector : public QWidget
{
    Q_OBJECT

public:
    explicit ScheduleInspector(bool dark, QWidget *parent = nullptr);

    void showTask(const ScheduleInspectorView &view);
    void clear();
    // Focus into the card: the toggle when it is usable, else the edit button;
    // the empty card takes it itself.
    void focusPrimary();

signals:
    void pauseRequested(const QString &taskId);
    void resumeRequested(const QString &taskId);
    void editRequested(const QString &taskId);
    void deleteRequested(const QString &taskId);

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildUi();
    QLabel *addField(QGridLayout *grid, int row, QLabel **caption);
    void retranslateUi();
    void updateToggleButton();
    void onToggleClicked();
    void onEditClicked();
    void onDeleteClicked();

    const bool m_dark;
    ScheduleInspectorView m_view;
    bool m_hasTask = false;

    QStackedWidget *m_stack = nullptr;
    QScrollArea *m_scroll = nullptr; // the fields of a task, above its buttons
    QLabel *m_emptyTitle = nullptr;
    QLabel *m_emptyHint = nullptr;
    QLabel *m_caption = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_statusDot = nullptr;
    QLabel *m_statusText = nullptr;
    QLabel *m_channelsCaption = nullptr;
    QLabel *m_channels = nullptr;
    QLabel *m_typeCaption = nullptr;
    QLabel *m_type = nullptr;
    QLabel *m_nextCaption = nullptr;
    QLabel *m_next = nullptr;
    QLabel *m_ruleCaption = nullptr;
    QLabel *m_rule = nullptr;
    QPushButton *m_toggle = nullptr;
    QPushButton *m_edit = nullptr;
    QPushButton *m_delete = nullptr;
};
