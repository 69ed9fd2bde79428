// Which received PDU counts as the answer to the request in flight.

#include "ModbusFrame.h"
#include "ReplyMatch.h"

#include <QtTest>

namespace {

// Builds an already parsed reply. The exception flag comes from the top bit, so 0x85 gives true
// and 5 gives false, while functionCode keeps that bit. valid is always set, so the rows differ
// only in function and data.
ModbusPdu pdu(quint8 function, const QByteArray &data)
{
    ModbusPdu p;
    p.functionCode = function;
    p.data = data;
    p.exception = function & 0x80;
    p.valid = true;
    return p;
}

} // namespace

// Two table-driven tests. Qt Test runs each _data slot first and then its partner once per row, so
// a new case is one more row. match() judges parsed replies, damagedReply() raw frames whose CRC
// fails.
class TestReplyMatch : public QObject
{
    Q_OBJECT

private slots:
    void match_data();
    void match();
    void damagedReply_data();
    void damagedReply();
};

void TestReplyMatch::match_data()
{
    // Row values must have exactly the column types, in column order. That is why the rows write
    // quint8(3): a bare 3 is an int, and Qt Test rejects it.
    QTest::addColumn<quint8>("function");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<quint8>("replyFunction");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("answers");

    const QByteArray measure = buildReadRequest(0x1000, 30);
    const QByteArray coil2On = buildWriteSingleCoil(2, true);
    // 30 registers of 2 bytes each make a byte count of 60, followed by 60 bytes.
    QTest::newRow("read, 30 registers") << quint8(3) << measure << quint8(3) << (QByteArray(1, char(60)) + QByteArray(60, 0)) << true;
    // Consistent in itself, but 58 bytes are only 29 registers, so the request has to be
    // consulted.
    QTest::newRow("read, one register short") << quint8(3) << measure << quint8(3) << (QByteArray(1, char(58)) + QByteArray(58, 0)) << false;
    QTest::newRow("read, byte count disagrees with size") << quint8(3) << measure << quint8(3) << (QByteArray(1, char(60)) + QByteArray(58, 0)) << false;
    QTest::newRow("read, empty") << quint8(3) << measure << quint8(3) << QByteArray() << false;
    // Coils are packed eight to a byte and rounded up: 19 need 3 bytes, while the 16 in the next
    // row need 2.
    QTest::newRow("coils, 19 in 3 bytes") << quint8(1) << buildReadRequest(0x0100, 19) << quint8(1) << QByteArray::fromHex("03010203") << true;
    QTest::newRow("coils, 16 asked, 3 bytes") << quint8(1) << buildReadRequest(0, 16) << quint8(1) << QByteArray::fromHex("03010203") << false;
    QTest::newRow("echo of the same coil") << quint8(5) << coil2On << quint8(5) << coil2On << true;
    QTest::newRow("echo of another coil") << quint8(5) << coil2On << quint8(5) << buildWriteSingleCoil(1, true) << false;
    QTest::newRow("echo of the other value") << quint8(5) << coil2On << quint8(5) << buildWriteSingleCoil(2, false) << false;
    QTest::newRow("register echo") << quint8(6) << buildWriteSingleRegister(0x0100, 50) << quint8(6) << buildWriteSingleRegister(0x0100, 50) << true;
    QTest::newRow("register echo, other value") << quint8(6) << buildWriteSingleRegister(0x0100, 50) << quint8(6) << buildWriteSingleRegister(0x0100, 20) << false;
    const QByteArray regs = buildWriteMultipleRegisters(0x0380, {2});
    // The reply repeats only start and quantity, here 0x0380 and 1, without the values the request
    // carried. Whole-data equality would therefore reject it.
    QTest::newRow("multiple registers echo") << quint8(16) << regs << quint8(16) << QByteArray::fromHex("03800001") << true;
    QTest::newRow("multiple registers, other start") << quint8(16) << regs << quint8(16) << QByteArray::fromHex("03810001") << false;
    QTest::newRow("multiple registers, other quantity") << quint8(16) << regs << quint8(16) << QByteArray::fromHex("03800002") << false;
    const QByteArray coils = buildWriteMultipleCoils(0x0100, {true, false, true});
    QTest::newRow("multiple coils echo") << quint8(15) << coils << quint8(15) << QByteArray::fromHex("01000003") << true;
    // 0x85 is 5 with the top bit set. The data is just an exception code, so only the function can
    // tie it to the request.
    QTest::newRow("exception of that function") << quint8(5) << coil2On << quint8(0x85) << QByteArray::fromHex("02") << true;
    QTest::newRow("exception of another function") << quint8(5) << coil2On << quint8(0x83) << QByteArray::fromHex("02") << false;
    // A well-formed reply to a one-byte coil read, turned down because function 3 was asked.
    QTest::newRow("other function") << quint8(3) << measure << quint8(1) << QByteArray::fromHex("0100") << false;
}

void TestReplyMatch::match()
{
    QFETCH(quint8, function);
    QFETCH(QByteArray, request);
    QFETCH(quint8, replyFunction);
    QFETCH(QByteArray, reply);
    QFETCH(bool, answers);
    QCOMPARE(replyAnswersRequest(function, request, pdu(replyFunction, reply)), answers);
}

void TestReplyMatch::damagedReply_data()
{
    QTest::addColumn<quint8>("function");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("bytes"); // as they came: unit, function, data, CRC
    QTest::addColumn<bool>("fits");

    const QByteArray measure = buildReadRequest(0x1000, 30);
    const auto spoilt = [](quint8 unit, quint8 function, const QByteArray &data) {
        QByteArray frame = buildRtuFrame(unit, function, data);
        // XOR with a non-zero value always changes the byte, so the CRC is sure to fail while
        // length, unit, function and data stay as built.
        frame[frame.size() - 1] = char(frame[frame.size() - 1] ^ 0x5A);
        return frame;
    };
    const QByteArray sixty = QByteArray(1, char(60)) + QByteArray(60, 7);
    QTest::newRow("read of 30 registers") << quint8(3) << measure << spoilt(1, 3, sixty) << true;
    // damagedReplyFits() is given no unit, so the rows expect it to accept unit 1 alone.
    QTest::newRow("read, other unit") << quint8(3) << measure << spoilt(2, 3, sixty) << false;
    QTest::newRow("read, other byte count")
        << quint8(3) << measure << spoilt(1, 3, QByteArray(1, char(58)) + QByteArray(58, 7)) << false;
    QTest::newRow("read of 19 coils") << quint8(1) << buildReadRequest(0x0100, 19) << spoilt(1, 1, QByteArray::fromHex("03010203")) << true;
    QTest::newRow("exception of that function") << quint8(5) << buildWriteSingleCoil(2, true) << spoilt(1, 0x85, QByteArray::fromHex("02")) << true;
    QTest::newRow("exception of another function") << quint8(5) << buildWriteSingleCoil(2, true) << spoilt(1, 0x83, QByteArray::fromHex("02")) << false;
    // The echo itself may be what got spoilt.
    QTest::newRow("echo of another coil") << quint8(5) << buildWriteSingleCoil(2, true) << spoilt(1, 5, buildWriteSingleCoil(1, true)) << true;
    // This frame is 8 bytes long, just like the expected echo, so length cannot tell them apart
    // and the function must.
    QTest::newRow("echo of another function") << quint8(5) << buildWriteSingleCoil(2, true) << spoilt(1, 6, buildWriteSingleRegister(2, 1)) << false;
    // Unit and function match, but two bytes leave no room for a CRC.
    QTest::newRow("too short") << quint8(5) << buildWriteSingleCoil(2, true) << QByteArray::fromHex("0105") << false;
}

void TestReplyMatch::damagedReply()
{
    QFETCH(quint8, function);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, fits);
    QCOMPARE(damagedReplyFits(function, request, bytes), fits);
}

// No application object is created, so tests added here cannot rely on an event loop.
QTEST_APPLESS_MAIN(TestReplyMatch)
#include "tst_replymatch.moc"
