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
    connect(m_tcp, &TcpServerTransport::damagedFrameReceived, this, &ModbusMaster::onDamagedFrame);
    connect(m_serial, &SerialDeviceTransport::connectionOpened, this,
            [this](quintptr conn, const QString &peer) { onConnectionOpened(conn, peer, true); });
    connect(m_serial, &SerialDeviceTransport::connectionClosed, this, &ModbusMaster::onConnectionClosed);
    connect(m_serial, &SerialDeviceTransport::frameReceived, this, &ModbusMaster::onFrameReceived);
    connect(m_serial, &SerialDeviceTransport::damagedFrameReceived, this, &ModbusMaster::onDamagedFrame);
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

qint64 ModbusMaster::answerPaceMs(const QString &deviceId) const
{
    const DeviceSession *s = sessionForDevice(deviceId);
    return s && !s->mbap ? std::min<qint64>(s->paceMs, MaxPaceMs) : 0;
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

bool ModbusMaster::speaksForItsKey(const DeviceSession &s) const
{
    return s.announced && !s.deviceKey.isEmpty() && connectionForDevice(s.deviceKey) == s.conn;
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
    s.nextIdentifyAt = s.lastRxAt + RetryLaterMs;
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
        upgradeLinkLost(conn);
        s = liveSession(conn, id);
        if (!s)
            return;
    }
    // Only the link the key is served on takes its hub away with it. Any
    // other link of the key (one that no longer serves it) ends quietly but
    // for the writes lost with it.
    const QString key = s->deviceKey;
    const bool served = speaksForItsKey(*s);
    const QList<DroppedWrite> dropped = discardRequests(*s, true);
    m_sessions.remove(conn);
    if (served)
        m_deviceConnections.remove(key);
    reportDroppedWrites(key, dropped);
    if (served)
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
                               quint16 count, quint16 arg, int progress)
{
    PendingRequest r;
    r.functionCode = function;
    r.data = buildReadRequest(start, count);
    r.kind = kind;
    r.arg = arg;
    r.progress = progress;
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
    if (!s || s->inFlightKind != RequestKind::None)
        return;
    if (s->queue.isEmpty()) {
        s->heldSince = 0;
        return;
    }
    // While the hub still owes answers, a new request could be fed one of
    // them: it waits until the hub has given them all, or has answered
    // nothing for longer than its pace allows. (What a silent hub owes stays
    // owed: it may be frozen with it. A reply is still matched against it
    // first.) A hub that keeps answering what it owes holds it no longer
    // than busyLimitMs: then it goes all the same, and what the hub owes
    // stays owed.
    if (!s->mbap && !s->unanswered.isEmpty()) {
        const qint64 t = now();
        if (s->heldSince == 0)
            s->heldSince = t;
        if (!lineQuiet(*s, t) && t - s->heldSince < busyLimitMs(*s))
            return;
    }
    s->heldSince = 0;
    const PendingRequest r = s->queue.takeFirst();
    ++s->requestNumber;
    s->inFlightKind = r.kind;
    s->inFlightFunction = r.functionCode;
    s->inFlightData = r.data;
    s->inFlightArg = r.arg;
    s->inFlightRequestedOn = r.requestedOn;
    s->inFlightProgress = r.progress;
    s->inFlightRequest = r.request;
    s->sentAt = now();
    s->countedAt = s->sentAt;
    s->retries = 0;
    transmit(*s);
    // A fire-and-forget request leaves nothing in flight: the next one may go.
    if (r.kind == RequestKind::None) {
        sendNextRequest(conn);
        return;
    }
    noteSwitchSent(*s, r);
}

void ModbusMaster::transmit(DeviceSession &s)
{
    const qint64 t = now();
    s.lastTransmitAt = t;
    ++s.transmissionCount;
    s.backlogHeardSinceTransmit = false;
    s.fittingBacklogSinceTransmit = false;
    if (s.mbap) {
        m_lastTransactionId = m_lastTransactionId == 0xFFFF ? 1 : quint16(m_lastTransactionId + 1);
        s.inFlightTransactionId = m_lastTransactionId;
        m_tcp->send(s.conn, buildMbapFrame(s.inFlightTransactionId, Unit, s.inFlightFunction, s.inFlightData));
        return;
    }
    s.unanswered.append({s.requestNumber, s.inFlightKind, s.transmissionCount, t, s.inFlightFunction, s.inFlightData});
    if (s.unanswered.size() > MaxUnansweredKept)
        s.unanswered.removeFirst();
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
        dropped.append(
            {s.inFlightArg, writeKindOf(s.inFlightKind), s.inFlightRequestedOn, s.inFlightRequest, false, {}});
    if (abandonInFlight) {
        settingsDropped = s.inFlightKind == RequestKind::WriteSettings;
        s.inFlightKind = RequestKind::None;
    }
    s.heldSince = 0;
    for (const PendingRequest &r : std::as_const(s.queue)) {
        if (isChannelWrite(r.kind))
            dropped.append({r.arg, writeKindOf(r.kind), r.requestedOn, 0, false, {}});
        settingsDropped = settingsDropped || r.kind == RequestKind::WriteSettings;
    }
    s.queue.clear();
    if (settingsDropped) {
        DroppedWrite settings;
        settings.settings = true;
        if (s.inFlightKind == RequestKind::WriteSettings)
            s.settingsFailed = true; // its outcome tells what the hub holds
        else if (s.settingsKnown)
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
            if (w.sentRequest != 0)
                emit switchWriteFate(deviceKey, w.channel, w.kind, w.sentRequest, SwitchWriteFate::Unconfirmed);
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
        // A stale transaction id answers nothing: as if nothing had come.
        if (!parseMbapFrame(frame, header, pdu) || header.unitId != Unit
            || header.transactionId != s->inFlightTransactionId)
            return;
        if (s->inFlightKind == RequestKind::None || !replyAnswersRequest(s->inFlightFunction, s->inFlightData, pdu))
            return;
        s->identifyAnswered = s->identifyAnswered || s->inFlightKind == RequestKind::Identify;
        noteHubAnswered(*s, t);
        if (!(s = tellIfAnsweringAgain(conn)))
            return;
    } else {
        quint8 unit = 0;
        // A damaged frame or one of another unit is nobody's answer: it
        // leaves everything as it would be without it.
        if (!parseRtuFrame(frame, unit, pdu) || unit != Unit)
            return;
        const bool own = hearOnLine(*s, pdu, t);
        if (!(s = tellIfAnsweringAgain(conn)))
            return;
        if (!own) {
            // A late answer may have been the last the hub owed.
            sendNextRequest(conn);
            return;
        }
    }
    s->lastRxAt = t;
    // Queued ahead of what the reply's listeners may ask for in turn.
    readSettingsBackIfDue(*s);
    readWifiBackIfDue(*s);
    dispatchResponse(conn, pdu);
}

void ModbusMaster::onDamagedFrame(quintptr conn, const QByteArray &bytes)
{
    DeviceSession *s = session(conn);
    if (!s || s->mbap)
        return;
    // A reply spoilt on its way is still the hub's answer to the oldest
    // transmission it owes that it has the shape of: the hub has got past
    // it. The request it belongs to gets nothing from it; if it is the one in
    // flight, its time-out sends it again, and the answer to that is its own,
    // however quick.
    const auto it = std::find_if(s->unanswered.cbegin(), s->unanswered.cend(),
                                 [&](const DeviceSession::Transmission &tx) {
                                     return damagedReplyFits(tx.function, tx.data, bytes);
                                 });
    if (it == s->unanswered.cend())
        return; // nothing the hub owes: noise, or a spoilt answer given up on
    takeAnswer(*s, it - s->unanswered.cbegin(), now(), nullptr);
    if (!tellIfAnsweringAgain(conn))
        return;
    // It may have been the last the hub owed.
    sendNextRequest(conn);
}

void ModbusMaster::dispatchResponse(quintptr conn, const ModbusPdu &reply)
{
    DeviceSession *s = session(conn);
    const qint64 id = s->sessionId;
    const RequestKind kind = s->inFlightKind;
    const quint16 arg = s->inFlightArg;
    const bool requestedOn = s->inFlightRequestedOn;
    s->inFlightKind = RequestKind::None;

    if (std::exchange(s->inFlightAbandoned, false)) {
        // Its outcome belongs to nobody any more, but for whether the hub
        // took a switch that went out.
        noteSwitchEnded(*s, kind, arg, requestedOn, s->inFlightRequest, !reply.exception);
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
            handleWifiChunk(conn, reply, arg, s->inFlightProgress);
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
        case RequestKind::WriteDefaultData: {
            const QString key = s->deviceKey;
            noteSwitchEnded(*s, kind, arg, requestedOn, s->inFlightRequest, true);
            emit writeSucceeded(key, arg, writeKindOf(kind), requestedOn);
            break;
        }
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
        // A USB port that does not identify is closed, and the next scan
        // opens it again; so is a link that refused to. A network hub may
        // answer later than it was waited for: its link is kept and asked
        // again, if it answered the identify at all (see onWatchdog).
        if (s->serial || s->magicMismatches > 0 || !timedOut) {
            failIdentity(conn);
            return;
        }
        s->nextIdentifyAt = now() + RetryLaterMs;
        break;
    case RequestKind::StandbyProbe:
        s->nextProbeAt = now() + RetryLaterMs;
        break;
    case RequestKind::ReadMeasurements:
        emit measurementPollFailed(s->deviceKey);
        break;
    case RequestKind::ReadNames:
    case RequestKind::ReadSettings:
        if (!s->settingsKnown) {
            // Without them nothing of the hub's settings can be edited: they
            // stay due for as long as the link lasts.
            s->settingsReadPauseMs = std::max<qint64>(s->settingsReadPauseMs, RetryLaterMs);
            s->settingsReadAgainAt = now() + s->settingsReadPauseMs;
            qInfo().noquote() << "[Modbus] 设备设置未读到，" << s->settingsReadPauseMs / 1000
                              << "秒后设备应答时重新读取 device=" << s->deviceKey;
            break;
        }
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
        noteSwitchEnded(*s, kind, s->inFlightArg, s->inFlightRequestedOn, s->inFlightRequest, false);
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

// ---- RTU lines ----

bool ModbusMaster::hearOnLine(DeviceSession &s, const ModbusPdu &pdu, qint64 t)
{
    // The hub answers in order: the frame answers the oldest transmission it
    // fits. (One before it that it does not fit went unanswered or its answer
    // was lost; it is let go once the line is quiet.)
    const auto fits = [&](const DeviceSession::Transmission &tx) {
        return replyAnswersRequest(tx.function, tx.data, pdu);
    };
    const auto it = std::find_if(s.unanswered.cbegin(), s.unanswered.cend(), fits);
    // Nothing the hub still owes: stray talk, or an answer given up on. It
    // tells nothing of where the hub has got to, and holds nothing up.
    if (it == s.unanswered.cend())
        return false;
    return takeAnswer(s, it - s.unanswered.cbegin(), t, &pdu);
}

bool ModbusMaster::takeAnswer(DeviceSession &s, qsizetype index, qint64 t, const ModbusPdu *pdu)
{
    const qint64 previousHeardAt = s.lastHeardAt;
    noteHubAnswered(s, t);
    const DeviceSession::Transmission tx = s.unanswered.takeAt(index);
    s.identifyAnswered = s.identifyAnswered || tx.kind == RequestKind::Identify;

    // Time from the transmission, or from the hub's previous word when it
    // was still busy then, to this answer: what the hub took for this one.
    // A hub that thaws and works off what it took in meanwhile counts the
    // stall once, then a run of quick answers that bring the pace down again.
    const qint64 sample = std::min<qint64>(t - std::max(tx.sentAt, previousHeardAt), MaxPaceMs);
    s.paceMs = sample >= s.paceMs ? sample : s.paceMs - (s.paceMs - sample) / 2;

    if (s.inFlightKind == RequestKind::None)
        return false;
    if (tx.request == s.requestNumber)
        return true;
    s.backlogHeardSinceTransmit = true;
    // Had that earlier transmission gone unanswered, this would have been
    // the request's own answer: if the request's answer never comes, it is
    // sent again without counting.
    if (pdu && replyAnswersRequest(s.inFlightFunction, s.inFlightData, *pdu))
        s.fittingBacklogSinceTransmit = true;
    return false;
}

void ModbusMaster::noteHubAnswered(DeviceSession &s, qint64 t)
{
    s.lastHeardAt = t;
    s.heardAfterTransmission = s.transmissionCount;
    s.unansweredSinceHeard = 0;
}

void ModbusMaster::noteTransmissionUnanswered(DeviceSession &s)
{
    // Only a transmission sent since the hub's last answer says it is
    // silent now (the one in flight is the newest).
    if (s.transmissionCount <= s.heardAfterTransmission || s.stoppedAnswering)
        return;
    if (s.unansweredSinceHeard == 0) {
        s.unansweredSinceHeard = s.requestNumber;
        return;
    }
    if (s.unansweredSinceHeard == s.requestNumber)
        return;
    s.stoppedAnswering = true;
    if (speaksForItsKey(s)) {
        qInfo().noquote() << "[Modbus] 设备已停止应答 设备=" << s.deviceKey;
        emit hubAnsweringChanged(s.deviceKey, false);
    }
}

DeviceSession *ModbusMaster::tellIfAnsweringAgain(quintptr conn)
{
    DeviceSession *s = session(conn);
    if (!s || !s->stoppedAnswering || s->unansweredSinceHeard != 0)
        return s;
    s->stoppedAnswering = false;
    if (!speaksForItsKey(*s))
        return s;
    const qint64 id = s->sessionId;
    qInfo().noquote() << "[Modbus] 设备恢复应答 设备=" << s->deviceKey;
    emit hubAnsweringChanged(s->deviceKey, true);
    return liveSession(conn, id);
}

qint64 ModbusMaster::answerWaitMs(const DeviceSession &s) const
{
    if (s.mbap)
        return RequestTimeoutMs;
    return std::clamp<qint64>(s.paceMs + s.paceMs / 2 + PaceMarginMs, RequestTimeoutMs, MaxAnswerWaitMs);
}

qint64 ModbusMaster::quietMs(const DeviceSession &s) const
{
    // Twice the pace: answers to transmissions that went out close together
    // come as close together, so a hub that answers each one late can show a
    // pace of half its real one. The quiet that lets its answers go must
    // outlast the real one.
    return std::clamp<qint64>(2 * s.paceMs + PaceMarginMs, LineQuietMs, MaxAnswerWaitMs);
}

qint64 ModbusMaster::busyLimitMs(const DeviceSession &s) const
{
    return std::max<qint64>(LineBusyLimitMs, 2 * answerWaitMs(s));
}

bool ModbusMaster::lineQuiet(const DeviceSession &s, qint64 t) const
{
    return t - std::max(s.lastHeardAt, s.lastTransmitAt) >= quietMs(s);
}

void ModbusMaster::tendLine(quintptr conn, qint64 t)
{
    DeviceSession *s = session(conn);
    if (!s || s->mbap || s->unanswered.isEmpty())
        return;
    if (!lineQuiet(*s, t)) {
        sendNextRequest(conn); // a request held for too long goes all the same
        return;
    }
    // What went out before the hub's last answer and is still unanswered,
    // the hub has passed by: it answers in order and has had its time. What
    // went out after it stays owed: a hub silent since may be frozen with it.
    // (Talk that answers nothing it owes says nothing of where it has got to.)
    const quint64 request = s->requestNumber;
    bool ownLost = false;
    const qsizetype lost = s->unanswered.removeIf([&](const DeviceSession::Transmission &tx) {
        if (tx.index > s->heardAfterTransmission)
            return false;
        ownLost = ownLost || tx.request == request;
        return true;
    });
    if (lost > 0)
        clearRxBuffer(*s); // what came in before the quiet answers nothing sent from now on
    const bool ownLeft = std::any_of(s->unanswered.cbegin(), s->unanswered.cend(),
                                     [&](const DeviceSession::Transmission &tx) { return tx.request == request; });
    if (s->inFlightKind != RequestKind::None && ownLost && !ownLeft) {
        if (std::exchange(s->inFlightAbandoned, false)) {
            // Nobody waits for it: not sent again.
            const RequestKind kind = std::exchange(s->inFlightKind, RequestKind::None);
            noteSwitchEnded(*s, kind, s->inFlightArg, s->inFlightRequestedOn, s->inFlightRequest, false);
        } else if (s->fittingBacklogSinceTransmit) {
            // Its answer may have gone for an earlier transmission's that
            // was lost: it goes again, a transmission that uses up none of
            // its three. Otherwise the hub just did not answer it, and its
            // time-out sends it again as it would have. This happens once
            // at most: what the hub owed before is let go by now, so from
            // here on every answer that fits the request is its own. (And by
            // busyLimitMs after its counted transmission, the time-out,
            // which the watchdog runs first, has sent it again or given it up.)
            s->sentAt = t;
            transmit(*s);
            return;
        }
    }
    sendNextRequest(conn);
}

// ---- Time-outs ----

void ModbusMaster::handleRequestTimeout(quintptr conn)
{
    DeviceSession *s = session(conn);
    if (!s)
        return;
    const qint64 t = now();
    // A hub that answered an earlier request since the last transmission is
    // working off what it owes, and answers this one after it: sending it
    // again would only lengthen that backlog. It waits, without using up a
    // transmission, unless the hub never gets to it.
    if (!s->mbap && s->backlogHeardSinceTransmit && !s->inFlightAbandoned && t - s->countedAt < busyLimitMs(*s))
        return;
    {
        const qint64 id = s->sessionId;
        noteTransmissionUnanswered(*s);
        if (!(s = liveSession(conn, id)))
            return;
    }
    clearRxBuffer(*s);
    const RequestKind kind = s->inFlightKind;
    if (isFirmwareRequest(kind)) {
        handleFirmwareTimeout(conn, kind);
        return;
    }
    if (s->inFlightAbandoned) {
        // Nobody waits for its outcome: not sent again, not reported (but
        // that the hub never took it).
        s->inFlightAbandoned = false;
        s->inFlightKind = RequestKind::None;
        noteSwitchEnded(*s, kind, s->inFlightArg, s->inFlightRequestedOn, s->inFlightRequest, false);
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
        if (it->inFlightKind != RequestKind::None && t - it->sentAt >= answerWaitMs(*it))
            timedOut.append(it.key());
    }
    for (quintptr conn : std::as_const(timedOut))
        handleRequestTimeout(conn);

    QList<quintptr> owing;
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
        if (!it->unanswered.isEmpty())
            owing.append(it.key());
    }
    for (quintptr conn : std::as_const(owing))
        tendLine(conn, t);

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
        if (s->state == SessionState::Unidentified && t >= s->nextIdentifyAt) {
            // A peer that has answered none of its identify's transmissions
            // since it was last asked is let go: anyone can connect, a link
            // kept for nothing holds a place another hub needs, and a hub
            // connects again by itself. One that answered, however late, is
            // asked again: by now its pace is known.
            if (!s->identifyAnswered) {
                failIdentity(conn);
                continue;
            }
            enqueueIdentify(*s);
            s->nextIdentifyAt = t + RetryLaterMs;
            sendNextRequest(conn);
        } else if (s->state == SessionState::Standby && t >= s->nextProbeAt) {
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
