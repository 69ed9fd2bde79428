/*
 * Checks the Modbus frame builders and parsers byte for byte, with no socket or device. Builders
 * are compared with fixed byte strings, parsers get whole, cut and corrupted input. Most tests are
 * table-driven: a _data slot fills rows, and the slot of the same name runs once for each. The
 * rows for refused input also pin down what the output arguments hold afterwards, and this
 * differs: the RTU parser still reports the fields of a frame with a wrong CRC, the MBAP parser
 * leaves the PDU empty, and the two response parsers do not touch the caller's list.
 */
#include "ModbusFrame.h"

#include <QtTest>

namespace {
// The spaces follow single bytes or whole fields, whichever reads better; they do not affect the
// result.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}
} // namespace

// QtTest finds the rows of a slot by its name with _data appended, so both have to be renamed
// together.
class TestModbusFrame : public QObject
{
    Q_OBJECT

private slots:
    void crcCheckValue();
    void knownRtuFrames_data();
    void knownRtuFrames();
    void multipleCoilsPacking_data();
    void multipleCoilsPacking();
    void multipleRegisters();
    void mbapFrame();
    void parseRtu_data();
    void parseRtu();
    void exceptionCodeOfData();
    void parseMbap_data();
    void parseMbap();
    void readBits_data();
    void readBits();
    void readRegisters_data();
    void readRegisters();
};

void TestModbusFrame::crcCheckValue()
{
    // The catalogue check value of CRC-16/MODBUS.
    QCOMPARE(crc16Modbus(QByteArray("123456789")), quint16(0x4B37));
    // With no bytes the start value 0xFFFF comes back unchanged, and a null pointer is accepted
    // with length 0.
    QCOMPARE(crc16Modbus(nullptr, 0), quint16(0xFFFF));
}

void TestModbusFrame::knownRtuFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("expected");
    // 29 is 0x001D. The CRC ends the frame with its low byte first, so 85 C3 stands for 0xC385.
    QTest::newRow("identity read, 29 registers from 0")
        << buildRtuFrame(1, 3, buildReadRequest(0, 29)) << hex("01 03 00 00 00 1D 85 C3");
    // A single coil is written as a 16-bit word, FF00 for on and 0000 for off.
    QTest::newRow("coil 2 on")
        << buildRtuFrame(1, 5, buildWriteSingleCoil(2, true)) << hex("01 05 00 02 FF 00 2D FA");
    QTest::newRow("coil 2 off")
        << buildRtuFrame(1, 5, buildWriteSingleCoil(2, false)) << hex("01 05 00 02 00 00 6C 0A");
    QTest::newRow("read 8 coils from 0")
        << buildRtuFrame(1, 1, buildReadRequest(0, 8)) << hex("01 01 00 00 00 08 3D CC");
    QTest::newRow("register 0x0010 = 0x1234")
        << buildRtuFrame(1, 6, buildWriteSingleRegister(0x0010, 0x1234))
        << hex("01 06 00 10 12 34 85 78");
}

void TestModbusFrame::knownRtuFrames()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, expected);
    QCOMPARE(frame.toHex(' '), expected.toHex(' '));
}

void TestModbusFrame::multipleCoilsPacking_data()
{
    QTest::addColumn<QList<bool>>("coils");
    QTest::addColumn<QByteArray>("expected");
    // Start address 4, quantity 3, one data byte. The first coil is the lowest bit, so true,
    // false, true gives 1 + 4 = 05.
    QTest::newRow("true false true") << QList<bool>{true, false, true} << hex("0004 0003 01 05");
    // The eighth coil is the highest bit of the first byte, 0x80.
    QTest::newRow("eight, last set")
        << QList<bool>{false, false, false, false, false, false, false, true} << hex("0004 0008 01 80");
    // Nine coils need a second byte whose unused high bits stay 0.
    QTest::newRow("nine, all set")
        << QList<bool>(9, true) << hex("0004 0009 02 FF 01");
    // The builder does not refuse an empty list: it writes quantity 0, byte count 0 and no data.
    QTest::newRow("none") << QList<bool>{} << hex("0004 0000 00");
}

void TestModbusFrame::multipleCoilsPacking()
{
    QFETCH(QList<bool>, coils);
    QFETCH(QByteArray, expected);
    QCOMPARE(buildWriteMultipleCoils(4, coils).toHex(' '), expected.toHex(' '));
}

void TestModbusFrame::multipleRegisters()
{
    // Address, quantity, a byte count of 4 for two registers, then each value high byte first.
    QCOMPARE(buildWriteMultipleRegisters(0x0102, {0x0A0B, 0xFFFF}).toHex(' '),
             hex("0102 0002 04 0A0B FFFF").toHex(' '));
    const QList<quint16> most(ModbusMaxWriteRegisters, 0x5AA5);
    const QByteArray data = buildWriteMultipleRegisters(0, most);
    // The 5 bytes in front of the values are two of address, two of quantity and one byte count,
    // which is why the count sits at index 4.
    QCOMPARE(data.size(), 5 + 2 * ModbusMaxWriteRegisters);
    QCOMPARE(quint8(data[4]), quint8(2 * ModbusMaxWriteRegisters));
}

void TestModbusFrame::mbapFrame()
{
    // The length field counts what follows it: unit, function and four data bytes make 6. MBAP
    // frames carry no CRC.
    QCOMPARE(buildMbapFrame(0x1234, 1, 3, buildReadRequest(0, 29)).toHex(' '),
             hex("1234 0000 0006 01 03 0000 001D").toHex(' '));
}

void TestModbusFrame::parseRtu_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("function");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("exception");

    // The exception flag follows the high bit of the function code: 0x83 is 0x80 on top of
    // function 3.
    QTest::newRow("exception 2 to a read") << hex("01 83 02 C0 F1") << true << 1 << 0x83 << hex("02") << true;
    QTest::newRow("write echo") << hex("01 05 00 02 FF 00 2D FA") << true << 1 << 5 << hex("0002 FF00") << false;
    // Four bytes, unit, function and CRC, are the smallest frame accepted. 0x90 has its high bit
    // set, so it counts as an exception even without a code.
    QTest::newRow("no data, right CRC") << buildRtuFrame(7, 0x90, {}) << true << 7 << 0x90 << QByteArray() << true;
    // A wrong CRC makes the result false, yet unit, function, data and flag are still filled in. A
    // caller must check the result before it uses them.
    QTest::newRow("CRC bytes swapped") << hex("01 83 02 F1 C0") << false << 1 << 0x83 << hex("02") << true;
    QTest::newRow("one data bit flipped") << hex("01 05 00 03 FF 00 2D FA") << false << 1 << 5 << hex("0003 FF00") << false;
    // Below four bytes nothing is taken from the frame and the outputs are reset to 0 and empty.
    QTest::newRow("three bytes") << hex("01 83 02") << false << 0 << 0 << QByteArray() << false;
    QTest::newRow("empty") << QByteArray() << false << 0 << 0 << QByteArray() << false;
}

void TestModbusFrame::parseRtu()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, ok);
    QFETCH(int, unit);
    QFETCH(int, function);
    QFETCH(QByteArray, data);
    QFETCH(bool, exception);

    // The odd start values prove that the parser overwrites its outputs even when it refuses a
    // frame.
    quint8 gotUnit = 99;
    ModbusPdu pdu;
    pdu.data = "stale";
    QCOMPARE(parseRtuFrame(frame, gotUnit, pdu), ok);
    QCOMPARE(pdu.valid, ok);
    QCOMPARE(int(gotUnit), unit);
    QCOMPARE(int(pdu.functionCode), function);
    QCOMPARE(pdu.data, data);
    QCOMPARE(pdu.exception, exception);
}

void TestModbusFrame::exceptionCodeOfData()
{
    quint8 unit = 0;
    ModbusPdu pdu;
    QVERIFY(parseRtuFrame(hex("01 83 02 C0 F1"), unit, pdu));
    QCOMPARE(exceptionCode(pdu.data), quint8(2));
    // Missing data is read as code 1, so an exception without its code byte still yields a code.
    QCOMPARE(exceptionCode(QByteArray()), quint8(1));
}

void TestModbusFrame::parseMbap_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("ok");

    // Five data bytes plus unit and function give length 7. The whole frame is 6 + 7 = 13 bytes,
    // and the parser insists on that match.
    const QByteArray good = buildMbapFrame(7, 1, 3, hex("04 0001 0002"));
    QTest::newRow("good") << good << true;
    QTest::newRow("one byte more") << good + '\0' << false;
    QTest::newRow("one byte less") << good.chopped(1) << false;
    // Without the eighth byte there is no function code.
    QTest::newRow("seven bytes") << good.left(7) << false;
    QTest::newRow("length 1") << hex("0007 0000 0001 01 03") << false;
    QTest::newRow("length 0") << hex("0007 0000 0000 01 03") << false;
    // Length 2, just unit and function, is the smallest accepted.
    QTest::newRow("length 2, function only") << hex("0007 0000 0002 01 83") << true;
    // 258 data bytes plus unit and function make 260, the largest length accepted. The next row is
    // refused for its length alone, as its size agrees with the field.
    QTest::newRow("length 260") << buildMbapFrame(7, 1, 3, QByteArray(258, 'x')) << true;
    QTest::newRow("length 261") << buildMbapFrame(7, 1, 3, QByteArray(259, 'x')) << false;
    QTest::newRow("protocol id not checked") << hex("0007 ABCD 0003 01 83 04") << true;
}

void TestModbusFrame::parseMbap()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, ok);

    MbapHeader header;
    ModbusPdu pdu;
    QCOMPARE(parseMbapFrame(frame, header, pdu), ok);
    QCOMPARE(pdu.valid, ok);
    // Shorter frames make no promise about the header. The fixed 7 and 1 below hold because every
    // row uses that transaction id and unit, so a new row has to keep them.
    if (frame.size() >= 8) {
        // The header is read even when the frame is refused.
        QCOMPARE(header.transactionId, quint16(7));
        QCOMPARE(header.unitId, quint8(1));
        // The length is reported as the frame claims it, even where it does not match the real
        // size.
        QCOMPARE(header.length, quint16((quint8(frame[4]) << 8) | quint8(frame[5])));
    }
    if (ok) {
        QCOMPARE(pdu.functionCode, quint8(frame[7]));
        QCOMPARE(pdu.data, frame.mid(8));
        QCOMPARE(pdu.exception, (quint8(frame[7]) & 0x80) != 0);
    } else {
        // Unlike an RTU frame with a wrong CRC, a refused MBAP frame gives no function code and no
        // data.
        QCOMPARE(pdu.functionCode, quint8(0));
        QVERIFY(pdu.data.isEmpty());
    }
}

void TestModbusFrame::readBits_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("quantity");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QList<bool>>("bits");

    // Must equal the start value of out in readBits(), so that a refused row shows the list was
    // left alone.
    const QList<bool> untouched{true, true};
    // The data starts with its byte count, which must fit both the quantity, rounded up to whole
    // bytes, and the real size: 3 bits need 1 byte, 9 or 10 need 2.
    QTest::newRow("3 of one byte") << hex("01 05") << 3 << true << QList<bool>{true, false, true};
    QTest::newRow("10 over two bytes") << hex("02 81 02") << 10 << true
                                       << QList<bool>{true, false, false, false, false, false, false, true, false, true};
    QTest::newRow("byte count too big for quantity") << hex("02 05 00") << 3 << false << untouched;
    QTest::newRow("byte count too small for quantity") << hex("01 05") << 9 << false << untouched;
    QTest::newRow("byte count disagrees with size") << hex("02 05") << 9 << false << untouched;
    // Refused even for quantity 0, because the byte count itself is missing; the next row has it
    // and succeeds with an emptied list.
    QTest::newRow("empty") << QByteArray() << 0 << false << untouched;
    QTest::newRow("zero quantity") << hex("00") << 0 << true << QList<bool>{};
}

void TestModbusFrame::readBits()
{
    QFETCH(QByteArray, data);
    QFETCH(int, quantity);
    QFETCH(bool, ok);
    QFETCH(QList<bool>, bits);

    QList<bool> out{true, true};
    QCOMPARE(parseReadBitsResponse(data, quint16(quantity), out), ok);
    QCOMPARE(out, bits);
}

// The parser is not told how many registers were asked for; it takes the number from the byte
// count. A caller that needs a certain quantity has to compare it itself.
void TestModbusFrame::readRegisters_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QList<quint16>>("registers");

    const QList<quint16> untouched{42};
    QTest::newRow("two registers") << hex("04 1234 ABCD") << true << QList<quint16>{0x1234, 0xABCD};
    QTest::newRow("byte count 0") << hex("00") << true << QList<quint16>{};
    // The count of 3 agrees with the size, but half a register is left over.
    QTest::newRow("odd byte count") << hex("03 1234 AB") << false << untouched;
    QTest::newRow("byte count above size") << hex("04 1234") << false << untouched;
    QTest::newRow("byte count below size") << hex("02 1234 ABCD") << false << untouched;
    QTest::newRow("empty") << QByteArray() << false << untouched;
}

void TestModbusFrame::readRegisters()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, ok);
    QFETCH(QList<quint16>, registers);

    // The same value as untouched in the data function; change both together.
    QList<quint16> out{42};
    QCOMPARE(parseReadRegistersResponse(data, out), ok);
    QCOMPARE(out, registers);
}

// The functions under test work on byte arrays alone, so no application object is created.
QTEST_APPLESS_MAIN(TestModbusFrame)
#include "tst_modbusframe.moc"
