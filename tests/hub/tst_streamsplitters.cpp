#include "MbapStreamSplitter.h"
#include "ModbusFrame.h"
#include "RtuStreamSplitter.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

using Frames = QList<QByteArray>;

enum class Cut { Whole, ByteByByte, RandomChunks };

// Feeds the stream cut the given way and collects every frame returned.
template<typename Splitter>
Frames feedCut(Splitter &splitter, const QByteArray &stream, Cut cut, qsizetype *largestBuffer = nullptr)
{
    Frames frames;
    QRandomGenerator random(4242);
    qsizetype pos = 0;
    while (pos < stream.size()) {
        qsizetype n = stream.size() - pos;
        if (cut == Cut::ByteByByte)
            n = 1;
        else if (cut == Cut::RandomChunks)
            n = qMin<qsizetype>(n, random.bounded(1, 40));
        frames += splitter.feed(stream.mid(pos, n));
        if (largestBuffer)
            *largestBuffer = qMax(*largestBuffer, splitter.bufferedSize());
        pos += n;
    }
    return frames;
}

void addCuts(const char *name, const QByteArray &stream, const Frames &frames)
{
    QTest::addRow("%s, whole", name) << stream << frames << int(Cut::Whole);
    QTest::addRow("%s, byte by byte", name) << stream << frames << int(Cut::ByteByByte);
    QTest::addRow("%s, random chunks", name) << stream << frames << int(Cut::RandomChunks);
}

QByteArray readResponse(int byteCount)
{
    QByteArray data(1, char(byteCount));
    for (int i = 0; i < byteCount; ++i)
        data.append(char(i * 7));
    return buildRtuFrame(1, 3, data);
}

} // namespace

class TestStreamSplitters : public QObject
{
    Q_OBJECT

private slots:
    void rtuSplits_data();
    void rtuSplits();
    void rtuClearDropsHalfFrame();
    void rtuDamagedReplies_data();
    void rtuDamagedReplies();
    void rtuDamagedReplyAfterClear();
    void rtuGarbageKeepsBufferBounded();
    void mbapSplits_data();
    void mbapSplits();
    void mbapLargestFrameInTwoPieces();
    void mbapClearDropsHalfFrame();
    void mbapGarbageKeepsBufferBounded();
};

void TestStreamSplitters::rtuSplits_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<Frames>("frames");
    QTest::addColumn<int>("cut");

    const QByteArray identity = readResponse(58);
    const QByteArray coilEcho = hex("01 05 00 02 FF 00 2D FA");
    const QByteArray exception = hex("01 83 02 C0 F1");
    const QByteArray largest = readResponse(255);
    QCOMPARE(largest.size(), 260);

    addCuts("read response", identity, {identity});
    addCuts("exception is 5 bytes", exception, {exception});
    addCuts("two frames", coilEcho + exception, {coilEcho, exception});
    addCuts("three frames", exception + identity + coilEcho, {exception, identity, coilEcho});
    // A stray byte right before a write echo or an exception reads as the head
    // of a longer read response and holds the frame back until more bytes come,
    // so the noise here sits in front of read responses.
    addCuts("garbage ahead", hex("FF 13 00 FE") + identity, {identity});
    addCuts("bad CRC then a good frame", hex("01 05 00 02 FF 00 2D FB") + identity, {identity});
    addCuts("byte count 255, 260 bytes", largest, {largest});
    addCuts("garbage then 260 bytes", hex("00 00 01") + largest, {largest});
    const QByteArray fc2 = buildRtuFrame(1, 2, hex("01 02 03 04"));
    addCuts("function 2 is 8 bytes", fc2 + exception, {fc2, exception});
    const QByteArray fc4 = buildRtuFrame(1, 4, hex("02 AB CD"));
    addCuts("function 4 has a byte count", fc4, {fc4});
    addCuts("frame cut off at the end waits", coilEcho + exception.left(4), {coilEcho});
}

void TestStreamSplitters::rtuSplits()
{
    QFETCH(QByteArray, stream);
    QFETCH(Frames, frames);
    QFETCH(int, cut);

    RtuStreamSplitter splitter;
    QCOMPARE(feedCut(splitter, stream, Cut(cut)), frames);
}

void TestStreamSplitters::rtuClearDropsHalfFrame()
{
    const QByteArray echo = hex("01 05 00 02 FF 00 2D FA");
    RtuStreamSplitter splitter;
    QVERIFY(splitter.feed(echo.left(5)).isEmpty());
    splitter.clear();
    QCOMPARE(splitter.bufferedSize(), 0);
    // Left in the buffer, the stale half would have held the next reply back.
    QCOMPARE(splitter.feed(echo), Frames{echo});
}

namespace {

QByteArray spoilt(const QByteArray &frame)
{
    QByteArray out = frame;
    out[out.size() - 1] = char(out[out.size() - 1] ^ 0x5A);
    return out;
}

// Pieces as texts, "frame <hex>" or "damaged <hex>", so that a failure shows them.
QStringList describe(const QList<ModbusStreamSplitter::Piece> &pieces)
{
    QStringList out;
    for (const ModbusStreamSplitter::Piece &p : pieces)
        out.append(QString::fromLatin1(p.damaged ? "damaged " : "frame ") + QString::fromLatin1(p.bytes.toHex()));
    return out;
}

QString damaged(const QByteArray &bytes)
{
    return QStringLiteral("damaged ") + QString::fromLatin1(bytes.toHex());
}

QString whole(const QByteArray &bytes)
{
    return QStringLiteral("frame ") + QString::fromLatin1(bytes.toHex());
}

} // namespace

void TestStreamSplitters::rtuDamagedReplies_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("pieces");

    const QByteArray identity = readResponse(58);
    const QByteArray coilEcho = hex("01 05 00 02 FF 00 2D FA");
    const QByteArray exception = hex("01 83 02 C0 F1");

    QTest::newRow("spoilt read response") << spoilt(identity) << QStringList{damaged(spoilt(identity))};
    QTest::newRow("spoilt echo, then a whole frame")
        << spoilt(coilEcho) + identity << QStringList{damaged(spoilt(coilEcho)), whole(identity)};
    QTest::newRow("a whole frame, then a spoilt one")
        << exception + spoilt(identity) << QStringList{whole(exception), damaged(spoilt(identity))};
    // Only where a frame is due: the bytes dropped after a damaged reply
    // are not each another one.
    QTest::newRow("two spoilt in a row") << spoilt(coilEcho) + spoilt(identity)
                                         << QStringList{damaged(spoilt(coilEcho))};
    // Bytes ahead of a whole frame are noise, not a frame of their own.
    QTest::newRow("stray byte ahead of a frame") << hex("00") + identity << QStringList{whole(identity)};
    QTest::newRow("garbage ahead of a frame") << hex("FF 13 00 FE") + identity << QStringList{whole(identity)};
}

// A reply that arrives whole by its own length but fails its CRC comes out as
// one damaged piece, in its place among the whole frames.
void TestStreamSplitters::rtuDamagedReplies()
{
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, pieces);

    RtuStreamSplitter splitter;
    QCOMPARE(describe(splitter.feedPieces(stream)), pieces);
}

void TestStreamSplitters::rtuDamagedReplyAfterClear()
{
    const QByteArray identity = readResponse(58);
    RtuStreamSplitter splitter;
    QCOMPARE(describe(splitter.feedPieces(spoilt(identity))), QStringList{damaged(spoilt(identity))});
    // The request goes again after a time-out, which clears the buffer: its
    // answer is due, and spoilt again, it is told again.
    splitter.clear();
    QCOMPARE(describe(splitter.feedPieces(spoilt(identity))), QStringList{damaged(spoilt(identity))});
    // Cut in two, it is told once it is whole.
    splitter.clear();
    QVERIFY(splitter.feedPieces(spoilt(identity).left(40)).isEmpty());
    QCOMPARE(describe(splitter.feedPieces(spoilt(identity).mid(40))), QStringList{damaged(spoilt(identity))});
}

void TestStreamSplitters::rtuGarbageKeepsBufferBounded()
{
    // Well past the 260-byte limit: whatever the line carries, the buffer never
    // holds more than one largest frame, and a frame after the noise is found.
    QRandomGenerator random(7);
    QByteArray noise(5000, '\0');
    for (char &c : noise)
        c = char(random.bounded(256));
    const QByteArray echo = hex("01 05 00 02 FF 00 2D FA");
    // Noise may leave the head of a long read response pending; more than 260
    // bytes of echoes after it settle that either way.
    const QByteArray stream = noise + echo.repeated(40);

    RtuStreamSplitter splitter;
    qsizetype largest = 0;
    const Frames frames = feedCut(splitter, stream, Cut::RandomChunks, &largest);
    QVERIFY2(largest <= ModbusMaxFrameBytes, QByteArray::number(largest));
    QVERIFY(!frames.isEmpty());
    QCOMPARE(frames.last(), echo);
    for (const QByteArray &frame : frames) {
        quint8 unit = 0;
        ModbusPdu pdu;
        QVERIFY(parseRtuFrame(frame, unit, pdu));
    }
}

void TestStreamSplitters::mbapSplits_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<Frames>("frames");
    QTest::addColumn<int>("cut");

    const QByteArray read = buildMbapFrame(0x1234, 1, 3, hex("04 0001 0002"));
    const QByteArray echo = buildMbapFrame(0x1235, 1, 5, hex("0002 FF00"));
    const QByteArray exception = buildMbapFrame(0x1236, 1, 0x83, hex("02"));
    const QByteArray largest = buildMbapFrame(0x1237, 1, 3, QByteArray(258, '\x5A'));
    QCOMPARE(largest.size(), 266);

    addCuts("read response", read, {read});
    addCuts("two frames", read + echo, {read, echo});
    addCuts("three frames", exception + largest + echo, {exception, largest, echo});
    addCuts("length field 260", largest, {largest});
    // A header with an impossible length field loses its first byte, and so
    // does every later position until the real frame's header lines up. The
    // transaction ids are picked so that no position in between reads a
    // plausible length.
    const QByteArray afterLength0 = buildMbapFrame(0x0107, 1, 3, hex("04 0001 0002"));
    const QByteArray afterLength1 = buildMbapFrame(0x0507, 1, 3, hex("04 0001 0002"));
    addCuts("one stray byte ahead", hex("FF") + read, {read});
    addCuts("length 0 ahead", hex("00 07 00 00 00 00") + afterLength0, {afterLength0});
    addCuts("length 1 ahead", hex("00 07 00 00 00 01") + afterLength1, {afterLength1});
    addCuts("length 261 ahead", hex("00 07 00 00 01 05") + afterLength1, {afterLength1});
    addCuts("frame cut off at the end waits", read + echo.left(9), {read});
}

void TestStreamSplitters::mbapSplits()
{
    QFETCH(QByteArray, stream);
    QFETCH(Frames, frames);
    QFETCH(int, cut);

    MbapStreamSplitter splitter;
    QCOMPARE(feedCut(splitter, stream, Cut(cut)), frames);
}

void TestStreamSplitters::mbapLargestFrameInTwoPieces()
{
    // Regression: a frame with a length field of 255..260 is accepted whole, so
    // it must also survive arriving in two reads that leave more than 260 bytes
    // waiting for the rest. Discarding at 260 buffered bytes lost it.
    const QByteArray frame = buildMbapFrame(9, 1, 3, QByteArray(256, '\x11'));
    QCOMPARE(frame.size(), 264);
    MbapStreamSplitter splitter;
    QVERIFY(splitter.feed(frame.left(262)).isEmpty());
    QCOMPARE(splitter.feed(frame.mid(262)), Frames{frame});
    QCOMPARE(splitter.bufferedSize(), 0);
}

void TestStreamSplitters::mbapClearDropsHalfFrame()
{
    const QByteArray frame = buildMbapFrame(0x1234, 1, 3, hex("04 0001 0002"));
    MbapStreamSplitter splitter;
    QVERIFY(splitter.feed(frame.left(9)).isEmpty());
    splitter.clear();
    QCOMPARE(splitter.bufferedSize(), 0);
    QCOMPARE(splitter.feed(frame), Frames{frame});
}

void TestStreamSplitters::mbapGarbageKeepsBufferBounded()
{
    QRandomGenerator random(11);
    QByteArray noise(5000, '\0');
    for (char &c : noise)
        c = char(random.bounded(256));
    MbapStreamSplitter splitter;
    qsizetype largest = 0;
    const Frames frames = feedCut(splitter, noise, Cut::RandomChunks, &largest);
    // At most the head of one frame of the largest length, one byte short.
    QVERIFY2(largest < ModbusMaxFrameBytes + 6, QByteArray::number(largest));
    for (const QByteArray &frame : frames) {
        MbapHeader header;
        ModbusPdu pdu;
        QVERIFY(parseMbapFrame(frame, header, pdu));
    }
}

QTEST_APPLESS_MAIN(TestStreamSplitters)
#include "tst_streamsplitters.moc"
