/*
 * Carries Modbus RTU frames over non-blocking IPv4 UDP sockets and translates between frame bytes
 * and HubRequest. open() binds one or two sockets and fds() lists them for polling. read() takes a
 * datagram from one of them together with its sender, parse() decodes the bytes, and send()
 * returns a built reply to that sender. A descriptor of -1 means closed, and m_any alone decides
 * whether the responder counts as open. The codec functions are static and use no socket state.
 */
#include "HubUdpResponder.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

HubUdpResponder::~HubUdpResponder()
{
    close();
}

namespace {

int bindUdp(in_addr_t address, quint16 port, QString *error)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = QStringLiteral("socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    }
    // Several emulated hubs may share the discovery port on one machine; each
    // of them receives the broadcast probe.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = address;
    // The error text is built before the descriptor is closed, because close() may overwrite
    // errno.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        *error = QStringLiteral("bind UDP %1: %2").arg(port).arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool HubUdpResponder::open(quint16 port, const QString &ownAddress, QString *error)
{
    // Reopening drops the old sockets first, so a failed call leaves the responder closed, even
    // when only the address was malformed.
    close();
    QString err;
    in_addr own{};
    if (!ownAddress.isEmpty() && ::inet_pton(AF_INET, ownAddress.toLatin1().constData(), &own) != 1) {
        if (error)
            *error = QStringLiteral("not an IPv4 address: %1").arg(ownAddress);
        return false;
    }
    m_any = bindUdp(htonl(INADDR_ANY), port, &err);
    if (m_any >= 0) {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        ::getsockname(m_any, reinterpret_cast<sockaddr *>(&sa), &len);
        // With port 0 the kernel picks a free port. Reading it back lets the second socket bind to
        // the same number and port() report the real one.
        m_port = ntohs(sa.sin_port);
        if (!ownAddress.isEmpty()) {
            // Both sockets or neither: if this bind fails, close() resets m_any too, so the checks
            // below report the failure.
            m_own = bindUdp(own.s_addr, m_port, &err);
            if (m_own < 0)
                close();
        }
    }
    if (m_any < 0 && error)
        *error = err;
    return m_any >= 0;
}

void HubUdpResponder::close()
{
    // Going through pointers resets the members themselves to -1, which makes a repeated close
    // harmless.
    for (int *fd : {&m_any, &m_own}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    m_port = 0;
}

QList<int> HubUdpResponder::fds() const
{
    QList<int> out;
    if (m_any >= 0)
        out.append(m_any);
    if (m_own >= 0)
        out.append(m_own);
    return out;
}

bool HubUdpResponder::read(int fd, Datagram *datagram) const
{
    char buf[2048];
    socklen_t len = sizeof datagram->from;
    const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&datagram->from), &len);
    // Also the case when nothing is waiting, as the socket does not block. An empty datagram gives
    // 0 and counts as read; parse() then refuses it by its size.
    if (n < 0)
        return false;
    datagram->bytes = QByteArray(buf, n);
    datagram->fd = fd;
    return true;
}

void HubUdpResponder::send(const Datagram &to, const QByteArray &reply) const
{
    const int fd = m_own >= 0 ? m_own : to.fd;
    ::sendto(fd, reply.constData(), size_t(reply.size()), 0,
             reinterpret_cast<const sockaddr *>(&to.from), sizeof to.from);
}

// CRC-16/MODBUS, bit by bit: reflected 0xA001, initial 0xFFFF.
quint16 HubUdpResponder::crc16(const QByteArray &bytes)
{
    quint16 crc = 0xFFFF;
    for (char ch : bytes) {
        crc ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

QByteArray HubUdpResponder::withCrc(QByteArray frame)
{
    const quint16 crc = crc16(frame);
    // The CRC goes low byte first, unlike the register words: 01 03 00 00 00 01 has CRC 0x0A84, so
    // the frame ends in 84 0A.
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

bool HubUdpResponder::parse(const QByteArray &frame, HubRequest *r)
{
    // Unit, function and the two CRC bytes are the minimum, so body[0] and body[1] exist below.
    if (frame.size() < 4)
        return false;
    const QByteArray body = frame.left(frame.size() - 2);
    const quint16 crc = quint16(quint8(frame[frame.size() - 2]) | quint8(frame[frame.size() - 1]) << 8);
    if (crc16(body) != crc)
        return false;
    // Reads a big-endian word without a bounds check; each case must check the body size before
    // calling it.
    auto word = [&](int at) { return quint16(quint8(body[at]) << 8 | quint8(body[at + 1])); };
    r->frame = frame;
    r->unit = quint8(body[0]);
    r->functionCode = quint8(body[1]);
    r->values.clear();
    switch (r->functionCode) {
    case 3:
        if (body.size() != 6)
            return false;
        r->address = word(2);
        r->count = word(4);
        return true;
    case 6:
        if (body.size() != 6)
            return false;
        r->address = word(2);
        r->count = 1;
        r->values = {word(4)};
        return true;
    case 16: {
        if (body.size() < 7)
            return false;
        r->address = word(2);
        r->count = word(4);
        const int bytes = quint8(body[6]);
        // The byte count must match both the register count and the real length, which keeps the
        // loop inside the body. Two registers need bytes = 4 and a body of 11.
        if (bytes != 2 * r->count || body.size() != 7 + bytes)
            return false;
        for (int k = 0; k < r->count; ++k)
            r->values.append(word(7 + 2 * k));
        return true;
    }
    default:
        // Other functions still parse, with the address if there is one, so the caller has enough
        // for an exceptionReply().
        r->address = body.size() >= 4 ? word(2) : 0;
        r->count = 0;
        return true;
    }
}

QByteArray HubUdpResponder::readReply(quint8 unit, const QList<quint16> &registers)
{
    QByteArray frame;
    frame.append(char(unit));
    frame.append(char(3));
    frame.append(char(registers.size() * 2));
    for (quint16 v : registers) {
        frame.append(char(v >> 8));
        frame.append(char(v & 0xFF));
    }
    return withCrc(frame);
}

QByteArray HubUdpResponder::writeReply(const HubRequest &r)
{
    // Functions 6 and 16 both answer with the first six bytes of the request.
    QByteArray frame;
    frame.append(char(r.unit));
    frame.append(char(r.functionCode));
    frame.append(char(r.address >> 8));
    frame.append(char(r.address & 0xFF));
    // Function 6 echoes the written value, function 16 the number of registers.
    const quint16 last = r.functionCode == 6 ? r.values.value(0) : r.count;
    frame.append(char(last >> 8));
    frame.append(char(last & 0xFF));
    return withCrc(frame);
}

QByteArray HubUdpResponder::exceptionReply(const HubRequest &r, quint8 code)
{
    QByteArray frame;
    frame.append(char(r.unit));
    // The high bit marks an exception: function 3 comes back as 0x83.
    frame.append(char(r.functionCode | 0x80));
    frame.append(char(code));
    return withCrc(frame);
}
