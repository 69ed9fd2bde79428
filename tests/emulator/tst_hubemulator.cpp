#include "HubEmulator.h"
#include "ModbusTestMaster.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <modbus.h>

namespace {

QString decodeText(const QList<quint16> &regs, int first, int bytes)
{
    QByteArray raw;
    for (int k = 0; k < bytes / 2; ++k) {
        raw.append(char(regs[first + k] >> 8));
        raw.append(char(regs[first + k] & 0xFF));
    }
    while (raw.endsWith(' ') || raw.endsWith('\0'))
        raw.chop(1);
    return QString::fromUtf8(raw);
}

HubConfig fourChannelHub()
{
    HubConfig c;
    c.channelCount = 4;
    c.serialNumber = QStringLiteral("SN-TEST-0042");
    c.firmwareVersion = QStringLiteral("2.3.1");
    c.hardwareVersion = QStringLiteral("HW-B");
    c.voltageFullScaleMv = 24000;
    c.currentFullScaleMa = 5000;
    c.name = QStringLiteral("测试台A");
    c.address = QStringLiteral("Lab 3");
    for (int i = 0; i < 8; ++i)
        c.channels[i] = {quint16(5000 + i), quint16(100 * (i + 1))};
    c.commandDelayMs = 150;
    c.restartMs = 300;
    return c;
}

} // namespace

class TestHubEmulator : public QObject
{
    Q_OBJECT

private slots:
    void identityReadsBackOverSerial();
    void coilWriteChangesPowerMask();
    void requestLogRecordsWhatArrived();
    void tcpLinkServesBothFramings_data();
    void tcpLinkServesBothFramings();
};

void TestHubEmulator::identityReadsBackOverSerial()
{
    QTemporaryDir dir;
    HubEmulator hub(fourChannelHub());
    const QString link = dir.filePath(QStringLiteral("ttyHUB0"));
    QString error;
    QVERIFY2(hub.openSerial(link, &error), qPrintable(error));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), hub.serialPath());

    ModbusTestMaster master;
    QVERIFY(master.openSerial(link));
    QList<quint16> id;
    QVERIFY2(master.readRegisters(0, 29, &id), modbus_strerror(master.lastError()));
    QCOMPARE(id[0], quint16(0x4856));
    QCOMPARE(id[2], quint16(4));
    QCOMPARE(decodeText(id, 3, 16), QStringLiteral("SN-TEST-0042"));
    QCOMPARE(decodeText(id, 11, 16), QStringLiteral("2.3.1"));
    QCOMPARE(decodeText(id, 19, 16), QStringLiteral("HW-B"));
    QCOMPARE(id[27], quint16(24000));
    QCOMPARE(id[28], quint16(5000));

    QList<quint16> names;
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
    QVERIFY(master.readRegisters(0x1000, 30, &block));
    QCOMPARE(block[24], quint16(0));
    QCOMPARE(block[6], quint16(0)); // channel 2 off: 0 V, 0 A
    QCOMPARE(block[7], quint16(0));

    QVERIFY(master.writeCoil(2, true));
    QVERIFY(master.writeCoil(0x0008 + 1, true));
    QVERIFY(master.readRegisters(0x1000, 30, &block));
    QCOMPARE(block[24], quint16(0x0004));
    QCOMPARE(block[25], quint16(0x0002));
    QCOMPARE(block[6], quint16(5002));
    QCOMPARE(block[7], quint16(300));
    QCOMPARE(block[3], quint16(0)); // channel 1 still off

    QList<bool> coils;
    QVERIFY(master.readCoils(0, 16, &coils));
    QVERIFY(coils[2]);
    QVERIFY(coils[9]);
    QVERIFY(hub.config().power[2]);

    QVERIFY(master.writeCoil(2, false));
    QVERIFY(master.readRegisters(0x1000, 30, &block));
    QCOMPARE(block[24], quint16(0));
}

void TestHubEmulator::requestLogRecordsWhatArrived()
{
    HubEmulator hub(fourChannelHub());
    QVERIFY(hub.openSerial());
    RawSerial raw;
    QVERIFY(raw.open(hub.serialPath()));
    QSignalSpy spy(&hub, &HubEmulator::requestReceived);

    QVERIFY(raw.write(QByteArray::fromHex("01050002FF002DFA")));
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
    QTRY_COMPARE(spy.count(), 1);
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
    hub.connectTcp(QStringLiteral("127.0.0.1"), server.port());
    const int fd = server.accept(5000);
    QVERIFY(fd >= 0);
    QVERIFY(hub.waitForLink(HubLink::Tcp, true));

    ModbusTestMaster master;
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
    QCOMPARE(log.size(), 3);
    QCOMPARE(log[0].link, HubLink::Tcp);
    QCOMPARE(log[1].functionCode, quint8(5));
    if (mbap) {
        // The MBAP header travels in the log; the reply echoes its transaction id.
        QCOMPARE(log[2].frame.size(), 12);
        QCOMPARE(log[2].reply.left(2), log[2].frame.left(2));
        QVERIFY(log[2].transactionId != log[1].transactionId);
    } else {
        QCOMPARE(log[2].frame.size(), 8);
    }
}

QTEST_GUILESS_MAIN(TestHubEmulator)
#include "tst_hubemulator.moc"
