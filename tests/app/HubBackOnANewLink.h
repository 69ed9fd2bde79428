#pragma once

// A hub that stops answering the console and comes back on a new link, in
// each of the ways a hub comes back: a network hub that dials in again while
// its old link is still open (the master replaces the old session and says
// nothing of its end), one that dials in again once its old link has closed,
// and a hub on USB that is plugged in again. And a hub reachable both ways:
// announced over the network, then served over USB while its network link is
// parked; it loses power, is unplugged and dials in again over the network
// while its old network link is still open. The master runs on a clock the
// test drives, standing still but for the steps that find the hub silent, so
// that the old link is never given up by the master itself on the way.

#include "ChannelTag.h"
#include "DeviceManager.h"
#include "FreeTcpPort.h"
#include "HubCore.h"
#include "HubEmulator.h"
#include "ModbusMaster.h"
#include "TagDatabase.h"

#include <QSignalSpy>
#include <QString>
#include <QTest>

#include <atomic>
#include <functional>
#include <memory>

class HubBackOnANewLink
{
public:
    enum class Way {
        RedialsWhileItsOldLinkIsOpen,
        RedialsAfterItsOldLinkClosed,
        PluggedInAgain,
        RedialsWhileItsParkedLinkIsOpen,
    };

    // The rows of a test's data (column "way").
    static void addRows()
    {
        QTest::addColumn<Way>("way");
        QTest::newRow("dials in again, its old link still open") << Way::RedialsWhileItsOldLinkIsOpen;
        QTest::newRow("dials in again, its old link closed") << Way::RedialsAfterItsOldLinkClosed;
        QTest::newRow("on USB, plugged in again") << Way::PluggedInAgain;
        QTest::newRow("dials in again, its parked link still open") << Way::RedialsWhileItsParkedLinkIsOpen;
    }

    // usb: the test's hub on usbPort, which the core opens for the ways over
    // USB. Over the network two hubs of that kind (config) dial in, one
    // after the other; the core opens no serial port (noPort) until the
    // hub reachable both ways is plugged in.
    HubBackOnANewLink(Way way, HubEmulator &usb, const QString &usbPort, const QString &noPort)
        : m_way(way)
        , m_usb(usb)
        , m_usbPort(usbPort)
        , m_noPort(noPort)
    {
        if (!network())
            return;
        HubConfig config = usb.config();
        config.tcpReconnectMs = 0; // dials in only when told
        m_first = std::make_unique<HubEmulator>(config);
        m_second = std::make_unique<HubEmulator>(config);
        m_tcpPort = freeTcpPort();
    }

    bool network() const { return m_way != Way::PluggedInAgain; }
    // The serial port and TCP port the core is started with, and the
    // master's clock.
    QString serialPort() const { return network() ? m_noPort : m_usbPort; }
    quint16 tcpPort() const { return m_tcpPort; }
    // It lives on with whatever holds it.
    ModbusMaster::Clock masterClock() const
    {
        return [now = m_masterMs] { return now->load(); };
    }
    // The hub's key, on either link.
    QString key() const { return network() ? m_usb.config().serialNumber : m_usbPort; }
    // The hub on the new link.
    HubEmulator &hub() { return network() ? *m_second : m_usb; }
    // The hub on its first network link; null for the way over USB.
    HubEmulator *firstOnTheNetwork() { return m_first.get(); }

    // The hub on its first link, announced and read out into the channel
    // model (the hub reachable both ways: then plugged in over USB, read out
    // there, and its network link parked); false when it did not come so far.
    bool up(HubCore &core, int timeoutMs)
    {
        if (network()) {
            if (!core.setTcpServerEnabled(true))
                return false;
            m_first->connectTcp(QStringLiteral("127.0.0.1"), m_tcpPort);
        }
        if (!QTest::qWaitFor([&] { return readOut(core, network() ? *m_first : m_usb); }, timeoutMs))
            return false;
        if (m_way != Way::RedialsWhileItsParkedLinkIsOpen)
            return true;
        core.setSerialPortOverride(m_usbPort);
        return QTest::qWaitFor(
            [&] { return readOut(core, m_usb, m_usbPort) && core.master()->isParked(key()); }, timeoutMs);
    }

    // The hub stops answering until the model has the master's word that it
    // has; whileSilent runs then, and the hub comes back on a new link,
    // announced and read out. False when it did not come so far, or came
    // back another way than meant.
    //
    // The hub reachable both ways stops answering on its parked network
    // link and is unplugged from USB (whileSilent runs then); before its
    // parked link is probed, it dials in again over the network. Once it is
    // back, the master's clock moves on in steps of at most LineQuietMs
    // through two rounds of probes of the parked link, each step once the
    // hub has answered on its new link since the step before.
    bool silentThenBack(HubCore &core, int timeoutMs, const std::function<void()> &whileSilent = {})
    {
        HubEmulator &first = network() ? *m_first : m_usb;
        first.setFrozen(true);
        const TagDatabase &tags = *core.tags();
        if (m_way == Way::RedialsWhileItsParkedLinkIsOpen) {
            m_usb.dropLink(HubLink::Serial);
            if (!QTest::qWaitFor([&] { return !core.master()->hasSession(m_usbPort); }, timeoutMs))
                return false;
        } else {
            // A request time-out, with the line's quiet after it, at a
            // time: the hub is found silent within a few, long before the
            // master gives the link up (SilentLinkTimeoutMs).
            constexpr int StepMs = ModbusMaster::LineQuietMs;
            for (int i = 0; i < ModbusMaster::SilentLinkTimeoutMs / StepMs / 2 && tags.switchLinkAnswering(key());
                 ++i) {
                *m_masterMs += StepMs;
                QTest::qWait(2 * ModbusMaster::WatchdogIntervalMs);
            }
            if (tags.switchLinkAnswering(key()) || !core.master()->hasSession(key()))
                return false;
        }
        if (whileSilent)
            whileSilent();

        QSignalSpy gone(core.master(), &ModbusMaster::deviceGone);
        HubEmulator &back = hub();
        const int from = back.requestCount();
        switch (m_way) {
        case Way::RedialsWhileItsOldLinkIsOpen:
        case Way::RedialsWhileItsParkedLinkIsOpen:
            m_second->connectTcp(QStringLiteral("127.0.0.1"), m_tcpPort);
            break;
        case Way::RedialsAfterItsOldLinkClosed:
            m_first->disconnectTcp();
            if (!QTest::qWaitFor([&] { return !core.master()->hasSession(key()); }, timeoutMs))
                return false;
            m_second->connectTcp(QStringLiteral("127.0.0.1"), m_tcpPort);
            break;
        case Way::PluggedInAgain:
            m_usb.dropLink(HubLink::Serial);
            if (!QTest::qWaitFor([&] { return !core.master()->hasSession(key()); }, timeoutMs))
                return false;
            m_usb.setFrozen(false);
            if (!m_usb.openSerial(m_usbPort))
                return false;
            break;
        }
        // The sample rate is written right after the announcement.
        if (back.waitForRequest(6, 0x0100, from, timeoutMs) < 0
            || !QTest::qWaitFor([&] { return readOut(core, back); }, timeoutMs))
            return false;
        if (m_way == Way::RedialsWhileItsParkedLinkIsOpen && !probeRoundsGoBy(core, timeoutMs))
            return false;
        // The old link ended as meant: replaced with no word, or gone.
        bool goneTold = false;
        for (const QList<QVariant> &args : std::as_const(gone))
            goneTold = goneTold || args.at(0).toString() == key();
        return goneTold
               == (m_way == Way::RedialsAfterItsOldLinkClosed || m_way == Way::PluggedInAgain);
    }

private:
    // Two rounds of probes of a parked link (each up to three
    // transmissions), and the pause before each, go by on the master's
    // clock while the hub answers on its new link.
    bool probeRoundsGoBy(HubCore &core, int timeoutMs)
    {
        int batches = 0;
        const QMetaObject::Connection counting =
            QObject::connect(&core, &HubCore::sampleTickArrived, [&](const QString &deviceId) {
                batches += deviceId == key() ? 1 : 0;
            });
        constexpr int StepMs = ModbusMaster::LineQuietMs;
        constexpr int RoundMs = ModbusMaster::RetryLaterMs + (ModbusMaster::MaxRetries + 1) * ModbusMaster::RequestTimeoutMs;
        bool answered = true;
        for (int moved = 0; answered && moved < 2 * RoundMs; moved += StepMs) {
            const int before = batches;
            *m_masterMs += StepMs;
            answered = QTest::qWaitFor([&] { return batches > before; }, timeoutMs);
        }
        QObject::disconnect(counting);
        return answered;
    }

    // The core has the hub online under the key (by default the hub's
    // key) with every channel as the hub holds it.
    bool readOut(HubCore &core, const HubEmulator &hub, const QString &deviceId = QString()) const
    {
        const QString id = deviceId.isEmpty() ? key() : deviceId;
        const Device *device = core.devices()->findDevice(id);
        if (!device || !device->online || !core.master()->hasSession(id))
            return false;
        const HubConfig config = hub.config();
        const QList<ChannelTag> channels = core.tags()->channels(id);
        if (channels.size() != config.channelCount)
            return false;
        for (int i = 0; i < channels.size(); ++i) {
            if (channels.at(i).power != config.power[i])
                return false;
        }
        return true;
    }

    Way m_way;
    HubEmulator &m_usb;
    QString m_usbPort;
    QString m_noPort;
    // On the network: the hub that stops answering (the hub reachable both
    // ways: on its network link, while m_usb is the same hub on USB) and the
    // same hub dialling in again.
    std::unique_ptr<HubEmulator> m_first;
    std::unique_ptr<HubEmulator> m_second;
    quint16 m_tcpPort = 0;
    std::shared_ptr<std::atomic<qint64>> m_masterMs = std::make_shared<std::atomic<qint64>>(1'000'000);
};

Q_DECLARE_METATYPE(HubBackOnANewLink::Way)
