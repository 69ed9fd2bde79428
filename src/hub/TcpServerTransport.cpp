/*
 * Accepts TCP clients and cuts the bytes each one sends into Modbus frames, which it reports by
 * signal under the connection's handle. The map from handle to connection is the shared state: a
 * socket enters it before it is announced, sending and reading look it up there, and its
 * disconnected signal takes it out. Calls with a handle that is no longer in the map do nothing.
 */
#include "TcpServerTransport.h"

#include "ConnectionHandle.h"
#include "HostAddressText.h"
#include "TcpKeepAlive.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

TcpServerTransport::TcpServerTransport(QObject *parent)
    : QObject(parent)
{
}

TcpServerTransport::~TcpServerTransport()
{
    stop();
}

// Applies to connections accepted from now on; open ones keep the value copied into them in
// onNewConnection().
void TcpServerTransport::setRtuFraming(bool rtu)
{
    m_rtuFraming = rtu;
}

// While listening this returns true whatever port is asked for, so moving to another port takes a
// stop() first. The server object is kept across stop(), so newConnection is connected only once.
bool TcpServerTransport::listen(quint16 port)
{
    if (isListening())
        return true;
    if (!m_server) {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, &TcpServerTransport::onNewConnection);
    }
    return m_server->listen(QHostAddress::Any, port);
}

bool TcpServerTransport::isListening() const
{
    return m_server && m_server->isListening();
}

void TcpServerTransport::stop()
{
    if (m_server)
        m_server->close();
    // A socket can report its disconnection inside disconnectFromHost(), which
    // removes it from the map: walk a copy.
    const QList<quintptr> handles = m_connections.keys();
    for (quintptr conn : handles) {
        const auto it = m_connections.constFind(conn);
        if (it != m_connections.constEnd())
            it->socket->disconnectFromHost();
    }
}

void TcpServerTransport::send(quintptr conn, const QByteArray &bytes)
{
    if (conn == 0)
        return;
    const auto it = m_connections.constFind(conn);
    if (it != m_connections.constEnd())
        it->socket->write(bytes);
}

void TcpServerTransport::disconnectClient(quintptr conn)
{
    if (conn == 0)
        return;
    const auto it = m_connections.constFind(conn);
    if (it != m_connections.constEnd())
        it->socket->disconnectFromHost();
}

// Drops a half-received frame but keeps the link open. Clearing both splitters saves asking which
// framing the connection uses.
void TcpServerTransport::clearRxBuffers(quintptr conn)
{
    const auto it = m_connections.find(conn);
    if (it == m_connections.end())
        return;
    it->mbapSplitter.clear();
    it->rtuSplitter.clear();
}

void TcpServerTransport::onNewConnection()
{
    // One newConnection signal may stand for several waiting clients, so the queue is drained
    // until it yields null.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // A hub that loses power or network leaves no FIN behind; keep-alive
        // probes notice it. Refused settings only cost that detection.
        if (socket->socketDescriptor() >= 0)
            enableTcpKeepAlive(socket->socketDescriptor());

        const quintptr conn = nextConnectionHandle();
        TcpConnection connection;
        connection.socket = socket;
        connection.peer = QStringLiteral("%1:%2").arg(hostAddressText(socket->peerAddress())).arg(socket->peerPort());
        connection.rtuFraming = m_rtuFraming;
        // Copied because the move below may empty connection.peer, which the signal still needs.
        const QString peer = connection.peer;
        m_connections.insert(conn, std::move(connection));

        connect(socket, &QTcpSocket::readyRead, this, [this, conn] { onReadyRead(conn); });
        connect(socket, &QTcpSocket::disconnected, this, [this, conn] { onSocketDisconnected(conn); });
        emit connectionOpened(conn, peer);
    }
}

void TcpServerTransport::onReadyRead(quintptr conn)
{
    const auto it = m_connections.find(conn);
    if (it == m_connections.end())
        return;
    const QByteArray bytes = it->socket->readAll();
    // The pieces are cut into a list of their own before any signal goes out, so the loop no
    // longer needs the iterator, which a receiver's change to the map could invalidate.
    const QList<ModbusStreamSplitter::Piece> pieces =
        it->rtuFraming ? it->rtuSplitter.feedPieces(bytes) : it->mbapSplitter.feedPieces(bytes);
    for (const ModbusStreamSplitter::Piece &piece : std::as_const(pieces)) {
        // A receiver may have closed the link on the previous frame.
        if (!m_connections.contains(conn))
            break;
        if (piece.damaged)
            emit damagedFrameReceived(conn, piece.bytes);
        else
            emit frameReceived(conn, piece.bytes);
    }
}

void TcpServerTransport::onSocketDisconnected(quintptr conn)
{
    const auto it = m_connections.find(conn);
    if (it == m_connections.end())
        return;
    QTcpSocket *socket = it->socket;
    // Erased before connectionClosed goes out, so a receiver that still sends on this handle finds
    // no entry. The socket is deleted later because this runs inside its own signal.
    m_connections.erase(it);
    emit connectionClosed(conn);
    socket->deleteLater();
}
