#include "HubEngine.h"

#include <modbus.h>

#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <unistd.h>
#include <utility>

HubEngine::HubEngine(const HubConfig &config, std::function<void(const Event &)> notify)
    : m_notify(std::move(notify))
    , m_regs(config, 0)
    , m_replyPauseUs(qint64(qEnvironmentVariableIntValue("HALVO_HUB_REPLY_PAUSE_MS")) * 1000)
    , m_requestPauseMs(qEnvironmentVariableIntValue("HALVO_HUB_REQUEST_PAUSE_MS"))
{
    m_clock.start();
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wake[0] = m_wake[1] = -1;
    m_thread = std::thread([this] { run(); });
}

HubEngine::~HubEngine()
{
    call([this] {
        closeSerial();
        disconnectTcp();
        closeUdp();
    });
    m_stop = true;
    const char byte = 0;
    [[maybe_unused]] auto n = ::write(m_wake[1], &byte, 1);
    m_thread.join();
    for (int fd : m_wake)
        ::close(fd);
}

void HubEngine::call(const std::function<void()> &fn)
{
    if (std::this_thread::get_id() == m_thread.get_id()) {
        fn();
        return;
    }
    std::promise<void> done;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_tasks.push_back([&] {
            fn();
            done.set_value();
        });
    }
    const char byte = 0;
    [[maybe_unused]] auto n = ::write(m_wake[1], &byte, 1);
    done.get_future().wait();
}

HubEngine::LinkFacts HubEngine::facts() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_facts;
}

void HubEngine::clearLog()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_logBase += m_log.size();
    m_log.clear();
}

void HubEngine::setFacts(const std::function<void(LinkFacts &)> &change)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    change(m_facts);
}

void HubEngine::emitLink(HubLink link, bool up)
{
    Event e;
    e.type = Event::Link;
    e.link = link;
    e.up = up;
    m_notify(e);
}

// ---- the loop ----

void HubEngine::run()
{
    while (!m_stop) {
        std::vector<pollfd> fds;
        fds.push_back({m_wake[0], POLLIN, 0});
        const bool attached = m_pty.isOpen() && m_pty.consoleAttached();
        if (attached != m_facts.serialAttached)
            setFacts([&](LinkFacts &f) { f.serialAttached = attached; });
        if (attached && m_serialLink)
            fds.push_back({m_pty.masterFd(), POLLIN, 0});
        if (m_tcpState != TcpState::Idle)
            fds.push_back({m_tcpFd, short(m_tcpState == TcpState::Connecting ? POLLOUT : POLLIN), 0});
        for (int fd : m_udp.fds())
            fds.push_back({fd, POLLIN, 0});

        ::poll(fds.data(), nfds_t(fds.size()), int(pollTimeoutMs()));

        const quint64 generation = m_linkGeneration;
        for (const pollfd &p : fds) {
            // A handler that opened or closed a link may have handed a polled
            // descriptor number to a new link; poll() reports again next pass.
            if (m_linkGeneration != generation)
                break;
            if (!p.revents)
                continue;
            if (p.fd == m_wake[0]) {
                char buf[64];
                while (::read(m_wake[0], buf, sizeof buf) > 0) {
                }
            } else if (m_pty.isOpen() && p.fd == m_pty.masterFd()) {
                // A hang-up without data: the console closed its port; the
                // next pass finds it detached.
                if (p.revents & POLLIN)
                    onModbusReadable(HubLink::Serial);
            } else if (m_tcpState != TcpState::Idle && p.fd == m_tcpFd) {
                if (m_tcpState == TcpState::Connecting)
                    onTcpConnectDone();
                else
                    onModbusReadable(HubLink::Tcp);
            } else if (m_udp.fds().contains(p.fd)) {
                onUdpReadable(p.fd);
            }
        }
        runTasks();
        flushOutgoing();
        runTimers();
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_regs.advance(nowMs());
        }
    }
}

void HubEngine::runTasks()
{
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (m_tasks.empty())
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

qint64 HubEngine::pollTimeoutMs() const
{
    const qint64 now = nowMs();
    qint64 due = now + 1000;
    for (const Timer &t : m_timers)
        due = std::min(due, t.dueMs);
    for (const Outgoing &o : m_outgoing)
        due = std::min(due, (o.dueUs + 999) / 1000);
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_regs.nextDeadline() >= 0)
            due = std::min(due, m_regs.nextDeadline());
    }
    // While nobody holds the pseudo-terminal open its master only reports
    // hang-ups; look again for a console that opened it.
    if (m_pty.isOpen() && !m_facts.serialAttached)
        due = std::min(due, now + 10);
    return std::max<qint64>(0, due - now);
}

void HubEngine::after(int ms, TimerTag tag, std::function<void()> fn)
{
    m_timers.append({nowMs() + std::max(0, ms), tag, std::move(fn)});
}

void HubEngine::cancel(TimerTag tag)
{
    m_timers.removeIf([tag](const Timer &t) { return t.tag == tag; });
}

void HubEngine::runTimers()
{
    const qint64 now = nowMs();
    for (qsizetype i = 0; i < m_timers.size();) {
        if (m_timers[i].dueMs <= now) {
            const std::function<void()> fn = m_timers.takeAt(i).fn;
            fn();
            i = 0; // the handler may have added or cancelled timers
        } else {
            ++i;
        }
    }
}

void HubEngine::flushOutgoing()
{
    const qint64 now = nowUs();
    while (!m_outgoing.isEmpty() && m_outgoing.first().dueUs <= now) {
        const Outgoing o = m_outgoing.takeFirst();
        int fd = -1;
        if (o.link == HubLink::Serial && m_pty.isOpen() && m_pty.consoleAttached())
            fd = m_pty.masterFd();
        else if (o.link == HubLink::Tcp && m_tcpState == TcpState::Connected)
            fd = m_tcpFd;
        if (fd < 0)
            continue; // nobody to hear it: a USB host drops what arrives at a closed port
        // Stamped before the write, so that whoever sees the bytes on the
        // wire finds the time in the log already.
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            const qint64 index = o.requestId - m_logBase;
            if (index >= 0 && index < m_log.size())
                m_log[index].repliedUs = nowUs();
        }
        // The pseudo-terminal is non-blocking: when a console stops reading
        // and its buffer fills up, the rest is lost as on a USB device whose
        // host no longer polls, instead of stalling the hub.
        if (o.link == HubLink::Tcp)
            ::send(fd, o.bytes.constData(), size_t(o.bytes.size()), MSG_NOSIGNAL);
        else
            [[maybe_unused]] auto n = ::write(fd, o.bytes.constData(), size_t(o.bytes.size()));
    }
}

int HubEngine::releaseLateReplies()
{
    // The queue is in the order of the times due: bringing every later one
    // forward to now keeps that order.
    const qint64 now = nowUs();
    int released = 0;
    for (Outgoing &o : m_outgoing) {
        if (o.dueUs > now) {
            o.dueUs = now;
            ++released;
        }
    }
    flushOutgoing();
    return released;
}

void HubEngine::dropOutgoing(HubLink link)
{
    m_outgoing.removeIf([link](const Outgoing &o) { return o.link == link; });
}

void HubEngine::discardInput(int fd)
{
    char buf[512];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        if (::read(fd, buf, sizeof buf) <= 0)
            break;
    }
}

// ---- requests ----

namespace {

quint16 word(const QByteArray &b, int at)
{
    return at + 1 < b.size() ? quint16(quint8(b[at]) << 8 | quint8(b[at + 1])) : 0;
}

// Reads the fields of a request that libmodbus has already framed and checked.
HubRequest parseRequest(const QByteArray &frame, int header, bool mbap)
{
    HubRequest r;
    r.frame = frame;
    r.unit = quint8(frame[header - 1]);
    r.functionCode = quint8(frame[header]);
    r.transactionId = mbap ? word(frame, 0) : 0;
    r.address = word(frame, header + 1);
    switch (r.functionCode) {
    case MODBUS_FC_WRITE_SINGLE_COIL:
    case MODBUS_FC_WRITE_SINGLE_REGISTER:
        r.count = 1;
        r.values = {word(frame, header + 3)};
        break;
    case MODBUS_FC_WRITE_MULTIPLE_COILS:
        r.count = word(frame, header + 3);
        for (int i = 0; i < r.count; ++i) {
            const int at = header + 6 + i / 8;
            if (at >= frame.size())
                break;
            r.values.append((quint8(frame[at]) >> (i % 8)) & 1);
        }
        break;
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
        r.count = word(frame, header + 3);
        for (int i = 0; i < r.count && header + 6 + 2 * i + 1 < frame.size(); ++i)
            r.values.append(word(frame, header + 6 + 2 * i));
        break;
    default:
        r.count = word(frame, header + 3);
        break;
    }
    return r;
}

} // namespace

void HubEngine::onModbusReadable(HubLink link)
{
    HubModbusLink *modbus = link == HubLink::Serial ? m_serialLink.get() : m_tcpLink.get();
    if (!modbus)
        return;
    bool ok = false;
    const QByteArray frame = modbus->receive(&ok);
    if (ok) {
        if (frame.isEmpty())
            return;
        if (m_requestPauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_requestPauseMs));
        handleModbusRequest(link, frame);
        return;
    }
    const int err = errno;
    if (link == HubLink::Tcp && (err == ECONNRESET || err == EPIPE || err == ENOTCONN || err == EBADF)) {
        tcpLost();
        return;
    }
    if (link == HubLink::Serial && err == EIO)
        return; // the console closed its port in the middle of a frame
    // A broken frame: libmodbus does not resynchronise, so whatever else is
    // waiting goes too, and the next request starts clean.
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_badFrames;
    }
    discardInput(modbus->fd());
}

void HubEngine::setFrozen(bool frozen)
{
    if (!frozen)
        workOffHeld(int(m_held.size()));
    m_frozen = frozen;
}

int HubEngine::workOffHeld(int count)
{
    // Carried out and answered as if the hub had just got to them; it stays
    // as frozen as it was for whatever comes next.
    const bool frozen = std::exchange(m_frozen, false);
    int done = 0;
    while (done < count && !m_held.isEmpty()) {
        const Held h = m_held.takeFirst();
        // A link that opened or closed meanwhile (a restart among what was
        // held, too) ends what the hub still owed.
        if (h.linkGeneration != m_linkGeneration) {
            m_held.clear();
            break;
        }
        if (h.link == HubLink::Serial ? bool(m_serialLink) : bool(m_tcpLink)) {
            handleModbusRequest(h.link, h.frame, h.arrivedUs);
            ++done;
        }
    }
    m_frozen = frozen;
    return done;
}

void HubEngine::setTalk(int intervalMs, const QByteArray &pdu)
{
    cancel(TagTalk);
    m_talkIntervalMs = intervalMs;
    m_talkPdu = pdu;
    if (intervalMs > 0)
        after(intervalMs, TagTalk, [this] { talk(); });
}

void HubEngine::talk()
{
    talkNow(m_talkPdu);
    after(m_talkIntervalMs, TagTalk, [this] { talk(); });
}

int HubEngine::talkNow(const QByteArray &pdu)
{
    // A hub whose firmware is stuck says nothing either.
    if (m_frozen)
        return 0;
    const qint64 now = nowUs();
    int links = 0;
    for (HubLink link : {HubLink::Serial, HubLink::Tcp}) {
        HubModbusLink *modbus = link == HubLink::Serial ? m_serialLink.get() : m_tcpLink.get();
        if (!modbus)
            continue;
        // In line behind what is due to go now: between replies, never inside one.
        m_outgoing.append({link, now, modbus->frame(pdu), -1});
        ++links;
    }
    std::stable_sort(m_outgoing.begin(), m_outgoing.end(),
                     [](const Outgoing &a, const Outgoing &b) { return a.dueUs < b.dueUs; });
    flushOutgoing();
    return links;
}

void HubEngine::handleModbusRequest(HubLink link, const QByteArray &frame, qint64 arrivedUs)
{
    if (m_frozen) {
        m_held.append({link, m_linkGeneration, frame, nowUs()});
        return;
    }
    HubModbusLink *modbus = link == HubLink::Serial ? m_serialLink.get() : m_tcpLink.get();
    HubRequest r = parseRequest(frame, modbus->headerLength(), modbus->isMbap());
    r.link = link;
    r.receivedUs = nowUs();
    r.arrivedUs = arrivedUs >= 0 ? arrivedUs : r.receivedUs;

    HubRegisters::Effects effects;
    qint64 delayUs = 0;
    qint64 id = 0;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        id = m_logBase + m_log.size();
        bool answer = !m_silent && r.unit == 1;
        quint8 exception = 0;
        QByteArray stray;
        bool corrupt = false;
        bool replyLost = false;
        for (HubFault &f : m_faults) {
            if (!answer || !f.matches(r.functionCode, r.address))
                continue;
            if (f.every > 1 && ++f.seen % f.every != 0)
                continue;
            if (f.times > 0)
                --f.times;
            switch (f.action) {
            case HubFault::Action::NoAnswer:
                answer = false;
                break;
            case HubFault::Action::Late:
                delayUs += qint64(f.delayMs) * 1000;
                break;
            case HubFault::Action::Exception:
                exception = f.exceptionCode;
                break;
            case HubFault::Action::StrayBytes:
                stray += f.strayBytes;
                break;
            case HubFault::Action::CorruptCrc:
                corrupt = true;
                break;
            case HubFault::Action::ReplyLost:
                replyLost = true;
                break;
            }
        }
        m_faults.removeIf([](const HubFault &f) { return f.times == 0; });

        if (answer) {
            if (!exception)
                exception = m_regs.check(r);
            const qint64 now = nowMs();
            QByteArray reply;
            if (exception) {
                // Nothing of the map goes out, so no wrong-magic read is used up.
                reply = modbus->replyException(frame, exception);
            } else {
                m_regs.prepare(r, now, true);
                reply = modbus->reply(frame, m_regs.mapping());
                effects = m_regs.apply(r, now);
            }
            if (corrupt && !modbus->isMbap() && reply.size() >= 2)
                reply[reply.size() - 1] = char(reply[reply.size() - 1] ^ 0x5A);
            r.answered = !reply.isEmpty() && !replyLost;
            r.exceptionCode = exception;
            r.reply = r.answered ? stray + reply : QByteArray();
        }
        m_log.append(r);
        if (r.answered) {
            // Replies leave in the order the requests came, late ones included.
            qint64 due = r.receivedUs + delayUs + m_replyPauseUs;
            for (const Outgoing &o : m_outgoing) {
                if (o.link == link)
                    due = std::max(due, o.dueUs);
            }
            m_outgoing.append({link, due, r.reply, id});
            std::stable_sort(m_outgoing.begin(), m_outgoing.end(),
                             [](const Outgoing &a, const Outgoing &b) { return a.dueUs < b.dueUs; });
        }
    }
    flushOutgoing();
    Event e;
    {
        // The log's copy, with the reply's time when it went out at once.
        std::lock_guard<std::mutex> guard(m_mutex);
        const qint64 index = id - m_logBase;
        e.request = index >= 0 && index < m_log.size() ? m_log[index] : r;
    }
    m_notify(e);
    applyEffects(effects);
}

void HubEngine::onUdpReadable(int fd)
{
    HubUdpResponder::Datagram d;
    while (m_udp.isOpen() && m_udp.read(fd, &d)) {
        HubRequest r;
        if (!HubUdpResponder::parse(d.bytes, &r) || r.unit != 1)
            continue; // not a frame for this hub: dropped, as the hub would
        r.link = HubLink::Udp;
        r.receivedUs = nowUs();
        HubRegisters::Effects effects;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (!m_silent && !m_restarting) {
                quint8 exception = r.functionCode == 3 || r.functionCode == 6 || r.functionCode == 16
                                       ? m_regs.check(r)
                                       : quint8(MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
                const qint64 now = nowMs();
                QByteArray reply;
                if (exception) {
                    reply = HubUdpResponder::exceptionReply(r, exception);
                } else if (r.functionCode == 3) {
                    m_regs.prepare(r, now, false);
                    reply = HubUdpResponder::readReply(r.unit, m_regs.registers(r.address, r.count));
                } else {
                    m_regs.store(r);
                    effects = m_regs.apply(r, now);
                    reply = HubUdpResponder::writeReply(r);
                }
                r.answered = true;
                r.exceptionCode = exception;
                r.reply = reply;
                r.repliedUs = nowUs();
                m_udp.send(d, reply);
            }
            m_log.append(r);
        }
        Event e;
        e.request = r;
        m_notify(e);
        applyEffects(effects);
    }
}

void HubEngine::applyEffects(const HubRegisters::Effects &effects)
{
    // Told the server it is already connected to, a hub keeps its connection.
    if (effects.attach
        && !(m_tcpState == TcpState::Connected && effects.host == m_tcpHost && effects.port == m_tcpPort))
        connectTcp(effects.host, effects.port);
    if (effects.detach) {
        // Leave once the reply to the command is out, in case it came over
        // the very connection being left.
        int grace = 0;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            grace = m_regs.restartGraceMs();
        }
        after(grace + int(m_replyPauseUs / 1000), TagDetach, [this] { disconnectTcp(); });
    }
    if (effects.restart)
        restartHub();
}

void HubEngine::restartHub()
{
    int grace = 0;
    int downMs = 0;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        grace = m_regs.restartGraceMs();
        downMs = m_regs.restartMs();
    }
    // The reply to the commit may still go out, paused as every reply; then
    // every link goes down for the time the hub takes to boot.
    after(grace + int(m_replyPauseUs / 1000), TagRestart, [this, downMs] {
        m_restarting = true;
        setFacts([](LinkFacts &f) { f.restarting = true; });
        const QString linkPath = m_serialLinkPath;
        const bool serial = m_pty.isOpen();
        if (serial)
            dropLink(HubLink::Serial, -1);
        const bool tcp = m_tcpState != TcpState::Idle || !m_tcpHost.isEmpty();
        closeTcpSocket();
        cancel(TagTcp);
        after(downMs, TagRestart, [this, serial, linkPath, tcp] {
            QString version;
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_regs.restart(nowMs());
                version = m_regs.config().firmwareVersion;
            }
            m_restarting = false;
            setFacts([](LinkFacts &f) { f.restarting = false; });
            if (serial)
                openSerial(linkPath, nullptr);
            if (tcp && !m_tcpHost.isEmpty())
                startTcpConnect();
            Event e;
            e.type = Event::Restarted;
            e.firmwareVersion = version;
            m_notify(e);
        });
    });
}
