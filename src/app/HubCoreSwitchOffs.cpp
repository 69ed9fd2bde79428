// The outbox of switch-offs. Whatever switches a channel off (a user, a
// plan's end policy, a flow's failure path, the emergency off, the
// scheduler) does so through the channel model; the switch-off is kept here
// until the hub confirms it, so that the device under test does end up
// without power, and so that nothing reports it done before the hub does.
//
// A switch-off goes out on the link of the key it was asked under while the
// same hub is behind that key. A hub with a serial number can also be behind
// another key (its network link is parked while its USB link serves it, or
// the other way round): the switch-off then goes out there.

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

bool isSwitchOf(const SwitchOffOutbox::Entry &e, int channel, WriteKind kind)
{
    return e.channel == channel && e.kind == kind;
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

bool HubCore::goesVia(const SwitchOffOutbox::Entry &e, const QString &deviceId, const HubIdentity &hub) const
{
    if (e.deviceId == deviceId)
        return e.hub.sameHub(hub);
    // The same hub on another link, its own one being down.
    return !hub.serialNumber.isEmpty() && e.hub.serialNumber == hub.serialNumber && !switchLinkUp(e.deviceId);
}

QString HubCore::linkFor(const SwitchOffOutbox::Entry &e) const
{
    if (switchLinkUp(e.deviceId) && goesVia(e, e.deviceId, identityOf(e.deviceId)))
        return e.deviceId;
    if (e.hub.serialNumber.isEmpty())
        return {};
    for (const Device &device : m_devices.devices()) {
        if (device.id != e.deviceId && switchLinkUp(device.id) && goesVia(e, device.id, identityOf(device)))
            return device.id;
    }
    return {};
}

QList<SwitchOffOutbox::Entry *> HubCore::switchOffsVia(const QString &deviceId, int channel, WriteKind kind)
{
    QList<SwitchOffOutbox::Entry *> found;
    for (SwitchOffOutbox::Entry &e : m_switchOffs.entries()) {
        if (isSwitchOf(e, channel, kind) && linkFor(e) == deviceId)
            found.append(&e);
    }
    return found;
}

bool HubCore::isOfHub(const SwitchOffOutbox::Entry &e, const QString &deviceId, const HubIdentity &hub)
{
    const bool sameSerialNumber = !hub.serialNumber.isEmpty() && e.hub.serialNumber == hub.serialNumber;
    return (e.deviceId == deviceId && e.hub.sameHub(hub)) || sameSerialNumber;
}

QList<SwitchOffOutbox::Entry *> HubCore::switchOffsOf(const QString &deviceId, int channel, WriteKind kind)
{
    const HubIdentity hub = identityOf(deviceId);
    QList<SwitchOffOutbox::Entry *> found;
    for (SwitchOffOutbox::Entry &e : m_switchOffs.entries()) {
        if (isSwitchOf(e, channel, kind) && isOfHub(e, deviceId, hub))
            found.append(&e);
    }
    return found;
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

    if (!requestedOn)
        m_switchOffs.take(deviceId, hub, channel, kind, QDateTime::currentDateTime());
    const bool linkUp = switchLinkUp(deviceId);
    const bool delivering = m_switchOffDeliveries.contains(deviceId);
    QStringList owners; // the keys whose switch-offs this failure concerns
    for (SwitchOffOutbox::Entry &e : m_switchOffs.entries()) {
        const bool own = e.deviceId == deviceId && e.hub.sameHub(hub);
        if (!isSwitchOf(e, channel, kind) || !(own || linkFor(e) == deviceId))
            continue;
        owners.append(e.deviceId);
        if (requestedOn)
            continue; // a switch-on that failed leaves the switch-off as it was
        ++e.failures;
        e.nextAttemptMs = nowMs() + SwitchOffOutbox::retryPauseMs(e.failures);
        if (!linkUp) {
            if (!std::exchange(e.awayLogged, true)) {
                qInfo().noquote() << "[Modbus] 设备未连接，关断已保留，恢复连接后补发 设备=" << e.deviceId
                                  << "通道=" << channelId << "目标=" << int(kind);
            }
            continue;
        }
        qWarning().noquote() << "[Modbus] 关断未被设备确认，稍后重发 设备=" << e.deviceId << "通道=" << channelId
                             << "目标=" << int(kind) << "原因=" << reason << "第" << e.failures << "次";
        if (!delivering && !std::exchange(e.failureTold, true)) {
            m_devices.reportEvent(e.deviceId, tr("关断 %1 未被设备确认，设备应答后自动重发")
                                                  .arg(switchLabel(channel, kind)));
        }
    }
    if (!requestedOn) {
        saveSwitchOffsSoon();
        updateSwitchOffTimer();
    }

    // The model goes back to what the hub holds: while a switch-off of the
    // channel waits, that is on, whatever the failed write asked.
    const bool held = !owners.isEmpty() || !requestedOn;
    if (kind == WriteKind::Power)
        m_tags.applyPowerState(deviceId, channelId, held);
    else
        m_tags.applyDataLineState(deviceId, channelId, held);
    owners.append(deviceId);
    owners.removeDuplicates();
    for (const QString &owner : std::as_const(owners))
        publishSwitchOff(owner, channel, kind);
    settleSwitchOffDelivery(deviceId);
}

void HubCore::onWriteSucceeded(const QString &deviceId, int channel, WriteKind kind, bool on)
{
    if (!isSwitch(kind))
        return;
    const QList<SwitchOffOutbox::Entry *> settled = switchOffsVia(deviceId, channel, kind);
    if (settled.isEmpty())
        return;
    bool waitingOn = false;
    // A switch-on that was asked before the switch-off: the switch-off is
    // still on its way behind it.
    if (on && m_master.hasPendingSwitch(deviceId, channel, kind, &waitingOn) && !waitingOn)
        return;
    QList<SwitchOffOutbox::Entry> done;
    for (const SwitchOffOutbox::Entry *e : settled)
        done.append(*e);
    for (const SwitchOffOutbox::Entry &e : std::as_const(done))
        m_switchOffs.remove(e.deviceId, e.hub, channel, kind);
    saveSwitchOffsSoon();
    updateSwitchOffTimer();

    const QString channelId = channelName(channel);
    const SwitchOffDelivery::Item item{channel, kind};
    const auto delivery = m_switchOffDeliveries.find(deviceId);
    const bool inDelivery = delivery != m_switchOffDeliveries.end() && delivery->pending.contains(item);
    for (const SwitchOffOutbox::Entry &e : std::as_const(done)) {
        // Those that went out as an ordinary switch and were taken at once
        // are not news.
        const bool kept = e.failures > 0 || inDelivery;
        if (on) {
            // A newer switch-on reached the hub: that is what it is to hold now.
            if (kept) {
                qInfo().noquote() << "[Modbus] 保留的关断作废：之后的切换已送达 设备=" << e.deviceId
                                  << "通道=" << channelId << "目标=" << int(kind) << "请求=" << on;
            }
        } else {
            if (kept) {
                qInfo().noquote() << "[Modbus] 保留的关断已送达 设备=" << e.deviceId << "通道=" << channelId
                                  << "目标=" << int(kind);
            }
            // The model showed what the hub held while the switch-off waited.
            if (kind == WriteKind::Power)
                m_tags.applyPowerState(e.deviceId, channelId, false);
            else
                m_tags.applyDataLineState(e.deviceId, channelId, false);
            if (!inDelivery && e.failureTold) {
                m_devices.reportEvent(e.deviceId,
                                      tr("之前未被确认的关断 %1 已送达").arg(switchLabel(channel, kind)));
            }
        }
        publishSwitchOff(e.deviceId, channel, kind);
    }
    if (!on && inDelivery)
        delivery->confirmed.append(item);
    settleSwitchOffDelivery(deviceId);
}

void HubCore::deliverSwitchOffs(const QString &deviceId, const HubIdentity &hub)
{
    // Told once per connection of another hub.
    const bool tell = !m_foreignSwitchOffsTold.contains(deviceId);
    QMap<QString, QStringList> elsewhere; // another hub's serial number -> its switch-offs
    QList<SwitchOffDelivery::Item> toSend;
    for (SwitchOffOutbox::Entry &e : m_switchOffs.entries()) {
        if (goesVia(e, deviceId, hub)) {
            e.nextAttemptMs = 0;
            const SwitchOffDelivery::Item item{e.channel, e.kind};
            if (!toSend.contains(item))
                toSend.append(item);
        } else if (e.deviceId == deviceId) {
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
        }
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
    QList<SwitchOffDelivery::Item> stillPending;
    for (const SwitchOffDelivery::Item &item : std::as_const(delivery.pending)) {
        const QString label = switchLabel(item.channel, item.kind);
        const bool confirmed = delivery.confirmed.contains(item);
        const QList<SwitchOffOutbox::Entry *> waiting = switchOffsOf(deviceId, item.channel, item.kind);
        if (confirmed) {
            delivery.delivered.append(label);
        } else if (!waiting.isEmpty()) {
            if (m_master.hasPendingSwitch(deviceId, item.channel, item.kind)) {
                stillPending.append(item); // on its way
                continue;
            }
            for (SwitchOffOutbox::Entry *e : waiting)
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
    for (const QString &deviceId : m_switchOffDeliveries.keys())
        settleSwitchOffDelivery(deviceId);
    const qint64 now = nowMs();
    struct Due
    {
        QString deviceId;
        int channel;
        WriteKind kind;
        bool operator==(const Due &other) const = default;
    };
    QList<Due> due;
    for (SwitchOffOutbox::Entry &e : m_switchOffs.entries()) {
        // Only to a hub that answers: a hub that is away gets them when it
        // is back, one that does not answer its polls when it does again,
        // one being upgraded once it has restarted.
        const QString link = linkFor(e);
        if (link.isEmpty() || m_master.isUpgrading(link) || m_tags.measurementsStale(link) || now < e.nextAttemptMs
            || m_master.hasPendingSwitch(link, e.channel, e.kind))
            continue;
        // Should this attempt get no outcome either (a newer switch took its
        // place), the next one still waits its turn.
        e.nextAttemptMs = now + SwitchOffOutbox::retryPauseMs(std::max(e.failures, 1));
        const Due next{link, e.channel, e.kind};
        if (due.contains(next))
            continue;
        due.append(next);
        qInfo().noquote() << "[Modbus] 重发未确认的关断 设备=" << link << "通道=" << channelName(e.channel)
                          << "目标=" << int(e.kind) << "已失败" << e.failures << "次";
    }
    for (const Due &d : std::as_const(due))
        m_master.resendSwitchOff(d.deviceId, d.channel, d.kind);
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
    if (const SwitchOffOutbox::Entry *e = std::as_const(m_switchOffs).find(deviceId, identityOf(deviceId), channel, kind))
        wait = linkFor(*e).isEmpty() ? SwitchOffWait::HubReturn : SwitchOffWait::Confirmation;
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
    // Those of this hub, also under its other keys: whether they can go out
    // has changed with this link.
    const HubIdentity hub = identityOf(deviceId);
    for (const SwitchOffOutbox::Entry &e : std::as_const(m_switchOffs).entries()) {
        if (isOfHub(e, deviceId, hub))
            publishSwitchOff(e.deviceId, e.channel, e.kind);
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
