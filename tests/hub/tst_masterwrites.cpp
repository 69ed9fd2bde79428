// Writes through the Modbus master against an emulated hub: switches and
// defaults, the interlock's order on the wire, settings, Wi-Fi, commands, and
// the faults mended on the way (stale replies, channels out of range, writes
// dropped unsent, a backlog of switches, silent settings failures, an
// impatient command loop, settings and Wi-Fi settings written unanswered and
// carried out later, a read-back the hub never answers).

#include "MasterRig.h"

#include "ModbusFrame.h"
#include "TagDatabase.h"

namespace {

// A four-channel channel model whose switches reach the master as the hub
// core forwards them, with the interlock on and the given channels powered.
void forwardInterlockedModel(TagDatabase &tags, ModbusMaster &master, const QString &key,
                             const QStringList &powered)
{
    tags.setChannels(key, ChannelTag::defaultChannels(4));
    for (const QString &channel : powered)
        tags.applyPowerState(key, channel, true);
    tags.setInterlock(key, true);
    QObject::connect(&tags, &TagDatabase::powerChanged, &master,
                     [&master](const QString &device, const QString &channel, bool on) {
                         master.setPower(device, ChannelTag::indexOf(channel), on);
                     });
}

// "coil=value" (hexadecimal value) of each single-coil write the hub got
// from its request `from` on.
QStringList coilWrites(const HubEmulator &hub, int from)
{
    QStringList writes;
    for (const HubRequest &r : hub.requests().mid(from)) {
        if (r.functionCode == 5)
            writes << QStringLiteral("%1=%2").arg(r.address).arg(r.values.value(0), 4, 16, QLatin1Char('0'));
    }
    return writes;
}

// What the hub does with four switch-offs asked at once.
enum class SwitchOffsMet {
    Frozen,         // nothing answered
    AllUnanswered,  // no switch write answered; a poll would be
    FirstUnanswered,
    FirstRefused,
    FirstSpoilt,    // CH1's replies all come damaged, CH2's switch-off is never answered
    PollInFlightThenFirstUnanswered, // a poll in flight as they are asked is never answered either
};

} // namespace

Q_DECLARE_METATYPE(SwitchOffsMet)

class TestMasterWrites : public QObject
{
    Q_OBJECT

private slots:
    void switchWritesHitTheirCoils_data();
    void switchWritesHitTheirCoils();
    void channelOutsideTheHubIsRefused_data();
    void channelOutsideTheHubIsRefused();
    void interlockSwitchesOthersOffFirst();
    void switchingFasterThanTheHubAnswersKeepsOneWriteWaiting_data();
    void switchingFasterThanTheHubAnswersKeepsOneWriteWaiting();
    void repeatedSwitchOffStaysAheadOfTheInterlockedSwitchOn();
    void whatBecameOfEachSwitchWriteIsTold_data();
    void whatBecameOfEachSwitchWriteIsTold();
    void aHubIsToldSilentOnlyOnceItAnswersNothing_data();
    void aHubIsToldSilentOnlyOnceItAnswersNothing();
    void readAheadOfAWaitingSwitchReportsWhatItAsks_data();
    void readAheadOfAWaitingSwitchReportsWhatItAsks();
    void readAheadOfAResentSwitchOffReportsTheHub();
    void staleEchoOfAnotherCoilIsNoSuccess();
    void staleReadIsNoMeasurement();
    void queuedWritesDroppedForStandbyAreReported();
    void settingsWrittenNamesThenPolicies();
    void settingsFailureIsReported_data();
    void settingsFailureIsReported();
    void refusedSettingsLeaveTheOldName();
    void settingsKeptAfterAFailure_data();
    void settingsKeptAfterAFailure();
    void settingsKeptNeverTellsWhatWasNotRead_data();
    void settingsKeptNeverTellsWhatWasNotRead();
    void unansweredSettingsAreReadBackOnceTheHubAnswers_data();
    void unansweredSettingsAreReadBackOnceTheHubAnswers();
    void readBackAnsweredWhileASaveWaitsReportsTheSave();
    void readBackTheHubNeverAnswersIsGivenUp_data();
    void readBackTheHubNeverAnswersIsGivenUp();
    void unansweredWifiSaveIsReadBackOnceTheHubAnswers();
    void wifiSavedTwiceIsReadBackForTheLaterSave();
    void wifiWriteAndReadBack_data();
    void wifiWriteAndReadBack();
    void wifiWriteOverNetworkWritesNothing();
    void refusedWifiSaveIsReportedOnce();
    void commandStatusLoop_data();
    void commandStatusLoop();
    void commandStatusLoopSpansTheTimeOut();
    void abandonedCommandIsNeitherAskedNorReported();
};

void TestMasterWrites::switchWritesHitTheirCoils_data()
{
    QTest::addColumn<int>("which"); // 0 power, 1 data line, 2 default power, 3 default data
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("coil");

    QTest::newRow("power CH1") << 0 << 0 << 0x0000;
    QTest::newRow("power CH8") << 0 << 7 << 0x0007;
    QTest::newRow("data line CH3") << 1 << 2 << 0x000A;
    QTest::newRow("default power CH4") << 2 << 3 << 0x0106;
    QTest::newRow("default data CH8") << 3 << 7 << 0x0112;
}

void TestMasterWrites::switchWritesHitTheirCoils()
{
    QFETCH(int, which);
    QFETCH(int, channel);
    QFETCH(int, coil);

    MasterRig rig;
    HubConfig config = testHubConfig(8);
    config.power.fill(true);
    HubEmulator hub(config);
    QVERIFY(rig.upOnUsb(hub));
    const QString key = rig.serialPath();

    switch (which) {
    case 0: rig.master.setPower(key, channel, false); break;
    case 1: rig.master.setDataLine(key, channel, true); break;
    case 2: rig.master.setDefaultPower(key, channel, true); break;
    case 3: rig.master.setDefaultData(key, channel, true); break;
    }
    QVERIFY(rig.waitFor([&] { return !requestsOf(hub, 5).isEmpty(); }, 3000));
    const HubRequest write = requestsOf(hub, 5).first();
    QCOMPARE(int(write.address), coil);
    QCOMPARE(write.values.first(), which == 0 ? quint16(0x0000) : quint16(0xFF00));
    QVERIFY(rig.waitFor([&] {
        const HubConfig now = hub.config();
        switch (which) {
        case 0: return !now.power[channel];
        case 1: return bool(now.dataLine[channel]);
        case 2: return bool(now.defaultPower[channel]);
        default: return bool(now.defaultData[channel]);
        }
    }, 3000));
    // The acknowledgement is reported once, with what the hub now holds.
    QVERIFY(rig.waitFor([&] { return !rig.spy.writes.isEmpty(); }, 3000));
    QTest::qWait(100);
    QCOMPARE(rig.spy.writes.size(), 1);
    const QList<QVariant> written = rig.spy.writes.first();
    QCOMPARE(written.at(0).toString(), key);
    QCOMPARE(written.at(1).toInt(), channel);
    QCOMPARE(int(written.at(2).value<WriteKind>()), which);
    QCOMPARE(written.at(3).toBool(), which != 0);
    QCOMPARE(rig.spy.writeFailures.size(), 0);
}

void TestMasterWrites::channelOutsideTheHubIsRefused_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("which");
    QTest::addColumn<int>("channel");

    // Regression: the coil address was computed from any index, so "CH9" of an
    // eight-channel hub switched the data line of CH1, and a default write of
    // CH9 changed the data-line default of CH1.
    QTest::newRow("power CH9 of 8") << 8 << 0 << 8;
    QTest::newRow("default power CH9 of 8") << 8 << 2 << 8;
    QTest::newRow("data line CH5 of 4") << 4 << 1 << 4;
    QTest::newRow("negative index") << 4 << 0 << -1;
}

void TestMasterWrites::channelOutsideTheHubIsRefused()
{
    QFETCH(int, channels);
    QFETCH(int, which);
    QFETCH(int, channel);

    MasterRig rig;
    HubEmulator hub(testHubConfig(channels));
    QVERIFY(rig.upOnUsb(hub));
    const QString key = rig.serialPath();
    const HubConfig before = hub.config();

    switch (which) {
    case 0: rig.master.setPower(key, channel, true); break;
    case 1: rig.master.setDataLine(key, channel, true); break;
    case 2: rig.master.setDefaultPower(key, channel, true); break;
    }
    // Refused at once, nothing sent.
    QCOMPARE(rig.spy.writeFailures.size(), 1);
    const QList<QVariant> failure = rig.spy.writeFailures.first();
    QCOMPARE(failure.at(1).toInt(), channel);
    QCOMPARE(int(failure.at(2).value<WriteKind>()), which);
    QCOMPARE(failure.at(3).toBool(), true);
    QCOMPARE(failure.at(4).toString(), QStringLiteral("invalid-channel"));
    QTest::qWait(300);
    QVERIFY(requestsOf(hub, 5).isEmpty());
    const HubConfig after = hub.config();
    QCOMPARE(after.dataLine, before.dataLine);
    QCOMPARE(after.defaultData, before.defaultData);
}

void TestMasterWrites::interlockSwitchesOthersOffFirst()
{
    MasterRig rig;
    HubConfig config = testHubConfig(4);
    config.power = QList<bool>{true, false, true, false, false, false, false, false};
    HubEmulator hub(config);
    QVERIFY(rig.upOnUsb(hub));
    const QString key = rig.serialPath();

    TagDatabase tags;
    forwardInterlockedModel(tags, rig.master, key, {QStringLiteral("CH1"), QStringLiteral("CH3")});

    hub.clearRequests();
    tags.setPower(key, QStringLiteral("CH2"), true);
    QVERIFY(rig.waitFor([&] { return requestsOf(hub, 5).size() >= 3; }, 3000));
    const QList<HubRequest> writes = requestsOf(hub, 5);
    QCOMPARE(writes.size(), 3);
    QCOMPARE(writes[0].frame.toHex(), buildRtuFrame(1, 5, buildWriteSingleCoil(0, false)).toHex());
    QCOMPARE(writes[1].frame.toHex(), buildRtuFrame(1, 5, buildWriteSingleCoil(2, false)).toHex());
    QCOMPARE(writes[2].frame.toHex(), buildRtuFrame(1, 5, buildWriteSingleCoil(1, true)).toHex());
    QVERIFY(rig.waitFor([&] {
        return hub.config().power.mid(0, 4) == QList<bool>{false, true, false, false};
    }, 3000));
}

void TestMasterWrites::switchingFasterThanTheHubAnswersKeepsOneWriteWaiting_data()
{
    QTest::addColumn<QList<bool>>("asked"); // CH1's switches while its first one is in flight
    QTest::addColumn<bool>("firstRefused");
    QTest::addColumn<QStringList>("wire");  // CH1's writes the hub gets after the first one

    QList<bool> toggles; // a flow without a pause: off, on, off, ... and off at the end
    for (int i = 0; i <= 1000; ++i)
        toggles.append(i % 2 == 1);
    QTest::newRow("a thousand toggles") << toggles << false << QStringList{"0=0000"};
    QTest::newRow("a thousand toggles, first refused") << toggles << true << QStringList{"0=0000"};
    QTest::newRow("repeats") << QList<bool>{false, false, false} << false << QStringList{"0=0000"};
}

void TestMasterWrites::switchingFasterThanTheHubAnswersKeepsOneWriteWaiting()
{
    QFETCH(QList<bool>, asked);
    QFETCH(bool, firstRefused);
    QFETCH(QStringList, wire);

    // Regression: every switch was queued behind the last, one round trip
    // each, so a flow toggling a channel without a pause grew the queue
    // without bound; once it stopped, the hub went on switching for as long
    // as the backlog lasted, and a switch-off asked then came last.
    MasterRig rig(RigClock::Driven); // no time-outs: the late reply is waited for
    HubConfig config = testHubConfig(4);
    config.power.fill(false);
    config.power[1] = true;
    HubEmulator hub(config);
    QVERIFY(rig.upOnUsb(hub));
    const QString key = rig.serialPath();

    // The first switch of CH1 is answered 300 ms late, so the next ones come
    // while it is in flight; then CH2 is switched off.
    hub.addFault(HubFault::late(300, 5).at(0x0000).limit(1));
    if (firstRefused)
        hub.addFault(HubFault::exception(4, 5).at(0x0000).limit(1));
    const int from = hub.requestCount();
    rig.master.setPower(key, 0, true);
    QVERIFY(hub.waitForRequest(5, 0x0000, from, 5000) >= 0);
    // Each switch carries its own id, 1 for the first asked after it.
    for (int i = 0; i < asked.size(); ++i)
        rig.master.setPower(key, 0, asked.at(i), quint64(i + 1));
    rig.master.setPower(key, 1, false);

    QVERIFY(rig.waitFor([&] { return !hub.config().power[1]; }, 5000));
    const int polls = rig.spy.measurements.size();
    QVERIFY(rig.waitPolled(polls + 1, 5000)); // the queue has run dry
    QCOMPARE(coilWrites(hub, from), QStringList{"0=ff00"} + wire + QStringList{"1=0000"});
    QCOMPARE(bool(hub.config().power[0]), asked.last());

    // Only a write that was sent can fail: the ones replaced while waiting
    // are no failures, or the channel model would be set back to their
    // opposites. They are told as replaced, each by its id: none of them
    // reached the hub.
    QCOMPARE(rig.spy.replaced.size(), wire == QStringList{"0=0000"} && asked.size() > 3 ? asked.size() - 1 : 0);
    for (int i = 0; i < rig.spy.replaced.size(); ++i) {
        const QList<QVariant> &r = rig.spy.replaced.at(i);
        QCOMPARE(r.at(1).toInt(), 0);
        QCOMPARE(r.at(2).value<WriteKind>(), WriteKind::Power);
        QCOMPARE(r.at(3).toBool(), asked.at(i));
        QCOMPARE(r.at(4).value<quint64>(), quint64(i + 1));
    }
    if (!rig.spy.replaced.isEmpty())
        QCOMPARE(rig.spy.replaced.last().at(3).toBool(), !asked.last());
    if (firstRefused) {
        QCOMPARE(rig.spy.writeFailures.size(), 1);
        const QList<QVariant> failure = rig.spy.writeFailures.first();
        QCOMPARE(failure.at(1).toInt(), 0);
        QCOMPARE(failure.at(3).toBool(), true);
        QCOMPARE(failure.at(4).toString(), QStringLiteral("exception"));
    } else {
        QCOMPARE(rig.spy.writeFailures.size(), 0);
    }
}

void TestMasterWrites::repeatedSwitchOffStaysAheadOfTheInterlockedSwitchOn()
{
    MasterRig rig(RigClock::Driven);
    HubConfig config = testHubConfig(4);
    config.power = QList<bool>{false, true, false, false, false, false, false, false};
    HubEmulator hub(config);
    QVERIFY(rig.upOnUsb(hub));
    const QString key = rig.serialPath();

    TagDatabase tags;
    forwardInterlockedModel(tags, rig.master, key, {QStringLiteral("CH2")});

    // While a write of CH4 hangs, CH1 is switched on (CH2 off first), and
    // then CH2 is switched off once more (a flow, or all channels off).
    hub.addFault(HubFault::late(300, 5).at(0x0003).limit(1));
    const int from = hub.requestCount();
    rig.master.setPower(key, 3, false);
    QVERIFY(hub.waitForRequest(5, 0x0003, from, 5000) >= 0);
    tags.setPower(key, QStringLiteral("CH1"), true);
    tags.setPower(key, QStringLiteral("CH2"), false);

    // Regression: the repeated switch-off was moved to the back of the queue,
    // so CH1 was switched on while CH2 was still on.
    QVERIFY(rig.waitFor([&] { return coilWrites(hub, from).size() >= 3; }, 5000));
    QVERIFY(rig.waitPolled(rig.spy.measurements.size() + 1, 5000));
    QCOMPARE(coilWrites(hub, from), (QStringList{"3=0000", "1=0000", "0=ff00"}));
}

void TestMasterWrites::whatBecameOfEachSwitchWriteIsTold_data()
{
    QTest::addColumn<int>("fault"); // of CH1's switch-on: -1 none, else a HubFault::Action
    QTest::addColumn<QStringList>("fates"); // of the switch-on (7), once a read has followed its end
    QTest::newRow("acknowledged") << -1 << QStringList{"7 left", "7 confirmed"};
    QTest::newRow("never answered") << int(HubFault::Action::NoAnswer) << QStringList{"7 left", "7 unconfirmed"};
    QTest::newRow("refused") << int(HubFault::Action::Exception) << QStringList{"7 left", "7 unconfirmed"};
    // The hub carried it out: a read of it after it went out says so.
    QTest::newRow("answers lost") << int(HubFault::Action::ReplyLost)
                                  << QStringList{"7 left", "7 unconfirmed", "7 confirmed"};
}

void TestMasterWrites::whatBecameOfEachSwitchWriteIsTold()
{
    QFETCH(int, fault);
    QFETCH(QStringList, fates);
    MasterRig rig(RigClock::Driven);
    HubConfig config = testHubConfig(4);
    config.power.fill(false);
    HubEmulator hub(config);
    QVERIFY(rig.upOnUsb(hub));
    const QString key = rig.serialPath();
    QSignalSpy spy(&rig.master, &ModbusMaster::switchWriteFate);
    const auto told = [&] {
        QStringList out;
        for (const QList<QVariant> &args : std::as_const(spy)) {
            if (args.at(0).toString() != key || args.at(1).toInt() != 0
                || args.at(2).value<WriteKind>() != WriteKind::Power) {
                out << QStringLiteral("another switch");
                continue;
            }
            const auto fate = args.at(4).value<SwitchWriteFate>();
            out << QStringLiteral("%1 %2").arg(args.at(3).value<quint64>())
                       .arg(fate == SwitchWriteFate::Left        ? "left"
                            : fate == SwitchWriteFate::Confirmed ? "confirmed"
                                                                 : "unconfirmed");
        }
        return out;
    };

    switch (fault) {
    case int(HubFault::Action::NoAnswer):
        hub.addFault(HubFault::noAnswer(5).at(0x0000).limit(ModbusMaster::MaxRetries + 1));
        break;
    case int(HubFault::Action::Exception):
        hub.addFault(HubFault::exception(4, 5).at(0x0000).limit(1));
        break;
    case int(HubFault::Action::ReplyLost):
        hub.addFault(HubFault::replyLost(5).at(0x0000).limit(ModbusMaster::MaxRetries + 1));
        break;
    default:
        break;
    }
    const int from = hub.requestCount();
    rig.master.setPower(key, 0, true, 7);
    QVERIFY(hub.waitForRequest(5, 0x0000, from, 5000) >= 0);
    QVERIFY(rig.waitFor([&] { return !told().isEmpty(); }, 5000));
    QCOMPARE(told().constFirst(), QStringLiteral("7 left"));
    // Its end, then polls that read the hub.
    QVERIFY(advanceUntil(rig, hub, [&] { return told().size() > 1; }));
    const int polls = rig.spy.measurements.size();
    QVERIFY(advanceUntil(rig, hub, [&] { return rig.spy.measurements.size() >= polls + 2; }));
    QCOMPARE(told(), fates);
    QCOMPARE(bool(hub.config().power[0]), fault < 0 || fault == int(HubFault::Action::ReplyLost));

    // The switch-off that follows is a write of its own; no read from now
    // on tells of the switch-on.
    spy.clear();
    rig.master.setPower(key, 0, false, 8);
    QVERIFY(advanceUntil(rig, hub, [&] { return told().size() >= 2; }));
    const int later = rig.spy.measurements.size();
    QVERIFY(advanceUntil(rig, hub, [&] { return rig.spy.measurements.size() >= later + 2; }));
    QCOMPARE(told(), (QStringList{"8 left", "8 confirmed"}));
}


void TestMasterWrites::aHubIsToldSilentOnlyOnceItAnswersNothing_data()
{
    QTest::addColumn<SwitchOffsMet>("met");
    QTest::addColumn<bool>("mbap"); // on a network link in MBAP framing, else on USB
    QTest::addColumn<QList<bool>>("told"); // hubAnsweringChanged, once the switch-offs have their outcome
    // Two requests in a row went unanswered since the hub's last answer.
    QTest::newRow("frozen") << SwitchOffsMet::Frozen << false << QList<bool>{false};
    QTest::newRow("frozen, over MBAP") << SwitchOffsMet::Frozen << true << QList<bool>{false};
    QTest::newRow("every switch-off unanswered") << SwitchOffsMet::AllUnanswered << false << QList<bool>{false};
    // The poll and CH1's switch-off; CH2's answer tells it answers again.
    QTest::newRow("a poll in flight, then CH1's unanswered")
        << SwitchOffsMet::PollInFlightThenFirstUnanswered << false << QList<bool>{false, true};
    // One request missed, the next answered: the hub is alive throughout.
    QTest::newRow("CH1's unanswered") << SwitchOffsMet::FirstUnanswered << false << QList<bool>{};
    QTest::newRow("CH1's refused") << SwitchOffsMet::FirstRefused << false << QList<bool>{};
    QTest::newRow("CH1's replies spoilt, CH2's unanswered") << SwitchOffsMet::FirstSpoilt << false << QList<bool>{};
}

void TestMasterWrites::aHubIsToldSilentOnlyOnceItAnswersNothing()
{
    // A report that takes one switch's miss for the others of its hub does
    // so only while the hub answers nothing at all: the master tells when
    // transmissions of two different requests have gone unanswered since
    // the hub's last answer (a refusal and a reply spoilt on the way being
    // answers), and again when it next answers.
    QFETCH(SwitchOffsMet, met);
    QFETCH(bool, mbap);
    QFETCH(QList<bool>, told);
    MasterRig rig(RigClock::Driven);
    HubConfig config = testHubConfig(4);
    config.tcpMbap = mbap;
    HubEmulator hub(config);
    QVERIFY(mbap ? rig.upOnNetwork(hub) : rig.upOnUsb(hub));
    const QString key = rig.lastIdentifiedKey();
    QSignalSpy answering(&rig.master, &ModbusMaster::hubAnsweringChanged);
    const auto answeringTold = [&] {
        QList<bool> out;
        for (const QList<QVariant> &args : std::as_const(answering)) {
            if (args.at(0).toString() == key)
                out << args.at(1).toBool();
        }
        return out;
    };

    switch (met) {
    case SwitchOffsMet::Frozen:
        hub.setFrozen(true);
        break;
    case SwitchOffsMet::AllUnanswered:
        hub.addFault(HubFault::noAnswer(5));
        break;
    case SwitchOffsMet::PollInFlightThenFirstUnanswered: {
        // The next poll's three transmissions; the switch-offs queue behind it.
        const int from = hub.requestCount();
        hub.addFault(HubFault::noAnswer(3).at(0x1000).limit(ModbusMaster::MaxRetries + 1));
        hub.addFault(HubFault::noAnswer(5).at(0x0000));
        QVERIFY(hub.waitForRequest(3, 0x1000, from, 5000) >= 0);
        break;
    }
    case SwitchOffsMet::FirstUnanswered:
        hub.addFault(HubFault::noAnswer(5).at(0x0000));
        break;
    case SwitchOffsMet::FirstRefused:
        hub.addFault(HubFault::exception(4, 5).at(0x0000));
        break;
    case SwitchOffsMet::FirstSpoilt:
        hub.addFault(HubFault::corruptCrc(5).at(0x0000));
        hub.addFault(HubFault::noAnswer(5).at(0x0001));
        break;
    }
    for (int channel = 0; channel < 4; ++channel)
        rig.master.setPower(key, channel, false, quint64(channel + 1));
    // A frozen hub: until the second switch-off's attempt is given up too
    // (its link is dropped after ten silent seconds on the network).
    const int outcomes = met == SwitchOffsMet::Frozen || met == SwitchOffsMet::AllUnanswered ? 2 : 4;
    QVERIFY(advanceUntil(rig, hub, [&] {
        return rig.spy.writeFailures.size() + rig.spy.writes.size() >= outcomes;
    }));
    QCOMPARE(answeringTold(), told);

    // It answers again: told once, if it had stopped.
    if (met == SwitchOffsMet::Frozen)
        hub.setFrozen(false);
    hub.clearFaults();
    const int polls = rig.spy.measurements.size();
    QVERIFY(advanceUntil(rig, hub, [&] { return rig.spy.measurements.size() >= polls + 2; }));
    QList<bool> again = told;
    if (!told.isEmpty() && !told.constLast())
        again << true;
    QCOMPARE(answeringTold(), again);
}

void TestMasterWrites::readAheadOfAWaitingSwitchReportsWhatItAsks_data()
{
    QTest::addColumn<bool>("readOut"); // the read-out's coil read, else a measurement poll
    QTest::newRow("measurement poll") << false;
    QTest::newRow("read-out") << true;
}

void TestMasterWrites::readAheadOfAWaitingSwitchReportsWhatItAsks()
{
    QFETCH(bool, readOut);

    // Regression: a read answered while a switch write waited behind it was
    // reported as the hub's state, so the channel model flipped back until
    // the next poll after the write: the switch flickered, and an emergency
    // off in that moment (it switches off what the model shows lit) left a
    // channel just switched on powered.
    MasterRig rig(RigClock::Driven); // the late reply is waited for, never timed out
    HubConfig config = testHubConfig(4);
    config.power = QList<bool>{false, true, true, false, false, false, false, false};
    config.dataLine[1] = true;
    HubEmulator hub(config);
    const quint8 function = readOut ? 1 : 3;
    const quint16 address = readOut ? 0x0000 : 0x1000;
    if (!readOut)
        QVERIFY(rig.upOnUsb(hub));
    const int from = hub.requestCount();
    hub.addFault(HubFault::late(1000, function).at(address).limit(1));
    if (readOut)
        QVERIFY(rig.plugSerial(hub));
    const QString key = rig.serialPath();
    QVERIFY(hub.waitForRequest(function, address, from, 5000) >= 0);
    rig.spy.mirrors.clear();
    rig.spy.power.clear();
    rig.spy.dataLine.clear();

    // Asked while the read is in flight: CH1 on, CH2's data line off, CH3 off.
    rig.master.setPower(key, 0, true);
    rig.master.setDataLine(key, 1, false);
    rig.master.setPower(key, 2, false);

    QList<bool> power;
    QList<bool> dataLine;
    if (readOut) {
        QVERIFY(rig.waitFor([&] { return !rig.spy.power.isEmpty() && !rig.spy.dataLine.isEmpty(); }, 5000));
        power = rig.spy.power.first().at(1).value<QList<bool>>();
        dataLine = rig.spy.dataLine.first().at(1).value<QList<bool>>();
    } else {
        QVERIFY(rig.waitFor([&] { return !rig.spy.mirrors.isEmpty(); }, 5000));
        const StatusMirror mirror = rig.spy.mirrors.first().at(1).value<StatusMirror>();
        for (int i = 0; i < 4; ++i) {
            power.append((mirror.powerMask >> i) & 1);
            dataLine.append((mirror.dataLineMask >> i) & 1);
        }
    }
    QCOMPARE(power.mid(0, 4), (QList<bool>{true, true, false, false}));
    QCOMPARE(dataLine.mid(0, 4), (QList<bool>{false, false, false, false}));

    // Once the writes are through, the hub holds what was reported.
    QVERIFY(rig.waitFor([&] { return hub.config().power[0] && !hub.config().power[2]; }, 5000));
    QVERIFY(!hub.config().dataLine[1]);
}

void TestMasterWrites::readAheadOfAResentSwitchOffReportsTheHub()
{
    // A switch-off sent again because the hub has not confirmed it is not
    // shown as done before the hub says so; asked anew, it is shown as asked.
    MasterRig rig(RigClock::Driven);
    HubConfig config = testHubConfig(4);
    config.power = QList<bool>{true, true, false, false, false, false, false, false};
    HubEmulator hub(config);
    QVERIFY(rig.upOnUsb(hub));
    const QString key = rig.serialPath();
    const int from = hub.requestCount();
    hub.addFault(HubFault::late(1000, 3).at(0x1000).limit(1));
    QVERIFY(hub.waitForRequest(3, 0x1000, from, 5000) >= 0);
    rig.spy.mirrors.clear();

    rig.master.resendSwitchOff(key, 0, WriteKind::Power);
    rig.master.resendSwitchOff(key, 1, WriteKind::Power);
    rig.master.setPower(key, 1, false);
    QVERIFY(rig.master.hasPendingSwitch(key, 0, WriteKind::Power));
    QVERIFY(!rig.master.hasPendingSwitch(key, 2, WriteKind::Power));
    QVERIFY(!rig.master.hasPendingSwitch(key, 0, WriteKind::DataLine));

    QVERIFY(rig.waitFor([&] { return !rig.spy.mirrors.isEmpty(); }, 5000));
    const StatusMirror mirror = rig.spy.mirrors.first().at(1).value<StatusMirror>();
    QCOMPARE(int(mirror.powerMask & 0x3), 0x1);
    QVERIFY(rig.waitFor([&] { return !hub.config().power[0] && !hub.config().power[1]; }, 5000));
    QVERIFY(rig.waitFor([&] { return !rig.master.hasPendingSwitch(key, 0, WriteKind::Power); }, 5000));
}

void TestMasterWrites::staleEchoOfAnotherCoilIsNoSuccess()
{
    MasterRig rig;
    HubEmulator hub(testHubConfig(4));
    QVERIFY(rig.upOnUsb(hub));

    // Regression: on a serial link a reply was taken by its function code
    // alone, so a late echo of another coil's write passed for the answer to
    // this one. Here the hub refuses the write of CH2 and a stray echo of a CH1
    // write comes first: the refusal must be what counts.
    hub.addFault(HubFault::stray(buildRtuFrame(1, 5, buildWriteSingleCoil(0, true)), 5).at(1).limit(1));
    hub.addFault(HubFault::exception(4, 5).at(1).limit(1));
    rig.master.setPower(rig.serialPath(), 1, true);
    QVERIFY(rig.waitFor([&] { return !rig.spy.writeFailures.isEmpty(); }, 3000));
    QCOMPARE(rig.spy.writeFailures.first().at(4).toString(), QStringLiteral("exception"));
    QCOMPARE(rig.spy.writeFailures.first().at(1).toInt(), 1);
    QVERIFY(rig.spy.writes.isEmpty());
}

void TestMasterWrites::staleReadIsNoMeasurement()
{
    MasterRig rig;
    HubEmulator hub(testHubConfig(4));
    QVERIFY(rig.upOnUsb(hub));

    // Regression: a late one-register reply (a standby probe's or a command
    // status read's) ahead of the measurement block was taken as the
    // measurement: a batch without channels, and the real block dropped.
    const QByteArray stale = buildRtuFrame(1, 3, QByteArray::fromHex("020001"));
    hub.addFault(HubFault::stray(stale, 3).at(0x1000).limit(3));
    rig.spy.measurements.clear();
    rig.spy.mirrors.clear();
    QVERIFY(rig.waitPolled(6));
    for (const QList<QVariant> &batch : std::as_const(rig.spy.measurements)) {
        QCOMPARE(batch.at(3).value<QList<double>>(), (QList<double>{5.0, 5.01, 5.02, 5.03}));
        QCOMPARE(batch.at(4).value<QList<double>>(), (QList<double>{0.1, 0.2, 0.3, 0.4}));
    }
    QCOMPARE(rig.spy.mirrors.size(), rig.spy.measurements.size());
}

void TestMasterWrites::queuedWritesDroppedForStandbyAreReported()
{
    MasterRig rig;
    HubConfig config = testHubConfig(4);
    config.power.fill(false);
    HubEmulator hub(config);
    QVERIFY(rig.connectTcp(hub));
    QVERIFY(rig.waitPolled(1));
    const QString key = config.serialNumber;

    // The first write hangs unanswered; two more queue behind it. Then the hub
    // is plugged in over USB and its network link is parked.
    hub.addFault(HubFault::noAnswer(5).at(0).limit(3));
    rig.master.setPower(key, 0, true);
    rig.master.setPower(key, 1, true);
    rig.master.setDefaultData(key, 2, true);
    QVERIFY(rig.plugSerial(hub));
    QVERIFY(rig.waitFor([&] { return !rig.spy.standby.isEmpty(); }, 5000));

    // Regression: the parked link's queue was emptied without a word, so the
    // channel model kept states the hub never got.
    QVERIFY(rig.waitFor([&] { return rig.spy.writeFailures.size() >= 3; }, 5000));
    QStringList failures;
    for (const QList<QVariant> &f : std::as_const(rig.spy.writeFailures)) {
        QCOMPARE(f.at(0).toString(), key);
        failures << QStringLiteral("%1 %2 %3 %4")
                        .arg(f.at(1).toInt())
                        .arg(int(f.at(2).value<WriteKind>()))
                        .arg(f.at(3).toBool())
                        .arg(f.at(4).toString());
    }
    // The request in flight still completes (here: it times out).
    QCOMPARE(failures, (QStringList{"1 0 1 dropped", "2 3 1 dropped", "0 0 1 timeout"}));
    QCOMPARE(onLink(requestsOf(hub, 5), HubLink::Tcp).size(), 3); // only the one in flight, three times
    QVERIFY(!hub.config().power[1]);
}

void TestMasterWrites::settingsWrittenNamesThenPolicies()
{
    MasterRig rig;
    HubEmulator hub(testHubConfig(4));
    QVERIFY(rig.upOnUsb(hub));
    hub.clearRequests();

    rig.master.setSettings(rig.serialPath(), QStringLiteral("新的名字"), QStringLiteral("Bench 12"), true, false, true);
    QVERIFY(rig.waitFor([&] { return writesOf(hub).size() >= 2; }, 3000));
    const QList<HubRequest> writes = writesOf(hub);
    QCOMPARE(int(writes[0].functionCode), 16);
    QCOMPARE(int(writes[0].address), 0x0110);
    QCOMPARE(int(writes[0].count), 48);
    QCOMPARE(int(writes[1].functionCode), 15);
    QCOMPARE(int(writes[1].address), 0x0100);
    QCOMPARE(writes[1].values, (QList<quint16>{1, 0, 1}));
    QVERIFY(rig.waitFor([&] { return hub.config().name == QStringLiteral("新的名字"); }, 3000));
    const HubConfig after = hub.config();
    QCOMPARE(after.address, QStringLiteral("Bench 12"));
    QVERIFY(after.interlock && !after.keyLock && after.powerSave);
    QTest::qWait(100);
    QCOMPARE(rig.spy.settingsFailures.size(), 0);
    // Nothing failed: nothing to set right.
    QCOMPARE(rig.spy.settingsKept.size(), 0);
}

void TestMasterWrites::settingsFailureIsReported_data()
{
    QTest::addColumn<int>("function");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("reason");

    // Regression: a settings write that timed out or was refused was silent.
    QTest::newRow("names refused") << 16 << true << "exception";
    QTest::newRow("policies refused") << 15 << true << "exception";
    QTest::newRow("names unanswered") << 16 << false << "timeout";
}

void TestMasterWrites::settingsFailureIsReported()
{
    QFETCH(int, function);
    QFETCH(bool, answer);
    QFETCH(QString, reason);

    MasterRig rig;
    HubEmulator hub(testHubConfig(4));
    QVERIFY(rig.upOnUsb(hub));
    hub.addFault(answer ? HubFault::exception(4, function) : HubFault::noAnswer(function));

    rig.master.setSettings(rig.serialPath(), QStringLiteral("x"), QStringLiteral("y"), false, false, false);
    QVERIFY(rig.waitFor([&] { return !rig.spy.settingsFailures.isEmpty(); }, 4000));
    QCOMPARE(rig.spy.settingsFailures.first().at(0).toString(), rig.serialPath());
    QCOMPARE(rig.spy.settingsFailures.first().at(1).toString(), reason);
    QTest::qWait(200);
    QCOMPARE(rig.spy.settingsFailures.size(), 1);

    // Without a session the failure is reported at once.
    rig.master.setSettings(QStringLiteral("nobody"), QString(), QString(), false, false, false);
    QCOMPARE(rig.spy.settingsFailures.size(), 2);
    QCOMPARE(rig.spy.settingsFailures.last().at(1).toString(), QStringLiteral("no-session"));
}

void TestMasterWrites::refusedSettingsLeaveTheOldName()
{
    MasterRig rig;
    const HubConfig config = testHubConfig(4);
    HubEmulator hub(config);
    QVERIFY(rig.upOnNetwork(hub));
    const QString key = config.serialNumber;

    // Regression: the session took the new name and address before the hub
    // acknowledged them, so a later settings report carried texts the hub had
    // refused. The name write is refused...
    hub.addFault(HubFault::exception(4, 16).at(0x0110).limit(1));
    rig.master.setSettings(key, QStringLiteral("refused"), QStringLiteral("refused too"), false, false, false);
    QVERIFY(rig.waitFor([&] { return !rig.spy.settingsFailures.isEmpty(); }, 3000));

    // ...then the hub is parked behind USB, and when its network link comes
    // back the name read fails, so the report carries the session's texts.
    QVERIFY(rig.plugSerial(hub));
    QVERIFY(rig.waitFor([&] { return rig.spy.settings.size() >= 2; }, 5000));
    hub.addFault(HubFault::noAnswer(3).at(0x0110));
    hub.closeSerial();
    QVERIFY(rig.waitFor([&] { return rig.spy.settings.size() >= 3; }, 12000));
    const QList<QVariant> report = rig.spy.settings.last();
    QCOMPARE(report.at(0).toString(), key);
    QCOMPARE(report.at(1).toString(), config.name);
    QCOMPARE(report.at(2).toString(), config.address);
}

void TestMasterWrites::settingsKeptAfterAFailure_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QStringList>("failures");
    QTest::addColumn<QVariantList>("kept"); // name, address, interlock, key lock, power save

    const QString name = testHubConfig().name;
    const QString address = testHubConfig().address;
    // The save asks for "x", "y" and interlock and power save on.
    QTest::newRow("texts unanswered, policies taken")
        << "texts" << QStringList{"timeout"} << QVariantList{name, address, true, false, true};
    QTest::newRow("policies refused, texts taken")
        << "policies" << QStringList{"exception"} << QVariantList{"x", "y", false, false, false};
    QTest::newRow("both refused")
        << "both" << QStringList{"exception", "exception"} << QVariantList{name, address, false, false, false};
    // A second save waits behind the failing one: its outcome tells.
    QTest::newRow("a later save goes through")
        << "later" << QStringList{"timeout"} << QVariantList{"z", "y", true, false, true};
    QTest::newRow("link lost while the texts wait")
        << "unplug" << QStringList{"dropped"} << QVariantList{name, address, false, false, false};
}

// A settings write the hub did not take leaves what it held: once no other
// settings write waits, the master says what that is, as last read from the
// hub or acknowledged by it, once.
void TestMasterWrites::settingsKeptAfterAFailure()
{
    QFETCH(QString, scenario);
    QFETCH(QStringList, failures);
    QFETCH(QVariantList, kept);

    MasterRig rig;
    HubEmulator hub(testHubConfig(4));
    QVERIFY(rig.upOnUsb(hub));
    const QString key = rig.serialPath();
    if (scenario == QLatin1String("texts") || scenario == QLatin1String("unplug"))
        hub.addFault(HubFault::noAnswer(16));
    if (scenario == QLatin1String("later"))
        hub.addFault(HubFault::noAnswer(16).limit(3));
    if (scenario == QLatin1String("policies") || scenario == QLatin1String("both"))
        hub.addFault(HubFault::exception(4, 15));
    if (scenario == QLatin1String("both"))
        hub.addFault(HubFault::exception(4, 16));

    rig.master.setSettings(key, QStringLiteral("x"), QStringLiteral("y"), true, false, true);
    if (scenario == QLatin1String("later"))
        rig.master.setSettings(key, QStringLiteral("z"), QStringLiteral("y"), true, false, true);
    if (scenario == QLatin1String("unplug")) {
        QVERIFY(hub.waitForRequest(16, 0x0110, 0, 3000) >= 0);
        hub.closeSerial();
    }

    QVERIFY(rig.waitFor([&] { return !rig.spy.settingsKept.isEmpty(); }, 8000));
    QTest::qWait(300);
    QStringList reasons;
    for (const QList<QVariant> &failure : std::as_const(rig.spy.settingsFailures))
        reasons << failure.at(1).toString();
    QCOMPARE(reasons, failures);
    QCOMPARE(rig.spy.settingsKept.size(), 1);
    const QList<QVariant> report = rig.spy.settingsKept.first();
    QCOMPARE(report.at(0).toString(), key);
    QCOMPARE(report.mid(1), kept);
    if (scenario != QLatin1String("unplug")) {
        const HubConfig held = hub.config();
        QCOMPARE(QVariantList({held.name, held.address, held.interlock, held.keyLock, held.powerSave}), kept);
    }
}

void TestMasterWrites::settingsKeptNeverTellsWhatWasNotRead_data()
{
    QTest::addColumn<bool>("unplugged"); // the hub is unplugged while the write waits, else it refuses it
    QTest::addColumn<QStringList>("failures");

    QTest::newRow("refused") << false << QStringList{"exception", "exception"};
    QTest::newRow("link lost while the texts wait") << true << QStringList{"dropped"};
}

// Regression: a settings write that failed on a link where the hub's names
// were never read was followed by settingsKept with the session's blanks,
// an empty name and address, which the registry took for what the hub holds.
void TestMasterWrites::settingsKeptNeverTellsWhatWasNotRead()
{
    QFETCH(bool, unplugged);
    QFETCH(QStringList, failures);

    MasterRig rig;
    HubEmulator hub(testHubConfig(4));
    hub.addFault(HubFault::noAnswer(3).at(0x0110));
    if (unplugged) {
        hub.addFault(HubFault::noAnswer(16));
    } else {
        hub.addFault(HubFault::exception(4, 16));
        hub.addFault(HubFault::exception(4, 15));
    }
    QVERIFY(rig.plugSerial(hub));
    QVERIFY(rig.waitIdentified());
    const QString key = rig.serialPath();
    rig.master.setSettings(key, QStringLiteral("x"), QStringLiteral("y"), true, false, true);
    if (unplugged) {
        QVERIFY(hub.waitForRequest(16, 0x0110, 0, 8000) >= 0);
        hub.closeSerial();
    }

    // settingsKept would follow the last failure at once.
    QVERIFY(rig.waitFor([&] { return rig.spy.settingsFailures.size() == failures.size(); }, 8000));
    QStringList reasons;
    for (const QList<QVariant> &failure : std::as_const(rig.spy.settingsFailures))
        reasons << failure.at(1).toString();
    QCOMPARE(reasons, failures);
    QCOMPARE(rig.spy.settingsKept.size(), 0);
    QCOMPARE(rig.spy.settings.size(), 0);
}

void TestMasterWrites::unansweredSettingsAreReadBackOnceTheHubAnswers_data()
{
    QTest::addColumn<QString>("write"); // "settings" or "default"
    QTest::addColumn<QString>("hub");   // "freezes", "loses" (the write) or "refuses"
    QTest::addColumn<QVariantList>("readBack"); // name, interlock, CH3's power-on default; empty: none

    const QString name = testHubConfig().name;
    // The save asks for "x", "y" and the interlock on; the default write for
    // CH3's power-on default on.
    QTest::newRow("save carried out once the hub thaws")
        << "settings" << "freezes" << QVariantList{"x", true, false};
    QTest::newRow("default carried out once the hub thaws")
        << "default" << "freezes" << QVariantList{name, false, true};
    // The policies, written next, are answered: the hub never got the texts.
    QTest::newRow("texts lost") << "settings" << "loses" << QVariantList{name, true, false};
    QTest::newRow("default lost") << "default" << "loses" << QVariantList{name, false, false};
    // A refusal is the hub's answer: it holds what it held.
    QTest::newRow("texts refused") << "settings" << "refuses" << QVariantList{};
}

// Regression: a settings write that went unanswered was taken as not carried
// out, but a hub that froze carries out what it took in once it thaws: it
// then held the new settings while the console went on with the old ones
// until a restart. Once the hub answers again, its settings are read.
void TestMasterWrites::unansweredSettingsAreReadBackOnceTheHubAnswers()
{
    QFETCH(QString, write);
    QFETCH(QString, hub);
    QFETCH(QVariantList, readBack);

    MasterRig rig(RigClock::Driven);
    HubEmulator emulator(testHubConfig(4));
    QVERIFY(rig.upOnUsb(emulator));
    const QString key = rig.serialPath();
    const int function = write == QLatin1String("settings") ? 16 : 5;
    QSignalSpy pollFailures(&rig.master, &ModbusMaster::measurementPollFailed);
    if (hub == QLatin1String("freezes")) {
        // A poll the hub holds, too: its answers come first at the thaw.
        emulator.setFrozen(true);
        QVERIFY(advanceUntil(rig, emulator, [&] { return !pollFailures.isEmpty(); }));
    } else if (hub == QLatin1String("loses")) {
        emulator.addFault(HubFault::noAnswer(function).limit(ModbusMaster::MaxRetries + 1));
    } else {
        emulator.addFault(HubFault::exception(4, function));
    }
    rig.spy.settings.clear();
    const int from = emulator.requestCount();

    if (write == QLatin1String("settings"))
        rig.master.setSettings(key, QStringLiteral("x"), QStringLiteral("y"), true, false, false);
    else
        rig.master.setDefaultPower(key, 2, true);
    QVERIFY(advanceUntil(rig, emulator, [&] {
        return !rig.spy.settingsKept.isEmpty() || !rig.spy.writeFailures.isEmpty();
    }));
    if (hub == QLatin1String("freezes")) {
        // Nothing is asked of a hub that answers nothing.
        QVERIFY(rig.spy.settings.isEmpty());
        emulator.setFrozen(false);
    }

    const auto namesReads = [&] {
        int reads = 0;
        for (const HubRequest &r : emulator.requests().mid(from))
            reads += r.is(3, 0x0110) ? 1 : 0;
        return reads;
    };
    if (readBack.isEmpty()) {
        QVERIFY(rig.waitPolled(rig.spy.measurements.size() + 3));
        QCOMPARE(namesReads(), 0);
        QVERIFY(rig.spy.settings.isEmpty());
        return;
    }
    // The hub works off what it took in; the read goes once its line is quiet.
    QVERIFY(advanceUntil(rig, emulator, [&] { return !rig.spy.settings.isEmpty(); }, ModbusMaster::LineQuietMs));
    const QList<QVariant> report = rig.spy.settings.first();
    QCOMPARE(report.at(0).toString(), key);
    QCOMPARE((QVariantList{report.at(1), report.at(3), report.at(6).value<QList<bool>>().at(2)}), readBack);
    const HubConfig held = emulator.config();
    QCOMPARE((QVariantList{held.name, held.interlock, held.defaultPower.at(2)}), readBack);
    QCOMPARE(report.at(2).toString(), held.address);
    // Read once, not again with every answer.
    QVERIFY(rig.waitPolled(rig.spy.measurements.size() + 3));
    QCOMPARE(namesReads(), 1);
    QCOMPARE(rig.spy.settings.size(), 1);
}

// A read of the settings answered while a newer save and a default write wait
// behind it reports what they ask for, as a switch read does: the hub is about
// to hold it, and their success reports nothing more.
void TestMasterWrites::readBackAnsweredWhileASaveWaitsReportsTheSave()
{
    MasterRig rig(RigClock::Driven);
    HubEmulator hub(testHubConfig(4));
    QVERIFY(rig.upOnUsb(hub));
    const QString key = rig.serialPath();
    hub.setFrozen(true);
    rig.master.setSettings(key, QStringLiteral("x"), QStringLiteral("y"), false, false, false);
    QVERIFY(advanceUntil(rig, hub, [&] { return !rig.spy.settingsKept.isEmpty(); }));

    // The read-back's read of the settings goes unanswered the first time,
    // and waits to be sent again. It goes once the thawed hub's line is
    // quiet, which takes less than a time-out on the clock.
    hub.addFault(HubFault::noAnswer(1).at(0x0100).limit(1));
    const int from = hub.requestCount();
    hub.setFrozen(false);
    QVERIFY(advanceUntil(rig, hub, [&] { return hub.findRequest(1, 0x0100, from) >= 0; }, ModbusMaster::LineQuietMs));
    rig.spy.settings.clear();
    rig.master.setSettings(key, QStringLiteral("z"), QStringLiteral("y"), true, false, false);
    rig.master.setDefaultPower(key, 1, true);
    rig.advance(ModbusMaster::RequestTimeoutMs);

    QVERIFY(rig.waitFor([&] { return !rig.spy.settings.isEmpty(); }, 5000));
    // The hub may still answer the read's first transmission: the writes go
    // once its line is quiet.
    QVERIFY(advanceUntil(rig, hub, [&] { return hub.config().defaultPower.at(1); }, ModbusMaster::LineQuietMs));
    const QList<QVariant> report = rig.spy.settings.first();
    const HubConfig held = hub.config();
    QCOMPARE(held.name, QStringLiteral("z"));
    QCOMPARE(report.at(1).toString(), held.name);
    QCOMPARE(report.at(2).toString(), held.address);
    QCOMPARE(report.at(3).toBool(), held.interlock);
    QCOMPARE(report.at(6).value<QList<bool>>().mid(0, 4), held.defaultPower.mid(0, 4));
}

void TestMasterWrites::readBackTheHubNeverAnswersIsGivenUp_data()
{
    QTest::addColumn<QString>("write");     // "default", "settings" or "wifi"; lost by the hub
    QTest::addColumn<int>("readFunction");  // the read of the read-back that the hub never answers
    QTest::addColumn<int>("readAddress");
    QTest::addColumn<int>("ownReads");      // of that read by the write itself (the Wi-Fi save's read-back)
    QTest::addColumn<QString>("logPrefix"); // of the line that tells it was given up

    QTest::newRow("default write") << "default" << 1 << 0x0100 << 0 << "[Modbus] 重新读取设置";
    QTest::newRow("settings save") << "settings" << 1 << 0x0100 << 0 << "[Modbus] 重新读取设置";
    QTest::newRow("Wi-Fi save") << "wifi" << 3 << 0x0140 << 1 << "[Modbus] 重新读取 WiFi 配置";
}

// Regression: the read-back after an unanswered write was asked again after
// every reply the hub gave while it failed: a hub that answered its polls but
// never that read cost a full time-out each cycle, for good. It is asked a few
// times per streak of writes, then given up with one line in the log; a new
// write starts a new streak.
void TestMasterWrites::readBackTheHubNeverAnswersIsGivenUp()
{
    QFETCH(QString, write);
    QFETCH(int, readFunction);
    QFETCH(int, readAddress);
    QFETCH(int, ownReads);
    QFETCH(QString, logPrefix);

    MasterRig rig(RigClock::Driven);
    HubEmulator hub(testHubConfig(4));
    QVERIFY(rig.upOnUsb(hub));
    const QString key = rig.serialPath();
    hub.addFault(HubFault::noAnswer(readFunction).at(readAddress));
    const QRegularExpression givenUp(QStringLiteral("^%1 %2 次均未获应答，放弃读取 device= %3$")
                                         .arg(QRegularExpression::escape(logPrefix))
                                         .arg(ModbusMaster::MaxReadBackTries)
                                         .arg(QRegularExpression::escape(key)));
    // Once per streak, not once per further reply.
    QTest::failOnWarning(givenUp);
    const auto reads = [&](int from) {
        int n = 0;
        for (const HubRequest &r : hub.requests().mid(from))
            n += r.is(quint8(readFunction), quint16(readAddress)) ? 1 : 0;
        return n;
    };

    for (int streak = 1; streak <= 2; ++streak) {
        const int from = hub.requestCount();
        const int lost = ModbusMaster::MaxRetries + 1;
        QTest::ignoreMessage(QtWarningMsg, givenUp);
        if (write == QLatin1String("default")) {
            hub.addFault(HubFault::noAnswer(5).limit(lost));
            rig.master.setDefaultPower(key, 2, streak == 1);
        } else if (write == QLatin1String("settings")) {
            hub.addFault(HubFault::noAnswer(16).at(0x0110).limit(lost));
            rig.master.setSettings(key, QStringLiteral("x%1").arg(streak), QStringLiteral("y"), true, false, false);
        } else {
            hub.addFault(HubFault::noAnswer(16).at(0x0140).limit(lost));
            rig.master.setWifiSettings(key, QStringLiteral("net%1").arg(streak), QString(), false);
        }
        // Time for the write and every try (a read behind one the hub never
        // answers may wait for its line to go quiet once), then as much
        // again; the polls are answered.
        const int expected = (ownReads + ModbusMaster::MaxReadBackTries) * lost;
        const int steps = 2 * (1 + ownReads + ModbusMaster::MaxReadBackTries) * lost;
        for (int i = 0; i < 2 * steps && reads(from) < expected; ++i)
            QVERIFY(rig.advanceAfterReplies(hub, ModbusMaster::RequestTimeoutMs));
        for (int i = 0; i < steps; ++i)
            QVERIFY(rig.advanceAfterReplies(hub, ModbusMaster::RequestTimeoutMs));
        QCOMPARE(reads(from), expected);
        // Polled freely again since.
        const int polls = rig.spy.measurements.size();
        QVERIFY(rig.waitPolled(polls + 10));
    }
}

// Regression: a Wi-Fi save to a hub that froze timed out and was reported
// failed; the hub then thawed, carried the writes out and held the new SSID
// and password, and nothing read them back: the save was never confirmed.
// Once the hub answers again, its Wi-Fi settings are read.
//
// Regression: at the thaw the hub answers, in order, all it took in, here a
// poll's transmissions first. The answer to that poll passed for the answer
// to the poll in flight, the read-back started, and its password reads took
// the hub's late answers to the save's own SSID reads: the SSID came back as
// the password. What the hub owes is dropped, and the read-back goes once the
// line is quiet.
void TestMasterWrites::unansweredWifiSaveIsReadBackOnceTheHubAnswers()
{
    MasterRig rig(RigClock::Driven);
    HubConfig config = testHubConfig(4);
    config.wifiSsid = QStringLiteral("old-net");
    config.wifiPassword = QStringLiteral("old-pass");
    HubEmulator hub(config);
    QVERIFY(rig.upOnUsb(hub));
    const QString key = rig.serialPath();
    QSignalSpy pollFailures(&rig.master, &ModbusMaster::measurementPollFailed);
    rig.spy.wifi.clear();
    hub.setFrozen(true);
    QVERIFY(advanceUntil(rig, hub, [&] { return !pollFailures.isEmpty(); }));

    rig.master.setWifiSettings(key, QStringLiteral("office"), QStringLiteral("n3w-pass"), true);
    QVERIFY(advanceUntil(rig, hub, [&] { return !rig.spy.wifiFailures.isEmpty(); }));
    QCOMPARE(rig.spy.wifiFailures.first(), (QVariantList{key, QStringLiteral("timeout")}));
    // A poll goes out once the rest of the save and its read-back are given up.
    pollFailures.clear();
    QVERIFY(advanceUntil(rig, hub, [&] { return !pollFailures.isEmpty(); }));
    QVERIFY(rig.spy.wifi.isEmpty());
    QCOMPARE(hub.config().wifiSsid, QStringLiteral("old-net"));

    hub.setFrozen(false);
    QVERIFY(advanceUntil(rig, hub, [&] { return !rig.spy.wifi.isEmpty(); }, ModbusMaster::LineQuietMs));
    QCOMPARE(rig.spy.wifi.first(), (QVariantList{key, QStringLiteral("office"), QStringLiteral("n3w-pass")}));
    QCOMPARE(hub.config().wifiSsid, QStringLiteral("office"));
    QCOMPARE(hub.config().wifiPassword, QStringLiteral("n3w-pass"));
    // Read once, not again with every answer.
    QVERIFY(rig.waitPolled(rig.spy.measurements.size() + 3));
    QCOMPARE(rig.spy.wifi.size(), 1);
    QCOMPARE(rig.spy.wifiFailures.size(), 1);
}

// Regression: a save made while the read-back of the one before still waited
// to go started a read-back of its own, and the first one's chunk reads,
// answered before the second save's writes went out, were counted for it:
// the second save was read back as the first one's password under its SSID,
// then once more for every chunk that followed.
void TestMasterWrites::wifiSavedTwiceIsReadBackForTheLaterSave()
{
    MasterRig rig;
    HubEmulator hub(testHubConfig(4));
    QVERIFY(rig.upOnUsb(hub));
    const QString key = rig.serialPath();
    rig.spy.wifi.clear();

    rig.master.setWifiSettings(key, QStringLiteral("first-net"), QStringLiteral("first-pass"), true);
    rig.master.setWifiSettings(key, QStringLiteral("second-net"), QStringLiteral("second-pass"), true);
    QVERIFY(rig.waitFor([&] { return !rig.spy.wifi.isEmpty(); }, 5000));
    QVERIFY(rig.waitPolled(rig.spy.measurements.size() + 3));
    QCOMPARE(rig.spy.wifi.size(), 1);
    QCOMPARE(rig.spy.wifi.first(), (QVariantList{key, QStringLiteral("second-net"), QStringLiteral("second-pass")}));
    QCOMPARE(hub.config().wifiPassword, QStringLiteral("second-pass"));
    QVERIFY(rig.spy.wifiFailures.isEmpty());
}

void TestMasterWrites::wifiWriteAndReadBack_data()
{
    QTest::addColumn<QString>("ssid");
    QTest::addColumn<bool>("writePassword");
    QTest::addColumn<int>("writes");
    QTest::addColumn<QString>("ssidBack");
    QTest::addColumn<QString>("passwordBack");

    QTest::newRow("ssid only") << "office" << false << 1 << "office" << "old-pass";
    QTest::newRow("with password") << "office" << true << 3 << "office" << "n3w-pässwörd";
    QTest::newRow("40 characters cut to 32")
        << QString(40, QLatin1Char('s')) << false << 1 << QString(32, QLatin1Char('s')) << "old-pass";
    // Eleven three-byte characters do not fit in 32 bytes: ten do, whole.
    QTest::newRow("cut before a character that does not fit")
        << QString(11, QChar(0x7F51)) << false << 1 << QString(10, QChar(0x7F51)) << "old-pass";
}

void TestMasterWrites::wifiWriteAndReadBack()
{
    QFETCH(QString, ssid);
    QFETCH(bool, writePassword);
    QFETCH(int, writes);
    QFETCH(QString, ssidBack);
    QFETCH(QString, passwordBack);

    MasterRig rig;
    HubConfig config = testHubConfig(4);
    config.wifiSsid = QStringLiteral("old-net");
    config.wifiPassword = QStringLiteral("old-pass");
    HubEmulator hub(config);
    QVERIFY(rig.upOnUsb(hub));
    hub.clearRequests();
    rig.spy.wifi.clear();

    rig.master.setWifiSettings(rig.serialPath(), ssid, QStringLiteral("n3w-pässwörd"), writePassword);
    QVERIFY(rig.waitFor([&] { return !rig.spy.wifi.isEmpty(); }, 3000));
    QCOMPARE(rig.spy.wifi.first().at(1).toString(), ssidBack);
    QCOMPARE(rig.spy.wifi.first().at(2).toString(), passwordBack);

    const QList<HubRequest> log = hub.requests();
    QStringList wire;
    for (const HubRequest &r : log) {
        if (r.address >= 0x0140 && r.address <= 0x0160)
            wire << QStringLiteral("%1@%2").arg(r.functionCode).arg(r.address, 4, 16, QLatin1Char('0'));
    }
    QStringList expected{"16@0140"};
    if (writes == 3)
        expected << "16@0150" << "16@0160";
    expected << "3@0140" << "3@0150" << "3@0160";
    QCOMPARE(wire, expected);
}

void TestMasterWrites::wifiWriteOverNetworkWritesNothing()
{
    MasterRig rig;
    const HubConfig config = testHubConfig(4);
    HubEmulator hub(config);
    QVERIFY(rig.upOnNetwork(hub));
    hub.clearRequests();

    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral(
        "^\\[Modbus\\] setWifiSettings device= SN-MASTER-01 conn= \\d+ found= true serial= false$")));
    rig.master.setWifiSettings(config.serialNumber, QStringLiteral("x"), QStringLiteral("y"), true);
    QTest::qWait(300);
    QVERIFY(writesOf(hub).isEmpty());

    // Regression: both returned without a word. Reported at once, unsent.
    rig.master.setWifiSettings(QStringLiteral("nobody"), QStringLiteral("x"), QStringLiteral("y"), true);
    QCOMPARE(rig.spy.wifiFailures.size(), 2);
    QCOMPARE(rig.spy.wifiFailures.at(0).at(0).toString(), config.serialNumber);
    QCOMPARE(rig.spy.wifiFailures.at(0).at(1).toString(), QStringLiteral("not-serial"));
    QCOMPARE(rig.spy.wifiFailures.at(1).at(0).toString(), QStringLiteral("nobody"));
    QCOMPARE(rig.spy.wifiFailures.at(1).at(1).toString(), QStringLiteral("no-session"));
}

void TestMasterWrites::refusedWifiSaveIsReportedOnce()
{
    // Regression: a Wi-Fi write the hub refused went unreported.
    MasterRig rig;
    HubEmulator hub(testHubConfig(4));
    QVERIFY(rig.upOnUsb(hub));
    hub.addFault(HubFault::exception(4, 16).at(0x0140));
    hub.addFault(HubFault::exception(4, 16).at(0x0150));
    hub.addFault(HubFault::exception(4, 16).at(0x0160));
    rig.spy.wifi.clear();
    rig.master.setWifiSettings(rig.serialPath(), QStringLiteral("lab"), QStringLiteral("secret"), true);
    QVERIFY(rig.waitFor([&] { return !rig.spy.wifi.isEmpty(); }, 5000)); // the read-back still comes
    QCOMPARE(requestsOf(hub, 16).size(), 3);
    QCOMPARE(rig.spy.wifiFailures.size(), 1);
    QCOMPARE(rig.spy.wifiFailures.first().at(0).toString(), rig.serialPath());
    QCOMPARE(rig.spy.wifiFailures.first().at(1).toString(), QStringLiteral("exception"));

    // The next save is reported again when it fails, and not when it works.
    hub.clearFaults();
    rig.spy.wifi.clear();
    rig.master.setWifiSettings(rig.serialPath(), QStringLiteral("lab"), QString(), false);
    QVERIFY(rig.waitFor([&] { return !rig.spy.wifi.isEmpty(); }, 5000));
    QCOMPARE(rig.spy.wifiFailures.size(), 1);
}

void TestMasterWrites::commandStatusLoop_data()
{
    QTest::addColumn<quint16>("code");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("fault"); // 0 none, 1 status refused, 2 status unanswered
    QTest::addColumn<int>("status");

    QTest::newRow("locate at once") << quint16(1) << 0 << 1 << 0 << 1;
    QTest::newRow("factory reset after 400 ms") << quint16(2) << 400 << 1 << 0 << 1;
    // Regression: twenty back-to-back status reads were over in well under
    // 100 ms, so a reset that needs two seconds was reported as never done.
    QTest::newRow("factory reset after 2 s") << quint16(2) << 2000 << 1 << 0 << 1;
    QTest::newRow("hub reports failure") << quint16(2) << 200 << 2 << 0 << 2;
    QTest::newRow("status refused") << quint16(1) << 200 << 1 << 1 << 2;
    QTest::newRow("status unanswered") << quint16(1) << 200 << 1 << 2 << 0;
}

void TestMasterWrites::commandStatusLoop()
{
    QFETCH(quint16, code);
    QFETCH(int, delayMs);
    QFETCH(int, result);
    QFETCH(int, fault);
    QFETCH(int, status);

    MasterRig rig;
    HubEmulator hub(testHubConfig(4));
    QVERIFY(rig.upOnUsb(hub));
    hub.setCommandDelayMs(delayMs);
    hub.setCommandResult(code, quint16(result));
    if (fault == 1)
        hub.addFault(HubFault::exception(4, 3).at(0x0201));
    else if (fault == 2)
        hub.addFault(HubFault::noAnswer(3).at(0x0201));

    rig.master.sendCommand(rig.serialPath(), code);
    QVERIFY(rig.waitFor([&] { return !rig.spy.commands.isEmpty(); }, 5000));
    const QList<QVariant> done = rig.spy.commands.first();
    QCOMPARE(done.at(0).toString(), rig.serialPath());
    QCOMPARE(done.at(1).value<ushort>(), ushort(code));
    QCOMPARE(done.at(2).value<ushort>(), ushort(status));
    QCOMPARE(requestsOf(hub, 6, 0x0200).size(), 1);
}

void TestMasterWrites::commandStatusLoopSpansTheTimeOut()
{
    MasterRig rig(RigClock::Driven);
    HubEmulator hub(testHubConfig(4));
    QVERIFY(rig.upOnUsb(hub));
    hub.setCommandDelayMs(60000); // never final

    rig.master.sendCommand(rig.serialPath(), 2);
    QVERIFY(rig.waitFor([&] { return requestsOf(hub, 3, 0x0201).size() == 1; }, 5000));

    // Paced, never back to back: read k goes out k intervals after the hub
    // acknowledged the command, so that twenty reads span the registry's
    // 3000 ms command time-out.
    for (int k = 1; k < ModbusMaster::CommandStatusPolls; ++k) {
        if (k == 1 || k == ModbusMaster::CommandStatusPolls - 1) {
            QVERIFY(rig.advanceAfterReplies(hub, ModbusMaster::CommandStatusPollIntervalMs - 1));
            QCOMPARE(requestsOf(hub, 3, 0x0201).size(), k);
            rig.advance(1);
        } else {
            QVERIFY(rig.advanceAfterReplies(hub, ModbusMaster::CommandStatusPollIntervalMs));
        }
        QVERIFY(rig.waitFor([&] { return requestsOf(hub, 3, 0x0201).size() == k + 1; }, 5000));
    }
    QVERIFY(rig.waitFor([&] { return !rig.spy.commands.isEmpty(); }, 5000));
    QCOMPARE(rig.spy.commands.first().at(2).value<ushort>(), ushort(0));
    QCOMPARE(requestsOf(hub, 3, 0x0201).size(), 20);
    QCOMPARE(requestsOf(hub, 6, 0x0200).size(), 1);
}

void TestMasterWrites::abandonedCommandIsNeitherAskedNorReported()
{
    MasterRig rig(RigClock::Driven);
    HubEmulator hub(testHubConfig(4));
    QVERIFY(rig.upOnUsb(hub));
    hub.setCommandDelayMs(60000); // never final

    rig.master.sendCommand(rig.serialPath(), 2);
    QVERIFY(rig.waitFor([&] { return requestsOf(hub, 3, 0x0201).size() == 1; }, 5000));
    QVERIFY(rig.advanceAfterReplies(hub, ModbusMaster::CommandStatusPollIntervalMs));
    QVERIFY(rig.waitFor([&] { return requestsOf(hub, 3, 0x0201).size() == 2; }, 5000));

    // Its owner's deadline passed: no more status reads, and no outcome.
    rig.master.abandonCommand(rig.serialPath());
    for (int k = 0; k < ModbusMaster::CommandStatusPolls; ++k)
        rig.advance(ModbusMaster::CommandStatusPollIntervalMs);
    QCOMPARE(requestsOf(hub, 3, 0x0201).size(), 2);
    QVERIFY(rig.spy.commands.isEmpty());

    // The next command is asked and reported as usual.
    hub.setCommandDelayMs(0);
    hub.setCommandResult(1, 1);
    rig.master.sendCommand(rig.serialPath(), 1);
    QVERIFY(rig.waitFor([&] { return !rig.spy.commands.isEmpty(); }, 5000));
    QCOMPARE(rig.spy.commands.size(), 1);
    QCOMPARE(rig.spy.commands.first().at(1).value<ushort>(), ushort(1));
    QCOMPARE(rig.spy.commands.first().at(2).value<ushort>(), ushort(1));
}

QTEST_MAIN(TestMasterWrites)
#include "tst_masterwrites.moc"
