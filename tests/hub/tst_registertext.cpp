/*
 * Checks how text is packed into 16-bit registers and read back. Text is stored as UTF-8, two
 * bytes to a register with the high byte first. The encoder fills the field with spaces and cuts
 * long text only between characters; the decoder drops spaces and zeros at the end. A round trip
 * therefore loses trailing blanks and whatever does not fit the field.
 */
#include "RegisterText.h"

#include <QtTest>

class TestRegisterText : public QObject
{
    Q_OBJECT

private slots:
    void encode_data();
    void encode();
    void decode_data();
    void decode();
    void roundTrip_data();
    void roundTrip();
};

void TestRegisterText::encode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QByteArray>("expected"); // the register bytes, high byte first

    QTest::newRow("padded with spaces") << "AB1" << 8 << QByteArray("AB1     ");
    // An empty text gives spaces, not zero registers.
    QTest::newRow("empty") << "" << 4 << QByteArray("    ");
    QTest::newRow("exact") << "12345678" << 8 << QByteArray("12345678");
    QTest::newRow("cut") << "1234567890" << 8 << QByteArray("12345678");
    // Two Chinese characters and a letter: 7 UTF-8 bytes, then spaces.
    QTest::newRow("utf-8") << QString::fromUtf8("集线A") << 48
                           << QByteArray("\xE9\x9B\x86\xE7\xBA\xBF" "A") + QByteArray(41, ' ');
    // Regression: a text cut in the middle of a character left a broken UTF-8
    // sequence in the hub's registers. Four bytes hold only the first of two
    // three-byte characters; the rest is padding.
    QTest::newRow("cut before a character that does not fit") << QString::fromUtf8("集线") << 4
                                                              << QByteArray("\xE9\x9B\x86 ");
    // The emoji needs four bytes and only three are left after "ab", so it is dropped whole. Five
    // bytes round up to three registers, hence four spaces of padding and not three.
    QTest::newRow("cut before a four-byte character") << QString::fromUtf8("ab\xF0\x9F\x98\x80") << 5
                                                      << QByteArray("ab    ");
    QTest::newRow("cut after a whole character") << QString::fromUtf8("a集b") << 4 << QByteArray("a\xE9\x9B\x86");
}

void TestRegisterText::encode()
{
    QFETCH(QString, text);
    QFETCH(int, bytes);
    QFETCH(QByteArray, expected);

    const QList<quint16> registers = encodeRegisterText(text, bytes);
    // An odd byte length takes a whole register for its last byte: 5 gives 3, 8 gives 4.
    QCOMPARE(registers.size(), (bytes + 1) / 2);
    QByteArray actual;
    for (quint16 reg : registers)
        actual += char(reg >> 8), actual += char(reg & 0xFF);
    QCOMPARE(actual, expected);
}

void TestRegisterText::decode_data()
{
    QTest::addColumn<QList<quint16>>("registers");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QString>("expected");

    // Spaces and zeros are trimmed in any mix: 20 00 20 20 all goes.
    QTest::newRow("trailing spaces and zeros") << QList<quint16>{0x4142, 0x2000, 0x2020} << 6 << "AB";
    // The length 3 is needed, as the literal would otherwise end at its inner zero.
    QTest::newRow("zero inside stays") << QList<quint16>{0x4100, 0x4200} << 4 << QString::fromUtf8("A\0B", 3);
    // One register is given for a field of eight; the decoder must not read past the list.
    QTest::newRow("missing registers are zero") << QList<quint16>{0x4849} << 16 << "HI";
    QTest::newRow("only the given bytes") << QList<quint16>{0x4142, 0x4344} << 2 << "AB";
    QTest::newRow("leading spaces stay") << QList<quint16>{0x2041} << 2 << " A";
    QTest::newRow("all blank") << QList<quint16>{0x2020, 0x0000} << 4 << "";
}

void TestRegisterText::decode()
{
    QFETCH(QList<quint16>, registers);
    QFETCH(int, bytes);
    QFETCH(QString, expected);
    QCOMPARE(decodeRegisterText(registers, bytes), expected);
}

void TestRegisterText::roundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("back");

    QTest::newRow("name") << QString::fromUtf8("集线A") << QString::fromUtf8("集线A");
    // Padding and typed spaces look the same in the registers, so the decoder cannot keep either.
    QTest::newRow("trailing spaces are not kept") << "hub  " << "hub";
    QTest::newRow("longer than 48 bytes is cut") << QString(60, 'x') << QString(48, 'x');
}

void TestRegisterText::roundTrip()
{
    QFETCH(QString, text);
    QFETCH(QString, back);
    // Both calls need the same length; 48 bytes are 24 registers.
    QCOMPARE(decodeRegisterText(encodeRegisterText(text, 48), 48), back);
}

QTEST_APPLESS_MAIN(TestRegisterText)
#include "tst_registertext.moc"
