// The link side of HubEngine: opening, closing, dropping and restoring the
// pseudo-terminal, the TCP client connection and the discovery port.
#include "HubEngine.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr int kConnectTimeoutMs = 3000;
}

// The link wraps the descriptor of the pty, so the pty must open first. Each failing path leaves
// the serial side closed and sends no link event, since none announced it as up.
bool HubEngine::openSerial(const QString &linkPath, QString *error)
{
    closeSerial();
    // Held requests carry this count, so it moves with each attempt to open a descriptor as well
    // as with each close.
    ++m_linkGeneration;
    if (!m_pty.open(linkPath, error))
        return false;
    m_serialLinkPath = linkPath;
    m_serialLink = std::make_unique<HubModbusLink>(m_pty.masterFd(), false);
    if (!m_serialLink->isValid()) {
        if (error)
            *error = QStringLiteral("cannot set up a libmodbus context");
        // The link goes before the pty, because it still refers to the master descriptor that
        // close() gives up.
        m_serialLink.reset();
        m_pty.close();
        return false;
    }
    setFacts([&](LinkFacts &f) {
        f.serialUp = true;
        f.serialAttached = false;
        f.serialPath = m_pty.slavePath();
        f.serialLinkPath = m_pty.linkPath();
    });
    emitLink(HubLink::Serial, true);
    return true;
}

void HubEngine::closeSerial()
{
    // Cancelled before the open check, so that a restore planned by dropLink() is called off even
    // when the pty is already closed.
    cancel(TagSerial);
    if (!m_pty.isOpen())
        return;
    // Replies still queued belong to the descriptor about to close and must not go out on the next
    // one.
    dropOutgoing(HubLink::Serial);
    m_serialLink.reset();
    m_pty.close();
    ++m_linkGeneration;
    setFacts([](LinkFacts &f) {
        f.serialUp = false;
        f.serialAttached = false;
        f.serialPath.clear();
        f.serialLinkPath.clear();
    });
    emitLink(HubLink::Serial, false);
}

void HubEngine::connectTcp(const QString &host, quint16 port)
{
    disconnectTcp();
    m_tcpHost = host;
    m_tcpPort = port;
    startTcpConnect();
}

// Clearing the host is what ends the retries: both tcpLost() and startTcpConnect() do nothing
// further without one.
void HubEngine::disconnectTcp()
{
    cancel(TagTcp);
    cancel(TagDetach);
    closeTcpSocket();
    m_tcpHost.clear();
    m_tcpPort = 0;
}

void HubEngine::startTcpConnect()
{
    closeTcpSocket();
    // During a restart no connection is begun, and no retry is planned here either.
    if (m_tcpHost.isEmpty() || m_restarting)
        return;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(m_tcpPort);
    const QByteArray host = m_tcpHost.toUtf8();
    // A dotted IPv4 address is taken as it stands; any other text goes through getaddrinfo(),
    // which holds up the loop thread until it returns.
    if (::inet_pton(AF_INET, host.constData(), &sa.sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *res = nullptr;
        if (::getaddrinfo(host.constData(), nullptr, &hints, &res) != 0 || !res) {
            tcpLost();
            return;
        }
        sa.sin_addr = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr;
        ::freeaddrinfo(res);
    }
    ++m_linkGeneration;
    m_tcpFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_tcpFd < 0) {
        tcpLost();
        return;
    }
    const int rc = ::connect(m_tcpFd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    // A non-blocking connect normally reports EINPROGRESS, and onTcpConnectDone() then learns the
    // outcome. Other errors count as a lost connection.
    if (rc != 0 && errno != EINPROGRESS) {
        tcpLost();
        return;
    }
    m_tcpState = TcpState::Connecting;
    // The time-out shares TagTcp with the retry timer, so cancelling that tag clears whichever of
    // the two is waiting.
    after(kConnectTimeoutMs, TagTcp, [this] {
        if (m_tcpState == TcpState::Connecting)
            tcpLost();
    });
    if (rc == 0)
        onTcpConnectDone();
}

void HubEngine::onTcpConnectDone()
{
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR holds the result of the non-blocking connect; a nonzero value means that it failed
    // although the socket reported itself ready.
    if (::getsockopt(m_tcpFd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        tcpLost();
        return;
    }
    cancel(TagTcp);
    // libmodbus reads with select() and a byte time-out: a blocking socket suits it.
    ::fcntl(m_tcpFd, F_SETFL, ::fcntl(m_tcpFd, F_GETFL) & ~O_NONBLOCK);
    const int on = 1;
    ::setsockopt(m_tcpFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    bool mbap = false;
    {
        // The registers are shared with callers' threads, so the framing is read under the mutex.
        // It then stays fixed for this connection.
        std::lock_guard<std::mutex> guard(m_mutex);
        mbap = m_regs.tcpMbap();
    }
    m_tcpLink = std::make_unique<HubModbusLink>(m_tcpFd, mbap);
    if (!m_tcpLink->isValid()) {
        // The state is still Connecting here, so closing the socket reports no link going down.
        tcpLost();
        return;
    }
    m_tcpState = TcpState::Connected;
    setFacts([](LinkFacts &f) { f.tcpConnected = true; });
    emitLink(HubLink::Tcp, true);
}

void HubEngine::closeTcpSocket()
{
    // Remembered before the state is reset: only a connection that was announced as up is
    // announced as down. A failed attempt ends silently.
    const bool wasConnected = m_tcpState == TcpState::Connected;
    dropOutgoing(HubLink::Tcp);
    m_tcpLink.reset();
    if (m_tcpFd >= 0) {
        ::close(m_tcpFd);
        ++m_linkGeneration;
    }
    m_tcpFd = -1;
    m_tcpState = TcpState::Idle;
    if (wasConnected) {
        setFacts([](LinkFacts &f) { f.tcpConnected = false; });
        emitLink(HubLink::Tcp, false);
    }
}

// The connection failed or the console closed it: a hub that was told a
// server keeps trying to reach it.
void HubEngine::tcpLost()
{
    // Close first, then clear the old timer, then plan the retry; cancelling after planning would
    // remove the new retry too. A reconnect time of 0 or less means no retry.
    closeTcpSocket();
    cancel(TagTcp);
    int retryMs = 0;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        retryMs = m_regs.tcpReconnectMs();
    }
    if (retryMs > 0 && !m_tcpHost.isEmpty() && !m_restarting)
        after(retryMs, TagTcp, [this] { startTcpConnect(); });
}

bool HubEngine::openUdp(quint16 port, const QString &ownAddress, QString *error)
{
    closeUdp();
    ++m_linkGeneration;
    if (!m_udp.open(port, ownAddress, error))
        return false;
    // Keeps the port that the responder reports, not the argument, so that a restore by dropLink()
    // asks for the same number again.
    m_udpPortWanted = m_udp.port();
    m_udpAddress = ownAddress;
    setFacts([&](LinkFacts &f) { f.udpPort = m_udp.port(); });
    emitLink(HubLink::Udp, true);
    return true;
}

void HubEngine::closeUdp()
{
    cancel(TagUdp);
    if (!m_udp.isOpen())
        return;
    m_udp.close();
    ++m_linkGeneration;
    setFacts([](LinkFacts &f) { f.udpPort = 0; });
    emitLink(HubLink::Udp, false);
}

// Takes a link down as if by accident. A negative restoreAfterMs leaves it down; 0 or more plans
// its return after that many milliseconds. The restore must be planned after the close, which
// cancels timers with the same tag.
void HubEngine::dropLink(HubLink link, int restoreAfterMs)
{
    switch (link) {
    case HubLink::Serial: {
        const QString linkPath = m_serialLinkPath;
        const bool wasOpen = m_pty.isOpen();
        closeSerial();
        if (wasOpen && restoreAfterMs >= 0)
            after(restoreAfterMs, TagSerial, [this, linkPath] { openSerial(linkPath, nullptr); });
        break;
    }
    case HubLink::Tcp:
        cancel(TagTcp);
        // Closes the socket without tcpLost(), so the delay given here replaces the registers'
        // reconnect time. The host is kept for the restore.
        closeTcpSocket();
        if (restoreAfterMs >= 0 && !m_tcpHost.isEmpty())
            after(restoreAfterMs, TagTcp, [this] { startTcpConnect(); });
        break;
    case HubLink::Udp: {
        const quint16 port = m_udpPortWanted;
        const QString address = m_udpAddress;
        const bool wasOpen = m_udp.isOpen();
        closeUdp();
        if (wasOpen && restoreAfterMs >= 0)
            after(restoreAfterMs, TagUdp, [this, port, address] { openUdp(port, address, nullptr); });
        break;
    }
    }
}
