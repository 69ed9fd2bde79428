/*
 * Tests CsvRecorder against real files in temporary folders, comparing file names, exact bytes and
 * result codes. Most tests set values in a Hub, open a recorder with a channel count, turn the
 * model into a row with sample(), append it with writeRow(), then read the file back while
 * recording may still be running. The time comes from a function given to the recorder, so names
 * and timestamps can be predicted. The file size tests exist only on Unix.
 */
#include "CsvRecorder.h"
#include "DeviceManager.h"
#include "FileSizeLimit.h"
#include "TagDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// DeviceManager and TagDatabase are both keyed by this id, and sample() gets the same one. A test
// that used another id for one of them would no longer describe a single hub.
const QString kHub = QStringLiteral("/dev/ttyACM0");

Device makeDevice(int channels)
{
    Device device;
    device.id = kHub;
    device.channelCount = channels;
    device.supportsMeasurement = true;
    return device;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // Opened without QIODevice::Text, so the "\r\n" line ends reach the comparisons unchanged. A
    // file that cannot be opened reads as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A clock standing at 2025-03-07 14:05:09.000 that moves only when told.
struct ManualClock
{
    QDateTime now{QDate(2025, 3, 7), QTime(14, 5, 9)};
    CsvRecorder::Clock function()
    {
        // Captures this, so a later change to now shows at the next call. The clock must outlive
        // the recorder, which is why tests declare it first.
        return [this] { return now; };
    }
};

// The model of one hub with the given channels; values are set per test.
struct Hub
{
    DeviceManager devices;
    TagDatabase tags;
    explicit Hub(int channels)
    {
        // Both models get the same channel count here. A test that changes the count later has to
        // change both.
        devices.addDevice(makeDevice(channels));
        tags.setChannels(kHub, ChannelTag::defaultChannels(channels));
    }
};

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot with a matching _data
// function runs once for each row of its table.
class TestCsvRecorder : public QObject
{
    Q_OBJECT

private slots:
    void headerAndRowsAreExactBytes();
    void channelFields_data();
    void channelFields();
    void fileNamesCountUpWithinOneSecond();
    void eachNameTryReadsTheClockAgain();
    void rowsKeepTheHeadersChannelCount_data();
    void rowsKeepTheHeadersChannelCount();
    void deviceWithoutCurrentValuesLeavesNumbersEmpty_data();
    void deviceWithoutCurrentValuesLeavesNumbersEmpty();
    void folderOrFileThatCannotBeMadeFailsTheOpen();
#ifdef Q_OS_UNIX
    void failedWriteKeepsOnlyWholeRows();
    void headerThatDoesNotFitFailsTheOpen();
#endif
};

void TestCsvRecorder::headerAndRowsAreExactBytes()
{
    QTemporaryDir dir;
    ManualClock clock;
    Hub hub(2);
    // The third number, 9.9, must not show up in the file: power is voltage times current. 5.0126
    // * 0.2504 = 1.25516 gives 1.255, whereas the rounded 5.013 * 0.250 would give 1.253.
    hub.tags.setMeasurement(kHub, QStringLiteral("CH1"), 5.0126, 0.2504, 9.9, 0.0);
    hub.tags.applyPowerState(kHub, QStringLiteral("CH1"), true);
    hub.tags.applyDataLineState(kHub, QStringLiteral("CH1"), true);

    CsvRecorder recorder(clock.function());
    QCOMPARE(recorder.open(dir.path(), 2), CsvRecorder::OpenResult::Opened);
    QCOMPARE(recorder.filePath(), dir.filePath(QStringLiteral("2025-03-07_14-05-09.csv")));
    // 14:05:09.000 plus 1123 ms gives 14:05:10.123 in the first row. The file name keeps the time
    // of the open.
    clock.now = clock.now.addMSecs(1123);
    QVERIFY(recorder.writeRow(recorder.sample(hub.tags, &hub.devices, kHub)));
    clock.now = clock.now.addMSecs(1000);
    hub.tags.setMeasurement(kHub, QStringLiteral("CH1"), -0.0126, 1.5, 0.0, 0.0);
    QVERIFY(recorder.writeRow(recorder.sample(hub.tags, &hub.devices, kHub)));
    QCOMPARE(recorder.rowsWritten(), 2);

    // CH2 was never given a measurement, yet it is written as 0.000 and not left empty. In the
    // second row -0.0126 * 1.5 = -0.0189 becomes -0.019.
    const QByteArray expected = QStringLiteral(
        "时间, CH1_电压V, CH1_电流A, CH1_功率W, CH1_数据, CH2_电压V, CH2_电流A, CH2_功率W, CH2_数据\r\n"
        "2025-03-07 14:05:10.123, 5.013, 0.250, 1.255, 开, 0.000, 0.000, 0.000, 关\r\n"
        "2025-03-07 14:05:11.123, -0.013, 1.500, -0.019, 开, 0.000, 0.000, 0.000, 关\r\n").toUtf8();
    // UTF-8 without a byte-order mark; each line is in the file as soon as it
    // is written, before the recording ends.
    QCOMPARE(readAll(recorder.filePath()), expected);

    recorder.close();
    QVERIFY(!recorder.isOpen());
    // The path outlives close(), so a caller can still tell where the recording went.
    QCOMPARE(recorder.filePath(), dir.filePath(QStringLiteral("2025-03-07_14-05-09.csv")));
    QCOMPARE(readAll(recorder.filePath()), expected);
}

void TestCsvRecorder::channelFields_data()
{
    QTest::addColumn<bool>("measured");
    QTest::addColumn<double>("voltage");
    QTest::addColumn<double>("current");
    QTest::addColumn<bool>("dataLine");
    QTest::addColumn<QStringList>("fields");

    QTest::newRow("power from unrounded values")
        << true << 5.0126 << 0.2504 << true << QStringList{"5.013", "0.250", "1.255", "开"};
    QTest::newRow("zero") << true << 0.0 << 0.0 << false << QStringList{"0.000", "0.000", "0.000", "关"};
    QTest::newRow("no grouping") << true << 12345.6789 << 1.0 << false
                                 << QStringList{"12345.679", "1.000", "12345.679", "关"};
    QTest::newRow("negative current") << true << 5.0 << -0.125 << true
                                      << QStringList{"5.000", "-0.125", "-0.625", "开"};
    // Without a measurement the three numbers are empty even though values are passed in, but the
    // data line state is still written.
    QTest::newRow("offline") << false << 5.0 << 0.5 << true << QStringList{"", "", "", "开"};
}

void TestCsvRecorder::channelFields()
{
    QFETCH(bool, measured);
    QFETCH(double, voltage);
    QFETCH(double, current);
    QFETCH(bool, dataLine);
    QFETCH(QStringList, fields);
    // Whatever the interface language, the numbers use "." and the words stay Chinese.
    const QLocale saved;
    // German formatting would turn 5.013 into 5,013, and that comma would split the field in two.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QStringList got = CsvRecorder::channelFields({measured, voltage, current, dataLine});
    // Restored before the comparison, because a failing QCOMPARE returns from the function at once
    // and would leave the German default to later tests.
    QLocale::setDefault(saved);
    QCOMPARE(got, fields);
}

void TestCsvRecorder::fileNamesCountUpWithinOneSecond()
{
    QTemporaryDir dir;
    ManualClock clock;
    CsvRecorder recorder(clock.function());
    QStringList names;
    // The clock stands still, so each open finds the names of the earlier rounds taken and moves
    // on to the next suffix.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(recorder.open(dir.path(), 4), CsvRecorder::OpenResult::Opened);
        names << QFileInfo(recorder.filePath()).fileName();
        recorder.close();
    }
    QCOMPARE(names, (QStringList{"2025-03-07_14-05-09.csv", "2025-03-07_14-05-09_1.csv",
                                 "2025-03-07_14-05-09_2.csv"}));
    // A new file each time: the first is never appended to.
    QCOMPARE(readAll(dir.filePath(names.first())).count('\n'), 1);
}

void TestCsvRecorder::eachNameTryReadsTheClockAgain()
{
    QTemporaryDir dir;
    QFile taken(dir.filePath(QStringLiteral("2025-03-07_14-05-09.csv")));
    QVERIFY(taken.open(QIODevice::WriteOnly));
    taken.close();
    // The clock passes into the next second between the two tries.
    QList<QDateTime> times{QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9, 999)),
                           QDateTime(QDate(2025, 3, 7), QTime(14, 5, 10, 1))};
    // The last time is kept and repeated, so further reads never empty the list.
    CsvRecorder recorder([&times] { return times.size() > 1 ? times.takeFirst() : times.first(); });
    QCOMPARE(recorder.open(dir.path(), 1), CsvRecorder::OpenResult::Opened);
    // The first try, at 14:05:09.999, hits the taken name. The second uses the new second but
    // keeps its counter, hence 14-05-10 with _1.
    QCOMPARE(QFileInfo(recorder.filePath()).fileName(), QStringLiteral("2025-03-07_14-05-10_1.csv"));
}

void TestCsvRecorder::rowsKeepTheHeadersChannelCount_data()
{
    QTest::addColumn<int>("listedNow");
    QTest::newRow("hub lists fewer channels") << 2;
    QTest::newRow("hub lists more channels") << 6;
    QTest::newRow("hub lists none") << 0;
}

void TestCsvRecorder::rowsKeepTheHeadersChannelCount()
{
    QFETCH(int, listedNow);
    QTemporaryDir dir;
    Hub hub(4);
    // Currents of 0.1 to 0.4 differ from the 0.5 set later, so an old value left in a row would be
    // noticed.
    for (int n = 1; n <= 4; ++n)
        hub.tags.setMeasurement(kHub, QStringLiteral("CH%1").arg(n), 5.0, 0.1 * n, 0.0, 0.0);
    CsvRecorder recorder;
    QCOMPARE(recorder.open(dir.path(), 4), CsvRecorder::OpenResult::Opened);

    // The hub comes back with another channel count during the recording.
    Device changed = makeDevice(listedNow);
    hub.devices.replaceDeviceConfig(changed);
    hub.tags.setChannels(kHub, ChannelTag::defaultChannels(listedNow));
    for (int n = 1; n <= listedNow; ++n)
        hub.tags.setMeasurement(kHub, QStringLiteral("CH%1").arg(n), 5.0, 0.5, 0.0, 0.0);
    const CsvRecorder::Row row = recorder.sample(hub.tags, &hub.devices, kHub);
    // Four channels with four fields each, whatever the hub lists now. The time is not among the
    // fields.
    QCOMPARE(row.fields.size(), 16);
    for (int n = 1; n <= 4; ++n) {
        // Channel 3, for example, has the fields at index 8 to 11. With two channels listed it
        // must read zeros, not its earlier 0.3 A.
        const QStringList group = row.fields.mid(4 * (n - 1), 4);
        if (n <= listedNow)
            QCOMPARE(group, (QStringList{"5.000", "0.500", "2.500", "关"}));
        else
            QCOMPARE(group, (QStringList{"0.000", "0.000", "0.000", "关"}));
    }
    QVERIFY(recorder.writeRow(row));
    const QList<QByteArray> lines = readAll(recorder.filePath()).split('\n');
    // Header and row both come to 17 columns, the time and 16 fields.
    QCOMPARE(lines.at(0).split(',').size(), lines.at(1).split(',').size());
}

void TestCsvRecorder::deviceWithoutCurrentValuesLeavesNumbersEmpty_data()
{
    QTest::addColumn<QString>("why");
    // The link is lost.
    QTest::newRow("offline") << "offline";
    // Regression: a hub that stopped answering while its port stayed open
    // (a firmware hang) stayed online, and every row repeated its last values.
    QTest::newRow("not answering") << "stale";
    // Regression: while switches kept a hub's line busy no poll went out,
    // and every row repeated its last values as measured.
    QTest::newRow("not refreshed") << "not refreshed";
}

void TestCsvRecorder::deviceWithoutCurrentValuesLeavesNumbersEmpty()
{
    QFETCH(QString, why);
    QTemporaryDir dir;
    ManualClock clock;
    Hub hub(2);
    hub.tags.setMeasurement(kHub, QStringLiteral("CH1"), 5.0, 0.5, 2.5, 0.0);
    hub.tags.applyPowerState(kHub, QStringLiteral("CH1"), true);
    hub.tags.applyDataLineState(kHub, QStringLiteral("CH1"), true);
    CsvRecorder recorder(clock.function());
    QCOMPARE(recorder.open(dir.path(), 2), CsvRecorder::OpenResult::Opened);
    QVERIFY(recorder.writeRow(recorder.sample(hub.tags, &hub.devices, kHub)));

    // The model still holds the last values.
    const auto withoutCurrentValues = [&](bool without) {
        // The table's text picks the switch to flip. Any text other than the first two falls
        // through to the last branch.
        if (why == QLatin1String("offline"))
            hub.devices.setOnline(kHub, !without);
        else if (why == QLatin1String("stale"))
            hub.tags.setMeasurementsStale(kHub, without);
        else
            hub.tags.setMeasurementsNotRefreshed(kHub, without);
    };
    withoutCurrentValues(true);
    clock.now = clock.now.addSecs(1);
    QVERIFY(recorder.writeRow(recorder.sample(hub.tags, &hub.devices, kHub)));
    // No new measurement is set, so the third row shows that the old values were only held back,
    // not cleared.
    withoutCurrentValues(false);
    clock.now = clock.now.addSecs(1);
    QVERIFY(recorder.writeRow(recorder.sample(hub.tags, &hub.devices, kHub)));

    // Splitting at '\n' leaves the '\r' on each line, so the expected texts end with it. Index 0
    // is the header.
    const QList<QByteArray> lines = readAll(recorder.filePath()).split('\n');
    const QString measured = QStringLiteral(", 5.000, 0.500, 2.500, 开, 0.000, 0.000, 0.000, 关\r");
    QCOMPARE(QString::fromUtf8(lines.at(1)), QStringLiteral("2025-03-07 14:05:09.000") + measured);
    QCOMPARE(QString::fromUtf8(lines.at(2)), QStringLiteral("2025-03-07 14:05:10.000, , , , 开, , , , 关\r"));
    QCOMPARE(QString::fromUtf8(lines.at(3)), QStringLiteral("2025-03-07 14:05:11.000") + measured);
    QCOMPARE(recorder.rowsWritten(), 3);
}

void TestCsvRecorder::folderOrFileThatCannotBeMadeFailsTheOpen()
{
    QTemporaryDir dir;
    // A plain file stands where a parent folder would be needed, so the folder cannot be created.
    QFile blocker(dir.filePath(QStringLiteral("plain-file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    CsvRecorder recorder;
    QCOMPARE(recorder.open(dir.filePath(QStringLiteral("plain-file/logs")), 4),
             CsvRecorder::OpenResult::FolderNotCreated);
    QVERIFY(!recorder.isOpen());

    // A folder where the file will be created (created with its parents).
    QCOMPARE(recorder.open(dir.filePath(QStringLiteral("a/b/logs")), 4), CsvRecorder::OpenResult::Opened);
    QVERIFY(QFileInfo(recorder.filePath()).isFile());
    recorder.close();

#ifdef Q_OS_LINUX
    // A folder that exists but takes no files, even for root.
    QCOMPARE(recorder.open(QStringLiteral("/proc"), 4), CsvRecorder::OpenResult::FileNotOpened);
    // The failed open also clears the path of the recording made just before with the same
    // recorder.
    QVERIFY(recorder.filePath().isEmpty());
    QVERIFY(!recorder.writeRow({QStringLiteral("t"), {}}));
#endif
}

#ifdef Q_OS_UNIX
void TestCsvRecorder::failedWriteKeepsOnlyWholeRows()
{
    QTemporaryDir dir;
    ManualClock clock;
    Hub hub(4);
    CsvRecorder recorder(clock.function());
    QCOMPARE(recorder.open(dir.path(), 4), CsvRecorder::OpenResult::Opened);
    for (int i = 0; i < 2; ++i)
        QVERIFY(recorder.writeRow(recorder.sample(hub.tags, &hub.devices, kHub)));
    const QByteArray before = readAll(recorder.filePath());

    {
        // Room for half a row more: the third row is cut off part-way.
        FileSizeLimit limit(before.size() + 30);
        QVERIFY(limit.isActive());
        QVERIFY(!recorder.writeRow(recorder.sample(hub.tags, &hub.devices, kHub)));
        // One failed write ends the recording, so the next writeRow() is refused as well.
        QVERIFY(!recorder.isOpen());
        QVERIFY(!recorder.writeRow(recorder.sample(hub.tags, &hub.devices, kHub)));
    }
    QCOMPARE(recorder.rowsWritten(), 2);
    // The cut-off part has been removed from the file, and the path is still known after the
    // failure.
    QCOMPARE(readAll(recorder.filePath()), before);
    QVERIFY(before.endsWith("\r\n"));
}

void TestCsvRecorder::headerThatDoesNotFitFailsTheOpen()
{
    QTemporaryDir dir;
    ManualClock clock;
    CsvRecorder recorder(clock.function());
    {
        // Ten bytes end inside the header: the first column name and its separator already take
        // eight in UTF-8.
        FileSizeLimit limit(10);
        QVERIFY(limit.isActive());
        QCOMPARE(recorder.open(dir.path(), 4), CsvRecorder::OpenResult::HeaderNotWritten);
    }
    QVERIFY(!recorder.isOpen());
    // A failed open leaves no file behind, not even one with part of a header.
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}
#endif

// Runs with a QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCsvRecorder)
#include "tst_csvrecorder.moc"
