#include "ModbusMaster.h"

#include "HubRegisterMap.h"
#include "ReplyMatch.h"
#include "SerialDeviceTransport.h"
#include "SteadyClock.h"
#include "TcpServerTransport.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>
#include <utility>

using namespace HubRegisterMap;

ModbusMaster::ModbusMaster(QObject *parent, Clock clock)
    : QObject(parent)
    , m_clock(std::move(clock))
{
    qRegisterMetaType<Device>("Device");
    qRegisterMetaType<StatusMirror>("StatusMirror");
    qRegisterMetaType<WriteKind>("WriteKind");
    qRegisterMetaType<FirmwarePackage>("FirmwarePackage");

    m_tcp = new TcpServerTransport(this);
    m_serial = new SerialDeviceTransport(this);

    connect(m_tcp, &TcpServerTransport::connectionOpened, this,
            [this](quintptr conn, const QString &peer) { onConnectionOpened(conn, peer, false); });
    connect(m_tcp, &TcpServerTransport::connectionClosed, this, &ModbusMaster::onConnectionClosed);
    connect(m_tcp, &TcpServerTransport::frameReceived, this, &ModbusMaster::onFrameReceived);
    connect(m_serial, &SerialDeviceTransport::connectionOpened, this,
            [this](quintptr conn, const QString &peer) { onConnectionOpened(conn, peer, true); });
    connect(m_serial, &SerialDeviceTransport::connectionClosed, this, &ModbusMaster::onConnectionClosed);
    connect(m_serial, &SerialDeviceTransport::frameReceived, this, &ModbusMaster::onFrameReceived);
    connect(m_serial, &SerialDeviceTransport::portOpenFailed, this, &ModbusMaster::serialPortOpenFailed);
    connect(m_serial, &SerialDeviceTransport::stalledChanged, this, &ModbusMaster::serialTransportStalled);

    m_watchdog = new QTimer(this);
    m_watchdog->setObjectName(QStringLiteral("watchdogTimer"));
    m_watchdog->setInterval(WatchdogIntervalMs);
    connect(m_watchdog, &QTimer::timeout, this, &ModbusMaster::onWatchdog);
    m_watchdog->start();

    // Precise: at 100 Hz a coarse timer's 5 % slack would cost polls.
    m_pollTimer = new QTimer(this);
    m_pollTimer->setObjectName(QStringLiteral("pollTimer"));
    m_pollTimer->setTimerType(Qt::PreciseTimer);
    m_pollTimer->setInterval(1000 / m_sampleRate);
    connect(m_pollTimer, &QTimer::timeout, this, &ModbusMaster::onPoll);
    m_pollTimer->start();
}

ModbusMaster::~ModbusMaster()
{
    // The links close their connections as they go; nobody is left to hear it.
    m_tcp->disconnect(this);
    m_serial->disconnect(this);
}

qint64 ModbusMaster::now() const
{
    // Monotonic: a change of the wall clock must neither fire nor freeze time-outs.
    return m_clock ? m_clock() : steadyNowMs();
}

void ModbusMaster::start()
{
    m_serial->start();
}

bool ModbusMaster::isTcpListening() const
{
    return m_tcp->isListening();
}

bool ModbusMaster::hasSession(const QString &deviceId) const
{
    return sessionForDevice(deviceId) != nullptr;
}

bool ModbusMaster::isUpgrading(const QString &deviceId) const
{
    const DeviceSession *s = sessionForDevice(deviceId);
    return s && s->upgrading;
}

void ModbusMaster::setSampleRate(int hz)
{
    m_sampleRate = std::clamp(hz, MinSampleRateHz, MaxSampleRateHz);
    m_pollTimer->setInterval(1000 / m_sampleRate);
    const QList<quintptr> handles = m_sessions.keys();
    for (quintptr conn : handles) {
        DeviceSession *s = session(conn);
        if (!s || !s->identified())
            continue;
        enqueueSampleRateWrite(*s);
        sendNextRequest(conn);
    }
}

void ModbusMaster::setTcpFraming(bool mbap)
{
    m_tcpMbap = mbap;
    m_tcp->setRtuFraming(!mbap);
    qInfo().noquote() << "[Modbus] TCP 成帧方式 ="
                      << (mbap ? QStringLiteral("MBAP（Modbus TCP 兼容）")
                               : QStringLiteral("RTU over TCP（透传）"));
}

void ModbusMaster::setSerialPortOverride(const QString &name)
{
    m_serial->setPortOverride(name);
}

bool ModbusMaster::startTcpServer(quint16 port)
{
    return m_tcp->listen(port);
}

void ModbusMaster::stopTcpServer()
{
    m_tcp->stop();
}

// ---- Sessions ----

DeviceSession *ModbusMaster::session(quintptr conn)
{
    const auto it = m_sessions.find(conn);
    return it == m_sessions.end() ? nullptr : &it.value();
}

DeviceSession *ModbusMaster::liveSession(quintptr conn, qint64 sessionId)
{
    DeviceSession *s = session(conn);
    return s && s->sessionId == sessionId ? s : nullptr;
}

quintptr ModbusMaster::connectionForDevice(const QString &deviceKey) const
{
    return m_deviceConnections.value(deviceKey, 0);
}

DeviceSession *ModbusMaster::sessionForDevice(const QString &deviceKey)
{
    const quintptr conn = connectionForDevice(deviceKey);
    return conn ? session(conn) : nullptr;
}

const DeviceSession *ModbusMaster::sessionForDevice(const QString &deviceKey) const
{
    const auto it = m_sessions.constFind(connectionForDevice(deviceKey));
    return it == m_sessions.cend() ? nullptr : &it.value();
}

QString ModbusMaster::sessionLabel(const DeviceSession &s) const
{
    return s.identified() ? s.deviceKey : s.peerAddress;
}

void ModbusMaster::onConnectionOpened(quintptr conn, const QString &peerAddress, bool serial)
{
    if (!serial) {
        // Anyone on the network can connect: only so many links wait for
        // their identification at a time.
        int waiting = 0;
        for (const DeviceSession &other : std::as_const(m_sessions))
            waiting += !other.serial && other.state == SessionState::Unidentified ? 1 : 0;
        if (waiting >= MaxUnidentifiedNetworkLinks) {
            qWarning().noquote() << "[Modbus] 待识别的网络连接已达上限" << MaxUnidentifiedNetworkLinks
                                 << "，关闭新连接" << peerAddress;
            m_tcp->disconnectClient(conn);
            return;
        }
    }
    DeviceSession s;
    s.conn = conn;
    s.sessionId = ++m_sessionCounter;
    s.serial = serial;
    s.mbap = !serial && m_tcpMbap;
    s.lastRxAt = now();
    s.peerAddress = peerAddress;
    m_sessions.insert(conn, s);
    enqueueIdentify(m_sessions[conn]);
    sendNextRequest(conn);
}

void ModbusMaster::onConnectionClosed(quintptr conn)
{
    DeviceSession *s = session(conn);
    if (!s)
        return;
    const qint64 id = s->sessionId;
    if (s->upgrading && !s->awaitingReconnect) {
        failUpgrade(conn, tr("升级过程中连接断开"));
        s = liveSession(conn, id);
        if (!s)
            return;
    }
    const QString key = s->deviceKey;
    const bool announced = s->announced;
    const QList<DroppedWrite> dropped = discardRequests(*s, true);
    m_sessions.remove(conn);
    if (announced && !key.isEmpty())
        m_deviceConnections.remove(key);
    reportDroppedWrites(key, dropped);
    if (announced && !key.isEmpty())
        emit deviceGone(key);
}

void ModbusMaster::closeLink(const DeviceSession &s)
{
    if (s.serial)
        m_serial->closeConnection(s.conn);
    else
        m_tcp->disconnectClient(s.conn);
}

void ModbusMaster::clearRxBuffer(const DeviceSession &s)
{
    if (s.serial)
        m_serial->resetConnection(s.conn);
    else
        m_tcp->clearRxBuffers(s.conn);
}

void ModbusMaster::failIdentity(quintptr conn)
{
    DeviceSession *s = session(conn);
    if (!s)
        return;
    qInfo().noquote() << "[Modbus] 身份校验失败，关闭连接" << s->peerAddress;
    const qint64 id = s->sessionId;
    if (s->upgrading && !s->awaitingReconnect) {
        failUpgrade(conn, tr("升级过程中设备校验失败"));
        s = liveSession(conn, id);
        if (!s)
            return;
    }
    const DeviceSession closed = *s;
    const QList<DroppedWrite> dropped = discardRequests(*s, true);
    m_sessions.remove(conn);
    reportDroppedWrites(closed.deviceKey, dropped);
    // The link's connectionClosed then finds no session.
    closeLink(closed);
}

// ---- Queue ----

void ModbusMaster::enqueue(DeviceSession &s, const PendingRequest &request)
{
    s.queue.append(request);
}

void ModbusMaster::enqueueRead(DeviceSession &s, RequestKind kind, quint8 function, quint16 start,
                               quint16 count, quint16 arg)
{
    PendingRequest r;
    r.functionCode = function;
    r.data = buildReadRequest(start, count);
    r.kind = kind;
    r.arg = arg;
    enqueue(s, r);
}

void ModbusMaster::enqueueRegisterWrite(DeviceSession &s, quint16 start, const QList<quint16> &registers,
                                        RequestKind kind, int progress)
{
    PendingRequest r;
    r.functionCode = ModbusFunction::WriteMultipleRegisters;
    r.data = buildWriteMultipleRegisters(start, registers);
    r.kind = kind;
    r.progress = progress;
    enqueue(s, r);
}

void ModbusMaster::enqueueSampleRateWrite(DeviceSession &s)
{
    PendingRequest r;
    r.functionCode = ModbusFunction::WriteSingleRegister;
    r.data = buildWriteSingleRegister(SampleRate, quint16(m_sampleRate));
    r.kind = RequestKind::WriteSampleRate;
    enqueue(s, r);
}

void ModbusMaster::sendNextRequest(quintptr conn)
{
    DeviceSession *s = session(conn);
    if (!s || s->inFlightKind != RequestKind::None || s->queue.isEmpty())
        return;
    if (s->lineUnsettled) {
        // A hub heard since a time-out may be working off what it still
        // owes: a request sent into that could be fed one of those answers.
        // It waits for the line to go quiet, unless the line stays busy too
        // long. A hub that has been silent since is not talking: the line is
        // quiet, but what it may still answer is not this request's.
        if (s->heardSinceUnsettled && now() - s->sentAt < LineBusyLimitMs)
            return;
        s->unansweredAreOwn = false;
    }
    const PendingRequest r = s->queue.takeFirst();
    s->inFlightKind = r.kind;
    s->inFlightFunction = r.functionCode;
    s->inFlightData = r.data;
    s->inFlightArg = r.arg;
    s->inFlightRequestedOn = r.requestedOn;
    s->inFlightProgress = r.progress;
    s->sentAt = now();
    s->countedAt = s->sentAt;
    s->retries = 0;
    transmit(*s);
    // A fire-and-forget request leaves nothing in flight: the next one may go.
    if (r.kind == RequestKind::None)
        sendNextRequest(conn);
}

void ModbusMaster::transmit(DeviceSession &s)
{
    s.heardSinceTransmit = false;
    if (s.mbap) {
        m_lastTransactionId = m_lastTransactionId == 0xFFFF ? 1 : quint16(m_lastTransactionId + 1);
        s.inFlightTransactionId = m_lastTransactionId;
        m_tcp->send(s.conn, buildMbapFrame(s.inFlightTransactionId, Unit, s.inFlightFunction, s.inFlightData));
        return;
    }
    const QByteArray frame = buildRtuFrame(Unit, s.inFlightFunction, s.inFlightData);
    if (s.serial)
        m_serial->send(s.conn, frame);
    else
        m_tcp->send(s.conn, frame);
}

QList<ModbusMaster::DroppedWrite> ModbusMaster::discardRequests(DeviceSession &s, bool abandonInFlight)
{
    QList<DroppedWrite> dropped;
    bool settingsDropped = false;
    if (abandonInFlight && isChannelWrite(s.inFlightKind))
        dropped.append({s.inFlightArg, writeKindOf(s.inFlightKind), s.inFlightRequestedOn, false, {}});
    if (abandonInFlight) {
        settingsDropped = s.inFlightKind == RequestKind::WriteSettings;
        s.inFlightKind = RequestKind::None;
    }
    for (const PendingRequest &r : std::as_const(s.queue)) {
        if (isChannelWrite(r.kind))
            dropped.append({r.arg, writeKindOf(r.kind), r.requestedOn, false, {}});
        settingsDropped = settingsDropped || r.kind == RequestKind::WriteSettings;
    }
    s.queue.clear();
    if (settingsDropped) {
        DroppedWrite settings;
        settings.settings = true;
        if (s.inFlightKind == RequestKind::WriteSettings)
            s.settingsFailed = true; // its outcome tells what the hub holds
        else
            settings.kept = keptSettings(s);
        dropped.append(settings);
    }
    return dropped;
}

void ModbusMaster::reportDroppedWrites(const QString &deviceKey, const QList<DroppedWrite> &dropped)
{
    if (deviceKey.isEmpty())
        return;
    for (const DroppedWrite &w : dropped) {
        if (!w.settings) {
            emit writeFailed(deviceKey, w.channel, w.kind, w.requestedOn, QString::fromLatin1(WriteFailure::Dropped));
            continue;
        }
        reportSettingsFailure(deviceKey, QString::fromLatin1(WriteFailure::Dropped));
        if (w.kept)
            emitSettingsKept(deviceKey, *w.kept);
    }
}

// ---- Replies ----

void ModbusMaster::onFrameReceived(quintptr conn, const QByteArray &frame)
{
    DeviceSession *s = session(conn);
    if (!s)
        return;
    const qint64 t = now();
    ModbusPdu pdu;
    if (s->mbap) {
        MbapHeader header;
        if (!parseMbapFrame(frame, header, pdu) || header.unitId != Unit
            || header.transactionId != s->inFlightTransactionId)
            return;
    } else {
        quint8 unit = 0;
        if (!parseRtuFrame(frame, unit, pdu) || unit != Unit)
            return;
        // What the hub says, matched or not: a damaged frame or one of
        // another unit is no answer of the hub's, late or not, and leaves a
        // request's time-out as it would be without it.
        s->lastHeardAt = t;
        s->heardSinceTransmit = true;
        s->heardSinceUnsettled = s->heardSinceUnsettled || s->lineUnsettled;
    }
    if (s->inFlightKind == RequestKind::None)
        return;
    if (!replyAnswersRequest(s->inFlightFunction, s->inFlightData, pdu))
        return;
    if (s->lineUnsettled) {
        // After a time-out a matching reply may be a late answer to another
        // request; it is dropped, and the request goes again once the line
        // has settled. When every unanswered transmission is this request's
        // own, the reply is its answer, whichever transmission it answers;
        // the hub still answers the others, so the line stays unsettled.
        if (!s->unansweredAreOwn)
            return;
        s->unansweredAreOwn = false;
    }
    s->lastRxAt = t;
    // Queued ahead of what the reply's listeners may ask for in turn.
    readSettingsBackIfDue(*s);
    readWifiBackIfDue(*s);
    dispatchResponse(conn, pdu);
}

void ModbusMaster::dispatchResponse(quintptr conn, const ModbusPdu &reply)
{
    DeviceSession *s = session(conn);
    const qint64 id = s->sessionId;
    const RequestKind kind = s->inFlightKind;
    const quint16 arg = s->inFlightArg;
    s->inFlightKind = RequestKind::None;

    if (std::exchange(s->inFlightAbandoned, false)) {
        // Its outcome belongs to nobody any more.
    } else if (isFirmwareRequest(kind)) {
        handleFirmwareReply(conn, kind, reply, s->inFlightProgress);
    } else if (reply.exception) {
        const quint8 code = exceptionCode(reply.data);
        qInfo().noquote() << "[Modbus] 异常响应 kind=" << int(kind) << " ex=" << int(code) << " 设备="
                          << sessionLabel(*s);
        handleRequestFailed(conn, kind, false);
    } else {
        switch (kind) {
        case RequestKind::Identify:
            handleIdentity(conn, reply);
            break;
        case RequestKind::StandbyProbe:
            handleStandbyProbe(conn);
            break;
        case RequestKind::ReadNames:
            handleNames(*s, reply);
            break;
        case RequestKind::ReadSettings:
            handleSettings(conn, reply);
            break;
        case RequestKind::ReadSwitches:
            handleSwitches(conn, reply);
            break;
        case RequestKind::ReadWifiChunk:
            handleWifiChunk(conn, reply, arg);
            break;
        case RequestKind::ReadMeasurements:
            handleMeasurements(conn, reply);
            break;
        case RequestKind::WriteSettings:
            handleSettingsWritten(*s);
            break;
        case RequestKind::WriteCommand:
            handleCommandWritten(conn, arg);
            break;
        case RequestKind::ReadCommandStatus:
            handleCommandStatus(conn, reply, arg);
            break;
        case RequestKind::WritePower:
        case RequestKind::WriteDataLine:
        case RequestKind::WriteDefaultPower:
        case RequestKind::WriteDefaultData:
            emit writeSucceeded(s->deviceKey, arg, writeKindOf(kind), s->inFlightRequestedOn);
            break;
        default:
            break;
        }
    }
    // A handler may have closed the link (a refused identity, a signal that
    // re-entered the master).
    if (liveSession(conn, id))
        sendNextRequest(conn);
}

void ModbusMaster::handleRequestFailed(quintptr conn, RequestKind kind, bool timedOut)
{
    DeviceSession *s = session(conn);
    const char *reason = timedOut ? WriteFailure::Timeout : WriteFailure::Exception;
    // A read-back after an unanswered write: refused, asking again would only
    // be refused again; unanswered, it is asked again when the hub next
    // answers, until its tries are spent.
    const auto settleReadBack = [&](bool &due, int tries, const char *logPrefix) {
        if (!due || (timedOut && tries < MaxReadBackTries))
            return;
        due = false;
        if (timedOut)
            qWarning().noquote() << logPrefix << tries << "次均未获应答，放弃读取 device=" << s->deviceKey;
    };
    switch (kind) {
    case RequestKind::Identify:
        // What does not identify is let go, on the network as on USB: a hub
        // connects again by itself, and a peer that never answers holds no
        // socket.
        failIdentity(conn);
        return;
    case RequestKind::StandbyProbe:
        s->nextProbeAt = now() + RetryLaterMs;
        break;
    case RequestKind::ReadMeasurements:
        emit measurementPollFailed(s->deviceKey);
        break;
    case RequestKind::ReadSettings:
        settleReadBack(s->settingsReadBackDue, s->settingsReadBackTries, "[Modbus] 重新读取设置");
        break;
    case RequestKind::ReadCommandStatus:
        // A refused status read counts as a failed command, one never
        // answered as a command that did not finish.
        emit commandCompleted(s->deviceKey, s->inFlightArg, timedOut ? 0 : 2);
        break;
    case RequestKind::ReadWifiChunk:
    case RequestKind::WriteWifi:
        if (timedOut)
            qWarning().noquote() << "[Modbus] WiFi 请求超时 kind=" << int(kind) << "device=" << s->deviceKey;
        if (kind == RequestKind::ReadWifiChunk)
            settleReadBack(s->wifiReadBackDue, s->wifiReadBackTries, "[Modbus] 重新读取 WiFi 配置");
        else if (timedOut)
            s->wifiReadBackDue = true;
        // One report per save, however many of its writes fail; the
        // read-back still shows what the hub holds.
        if (kind == RequestKind::WriteWifi && !std::exchange(s->wifiWriteFailed, true))
            emit wifiWriteFailed(s->deviceKey, QString::fromLatin1(reason));
        break;
    case RequestKind::WritePower:
    case RequestKind::WriteDataLine:
    case RequestKind::WriteDefaultPower:
    case RequestKind::WriteDefaultData:
        if (timedOut && (kind == RequestKind::WriteDefaultPower || kind == RequestKind::WriteDefaultData))
            s->settingsReadBackDue = true;
        emit writeFailed(s->deviceKey, s->inFlightArg, writeKindOf(kind), s->inFlightRequestedOn,
                         QString::fromLatin1(reason));
        break;
    case RequestKind::WriteSettings: {
        s->settingsFailed = true;
        s->settingsReadBackDue = s->settingsReadBackDue || timedOut;
        const qint64 id = s->sessionId;
        reportSettingsFailure(s->deviceKey, QString::fromLatin1(reason));
        if (DeviceSession *live = liveSession(conn, id))
            reportSettingsKept(*live);
        break;
    }
    default:
        break;
    }
}

// ---- Time-outs ----

void ModbusMaster::handleRequestTimeout(quintptr conn)
{
    DeviceSession *s = session(conn);
    if (!s)
        return;
    const qint64 t = now();
    if (!s->mbap) {
        // The hub may still answer what went unanswered.
        if (!s->lineUnsettled) {
            s->lineUnsettled = true;
            s->unansweredAreOwn = true;
            s->heardSinceUnsettled = s->heardSinceTransmit;
        }
        // Nothing heard since the last transmission counts as quiet already:
        // the request goes again at once. A hub that is talking is not
        // talked into: the request goes again once the line has settled,
        // without using up a transmission.
        if (s->heardSinceTransmit && !s->inFlightAbandoned && t - s->countedAt < LineBusyLimitMs)
            return;
    }
    clearRxBuffer(*s);
    const RequestKind kind = s->inFlightKind;
    if (isFirmwareRequest(kind)) {
        handleFirmwareTimeout(conn, kind);
        return;
    }
    if (s->inFlightAbandoned) {
        // Nobody waits for its outcome: not sent again, not reported.
        s->inFlightAbandoned = false;
        s->inFlightKind = RequestKind::None;
        sendNextRequest(conn);
        return;
    }
    if (s->retries < MaxRetries) {
        ++s->retries;
        s->sentAt = t;
        s->countedAt = t;
        transmit(*s);
        return;
    }

    const qint64 id = s->sessionId;
    s->inFlightKind = RequestKind::None;
    handleRequestFailed(conn, kind, true);
    if (liveSession(conn, id))
        sendNextRequest(conn);
}

void ModbusMaster::tendUnsettledLine(quintptr conn, qint64 t)
{
    DeviceSession *s = session(conn);
    if (!s || !s->lineUnsettled)
        return;
    if (s->heardSinceUnsettled && t - s->lastHeardAt >= LineQuietMs && t - s->sentAt >= LineQuietMs) {
        settleLine(conn);
        return;
    }
    // A request held on a line that stays busy goes once it has waited long enough.
    sendNextRequest(conn);
}

void ModbusMaster::settleLine(quintptr conn)
{
    DeviceSession *s = session(conn);
    // What came in before the quiet is no answer to what goes out now.
    clearRxBuffer(*s);
    s->lineUnsettled = false;
    s->heardSinceUnsettled = false;
    s->unansweredAreOwn = false;
    if (std::exchange(s->inFlightAbandoned, false))
        s->inFlightKind = RequestKind::None; // nobody waits for it: not sent again
    if (s->inFlightKind == RequestKind::None) {
        sendNextRequest(conn);
        return;
    }
    // Its answer, if the hub gave one, was dropped: it goes again, a fresh
    // transmission on a quiet line that uses up none of its three.
    s->sentAt = now();
    transmit(*s);
}

void ModbusMaster::dropSilentLink(quintptr conn)
{
    DeviceSession *s = session(conn);
    if (!s)
        return;
    qWarning().noquote() << "[Modbus] 会话静默超时，按断开处理" << s->deviceKey;
    const qint64 id = s->sessionId;
    m_tcp->disconnectClient(conn);
    // The socket may have reported its disconnection inside that call.
    if (liveSession(conn, id))
        onConnectionClosed(conn);
}

// ---- Watchdog and poll ----

void ModbusMaster::onWatchdog()
{
    const qint64 t = now();

    expireUpgradeConfirmations(t);

    QList<quintptr> timedOut;
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
        if (it->inFlightKind != RequestKind::None && t - it->sentAt >= RequestTimeoutMs)
            timedOut.append(it.key());
    }
    for (quintptr conn : std::as_const(timedOut))
        handleRequestTimeout(conn);

    QList<quintptr> unsettled;
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
        if (it->lineUnsettled)
            unsettled.append(it.key());
    }
    for (quintptr conn : std::as_const(unsettled))
        tendUnsettledLine(conn, t);

    QList<quintptr> silent;
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
        if (!it->serial && it->state == SessionState::Active && it->inFlightKind != RequestKind::None
            && t - it->lastRxAt >= SilentLinkTimeoutMs)
            silent.append(it.key());
    }
    for (quintptr conn : std::as_const(silent))
        dropSilentLink(conn);

    pollCommandStatus(t);

    const QList<quintptr> handles = m_sessions.keys();
    for (quintptr conn : handles) {
        DeviceSession *s = session(conn);
        if (!s || s->serial || s->inFlightKind != RequestKind::None || !s->queue.isEmpty())
            continue;
        if (s->state == SessionState::Standby && t >= s->nextProbeAt) {
            enqueueRead(*s, RequestKind::StandbyProbe, ModbusFunction::ReadHoldingRegisters, Identity, 1);
            s->nextProbeAt = t + RetryLaterMs;
            sendNextRequest(conn);
        }
    }
}

void ModbusMaster::onPoll()
{
    // A busy session skips the tick; ticks are not made up.
    QList<quintptr> idle;
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
        if (it->state == SessionState::Active && !it->upgrading
            && it->inFlightKind == RequestKind::None && it->queue.isEmpty())
            idle.append(it.key());
    }
    for (quintptr conn : std::as_const(idle)) {
        DeviceSession *s = session(conn);
        if (!s)
            continue;
        enqueueRead(*s, RequestKind::ReadMeasurements, ModbusFunction::ReadHoldingRegisters, Measurement,
                    MeasurementCount);
        sendNextRequest(conn);
    }
}
