#pragma once

// A hub that stops answering the console and comes back on a new link, in
// each of the ways a hub comes back: a network hub that dials in again while
// its old link is still open (the master replaces the old session and says
// nothing of its end), one that dials in again once its old link has closed,
// and a hub on USB that is plugged in again. The master runs on a clock the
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
    enum class Way { RedialsWhileItsOldLinkIsOpen, RedialsAfterItsOldLinkClosed, PluggedInAgain };

    // The rows of a test's data (column "way").
    static void addRows()
    {
        QTest::addColumn<Way>("way");
        QTest::newRow("dials in again, its old link still open") << Way::RedialsWhileItsOldLinkIsOpen;
        QTest::newRow("dials in again, its old link closed") << Way::RedialsAfterItsOldLinkClosed;
        QTest::newRow("on USB, plugged in again") << Way::PluggedInAgain;
    }

    // usb: the test's hub on usbPort, which the core opens for the way over
    // USB. Over the network two hubs of that kind (config) dial in, one
    // after the other, and the core opens no serial port (noPort).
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

    // The hub on its first link, announced and read out into the channel
    // model; false when it did not come so far.
    bool up(HubCore &core, int timeoutMs)
    {
        if (network()) {
            if (!core.setTcpServerEnabled(true))
                return false;
            m_first->connectTcp(QStringLiteral("127.0.0.1"), m_tcpPort);
        }
        return QTest::qWaitFor([&] { return readOut(core, network() ? *m_first : m_usb); }, timeoutMs);
    }

    // The hub stops answering until the model has the master's word that it
    // has; whileSilent runs then, and the hub comes back on a new link,
    // announced and read out. False when it did not come so far, or came
    // back another way than meant.
    bool silentThenBack(HubCore &core, int timeoutMs, const std::function<void()> &whileSilent = {})
    {
        HubEmulator &first = network() ? *m_first : m_usb;
        first.setFrozen(true);
        // A request time-out, with the line's quiet after it, at a time: the
        // hub is found silent within a few, long before the master gives
        // the link up (SilentLinkTimeoutMs).
        constexpr int StepMs = ModbusMaster::LineQuietMs;
        const TagDatabase &tags = *core.tags();
        for (int i = 0; i < ModbusMaster::SilentLinkTimeoutMs / StepMs / 2 && tags.switchLinkAnswering(key()); ++i) {
            *m_masterMs += StepMs;
            QTest::qWait(2 * ModbusMaster::WatchdogIntervalMs);
        }
        if (tags.switchLinkAnswering(key()) || !core.master()->hasSession(key()))
            return false;
        if (whileSilent)
            whileSilent();

        QSignalSpy gone(core.master(), &ModbusMaster::deviceGone);
        HubEmulator &back = hub();
        const int from = back.requestCount();
        switch (m_way) {
        case Way::RedialsWhileItsOldLinkIsOpen:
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
        // The old link ended as meant: replaced with no word, or gone.
        bool goneTold = false;
        for (const QList<QVariant> &args : std::as_const(gone))
            goneTold = goneTold || args.at(0).toString() == key();
        return goneTold == (m_way != Way::RedialsWhileItsOldLinkIsOpen);
    }

private:
    // The core has the hub online with every channel as the hub holds it.
    bool readOut(HubCore &core, const HubEmulator &hub) const
    {
        const Device *device = core.devices()->findDevice(key());
        if (!device || !device->online || !core.master()->hasSession(key()))
            return false;
        const HubConfig config = hub.config();
        const QList<ChannelTag> channels = core.tags()->channels(key());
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
    std::unique_ptr<HubEmulator> m_first;  // on the network: the hub that stops answering
    std::unique_ptr<HubEmulator> m_second; // and the same hub dialling in again
    quint16 m_tcpPort = 0;
    std::shared_ptr<std::atomic<qint64>> m_masterMs = std::make_shared<std::atomic<qint64>>(1'000'000);
};

Q_DECLARE_METATYPE(HubBackOnANewLink::Way)
