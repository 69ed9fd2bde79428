#pragma once

#include "HubRequest.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <netinet/in.h>

// The hub's discovery port: UDP datagrams that each carry one Modbus RTU
// frame (the console's identity probe, its server address and its attach and
// detach commands). libmodbus cannot frame datagrams, so this small codec
// does, with a CRC of its own.
class HubUdpResponder
{
public:
    struct Datagram
    {
        QByteArray bytes;
        sockaddr_in from{};
        int fd = -1;
    };

    HubUdpResponder() = default;
    ~HubUdpResponder();
    HubUdpResponder(const HubUdpResponder &) = delete;
    HubUdpResponder &operator=(const HubUdpResponder &) = delete;

    // Binds every address at the port (broadcasts arrive there) and, when an
    // own address is given, that address too: replies then come from it and
    // unicasts to it reach this hub, so several hubs can share one machine.
    bool open(quint16 port, const QString &ownAddress, QString *error);
    void close();
    bool isOpen() const { return m_any >= 0; }
    quint16 port() const { return m_port; }
    QList<int> fds() const;

    bool read(int fd, Datagram *datagram) const;
    void send(const Datagram &to, const QByteArray &reply) const;

    static quint16 crc16(const QByteArray &bytes);
    // Parses one RTU request frame (CRC checked) into unit, function, address,
    // count and values. Functions 3, 6 and 16 are understood.
    static bool parse(const QByteArray &frame, HubRequest *request);
    static QByteArray readReply(quint8 unit, const QList<quint16> &registers);
    static QByteArray writeReply(const HubRequest &request);
    static QByteArray exceptionReply(const HubRequest &request, quint8 code);

private:
    static QByteArray withCrc(QByteArray frame);

    int m_any = -1;
    int m_own = -1;
    quint16 m_port = 0;
};
