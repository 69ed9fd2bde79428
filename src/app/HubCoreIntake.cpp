// What the Modbus master reports, turned into registry, channel-model and
// sample-store updates; the measurement intake with each channel's charge.

#include "HubCore.h"

#include <QDebug>

#include <algorithm>

void HubCore::onDeviceIdentified(const QString &deviceId, const QString &peerAddress, bool serial,
                                 const Device &device)
{
    qInfo().noquote() << "[Modbus] 设备识别 deviceId =" << deviceId << " 通道数 ="
                      << device.channelCount << " serialTransport=" << serial
                      << " device.serial=" << device.serialLink;
    // The model forgets what another hub behind the key reported before.
    m_tags.setHubIdentity(deviceId, identityOf(deviceId, device));
    // A new link starts out answering, until the master says otherwise on
    // it: what an earlier link under the key showed (closed, lost, or
    // replaced by this one with no word of its end) says nothing of this one.
    m_tags.setHubAnswering(deviceId, true);
    updateSwitchLinks(deviceId, &device);
    watchReadings(deviceId);
    // First, so that they go out ahead of whatever the announcement below
    // sets off (the master has queued the hub's read-out already).
    deliverSwitchOffs(deviceId);
    if (serial && !device.serialNumber.isEmpty())
        m_usbSerialNumbers.insert(device.serialNumber);
    setConnectionHint({});

    if (const Device *known = m_devices.findDevice(deviceId)) {
        // Another hub behind a known key (plugged in where one was before):
        // its own channels, not the old hub's, or readings and switches of
        // the channels the old one lacked go nowhere.
        if (known->channelCount != device.channelCount || known->serialNumber != device.serialNumber)
            registerChannels(deviceId, device.channelCount);
        // What the record holds may be another hub's, or older than what this
        // one holds now: edits wait for this link's read.
        m_devices.expectSettings(deviceId);
        m_devices.updateDeviceIdentity(device);
        m_tags.setDeviceOnline(deviceId, true);
        m_devices.setOnline(deviceId, true);
    } else {
        Device entry = device;
        entry.model = serial ? tr("CDC 串口设备") : tr("TCP 设备");
        entry.name = deviceId;
        entry.address = peerAddress;
        entry.online = true;
        registerChannels(deviceId, entry.channelCount);
        m_devices.addDevice(entry);
        // Its name and address are stand-ins until the hub's own are read.
        m_devices.expectSettings(deviceId);
    }
    updateSwitchLinks();
}

void HubCore::onSettingsRead(const QString &deviceId, const QString &name, const QString &address,
                             bool interlock, bool keyLock, bool powerSave,
                             const QList<bool> &defaultPower, const QList<bool> &defaultData)
{
    const int count = qMin(defaultPower.size(), defaultData.size());
    for (int i = 0; i < count; ++i)
        m_tags.applyDefaults(deviceId, ChannelTag::idOf(i), defaultPower.at(i), defaultData.at(i));
    m_devices.updateDeviceNames(deviceId, name, address, interlock, keyLock, powerSave);
}

void HubCore::onPowerRead(const QString &deviceId, const QList<bool> &power)
{
    const int count = qMin(int(power.size()), knownChannelCount(deviceId, int(power.size())));
    for (int i = 0; i < count; ++i) {
        onSwitchRead(deviceId, i, WriteKind::Power, power.at(i));
        m_tags.applyPowerState(deviceId, ChannelTag::idOf(i), power.at(i));
    }
}

void HubCore::onDataLineRead(const QString &deviceId, const QList<bool> &dataLine)
{
    const int count = qMin(int(dataLine.size()), knownChannelCount(deviceId, int(dataLine.size())));
    for (int i = 0; i < count; ++i) {
        onSwitchRead(deviceId, i, WriteKind::DataLine, dataLine.at(i));
        m_tags.applyDataLineState(deviceId, ChannelTag::idOf(i), dataLine.at(i));
    }
}

void HubCore::onStatusMirrorRead(const QString &deviceId, const StatusMirror &mirror)
{
    const int count = qBound(0, knownChannelCount(deviceId, 8), 16);
    for (int i = 0; i < count; ++i) {
        const QString channel = ChannelTag::idOf(i);
        const bool power = (mirror.powerMask >> i) & 1;
        const bool dataLine = (mirror.dataLineMask >> i) & 1;
        onSwitchRead(deviceId, i, WriteKind::Power, power);
        onSwitchRead(deviceId, i, WriteKind::DataLine, dataLine);
        m_tags.applyPowerState(deviceId, channel, power);
        m_tags.applyDataLineState(deviceId, channel, dataLine);
    }
}

void HubCore::onStatusEvent(const QString &deviceId, ushort eventCode, ushort)
{
    QString text;
    switch (eventCode) {
    case 1:
        text = tr("设备按键切换了通道");
        break;
    case 2:
        text = tr("互锁抑制了数据线写入");
        break;
    case 3:
        text = tr("设备 Flash 写入失败");
        break;
    case 4:
        text = tr("设备已恢复出厂设置");
        break;
    default:
        return;
    }
    m_devices.reportEvent(deviceId, text);
}

void HubCore::onCommandCompleted(const QString &deviceId, ushort code, ushort status)
{
    const QString command = code == 1 ? QStringLiteral("locate") : QStringLiteral("factoryReset");
    QString message;
    if (status == 1)
        message = tr("命令执行成功");
    else if (status == 2)
        message = tr("设备返回失败");
    else
        message = tr("命令超时");
    m_devices.onCommandResult(deviceId, command, status == 1, message);
}

void HubCore::onDeviceGone(const QString &deviceId)
{
    const Device *device = m_devices.findDevice(deviceId);
    if (device && device->serialLink && !device->serialNumber.isEmpty())
        m_usbSerialNumbers.remove(device->serialNumber);
    // The serial link logs its ports; a network hub's drop is said here (its
    // return is logged as an identification).
    if (device && !device->serialLink)
        qInfo().noquote() << "[TCP] 网络设备链路断开" << deviceId;
    m_tags.setDeviceOnline(deviceId, false);
    m_devices.setOnline(deviceId, false);
    // The master's word on the link ends with it: a key that never comes
    // back (a network hub without a serial number is keyed by its address
    // and its own port) keeps nothing, and one that does is heard afresh.
    m_tags.setHubAnswering(deviceId, true);
    if (deviceId == m_attachedNetworkDeviceId)
        m_attachedNetworkDeviceId.clear();
    onSwitchOffLinkLost(deviceId);
    stopWatchingMeasurements(deviceId);
    stopWatchingReadings(deviceId);
    m_charge.resetDevice(deviceId);
    m_lastSessionIds.remove(deviceId);
}

void HubCore::onDeviceStandby(const QString &deviceId, bool standby)
{
    const Device *device = m_devices.findDevice(deviceId);
    if (!standby && device) {
        const Device back = *device;
        updateSwitchLinks(deviceId, &back);
        deliverSwitchOffs(deviceId);
    }
    if (standby) {
        stopWatchingMeasurements(deviceId);
        stopWatchingReadings(deviceId);
    } else {
        watchReadings(deviceId);
    }
    if (device) {
        m_devices.setOnline(deviceId, !standby);
        m_tags.setDeviceOnline(deviceId, !standby);
    }
    // A parked link takes no switches: its hub counts as away until it ends.
    if (standby)
        onSwitchOffLinkLost(deviceId);
    else
        updateSwitchLinks();
    if (standby)
        setConnectionHint([] { return tr("本地 USB 已接管，网络链路待命"); });
    else
        setConnectionHint({});
    qInfo().noquote() << "[Modbus] 设备" << deviceId
                      << (standby ? QStringLiteral("转入 standby") : QStringLiteral("退出 standby"));
}

void HubCore::onWriteFailed(const QString &deviceId, int channel, WriteKind kind, bool requestedOn,
                            const QString &reason)
{
    const QString channelName = ChannelTag::idOf(channel);
    qInfo().noquote() << "[Modbus] 写失败 设备=" << deviceId << "通道=" << channelName
                      << "目标=" << int(kind) << "请求=" << requestedOn << "原因=" << reason;
    switch (kind) {
    case WriteKind::Power:
    case WriteKind::DataLine:
        onSwitchFailed(deviceId, channel, kind, requestedOn, reason);
        break;
    case WriteKind::DefaultPower:
        m_tags.applyDefaultPower(deviceId, channelName, !requestedOn);
        m_devices.reportEvent(deviceId, tr("默认状态写入失败"));
        break;
    case WriteKind::DefaultData:
        m_tags.applyDefaultData(deviceId, channelName, !requestedOn);
        m_devices.reportEvent(deviceId, tr("默认状态写入失败"));
        break;
    }
}

void HubCore::onMeasurementRead(const QString &deviceId, qlonglong sessionId, qlonglong tick,
                                const QList<double> &volts, const QList<double> &amps)
{
    if (m_tags.measurementsStale(deviceId)) {
        qInfo().noquote() << "[采集] 设备恢复应答测量轮询 设备=" << deviceId;
        setMeasurementsStale(deviceId, false);
    }
    // Cleared ahead of the batch's values, which are current.
    m_lastBatchAtMs.insert(deviceId, nowMs());
    setMeasurementsNotRefreshed(deviceId, false);
    const auto last = m_lastSessionIds.constFind(deviceId);
    if (last != m_lastSessionIds.constEnd() && *last != -1 && *last != sessionId)
        m_charge.resetDevice(deviceId);
    m_lastSessionIds.insert(deviceId, sessionId);

    const int count = qMin(volts.size(), amps.size());
    for (int i = 0; i < count; ++i) {
        const QString channel = ChannelTag::idOf(i);
        const double voltage = volts.at(i);
        const double current = amps.at(i);
        m_tags.addMeasurement(deviceId, channel, voltage, current, voltage * current,
                              m_charge.addSample(deviceId, channel, current, m_sampleRateHz));
        m_samples.append(deviceId, channel, tick, voltage, current, sessionId, -1.0);
    }
    emit sampleTickArrived(deviceId, tick);
}

qint64 HubCore::nowMs() const
{
    return m_charge.now() / 1'000'000;
}

void HubCore::onMeasurementPollFailed(const QString &deviceId)
{
    // Said once, not at every further poll that goes unanswered.
    if (m_tags.measurementsStale(deviceId))
        return;
    qWarning().noquote() << "[采集] 设备未应答测量轮询，测量值已过期 设备=" << deviceId;
    setMeasurementsStale(deviceId, true);
}

void HubCore::stopWatchingMeasurements(const QString &deviceId)
{
    if (!m_tags.measurementsStale(deviceId))
        return;
    // Its values are those of a hub that is away now, which every page shows.
    qInfo().noquote() << "[采集] 未应答测量轮询的设备链路已断开 设备=" << deviceId;
    setMeasurementsStale(deviceId, false);
}

void HubCore::watchReadings(const QString &deviceId)
{
    m_lastBatchAtMs.insert(deviceId, nowMs());
    m_tags.setMeasurementsNotRefreshed(deviceId, false);
}

void HubCore::stopWatchingReadings(const QString &deviceId)
{
    // Its readings are those of a hub that is away now, which every page shows.
    m_lastBatchAtMs.remove(deviceId);
    m_tags.setMeasurementsNotRefreshed(deviceId, false);
}

void HubCore::checkReadings()
{
    const qint64 now = nowMs();
    for (auto it = m_lastBatchAtMs.cbegin(); it != m_lastBatchAtMs.cend(); ++it) {
        const qint64 boundMs = std::max(ReadingsCurrentMs, ReadingsCurrentPaces * m_master.answerPaceMs(it.key()));
        const qint64 ageMs = now - it.value();
        setMeasurementsNotRefreshed(it.key(), ageMs > boundMs, ageMs);
    }
}

void HubCore::setMeasurementsNotRefreshed(const QString &deviceId, bool notRefreshed, qint64 ageMs)
{
    if (m_tags.measurementsNotRefreshed(deviceId) == notRefreshed)
        return;
    // Not a fault of the hub: its polls were held back, none went unanswered.
    if (notRefreshed)
        qInfo().noquote() << "[采集] 测量值未刷新 设备=" << deviceId << "距上次测量" << ageMs << "ms";
    else
        qInfo().noquote() << "[采集] 测量值恢复刷新 设备=" << deviceId;
    m_tags.setMeasurementsNotRefreshed(deviceId, notRefreshed);
}

void HubCore::setMeasurementsStale(const QString &deviceId, bool stale)
{
    m_tags.setMeasurementsStale(deviceId, stale);
    // A hub that answers again gets the switch-offs that came due while it
    // was silent at once.
    if (!stale && m_switchOffsLinked)
        retrySwitchOffs();
}
