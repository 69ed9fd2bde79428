#include "UdpDiscovery.h"

#include "HostAddressText.h"
#include "ModbusFrame.h"
#include "RegisterText.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QUdpSocket>

namespace {

constexpr quint8 HubUnit = 1;

// Hub registers (holding) that discovery reads or writes.
constexpr quint16 IdentityStart = 0x0000;
constexpr quint16 IdentityCount = 29;
constexpr quint16 CommandRegister = 0x0200;
constexpr quint16 ServerAddressStart = 0x0202;
constexpr quint16 CommandAttach = 3;
constexpr quint16 CommandDetach = 4;
constexpr int IdentityTextBytes = 16;
constexpr int ServerHostBytes = 16;

QString identityText(const QList<quint16> &registers, int first)
{
    return decodeRegisterText(registers.mid(first, IdentityTextBytes / 2), IdentityTextBytes);
}

} // namespace

UdpDiscovery::UdpDiscovery(quint16 port, QObject *parent)
    : QObject(parent)
    , m_port(port)
    , m_socket(new QUdpSocket(this))
{
    qRegisterMetaType<UdpDiscovery::DiscoveredIdentity>("UdpDiscovery::DiscoveredIdentity");
    connect(m_socket, &QUdpSocket::readyRead, this, &UdpDiscovery::onReadyRead);
}

bool UdpDiscovery::bind()
{
    if (m_socket->state() == QAbstractSocket::BoundState)
        return true;
    return m_socket->bind(QHostAddress::Any, 0);
}

void UdpDiscovery::probe()
{
    const QByteArray frame = buildRtuFrame(HubUnit, ModbusFunction::ReadHoldingRegisters,
                                           buildReadRequest(IdentityStart, IdentityCount));
    m_socket->writeDatagram(frame, QHostAddress(QHostAddress::Broadcast), m_port);
}

void UdpDiscovery::pushServerAddress(const QString &hubAddress, quint16 hubPort, const QString &serverHost,
                                     quint16 serverPort)
{
    QList<quint16> registers{serverPort};
    registers += encodeRegisterText(serverHost, ServerHostBytes);
    sendTo(hubAddress, hubPort,
           buildRtuFrame(HubUnit, ModbusFunction::WriteMultipleRegisters,
                         buildWriteMultipleRegisters(ServerAddressStart, registers)));
    sendTo(hubAddress, hubPort,
           buildRtuFrame(HubUnit, ModbusFunction::WriteSingleRegister,
                         buildWriteSingleRegister(CommandRegister, CommandAttach)));
}

void UdpDiscovery::sendDetach(const QString &hubAddress, quint16 hubPort)
{
    sendTo(hubAddress, hubPort,
           buildRtuFrame(HubUnit, ModbusFunction::WriteSingleRegister,
                         buildWriteSingleRegister(CommandRegister, CommandDetach)));
}

QString UdpDiscovery::localIPv4()
{
    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress &address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address.toString();
    }
    return QStringLiteral("127.0.0.1");
}

void UdpDiscovery::onReadyRead()
{
    while (m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram(m_socket->pendingDatagramSize());
        if (!datagram.isValid())
            continue;

        quint8 unit = 0;
        ModbusPdu pdu;
        QList<quint16> registers;
        // Answers to the attach and detach datagrams land here too and fail
        // these checks, as do exception replies.
        if (!parseRtuFrame(datagram.data(), unit, pdu) || unit != HubUnit
            || pdu.functionCode != ModbusFunction::ReadHoldingRegisters
            || !parseReadRegistersResponse(pdu.data, registers) || registers.size() < IdentityCount)
            continue;

        DiscoveredIdentity identity;
        identity.deviceId = identityText(registers, 3);
        identity.firmwareVersion = identityText(registers, 11);
        identity.hardwareVersion = identityText(registers, 19);
        identity.channelCount = registers[2];
        identity.voltageRangeMv = registers[27];
        identity.currentRangeMa = registers[28];
        identity.address = hostAddressText(datagram.senderAddress());
        identity.port = quint16(datagram.senderPort());
        emit deviceDiscovered(identity);
    }
}

void UdpDiscovery::sendTo(const QString &hubAddress, quint16 hubPort, const QByteArray &datagram)
{
    m_socket->writeDatagram(datagram, QHostAddress(hubAddress), hubPort);
}
