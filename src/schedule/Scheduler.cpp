#include "Scheduler.h"

#include "TagDatabase.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Periodic phase length in whole milliseconds (truncated). A length of 0 or
// less from a hand-edited file would keep a pass from ever catching up with
// now, so it runs at the shortest phase the plan dialog offers; the upper
// bound only keeps the product representable.
qint64 phaseMs(double seconds)
{
    constexpr double maxSeconds = 1e9;
    const double clamped = std::isnan(seconds)
        ? Scheduler::MinPhaseSeconds
        : std::clamp(seconds, Scheduler::MinPhaseSeconds, maxSeconds);
    return qint64(clamped * 1000.0);
}

// True when cycles completed on/off cycles finish the task's counted run.
bool completesRun(const ScheduledTask &task, int cycles)
{
    return task.repeatCount > 0 && cycles >= task.repeatCount;
}

bool isPeriodicOnPhase(const ScheduledTask &task, const PeriodicRunState *run)
{
    return task.type == ScheduledTask::Periodic && task.enabled && !task.isDone() && run
        && run->started && run->phaseOn;
}

} // namespace

Scheduler::Scheduler(TagDatabase *tags, QObject *parent)
    : Scheduler(tags, ScheduleClock(), TickDriver::Timer, parent)
{
}

Scheduler::Scheduler(TagDatabase *tags, const ScheduleClock &clock, TickDriver driver, QObject *parent)
    : QObject(parent)
    , m_tags(tags)
    , m_clock(clock)
{
    if (driver == TickDriver::Timer) {
        auto *tickTimer = new QTimer(this);
        tickTimer->setInterval(TickIntervalMs);
        connect(tickTimer, &QTimer::timeout, this, &Scheduler::tick);
        tickTimer->start();
    }
    connect(m_tags, &TagDatabase::deviceOnlineChanged, this, &Scheduler::onDeviceOnlineChanged);
    connect(this, &Scheduler::tasksChanged, this, &Scheduler::scheduleSave);
    connect(this, &Scheduler::recordsChanged, this, &Scheduler::scheduleSave);
    // A change made just before the program ends must not die with the save timer.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &Scheduler::flushPendingSave);
}

Scheduler::~Scheduler()
{
    flushPendingSave();
}

std::optional<ScheduledTask> Scheduler::unfinishedTaskOn(const ScheduledTask &task,
                                                         const QString &skipId) const
{
    for (const ScheduledTask &stored : m_tasks) {
        if (!skipId.isEmpty() && stored.id == skipId)
            continue;
        if (stored.deviceId == task.deviceId && stored.channelId == task.channelId && !stored.isDone())
            return stored;
    }
    return std::nullopt;
}

QString Scheduler::conflictWith(const ScheduledTask &task, const QString &skipId) const
{
    const std::optional<ScheduledTask> other = unfinishedTaskOn(task, skipId);
    return other ? tr("该通道已有时间冲突的任务：%1").arg(other->describe()) : QString();
}

ScheduledTask Scheduler::normalized(const ScheduledTask &task) const
{
    ScheduledTask copy = task;
    // Daily and weekly tasks keep the time of day they were given, also one
    // the zone skips on the date they carry.
    const bool timeOfDayOnly = task.type == ScheduledTask::Daily || task.type == ScheduledTask::Weekly;
    copy.dateTime = timeOfDayOnly ? m_clock.timeOfDayInZone(task.dateTime) : m_clock.inZone(task.dateTime);
    copy.nextRun = m_clock.inZone(task.nextRun);
    return copy;
}

void Scheduler::store(const ScheduledTask &task)
{
    const auto old = m_tasks.constFind(task.id);
    if (old != m_tasks.cend())
        switchOffOnPhase(*old);
    m_runStates.remove(task.id);
    m_tasks.insert(task.id, task);
}

QString Scheduler::newTaskId() const
{
    qint64 ms = m_clock.now().toMSecsSinceEpoch();
    QString id;
    do {
        id = QStringLiteral("task-%1").arg(ms++);
    } while (m_tasks.contains(id));
    return id;
}

bool Scheduler::addTask(const ScheduledTask &task, QString *error)
{
    QString problem;
    if (!isDeviceConnected(task.deviceId))
        problem = tr("未连接设备");
    else
        problem = conflictWith(task);
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return false;
    }

    const QDateTime now = m_clock.now();
    ScheduledTask stored = normalized(task);
    if (stored.id.isEmpty())
        stored.id = newTaskId();
    stored.state = QLatin1String(stored.enabled ? ScheduledTask::StateActive : ScheduledTask::StatePaused);
    stored.nextRun = stored.type == ScheduledTask::Periodic ? now : computeNextRun(stored, now);
    store(stored);
    emit tasksChanged();
    return true;
}

bool Scheduler::updateTask(const ScheduledTask &task, QString *error)
{
    const QString problem = conflictWith(task, task.id);
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return false;
    }

    const QDateTime now = m_clock.now();
    ScheduledTask stored = normalized(task);
    if (stored.type != ScheduledTask::Periodic)
        stored.nextRun = computeNextRun(stored, now);
    // A finished task edited to run again leaves "done" and runs: otherwise
    // the edit would never take effect. Its disabled flag only recorded that
    // it finished (a user cannot pause a finished task), so it does not hold
    // the task back. Periodic tasks start a fresh cycle.
    if (stored.isDone()) {
        const bool periodic = stored.type == ScheduledTask::Periodic;
        if (periodic || (stored.nextRun.isValid() && stored.nextRun > now)) {
            stored.state = QLatin1String(ScheduledTask::StateActive);
            stored.enabled = true;
            stored.autoPausedByOffline = false;
            if (periodic)
                stored.nextRun = now;
        }
    }
    store(stored);
    emit tasksChanged();
    return true;
}

void Scheduler::removeTask(const QString &taskId)
{
    const auto it = m_tasks.constFind(taskId);
    if (it != m_tasks.cend()) {
        switchOffOnPhase(*it);
        m_tasks.erase(it);
    }
    m_runStates.remove(taskId);
    emit tasksChanged();
}

void Scheduler::switchOffOnPhase(const ScheduledTask &task)
{
    const auto run = m_runStates.constFind(task.id);
    if (isPeriodicOnPhase(task, run == m_runStates.cend() ? nullptr : &*run))
        switchChannel(task.deviceId, task.channelId, false);
}

void Scheduler::pauseStored(ScheduledTask &task)
{
    task.enabled = false;
    task.state = QLatin1String(ScheduledTask::StatePaused);
    task.autoPausedByOffline = false;
    if (task.type == ScheduledTask::Periodic)
        switchChannel(task.deviceId, task.channelId, false);
    m_runStates.remove(task.id);
}

void Scheduler::resumeStored(ScheduledTask &task, const QDateTime &now)
{
    task.enabled = true;
    task.state = QLatin1String(ScheduledTask::StateActive);
    task.autoPausedByOffline = false;
    task.nextRun = task.type == ScheduledTask::Periodic ? now : computeNextRun(task, now);
    m_runStates.remove(task.id);
}

void Scheduler::pauseTask(const QString &taskId)
{
    const auto it = m_tasks.find(taskId);
    if (it == m_tasks.end() || it->isDone())
        return;
    pauseStored(*it);
    emit tasksChanged();
}

void Scheduler::resumeTask(const QString &taskId)
{
    const auto it = m_tasks.find(taskId);
    if (it == m_tasks.end() || it->isDone())
        return;
    resumeStored(*it, m_clock.now());
    emit tasksChanged();
}

void Scheduler::pauseAll()
{
    for (ScheduledTask &task : m_tasks) {
        if (!task.isDone())
            pauseStored(task);
    }
    m_runStates.clear();
    emit tasksChanged();
    emit logEntry(tr("已全部暂停"));
}

void Scheduler::resumeAll()
{
    const QDateTime now = m_clock.now();
    for (ScheduledTask &task : m_tasks) {
        if (!task.isDone())
            resumeStored(task, now);
    }
    m_runStates.clear();
    emit tasksChanged();
    emit logEntry(tr("已全部恢复"));
}

void Scheduler::clearRecords()
{
    m_records.clear();
    // With no record left to tell, nothing is followed.
    const QList<PendingWrite> fires = std::exchange(m_pendingWrites, {});
    for (const PendingWrite &fire : fires)
        delete fire.watcher;
    emit recordsChanged();
    for (const PendingWrite &fire : fires)
        noteFireState(fire.taskId);
}

QList<ScheduledTask> Scheduler::sortedTasks() const
{
    QList<ScheduledTask> tasks = m_tasks.values();
    std::stable_sort(tasks.begin(), tasks.end(), [](const ScheduledTask &a, const ScheduledTask &b) {
        if (!a.nextRun.isValid())
            return b.nextRun.isValid();
        return b.nextRun.isValid() && a.nextRun < b.nextRun;
    });
    return tasks;
}

void Scheduler::resetMissedCount()
{
    if (m_missedCount == 0)
        return;
    m_missedCount = 0;
    emit missedCountChanged(0);
}

bool Scheduler::isDeviceConnected(const QString &deviceId) const
{
    return !m_tags->channels(deviceId).isEmpty();
}

PeriodicStatus Scheduler::periodicState(const ScheduledTask &task) const
{
    const auto stored = m_tasks.constFind(task.id);
    if (stored == m_tasks.cend() || stored->type != ScheduledTask::Periodic)
        return {};
    PeriodicStatus status;
    status.isPeriodic = true;
    const auto run = m_runStates.constFind(task.id);
    if (run != m_runStates.cend()) {
        status.phaseOn = run->phaseOn;
        status.nextToggle = run->nextToggle;
    }
    return status;
}

QDateTime Scheduler::computeNextRun(const ScheduledTask &task, const QDateTime &from) const
{
    const QDateTime start = from.toTimeZone(m_clock.zone());
    const QTime timeOfDay = task.dateTime.time();
    switch (task.type) {
    case ScheduledTask::Once:
        return m_clock.inZone(task.dateTime);
    case ScheduledTask::Daily: {
        const QDateTime today = m_clock.at(start.date(), timeOfDay);
        return today > start ? today : m_clock.at(start.date().addDays(1), timeOfDay);
    }
    case ScheduledTask::Weekly:
        // Eight days, so that today's weekday a week on is included.
        for (int i = 0; i <= 7; ++i) {
            const QDate day = start.date().addDays(i);
            if (!task.weekdays.contains(day.dayOfWeek()))
                continue;
            const QDateTime candidate = m_clock.at(day, timeOfDay);
            if (candidate > start)
                return candidate;
        }
        return {};
    default:
        return {};
    }
}

void Scheduler::tick()
{
    const QDateTime now = m_clock.now();
    bool changed = false;
    // Fires call out (the channel model, and through it the hub side), so the
    // pass works on copies and looks each task up again afterwards.
    const QStringList ids = m_tasks.keys();
    for (const QString &id : ids) {
        const auto it = m_tasks.constFind(id);
        if (it == m_tasks.cend() || !it->enabled || it->isDone())
            continue;
        ScheduledTask task = *it;
        bool taskChanged = false;
        if (task.type == ScheduledTask::Periodic) {
            PeriodicRunState run = m_runStates.value(id);
            taskChanged = runPeriodic(task, run, now);
            if (m_tasks.contains(id))
                m_runStates.insert(id, run);
        } else {
            taskChanged = runCalendar(task, now);
        }
        if (taskChanged) {
            changed = true;
            const auto again = m_tasks.find(id);
            if (again != m_tasks.end())
                *again = task;
        }
    }
    if (changed)
        emit tasksChanged();
    checkWaitingFires();
}

bool Scheduler::runPeriodic(ScheduledTask &task, PeriodicRunState &run, const QDateTime &now)
{
    const qint64 onMs = phaseMs(task.onSeconds);
    const qint64 offMs = phaseMs(task.offSeconds);
    bool changed = false;
    if (!run.started) {
        run.started = true;
        run.phaseOn = true;
        run.nextToggle = now.addMSecs(onMs);
        fireTask(task, true, now);
        changed = true;
    } else if (run.nextToggle.msecsTo(now) > LatenessLimitMs) {
        skipStalledToggles(task, run, now);
        return true;
    }
    // The rhythm advances from the last toggle time, not from now, so it does
    // not drift; toggles overdue within the lateness window fire in order.
    while (!(now < run.nextToggle) && !task.isDone()) {
        if (run.phaseOn) {
            fireTask(task, false, now);
            run.phaseOn = false;
            run.nextToggle = run.nextToggle.addMSecs(offMs);
        } else if (completesRun(task, ++run.cycles)) {
            task.state = QLatin1String(ScheduledTask::StateDone);
            task.enabled = false;
            fireTask(task, false, now);
        } else {
            fireTask(task, true, now);
            run.phaseOn = true;
            run.nextToggle = run.nextToggle.addMSecs(onMs);
        }
        changed = true;
    }
    return changed;
}

void Scheduler::skipStalledToggles(ScheduledTask &task, PeriodicRunState &run, const QDateTime &now)
{
    // After a long stall (sleep, a clock set forward) replaying every overdue
    // toggle would flick the channel thousands of times: the task resumes at
    // the phase it would be in now, and one record says what was skipped.
    const qint64 onMs = phaseMs(task.onSeconds);
    const qint64 offMs = phaseMs(task.offSeconds);
    const qint64 period = onMs + offMs;

    // Whole cycles at once (a week asleep is millions of short phases), but
    // never the one that would complete a counted run.
    qint64 wholeCycles = run.nextToggle.msecsTo(now) / period;
    if (task.repeatCount > 0)
        wholeCycles = std::min<qint64>(wholeCycles, std::max(0, task.repeatCount - run.cycles - 1));
    run.nextToggle = run.nextToggle.addMSecs(wholeCycles * period);
    run.cycles = int(std::min<qint64>(run.cycles + wholeCycles, INT_MAX));
    qint64 skipped = 2 * wholeCycles;

    while (!(now < run.nextToggle)) {
        if (run.phaseOn) {
            run.phaseOn = false;
            run.nextToggle = run.nextToggle.addMSecs(offMs);
        } else if (completesRun(task, ++run.cycles)) {
            task.state = QLatin1String(ScheduledTask::StateDone);
            task.enabled = false;
            break;
        } else {
            run.phaseOn = true;
            run.nextToggle = run.nextToggle.addMSecs(onMs);
        }
        ++skipped;
    }
    fireTask(task, !task.isDone() && run.phaseOn, now,
             tr("停顿后跳过 %1 次切换，按当前阶段继续").arg(skipped));
}

bool Scheduler::runCalendar(ScheduledTask &task, const QDateTime &now)
{
    if (!task.nextRun.isValid() || now < task.nextRun)
        return false;
    if (task.nextRun.msecsTo(now) <= LatenessLimitMs) {
        fireTask(task, task.action == ScheduledTask::On, now);
    } else {
        emit missed(task.id);
        ++m_missedCount;
        emit missedCountChanged(m_missedCount);
        emit logEntry(tr("[错过] %1（不补发）").arg(task.describe()));
    }
    switch (task.type) {
    case ScheduledTask::Once:
        task.state = QLatin1String(ScheduledTask::StateDone);
        task.enabled = false;
        break;
    case ScheduledTask::Daily:
        // The task's own time of day on the next date, not the last run plus
        // 24 hours: a run moved past the hour lost in spring stays at its time.
        task.nextRun = m_clock.at(task.nextRun.date().addDays(1), task.dateTime.time());
        break;
    default:
        task.nextRun = computeNextRun(task, task.nextRun);
        break;
    }
    return true;
}

void Scheduler::fireTask(const ScheduledTask &task, bool on, const QDateTime &now, const QString &note)
{
    const bool online = m_tags->isOnline(task.deviceId, task.channelId);
    ScheduleRecord record;
    record.time = now;
    record.deviceId = task.deviceId;
    record.channelId = task.channelId;
    record.on = on;
    record.success = online;
    record.detail = online ? note : tr("通道离线");
    record.taskId = task.id;
    if (online)
        switchChannel(task.deviceId, task.channelId, on, &record, task.id);
    appendRecord(record);
    emit fired(task.id, task.deviceId, task.channelId, on);
    emit logEntry(tr("%1 %2").arg(task.channelId, on ? tr("开启") : tr("关闭")));
}

void Scheduler::appendRecord(const ScheduleRecord &record)
{
    m_records.append(record);
    while (m_records.size() > MaxRecords)
        m_records.removeFirst();
    emit recordsChanged();
}

void Scheduler::switchChannel(const QString &deviceId, const QString &channelId, bool on,
                              ScheduleRecord *record, const QString &taskId)
{
    SwitchAsks asks;
    m_tags->setPower(deviceId, channelId, on, &asks);
    if (!record)
        return;
    // The interlock's switch-offs of other channels are not this fire's.
    asks.removeIf([&](const SwitchAsk &ask) { return ask.channelId != channelId || ask.kind != WriteKind::Power; });
    if (asks.isEmpty())
        return; // no hub side follows the model's switches: what it holds is all there is
    const ScheduleClock clock = m_clock;
    auto *watcher = new SwitchWatcher(m_tags, asks, [clock] { return clock.steadyMs(); }, this);
    // The hub side may have answered already, while setPower ran.
    watcher->check();
    if (!noteOutcome(*record, watcher->watch().items().constFirst())) {
        delete watcher; // not in one of its signals: it was only asked
        return;
    }
    follow({taskId, deviceId, channelId, on, record->time, record->unconfirmed, watcher});
}

void Scheduler::follow(const PendingWrite &fire)
{
    SwitchWatcher *watcher = fire.watcher;
    connect(watcher, &SwitchWatcher::reported, this, [this, watcher] { onFireOutcome(watcher); });
    connect(watcher, &SwitchWatcher::lateOutcome, this, [this, watcher] { onFireOutcome(watcher); });
    // What it waits for now: the hub's word, or the hub's return.
    connect(watcher, &SwitchWatcher::waitChanged, this, [this, watcher] { onFireOutcome(watcher); });
    // A soak test that switches for days would otherwise pile up every fire
    // it ever made: fires beyond the record's length have no record left.
    while (m_pendingWrites.size() >= MaxRecords)
        delete m_pendingWrites.takeFirst().watcher;
    m_pendingWrites.append(fire);
}

Scheduler::FireState Scheduler::fireState(const QString &taskId) const
{
    FireState state = FireState::None;
    for (const PendingWrite &fire : m_pendingWrites) {
        if (fire.taskId != taskId)
            continue;
        if (!fire.told)
            state = FireState::FireWaits;
        else if (!fire.on)
            return FireState::SwitchOffUnconfirmed;
    }
    return state;
}

ScheduleRecord *Scheduler::recordOf(const PendingWrite &fire)
{
    // Fires of one pass share their time: records alike in every field are
    // interchangeable, so the first one still open is taken.
    const auto record = std::find_if(m_records.begin(), m_records.end(), [&fire](const ScheduleRecord &r) {
        return r.time == fire.firedAt && r.deviceId == fire.deviceId && r.channelId == fire.channelId
            && r.on == fire.on && r.taskId == fire.taskId && (fire.told ? r.unconfirmed : r.waiting);
    });
    return record == m_records.end() ? nullptr : &*record;
}

QString Scheduler::notConfirmedText(bool on, SwitchWatch::Verdict verdict)
{
    if (on)
        return tr("上电未被设备确认");
    return verdict == SwitchWatch::Verdict::WaitsHubReturn ? tr("设备未连接，恢复连接后补发")
                                                           : tr("未被设备确认，设备应答后自动重发");
}

bool Scheduler::noteOutcome(ScheduleRecord &record, const SwitchWatch::Item &item) const
{
    using Verdict = SwitchWatch::Verdict;
    const bool told = record.unconfirmed;
    record.waiting = false;
    record.unconfirmed = false;
    record.success = item.verdict == Verdict::Confirmed;
    switch (item.verdict) {
    case Verdict::Open:
        record.waiting = true;
        return true;
    case Verdict::WaitsConfirmation:
    case Verdict::WaitsHubReturn:
        // What it waits for now: the hub's word, or the hub's return.
        record.unconfirmed = true;
        record.detail = notConfirmedText(record.on, item.verdict);
        return true;
    case Verdict::Confirmed:
        // Said not confirmed before: when it reached the hub after all. The
        // promise to send it again is kept, and said no more.
        if (told) {
            record.deliveredAt = m_clock.now();
            if (!record.on)
                record.detail = tr("未被设备及时确认");
        }
        return false;
    case Verdict::Replaced:
        record.detail = tr("被之后的切换取代，未送达");
        return false;
    case Verdict::Abandoned:
        record.detail = tr("通道无效");
        return false;
    case Verdict::NotCarriedOut:
        record.detail = notConfirmedText(true, item.verdict);
        return false;
    }
    return false;
}

void Scheduler::onFireOutcome(SwitchWatcher *watcher)
{
    const auto fire = std::find_if(m_pendingWrites.begin(), m_pendingWrites.end(),
                                   [watcher](const PendingWrite &w) { return w.watcher == watcher; });
    if (fire == m_pendingWrites.end())
        return;
    const SwitchWatch::Item item = watcher->watch().items().constFirst();
    const QString taskId = fire->taskId;
    ScheduleRecord *record = recordOf(*fire);
    if (record) {
        noteOutcome(*record, item);
        emit recordsChanged();
    }
    if (item.waits()) {
        fire->told = true;
    } else {
        m_pendingWrites.erase(fire);
        watcher->deleteLater(); // in its own signal
    }
    noteFireState(taskId);
}

void Scheduler::checkWaitingFires()
{
    // A watcher's outcome may end its fire (and the watcher) as it is looked at.
    QList<QPointer<SwitchWatcher>> watchers;
    watchers.reserve(m_pendingWrites.size());
    for (const PendingWrite &fire : std::as_const(m_pendingWrites))
        watchers.append(fire.watcher);
    for (const QPointer<SwitchWatcher> &watcher : std::as_const(watchers)) {
        if (watcher)
            watcher->check();
    }
}

void Scheduler::noteFireState(const QString &taskId)
{
    const auto task = m_tasks.constFind(taskId);
    if (task != m_tasks.cend() && task->isDone())
        emit fireStateChanged(taskId);
}

void Scheduler::followFiresOfTheLastRun()
{
    // Only the newest switch of a channel can be the one the outbox keeps.
    QSet<QString> looked;
    for (qsizetype i = m_records.size() - 1; i >= 0; --i) {
        ScheduleRecord &record = m_records[i];
        if (!record.waiting && !record.unconfirmed)
            continue;
        const QString channelKey = record.deviceId + QLatin1Char('\n') + record.channelId;
        const bool newest = !looked.contains(channelKey);
        looked.insert(channelKey);
        // A switch-off asked in the last run is the request of generation 0:
        // it waits while the outbox keeps it, for whichever hub it was asked
        // of, and ends as its entry ends.
        const SwitchAsk keptAsk{record.deviceId, record.channelId, WriteKind::Power, false, 0, {}};
        const SwitchOutcome kept = newest && !record.on ? m_tags->switchOutcome(keptAsk) : SwitchOutcome{};
        if (kept.pending()) {
            const SwitchWatch::Verdict verdict = kept.state == SwitchState::AwaitingHub
                                                     ? SwitchWatch::Verdict::WaitsHubReturn
                                                     : SwitchWatch::Verdict::WaitsConfirmation;
            record.waiting = false;
            record.unconfirmed = true;
            record.success = false;
            record.detail = notConfirmedText(false, verdict);
            SwitchWatch::Item told;
            told.ask = keptAsk;
            told.verdict = verdict;
            auto *watcher = new SwitchWatcher(m_tags, QList<SwitchWatch::Item>{told}, this);
            follow({record.taskId, record.deviceId, record.channelId, false, record.time, true, watcher});
            continue;
        }
        // Nothing follows it any more: a promise to send it again is void.
        if (record.waiting || !record.on)
            record.detail = tr("程序退出前未得到设备确认");
        record.waiting = false;
        record.unconfirmed = false;
        record.success = false;
    }
}

void Scheduler::onDeviceOnlineChanged(const QString &deviceId, bool online)
{
    // A hub that comes back leaves its tasks paused until the user resumes them.
    if (online)
        return;
    bool changed = false;
    for (ScheduledTask &task : m_tasks) {
        if (task.deviceId != deviceId || task.isDone())
            continue;
        task.enabled = false;
        task.state = QLatin1String(ScheduledTask::StatePaused);
        task.autoPausedByOffline = true;
        if (task.type == ScheduledTask::Periodic)
            switchChannel(task.deviceId, task.channelId, false);
        changed = true;
    }
    ScheduleRecord record;
    record.time = m_clock.now();
    record.deviceId = deviceId;
    record.success = false;
    record.detail = tr("设备断开");
    appendRecord(record);
    if (changed)
        emit tasksChanged();
}
