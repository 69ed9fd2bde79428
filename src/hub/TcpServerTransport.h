#pragma once

#include "MbapStreamSplitter.h"
#include "RtuStreamSplitter.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

// One accepted hub connection.
struct TcpConnection
{
    QTcpSocket *socket = nullptr; // owned by the server, deleted later when it disconnects
    QString peer;                 // "%1:%2": address, port
    bool rtuFraming = false;      // fixed at accept
    MbapStreamSplitter mbapSplitter;
    RtuStreamSplitter rtuSplitter;
};

// The console's TCP server that network hubs connect to once discovery told
// them where it is. Each accepted socket is one link, named by its connection
// handle: its byte stream is cut into whole Modbus frames in the framing
// chosen when it was accepted (RTU or MBAP). GUI thread only.
class TcpServerTransport : public QObject
{
    Q_OBJECT

public:
    explicit TcpServerTransport(QObject *parent = nullptr);
    ~TcpServerTransport() override;

    // For connections accepted from now on; open ones keep their framing.
    void setRtuFraming(bool rtu);
    // Listens on every local address (IPv4 and IPv6). True at once when
    // already listening.
    bool listen(quint16 port);
    bool isListening() const;
    // Closes the server and asks every connection to disconnect; each one comes
    // back as connectionClosed. A later listen() reuses the server.
    void stop();

    void send(quintptr conn, const QByteArray &bytes);
    void disconnectClient(quintptr conn);
    // Drops a half-received reply of that connection.
    void clearRxBuffers(quintptr conn);

signals:
    void connectionOpened(quintptr conn, const QString &peerAddress);
    void connectionClosed(quintptr conn);
    void frameReceived(quintptr conn, const QByteArray &frame);
    // RTU framing: a reply that arrived whole but failed its CRC, as it came.
    void damagedFrameReceived(quintptr conn, const QByteArray &bytes);

private slots:
    void onNewConnection();

private:
    void onReadyRead(quintptr conn);
    void onSocketDisconnected(quintptr conn);

    QTcpServer *m_server = nullptr;
    bool m_rtuFraming = false;
    QHash<quintptr, TcpConnection> m_connections;
};
