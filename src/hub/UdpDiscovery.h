#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

class QHostAddress;
class QNetworkAddressEntry;
class QUdpSocket;

// Finds network hubs: broadcasts a Modbus RTU read of the identity block to the
// hubs' discovery port and reports every well-formed answer. It also sends the
// datagrams that tell a hub to connect to the console's TCP server, or to let
// go of it. Nothing is checked beyond the frame here; the identity's magic is
// checked when the hub connects. GUI thread only.
class UdpDiscovery : public QObject
{
    Q_OBJECT

public:
    // A hub's answer to the probe, with the sender's address and port.
    struct DiscoveredIdentity
    {
        QString deviceId; // serial number
        QString firmwareVersion;
        QString hardwareVersion;
        int channelCount = 0; // as the hub reports it, not range-checked
        quint16 voltageRangeMv = 0;
        quint16 currentRangeMa = 0;
        QString address; // IPv4 peers in their plain form ("192.168.1.20")
        quint16 port = 0;
    };

    explicit UdpDiscovery(quint16 port, QObject *parent = nullptr);

    // Binds to every address (IPv4 and IPv6) on a port the system chooses;
    // true at once when already bound. On failure errorString() says why.
    bool bind();
    QString errorString() const;
    // Broadcasts the identity read to 255.255.255.255 at the discovery port.
    void probe();
    // Tells the hub at hubAddress:hubPort the console's server address, then to
    // connect to it.
    void pushServerAddress(const QString &hubAddress, quint16 hubPort, const QString &serverHost,
                           quint16 serverPort);
    // Tells the hub to leave the console's server.
    void sendDetach(const QString &hubAddress, quint16 hubPort);

    // The first IPv4 address of this machine that is not loopback; "127.0.0.1"
    // when there is none.
    static QString localIPv4();
    // The address a hub at hubAddress is told to connect to: the IPv4 address
    // of this machine's interface (one that is up) whose subnet holds the
    // hub's address, so that a machine with Docker, a VPN or two networks
    // names the one the hub can reach; localIPv4() when no subnet holds it.
    static QString localIPv4For(const QString &hubAddress);
    // The same choice among the given interface addresses.
    static QString localIPv4For(const QHostAddress &hubAddress,
                                const QList<QNetworkAddressEntry> &interfaceAddresses);

signals:
    void deviceDiscovered(const UdpDiscovery::DiscoveredIdentity &identity);

private slots:
    void onReadyRead();

private:
    void sendTo(const QString &hubAddress, quint16 hubPort, const QByteArray &datagram);

    quint16 m_port = 0;
    QUdpSocket *m_socket = nullptr;
};

Q_DECLARE_METATYPE(UdpDiscovery::DiscoveredIdentity)
