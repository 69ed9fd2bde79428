/*
 * Drives TagDatabase, the model of hubs and their channels, and checks both what readers see
 * afterwards and which signals went out. A TagLog attached to the model turns signals into text
 * lines; take() hands them over and empties the log, so tests call it after their preparations.
 * Requests (the set calls) raise signals meant for the hub, while read-backs (the apply calls)
 * raise tagChanged at most. Later tests use threads to check locking, then follow a switch from
 * the request through takeSwitchRequest to its settling, with the outbox holding switch-offs that
 * are still waiting.
 */
#include "FakeHubSide.h"
#include "TagDatabase.h"
#include "TagLog.h"

#include <QSemaphore>
#include <QtTest>

#include <thread>

namespace {

const QString Hub = QStringLiteral("/dev/ttyACM0");
const QString Other = QStringLiteral("SN-2");

// A stable text of everything a reader can see, to prove a call changed nothing.
QString snapshot(const TagDatabase &db, const QString &device)
{
    QStringList lines;
    for (const ChannelTag &t : db.channels(device)) {
        lines << QStringLiteral("%1|%2|%3%4%5%6%7%8|%9,%10,%11,%12")
                     .arg(t.id, t.name)
                     .arg(t.power).arg(t.dataLine).arg(t.defaultPower).arg(t.defaultData)
                     .arg(t.online).arg(t.supportsMeasurement)
                     .arg(t.voltage).arg(t.current).arg(t.powerWatts).arg(t.energy);
        // USB data is kept apart from the tag, so it needs a line of its own. The change counter
        // is included because it rises even when an equal record is stored.
        const UsbChannelInfo usb = db.usbInfo(device, t.id);
        lines << QStringLiteral("usb %1 %2 %3").arg(usb.present).arg(usb.vid).arg(db.usbChangeCount(device, t.id));
    }
    return lines.join(QLatin1Char('\n'));
}

// Returns a copy, so the result does not follow later changes. An id that is not found gives a
// default tag and no error; a test that must be sure of the channel compares the id too.
ChannelTag channel(const TagDatabase &db, const QString &device, const QString &id)
{
    for (const ChannelTag &t : db.channels(device)) {
        if (t.id == id)
            return t;
    }
    return {};
}

} // namespace

// Qt Test runs the private slots as tests in the order they are declared. A slot ending in _data
// supplies the rows for the test of the same name, and init and cleanup run around each test.
class TestTagDatabase : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every data row as well, so no row sees the changes of another. The log is
    // attached after the channels are registered and starts out empty.
    void init()
    {
        db = std::make_unique<TagDatabase>();
        db->setChannels(Hub, ChannelTag::defaultChannels(4));
        log = std::make_unique<TagLog>(db.get());
    }
    void cleanup()
    {
        // The log was given a bare pointer to the model, so it has to go first.
        log.reset();
        db.reset();
    }

    void channelsAndReaders()
    {
        QCOMPARE(db->channels(Hub).size(), 4);
        // Ids count from 1 and list positions from 0, so CH3 is at position 2.
        QCOMPARE(db->channels(Hub).at(2).id, QStringLiteral("CH3"));
        QVERIFY(db->channels(QStringLiteral("nobody")).isEmpty());
        QVERIFY(db->isOnline(Hub, QStringLiteral("CH1")));
        QVERIFY(!db->isPowerOn(Hub, QStringLiteral("CH1")));

        ChannelTag named;
        named.id = QStringLiteral("CH1");
        // Without a name the id is shown, so a channel always has some text.
        QCOMPARE(named.displayName(), QStringLiteral("CH1"));
        named.name = QStringLiteral("Phone");
        QCOMPARE(named.displayName(), QStringLiteral("Phone"));
    }

    // A new channel list (a rename on the overview) is announced, and readers
    // called from the signal see it.
    void newChannelListIsAnnounced()
    {
        QList<ChannelTag> list = db->channels(Hub);
        list[1].name = QStringLiteral("Probe");
        QStringList seen;
        // Sender and receiver live in the same thread, so the slot runs inside setChannels. It
        // reads through the model and not from the local list, which proves that the new list is
        // stored before the signal goes out.
        connect(db.get(), &TagDatabase::channelsChanged, this, [&](const QString &deviceId) {
            seen << deviceId + QLatin1Char(' ') + db->channels(deviceId).at(1).displayName();
        });
        db->setChannels(Hub, list);
        QCOMPARE(seen, QStringList{Hub + QStringLiteral(" Probe")});
    }

    // Ids outside the hub's channels must never reach another channel: no
    // change, no signal (so no hub write), a false result.
    void channelOutsideHubChangesNothing_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("channelId");
        QTest::newRow("CH0") << Hub << "CH0";
        QTest::newRow("CH9 on a 4-channel hub") << Hub << "CH9";
        // Within the 1 to 8 that a hub can have at all, but beyond the four registered here, so
        // the hub's own list has to decide.
        QTest::newRow("CH5 on a 4-channel hub") << Hub << "CH5";
        QTest::newRow("not a channel") << Hub << "abc";
        QTest::newRow("lower case") << Hub << "ch1";
        // A plain number conversion would read this as 1 and switch CH1. Ids must match letter for
        // letter.
        QTest::newRow("leading zero") << Hub << "CH01";
        QTest::newRow("blank around") << Hub << " CH1";
        QTest::newRow("empty") << Hub << "";
        QTest::newRow("unknown device") << Other << "CH1";
    }
    void channelOutsideHubChangesNothing()
    {
        QFETCH(QString, device);
        QFETCH(QString, channelId);
        // CH1 gets values that a stray call would visibly alter: power and data on, a measurement
        // with energy to reset, and an interlock that would switch CH1 off if some other channel
        // were switched on.
        db->setPower(Hub, QStringLiteral("CH1"), true);
        db->setDataLine(Hub, QStringLiteral("CH1"), true);
        db->setMeasurement(Hub, QStringLiteral("CH1"), 5.0, 1.0, 5.0, 3.0);
        db->setInterlock(Hub, true);
        log->take();
        const QString before = snapshot(*db, Hub);

        QVERIFY(!db->setPower(device, channelId, true));
        QVERIFY(!db->setPower(device, channelId, false));
        QVERIFY(!db->setDataLine(device, channelId, false));
        QVERIFY(!db->setDefaultPower(device, channelId, true));
        QVERIFY(!db->setDefaultData(device, channelId, true));
        QVERIFY(!db->applyPowerState(device, channelId, false));
        QVERIFY(!db->applyDataLineState(device, channelId, false));
        QVERIFY(!db->applyDefaultPower(device, channelId, true));
        QVERIFY(!db->applyDefaultData(device, channelId, true));
        QVERIFY(!db->applyDefaults(device, channelId, true, true));
        QVERIFY(!db->setMeasurement(device, channelId, 1, 2, 3, 4));
        QVERIFY(!db->resetEnergy(device, channelId));
        // The row with the unknown device is left out here, because the model accepts USB info for
        // a hub that has no channel list yet; see usbInfoBeforeChannelsAreRegistered.
        if (device == Hub) {
            // A registered hub takes USB info for its own channels only.
            QVERIFY(!db->setUsbInfo(device, channelId, UsbChannelInfo{true, "1A86", "8091", "x", "y"}));
            QVERIFY(!db->clearUsbInfo(device, channelId));
        }

        QCOMPARE(log->take(), QStringList());
        QCOMPARE(snapshot(*db, Hub), before);
        // Readers answer a wrong id with off, offline, zero or absent, so callers cannot tell it
        // from a real channel in that state.
        QVERIFY(!db->isPowerOn(device, channelId));
        QVERIFY(!db->isOnline(device, channelId));
        QCOMPARE(db->value(device, channelId, QStringLiteral("voltage")), 0.0);
        QCOMPARE(db->usbChangeCount(device, channelId), qint64(0));
        QVERIFY(!db->usbInfo(device, channelId).present);
    }

    void interlockSwitchesOthersOffFirst()
    {
        db->setPower(Hub, QStringLiteral("CH1"), true);
        db->setDataLine(Hub, QStringLiteral("CH1"), true);
        db->setPower(Hub, QStringLiteral("CH3"), true);
        db->setDataLine(Hub, QStringLiteral("CH3"), true);
        // Turning the interlock on switches nothing by itself: CH1 and CH3 both stay on until the
        // next request to switch a channel on.
        db->setInterlock(Hub, true);
        log->take();

        QVERIFY(db->setPower(Hub, QStringLiteral("CH2"), true));

        // The switch-offs come in channel order before the switch-on, so a hub that follows the
        // lines in order has the others off before CH2 goes on. Each tag line precedes its power
        // line, and CH4, already off, gets none. The data flags of CH1 and CH3 are cleared without
        // data lines.
        const QStringList expected{
            "tag " + Hub + " CH1", "power " + Hub + " CH1 0",
            "tag " + Hub + " CH3", "power " + Hub + " CH3 0",
            "tag " + Hub + " CH2", "power " + Hub + " CH2 1",
        };
        QCOMPARE(log->take(), expected);
        for (const char *off : {"CH1", "CH3"}) {
            const ChannelTag t = channel(*db, Hub, QString::fromLatin1(off));
            QVERIFY2(!t.power && !t.dataLine, off);
        }
        QVERIFY(db->isPowerOn(Hub, QStringLiteral("CH2")));
        QVERIFY(!db->isPowerOn(Hub, QStringLiteral("CH4")));
    }

    void interlockLeavesUnpoweredChannelsAndOwnDataLine()
    {
        // A channel list may carry a data flag without power (as registered);
        // the interlock only switches powered channels.
        QList<ChannelTag> list = ChannelTag::defaultChannels(3);
        list[0].dataLine = true;
        list[1].power = true;
        list[1].dataLine = true;
        db->setChannels(Hub, list);
        db->setInterlock(Hub, true);
        log->take();

        // CH2 is already on, so this is a repeated request. The interlock passes over CH1, which
        // has no power, and leaves its data flag alone.
        db->setPower(Hub, QStringLiteral("CH2"), true);
        QCOMPARE(log->take(), (QStringList{"tag " + Hub + " CH2", "power " + Hub + " CH2 1"}));
        QVERIFY(channel(*db, Hub, QStringLiteral("CH1")).dataLine);
        QVERIFY(channel(*db, Hub, QStringLiteral("CH2")).dataLine); // switching on keeps it
    }

    void interlockIsPerDevice()
    {
        db->setChannels(Other, ChannelTag::defaultChannels(2));
        db->setInterlock(Other, true);
        db->setPower(Hub, QStringLiteral("CH1"), true);
        db->setPower(Other, QStringLiteral("CH1"), true);
        log->take();

        db->setPower(Hub, QStringLiteral("CH2"), true); // Hub has no interlock
        QVERIFY(db->isPowerOn(Hub, QStringLiteral("CH1")));
        db->setPower(Other, QStringLiteral("CH2"), true);
        QVERIFY(!db->isPowerOn(Other, QStringLiteral("CH1")));
        QVERIFY(db->isPowerOn(Hub, QStringLiteral("CH1")));
        QVERIFY(db->isPowerOn(Hub, QStringLiteral("CH2")));
        // Without the interlock a second channel may go on: CH2 is still on from before, and CH1
        // joins it.
        db->setInterlock(Other, false);
        db->setPower(Other, QStringLiteral("CH1"), true);
        QVERIFY(db->isPowerOn(Other, QStringLiteral("CH2")));
    }

    // A request is not compared with the state the model holds. The second switch-on and the
    // switch-off of a channel that is already off go out in full, unlike read-backs, which stay
    // silent when nothing changes.
    void setPowerAnnouncesEveryRequest()
    {
        db->setPower(Hub, QStringLiteral("CH1"), true);
        db->setPower(Hub, QStringLiteral("CH1"), true);
        db->setPower(Hub, QStringLiteral("CH4"), false);
        QCOMPARE(log->take(), (QStringList{
            "tag " + Hub + " CH1", "power " + Hub + " CH1 1",
            "tag " + Hub + " CH1", "power " + Hub + " CH1 1",
            "tag " + Hub + " CH4", "power " + Hub + " CH4 0"}));
    }

    // The data line may only be on while the channel has power. The true result says that the
    // channel exists and the request was handled, not that the line went on.
    void dataLineNeedsPower()
    {
        // On without power stays off, and the hub is told off.
        QVERIFY(db->setDataLine(Hub, QStringLiteral("CH2"), true));
        QCOMPARE(log->take(), (QStringList{"tag " + Hub + " CH2", "data " + Hub + " CH2 0"}));
        QVERIFY(!channel(*db, Hub, QStringLiteral("CH2")).dataLine);

        db->setPower(Hub, QStringLiteral("CH2"), true);
        db->setDataLine(Hub, QStringLiteral("CH2"), true);
        QVERIFY(channel(*db, Hub, QStringLiteral("CH2")).dataLine);
        log->take();
        // Switching the power off clears the data flag in the same step, so the flag never
        // outlives the power.
        db->setPower(Hub, QStringLiteral("CH2"), false);
        QVERIFY(!channel(*db, Hub, QStringLiteral("CH2")).dataLine);
        // No dataLineChanged: the hub clears its data line with the power.
        QCOMPARE(log->take(), (QStringList{"tag " + Hub + " CH2", "power " + Hub + " CH2 0"}));
    }

    void defaultsRequestsAlwaysAnnounce()
    {
        // The default is already off, and the request is announced all the same.
        db->setDefaultPower(Hub, QStringLiteral("CH1"), false);
        db->setDefaultData(Hub, QStringLiteral("CH1"), true);
        QCOMPARE(log->take(), (QStringList{
            "tag " + Hub + " CH1", "defpower " + Hub + " CH1 0",
            "tag " + Hub + " CH1", "defdata " + Hub + " CH1 1"}));
        QVERIFY(channel(*db, Hub, QStringLiteral("CH1")).defaultData);
    }

    // Read-backs never raise a request signal, so they are never written back
    // to the hub; tagChanged only when something changed (applyDefaults: always).
    void readBacksRaiseTagChangedOnly_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<bool>("powered");
        QTest::addColumn<bool>("withData");
        QTest::addColumn<bool>("value");
        QTest::addColumn<bool>("announced");
        // The order matters: the test function cannot see this enum and uses the plain numbers 0
        // to 4 in its switch and its checks.
        enum { Power, Data, DefPower, DefData, Defaults };
        QTest::newRow("power on from off") << int(Power) << false << false << true << true;
        QTest::newRow("power on again") << int(Power) << true << false << true << false;
        // The power stays as it was, but the read-back clears the data flag left over from
        // registration. That is a change, so tagChanged is due.
        QTest::newRow("power off again, data set") << int(Power) << false << true << false << true;
        QTest::newRow("power off again, nothing set") << int(Power) << false << false << false << false;
        QTest::newRow("data on, powered") << int(Data) << true << false << true << true;
        // Accepted with a true result, yet the flag stays off without power. Nothing changes, so
        // nothing is announced.
        QTest::newRow("data on, unpowered") << int(Data) << false << false << true << false;
        QTest::newRow("data on again") << int(Data) << true << true << true << false;
        QTest::newRow("default power changed") << int(DefPower) << false << false << true << true;
        QTest::newRow("default power equal") << int(DefPower) << false << false << false << false;
        QTest::newRow("default data changed") << int(DefData) << false << false << true << true;
        QTest::newRow("default data equal") << int(DefData) << false << false << false << false;
        QTest::newRow("both defaults equal") << int(Defaults) << false << false << false << true;
    }
    void readBacksRaiseTagChangedOnly()
    {
        QFETCH(int, op);
        QFETCH(bool, powered);
        QFETCH(bool, withData);
        QFETCH(bool, value);
        QFETCH(bool, announced);
        QList<ChannelTag> list = ChannelTag::defaultChannels(2);
        list[0].power = powered;
        list[0].dataLine = withData;
        // The list is stored as given, even with a data flag and no power. Registration leaves no
        // line in the log, so the comparison below needs no take() first.
        db->setChannels(Hub, list);
        const QString ch = QStringLiteral("CH1");

        switch (op) {
        case 0: QVERIFY(db->applyPowerState(Hub, ch, value)); break;
        case 1: QVERIFY(db->applyDataLineState(Hub, ch, value)); break;
        case 2: QVERIFY(db->applyDefaultPower(Hub, ch, value)); break;
        case 3: QVERIFY(db->applyDefaultData(Hub, ch, value)); break;
        case 4: QVERIFY(db->applyDefaults(Hub, ch, value, value)); break;
        }

        QCOMPARE(log->take(), announced ? QStringList{"tag " + Hub + " CH1"} : QStringList());
        const ChannelTag t = channel(*db, Hub, ch);
        // Holds after each read-back, even in the row that starts with the data flag set and the
        // power off.
        QVERIFY(!t.dataLine || t.power);
        if (op == 0) {
            QCOMPARE(t.power, value);
        } else if (op == 1) {
            QCOMPARE(t.dataLine, value && powered);
        } else if (op == 2) {
            QCOMPARE(t.defaultPower, value);
        } else if (op == 3) {
            QCOMPARE(t.defaultData, value);
        }
    }

    void powerOffAllSwitchesOnlyWhatIsOn()
    {
        db->setChannels(Other, ChannelTag::defaultChannels(2));
        QList<ChannelTag> list = ChannelTag::defaultChannels(3);
        list[1].dataLine = true; // data flag alone still counts
        db->setChannels(Hub, list);
        db->setPower(Hub, QStringLiteral("CH3"), true);
        db->setDataLine(Hub, QStringLiteral("CH3"), true);
        db->setPower(Other, QStringLiteral("CH1"), true);
        log->take();

        db->powerOffAll();
        QStringList lines = log->take();
        // Three channels were on in some way, CH2 and CH3 of one hub and CH1 of the other, with
        // two lines each.
        QCOMPARE(lines.size(), 6);
        // Checks the pairs before sorting, because sorting tears them apart. The expected line is
        // built from a copy, as replace() changes the string it is called on: "tag X CH2" becomes
        // "power X CH2 0".
        for (int i = 0; i < lines.size(); i += 2) {
            QVERIFY(lines[i].startsWith("tag "));
            QCOMPARE(lines[i + 1], QString(lines[i]).replace("tag ", "power ") + " 0");
        }
        // The order between the two devices is not fixed, so the lines are compared sorted.
        lines.sort();
        QCOMPARE(lines, (QStringList{"power " + Hub + " CH2 0", "power " + Hub + " CH3 0",
                                     "power " + Other + " CH1 0", "tag " + Hub + " CH2",
                                     "tag " + Hub + " CH3", "tag " + Other + " CH1"}));
        for (const QString &device : {Hub, Other}) {
            for (const ChannelTag &t : db->channels(device))
                QVERIFY(!t.power && !t.dataLine);
        }
        // With everything off there is nothing left to switch, and unlike setPower this call then
        // stays silent.
        db->powerOffAll();
        QCOMPARE(log->take(), QStringList());
    }

    void deviceOnlineAnnouncedOnce()
    {
        QList<ChannelTag> list = ChannelTag::defaultChannels(3);
        // CH2 is offline beforehand, so it does not change below and gets no tag line.
        list[1].online = false;
        db->setChannels(Hub, list);

        db->setDeviceOnline(Hub, false);
        // The channels are announced before the device itself, so a slot for the device signal
        // comes last.
        QCOMPARE(log->take(), (QStringList{"tag " + Hub + " CH1", "tag " + Hub + " CH3",
                                           "online " + Hub + " 0"}));
        QVERIFY(!db->isOnline(Hub, QStringLiteral("CH1")));
        // The second call finds the device offline already, and the next one names a device the
        // model does not know. Both pass without a signal.
        db->setDeviceOnline(Hub, false);
        db->setDeviceOnline(QStringLiteral("nobody"), false);
        QCOMPARE(log->take(), QStringList());
        db->setDeviceOnline(Hub, true);
        QCOMPARE(log->take().last(), "online " + Hub + " 1");
    }

    void measurementsAndValue()
    {
        QVERIFY(db->setMeasurement(Hub, QStringLiteral("CH2"), 5.1, 0.5, 2.55, 12.5));
        QCOMPARE(log->take(), QStringList{"tag " + Hub + " CH2"});
        QCOMPARE(db->value(Hub, QStringLiteral("CH2"), QStringLiteral("voltage")), 5.1);
        QCOMPARE(db->value(Hub, QStringLiteral("CH2"), QStringLiteral("current")), 0.5);
        QCOMPARE(db->value(Hub, QStringLiteral("CH2"), QStringLiteral("power")), 2.55);
        QCOMPARE(db->value(Hub, QStringLiteral("CH2"), QStringLiteral("energy")), 12.5);
        // Field names are matched exactly, including case, and "power" is the one for the watts.
        // An unknown name gives 0.0, which looks the same as a reading of zero.
        QCOMPARE(db->value(Hub, QStringLiteral("CH2"), QStringLiteral("Voltage")), 0.0);
        QCOMPARE(db->value(Hub, QStringLiteral("CH2"), QStringLiteral("powerWatts")), 0.0);

        QVERIFY(db->resetEnergy(Hub, QStringLiteral("CH2")));
        // Besides the changed tag there is a separate energy signal for the reset. The other
        // readings stay as they were.
        QCOMPARE(log->take(), (QStringList{"tag " + Hub + " CH2", "energy " + Hub + " CH2"}));
        QCOMPARE(db->value(Hub, QStringLiteral("CH2"), QStringLiteral("energy")), 0.0);
        QCOMPARE(db->value(Hub, QStringLiteral("CH2"), QStringLiteral("voltage")), 5.1);
    }

    void usbInfoAndChangeCounter()
    {
        const QString ch = QStringLiteral("CH2");
        QCOMPARE(db->usbChangeCount(Hub, ch), qint64(0));
        QVERIFY(db->clearUsbInfo(Hub, ch)); // never had one: still counted
        QCOMPARE(db->usbChangeCount(Hub, ch), qint64(1));
        QCOMPARE(log->take(), QStringList{"usb " + Hub + " CH2"});

        const UsbChannelInfo info{false, "1A86", "7523", "USB Serial", "0001"};
        QVERIFY(db->setUsbInfo(Hub, ch, info));
        UsbChannelInfo stored = db->usbInfo(Hub, ch);
        QVERIFY(stored.present); // stored as present whatever the caller said
        QCOMPARE(stored.vid, QStringLiteral("1A86"));
        QCOMPARE(stored.product, QStringLiteral("USB Serial"));
        QVERIFY(db->setUsbInfo(Hub, ch, info)); // an equal record counts too
        // Counts calls, not differences: one clear and two equal records make 3, and the clear
        // below makes 4.
        QCOMPARE(db->usbChangeCount(Hub, ch), qint64(3));
        QVERIFY(db->clearUsbInfo(Hub, ch));
        QCOMPARE(db->usbInfo(Hub, ch), UsbChannelInfo());
        QCOMPARE(db->usbChangeCount(Hub, ch), qint64(4));
        // The two records and the last clear, since the first clear was taken from the log above.
        QCOMPARE(log->take().size(), 3);
        QCOMPARE(db->usbChangeCount(Hub, QStringLiteral("CH1")), qint64(0));
        // USB info never touches the channel record.
        QCOMPARE(channel(*db, Hub, ch).id, ch);
    }

    void usbInfoBeforeChannelsAreRegistered()
    {
        const QString hub = QStringLiteral("/dev/ttyACM7");
        // Without a channel list the model can only hold an id against the range CH1 to CH8. Once
        // the hub is registered its own list decides, and CH8 would be refused on a four-channel
        // hub.
        QVERIFY(db->setUsbInfo(hub, QStringLiteral("CH8"), UsbChannelInfo{true, "0BDA", "8153", "", ""}));
        QVERIFY(db->usbInfo(hub, QStringLiteral("CH8")).present);
        QCOMPARE(db->usbChangeCount(hub, QStringLiteral("CH8")), qint64(1));
        // No hub has a ninth channel, nor a channel 0.
        QVERIFY(!db->setUsbInfo(hub, QStringLiteral("CH9"), UsbChannelInfo{true, "0BDA", "8153", "", ""}));
        QVERIFY(!db->clearUsbInfo(hub, QStringLiteral("CH0")));
        QCOMPARE(db->usbChangeCount(hub, QStringLiteral("CH9")), qint64(0));
    }

    // A slot connected directly runs on the caller's thread; had the signal been
    // raised under the (non-recursive) mutex, calling back in would deadlock.
    void directSlotMayCallBack()
    {
        int seen = 0;
        connect(db.get(), &TagDatabase::tagChanged, db.get(), [&](const QString &d, const QString &c) {
            ++seen;
            db->isPowerOn(d, c);
            db->channels(d);
            // The slot also writes, not only reads. The thread that is sending the signals may
            // change the model again, although writes from other threads have to wait, as
            // slowSlotDoesNotBlockReaders shows.
            if (c == QStringLiteral("CH1"))
                db->applyDefaultPower(d, QStringLiteral("CH4"), true);
        }, Qt::DirectConnection);
        db->setPower(Hub, QStringLiteral("CH1"), true);
        db->setDeviceOnline(Hub, false);
        // Switching CH1 on gives one signal, and the slot's change to CH4 a second. Going offline
        // gives one for each of the four channels; the slot asks for CH4's default again, but it
        // is already set and adds nothing.
        QCOMPARE(seen, 2 + 4);
        QVERIFY(channel(*db, Hub, QStringLiteral("CH4")).defaultPower);
    }

    // While a worker's slot is still running, the model is already unlocked:
    // the GUI thread reads without waiting for that slot. A write waits, so
    // that it is announced after the change whose signals are going out.
    void slowSlotDoesNotBlockReaders()
    {
        // inSlot reports that the worker has reached the slot, and release keeps it there until
        // the test lets go.
        QSemaphore inSlot, release;
        // The connection must be direct. The model lives in the test's thread, so an automatic one
        // would queue the call there and the worker would never stop inside the slot.
        connect(db.get(), &TagDatabase::powerChanged, db.get(),
                [&](const QString &, const QString &c, bool) {
                    // Only CH1 waits. The writer's signal for CH2 passes through the same slot and
                    // would otherwise hang on a semaphore that is released just once.
                    if (c == QStringLiteral("CH1")) {
                        inSlot.release();
                        release.acquire();
                    }
                }, Qt::DirectConnection);
        std::thread worker([&] { db->setPower(Hub, QStringLiteral("CH1"), true); });
        // The time limit keeps the test from hanging if the signal never comes. Results are stored
        // and checked after the joins, because a failing QVERIFY returns at once, and destroying a
        // std::thread that is still joinable ends the program.
        const bool entered = inSlot.tryAcquire(1, 10000);
        const bool readWhileInSlot = entered && db->isPowerOn(Hub, QStringLiteral("CH1"));
        const bool listedWhileInSlot = entered && db->channels(Hub).size() == 4;
        QAtomicInt written;
        std::thread writer([&] {
            db->setPower(Hub, QStringLiteral("CH2"), true);
            written.storeRelease(1);
        });
        // Gives the writer time to reach the model. If it starts late, the check below still
        // passes, so a slow machine cannot make the test fail.
        QThread::msleep(50);
        const bool writtenWhileInSlot = written.loadAcquire();
        // Has to come before the joins: the worker waits for it inside the slot, and the writer
        // waits for the worker.
        release.release();
        worker.join();
        writer.join();

        QVERIFY(entered);
        QVERIFY(readWhileInSlot);
        QVERIFY(listedWhileInSlot);
        QVERIFY(!writtenWhileInSlot);
        QVERIFY(db->isPowerOn(Hub, QStringLiteral("CH2")));
        const QStringList lines = log->take();
        QCOMPARE(lines.indexOf("power " + Hub + " CH1 1") < lines.indexOf("power " + Hub + " CH2 1"), true);
    }

    // The outbox of switch-offs belongs to the model: a switch-off enters it
    // in the same step as the request, whatever thread asks; the keys whose
    // waits change and the entries that leave are announced.
    void switchOffEntersTheOutboxWithTheRequest()
    {
        QCOMPARE(db->switchOffWait(Hub, QStringLiteral("CH1")), SwitchOffWait::None);
        db->setPower(Hub, QStringLiteral("CH1"), false);
        QCOMPARE(db->switchOffWait(Hub, QStringLiteral("CH1")), SwitchOffWait::None); // nobody keeps them

        // Keeping switch-offs is off until asked for, so the request above left no entry behind.
        db->setSwitchOffTracking(true);
        const HubIdentity hub{QStringLiteral("SN-1"), 4, QStringLiteral("HW-B"), {}};
        db->setHubIdentity(Hub, hub);
        QSignalSpy waits(db.get(), &TagDatabase::switchOutcomesChanged);
        QSignalSpy settled(db.get(), &TagDatabase::switchOffSettled);
        SwitchOffWait seen = SwitchOffWait::None;
        // The worker reads the wait straight after its own request, with no event loop in between,
        // so the entry must already be there when setDataLine returns.
        std::thread worker([&] {
            db->setDataLine(Hub, QStringLiteral("CH2"), false);
            seen = db->switchOffWait(Hub, QStringLiteral("CH2"), WriteKind::DataLine);
        });
        worker.join();
        QCOMPARE(seen, SwitchOffWait::HubReturn); // no link yet
        // QSignalSpy records in the thread that raises the signal, here the worker, so it is read
        // only after the join.
        QCOMPARE(waits.size(), 1);
        QCOMPARE(waits.first().first().toString(), Hub);
        QCOMPARE(db->switchOffWait(Hub, QStringLiteral("CH2")), SwitchOffWait::None); // power: none asked

        // Linking the hub's key to the device changes the wait from HubReturn to Confirmation:
        // there is now a way to the hub, and only its answer is missing.
        db->setSwitchLinks({{hub.key(), {Hub}}});
        QCOMPARE(db->switchOffWait(Hub, QStringLiteral("CH2"), WriteKind::DataLine), SwitchOffWait::Confirmation);
        // Another hub behind the key does not show the first one's.
        const HubIdentity other{QStringLiteral("SN-9"), 4, {}, {}};
        db->setHubIdentity(Hub, other);
        db->setSwitchLinks({{other.key(), {Hub}}});
        QCOMPARE(db->switchOffWait(Hub, QStringLiteral("CH2"), WriteKind::DataLine), SwitchOffWait::None);
        // With the first hub back behind the device key, its entry counts again; it was hidden in
        // the meantime, not dropped.
        db->setHubIdentity(Hub, hub);
        db->setSwitchLinks({{hub.key(), {Hub}}});

        // The function works on the model's own outbox. Channels are counted from 0 there, so 1
        // means CH2, and the entry is settled through the id that find() returns.
        db->editSwitchOffs([&](SwitchOffOutbox &outbox) {
            outbox.settle(outbox.find(Hub, hub, 1, WriteKind::DataLine)->id, SwitchOffOutcome::Delivered);
        });
        QCOMPARE(db->switchOffWait(Hub, QStringLiteral("CH2"), WriteKind::DataLine), SwitchOffWait::None);
        QCOMPARE(settled.size(), 1);
        QCOMPARE(settled.first().at(1).toString(), QStringLiteral("CH2"));
        QCOMPARE(settled.first().at(3).value<SwitchOffOutcome>(), SwitchOffOutcome::Delivered);
        // Ids that name no channel of any hub wait for nothing.
        QCOMPARE(db->switchOffWait(Hub, QStringLiteral("abc"), WriteKind::DataLine), SwitchOffWait::None);
    }

    // The stand-in hub side of the engine tests takes every switch the model
    // hands over, as the hub core does: the hub's reads of a channel apply
    // again once its switch is taken.
    void standInHubSideLetsReadBacksThrough()
    {
        FakeHubSide hubSide(*db);
        db->setChannels(Hub, ChannelTag::defaultChannels(4));
        db->setPower(Hub, QStringLiteral("CH1"), true);
        QVERIFY(db->applyPowerState(Hub, QStringLiteral("CH1"), false));
        QVERIFY(!db->isPowerOn(Hub, QStringLiteral("CH1")));
        db->setPower(Hub, QStringLiteral("CH1"), false);
        QCOMPARE(db->switchOffWait(Hub, QStringLiteral("CH1")), SwitchOffWait::None); // confirmed
    }

    // The newest request of a channel and kind wins from the moment it is
    // asked: the switch-off kept before it leaves the outbox, and the
    // switch-on failing afterwards does not bring it back.
    void newestRequestWinsAsItIsAsked()
    {
        db->setChannels(Hub, ChannelTag::defaultChannels(4));
        db->setSwitchOffTracking(true);
        const HubIdentity hub{QStringLiteral("SN-1"), 4, {}, {}};
        db->setHubIdentity(Hub, hub);
        db->setSwitchLinks({{hub.key(), {Hub}}});
        QSignalSpy settled(db.get(), &TagDatabase::switchOffSettled);

        // Collects the requests a call makes. Each one carries a generation, and switchOutcome()
        // uses it later to tell what became of exactly this request.
        SwitchAsks off;
        db->setPower(Hub, QStringLiteral("CH1"), false, &off);
        // Plays the part of the hub side picking up the request. The switch-off stays in the
        // outbox, since being taken is not yet being confirmed.
        db->takeSwitchRequest(Hub, QStringLiteral("CH1"), WriteKind::Power);
        QCOMPARE(db->switchOutcome(off.first()).state, SwitchState::OnItsWay);
        QCOMPARE(db->switchOffWait(Hub, QStringLiteral("CH1")), SwitchOffWait::Confirmation);

        SwitchAsks on;
        db->setPower(Hub, QStringLiteral("CH1"), true, &on);
        QCOMPARE(on.size(), 1);
        // A later request has a higher generation, which is how the newest can be told from the
        // ones before it.
        QVERIFY(on.first().generation > off.first().generation);
        // The entry is gone before the hub side has even taken the switch-on; asking alone is
        // enough.
        QCOMPARE(db->switchOffWait(Hub, QStringLiteral("CH1")), SwitchOffWait::None);
        QCOMPARE(settled.size(), 1);
        QCOMPARE(settled.first().at(3).value<SwitchOffOutcome>(), SwitchOffOutcome::Superseded);
        const SwitchOutcome replaced = db->switchOutcome(off.first());
        // byOn tells that a switch-on did the replacing, and on tells which way the replaced
        // request itself went.
        QCOMPARE(replaced.state, SwitchState::Replaced);
        QVERIFY(replaced.byOn);
        QVERIFY(!replaced.on);

        db->takeSwitchRequest(Hub, QStringLiteral("CH1"), WriteKind::Power);
        db->noteSwitchNotCarriedOut(Hub, QStringLiteral("CH1"), WriteKind::Power, SwitchState::NotCarriedOut, true,
                                    false);
        QCOMPARE(db->switchOutcome(on.first()).state, SwitchState::NotCarriedOut);
        // The failed switch-on does not revive the switch-off it replaced: that one stays
        // Replaced, and the outbox stays empty.
        QCOMPARE(db->switchOutcome(off.first()).state, SwitchState::Replaced);
        QVERIFY(db->editSwitchOffs([](SwitchOffOutbox &outbox) { return outbox.isEmpty(); }));
        // The hub carried out the unanswered switch-on after all: its read says so.
        QVERIFY(db->settleSwitch(Hub, QStringLiteral("CH1"), WriteKind::Power, true,
                                 TagDatabase::SettledBy::Read, false, [](SwitchOffOutbox &) {}));
        QCOMPARE(db->switchOutcome(on.first()).state, SwitchState::Delivered);
    }

    // An acknowledgement settles only the request it answers, checked in the
    // step that settles: a switch asked since the hub side took the last one
    // (on any thread) is not settled by the hub's word on an earlier one.
    void acknowledgementSettlesOnlyTheRequestItAnswers_data()
    {
        // laterTaken says whether the hub side has picked up the newest request from the model.
        // laterQueued is what the hub side itself reports: a later switch still stands in its own
        // queue. Only a newest request that is taken and no longer queued can be the one being
        // answered.
        QTest::addColumn<bool>("laterTaken");
        QTest::addColumn<bool>("laterQueued");
        QTest::addColumn<bool>("settles");
        QTest::newRow("later switch with the model") << false << false << false;
        QTest::newRow("later switch in the hub side's queue") << true << true << false;
        QTest::newRow("newest switch answered") << true << false << true;
    }

    void acknowledgementSettlesOnlyTheRequestItAnswers()
    {
        QFETCH(bool, laterTaken);
        QFETCH(bool, laterQueued);
        QFETCH(bool, settles);
        db->setChannels(Hub, ChannelTag::defaultChannels(4));
        db->setSwitchOffTracking(true);
        const HubIdentity hub{QStringLiteral("SN-1"), 4, {}, {}};
        db->setHubIdentity(Hub, hub);
        db->setSwitchLinks({{hub.key(), {Hub}}});
        const QString ch = QStringLiteral("CH2");
        // Handed to settleSwitch so that settling the entry falls into the same step as the check.
        // It looks the entry up anew and does nothing if there is none.
        const auto settleOffs = [&](SwitchOffOutbox &outbox) {
            if (const SwitchOffOutbox::Entry *e = outbox.find(Hub, hub, 1, WriteKind::Power))
                outbox.settle(e->id, SwitchOffOutcome::Delivered);
        };

        // off, on and off again: the hub answers the first switch-off.
        db->setPower(Hub, ch, false);
        db->takeSwitchRequest(Hub, ch, WriteKind::Power);
        db->setPower(Hub, ch, true);
        db->takeSwitchRequest(Hub, ch, WriteKind::Power);
        SwitchAsks newest;
        db->setPower(Hub, ch, false, &newest);
        if (laterTaken)
            db->takeSwitchRequest(Hub, ch, WriteKind::Power);

        // The first and the newest request both ask for off, so the hub's word "off" fits either.
        // Only the two flags tell them apart: not taken gives false, taken but still queued gives
        // false, and taken with an empty queue gives true.
        QCOMPARE(db->settleSwitch(Hub, ch, WriteKind::Power, false, TagDatabase::SettledBy::Acknowledgement,
                                  laterQueued, settleOffs),
                 settles);
        // When the answer is not accepted, the newest request must stay open and its entry must
        // keep waiting; otherwise a switch-off could be lost while the channel is still on.
        QCOMPARE(db->switchOutcome(newest.first()).state, settles ? SwitchState::Delivered : SwitchState::OnItsWay);
        QCOMPARE(db->switchOffWait(Hub, ch), settles ? SwitchOffWait::None : SwitchOffWait::Confirmation);
        // Nor does the word on the switch-on in between settle anything.
        QVERIFY(!db->settleSwitch(Hub, ch, WriteKind::Power, true, TagDatabase::SettledBy::Acknowledgement, false,
                                  settleOffs));
    }

    // The interlock's switch-offs are requests of their own, handed back
    // with the one asked.
    void interlockedSwitchOffsAreAsked()
    {
        db->setChannels(Hub, ChannelTag::defaultChannels(4));
        db->setSwitchOffTracking(true);
        db->setPower(Hub, QStringLiteral("CH1"), true);
        db->setInterlock(Hub, true);
        SwitchAsks asks;
        // Two requests come back from one call, in the order they are announced: the interlock's
        // switch-off of CH1, then the switch-on of CH3.
        db->setPower(Hub, QStringLiteral("CH3"), true, &asks);
        QCOMPARE(asks.size(), 2);
        QCOMPARE(asks.at(0).channelId, QStringLiteral("CH1"));
        QVERIFY(!asks.at(0).on);
        QCOMPARE(asks.at(1).channelId, QStringLiteral("CH3"));
        QVERIFY(asks.at(1).on);
        // A channel the model does not have asks nothing.
        SwitchAsks none;
        // The hub has four channels, so the call is refused and the list stays empty. A caller has
        // no request to follow up.
        QVERIFY(!db->setPower(Hub, QStringLiteral("CH7"), false, &none));
        QVERIFY(none.isEmpty());
    }

private:
    // Members are destroyed in reverse order, so the log would go before the model here too, as in
    // cleanup().
    std::unique_ptr<TagDatabase> db;
    std::unique_ptr<TagLog> log;
};

QTEST_GUILESS_MAIN(TestTagDatabase)
#include "tst_tagdatabase.moc"
