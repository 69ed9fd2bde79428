// Switch-offs asked of a hub while it is away. Whatever switches a channel off
// for safety (a plan's end policy, a flow's failure path, the scheduler's
// offline pause, a user) does so through the channel model; when the hub has
// no link at that moment, the switch-off is kept here and written to the hub
// when it is back, so that the device under test does end up without power.

#include "HubCore.h"

#include "ChannelTag.h"

#include <QDebug>

#include <algorithm>
#include <utility>

namespace {

bool isSwitch(WriteKind kind)
{
    return kind == WriteKind::Power || kind == WriteKind::DataLine;
}

} // namespace

qsizetype HubCore::keptSwitchOffIndex(const QString &deviceId, int channel, WriteKind kind) const
{
    const auto kept = m_keptSwitchOffs.constFind(deviceId);
    if (kept == m_keptSwitchOffs.cend())
        return -1;
    // Those kept for another hub that was once behind the key are not this
    // hub's business.
    const QString serialNumber = serialNumberOf(deviceId);
    const auto it = std::find_if(kept->cbegin(), kept->cend(), [&](const KeptSwitchOff &k) {
        return k.channel == channel && k.kind == kind && k.serialNumber == serialNumber;
    });
    return it == kept->cend() ? -1 : it - kept->cbegin();
}

QString HubCore::serialNumberOf(const QString &deviceId) const
{
    const Device *device = m_devices.findDevice(deviceId);
    return device ? device->serialNumber : QString();
}

QString HubCore::switchLabel(int channel, WriteKind kind) const
{
    const QString channelId = ChannelTag::idOf(channel);
    return kind == WriteKind::DataLine ? tr("%1 数据线").arg(channelId) : channelId;
}

void HubCore::onSwitchOffFailed(const QString &deviceId, int channel, WriteKind kind, const QString &reason)
{
    if (!isSwitch(kind))
        return;
    const qsizetype index = keptSwitchOffIndex(deviceId, channel, kind);
    const bool wasDelivery = index >= 0 && std::exchange(m_keptSwitchOffs[deviceId][index].sent, false);
    // Not sent at all, or still waiting unsent when the link went: the hub
    // never had it. A write the hub refused or left unanswered is another
    // matter: the hub is there, and the failure is reported as such.
    const bool neverSent = reason == QLatin1String(WriteFailure::NoSession)
                           || reason == QLatin1String(WriteFailure::Dropped);
    if (neverSent && !m_master.hasSession(deviceId)) {
        if (index < 0)
            m_keptSwitchOffs[deviceId].append({serialNumberOf(deviceId), channel, kind, false});
        qInfo().noquote() << "[Modbus] 设备未连接，关断已保留，恢复连接后补发 设备=" << deviceId
                          << "通道=" << ChannelTag::idOf(channel) << "目标=" << int(kind);
    } else if (wasDelivery) {
        // It stays kept: the hub still has the channel on.
        qWarning().noquote() << "[Modbus] 保留的关断未能送达，下次连接时重试 设备=" << deviceId
                             << "通道=" << ChannelTag::idOf(channel) << "目标=" << int(kind)
                             << "原因=" << reason;
        m_switchOffDeliveries[deviceId].undelivered.append(switchLabel(channel, kind));
    }
    if (wasDelivery)
        endSwitchOffDelivery(deviceId, false);
}

void HubCore::onWriteSucceeded(const QString &deviceId, int channel, WriteKind kind, bool on)
{
    if (!isSwitch(kind))
        return;
    const qsizetype index = keptSwitchOffIndex(deviceId, channel, kind);
    if (index < 0)
        return;
    QList<KeptSwitchOff> &kept = m_keptSwitchOffs[deviceId];
    const bool wasDelivery = kept.takeAt(index).sent;
    if (kept.isEmpty())
        m_keptSwitchOffs.remove(deviceId);

    const QString channelId = ChannelTag::idOf(channel);
    if (on) {
        // A newer switch-on reached the hub: that is what it is to hold now.
        qInfo().noquote() << "[Modbus] 保留的关断作废：之后的切换已送达 设备=" << deviceId << "通道=" << channelId
                          << "目标=" << int(kind) << "请求=" << on;
    } else {
        qInfo().noquote() << "[Modbus] 保留的关断已送达 设备=" << deviceId << "通道=" << channelId
                          << "目标=" << int(kind);
        // The model was rolled back to what the hub held while away; the next
        // status mirror confirms this.
        if (kind == WriteKind::Power)
            m_tags.applyPowerState(deviceId, channelId, false);
        else
            m_tags.applyDataLineState(deviceId, channelId, false);
        if (wasDelivery)
            m_switchOffDeliveries[deviceId].delivered.append(switchLabel(channel, kind));
    }
    if (wasDelivery)
        endSwitchOffDelivery(deviceId, false);
}

void HubCore::deliverKeptSwitchOffs(const QString &deviceId, const QString &serialNumber)
{
    const auto kept = m_keptSwitchOffs.find(deviceId);
    if (kept == m_keptSwitchOffs.end())
        return;
    QStringList elsewhere;
    QString otherSerialNumber;
    QList<KeptSwitchOff> toSend;
    for (KeptSwitchOff &k : *kept) {
        if (k.serialNumber != serialNumber) {
            // Another hub behind the same key (plugged into the port the kept
            // one left) never had these asked of it: switching its channels
            // off could cut a device nobody meant. They wait for their hub.
            qWarning().noquote() << "[Modbus] 设备身份与保留关断时不同，关断不发送 设备=" << deviceId
                                 << "序列号=" << serialNumber << "原序列号=" << k.serialNumber
                                 << "通道=" << ChannelTag::idOf(k.channel) << "目标=" << int(k.kind);
            elsewhere.append(switchLabel(k.channel, k.kind));
            otherSerialNumber = k.serialNumber;
            continue;
        }
        k.sent = true;
        toSend.append(k);
    }
    if (!elsewhere.isEmpty()) {
        m_devices.reportEvent(
            deviceId, tr("接入的不是原设备（原序列号 %1）：之前要求的关断 %2 未发送，待原设备恢复连接后再发")
                          .arg(otherSerialNumber.isEmpty() ? tr("无") : otherSerialNumber,
                               elsewhere.join(tr("、"))));
    }
    if (toSend.isEmpty())
        return;
    m_switchOffDeliveries.insert(deviceId, {});
    for (const KeptSwitchOff &k : std::as_const(toSend)) {
        qInfo().noquote() << "[Modbus] 设备恢复连接，补发保留的关断 设备=" << deviceId
                          << "通道=" << ChannelTag::idOf(k.channel) << "目标=" << int(k.kind);
        if (k.kind == WriteKind::Power)
            m_master.setPower(deviceId, k.channel, false);
        else
            m_master.setDataLine(deviceId, k.channel, false);
    }
}

void HubCore::endSwitchOffDelivery(const QString &deviceId, bool linkLost)
{
    if (!m_switchOffDeliveries.contains(deviceId))
        return;
    QList<KeptSwitchOff> &kept = m_keptSwitchOffs[deviceId];
    if (linkLost) {
        // What was on its way stays kept for the next return.
        for (KeptSwitchOff &k : kept)
            k.sent = false;
    } else if (std::any_of(kept.cbegin(), kept.cend(), [](const KeptSwitchOff &k) { return k.sent; })) {
        return;
    }
    if (kept.isEmpty())
        m_keptSwitchOffs.remove(deviceId);
    const SwitchOffDelivery delivery = m_switchOffDeliveries.take(deviceId);
    if (!delivery.delivered.isEmpty()) {
        m_devices.reportEvent(deviceId, tr("设备恢复连接：已按之前的要求关断 %1")
                                            .arg(delivery.delivered.join(tr("、"))));
    }
    if (!delivery.undelivered.isEmpty()) {
        m_devices.reportEvent(deviceId, tr("设备恢复连接：之前要求的关断 %1 未能送达，下次连接时重试")
                                            .arg(delivery.undelivered.join(tr("、"))));
    }
}
