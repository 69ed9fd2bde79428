// Identification of a new link, standby of a hub reachable twice, and the
// read-outs and read replies of an identified hub.

#include "ModbusMaster.h"

#include "HubRegisterMap.h"
#include "RegisterText.h"
#include "TcpServerTransport.h"

#include <QDebug>

#include <algorithm>
#include <utility>

using namespace HubRegisterMap;

void ModbusMaster::enqueueIdentify(DeviceSession &s)
{
    s.identifyAnswered = false;
    enqueueRead(s, RequestKind::Identify, ModbusFunction::ReadHoldingRegisters, Identity, IdentityCount);
}

bool ModbusMaster::hasIdentifiedSerialSession(const QString &serialNumber, quintptr except) const
{
    if (serialNumber.isEmpty())
        return false;
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
        if (it.key() != except && it->serial && it->identified() && it->serialNumber == serialNumber)
            return true;
    }
    return false;
}

void ModbusMaster::handleIdentity(quintptr conn, const ModbusPdu &reply)
{
    DeviceSession *s = session(conn);
    QList<quint16> regs;
    if (!parseReadRegistersResponse(reply.data, regs) || regs.size() < IdentityCount) {
        failIdentity(conn);
        return;
    }
    if (regs[IdMagic] != Magic) {
        // Most likely a stale reply of an earlier session on this port.
        if (s->magicMismatches >= MaxMagicMismatches) {
            failIdentity(conn);
            return;
        }
        ++s->magicMismatches;
        qInfo().noquote() << "[Modbus] 身份应答魔数不符（可能是上一次会话残留的响应），丢弃并重发身份请求 第"
                          << s->magicMismatches << "次";
        enqueueIdentify(*s);
        sendNextRequest(conn);
        return;
    }
    const int channels = regs[IdChannelCount];
    if (channels < 1 || channels > MaxChannels) {
        failIdentity(conn);
        return;
    }

    s->channelCount = channels;
    s->serialNumber = decodeIdentityText(regs, IdSerialNumber);
    s->firmwareVersion = decodeIdentityText(regs, IdFirmwareVersion);
    s->hardwareVersion = decodeIdentityText(regs, IdHardwareVersion);
    s->voltageRangeMv = regs[IdVoltageFullScale];
    s->currentRangeMa = regs[IdCurrentFullScale];
    s->deviceKey = s->serial || s->serialNumber.isEmpty() ? s->peerAddress : s->serialNumber;

    if (!s->serial) {
        // Only one network hub is served at a time. The hub's own older
        // links are not another hub: they make way for this one below, and
        // one that is refused here leaves them as they are.
        for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
            if (it.key() != conn && !it->serial && it->state == SessionState::Active
                && (s->serialNumber.isEmpty() || it->serialNumber != s->serialNumber)) {
                failIdentity(conn);
                return;
            }
        }
        const bool parked = hasIdentifiedSerialSession(s->serialNumber, conn);
        const qint64 id = s->sessionId;
        const QList<ReplacedLink> replaced = replaceOlderNetworkLinks(conn);
        if (!(s = liveSession(conn, id)))
            return;
        if (parked) {
            s->state = SessionState::Standby;
            s->announced = false;
            s->nextProbeAt = now() + RetryLaterMs;
            qInfo().noquote() << "[Modbus] TCP 设备" << s->serialNumber << "进入 standby（本地 CDC 已接管）";
            // This link is announced at its own probe answer: the entry of
            // the link it replaced ends here.
            endReplacedLinks(replaced, true);
            return;
        }
        // Announced again under the same key: the old link's end is not told.
        endReplacedLinks(replaced, false);
        if (!(s = liveSession(conn, id)))
            return;
    }

    s->state = SessionState::Active;
    s->announced = true;
    m_deviceConnections.insert(s->deviceKey, conn);
    const qint64 id = s->sessionId;
    // The read-out is queued before the hub is announced, so that what a
    // listener writes on hearing of it (a switch-off kept while the hub was
    // away) goes out once the hub's state has been read, and ahead of what is
    // asked later.
    startInitialReadout(conn);
    emit deviceIdentified(s->deviceKey, s->peerAddress, s->serial, makeDevice(*s));
    checkUpgradeConfirmation(conn);
    s = liveSession(conn, id);
    if (!s)
        return;

    if (s->serial && !s->serialNumber.isEmpty()) {
        // The hub's network link, if active, waits while USB serves it.
        QList<QString> parked;
        QList<QList<DroppedWrite>> droppedPerLink;
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
            if (it->serial || it->state != SessionState::Active || it->serialNumber != s->serialNumber)
                continue;
            it->state = SessionState::Standby;
            it->nextProbeAt = now() + RetryLaterMs;
            // A request already in flight still completes.
            droppedPerLink.append(discardRequests(it.value(), false));
            parked.append(it->deviceKey);
            qInfo().noquote() << "[Modbus] 设备" << it->deviceKey << "进入 standby（本地 CDC 接管）";
        }
        for (int i = 0; i < parked.size(); ++i) {
            reportDroppedWrites(parked[i], droppedPerLink[i]);
            emit deviceStandby(parked[i], true);
        }
    }
}

QList<ModbusMaster::ReplacedLink> ModbusMaster::replaceOlderNetworkLinks(quintptr conn)
{
    // A hub that dials in again, after a network hiccup it noticed first or
    // a restart, while an older link of it is still open (active, or parked
    // while its USB link served it): the hub is served on one network link,
    // and the older one, whatever it still does, speaks for it no more.
    QList<ReplacedLink> replaced;
    const DeviceSession *s = session(conn);
    if (!s || s->serial || s->serialNumber.isEmpty())
        return replaced;
    const QString serialNumber = s->serialNumber;
    QList<quintptr> older;
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
        if (it.key() != conn && !it->serial && it->identified() && it->serialNumber == serialNumber)
            older.append(it.key());
    }
    for (quintptr old : std::as_const(older)) {
        DeviceSession &link = m_sessions[old];
        const bool served = speaksForItsKey(link);
        replaced.append({link.deviceKey, served, discardRequests(link, true)});
        if (served)
            m_deviceConnections.remove(link.deviceKey);
        // Erased first: the link's connectionClosed then finds no session.
        m_sessions.remove(old);
        qInfo().noquote() << "[Modbus] 同一设备重连，替换旧会话" << serialNumber;
        m_tcp->disconnectClient(old);
    }
    return replaced;
}

void ModbusMaster::endReplacedLinks(const QList<ReplacedLink> &replaced, bool entryEnds)
{
    for (const ReplacedLink &link : replaced) {
        reportDroppedWrites(link.deviceKey, link.dropped);
        if (entryEnds && link.served)
            emit deviceGone(link.deviceKey);
    }
}

void ModbusMaster::handleStandbyProbe(quintptr conn)
{
    DeviceSession *s = session(conn);
    if (s->state != SessionState::Standby)
        return;
    // While the hub's USB session lives, answering probes must not end standby:
    // the hub would be polled twice under two keys.
    // Nor while another link serves its key: that one speaks for the hub.
    const quintptr served = connectionForDevice(s->deviceKey);
    if (hasIdentifiedSerialSession(s->serialNumber, conn) || (served != 0 && served != conn)) {
        s->nextProbeAt = now() + RetryLaterMs;
        return;
    }
    s->state = SessionState::Active;
    s->nextProbeAt = 0;
    const QString key = s->deviceKey;
    const bool announced = std::exchange(s->announced, true);
    if (!announced)
        m_deviceConnections.insert(key, conn);
    // Queued before the announcement, as after an identification.
    startInitialReadout(conn);
    if (announced)
        emit deviceStandby(key, false);
    else
        emit deviceIdentified(key, s->peerAddress, s->serial, makeDevice(*s));
    qInfo().noquote() << "[Modbus] 设备" << key << "退出 standby，恢复轮询";
}

void ModbusMaster::startInitialReadout(quintptr conn)
{
    DeviceSession *s = session(conn);
    if (!s)
        return;
    enqueueSampleRateWrite(*s);
    sendNextRequest(conn);
    // Due until both reads are answered: one refused or given up here is
    // asked again at the hub's first answer after a pause (see
    // readSettingsBackIfDue). An edit made meanwhile would otherwise go out
    // with blanks for what was not read.
    s->settingsReadBackDue = true;
    s->settingsReadBackTries = 0;
    s->settingsReadAgainAt = 0;
    s->settingsReadPauseMs = 0;
    s->namesOwed = true;
    enqueueRead(*s, RequestKind::ReadNames, ModbusFunction::ReadHoldingRegisters, Names, NamesCount);
    sendNextRequest(conn);
    enqueueRead(*s, RequestKind::ReadSettings, ModbusFunction::ReadCoils, CoilPolicies, SettingsCoilCount);
    sendNextRequest(conn);
    enqueueRead(*s, RequestKind::ReadSwitches, ModbusFunction::ReadCoils, CoilPower, SwitchCoilCount);
    sendNextRequest(conn);
    readWifiSettings(*s);
}

void ModbusMaster::readWifiSettings(DeviceSession &s)
{
    // A read-back still waiting in the queue is for settings older than the
    // ones this one is for: it goes no more, and the answer to its chunk in
    // flight, if any, counts for nothing.
    s.queue.removeIf([](const PendingRequest &r) { return r.kind == RequestKind::ReadWifiChunk; });
    ++s.wifiReadBack;
    s.wifiRegisters = QList<quint16>(WifiChunks * WifiChunkCount, 0);
    s.wifiChunksRead = 0;
    const quint16 starts[WifiChunks] = {WifiSsid, WifiPasswordLow, WifiPasswordHigh};
    for (int chunk = 0; chunk < WifiChunks; ++chunk) {
        enqueueRead(s, RequestKind::ReadWifiChunk, ModbusFunction::ReadHoldingRegisters, starts[chunk],
                    WifiChunkCount, quint16(chunk), s.wifiReadBack);
        sendNextRequest(s.conn);
    }
}

Device ModbusMaster::makeDevice(const DeviceSession &s) const
{
    Device d;
    d.id = s.deviceKey;
    d.model = s.serial ? tr("CDC 串口设备") : tr("TCP 设备");
    d.serialNumber = s.serialNumber;
    d.firmwareVersion = s.firmwareVersion;
    d.hardwareVersion = s.hardwareVersion;
    d.supportsMeasurement = true;
    d.supportsDataLine = true;
    d.channelCount = s.channelCount;
    d.online = true;
    d.serialLink = s.serial;
    d.voltageRange = s.voltageRangeMv / 1000.0;
    d.currentRange = s.currentRangeMa / 1000.0;
    return d;
}

void ModbusMaster::handleNames(DeviceSession &s, const ModbusPdu &reply)
{
    QList<quint16> regs;
    if (!parseReadRegistersResponse(reply.data, regs))
        return;
    takeNames(s.name, s.address, regs);
    s.namesRead = true;
    s.namesOwed = false;
}

void ModbusMaster::takeNames(QString &name, QString &address, const QList<quint16> &registers)
{
    constexpr int half = NamesCount / 2;
    name = decodeRegisterText(registers.mid(0, half), NameTextBytes);
    address = decodeRegisterText(registers.mid(half, half), NameTextBytes);
}

void ModbusMaster::handleSettings(quintptr conn, const ModbusPdu &reply)
{
    DeviceSession *s = session(conn);
    // When the names read ahead of it was given up, the two are asked again
    // as a read of them that is still due.
    if (!s->namesOwed) {
        s->settingsReadBackDue = false; // the hub has answered for its settings
        s->settingsReadBackTries = 0;
    }
    QList<bool> coils;
    if (!parseReadBitsResponse(reply.data, SettingsCoilCount, coils))
        return;
    s->interlock = coils[0];
    s->keyLock = coils[1];
    s->powerSave = coils[2];
    // Reported with blanks for the names, the hub's name and address would
    // be overwritten with them by the next edit of a policy.
    if (!s->namesRead)
        return;
    s->settingsKnown = true;
    // As with the switches, a read answered while a write of the same
    // settings waits behind it reports what that write asks for: reported as
    // read, the registry would give up a save still on its way, and the
    // save's success, which reports nothing, would leave it so.
    KeptSettings shown = keptSettings(*s);
    for (const PendingRequest &waiting : std::as_const(s->queue)) {
        if (waiting.kind == RequestKind::WriteSettings)
            takeWrittenSettings(shown, waiting.functionCode, waiting.data);
    }
    QList<bool> defaultPower = coils.mid(3, MaxChannels);
    QList<bool> defaultData = coils.mid(3 + MaxChannels, MaxChannels);
    for (int i = 0; i < MaxChannels; ++i) {
        defaultPower[i] = switchStateToReport(*s, RequestKind::WriteDefaultPower, i, defaultPower.at(i));
        defaultData[i] = switchStateToReport(*s, RequestKind::WriteDefaultData, i, defaultData.at(i));
    }
    emit settingsRead(s->deviceKey, shown.name, shown.address, shown.interlock, shown.keyLock, shown.powerSave,
                      defaultPower, defaultData);
}

void ModbusMaster::readSettingsBackIfDue(DeviceSession &s)
{
    if (!s.settingsReadBackDue || s.state != SessionState::Active || s.upgrading)
        return;
    const auto readsSettings = [](RequestKind kind) { return kind == RequestKind::ReadSettings; };
    if (readsSettings(s.inFlightKind)
        || std::any_of(s.queue.cbegin(), s.queue.cend(),
                       [&](const PendingRequest &r) { return readsSettings(r.kind); }))
        return; // a read of them is on its way already, after the write
    if (!s.settingsKnown) {
        if (now() < s.settingsReadAgainAt)
            return;
        // Should this one fail as well, the next waits twice as long.
        if (s.settingsReadPauseMs > 0)
            s.settingsReadPauseMs = std::min<qint64>(2 * s.settingsReadPauseMs, MaxSettingsReadPauseMs);
    }
    ++s.settingsReadBackTries;
    if (s.settingsKnown)
        qInfo().noquote() << "[Modbus] 设置写入未获应答后设备恢复应答，重新读取设置 device=" << s.deviceKey;
    else
        qInfo().noquote() << "[Modbus] 设备设置尚未读到，设备恢复应答后重新读取 device=" << s.deviceKey;
    s.namesOwed = true;
    enqueueRead(s, RequestKind::ReadNames, ModbusFunction::ReadHoldingRegisters, Names, NamesCount);
    enqueueRead(s, RequestKind::ReadSettings, ModbusFunction::ReadCoils, CoilPolicies, SettingsCoilCount);
}

void ModbusMaster::readWifiBackIfDue(DeviceSession &s)
{
    // Only the USB link carries Wi-Fi settings.
    if (!s.wifiReadBackDue || !s.serial || s.state != SessionState::Active || s.upgrading)
        return;
    // A save or read-back on its way ends with a read of them anyway; a second
    // one started meanwhile would mix its chunks with the first one's.
    const auto isWifiRequest = [](RequestKind kind) {
        return kind == RequestKind::ReadWifiChunk || kind == RequestKind::WriteWifi;
    };
    if (isWifiRequest(s.inFlightKind)
        || std::any_of(s.queue.cbegin(), s.queue.cend(),
                       [&](const PendingRequest &r) { return isWifiRequest(r.kind); }))
        return;
    ++s.wifiReadBackTries;
    qInfo().noquote() << "[Modbus] WiFi 写入未获应答后设备恢复应答，重新读取 WiFi 配置 device=" << s.deviceKey;
    readWifiSettings(s);
}

bool ModbusMaster::switchStateToReport(const DeviceSession &s, RequestKind kind, int channel, bool read)
{
    // A read answered before a switch write of the channel went out shows the
    // hub as it was: the write that waits behind it is what the hub is about
    // to hold. Reported as read, the channel model would flip back until the
    // next poll after the write, the switch would flicker, and an emergency
    // off that goes by the model would miss a channel just switched on. A
    // write that then fails is rolled back through writeFailed as ever.
    // A switch-off sent again waits for the hub to confirm it: until then the
    // hub's own state is the one to show.
    for (const PendingRequest &waiting : s.queue) {
        if (waiting.kind == kind && waiting.arg == channel)
            return waiting.reportedAhead ? waiting.requestedOn : read;
    }
    return read;
}

void ModbusMaster::handleSwitches(quintptr conn, const ModbusPdu &reply)
{
    QList<bool> coils;
    if (!parseReadBitsResponse(reply.data, SwitchCoilCount, coils))
        return;
    DeviceSession *s = session(conn);
    QList<bool> power = coils.mid(0, MaxChannels);
    QList<bool> dataLine = coils.mid(MaxChannels, MaxChannels);
    for (int i = 0; i < MaxChannels; ++i) {
        noteSwitchRead(*s, RequestKind::WritePower, i, power.at(i));
        noteSwitchRead(*s, RequestKind::WriteDataLine, i, dataLine.at(i));
        power[i] = switchStateToReport(*s, RequestKind::WritePower, i, power.at(i));
        dataLine[i] = switchStateToReport(*s, RequestKind::WriteDataLine, i, dataLine.at(i));
    }
    const QString key = s->deviceKey;
    emit powerRead(key, power);
    emit dataLineRead(key, dataLine);
}

void ModbusMaster::handleWifiChunk(quintptr conn, const ModbusPdu &reply, quint16 chunk, int readBack)
{
    QList<quint16> regs;
    if (!parseReadRegistersResponse(reply.data, regs) || regs.size() < WifiChunkCount || chunk >= WifiChunks)
        return;
    DeviceSession *s = session(conn);
    if (readBack != s->wifiReadBack)
        return; // a newer read-back started since it went out
    if (s->wifiRegisters.size() != WifiChunks * WifiChunkCount)
        s->wifiRegisters = QList<quint16>(WifiChunks * WifiChunkCount, 0);
    for (int i = 0; i < WifiChunkCount; ++i)
        s->wifiRegisters[chunk * WifiChunkCount + i] = regs[i];
    ++s->wifiChunksRead;
    if (s->wifiChunksRead < WifiChunks) {
        qInfo().noquote() << "[Modbus] WiFi 读回 device=" << s->deviceKey << "chunk=" << chunk
                          << "done=" << s->wifiChunksRead;
        return;
    }
    const QString ssid = decodeRegisterText(s->wifiRegisters.mid(0, WifiChunkCount), WifiSsidBytes);
    const QString password =
        decodeRegisterText(s->wifiRegisters.mid(WifiChunkCount, 2 * WifiChunkCount), WifiPasswordBytes);
    s->wifiReadBackDue = false; // the hub has answered for its Wi-Fi settings
    s->wifiReadBackTries = 0;
    // The password itself never goes to the log.
    qInfo().noquote() << "[Modbus] WiFi 读回完成 device=" << s->deviceKey << "ssidLen=" << ssid.size()
                      << "passwordLen=" << password.size();
    emit wifiSettingsRead(s->deviceKey, ssid, password);
}

void ModbusMaster::handleMeasurements(quintptr conn, const ModbusPdu &reply)
{
    QList<quint16> regs;
    if (!parseReadRegistersResponse(reply.data, regs))
        return;
    DeviceSession *s = session(conn);
    const qlonglong tick = regs.size() > MeasTick ? regs[MeasTick] : 0;
    QList<double> volts;
    QList<double> amps;
    volts.reserve(s->channelCount);
    amps.reserve(s->channelCount);
    for (int i = 0; i < s->channelCount && 3 * i + 2 < regs.size(); ++i) {
        volts.append(regs[3 * i] / 1000.0);
        amps.append(regs[3 * i + 1] / 1000.0);
    }

    const bool hasMirror = regs.size() >= MeasurementCount;
    StatusMirror mirror;
    bool event = false;
    if (hasMirror) {
        const int m = MeasStatusMirror;
        mirror = {regs[m], regs[m + 1], regs[m + 2], regs[m + 3], regs[m + 4], regs[m + 5]};
        for (int i = 0; i < MaxChannels; ++i) {
            noteSwitchRead(*s, RequestKind::WritePower, i, (mirror.powerMask >> i) & 1);
            noteSwitchRead(*s, RequestKind::WriteDataLine, i, (mirror.dataLineMask >> i) & 1);
        }
        const auto reportWaiting = [&](quint16 &mask, RequestKind kind) {
            for (int i = 0; i < MaxChannels; ++i) {
                const quint16 bit = quint16(1u << i);
                mask = switchStateToReport(*s, kind, i, mask & bit) ? quint16(mask | bit) : quint16(mask & ~bit);
            }
        };
        reportWaiting(mirror.powerMask, RequestKind::WritePower);
        reportWaiting(mirror.dataLineMask, RequestKind::WriteDataLine);
        // The first mirror of a session is only remembered: an event that was
        // pending before the link opened is not news.
        event = s->mirrorSeen && mirror.eventSeq != s->lastEventSeq;
        s->lastEventSeq = mirror.eventSeq;
        s->mirrorSeen = true;
    }

    const QString key = s->deviceKey;
    emit measurementRead(key, s->sessionId, tick, volts, amps);
    if (hasMirror)
        emit statusMirrorRead(key, mirror);
    if (event)
        emit statusEvent(key, mirror.eventCode, mirror.errorFlags);
}
