// Firmware upgrade over a hub's session: header, 240-byte chunks, commit, and
// the confirmation when the hub comes back after its restart.

#include "ModbusMaster.h"

#include "FirmwareRegisters.h"
#include "HubRegisterMap.h"

#include <QDebug>

using namespace HubRegisterMap;

// Runs an upgrade as a series of register writes queued together at the start, after which replies
// and time-outs move it on. An exception reply, or a time-out before the commit, ends it as
// failed. A commit that is answered or times out puts the session into awaitingReconnect, with
// upgrading still set so that a second start is refused. The result then hangs on an entry in
// m_pendingConfirmations, keyed by serial number so that it can outlast the session: a later
// identification with that serial number compares versions, or the deadline passes and the upgrade
// is reported as unconfirmed.
void ModbusMaster::startFirmwareUpgrade(const QString &deviceId, const FirmwarePackage &package)
{
    DeviceSession *s = sessionForDevice(deviceId);
    if (!s) {
        emit firmwareUpgradeFinished(deviceId, false, tr("设备会话不存在"));
        return;
    }
    if (s->state != SessionState::Active) {
        emit firmwareUpgradeFinished(deviceId, false, tr("设备未就绪"));
        return;
    }
    if (s->upgrading) {
        emit firmwareUpgradeFinished(deviceId, false, tr("已有固件升级进行中"));
        return;
    }
    if (package.image.isEmpty()) {
        emit firmwareUpgradeFinished(deviceId, false, tr("固件包为空"));
        return;
    }

    const int total = int(package.image.size());
    s->upgrading = true;
    s->awaitingReconnect = false;
    s->upgradeTotal = total;
    s->expectedVersion = package.version;
    // A request already in flight still completes.
    const QList<DroppedWrite> dropped = discardRequests(*s, false);

    // Both 32-bit values go out low word first: a length of 100000 (0x000186A0) is written as
    // 0x86A0, 0x0001.
    const quint32 length = package.imageLength;
    const quint32 crc = package.imageCrc;
    enqueueRegisterWrite(*s, FirmwareLength, {quint16(length & 0xFFFF), quint16(length >> 16)},
                         RequestKind::FirmwareHeader);
    enqueueRegisterWrite(*s, FirmwareCrc, {quint16(crc & 0xFFFF), quint16(crc >> 16)}, RequestKind::FirmwareHeader);
    enqueueRegisterWrite(*s, FirmwareVersion, encodeVersionRegisters(package.version), RequestKind::FirmwareHeader);
    enqueueRegisterWrite(*s, FirmwareControl, {FirmwareBegin}, RequestKind::FirmwareHeader);
    // Each chunk carries the byte count reached once it is acknowledged, capped at the image size:
    // 500 bytes in 240-byte chunks give offsets 0, 240 and 480 with progress 240, 480 and 500.
    for (int offset = 0; offset < total; offset += FirmwareChunkBytes) {
        enqueueRegisterWrite(*s, FirmwareChunk, firmwareChunkRegisters(package.image, offset),
                             RequestKind::FirmwareChunk, qMin(offset + FirmwareChunkBytes, total));
    }
    enqueueRegisterWrite(*s, FirmwareControl, {FirmwareCommit}, RequestKind::FirmwareCommit, total);

    // Copied because the signals below may run listeners that end the session. The id also tells
    // this session from a later one on the same connection.
    const quintptr conn = s->conn;
    const qint64 id = s->sessionId;
    reportDroppedWrites(s->deviceKey, dropped);
    emit firmwareUpgradeProgress(deviceId, 0, uint(total));
    if (liveSession(conn, id))
        sendNextRequest(conn);
}

void ModbusMaster::cancelFirmwareUpgrade(const QString &deviceId)
{
    // Once the commit counts as done there is nothing left to cancel, so the call returns without
    // a signal.
    DeviceSession *s = sessionForDevice(deviceId);
    if (!s || !s->upgrading || s->awaitingReconnect)
        return;
    // The request in flight is abandoned: a late reply to it is dropped.
    const QList<DroppedWrite> dropped = discardRequests(*s, true);
    s->upgrading = false;
    if (!s->serialNumber.isEmpty())
        m_pendingConfirmations.remove(s->serialNumber);

    // Transmitted once, never awaited, never retried.
    enqueueRegisterWrite(*s, FirmwareControl, {FirmwareAbort}, RequestKind::None);
    // The abort is handed over before any listener hears of the cancellation and can queue writes
    // of its own.
    sendNextRequest(s->conn);

    const QString key = s->deviceKey;
    emit firmwareUpgradeFinished(deviceId, false, tr("固件升级已取消"));
    reportDroppedWrites(key, dropped);
}

// Header replies need only be free of an exception; progress moves on acknowledged chunks alone.
// The session must exist, as it is used without a null check.
void ModbusMaster::handleFirmwareReply(quintptr conn, RequestKind kind, const ModbusPdu &reply, int progress)
{
    if (reply.exception) {
        // The code is padded to two hex digits, so exception 2 reads 0x02.
        failUpgrade(conn, tr("设备拒绝固件升级请求（异常 0x%1）")
                              .arg(uint(exceptionCode(reply.data)), 2, 16, QLatin1Char('0')));
        return;
    }
    const DeviceSession *s = session(conn);
    switch (kind) {
    case RequestKind::FirmwareChunk:
        emit firmwareUpgradeProgress(s->deviceKey, uint(progress), uint(s->upgradeTotal));
        break;
    case RequestKind::FirmwareCommit:
        commitDone(conn);
        break;
    default:
        break;
    }
}

void ModbusMaster::handleFirmwareTimeout(quintptr conn, RequestKind kind)
{
    DeviceSession *s = session(conn);
    // Cleared first, so that neither path below still sees the timed-out request as in flight.
    s->inFlightKind = RequestKind::None;
    if (kind == RequestKind::FirmwareCommit) {
        // The hub may restart before it answers the commit.
        const qint64 id = s->sessionId;
        commitDone(conn);
        if (liveSession(conn, id))
            sendNextRequest(conn);
        return;
    }
    failUpgrade(conn, tr("固件升级请求超时"));
}

void ModbusMaster::commitDone(quintptr conn)
{
    DeviceSession *s = session(conn);
    s->awaitingReconnect = true;
    // Recorded before the signals, while the session is certain to exist; after them only the
    // copied key and total are used.
    recordUpgradeConfirmation(*s);
    const QString key = s->deviceKey;
    const uint total = uint(s->upgradeTotal);
    emit firmwareUpgradeProgress(key, total, total);
    emit firmwareUpgradeAwaitingReconnect(key);
}

void ModbusMaster::upgradeLinkLost(quintptr conn)
{
    const DeviceSession *s = session(conn);
    // A hub that restarts at the commit may drop its link before it answers,
    // sooner than the commit's time-out: the commit counts as done here as
    // there, and the hub's return decides. A hub without a serial number
    // could not be recognised when it comes back.
    if (s->inFlightKind == RequestKind::FirmwareCommit && !s->serialNumber.isEmpty())
        commitDone(conn);
    else
        failUpgrade(conn, tr("升级过程中连接断开"));
}

void ModbusMaster::failUpgrade(quintptr conn, const QString &message)
{
    DeviceSession *s = session(conn);
    const QList<DroppedWrite> dropped = discardRequests(*s, false);
    // Cleared before the signal, so that a listener which starts another upgrade on hearing of the
    // failure is not refused as already upgrading.
    s->upgrading = false;
    s->awaitingReconnect = false;
    // An entry left here would let a later identification report on an upgrade already told as
    // failed.
    if (!s->serialNumber.isEmpty())
        m_pendingConfirmations.remove(s->serialNumber);
    const QString key = s->deviceKey;
    qWarning().noquote() << "[Modbus] 固件升级失败 device=" << key << message;
    emit firmwareUpgradeFinished(key, false, message);
    reportDroppedWrites(key, dropped);
}

void ModbusMaster::recordUpgradeConfirmation(const DeviceSession &s)
{
    // A hub without a serial number cannot be recognised when it comes back.
    if (s.serialNumber.isEmpty())
        return;
    // Key and version are copied, so the entry needs nothing from the session later. A new entry
    // for the same serial number replaces the old one and its deadline.
    m_pendingConfirmations.insert(s.serialNumber,
                                  {s.deviceKey, s.expectedVersion, now() + UpgradeConfirmationTimeoutMs});
}

void ModbusMaster::checkUpgradeConfirmation(quintptr conn)
{
    // Called after deviceIdentified has been emitted, so a listener may already have ended the
    // session.
    DeviceSession *s = session(conn);
    if (!s || s->serialNumber.isEmpty() || !m_pendingConfirmations.contains(s->serialNumber))
        return;
    // Taken out rather than looked up, so one upgrade is confirmed only once.
    const UpgradeConfirmation c = m_pendingConfirmations.take(s->serialNumber);
    s->upgrading = false;
    s->awaitingReconnect = false;
    // The versions must match exactly; a newer one than expected also counts as not confirmed.
    const bool ok = s->firmwareVersion == c.expectedVersion;
    qInfo().noquote() << "[Modbus] 固件升级确认 device=" << c.deviceKey << "ok=" << ok
                      << "version=" << s->firmwareVersion << "expected=" << c.expectedVersion;
    // Reported under the key the upgrade ran under, which can differ from the present one: a
    // serial link is keyed by its address, a network link by its serial number.
    emit firmwareUpgradeConfirmed(c.deviceKey, ok, s->firmwareVersion, c.expectedVersion);
}

void ModbusMaster::expireUpgradeConfirmations(qint64 t)
{
    // Expired entries are collected first and reported afterwards, since a listener that changes
    // the map during the walk could invalidate the iterator.
    QList<UpgradeConfirmation> expired;
    for (auto it = m_pendingConfirmations.begin(); it != m_pendingConfirmations.end();) {
        if (it->deadline <= t) {
            expired.append(it.value());
            it = m_pendingConfirmations.erase(it);
        } else {
            ++it;
        }
    }
    for (const UpgradeConfirmation &c : std::as_const(expired)) {
        // A session may still be open under that key, for instance when the hub never dropped its
        // link; clearing the flags lets it be upgraded again.
        if (DeviceSession *s = sessionForDevice(c.deviceKey)) {
            s->upgrading = false;
            s->awaitingReconnect = false;
        }
        qWarning().noquote() << "[Modbus] 固件升级未确认（设备未在 15 秒内重新识别） device=" << c.deviceKey;
        emit firmwareUpgradeConfirmed(c.deviceKey, false, QString(), c.expectedVersion);
    }
}
