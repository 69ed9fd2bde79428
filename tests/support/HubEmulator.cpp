/*
 * Puts an emulated hub behind plain calls that a test can make from its own thread. Link work,
 * freezing and unprompted traffic are handed to the engine through call(), registers, faults and
 * the request log are reached under its lock through locked(), and link state is read from
 * facts(). In the other direction the engine reports events to one callback, which wakes waiting
 * threads and posts the matching Qt signal. The wait functions don't depend on those signals: they
 * test engine state again in short slices until it fits or the time is up.
 */
#include "HubEmulator.h"

#include "HubEngine.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

const char *hubLinkName(HubLink link)
{
    switch (link) {
    case HubLink::Serial:
        return "serial";
    case HubLink::Tcp:
        return "tcp";
    case HubLink::Udp:
        return "udp";
    }
    // Reached only by a value outside the enumerators. With no default in the switch, a compiler
    // can warn when a link is added but not named here.
    return "?";
}

HubEmulator::HubEmulator(const HubConfig &config, QObject *parent)
    : QObject(parent)
{
    // QSignalSpy stores signal arguments as metatypes, and queued connections copy them that way.
    qRegisterMetaType<HubRequest>();
    qRegisterMetaType<HubLink>();
    m_engine = std::make_unique<HubEngine>(config, [this](const HubEngine::Event &e) {
        {
            // Empty on purpose: a waiter holding this mutex is on its way into wait_for(), which
            // releases it, so the notification below can't fall between its locking and its
            // sleeping.
            std::lock_guard<std::mutex> guard(m_waitMutex);
        }
        m_changed.notify_all();
        // Signals leave from the emulator's own thread, so that receivers and
        // QSignalSpy never see them on the emulator's loop thread.
        QMetaObject::invokeMethod(
            this,
            [this, e] {
                // Works on a copy of the event, since this runs later, once the emulator's thread
                // processes events. Without a running event loop there, no signal is emitted;
                // whatever is still queued when the emulator is destroyed is dropped.
                switch (e.type) {
                case HubEngine::Event::Request:
                    emit requestReceived(e.request);
                    break;
                case HubEngine::Event::Link:
                    emit linkChanged(e.link, e.up);
                    break;
                case HubEngine::Event::Restarted:
                    emit restarted(e.firmwareVersion);
                    break;
                }
            },
            Qt::QueuedConnection);
    });
}

HubEmulator::~HubEmulator()
{
    // The engine goes first, while the mutex and condition variable its callback uses still exist,
    // whatever order the members are declared in.
    m_engine.reset();
}

// ---- links ----

bool HubEmulator::openSerial(const QString &linkPath, QString *error)
{
    bool ok = false;
    // The lambda writes the result into this stack frame, so it relies on call() returning only
    // after the lambda has run. The same holds for the other calls here that hand back a value.
    m_engine->call([&] { ok = m_engine->openSerial(linkPath, error); });
    return ok;
}

void HubEmulator::closeSerial()
{
    m_engine->call([&] { m_engine->closeSerial(); });
}

QString HubEmulator::serialPath() const
{
    return m_engine->facts().serialPath;
}

QString HubEmulator::serialLinkPath() const
{
    return m_engine->facts().serialLinkPath;
}

bool HubEmulator::isSerialOpenByConsole() const
{
    return m_engine->facts().serialAttached;
}

void HubEmulator::connectTcp(const QString &host, quint16 port)
{
    m_engine->call([&] { m_engine->connectTcp(host, port); });
}

void HubEmulator::disconnectTcp()
{
    m_engine->call([&] { m_engine->disconnectTcp(); });
}

bool HubEmulator::isTcpConnected() const
{
    return m_engine->facts().tcpConnected;
}

bool HubEmulator::listenUdp(quint16 port, const QString &ownAddress, QString *error)
{
    bool ok = false;
    m_engine->call([&] { ok = m_engine->openUdp(port, ownAddress, error); });
    return ok;
}

void HubEmulator::closeUdp()
{
    m_engine->call([&] { m_engine->closeUdp(); });
}

quint16 HubEmulator::udpPort() const
{
    return m_engine->facts().udpPort;
}

bool HubEmulator::isLinkUp(HubLink link) const
{
    // One snapshot serves the whole decision.
    const HubEngine::LinkFacts f = m_engine->facts();
    switch (link) {
    case HubLink::Serial:
        return f.serialUp;
    case HubLink::Tcp:
        return f.tcpConnected;
    case HubLink::Udp:
        // Port 0 stands for no open UDP link.
        return f.udpPort != 0;
    }
    return false;
}

bool HubEmulator::isRestarting() const
{
    return m_engine->facts().restarting;
}

void HubEmulator::dropLink(HubLink link, int restoreAfterMs)
{
    m_engine->call([&] { m_engine->dropLink(link, restoreAfterMs); });
}

// ---- hub state ----

HubConfig HubEmulator::config() const
{
    // The lambda returns by value, so the record is copied while the lock is still held and the
    // caller's copy doesn't change with the hub.
    return m_engine->locked([&] { return m_engine->registers().config(); });
}

QList<quint16> HubEmulator::statusMirror() const
{
    return m_engine->locked([&] { return m_engine->registers().statusMirror(); });
}

void HubEmulator::setPower(int channel, bool on)
{
    m_engine->locked([&] { m_engine->registers().setPower(channel, on); });
}

void HubEmulator::setDataLine(int channel, bool on)
{
    m_engine->locked([&] { m_engine->registers().setDataLine(channel, on); });
}

void HubEmulator::setChannelValues(int channel, quint16 voltageMv, quint16 currentMa)
{
    m_engine->locked([&] { m_engine->registers().setChannelValues(channel, {voltageMv, currentMa}); });
}

void HubEmulator::setWaveform(int periodMs, quint16 voltageSwingMv, quint16 currentSwingMa)
{
    m_engine->locked([&] { m_engine->registers().setWaveform(periodMs, voltageSwingMv, currentSwingMa); });
}

void HubEmulator::raiseEvent(quint16 code, quint16 errorFlags)
{
    m_engine->locked([&] { m_engine->registers().raiseEvent(code, errorFlags); });
}

void HubEmulator::setCommandDelayMs(int ms)
{
    m_engine->locked([&] { m_engine->registers().setCommandDelayMs(ms); });
}

void HubEmulator::setCommandResult(quint16 code, quint16 status)
{
    m_engine->locked([&] { m_engine->registers().setCommandResult(code, status); });
}

void HubEmulator::setRestartMs(int ms)
{
    m_engine->locked([&] { m_engine->registers().setRestartMs(ms); });
}

quint16 HubEmulator::commandStatus() const
{
    return m_engine->locked([&] { return m_engine->registers().commandStatus(); });
}

int HubEmulator::locateSteps() const
{
    return m_engine->locked([&] { return m_engine->registers().locateSteps(); });
}

int HubEmulator::factoryResets() const
{
    return m_engine->locked([&] { return m_engine->registers().factoryResets(); });
}

int HubEmulator::restarts() const
{
    return m_engine->locked([&] { return m_engine->registers().restarts(); });
}

QByteArray HubEmulator::firmwareImage() const
{
    return m_engine->locked([&] { return m_engine->registers().committedImage(); });
}

// ---- faults ----

void HubEmulator::addFault(const HubFault &fault)
{
    m_engine->locked([&] { m_engine->faults().append(fault); });
}

void HubEmulator::clearFaults()
{
    // One lock for all three, so no other holder of it sees faults gone but silence still on. A
    // freeze or a talk interval isn't lifted here; they have their own setters.
    m_engine->locked([&] {
        m_engine->faults().clear();
        m_engine->registers().setWrongMagicReads(0);
        m_engine->silent() = false;
    });
}

void HubEmulator::setWrongMagicReads(int count)
{
    m_engine->locked([&] { m_engine->registers().setWrongMagicReads(count); });
}

void HubEmulator::setSilent(bool silent)
{
    m_engine->locked([&] { m_engine->silent() = silent; });
}

void HubEmulator::setFrozen(bool frozen)
{
    m_engine->call([&] { m_engine->setFrozen(frozen); });
}

int HubEmulator::workOffHeld(int count)
{
    int done = 0;
    m_engine->call([&] { done = m_engine->workOffHeld(count); });
    return done;
}

int HubEmulator::heldCount() const
{
    int held = 0;
    m_engine->call([&] { held = m_engine->heldCount(); });
    return held;
}

void HubEmulator::setTalk(int intervalMs, const QByteArray &pdu)
{
    m_engine->call([&] { m_engine->setTalk(intervalMs, pdu); });
}

int HubEmulator::releaseLateReplies()
{
    int released = 0;
    m_engine->call([&] { released = m_engine->releaseLateReplies(); });
    return released;
}

int HubEmulator::talkNow(const QByteArray &pdu)
{
    int links = 0;
    m_engine->call([&] { links = m_engine->talkNow(pdu); });
    return links;
}

qint64 HubEmulator::nowUs() const
{
    return m_engine->nowUs();
}

int HubEmulator::badFrames() const
{
    return m_engine->locked([&] { return m_engine->badFrames(); });
}

// ---- observation ----

QList<HubRequest> HubEmulator::requests() const
{
    return m_engine->locked([&] { return m_engine->log(); });
}

int HubEmulator::requestCount() const
{
    // Also the index the next request will get: with 7 logged, passing 7 as from to a search skips
    // those 7 and starts at the next arrival.
    return m_engine->locked([&] { return int(m_engine->log().size()); });
}

void HubEmulator::clearRequests()
{
    // Indexes and counts taken earlier no longer fit the log: a from of 7 kept across this would
    // skip the first 7 new requests.
    m_engine->clearLog();
}

int HubEmulator::findRequest(quint8 functionCode, quint16 address, int from) const
{
    return m_engine->locked([&] {
        const QList<HubRequest> &log = m_engine->log();
        // The search includes from itself, so pass a hit's index + 1 to find the next one. A
        // negative from starts at 0; one past the end gives -1.
        for (int i = std::max(0, from); i < log.size(); ++i) {
            if (log[i].is(functionCode, address))
                return i;
        }
        return -1;
    });
}

int HubEmulator::findRequest(HubLink link, quint8 functionCode, quint16 address, int from) const
{
    return m_engine->locked([&] {
        const QList<HubRequest> &log = m_engine->log();
        for (int i = std::max(0, from); i < log.size(); ++i) {
            // The index returned counts requests of all links, so it can be used with requests()
            // directly.
            if (log[i].link == link && log[i].is(functionCode, address))
                return i;
        }
        return -1;
    });
}

bool HubEmulator::waitForRequests(int count, int timeoutMs) const
{
    // Counts the whole log, not arrivals since the call: with 5 already logged, waiting for 5
    // returns at once.
    return waitUntil([&] { return requestCount() >= count; }, timeoutMs);
}

int HubEmulator::waitForRequest(quint8 functionCode, quint16 address, int from, int timeoutMs) const
{
    int index = -1;
    // The condition stores each search result, so index holds the hit on success and -1 after a
    // timeout.
    waitUntil([&] { return (index = findRequest(functionCode, address, from)) >= 0; }, timeoutMs);
    return index;
}

bool HubEmulator::waitForLink(HubLink link, bool up, int timeoutMs) const
{
    return waitUntil([&] { return isLinkUp(link) == up; }, timeoutMs);
}

bool HubEmulator::waitUntil(const std::function<bool()> &condition, int timeoutMs) const
{
    // A negative timeout never expires in QDeadlineTimer; 0 still tests the condition.
    const QDeadlineTimer deadline(timeoutMs);
    // With an event loop in this thread (a Qt test, a console under test on
    // the same thread) the loop keeps running; elsewhere a plain wait.
    const bool spin = QAbstractEventDispatcher::instance() != nullptr;
    // Tested without holding m_waitMutex, so a condition that takes the engine's lock doesn't nest
    // the two.
    while (!condition()) {
        // One last test, as the condition may have come true just before the deadline.
        if (deadline.hasExpired())
            return condition();
        // Between 1 and 5 ms: 200 ms left gives 5, 3 left gives 3, and 0 left, or the -1 of an
        // endless deadline, gives 1.
        const int slice = int(std::min<qint64>(5, std::max<qint64>(1, deadline.remainingTime())));
        if (spin) {
            // Timers, sockets and slots of this thread run inside the wait, so the caller's
            // objects may change before it returns.
            QEventLoop loop;
            QTimer::singleShot(slice, &loop, &QEventLoop::quit);
            loop.exec();
        } else {
            std::unique_lock<std::mutex> lock(m_waitMutex);
            // A notification sent after the test above but before the lock is missed; the short
            // slice limits that delay to about 5 ms.
            m_changed.wait_for(lock, std::chrono::milliseconds(slice));
        }
    }
    return true;
}
