/*
 * Drives a Scheduler through simulated time and checks the switches it asks for, the records it
 * writes and the states its tasks end in. Each test builds its own SchedulerRig, adds tasks, moves
 * the rig's clock and lets a pass run; the pass decides by that clock what is due. The rig
 * collects the switch requests as texts such as "D CH1 on", and takeSwitches() returns and empties
 * that list. The tests on switch outcomes also put a FakeHubSide on the rig's channel model, which
 * confirms, refuses or ignores the requests, and follow the fire's record until its outcome is
 * settled.
 */
#include "FakeHubSide.h"
#include "SchedulerRig.h"

#include "Persistence.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

const QString D = QStringLiteral("D");

// Takes a once task and changes its type. Only the time of day counts for a daily task, so the
// date is an arbitrary one before the rig's time; the Berlin zone makes the time a Berlin
// wall-clock time.
ScheduledTask dailyTask(const QString &id, const QString &channel, QTime at,
                        ScheduledTask::Action action = ScheduledTask::On)
{
    ScheduledTask task = onceTask(id, channel, QDateTime(QDate(2025, 1, 1), at, ManualClock::berlin()), action);
    task.type = ScheduledTask::Daily;
    return task;
}

// Days are numbered from 1 for Monday to 7 for Sunday. An empty set is allowed and gives a task
// that has no next run.
ScheduledTask weeklyTask(const QString &id, const QString &channel, QTime at, const QSet<int> &days)
{
    ScheduledTask task = dailyTask(id, channel, at);
    task.type = ScheduledTask::Weekly;
    task.weekdays = days;
    return task;
}

// Keeps the order of the records, oldest first, so that a whole run of outcomes can be compared in
// one go.
QStringList detailsOf(const QList<ScheduleRecord> &records)
{
    QStringList details;
    for (const ScheduleRecord &r : records)
        details << r.detail;
    return details;
}

} // namespace

// There is no init() or cleanup(): each test has its rig as a local object, so tasks, clock and
// records never carry over. Tests that need a second program run build a second rig.
class SchedulerTest : public QObject
{
    Q_OBJECT

private slots:
    void onceRun_data();
    void onceRun();
    void nextRun_data();
    void nextRun();
    void dailyRunsEachDayAcrossSpringChange();
    void weeklyRunsOnItsDays();
    void dailyBehindByDaysMissesOncePerPass();
    void offlineChannelIsRecordedAndNotSwitched();
    void periodicCountedRun();
    void periodicEndlessKeepsCycling();
    void periodicShortStallFiresEveryToggle();
    void periodicLongStallResumesAtPhase_data();
    void periodicLongStallResumesAtPhase();
    void periodicNonPositivePhasesEnd_data();
    void periodicNonPositivePhasesEnd();
    void addRefusals();
    void generatedIdsAreUnique();
    void updateKeepsOrRevivesDoneTasks_data();
    void updateKeepsOrRevivesDoneTasks();
    void updatedFinishedPeriodicTaskCyclesAgain();
    void removeOrReplaceOnPhaseSwitchesOff_data();
    void removeOrReplaceOnPhaseSwitchesOff();
    void pauseAndResume();
    void pauseAllAndResumeAll();
    void hubOfflinePausesItsTasks();
    void recordsCappedAndCleared();
    void missedCountReset();
    void sortedByNextRun();
    void fireRecordFollowsItsSwitch_data();
    void fireRecordFollowsItsSwitch();
    void fireRecordSaysWhatItWaitsForToTheEnd_data();
    void fireRecordSaysWhatItWaitsForToTheEnd();
    void fastFiresKeepTheirOwnOutcomes();
    void fireWaitingAtTheCloseIsFollowedAfterTheStart_data();
    void fireWaitingAtTheCloseIsFollowedAfterTheStart();
    void refusedSwitchOffOfAPauseIsNoRunFailure_data();
    void refusedSwitchOffOfAPauseIsNoRunFailure();
    void longRunKeepsNoGrowingBookkeeping();
};

void SchedulerTest::onceRun_data()
{
    QTest::addColumn<int>("offsetSec");   // task time relative to the moment it is added
    QTest::addColumn<int>("tickAfterSec");
    QTest::addColumn<bool>("fires");

    QTest::newRow("30 s in the past fires") << -30 << 0 << true;
    QTest::newRow("2 min in the past is missed") << -120 << 0 << false;
    // The window for a late run is 60 s, its end included. Due at 10 s and looked at by a pass at
    // 70 s, the task is 60 s late and fires; a pass at 71 s finds it 61 s late and counts it as
    // missed.
    QTest::newRow("due and 60 s late fires") << 10 << 70 << true;
    QTest::newRow("due and 61 s late is missed") << 10 << 71 << false;
}

void SchedulerTest::onceRun()
{
    QFETCH(int, offsetSec);
    QFETCH(int, tickAfterSec);
    QFETCH(bool, fires);

    SchedulerRig rig;
    Scheduler &s = *rig.scheduler;
    QSignalSpy missed(&s, &Scheduler::missed);
    QSignalSpy missedCount(&s, &Scheduler::missedCountChanged);
    QSignalSpy log(&s, &Scheduler::logEntry);
    QSignalSpy fired(&s, &Scheduler::fired);

    const QDateTime added = rig.time.now();
    // Adding a task switches nothing, even if its time has passed. It stays active with that past
    // time as its next run, and the pass below decides between firing and missing it.
    QVERIFY(s.addTask(onceTask("t", "CH2", added.addSecs(offsetSec), ScheduledTask::Off)));
    QCOMPARE(rig.task("t").state, QStringLiteral("active"));
    QCOMPARE(rig.task("t").nextRun, added.addSecs(offsetSec));
    rig.tickAfterMs(qint64(tickAfterSec) * 1000);

    // Fired or missed, a once task is used up: it ends as done and disabled either way.
    QCOMPARE(rig.task("t").state, QStringLiteral("done"));
    QVERIFY(!rig.task("t").enabled);
    if (fires) {
        QCOMPARE(rig.takeSwitches(), QStringList{"D CH2 off"});
        QCOMPARE(fired.size(), 1);
        QCOMPARE(s.records().size(), 1);
        QCOMPARE(log.takeFirst().at(0).toString(), QStringLiteral("CH2 关闭"));
        QCOMPARE(s.missedCount(), 0);
    } else {
        QVERIFY(rig.switches.isEmpty());
        QCOMPARE(fired.size(), 0);
        QVERIFY(s.records().isEmpty()); // missed runs never enter the record
        QCOMPARE(missed.size(), 1);
        QCOMPARE(missedCount.takeFirst().at(0).toInt(), 1);
        QCOMPARE(s.missedCount(), 1);
        QCOMPARE(log.takeFirst().at(0).toString(),
                 QStringLiteral("[错过] CH2 关闭 单次 @%1（不补发）")
                     .arg(added.addSecs(offsetSec).toString("yyyy-MM-dd HH:mm:ss")));
    }
    // Done is final: a later pass does nothing.
    rig.tickAfterMs(3600 * 1000);
    QVERIFY(rig.switches.isEmpty());
}

void SchedulerTest::nextRun_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QTime>("at");
    QTest::addColumn<QList<int>>("days");
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("expected");

    const QList<int> none;
    // 2025-03-03 is a Monday; Berlin moves to summer time on 2025-03-30 at
    // 02:00 and back on 2025-10-26 at 03:00.
    QTest::newRow("daily, time passed today") << 1 << QTime(8, 0) << none << berlinTime(2025, 3, 3, 9, 0)
                                              << berlinTime(2025, 3, 4, 8, 0);
    QTest::newRow("daily, later today") << 1 << QTime(8, 0) << none << berlinTime(2025, 3, 3, 7, 0)
                                        << berlinTime(2025, 3, 3, 8, 0);
    // The start moment itself is excluded. Were it included, a task that has just run at 08:00
    // would get the same 08:00 again as its next run.
    QTest::newRow("daily, exactly now") << 1 << QTime(8, 0) << none << berlinTime(2025, 3, 3, 8, 0)
                                        << berlinTime(2025, 3, 4, 8, 0);
    QTest::newRow("daily, over a month end") << 1 << QTime(0, 15) << none << berlinTime(2025, 2, 28, 23, 0)
                                             << berlinTime(2025, 3, 1, 0, 15);
    // The clock jumps from 02:00 to 03:00 that night, so 02:30 does not exist. The run is moved an
    // hour on to 03:30 rather than dropped.
    QTest::newRow("daily, into the hour lost in spring")
        << 1 << QTime(2, 30) << none << berlinTime(2025, 3, 30, 1, 0) << berlinTime(2025, 3, 30, 3, 30);
    // 02:30 comes twice that night. The expected value is whatever moment QDateTime makes of the
    // ambiguous time in this zone.
    QTest::newRow("daily, the hour repeated in autumn")
        << 1 << QTime(2, 30) << none << berlinTime(2025, 10, 26, 1, 0)
        << QDateTime(QDate(2025, 10, 26), QTime(2, 30), ManualClock::berlin());
    // 07:30 UTC is 08:30 in Berlin in winter, so 08:00 has passed and the next run is tomorrow.
    // Comparing the times without converting them would wrongly give 08:00 today.
    QTest::newRow("daily, from a moment in UTC")
        << 1 << QTime(8, 0) << none << QDateTime(QDate(2025, 3, 3), QTime(7, 30), Qt::UTC)
        << berlinTime(2025, 3, 4, 8, 0);
    QTest::newRow("weekly Mon+Tue from Monday's run") << 2 << QTime(8, 0) << QList<int>{1, 2}
                                                      << berlinTime(2025, 3, 3, 8, 0)
                                                      << berlinTime(2025, 3, 4, 8, 0);
    QTest::newRow("weekly Mon+Tue from Tuesday's run") << 2 << QTime(8, 0) << QList<int>{1, 2}
                                                       << berlinTime(2025, 3, 4, 8, 0)
                                                       << berlinTime(2025, 3, 10, 8, 0);
    // The one chosen day is today and its time is over, so the search has to reach a full seven
    // days ahead, from 3 March to 10 March.
    QTest::newRow("weekly, only today, passed") << 2 << QTime(8, 0) << QList<int>{1}
                                                << berlinTime(2025, 3, 3, 9, 0)
                                                << berlinTime(2025, 3, 10, 8, 0);
    // From Friday 12:00 to Sunday 09:00 the wall clock moves 45 hours but only 44 pass. Adding a
    // fixed number of hours would end at 10:00.
    QTest::newRow("weekly Sunday over the spring change") << 2 << QTime(9, 0) << QList<int>{7}
                                                          << berlinTime(2025, 3, 28, 12, 0)
                                                          << berlinTime(2025, 3, 30, 9, 0);
    QTest::newRow("weekly without days") << 2 << QTime(8, 0) << none << berlinTime(2025, 3, 3, 7, 0)
                                         << QDateTime();
    // A periodic task has no calendar rule to compute from; its next toggle is kept apart and read
    // through periodicState().
    QTest::newRow("periodic has none") << 3 << QTime(8, 0) << none << berlinTime(2025, 3, 3, 7, 0)
                                       << QDateTime();
}

void SchedulerTest::nextRun()
{
    QFETCH(int, type);
    QFETCH(QTime, at);
    QFETCH(QList<int>, days);
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, expected);

    SchedulerRig rig;
    // One builder serves all rows, as the type is overwritten afterwards. The rows that are not
    // weekly pass no days.
    ScheduledTask task = weeklyTask("t", "CH1", at, QSet<int>(days.begin(), days.end()));
    task.type = ScheduledTask::Type(type);
    const QDateTime next = rig.scheduler->computeNextRun(task, from);
    QCOMPARE(next.isValid(), expected.isValid());
    if (expected.isValid()) {
        QCOMPARE(next, expected);
        // Comparing two QDateTime values compares moments only. This second check makes sure that
        // the moment also reads as the expected wall time in Berlin.
        QCOMPARE(next.toTimeZone(ManualClock::berlin()).time(), expected.time());
    }
}

void SchedulerTest::dailyRunsEachDayAcrossSpringChange()
{
    // 02:30 does not exist on 2025-03-30 in Berlin: that day the task runs at
    // 03:30, and the day after at 02:30 again.
    SchedulerRig rig(berlinTime(2025, 3, 28, 12, 0));
    Scheduler &s = *rig.scheduler;
    QVERIFY(s.addTask(dailyTask("d", "CH1", QTime(2, 30))));

    const QList<QDateTime> runs{berlinTime(2025, 3, 29, 2, 30), berlinTime(2025, 3, 30, 3, 30),
                                berlinTime(2025, 3, 31, 2, 30), berlinTime(2025, 4, 1, 2, 30)};
    for (const QDateTime &run : runs) {
        // The run of 31 March must be back at 02:30. It is computed from the task's own time of
        // day, not from the shifted 03:30 of the day before.
        QCOMPARE(rig.task("d").nextRun, run);
        // A quarter of a second early is still too early: the tolerance of 60 s applies to late
        // runs alone.
        rig.tickAt(run.addMSecs(-250));
        QVERIFY(rig.switches.isEmpty());
        rig.tickAt(run.addMSecs(100));
        QCOMPARE(rig.takeSwitches(), QStringList{"D CH1 on"});
        QCOMPARE(rig.task("d").state, QStringLiteral("active"));
    }
    QCOMPARE(s.records().size(), 4);
    QCOMPARE(s.missedCount(), 0);
}

void SchedulerTest::weeklyRunsOnItsDays()
{
    SchedulerRig rig(berlinTime(2025, 3, 2, 12, 0)); // Sunday
    Scheduler &s = *rig.scheduler;
    QVERIFY(s.addTask(weeklyTask("w", "CH3", QTime(8, 0), {1, 2})));

    QCOMPARE(rig.task("w").nextRun, berlinTime(2025, 3, 3, 8, 0));
    rig.tickAt(berlinTime(2025, 3, 3, 8, 0, 0, 200));
    QCOMPARE(rig.takeSwitches(), QStringList{"D CH3 on"});
    QCOMPARE(rig.task("w").nextRun, berlinTime(2025, 3, 4, 8, 0));
    // Thirty seconds late is within the window, so Tuesday's run still counts. With Monday and
    // Tuesday as its days, the task then waits for Monday 10 March.
    rig.tickAt(berlinTime(2025, 3, 4, 8, 0, 30));
    QCOMPARE(rig.takeSwitches(), QStringList{"D CH3 on"});
    QCOMPARE(rig.task("w").nextRun, berlinTime(2025, 3, 10, 8, 0));
    rig.tickAt(berlinTime(2025, 3, 9, 23, 59));
    QVERIFY(rig.switches.isEmpty());
}

// One pass handles one overdue run of a daily task. The task starts on Monday 3 March at 09:00 and
// the clock jumps to Thursday 10:00:30: the first three passes miss the runs of 3, 4 and 5 March,
// and the fourth finds the run of 6 March 30 s late and fires it.
void SchedulerTest::dailyBehindByDaysMissesOncePerPass()
{
    SchedulerRig rig;
    Scheduler &s = *rig.scheduler;
    QVERIFY(s.addTask(dailyTask("d", "CH1", QTime(10, 0))));
    QSignalSpy changed(&s, &Scheduler::tasksChanged);

    // Asleep from Monday morning to Thursday 10:00:30.
    rig.tickAt(berlinTime(2025, 3, 6, 10, 0, 30));
    QCOMPARE(s.missedCount(), 1);
    QCOMPARE(rig.task("d").nextRun, berlinTime(2025, 3, 4, 10, 0));
    s.tick();
    s.tick();
    QCOMPARE(s.missedCount(), 3);
    QVERIFY(rig.switches.isEmpty());
    // Thursday's run is within the window: it fires.
    s.tick();
    QCOMPARE(s.missedCount(), 3);
    QCOMPARE(rig.takeSwitches(), QStringList{"D CH1 on"});
    QCOMPARE(rig.task("d").nextRun, berlinTime(2025, 3, 7, 10, 0));
    QCOMPARE(changed.size(), 4); // one per pass that did something
    s.tick();
    QCOMPARE(changed.size(), 4);
}

void SchedulerTest::offlineChannelIsRecordedAndNotSwitched()
{
    SchedulerRig rig;
    Scheduler &s = *rig.scheduler;
    QVERIFY(s.addTask(onceTask("t", "CH1", rig.time.now().addSecs(5))));
    QVERIFY(s.addTask(onceTask("u", "CH9", rig.time.now().addSecs(5)))); // not a channel of D
    // The hub reports CH1 offline while the hub itself stays known.
    QList<ChannelTag> channels = rig.tags.channels(D);
    // Only the channel is marked offline. Taking the whole hub offline would pause the tasks, and
    // nothing would come due.
    channels[0].online = false;
    rig.tags.setChannels(D, channels);

    QSignalSpy fired(&s, &Scheduler::fired);
    rig.tickAfterMs(5000);
    QVERIFY(rig.switches.isEmpty());
    QCOMPARE(fired.size(), 2);
    QCOMPARE(s.records().size(), 2);
    for (const ScheduleRecord &r : s.records()) {
        // A fire at a channel that is offline or does not exist is still a run: it is announced
        // and recorded as failed, but no switch is asked for. The once task is spent and is not
        // tried again.
        QVERIFY(!r.success);
        QCOMPARE(r.detail, QStringLiteral("通道离线"));
    }
    QCOMPARE(rig.task("t").state, QStringLiteral("done"));
    QCOMPARE(rig.task("u").state, QStringLiteral("done"));
}

void SchedulerTest::periodicCountedRun()
{
    SchedulerRig rig;
    Scheduler &s = *rig.scheduler;
    QSignalSpy changed(&s, &Scheduler::tasksChanged);
    QVERIFY(s.addTask(periodicTask("p", "CH1", 1, 1, 2)));
    QCOMPARE(rig.task("p").nextRun, rig.time.now());
    QVERIFY(!s.periodicState(rig.task("p")).nextToggle.isValid()); // not started yet
    changed.clear();

    const QDateTime t0 = rig.time.now();
    // Two cycles of 1 s on and 1 s off give on, off, on, off at 0, 1, 2 and 3 s. At 4 s a third
    // cycle would begin; as the count is used up, the task switches off once more and ends. That
    // closing switch-off is a record too, hence five records.
    const QStringList expected{"D CH1 on", "D CH1 off", "D CH1 on", "D CH1 off", "D CH1 off"};
    for (int i = 0; i <= 4; ++i) {
        // All passes come 10 ms late. The first toggle therefore happens at t0 + 10 ms, and the
        // following ones are due at whole seconds after that.
        rig.tickAt(t0.addMSecs(i * 1000 + 10));
        QCOMPARE(rig.takeSwitches(), QStringList{expected[i]});
        QCOMPARE(changed.size(), i + 1);
        // The fifth pass ends the task, so there is no phase left to look at after it.
        if (i < 4) {
            const PeriodicStatus status = s.periodicState(rig.task("p"));
            QVERIFY(status.isPeriodic);
            QCOMPARE(status.phaseOn, i % 2 == 0);
            // The rhythm follows the first toggle, not the passes' lateness.
            QCOMPARE(status.nextToggle, t0.addMSecs(10 + (i + 1) * 1000));
        }
    }
    QCOMPARE(rig.task("p").state, QStringLiteral("done"));
    QVERIFY(!rig.task("p").enabled);
    rig.tickAfterMs(5000);
    QVERIFY(rig.switches.isEmpty());
    QCOMPARE(s.records().size(), 5);
}

void SchedulerTest::periodicEndlessKeepsCycling()
{
    SchedulerRig rig;
    Scheduler &s = *rig.scheduler;
    // A repeat count of 0 means without end.
    QVERIFY(s.addTask(periodicTask("p", "CH2", 0.5, 1.5, 0)));
    s.tick();
    for (int i = 0; i < 40; ++i)
        rig.tickAfterMs(250);
    // 10 s: on at 0, 2, 4, 6, 8, 10 and off at 0.5, 2.5, 4.5, 6.5, 8.5.
    QCOMPARE(rig.switches.count("D CH2 on"), 6);
    QCOMPARE(rig.switches.count("D CH2 off"), 5);
    QCOMPARE(rig.task("p").state, QStringLiteral("active"));
}

void SchedulerTest::periodicShortStallFiresEveryToggle()
{
    SchedulerRig rig;
    Scheduler &s = *rig.scheduler;
    QVERIFY(s.addTask(periodicTask("p", "CH1", 1, 1, 0)));
    s.tick();
    rig.takeSwitches();
    QSignalSpy changed(&s, &Scheduler::tasksChanged);
    // The first overdue toggle was due at 1 s and is 9 s late, inside the 60 s window. The pass
    // therefore makes up all ten toggles from 1 s to 10 s one after another, each with its own
    // record, but announces the change to the tasks once.
    rig.tickAfterMs(10'000);
    QCOMPARE(rig.takeSwitches(),
             (QStringList{"D CH1 off", "D CH1 on", "D CH1 off", "D CH1 on", "D CH1 off", "D CH1 on",
                          "D CH1 off", "D CH1 on", "D CH1 off", "D CH1 on"}));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(s.records().size(), 11);
}

// For 1 s phases, toggle n falls due n seconds after the start, and the channel is on after an
// even n. After 3600.5 s, 3600 toggles were due, so the task resumes on; after 3601.5 s it is
// 3601, so it resumes off.
void SchedulerTest::periodicLongStallResumesAtPhase_data()
{
    QTest::addColumn<double>("onSeconds");
    QTest::addColumn<double>("offSeconds");
    QTest::addColumn<int>("repeatCount");
    QTest::addColumn<qint64>("stallMs");
    QTest::addColumn<QString>("switched");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<bool>("done");

    // Started at t0 (on), the first toggle due at t0 + on.
    QTest::newRow("an hour asleep, lands in an on phase")
        << 1.0 << 1.0 << 0 << qint64(3600'500) << "on" << 3600 << false;
    QTest::newRow("an hour asleep, lands in an off phase")
        << 1.0 << 1.0 << 0 << qint64(3601'500) << "off" << 3601 << false;
    // A week is 604,800,000 ms, which is 20,160,000 cycles of 30 ms or 40,320,000 toggles. The
    // extra 5 ms fall into the 10 ms on phase. The phase has to be calculated here, as walking
    // through that many toggles would take far too long.
    QTest::newRow("a week asleep with short phases")
        << 0.01 << 0.02 << 0 << qint64(7) * 24 * 3600'000 + 5 << "on" << 40320000 << false;
    // Five cycles end 10 s after the start. Nine toggles, from 1 s to 9 s, are skipped, and the
    // closing switch-off due at 10 s is the one that is made.
    QTest::newRow("the counted run ended during the stall")
        << 1.0 << 1.0 << 5 << qint64(3600'000) << "off" << 9 << true;
    // The first toggle is due at 1 s, so at 62 s it is 61 s late, just outside the window in which
    // toggles are made up one by one.
    QTest::newRow("61 s late counts as a stall")
        << 1.0 << 1.0 << 0 << qint64(62'000) << "on" << 62 << false;
}

void SchedulerTest::periodicLongStallResumesAtPhase()
{
    QFETCH(double, onSeconds);
    QFETCH(double, offSeconds);
    QFETCH(int, repeatCount);
    QFETCH(qint64, stallMs);
    QFETCH(QString, switched);
    QFETCH(int, skipped);
    QFETCH(bool, done);

    SchedulerRig rig;
    Scheduler &s = *rig.scheduler;
    QVERIFY(s.addTask(periodicTask("p", "CH1", onSeconds, offSeconds, repeatCount)));
    s.tick();
    QCOMPARE(rig.takeSwitches(), QStringList{"D CH1 on"});
    QSignalSpy fired(&s, &Scheduler::fired);

    // However long the stall, the pass makes a single switch to where the rhythm stands now and
    // writes a single record that carries the number of skipped toggles.
    rig.tickAfterMs(stallMs);
    QCOMPARE(rig.takeSwitches(), QStringList{"D CH1 " + switched});
    QCOMPARE(fired.size(), 1);
    QCOMPARE(s.records().size(), 2);
    const ScheduleRecord resumed = s.records().last();
    QVERIFY(resumed.success);
    QCOMPARE(resumed.on, switched == "on");
    QCOMPARE(resumed.detail, QStringLiteral("停顿后跳过 %1 次切换，按当前阶段继续").arg(skipped));
    QCOMPARE(rig.task("p").state, done ? QStringLiteral("done") : QStringLiteral("active"));
    if (done)
        return;

    // The rhythm goes on from where it stands, without drifting.
    const PeriodicStatus status = s.periodicState(rig.task("p"));
    QCOMPARE(status.phaseOn, switched == "on");
    QVERIFY(status.nextToggle > rig.time.now());
    // A pass exactly at the due moment already toggles, and it goes to the opposite of the phase
    // the task resumed in.
    rig.tickAt(status.nextToggle);
    QCOMPARE(rig.takeSwitches(), QStringList{switched == "on" ? "D CH1 off" : "D CH1 on"});
}

// Each row comes down to 10 ms on and 10 ms off once the lengths are raised to their minimum. A
// phase of no length would not move the next toggle forward, and a pass working through the due
// toggles could not come to its end.
void SchedulerTest::periodicNonPositivePhasesEnd_data()
{
    QTest::addColumn<double>("onSeconds");
    QTest::addColumn<double>("offSeconds");
    QTest::newRow("both zero") << 0.0 << 0.0;
    QTest::newRow("negative on") << -5.0 << 0.01;
    QTest::newRow("zero off") << 0.01 << 0.0;
}

void SchedulerTest::periodicNonPositivePhasesEnd()
{
    // A hand-edited file can hold such lengths; they run as 0.01 s phases.
    QFETCH(double, onSeconds);
    QFETCH(double, offSeconds);

    SchedulerRig rig;
    Scheduler &s = *rig.scheduler;
    QVERIFY(s.addTask(periodicTask("p", "CH1", onSeconds, offSeconds, 0)));
    s.tick();
    rig.tickAfterMs(250);
    // 25 toggles of 10 ms after the first switch-on.
    QCOMPARE(rig.switches.size(), 26);
    // The last of the 25 toggles fell exactly on the pass at 250 ms, so the next one is due a full
    // phase later, at 260 ms.
    QCOMPARE(s.periodicState(rig.task("p")).nextToggle, rig.time.now().addMSecs(10));
}

void SchedulerTest::addRefusals()
{
    SchedulerRig rig;
    Scheduler &s = *rig.scheduler;
    QSignalSpy changed(&s, &Scheduler::tasksChanged);
    QString error;

    // The hub key is checked against the known hubs before the task is taken. An unknown key is
    // refused with a reason of its own, not with that of a conflict.
    ScheduledTask unknown = onceTask("x", "CH1", rig.time.now().addSecs(60));
    unknown.deviceId = QStringLiteral("gone");
    QVERIFY(!s.addTask(unknown, &error));
    QCOMPARE(error, QStringLiteral("未连接设备"));

    QVERIFY(s.addTask(onceTask("a", "CH1", rig.time.now().addSecs(10))));
    QVERIFY(!s.addTask(dailyTask("b", "CH1", QTime(12, 0)), &error));
    QCOMPARE(error, QStringLiteral("该通道已有时间冲突的任务：CH1 开启 单次 @2025-03-03 09:00:10"));
    QVERIFY(!s.addTask(dailyTask("b", "CH1", QTime(12, 0)))); // no error text asked for
    // Refused tasks are neither stored nor announced: the one signal and the one task both belong
    // to "a".
    QCOMPARE(changed.size(), 1);
    QCOMPARE(s.sortedTasks().size(), 1);

    // Another channel, or the same hub's channel once the first task is done.
    QVERIFY(s.addTask(dailyTask("c", "CH2", QTime(12, 0))));
    // Task "a" comes due, fires and is done. From then on its channel is free for another task.
    rig.tickAfterMs(10'000);
    QCOMPARE(rig.task("a").state, QStringLiteral("done"));
    QVERIFY(s.addTask(dailyTask("b", "CH1", QTime(12, 0))));

    // An update may keep its own channel, not take another task's.
    ScheduledTask moved = rig.task("b");
    // An unchanged task must not be found in conflict with itself, so the check has to leave out
    // the task being updated.
    QVERIFY(s.updateTask(moved, &error));
    moved.channelId = QStringLiteral("CH2");
    QVERIFY(!s.updateTask(moved, &error));
    QVERIFY(error.contains(QStringLiteral("CH2 开启 每天 @12:00:00")));
    // Paused tasks count as unfinished.
    s.pauseTask("c");
    QVERIFY(!s.updateTask(moved));
}

// Both tasks are added at the same clock moment, and the generated id is made of that moment in
// milliseconds. The second one has to get a different id. As both also share their next run, the
// test does not rely on which is listed first.
void SchedulerTest::generatedIdsAreUnique()
{
    SchedulerRig rig;
    Scheduler &s = *rig.scheduler;
    QVERIFY(s.addTask(onceTask(QString(), "CH1", rig.time.now().addSecs(60))));
    QVERIFY(s.addTask(onceTask(QString(), "CH2", rig.time.now().addSecs(60))));
    const QList<ScheduledTask> tasks = s.sortedTasks();
    QCOMPARE(tasks.size(), 2);
    const QString first = QStringLiteral("task-%1").arg(rig.time.now().toMSecsSinceEpoch());
    QVERIFY(tasks[0].id == first || tasks[1].id == first);
    QVERIFY(tasks[0].id != tasks[1].id);
}

// The enabled flag alone cannot decide, as it is false for a finished task and for a paused one
// alike. A finished task comes back to life if its new time lies ahead, while one the user paused
// stays paused whatever time it is given.
void SchedulerTest::updateKeepsOrRevivesDoneTasks_data()
{
    QTest::addColumn<bool>("finished");    // else paused by the user before the edit
    QTest::addColumn<int>("newOffsetSec"); // new time of the once task, from now
    QTest::addColumn<bool>("enabled");     // as the edit hands the task back
    QTest::addColumn<QString>("state");

    // A finished task is disabled; the dialog hands that flag back unchanged.
    QTest::newRow("finished, new future time, as the dialog hands it back")
        << true << 3600 << false << "active";
    QTest::newRow("finished, new future time, enabled") << true << 3600 << true << "active";
    QTest::newRow("finished, time still in the past") << true << -3600 << false << "done";
    QTest::newRow("paused by the user, new future time") << false << 3600 << false << "paused";
}

void SchedulerTest::updateKeepsOrRevivesDoneTasks()
{
    QFETCH(bool, finished);
    QFETCH(int, newOffsetSec);
    QFETCH(bool, enabled);
    QFETCH(QString, state);

    SchedulerRig rig;
    Scheduler &s = *rig.scheduler;
    QVERIFY(s.addTask(onceTask("t", "CH1", rig.time.now().addSecs(1))));
    if (finished) {
        rig.tickAfterMs(1000);
        QCOMPARE(rig.task("t").state, QStringLiteral("done"));
        QVERIFY(!rig.task("t").enabled);
    } else {
        s.pauseTask("t");
    }
    rig.takeSwitches();

    ScheduledTask edited = rig.task("t");
    edited.dateTime = rig.time.now().addSecs(newOffsetSec);
    edited.action = ScheduledTask::Off;
    edited.enabled = enabled;
    QVERIFY(s.updateTask(edited));
    QCOMPARE(rig.task("t").state, state);
    QCOMPARE(rig.task("t").enabled, state == "active");
    // The new time is taken over in every row, also where the task stays done or paused.
    QCOMPARE(rig.task("t").nextRun, edited.dateTime);

    // For the row whose new time is in the past, the clock stays where it is instead of being
    // moved back.
    rig.tickAfterMs(qint64(qMax(newOffsetSec, 0)) * 1000);
    QCOMPARE(rig.takeSwitches(), state == "active" ? QStringList{"D CH1 off"} : QStringList{});
}

// With one cycle the task is on at 0 s, off at 1 s and done at 2 s, which takes three passes. The
// edited copy still carries the disabled flag of a finished task, and the update has to start a
// fresh run in spite of it, beginning with the on phase.
void SchedulerTest::updatedFinishedPeriodicTaskCyclesAgain()
{
    SchedulerRig rig;
    Scheduler &s = *rig.scheduler;
    QVERIFY(s.addTask(periodicTask("p", "CH1", 1, 1, 1)));
    s.tick();
    rig.tickAfterMs(1000);
    rig.tickAfterMs(1000);
    QCOMPARE(rig.task("p").state, QStringLiteral("done"));
    rig.takeSwitches();

    ScheduledTask edited = rig.task("p");
    edited.repeatCount = 2;
    QVERIFY(s.updateTask(edited));
    QCOMPARE(rig.task("p").state, QStringLiteral("active"));
    QVERIFY(rig.task("p").enabled);
    s.tick();
    QCOMPARE(rig.takeSwitches(), QStringList{"D CH1 on"});
}

// A periodic task that goes away must not leave its channel on. At 500 ms it is in the on phase
// and owes a switch-off; at 1500 ms it has already switched off by itself at 1000 ms and owes
// nothing.
void SchedulerTest::removeOrReplaceOnPhaseSwitchesOff_data()
{
    QTest::addColumn<bool>("replace");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QStringList>("switches");

    QTest::newRow("remove in the on phase") << false << qint64(500) << QStringList{"D CH1 off"};
    QTest::newRow("remove in the off phase") << false << qint64(1500) << QStringList{};
    QTest::newRow("replace in the on phase") << true << qint64(500) << QStringList{"D CH1 off"};
}

void SchedulerTest::removeOrReplaceOnPhaseSwitchesOff()
{
    QFETCH(bool, replace);
    QFETCH(qint64, elapsedMs);
    QFETCH(QStringList, switches);

    SchedulerRig rig;
    Scheduler &s = *rig.scheduler;
    QVERIFY(s.addTask(periodicTask("p", "CH1", 1, 1, 0)));
    s.tick();
    rig.tickAfterMs(elapsedMs);
    rig.takeSwitches();

    if (replace) {
        // The new task keeps the id but has another type and another channel. The switch-off must
        // go to CH1, which the old task had switched on, and not to CH3.
        ScheduledTask once = onceTask("p", "CH3", rig.time.now().addSecs(600));
        QVERIFY(s.updateTask(once));
    } else {
        s.removeTask("p");
    }
    QCOMPARE(rig.takeSwitches(), switches);
    QVERIFY(!rig.tags.isPowerOn(D, "CH1"));
    QVERIFY(s.records().size() == (elapsedMs > 1000 ? 2 : 1)); // switching off is not a run
    // The id lives on in the replaced case, so leftover rhythm of the old task would show up here.
    QVERIFY(!s.periodicState(rig.task("p")).nextToggle.isValid());
}

// A pause ends the rhythm of a periodic task instead of freezing it. The channel is switched off,
// the next toggle is forgotten, and resuming begins a new cycle. A daily task has nothing switched
// on to end, so pausing it asks for no switch.
void SchedulerTest::pauseAndResume()
{
    SchedulerRig rig;
    Scheduler &s = *rig.scheduler;
    QVERIFY(s.addTask(periodicTask("p", "CH1", 1, 1, 0)));
    QVERIFY(s.addTask(dailyTask("d", "CH2", QTime(12, 0))));
    s.tick();
    rig.takeSwitches();
    QSignalSpy changed(&s, &Scheduler::tasksChanged);
    QSignalSpy fired(&s, &Scheduler::fired);

    s.pauseTask("p");
    QCOMPARE(rig.takeSwitches(), QStringList{"D CH1 off"});
    QCOMPARE(rig.task("p").state, QStringLiteral("paused"));
    QVERIFY(!rig.task("p").enabled);
    QVERIFY(!s.periodicState(rig.task("p")).nextToggle.isValid());
    s.pauseTask("d");
    QVERIFY(rig.switches.isEmpty());
    QCOMPARE(changed.size(), 2);
    rig.tickAfterMs(4 * 3600'000); // past 12:00
    QVERIFY(rig.switches.isEmpty());

    s.resumeTask("p");
    s.resumeTask("d");
    QCOMPARE(rig.task("p").nextRun, rig.time.now());
    // Four hours on it is 13:00 and today's 12:00 has passed. Resuming computes the next run from
    // the present moment, so the run that fell into the pause is not made up.
    QCOMPARE(rig.task("d").nextRun, berlinTime(2025, 3, 4, 12, 0));
    s.tick();
    QCOMPARE(rig.takeSwitches(), QStringList{"D CH1 on"}); // a fresh cycle, on first
    QCOMPARE(fired.size(), 1);
    QCOMPARE(s.records().size(), 2); // pausing records nothing

    s.pauseTask("nope");
    s.resumeTask("nope");
    // Two pauses, two resumes and one pass that fired make five signals. The calls with an unknown
    // id add none.
    QCOMPARE(changed.size(), 5);
}

// Both calls leave finished tasks alone. Resuming covers all unfinished tasks, also the one that
// was added disabled and so was paused before pauseAll() came: it does not go back to the state
// from before.
void SchedulerTest::pauseAllAndResumeAll()
{
    SchedulerRig rig;
    Scheduler &s = *rig.scheduler;
    QVERIFY(s.addTask(onceTask("done", "CH1", rig.time.now())));
    s.tick();
    QVERIFY(s.addTask(periodicTask("p", "CH2", 1, 1, 0)));
    QVERIFY(s.addTask(dailyTask("d", "CH3", QTime(12, 0))));
    ScheduledTask paused = dailyTask("off", "CH4", QTime(13, 0));
    paused.enabled = false;
    QVERIFY(s.addTask(paused));
    QCOMPARE(rig.task("off").state, QStringLiteral("paused"));
    s.tick();
    rig.takeSwitches();
    QSignalSpy log(&s, &Scheduler::logEntry);

    s.pauseAll();
    // Only the periodic task is in an on phase, so it alone causes a switch-off.
    QCOMPARE(rig.takeSwitches(), QStringList{"D CH2 off"});
    for (const char *id : {"p", "d", "off"})
        QCOMPARE(rig.task(id).state, QStringLiteral("paused"));
    QCOMPARE(rig.task("done").state, QStringLiteral("done"));
    QCOMPARE(log.takeFirst().at(0).toString(), QStringLiteral("已全部暂停"));

    s.resumeAll();
    for (const char *id : {"p", "d", "off"}) {
        QCOMPARE(rig.task(id).state, QStringLiteral("active"));
        QVERIFY(rig.task(id).enabled);
    }
    QCOMPARE(rig.task("done").state, QStringLiteral("done"));
    QVERIFY(!rig.task("done").enabled);
    QCOMPARE(log.takeFirst().at(0).toString(), QStringLiteral("已全部恢复"));
    s.tick();
    QCOMPARE(rig.takeSwitches(), QStringList{"D CH2 on"});
}

void SchedulerTest::hubOfflinePausesItsTasks()
{
    SchedulerRig rig;
    Scheduler &s = *rig.scheduler;
    QVERIFY(s.addTask(periodicTask("p", "CH1", 1, 1, 0)));
    QVERIFY(s.addTask(dailyTask("d", "CH2", QTime(12, 0))));
    QVERIFY(s.addTask(onceTask("done", "CH3", rig.time.now())));
    // A task on another hub with the same channel id. It must stay active, which shows that tasks
    // are matched by hub and not by channel name alone.
    ScheduledTask other = dailyTask("e", "CH1", QTime(12, 0));
    other.deviceId = QStringLiteral("E");
    QVERIFY(s.addTask(other));
    s.tick();
    rig.takeSwitches();
    QSignalSpy changed(&s, &Scheduler::tasksChanged);
    QSignalSpy recordsChanged(&s, &Scheduler::recordsChanged);

    rig.tags.setDeviceOnline(D, false);
    // The switch-off for the on phase is asked for although the hub is already gone.
    QCOMPARE(rig.takeSwitches(), QStringList{"D CH1 off"});
    for (const char *id : {"p", "d"}) {
        QCOMPARE(rig.task(id).state, QStringLiteral("paused"));
        QVERIFY(!rig.task(id).enabled);
        QVERIFY(rig.task(id).autoPausedByOffline);
    }
    QCOMPARE(rig.task("done").state, QStringLiteral("done"));
    QCOMPARE(rig.task("e").state, QStringLiteral("active"));
    // The tasks of the hub are paused together: one signal for all of them, and one record for the
    // hub, which names no channel.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(recordsChanged.size(), 1);
    const ScheduleRecord record = s.records().last();
    QCOMPARE(record.deviceId, D);
    QVERIFY(record.channelId.isEmpty());
    QVERIFY(!record.success);
    QCOMPARE(record.detail, QStringLiteral("设备断开"));

    // Back online: the tasks stay paused until the user resumes them.
    rig.tags.setDeviceOnline(D, true);
    QCOMPARE(rig.task("p").state, QStringLiteral("paused"));
    QCOMPARE(changed.size(), 1);

    // A hub without tasks going away is recorded too.
    rig.tags.setChannels("F", ChannelTag::defaultChannels(1));
    rig.tags.setDeviceOnline("F", false);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(s.records().last().deviceId, QStringLiteral("F"));

    // Resuming by hand also clears the mark that the pause came from the hub going away.
    s.resumeTask("p");
    QVERIFY(!rig.task("p").autoPausedByOffline);
}

void SchedulerTest::recordsCappedAndCleared()
{
    SchedulerRig rig;
    Scheduler &s = *rig.scheduler;
    QVERIFY(s.addTask(periodicTask("p", "CH1", 0.01, 0.01, 0)));
    s.tick();
    // 5 s of 10 ms phases: 100 toggles per second after the first switch-on.
    for (int i = 0; i < 20; ++i)
        rig.tickAfterMs(250);
    // 5000 ms hold 500 toggles of 10 ms, and the switch-on at the start makes 501. With room for
    // 500 records, exactly the oldest is dropped, and the list now begins with a switch-off.
    QCOMPARE(rig.switches.size(), 501);
    const QList<ScheduleRecord> records = s.records();
    QCOMPARE(records.size(), 500);
    QVERIFY(!records.first().on); // the first switch-on was pushed out
    QCOMPARE(records.last().time, rig.time.now());

    QSignalSpy recordsChanged(&s, &Scheduler::recordsChanged);
    s.clearRecords();
    s.clearRecords();
    QVERIFY(s.records().isEmpty());
    // Clearing is announced also when the list is already empty.
    QCOMPARE(recordsChanged.size(), 2);
}

// A reset at zero announces nothing. The two overdue tasks are counted in the same pass with one
// signal each, and the reset after them announces the zero.
void SchedulerTest::missedCountReset()
{
    SchedulerRig rig;
    Scheduler &s = *rig.scheduler;
    QSignalSpy count(&s, &Scheduler::missedCountChanged);
    s.resetMissedCount();
    QCOMPARE(count.size(), 0);
    QVERIFY(s.addTask(onceTask("a", "CH1", rig.time.now().addSecs(-120))));
    QVERIFY(s.addTask(onceTask("b", "CH2", rig.time.now().addSecs(-180))));
    s.tick();
    QCOMPARE(s.missedCount(), 2);
    QCOMPARE(count.size(), 2);
    s.resetMissedCount();
    QCOMPARE(s.missedCount(), 0);
    QCOMPARE(count.last().at(0).toInt(), 0);
}

// The weekly task without days has no valid next run, and an invalid QDateTime sorts before any
// valid one. The others follow by time: 09:00:30, 10:00 and 18:00.
void SchedulerTest::sortedByNextRun()
{
    SchedulerRig rig;
    Scheduler &s = *rig.scheduler;
    QVERIFY(s.addTask(dailyTask("late", "CH1", QTime(18, 0))));
    QVERIFY(s.addTask(weeklyTask("never", "CH2", QTime(8, 0), {})));
    QVERIFY(s.addTask(onceTask("soon", "CH3", rig.time.now().addSecs(30))));
    QVERIFY(s.addTask(dailyTask("early", "CH4", QTime(10, 0))));
    QStringList order;
    for (const ScheduledTask &task : s.sortedTasks())
        order << task.id;
    QCOMPARE(order, (QStringList{"never", "soon", "early", "late"}));
}

void SchedulerTest::fireRecordFollowsItsSwitch_data()
{
    QTest::addColumn<bool>("on");              // the fire's direction
    QTest::addColumn<QString>("hub");          // "answers", "silent", "refusing", "leaves" (silent, then away)
    QTest::addColumn<QString>("meanwhile");    // before the time for an outcome ends: "", "confirm", "switch", "abandon"
    QTest::addColumn<QString>("later");        // a minute on, as meanwhile
    QTest::addColumn<QString>("first");        // the record at once ("…" while it waits)
    QTest::addColumn<QString>("afterWait");    // once the time for an outcome has passed
    QTest::addColumn<QString>("finally");      // after what came later
    QTest::addColumn<bool>("deliveredLater");  // the hub confirmed it after it was said not confirmed

    // The texts differ by direction. A switch-on that was not confirmed promises nothing more,
    // while a switch-off promises to be sent again, either when the hub answers or when it is
    // connected again.
    const QString on = QStringLiteral("上电未被设备确认");
    const QString off = QStringLiteral("未被设备确认，设备应答后自动重发");
    const QString away = QStringLiteral("设备未连接，恢复连接后补发");
    const QString replaced = QStringLiteral("被之后的切换取代，未送达");
    const QString invalid = QStringLiteral("通道无效");
    const QString inTime = QStringLiteral("未被设备及时确认");
    QTest::newRow("on: confirmed at once") << true << "answers" << "" << "" << "" << "" << "" << false;
    QTest::newRow("on: refused") << true << "refusing" << "" << "" << on << on << on << false;
    QTest::newRow("on: confirmed while it waits") << true << "silent" << "confirm" << "" << "…" << "" << ""
                                                  << false;
    // The detail stays as it was, since the hub did not confirm in time. That it was carried out
    // after all shows in the success flag and the delivery time.
    QTest::newRow("on: unanswered, carried out later") << true << "silent" << "" << "confirm" << "…" << on << on
                                                       << true;
    QTest::newRow("on: replaced while it waits") << true << "silent" << "switch" << "" << "…" << replaced
                                                 << replaced << false;
    QTest::newRow("on: unanswered, then replaced") << true << "silent" << "" << "switch" << "…" << on << replaced
                                                   << false;
    QTest::newRow("on: no such channel on the hub") << true << "silent" << "abandon" << "" << "…" << invalid
                                                    << invalid << false;
    QTest::newRow("off: confirmed at once") << false << "answers" << "" << "" << "" << "" << "" << false;
    // Not confirmed at its attempt: said at once, not when the time is up.
    QTest::newRow("off: refused, delivered later") << false << "refusing" << "" << "confirm" << off << off
                                                   << inTime << true;
    QTest::newRow("off: confirmed while it waits") << false << "silent" << "confirm" << "" << "…" << "" << ""
                                                   << false;
    // Delivered: nothing is promised any more.
    QTest::newRow("off: unanswered, delivered later") << false << "silent" << "" << "confirm" << "…" << off
                                                      << inTime << true;
    QTest::newRow("off: hub away, delivered on its return") << false << "leaves" << "" << "confirm" << "…" << away
                                                            << inTime << true;
    QTest::newRow("off: replaced while it waits") << false << "silent" << "switch" << "" << "…" << replaced
                                                  << replaced << false;
    // The promise to send it again no longer holds.
    QTest::newRow("off: unanswered, then replaced") << false << "silent" << "" << "switch" << "…" << off
                                                    << replaced << false;
    QTest::newRow("off: unanswered, then no such channel") << false << "silent" << "" << "abandon" << "…" << off
                                                           << invalid << false;
}

void SchedulerTest::fireRecordFollowsItsSwitch()
{
    // Regression: a fire's record followed the hub link's write reports (a
    // switch-on) and the outbox (a switch-off), each on its own terms; a
    // switch-off said not confirmed kept its promise to be sent again when a
    // later switch took its place or the hub had no such channel, and a
    // waiting record read as a success to anyone who knew only its fields.
    // The record now says what the channel model's outcome of its switch is.
    QFETCH(bool, on);
    QFETCH(QString, hub);
    QFETCH(QString, meanwhile);
    QFETCH(QString, later);
    QFETCH(QString, first);
    QFETCH(QString, afterWait);
    QFETCH(QString, finally);
    QFETCH(bool, deliveredLater);

    const QString ch2 = QStringLiteral("CH2");
    SchedulerRig rig;
    FakeHubSide hubSide(rig.tags);
    rig.tags.setChannels(D, ChannelTag::defaultChannels(4)); // the hub side knows it now
    // A switch-off needs a channel that is on. This has to come before the hub side is told to
    // refuse or keep silent, so that the fire is the first switch without an answer.
    if (!on)
        rig.tags.setPower(D, ch2, true);
    if (hub == QLatin1String("refusing"))
        hubSide.setRefusing(ch2);
    else if (hub != QLatin1String("answers") && on)
        hubSide.setSilentOn(ch2);
    else if (hub != QLatin1String("answers"))
        hubSide.setSilent(ch2);
    // Plays one event from the table; an empty text does nothing. A hub that left is brought back
    // before it confirms, and "switch" asks for the opposite of the fire so that it takes the
    // fire's place.
    const auto act = [&](const QString &what) {
        if (what == QLatin1String("confirm")) {
            if (hub == QLatin1String("leaves"))
                rig.tags.setDeviceOnline(D, true);
            if (on)
                hubSide.confirmOn(D, ch2);
            else
                hubSide.confirm(D, ch2);
        } else if (what == QLatin1String("switch")) {
            rig.tags.setPower(D, ch2, !on);
        } else if (what == QLatin1String("abandon") && on) {
            rig.tags.noteSwitchNotCarriedOut(D, ch2, WriteKind::Power, SwitchState::Abandoned, false, false);
        } else if (what == QLatin1String("abandon")) {
            const HubIdentity hub = rig.tags.hubIdentity(D); // not under the model's lock
            // A switch-off waits in the outbox, so giving it up means settling its entry there.
            // The switch-on above is reported to the channel model directly.
            rig.tags.editSwitchOffs([&](SwitchOffOutbox &outbox) {
                if (const SwitchOffOutbox::Entry *e = outbox.find(D, hub, ChannelTag::indexOf(ch2), WriteKind::Power))
                    outbox.settle(e->id, SwitchOffOutcome::Abandoned);
            });
        }
    };
    Scheduler &s = *rig.scheduler;
    QVERIFY(s.addTask(onceTask("t", ch2, rig.time.now(), on ? ScheduledTask::On : ScheduledTask::Off)));
    s.tick();
    if (hub == QLatin1String("leaves"))
        rig.tags.setDeviceOnline(D, false); // a record of its own follows the fire's
    const auto record = [&] { return s.records().first(); };
    const auto shown = [&] { return record().waiting ? QStringLiteral("…") : record().detail; };
    QCOMPARE(shown(), first);
    // Not carried out until the hub says so.
    QCOMPARE(record().success, first.isEmpty());

    // One millisecond before the limit nothing has been decided. The event from the table then
    // happens just in time, and the last millisecond brings the limit itself.
    rig.tickAfterMs(SwitchUnconfirmedAfterMs - 1);
    if (hub != QLatin1String("leaves"))
        QCOMPARE(shown(), first);
    act(meanwhile);
    rig.tickAfterMs(1);
    QCOMPARE(shown(), afterWait);
    QCOMPARE(record().success, afterWait.isEmpty());
    QVERIFY(!record().deliveredAt.isValid());

    rig.time.advanceMs(60000);
    act(later);
    // Told by the channel model, without waiting for a pass.
    QTRY_VERIFY(!record().unconfirmed);
    QCOMPARE(shown(), finally);
    // A detail no longer means failure here: a switch delivered late keeps its remark about the
    // delay but counts as carried out.
    QCOMPARE(record().success, finally.isEmpty() || deliveredLater);
    QCOMPARE(record().unconfirmed, false);
    if (deliveredLater)
        QCOMPARE(record().deliveredAt, rig.time.now());
    else
        QVERIFY(!record().deliveredAt.isValid());
    // Once the outcome is final, the task has nothing left to wait for.
    QCOMPARE(s.fireState("t"), Scheduler::FireState::None);
}

void SchedulerTest::fireRecordSaysWhatItWaitsForToTheEnd_data()
{
    QTest::addColumn<bool>("on");             // the fire's direction; the hub leaves it unanswered
    // What happens once the time for an outcome has passed: "leave" / "return" (the hub), "ask off" /
    // "ask on" (CH2 is asked so again), "confirm" (the hub takes the waiting switch)
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("details"); // the record's detail after each step
    QTest::addColumn<bool>("delivered");

    const QString off = QStringLiteral("未被设备确认，设备应答后自动重发");
    const QString away = QStringLiteral("设备未连接，恢复连接后补发");
    const QString inTime = QStringLiteral("未被设备及时确认");
    const QString on = QStringLiteral("上电未被设备确认");
    // Regression: the record kept what it first said it waited for, and
    // kept promising a resend after the delivery.
    QTest::newRow("off: hub away, back but silent, delivered")
        << false << QStringList{"leave", "return", "leave", "return", "confirm"}
        << QStringList{away, off, away, off, inTime} << true;
    // Regression: a switch-off asked again ("全部关断") took the fire's
    // place and the record read "replaced" although the hub took that one.
    QTest::newRow("off: asked again, delivered") << false << QStringList{"ask off", "confirm"}
                                                 << QStringList{off, inTime} << true;
    QTest::newRow("off: asked again, then switched on") << false << QStringList{"ask off", "ask on"}
                                                        << QStringList{off, QStringLiteral("被之后的切换取代，未送达")}
                                                        << false;
    QTest::newRow("on: asked again, carried out") << true << QStringList{"ask on", "confirm"}
                                                  << QStringList{on, on} << true;
}

// Starts where the time for an outcome has already run out, then plays the steps and reads the
// record after each one. The detail must name what the switch is waiting for now, not what it
// waited for at first.
void SchedulerTest::fireRecordSaysWhatItWaitsForToTheEnd()
{
    QFETCH(bool, on);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, details);
    QFETCH(bool, delivered);

    const QString ch2 = QStringLiteral("CH2");
    SchedulerRig rig;
    FakeHubSide hubSide(rig.tags);
    rig.tags.setChannels(D, ChannelTag::defaultChannels(4));
    // Puts the channel in the opposite state while the hub side still answers. Afterwards both
    // directions are silenced, because the steps may ask for either one.
    rig.tags.setPower(D, ch2, !on);
    hubSide.setSilent(ch2);
    hubSide.setSilentOn(ch2);
    Scheduler &s = *rig.scheduler;
    QVERIFY(s.addTask(onceTask("t", ch2, rig.time.now(), on ? ScheduledTask::On : ScheduledTask::Off)));
    s.tick();
    rig.tickAfterMs(SwitchUnconfirmedAfterMs);
    ScheduleRecord record = s.records().first();
    QVERIFY(record.unconfirmed);
    QCOMPARE(record.detail, on ? QStringLiteral("上电未被设备确认") : QStringLiteral("未被设备确认，设备应答后自动重发"));

    for (int i = 0; i < steps.size(); ++i) {
        const QString &step = steps.at(i);
        if (step == QLatin1String("leave") || step == QLatin1String("return"))
            rig.tags.setDeviceOnline(D, step == QLatin1String("return"));
        else if (step.startsWith(QLatin1String("ask")))
            rig.tags.setPower(D, ch2, step == QLatin1String("ask on"));
        else if (on)
            hubSide.confirmOn(D, ch2);
        else
            hubSide.confirm(D, ch2);
        // The clock moves on before the waiting events are handled, so the delivery time compared
        // at the end is the moment at which the fire's watcher got the news.
        rig.time.advanceMs(1000);
        QCoreApplication::processEvents(); // the model's word reaches the fire's watcher
        record = s.records().first();
        QVERIFY2(record.detail == details.at(i), qPrintable(step + QLatin1String(": ") + record.detail));
        // The record stays open through all steps but the last, which settles it.
        QCOMPARE(record.unconfirmed, i + 1 < steps.size());
    }
    QCOMPARE(record.success, delivered);
    QCOMPARE(record.deliveredAt, delivered ? rig.time.now() : QDateTime());
    QCOMPARE(s.fireState("t"), Scheduler::FireState::None);
}

void SchedulerTest::fastFiresKeepTheirOwnOutcomes()
{
    // A periodic task switching faster than the hub confirms: each fire is
    // replaced by the next, and the hub's word on the newest marks that one
    // only; once the records are cleared nothing is marked or announced.
    SchedulerRig rig;
    FakeHubSide hubSide(rig.tags);
    rig.tags.setChannels(D, ChannelTag::defaultChannels(4));
    hubSide.setSilent(QStringLiteral("CH1"));
    hubSide.setSilentOn(QStringLiteral("CH1"));
    Scheduler &s = *rig.scheduler;
    QVERIFY(s.addTask(periodicTask("p", "CH1", 1, 1, 0)));
    s.tick();              // on
    rig.tickAfterMs(1000); // off
    rig.tickAfterMs(1000); // on
    QCOMPARE(s.records().size(), 3);
    const QString replaced = QStringLiteral("被之后的切换取代，未送达");
    // The outcomes come in through the event loop, hence the waiting comparison. The two older
    // fires have lost their place to the next switch, and the third has no detail because it still
    // waits.
    QTRY_COMPARE(detailsOf(s.records()), (QStringList{replaced, replaced, ""}));
    QVERIFY(s.records()[2].waiting);

    hubSide.confirmOn(D, QStringLiteral("CH1"));
    QTRY_VERIFY(s.records()[2].success);
    QCOMPARE(detailsOf(s.records()), (QStringList{replaced, replaced, ""}));
    QVERIFY(!s.records()[0].success);
    QVERIFY(!s.records()[1].success);

    rig.tickAfterMs(1000); // off, waits
    QVERIFY(s.records().last().waiting);
    s.clearRecords();
    // Created after the clearing so that the signal of the clearing itself is not counted.
    QSignalSpy recordsChanged(&s, &Scheduler::recordsChanged);
    hubSide.confirm(D, QStringLiteral("CH1"));
    QTest::qWait(100); // the watchers' own timers would have looked by now
    QCOMPARE(recordsChanged.size(), 0);
    QVERIFY(s.records().isEmpty());
}

// What can be followed after a start depends on the outbox: a switch-off kept there is taken up
// again, even if the record was still waiting at the close. Without such an entry the record is
// final, and a switch-on has none.
void SchedulerTest::fireWaitingAtTheCloseIsFollowedAfterTheStart_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<bool>("told");   // said not confirmed before the close
    QTest::addColumn<bool>("kept");   // the outbox keeps its switch-off at the start
    QTest::addColumn<bool>("otherHub"); // kept for the hub the key stood for before, not the one behind it now
    QTest::addColumn<QString>("then"); // what the hub side does: "confirm", "switch"
    QTest::addColumn<QString>("atStart");
    QTest::addColumn<QString>("finally");

    const QString unconfirmed = QStringLiteral("未被设备确认，设备应答后自动重发");
    const QString away = QStringLiteral("设备未连接，恢复连接后补发");
    const QString ended = QStringLiteral("程序退出前未得到设备确认");
    const QString inTime = QStringLiteral("未被设备及时确认");
    QTest::newRow("waiting, delivered after the start") << false << false << true << false << "confirm"
                                                        << unconfirmed << inTime;
    QTest::newRow("told, delivered after the start") << false << true << true << false << "confirm" << unconfirmed
                                                     << inTime;
    QTest::newRow("told, replaced after the start") << false << true << true << false << "switch" << unconfirmed
                                                    << "被之后的切换取代，未送达";
    QTest::newRow("told, no longer kept") << false << true << false << false << "" << ended << ended;
    QTest::newRow("switch-on waiting") << true << false << false << false << "" << ended << ended;
    // Regression: only the hub behind the key now was asked about; the
    // switch-off kept for the one behind it before was said ended.
    QTest::newRow("told, kept for another hub, delivered to it") << false << true << true << true << "confirm"
                                                                 << away << inTime;
}

void SchedulerTest::fireWaitingAtTheCloseIsFollowedAfterTheStart()
{
    // Regression: a fire that waited when the program closed was read back
    // as failed and stayed so after the outbox delivered its switch-off at
    // the next start; its once task read a plain "done" meanwhile.
    QFETCH(bool, on);
    QFETCH(bool, told);
    QFETCH(bool, kept);
    QFETCH(bool, otherHub);
    QFETCH(QString, then);
    QFETCH(QString, atStart);
    QFETCH(QString, finally);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("tasks.json"));
    const QString ch2 = QStringLiteral("CH2");
    // The block stands for the first program run. Its rig is gone at the closing brace, and only
    // the file passes on to the second run.
    const ScheduledTask::Action action = on ? ScheduledTask::On : ScheduledTask::Off;
    {
        SchedulerRig rig;
        FakeHubSide hubSide(rig.tags);
        rig.tags.setChannels(D, ChannelTag::defaultChannels(4));
        rig.tags.setPower(D, ch2, !on);
        hubSide.setSilent(ch2);
        hubSide.setSilentOn(ch2);
        rig.scheduler->setStoragePath(file);
        QVERIFY(rig.scheduler->addTask(onceTask("t", ch2, rig.time.now(), action)));
        rig.scheduler->tick();
        if (told)
            rig.tickAfterMs(SwitchUnconfirmedAfterMs);
        const ScheduleRecord record = rig.scheduler->records().first();
        QCOMPARE(record.waiting, !told);
        QCOMPARE(record.unconfirmed, told);
        // Stored as not carried out: a reader of the file alone sees no success.
        QVERIFY(rig.scheduler->saveSchedules());
        QCOMPARE(Persistence::readJsonObject(file)
                     .value(QStringLiteral("records"))
                     .toArray()
                     .first()
                     .toObject()
                     .value(QStringLiteral("success")),
                 QJsonValue(false));
    }

    // The next start: a new channel model whose outbox kept the switch-off.
    SchedulerRig rig;
    FakeHubSide hubSide(rig.tags);
    rig.tags.setChannels(D, ChannelTag::defaultChannels(4));
    // The same hub key can stand for different hubs over time. For the row with another hub, the
    // entry gets an identity that does not match the one now behind the key.
    const HubIdentity hub = otherHub ? HubIdentity{QStringLiteral("the hub before"), 0, {}, {}} : rig.tags.hubIdentity(D);
    // The outbox has to be filled before the schedules are loaded, as loading compares the stored
    // records with what it still holds.
    if (kept) {
        rig.tags.editSwitchOffs([&](SwitchOffOutbox &outbox) {
            // As read from the file at the start.
            outbox.take(D, hub, ChannelTag::indexOf(ch2), WriteKind::Power, rig.time.now()).askedThisRun = false;
        });
    }
    Scheduler &s = *rig.scheduler;
    s.setStoragePath(file);
    s.loadSchedules();
    QCOMPARE(s.records().first().detail, atStart);
    QVERIFY(!s.records().first().success);
    // Nothing is read back as waiting. A fire from an earlier run is either unconfirmed and
    // followed, or ended.
    QVERIFY(!s.records().first().waiting);
    QCOMPARE(s.records().first().unconfirmed, kept);
    QCOMPARE(s.fireState("t"), kept ? Scheduler::FireState::SwitchOffUnconfirmed : Scheduler::FireState::None);

    // The fake hub stands for the one now connected under this key, so the entry of the other hub
    // is settled in the outbox directly.
    if (then == QLatin1String("confirm") && otherHub) {
        rig.tags.editSwitchOffs([&](SwitchOffOutbox &outbox) {
            if (const SwitchOffOutbox::Entry *e = outbox.find(D, hub, ChannelTag::indexOf(ch2), WriteKind::Power))
                outbox.settle(e->id, SwitchOffOutcome::Delivered);
        });
    } else if (then == QLatin1String("confirm")) {
        hubSide.confirm(D, ch2);
    } else if (then == QLatin1String("switch")) {
        rig.tags.setPower(D, ch2, true);
    }
    QTRY_COMPARE(s.records().first().unconfirmed, false);
    QCOMPARE(s.records().first().detail, finally);
    // A late delivery turns the stored failure into a success and sets the delivery time; being
    // replaced or ended leaves it a failure.
    QCOMPARE(s.records().first().success, then == QLatin1String("confirm"));
    QCOMPARE(s.records().first().deliveredAt.isValid(), then == QLatin1String("confirm"));
    QCOMPARE(s.fireState("t"), Scheduler::FireState::None);
}

void SchedulerTest::refusedSwitchOffOfAPauseIsNoRunFailure_data()
{
    QTest::addColumn<bool>("offline");
    QTest::newRow("the hub went away") << true;
    QTest::newRow("paused by the user") << false;
}

// The switch-off of a pause belongs to no run, so its refusal must not be written into the record
// of the fire before it, though both are switch-offs of the same channel.
void SchedulerTest::refusedSwitchOffOfAPauseIsNoRunFailure()
{
    // The switch-off of a pause is refused by the hub; the off fire made a
    // moment before had been confirmed and stays so.
    QFETCH(bool, offline);

    SchedulerRig rig;
    FakeHubSide hubSide(rig.tags);
    rig.tags.setChannels(D, ChannelTag::defaultChannels(4));
    Scheduler &s = *rig.scheduler;
    QVERIFY(s.addTask(periodicTask("p", "CH1", 1, 1, 0)));
    s.tick();
    rig.tickAfterMs(1000);
    QCOMPARE(rig.takeSwitches(), (QStringList{"D CH1 on", "D CH1 off"}));

    // Set after the two fires, which the hub side has confirmed by then, so that the refusal meets
    // the switch-off of the pause alone.
    hubSide.setRefusing(QStringLiteral("CH1"));
    if (offline)
        rig.tags.setDeviceOnline(D, false);
    else
        s.pauseTask("p");
    // The task is already in its off phase, yet a pause asks for the switch-off again. Removing a
    // task in the off phase, as tested above, asks for none.
    QCOMPARE(rig.takeSwitches(), QStringList{"D CH1 off"});
    // Lets the whole time for an outcome pass, so that a refusal put down to the wrong record
    // would have arrived by now.
    rig.tickAfterMs(SwitchOutcomeWithinMs);
    QCoreApplication::processEvents();
    QVERIFY(s.records()[0].success);
    QVERIFY(s.records()[1].success);
    // The third record is the one about the hub going away.
    QCOMPARE(s.records().size(), offline ? 3 : 2);
}

// Needs no widgets or windows, so the test runs with a plain QCoreApplication.
QTEST_GUILESS_MAIN(SchedulerTest)
#include "tst_scheduler.moc"

void SchedulerTest::longRunKeepsNoGrowingBookkeeping()
{
#ifndef __GLIBC__
    // Without glibc there is no mallinfo2() to ask, so the test is reported as skipped and not as
    // passed.
    QSKIP("heap figures come from glibc");
#else
    // A soak test switches for days: with the record capped, what the
    // scheduler keeps about its fires must stay bounded too. One task
    // toggling every 10 ms fires about 100 times a pass; the heap in use after
    // 500 passes must not have grown with them.
    SchedulerRig rig;
    Scheduler &s = *rig.scheduler;
    // Null for the receiver and the slot drops every connection of this signal. What listeners
    // would store for each switch then does not count towards the measured heap.
    QObject::disconnect(&rig.tags, &TagDatabase::powerChanged, nullptr, nullptr);
    QVERIFY(s.addTask(periodicTask("p", "CH1", 0.01, 0.01, 0)));
    const auto passes = [&](int count) {
        for (int i = 0; i < count; ++i)
            rig.tickAfterMs(500);
    };
    // A warm-up: each pass covers 500 ms, or 50 toggles of 10 ms, so 100 passes make 5,000 fires,
    // many times what the record list holds. Its growth to full size is over before the first
    // measurement.
    passes(100); // the record list is full from here on
    // In use: small blocks and the large ones glibc maps on their own.
    const auto inUse = [] {
        const struct mallinfo2 info = mallinfo2();
        return info.uordblks + info.hblkhd;
    };
    const size_t before = inUse();
    passes(500);
    const size_t after = inUse();
    // The list is still at its cap, so both measurements were taken with the same number of
    // records held, and growth between them would have to come from somewhere else.
    QVERIFY(s.records().size() == Scheduler::MaxRecords);
    // 50,000 fires kept would hold several megabytes.
    QVERIFY2(after < before + 256 * 1024,
             qPrintable(QStringLiteral("heap grew by %1 bytes").arg(qint64(after) - qint64(before))));
#endif
}
