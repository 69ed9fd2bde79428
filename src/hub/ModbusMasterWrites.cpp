// Channel switches and defaults, the hub's name, address and policies, its
// Wi-Fi settings, and commands with their status loop.

#include "ModbusMaster.h"

#include "HubRegisterMap.h"
#include "RegisterText.h"

#include <QDebug>

#include <algorithm>
#include <optional>

using namespace HubRegisterMap;

namespace {

// The first n characters of a text, never half of a surrogate pair.
QString firstCharacters(const QString &text, int n)
{
    QString cut = text.left(n);
    if (!cut.isEmpty() && cut.back().isHighSurrogate())
        cut.chop(1);
    return cut;
}

} // namespace

void ModbusMaster::setPower(const QString &deviceId, int channel, bool on, quint64 request)
{
    queueChannelWrite(deviceId, channel, on, RequestKind::WritePower, CoilPower, true, request);
}

void ModbusMaster::setDataLine(const QString &deviceId, int channel, bool on, quint64 request)
{
    queueChannelWrite(deviceId, channel, on, RequestKind::WriteDataLine, CoilDataLine, true, request);
}

void ModbusMaster::setDefaultPower(const QString &deviceId, int channel, bool on)
{
    queueChannelWrite(deviceId, channel, on, RequestKind::WriteDefaultPower, CoilDefaultPower);
}

void ModbusMaster::setDefaultData(const QString &deviceId, int channel, bool on)
{
    queueChannelWrite(deviceId, channel, on, RequestKind::WriteDefaultData, CoilDefaultData);
}

void ModbusMaster::resendSwitchOff(const QString &deviceId, int channel, WriteKind kind)
{
    if (kind == WriteKind::Power)
        queueChannelWrite(deviceId, channel, false, RequestKind::WritePower, CoilPower, false);
    else if (kind == WriteKind::DataLine)
        queueChannelWrite(deviceId, channel, false, RequestKind::WriteDataLine, CoilDataLine, false);
}

namespace {

int sentSwitchSlot(RequestKind kind, int channel)
{
    return int(kind) * 16 + channel;
}

} // namespace

void ModbusMaster::noteSwitchSent(DeviceSession &s, const PendingRequest &r)
{
    if (!isSwitchWrite(r.kind))
        return;
    const int slot = sentSwitchSlot(r.kind, r.arg);
    // A later write of the channel went out: no read from now on tells of
    // the one before it. A switch-off sent again carries no id: it stands
    // for the write of its state before it.
    if (r.request == 0) {
        if (const auto it = s.sentSwitches.constFind(slot); it != s.sentSwitches.constEnd() && it->on != r.requestedOn)
            s.sentSwitches.erase(it);
        return;
    }
    s.sentSwitches.insert(slot, {r.request, r.requestedOn});
    emit switchWriteFate(s.deviceKey, r.arg, writeKindOf(r.kind), r.request, SwitchWriteFate::Left);
}

void ModbusMaster::noteSwitchEnded(DeviceSession &s, RequestKind kind, int channel, bool on, quint64 request,
                                   bool acknowledged)
{
    if (!isSwitchWrite(kind))
        return;
    const auto it = s.sentSwitches.find(sentSwitchSlot(kind, channel));
    if (acknowledged) {
        // The hub holds the state now, also when the write sent again did it.
        if (it == s.sentSwitches.end() || it->on != on)
            return;
        const quint64 confirmed = it->request;
        s.sentSwitches.erase(it);
        emit switchWriteFate(s.deviceKey, channel, writeKindOf(kind), confirmed, SwitchWriteFate::Confirmed);
        return;
    }
    // An acknowledgement is a write's end: one not acknowledged was not
    // confirmed before.
    if (request == 0)
        return;
    emit switchWriteFate(s.deviceKey, channel, writeKindOf(kind), request, SwitchWriteFate::Unconfirmed);
}

void ModbusMaster::noteSwitchRead(DeviceSession &s, RequestKind kind, int channel, bool read)
{
    const auto it = s.sentSwitches.find(sentSwitchSlot(kind, channel));
    if (it == s.sentSwitches.end() || it->on != read)
        return;
    // Answered after the write went out (one request at a time is in
    // flight), and before a later write of the channel did.
    const quint64 confirmed = it->request;
    s.sentSwitches.erase(it);
    emit switchWriteFate(s.deviceKey, channel, writeKindOf(kind), confirmed, SwitchWriteFate::Confirmed);
}

bool ModbusMaster::isParked(const QString &deviceId) const
{
    const DeviceSession *s = sessionForDevice(deviceId);
    return s && s->state == SessionState::Standby;
}

bool ModbusMaster::hasPendingSwitch(const QString &deviceId, int channel, WriteKind kind, bool *requestedOn,
                                    bool *reportedAhead) const
{
    const DeviceSession *s = sessionForDevice(deviceId);
    if (!s)
        return false;
    const auto sameSwitch = [&](RequestKind requestKind, quint16 arg) {
        return isChannelWrite(requestKind) && writeKindOf(requestKind) == kind && arg == quint16(channel);
    };
    // At most one waits per channel and kind; it was asked after the one in flight.
    for (const PendingRequest &queued : s->queue) {
        if (sameSwitch(queued.kind, queued.arg)) {
            if (requestedOn)
                *requestedOn = queued.requestedOn;
            if (reportedAhead)
                *reportedAhead = queued.reportedAhead;
            return true;
        }
    }
    // One stopped in flight answers nothing any more.
    if (sameSwitch(s->inFlightKind, s->inFlightArg) && !s->inFlightAbandoned) {
        if (requestedOn)
            *requestedOn = s->inFlightRequestedOn;
        if (reportedAhead)
            *reportedAhead = true; // no read is answered while it is in flight
        return true;
    }
    return false;
}

void ModbusMaster::queueChannelWrite(const QString &deviceId, int channel, bool on, RequestKind kind,
                                     quint16 coilBase, bool reportedAhead, quint64 request)
{
    DeviceSession *s = sessionForDevice(deviceId);
    // A parked link is no link for a switch: the hub's USB link serves it,
    // and a switch sent on both could reach the hub after a later one.
    const bool isSwitch = isSwitchWrite(kind);
    if (!s || (isSwitch && s->state == SessionState::Standby)) {
        emit writeFailed(deviceId, channel, writeKindOf(kind), on, QString::fromLatin1(WriteFailure::NoSession));
        return;
    }
    // The coils of all channels sit side by side: an index past the hub's
    // channels would switch another channel's coil.
    if (channel < 0 || channel >= s->channelCount) {
        qWarning().noquote() << "[Modbus] 通道超出范围，未写入 device=" << deviceId << "channel=" << channel
                             << "channels=" << s->channelCount;
        emit writeFailed(deviceId, channel, writeKindOf(kind), on,
                         QString::fromLatin1(WriteFailure::InvalidChannel));
        return;
    }
    if (kind == RequestKind::WriteDefaultPower || kind == RequestKind::WriteDefaultData)
        s->settingsReadBackTries = 0; // a new streak of writes that may go unanswered
    // One write of a kind waits unsent for a channel at a time. A caller that
    // switches faster than the hub answers (a flow toggling a channel without
    // a pause) would otherwise grow the queue without bound: the hub would go
    // on switching long after the caller stopped, and a switch-off asked then
    // would wait behind all of it. The hub is to end in the newest state: a
    // write that asks what the waiting one asks is dropped, and the waiting
    // one keeps its place (an interlock's switch-off stays ahead of the
    // switch-on that needs it); a write that asks the opposite replaces it at
    // the back, so writes reach the hub in the order they were last asked for.
    // A switch there and back within one wait therefore reaches the hub as
    // its end state only; the replaced write is reported as such. The write
    // in flight is left alone: it was sent, and a failure of it is its own.
    const auto waiting = std::find_if(s->queue.begin(), s->queue.end(), [&](const PendingRequest &queued) {
        return queued.kind == kind && queued.arg == quint16(channel);
    });
    std::optional<quint64> replaced; // the id of the write replaced
    if (waiting != s->queue.end()) {
        if (waiting->requestedOn == on) {
            // Asked anew, it is shown as asked, also when it was a resend.
            waiting->reportedAhead = waiting->reportedAhead || reportedAhead;
            return;
        }
        replaced = waiting->request;
        s->queue.erase(waiting);
    }
    const QList<StoppedSwitch> stopped =
        isSwitch ? stopSwitchOnOtherLinks(*s, kind, channel) : QList<StoppedSwitch>();
    PendingRequest r;
    r.functionCode = ModbusFunction::WriteSingleCoil;
    r.data = buildWriteSingleCoil(quint16(coilBase + channel), on);
    r.kind = kind;
    r.arg = quint16(channel);
    r.requestedOn = on;
    r.reportedAhead = reportedAhead;
    r.request = request;
    enqueue(*s, r);
    sendNextRequest(s->conn);
    // Last: a listener may call back in. The newer write is queued by now.
    if (replaced)
        emit writeReplaced(deviceId, channel, writeKindOf(kind), !on, *replaced);
    for (const StoppedSwitch &w : stopped)
        emit writeReplaced(w.deviceKey, w.channel, w.kind, w.requestedOn, w.request);
}

QList<ModbusMaster::StoppedSwitch> ModbusMaster::stopSwitchOnOtherLinks(const DeviceSession &s, RequestKind kind,
                                                                        int channel)
{
    // A hub on two links at once: typically a write sent on its network link
    // just before that link was parked, which goes on being retransmitted
    // there. Sent after this switch, it would undo it: the hub would end in
    // the state of the older request.
    QList<StoppedSwitch> stopped;
    if (s.serialNumber.isEmpty())
        return stopped;
    const auto sameSwitch = [&](RequestKind requestKind, quint16 arg) {
        return requestKind == kind && arg == quint16(channel);
    };
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        DeviceSession &other = it.value();
        if (other.conn == s.conn || other.serialNumber != s.serialNumber)
            continue;
        for (const PendingRequest &queued : std::as_const(other.queue)) {
            if (sameSwitch(queued.kind, queued.arg))
                stopped.append({other.deviceKey, channel, writeKindOf(kind), queued.requestedOn, queued.request});
        }
        other.queue.removeIf([&](const PendingRequest &queued) { return sameSwitch(queued.kind, queued.arg); });
        // Not sent again; its reply, should it still come, answers nothing.
        if (sameSwitch(other.inFlightKind, other.inFlightArg) && !other.inFlightAbandoned) {
            other.inFlightAbandoned = true;
            stopped.append({other.deviceKey, channel, writeKindOf(kind), other.inFlightRequestedOn});
        }
    }
    for (const StoppedSwitch &w : std::as_const(stopped)) {
        qInfo().noquote() << "[Modbus] 同一设备的另一链路要求了新的切换，本链路的切换不再发送 device=" << w.deviceKey
                          << "channel=" << w.channel << "kind=" << int(w.kind) << "on=" << w.requestedOn
                          << "newer=" << s.deviceKey;
    }
    return stopped;
}

void ModbusMaster::setSettings(const QString &deviceId, const QString &name, const QString &address,
                               bool interlock, bool keyLock, bool powerSave)
{
    DeviceSession *s = sessionForDevice(deviceId);
    if (!s) {
        reportSettingsFailure(deviceId, QString::fromLatin1(WriteFailure::NoSession));
        return;
    }
    s->settingsReadBackTries = 0; // a new streak of writes that may go unanswered
    // The session takes the new texts only when the hub acknowledges them.
    const QList<quint16> registers =
        encodeRegisterText(name, NameTextBytes) + encodeRegisterText(address, NameTextBytes);
    enqueueRegisterWrite(*s, Names, registers, RequestKind::WriteSettings);
    sendNextRequest(s->conn);

    PendingRequest policies;
    policies.functionCode = ModbusFunction::WriteMultipleCoils;
    policies.data = buildWriteMultipleCoils(CoilPolicies, {interlock, keyLock, powerSave});
    policies.kind = RequestKind::WriteSettings;
    enqueue(*s, policies);
    sendNextRequest(s->conn);
}

void ModbusMaster::handleSettingsWritten(DeviceSession &s)
{
    KeptSettings held = keptSettings(s);
    takeWrittenSettings(held, s.inFlightFunction, s.inFlightData);
    s.name = held.name;
    s.address = held.address;
    s.interlock = held.interlock;
    s.keyLock = held.keyLock;
    s.powerSave = held.powerSave;
    reportSettingsKept(s);
}

void ModbusMaster::takeWrittenSettings(KeptSettings &into, quint8 function, const QByteArray &data)
{
    // The texts go by function 16, the policies by function 15. Past its
    // start and quantity, each write's byte count and values are laid out as
    // the data of a read reply.
    const QByteArray written = data.mid(4);
    QList<quint16> registers;
    QList<bool> policies;
    if (function == ModbusFunction::WriteMultipleRegisters && parseReadRegistersResponse(written, registers)) {
        takeNames(into.name, into.address, registers);
    } else if (function == ModbusFunction::WriteMultipleCoils
               && parseReadBitsResponse(written, PolicyCoilCount, policies)) {
        into.interlock = policies.at(0);
        into.keyLock = policies.at(1);
        into.powerSave = policies.at(2);
    }
}

void ModbusMaster::reportSettingsFailure(const QString &deviceKey, const QString &reason)
{
    qWarning().noquote() << "[Modbus] 设置写入失败 device=" << deviceKey << "reason=" << reason;
    emit settingsWriteFailed(deviceKey, reason);
}

ModbusMaster::KeptSettings ModbusMaster::keptSettings(const DeviceSession &s)
{
    return {s.name, s.address, s.interlock, s.keyLock, s.powerSave};
}

void ModbusMaster::reportSettingsKept(DeviceSession &s)
{
    // A settings write still waiting was asked later: its outcome tells.
    const bool waiting = std::any_of(s.queue.cbegin(), s.queue.cend(), [](const PendingRequest &r) {
        return r.kind == RequestKind::WriteSettings;
    });
    if (!s.settingsFailed || waiting)
        return;
    s.settingsFailed = false;
    // Never read on this link, the session holds blanks, not what the hub
    // holds: the read, once answered, tells that.
    if (s.settingsKnown)
        emitSettingsKept(s.deviceKey, keptSettings(s));
}

void ModbusMaster::emitSettingsKept(const QString &deviceKey, const KeptSettings &kept)
{
    emit settingsKept(deviceKey, kept.name, kept.address, kept.interlock, kept.keyLock, kept.powerSave);
}

void ModbusMaster::setWifiSettings(const QString &deviceId, const QString &ssid, const QString &password,
                                   bool writePassword)
{
    const quintptr conn = connectionForDevice(deviceId);
    DeviceSession *s = conn ? session(conn) : nullptr;
    if (!s || !s->serial) {
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
            if (it->serial && it->deviceKey == deviceId) {
                s = &it.value();
                break;
            }
        }
    }
    qInfo().noquote() << "[Modbus] setWifiSettings device=" << deviceId << "conn=" << conn
                      << "found=" << (s != nullptr) << "serial=" << (s && s->serial);
    // The hub takes Wi-Fi settings over its USB link only.
    if (!s || !s->serial) {
        const char *reason = s ? WriteFailure::NotSerial : WriteFailure::NoSession;
        qWarning().noquote() << "[Modbus] WiFi 写入失败 device=" << deviceId << "reason=" << reason;
        emit wifiWriteFailed(deviceId, QString::fromLatin1(reason));
        return;
    }
    s->wifiWriteFailed = false;
    s->wifiReadBackTries = 0;

    // The password itself never goes to the log.
    qInfo().noquote() << "[Modbus] WiFi 写入 device=" << deviceId << "ssidLen=" << ssid.size()
                      << "writePassword=" << writePassword;
    enqueueRegisterWrite(*s, WifiSsid, encodeRegisterText(firstCharacters(ssid, WifiSsidBytes), WifiSsidBytes),
                         RequestKind::WriteWifi);
    sendNextRequest(s->conn);
    if (writePassword) {
        const QList<quint16> registers =
            encodeRegisterText(firstCharacters(password, WifiPasswordBytes), WifiPasswordBytes);
        enqueueRegisterWrite(*s, WifiPasswordLow, registers.mid(0, WifiChunkCount), RequestKind::WriteWifi);
        sendNextRequest(s->conn);
        enqueueRegisterWrite(*s, WifiPasswordHigh, registers.mid(WifiChunkCount, WifiChunkCount),
                             RequestKind::WriteWifi);
        sendNextRequest(s->conn);
    }
    readWifiSettings(*s);
}

void ModbusMaster::sendCommand(const QString &deviceId, quint16 code)
{
    // Without a session the registry's own command time-out reports the
    // silence; that time-out is the command's one deadline (abandonCommand).
    DeviceSession *s = sessionForDevice(deviceId);
    if (!s)
        return;
    s->statusPolls = 0;
    s->statusPollAt = 0;
    PendingRequest r;
    r.functionCode = ModbusFunction::WriteSingleRegister;
    r.data = buildWriteSingleRegister(Command, code);
    r.kind = RequestKind::WriteCommand;
    r.arg = code;
    enqueue(*s, r);
    sendNextRequest(s->conn);
}

void ModbusMaster::abandonCommand(const QString &deviceId)
{
    DeviceSession *s = sessionForDevice(deviceId);
    if (!s)
        return;
    const auto isCommandRequest = [](RequestKind kind) {
        return kind == RequestKind::WriteCommand || kind == RequestKind::ReadCommandStatus;
    };
    s->statusPollAt = 0;
    s->queue.removeIf([&](const PendingRequest &r) { return isCommandRequest(r.kind); });
    if (isCommandRequest(s->inFlightKind))
        s->inFlightAbandoned = true;
}

void ModbusMaster::handleCommandWritten(quintptr conn, quint16 code)
{
    DeviceSession *s = session(conn);
    s->statusLoopStartedAt = now();
    enqueueRead(*s, RequestKind::ReadCommandStatus, ModbusFunction::ReadHoldingRegisters, CommandStatus, 1, code);
}

void ModbusMaster::handleCommandStatus(quintptr conn, const ModbusPdu &reply, quint16 code)
{
    DeviceSession *s = session(conn);
    QList<quint16> regs;
    if (!parseReadRegistersResponse(reply.data, regs) || regs.isEmpty()) {
        emit commandCompleted(s->deviceKey, code, 2);
        return;
    }
    if (regs[0] != 0) {
        const qint64 id = s->sessionId;
        emit commandCompleted(s->deviceKey, code, regs[0]);
        // A factory reset clears the hub's name, address, policies, defaults
        // and Wi-Fi settings (and its sample rate) without a restart: read it
        // out again, or the console would go on showing the old values and
        // write them back with the next edit of a policy.
        if (code == CommandFactoryReset && regs[0] == CommandSucceeded && liveSession(conn, id))
            startInitialReadout(conn);
        return;
    }
    if (++s->statusPolls >= CommandStatusPolls) {
        emit commandCompleted(s->deviceKey, code, 0);
        return;
    }
    // Read k of the loop goes out k intervals after the command was taken, so
    // that a slow command (a factory reset) gets the whole time-out to finish.
    s->statusPollAt = s->statusLoopStartedAt + qint64(s->statusPolls) * CommandStatusPollIntervalMs;
    s->statusPollCode = code;
}

void ModbusMaster::pollCommandStatus(qint64 t)
{
    QList<quintptr> due;
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
        if (it->statusPollAt != 0 && t >= it->statusPollAt)
            due.append(it.key());
    }
    for (quintptr conn : std::as_const(due)) {
        DeviceSession *s = session(conn);
        if (!s)
            continue;
        s->statusPollAt = 0;
        enqueueRead(*s, RequestKind::ReadCommandStatus, ModbusFunction::ReadHoldingRegisters, CommandStatus, 1,
                    s->statusPollCode);
        sendNextRequest(conn);
    }
}
