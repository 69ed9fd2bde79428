/*
 * Drives Modbus traffic from the test side at two levels: whole transactions through a libmodbus
 * context, and raw bytes over a serial device with hand-built RTU frames. A loopback listener
 * accepts TCP connections, whose descriptors can be handed to the master so that it speaks over a
 * link the peer opened. Descriptors are held until close() or destruction, and opening or adopting
 * a new link closes the previous one first.
 */
#include "ModbusTestMaster.h"

#include <modbus.h>

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

ModbusTestMaster::~ModbusTestMaster()
{
    close();
}

bool ModbusTestMaster::openSerial(const QString &path, int responseTimeoutMs)
{
    close();
    m_ctx = modbus_new_rtu(path.toLocal8Bit().constData(), 115200, 'N', 8, 1);
    if (!m_ctx)
        return false;
    modbus_set_slave(m_ctx, 1);
    // libmodbus takes seconds and microseconds separately, so 1500 ms becomes 1 s and 500000 us.
    modbus_set_response_timeout(m_ctx, responseTimeoutMs / 1000, (responseTimeoutMs % 1000) * 1000);
    if (modbus_connect(m_ctx) != 0) {
        m_errno = errno;
        modbus_free(m_ctx);
        m_ctx = nullptr;
        return false;
    }
    return true;
}

// Takes ownership of fd once the context exists; if creating it fails, the descriptor stays with
// the caller. The mbap flag selects TCP framing, otherwise RTU framing with a CRC runs over the
// same socket.
bool ModbusTestMaster::adoptSocket(int fd, bool mbap, int responseTimeoutMs)
{
    close();
    // The address or device given here is never opened, because modbus_connect() is not called and
    // the adopted descriptor takes its place.
    m_ctx = mbap ? modbus_new_tcp("127.0.0.1", 502) : modbus_new_rtu("/dev/null", 115200, 'N', 8, 1);
    if (!m_ctx)
        return false;
    modbus_set_socket(m_ctx, fd);
    modbus_set_slave(m_ctx, 1);
    modbus_set_response_timeout(m_ctx, responseTimeoutMs / 1000, (responseTimeoutMs % 1000) * 1000);
    return true;
}

void ModbusTestMaster::close()
{
    if (!m_ctx)
        return;
    const int fd = modbus_get_socket(m_ctx);
    // modbus_close() of an RTU context restores termios on the descriptor;
    // an adopted socket is simply closed.
    if (fd >= 0)
        ::close(fd);
    // modbus_free() releases only the context, so the descriptor has to be fetched and closed
    // before this.
    modbus_free(m_ctx);
    m_ctx = nullptr;
}

// Captures errno straight after the libmodbus call, before later calls can overwrite it. A success
// leaves the previous m_errno in place.
bool ModbusTestMaster::finish(int rc)
{
    if (rc < 0) {
        m_errno = errno;
        return false;
    }
    return true;
}

bool ModbusTestMaster::readRegisters(int address, int count, QList<quint16> *out)
{
    // Reading into a local list keeps *out untouched when the request fails.
    QList<quint16> regs(count);
    if (!finish(modbus_read_registers(m_ctx, address, count, regs.data())))
        return false;
    *out = regs;
    return true;
}

bool ModbusTestMaster::readCoils(int address, int count, QList<bool> *out)
{
    QList<uint8_t> bits(count);
    if (!finish(modbus_read_bits(m_ctx, address, count, bits.data())))
        return false;
    out->clear();
    for (uint8_t b : bits)
        out->append(b != 0);
    return true;
}

bool ModbusTestMaster::writeCoil(int address, bool on)
{
    return finish(modbus_write_bit(m_ctx, address, on ? 1 : 0));
}

bool ModbusTestMaster::writeCoils(int address, const QList<bool> &coils)
{
    // libmodbus expects one byte per coil here and packs them into bits itself.
    QList<uint8_t> bits;
    for (bool c : coils)
        bits.append(c ? 1 : 0);
    return finish(modbus_write_bits(m_ctx, address, int(bits.size()), bits.constData()));
}

bool ModbusTestMaster::writeRegister(int address, quint16 value)
{
    return finish(modbus_write_register(m_ctx, address, value));
}

bool ModbusTestMaster::writeRegisters(int address, const QList<quint16> &values)
{
    return finish(modbus_write_registers(m_ctx, address, int(values.size()), values.constData()));
}

// ---- RawSerial ----

RawSerial::~RawSerial()
{
    close();
}

bool RawSerial::open(const QString &path)
{
    close();
    m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_fd < 0)
        return false;
    // Raw mode stops the terminal layer from echoing or translating bytes, which would corrupt
    // binary frames.
    termios tio{};
    ::tcgetattr(m_fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(m_fd, TCSANOW, &tio);
    return true;
}

void RawSerial::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool RawSerial::write(const QByteArray &bytes)
{
    // A partial write also counts as failure; the remainder is not retried.
    return ::write(m_fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
}

// Collects bytes until count is reached, the time runs out or the port fails, so the result may be
// short. It may also be longer, since each pass takes up to 512 bytes: with count 8, chunks of 5
// and 20 return 25.
QByteArray RawSerial::read(int count, int timeoutMs)
{
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    while (out.size() < count && timer.elapsed() < timeoutMs) {
        pollfd p{m_fd, POLLIN, 0};
        // Each wait gets only the time left, so timeoutMs bounds the whole read rather than each
        // chunk.
        if (::poll(&p, 1, int(timeoutMs - timer.elapsed())) <= 0 || !(p.revents & POLLIN))
            break;
        char buf[512];
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, n);
    }
    return out;
}

// ---- TestServer ----

TestServer::~TestServer()
{
    close();
}

bool TestServer::listen()
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port asks the kernel for a free one, which getsockname() reports below.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(m_fd, 4) != 0)
        return false;
    socklen_t len = sizeof sa;
    ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&sa), &len);
    m_port = ntohs(sa.sin_port);
    return true;
}

// Returns -1 on timeout; otherwise the caller owns the new descriptor, which close() here does not
// touch.
int TestServer::accept(int timeoutMs)
{
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return -1;
    return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

void TestServer::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// CRC-16/MODBUS written out here once more, so that the byte-level checks
// depend neither on the emulator nor on the console.
QByteArray rtuFrame(const QByteArray &body)
{
    quint16 crc = 0xFFFF;
    for (char ch : body) {
        // Without the cast, a signed char of 0x80 or above would sign-extend and disturb the high
        // CRC byte.
        crc ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    QByteArray out = body;
    // RTU sends the CRC low byte first: a body of the single byte 00 gives 0x40BF, so BF 40 is
    // appended.
    out.append(char(crc & 0xFF));
    out.append(char(crc >> 8));
    return out;
}
