/*
 * Turns on keep-alive probing for one socket descriptor, with one body of the function for Windows
 * and another for the other systems. Both go on to the remaining settings after one is refused and
 * return true only if all were taken, so a false result can still leave probing partly set up.
 */
#include "TcpKeepAlive.h"

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <mstcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#ifdef Q_OS_WIN

bool enableTcpKeepAlive(qintptr socketDescriptor)
{
    if (socketDescriptor < 0)
        return false;
    const SOCKET socket = SOCKET(socketDescriptor);
    const int on = 1;
    const bool enabled = ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char *>(&on),
                                      sizeof(on)) == 0;
    // Windows takes the idle time and the interval per connection through an
    // ioctl; the number of probes is fixed by the system.
    tcp_keepalive values = {};
    values.onoff = 1;
    // This structure counts in milliseconds, so the constants go in undivided.
    values.keepalivetime = TcpKeepAliveIdleMs;
    values.keepaliveinterval = TcpKeepAliveIntervalMs;
    DWORD returned = 0;
    const bool timed = ::WSAIoctl(socket, SIO_KEEPALIVE_VALS, &values, sizeof(values), nullptr, 0, &returned,
                                  nullptr, nullptr) == 0;
    return enabled && timed;
}

#else

namespace {

bool setIntOption(int fd, int level, int option, int value)
{
    return ::setsockopt(fd, level, option, &value, socklen_t(sizeof(value))) == 0;
}

} // namespace

bool enableTcpKeepAlive(qintptr socketDescriptor)
{
    if (socketDescriptor < 0)
        return false;
    const int fd = int(socketDescriptor);
    bool ok = setIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
#ifdef TCP_KEEPIDLE
    // These options count in whole seconds: 10000 / 1000 gives 10 here, and an idle time below
    // 1000 ms would become 0. The call stands left of && so that an earlier refusal does not skip
    // it.
    ok = setIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, TcpKeepAliveIdleMs / 1000) && ok;
#else
    ok = setIntOption(fd, IPPROTO_TCP, TCP_KEEPALIVE, TcpKeepAliveIdleMs / 1000) && ok; // macOS
#endif
    ok = setIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, TcpKeepAliveIntervalMs / 1000) && ok;
    ok = setIntOption(fd, IPPROTO_TCP, TCP_KEEPCNT, TcpKeepAliveProbes) && ok;
    return ok;
}

#endif
