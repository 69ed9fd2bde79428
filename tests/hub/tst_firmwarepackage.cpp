/*
 * Checks how a firmware package, a 256-byte little-endian header followed by the image, is parsed
 * from memory and loaded from disk. PackageBuilder turns a recipe of header fields into package
 * bytes, so a test changes one field and gets a file that is otherwise consistent. The data
 * functions pair such bytes with the expected message or text, and the test of the same name feeds
 * them to parse() or load(). Refusal tests pass in the package from sentinel() to see that a
 * failure leaves the caller's output alone.
 */
#include "FirmwarePackage.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {

// Header fields of a test package; build() makes the file with both CRCs right
// unless asked otherwise.
struct PackageBuilder
{
    // Must be four bytes long: build() swaps it for four header bytes, and a shorter value would
    // shrink the header under the writes at fixed offsets.
    QByteArray magic = "HBFW";
    quint32 headerVersion = 1;
    QByteArray image = QByteArray(1000, '\x3C');
    // Kept apart from the image so that a test can declare a length of its own; withImage() sets
    // both together.
    quint32 imageLength = 1000;
    quint32 targetAddress = 0x1000;
    QByteArray version = "V1.2.3";
    QByteArray hardwareVersion = "HW-B";
    bool standardHeaderCrc = false; // with the final inversion, as CRC-32 has it
    bool wrongImageCrc = false;

    PackageBuilder &withImage(const QByteArray &bytes)
    {
        image = bytes;
        imageLength = quint32(bytes.size());
        return *this;
    }

    // Fills the header from front to back and computes its CRC last, because that CRC covers bytes
    // 0 to 251, the image CRC among them.
    QByteArray build() const
    {
        QByteArray header(FirmwarePackage::HeaderSize, '\0');
        auto put = [&header](int offset, quint32 value) {
            qToLittleEndian(value, header.data() + offset);
        };
        header.replace(0, 4, magic.left(4));
        put(4, headerVersion);
        put(8, imageLength);
        // Flipping the lowest bit here, before the header CRC is taken, leaves the header
        // consistent, so that only the image check can fail.
        put(12, crc32Jam(image) ^ (wrongImageCrc ? 1u : 0u));
        // Replaces just as many bytes as it inserts, which keeps the header at its size and leaves
        // zeros behind a short text: "V1.2.3" fills bytes 16 to 21, and 22 to 31 stay zero.
        header.replace(16, qMin<qsizetype>(16, version.size()), version.left(16));
        put(32, targetAddress);
        header.replace(36, qMin<qsizetype>(16, hardwareVersion.size()), hardwareVersion.left(16));
        // The reserved bytes get a non-zero pattern, so a parser that insisted on zeros there
        // would fail the valid packages.
        for (int i = 52; i < 252; ++i)
            header[i] = char(i);
        const quint32 headerCrc = crc32Jam(header.left(252));
        // crc32Jam() leaves out the final inversion, so inverting its result gives the plain
        // CRC-32 that the parser has to refuse.
        put(252, standardHeaderCrc ? ~headerCrc : headerCrc);
        return header + image;
    }
};

// Gives a package with a recognisable version; if the text is still there after a failed call, the
// output was not overwritten.
FirmwarePackage sentinel()
{
    FirmwarePackage p;
    p.version = "untouched";
    return p;
}

} // namespace

class TestFirmwarePackage : public QObject
{
    Q_OBJECT

private slots:
    void crcCheckValue();
    void parsesValidPackage();
    void refusesBadPackages_data();
    void refusesBadPackages();
    void acceptedVariants_data();
    void acceptedVariants();
    void headerTexts_data();
    void headerTexts();
    void parseWithoutOutput();
    void loadsFile();
    void loadRefusesUnopenable_data();
    void loadRefusesUnopenable();
    void loadRefusesOversizedWithoutReadingIt();
    void registeredMetaType();
    void fuzzSeedsAreValidPackages();
};

void TestFirmwarePackage::crcCheckValue()
{
    // The catalogue check value of CRC-32/JAMCRC, and its bond with CRC-32 (0xCBF43926).
    QCOMPARE(crc32Jam("123456789"), quint32(0x340BC6D9));
    QCOMPARE(~crc32Jam("123456789"), quint32(0xCBF43926));
    // Without input the all-ones start value comes back as it is; plain CRC-32 would invert it to
    // 0.
    QCOMPARE(crc32Jam(QByteArray()), quint32(0xFFFFFFFF));
}

void TestFirmwarePackage::parsesValidPackage()
{
    PackageBuilder recipe;
    const QByteArray bytes = recipe.build();
    FirmwarePackage package;
    // Preset so that the comparison below shows that success does not touch the error text.
    QString error = "untouched";
    QVERIFY(FirmwarePackage::parse(bytes, &package, &error));
    QCOMPARE(error, QString("untouched"));
    QVERIFY(package.valid);
    QCOMPARE(package.raw, bytes);
    QCOMPARE(package.image, recipe.image);
    QCOMPARE(package.imageLength, quint32(1000));
    QCOMPARE(package.imageCrc, crc32Jam(recipe.image));
    QCOMPARE(package.targetAddress, quint32(0x1000));
    QCOMPARE(package.version, QString("V1.2.3"));
    QCOMPARE(package.hardwareVersion, QString("HW-B"));
}

void TestFirmwarePackage::refusesBadPackages_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    const QByteArray good = PackageBuilder().build();
    QTest::newRow("empty") << QByteArray() << QString("固件包过短：缺少 256B 头");
    // One byte short of a whole header, the upper edge of the "too short" refusal.
    QTest::newRow("255 bytes") << good.left(255) << QString("固件包过短：缺少 256B 头");
    PackageBuilder s;
    s.magic = "HBFX";
    QTest::newRow("wrong magic") << s.build() << QString("固件包无效：magic 不是 HBFW");
    // Back to the defaults before each new recipe, so that a row carries only its own fault.
    s = {};
    // build() computes the header CRC over the changed field, so the refusal comes from the
    // version check and not from the checksum.
    s.headerVersion = 2;
    QTest::newRow("header version 2") << s.build() << QString("固件包头版本不支持：2");
    s = {};
    s.withImage(QByteArray()).imageLength = 0;
    QTest::newRow("image length 0") << s.build() << QString("固件镜像长度非法：0");
    s = {};
    // 0x6F01 is 28417, one more than the largest accepted image of 0x6F00 bytes.
    s.withImage(QByteArray(0x6F01, '\x01'));
    QTest::newRow("image length 0x6F01") << s.build() << QString("固件镜像长度非法：28417");
    s = {};
    s.targetAddress = 0x2000;
    QTest::newRow("target 0x2000") << s.build() << QString("固件目标地址不匹配：0x00002000");
    s = {};
    s.standardHeaderCrc = true;
    QTest::newRow("header CRC as plain CRC-32") << s.build() << QString("固件包头 CRC 校验失败");
    QByteArray flipped = good;
    flipped[100] = char(flipped[100] ^ 0x40); // reserved bytes are covered too
    QTest::newRow("reserved byte changed") << flipped << QString("固件包头 CRC 校验失败");
    // The good package has 256 + 1000 = 1256 bytes, and the file must match that total exactly,
    // neither longer nor shorter.
    QTest::newRow("one byte more") << good + 'x' << QString("固件包长度不符：文件 1257B，头声明 1256B");
    QTest::newRow("one byte less") << good.chopped(1) << QString("固件包长度不符：文件 1255B，头声明 1256B");
    // Long enough to pass the header size check, so the missing image shows up as a length
    // mismatch.
    QTest::newRow("header only") << good.left(256) << QString("固件包长度不符：文件 256B，头声明 1256B");
    s = {};
    s.wrongImageCrc = true;
    QTest::newRow("wrong image CRC") << s.build() << QString("固件镜像 CRC 校验失败");
    QByteArray corrupt = good;
    // Offset 700 is image byte 444, so the header and its CRC stay right and only the image check
    // can notice.
    corrupt[700] = char(corrupt[700] ^ 1);
    QTest::newRow("image byte changed") << corrupt << QString("固件镜像 CRC 校验失败");
}

void TestFirmwarePackage::refusesBadPackages()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);

    FirmwarePackage package = sentinel();
    QString error;
    QVERIFY(!FirmwarePackage::parse(bytes, &package, &error));
    QCOMPARE(error, message);
    QCOMPARE(package.version, QString("untouched"));
    QVERIFY(!package.valid);
    // The error text is optional.
    QVERIFY(!FirmwarePackage::parse(bytes, &package));
}

void TestFirmwarePackage::acceptedVariants_data()
{
    QTest::addColumn<QByteArray>("bytes");
    PackageBuilder s;
    s.headerVersion = 0x00020001; // only the low 16 bits are the version
    QTest::newRow("header version 0x00020001") << s.build();
    s = {};
    // The limit itself is allowed: 0x6F00 bytes pass here, while 0x6F01 is refused above.
    s.withImage(QByteArray(0x6F00, '\x7F'));
    QTest::newRow("largest image") << s.build();
    s = {};
    s.withImage("x");
    QTest::newRow("one-byte image") << s.build();
}

void TestFirmwarePackage::acceptedVariants()
{
    QFETCH(QByteArray, bytes);
    FirmwarePackage package;
    QString error;
    QVERIFY2(FirmwarePackage::parse(bytes, &package, &error), qPrintable(error));
    QCOMPARE(package.image.size(), bytes.size() - 256);
}

void TestFirmwarePackage::headerTexts_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("text");
    QTest::newRow("short text then zeros") << QByteArray("V2.0") << QString("V2.0");
    // The text fills the field and has no terminator, so reading must stop after 16 bytes and not
    // run on into the next field.
    QTest::newRow("16 characters, no zero") << QByteArray("ABCDEFGHIJKLMNOP") << QString("ABCDEFGHIJKLMNOP");
    QTest::newRow("blanks around") << QByteArray("  V3 beta \t") << QString("V3 beta");
    // The explicit length of 7 keeps the bytes behind the zero; built from the bare literal, the
    // array would end at "V1".
    QTest::newRow("text after the zero ignored") << QByteArray("V1\0junk", 7) << QString("V1");
    // A lone 0xE9 is not valid UTF-8, so this row passes only if the field is decoded as Latin-1.
    QTest::newRow("Latin-1") << QByteArray("V\xE9") << QString::fromLatin1("V\xE9");
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestFirmwarePackage::headerTexts()
{
    QFETCH(QByteArray, field);
    QFETCH(QString, text);
    PackageBuilder recipe;
    recipe.version = field;
    recipe.hardwareVersion = field;
    FirmwarePackage package;
    QVERIFY(FirmwarePackage::parse(recipe.build(), &package));
    QCOMPARE(package.version, text);
    QCOMPARE(package.hardwareVersion, text);
}

void TestFirmwarePackage::parseWithoutOutput()
{
    QString error;
    // The package itself is valid, which leaves the null output as the only reason to refuse.
    QVERIFY(!FirmwarePackage::parse(PackageBuilder().build(), nullptr, &error));
    QCOMPARE(error, QString("固件包解析失败：输出为空"));
}

void TestFirmwarePackage::loadsFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("hub.fw");
    const QByteArray bytes = PackageBuilder().withImage(QByteArray(0x6F00, '\x42')).build();
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();

    FirmwarePackage package;
    QString error;
    QVERIFY2(FirmwarePackage::load(path, &package, &error), qPrintable(error));
    QCOMPARE(package.raw, bytes);
    QCOMPARE(package.imageLength, quint32(0x6F00));

    // One byte too many on disk.
    QVERIFY(file.open(QIODevice::Append));
    // The file now has 256 + 28416 + 1 = 28673 bytes, while its header still declares 28672.
    file.write("!");
    file.close();
    package = sentinel();
    QVERIFY(!FirmwarePackage::load(path, &package, &error));
    QCOMPARE(error, QString("固件包长度不符：文件 28673B，头声明 28672B"));
    QCOMPARE(package.version, QString("untouched"));
}

void TestFirmwarePackage::loadRefusesUnopenable_data()
{
    QTest::addColumn<QString>("name");
    // No test step creates this name; the folder of the other row is made in both runs and does no
    // harm here.
    QTest::newRow("missing file") << QString("missing.fw");
    QTest::newRow("a folder") << QString("folder.fw");
}

void TestFirmwarePackage::loadRefusesUnopenable()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("folder.fw"));
    const QString path = dir.filePath(name);
    FirmwarePackage package = sentinel();
    QString error;
    QVERIFY(!FirmwarePackage::load(path, &package, &error));
    QCOMPARE(error, QString("无法打开固件包：%1").arg(path));
    QCOMPARE(package.version, QString("untouched"));
}

void TestFirmwarePackage::loadRefusesOversizedWithoutReadingIt()
{
    // A valid header at the start of a 5 GB file (sparse, so it costs no disk):
    // reading it whole would exhaust the memory; it must be refused from its size.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("huge.fw");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(PackageBuilder().build());
    // Larger than 32 bits can hold: cut to 32 bits, the size in the message would read 705032704.
    const qint64 size = 5'000'000'000LL;
    if (!file.resize(size))
        QSKIP("this file system cannot hold a sparse 5 GB file");
    file.close();

    FirmwarePackage package = sentinel();
    QString error;
    QVERIFY(!FirmwarePackage::load(path, &package, &error));
    QCOMPARE(error, QString("固件包长度不符：文件 %1B，头声明 1256B").arg(size));
    QCOMPARE(package.version, QString("untouched"));

    // A bad header in a large file is reported as such.
    QVERIFY(file.open(QIODevice::ReadWrite));
    // ReadWrite does not truncate, so this overwrites only the magic. The header CRC and the
    // length are wrong now as well, so the expected message also fixes that the magic is checked
    // before them.
    file.write("XXXX");
    file.close();
    QVERIFY(!FirmwarePackage::load(path, &package, &error));
    QCOMPARE(error, QString("固件包无效：magic 不是 HBFW"));
}

void TestFirmwarePackage::registeredMetaType()
{
    // fromName() finds a custom type only if it has been registered, and this test does not call
    // qRegisterMetaType() itself.
    const QMetaType type = QMetaType::fromName("FirmwarePackage");
    QVERIFY(type.isValid());
    QCOMPARE(type, QMetaType::fromType<FirmwarePackage>());

    FirmwarePackage package;
    QVERIFY(FirmwarePackage::parse(PackageBuilder().build(), &package));
    const QVariant copy = QVariant::fromValue(package);
    QCOMPARE(copy.value<FirmwarePackage>().raw, package.raw);
}

void TestFirmwarePackage::fuzzSeedsAreValidPackages()
{
    // The fuzz target starts from these: a seed that no longer parses would
    // leave it stuck at the header checksum again.
    const QDir seeds(QStringLiteral(HALVO_FIRMWARE_FUZZ_SEEDS));
    const QStringList files = seeds.entryList({QStringLiteral("*.fw")}, QDir::Files);
    // Without a minimum, an empty or wrong folder would skip the loop and pass with nothing
    // checked.
    QVERIFY(files.size() >= 3);
    for (const QString &name : files) {
        FirmwarePackage package;
        QString error;
        QVERIFY2(FirmwarePackage::load(seeds.filePath(name), &package, &error),
                 qPrintable(name + QStringLiteral(": ") + error));
    }
}

// No application object is created, as these tests need no event loop.
QTEST_APPLESS_MAIN(TestFirmwarePackage)
#include "tst_firmwarepackage.moc"
