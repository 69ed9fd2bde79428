/*
 * Checks a DeviceManager without a GUI, mostly by comparing the exact lines its signals leave in a
 * log. init() gives each test function, and each of its data rows, a new manager and a new log, so
 * no state passes between them. A typical test adds a hub, drops the lines of that setup with
 * take(), calls the manager and compares what was raised, order included. A hub's replies are
 * played by calling onCommandResult() directly. Timers run for real, mostly with shortened
 * time-outs, so those tests wait in the event loop.
 */
#include "DeviceManager.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <QTranslator>

namespace {

// The ids serve as keys only. The kind of link comes from makeDevice()'s serial flag, so some
// tests add Net as a serial hub just to have a second one.
const QString Usb = QStringLiteral("/dev/ttyACM0");
const QString Net = QStringLiteral("HB-000123");

// The user's name and the hardware version stay empty. Tests rely on this, for example to see that
// a refused second add did not rename the stored hub.
Device makeDevice(const QString &id, bool online = true, bool serial = true)
{
    Device d;
    d.id = id;
    d.model = QStringLiteral("CDC 串口设备");
    d.serialNumber = QStringLiteral("SN-") + id;
    d.channelCount = 4;
    d.online = online;
    d.serialLink = serial;
    return d;
}

// A valid ".fw" file: 256-byte header with both CRC-32/JAMCRC sums, then the image.
QByteArray packageBytes(const QByteArray &version, const QByteArray &hardwareVersion)
{
    const QByteArray image(512, '\x5A');
    QByteArray header(256, '\0');
    // Asks for header.data() on each call, so the pointer stays right even if a replace() in
    // between has moved the bytes.
    auto put = [&header](int offset, quint32 value) { qToLittleEndian(value, header.data() + offset); };
    header.replace(0, 4, "HBFW");
    put(4, 1);
    put(8, quint32(image.size()));
    put(12, crc32Jam(image));
    // Replaces as many bytes as it inserts, so the header stays 256 bytes long and the rest of the
    // field stays zero. The text has 16 bytes, 16 to 31, before the next value at 32: "V2.0.1"
    // fills 16 to 21.
    header.replace(16, version.size(), version);
    put(32, 0x1000);
    header.replace(36, hardwareVersion.size(), hardwareVersion);
    // Has to come last: the sum covers the first 252 bytes, the image's own sum at 12 among them,
    // so a later change to any of them would make the package invalid.
    put(252, crc32Jam(header.left(252)));
    return header + image;
}

// Every signal of the manager as one line, in the order raised.
class ManagerLog
{
public:
    // Manager and log live on one thread, so each slot runs before the emitting call returns and a
    // test can compare the log right after that call. commandTimedOut and firmwareUpgradeRequested
    // are not logged; tests that need them connect on their own.
    explicit ManagerLog(DeviceManager *m)
    {
        QObject::connect(m, &DeviceManager::deviceListChanged, m, [this] { lines << "list"; });
        QObject::connect(m, &DeviceManager::deviceChanged, m, [this](const QString &id) { lines << "changed " + id; });
        QObject::connect(m, &DeviceManager::deviceEvent, m,
                         [this](const QString &id, const QString &msg) { lines << "event " + id + " " + msg; });
        QObject::connect(m, &DeviceManager::deviceDisconnected, m,
                         [this](const QString &id) { lines << "disconnected " + id; });
        QObject::connect(m, &DeviceManager::deviceConnected, m, [this](const QString &id) { lines << "connected " + id; });
        QObject::connect(m, &DeviceManager::deviceConfigChanged, m, [this](const QString &id) { lines << "config " + id; });
        QObject::connect(m, &DeviceManager::commandRequested, m,
                         [this](const QString &id, const QString &cmd) { lines << "command " + id + " " + cmd; });
        QObject::connect(m, &DeviceManager::locateToggleRequested, m, [this](const QString &id) { lines << "step " + id; });
        QObject::connect(m, &DeviceManager::locateBlinkChanged, m, [this](const QString &id, bool on) {
            lines << QStringLiteral("blink %1 %2").arg(id).arg(on);
        });
    }
    // Empties the log, so the next comparison sees only what was raised since. count() and direct
    // reads of lines leave it as it is.
    QStringList take() { return std::exchange(lines, {}); }
    int count(const QString &line) const { return int(lines.count(line)); }

    QStringList lines;
};

} // namespace

class TestDeviceManager : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        dm = std::make_unique<DeviceManager>();
        log = std::make_unique<ManagerLog>(dm.get());
    }
    void cleanup()
    {
        log.reset();
        dm.reset();
    }

    void displayName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("expected");
        QTest::newRow("name first") << "Bench" << "SN1" << "TCP 设备" << "Bench";
        QTest::newRow("then serial") << "" << "SN1" << "TCP 设备" << "SN1";
        QTest::newRow("then model") << "" << "" << "TCP 设备" << "TCP 设备";
        QTest::newRow("all empty") << "" << "" << "" << "";
    }
    void displayName()
    {
        QFETCH(QString, name);
        QFETCH(QString, serial);
        QFETCH(QString, model);
        QFETCH(QString, expected);
        Device d;
        d.name = name;
        d.serialNumber = serial;
        d.model = model;
        QCOMPARE(d.displayName(), expected);
    }

    // The two flags that start as true are checked apart from those that start as false. The
    // lookup by name succeeds only if the type is registered under exactly "Device".
    void deviceDefaults()
    {
        const Device d;
        QVERIFY(d.online);
        QVERIFY(d.supportsKeyLock);
        QVERIFY(!d.serialLink && !d.supportsMeasurement && !d.interlock);
        QCOMPARE(d.channelCount, 0);
        QVERIFY(QMetaType::fromName("Device").isValid());
        QCOMPARE(dm->commandTimeoutMs(), 3000);
    }

    // Both ways of adding share one list and one set of ids. A plain add raises "connected" and
    // then "list"; a discovered hub raises "list" alone and is stored offline, although the record
    // passed in says online.
    void addKeepsOrderAndRefusesKnownIds()
    {
        QVERIFY(dm->addDevice(makeDevice(Usb)));
        QCOMPARE(log->take(), (QStringList{"connected " + Usb, "list"}));
        QVERIFY(dm->addDiscoveredDevice(makeDevice(Net, true, false)));
        QCOMPARE(log->take(), QStringList{"list"});
        QVERIFY(!dm->findDevice(Net)->online); // a discovered hub has no link yet

        Device again = makeDevice(Usb);
        again.name = QStringLiteral("other");
        QVERIFY(!dm->addDevice(again));
        QVERIFY(!dm->addDiscoveredDevice(again));
        // Net is known only by discovery and still offline, yet a plain add of it is refused too,
        // without a signal.
        QVERIFY(!dm->addDevice(makeDevice(Net)));
        QCOMPARE(log->take(), QStringList());
        QVERIFY(dm->findDevice(Usb)->name.isEmpty());

        QCOMPARE(dm->devices().size(), 2);
        QCOMPARE(dm->devices().at(0).id, Usb);
        QCOMPARE(dm->devices().at(1).id, Net);
        QVERIFY(!dm->findDevice(QStringLiteral("/dev/ttyacm0"))); // exact, case-sensitive
        QVERIFY(!dm->findDevice(QString()));
    }

    // Splits the record in two: what the hub reports about itself is overwritten, while model,
    // name, address and interlock stay as stored. The stored hub starts offline and without a
    // serial link, so both changes can be seen.
    void identityUpdateKeepsUserFields()
    {
        Device stored = makeDevice(Net, false, false);
        stored.model = QStringLiteral("网络设备");
        stored.name = QStringLiteral("Bench");
        stored.address = QStringLiteral("12");
        stored.interlock = true;
        dm->addDiscoveredDevice(stored);
        log->take();

        Device identity = makeDevice(Net, true, true);
        identity.model = QStringLiteral("TCP 设备");
        identity.firmwareVersion = QStringLiteral("2.1.0");
        identity.hardwareVersion = QStringLiteral("HW-B");
        identity.serialNumber = QStringLiteral("SNX");
        identity.channelCount = 8;
        identity.supportsMeasurement = true;
        identity.supportsDataLine = true;
        identity.voltageRange = 20.0;
        identity.currentRange = 5.0;
        identity.online = false; // ignored: an identified hub is online
        QVERIFY(dm->updateDeviceIdentity(identity));
        QCOMPARE(log->take(), (QStringList{"changed " + Net, "list"}));

        const Device *d = dm->findDevice(Net);
        QCOMPARE(d->firmwareVersion, QStringLiteral("2.1.0"));
        QCOMPARE(d->hardwareVersion, QStringLiteral("HW-B"));
        QCOMPARE(d->serialNumber, QStringLiteral("SNX"));
        QCOMPARE(d->channelCount, 8);
        QVERIFY(d->supportsMeasurement && d->supportsDataLine && d->serialLink && d->online);
        QCOMPARE(d->voltageRange, 20.0);
        QCOMPARE(d->currentRange, 5.0);
        QCOMPARE(d->model, QStringLiteral("网络设备"));
        QCOMPARE(d->name, QStringLiteral("Bench"));
        QCOMPARE(d->address, QStringLiteral("12"));
        QVERIFY(d->interlock);

        // An identity for an unknown id is refused and does not add a hub.
        QVERIFY(!dm->updateDeviceIdentity(makeDevice(QStringLiteral("unknown"))));
        QCOMPARE(log->take(), QStringList());
    }

    void namesUpdate()
    {
        dm->addDevice(makeDevice(Usb));
        log->take();
        // The three flags are interlock, key lock and power save, in that order; the last one
        // differs so that a mix-up with either of the others shows.
        dm->updateDeviceNames(Usb, QStringLiteral("Rack A"), QStringLiteral("0x10"), true, true, false);
        QCOMPARE(log->take(), (QStringList{"changed " + Usb, "list"}));
        const Device *d = dm->findDevice(Usb);
        QCOMPARE(d->name, QStringLiteral("Rack A"));
        QCOMPARE(d->address, QStringLiteral("0x10"));
        QVERIFY(d->interlock && d->keyLock && !d->powerSave);
        dm->updateDeviceNames(QStringLiteral("unknown"), "x", "y", true, true, true);
        QCOMPARE(log->take(), QStringList());
    }

    // From a link's identification until the hub's own names are applied, the
    // record holds stand-ins; an edit of it changes nothing about that.
    void settingsPendingUntilTheHubsNamesAreApplied()
    {
        dm->addDevice(makeDevice(Usb));
        QVERIFY(!dm->settingsPending(Usb));
        log->take();
        dm->expectSettings(Usb);
        QVERIFY(dm->settingsPending(Usb));
        QCOMPARE(log->take(), (QStringList{"changed " + Usb}));
        // The hub is already pending, so a second call changes nothing and raises nothing.
        dm->expectSettings(Usb);
        QCOMPARE(log->take(), QStringList());

        // Editing a copy of the stored record and putting it back must not end the wait; only
        // updateDeviceNames() does that here.
        Device edited = *dm->findDevice(Usb);
        edited.interlock = true;
        QVERIFY(dm->replaceDeviceConfig(edited));
        QVERIFY(dm->settingsPending(Usb));
        dm->updateDeviceNames(Usb, QStringLiteral("Rack A"), QStringLiteral("0x10"), false, false, true);
        QVERIFY(!dm->settingsPending(Usb));

        // A request for an unknown id is not kept for later: the hub added under that id
        // afterwards starts without pending settings.
        dm->expectSettings(QStringLiteral("unknown"));
        QVERIFY(!dm->settingsPending(QStringLiteral("unknown")));
        log->take();
        dm->addDevice(makeDevice(QStringLiteral("unknown")));
        QVERIFY(!dm->settingsPending(QStringLiteral("unknown")));
    }

    // Unlike an identity update, this takes over the whole record, even a capability such as
    // supportsKeyLock, so a caller starts from a copy of the stored hub to keep the fields it does
    // not edit. "config" follows "changed" and "list".
    void replaceConfigReplacesEverything()
    {
        dm->addDevice(makeDevice(Usb));
        log->take();
        Device edited = *dm->findDevice(Usb);
        edited.name = QStringLiteral("Renamed");
        edited.powerSave = true;
        edited.supportsKeyLock = false;
        QVERIFY(dm->replaceDeviceConfig(edited));
        QCOMPARE(log->take(), (QStringList{"changed " + Usb, "list", "config " + Usb}));
        QCOMPARE(dm->findDevice(Usb)->name, QStringLiteral("Renamed"));
        QVERIFY(dm->findDevice(Usb)->powerSave);
        QVERIFY(!dm->findDevice(Usb)->supportsKeyLock);

        QVERIFY(!dm->replaceDeviceConfig(makeDevice(QStringLiteral("unknown"))));
        QCOMPARE(log->take(), QStringList());
    }

    // The loss of a known hub used to go unannounced: deviceDisconnected was
    // declared and connected but never raised, so a running plan or recording
    // on that hub never learnt of it. It is raised once per online -> offline.
    void goingOfflineRaisesDisconnectedOnce()
    {
        dm->addDevice(makeDevice(Usb));
        log->take();
        QVERIFY(dm->setOnline(Usb, false));
        QCOMPARE(log->take(), (QStringList{"changed " + Usb, "disconnected " + Usb}));
        QVERIFY(!dm->findDevice(Usb)->online);

        // The result says whether the id is known, not whether something changed: a repeated call
        // returns true and stays silent, while the unknown id below returns false.
        QVERIFY(dm->setOnline(Usb, false)); // unchanged: nothing
        QCOMPARE(log->take(), QStringList());

        QVERIFY(dm->setOnline(Usb, true)); // back online: deviceChanged alone
        QCOMPARE(log->take(), QStringList{"changed " + Usb});
        QVERIFY(dm->setOnline(Usb, false));
        // The log was emptied after the return online, so this counts the second loss alone: each
        // change from online to offline is announced anew.
        QCOMPARE(log->count("disconnected " + Usb), 1);

        QVERIFY(!dm->setOnline(QStringLiteral("unknown"), false));
    }

    // Discovery stored the hub offline, so marking it offline is no change, and nobody is told of
    // the loss of a link that never existed.
    void discoveredHubNeverOnlineIsNotDisconnected()
    {
        dm->addDiscoveredDevice(makeDevice(Net));
        log->take();
        QVERIFY(dm->setOnline(Net, false));
        QCOMPARE(log->take(), QStringList());
    }

    // The main window answers deviceDisconnected by marking the hub offline
    // again; that must end there instead of looping.
    void disconnectedHandlerMayCallSetOnline()
    {
        dm->addDevice(makeDevice(Usb));
        int handled = 0;
        // The nested call ends the chain only because the new state is stored before the signal
        // goes out: it finds the hub offline already and raises nothing. Were the signal raised
        // first, the handler would call itself without end.
        connect(dm.get(), &DeviceManager::deviceDisconnected, this, [&](const QString &id) {
            ++handled;
            dm->setOnline(id, false);
        });
        dm->setOnline(Usb, false);
        QCOMPARE(handled, 1);
    }

    // A replaced record can take a hub offline just as setOnline() does, so the loss has to be
    // announced here too. It comes last, when "config" has already been raised.
    void replaceTakingHubOfflineRaisesDisconnected()
    {
        dm->addDevice(makeDevice(Usb));
        log->take();
        Device copy = *dm->findDevice(Usb);
        copy.online = false;
        dm->replaceDeviceConfig(copy);
        QCOMPARE(log->take(), (QStringList{"changed " + Usb, "list", "config " + Usb, "disconnected " + Usb}));
    }

    void rescanAndReportEvent()
    {
        dm->rescan();
        // No hub has been added, so this also shows that an event is passed on without a look at
        // whether its id is known.
        dm->reportEvent(Usb, QStringLiteral("默认状态写入失败"));
        QCOMPARE(log->take(), (QStringList{"list", "event " + Usb + " 默认状态写入失败"}));
    }

    // An unknown hub is ignored in silence, an offline one gets an event. In neither case does a
    // "command" line appear, so nothing is sent.
    void factoryResetPreconditions()
    {
        dm->factoryReset(Usb); // unknown: nothing
        QCOMPARE(log->take(), QStringList());
        dm->addDevice(makeDevice(Usb, false));
        log->take();
        dm->factoryReset(Usb);
        QCOMPARE(log->take(), QStringList{"event " + Usb + " 设备离线，恢复出厂设置失败"});
    }

    void factoryResetUnansweredTimesOut()
    {
        dm->setCommandTimeoutMs(100);
        dm->addDevice(makeDevice(Usb));
        log->take();
        QSignalSpy timedOut(dm.get(), &DeviceManager::commandTimedOut);
        dm->factoryReset(Usb);
        QCOMPARE(log->take(), QStringList{"command " + Usb + " factoryReset"});
        // Reads lines without emptying it, so the event is still there for the size check. The
        // wait of 300 ms after it covers three more time-outs of 100 ms, in which a repeating
        // timer would add a second line.
        QTRY_COMPARE_WITH_TIMEOUT(log->lines, QStringList{"event " + Usb + " 恢复出厂设置失败：设备未响应"}, 10000);
        QTest::qWait(300);
        QCOMPARE(log->lines.size(), 1);
        // The time-out is the command's one deadline: its owner is told to
        // give up on it.
        QCOMPARE(timedOut.count(), 1);
        QCOMPARE(timedOut.at(0).at(0).toString(), Usb);
        QCOMPARE(timedOut.at(0).at(1).toString(), QStringLiteral("factoryReset"));
    }

    // The first request at 0 ms would expire at 400, the second at about 200 ms expires at about
    // 600. Measured from the second request, an old timer left running would fire after some 200
    // ms and miss the bound of 300.
    void secondResetReplacesTheTimeout()
    {
        dm->setCommandTimeoutMs(400);
        dm->addDevice(makeDevice(Usb));
        dm->addDevice(makeDevice(Net));
        log->take();
        QElapsedTimer clock;
        clock.start();
        dm->factoryReset(Usb);
        dm->factoryReset(Net); // another hub has a time-out of its own
        QTest::qWait(200);
        dm->factoryReset(Usb);
        const qint64 secondAt = clock.elapsed();
        const QString expired = "event " + Usb + " 恢复出厂设置失败：设备未响应";
        QTRY_COMPARE_WITH_TIMEOUT(log->count(expired), 1, 10000);
        QVERIFY(clock.elapsed() - secondAt >= 300); // from the second request, not the first
        // Longer than one time-out, so a leftover timer of either hub would have fired by now.
        // Each hub must have reported exactly once.
        QTest::qWait(600);
        QCOMPARE(log->count(expired), 1);
        QCOMPARE(log->count("event " + Net + " 恢复出厂设置失败：设备未响应"), 1);
    }

    // A success gives a fixed text whether or not the reply brought one; a failure puts the
    // reply's reason behind a fixed start.
    void commandResults_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("event");
        QTest::newRow("ok without text") << true << "" << "命令执行成功";
        QTest::newRow("ok with text") << true << "命令执行成功" << "命令执行成功";
        QTest::newRow("hub refused (status 2)") << false << "设备返回失败" << "命令执行失败：设备返回失败";
        QTest::newRow("master timed out") << false << "命令超时" << "命令执行失败：命令超时";
    }
    void commandResults()
    {
        QFETCH(bool, ok);
        QFETCH(QString, message);
        QFETCH(QString, event);
        dm->setCommandTimeoutMs(150);
        dm->addDevice(makeDevice(Usb));
        dm->factoryReset(Usb);
        log->take();
        dm->onCommandResult(Usb, QStringLiteral("factoryReset"), ok, message);
        QCOMPARE(log->take(), QStringList{"event " + Usb + " " + event});
        // Three times the time-out of 150 ms. If the answer had not stopped the timer, a second
        // event saying that the hub did not respond would turn up here.
        QTest::qWait(450); // the answered command's time-out is gone
        QCOMPARE(log->take(), QStringList());
    }

    // The one test at the real default: kept to a single wait of 3 s.
    void defaultTimeoutIsThreeSeconds()
    {
        dm->addDevice(makeDevice(Usb));
        log->take();
        QSignalSpy events(dm.get(), &DeviceManager::deviceEvent);
        QElapsedTimer clock;
        clock.start();
        dm->factoryReset(Usb);
        QVERIFY(events.wait(15000));
        // The bound lies below 3000 because Qt's coarse timers may fire up to 5 percent early, at
        // 2850 ms. The limit of 15 s above only keeps a slow machine from failing the test.
        QVERIFY2(clock.elapsed() >= 2800, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(events.at(0).at(1).toString(), QStringLiteral("恢复出厂设置失败：设备未响应"));
    }

    // Follows the same rule as the factory reset: silence for an unknown hub, an event for an
    // offline one. The refused start leaves no blinking hub behind, so the stop after it has
    // nothing to report.
    void locatePreconditions()
    {
        dm->startLocate(Usb, 200); // unknown
        QCOMPARE(log->take(), QStringList());
        dm->addDevice(makeDevice(Usb, false));
        log->take();
        dm->startLocate(Usb, 200);
        QCOMPARE(log->take(), QStringList{"event " + Usb + " 设备离线，定位失败"});
        QVERIFY(dm->blinkingDeviceId().isEmpty());
        dm->stopLocate(); // nothing blinks: nothing
        QCOMPARE(log->take(), QStringList());
    }

    void locateStepsWhileAnswered()
    {
        dm->addDevice(makeDevice(Usb));
        log->take();
        dm->startLocate(Usb, 20);
        QCOMPARE(log->take(), (QStringList{"blink " + Usb + " 1", "step " + Usb})); // first step at once
        QCOMPARE(dm->blinkingDeviceId(), Usb);
        dm->startLocate(Usb, 20); // already blinking: nothing
        QCOMPARE(log->take(), QStringList());

        // No answer yet: the next tick waits instead of sending.
        QTest::qWait(120);
        QCOMPARE(log->take(), QStringList());
        // Each reply frees exactly one step, sent at a later tick. The step of the last round
        // stays unanswered, so the stop below happens while a reply is still due.
        for (int i = 0; i < 3; ++i) {
            dm->onCommandResult(Usb, QStringLiteral("locate"), true, QStringLiteral("命令执行成功"));
            QTRY_COMPARE_WITH_TIMEOUT(log->lines, QStringList{"step " + Usb}, 5000);
            log->take();
        }
        dm->stopLocate();
        QCOMPARE(log->take(), QStringList{"blink " + Usb + " 0"});
        QVERIFY(dm->blinkingDeviceId().isEmpty());
        QTest::qWait(100);
        QCOMPARE(log->take(), QStringList());
    }

    // An interval of 0 taken literally would send the next step as soon as the reply is in. The
    // bound of 100 ms is half the default, leaving room for the part of the interval that passed
    // before the clock started.
    void zeroIntervalMeansDefault()
    {
        dm->addDevice(makeDevice(Usb));
        dm->startLocate(Usb, 0);
        log->take();
        dm->onCommandResult(Usb, QStringLiteral("locate"), true, QString());
        QElapsedTimer clock;
        clock.start();
        QTRY_COMPARE_WITH_TIMEOUT(log->lines, QStringList{"step " + Usb}, 5000);
        QVERIFY(clock.elapsed() >= 100); // ~200 ms, not a busy loop
    }

    // Only one hub blinks at a time. The old one is reported as stopped before the new one starts,
    // so a listener that tracks a single blinking hub ends up with the right one.
    void locateOnSecondHubStopsFirst()
    {
        dm->addDevice(makeDevice(Usb));
        dm->addDevice(makeDevice(Net));
        dm->startLocate(Usb, 200);
        dm->onCommandResult(Usb, QStringLiteral("locate"), true, QString());
        log->take();
        dm->startLocate(Net, 200);
        QCOMPARE(log->take(), (QStringList{"blink " + Usb + " 0", "blink " + Net + " 1", "step " + Net}));
        QCOMPARE(dm->blinkingDeviceId(), Net);
    }

    void threeFailedRepliesStopBlinking()
    {
        dm->addDevice(makeDevice(Usb));
        dm->startLocate(Usb, 10);
        const QString failed = QStringLiteral("设备返回失败");
        // Waits for a step before replying, since a reply counts towards the blink only while a
        // step awaits it. Emptying the log first makes the next call wait for a new step rather
        // than find the old one.
        auto answer = [&](bool ok) {
            QTRY_VERIFY_WITH_TIMEOUT(log->lines.contains("step " + Usb), 5000);
            log->take();
            dm->onCommandResult(Usb, QStringLiteral("locate"), ok, failed);
        };
        answer(false);
        answer(false);
        // Failures count only in a row: two, a success, then two more make four in all but no run
        // of three, so the hub still blinks. The fifth failure is the third in a row and ends it.
        answer(true); // resets the count
        answer(false);
        answer(false);
        QCOMPARE(dm->blinkingDeviceId(), Usb);
        QCOMPARE(log->take(), QStringList());
        answer(false);
        QCOMPARE(log->take(), (QStringList{"blink " + Usb + " 0", "event " + Usb + " 闪烁定位中断：设备未响应"}));
        QVERIFY(dm->blinkingDeviceId().isEmpty());
    }

    // The device events a user reads in English, as each arises.
    void englishDeviceEvents()
    {
        QTranslator english;
        QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
        QCoreApplication::installTranslator(&english);
        // A failed comparison returns from the test at once. The guard takes the translator out
        // even then; otherwise the later tests, which expect the Chinese texts, would fail as
        // well.
        const auto restore = qScopeGuard([&] { QCoreApplication::removeTranslator(&english); });

        dm->addDevice(makeDevice(Usb));
        dm->startLocate(Usb, 10);
        for (int miss = 0; miss < 3; ++miss) {
            QTRY_VERIFY_WITH_TIMEOUT(log->lines.contains("step " + Usb), 5000);
            log->take();
            // The text of the reply does not reach the user: the event that ends the blink has
            // wording of its own.
            dm->onCommandResult(Usb, QStringLiteral("locate"), false, QStringLiteral("Device reported failure"));
        }
        QCOMPARE(log->take(), (QStringList{"blink " + Usb + " 0", "event " + Usb + " Blink interrupted: device did not respond"}));

        dm->startLocate(Usb, 200);
        QTRY_VERIFY_WITH_TIMEOUT(log->lines.contains("step " + Usb), 5000);
        dm->setOnline(Usb, false);
        // Going offline raises further lines for the stopped blink and the changed hub, so this
        // looks for the one text instead of comparing the whole list.
        QVERIFY(log->take().contains("event " + Usb + " Device offline; blinking stopped"));
        dm->startLocate(Usb, 200);
        dm->factoryReset(Usb);
        QCOMPARE(log->take(), (QStringList{"event " + Usb + " Device offline; identify failed",
                                           "event " + Usb + " Device offline; factory reset failed"}));

        dm->setOnline(Usb, true);
        dm->addDevice(makeDevice(Net, true, false));
        log->take();
        // No reset is waiting for this reply, yet it is reported like any other. The path below
        // need not exist, because the refusal of a network link comes before the file is opened.
        dm->onCommandResult(Usb, QStringLiteral("factoryReset"), true, QString());
        dm->requestFirmwareUpgrade(Net, QStringLiteral("/nonexistent/a.fw"));
        QCOMPARE(log->take(), (QStringList{"event " + Usb + " Command completed successfully",
                                           "event " + Net + " Firmware upgrade is available only over USB CDC"}));
    }

    // A step without a reply for 60 ms counts as a failure, like a failed reply, and lets the next
    // step go out. So three steps and three time-outs lead to a single event, raised last.
    void threeUnansweredStepsStopBlinking()
    {
        dm->setCommandTimeoutMs(60);
        dm->addDevice(makeDevice(Usb));
        QSignalSpy timedOut(dm.get(), &DeviceManager::commandTimedOut);
        dm->startLocate(Usb, 10);
        QTRY_VERIFY_WITH_TIMEOUT(dm->blinkingDeviceId().isEmpty(), 10000);
        QCOMPARE(log->count("step " + Usb), 3);
        QCOMPARE(timedOut.count(), 3);
        QCOMPARE(timedOut.last().at(1).toString(), QStringLiteral("locate"));
        QCOMPARE(log->lines.last(), "event " + Usb + " 闪烁定位中断：设备未响应");
        QCOMPARE(log->count("event " + Usb + " 闪烁定位中断：设备未响应"), 1);
    }

    // The blink is wound up first, then the change of state is announced. Whoever handles
    // "changed" or "disconnected" therefore finds no hub blinking any more.
    void locateStopsWhenHubGoesOffline()
    {
        dm->addDevice(makeDevice(Usb));
        dm->startLocate(Usb, 200);
        log->take();
        dm->setOnline(Usb, false);
        QCOMPARE(log->take(), (QStringList{"blink " + Usb + " 0", "event " + Usb + " 设备离线，闪烁定位已停止",
                                           "changed " + Usb, "disconnected " + Usb}));
    }

    // A reply to a step of a blink that has since stopped is swallowed; a
    // "locate" reply that no step awaits is reported like any command result.
    void lateAndUnexpectedLocateReplies()
    {
        // The start sends one step and the stop leaves its reply outstanding, so exactly one reply
        // is swallowed, here a failure. The second reply finds no step waiting and is reported.
        dm->addDevice(makeDevice(Usb));
        dm->startLocate(Usb, 200);
        dm->stopLocate();
        log->take();
        dm->onCommandResult(Usb, QStringLiteral("locate"), false, QStringLiteral("命令超时"));
        QCOMPARE(log->take(), QStringList());
        dm->onCommandResult(Usb, QStringLiteral("locate"), true, QString());
        QCOMPARE(log->take(), QStringList{"event " + Usb + " 命令执行成功"});
    }

    // The path in the test leads to no file, so each expected event also shows that the link is
    // checked before the package is read. In the first row a hub exists, but under another id than
    // the one asked for.
    void firmwareLinkChecks_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("serial");
        QTest::addColumn<QString>("event");
        QTest::newRow("unknown hub") << "nobody" << true << true << "固件升级失败：设备不存在";
        QTest::newRow("offline") << Usb << false << true << "设备离线，固件升级失败";
        QTest::newRow("network link") << Usb << true << false << "固件升级仅支持 USB CDC 连接";
    }
    void firmwareLinkChecks()
    {
        QFETCH(QString, id);
        QFETCH(bool, online);
        QFETCH(bool, serial);
        QFETCH(QString, event);
        dm->addDevice(makeDevice(Usb, online, serial));
        log->take();
        dm->requestFirmwareUpgrade(id, QStringLiteral("/nonexistent/a.fw"));
        QCOMPARE(log->take(), QStringList{"event " + id + " " + event});
    }

    void firmwarePackageChecks_data()
    {
        QTest::addColumn<QString>("deviceHardware");
        QTest::addColumn<QByteArray>("file"); // empty: no such file
        QTest::addColumn<QString>("event");   // %1: the package's path
        QTest::addColumn<bool>("requested");
        QTest::newRow("unreadable file") << "A" << QByteArray() << "无法打开固件包：%1" << false;
        QTest::newRow("damaged package") << "A" << QByteArray(300, 'x') << "固件包无效：magic 不是 HBFW" << false;
        QTest::newRow("other hardware") << "A" << packageBytes("V2.0.1", "B")
                                        << "固件包硬件标识 B 与设备 A 不匹配" << false;
        // Ids must match to the letter: "HW-B" is refused on a hub that reports "hw-b".
        QTest::newRow("hardware id is case-sensitive") << "hw-b" << packageBytes("V2.0.1", "HW-B")
                                                       << "固件包硬件标识 HW-B 与设备 hw-b 不匹配" << false;
        QTest::newRow("same hardware") << "HW-B" << packageBytes("V2.0.1", "HW-B")
                                       << "开始固件升级：版本 V2.0.1" << true;
        // A hub that reports no hardware id has nothing to compare with, so the package is
        // accepted.
        QTest::newRow("hub without hardware id") << "" << packageBytes("V2.0.1", "B")
                                                 << "开始固件升级：版本 V2.0.1" << true;
        // The id read from the file looks like a placeholder and must appear as it is. Were the
        // message built with chained arg() calls, inserting "%2" first would let the second call
        // replace it too, and the event would name hardware A twice.
        QTest::newRow("package names %2") << "A" << packageBytes("V3", "%2")
                                          << "固件包硬件标识 %2 与设备 A 不匹配" << false;
    }
    void firmwarePackageChecks()
    {
        QFETCH(QString, deviceHardware);
        QFETCH(QByteArray, file);
        QFETCH(QString, event);
        QFETCH(bool, requested);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("hub.fw"));
        // For an empty row no file is written, which makes the path itself the thing that cannot
        // be opened.
        if (!file.isEmpty()) {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write(file), qint64(file.size()));
        }
        Device hub = makeDevice(Usb);
        hub.hardwareVersion = deviceHardware;
        dm->addDevice(hub);
        log->take();
        // Queued, as across threads: the package must travel as a registered type.
        QList<FirmwarePackage> handedOver;
        // The connection is queued, so the call to requestFirmwareUpgrade() returns before the
        // package arrives; it is delivered by processEvents() below.
        connect(dm.get(), &DeviceManager::firmwareUpgradeRequested, this,
                [&](const QString &id, const FirmwarePackage &package) {
                    QCOMPARE(id, Usb);
                    handedOver << package;
                }, Qt::QueuedConnection);

        dm->requestFirmwareUpgrade(Usb, path);
        // The path goes in only where the row asks for it. arg() replaces the lowest placeholder
        // it finds, so without the test for %1 it would put the path in place of the literal "%2"
        // of the last row.
        QCOMPARE(log->take(), QStringList{"event " + Usb + " " + (event.contains("%1") ? event.arg(path) : event)});
        QCoreApplication::processEvents();
        QCOMPARE(handedOver.size(), requested ? 1 : 0);
        if (requested) {
            QVERIFY(handedOver[0].valid);
            // A fixed text is enough, as both rows that are accepted use this version. The raw
            // bytes must equal the whole file, 256 of header and 512 of image, not the image
            // alone.
            QCOMPARE(handedOver[0].version, QStringLiteral("V2.0.1"));
            QCOMPARE(handedOver[0].imageLength, 512u);
            QCOMPARE(handedOver[0].raw, file);
        }
    }

private:
    std::unique_ptr<DeviceManager> dm;
    std::unique_ptr<ManagerLog> log;
};

// Runs on a QCoreApplication: the timers and queued signals get the event loop they need, and no
// display has to be present.
QTEST_GUILESS_MAIN(TestDeviceManager)
#include "tst_devicemanager.moc"
