#pragma once

#include "ScheduleClock.h"
#include "ScheduleRecord.h"
#include "ScheduledTask.h"
#include "SwitchWatch.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class QTimer;
class TagDatabase;

// Where a periodic task is in its on/off rhythm. Memory only.
struct PeriodicRunState
{
    bool started = false;
    bool phaseOn = true;     // the channel is in its on phase
    QDateTime nextToggle;    // the next phase change
    int cycles = 0;          // completed on/off cycles
};

// What periodicState() tells the schedule page.
struct PeriodicStatus
{
    bool isPeriodic = false;
    bool phaseOn = true;
    QDateTime nextToggle;    // absent while the task has not started
};

// Owns the scheduled tasks, fires them on a 250 ms tick and keeps the run
// record. It never talks to a hub: it switches channels through
// TagDatabase::setPower, which the hub side turns into writes. A fire's
// record waits for its outcome, which a SwitchWatcher reads from the channel
// model: confirmed, replaced by a later switch, not carried out, or not
// confirmed (as soon as the hub side says so, within
// SwitchUnconfirmedAfterMs otherwise); one recorded as not confirmed is
// followed until its outcome comes (a switch-off the outbox keeps, also
// across a restart): its record says what it waits for (the hub's word or
// its return) as that changes, and then its outcome. GUI thread only.
//
// Tasks and records are kept in a schedule file (setStoragePath,
// loadSchedules), written 500 ms after the last change and at the latest when
// the scheduler goes or the application quits.
class Scheduler : public QObject
{
    Q_OBJECT

public:
    static constexpr int TickIntervalMs = 250;
    static constexpr int SaveDelayMs = 500;
    // Changes that keep coming within SaveDelayMs of each other (short
    // periodic phases) are still written this long, by the schedule's clock,
    // after the first of them.
    static constexpr qint64 MaxSaveDelayMs = 5000;
    static constexpr int MaxRecords = 500;
    // A run more than this late is missed and not replayed; periodic toggles
    // overdue by more than this after a stall are skipped.
    static constexpr qint64 LatenessLimitMs = 60000;
    // The shortest periodic phase (the plan dialog's minimum).
    static constexpr double MinPhaseSeconds = 0.01;

    // What runs the passes: the scheduler's own 250 ms timer, or the caller
    // through tick() (tests, with a clock of their own).
    enum class TickDriver { Timer, Caller };

    explicit Scheduler(TagDatabase *tags, QObject *parent = nullptr);
    Scheduler(TagDatabase *tags, const ScheduleClock &clock, TickDriver driver,
              QObject *parent = nullptr);
    ~Scheduler() override;

    // A free id for a new task: "task-" and the clock's milliseconds since the
    // epoch, counted on past ids still in use (a clock set back, two tasks
    // within a millisecond), so that the new task never replaces another.
    QString newTaskId() const;
    // Takes the task with its id, or with newTaskId() when it has none.
    bool addTask(const ScheduledTask &task, QString *error = nullptr);
    bool updateTask(const ScheduledTask &task, QString *error = nullptr);
    void removeTask(const QString &taskId);
    void pauseTask(const QString &taskId);
    void resumeTask(const QString &taskId);
    void pauseAll();
    void resumeAll();
    void clearRecords();

    // Copies of all tasks by next run, absent ones first.
    QList<ScheduledTask> sortedTasks() const;
    QList<ScheduleRecord> records() const { return m_records; }
    int missedCount() const { return m_missedCount; }
    void resetMissedCount();
    bool isDeviceConnected(const QString &deviceId) const;
    // The unfinished task on the task's channel, if there is one (a channel
    // has one at a time, paused ones included; times are not compared). The
    // task of id skipId is not looked at.
    std::optional<ScheduledTask> unfinishedTaskOn(const ScheduledTask &task,
                                                  const QString &skipId = QString()) const;
    PeriodicStatus periodicState(const ScheduledTask &task) const;
    // Where the task's fires stand with the hub: one waits for its outcome
    // (FireWaits), a switch-off of it was recorded as not confirmed and has
    // not reached the hub yet (SwitchOffUnconfirmed; also one of the last
    // run that the outbox still keeps), or none is open.
    enum class FireState { None, FireWaits, SwitchOffUnconfirmed };
    FireState fireState(const QString &taskId) const;
    QDateTime computeNextRun(const ScheduledTask &task, const QDateTime &from) const;

    // The schedule file; an empty path (the default) makes loading and saving no-ops.
    void setStoragePath(const QString &path);
    void loadSchedules();
    bool saveSchedules();

public slots:
    // Requests a save 500 ms from now; a burst of changes is written once.
    void scheduleSave();
    // One pass over all tasks.
    void tick();

signals:
    void tasksChanged();
    void fired(const QString &taskId, const QString &deviceId, const QString &channelId, bool on);
    void missed(const QString &taskId);
    void logEntry(const QString &text);
    void missedCountChanged(int count);
    void recordsChanged();
    // What fireState() says of a finished task changed.
    void fireStateChanged(const QString &taskId);

private slots:
    void onDeviceOnlineChanged(const QString &deviceId, bool online);

private:
    // A fire whose outcome is still to come: a record that waits, or one
    // recorded as not confirmed whose switch may still reach the hub.
    struct PendingWrite
    {
        QString taskId;   // empty for a switch that is no task's fire
        QString deviceId;
        QString channelId;
        bool on = false;
        QDateTime firedAt;
        bool told = false; // recorded as not confirmed
        SwitchWatcher *watcher = nullptr; // owned; follows the fire's switch
    };

    // Switches a channel through the channel model. For a run (record given)
    // the outcome known at once goes into record; one still to come is
    // followed through m_pendingWrites.
    void switchChannel(const QString &deviceId, const QString &channelId, bool on,
                       ScheduleRecord *record = nullptr, const QString &taskId = QString());
    // Follows a fire's switch from now on.
    void follow(const PendingWrite &fire);
    // The describe() of an unfinished task on the same channel; skipId is not looked at.
    QString conflictWith(const ScheduledTask &task, const QString &skipId = QString()) const;
    void fireTask(const ScheduledTask &task, bool on, const QDateTime &now,
                  const QString &note = QString());
    void appendRecord(const ScheduleRecord &record);
    // Why a fire is not confirmed (yet) while its switch is still followed.
    static QString notConfirmedText(bool on, SwitchWatch::Verdict verdict);
    // Puts what the watch says of a fire's switch into its record; true while
    // its outcome is still to come.
    bool noteOutcome(ScheduleRecord &record, const SwitchWatch::Item &item) const;
    // The record of a pending fire, while it still waits or may still be
    // delivered; null when cleared or pushed out.
    ScheduleRecord *recordOf(const PendingWrite &fire);
    // The watcher of a fire told something (its outcome, or what it waits
    // for now): its record says it.
    void onFireOutcome(SwitchWatcher *watcher);
    // Looks at the fires that wait now, on the schedule's own clock (a pass
    // also ends the waits whose time is up).
    void checkWaitingFires();
    // After a load: a fire that waited when the program ended goes on being
    // followed while the outbox still keeps its switch-off; any other is
    // recorded as not confirmed before the end.
    void followFiresOfTheLastRun();
    // Tells of a change of the fire state of a finished task (a running
    // one's status does not show it).
    void noteFireState(const QString &taskId);
    // Switches the channel off when the task is periodic and in its on phase,
    // so that no channel stays powered with no task left to switch it off.
    void switchOffOnPhase(const ScheduledTask &task);
    // Stores the task under its id in place of any task of that id.
    void store(const ScheduledTask &task);
    // One task's share of a pass; true when it fired, missed or changed.
    bool runPeriodic(ScheduledTask &task, PeriodicRunState &run, const QDateTime &now);
    void skipStalledToggles(ScheduledTask &task, PeriodicRunState &run, const QDateTime &now);
    bool runCalendar(ScheduledTask &task, const QDateTime &now);
    void pauseStored(ScheduledTask &task);
    void resumeStored(ScheduledTask &task, const QDateTime &now);
    // A copy whose date-times are in the clock's zone.
    ScheduledTask normalized(const ScheduledTask &task) const;
    void setAsideDamagedFile();
    void flushPendingSave();

    TagDatabase *m_tags;
    ScheduleClock m_clock;
    QTimer *m_saveTimer = nullptr;
    QDateTime m_firstUnsavedChange;        // while a save is pending
    QHash<QString, ScheduledTask> m_tasks;
    QHash<QString, PeriodicRunState> m_runStates;
    int m_missedCount = 0;
    QList<ScheduleRecord> m_records;
    QList<PendingWrite> m_pendingWrites;   // oldest first
    QString m_storagePath;
    // A damaged file that could not be set aside is never overwritten.
    bool m_fileProtected = false;
};
