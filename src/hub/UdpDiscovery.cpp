/*
 * Talks to hubs over one UDP socket, with each datagram holding one Modbus RTU frame. A probe is
 * broadcast and not waited for: answers arrive later through the socket's readyRead, are filtered
 * by frame, unit and function code, and leave as deviceDiscovered. The attach and detach messages
 * use the same socket, and their answers are ignored. bind() comes first, so that answers have a
 * port to return to. The address offered to a hub is picked separately from this machine's
 * interfaces.
 */
#include "UdpDiscovery.h"

#include "HostAddressText.h"
#include "HubRegisterMap.h"
#include "ModbusFrame.h"
#include "RegisterText.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QUdpSocket>

using namespace HubRegisterMap;

UdpDiscovery::UdpDiscovery(quint16 port, QObject *parent)
    : QObject(parent)
    , m_port(port)
    , m_socket(new QUdpSocket(this))
{
    // Registered under the qualified name the signal's signature uses, so that a queued connection
    // can find the type by name.
    qRegisterMetaType<UdpDiscovery::DiscoveredIdentity>("UdpDiscovery::DiscoveredIdentity");
    connect(m_socket, &QUdpSocket::readyRead, this, &UdpDiscovery::onReadyRead);
}

bool UdpDiscovery::bind()
{
    if (m_socket->state() == QAbstractSocket::BoundState)
        return true;
    return m_socket->bind(QHostAddress::Any, 0);
}

QString UdpDiscovery::errorString() const
{
    return m_socket->errorString();
}

void UdpDiscovery::probe()
{
    const QByteArray frame = buildRtuFrame(Unit, ModbusFunction::ReadHoldingRegisters,
                                           buildReadRequest(Identity, IdentityCount));
    // Routers do not forward this broadcast address, so only hubs on a directly attached network
    // hear the probe.
    m_socket->writeDatagram(frame, QHostAddress(QHostAddress::Broadcast), m_port);
}

void UdpDiscovery::pushServerAddress(const QString &hubAddress, quint16 hubPort, const QString &serverHost,
                                     quint16 serverPort)
{
    // The port goes first and the host text follows, because one write starting at ServerAddress
    // fills both in register order.
    QList<quint16> registers{serverPort};
    registers += encodeRegisterText(serverHost, ServerHostBytes);
    sendTo(hubAddress, hubPort,
           buildRtuFrame(Unit, ModbusFunction::WriteMultipleRegisters,
                         buildWriteMultipleRegisters(ServerAddress, registers)));
    // Sent after the address, since this command makes the hub act on it. No answer is awaited
    // between the two, and UDP itself promises neither delivery nor order.
    sendTo(hubAddress, hubPort,
           buildRtuFrame(Unit, ModbusFunction::WriteSingleRegister,
                         buildWriteSingleRegister(Command, CommandAttach)));
}

void UdpDiscovery::sendDetach(const QString &hubAddress, quint16 hubPort)
{
    sendTo(hubAddress, hubPort,
           buildRtuFrame(Unit, ModbusFunction::WriteSingleRegister,
                         buildWriteSingleRegister(Command, CommandDetach)));
}

namespace {

// The addresses of this machine's interfaces that are up, as
// QNetworkInterface::allAddresses() has them.
QList<QNetworkAddressEntry> upInterfaceAddresses()
{
    QList<QNetworkAddressEntry> entries;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &networkInterface : interfaces) {
        if (networkInterface.flags().testFlag(QNetworkInterface::IsUp))
            entries += networkInterface.addressEntries();
    }
    return entries;
}

} // namespace

QString UdpDiscovery::localIPv4()
{
    // No subnet holds a null address: the first IPv4 address that is not loopback.
    return localIPv4For(QHostAddress(), upInterfaceAddresses());
}

QString UdpDiscovery::localIPv4For(const QString &hubAddress)
{
    return localIPv4For(QHostAddress(hubAddress), upInterfaceAddresses());
}

QString UdpDiscovery::localIPv4For(const QHostAddress &hubAddress,
                                   const QList<QNetworkAddressEntry> &interfaceAddresses)
{
    bool isIPv4 = false;
    // An IPv4-mapped IPv6 address counts as IPv4 too. For other addresses isIPv4 is false and the
    // subnet test below is skipped.
    const QHostAddress hub(hubAddress.toIPv4Address(&isIPv4));
    QString firstOther;
    for (const QNetworkAddressEntry &entry : interfaceAddresses) {
        const QHostAddress ip = entry.ip();
        if (ip.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        if (isIPv4 && entry.prefixLength() >= 0 && hub.isInSubnet(ip, entry.prefixLength()))
            return ip.toString();
        if (firstOther.isEmpty() && !ip.isLoopback())
            firstOther = ip.toString();
    }
    return firstOther.isEmpty() ? QStringLiteral("127.0.0.1") : firstOther;
}

void UdpDiscovery::onReadyRead()
{
    // One readyRead can stand for several datagrams, so the queue is drained. A rejected datagram
    // must continue, not return, or those behind it would wait.
    while (m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram(m_socket->pendingDatagramSize());
        if (!datagram.isValid())
            continue;

        quint8 unit = 0;
        ModbusPdu pdu;
        QList<quint16> registers;
        // Answers to the attach and detach datagrams land here too and fail
        // these checks, as do exception replies.
        if (!parseRtuFrame(datagram.data(), unit, pdu) || unit != Unit
            || pdu.functionCode != ModbusFunction::ReadHoldingRegisters
            || !parseReadRegistersResponse(pdu.data, registers) || registers.size() < IdentityCount)
            continue;

        DiscoveredIdentity identity;
        identity.deviceId = decodeIdentityText(registers, IdSerialNumber);
        identity.firmwareVersion = decodeIdentityText(registers, IdFirmwareVersion);
        identity.hardwareVersion = decodeIdentityText(registers, IdHardwareVersion);
        identity.channelCount = registers[IdChannelCount];
        identity.voltageRangeMv = registers[IdVoltageFullScale];
        identity.currentRangeMa = registers[IdCurrentFullScale];
        identity.address = hostAddressText(datagram.senderAddress());
        identity.port = quint16(datagram.senderPort());
        // Emitted per answer, without filtering repeats: a hub that answers two probes is reported
        // twice.
        emit deviceDiscovered(identity);
    }
}

void UdpDiscovery::sendTo(const QString &hubAddress, quint16 hubPort, const QByteArray &datagram)
{
    // The text must be a literal IP address, as QHostAddress does not look up host names.
    m_socket->writeDatagram(datagram, QHostAddress(hubAddress), hubPort);
}
