#include "SerialPortWorker.h"

#include "ConnectionHandle.h"
#include "SerialLockFile.h"
#include "SteadyClock.h"

#include <QDebug>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QSet>
#include <QTimer>

namespace {

constexpr qint32 BaudRate = 115200;
// Ports plugged in soon after start are picked up quickly; later ones can wait.
constexpr int FastScanMs = 500;
constexpr int SlowScanMs = 2000;
constexpr qint64 FastScanPeriodMs = 10000;

} // namespace

SerialPortWorker::SerialPortWorker(QObject *parent)
    : QObject(parent)
{
}

QString SerialPortWorker::portId(const QSerialPortInfo &info)
{
    const QString location = info.systemLocation();
    return location.isEmpty() ? info.portName() : location;
}

bool SerialPortWorker::isCandidate(bool hasVendorAndProductIds, const QString &portDescription)
{
    if (hasVendorAndProductIds)
        return true;
    const QString description = portDescription.toLower();
    return description.contains(QLatin1String("cdc")) || description.contains(QLatin1String("acm"))
           || (description.contains(QLatin1String("usb")) && description.contains(QLatin1String("serial")));
}

void SerialPortWorker::start()
{
    if (!m_scanTimer) {
        m_scanTimer = new QTimer(this);
        connect(m_scanTimer, &QTimer::timeout, this, &SerialPortWorker::scan);
    }
    m_scanStart = steadyNowMs();
    m_scanTimer->setInterval(FastScanMs);
    m_scanTimer->start();

    if (!m_heartbeatTimer) {
        m_heartbeatTimer = new QTimer(this);
        connect(m_heartbeatTimer, &QTimer::timeout, this, &SerialPortWorker::heartbeat);
    }
    m_heartbeatTimer->setInterval(m_heartbeatIntervalMs);
    m_heartbeatTimer->start();

    emit heartbeat();
    scan();
}

void SerialPortWorker::setPortOverride(const QString &name)
{
    if (name == m_portOverride)
        return;
    m_portOverride = name;
    scan();
}

void SerialPortWorker::setHeartbeatIntervalMs(int ms)
{
    m_heartbeatIntervalMs = qMax(1, ms);
    if (m_heartbeatTimer)
        m_heartbeatTimer->setInterval(m_heartbeatIntervalMs);
}

void SerialPortWorker::setLockFileDirs(const QStringList &dirs)
{
    m_lockFileDirs = dirs;
}

void SerialPortWorker::send(quintptr conn, const QByteArray &frame)
{
    if (conn == 0)
        return;
    SerialPortEntry *entry = entryFor(conn);
    if (entry && entry->port->isOpen())
        entry->port->write(frame);
}

void SerialPortWorker::resetConnection(quintptr conn)
{
    if (SerialPortEntry *entry = entryFor(conn))
        entry->splitter.clear();
}

void SerialPortWorker::closeConnection(quintptr conn)
{
    if (SerialPortEntry *entry = entryFor(conn))
        closePort(entry->name);
}

void SerialPortWorker::scan()
{
    if (m_scanTimer) {
        const qint64 sinceStart = steadyNowMs() - m_scanStart;
        m_scanTimer->setInterval(sinceStart < FastScanPeriodMs ? FastScanMs : SlowScanMs);
    }

    if (m_portOverride.isEmpty()) {
        QSet<QString> seen;
        const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
        for (const QSerialPortInfo &info : infos) {
            if (!isCandidate(info.hasVendorIdentifier() && info.hasProductIdentifier(), info.description()))
                continue;
            const QString id = portId(info);
            seen.insert(id);
            if (m_ports.contains(id))
                continue;
            auto *port = new QSerialPort(info, this);
            port->setBaudRate(BaudRate, QSerialPort::AllDirections);
            openPort(port, id);
        }
        const QStringList open = m_ports.keys();
        for (const QString &id : open) {
            if (!seen.contains(id))
                closePort(id);
        }
        return;
    }

    // Other ports are let go before the override is opened: when the override
    // names a port already open under another id, it would otherwise fail on
    // that port's lock and be reported as an open failure.
    const QStringList open = m_ports.keys();
    for (const QString &id : open) {
        if (id != m_portOverride)
            closePort(id);
    }
    if (!m_ports.contains(m_portOverride)) {
        auto *port = new QSerialPort(this);
        port->setPortName(m_portOverride);
        port->setBaudRate(BaudRate, QSerialPort::AllDirections);
        openPort(port, m_portOverride);
    }
}

void SerialPortWorker::openPort(QSerialPort *port, const QString &id)
{
    bool opened = port->open(QIODevice::ReadWrite);
    if (!opened && releaseStaleLockFile(id, m_lockFileDirs))
        opened = port->open(QIODevice::ReadWrite);

    if (!opened) {
        const QString reason = port->errorString();
        delete port;
        const auto last = m_lastOpenErrors.constFind(id);
        if (last != m_lastOpenErrors.constEnd() && *last == reason)
            return; // reported once per distinct error; later scans keep trying silently
        m_lastOpenErrors.insert(id, reason);
        qWarning().noquote() << "[串口] 打开失败" << id << reason;
        emit portOpenFailed(id, reason);
        return;
    }

    m_lastOpenErrors.remove(id);
    const quintptr handle = nextConnectionHandle();
    m_ports.insert(id, SerialPortEntry{port, id, handle, {}});
    connect(port, &QSerialPort::readyRead, this, &SerialPortWorker::onReadyRead);
    connect(port, &QSerialPort::errorOccurred, this, &SerialPortWorker::onErrorOccurred);
    qInfo().noquote() << "[串口] 已打开端口" << id;
    emit connectionOpened(handle, id);
}

void SerialPortWorker::closePort(QString id)
{
    const auto it = m_ports.constFind(id);
    if (it == m_ports.constEnd())
        return;
    QSerialPort *port = it->port;
    const quintptr handle = it->handle;
    m_ports.erase(it);
    m_lastOpenErrors.remove(id);

    // Closing a port whose device is gone can raise further errors; the port
    // has no more say once it is out of the map.
    port->disconnect(this);
    emit connectionClosed(handle);
    port->close();
    port->deleteLater();
    qInfo().noquote() << "[串口] 端口已关闭" << id;
}

void SerialPortWorker::onReadyRead()
{
    auto *port = qobject_cast<QSerialPort *>(sender());
    SerialPortEntry *entry = entryFor(port);
    if (!entry)
        return;
    const quintptr handle = entry->handle;
    const QList<ModbusStreamSplitter::Piece> pieces = entry->splitter.feedPieces(port->readAll());
    for (const ModbusStreamSplitter::Piece &piece : pieces) {
        if (piece.damaged)
            emit damagedFrameReceived(handle, piece.bytes);
        else
            emit frameReceived(handle, piece.bytes);
    }
}

void SerialPortWorker::onErrorOccurred()
{
    auto *port = qobject_cast<QSerialPort *>(sender());
    if (!port)
        return;
    switch (port->error()) {
    case QSerialPort::DeviceNotFoundError:
    case QSerialPort::PermissionError:
    case QSerialPort::ResourceError:
    // When the far end goes away Linux keeps the port open and reports a read
    // error on every attempt, so a port left open would spin this thread.
    // Closed here, it is opened again by the next scan once it is back.
    case QSerialPort::ReadError:
        if (SerialPortEntry *entry = entryFor(port))
            closePort(entry->name);
        break;
    default:
        // Failed writes are left to the master's time-outs. DTR and RTS are
        // unsupported on some ports (pseudo-terminals): no fault of the link.
        break;
    }
}

SerialPortEntry *SerialPortWorker::entryFor(quintptr conn)
{
    if (conn == 0)
        return nullptr;
    for (SerialPortEntry &entry : m_ports) {
        if (entry.handle == conn)
            return &entry;
    }
    return nullptr;
}

SerialPortEntry *SerialPortWorker::entryFor(const QSerialPort *port)
{
    for (SerialPortEntry &entry : m_ports) {
        if (entry.port == port)
            return &entry;
    }
    return nullptr;
}
