// The recording page inside the main window, over an emulated 4-channel hub on
// a pseudo-terminal: the toolbar's recording switch starts and stops it and
// follows what the page reports; the file holds what the hub measured; a
// device change, an unplug and a full disk end the recording with the rows
// that reached the file.
#include "DeviceManager.h"
#include "EmulatedHubFixture.h"
#include "FileSizeLimit.h"
#include "LogPage.h"
#include "LogSettingsDialog.h"
#include "MainWindow.h"
#include "ProgramStartupChoices.h"
#include "ShellTestSupport.h"
#include "SwitchToggle.h"
#include "TagDatabase.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <algorithm>

namespace {

// The upper bound of each wait on the hub, not a fixed delay: QTRY_VERIFY_WITH_TIMEOUT goes on as
// soon as its condition holds, so only a failing test takes the full 15 seconds.
constexpr int kWaitMs = 15000;

HubConfig fourChannelHub()
{
    // The expected CSV rows below are built on these values. Channel index 0 holds 5013 and 250
    // and is written as 5.013 V, 0.250 A and 1.253 W; index 1 holds 12000 and 1500 and gives
    // 12.000, 1.500 and 18.000. Only index 0 has its data line on, so CH1 reads 开 and the others
    // 关. Changing a number here means changing the row patterns too.
    HubConfig config;
    config.channelCount = 4;
    config.serialNumber = QStringLiteral("EMU-LOG-01");
    config.power[0] = true;
    config.dataLine[0] = true;
    config.power[1] = true;
    config.channels[0] = HubChannelValues{5013, 250};
    config.channels[1] = HubChannelValues{12000, 1500};
    return config;
}

QByteArray readAll(const QString &path)
{
    // Opened without text mode, so the CR LF pairs reach the checks unchanged. A file that cannot
    // be opened gives an empty array, the same as an empty file.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Records and fields the way an RFC 4180 reader splits them: records end at
// CR LF, fields at commas, double quotes group (none are expected here).
QList<QStringList> parseCsv(const QString &text)
{
    // Fields are kept exactly as they stand, including the space that follows each comma in the
    // recorded files: "a, b" gives "a" and " b". Callers trim before they compare.
    QList<QStringList> records;
    QStringList fields;
    QString field;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            // Inside quotes a doubled quote stands for one: "x""y" in quotes becomes x"y. The
            // second quote is skipped, otherwise it would be taken for the closing one.
            if (c == QLatin1Char('"') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            // The quote itself is not kept. Until the closing one, commas and line ends are
            // ordinary characters of the field.
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            fields << field;
            field.clear();
        } else if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) {
            // The last field of a record has no comma after it, so it is added here before the
            // record is closed. The LF is skipped below, or it would begin the next record's first
            // field. A CR without an LF stays in the field.
            fields << field;
            records << fields;
            fields.clear();
            field.clear();
            ++i;
        } else {
            field += c;
        }
    }
    // Text that ends without CR LF still gives its last record. After a final CR LF both are empty
    // and no extra record appears, so a header and three rows give four records.
    if (!field.isEmpty() || !fields.isEmpty())
        records << (fields << field);
    return records;
}

} // namespace

// Each test gets a new hub and a new window from init() and drives them through the toolbar
// switch, then compares the page's row count and feedback texts with the file on disk. Files and
// settings lie below one folder for the whole run, so each test records into a subfolder of its
// own. The page and the switch belong to the window; their pointers are good only until cleanup()
// deletes it.
class MainWindowRecordingTest : public QObject, public EmulatedHubFixture
{
    Q_OBJECT

public:
    // QTEST_MAIN calls this before it creates the application object, for choices that have to be
    // made by then.
    static void initMain() { makeProgramStartupChoices(); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void refusedStartPutsTheSwitchBackToOff();
    void recordsWhatTheHubMeasures();
    void threeStartsWithinOneSecond();
    void deviceChangeStopsTheRecording();
    void unplugStopsAndOfflineRowsStayEmpty();
    void silentHubLeavesTheNumbersEmpty();
    void readingsNotRefreshedLeaveTheNumbersEmpty();
    void channelCountChangeKeepsTheRowWidth();
    void fullDiskStopsWithTheRowsSaved();
    void previewFollowsAgainAfterAnotherPage_data();
    void previewFollowsAgainAfterAnotherPage();

private:
    // Gives the key under which the hub is registered, which the tests use for devices and tags
    // alike. It is empty when no hub was found in time, so callers check it first.
    QString waitForHub() const { return waitForDevice(m_window->devices(), kWaitMs); }
    void waitForMeasurements(const QString &key);
    // Sets the interval (and the folder, when given) through the settings dialog.
    void configure(const QString &interval, const QString &folder = QString());
    QString feedbackTitle() const;

    // Its clock is handed to every window made in init(). As a member of the test object it
    // outlives them all. Moving it on ages the readings without a real wait.
    MovableHubClock m_hubClock;
    MainWindow *m_window = nullptr;
    LogPage *m_page = nullptr;
    SwitchToggle *m_switch = nullptr;
};

void MainWindowRecordingTest::initTestCase()
{
    // The settings have to be redirected before any window is made, so that the tests neither read
    // nor change the user's own.
    QVERIFY(m_dir.isValid());
    isolateSettings(m_dir);
}

void MainWindowRecordingTest::init()
{
    // The redirected settings are shared by all tests of the run. They are cleared before the
    // window is made, so that no test starts with what an earlier one left.
    QSettings(QStringLiteral("HalvoUSBHub"), QStringLiteral("LogPage")).clear();
    QString error;
    QVERIFY2(openHub(fourChannelHub(), &error), qPrintable(error));
    // The hub is opened first, so its port exists when the window starts on it. The window is not
    // shown; only the preview test needs that.
    m_window = new MainWindow(optionsWithPort(m_port), nullptr, m_hubClock.clock());
    m_page = m_window->findChild<LogPage *>();
    m_switch = m_window->findChild<SwitchToggle *>(QStringLiteral("recordToggle"));
    QVERIFY(m_page);
    QVERIFY(m_switch);
    // The switch can be used before any hub is known; the first check of the refused start depends
    // on this.
    QVERIFY(m_switch->isEnabled());
}

void MainWindowRecordingTest::cleanup()
{
    // The window goes before the hub, so it does not see the hub vanish while it is being taken
    // down. The page goes with it, hence the cleared pointer.
    delete m_window;
    m_window = nullptr;
    m_page = nullptr;
    closeHub();
}

void MainWindowRecordingTest::waitForMeasurements(const QString &key)
{
    // A batch that comes from now on: the model keeps a hub's values while
    // it is away, so they alone do not tell that it answers again.
    QSignalSpy batches(m_window, &MainWindow::sampleTickArrived);
    // The spy holds one argument list for each signal, and the first argument is the hub's key.
    // Batches of other hubs do not count.
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(batches.cbegin(), batches.cend(),
                                         [&](const QList<QVariant> &batch) { return batch.at(0).toString() == key; }),
                             kWaitMs);
    // CH2 is set to 1.5 A, so a value above 1.4 shows that the hub's own number has arrived and
    // not a zero. The data line of the first channel is awaited as well, since the rows are
    // expected to say 开 for CH1. With no channels yet, value(0) gives a default tag instead of
    // failing.
    QTRY_VERIFY_WITH_TIMEOUT(m_window->tags()->value(key, QStringLiteral("CH2"), QStringLiteral("current")) > 1.4
                                 && m_window->tags()->channels(key).value(0).dataLine,
                             kWaitMs);
}

void MainWindowRecordingTest::configure(const QString &interval, const QString &folder)
{
    // The runner takes the place of showing the dialog: it fills the dialog in and accepts it. It
    // captures copies because the page keeps it after configure() has returned.
    m_page->setSettingsDialogRunner([interval, folder](LogSettingsDialog &dialog) {
        dialog.findChild<QComboBox *>()->setEditText(interval);
        if (!folder.isEmpty()) {
            // Answers for the folder dialog, and has to be set before the button below is clicked.
            dialog.setFolderChooser([folder](QWidget *, const QString &, const QString &) { return folder; });
            for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
                if (button->text() == QStringLiteral("选择目录…"))
                    button->click();
            }
        }
        dialog.accept();
        return dialog.result();
    });
    // Called by name, and in the same thread, so it runs at once: the new interval and folder are
    // in force when configure() returns.
    QMetaObject::invokeMethod(m_page, "openSettings");
}

QString MainWindowRecordingTest::feedbackTitle() const
{
    // The text can be read even while the feedback bar is hidden. Tests that care whether the
    // message is showing check the bar itself.
    return m_page->findChild<QLabel *>(QStringLiteral("feedbackTitle"))->text();
}

void MainWindowRecordingTest::refusedStartPutsTheSwitchBackToOff()
{
    // Before any hub is known there is nothing to record.
    m_switch->click();
    // The click came without waitForHub(), so no hub was registered yet. Waiting first would take
    // away the reason for the refusal.
    QVERIFY(!m_switch->isChecked());
    QVERIFY(!m_page->isRecording());
    QCOMPARE(feedbackTitle(), QStringLiteral("无法开始记录"));

    // A folder that takes no files.
    QVERIFY(!waitForHub().isEmpty());
#ifdef Q_OS_LINUX
    // On Linux /proc takes no new files, not even from root, so the refusal does not depend on who
    // runs the test.
    configure(QStringLiteral("1000"), QStringLiteral("/proc"));
    m_switch->click();
    QVERIFY(!m_switch->isChecked());
    QVERIFY(!m_page->isRecording());
    QCOMPARE(feedbackTitle(), QStringLiteral("无法创建 CSV 文件"));
#endif

    // A writable one: the switch stays on, and off again ends the recording.
    configure(QStringLiteral("1000"), m_dir.filePath(QStringLiteral("rec-refused")));
    // Works after two refusals in the same window, which shows that a refused start leaves nothing
    // behind that blocks the next.
    m_switch->click();
    QVERIFY(m_switch->isChecked());
    QVERIFY(m_page->isRecording());
    m_switch->click();
    QVERIFY(!m_page->isRecording());
    // The path stays known after the recording has ended, and later tests read their files through
    // it.
    QVERIFY(QFileInfo(m_page->lastFilePath()).isFile());
}

void MainWindowRecordingTest::recordsWhatTheHubMeasures()
{
    const QString key = waitForHub();
    QVERIFY(!key.isEmpty());
    waitForMeasurements(key);
    const QString folder = m_dir.filePath(QStringLiteral("rec-measured"));
    // Typed with its unit; the check below shows that the text is read as the number 100.
    configure(QStringLiteral("100 ms"), folder);
    QCOMPARE(m_page->intervalMs(), 100);

    m_switch->click();
    QVERIFY(m_page->isRecording());
    QTRY_VERIFY_WITH_TIMEOUT(m_page->rowsWritten() >= 3, kWaitMs);
    m_switch->click();
    QVERIFY(!m_page->isRecording());
    // Read after the stop, when no further row can be added, so it can be compared with the file.
    const int rows = m_page->rowsWritten();

    const QString file = m_page->lastFilePath();
    QCOMPARE(QFileInfo(file).absolutePath(), folder);
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.csv$"))
                .match(QFileInfo(file).fileName())
                .hasMatch());
    const QByteArray bytes = readAll(file);
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
    const QList<QByteArray> lines = bytes.split('\n');
    // Splitting leaves an empty piece after the last LF: three rows give the header, three rows
    // and that piece, five in all.
    QCOMPARE(lines.size(), rows + 2); // header, rows, and nothing after the last CR LF
    QVERIFY(lines.last().isEmpty());
    QCOMPARE(QString::fromUtf8(lines.at(0)),
             QStringLiteral("时间, CH1_电压V, CH1_电流A, CH1_功率W, CH1_数据, CH2_电压V, CH2_电流A, CH2_功率W, CH2_数据, "
                            "CH3_电压V, CH3_电流A, CH3_功率W, CH3_数据, CH4_电压V, CH4_电流A, CH4_功率W, CH4_数据\r"));
    // Every row must match because measurements were awaited before the start. The power is
    // voltage times current to three decimals: 5.013 x 0.250 = 1.25325, written as 1.253. CH3 and
    // CH4 were given no values and read zero.
    const QRegularExpression row(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}, 5\\.013, 0\\.250, 1\\.253, 开, "
        "12\\.000, 1\\.500, 18\\.000, 关, 0\\.000, 0\\.000, 0\\.000, 关, 0\\.000, 0\\.000, 0\\.000, 关\\r$"));
    for (int i = 1; i <= rows; ++i)
        QVERIFY2(row.match(QString::fromUtf8(lines.at(i))).hasMatch(), lines.at(i).constData());

    // A CSV reader sees one table of 17 columns.
    const QList<QStringList> records = parseCsv(QString::fromUtf8(bytes));
    QCOMPARE(records.size(), rows + 1);
    // One column for the time and four for each of the four channels: 1 + 4 x 4 = 17.
    for (const QStringList &record : records)
        QCOMPARE(record.size(), 17);
    // Record 1 is the first row; its fields 3 and 4 are the power and the data line of CH1.
    // Trimming removes the space after the comma.
    QCOMPARE(records.at(1).at(3).trimmed().toDouble(), 1.253);
    QCOMPARE(records.at(1).at(4).trimmed(), QStringLiteral("开"));
}

void MainWindowRecordingTest::threeStartsWithinOneSecond()
{
    QVERIFY(!waitForHub().isEmpty());
    const QString folder = m_dir.filePath(QStringLiteral("rec-same-second"));
    configure(QStringLiteral("1000"), folder);
    // The clock stands still, so all three starts ask for the same file name,
    // 2025-03-07_14-05-09.csv. The later ones must get _1 and _2 instead of writing over the
    // first.
    m_page->setClock([] { return QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9, 250)); });
    for (int i = 0; i < 3; ++i) {
        m_switch->click();
        QVERIFY(m_switch->isChecked());
        m_switch->click();
        QVERIFY(!m_switch->isChecked());
    }
    QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name),
             (QStringList{"2025-03-07_14-05-09.csv", "2025-03-07_14-05-09_1.csv",
                          "2025-03-07_14-05-09_2.csv"}));
    // The newest recording comes first in the list.
    QCOMPARE(m_page->recentFiles().first(), QDir(folder).filePath(QStringLiteral("2025-03-07_14-05-09_2.csv")));
}

void MainWindowRecordingTest::deviceChangeStopsTheRecording()
{
    const QString key = waitForHub();
    QVERIFY(!key.isEmpty());
    configure(QStringLiteral("100"), m_dir.filePath(QStringLiteral("rec-device-change")));
    m_switch->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_page->rowsWritten() >= 2, kWaitMs);

    // Another hub becomes the current device.
    Device other;
    // This entry exists only in the registry, with no hub behind it. That is enough, since the
    // recording has to end on the change of the current device alone.
    other.id = QStringLiteral("10.0.0.9:5000");
    other.channelCount = 2;
    other.supportsMeasurement = true;
    QVERIFY(m_window->devices()->addDevice(other));
    m_window->setCurrentDevice(other.id);
    // Checked without a wait: the recording has ended by the time setCurrentDevice() returns.
    QVERIFY(!m_page->isRecording());
    QVERIFY(!m_switch->isChecked());
    const int saved = m_page->rowsWritten();
    QCOMPARE(feedbackTitle(), QStringLiteral("设备已切换，记录已停止"));
    QCOMPARE(m_page->findChild<QLabel *>(QStringLiteral("feedbackBody"))->text(),
             QStringLiteral("已保存 %1 条到 %2。预览已按新设备的通道结构重建。")
                 .arg(saved)
                 .arg(QDir::toNativeSeparators(m_page->lastFilePath())));
    // One LF for each saved row and one for the header. The number in the message is thus the
    // number of rows really in the file.
    QCOMPARE(readAll(m_page->lastFilePath()).count('\n'), saved + 1);
}

void MainWindowRecordingTest::unplugStopsAndOfflineRowsStayEmpty()
{
    const QString key = waitForHub();
    QVERIFY(!key.isEmpty());
    waitForMeasurements(key);
    configure(QStringLiteral("100"), m_dir.filePath(QStringLiteral("rec-unplug")));
    m_switch->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_page->rowsWritten() >= 2, kWaitMs);

    // Nothing below reopens the port, yet the test later waits for the hub to be back. The second
    // recording must start and write its first rows within the gap, which at 100 ms a row is long
    // enough.
    m_hub->dropLink(HubLink::Serial, 4000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_page->isRecording(), kWaitMs);
    QVERIFY(!m_switch->isChecked());
    QCOMPARE(feedbackTitle(), QStringLiteral("设备已断开，记录已停止"));
    const QString first = m_page->lastFilePath();
    QCOMPARE(readAll(first).count('\n'), m_page->rowsWritten() + 1);

    // Recording the hub while it is gone: rows go on, without numbers.
    QVERIFY(!m_window->devices()->findDevice(key)->online);
    m_page->setClock([] { return QDateTime::currentDateTime().addSecs(3600); }); // a new file name
    m_switch->click();
    QVERIFY(m_page->isRecording());
    QTRY_VERIFY_WITH_TIMEOUT(m_page->rowsWritten() >= 2, kWaitMs);
    // Once the hub is back, the numbers return.
    QTRY_VERIFY_WITH_TIMEOUT(m_window->devices()->findDevice(key)->online, kWaitMs);
    waitForMeasurements(key);
    // Counted only after new measurements came in. The three rows awaited next are therefore
    // written with numbers, and the last row can be checked for them.
    const int offlineRows = m_page->rowsWritten();
    QTRY_VERIFY_WITH_TIMEOUT(m_page->rowsWritten() >= offlineRows + 3, kWaitMs);
    m_switch->click();

    const QList<QByteArray> lines = readAll(m_page->lastFilePath()).split('\n');
    QVERIFY(m_page->lastFilePath() != first);
    // Only voltage, current and power are left empty. The data line keeps its last known state, so
    // CH1 still says 开, and the commas stay, so the columns do not shift.
    const QString empty = QStringLiteral(", , , , 开, , , , 关, , , , 关, , , , 关\r");
    QVERIFY2(QString::fromUtf8(lines.at(1)).endsWith(empty), lines.at(1).constData());
    QVERIFY2(QString::fromUtf8(lines.at(m_page->rowsWritten())).endsWith(
                 QStringLiteral(", 5.013, 0.250, 1.253, 开, 12.000, 1.500, 18.000, 关, 0.000, 0.000, 0.000, 关, 0.000, 0.000, 0.000, 关\r")),
             lines.at(m_page->rowsWritten()).constData());
    // Leaves out the empty piece after the last LF, which has no columns.
    for (const QByteArray &line : lines.mid(0, lines.size() - 1))
        QCOMPARE(line.split(',').size(), 17);
}

void MainWindowRecordingTest::silentHubLeavesTheNumbersEmpty()
{
    // Regression: a hub that stopped answering while its port stayed open (a
    // firmware hang) stayed online, and every row repeated its last values
    // as if they were new, with no sign of trouble.
    const QString key = waitForHub();
    QVERIFY(!key.isEmpty());
    waitForMeasurements(key);
    configure(QStringLiteral("100"), m_dir.filePath(QStringLiteral("rec-silent")));
    m_switch->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_page->rowsWritten() >= 2, kWaitMs);

    m_hub->setSilent(true);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->tags()->measurementsStale(key), kWaitMs);
    // This is what sets a silent hub apart from an unplugged one: it stays online, and the
    // recording goes on.
    QVERIFY(m_window->devices()->findDevice(key)->online);
    QCOMPARE(feedbackTitle(), QStringLiteral("设备无响应"));
    const int silentFrom = m_page->rowsWritten();
    QTRY_VERIFY_WITH_TIMEOUT(m_page->rowsWritten() >= silentFrom + 3, kWaitMs);

    // The first answered poll brings the values back and clears the message.
    m_hub->setSilent(false);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->tags()->measurementsStale(key), kWaitMs);
    // isHidden() rather than !isVisible(): the window is never shown in this test, so isVisible()
    // would be false even with the message up.
    QVERIFY(m_page->findChild<QFrame *>(QStringLiteral("feedbackBar"))->isHidden());
    const int answeredFrom = m_page->rowsWritten();
    QTRY_VERIFY_WITH_TIMEOUT(m_page->rowsWritten() >= answeredFrom + 2, kWaitMs);
    m_switch->click();
    QVERIFY(m_log->contains(QStringLiteral("[采集] 设备未应答测量轮询，测量值已过期 设备= %1").arg(key)));
    QVERIFY(m_log->contains(QStringLiteral("[采集] 设备恢复应答测量轮询 设备= %1").arg(key)));

    const QList<QByteArray> lines = readAll(m_page->lastFilePath()).split('\n');
    const QString measured = QStringLiteral(
        ", 5.013, 0.250, 1.253, 开, 12.000, 1.500, 18.000, 关, 0.000, 0.000, 0.000, 关, 0.000, 0.000, 0.000, 关\r");
    const QString empty = QStringLiteral(", , , , 开, , , , 关, , , , 关, , , , 关\r");
    for (int row = silentFrom + 1; row <= silentFrom + 3; ++row)
        QVERIFY2(QString::fromUtf8(lines.at(row)).endsWith(empty), lines.at(row).constData());
    // From the first row after the recovery to the very last, none may lack its numbers.
    for (int row = answeredFrom + 1; row <= m_page->rowsWritten(); ++row)
        QVERIFY2(QString::fromUtf8(lines.at(row)).endsWith(measured), lines.at(row).constData());
    for (const QByteArray &line : lines.mid(0, lines.size() - 1))
        QCOMPARE(line.split(',').size(), 17);
}

void MainWindowRecordingTest::readingsNotRefreshedLeaveTheNumbersEmpty()
{
    // Regression: while switches kept the hub's line busy no measurement was
    // read for many seconds, and every row gave the last values as measured.
    // Now the rows go on with their numbers empty once the values are older
    // than readings count as current, and nothing says the hub is silent.
    const QString key = waitForHub();
    QVERIFY(!key.isEmpty());
    waitForMeasurements(key);
    configure(QStringLiteral("100"), m_dir.filePath(QStringLiteral("rec-unrefreshed")));
    m_switch->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_page->rowsWritten() >= 2, kWaitMs);

    // The polls are held back before the clock moves. A poll answered after the move would make
    // the readings current again.
    QVERIFY(holdBackPolls(*m_hub, *m_window->hub(), kWaitMs));
    // One millisecond past the limit, the smallest step that makes the readings too old.
    m_hubClock.moveOn(HubCore::ReadingsCurrentMs + 1);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->tags()->measurementsNotRefreshed(key), kWaitMs);
    const int unrefreshedFrom = m_page->rowsWritten();
    QTRY_VERIFY_WITH_TIMEOUT(m_page->rowsWritten() >= unrefreshedFrom + 3, kWaitMs);
    // Neither message nor stale mark: the hub did not fail to answer, it was not asked. Only the
    // numbers in the rows are withheld.
    QVERIFY(m_page->findChild<QFrame *>(QStringLiteral("feedbackBar"))->isHidden());
    QVERIFY(!m_window->tags()->measurementsStale(key));

    letPollsGo(*m_window->hub());
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->tags()->measurementsNotRefreshed(key), kWaitMs);
    const int refreshedFrom = m_page->rowsWritten();
    QTRY_VERIFY_WITH_TIMEOUT(m_page->rowsWritten() >= refreshedFrom + 2, kWaitMs);
    m_switch->click();
    QVERIFY(m_page->findChild<QFrame *>(QStringLiteral("feedbackBar"))->isHidden());

    const QList<QByteArray> lines = readAll(m_page->lastFilePath()).split('\n');
    const QString measured = QStringLiteral(
        ", 5.013, 0.250, 1.253, 开, 12.000, 1.500, 18.000, 关, 0.000, 0.000, 0.000, 关, 0.000, 0.000, 0.000, 关\r");
    const QString empty = QStringLiteral(", , , , 开, , , , 关, , , , 关, , , , 关\r");
    // The same row arithmetic as for the silent hub: rows counted before the wait are left out,
    // since they may have been written with numbers.
    for (int row = unrefreshedFrom + 1; row <= unrefreshedFrom + 3; ++row)
        QVERIFY2(QString::fromUtf8(lines.at(row)).endsWith(empty), lines.at(row).constData());
    for (int row = refreshedFrom + 1; row <= m_page->rowsWritten(); ++row)
        QVERIFY2(QString::fromUtf8(lines.at(row)).endsWith(measured), lines.at(row).constData());
}

void MainWindowRecordingTest::channelCountChangeKeepsTheRowWidth()
{
    const QString key = waitForHub();
    QVERIFY(!key.isEmpty());
    configure(QStringLiteral("100"), m_dir.filePath(QStringLiteral("rec-channels")));
    m_switch->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_page->rowsWritten() >= 2, kWaitMs);

    // The hub is identified again, now with two channels (as the hub core
    // reports a re-identification).
    Device smaller = *m_window->devices()->findDevice(key);
    // Identity and channel list are changed one after the other, as both models have to agree on
    // two channels before the rows that count are written.
    smaller.channelCount = 2;
    QVERIFY(m_window->devices()->updateDeviceIdentity(smaller));
    QList<ChannelTag> two = m_window->tags()->channels(key).mid(0, 2);
    m_window->tags()->setChannels(key, two);
    const int before = m_page->rowsWritten();
    QTRY_VERIFY_WITH_TIMEOUT(m_page->rowsWritten() >= before + 2, kWaitMs);
    // Unlike a change of device, a new channel count does not end the recording. The file keeps
    // the 17 columns its header promised, although only two channels are left.
    QVERIFY(m_page->isRecording());
    m_switch->click();
    const QList<QByteArray> lines = readAll(m_page->lastFilePath()).split('\n');
    for (const QByteArray &line : lines.mid(0, lines.size() - 1))
        QCOMPARE(line.split(',').size(), 17);

    // The next recording has two channel groups.
    m_page->setClock([] { return QDateTime::currentDateTime().addSecs(7200); });
    m_switch->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_page->rowsWritten() >= 1, kWaitMs);
    m_switch->click();
    const QList<QByteArray> next = readAll(m_page->lastFilePath()).split('\n');
    // The new file takes its width from the hub as it is now: 1 + 2 x 4 = 9 columns, in the header
    // and in the row.
    QCOMPARE(next.at(0).split(',').size(), 9);
    QCOMPARE(next.at(1).split(',').size(), 9);
}

void MainWindowRecordingTest::fullDiskStopsWithTheRowsSaved()
{
#ifndef Q_OS_UNIX
    QSKIP("needs a file size limit");
#else
    QVERIFY(!waitForHub().isEmpty());
    const QDir folder(m_dir.filePath(QStringLiteral("rec-full")));
    configure(QStringLiteral("100"), folder.path());
    m_switch->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_page->rowsWritten() >= 3, kWaitMs);
    // The folder is used by this test alone, so its only file is the one being recorded. It is
    // found on disk while the recording still runs.
    const QString file = folder.absoluteFilePath(folder.entryList(QDir::Files).value(0));
    {
        // Room for about three rows more.
        FileSizeLimit limit(QFileInfo(file).size() + 300);
        // Without a working limit no write would fail, and the wait below would only run out.
        QVERIFY(limit.isActive());
        QTRY_VERIFY_WITH_TIMEOUT(!m_page->isRecording(), kWaitMs);
    }
    QVERIFY(!m_switch->isChecked());
    // Counts the rows that reached the file; the one whose write failed is not among them.
    const int saved = m_page->rowsWritten();
    const QByteArray bytes = readAll(file);
    // The limit is a number of bytes and need not fall at the end of a row. Whatever part of a row
    // was written must not remain: the file ends with a complete one.
    QVERIFY(bytes.endsWith("\r\n"));
    QCOMPARE(bytes.count('\n'), saved + 1);
    QCOMPARE(feedbackTitle(), QStringLiteral("写入失败，记录已停止"));
    QCOMPARE(m_page->findChild<QLabel *>(QStringLiteral("feedbackBody"))->text(),
             QStringLiteral("已保存 %1 条到 %2。磁盘可能已满或文件不可写，请检查后重新开始记录。")
                 .arg(saved)
                 .arg(QDir::toNativeSeparators(file)));
    QCOMPARE(m_page->findChild<QLabel *>(QStringLiteral("toastLabel"))->text(),
             QStringLiteral("已保存 %1 条").arg(saved));
#endif
}

void MainWindowRecordingTest::previewFollowsAgainAfterAnotherPage_data()
{
    QTest::addColumn<QString>("otherPage");
    // The page's name is both the label of the data row and the value handed to goToPage().
    for (const char *page : {"monitor", "devices", "about"})
        QTest::newRow(page) << QString::fromLatin1(page);
}

// Regression: back on the recording page after a look at another page, the
// preview stood short of the newest rows and no longer followed new ones (the
// window lays the returning page out twice, and the table's scroll range
// moved under its position).
void MainWindowRecordingTest::previewFollowsAgainAfterAnotherPage()
{
    QFETCH(QString, otherPage);
    QVERIFY(!waitForHub().isEmpty());
    configure(QStringLiteral("1000"), m_dir.filePath(QStringLiteral("rec-away")));
    // Scroll positions depend on a real layout, so here the window is given a fixed size and
    // shown.
    m_window->resize(1280, 820);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    m_window->goToPage(QStringLiteral("log"));
    // Rows as the page's timer writes them, with the event loop running between them.
    auto sample = [this](int count) {
        for (int i = 0; i < count; ++i) {
            // Called by name in place of waiting for the timer: 40 rows would take 40 seconds at
            // the interval of 1000 set above.
            QMetaObject::invokeMethod(m_page, "onSample");
            // Lets pending layout and scroll work run after each row, as it would between two
            // ticks of the timer.
            QCoreApplication::processEvents();
        }
    };
    m_switch->click();
    QVERIFY(m_page->isRecording());
    sample(40);
    auto *table = m_page->findChild<QTableWidget *>();
    QScrollBar *scroll = table->verticalScrollBar();
    // The preview follows before the page is left, so a failure further down comes from the change
    // of page.
    QCOMPARE(scroll->value(), scroll->maximum());

    m_window->goToPage(otherPage);
    // These rows arrive while the table is out of sight, so its scroll range grows without being
    // shown.
    sample(30);
    m_window->goToPage(QStringLiteral("log"));
    sample(2);
    QCOMPARE(scroll->value(), scroll->maximum());
    // The position alone could match a range that is out of date. The row at the lowest pixel of
    // the view must be the last one; rowAt() gives -1 where there is no row.
    QCOMPARE(table->rowAt(table->viewport()->height() - 1), table->rowCount() - 1);
    m_switch->click();
    QVERIFY(!m_page->isRecording());
}

QTEST_MAIN(MainWindowRecordingTest)
#include "tst_mainwindowrecording.moc"
