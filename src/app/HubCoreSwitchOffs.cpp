// The outbox of switch-offs. Whatever switches a channel off (a user, a
// plan's end policy, a flow's failure path, the emergency off, the
// scheduler) does so through the channel model; the switch-off is kept here
// until the hub confirms it, so that the device under test does end up
// without power, and so that nothing reports it done before the hub does.

#include "HubCore.h"

#include "ChannelTag.h"
#include "Persistence.h"

#include <QDebug>
#include <QDir>

#include <algorithm>
#include <utility>

namespace {

bool isSwitch(WriteKind kind)
{
    return kind == WriteKind::Power || kind == WriteKind::DataLine;
}

QString channelName(int channel)
{
    return ChannelTag::idOf(channel);
}

} // namespace

HubIdentity HubCore::identityOf(const Device &device)
{
    return {device.serialNumber, device.channelCount, device.hardwareVersion};
}

HubIdentity HubCore::identityOf(const QString &deviceId) const
{
    const Device *device = m_devices.findDevice(deviceId);
    return device ? identityOf(*device) : HubIdentity();
}

bool HubCore::switchLinkUp(const QString &deviceId) const
{
    // A hub whose network link is parked while its USB link serves it (under
    // another key) takes nothing under this key until the link is back.
    const Device *device = m_devices.findDevice(deviceId);
    return m_master.hasSession(deviceId) && (!device || device->online);
}

QString HubCore::switchLabel(int channel, WriteKind kind) const
{
    const QString channelId = channelName(channel);
    return kind == WriteKind::DataLine ? tr("%1 数据线").arg(channelId) : channelId;
}

void HubCore::loadSwitchOffs()
{
    QString aside;
    switch (m_switchOffs.load(&aside)) {
    case SwitchOffOutbox::LoadResult::NoFile:
        return;
    case SwitchOffOutbox::LoadResult::SetAside:
        qWarning().noquote() << "[Modbus] 待确认关断记录无法读取，已另存为" << QDir::toNativeSeparators(aside)
                             << "，其中的关断不会补发";
        return;
    case SwitchOffOutbox::LoadResult::Protected:
        qWarning().noquote() << "[Modbus] 待确认关断记录无法读取，也无法另存，本次运行不会覆盖它："
                             << QDir::toNativeSeparators(m_switchOffs.path());
        return;
    case SwitchOffOutbox::LoadResult::Loaded:
        break;
    }
    for (const SwitchOffOutbox::Entry &e : std::as_const(m_switchOffs).entries()) {
        qInfo().noquote() << "[Modbus] 上次运行留下未确认的关断，设备连接后补发 设备=" << e.deviceId
                          << "序列号=" << e.hub.serialNumber << "通道=" << channelName(e.channel)
                          << "目标=" << int(e.kind) << "要求于" << e.askedAt.toString(Qt::ISODate);
        // No hub has a link yet.
        m_tags.setSwitchOffWait(e.deviceId, channelName(e.channel), e.kind, SwitchOffWait::HubReturn);
    }
    updateSwitchOffTimer();
}

void HubCore::saveSwitchOffsSoon()
{
    if (!m_switchOffSaveTimer.isActive())
        m_switchOffSaveTimer.start();
}

void HubCore::saveSwitchOffs()
{
    m_switchOffSaveTimer.stop();
    QString error;
    if (!m_switchOffs.save(&error) && !error.isEmpty())
        qWarning().noquote() << "[Modbus] 待确认关断记录写入失败：" << error;
}

void HubCore::enterSwitchOff(const QString &deviceId, int channel, WriteKind kind)
{
    m_switchOffs.take(deviceId, identityOf(deviceId), channel, kind, QDateTime::currentDateTime());
    saveSwitchOffsSoon();
    updateSwitchOffTimer();
}

void HubCore::onSwitchFailed(const QString &deviceId, int channel, WriteKind kind, bool requestedOn,
                             const QString &reason)
{
    const QString channelId = channelName(channel);
    const HubIdentity hub = identityOf(deviceId);
    if (reason == QLatin1String(WriteFailure::InvalidChannel)) {
        // Not a channel of the hub: nothing was switched, and nothing ever
        // will be.
        if (m_switchOffs.remove(deviceId, hub, channel, kind)) {
            saveSwitchOffsSoon();
            publishSwitchOff(deviceId, channel, kind);
        }
        return;
    }
    m_tags.noteSwitchNotAcknowledged(deviceId, channelId, kind, requestedOn);

    SwitchOffOutbox::Entry *entry = m_switchOffs.find(deviceId, hub, channel, kind);
    if (!requestedOn) {
        entry = &m_switchOffs.take(deviceId, hub, channel, kind, QDateTime::currentDateTime());
        ++entry->failures;
        entry->nextAttemptMs = nowMs() + SwitchOffOutbox::retryPauseMs(entry->failures);
        if (!switchLinkUp(deviceId)) {
            if (!std::exchange(entry->awayLogged, true)) {
                qInfo().noquote() << "[Modbus] 设备未连接，关断已保留，恢复连接后补发 设备=" << deviceId
                                  << "通道=" << channelId << "目标=" << int(kind);
            }
        } else {
            qWarning().noquote() << "[Modbus] 关断未被设备确认，稍后重发 设备=" << deviceId << "通道=" << channelId
                                 << "目标=" << int(kind) << "原因=" << reason << "第" << entry->failures << "次";
            const bool delivering = m_switchOffDeliveries.contains(deviceId);
            if (!delivering && !std::exchange(entry->failureTold, true)) {
                m_devices.reportEvent(deviceId, tr("关断 %1 未被设备确认，设备应答后自动重发")
                                                    .arg(switchLabel(channel, kind)));
            }
        }
        saveSwitchOffsSoon();
        updateSwitchOffTimer();
    }

    // The model goes back to what the hub holds: while a switch-off of the
    // channel waits, that is on, whatever the failed write asked.
    const bool held = entry || !requestedOn;
    if (kind == WriteKind::Power)
        m_tags.applyPowerState(deviceId, channelId, held);
    else
        m_tags.applyDataLineState(deviceId, channelId, held);
    publishSwitchOff(deviceId, channel, kind);
    settleSwitchOffDelivery(deviceId);
}

void HubCore::onWriteSucceeded(const QString &deviceId, int channel, WriteKind kind, bool on)
{
    if (!isSwitch(kind))
        return;
    const HubIdentity hub = identityOf(deviceId);
    SwitchOffOutbox::Entry *entry = m_switchOffs.find(deviceId, hub, channel, kind);
    if (!entry)
        return;
    bool waitingOn = false;
    // A switch-on that was asked before the switch-off: the switch-off is
    // still on its way behind it.
    if (on && m_master.hasPendingSwitch(deviceId, channel, kind, &waitingOn) && !waitingOn)
        return;
    const SwitchOffOutbox::Entry settled = *entry;
    m_switchOffs.remove(deviceId, hub, channel, kind);
    saveSwitchOffsSoon();
    updateSwitchOffTimer();

    const QString channelId = channelName(channel);
    const auto delivery = m_switchOffDeliveries.find(deviceId);
    if (on) {
        // A newer switch-on reached the hub: that is what it is to hold now.
        if (settled.failures > 0 || delivery != m_switchOffDeliveries.end()) {
            qInfo().noquote() << "[Modbus] 保留的关断作废：之后的切换已送达 设备=" << deviceId << "通道=" << channelId
                              << "目标=" << int(kind) << "请求=" << on;
        }
    } else {
        if (settled.failures > 0 || delivery != m_switchOffDeliveries.end()) {
            qInfo().noquote() << "[Modbus] 保留的关断已送达 设备=" << deviceId << "通道=" << channelId
                              << "目标=" << int(kind);
        }
        // The model showed what the hub held while the switch-off waited.
        if (kind == WriteKind::Power)
            m_tags.applyPowerState(deviceId, channelId, false);
        else
            m_tags.applyDataLineState(deviceId, channelId, false);
        const bool inDelivery = delivery != m_switchOffDeliveries.end()
                                && std::any_of(delivery->pending.cbegin(), delivery->pending.cend(),
                                               [&](const SwitchOffDelivery::Item &item) {
                                                   return item.channel == channel && item.kind == kind;
                                               });
        if (inDelivery) {
            delivery->confirmed.append({channel, kind});
        } else if (settled.failureTold) {
            m_devices.reportEvent(deviceId, tr("之前未被确认的关断 %1 已送达").arg(switchLabel(channel, kind)));
        }
    }
    publishSwitchOff(deviceId, channel, kind);
    settleSwitchOffDelivery(deviceId);
}

void HubCore::deliverSwitchOffs(const QString &deviceId, const HubIdentity &hub)
{
    if (!m_switchOffs.hasEntriesFor(deviceId))
        return;
    // Told once per connection of another hub.
    const bool tell = !m_foreignSwitchOffsTold.contains(deviceId);
    QMap<QString, QStringList> elsewhere; // another hub's serial number -> its switch-offs
    QList<SwitchOffDelivery::Item> toSend;
    for (SwitchOffOutbox::Entry &e : m_switchOffs.entries()) {
        if (e.deviceId != deviceId)
            continue;
        if (!e.hub.sameHub(hub)) {
            // Another hub behind the same key (plugged into the port the
            // first one left) never had these asked of it: switching its
            // channels off could cut a device nobody meant. They wait for
            // their own hub.
            elsewhere[e.hub.serialNumber].append(switchLabel(e.channel, e.kind));
            if (tell) {
                qWarning().noquote() << "[Modbus] 设备身份与保留关断时不同，关断不发送 设备=" << deviceId
                                     << "序列号=" << hub.serialNumber << "原序列号=" << e.hub.serialNumber
                                     << "通道=" << channelName(e.channel) << "目标=" << int(e.kind);
            }
            continue;
        }
        e.nextAttemptMs = 0;
        toSend.append({e.channel, e.kind});
    }
    if (!elsewhere.isEmpty() && tell) {
        m_foreignSwitchOffsTold.insert(deviceId);
        QStringList serialNumbers;
        QStringList waiting;
        for (auto it = elsewhere.cbegin(); it != elsewhere.cend(); ++it) {
            const QString serialNumber = it.key().isEmpty() ? tr("无") : it.key();
            serialNumbers.append(serialNumber);
            waiting.append(elsewhere.size() == 1 ? it.value().join(tr("、"))
                                                 : tr("%1（%2）").arg(it.value().join(tr("、")), serialNumber));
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
}

void HubCore::settleSwitchOffDelivery(const QString &deviceId)
{
    const auto it = m_switchOffDeliveries.find(deviceId);
    if (it == m_switchOffDeliveries.end())
        return;
    SwitchOffDelivery &delivery = *it;
    const HubIdentity hub = identityOf(deviceId);
    const auto sameItem = [](const SwitchOffDelivery::Item &a, const SwitchOffDelivery::Item &b) {
        return a.channel == b.channel && a.kind == b.kind;
    };
    QList<SwitchOffDelivery::Item> stillPending;
    for (const SwitchOffDelivery::Item &item : std::as_const(delivery.pending)) {
        const QString label = switchLabel(item.channel, item.kind);
        if (std::any_of(delivery.confirmed.cbegin(), delivery.confirmed.cend(),
                        [&](const SwitchOffDelivery::Item &c) { return sameItem(c, item); })) {
            delivery.delivered.append(label);
        } else if (SwitchOffOutbox::Entry *e = m_switchOffs.find(deviceId, hub, item.channel, item.kind)) {
            if (m_master.hasPendingSwitch(deviceId, item.channel, item.kind)) {
                stillPending.append(item); // on its way
                continue;
            }
            e->failureTold = true;
            delivery.undelivered.append(label);
        }
        // Else a later switch-on reached the hub: it is let go, and not news.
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
}

void HubCore::retrySwitchOffs()
{
    const qint64 now = nowMs();
    QSet<QString> devices;
    for (const SwitchOffOutbox::Entry &e : std::as_const(m_switchOffs).entries())
        devices.insert(e.deviceId);
    for (const QString &deviceId : std::as_const(devices)) {
        settleSwitchOffDelivery(deviceId);
        // Only to a hub that answers: a hub that is away gets them when it
        // is back, one that does not answer its polls when it does again,
        // one being upgraded once it has restarted.
        if (!switchLinkUp(deviceId) || m_master.isUpgrading(deviceId) || m_tags.measurementsStale(deviceId))
            continue;
        const HubIdentity hub = identityOf(deviceId);
        QList<SwitchOffDelivery::Item> due;
        for (SwitchOffOutbox::Entry &e : m_switchOffs.entries()) {
            if (e.deviceId != deviceId || !e.hub.sameHub(hub) || now < e.nextAttemptMs
                || m_master.hasPendingSwitch(deviceId, e.channel, e.kind))
                continue;
            // Should this attempt get no outcome either (a newer switch took
            // its place), the next one still waits its turn.
            e.nextAttemptMs = now + SwitchOffOutbox::retryPauseMs(std::max(e.failures, 1));
            due.append({e.channel, e.kind});
            qInfo().noquote() << "[Modbus] 重发未确认的关断 设备=" << deviceId << "通道=" << channelName(e.channel)
                              << "目标=" << int(e.kind) << "已失败" << e.failures << "次";
        }
        for (const SwitchOffDelivery::Item &item : std::as_const(due))
            m_master.resendSwitchOff(deviceId, item.channel, item.kind);
    }
}

void HubCore::onSwitchOffLinkLost(const QString &deviceId)
{
    m_foreignSwitchOffsTold.remove(deviceId);
    // Whatever was on its way has been reported dropped by now.
    settleSwitchOffDelivery(deviceId);
    publishSwitchOffs(deviceId, false);
}

void HubCore::publishSwitchOff(const QString &deviceId, int channel, WriteKind kind)
{
    SwitchOffWait wait = SwitchOffWait::None;
    if (m_switchOffs.find(deviceId, identityOf(deviceId), channel, kind))
        wait = switchLinkUp(deviceId) ? SwitchOffWait::Confirmation : SwitchOffWait::HubReturn;
    m_tags.setSwitchOffWait(deviceId, channelName(channel), kind, wait);
}

void HubCore::publishSwitchOffs(const QString &deviceId, bool clearOthers)
{
    if (clearOthers) {
        // Another hub's switch-offs are not this one's channels' business.
        for (const ChannelTag &tag : m_tags.channels(deviceId)) {
            for (WriteKind kind : {WriteKind::Power, WriteKind::DataLine})
                publishSwitchOff(deviceId, ChannelTag::indexOf(tag.id), kind);
        }
    }
    const HubIdentity hub = identityOf(deviceId);
    for (const SwitchOffOutbox::Entry &e : std::as_const(m_switchOffs).entries()) {
        if (e.deviceId == deviceId && e.hub.sameHub(hub))
            publishSwitchOff(deviceId, e.channel, e.kind);
    }
}

void HubCore::updateSwitchOffTimer()
{
    const bool needed = !m_switchOffs.isEmpty() || !m_switchOffDeliveries.isEmpty();
    if (needed != m_switchOffTimer.isActive()) {
        if (needed)
            m_switchOffTimer.start();
        else
            m_switchOffTimer.stop();
    }
}
