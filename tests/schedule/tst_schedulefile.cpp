/*
 * Checks how the Scheduler keeps its tasks and records in a JSON file: what a load accepts,
 * recomputes or drops, what happens to a damaged file, and when changes reach the disk. Before
 * each test or table row, init() makes an empty temporary folder; the test then builds a
 * SchedulerRig, sets the storage path, loads, changes something and looks at the file. The path
 * has to be set before loading. Planned times follow the rig's hand-set clock, whereas the delayed
 * save needs a running event loop, so a test chooses whether that save can happen. Destroying the
 * scheduler writes what is still pending.
 */
#include "SchedulerRig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// A missing file and an empty one both give empty bytes, so tests that need to tell them apart ask
// QFile::exists() as well.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Text that cannot be parsed gives an empty object, so a broken file shows up in the callers as a
// size of 0.
QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(readBytes(path)).object();
}

// Replaces what the file held; its folder must exist already, as QFile does not create one. A
// failed check here returns from this helper alone: the test is marked as failed, but its caller
// carries on.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Sorted by id, so comparisons do not depend on the order in which the scheduler lists its tasks.
QStringList idsOf(const QList<ScheduledTask> &tasks)
{
    QStringList ids;
    for (const ScheduledTask &task : tasks)
        ids << task.id;
    ids.sort();
    return ids;
}

// The time tells the records apart: minute 0 is midnight of 1 March in Berlin and minute 599 is
// 09:59 that day.
QJsonObject recordJson(int minute)
{
    ScheduleRecord record;
    record.time = berlinTime(2025, 3, 1, 0, 0).addSecs(minute * 60);
    record.deviceId = QStringLiteral("D");
    record.channelId = QStringLiteral("CH1");
    record.on = minute % 2;
    return record.toJson();
}

} // namespace

class ScheduleFileTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void roundTripAcrossRestart();
    void loadRules_data();
    void loadRules();
    void loadKeepsTheLaterDuplicateAndNewestRecords();
    void noFileStartsEmpty();
    void damagedFileSetAside_data();
    void damagedFileSetAside();
    void damagedFileThatCannotBeSetAsideIsKept();
    void burstOfChangesWrittenAfterTheLast();
    void steadyChangesStillWritten();
    void changeBeforeDestructionIsWritten();
    void failedSaveIsLoggedAndRetried();
    void changeBeforeQuitIsWritten(); // last: runs the application's event loop

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

// Qt Test calls this before each test function and each row of a table, so no row sees a file left
// by another. Replacing m_dir deletes the previous folder. The schedules folder inside is not made
// here: tests that place a file there create it, the others leave that to the scheduler.
void ScheduleFileTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("schedules/tasks.json"));
}

void ScheduleFileTest::roundTripAcrossRestart()
{
    {
        // The first run lives in its own block, so its scheduler is gone before a second one opens
        // the same file.
        SchedulerRig rig;
        Scheduler &s = *rig.scheduler;
        s.setStoragePath(m_path);
        s.loadSchedules();
        QVERIFY(s.addTask(onceTask("once", "CH1", berlinTime(2025, 3, 3, 9, 0, 30))));
        ScheduledTask weekly = onceTask("weekly", "CH2", berlinTime(2025, 3, 1, 7, 45), ScheduledTask::Off);
        weekly.type = ScheduledTask::Weekly;
        weekly.weekdays = {2, 4};
        QVERIFY(s.addTask(weekly));
        ScheduledTask periodic = periodicTask("periodic", "CH3", 0.5, 2.25, 7);
        periodic.enabled = false;
        QVERIFY(s.addTask(periodic));
        QVERIFY(s.addTask(onceTask("missed", "CH4", berlinTime(2025, 3, 3, 8, 0))));
        s.tick(); // "missed" is missed
        // The pass comes a second after the planned 09:00:30 and still fires the task, whereas
        // "missed", an hour late at the pass before, was not run.
        rig.tickAt(berlinTime(2025, 3, 3, 9, 0, 31)); // "once" fires
        QCOMPARE(s.missedCount(), 1);
        QVERIFY(s.saveSchedules());
    }
    const QJsonObject file = readJson(m_path);
    QCOMPARE(file.keys(), (QStringList{"records", "tasks"}));
    QCOMPARE(file.value("tasks").toArray().size(), 4);
    // Just the firing of "once" left a record: the missed task adds none, and the disabled
    // periodic task did not run.
    QCOMPARE(file.value("records").toArray().size(), 1);

    SchedulerRig rig(berlinTime(2025, 3, 5, 12, 0)); // Wednesday noon
    Scheduler &s = *rig.scheduler;
    s.setStoragePath(m_path);
    s.loadSchedules();
    QCOMPARE(idsOf(s.sortedTasks()), (QStringList{"missed", "once", "periodic", "weekly"}));
    // The count of missed tasks is not carried over in the file, and loading alone, without a
    // pass, adds nothing to it.
    QCOMPARE(s.missedCount(), 0);
    const ScheduledTask weekly = rig.task("weekly");
    QCOMPARE(weekly.action, ScheduledTask::Off);
    QCOMPARE(weekly.weekdays, (QSet<int>{2, 4}));
    // Days 2 and 4 are Tuesday and Thursday; seen from Wednesday 5 March at noon, the next 07:45
    // is on Thursday the 6th.
    QCOMPARE(weekly.nextRun, berlinTime(2025, 3, 6, 7, 45)); // from now, not from the file
    const ScheduledTask periodic = rig.task("periodic");
    QCOMPARE(periodic.state, QStringLiteral("paused"));
    QCOMPARE(periodic.onSeconds, 0.5);
    QCOMPARE(periodic.offSeconds, 2.25);
    QCOMPARE(periodic.repeatCount, 7);
    // A periodic task has no planned date, so loading sets its next run to the current time, even
    // while it is paused.
    QCOMPARE(periodic.nextRun, rig.time.now());
    QCOMPARE(rig.task("once").state, QStringLiteral("done"));
    // A finished task keeps the time it was planned for; loading does not move it forward.
    QCOMPARE(rig.task("once").nextRun, berlinTime(2025, 3, 3, 9, 0, 30));
    const QList<ScheduleRecord> records = s.records();
    QCOMPARE(records.size(), 1);
    // The record holds the time of the pass that switched, 09:00:31, not the planned 09:00:30.
    QCOMPARE(records[0].time, berlinTime(2025, 3, 3, 9, 0, 31));
    QCOMPARE(records[0].channelId, QStringLiteral("CH1"));
    QVERIFY(records[0].on && records[0].success);
}

void ScheduleFileTest::loadRules_data()
{
    QTest::addColumn<QByteArray>("task");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QDateTime>("nextRun");

    // Loaded on Monday 2025-03-03 at 09:00 (the rig's start).
    const QDateTime now = berlinTime(2025, 3, 3, 9, 0);
    // The enabled flag outweighs the state text. The date gives just the time of day: 10:00 is
    // still ahead at 09:00, so the next run is today.
    QTest::newRow("paused but enabled loads active")
        << QByteArray(R"({"id":"a","type":"daily","state":"paused","enabled":true,"dateTime":"2025-01-01T10:00:00"})")
        << "active" << true << berlinTime(2025, 3, 3, 10, 0);
    // Done outweighs both flags: the task loads disabled though the file says enabled, and its
    // nextRun is taken from the file unchanged.
    QTest::newRow("done and offline-paused stays done")
        << QByteArray(R"({"id":"a","state":"done","autoPausedByOffline":true,"enabled":true,"nextRun":"2025-01-01T10:00:00"})")
        << "done" << false << berlinTime(2025, 1, 1, 10, 0);
    // The offline mark outweighs both "active" and enabled. The next run is worked out all the
    // same: 08:00 has passed today, so it is tomorrow, 4 March.
    QTest::newRow("offline-paused stays paused")
        << QByteArray(R"({"id":"a","type":"daily","state":"active","enabled":true,"autoPausedByOffline":true,"dateTime":"2025-01-01T08:00:00"})")
        << "paused" << false << berlinTime(2025, 3, 4, 8, 0);
    // A state text the loader does not know is replaced according to the enabled flag, here false
    // and so "paused".
    QTest::newRow("other state text")
        << QByteArray(R"({"id":"a","state":"running","enabled":false,"dateTime":"2025-03-04T08:00:00"})")
        << "paused" << false << berlinTime(2025, 3, 4, 8, 0);
    // The next run of a one-time task comes from its dateTime, even one two days past; the nextRun
    // of 2030 in the file is ignored.
    QTest::newRow("once keeps a time that passed")
        << QByteArray(R"({"id":"a","dateTime":"2025-03-01T08:00:00","nextRun":"2030-01-01T00:00:00"})")
        << "active" << true << berlinTime(2025, 3, 1, 8, 0);
    // 02:30 does not exist in Berlin on 2025-03-30: the daily time stays 02:30.
    QTest::newRow("daily at a time its date skips")
        << QByteArray(R"({"id":"a","type":"daily","enabled":true,"dateTime":"2025-03-30T02:30:00"})")
        << "active" << true << berlinTime(2025, 3, 4, 2, 30);
    QTest::newRow("periodic restarts now")
        << QByteArray(R"({"id":"a","type":"periodic","onSeconds":1,"offSeconds":1,"nextRun":"2020-01-01T00:00:00"})")
        << "active" << true << now;
}

void ScheduleFileTest::loadRules()
{
    QFETCH(QByteArray, task);
    QFETCH(QString, state);
    QFETCH(bool, enabled);
    QFETCH(QDateTime, nextRun);

    // QFile does not create missing folders, so the schedules folder has to exist before the file
    // is written.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // There is no "records" key at all; the file must still load as a sound one.
    writeBytes(m_path, "{\"tasks\":[" + task + "]}");
    SchedulerRig rig;
    rig.scheduler->setStoragePath(m_path);
    rig.scheduler->loadSchedules();
    const ScheduledTask loaded = rig.task("a");
    QCOMPARE(loaded.state, state);
    QCOMPARE(loaded.enabled, enabled);
    QCOMPARE(loaded.nextRun, nextRun);
}

// The 600 records with a time are cut to the newest 500, minutes 100 to 599. Those without a time
// must go before the cut: cutting first would keep the last 500 of 602 entries, which are minutes
// 101 to 599 and the bare 7, and leave 499 records.
void ScheduleFileTest::loadKeepsTheLaterDuplicateAndNewestRecords()
{
    QJsonArray records;
    for (int i = 0; i < 600; ++i)
        records.append(recordJson(i));
    records.insert(10, QJsonObject{{"deviceId", "D"}, {"time", ""}}); // no time: dropped
    records.append(QJsonValue(7));                                   // not an object: no time either
    const QJsonArray tasks{
        QJsonObject{{"id", "x"}, {"channelId", "CH1"}},
        QJsonObject{{"channelId", "CH2"}},                 // no id: dropped
        QJsonValue("not a task"),
        QJsonObject{{"id", "x"}, {"channelId", "CH3"}},    // the later one wins
    };
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    writeBytes(m_path, QJsonDocument(QJsonObject{{"tasks", tasks}, {"records", records}}).toJson());

    SchedulerRig rig;
    Scheduler &s = *rig.scheduler;
    // The spies are set up before loading, so that a signal sent during the load would be counted.
    QSignalSpy changed(&s, &Scheduler::tasksChanged);
    QSignalSpy recordsChanged(&s, &Scheduler::recordsChanged);
    s.setStoragePath(m_path);
    s.loadSchedules();
    QCOMPARE(changed.size(), 0); // the page rebuilds itself after loading
    QCOMPARE(recordsChanged.size(), 0);
    QCOMPARE(s.sortedTasks().size(), 1);
    QCOMPARE(rig.task("x").channelId, QStringLiteral("CH3"));
    const QList<ScheduleRecord> loaded = s.records();
    QCOMPARE(loaded.size(), 500);
    QCOMPARE(loaded.first().time, berlinTime(2025, 3, 1, 0, 0).addSecs(100 * 60));
    QCOMPARE(loaded.last().time, berlinTime(2025, 3, 1, 0, 0).addSecs(599 * 60));
}

// A missing file is a normal first start, not damage: no record is added, and with nothing changed
// no file appears.
void ScheduleFileTest::noFileStartsEmpty()
{
    SchedulerRig rig;
    rig.scheduler->setStoragePath(m_path);
    rig.scheduler->loadSchedules();
    QVERIFY(rig.scheduler->sortedTasks().isEmpty());
    QVERIFY(rig.scheduler->records().isEmpty());
    rig.scheduler.reset(); // writes whatever is pending: nothing
    QVERIFY(!QFile::exists(m_path));
}

// The new backup takes the first free name: with ".corrupt" and ".corrupt.1" present it becomes
// ".corrupt.2". An empty file and an array at the top count as damage too, though "[]" is valid
// JSON.
void ScheduleFileTest::damagedFileSetAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("olderBackups"); // ".corrupt", ".corrupt.1", ... already there
    QTest::addColumn<QString>("backupSuffix");

    QTest::newRow("empty file") << QByteArray() << 0 << ".corrupt";
    QTest::newRow("malformed") << QByteArray(R"({"tasks":[{"id":"a")") << 0 << ".corrupt";
    QTest::newRow("array at the top") << QByteArray("[]") << 0 << ".corrupt";
    QTest::newRow("an older backup exists") << QByteArray("{oops") << 1 << ".corrupt.1";
    QTest::newRow("two older backups exist") << QByteArray("{oops") << 2 << ".corrupt.2";
}

void ScheduleFileTest::damagedFileSetAside()
{
    QFETCH(QByteArray, content);
    QFETCH(int, olderBackups);
    QFETCH(QString, backupSuffix);

    QDir().mkpath(QFileInfo(m_path).absolutePath());
    writeBytes(m_path, content);
    // Each older backup gets its own text, so one that was overwritten or renamed would show in
    // the comparison below.
    for (int i = 0; i < olderBackups; ++i)
        writeBytes(m_path + (i == 0 ? QStringLiteral(".corrupt") : QStringLiteral(".corrupt.%1").arg(i)),
                   "older backup " + QByteArray::number(i));

    SchedulerRig rig;
    Scheduler &s = *rig.scheduler;
    // Announced before the load that logs it; if the warning does not come, the test fails.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[计划\\] 计划文件无法读取，已另存为"));
    s.setStoragePath(m_path);
    s.loadSchedules();
    QVERIFY(!QFile::exists(m_path));
    QCOMPARE(readBytes(m_path + backupSuffix), content);
    for (int i = 0; i < olderBackups; ++i) {
        const QString older = m_path + (i == 0 ? QStringLiteral(".corrupt") : QStringLiteral(".corrupt.%1").arg(i));
        QCOMPARE(readBytes(older), "older backup " + QByteArray::number(i));
    }
    QCOMPARE(s.records().size(), 1);
    const ScheduleRecord reset = s.records().first();
    QVERIFY(!reset.success);
    // The reset concerns the whole file, so its record is a failed one that names neither hub nor
    // channel.
    QVERIFY(reset.deviceId.isEmpty() && reset.channelId.isEmpty());
    QCOMPARE(reset.detail, QStringLiteral("持久化文件损坏，已备份并重置"));

    // The reset record asks for a save: a fresh file with no tasks and that record.
    QTRY_VERIFY(QFile::exists(m_path));
    // The wait above runs the event loop, which lets the delayed save happen. The save runs on
    // this same thread, so the file is complete by the time it is read.
    const QJsonObject fresh = readJson(m_path);
    QCOMPARE(fresh.value("tasks").toArray().size(), 0);
    QCOMPARE(fresh.value("records").toArray().size(), 1);
}

void ScheduleFileTest::damagedFileThatCannotBeSetAsideIsKept()
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    const QByteArray content = R"({"tasks":[{"id":"precious"})";
    writeBytes(m_path, content);
    writeBytes(m_path + ".corrupt", "x");
    // Together with the plain ".corrupt" this takes 1000 names, after which the scheduler finds no
    // free one and has to leave the damaged file in place.
    for (int i = 1; i <= 999; ++i)
        writeBytes(m_path + QStringLiteral(".corrupt.%1").arg(i), "x");

    SchedulerRig rig;
    Scheduler &s = *rig.scheduler;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[计划\\] 计划文件无法读取，也无法另存"));
    s.setStoragePath(m_path);
    s.loadSchedules();
    QCOMPARE(s.records().size(), 1);
    QCOMPARE(s.records().first().detail, QStringLiteral("持久化文件损坏且无法备份，计划修改不会保存"));

    // Changes stay in memory; the damaged file is never replaced.
    QVERIFY(s.addTask(onceTask("t", "CH1", rig.time.now().addSecs(60))));
    QVERIFY(!s.saveSchedules());
    // Destruction normally writes a pending change, here the added task, so it has to respect the
    // block on saving as well.
    rig.scheduler.reset();
    QCOMPARE(readBytes(m_path), content);
}

void ScheduleFileTest::burstOfChangesWrittenAfterTheLast()
{
    SchedulerRig rig;
    Scheduler &s = *rig.scheduler;
    s.setStoragePath(m_path);
    s.loadSchedules();
    // No event loop runs during these changes, so the delayed save cannot come in between. Four
    // tasks are added and paused and one is removed, which leaves the three paused ones checked at
    // the end.
    for (int i = 1; i <= 4; ++i)
        QVERIFY(s.addTask(onceTask(QStringLiteral("t%1").arg(i), QStringLiteral("CH%1").arg(i),
                                   rig.time.now().addSecs(600))));
    for (int i = 1; i <= 4; ++i)
        s.pauseTask(QStringLiteral("t%1").arg(i));
    s.removeTask(QStringLiteral("t4"));
    s.clearRecords();
    QVERIFY(!QFile::exists(m_path)); // nothing written while changes keep coming

    QTRY_VERIFY(QFile::exists(m_path));
    const QJsonArray tasks = readJson(m_path).value("tasks").toArray();
    QCOMPARE(tasks.size(), 3);
    for (const QJsonValue &task : tasks)
        QCOMPARE(task.toObject().value("state").toString(), QStringLiteral("paused"));
}

void ScheduleFileTest::steadyChangesStillWritten()
{
    // A channel toggling every 100 ms changes the records on every pass,
    // always within 500 ms of the last change: the file must still be written
    // while it runs, not only when the program ends. Here no event loop runs,
    // as if the quiet moment the save waits for never came.
    SchedulerRig rig;
    Scheduler &s = *rig.scheduler;
    s.setStoragePath(m_path);
    s.loadSchedules();
    // A repeat count of 0 keeps the task switching for as long as the test runs.
    QVERIFY(s.addTask(periodicTask("p", "CH1", 0.1, 0.1, 0)));
    for (int pass = 0; pass < 16; ++pass) // 4 s
        rig.tickAfterMs(Scheduler::TickIntervalMs);
    QVERIFY(!QFile::exists(m_path));
    // The loop takes hardly any real time and no timer can fire, so the write has to come from
    // within tick(), somewhere between 4 and 6 s on the rig's clock.
    for (int pass = 0; pass < 8; ++pass) // 2 s more
        rig.tickAfterMs(Scheduler::TickIntervalMs);
    QVERIFY(QFile::exists(m_path));
    QCOMPARE(readJson(m_path).value("tasks").toArray().size(), 1);
    // One switch per pass would give at most 24 records in 24 passes. A switch every 0.1 s makes
    // 40 in the first 4 s, so passes must also catch up on the switches that fell due since the
    // one before.
    QVERIFY(readJson(m_path).value("records").toArray().size() >= 40);
}

void ScheduleFileTest::changeBeforeDestructionIsWritten()
{
    SchedulerRig rig;
    rig.scheduler->setStoragePath(m_path);
    rig.scheduler->loadSchedules();
    QVERIFY(rig.scheduler->addTask(onceTask("t", "CH1", rig.time.now().addSecs(60))));
    // No event loop has run since the task was added, so the destructor is what writes it.
    rig.scheduler.reset();
    QCOMPARE(readJson(m_path).value("tasks").toArray().size(), 1);
}

void ScheduleFileTest::failedSaveIsLoggedAndRetried()
{
    // A file where the schedule folder should be: the folder cannot be made.
    const QString blocker = m_dir->filePath(QStringLiteral("schedules"));
    writeBytes(blocker, "not a folder");

    SchedulerRig rig;
    Scheduler &s = *rig.scheduler;
    s.setStoragePath(m_path);
    s.loadSchedules();
    QVERIFY(s.addTask(onceTask("t", "CH1", rig.time.now().addSecs(60))));
    // The path is escaped because it may hold characters with a meaning in a regular expression,
    // such as the dot or a Windows backslash.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^\\[持久化\\] 无法创建目录：%1$")
                                                .arg(QRegularExpression::escape(QDir::toNativeSeparators(blocker)))));
    QVERIFY(!s.saveSchedules());

    // The next change tries again and succeeds once the folder can be made.
    QVERIFY(QFile::remove(blocker));
    s.pauseTask("t");
    // The write on destruction holds the whole schedule, so the task whose first save failed is in
    // the file, together with its later pause.
    rig.scheduler.reset();
    const QJsonArray tasks = readJson(m_path).value("tasks").toArray();
    QCOMPARE(tasks.size(), 1);
    QCOMPARE(tasks.first().toObject().value("state").toString(), QStringLiteral("paused"));
}

void ScheduleFileTest::changeBeforeQuitIsWritten()
{
    SchedulerRig rig;
    Scheduler &s = *rig.scheduler;
    s.setStoragePath(m_path);
    s.loadSchedules();
    QVERIFY(s.addTask(onceTask("t", "CH1", rig.time.now().addSecs(60))));
    // The application quits before the save timer runs out.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    // The quit is queued and takes effect once the loop runs; a direct call before exec() would do
    // nothing.
    QCoreApplication::exec();
    // The rig is still alive here, so the file was written as the application quit and not by the
    // scheduler's destruction.
    QCOMPARE(readJson(m_path).value("tasks").toArray().size(), 1);
}

// A core application without a GUI is enough: the tests need its event loop and timers, but no
// window.
QTEST_GUILESS_MAIN(ScheduleFileTest)
#include "tst_schedulefile.moc"
