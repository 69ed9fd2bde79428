// The scheduler's schedule file: loading, setting a damaged file aside, and
// the debounced save.

#include "Scheduler.h"

#include "Persistence.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QTimer>

void Scheduler::setStoragePath(const QString &path)
{
    m_storagePath = path;
    m_fileProtected = false;
}

void Scheduler::loadSchedules()
{
    if (m_storagePath.isEmpty())
        return;
    bool ok = false;
    const QJsonObject root = Persistence::readJsonObject(m_storagePath, &ok);
    if (!ok) {
        if (QFileInfo::exists(m_storagePath))
            setAsideDamagedFile();
        return;
    }

    const QDateTime now = m_clock.now();
    for (const QJsonValue &value : root.value(QLatin1String("tasks")).toArray()) {
        ScheduledTask task = normalized(ScheduledTask::fromJson(value.toObject()));
        if (task.id.isEmpty())
            continue;
        if (task.isDone()) {
            task.enabled = false;
        } else {
            if (task.autoPausedByOffline)
                task.enabled = false;
            task.state = QLatin1String(task.enabled ? ScheduledTask::StateActive
                                                    : ScheduledTask::StatePaused);
            // A once task keeps a time that passed while the program was closed
            // and is reported missed; daily and weekly ones go on from now.
            task.nextRun = task.type == ScheduledTask::Periodic ? now : computeNextRun(task, now);
        }
        m_runStates.remove(task.id);
        m_tasks.insert(task.id, task);
    }
    for (const QJsonValue &value : root.value(QLatin1String("records")).toArray()) {
        ScheduleRecord record = ScheduleRecord::fromJson(value.toObject());
        if (!record.time.isValid())
            continue;
        record.time = m_clock.inZone(record.time);
        if (record.deliveredAt.isValid())
            record.deliveredAt = m_clock.inZone(record.deliveredAt);
        m_records.append(record);
    }
    while (m_records.size() > MaxRecords)
        m_records.removeFirst();
    followFiresOfTheLastRun();
}

void Scheduler::setAsideDamagedFile()
{
    // The unreadable file may be the user's only copy of their plans: it is
    // moved to a free name beside it, never replaced while it sits there.
    QString backup;
    const bool setAside = Persistence::setAside(m_storagePath, &backup);

    ScheduleRecord record;
    record.time = m_clock.now();
    record.success = false;
    if (setAside) {
        qWarning().noquote() << "[计划] 计划文件无法读取，已另存为" << QDir::toNativeSeparators(backup);
        record.detail = tr("持久化文件损坏，已备份并重置");
    } else {
        m_fileProtected = true;
        qWarning().noquote() << "[计划] 计划文件无法读取，也无法另存，本次运行不会覆盖它："
                             << QDir::toNativeSeparators(m_storagePath);
        record.detail = tr("持久化文件损坏且无法备份，计划修改不会保存");
    }
    appendRecord(record);
}

void Scheduler::scheduleSave()
{
    if (m_storagePath.isEmpty())
        return;
    if (!m_saveTimer) {
        m_saveTimer = new QTimer(this);
        m_saveTimer->setSingleShot(true);
        m_saveTimer->setInterval(SaveDelayMs);
        connect(m_saveTimer, &QTimer::timeout, this, &Scheduler::saveSchedules);
    }
    // The save waits for a quiet moment, but not for ever: a channel toggling
    // faster than that would keep every change unwritten until the end.
    const QDateTime now = m_clock.now();
    if (!m_saveTimer->isActive())
        m_firstUnsavedChange = now;
    else if (m_firstUnsavedChange.msecsTo(now) >= MaxSaveDelayMs) {
        m_saveTimer->stop();
        saveSchedules();
        return;
    }
    m_saveTimer->start();
}

bool Scheduler::saveSchedules()
{
    if (m_storagePath.isEmpty() || m_fileProtected)
        return false;
    QJsonArray tasks;
    for (const ScheduledTask &task : std::as_const(m_tasks))
        tasks.append(task.toJson());
    QJsonArray records;
    for (const ScheduleRecord &record : std::as_const(m_records))
        records.append(record.toJson());
    const QJsonObject root{{QStringLiteral("tasks"), tasks}, {QStringLiteral("records"), records}};
    // Asking for the error text makes the writer log a failure with its
    // reason; the next change tries again.
    QString error;
    return Persistence::writeJsonObject(m_storagePath, root, &error);
}

void Scheduler::flushPendingSave()
{
    if (m_saveTimer && m_saveTimer->isActive()) {
        m_saveTimer->stop();
        saveSchedules();
    }
}
