/*
 * Checks two things with table-driven Qt tests: reading a 16-bit hexadecimal number from text, and
 * deciding whether a USB device satisfies a kind and value pair. Each data slot fills a table of
 * named rows, and its partner slot runs once per row, fetching the columns by name. Rows share no
 * state, since the output variable and the device are built afresh on every run.
 */
#include "UsbChannelInfo.h"

#include <QTest>

// The USB matching rule of flows and its hexadecimal reader.
class UsbMatchTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs the slots by name, so a test and its _data slot must be renamed together.
    void parseHex16_data();
    void parseHex16();
    void matches_data();
    void matches();
};

void UsbMatchTest::parseHex16_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("number");

    QTest::newRow("four digits") << "1a86" << true << 0x1a86;
    QTest::newRow("upper case") << "1A86" << true << 0x1a86;
    QTest::newRow("0x prefix") << "0x1a86" << true << 0x1a86;
    QTest::newRow("0X prefix") << "0X8091" << true << 0x8091;
    QTest::newRow("one digit") << "1" << true << 1;
    QTest::newRow("largest") << "ffff" << true << 0xffff;
    QTest::newRow("blanks around") << "  2e8a " << true << 0x2e8a;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("prefix only") << "0x" << false << 0;
    QTest::newRow("five digits") << "1a860" << false << 0;
    QTest::newRow("not hex") << "12g4" << false << 0;
    QTest::newRow("blank inside") << "1a 86" << false << 0;
    // Four characters long, so a length limit alone would not reject it.
    QTest::newRow("sign") << "+1a8" << false << 0;
    // Removing one prefix leaves "0x12", which a C-style base 16 conversion would still accept as
    // 0x12.
    QTest::newRow("prefix twice") << "0x0x12" << false << 0;
    QTest::newRow("other digits") << QString::fromUtf8("١٢") << false << 0; // Arabic-Indic digits
}

void UsbMatchTest::parseHex16()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, number);

    // No row expects 0xbeef, so a failed call that wrote 0 would be noticed.
    quint16 out = 0xbeef;
    // The leading :: is required, because the plain name would find this slot, which takes no
    // arguments.
    QCOMPARE(::parseHex16(text, &out), ok);
    QCOMPARE(int(out), ok ? number : 0xbeef); // untouched on failure
    QCOMPARE(::parseHex16(text), ok);
}

void UsbMatchTest::matches_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("match");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("expected");

    // The device: 1A86:8091 "USB2.0 Flash Disk", serial "SN-00042".
    QTest::newRow("any") << true << "any" << "" << true;
    // Only the present flag differs from the row above; matches() still fills in the ids and
    // strings.
    QTest::newRow("any, absent device") << false << "any" << "" << false;
    QTest::newRow("vidpid") << true << "vidpid" << "1a86:8091" << true;
    QTest::newRow("vidpid, capitals and blanks in the kind") << true << "  VIDPID " << "0x1a86:8091" << true;
    QTest::newRow("vidpid, blanks around the value") << true << "vidpid" << " 1A86:0x8091 " << true;
    QTest::newRow("vidpid, other pid") << true << "vidpid" << "1a86:8092" << false;
    QTest::newRow("vidpid, nothing before the colon") << true << "vidpid" << ":8091" << false;
    QTest::newRow("vidpid, nothing after the colon") << true << "vidpid" << "1a86:" << false;
    QTest::newRow("vidpid, no colon") << true << "vidpid" << "1a86" << false;
    // Numerically equal to 1a86, yet refused for its fifth digit.
    QTest::newRow("vidpid, five digits") << true << "vidpid" << "01a86:8091" << false;
    QTest::newRow("product, part, any case") << true << "product" << "flash" << true;
    QTest::newRow("product, other") << true << "product" << "Camera" << false;
    // Trimmed, this would be empty, and every string contains the empty string, so a bare
    // substring test would succeed.
    QTest::newRow("product, blank value") << true << "product" << "   " << false;
    QTest::newRow("product, empty value") << true << "product" << "" << false;
    // A partial serial is enough: "sn-0004" begins "SN-00042" once case is ignored.
    QTest::newRow("serial") << true << "Serial" << "sn-0004" << true;
    QTest::newRow("serial, other") << true << "serial" << "SN-1" << false;
    QTest::newRow("unknown kind") << true << "name" << "Flash" << false;
    QTest::newRow("empty kind") << true << "" << "" << false;
}

void UsbMatchTest::matches()
{
    QFETCH(bool, present);
    QFETCH(QString, match);
    QFETCH(QString, value);
    QFETCH(bool, expected);

    UsbChannelInfo info;
    info.present = present;
    info.vid = QStringLiteral("1A86");
    info.pid = QStringLiteral("8091");
    info.product = QStringLiteral("USB2.0 Flash Disk");
    info.serial = QStringLiteral("SN-00042");
    QCOMPARE(info.matches(match, value), expected);
}

// Runs without a GUI application object, so no display is needed. The .moc include follows because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(UsbMatchTest)
#include "tst_usbmatch.moc"
