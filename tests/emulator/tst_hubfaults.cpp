// The emulator's faults and link drops, seen from an independent master:
// raw bytes on the pseudo-terminal where the byte order matters, libmodbus
// client code elsewhere.
#include "HubEmulator.h"
#include "ModbusTestMaster.h"
#include "TestHub.h"

#include <QFileInfo>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

#include <modbus.h>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Unit 1, function 3, start address 0, 0x1D = 29 registers, then the CRC. The normal answer is 63
// bytes: three bytes of head, 58 of data and two of CRC, hence the 63 in the reads below.
const QByteArray kReadIdentity = QByteArray::fromHex("01030000001D85C3");
// Unit 1, function 5, coil address 2, FF00 for on, then the CRC. A successful write is answered
// with the same eight bytes, so this constant also serves as the expected reply.
const QByteArray kPowerOn2 = QByteArray::fromHex("01050002FF002DFA");

// Puts the hub on a pseudo-terminal and sends it the identity read, then the
// switch-on of CH3, from a raw master.
bool sendReadAndSwitch(HubEmulator &hub, RawSerial &raw)
{
    // The hub has to open first, because its path is known only then. Both requests go out back to
    // back without waiting for an answer, so a caller that wants the hub silent or frozen must set
    // that before calling.
    return hub.openSerial() && raw.open(hub.serialPath()) && raw.write(kReadIdentity) && raw.write(kPowerOn2);
}

} // namespace

// Qt Test runs each private slot as a test of its own, and a slot ending in _data supplies the
// rows for the one it is named after. Each test builds its own hub, so faults, logs and power
// states do not carry over.
class TestHubFaults : public QObject
{
    Q_OBJECT

private slots:
    void faultShapesTheReply_data();
    void faultShapesTheReply();
    void faultMatchesOnlyItsRequests();
    void faultHitsEveryNthRequest();
    void talkingHubSendsBetweenReplies();
    void lateReplyKeepsRequestOrder();
    void wrongMagicForFirstReads();
    void refusedIdentityReadKeepsWrongMagicPending();
    void silentHubAnswersNothing();
    void frozenHubCatchesUpInOrder();
    void frozenHubWorksOffWhatItHeldOneAtATime();
    void brokenRequestIsCountedAndSkipped();
    void serialDropRemovesThePortAndRestores();
    void consoleReopensThePort();
    void noStaleReplyAfterReopen();
    void serialPortOfQtReopensAndSeesTheDrop();
    void consoleThatStopsReadingDoesNotStallTheHub();
    void tcpDropAndReconnect();
    void faultTextParses_data();
    void faultTextParses();
    void faultEveryParses();
};

// Each row pairs a fault text with the exact bytes the master should see after sending kPowerOn2.
void TestHubFaults::faultShapesTheReply_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("expected"); // empty: no answer at all
    const QByteArray echo = kPowerOn2;
    QTest::newRow("none") << QString() << echo;
    QTest::newRow("no answer") << QStringLiteral("no-answer,fc=5") << QByteArray();
    // An exception reply sets the top bit of the function code, 0x05 becoming 0x85, and carries
    // the exception code 6 as its only data byte.
    QTest::newRow("exception") << QStringLiteral("exception=6,fc=5") << rtuFrame(QByteArray::fromHex("018506"));
    QTest::newRow("stray bytes") << QStringLiteral("stray=00ff55") << QByteArray::fromHex("00ff55") + echo;
    QByteArray corrupt = echo;
    // Byte 7 is the last CRC byte, so 0xFA becomes 0xA0 while the command's echo stays intact. The
    // hub has still carried the request out.
    corrupt[7] = char(corrupt[7] ^ 0x5A);
    QTest::newRow("corrupt crc") << QStringLiteral("corrupt-crc") << corrupt;
    QTest::newRow("late") << QStringLiteral("late=300,fc=5,addr=2") << echo;
    // On the wire this looks the same as the "no answer" row; the two differ only in whether the
    // channel ends up switched.
    QTest::newRow("reply lost") << QStringLiteral("reply-lost,fc=5") << QByteArray();
}

void TestHubFaults::faultShapesTheReply()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, expected);
    HubEmulator hub(fourChannelHub());
    if (!fault.isEmpty()) {
        const std::optional<HubFault> f = HubFault::parse(fault);
        QVERIFY(f);
        // The fault is in place before the port opens, so the very first request already meets it.
        hub.addFault(*f);
    }
    QVERIFY(hub.openSerial());
    RawSerial raw;
    QVERIFY(raw.open(hub.serialPath()));
    QVERIFY(raw.write(kPowerOn2));
    // For a row without an answer, one byte is asked for and the 600 ms time-out gives the empty
    // result. The other rows ask for the exact length, with 3000 ms leaving ample room for the 300
    // ms delay.
    const QByteArray got = raw.read(expected.isEmpty() ? 1 : int(expected.size()), expected.isEmpty() ? 600 : 3000);
    QCOMPARE(got.toHex(), expected.toHex());

    // Where no reply comes, the log is the only sign that the hub has dealt with the request, so
    // wait for it before looking at the hub's state.
    QVERIFY(hub.waitForRequests(1));
    const HubRequest r = hub.requests().first();
    QCOMPARE(r.answered, !expected.isEmpty());
    // The log holds the reply as it went out, stray bytes and damaged CRC included, and nothing
    // when no reply was sent.
    QCOMPARE(r.reply.toHex(), expected.toHex());
    // A request left unanswered never reached the hub's logic, unless only
    // its reply was lost; one answered with an exception was refused.
    const bool switched = fault.startsWith(QLatin1String("reply-lost"))
                          || (!expected.isEmpty() && !fault.startsWith(QLatin1String("exception")));
    // Coil address 2 is index 2 of the power array, counted from zero.
    QCOMPARE(hub.config().power[2], switched);
    if (fault.startsWith(QLatin1String("late")))
        QVERIFY(r.repliedUs - r.receivedUs >= 300000);
}

void TestHubFaults::faultMatchesOnlyItsRequests()
{
    HubEmulator hub(fourChannelHub());
    // All three conditions must hold for a hit: function 3, start address 0x1000, and fewer than
    // two hits so far.
    hub.addFault(HubFault::noAnswer(3).at(0x1000).limit(2));
    QVERIFY(hub.openSerial());
    ModbusTestMaster master;
    QVERIFY(master.openSerial(hub.serialPath(), 300));
    QList<quint16> regs;
    QVERIFY(master.readRegisters(0, 29, &regs));        // another address
    QVERIFY(!master.readRegisters(0x1000, 30, &regs)); // hit 1
    QCOMPARE(master.lastError(), ETIMEDOUT);
    QVERIFY(!master.readRegisters(0x1000, 30, &regs)); // hit 2
    QVERIFY(master.readRegisters(0x1000, 30, &regs));  // the fault is used up
    const QList<HubRequest> log = hub.requests();
    // Exactly four entries also shows that the master did not repeat a timed-out read by itself,
    // which would have used up the fault early.
    QCOMPARE(log.size(), 4);
    QVERIFY(log[0].answered && !log[1].answered && !log[2].answered && log[3].answered);
}

void TestHubFaults::faultHitsEveryNthRequest()
{
    HubEmulator hub(fourChannelHub());
    // Only requests that match function and address advance the count. Of the ten reads below, the
    // 3rd and 6th go unanswered; the 9th would be next, but the limit of two is reached.
    hub.addFault(HubFault::noAnswer(3).at(0x1000).everyNth(3).limit(2));
    QVERIFY(hub.openSerial());
    ModbusTestMaster master;
    QVERIFY(master.openSerial(hub.serialPath(), 300));
    QList<quint16> regs;
    // If this read were counted, the misses in the loop would move to its 2nd and 5th reads.
    QVERIFY(master.readRegisters(0, 29, &regs)); // another address: not counted
    QList<bool> answered;
    for (int i = 0; i < 10; ++i)
        answered.append(master.readRegisters(0x1000, 30, &regs));
    // The 3rd and the 6th; then its two hits are used up.
    QCOMPARE(answered, (QList<bool>{true, true, false, true, true, false, true, true, true, true}));
}

void TestHubFaults::talkingHubSendsBetweenReplies()
{
    HubEmulator hub(fourChannelHub());
    QVERIFY(hub.openSerial());
    RawSerial raw;
    QVERIFY(raw.open(hub.serialPath()));
    // Function 0x11 with four bytes: unit, function, data, CRC.
    const QByteArray talk = QByteArray::fromHex("011100000000fdc9");
    // The hub is given only function and data; it adds the unit and CRC itself, which makes the
    // eight-byte frame above.
    hub.setTalk(20, QByteArray::fromHex("1100000000"));
    QByteArray got = raw.read(3 * 8, 3000);
    QCOMPARE(got.toHex(), (talk + talk + talk).toHex());

    // A reply goes whole between two of them.
    QVERIFY(raw.write(kPowerOn2));
    // Six frames' worth of bytes leaves room for the echo among the talk, wherever it falls.
    got = raw.read(6 * 8, 3000);
    const qsizetype at = got.indexOf(kPowerOn2);
    QVERIFY(at >= 0);
    // This also checks that the echo starts on a frame boundary. With at = 16 two whole frames are
    // expected before it; with at = 12 the division gives one frame, eight bytes, and the
    // comparison with twelve fails.
    QCOMPARE(got.left(at), talk.repeated(at / 8));
    QCOMPARE(got.mid(at + 8), talk.repeated((got.size() - at - 8) / 8));

    hub.setTalk(0, {});
    // Drains frames sent before the talk was switched off; otherwise the silence check that
    // follows could pick up an old one.
    raw.read(64, 200);
    // At one frame every 20 ms, 300 ms would be long enough to see talk that had not stopped.
    QVERIFY(raw.read(1, 300).isEmpty());
}

void TestHubFaults::lateReplyKeepsRequestOrder()
{
    // A reply delayed past the master's time-out arrives after the master sent
    // its next request; the hub answers that one only afterwards, in order.
    HubEmulator hub(fourChannelHub());
    // Only the first identity read is held back, by 400 ms. The switch-on is written about 100 ms
    // after it, well inside that delay.
    hub.addFault(HubFault::late(400, 3).at(0).limit(1));
    QVERIFY(hub.openSerial());
    RawSerial raw;
    QVERIFY(raw.open(hub.serialPath()));
    QVERIFY(raw.write(kReadIdentity));
    QTest::qWait(100);
    QVERIFY(raw.write(kPowerOn2));
    const QByteArray got = raw.read(63 + 8, 3000);
    QCOMPARE(got.size(), 63 + 8);
    // Unit 1, function 3 and a byte count of 0x3A = 58, that is 29 registers of two bytes.
    QCOMPARE(got.left(3).toHex(), QByteArray("01033a"));
    QCOMPARE(got.mid(63).toHex(), kPowerOn2.toHex());
}

void TestHubFaults::wrongMagicForFirstReads()
{
    HubEmulator hub(fourChannelHub());
    hub.setWrongMagicReads(2);
    QVERIFY(hub.openSerial());
    ModbusTestMaster master;
    QVERIFY(master.openSerial(hub.serialPath()));
    QList<quint16> id;
    QList<quint16> magics;
    for (int i = 0; i < 3; ++i) {
        QVERIFY(master.readRegisters(0, 29, &id));
        magics.append(id[0]);
    }
    QCOMPARE(magics, (QList<quint16>{0x0000, 0x0000, 0x4856}));
    // id holds only the last reply here, so this checks the serial number in the read that follows
    // the two wrong ones.
    QCOMPARE(decodeText(id, 3, 16), QStringLiteral("SN-TEST-0042"));
}

void TestHubFaults::refusedIdentityReadKeepsWrongMagicPending()
{
    // Regression: an identity read answered with an exception, whether by the
    // hub's own checks or by a fault, carries no magic, yet it used to use up
    // one of the wrong-magic reads.
    HubEmulator hub(fourChannelHub());
    hub.setWrongMagicReads(1);
    // The fault refuses the first read with exception 4, then is spent, so the second refusal
    // below comes from the hub's own address check.
    hub.addFault(HubFault::exception(4, 3).at(0).limit(1));
    QVERIFY(hub.openSerial());
    ModbusTestMaster master;
    QVERIFY(master.openSerial(hub.serialPath()));
    QList<quint16> id;
    QVERIFY(!master.readRegisters(0, 29, &id)); // the fault
    // libmodbus reports a Modbus exception through its own error numbers: EMBXSFAIL for exception
    // 4, EMBXILADD for exception 2.
    QCOMPARE(master.lastError(), EMBXSFAIL);
    QVERIFY(!master.readRegisters(0, 30, &id)); // crosses the identity block
    QCOMPARE(master.lastError(), EMBXILADD);
    // Two reads have been refused by now, yet the single wrong magic is still due and appears
    // here; the read after it is back to normal.
    QVERIFY(master.readRegisters(0, 29, &id));
    QCOMPARE(id[0], quint16(0x0000));
    QVERIFY(master.readRegisters(0, 29, &id));
    QCOMPARE(id[0], quint16(0x4856));
}

void TestHubFaults::silentHubAnswersNothing()
{
    HubEmulator hub(fourChannelHub());
    hub.setSilent(true);
    RawSerial raw;
    QVERIFY(sendReadAndSwitch(hub, raw));
    // A silent hub still logs what it receives, so the wait shows that both requests arrived
    // before the silence is judged.
    QVERIFY(hub.waitForRequests(2));
    QVERIFY(raw.read(1, 500).isEmpty());
    for (const HubRequest &r : hub.requests())
        QVERIFY(!r.answered);
    QVERIFY(!hub.config().power[2]);

    hub.setSilent(false);
    QVERIFY(raw.write(kPowerOn2));
    // The first bytes to arrive are the echo of the new request. Had the hub kept the earlier
    // identity read, its 63-byte reply would have come first; unlike a frozen hub, a silent one
    // drops what it does not answer.
    QCOMPARE(raw.read(8, 2000).toHex(), kPowerOn2.toHex());
}

void TestHubFaults::frozenHubCatchesUpInOrder()
{
    HubEmulator hub(fourChannelHub());
    hub.setFrozen(true);
    RawSerial raw;
    QVERIFY(sendReadAndSwitch(hub, raw));
    QVERIFY(raw.read(1, 500).isEmpty());
    // A request counts only once it is carried out, so whatever a frozen hub has taken in does not
    // show in the log yet.
    QCOMPARE(hub.requestCount(), 0);
    QVERIFY(!hub.config().power[2]);

    // Thawed, it carries out what it took in and answers it, in order.
    hub.setFrozen(false);
    const QByteArray got = raw.read(63 + 8, 3000);
    QCOMPARE(got.size(), 63 + 8);
    QCOMPARE(got.left(3).toHex(), QByteArray("01033a"));
    // The identity reply fills offsets 0 to 62, so the echo of the second request must begin at
    // 63.
    QCOMPARE(got.mid(63).toHex(), kPowerOn2.toHex());
    QVERIFY(hub.config().power[2]);
    QCOMPARE(hub.requestCount(), 2);
}

// Frozen, the hub can be made to work off what it took in a request at a
// time, oldest first, and stays frozen: a request that comes meanwhile waits
// behind the ones still held.
void TestHubFaults::frozenHubWorksOffWhatItHeldOneAtATime()
{
    HubEmulator hub(fourChannelHub());
    hub.setFrozen(true);
    RawSerial raw;
    QVERIFY(sendReadAndSwitch(hub, raw));
    // The writes return before the hub has necessarily read the bytes. Without this wait,
    // workOffHeld could find fewer than two requests.
    QVERIFY(hub.waitUntil([&] { return hub.heldCount() == 2; }));

    // The return value is the number of requests actually worked off, which can be less than the
    // number asked for.
    QCOMPARE(hub.workOffHeld(1), 1);
    QCOMPARE(raw.read(63, 2000).left(3).toHex(), QByteArray("01033a"));
    QVERIFY(raw.read(1, 500).isEmpty());
    QCOMPARE(hub.heldCount(), 1);
    QCOMPARE(hub.requestCount(), 1);
    QVERIFY(!hub.config().power[2]);

    QVERIFY(raw.write(kReadIdentity));
    QVERIFY(hub.waitUntil([&] { return hub.heldCount() == 2; }));
    // Two requests are held, the old switch-on and the new read, so asking for five yields two.
    // Their replies come in that order, eight bytes and then 63.
    QCOMPARE(hub.workOffHeld(5), 2);
    const QByteArray got = raw.read(8 + 63, 2000);
    QCOMPARE(got.left(8).toHex(), kPowerOn2.toHex());
    QCOMPARE(got.mid(8, 3).toHex(), QByteArray("01033a"));
    QVERIFY(hub.config().power[2]);
    QCOMPARE(hub.workOffHeld(1), 0);
    QCOMPARE(hub.requestCount(), 3);

    // Having worked off everything has not thawed the hub: a new request is held again and gets no
    // answer.
    QVERIFY(raw.write(kPowerOn2));
    QVERIFY(hub.waitUntil([&] { return hub.heldCount() == 1; }));
    QVERIFY(raw.read(1, 500).isEmpty());
}

void TestHubFaults::brokenRequestIsCountedAndSkipped()
{
    HubEmulator hub(fourChannelHub());
    QVERIFY(hub.openSerial());
    RawSerial raw;
    QVERIFY(raw.open(hub.serialPath()));
    QByteArray broken = kPowerOn2;
    // Flips the lowest bit of the last CRC byte, 0xFA to 0xFB, leaving the request otherwise well
    // formed.
    broken[7] = char(broken[7] ^ 1);
    QVERIFY(raw.write(broken));
    QVERIFY(hub.waitUntil([&] { return hub.badFrames() == 1; }));
    QVERIFY(raw.read(1, 300).isEmpty());
    QCOMPARE(hub.requestCount(), 0);
    QVERIFY(!hub.config().power[2]);
    // The same request with its CRC intact is answered at once, so the bytes of the broken one do
    // not spoil the frame behind it.
    QVERIFY(raw.write(kPowerOn2));
    QCOMPARE(raw.read(8, 2000).toHex(), kPowerOn2.toHex());
}

void TestHubFaults::serialDropRemovesThePortAndRestores()
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyHUB2"));
    HubEmulator hub(fourChannelHub());
    QVERIFY(hub.openSerial(link));
    const QString firstPath = hub.serialPath();
    RawSerial raw;
    QVERIFY(raw.open(link));
    // The hub learns of the console's open with some delay; the drop should hit a port it already
    // knows to be in use.
    QVERIFY(hub.waitUntil([&] { return hub.isSerialOpenByConsole(); }));

    hub.dropLink(HubLink::Serial, 300);
    QVERIFY(!hub.isLinkUp(HubLink::Serial));
    QVERIFY(!QFileInfo::exists(link));
    // The console's side sees the device go: a hang-up, reads fail.
    char byte = 0;
    // Both outcomes of a hang-up are accepted: 0 for end of file and -1 for an error.
    QVERIFY(::read(raw.fd(), &byte, 1) <= 0);
    raw.close();

    QVERIFY(hub.waitForLink(HubLink::Serial, true));
    QVERIFY(QFileInfo(link).isSymLink());
    // The path is asked for again, because the pseudo-terminal opened after the drop may have
    // another name; the link is what stays the same for the console.
    QCOMPARE(QFileInfo(link).symLinkTarget(), hub.serialPath());
    QVERIFY(!firstPath.isEmpty());
    QVERIFY(raw.open(link));
    QVERIFY(raw.write(kPowerOn2));
    QCOMPARE(raw.read(8, 2000).toHex(), kPowerOn2.toHex());

    hub.closeSerial();
    QVERIFY(!QFileInfo::exists(link));
}

void TestHubFaults::consoleReopensThePort()
{
    HubEmulator hub(fourChannelHub());
    QVERIFY(hub.openSerial());
    for (int round = 0; round < 3; ++round) {
        ModbusTestMaster master;
        QVERIFY(master.openSerial(hub.serialPath()));
        QList<quint16> id;
        QVERIFY2(master.readRegisters(0, 29, &id), modbus_strerror(master.lastError()));
        QCOMPARE(id[0], quint16(0x4856));
        master.close();
        // The hub must have noticed the close before the next round opens the port, or it could
        // miss that the console changed.
        QVERIFY(hub.waitUntil([&] { return !hub.isSerialOpenByConsole(); }));
    }
    // One request for each round: the log survives the console closing and reopening the port.
    QCOMPARE(hub.requestCount(), 3);
}

void TestHubFaults::noStaleReplyAfterReopen()
{
    // A reply that comes due while nobody holds the port open must not greet
    // the next console that opens it.
    HubEmulator hub(fourChannelHub());
    hub.addFault(HubFault::late(200, 3));
    QVERIFY(hub.openSerial());
    RawSerial raw;
    QVERIFY(raw.open(hub.serialPath()));
    QVERIFY(raw.write(kReadIdentity));
    // Closing straight after the write could lose the request. Once it is logged, its reply is
    // pending and due 200 ms after it arrived.
    QVERIFY(hub.waitForRequests(1));
    raw.close();
    QVERIFY(hub.waitUntil([&] { return !hub.isSerialOpenByConsole(); }));
    // Twice the delay of the fault, so the reply comes due while the port is still closed.
    QTest::qWait(400);
    QVERIFY(raw.open(hub.serialPath()));
    QVERIFY(raw.read(1, 300).isEmpty());
    // -1 marks a reply that was never sent.
    QCOMPARE(hub.requests().first().repliedUs, qint64(-1));
}

void TestHubFaults::serialPortOfQtReopensAndSeesTheDrop()
{
    // The console's own kind of port: QSerialPort on the link path at 115200 8N1.
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyQt"));
    HubEmulator hub(fourChannelHub());
    QVERIFY(hub.openSerial(link));
    for (int round = 0; round < 2; ++round) {
        QSerialPort port(link);
        port.setBaudRate(115200);
        QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
        port.write(kReadIdentity);
        QByteArray reply;
        // The reply may arrive in several pieces, so they are collected until all 63 bytes are
        // there.
        QVERIFY(QTest::qWaitFor([&] {
            port.waitForReadyRead(50);
            reply += port.readAll();
            return reply.size() >= 63;
        }, 3000));
        QCOMPARE(reply.left(5).toHex(), QByteArray("01033a4856"));
        port.close();
    }

    QSerialPort port(link);
    port.setBaudRate(115200);
    QVERIFY(port.open(QIODevice::ReadWrite));
    hub.dropLink(HubLink::Serial);
    // Qt may report the lost device as either error, and qWaitFor keeps the event loop running so
    // that the port can notice it.
    QVERIFY(QTest::qWaitFor([&] {
        return port.error() == QSerialPort::ReadError || port.error() == QSerialPort::ResourceError;
    }, 3000));
}

void TestHubFaults::consoleThatStopsReadingDoesNotStallTheHub()
{
    // Far more reply bytes than a pseudo-terminal buffers: the hub must keep
    // serving (here: logging) instead of blocking in a write nobody drains.
    HubEmulator hub(fourChannelHub());
    QVERIFY(hub.openSerial());
    RawSerial raw;
    QVERIFY(raw.open(hub.serialPath()));
    // That makes 189,000 bytes, none of which the test ever reads.
    const int requests = 3000; // 3000 x 63 reply bytes
    for (int i = 0; i < requests; ++i) {
        QVERIFY(raw.write(kReadIdentity));
        // Waiting for the log after every 100 requests keeps the test from running far ahead of
        // the hub, and shows a stall close to where it begins.
        if (i % 100 == 99)
            QVERIFY(hub.waitForRequests(i + 1, 10000));
    }
    QVERIFY(hub.waitForRequests(requests, 10000));
    // A change made from outside must also still take effect while the replies remain unread.
    hub.setPower(0, true);
    QVERIFY(hub.config().power[0]);
}

void TestHubFaults::tcpDropAndReconnect()
{
    TestServer server;
    QVERIFY(server.listen());
    HubConfig config = fourChannelHub();
    config.tcpReconnectMs = 200;
    HubEmulator hub(config);
    hub.connectTcp(QStringLiteral("127.0.0.1"), server.port());
    int fd = acceptHub(server, hub);
    QVERIFY(fd >= 0);

    // The hub drops the connection and comes back by itself.
    hub.dropLink(HubLink::Tcp, 100);
    char byte = 0;
    // A result of 0 means the peer closed the connection in an orderly way; a reset would give -1.
    QCOMPARE(::recv(fd, &byte, 1, 0), ssize_t(0));
    ::close(fd);
    fd = acceptHub(server, hub);
    QVERIFY(fd >= 0);

    // The console closes it: the hub reconnects after its pause.
    ::close(fd);
    QVERIFY(hub.waitForLink(HubLink::Tcp, false));
    fd = server.accept(5000);
    QVERIFY(fd >= 0);
    ModbusTestMaster master;
    QVERIFY(master.adoptSocket(fd, false));
    QList<quint16> id;
    QVERIFY(master.readRegisters(0, 29, &id));

    // Told to stay away, it does.
    hub.disconnectTcp();
    QVERIFY(hub.waitForLink(HubLink::Tcp, false));
    // 600 ms is three times the reconnect pause of 200 ms, so a hub that still meant to come back
    // would have dialled in by now.
    QCOMPARE(server.accept(600), -1);
}

void TestHubFaults::faultTextParses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("fc");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("times");
    using A = HubFault::Action;
    // Fields left out of the text take these defaults: function 0 for any, addresses 0 to 0xFFFF,
    // and -1 for no limit on the hits.
    QTest::newRow("no-answer") << "no-answer" << true << int(A::NoAnswer) << 0 << 0 << 0xFFFF << -1;
    QTest::newRow("late with fc") << "late=700,fc=3" << true << int(A::Late) << 3 << 0 << 0xFFFF << -1;
    QTest::newRow("exception range") << "exception=4,fc=16,addr=0x300-0x380,times=2" << true
                                     << int(A::Exception) << 16 << 0x300 << 0x380 << 2;
    // A single address becomes a range whose two ends are equal.
    QTest::newRow("stray single addr") << "stray=00ff,addr=0x1000" << true << int(A::StrayBytes) << 0
                                       << 0x1000 << 0x1000 << -1;
    QTest::newRow("corrupt-crc") << "corrupt-crc,times=1" << true << int(A::CorruptCrc) << 0 << 0 << 0xFFFF << 1;
    QTest::newRow("reply-lost") << "reply-lost,fc=5" << true << int(A::ReplyLost) << 5 << 0 << 0xFFFF << -1;
    // In the rejected rows the zeros are only fillers, since the test returns before it fetches
    // those columns.
    QTest::newRow("unknown action") << "explode" << false << 0 << 0 << 0 << 0 << 0;
    QTest::newRow("late without delay") << "late" << false << 0 << 0 << 0 << 0 << 0;
    // Three hex digits do not make whole bytes, so the text is refused rather than padded or cut.
    QTest::newRow("odd hex") << "stray=0f0" << false << 0 << 0 << 0 << 0 << 0;
    QTest::newRow("reversed range") << "no-answer,addr=5-2" << false << 0 << 0 << 0 << 0 << 0;
    QTest::newRow("unknown field") << "no-answer,unit=2" << false << 0 << 0 << 0 << 0 << 0;
}

void TestHubFaults::faultTextParses()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QString error;
    const std::optional<HubFault> f = HubFault::parse(text, &error);
    QCOMPARE(bool(f), valid);
    if (!valid) {
        // A refusal must come with a message, so that whoever typed the text learns why it was
        // turned down.
        QVERIFY(!error.isEmpty());
        return;
    }
    QFETCH(int, action);
    QFETCH(int, fc);
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(int, times);
    QCOMPARE(int(f->action), action);
    QCOMPARE(f->functionCode, fc);
    QCOMPARE(f->firstAddress, first);
    QCOMPARE(f->lastAddress, last);
    QCOMPARE(f->times, times);
}

void TestHubFaults::faultEveryParses()
{
    const std::optional<HubFault> f = HubFault::parse(QStringLiteral("corrupt-crc,fc=3,addr=0x1000,every=300"));
    QVERIFY(f);
    QCOMPARE(f->action, HubFault::Action::CorruptCrc);
    QCOMPARE(f->every, 300);
    // Without the field, every is 1, so each matching request is hit.
    QCOMPARE(HubFault::parse(QStringLiteral("no-answer"))->every, 1);
    QString error;
    // There is no such thing as every 0th request, so zero is refused with a message.
    QVERIFY(!HubFault::parse(QStringLiteral("no-answer,every=0"), &error));
    QVERIFY(!error.isEmpty());
}

// Runs the tests on a QCoreApplication, which gives the event loop that waits and serial ports
// need without requiring a display.
QTEST_GUILESS_MAIN(TestHubFaults)
#include "tst_hubfaults.moc"
