#include "SerialDeviceTransport.h"

#include "SerialLockFile.h"
#include "SerialPortWorker.h"
#include "SteadyClock.h"

#include <QDebug>
#include <QMetaType>
#include <QThread>
#include <QTimer>

namespace {

constexpr int ShutdownWaitMs = 300;

} // namespace

SerialDeviceTransport::SerialDeviceTransport(QObject *parent)
    : QObject(parent)
    , m_worker(new SerialPortWorker)
    , m_thread(new QThread)
{
    qRegisterMetaType<quintptr>("quintptr");

    // Named so that the serial worker is easy to find in a debugger or top -H.
    m_thread->setObjectName(QStringLiteral("halvo-serial"));
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);

    connect(m_worker, &SerialPortWorker::connectionOpened, this,
            [this](quintptr conn, const QString &peerAddress) {
                m_openPorts.insert(conn, peerAddress);
                emit connectionOpened(conn, peerAddress);
            });
    connect(m_worker, &SerialPortWorker::connectionClosed, this, [this](quintptr conn) {
        m_openPorts.remove(conn);
        emit connectionClosed(conn);
    });
    connect(m_worker, &SerialPortWorker::frameReceived, this, &SerialDeviceTransport::frameReceived);
    connect(m_worker, &SerialPortWorker::damagedFrameReceived, this, &SerialDeviceTransport::damagedFrameReceived);
    connect(m_worker, &SerialPortWorker::portOpenFailed, this, &SerialDeviceTransport::portOpenFailed);
    connect(m_worker, &SerialPortWorker::heartbeat, this, &SerialDeviceTransport::onHeartbeat);

    m_stallTimer = new QTimer(this);
    m_stallTimer->setInterval(qMax(10, m_stallTimeoutMs / 3));
    connect(m_stallTimer, &QTimer::timeout, this, &SerialDeviceTransport::checkStall);
    m_lastHeartbeat = steadyNowMs();
    m_stallTimer->start();
}

SerialDeviceTransport::~SerialDeviceTransport()
{
    m_stallTimer->stop();
    // A thread left behind below deletes itself once its stuck call returns
    // and it ends (while an event loop still runs); one that ends in time is
    // deleted here, which drops that queued deletion.
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    m_thread->quit();
    const bool ended = m_thread->wait(ShutdownWaitMs);

    bool locksReleased = false;
    for (const QString &portId : std::as_const(m_openPorts))
        locksReleased = releaseStaleLockFile(portId, m_lockFileDirs) || locksReleased;

    if (!ended) {
        // Deleting a running QThread aborts the process, and terminating it could
        // leave the kernel call it is stuck in holding locks: leave both behind.
        // The warning says only what was done.
        qWarning().noquote() << QStringLiteral("[串口] 工作线程未能在 300ms 内退出（IO 可能被内核卡住）%1；"
                                               "本进程可能残留，直到卡住的调用返回")
                                    .arg(locksReleased ? QStringLiteral("，已清掉串口锁文件") : QString());
        return;
    }
    // A thread that ran deleted the worker on its way out; one never started did not.
    if (!m_started)
        delete m_worker;
    delete m_thread;
}

void SerialDeviceTransport::start()
{
    if (m_started)
        return;
    m_started = true;
    m_thread->start();
    const int heartbeatMs = qMax(1, m_stallTimeoutMs / 3);
    QMetaObject::invokeMethod(m_worker, "setHeartbeatIntervalMs", Qt::QueuedConnection,
                              Q_ARG(int, heartbeatMs));
    QMetaObject::invokeMethod(m_worker, "start", Qt::QueuedConnection);
}

void SerialDeviceTransport::send(quintptr conn, const QByteArray &frame)
{
    if (m_stalled)
        return;
    QMetaObject::invokeMethod(m_worker, "send", Qt::QueuedConnection, Q_ARG(quintptr, conn),
                              Q_ARG(QByteArray, frame));
}

void SerialDeviceTransport::resetConnection(quintptr conn)
{
    QMetaObject::invokeMethod(m_worker, "resetConnection", Qt::QueuedConnection, Q_ARG(quintptr, conn));
}

void SerialDeviceTransport::closeConnection(quintptr conn)
{
    QMetaObject::invokeMethod(m_worker, "closeConnection", Qt::QueuedConnection, Q_ARG(quintptr, conn));
}

void SerialDeviceTransport::setPortOverride(const QString &name)
{
    QMetaObject::invokeMethod(m_worker, "setPortOverride", Qt::QueuedConnection, Q_ARG(QString, name));
}

void SerialDeviceTransport::onHeartbeat()
{
    m_lastHeartbeat = steadyNowMs();
    if (m_stalled) {
        m_stalled = false;
        emit stalledChanged(false);
    }
}

void SerialDeviceTransport::checkStall()
{
    if (m_stalled || steadyNowMs() - m_lastHeartbeat < m_stallTimeoutMs)
        return;
    m_stalled = true;
    qWarning().noquote() << "[串口] 串口子系统无响应（心跳超时），恢复后会自动重连";
    emit stalledChanged(true);
}
