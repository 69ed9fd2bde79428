#include "HubModbusLink.h"

#include <modbus.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

HubModbusLink::HubModbusLink(int fd, bool mbap)
    : m_fd(fd)
    , m_mbap(mbap)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_capture) != 0) {
        m_capture[0] = m_capture[1] = -1;
        return;
    }
    ::fcntl(m_capture[1], F_SETFL, O_NONBLOCK);
    m_rx = newContext();
    m_tx = newContext();
    if (m_rx)
        modbus_set_socket(m_rx, m_fd);
    if (m_tx) {
        modbus_set_socket(m_tx, m_capture[0]);
        // libmodbus sleeps for the response time-out before some exception
        // replies; the capture end needs no such pause.
        modbus_set_response_timeout(m_tx, 0, 1000);
    }
}

HubModbusLink::~HubModbusLink()
{
    // modbus_close() would close the descriptors (and, for RTU, restore
    // termios on them); the link owns neither, so only the contexts go.
    if (m_rx)
        modbus_free(m_rx);
    if (m_tx)
        modbus_free(m_tx);
    for (int fd : m_capture) {
        if (fd >= 0)
            ::close(fd);
    }
}

modbus_t *HubModbusLink::newContext() const
{
    // The device name and line settings of an RTU context are only used by
    // modbus_connect(), which is never called: the descriptor is set directly.
    modbus_t *ctx = m_mbap ? modbus_new_tcp("127.0.0.1", 502)
                           : modbus_new_rtu("/dev/null", 115200, 'N', 8, 1);
    if (!ctx)
        return nullptr;
    modbus_set_slave(ctx, 1);
    modbus_set_byte_timeout(ctx, 0, 200000);
    modbus_set_error_recovery(ctx, MODBUS_ERROR_RECOVERY_NONE);
    return ctx;
}

int HubModbusLink::headerLength() const
{
    return m_rx ? modbus_get_header_length(m_rx) : (m_mbap ? 7 : 1);
}

QByteArray HubModbusLink::receive(bool *ok)
{
    uint8_t buf[MODBUS_TCP_MAX_ADU_LENGTH];
    const int rc = modbus_receive(m_rx, buf);
    if (rc < 0) {
        *ok = false;
        return {};
    }
    *ok = true;
    if (rc == 0) {
        // An RTU frame for another unit: libmodbus then expects that unit's
        // reply to follow and would swallow our next request as that reply.
        // A fresh context forgets the expectation.
        const int err = errno;
        modbus_free(m_rx);
        m_rx = newContext();
        modbus_set_socket(m_rx, m_fd);
        errno = err;
        return {};
    }
    return QByteArray(reinterpret_cast<const char *>(buf), rc);
}

QByteArray HubModbusLink::reply(const QByteArray &request, modbus_mapping_t *map)
{
    modbus_reply(m_tx, reinterpret_cast<const uint8_t *>(request.constData()), int(request.size()), map);
    return takeCaptured();
}

QByteArray HubModbusLink::replyException(const QByteArray &request, int exceptionCode)
{
    modbus_reply_exception(m_tx, reinterpret_cast<const uint8_t *>(request.constData()),
                           unsigned(exceptionCode));
    return takeCaptured();
}

QByteArray HubModbusLink::frame(const QByteArray &pdu)
{
    const QByteArray raw = QByteArray(1, char(1)) + pdu;
    modbus_send_raw_request(m_tx, reinterpret_cast<const uint8_t *>(raw.constData()), int(raw.size()));
    return takeCaptured();
}

QByteArray HubModbusLink::takeCaptured()
{
    QByteArray out;
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(m_capture[1], buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, n);
    }
    return out;
}
