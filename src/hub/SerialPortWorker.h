#pragma once

#include "RtuStreamSplitter.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class QSerialPort;
class QSerialPortInfo;
class QTimer;

// One open serial port of the worker.
struct SerialPortEntry
{
    QSerialPort *port = nullptr; // child of the worker
    QString name;                // the port id
    quintptr handle = 0;         // the link's connection handle
    RtuStreamSplitter splitter;
};

// The serial side of the hub links, on a thread of its own so that a serial
// call stuck in the operating system never blocks the window. It finds the
// ports that look like USB CDC hubs (or opens just the override), opens each at
// 115200 baud, cuts what it reads into RTU frames and writes what the master
// sends. Reached only through queued invocations of its slots; reports through
// signals. A heartbeat lets its owner notice when the thread stops responding.
class SerialPortWorker : public QObject
{
    Q_OBJECT

public:
    explicit SerialPortWorker(QObject *parent = nullptr);

    // The text that names a port: its system location, else its port name.
    static QString portId(const QSerialPortInfo &info);
    // Whether automatic detection takes a port for a possible hub: one with USB
    // vendor and product ids, or one whose description names a CDC, ACM or USB
    // serial port.
    static bool isCandidate(bool hasVendorAndProductIds, const QString &description);

public slots:
    void start();
    void setPortOverride(const QString &name);
    void setHeartbeatIntervalMs(int ms);
    void setLockFileDirs(const QStringList &dirs);
    void send(quintptr conn, const QByteArray &frame);
    void resetConnection(quintptr conn);
    void closeConnection(quintptr conn);

signals:
    void connectionOpened(quintptr conn, const QString &peerAddress);
    void connectionClosed(quintptr conn);
    void frameReceived(quintptr conn, const QByteArray &frame);
    // A reply that arrived whole but failed its CRC (RtuStreamSplitter::feedPieces).
    void damagedFrameReceived(quintptr conn, const QByteArray &bytes);
    void portOpenFailed(const QString &portId, const QString &reason);
    void heartbeat();

private slots:
    void scan();
    void onReadyRead();
    void onErrorOccurred();

private:
    void openPort(QSerialPort *port, const QString &id);
    void closePort(QString id); // by value: callers pass names held by the entry it removes
    SerialPortEntry *entryFor(quintptr conn);
    SerialPortEntry *entryFor(const QSerialPort *port);

    QHash<QString, SerialPortEntry> m_ports;
    QHash<QString, QString> m_lastOpenErrors;
    QStringList m_lockFileDirs;
    QTimer *m_scanTimer = nullptr;
    QTimer *m_heartbeatTimer = nullptr;
    QString m_portOverride;
    qint64 m_scanStart = 0;
    int m_heartbeatIntervalMs = 1000;
};
