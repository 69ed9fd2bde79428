#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class QThread;
class QTimer;
class SerialPortWorker;

// The serial link to the hubs on USB, as the Modbus master sees it: a thin
// object on the GUI thread in front of a SerialPortWorker on a thread of its
// own. Every call is passed on as a queued invocation; every report of the
// worker comes back as a queued signal and is repeated here. A heartbeat from
// the worker tells when its thread stops responding (stalledChanged).
class SerialDeviceTransport : public QObject
{
    Q_OBJECT

public:
    explicit SerialDeviceTransport(QObject *parent = nullptr);
    ~SerialDeviceTransport() override;

    // Starts the worker thread and its port scan. Called once.
    void start();
    // While stalled the frame is dropped.
    void send(quintptr conn, const QByteArray &frame);
    // Drops a half-received reply of that port.
    void resetConnection(quintptr conn);
    void closeConnection(quintptr conn);
    // Opens only the named port; an empty name returns to automatic detection.
    void setPortOverride(const QString &name);

    // The thread the worker and its ports live on ("halvo-serial").
    QThread *workerThread() const { return m_thread; }

signals:
    void connectionOpened(quintptr conn, const QString &peerAddress);
    void connectionClosed(quintptr conn);
    void frameReceived(quintptr conn, const QByteArray &frame);
    // A reply that arrived whole but failed its CRC: the bytes as they came.
    void damagedFrameReceived(quintptr conn, const QByteArray &bytes);
    void portOpenFailed(const QString &portId, const QString &reason);
    void stalledChanged(bool stalled);

private:
    void onHeartbeat();
    void checkStall();

    SerialPortWorker *m_worker = nullptr;
    QHash<quintptr, QString> m_openPorts;
    QStringList m_lockFileDirs;
    QThread *m_thread = nullptr;
    QTimer *m_stallTimer = nullptr;
    qint64 m_lastHeartbeat = 0;
    int m_stallTimeoutMs = 3000;
    bool m_stalled = false;
    bool m_started = false;
};
