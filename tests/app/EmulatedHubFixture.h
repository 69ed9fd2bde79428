#pragma once

// The set-up shared by the tests that drive the hub core or the whole window
// against one emulated hub on a pseudo-terminal: the hub's port in a folder of
// the test, the program's messages recorded while the hub runs, and the wait
// until the program has identified the hub. A test class derives from it
// after QObject.

#include "DeviceManager.h"
#include "HubCore.h"
#include "HubEmulator.h"
#include "HubRegisterMap.h"
#include "Persistence.h"
#include "ShellTestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>

// Index of the first single-coil write of this coil with this value (0xFF00
// on, 0x0000 off) from request `from` on, or -1.
inline int coilWrite(const HubEmulator &hub, quint16 coil, bool on, int from)
{
    const QList<HubRequest> requests = hub.requests();
    for (int i = from; i < requests.size(); ++i) {
        if (requests.at(i).is(5, coil) && requests.at(i).values.value(0) == (on ? 0xFF00 : 0x0000))
            return i;
    }
    return -1;
}

// Every transmission of a single-coil write of this coil from request `from` on.
inline int coilWrites(const HubEmulator &hub, quint16 coil, int from)
{
    int count = 0;
    const QList<HubRequest> requests = hub.requests();
    for (int i = from; i < requests.size(); ++i)
        count += requests.at(i).is(5, coil) ? 1 : 0;
    return count;
}

// The messages of the device events a spy on DeviceManager::deviceEvent caught.
inline QStringList eventTexts(const QSignalSpy &events)
{
    QStringList texts;
    for (const QList<QVariant> &event : events)
        texts << event.at(1).toString();
    return texts;
}

// A measurement poll whose reply the hub holds (HubFault::held) has come in.
inline bool pollHeld(const HubEmulator &hub)
{
    const QList<HubRequest> requests = hub.requests();
    return std::any_of(requests.cbegin(), requests.cend(), [](const HubRequest &r) {
        return r.is(3, HubRegisterMap::Measurement) && r.answered && r.repliedUs < 0;
    });
}

// The hub side's clock (HubCore's, monotonic nanoseconds) for a window under
// test: the steady clock, or one standing still from standStill() on; the
// test moves it on at once by as much as it says instead of waiting for the
// hub side's time to pass.
class MovableHubClock
{
public:
    std::function<qint64()> clock()
    {
        return [this] {
            const qint64 still = m_stillNs.load();
            return (still >= 0 ? still : steadyNs()) + m_aheadNs.load();
        };
    }
    void standStill() { m_stillNs = steadyNs(); }
    void moveOn(qint64 ms) { m_aheadNs += ms * 1'000'000; }

private:
    static qint64 steadyNs()
    {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return qint64(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    }

    std::atomic<qint64> m_stillNs{-1};
    std::atomic<qint64> m_aheadNs{0};
};

// Holds the master's measurement polls back, as a session kept busy (switches
// asked back to back) skips its poll ticks: none goes out, so none fails, and
// no batch comes. The poll in flight as they stop is answered and taken
// first. Clears the hub's faults. True once no poll is on its way.
inline bool holdBackPolls(HubEmulator &hub, HubCore &core, int timeoutMs)
{
    hub.addFault(HubFault::held(3).at(HubRegisterMap::Measurement));
    if (!hub.waitUntil([&hub] { return pollHeld(hub); }, timeoutMs))
        return false;
    core.master()->findChild<QTimer *>(QStringLiteral("pollTimer"))->stop();
    QSignalSpy batches(&core, &HubCore::sampleTickArrived);
    hub.clearFaults();
    hub.releaseLateReplies();
    return QTest::qWaitFor([&] { return !batches.isEmpty(); }, timeoutMs);
}

// The master polls again.
inline void letPollsGo(HubCore &core)
{
    core.master()->findChild<QTimer *>(QStringLiteral("pollTimer"))->start();
}

class EmulatedHubFixture
{
protected:
    // Starts recording the program's messages and opens the emulated hub on
    // m_port; false (with the reason in `error`) when the port cannot be made.
    // The switch-offs an earlier test left waiting in the data folder are
    // dropped: each test starts the program with none.
    bool openHub(const HubConfig &config, QString *error = nullptr)
    {
        QFile::remove(Persistence::dataFilePath(QLatin1String(HubCore::SwitchOffFile)));
        m_log = new MessageLog;
        m_hub = new HubEmulator(config);
        return m_hub->openSerial(m_port, error);
    }

    // The hub, then the message log; whatever drives the hub is gone already.
    void closeHub()
    {
        delete m_hub;
        m_hub = nullptr;
        delete m_log;
        m_log = nullptr;
    }

    // The hub's key once `devices` knows it, or empty when it never came.
    QString waitForDevice(const DeviceManager *devices, int timeoutMs) const
    {
        const bool known = QTest::qWaitFor([&] { return devices->findDevice(m_port) != nullptr; }, timeoutMs);
        return known ? m_port : QString();
    }

    QTemporaryDir m_dir;
    QString m_port = m_dir.filePath(QStringLiteral("ttyHUB0"));
    MessageLog *m_log = nullptr;
    HubEmulator *m_hub = nullptr;
};

// The same with the hub core in place of the window.
class HubCoreFixture : public EmulatedHubFixture
{
protected:
    // The hub core on the given port, started; with the clocks given (the
    // core's, the master's), else the steady clock, and its TCP server's
    // port when given.
    void startCore(const QString &port, ChargeIntegrator::Clock clock = {}, ModbusMaster::Clock masterClock = {},
                   quint16 tcpPort = 0)
    {
        StartupOptions options = optionsWithPort(port);
        if (tcpPort != 0)
            options.tcpPort = tcpPort;
        m_core = new HubCore(options, nullptr, std::move(clock), std::move(masterClock));
        m_core->start();
    }

    // Starts the core on the hub's port unless it runs already; the hub's key
    // once the core knows it, or empty when it never came.
    QString waitForHub(int timeoutMs)
    {
        if (!m_core)
            startCore(m_port);
        return waitForDevice(m_core->devices(), timeoutMs);
    }

    // The hub's key once it is identified and its read-out has reached the
    // channel model (every channel as the hub holds it), else empty.
    QString upAndRead(int timeoutMs)
    {
        const QString key = waitForHub(timeoutMs);
        if (key.isEmpty())
            return {};
        const bool read = QTest::qWaitFor(
            [&] {
                const HubConfig hub = m_hub->config();
                const QList<ChannelTag> channels = m_core->tags()->channels(key);
                if (channels.size() != hub.channelCount)
                    return false;
                for (int i = 0; i < channels.size(); ++i) {
                    if (channels.at(i).power != hub.power[i] || channels.at(i).dataLine != (hub.power[i] && hub.dataLine[i]))
                        return false;
                }
                return true;
            },
            timeoutMs);
        return read ? key : QString();
    }

    // Unplugs the hub; true once the core has let its link go.
    bool takeAway(const QString &key, int timeoutMs)
    {
        m_hub->dropLink(HubLink::Serial);
        return QTest::qWaitFor([&] { return !m_core->devices()->findDevice(key)->online; }, timeoutMs)
               && !m_core->master()->hasSession(key);
    }

    // Plugs the hub back in; true once it is online and polled again.
    bool bringBack(const QString &key, int timeoutMs)
    {
        const int from = m_hub->requestCount();
        if (!m_hub->openSerial(m_port))
            return false;
        return QTest::qWaitFor([&] { return m_core->devices()->findDevice(key)->online; }, timeoutMs)
               && m_hub->waitForRequest(3, 0x1000, from, timeoutMs) >= 0;
    }

    // CH1's switch-off asked while a late-answered switch-on of CH2 is in
    // flight, so that it waits in the master's queue; true once asked.
    bool switchOffQueuedBehindASlowSwitch(const QString &key, int timeoutMs)
    {
        m_hub->addFault(HubFault::late(400, 5).at(0x0001).limit(1));
        const int from = m_hub->requestCount();
        return m_core->tags()->setPower(key, QStringLiteral("CH2"), true)
               && m_hub->waitForRequest(5, 0x0001, from, timeoutMs) >= 0
               && m_core->tags()->setPower(key, QStringLiteral("CH1"), false);
    }

    // The core, then the hub and the message log.
    void closeCore()
    {
        delete m_core;
        m_core = nullptr;
        closeHub();
    }

    HubCore *m_core = nullptr;
};
