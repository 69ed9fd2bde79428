// The outbox of switch-offs. Whatever switches a channel off (a user, a
// plan's end policy, a flow's failure path, the emergency off, the
// scheduler) does so through the channel model, which enters the switch-off
// in its outbox in the same step. The hub core sends it, sends it again and
// settles it: it is kept until the hub confirms it, so that the device under
// test does end up without power, and so that nothing reports it done before
// the hub does.
//
// Which hub an entry belongs to and over which link it goes is the outbox's
// one rule (SwitchOffOutbox::linkFor), fed with the keys whose links take
// switches now (updateSwitchLinks).

#include "HubCore.h"

#include "ChannelTag.h"
#include "Persistence.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <utility>

namespace {

using Id = SwitchOffOutbox::Id;

// Hubs named one by one in the log at start and at close; the rest are
// counted in one line.
constexpr int MaxHubsLogged = 20;

bool isSwitch(WriteKind kind)
{
    return kind == WriteKind::Power || kind == WriteKind::DataLine;
}

QString channelName(int channel)
{
    return ChannelTag::idOf(channel);
}

// The switch-offs of the list, each as the outbox tells it from the others.
QSet<SwitchOffOutbox::EntryKey> keysOf(const QList<SwitchOffOutbox::Entry> &entries)
{
    QSet<SwitchOffOutbox::EntryKey> keys;
    for (const SwitchOffOutbox::Entry &e : entries)
        keys.insert(SwitchOffOutbox::keyOf(e));
    return keys;
}

// Switch-offs for the log, one line per hub (how many, which channels, since
// when), the hubs in the order of their keys.
class LoggedHubs
{
public:
    void add(const SwitchOffOutbox::Entry &e, const QString &label)
    {
        Hub &hub = m_hubs[e.deviceId + QChar(0x1F) + e.hubKey];
        hub.deviceId = e.deviceId;
        hub.serialNumber = e.hub.serialNumber;
        hub.switches.append(label);
        if (!hub.firstAsked.isValid() || (e.askedAt.isValid() && e.askedAt < hub.firstAsked))
            hub.firstAsked = e.askedAt;
    }

    void log(const QString &what, bool warning = false) const
    {
        const auto line = [warning](const QString &text) {
            if (warning)
                qWarning().noquote() << text;
            else
                qInfo().noquote() << text;
        };
        int logged = 0;
        qsizetype rest = 0;
        for (const Hub &hub : m_hubs) {
            if (logged++ < MaxHubsLogged) {
                line(QStringLiteral("[Modbus] %1 设备= %2 序列号= %3 共 %4 路：%5 最早要求于 %6")
                         .arg(what, hub.deviceId, hub.serialNumber)
                         .arg(hub.switches.size())
                         .arg(hub.switches.join(QStringLiteral("、")), hub.firstAsked.toString(Qt::ISODate)));
            } else {
                rest += hub.switches.size();
            }
        }
        if (m_hubs.size() > MaxHubsLogged) {
            line(QStringLiteral("[Modbus] %1 另有 %2 台设备共 %3 路")
                     .arg(what)
                     .arg(m_hubs.size() - MaxHubsLogged)
                     .arg(rest));
        }
    }

private:
    struct Hub
    {
        QString deviceId;
        QString serialNumber;
        QStringList switches;
        QDateTime firstAsked;
    };
    QMap<QString, Hub> m_hubs;
};

} // namespace

HubIdentity HubCore::identityOf(const QString &deviceId, const Device &device)
{
    return HubIdentity::of(deviceId, device.serialNumber, device.channelCount, device.hardwareVersion);
}

bool HubCore::switchLinkUp(const QString &deviceId) const
{
    // A hub whose network link is parked while its USB link serves it (under
    // another key) takes nothing under this key until the link is back.
    const Device *device = m_devices.findDevice(deviceId);
    return m_master.hasSession(deviceId) && (!device || device->online);
}

void HubCore::syncHubIdentity(const QString &deviceId)
{
    // Discovery registers a network hub with its identity before it ever
    // connects: a switch-off asked of it then is asked of that hub.
    const Device *device = m_devices.findDevice(deviceId);
    if (device && (!device->serialNumber.isEmpty() || device->channelCount > 0))
        m_tags.setHubIdentity(deviceId, identityOf(deviceId, *device));
}

void HubCore::updateSwitchLinks(const QString &arrivingId, const Device *arriving)
{
    QHash<QString, QStringList> links;
    for (const Device &device : m_devices.devices()) {
        if (device.id != arrivingId && switchLinkUp(device.id))
            links[identityOf(device.id, device).key()].append(device.id);
    }
    if (arriving && m_master.hasSession(arrivingId))
        links[identityOf(arrivingId, *arriving).key()].append(arrivingId);
    m_tags.setSwitchLinks(links);
}

QString HubCore::switchLabel(int channel, WriteKind kind) const
{
    const QString channelId = channelName(channel);
    return kind == WriteKind::DataLine ? tr("%1 数据线").arg(channelId) : channelId;
}

void HubCore::noteReported(const QString &deviceId, int channel, WriteKind kind, bool on)
{
    m_tags.noteHubState(deviceId, channelName(channel), kind, on);
}

std::optional<bool> HubCore::reported(const QString &deviceId, int channel, WriteKind kind) const
{
    return m_tags.hubState(deviceId, channelName(channel), kind);
}

// ---- The file ----

void HubCore::loadSwitchOffs()
{
    QString aside;
    int dropped = 0;
    const SwitchOffOutbox::LoadResult result = m_tags.editSwitchOffs([&](SwitchOffOutbox &outbox) {
        outbox.setPath(m_switchOffPath);
        return outbox.load(&aside, &dropped);
    });
    switch (result) {
    case SwitchOffOutbox::LoadResult::NoFile:
        return;
    case SwitchOffOutbox::LoadResult::SetAside:
        qWarning().noquote() << "[Modbus] 待确认关断记录无法读取，已另存为" << QDir::toNativeSeparators(aside)
                             << "，其中的关断不会补发";
        m_switchOffFile.setAsidePath = aside; // told once the core starts
        return;
    case SwitchOffOutbox::LoadResult::Protected:
        m_switchOffFile.unreadable = true;
        qWarning().noquote() << "[Modbus] 待确认关断记录无法读取，也无法另存，本次运行不会覆盖它："
                             << QDir::toNativeSeparators(m_switchOffPath)
                             << "；本次运行要求的关断不会保留到下次启动";
        return;
    case SwitchOffOutbox::LoadResult::Loaded:
        break;
    }
    if (dropped > 0) {
        qWarning().noquote()
            << QStringLiteral("[Modbus] 待确认关断记录中 %1 条无效（不属于任何设备，或有字段的类型或取值不对），已舍弃")
                   .arg(dropped);
        saveSwitchOffsSoon(); // the file keeps only what can still go out
    }
    logSwitchOffs(QStringLiteral("上次运行留下未确认的关断，设备连接后补发"));
    // A hub on USB without a serial number is known only by its port: its
    // switch-offs go out there and nowhere else.
    QMap<QString, int> byPort;
    m_tags.editSwitchOffs([&](SwitchOffOutbox &outbox) {
        for (const SwitchOffOutbox::Entry &e : outbox.entries()) {
            if (!e.hub.port.isEmpty())
                ++byPort[e.hub.port];
        }
    });
    int logged = 0;
    for (auto it = byPort.cbegin(); it != byPort.cend() && logged < MaxHubsLogged; ++it, ++logged) {
        qInfo().noquote() << QStringLiteral("[Modbus] 无序列号的设备只认端口：%1 路关断等待端口 %2 上的设备")
                                 .arg(it.value())
                                 .arg(it.key());
    }
    if (byPort.size() > MaxHubsLogged) {
        qInfo().noquote() << QStringLiteral("[Modbus] 无序列号的设备只认端口：另有 %1 个端口有关断等待")
                                 .arg(byPort.size() - MaxHubsLogged);
    }
    updateSwitchOffTimer();
}

void HubCore::logSwitchOffs(const QString &what)
{
    LoggedHubs hubs;
    m_tags.editSwitchOffs([&](SwitchOffOutbox &outbox) {
        for (const SwitchOffOutbox::Entry &e : outbox.entries())
            hubs.add(e, switchLabel(e.channel, e.kind));
    });
    hubs.log(what);
}

void HubCore::logSwitchOffsAtClose()
{
    const QString outlive = QStringLiteral("程序退出时关断仍未被设备确认，下次启动后补发");
    const QString lost = QStringLiteral("程序退出时关断仍未被设备确认，记录无法保存，下次启动不会补发");
    if (m_switchOffFile.unreadable || m_switchOffPath.isEmpty()) {
        logSwitchOffs(lost);
        return;
    }
    if (!m_switchOffFile.unwritable) {
        logSwitchOffs(outlive);
        return;
    }
    // The file left by the save that failed: what waits goes out again only
    // where it holds it, and what it holds goes out whether it waits or not.
    const QList<SwitchOffOutbox::Entry> &onDisk = switchOffsOnDisk();
    const QSet<SwitchOffOutbox::EntryKey> inFile = keysOf(onDisk);
    LoggedHubs kept;
    LoggedHubs notKept;
    LoggedHubs stale;
    m_tags.editSwitchOffs([&](SwitchOffOutbox &outbox) {
        for (const SwitchOffOutbox::Entry &e : outbox.entries())
            (inFile.contains(SwitchOffOutbox::keyOf(e)) ? kept : notKept).add(e, switchLabel(e.channel, e.kind));
        for (const SwitchOffOutbox::Entry &e : onDisk) {
            if (!outbox.find(e.deviceId, e.hub, e.channel, e.kind))
                stale.add(e, switchLabel(e.channel, e.kind));
        }
    });
    kept.log(outlive);
    notKept.log(lost);
    stale.log(QStringLiteral("程序退出时记录无法更新，下次启动仍会补发其中已作废或已送达的关断"), true);
}

void HubCore::saveSwitchOffsSoon()
{
    if (!m_switchOffSaveTimer.isActive())
        m_switchOffSaveTimer.start();
}

void HubCore::saveSwitchOffs()
{
    m_switchOffSaveTimer.stop();
    SwitchOffOutbox::Snapshot content;
    bool writable = false;
    if (!m_tags.editSwitchOffs([&](SwitchOffOutbox &outbox) {
            writable = outbox.isWritable();
            return outbox.contentToWrite(&content);
        })) {
        // The file holds what the outbox does (it may have come back to that
        // after a save that failed): it is as good as saved.
        if (writable)
            setSwitchOffSaveFailed(false);
        return;
    }
    // Written outside the model's lock: a worker that switches meanwhile
    // does not wait for the disk, and what it asks is written next time.
    QString error;
    if (!Persistence::writeFile(m_switchOffPath, content.bytes, &error)) {
        qWarning().noquote() << "[Modbus] 待确认关断记录写入失败：" << error;
        onSwitchOffSaveFailed(error);
        return;
    }
    setSwitchOffSaveFailed(false);
    m_tags.editSwitchOffs([&](SwitchOffOutbox &outbox) { outbox.markWritten(content); });
}

void HubCore::onSwitchOffSaveFailed(const QString &error)
{
    // The file of the last save that succeeded is still there, and the next
    // start sends what it holds. While every switch-off in it still waits,
    // that is what was asked: it stays as it is, and only what was asked
    // since is lost to a restart. One that also holds a switch-off a later
    // request took the place of, or that the hub has confirmed since, would
    // send that too: it goes, or, where the folder keeps it (a folder that
    // takes no new file lets none go either), it is emptied where it stands,
    // and a restart sends none of it. It is read as the next start reads it:
    // one that cannot be read is set aside then, and sends nothing.
    SwitchOffFileState found;
    bool lost = false; // some switch-off waiting now is not in it
    LoggedHubs stale;
    const auto look = [&] {
        const QList<SwitchOffOutbox::Entry> &onDisk = switchOffsOnDisk();
        const QSet<SwitchOffOutbox::EntryKey> inFile = keysOf(onDisk);
        found = SwitchOffFileState();
        found.fileKept = !onDisk.isEmpty();
        lost = false;
        stale = LoggedHubs();
        // In one step with the model, so that what is told of the file is
        // told of one state of the outbox, whatever a worker asks meanwhile.
        m_tags.editSwitchOffs([&](SwitchOffOutbox &outbox) {
            // Cleared, it holds no switch-off. Else what it holds is not
            // known by its fingerprint any more: the next save writes it anew.
            SwitchOffOutbox::Snapshot held;
            if (found.fileKept)
                held.count = -1;
            outbox.markWritten(held);
            for (const SwitchOffOutbox::Entry &e : outbox.entries()) {
                if (inFile.contains(SwitchOffOutbox::keyOf(e)))
                    continue;
                lost = true;
                if (found.notSent++ < SwitchOffFileState::MaxNamed)
                    found.notSentNamed.append({e.deviceId, e.channel, e.kind});
            }
            for (const SwitchOffOutbox::Entry &e : onDisk) {
                if (outbox.find(e.deviceId, e.hub, e.channel, e.kind)) {
                    if (found.sent++ < SwitchOffFileState::MaxNamed)
                        found.sentNamed.append({e.deviceId, e.channel, e.kind});
                    continue;
                }
                if (found.stale++ < SwitchOffFileState::MaxNamed)
                    found.staleNamed.append({e.deviceId, e.channel, e.kind});
                stale.add(e, switchLabel(e.channel, e.kind));
            }
        });
    };
    look();
    if (found.stale > 0) {
        if (QFile::remove(m_switchOffPath)) {
            qInfo().noquote() << "[Modbus] 旧的待确认关断记录已删除，程序重启后不会补发其中的关断";
        } else {
            QFile file(m_switchOffPath);
            const QByteArray empty = SwitchOffOutbox::emptyFileBytes();
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(empty) == empty.size()
                && file.flush()) {
                qInfo().noquote() << "[Modbus] 旧的待确认关断记录无法删除，已清空，程序重启后不会补发其中的关断";
            }
        }
        look();
    }
    found.keptWaiting = found.fileKept && found.stale == 0;
    found.lostToo = lost && found.fileKept;
    if (!found.keptWaiting) {
        found.sent = 0;
        found.sentNamed.clear();
        found.notSent = 0;
        found.notSentNamed.clear();
    }
    if (found.stale > 0 && !(m_switchOffFile.unwritable && m_switchOffFile.stale == found.stale
                             && m_switchOffFile.staleNamed == found.staleNamed)) {
        qWarning().noquote() << "[Modbus] 旧的待确认关断记录无法删除也无法清空："
                             << QDir::toNativeSeparators(m_switchOffPath);
        stale.log(QStringLiteral("程序重启后仍会补发记录中已作废或已送达的关断"), true);
    }
    if (found.keptWaiting && lost && !(m_switchOffFile.unwritable && m_switchOffFile.keptWaiting))
        qInfo().noquote() << "[Modbus] 旧的待确认关断记录中的关断都仍待确认，已原样保留，程序重启后补发其中的关断";
    found.writeError = error;
    setSwitchOffSaveFailed(lost || found.stale > 0, found);
}

const QList<SwitchOffOutbox::Entry> &HubCore::switchOffsOnDisk()
{
    const QFileInfo info(m_switchOffPath);
    const qint64 size = info.exists() ? info.size() : -1;
    const QDateTime modified = info.exists() ? info.lastModified() : QDateTime();
    SwitchOffsOnDisk &disk = m_switchOffsOnDisk;
    // A file of many entries that stays as it is is read once, not at every
    // save that fails.
    if (!disk.read || disk.size != size || disk.modified != modified) {
        disk.entries = size < 0 ? QList<SwitchOffOutbox::Entry>() : SwitchOffOutbox::entriesIn(m_switchOffPath);
        disk.size = size;
        disk.modified = modified;
        disk.read = true;
    }
    return disk.entries;
}

void HubCore::setSwitchOffSaveFailed(bool failed, const SwitchOffFileState &found)
{
    SwitchOffFileState next = m_switchOffFile;
    next.unwritable = failed;
    // The first failure of a run of them is the one whose reason is told.
    next.writeError = !failed ? QString() : m_switchOffFile.unwritable ? m_switchOffFile.writeError : found.writeError;
    next.fileKept = failed && found.fileKept;
    next.stale = failed ? found.stale : 0;
    next.staleNamed = failed ? found.staleNamed : QList<SwitchOffFileState::Named>();
    next.lostToo = failed && found.lostToo;
    next.keptWaiting = failed && found.keptWaiting;
    next.sent = failed ? found.sent : 0;
    next.sentNamed = failed ? found.sentNamed : QList<SwitchOffFileState::Named>();
    next.notSent = failed ? found.notSent : 0;
    next.notSentNamed = failed ? found.notSentNamed : QList<SwitchOffFileState::Named>();
    if (!failed)
        m_switchOffsOnDisk = {};
    if (next == m_switchOffFile)
        return;
    // Told once per run of failures, not at every change that tries again;
    // and again once the file turns out to send what waits no more.
    const bool tell = failed && (!m_switchOffFile.unwritable || (m_switchOffFile.stale == 0 && next.stale > 0));
    m_switchOffFile = next;
    if (tell)
        m_devices.reportEvent(QString(), m_switchOffFile.saveFailureText());
    emit switchOffFileStateChanged(m_switchOffFile);
}

// ---- Outcomes ----

void HubCore::onSwitchFailed(const QString &deviceId, int channel, WriteKind kind, bool requestedOn,
                             const QString &reason)
{
    const QString channelId = channelName(channel);
    const HubIdentity hub = m_tags.hubIdentity(deviceId);
    // A later switch of the channel queued here answers for the channel now.
    const bool laterQueued = m_master.hasPendingSwitch(deviceId, channel, kind);
    if (reason == QLatin1String(WriteFailure::InvalidChannel)) {
        // Not a channel of the hub: nothing was switched, and nothing ever
        // will be.
        m_tags.editSwitchOffs([&](SwitchOffOutbox &outbox) {
            for (Id id : outbox.concerning(deviceId, hub, channel, kind))
                outbox.settle(id, SwitchOffOutcome::Abandoned);
        });
        if (requestedOn)
            m_tags.noteSwitchNotCarriedOut(deviceId, channelId, kind, SwitchState::Abandoned, false, laterQueued);
        return;
    }

    const bool linkUp = switchLinkUp(deviceId);
    const bool delivering = m_switchOffDeliveries.contains(deviceId);
    // Sent and refused or unanswered: whatever the hub reads from now on
    // tells whether it carried it out.
    const bool transmitted = reason == QLatin1String(WriteFailure::Timeout)
                             || reason == QLatin1String(WriteFailure::Exception);
    if (requestedOn) {
        // A refusal is the hub's last word on it; an unanswered one it may
        // still have carried out, which its reads then tell.
        m_tags.noteSwitchNotCarriedOut(deviceId, channelId, kind, SwitchState::NotCarriedOut,
                                       reason == QLatin1String(WriteFailure::Timeout), laterQueued);
    }
    struct Said
    {
        QString deviceId;
        int failures = 0;
        bool away = false;
        bool tell = false;
    };
    QList<Said> said;
    const bool offKept = m_tags.editSwitchOffs([&](SwitchOffOutbox &outbox) {
        // Only what the outbox keeps is sent again: a switch-off that a
        // later switch-on took the place of left it when that was asked.
        const QList<Id> ids = outbox.concerning(deviceId, hub, channel, kind);
        if (requestedOn)
            return !ids.isEmpty(); // a switch-on that failed leaves the switch-off as it was
        for (Id id : ids) {
            SwitchOffOutbox::Entry &e = *outbox.entry(id);
            // One that goes out on another key's link was not this attempt;
            // asked under this key, it waits for that link now.
            if (const QString link = outbox.linkFor(e); !link.isEmpty() && link != deviceId) {
                e.kept = e.kept || e.deviceId == deviceId;
                continue;
            }
            ++e.failures;
            e.kept = true;
            // Its outcome reads "not confirmed" from now on, also where the
            // model's flag does not change (the hub reports the channel off);
            // but not while a switch of the channel asked after this attempt
            // waits behind it: that request has missed nothing yet.
            if (laterQueued)
                e.failuresBeforeAsk = e.failures;
            outbox.noteKeyChanged(e.deviceId);
            e.nextAttemptMs = nowMs() + SwitchOffOutbox::retryPauseMs(e.failures);
            e.transmitted = e.transmitted || transmitted;
            if (!linkUp) {
                if (!std::exchange(e.awayLogged, true))
                    said.append({e.deviceId, e.failures, true, false});
                continue;
            }
            said.append({e.deviceId, e.failures, false, !delivering && !std::exchange(e.failureTold, true)});
        }
        return !ids.isEmpty();
    });
    for (const Said &s : std::as_const(said)) {
        if (s.away) {
            qInfo().noquote() << "[Modbus] 设备未连接，关断已保留，恢复连接后补发 设备=" << s.deviceId
                              << "通道=" << channelId << "目标=" << int(kind);
            continue;
        }
        qWarning().noquote() << "[Modbus] 关断未被设备确认，稍后重发 设备=" << s.deviceId << "通道=" << channelId
                             << "目标=" << int(kind) << "原因=" << reason << "第" << s.failures << "次";
        if (s.tell) {
            m_devices.reportEvent(s.deviceId, tr("关断 %1 未被设备确认，设备应答后自动重发")
                                                  .arg(switchLabel(channel, kind)));
        }
    }
    rollBackSwitch(deviceId, channel, kind, requestedOn, offKept);
    updateSwitchOffTimer();
    settleSwitchOffDelivery(deviceId);
}

QStringList HubCore::parkedKeysRoutedTo(const QString &link) const
{
    QStringList keys;
    for (const Device &device : m_devices.devices()) {
        if (device.id != link && m_master.isParked(device.id) && m_tags.switchLinkFor(device.id) == link)
            keys.append(device.id);
    }
    return keys;
}

void HubCore::rollBackSwitch(const QString &deviceId, int channel, WriteKind kind, bool requestedOn, bool offKept)
{
    // A later switch of the channel on its way is what the model shows; a
    // switch-off sent again waits with the hub's own state shown.
    bool laterShown = false;
    if (m_master.hasPendingSwitch(deviceId, channel, kind, nullptr, &laterShown) && laterShown)
        return;
    const QString channelId = channelName(channel);
    // What the hub last reported; a hub never read holds what the failed
    // write did not change: on while a switch-off of it waits.
    const bool held = reported(deviceId, channel, kind).value_or(offKept || !requestedOn);
    const std::optional<bool> dataLine = reported(deviceId, channel, WriteKind::DataLine);
    const bool dataLineQueued = m_master.hasPendingSwitch(deviceId, channel, WriteKind::DataLine);
    // A parked key's switches went out over this link (sendSwitch), and its
    // link reads nothing back while parked: it is put back with the link's.
    QStringList keys = parkedKeysRoutedTo(deviceId);
    keys.prepend(deviceId);
    for (const QString &key : std::as_const(keys)) {
        if (kind == WriteKind::DataLine) {
            m_tags.applyDataLineState(key, channelId, held);
            continue;
        }
        m_tags.applyPowerState(key, channelId, held);
        // The model took the data line off with the power; the hub kept it.
        if (held && dataLine && !dataLineQueued)
            m_tags.applyDataLineState(key, channelId, *dataLine);
    }
}

void HubCore::onWriteSucceeded(const QString &deviceId, int channel, WriteKind kind, bool on)
{
    if (!isSwitch(kind))
        return;
    noteReported(deviceId, channel, kind, on);
    // Only the newest switch asked of the hub's channel is settled, under
    // whichever key it was asked: a switch-on confirmed while a switch-off
    // asked after it is on its way is not, nor is an earlier switch-off
    // while a switch-on follows. The model checks that in the same locked
    // step as it settles. A switch-on asked took the place of every kept
    // switch-off of the channel when it was asked: none is left to settle.
    const HubIdentity hub = m_tags.hubIdentity(deviceId);
    if (on) {
        m_tags.settleSwitch(deviceId, channelName(channel), kind, true, TagDatabase::SettledBy::Acknowledgement,
                            m_master.hasPendingSwitch(deviceId, channel, kind), [](SwitchOffOutbox &) {});
        return;
    }
    QList<SwitchOffLeft> left;
    m_tags.settleSwitch(deviceId, channelName(channel), kind, false, TagDatabase::SettledBy::Acknowledgement,
                        m_master.hasPendingSwitch(deviceId, channel, kind), [&](SwitchOffOutbox &outbox) {
                            for (Id id : outbox.concerning(deviceId, hub, channel, kind)) {
                                const SwitchOffOutbox::Entry &e = *outbox.entry(id);
                                left.append({e.deviceId, e.kept, e.failureTold});
                                outbox.settle(id, SwitchOffOutcome::Delivered);
                            }
                        });
    // What the acknowledgement did not settle waits for a later switch of
    // the channel that is on its way: no attempt missed, and the request
    // reads on its way. Should that later one never reach the hub side, it
    // is sent again after the pause, not at every check.
    m_tags.editSwitchOffs([&](SwitchOffOutbox &outbox) {
        for (Id id : outbox.via(deviceId, channel, kind)) {
            SwitchOffOutbox::Entry &e = *outbox.entry(id);
            e.nextAttemptMs = nowMs() + SwitchOffOutbox::retryPauseMs(std::max(e.failures, 1));
        }
    });
    reportSwitchOffsLeft(deviceId, channel, kind, left, QString());
}

void HubCore::onWriteReplaced(const QString &deviceId, int channel, WriteKind kind, bool requestedOn, quint64 request)
{
    Q_UNUSED(requestedOn);
    // A switch that waited unsent: the later one of the hub's channel took
    // its place, and it never reached the hub. (One stopped in flight, or a
    // switch-off sent again, carries no request.)
    if (isSwitch(kind) && request != 0)
        m_tags.noteSwitchNotSent(deviceId, channelName(channel), kind, request);
}

void HubCore::onSwitchRead(const QString &deviceId, int channel, WriteKind kind, bool on)
{
    // A read answered while a write of the channel waits reports what that
    // write asks for, not the hub's own state.
    if (m_master.hasPendingSwitch(deviceId, channel, kind))
        return;
    noteReported(deviceId, channel, kind, on);
    if (on) {
        // A switch-on the hub left unanswered and then carried out all the
        // same: the hub says so itself now.
        m_tags.settleSwitch(deviceId, channelName(channel), kind, true, TagDatabase::SettledBy::Read, false,
                            [](SwitchOffOutbox &) {});
        return;
    }
    if (!m_switchOffsLinked)
        return;
    // The hub carried out a switch-off whose reply was lost: it says so
    // itself now. Only a read taken after an attempt went out on this link
    // counts, never the hub's state from before it; nor while a newer
    // switch of the hub's channel is still with the channel model (that one
    // has to reach the hub itself), which the model checks in the step that
    // settles.
    QList<SwitchOffLeft> left;
    const auto settleSent = [&](const QString &key) {
        m_tags.settleSwitch(key, channelName(channel), kind, false, TagDatabase::SettledBy::Read, false,
                            [&](SwitchOffOutbox &outbox) {
                                for (Id id : outbox.via(deviceId, channel, kind)) {
                                    const SwitchOffOutbox::Entry &e = *outbox.entry(id);
                                    if (!e.transmitted || e.deviceId != key)
                                        continue;
                                    left.append({e.deviceId, e.kept, e.failureTold});
                                    outbox.settle(id, SwitchOffOutcome::Delivered);
                                }
                            });
    };
    QSet<QString> askers;
    m_tags.editSwitchOffs([&](SwitchOffOutbox &outbox) {
        for (Id id : outbox.via(deviceId, channel, kind)) {
            if (const SwitchOffOutbox::Entry &e = *outbox.entry(id); e.transmitted)
                askers.insert(e.deviceId);
        }
    });
    for (const QString &key : std::as_const(askers))
        settleSent(key);
    reportSwitchOffsLeft(deviceId, channel, kind, left, QStringLiteral("（设备读回已关断）"));
}

void HubCore::reportSwitchOffsLeft(const QString &deviceId, int channel, WriteKind kind,
                                   const QList<SwitchOffLeft> &left, const QString &how)
{
    if (left.isEmpty())
        return;
    const QString channelId = channelName(channel);
    const SwitchOffDelivery::Item item{channel, kind};
    const auto delivery = m_switchOffDeliveries.find(deviceId);
    const bool inDelivery = delivery != m_switchOffDeliveries.end() && delivery->pending.contains(item);
    for (const SwitchOffLeft &e : left) {
        // Those that went out as an ordinary switch and were taken at once
        // are not news, also when taken behind a later one.
        if (e.kept || inDelivery) {
            qInfo().noquote() << QStringLiteral("[Modbus] 保留的关断已送达%1 设备=").arg(how) << e.deviceId
                              << "链路=" << deviceId << "通道=" << channelId << "目标=" << int(kind);
        }
        // The model showed what the hub held while the switch-off waited.
        for (const QString &key : {deviceId, e.deviceId}) {
            if (kind == WriteKind::Power)
                m_tags.applyPowerState(key, channelId, false);
            else
                m_tags.applyDataLineState(key, channelId, false);
        }
        if (!inDelivery && e.failureTold)
            m_devices.reportEvent(e.deviceId, tr("之前未被确认的关断 %1 已送达").arg(switchLabel(channel, kind)));
    }
    if (inDelivery)
        delivery->confirmed.append(item);
    updateSwitchOffTimer();
    settleSwitchOffDelivery(deviceId);
}

// ---- Links ----

void HubCore::deliverSwitchOffs(const QString &deviceId)
{
    // Told once per connection of another hub.
    const bool tell = !m_foreignSwitchOffsTold.contains(deviceId);
    const HubIdentity hub = m_tags.hubIdentity(deviceId);
    // The other hubs whose switch-offs wait under this key, by hub, in the
    // order of their keys.
    struct Foreign
    {
        QString serialNumber;
        QStringList switches;
    };
    QMap<QString, Foreign> elsewhere;
    QList<SwitchOffDelivery::Item> toSend;
    m_tags.editSwitchOffs([&](SwitchOffOutbox &outbox) {
        for (Id id : outbox.via(deviceId)) {
            SwitchOffOutbox::Entry &e = *outbox.entry(id);
            e.nextAttemptMs = 0;
            e.transmitted = false;
            e.kept = true; // it waited for its hub
            const SwitchOffDelivery::Item item{e.channel, e.kind};
            if (!toSend.contains(item))
                toSend.append(item);
        }
        if (!tell)
            return;
        for (Id id : outbox.askedUnder(deviceId)) {
            // Another hub behind the same key (plugged into the port the
            // first one left) never had these asked of it: switching its
            // channels off could cut a device nobody meant. They wait for
            // their own hub, unless that hub is linked elsewhere and gets
            // them there.
            const SwitchOffOutbox::Entry &e = *outbox.entry(id);
            if (e.hub.sameHub(hub) || !outbox.linkFor(e).isEmpty())
                continue;
            Foreign &foreign = elsewhere[e.hubKey];
            foreign.serialNumber = e.hub.serialNumber;
            foreign.switches.append(switchLabel(e.channel, e.kind));
        }
    });
    if (!elsewhere.isEmpty()) {
        m_foreignSwitchOffsTold.insert(deviceId);
        // One line per hub, as at the start and the close: a port that
        // holds the switch-offs of many hubs does not flood the log.
        const QString what = QStringLiteral("[Modbus] 设备身份与保留关断时不同，关断不发送 设备= %1 序列号= %2")
                                 .arg(deviceId, hub.serialNumber);
        QStringList serialNumbers;
        QStringList waiting;
        int told = 0;
        qsizetype restSwitches = 0;
        for (const Foreign &foreign : std::as_const(elsewhere)) {
            if (told++ >= MaxHubsLogged) {
                restSwitches += foreign.switches.size();
                continue;
            }
            qWarning().noquote() << QStringLiteral("%1 原序列号= %2 共 %3 路：%4")
                                        .arg(what, foreign.serialNumber)
                                        .arg(foreign.switches.size())
                                        .arg(foreign.switches.join(QStringLiteral("、")));
            const QString serialNumber = foreign.serialNumber.isEmpty() ? tr("无") : foreign.serialNumber;
            serialNumbers.append(serialNumber);
            waiting.append(elsewhere.size() == 1 ? foreign.switches.join(tr("、"))
                                                 : tr("%1（%2）").arg(foreign.switches.join(tr("、")), serialNumber));
        }
        if (elsewhere.size() > MaxHubsLogged) {
            const qsizetype restHubs = elsewhere.size() - MaxHubsLogged;
            qWarning().noquote() << QStringLiteral("%1 另有 %2 台设备共 %3 路").arg(what).arg(restHubs).arg(restSwitches);
            serialNumbers.append(QStringLiteral("…"));
            waiting.append(tr("另有 %1 台设备共 %2 路").arg(restHubs).arg(restSwitches));
        }
        m_devices.reportEvent(deviceId,
                              tr("接入的不是原设备（原序列号 %1）：之前要求的关断 %2 未发送，待原设备恢复连接后再发")
                                  .arg(serialNumbers.join(tr("、")), waiting.join(tr("；"))));
    }
    if (toSend.isEmpty())
        return;
    SwitchOffDelivery &delivery = m_switchOffDeliveries[deviceId];
    delivery = {};
    delivery.pending = toSend;
    for (const SwitchOffDelivery::Item &item : std::as_const(toSend)) {
        qInfo().noquote() << "[Modbus] 设备恢复连接，补发保留的关断 设备=" << deviceId
                          << "通道=" << channelName(item.channel) << "目标=" << int(item.kind);
        m_master.resendSwitchOff(deviceId, item.channel, item.kind);
    }
    updateSwitchOffTimer();
}

void HubCore::settleSwitchOffDelivery(const QString &deviceId)
{
    const auto it = m_switchOffDeliveries.find(deviceId);
    if (it == m_switchOffDeliveries.end())
        return;
    SwitchOffDelivery &delivery = *it;
    QList<SwitchOffDelivery::Item> stillPending;
    for (const SwitchOffDelivery::Item &item : std::as_const(delivery.pending)) {
        const QString label = switchLabel(item.channel, item.kind);
        if (delivery.confirmed.contains(item)) {
            delivery.delivered.append(label);
            continue;
        }
        const bool onItsWay = m_master.hasPendingSwitch(deviceId, item.channel, item.kind);
        const bool waiting = m_tags.editSwitchOffs([&](SwitchOffOutbox &outbox) {
            const QList<Id> ids = outbox.via(deviceId, item.channel, item.kind);
            if (!onItsWay) {
                for (Id id : ids)
                    outbox.entry(id)->failureTold = true;
            }
            return !ids.isEmpty();
        });
        if (!waiting)
            continue; // a later request took its place: it is let go, and not news
        if (onItsWay) {
            stillPending.append(item); // on its way
            continue;
        }
        delivery.undelivered.append(label);
    }
    delivery.pending = stillPending;
    if (!delivery.pending.isEmpty())
        return;
    const SwitchOffDelivery done = m_switchOffDeliveries.take(deviceId);
    if (!done.delivered.isEmpty()) {
        m_devices.reportEvent(deviceId, tr("设备恢复连接：已按之前的要求关断 %1").arg(done.delivered.join(tr("、"))));
    }
    if (!done.undelivered.isEmpty()) {
        m_devices.reportEvent(deviceId, tr("设备恢复连接：之前要求的关断 %1 未能送达，设备应答后自动重发")
                                            .arg(done.undelivered.join(tr("、"))));
    }
    updateSwitchOffTimer();
}

void HubCore::retrySwitchOffs()
{
    for (const QString &deviceId : m_switchOffDeliveries.keys())
        settleSwitchOffDelivery(deviceId);
    const qint64 now = nowMs();
    // Only to a hub that answers: a hub that is away gets them when it is
    // back, one that does not answer its polls when it does again, one being
    // upgraded once it has restarted.
    QSet<QString> answering;
    for (const Device &device : m_devices.devices()) {
        if (switchLinkUp(device.id) && !m_master.isUpgrading(device.id) && !m_tags.measurementsStale(device.id))
            answering.insert(device.id);
    }
    struct Due
    {
        QString link;
        int channel;
        WriteKind kind;
        int failures;
        bool operator==(const Due &other) const
        {
            return link == other.link && channel == other.channel && kind == other.kind;
        }
    };
    QList<Due> due;
    m_tags.editSwitchOffs([&](SwitchOffOutbox &outbox) {
        for (const QString &link : std::as_const(answering)) {
            for (Id id : outbox.via(link)) {
                SwitchOffOutbox::Entry &e = *outbox.entry(id);
                if (now < e.nextAttemptMs || m_master.hasPendingSwitch(link, e.channel, e.kind))
                    continue;
                // Should this attempt get no outcome either (a newer switch
                // took its place), the next one still waits its turn.
                e.nextAttemptMs = now + SwitchOffOutbox::retryPauseMs(std::max(e.failures, 1));
                const Due next{link, e.channel, e.kind, e.failures};
                if (!due.contains(next))
                    due.append(next);
            }
        }
    });
    for (const Due &d : std::as_const(due)) {
        qInfo().noquote() << "[Modbus] 重发未确认的关断 设备=" << d.link << "通道=" << channelName(d.channel)
                          << "目标=" << int(d.kind) << "已失败" << d.failures << "次";
        m_master.resendSwitchOff(d.link, d.channel, d.kind);
    }
}

void HubCore::onSwitchOffLinkLost(const QString &deviceId)
{
    m_foreignSwitchOffsTold.remove(deviceId);
    // What went out on this link says nothing of what the hub holds once it
    // is back.
    m_tags.editSwitchOffs([&](SwitchOffOutbox &outbox) {
        for (Id id : outbox.via(deviceId))
            outbox.entry(id)->transmitted = false;
    });
    // Whatever was on its way has been reported dropped by now.
    settleSwitchOffDelivery(deviceId);
    updateSwitchLinks();
}

void HubCore::updateSwitchOffTimer()
{
    // Entries whose hubs have no link cost nothing until a link comes.
    m_switchOffsLinked = m_tags.editSwitchOffs([](SwitchOffOutbox &outbox) {
        const QStringList keys = outbox.linkedKeys();
        return std::any_of(keys.cbegin(), keys.cend(), [&](const QString &key) { return !outbox.via(key).isEmpty(); });
    });
    const bool needed = m_switchOffsLinked || !m_switchOffDeliveries.isEmpty();
    if (needed != m_switchOffTimer.isActive()) {
        if (needed)
            m_switchOffTimer.start();
        else
            m_switchOffTimer.stop();
    }
}
