// Register contents of a firmware transfer: version registers and chunks.

#include "FirmwareRegisters.h"

#include <QtTest>

class TestFirmwareRegisters : public QObject
{
    Q_OBJECT

private slots:
    void version_data();
    void version();
    void chunks_data();
    void chunks();
};

void TestFirmwareRegisters::version_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    // Five characters and 11 zeros make the 16 bytes that eight registers hold.
    QTest::newRow("short, zero-padded") << "1.2.3" << QByteArray("1.2.3") + QByteArray(11, '\0');
    QTest::newRow("exactly 16") << "ABCDEFGHIJKLMNOP" << QByteArray("ABCDEFGHIJKLMNOP");
    QTest::newRow("20 characters cut to 16") << "v2.0.0-rc1-build77x" << QByteArray("v2.0.0-rc1-build");
    // The literal is split because "\xE91" would be read as one longer hex escape. The accented
    // letter takes one byte in Latin-1, hence 14 zeros.
    QTest::newRow("Latin-1") << QString::fromUtf8("é1") << QByteArray("\xE9" "1") + QByteArray(14, '\0');
}

void TestFirmwareRegisters::version()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    const QList<quint16> regs = encodeVersionRegisters(text);
    QCOMPARE(regs.size(), 8);
    // The first byte of each pair is the high one: "1." becomes 0x312E. The quint8 casts keep
    // bytes such as 0xE9 from being sign-extended.
    for (int k = 0; k < 8; ++k)
        QCOMPARE(regs[k], quint16(quint8(bytes[2 * k]) << 8 | quint8(bytes[2 * k + 1])));
}

void TestFirmwareRegisters::chunks_data()
{
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<int>("chunkCount");
    QTest::addColumn<int>("lastImageBytes");

    QTest::newRow("1000 bytes") << 1000 << 5 << 40;
    // 118 full chunks of 240 carry 28320 bytes, and the 119th has the remaining 96.
    QTest::newRow("largest image") << 28416 << 119 << 96;
    QTest::newRow("whole chunks") << 480 << 2 << 240;
    QTest::newRow("one byte") << 1 << 1 << 1;
}

void TestFirmwareRegisters::chunks()
{
    QFETCH(int, imageSize);
    QFETCH(int, chunkCount);
    QFETCH(int, lastImageBytes);

    QByteArray image;
    // The pattern repeats after 256 bytes, not 240, so a chunk taken from the wrong offset does
    // not match.
    for (int i = 0; i < imageSize; ++i)
        image.append(char(i * 13 + 1));
    int chunks = 0;
    QList<quint16> last;
    for (int offset = 0; offset < imageSize; offset += 240, ++chunks) {
        last = firmwareChunkRegisters(image, offset);
        // Two registers for the offset, low word first, and 120 for the 240 data bytes.
        QCOMPARE(last.size(), 122);
        QCOMPARE(last[0], quint16(offset & 0xFFFF));
        QCOMPARE(last[1], quint16(offset >> 16));
    }
    QCOMPARE(chunks, chunkCount);
    const int lastOffset = (chunkCount - 1) * 240;
    QByteArray bytes;
    for (int k = 2; k < 122; ++k)
        bytes.append(char(last[k] >> 8)).append(char(last[k] & 0xFF));
    QCOMPARE(bytes.left(lastImageBytes), image.mid(lastOffset));
    // What the image does not fill is 0xFF: 200 bytes for the 1000-byte image, none for whole
    // chunks.
    QCOMPARE(bytes.mid(lastImageBytes), QByteArray(240 - lastImageBytes, char(0xFF)));
}

QTEST_APPLESS_MAIN(TestFirmwareRegisters)
#include "tst_firmwareregisters.moc"
