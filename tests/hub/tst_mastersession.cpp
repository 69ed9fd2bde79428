// The Modbus master against an emulated hub on a pseudo-terminal:
// identification and read-out on the wire, the measurement poll, sessions,
// the retry rule, late answers and exception replies.

#include "MasterRig.h"

#include "ModbusFrame.h"

#include <QTimer>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// On the driven clock, a switch write (function 5) just asked: sent, then
// sent again 500 ms after each transmission and not a moment sooner, and
// given up 500 ms after the third.
void writeGoesThreeTimesThenFails(MasterRig &rig, const HubEmulator &hub)
{
    QVERIFY(rig.waitFor([&] { return requestsOf(hub, 5).size() == 1; }, 5000));
    for (int transmissions = 1; transmissions <= 3; ++transmissions) {
        rig.advance(ModbusMaster::RequestTimeoutMs - 1);
        QCOMPARE(requestsOf(hub, 5).size(), transmissions);
        QVERIFY(rig.spy.writeFailures.isEmpty());
        rig.advance(1);
        if (transmissions < 3)
            QVERIFY(rig.waitFor([&] { return requestsOf(hub, 5).size() == transmissions + 1; }, 5000));
    }
    QVERIFY(rig.waitFor([&] { return !rig.spy.writeFailures.isEmpty(); }, 5000));
}

} // namespace

class TestMasterSession : public QObject
{
    Q_OBJECT

private slots:
    void readoutSequenceOnTheWire();
    void readoutNamesAndSettingsGivenUpAreAskedAgain_data();
    void readoutNamesAndSettingsGivenUpAreAskedAgain();
    void settingsNotYetReadAreAskedAgainAfterAPause_data();
    void settingsNotYetReadAreAskedAgainAfterAPause();
    void measurementsScaledWithStatusMirror();
    void sessionIdsCountUpAcrossReconnects();
    void unansweredWriteIsSentThreeTimesThenFails();
    void exceptionReplyFailsWriteAtOnce();
    void wrongMagicThreeTimesIsForgiven();
    void silentSerialPortIsClosedAndReopened();
    void lateAnswerPassesForNoLaterRequest_data();
    void lateAnswerPassesForNoLaterRequest();
    void lateAnswerToAGivenUpPollIsNoMeasurement_data();
    void lateAnswerToAGivenUpPollIsNoMeasurement();
    void mbapLinkTakesTheNextAnswerAtOnce();
    void lineThatNeverGoesQuietStillGivesUp();
    void hubThatTalksButNeverAnswersGetsThreeTransmissions();
    void talkingHubNeverStopsTheQueue_data();
    void talkingHubNeverStopsTheQueue();
    void damagedReplyCostsOneRetransmission_data();
    void damagedReplyCostsOneRetransmission();
    void sampleRateIsClampedAndWritten_data();
    void sampleRateIsClampedAndWritten();
    void busyTicksAreSkippedNotMadeUp();
    void writeWithoutSessionFailsAtOnce();
};

void TestMasterSession::readoutSequenceOnTheWire()
{
    MasterRig rig;
    HubConfig config = testHubConfig();
    config.wifiSsid = QStringLiteral("lab-net");
    config.wifiPassword = QStringLiteral("s3cret");
    config.interlock = true;
    config.defaultPower[1] = true;
    config.defaultData[3] = true;
    config.dataLine[2] = true;
    HubEmulator hub(config);
    QVERIFY(rig.plugSerial(hub));
    QVERIFY(rig.waitIdentified());
    QVERIFY(rig.waitPolled(1));

    const QList<HubRequest> log = hub.requests();
    const QList<QByteArray> expected{
        hex("01030000001d85c3"), // identity block, 29 registers
        hex("01060100003209e3"), // sample rate 50 Hz
        hex("01030110003045e7"), // name and address texts
        hex("0101010000137c3b"), // policies and defaults, 19 coils
        hex("0101000000103dc6"), // power and data-line coils
        hex("010301400010442e"), // Wi-Fi SSID
        hex("01030150001045eb"), // Wi-Fi password, first half
        hex("01030160001045e4"), // Wi-Fi password, second half
        hex("01031000001ec102"), // measurement block
    };
    QVERIFY(log.size() >= expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(log[i].frame.toHex(), expected[i].toHex());

    const QString key = rig.serialPath();
    QCOMPARE(rig.spy.identified.size(), 1);
    const QList<QVariant> id = rig.spy.identified.first();
    QCOMPARE(id.at(0).toString(), key);
    QCOMPARE(id.at(1).toString(), key);
    QCOMPARE(id.at(2).toBool(), true);
    const Device device = id.at(3).value<Device>();
    QCOMPARE(device.id, key);
    QCOMPARE(device.model, QStringLiteral("CDC 串口设备"));
    QCOMPARE(device.serialNumber, config.serialNumber);
    QCOMPARE(device.firmwareVersion, config.firmwareVersion);
    QCOMPARE(device.hardwareVersion, config.hardwareVersion);
    QCOMPARE(device.channelCount, 4);
    QVERIFY(device.supportsMeasurement && device.supportsDataLine && device.online && device.serialLink);
    QCOMPARE(device.voltageRange, 24.0);
    QCOMPARE(device.currentRange, 5.0);
    QVERIFY(device.name.isEmpty());

    QCOMPARE(rig.spy.settings.size(), 1);
    const QList<QVariant> settings = rig.spy.settings.first();
    QCOMPARE(settings.at(1).toString(), config.name);
    QCOMPARE(settings.at(2).toString(), config.address);
    QCOMPARE(settings.at(3).toBool(), true);
    QCOMPARE(settings.at(4).toBool(), false);
    QCOMPARE(settings.at(5).toBool(), false);
    QList<bool> defaultPower(8, false), defaultData(8, false);
    defaultPower[1] = true;
    defaultData[3] = true;
    QCOMPARE(settings.at(6).value<QList<bool>>(), defaultPower);
    QCOMPARE(settings.at(7).value<QList<bool>>(), defaultData);

    QCOMPARE(rig.spy.power.size(), 1);
    QCOMPARE(rig.spy.power.first().at(1).value<QList<bool>>(), (QList<bool>{true, true, true, true, false, false, false, false}));
    QCOMPARE(rig.spy.dataLine.first().at(1).value<QList<bool>>(), (QList<bool>{false, false, true, false, false, false, false, false}));

    QVERIFY(rig.waitFor([&] { return !rig.spy.wifi.isEmpty(); }));
    QCOMPARE(rig.spy.wifi.first().at(1).toString(), QStringLiteral("lab-net"));
    QCOMPARE(rig.spy.wifi.first().at(2).toString(), QStringLiteral("s3cret"));
}

void TestMasterSession::readoutNamesAndSettingsGivenUpAreAskedAgain_data()
{
    QTest::addColumn<int>("function"); // of the read of the read-out that fails: 3 names, 1 settings
    QTest::addColumn<int>("address");
    QTest::addColumn<bool>("refused"); // refused once, else unanswered three times
    QTest::addColumn<int>("namesReads");
    QTest::addColumn<int>("settingsReads");

    // Its three transmissions, then once more with the other read.
    const int lost = ModbusMaster::MaxRetries + 1;
    QTest::newRow("names unanswered") << 3 << 0x0110 << false << lost + 1 << 2;
    QTest::newRow("settings unanswered") << 1 << 0x0100 << false << 2 << lost + 1;
    // Refused once, as by a hub busy for a moment.
    QTest::newRow("names refused") << 3 << 0x0110 << true << 2 << 2;
}

// Regression: the names read of a hub's read-out was given up, and the
// settings read behind it reported the hub with an empty name and address:
// the next edit of a policy wrote them into the hub. A names or settings read
// given up was never asked again. Now no report carries names that were not
// read, and a read given up or refused is asked again, both reads together,
// when the hub answers after a pause.
void TestMasterSession::readoutNamesAndSettingsGivenUpAreAskedAgain()
{
    QFETCH(int, function);
    QFETCH(int, address);
    QFETCH(bool, refused);
    QFETCH(int, namesReads);
    QFETCH(int, settingsReads);

    MasterRig rig(RigClock::Driven);
    HubConfig config = testHubConfig();
    config.powerSave = true;
    HubEmulator hub(config);
    hub.addFault(refused ? HubFault::exception(2, function).at(address).limit(1)
                         : HubFault::noAnswer(function).at(address).limit(ModbusMaster::MaxRetries + 1));
    QVERIFY(rig.plugSerial(hub));
    QVERIFY(rig.waitIdentified());
    // The clock moves only while the master waits: on a transmission of the
    // failing read, which the hub has and leaves unanswered, and then for the
    // line to go quiet behind the read given up, once the hub has answered
    // the request after it. A request or a reply still on its way when the
    // clock moves would be timed out and sent again.
    if (!refused) {
        const int lost = ModbusMaster::MaxRetries + 1;
        int last = -1;
        for (int k = 1; k <= lost; ++k) {
            const int from = last + 1;
            QVERIFY(rig.waitFor([&] { return (last = hub.findRequest(quint8(function), quint16(address), from)) >= 0; }));
            rig.advance(ModbusMaster::RequestTimeoutMs);
        }
        QVERIFY(rig.waitFor([&] { return hub.requestCount() > last + 1; }));
        QVERIFY(rig.waitTaken(hub, hub.requests().at(last + 1)));
        rig.advance(ModbusMaster::LineQuietMs);
    }
    // Through the read-out and polled, the hub is not reported until both
    // reads are asked again, once the pause after the failed one is over.
    QVERIFY(rig.waitPolled(1));
    QVERIFY(rig.spy.settings.isEmpty());
    QVERIFY(rig.advanceAfterReplies(hub, ModbusMaster::RetryLaterMs));
    QVERIFY(rig.waitFor([&] { return !rig.spy.settings.isEmpty(); }));
    for (const QList<QVariant> &report : std::as_const(rig.spy.settings)) {
        QCOMPARE(report.at(1).toString(), config.name);
        QCOMPARE(report.at(2).toString(), config.address);
        QCOMPARE(report.at(5).toBool(), true);
    }

    // Polled on: nothing more is asked.
    const qsizetype polls = rig.spy.measurements.size();
    QVERIFY(advanceUntil(rig, hub, [&] { return rig.spy.measurements.size() >= polls + 20; }, ModbusMaster::LineQuietMs));
    QCOMPARE(requestsOf(hub, 3, 0x0110).size(), namesReads);
    QCOMPARE(requestsOf(hub, 1, 0x0100).size(), settingsReads);
    QCOMPARE(rig.spy.settings.size(), 1);
}

void TestMasterSession::settingsNotYetReadAreAskedAgainAfterAPause_data()
{
    QTest::addColumn<int>("function"); // of the read that fails: 3 names, 1 settings
    QTest::addColumn<int>("address");
    QTest::addColumn<bool>("refused"); // refused, else left unanswered three times
    QTest::addColumn<int>("failures"); // reads of the two that fail before one is answered

    // A hub busy for a while; the fifth pause is the longest one, as the fourth.
    QTest::newRow("names refused five times") << 3 << 0x0110 << true << 5;
    QTest::newRow("settings refused twice") << 1 << 0x0100 << true << 2;
    // The read-out's read and three more, unanswered: a hub out of reach
    // for a minute and a half.
    QTest::newRow("names unanswered four times") << 3 << 0x0110 << false << 4;
    QTest::newRow("settings unanswered four times") << 1 << 0x0100 << false << 4;
}

// Regression: a hub that answered its names read "busy" once, or left a read
// of its names or settings unanswered through the read-out and three more
// tries, was never asked again: its name, address and policies stayed
// unknown, and so not editable, for as long as its link lasted. Until both
// are read on the link, a read of them that fails is asked again at the
// hub's first answer after a pause, 5 s at first and twice as long each time
// up to 30 s, and never given up. The clock is driven: each read goes at the
// end of its pause, not a moment sooner.
void TestMasterSession::settingsNotYetReadAreAskedAgainAfterAPause()
{
    QFETCH(int, function);
    QFETCH(int, address);
    QFETCH(bool, refused);
    QFETCH(int, failures);

    MasterRig rig(RigClock::Driven);
    HubConfig config = testHubConfig();
    config.interlock = true;
    HubEmulator hub(config);
    const int transmissions = refused ? 1 : ModbusMaster::MaxRetries + 1;
    hub.addFault(refused ? HubFault::exception(6, function).at(address).limit(failures)
                         : HubFault::noAnswer(function).at(address).limit(failures * transmissions));
    const auto reads = [&] { return requestsOf(hub, quint8(function), address).size(); };
    // Polls answered from now on, at the clock's present time. A poll that
    // was on its way while the clock moved counts as a slow answer; the
    // quick ones after it bring the hub's pace back down, so that its
    // time-outs are the plain 500 ms again.
    const auto pollsGoOn = [&](int polls = 15, int timeoutMs = 10000) {
        return rig.waitPolled(int(rig.spy.measurements.size()) + polls, timeoutMs);
    };
    QVERIFY(rig.plugSerial(hub));
    QVERIFY(rig.waitIdentified());

    qint64 pauseMs = ModbusMaster::RetryLaterMs;
    for (int failure = 1; failure <= failures; ++failure) {
        const qsizetype asked = (failure - 1) * transmissions;
        QVERIFY(hub.waitUntil([&] { return reads() == asked + 1; }));
        if (refused) {
            // Polled on: the master has taken the refusal.
            QVERIFY(pollsGoOn());
        } else {
            for (int sent = 1; sent <= transmissions; ++sent) {
                QVERIFY(hub.waitUntil([&] { return reads() == asked + sent; }));
                rig.advance(ModbusMaster::RequestTimeoutMs);
            }
            // Given up now. What the hub owes is let go once the line is
            // quiet, which takes longer when an answer came in late.
            qint64 quiet = 0;
            do {
                rig.advance(ModbusMaster::LineQuietMs);
                quiet += ModbusMaster::LineQuietMs;
            } while (!pollsGoOn(3, 2000) && quiet < ModbusMaster::RetryLaterMs / 2);
            QVERIFY(pollsGoOn());
            pauseMs -= quiet;
        }
        QVERIFY(rig.spy.settings.isEmpty());
        QVERIFY(rig.advanceAfterReplies(hub, pauseMs - 1));
        QVERIFY(pollsGoOn());
        QCOMPARE(reads(), asked + transmissions);
        QVERIFY(rig.advanceAfterReplies(hub, 1));
        pauseMs = std::min<qint64>(2 * ModbusMaster::RetryLaterMs << (failure - 1), ModbusMaster::MaxSettingsReadPauseMs);
    }
    QVERIFY(rig.waitFor([&] { return !rig.spy.settings.isEmpty(); }));
    const QList<QVariant> settings = rig.spy.settings.first();
    QCOMPARE(settings.at(1).toString(), config.name);
    QCOMPARE(settings.at(2).toString(), config.address);
    QCOMPARE(settings.at(3).toBool(), true);
    QCOMPARE(reads(), failures * transmissions + 1);
    // Without a reconnection, and not asked again once read.
    QVERIFY(pollsGoOn());
    QVERIFY(pollsGoOn());
    QCOMPARE(rig.spy.settings.size(), 1);
    QCOMPARE(requestsOf(hub, 3, 0x0000).size(), 1);
    QCOMPARE(rig.spy.identified.size(), 1);
}

void TestMasterSession::measurementsScaledWithStatusMirror()
{
    MasterRig rig;
    HubConfig config = testHubConfig(3);
    config.dataLine[0] = true;
    HubEmulator hub(config);
    hub.raiseEvent(7, 0x0001); // pending before the link opens: not news
    QVERIFY(rig.plugSerial(hub));
    QVERIFY(rig.waitPolled(3));

    const QList<QVariant> m = rig.spy.measurements.last();
    QCOMPARE(m.at(0).toString(), rig.serialPath());
    QCOMPARE(m.at(1).toLongLong(), 1);
    const QList<double> volts = m.at(3).value<QList<double>>();
    const QList<double> amps = m.at(4).value<QList<double>>();
    QCOMPARE(volts, (QList<double>{5.0, 5.01, 5.02}));
    QCOMPARE(amps, (QList<double>{0.1, 0.2, 0.3}));

    QVERIFY(!rig.spy.mirrors.isEmpty());
    const StatusMirror mirror = rig.spy.mirrors.last().at(1).value<StatusMirror>();
    QCOMPARE(mirror.powerMask, quint16(0x0007));
    QCOMPARE(mirror.dataLineMask, quint16(0x0001));
    QCOMPARE(mirror.eventCode, quint16(7));
    QCOMPARE(mirror.errorFlags, quint16(0x0001));
    QCOMPARE(rig.spy.events.size(), 0);

    // A hub event shows as a new sequence number: reported once.
    hub.raiseEvent(4, 0x0020);
    QVERIFY(rig.waitFor([&] { return !rig.spy.events.isEmpty(); }, 5000));
    QTest::qWait(200);
    QCOMPARE(rig.spy.events.size(), 1);
    QCOMPARE(rig.spy.events.first().at(1).value<ushort>(), ushort(4));
    QCOMPARE(rig.spy.events.first().at(2).value<ushort>(), ushort(0x0020));

    // The sample tick of the hub travels with every batch.
    const qlonglong tick1 = rig.spy.measurements.first().at(2).toLongLong();
    const qlonglong tick2 = rig.spy.measurements.last().at(2).toLongLong();
    QVERIFY(tick2 != tick1);
}

void TestMasterSession::sessionIdsCountUpAcrossReconnects()
{
    MasterRig rig;
    HubEmulator hub(testHubConfig());
    QVERIFY(rig.plugSerial(hub));
    QVERIFY(rig.waitPolled(1));
    QCOMPARE(rig.spy.measurements.last().at(1).toLongLong(), 1);

    hub.dropLink(HubLink::Serial, 300);
    QVERIFY(rig.waitFor([&] { return !rig.spy.gone.isEmpty(); }));
    QCOMPARE(rig.spy.gone.first().at(0).toString(), rig.serialPath());
    QVERIFY(rig.waitIdentified(2, 15000));
    rig.spy.measurements.clear();
    QVERIFY(rig.waitPolled(1));
    QCOMPARE(rig.spy.measurements.last().at(1).toLongLong(), 2);
}

void TestMasterSession::unansweredWriteIsSentThreeTimesThenFails()
{
    MasterRig rig(RigClock::Driven);
    HubEmulator hub(testHubConfig());
    QVERIFY(rig.plugSerial(hub));
    QVERIFY(rig.waitPolled(1));

    hub.addFault(HubFault::noAnswer(5));
    const QString key = rig.serialPath();
    rig.master.setPower(key, 2, false);
    writeGoesThreeTimesThenFails(rig, hub);
    if (QTest::currentTestFailed())
        return;
    rig.advance(ModbusMaster::RequestTimeoutMs); // nothing more goes out for it

    const QList<HubRequest> sent = requestsOf(hub, 5);
    QCOMPARE(sent.size(), 3);
    for (const HubRequest &r : sent)
        QCOMPARE(r.frame.toHex(), QByteArray("0105000200006c0a"));
    const QList<QVariant> failure = rig.spy.writeFailures.first();
    QCOMPARE(failure.at(0).toString(), key);
    QCOMPARE(failure.at(1).toInt(), 2);
    QCOMPARE(failure.at(2).value<WriteKind>(), WriteKind::Power);
    QCOMPARE(failure.at(3).toBool(), false);
    QCOMPARE(failure.at(4).toString(), QStringLiteral("timeout"));
    QCOMPARE(rig.spy.writeFailures.size(), 1);

    // The queue moves on: polling goes on after the failure. The poll sent
    // at the failure may be answered only after the step above moved the
    // clock, on a loaded machine: the hub then looks slow, and the polls wait
    // for the line to go quiet on the driven clock. So the clock is moved on
    // until they come; the write still goes out no more.
    rig.spy.measurements.clear();
    QVERIFY(advanceUntil(rig, hub, [&] { return rig.spy.measurements.size() >= 2; }));
    QCOMPARE(requestsOf(hub, 5).size(), 3);
}

void TestMasterSession::exceptionReplyFailsWriteAtOnce()
{
    MasterRig rig(RigClock::Driven);
    HubEmulator hub(testHubConfig());
    QVERIFY(rig.plugSerial(hub));
    QVERIFY(rig.waitPolled(1));

    hub.addFault(HubFault::exception(4, 5).at(0x0009));
    QTest::ignoreMessage(QtInfoMsg, qPrintable(QStringLiteral("[Modbus] 异常响应 kind= 9  ex= 4  设备= ") + rig.serialPath()));
    rig.master.setDataLine(rig.serialPath(), 1, true);
    QVERIFY(rig.waitFor([&] { return !rig.spy.writeFailures.isEmpty(); }, 3000));
    const QList<QVariant> failure = rig.spy.writeFailures.first();
    QCOMPARE(failure.at(1).toInt(), 1);
    QCOMPARE(failure.at(2).value<WriteKind>(), WriteKind::DataLine);
    QCOMPARE(failure.at(3).toBool(), true);
    QCOMPARE(failure.at(4).toString(), QStringLiteral("exception"));
    rig.advance(ModbusMaster::RequestTimeoutMs);
    QCOMPARE(requestsOf(hub, 5).size(), 1); // an answer, even a refusal, is not retried
}

void TestMasterSession::wrongMagicThreeTimesIsForgiven()
{
    MasterRig rig;
    HubEmulator hub(testHubConfig());
    hub.setWrongMagicReads(3);
    QVERIFY(rig.plugSerial(hub));
    QVERIFY(rig.waitPolled(1));
    QCOMPARE(requestsOf(hub, 3, 0x0000).size(), 4);
    QCOMPARE(rig.spy.measurements.last().at(1).toLongLong(), 1); // the same session throughout
    QCOMPARE(rig.spy.identified.size(), 1);
}

void TestMasterSession::silentSerialPortIsClosedAndReopened()
{
    MasterRig rig(RigClock::Driven);
    HubEmulator hub(testHubConfig());
    hub.setSilent(true);
    QVERIFY(rig.plugSerial(hub));

    // Three transmissions of the identity read, 500 ms apart, then the port
    // is let go and the next scan opens it afresh.
    QVERIFY(rig.waitFor([&] { return requestsOf(hub, 3, 0x0000).size() == 1; }, 10000));
    for (int transmissions = 1; transmissions < 3; ++transmissions) {
        rig.advance(ModbusMaster::RequestTimeoutMs - 1);
        QCOMPARE(requestsOf(hub, 3, 0x0000).size(), transmissions);
        rig.advance(1);
        QVERIFY(rig.waitFor([&] { return requestsOf(hub, 3, 0x0000).size() == transmissions + 1; }, 5000));
    }
    rig.advance(ModbusMaster::RequestTimeoutMs);
    QVERIFY(rig.waitFor([&] { return requestsOf(hub, 3, 0x0000).size() >= 4; }, 10000));
    QCOMPARE(rig.spy.identified.size(), 0);
    QCOMPARE(rig.spy.gone.size(), 0); // never announced, so never gone

    // The reopened port's read may have gone unheard, and a hub answering
    // after a time-out is heard out until its line goes quiet.
    hub.setSilent(false);
    QVERIFY(advanceUntil(rig, hub, [&] { return !rig.spy.measurements.isEmpty(); }));
    QVERIFY(rig.spy.measurements.last().at(1).toLongLong() >= 2);
}

void TestMasterSession::lateAnswerPassesForNoLaterRequest_data()
{
    QTest::addColumn<QString>("link");  // "serial", "RTU over TCP" or "MBAP"
    QTest::addColumn<int>("delayMs");   // of the hub's answer to the SSID read's first transmission

    for (const char *link : {"serial", "RTU over TCP", "MBAP"}) {
        QTest::addRow("%s, answered after one retransmission", link)
            << link << ModbusMaster::RequestTimeoutMs + 400;
        QTest::addRow("%s, answered after two retransmissions", link) << link << 2 * ModbusMaster::RequestTimeoutMs + 300;
    }
}

// Regression: on an RTU link a reply carries nothing that names its request,
// and the three Wi-Fi reads share function and size. The hub here stalls on
// the SSID read of the read-out after its identification, then answers it
// and, right behind, the retransmissions it took in meanwhile, as a hub
// answers in order. The password reads queued behind were fed those answers:
// the SSID was reported as the password.
void TestMasterSession::lateAnswerPassesForNoLaterRequest()
{
    QFETCH(QString, link);
    QFETCH(int, delayMs);

    // The steady clock: the hub's delay and the master's time-outs run on one clock.
    MasterRig rig;
    HubConfig config = testHubConfig();
    config.tcpMbap = link == QLatin1String("MBAP");
    config.wifiSsid = QStringLiteral("Lab-5G");
    config.wifiPassword = QStringLiteral("a pass phrase of the hub's own");
    HubEmulator hub(config);
    hub.addFault(HubFault::late(delayMs, 3).at(0x0140).limit(1));
    QVERIFY(link == QLatin1String("serial") ? rig.upOnUsb(hub) : rig.upOnNetwork(hub));

    QCOMPARE(rig.spy.wifi.first(), (QVariantList{rig.lastIdentifiedKey(), config.wifiSsid, config.wifiPassword}));
    QVERIFY(rig.waitPolled(rig.spy.measurements.size() + 5));
    QCOMPARE(rig.spy.wifi.size(), 1);
    // The hub still answered the SSID read's other transmissions: the
    // password reads waited for the line to go quiet rather than go out into
    // those answers and be sent again.
    QCOMPARE(requestsOf(hub, 3, 0x0150).size(), 1);
    QCOMPARE(requestsOf(hub, 3, 0x0160).size(), 1);
}

void TestMasterSession::lateAnswerToAGivenUpPollIsNoMeasurement_data()
{
    QTest::addColumn<QString>("link"); // "serial", "RTU over TCP" or "MBAP"
    for (const char *link : {"serial", "RTU over TCP", "MBAP"})
        QTest::newRow(link) << link;
}

// Regression, as above: a hub that stalls on a poll until the console has
// given it up answers it, its retransmissions and the next poll, which it
// took in meanwhile, one right behind the other. Those answers, taken for
// the polls that followed, reported measurements from before.
void TestMasterSession::lateAnswerToAGivenUpPollIsNoMeasurement()
{
    QFETCH(QString, link);

    // The clock the master gives up on is driven: it moves only as the hub
    // takes the stalled poll's transmissions in, however slow the machine.
    MasterRig rig(RigClock::Driven);
    HubConfig config = testHubConfig();
    config.tcpMbap = link == QLatin1String("MBAP");
    HubEmulator hub(config);
    QVERIFY(link == QLatin1String("serial") ? rig.upOnUsb(hub) : rig.upOnNetwork(hub));
    QSignalSpy pollFailures(&rig.master, &ModbusMaster::measurementPollFailed);
    const int from = hub.requestCount();
    const auto pollsTaken = [&] {
        int polls = 0;
        for (const HubRequest &r : hub.requests().mid(from))
            polls += r.is(3, 0x1000) ? 1 : 0;
        return polls;
    };

    // Answered long after the master gave it up: once the test lets the
    // answer go, never on real time.
    const int transmissions = ModbusMaster::MaxRetries + 1;
    hub.addFault(HubFault::held(3).at(0x1000).limit(1));
    QVERIFY(hub.waitUntil([&] { return pollsTaken() >= 1; }, 5000));
    rig.spy.measurements.clear(); // the poll before it was answered before it went out
    for (int taken = 1; taken < transmissions; ++taken) {
        rig.advance(ModbusMaster::RequestTimeoutMs);
        QVERIFY(hub.waitUntil([&] { return pollsTaken() >= taken + 1; }, 5000));
    }
    // The hub holds every transmission of the stalled poll: from here CH1
    // reads 7 V instead of 5 V, and a 5 V measurement is a stale answer.
    hub.setChannelValues(0, 7000, 100);
    rig.advance(ModbusMaster::RequestTimeoutMs);
    QVERIFY(rig.waitFor([&] { return !pollFailures.isEmpty(); }, 5000)); // the stalled poll was given up
    // The next poll goes; the hub answers everything it holds, in order.
    QVERIFY(hub.waitUntil([&] { return pollsTaken() >= transmissions + 1; }, 5000));
    QVERIFY(hub.releaseLateReplies() >= transmissions + 1);
    QVERIFY(rig.waitPolled(5, 20000));

    QList<double> ch1;
    for (const QList<QVariant> &batch : std::as_const(rig.spy.measurements))
        ch1.append(batch.at(3).value<QList<double>>().value(0));
    QCOMPARE(ch1, QList<double>(ch1.size(), 7.0));
}

// An MBAP reply names its request by the transaction id: after a time-out the
// next answer is taken at once, without waiting for the line to go quiet.
void TestMasterSession::mbapLinkTakesTheNextAnswerAtOnce()
{
    MasterRig rig(RigClock::Driven);
    HubConfig config = testHubConfig();
    config.tcpMbap = true;
    HubEmulator hub(config);
    QVERIFY(rig.upOnNetwork(hub));
    const int from = hub.requestCount();
    hub.addFault(HubFault::noAnswer(3).at(0x1000).limit(1));
    QVERIFY(hub.waitUntil([&] { return hub.findRequest(3, 0x1000, from) >= 0; }, 5000));
    rig.spy.measurements.clear();
    rig.advance(ModbusMaster::RequestTimeoutMs);

    // The clock stands still from here.
    QVERIFY(rig.waitPolled(5));
}

// Frames of another unit and damaged frames are nobody's answer and say
// nothing of the hub: a line on which they meet every transmission, and the
// answer never comes whole, still ends with the request given up, timed out
// as if nothing had come.
void TestMasterSession::lineThatNeverGoesQuietStillGivesUp()
{
    MasterRig rig(RigClock::Driven);
    HubEmulator hub(testHubConfig());
    QVERIFY(rig.upOnUsb(hub));
    // Every write is met by another unit's frame, and its own reply is spoilt.
    hub.addFault(HubFault::stray(buildRtuFrame(2, 0x85, hex("02")), 5));
    hub.addFault(HubFault::corruptCrc(5));
    rig.master.setPower(rig.serialPath(), 1, false);
    QVERIFY(advanceUntil(rig, hub, [&] { return !rig.spy.writeFailures.isEmpty(); }));
    QCOMPARE(rig.spy.writeFailures.first().at(4).toString(), QStringLiteral("timeout"));
}

// Regression: a hub that kept talking in sound frames of its own unit, none
// of them an answer, held the request in flight as if the hub were working off
// earlier answers: it was sent fourteen times over 6.6 s before it was given
// up. Then the talk held the queue for good: every frame of the hub's unit
// counted as its word, so the line never went quiet, and nothing went out
// while the talk lasted, not even a poll. Here the talk first fits what the
// hub owes to a write given up before, three answers that work off a backlog
// and hold the switch-off behind them for a while; then it fits nothing, and
// goes on after the switch-off is given up too.
void TestMasterSession::hubThatTalksButNeverAnswersGetsThreeTransmissions()
{
    MasterRig rig(RigClock::Driven);
    HubEmulator hub(testHubConfig());
    QVERIFY(rig.upOnUsb(hub));
    const QString key = rig.serialPath();
    const int from = hub.requestCount();
    const auto sent = [&](quint8 function) {
        int n = 0;
        for (const HubRequest &r : hub.requests().mid(from))
            n += r.functionCode == function ? 1 : 0;
        return n;
    };

    // The hub takes in a new sample rate and CH2's switch-off and answers
    // neither. The rate write is given up after its three transmissions, and
    // the switch-off goes right behind it.
    hub.addFault(HubFault::noAnswer(6));
    hub.addFault(HubFault::noAnswer(5));
    rig.master.setSampleRate(30);
    rig.master.setPower(key, 1, false);
    QVERIFY(advanceUntil(rig, hub, [&] { return sent(5) == 1; }));
    QCOMPARE(sent(6), 3);

    // Now the hub talks the answer it owed to the rate write, once a step of
    // the clock: what it says lands at the same driven times however busy
    // the machine is, and the hub's pace, learnt from it, is always the same.
    const QByteArray talk = QByteArray::fromHex("060100001e");
    const auto talkAndAdvance = [&](qint64 ms) {
        return rig.talkTaken(hub, talk) && rig.advanceAfterReplies(hub, ms);
    };
    for (int i = 0; i < 40 && rig.spy.writeFailures.isEmpty(); ++i)
        QVERIFY(talkAndAdvance(ModbusMaster::RequestTimeoutMs));
    QCOMPARE(rig.spy.writeFailures.size(), 1);
    QCOMPARE(rig.spy.writeFailures.first().at(4).toString(), QStringLiteral("timeout"));
    QCOMPARE(sent(5), 3);

    // The talk goes on and answers nothing: polls resume within the longest
    // a request waits behind what the hub owes.
    rig.spy.measurements.clear();
    const int steps = ModbusMaster::LineBusyLimitMs / ModbusMaster::WatchdogIntervalMs;
    for (int i = 0; i <= steps && rig.spy.measurements.size() < 3; ++i)
        QVERIFY(talkAndAdvance(ModbusMaster::WatchdogIntervalMs));
    QVERIFY(rig.spy.measurements.size() >= 3);

    // A switch asked later reaches the hub and is confirmed by its reply.
    hub.clearFaults();
    rig.master.setPower(key, 1, false);
    QVERIFY(advanceUntil(rig, hub, [&] { return !rig.spy.writes.isEmpty(); }, ModbusMaster::WatchdogIntervalMs));
    QCOMPARE(rig.spy.writes.first(), (QVariantList{key, 1, QVariant::fromValue(WriteKind::Power), false}));
    QVERIFY(!hub.config().power.at(1));
    QCOMPARE(rig.spy.writeFailures.size(), 1);
}

void TestMasterSession::talkingHubNeverStopsTheQueue_data()
{
    QTest::addColumn<bool>("serial");
    QTest::newRow("serial") << true;
    QTest::newRow("RTU over TCP") << false;
}

// Regression: a hub that sent a frame of its own unit every 100 ms, answering
// nothing (a firmware fault, a second talker on the line), stopped the queue
// once a switch-off had been given up: no poll, no later switch went out
// while it talked, and over TCP the link was then dropped as silent.
void TestMasterSession::talkingHubNeverStopsTheQueue()
{
    QFETCH(bool, serial);

    MasterRig rig;
    HubConfig config = testHubConfig();
    config.tcpMbap = false;
    HubEmulator hub(config);
    QVERIFY(serial ? rig.upOnUsb(hub) : rig.upOnNetwork(hub));
    const QString key = rig.lastIdentifiedKey();
    hub.setTalk(100, QByteArray::fromHex("1100000000"));
    hub.addFault(HubFault::noAnswer(5).at(0x0001).limit(ModbusMaster::MaxRetries + 1));

    rig.master.setPower(key, 1, false);
    QVERIFY(rig.waitFor([&] { return !rig.spy.writeFailures.isEmpty(); }));
    QCOMPARE(rig.spy.writeFailures.first().at(4).toString(), QStringLiteral("timeout"));
    QCOMPARE(requestsOf(hub, 5).size(), ModbusMaster::MaxRetries + 1);

    // Polls go on while the hub talks, and a later switch is confirmed.
    QVERIFY(rig.waitPolled(rig.spy.measurements.size() + 20));
    rig.master.setPower(key, 1, false);
    QVERIFY(rig.waitFor([&] { return !rig.spy.writes.isEmpty(); }));
    QCOMPARE(rig.spy.writes.first(), (QVariantList{key, 1, QVariant::fromValue(WriteKind::Power), false}));
    QVERIFY(!hub.config().power.at(1));
    QVERIFY(rig.waitPolled(rig.spy.measurements.size() + 20));
    QCOMPARE(rig.spy.writeFailures.size(), 1);
    QVERIFY(rig.spy.gone.isEmpty());
    hub.setTalk(0, {});
}

void TestMasterSession::damagedReplyCostsOneRetransmission_data()
{
    QTest::addColumn<bool>("serial");
    QTest::addColumn<int>("damaged"); // replies spoilt in a row
    for (bool serial : {true, false}) {
        const char *link = serial ? "serial" : "RTU over TCP";
        QTest::addRow("%s, one", link) << serial << 1;
        QTest::addRow("%s, two in a row", link) << serial << 2;
    }
}

// Regression: a poll whose reply came with a damaged CRC stopped polling for
// 1.7 s. The answer to its retransmission was timed from the first
// transmission, so a hub that answers at once looked 500 ms slow, and the
// next poll then waited for the line to be quiet for twice that. A damaged
// reply is the hub's answer, spoilt: it costs the request its time-out and
// one transmission more, and the hub still answers at once. The clock is
// driven: once the retransmission is answered, polling goes on without it
// moving.
void TestMasterSession::damagedReplyCostsOneRetransmission()
{
    QFETCH(bool, serial);
    QFETCH(int, damaged);

    MasterRig rig(RigClock::Driven);
    HubConfig config = testHubConfig();
    config.tcpMbap = false;
    HubEmulator hub(config);
    QVERIFY(serial ? rig.upOnUsb(hub) : rig.upOnNetwork(hub));
    QSignalSpy pollFailures(&rig.master, &ModbusMaster::measurementPollFailed);
    const int from = hub.requestCount();
    // The polls from the first spoilt reply on, and how many were spoilt.
    const auto polls = [&](int *spoilt) {
        int n = 0;
        *spoilt = 0;
        for (const HubRequest &r : hub.requests().mid(from)) {
            if (!r.is(3, 0x1000))
                continue;
            quint8 unit = 0;
            ModbusPdu pdu;
            const bool whole = parseRtuFrame(r.reply, unit, pdu);
            *spoilt += whole ? 0 : 1;
            n += *spoilt > 0 ? 1 : 0;
        }
        return n;
    };
    int spoilt = 0;

    hub.addFault(HubFault::corruptCrc(3).at(0x1000).limit(damaged));
    QVERIFY(hub.waitUntil([&] { return polls(&spoilt) == 1; }));
    for (int i = 1; i <= damaged; ++i) {
        // The hub logs its reply before it sends it. Taken after the clock
        // has moved, the reply would be a slow hub's, whose answer wait is
        // longer than the time-out.
        QVERIFY(rig.waitRepliesTaken(hub));
        rig.advance(ModbusMaster::RequestTimeoutMs - 1);
        QCOMPARE(polls(&spoilt), i);
        rig.advance(1);
        QVERIFY(hub.waitUntil([&] { return polls(&spoilt) >= i + 1; }));
    }
    QCOMPARE(spoilt, damaged);

    rig.spy.measurements.clear();
    QVERIFY(rig.waitPolled(5));
    QVERIFY(pollFailures.isEmpty());
}

void TestMasterSession::sampleRateIsClampedAndWritten_data()
{
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("intervalMs");

    QTest::newRow("below range") << 10 << 20 << 50;
    QTest::newRow("in range, integer division") << 30 << 30 << 33;
    QTest::newRow("above range") << 1000 << 100 << 10;
}

void TestMasterSession::sampleRateIsClampedAndWritten()
{
    QFETCH(int, asked);
    QFETCH(int, rate);
    QFETCH(int, intervalMs);

    MasterRig rig;
    HubEmulator hub(testHubConfig());
    QVERIFY(rig.plugSerial(hub));
    QVERIFY(rig.waitPolled(1));

    rig.master.setSampleRate(asked);
    QCOMPARE(rig.master.sampleRate(), rate);
    QCOMPARE(rig.master.findChild<QTimer *>(QStringLiteral("pollTimer"))->interval(), intervalMs);
    QVERIFY(rig.waitFor([&] { return hub.config().sampleRateHz == rate; }, 3000));
    const QList<HubRequest> writes = requestsOf(hub, 6, 0x0100);
    QCOMPARE(writes.size(), 2); // the read-out's and this one
    QCOMPARE(writes.last().values, QList<quint16>{quint16(rate)});
}

void TestMasterSession::busyTicksAreSkippedNotMadeUp()
{
    MasterRig rig;
    HubEmulator hub(testHubConfig());
    QVERIFY(rig.plugSerial(hub));
    QVERIFY(rig.waitPolled(1));

    // At 50 Hz a hub that takes 200 ms per answer is polled about 5 times a
    // second, not 50, and when it speeds up again the missed ticks are gone.
    hub.addFault(HubFault::late(200, 3).at(0x1000));
    hub.clearRequests();
    QTest::qWait(1000);
    const int slowPolls = requestsOf(hub, 3, 0x1000).size();
    QVERIFY2(slowPolls >= 2 && slowPolls <= 7, qPrintable(QString::number(slowPolls)));

    // Once the hub is quick again the poll keeps its rate: no burst of the
    // ticks that were skipped.
    hub.clearFaults();
    hub.clearRequests();
    QTest::qWait(1000);
    const int fastPolls = requestsOf(hub, 3, 0x1000).size();
    QVERIFY2(fastPolls >= 15 && fastPolls <= 53, qPrintable(QString::number(fastPolls)));
}

void TestMasterSession::writeWithoutSessionFailsAtOnce()
{
    ModbusMaster master;
    QSignalSpy failures(&master, &ModbusMaster::writeFailed);
    master.setPower(QStringLiteral("nobody"), 2, true);
    master.setDefaultData(QStringLiteral("nobody"), 7, false);
    QCOMPARE(failures.size(), 2); // synchronously, before any event is processed
    QCOMPARE(failures[0].at(2).value<WriteKind>(), WriteKind::Power);
    QCOMPARE(failures[0].at(1).toInt(), 2);
    QCOMPARE(failures[0].at(3).toBool(), true);
    QCOMPARE(failures[0].at(4).toString(), QStringLiteral("no-session"));
    QCOMPARE(failures[1].at(2).value<WriteKind>(), WriteKind::DefaultData);
}

QTEST_MAIN(TestMasterSession)
#include "tst_mastersession.moc"
