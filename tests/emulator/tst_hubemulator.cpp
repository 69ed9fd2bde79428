/*
 * Drives HubEmulator through real links, a pseudo-terminal or a local TCP connection, and compares
 * what a Modbus master reads with the hub's own configuration, request log and counters. Each test
 * builds a hub from fourChannelHub(), opens a link and only then connects a master or a raw byte
 * stream, because the path or socket has to exist first. The hub answers from its own thread, so
 * states that change later are waited for or polled. Firmware tests go through transferFirmware(),
 * which needs its writes in a fixed order: header, begin, chunks, commit.
 */
#include "HubEmulator.h"
#include "ModbusTestMaster.h"
#include "TestHub.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <modbus.h>

namespace {

// CRC-32/JAMCRC written out independently of the emulator.
quint32 jamCrc(const QByteArray &bytes)
{
    // Starts with all bits set and takes each byte in at the low end.
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : bytes) {
        crc ^= quint8(ch);
        // One round per bit: the lowest bit is shifted out, and if it was 1 the reflected
        // polynomial is mixed in.
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    // Returned without the final inversion of the standard CRC-32. For the text "123456789" that
    // gives 0x340BC6D9, where CRC-32 gives 0xCBF43926.
    return crc;
}

// Sends a firmware transfer the way the console does: header, begin, chunks of
// 240 bytes padded with 0xFF, then the commit. Returns the commit's result.
bool transferFirmware(ModbusTestMaster &master, const QByteArray &image, quint32 crc, const QString &version,
                      bool skipLastChunk = false)
{
    // 32-bit values travel as two registers, low word first: a length of 1000 goes out as 0x03E8,
    // 0x0000.
    const quint32 length = quint32(image.size());
    // Stops at the first write that fails, so lastError() still belongs to that write. Writing 1
    // to 0x0380 begins the transfer, and it comes after the length, CRC and version.
    if (!master.writeRegisters(0x0381, {quint16(length & 0xFFFF), quint16(length >> 16)})
        || !master.writeRegisters(0x0383, {quint16(crc & 0xFFFF), quint16(crc >> 16)})
        || !master.writeRegisters(0x0385, textRegisters(version.toLatin1(), 16, '\0'))
        || !master.writeRegisters(0x0380, {1}))
        return false;
    for (int offset = 0; offset < image.size(); offset += 240) {
        // True for the last chunk: with 500 bytes the offsets are 0, 240 and 480, and 480 is left
        // out, so bytes 480 to 499 never arrive.
        if (skipLastChunk && offset + 240 >= image.size())
            break;
        // Each chunk carries its own offset ahead of the data. That makes 2 + 120 = 122 registers,
        // just under the 123 that Modbus allows in one write.
        QList<quint16> chunk{quint16(offset & 0xFFFF), quint16(offset >> 16)};
        chunk += textRegisters(image.mid(offset, 240), 240, char(0xFF));
        if (!master.writeRegisters(0x0300, chunk))
            return false;
    }
    // Writing 2 to the same register commits. The hub's verdict on the image comes back as the
    // result of this write.
    return master.writeRegisters(0x0380, {2});
}

QByteArray testImage(int size)
{
    QByteArray image;
    // Gives 3, 10, 17 and so on, and repeats after 256 bytes. Since chunks are 240 bytes long,
    // neighbouring chunks differ, and a chunk stored at the wrong offset would change the image.
    for (int i = 0; i < size; ++i)
        image.append(char((i * 7 + 3) & 0xFF));
    return image;
}

} // namespace

// No hub is shared between tests, so request counts and restart counters can be compared with
// exact numbers.
class TestHubEmulator : public QObject
{
    Q_OBJECT

private slots:
    void identityReadsBackOverSerial();
    void coilWriteChangesPowerMask();
    void measurementsFollowValuesWaveformAndEvents();
    void requestLogRecordsWhatArrived();
    void tcpLinkServesBothFramings_data();
    void tcpLinkServesBothFramings();
    void settingsWritesReadBack();
    void refusedRequestsGetExceptions_data();
    void refusedRequestsGetExceptions();
    void commandStatusGoesPendingThenFinal_data();
    void commandStatusGoesPendingThenFinal();
    void factoryResetClearsSettings();
    void firmwareGoodCrcRestartsWithNewVersion();
    void firmwareBadCrcFails_data();
    void firmwareBadCrcFails();
};

void TestHubEmulator::identityReadsBackOverSerial()
{
    QTemporaryDir dir;
    HubEmulator hub(fourChannelHub());
    const QString link = dir.filePath(QStringLiteral("ttyHUB0"));
    QString error;
    QVERIFY2(hub.openSerial(link, &error), qPrintable(error));
    QVERIFY(QFileInfo(link).isSymLink());
    // The link given by the caller points at the slave device that serialPath() names.
    QCOMPARE(QFileInfo(link).symLinkTarget(), hub.serialPath());

    ModbusTestMaster master;
    QVERIFY(master.openSerial(link));
    QList<quint16> id;
    QVERIFY2(master.readRegisters(0, 29, &id), modbus_strerror(master.lastError()));
    QCOMPARE(id[0], quint16(0x4856));
    QCOMPARE(id[2], quint16(4));
    // Three texts of eight registers each follow one another at 3, 11 and 19; the two full-scale
    // values come behind them at 27 and 28.
    QCOMPARE(decodeText(id, 3, 16), QStringLiteral("SN-TEST-0042"));
    QCOMPARE(decodeText(id, 11, 16), QStringLiteral("2.3.1"));
    QCOMPARE(decodeText(id, 19, 16), QStringLiteral("HW-B"));
    QCOMPARE(id[27], quint16(24000));
    QCOMPARE(id[28], quint16(5000));

    QList<quint16> names;
    // Name and address take 48 bytes, 24 registers, each. The name here is ten bytes of UTF-8, and
    // decodeText() drops the padding behind it.
    QVERIFY(master.readRegisters(0x0110, 48, &names));
    QCOMPARE(decodeText(names, 0, 48), QStringLiteral("测试台A"));
    QCOMPARE(decodeText(names, 24, 48), QStringLiteral("Lab 3"));
}

void TestHubEmulator::coilWriteChangesPowerMask()
{
    HubEmulator hub(fourChannelHub());
    QVERIFY(hub.openSerial());
    ModbusTestMaster master;
    QVERIFY(master.openSerial(hub.serialPath()));

    QList<quint16> block;
    // Each channel has three registers, with voltage and current in the first two, so channel 2
    // starts at 6. Register 24 is the power mask and 25 the data mask.
    QVERIFY(master.readRegisters(0x1000, 30, &block));
    QCOMPARE(block[24], quint16(0));
    QCOMPARE(block[6], quint16(0)); // channel 2 off: 0 V, 0 A
    QCOMPARE(block[7], quint16(0));

    QVERIFY(master.writeCoil(2, true));
    // Data-line coils start at 8, so this is the data line of channel 1. It sets bit 1 of the data
    // mask and leaves that channel without power.
    QVERIFY(master.writeCoil(0x0008 + 1, true));
    QVERIFY(master.readRegisters(0x1000, 30, &block));
    QCOMPARE(block[24], quint16(0x0004));
    QCOMPARE(block[25], quint16(0x0002));
    // The values set in fourChannelHub() for channel 2: 5000 + 2 and 100 * 3. They show only while
    // the channel is on.
    QCOMPARE(block[6], quint16(5002));
    QCOMPARE(block[7], quint16(300));
    QCOMPARE(block[3], quint16(0)); // channel 1 still off

    QList<bool> coils;
    // Reading all 16 coils works on a four-channel hub, although writing the coil of a missing
    // channel is refused.
    QVERIFY(master.readCoils(0, 16, &coils));
    QVERIFY(coils[2]);
    QVERIFY(coils[9]);
    QVERIFY(hub.config().power[2]);

    QVERIFY(master.writeCoil(2, false));
    QVERIFY(master.readRegisters(0x1000, 30, &block));
    QCOMPARE(block[24], quint16(0));
}

void TestHubEmulator::measurementsFollowValuesWaveformAndEvents()
{
    HubConfig config = fourChannelHub();
    // Switched on from the start, channels 0 and 3 give the mask 0x0009.
    config.power[0] = true;
    config.power[3] = true;
    HubEmulator hub(config);
    QVERIFY(hub.openSerial());
    ModbusTestMaster master;
    QVERIFY(master.openSerial(hub.serialPath()));

    hub.setChannelValues(3, 12000, 2500);
    QList<quint16> block;
    QVERIFY(master.readRegisters(0x1000, 30, &block));
    // Channel 3 starts at register 3 * 3 = 9.
    QCOMPARE(block[9], quint16(12000));
    QCOMPARE(block[10], quint16(2500));
    QCOMPARE(block[24], quint16(0x0009));
    QCOMPARE(block[27], quint16(0)); // no event yet

    // The channel comes first here, but the block holds the flags in register 28 and the channel
    // in 29.
    hub.raiseEvent(2, 0x0010);
    QVERIFY(master.readRegisters(0x1000, 30, &block));
    QCOMPARE(block[27], quint16(1));
    QCOMPARE(block[28], quint16(0x0010));
    QCOMPARE(block[29], quint16(2));
    // The mirror holds the same six values as registers 24 to 29 of the block.
    QCOMPARE(hub.statusMirror(), (QList<quint16>{0x0009, 0, 0, 1, 0x0010, 2}));

    // A waveform moves the values of powered channels only, around their setting.
    hub.setWaveform(200, 400, 300);
    QList<quint16> volts;
    for (int i = 0; i < 6; ++i) {
        QVERIFY(master.readRegisters(0x1000, 30, &block));
        volts.append(block[0]);
        QCOMPARE(block[3], quint16(0)); // channel 1 is off
        // Channel 0 is set to 5000, so the voltage may swing between 4600 and 5400.
        QVERIFY(block[0] >= 5000 - 400 && block[0] <= 5000 + 400);
        QTest::qWait(37);
    }
    // After sorting, equal first and last values would mean that all six samples were the same and
    // nothing moved.
    std::sort(volts.begin(), volts.end());
    QVERIFY(volts.first() != volts.last());
}

void TestHubEmulator::requestLogRecordsWhatArrived()
{
    HubEmulator hub(fourChannelHub());
    QVERIFY(hub.openSerial());
    RawSerial raw;
    QVERIFY(raw.open(hub.serialPath()));
    // Set up before the request goes out, so that its signal cannot be missed.
    QSignalSpy spy(&hub, &HubEmulator::requestReceived);

    QVERIFY(raw.write(QByteArray::fromHex("01050002FF002DFA")));
    // The normal reply to a single coil write is an echo of the request.
    QCOMPARE(raw.read(8, 2000), QByteArray::fromHex("01050002FF002DFA"));
    QVERIFY(hub.waitForRequests(1));
    const HubRequest r = hub.requests().first();
    QCOMPARE(r.link, HubLink::Serial);
    QCOMPARE(r.unit, quint8(1));
    QCOMPARE(r.functionCode, quint8(5));
    QCOMPARE(r.address, quint16(2));
    QCOMPARE(r.values, QList<quint16>{0xFF00});
    QCOMPARE(r.frame, QByteArray::fromHex("01050002FF002DFA"));
    QVERIFY(r.answered);
    QCOMPARE(r.exceptionCode, quint8(0));
    QVERIFY(r.repliedUs >= r.receivedUs);
    // The signal can reach the spy after the log entry is there, so it is polled while events are
    // processed.
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.first().first().value<HubRequest>().repliedUs, r.repliedUs);
}

void TestHubEmulator::tcpLinkServesBothFramings_data()
{
    QTest::addColumn<bool>("mbap");
    QTest::newRow("rtu") << false;
    QTest::newRow("mbap") << true;
}

void TestHubEmulator::tcpLinkServesBothFramings()
{
    QFETCH(bool, mbap);
    TestServer server;
    QVERIFY(server.listen());
    HubConfig config = fourChannelHub();
    config.tcpMbap = mbap;
    HubEmulator hub(config);
    // The hub is the side that connects, so the server has to be listening by now.
    hub.connectTcp(QStringLiteral("127.0.0.1"), server.port());
    const int fd = acceptHub(server, hub);
    QVERIFY(fd >= 0);

    ModbusTestMaster master;
    // Framing is not negotiated: master and hub must both be given the same setting.
    QVERIFY(master.adoptSocket(fd, mbap));
    QList<quint16> id;
    QVERIFY2(master.readRegisters(0, 29, &id), modbus_strerror(master.lastError()));
    QCOMPARE(id[0], quint16(0x4856));
    QCOMPARE(decodeText(id, 3, 16), QStringLiteral("SN-TEST-0042"));
    QVERIFY(master.writeCoil(1, true));
    QList<quint16> block;
    QVERIFY(master.readRegisters(0x1000, 30, &block));
    QCOMPARE(block[24], quint16(0x0002));

    const QList<HubRequest> log = hub.requests();
    // One entry each for the identity read, the coil write and the block read, in that order.
    QCOMPARE(log.size(), 3);
    QCOMPARE(log[0].link, HubLink::Tcp);
    QCOMPARE(log[1].functionCode, quint8(5));
    // A read request is five bytes plus framing: 7 + 5 = 12 with an MBAP header, 1 + 5 + 2 = 8
    // with the unit and CRC of RTU.
    if (mbap) {
        // The MBAP header travels in the log; the reply echoes its transaction id.
        QCOMPARE(log[2].frame.size(), 12);
        QCOMPARE(log[2].reply.left(2), log[2].frame.left(2));
        QVERIFY(log[2].transactionId != log[1].transactionId);
    } else {
        QCOMPARE(log[2].frame.size(), 8);
    }
}

void TestHubEmulator::settingsWritesReadBack()
{
    HubEmulator hub(fourChannelHub());
    QVERIFY(hub.openSerial());
    ModbusTestMaster master;
    QVERIFY(master.openSerial(hub.serialPath()));

    // Name and address go out as one write of 48 registers. The text is cut and padded by bytes,
    // not characters: these three characters take nine bytes, and 39 blanks follow.
    QList<quint16> names = textRegisters(QStringLiteral("新名字").toUtf8(), 48, ' ');
    names += textRegisters("Rack 7", 48, ' ');
    QVERIFY(master.writeRegisters(0x0110, names));
    // The coils from 0x0100 are interlock, key lock and power save. Default power for eight
    // channels follows from 0x0103 and default data lines from 0x010B, 3 + 8 + 8 = 19 in all.
    QVERIFY(master.writeCoils(0x0100, {true, false, true}));
    QVERIFY(master.writeCoil(0x0103 + 3, true));
    QVERIFY(master.writeCoil(0x010B + 0, true));
    // Coils and registers are separate address spaces: register 0x0100 is the sample rate, not the
    // interlock.
    QVERIFY(master.writeRegister(0x0100, 100));
    QVERIFY(master.writeRegisters(0x0140, textRegisters("lab-wifi", 32, ' ')));
    QVERIFY(master.writeRegisters(0x0150, textRegisters("secret-password", 32, ' ')));

    const HubConfig c = hub.config();
    QCOMPARE(c.name, QStringLiteral("新名字"));
    QCOMPARE(c.address, QStringLiteral("Rack 7"));
    QVERIFY(c.interlock);
    QVERIFY(!c.keyLock);
    QVERIFY(c.powerSave);
    QVERIFY(c.defaultPower[3]);
    QVERIFY(c.defaultData[0]);
    QCOMPARE(c.sampleRateHz, quint16(100));
    QCOMPARE(c.wifiSsid, QStringLiteral("lab-wifi"));
    QCOMPARE(c.wifiPassword, QStringLiteral("secret-password"));

    QList<bool> settings;
    QVERIFY(master.readCoils(0x0100, 19, &settings));
    // Index 6 is the default power of channel 3, and index 11 the default data line of channel 0.
    QVERIFY(settings[0] && !settings[1] && settings[2] && settings[3 + 3] && settings[11]);
    QList<quint16> wifi;
    QVERIFY(master.readRegisters(0x0140, 16, &wifi));
    QCOMPARE(decodeText(wifi, 0, 32), QStringLiteral("lab-wifi"));

    // The sample tick runs on at the rate the console set.
    QList<quint16> a, b;
    QVERIFY(master.readRegisters(0x1000, 30, &a));
    QTest::qWait(120);
    QVERIFY(master.readRegisters(0x1000, 30, &b));
    // At 100 samples a second, 120 ms give about 12 ticks; 50 a second would give about 6. The
    // cast keeps the difference right when the 16-bit counter wraps, as from 65530 to 6, which is
    // 12.
    QVERIFY(quint16(b[2] - a[2]) >= 10);
}

void TestHubEmulator::refusedRequestsGetExceptions_data()
{
    QTest::addColumn<QByteArray>("body"); // unit, function, data: the CRC is added
    // Modbus exception codes: 1 unknown function, 2 bad address, 3 bad value, 4 device failure.
    QTest::addColumn<int>("exception");
    QTest::newRow("read of a write-only register") << QByteArray::fromHex("010301000001") << 2;
    // 0x1E is 30 registers, one more than the identity block holds.
    QTest::newRow("read crossing the identity block") << QByteArray::fromHex("01030000001E") << 2;
    QTest::newRow("read of an unmapped address") << QByteArray::fromHex("010320000001") << 2;
    QTest::newRow("write to the identity block") << QByteArray::fromHex("010600000001") << 2;
    QTest::newRow("coil of a missing channel") << QByteArray::fromHex("01050005FF00") << 2;
    QTest::newRow("data line of a missing channel") << QByteArray::fromHex("0105000CFF00") << 2;
    QTest::newRow("unknown function") << QByteArray::fromHex("010400000001") << 1;
    QTest::newRow("unknown command") << QByteArray::fromHex("010602000009") << 3;
    QTest::newRow("sample rate 0") << QByteArray::fromHex("010601000000") << 3;
    // An empty body stands for a full chunk, which the test itself builds because of its length.
    QTest::newRow("chunk outside a transfer") << QByteArray() << 4;
    QTest::newRow("commit outside a transfer") << QByteArray::fromHex("011003800001020002") << 4;
}

void TestHubEmulator::refusedRequestsGetExceptions()
{
    QFETCH(QByteArray, body);
    QFETCH(int, exception);
    if (body.isEmpty()) {
        // A write of 0x7A = 122 registers to 0x0300, with 0xF4 = 244 data bytes: offset 0 and 240
        // zero bytes.
        body = QByteArray::fromHex("01100300007AF4");
        body.append(QByteArray(244, '\0'));
    }
    HubEmulator hub(fourChannelHub()); // 4 channels: coils 4..7 and 12..15 do not exist
    QVERIFY(hub.openSerial());
    RawSerial raw;
    QVERIFY(raw.open(hub.serialPath()));
    QVERIFY(raw.write(rtuFrame(body)));
    // An exception reply is the unit, the function with its top bit set (3 becomes 0x83), the code
    // and the CRC, five bytes. The empty QByteArray in front makes the plus signs append bytes;
    // without it they would add numbers.
    const QByteArray expected = rtuFrame(QByteArray() + body[0] + char(quint8(body[1]) | 0x80) + char(exception));
    QCOMPARE(raw.read(5, 2000).toHex(), expected.toHex());
    QVERIFY(hub.waitForRequests(1));
    QCOMPARE(hub.requests().first().exceptionCode, quint8(exception));
}

void TestHubEmulator::commandStatusGoesPendingThenFinal_data()
{
    QTest::addColumn<int>("code");
    // A result set for a command replaces its normal outcome. In the status register 0 is pending,
    // 1 success and 2 failure.
    QTest::addColumn<int>("configured"); // 0: not configured
    QTest::addColumn<int>("finalStatus");
    QTest::newRow("locate succeeds") << 1 << 0 << 1;
    QTest::newRow("locate set to fail") << 1 << 2 << 2;
    QTest::newRow("attach without a server address fails") << 3 << 0 << 2;
}

void TestHubEmulator::commandStatusGoesPendingThenFinal()
{
    QFETCH(int, code);
    QFETCH(int, configured);
    QFETCH(int, finalStatus);
    HubEmulator hub(fourChannelHub());
    // Long enough for the first status read to come while the command is still pending; a short
    // delay could let it finish before that.
    hub.setCommandDelayMs(400);
    if (configured)
        hub.setCommandResult(quint16(code), quint16(configured));
    QVERIFY(hub.openSerial());
    ModbusTestMaster master;
    QVERIFY(master.openSerial(hub.serialPath()));

    QVERIFY(master.writeRegister(0x0200, quint16(code)));
    QList<quint16> status;
    QVERIFY(master.readRegisters(0x0201, 1, &status));
    QCOMPARE(status.first(), quint16(0));
    // A read that fails also keeps the polling going, so the loop ends on a valid, final status.
    QTRY_VERIFY_WITH_TIMEOUT(master.readRegisters(0x0201, 1, &status) && status.first() != 0, 5000);
    QCOMPARE(status.first(), quint16(finalStatus));
    // The locate step is counted in both rows, also when the result is set to failure.
    if (code == 1)
        QCOMPARE(hub.locateSteps(), 1);
}

void TestHubEmulator::factoryResetClearsSettings()
{
    // The settings start at values that differ from those after a reset, so that each check below
    // can fail.
    HubConfig config = fourChannelHub();
    config.sampleRateHz = 100;
    config.interlock = true;
    config.keyLock = true;
    config.powerSave = true;
    config.wifiSsid = QStringLiteral("net");
    config.wifiPassword = QStringLiteral("pass");
    config.defaultPower[0] = true;
    config.defaultData[2] = true;
    config.power[1] = true;
    HubEmulator hub(config);
    QVERIFY(hub.openSerial());
    ModbusTestMaster master;
    QVERIFY(master.openSerial(hub.serialPath()));
    QVERIFY(master.writeRegister(0x0200, 2));
    // Read right after command 2 without waiting for its status, so the reset must have taken
    // effect by the time the write is answered.
    const HubConfig c = hub.config();
    QCOMPARE(hub.factoryResets(), 1);
    QVERIFY(c.name.isEmpty());
    QVERIFY(c.address.isEmpty());
    QVERIFY(c.wifiSsid.isEmpty());
    QVERIFY(c.wifiPassword.isEmpty());
    QCOMPARE(c.sampleRateHz, quint16(50));
    QVERIFY(!c.interlock);
    QVERIFY(!c.keyLock);
    QVERIFY(!c.powerSave);
    QVERIFY(!c.defaultPower[0]);
    QVERIFY(!c.defaultData[2]);
    QVERIFY(c.power[1]); // the switches stay as they are
    QCOMPARE(c.serialNumber, config.serialNumber);
}

void TestHubEmulator::firmwareGoodCrcRestartsWithNewVersion()
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyHUB1"));
    HubConfig config = fourChannelHub();
    // Channel 0 is off now but on by default, so finding it on later proves that the restart
    // applied the defaults.
    config.defaultPower[0] = true;
    HubEmulator hub(config);
    QVERIFY(hub.openSerial(link));
    QSignalSpy restarted(&hub, &HubEmulator::restarted);
    ModbusTestMaster master;
    QVERIFY(master.openSerial(link));

    const QByteArray image = testImage(1000); // 5 chunks, the last one 40 bytes
    QVERIFY2(transferFirmware(master, image, jamCrc(image), QStringLiteral("2.4.0")),
             modbus_strerror(master.lastError()));
    // Three header writes and the begin, five chunks, one commit.
    QCOMPARE(hub.requests().size(), 4 + 5 + 1);

    // The link drops: the pseudo-terminal and its link path go away ...
    QVERIFY(hub.waitForLink(HubLink::Serial, false));
    QVERIFY(!QFileInfo::exists(link));
    // The old descriptor belongs to a pseudo-terminal that is gone, so the master has to open the
    // new one through the link.
    master.close();
    // ... and come back with the new version and the switches at their defaults.
    QVERIFY(hub.waitForLink(HubLink::Serial, true));
    QTRY_COMPARE(restarted.count(), 1);
    QCOMPARE(restarted.first().first().toString(), QStringLiteral("2.4.0"));
    QVERIFY(QFileInfo(link).isSymLink());
    QVERIFY(master.openSerial(link));
    QList<quint16> id;
    QVERIFY(master.readRegisters(0, 29, &id));
    QCOMPARE(decodeText(id, 11, 16), QStringLiteral("2.4.0"));
    // The chunks carried 5 * 240 = 1200 bytes; the stored image must be cut back to the announced
    // 1000, without the 0xFF padding.
    QCOMPARE(hub.firmwareImage(), image);
    QCOMPARE(hub.restarts(), 1);
    QList<bool> coils;
    QVERIFY(master.readCoils(0, 16, &coils));
    QVERIFY(coils[0]);
}

void TestHubEmulator::firmwareBadCrcFails_data()
{
    QTest::addColumn<bool>("skipLastChunk");
    QTest::newRow("crc mismatch") << false;
    QTest::newRow("image incomplete") << true;
}

void TestHubEmulator::firmwareBadCrcFails()
{
    QFETCH(bool, skipLastChunk);
    HubEmulator hub(fourChannelHub());
    QVERIFY(hub.openSerial());
    ModbusTestMaster master;
    QVERIFY(master.openSerial(hub.serialPath()));

    const QByteArray image = testImage(500);
    // Without the last chunk the commit finds a gap; with every chunk but the
    // standard CRC-32 (the final inversion applied) it finds the wrong CRC.
    const quint32 crc = skipLastChunk ? jamCrc(image) : ~jamCrc(image);
    QVERIFY(!transferFirmware(master, image, crc, QStringLiteral("9.9"), skipLastChunk));
    // libmodbus reports exception 4 under this name. The header and chunks were accepted, so it is
    // the commit that failed.
    QCOMPARE(master.lastError(), EMBXSFAIL);
    const HubRequest commit = hub.requests().last();
    QVERIFY(commit.is(16, 0x0380));
    QCOMPARE(commit.values, QList<quint16>{2});
    QCOMPARE(commit.exceptionCode, quint8(4));
    // Leaves time for a restart that should not happen, so that the checks below would notice it.
    QTest::qWait(100);
    QVERIFY(hub.isLinkUp(HubLink::Serial));
    QCOMPARE(hub.restarts(), 0);
    // The announced "9.9" must not be taken over from a transfer that failed.
    QCOMPARE(hub.config().firmwareVersion, QStringLiteral("2.3.1"));
}

// Runs without a GUI. The moc file is included below because the Q_OBJECT class is declared in a
// .cpp file.
QTEST_GUILESS_MAIN(TestHubEmulator)
#include "tst_hubemulator.moc"
