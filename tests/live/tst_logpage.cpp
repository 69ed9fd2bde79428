/*
 * Tests a recording page as a whole: starting, sampling, stopping, the CSV file written, the
 * stored settings and what the page shows. Rig sets up a temporary settings folder, a device
 * manager, a tag store and the page, and replaces the page's clock and URL opener. Tests start a
 * recording through a button or startRecording(), advance it with tick(), which moves the clock
 * and calls the sampling slot, then compare file lines, preview table and labels. The settings
 * dialog is run through a replaceable runner, so no modal loop blocks the test. Expected file
 * names and times follow from Rig's fixed start time.
 */
#include "DeviceManager.h"
#include "FileSizeLimit.h"
#include "LogPage.h"
#include "LogSettingsDialog.h"
#include "TagDatabase.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QToolButton>
#include <QTranslator>
#include <QUrl>

#include <memory>

namespace {

const QString kHub = QStringLiteral("/dev/ttyACM0");
const QString kOtherHub = QStringLiteral("/dev/ttyACM1");

// Channel count and measurement support are what the tests vary or need; the remaining fields keep
// their defaults.
Device makeDevice(const QString &id, int channels)
{
    Device device;
    device.id = id;
    device.channelCount = channels;
    device.supportsMeasurement = true;
    return device;
}

QSettings logSettings()
{
    // Returned as a fresh object without a copy, which QSettings does not allow. The location is
    // taken at construction, so a Rig must already have redirected the settings path. Objects on
    // the same settings within a process see each other's changes.
    return QSettings(QStringLiteral("HalvoUSBHub"), QStringLiteral("LogPage"));
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so to fileLines() a missing file looks like a
    // file without lines.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QByteArray> fileLines(const QString &path)
{
    QList<QByteArray> lines = readAll(path).split('\n');
    // Text ending in a newline splits into one extra empty piece, which is dropped. Splitting at
    // \n leaves the \r in place: "a\r\nb\r\n" gives "a\r" and "b\r".
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// A page over one 4-channel hub, with its settings and recordings in a folder
// of the test, a clock that moves only with the ticks, and the system's open
// actions recorded instead of run.
struct Rig
{
    // Members are destroyed in reverse order: the page goes first, while the device manager and
    // tag store it points to still exist, and the temporary folder goes last.
    QTemporaryDir dir;
    DeviceManager devices;
    TagDatabase tags;
    // Fixes the expected names and times: a recording started at once is named
    // 2025-03-07_14-05-09.csv, and its first tick is stamped 14:05:10.
    QDateTime now{QDate(2025, 3, 7), QTime(14, 5, 9)};
    QList<QUrl> opened;
    // What the replaced opener reports back to the page; the URL is recorded in either case.
    bool openSucceeds = true;
    std::unique_ptr<LogPage> page;

    explicit Rig(const QStringList &recent = {}, bool withDevice = true)
    {
        // setPath applies to the whole process and affects only QSettings objects made afterwards,
        // so both calls come before logSettings() and before the page is built.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
        QSettings settings = logSettings();
        settings.clear();
        // The settings have to be in place before the page is constructed, because it reads the
        // save folder and the recent files at that point.
        settings.setValue(QStringLiteral("saveDirectory"), folder());
        if (!recent.isEmpty())
            settings.setValue(QStringLiteral("recentFiles"), recent);
        settings.sync();
        if (withDevice) {
            devices.addDevice(makeDevice(kHub, 4));
            tags.setChannels(kHub, ChannelTag::defaultChannels(4));
        }
        page = std::make_unique<LogPage>(&devices, &tags, false);
        // Both lambdas hold this, so the page reads the current value of now and openSucceeds at
        // every call, and tests can change them midway.
        page->setClock([this] { return now; });
        page->setUrlOpener([this](const QUrl &url) {
            opened.append(url);
            return openSucceeds;
        });
        page->resize(1200, 800);
    }

    // The rig just names this folder; it does not exist until a recording is started.
    QString folder() const { return dir.filePath(QStringLiteral("recordings")); }

    // Sampling ticks, one clock second apart.
    void tick(int count = 1)
    {
        for (int i = 0; i < count; ++i) {
            // The clock moves before the sample, so the n-th tick is stamped n seconds after the
            // start time. The slot is invoked by name and runs directly, since page and test share
            // a thread: when tick() returns, its rows have been handled.
            now = now.addSecs(1);
            QMetaObject::invokeMethod(page.get(), "onSample");
        }
    }

    QString label(const char *name) const
    {
        // Takes the first label of that object name and dereferences it unchecked, so the name has
        // to exist in the page.
        return page->findChild<QLabel *>(QLatin1String(name))->text();
    }
    QStringList labels(const char *name) const
    {
        // The texts come in child order, which the tests index: sessionFact holds interval, folder
        // and row count, footerFact the preview count and the recording state.
        QStringList texts;
        for (QLabel *l : page->findChildren<QLabel *>(QLatin1String(name)))
            texts << l->text();
        return texts;
    }
    bool feedbackShown() const
    {
        // Many tests never show the page, and isVisible() would then be false for every child.
        // isHidden() tells whether the widget itself was hidden.
        return !page->findChild<QFrame *>(QStringLiteral("feedbackBar"))->isHidden();
    }
    QString feedbackIcon() const { return label("feedbackIcon"); }
    bool toastShown() const { return !page->findChild<QFrame *>(QStringLiteral("toast"))->isHidden(); }
    QAbstractButton *button(const QString &text) const
    {
        // Matches the exact text shown now. The record button's text changes between start and
        // stop, so it has to be looked up by its current wording.
        for (QAbstractButton *b : page->findChildren<QAbstractButton *>()) {
            if (b->text() == text)
                return b;
        }
        return nullptr;
    }
    // For 打开目录 the order matters to callers: index 0 is the button in the session strip, 1 the one
    // beside the recent files, 2 the footer link.
    QList<QAbstractButton *> buttons(const QString &text) const
    {
        QList<QAbstractButton *> found;
        for (QAbstractButton *b : page->findChildren<QAbstractButton *>()) {
            if (b->text() == text)
                found << b;
        }
        return found;
    }
    QList<QToolButton *> chips() const
    {
        return page->findChildren<QToolButton *>(QStringLiteral("recentChip"));
    }
    QTableWidget *table() const { return page->findChild<QTableWidget *>(); }
};

} // namespace

class TestLogPage : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs the slots in the order declared here and pairs a slot with the one carrying its
    // name plus _data.
    void startSampleStop();
    void refusedStarts_data();
    void refusedStarts();
    void startsWithinOneSecond();
    void recentFilesKeepFiveNewestFirst();
    void currentDeviceChange();
    void disconnectOfTheRecordingDeviceStops();
    void channelCountChangeKeepsTheRowWidth();
    void writeFailureStopsWithTheRowsSaved();
    void settingsDialog();
    void samplingKeepsToTheInterval_data();
    void samplingKeepsToTheInterval();
    void openActions();
    void previewKeepsFiveHundredRowsAndFollowsTheBottom();
    void previewFollowsAgainAfterAnotherPage_data();
    void previewFollowsAgainAfterAnotherPage();
    void countsUseGroupedDigits();
    void englishInterfaceKeepsTheFileChinese();
    void toastStaysInsideThePage();
    void englishSettingsDialogFitsItsFields();
    void recordButtonKeepsItsTextOnANarrowPage();
};

void TestLogPage::startSampleStop()
{
    Rig rig;
    // The unrounded values are multiplied: 5.0126 * 0.2504 = 1.25516 shows as 1.255, while the
    // rounded 5.013 * 0.250 would show as 1.253. The last two arguments are zero and do not supply
    // that figure.
    rig.tags.setMeasurement(kHub, QStringLiteral("CH1"), 5.0126, 0.2504, 0.0, 0.0);
    rig.tags.applyPowerState(kHub, QStringLiteral("CH1"), true);
    rig.tags.applyDataLineState(kHub, QStringLiteral("CH1"), true);
    rig.page->onCurrentDeviceChanged(kHub);
    QSignalSpy state(rig.page.get(), &LogPage::recordingStateChanged);

    QCOMPARE(rig.label("statusText"), QStringLiteral("待机"));
    QCOMPARE(rig.button(QStringLiteral("开始记录"))->objectName(), QStringLiteral("primaryButton"));
    QVERIFY(!rig.page->findChild<QWidget *>(QStringLiteral("emptyPanel"))->isHidden());
    rig.button(QStringLiteral("开始记录"))->click();
    QCOMPARE(state.size(), 1);
    QCOMPARE(state.at(0).at(0).toBool(), true);
    QVERIFY(rig.page->isRecording());
    const QString file = QDir(rig.folder()).filePath(QStringLiteral("2025-03-07_14-05-09.csv"));
    // The header line is written by the start itself, before any sample.
    QCOMPARE(fileLines(file).size(), 1);

    rig.tick(3);
    QCOMPARE(rig.label("statusText"), QStringLiteral("记录中"));
    QCOMPARE(rig.labels("sessionFact"),
             (QStringList{QStringLiteral("间隔 1,000 ms"),
                          QStringLiteral("目标目录 ") + QDir::toNativeSeparators(rig.folder()),
                          QStringLiteral("已写 3 条")}));
    QCOMPARE(rig.labels("footerFact"),
             (QStringList{QStringLiteral("预览 3/500 条"),
                          QStringLiteral("记录中 · 正在写入 2025-03-07_14-05-09.csv")}));
    QVERIFY(rig.page->findChild<QWidget *>(QStringLiteral("emptyPanel"))->isHidden());
    QTableWidget *table = rig.table();
    QCOMPARE(table->rowCount(), 3);
    // One time column and four columns for each of the four channels.
    QCOMPARE(table->columnCount(), 17);
    QStringList cells;
    // Nine cells cover the time, CH1 and CH2, which shows a channel with readings next to an
    // untouched one. Row 2 is the third tick, three seconds after 14:05:09.
    for (int c = 0; c < 9; ++c)
        cells << table->item(2, c)->text();
    QCOMPARE(cells, (QStringList{"2025-03-07 14:05:12.000", "5.013", "0.250", "1.255", "开",
                                 "0.000", "0.000", "0.000", "关"}));
    // Every row is in the file while the recording runs.
    QCOMPARE(fileLines(file).size(), 4);
    // Index 0 is the header, so index 3 is the third row. The expected text ends in \r because
    // fileLines() splits at \n.
    QCOMPARE(fileLines(file).at(3),
             QStringLiteral("2025-03-07 14:05:12.000, 5.013, 0.250, 1.255, 开, 0.000, 0.000, 0.000, 关, "
                            "0.000, 0.000, 0.000, 关, 0.000, 0.000, 0.000, 关\r")
                 .toUtf8());

    rig.button(QStringLiteral("停止记录"))->click();
    QCOMPARE(state.size(), 2);
    QCOMPARE(state.at(1).at(0).toBool(), false);
    QVERIFY(!rig.page->isRecording());
    QCOMPARE(rig.page->lastFilePath(), file);
    QVERIFY(rig.toastShown());
    // The stop leaves the count in three places, the toast, the footer and the session strip, and
    // keeps the preview rows.
    QCOMPARE(rig.label("toastLabel"), QStringLiteral("已保存 3 条"));
    QCOMPARE(rig.labels("footerFact").at(1), QStringLiteral("已保存 3 条"));
    QVERIFY(!rig.buttons(QStringLiteral("打开目录")).last()->isHidden()); // the footer's link
    QCOMPARE(rig.labels("sessionFact").at(2), QStringLiteral("已写 3 条"));
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(logSettings().value(QStringLiteral("recentFiles")).toStringList(), QStringList{file});
    QCOMPARE(rig.chips().size(), 1);
    QVERIFY(rig.chips().first()->isChecked());
    // The chip's text is drawn from the file's date and time, without year and seconds.
    QCOMPARE(rig.chips().first()->text(), QStringLiteral("03-07 14:05"));
    QVERIFY(rig.button(QStringLiteral("打开文件"))->isEnabled());

    // Ticks after the stop write nothing; stopping again does nothing.
    rig.tick();
    // A stop without a running recording must not emit the signal again, so the count stays at
    // two.
    rig.page->stopRecording();
    QCOMPARE(fileLines(file).size(), 4);
    QCOMPARE(state.size(), 2);
}

void TestLogPage::refusedStarts_data()
{
    QTest::addColumn<bool>("withDevice");
    QTest::addColumn<QString>("folder"); // empty: the rig's own folder
    QTest::addColumn<QString>("title");

    QTest::newRow("no device") << false << QString() << QStringLiteral("无法开始记录");
    // "plain" is created as a file by the test, so no folder can be made beneath it.
    QTest::newRow("folder under a plain file") << true << QStringLiteral("plain/logs")
                                               << QStringLiteral("无法创建 CSV 文件");
#ifdef Q_OS_LINUX
    // This folder exists, so creating the folder is not what fails; creating the file inside it
    // is.
    QTest::newRow("folder that takes no files") << true << QStringLiteral("/proc")
                                                << QStringLiteral("无法创建 CSV 文件");
#endif
}

void TestLogPage::refusedStarts()
{
    QFETCH(bool, withDevice);
    QFETCH(QString, folder);
    QFETCH(QString, title);
    Rig rig({}, withDevice);
    QFile plain(rig.dir.filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    if (!folder.isEmpty()) {
        // An absolute path is used as it is; a relative one is placed in the rig's temporary
        // folder.
        const QString path = QDir::isAbsolutePath(folder) ? folder : rig.dir.filePath(folder);
        // Stands in for running the dialog: it chooses the folder through the real button and
        // accepts. Both lambdas refer to the local path, so the dialog has to be run inside this
        // block.
        rig.page->setSettingsDialogRunner([&path](LogSettingsDialog &dialog) {
            dialog.setFolderChooser([&path](QWidget *, const QString &, const QString &) { return path; });
            for (QPushButton *b : dialog.findChildren<QPushButton *>()) {
                if (b->text() == QStringLiteral("选择目录…"))
                    b->click();
            }
            dialog.accept();
            return dialog.result();
        });
        QMetaObject::invokeMethod(rig.page.get(), "openSettings");
        // The page accepts the folder without complaint here; an unwritable one is noticed when a
        // recording starts.
        QCOMPARE(rig.page->saveDirectory(), path);
    }

    QSignalSpy state(rig.page.get(), &LogPage::recordingStateChanged);
    rig.page->startRecording();
    // A refused start still emits the signal once, with false, so a listener that expected a
    // recording learns that none is running.
    QCOMPARE(state.size(), 1);
    QCOMPARE(state.at(0).at(0).toBool(), false);
    QVERIFY(!rig.page->isRecording());
    QVERIFY(rig.feedbackShown());
    QCOMPARE(rig.feedbackIcon(), QStringLiteral("!"));
    QCOMPARE(rig.label("feedbackTitle"), title);
    if (withDevice) {
        QCOMPARE(rig.label("feedbackBody"),
                 QStringLiteral("目标目录不可写或已被移动：%1。请打开「采集设置」改选一个有写权限的文件夹后重试。")
                     .arg(QDir::toNativeSeparators(rig.page->saveDirectory())));
    } else {
        QCOMPARE(rig.label("feedbackBody"),
                 QStringLiteral("没有可用设备。请先在「设备管理」连接设备后重试。"));
    }
    QCOMPARE(rig.label("statusText"), QStringLiteral("待机"));
    rig.tick();
    // Neither the refused start nor the tick after it may leave a file in the rig's own folder.
    QVERIFY(!QFileInfo::exists(rig.folder()) || QDir(rig.folder()).isEmpty());
}

void TestLogPage::startsWithinOneSecond()
{
    Rig rig;
    QStringList names;
    for (int i = 0; i < 3; ++i) {
        rig.page->startRecording();
        // Calls the sampling slot directly instead of tick(), which would move the clock and so
        // change the next file name.
        QMetaObject::invokeMethod(rig.page.get(), "onSample"); // same second
        rig.page->stopRecording();
        names << QFileInfo(rig.page->lastFilePath()).fileName();
    }
    // A taken name gets _1, the next _2, so no earlier recording is overwritten.
    QCOMPARE(names, (QStringList{"2025-03-07_14-05-09.csv", "2025-03-07_14-05-09_1.csv",
                                 "2025-03-07_14-05-09_2.csv"}));
    // A header and one row in each of the three files.
    for (const QString &name : names)
        QCOMPARE(fileLines(QDir(rig.folder()).filePath(name)).size(), 2);
    QStringList labels;
    for (QToolButton *chip : rig.chips())
        labels << chip->text();
    // Newest first. A name with a suffix is shown in full, since the short date and time would be
    // the same for all three.
    QCOMPARE(labels, (QStringList{"2025-03-07_14-05-09_2", "2025-03-07_14-05-09_1", "03-07 14:05"}));
    QVERIFY(rig.chips().first()->isChecked());
    QCOMPARE(rig.chips().first()->toolTip(),
             QDir::toNativeSeparators(QDir(rig.folder()).filePath(names.last())));
}

void TestLogPage::recentFilesKeepFiveNewestFirst()
{
    QStringList stored;
    // Paths that are not expected to exist: they are still listed, so the page does not filter the
    // stored list by existence.
    for (int i = 1; i <= 7; ++i)
        stored << QStringLiteral("/old/2025-01-0%1_10-00-00.csv").arg(i);
    Rig rig(stored);
    // The list read at start is cut to five; nothing is written until a stop.
    QCOMPARE(rig.page->recentFiles(), stored.mid(0, 5));
    QCOMPARE(rig.chips().size(), 5);
    // Still seven entries in the settings, though the page lists five.
    QCOMPARE(logSettings().value(QStringLiteral("recentFiles")).toStringList().size(), 7);
    QVERIFY(rig.page->findChild<QLabel *>(QStringLiteral("recentEmpty"))->isHidden());
    // No chip is selected after a fresh start, so there is no file to open.
    QVERIFY(!rig.button(QStringLiteral("打开文件"))->isEnabled());

    rig.page->startRecording();
    rig.page->stopRecording();
    const QString first = rig.page->lastFilePath();
    // The new file pushes out the last of the five, leaving four of the old ones.
    QCOMPARE(rig.page->recentFiles(), QStringList{first} + stored.mid(0, 4));
    QCOMPARE(logSettings().value(QStringLiteral("recentFiles")).toStringList(), rig.page->recentFiles());

    // A second recording, then the first file is gone and a recording of the
    // same second takes its name: that path moves to the front, listed once.
    rig.now = rig.now.addSecs(5);
    rig.page->startRecording();
    rig.page->stopRecording();
    const QString second = rig.page->lastFilePath();
    // Removing the file frees its name. With the clock set back five seconds, the next recording
    // gets exactly that name again instead of one ending in _1.
    QVERIFY(QFile::remove(first));
    rig.now = rig.now.addSecs(-5);
    rig.page->startRecording();
    rig.page->stopRecording();
    QCOMPARE(rig.page->lastFilePath(), first);
    // Two recordings and three old entries make five; had the path been added a second time,
    // another old entry would be missing.
    QCOMPARE(rig.page->recentFiles(), QStringList({first, second}) + stored.mid(0, 3));
    QCOMPARE(logSettings().value(QStringLiteral("recentFiles")).toStringList(), rig.page->recentFiles());

    // Clicking a chip selects it alone.
    rig.chips().at(3)->click();
    QCOMPARE(rig.chips().at(3)->isChecked(), true);
    // Kept in a variable because cbegin and cend must come from the same list, and chips() builds
    // a new one at every call.
    const QList<QToolButton *> chips = rig.chips();
    QCOMPARE(std::count_if(chips.cbegin(), chips.cend(),
                           [](QToolButton *chip) { return chip->isChecked(); }),
             1);
    QVERIFY(rig.button(QStringLiteral("打开文件"))->isEnabled());
}

void TestLogPage::currentDeviceChange()
{
    Rig rig;
    // Two channels against the first hub's four, so the column count tells which device the
    // preview was built for.
    rig.devices.addDevice(makeDevice(kOtherHub, 2));
    rig.page->onCurrentDeviceChanged(kHub);
    QVERIFY(!rig.feedbackShown());

    rig.page->startRecording();
    rig.tick(2);
    const QString file = QDir(rig.folder()).filePath(QStringLiteral("2025-03-07_14-05-09.csv"));
    QSignalSpy state(rig.page.get(), &LogPage::recordingStateChanged);
    // The same device again still ends the recording.
    rig.page->onCurrentDeviceChanged(kHub);
    QVERIFY(!rig.page->isRecording());
    QCOMPARE(state.size(), 1);
    // The two rows taken before the change are reported as saved; the file holds them below its
    // header, three lines in all.
    QCOMPARE(rig.label("toastLabel"), QStringLiteral("已保存 2 条"));
    QVERIFY(rig.feedbackShown());
    QCOMPARE(rig.feedbackIcon(), QStringLiteral("i"));
    QCOMPARE(rig.label("feedbackTitle"), QStringLiteral("设备已切换，记录已停止"));
    QCOMPARE(rig.label("feedbackBody"),
             QStringLiteral("已保存 2 条到 %1。预览已按新设备的通道结构重建。").arg(QDir::toNativeSeparators(file)));
    // The preview is emptied while the file keeps its rows.
    QCOMPARE(rig.table()->rowCount(), 0);
    QCOMPARE(fileLines(file).size(), 3);

    // Idle with an empty preview: rebuilt for the new device, no feedback.
    rig.page->findChild<QFrame *>(QStringLiteral("feedbackBar"))->hide();
    rig.page->onCurrentDeviceChanged(kOtherHub);
    // 1 + 4 * 2 columns for the two-channel hub.
    QCOMPARE(rig.table()->columnCount(), 9);
    QVERIFY(!rig.feedbackShown());

    // Idle with rows in the preview: cleared, with its own feedback.
    rig.page->startRecording();
    rig.tick();
    rig.page->stopRecording();
    rig.page->findChild<QFrame *>(QStringLiteral("feedbackBar"))->hide();
    // The recording has ended but its row is still in the preview, which is what makes this change
    // worth a message, unlike the one before.
    rig.page->onCurrentDeviceChanged(kHub);
    QCOMPARE(rig.table()->columnCount(), 17);
    QCOMPARE(rig.table()->rowCount(), 0);
    QCOMPARE(rig.label("feedbackTitle"), QStringLiteral("设备已切换"));
    QCOMPARE(rig.label("feedbackBody"), QStringLiteral("预览已清空，并按新设备的通道结构重建。"));
}

void TestLogPage::disconnectOfTheRecordingDeviceStops()
{
    Rig rig;
    rig.devices.addDevice(makeDevice(kOtherHub, 2));
    rig.page->onCurrentDeviceChanged(kHub);
    rig.page->startRecording();
    rig.tick(4);
    QSignalSpy state(rig.page.get(), &LogPage::recordingStateChanged);

    // Another hub going offline must not touch the recording; the signal count stays at zero.
    rig.devices.setOnline(kOtherHub, false);
    QVERIFY(rig.page->isRecording());
    QCOMPARE(state.size(), 0);

    rig.devices.setOnline(kHub, false);
    QVERIFY(!rig.page->isRecording());
    QCOMPARE(state.size(), 1);
    QCOMPARE(state.at(0).at(0).toBool(), false);
    QCOMPARE(rig.feedbackIcon(), QStringLiteral("!"));
    QCOMPARE(rig.label("feedbackTitle"), QStringLiteral("设备已断开，记录已停止"));
    QCOMPARE(rig.label("feedbackBody"),
             QStringLiteral("已保存 4 条到 %1。重新连接后可开始新的会话。")
                 .arg(QDir::toNativeSeparators(rig.page->lastFilePath())));
    QCOMPARE(rig.label("toastLabel"), QStringLiteral("已保存 4 条"));
    // Four rows and the header: the disconnect neither loses a row nor adds one.
    QCOMPARE(fileLines(rig.page->lastFilePath()).size(), 5);
}

void TestLogPage::channelCountChangeKeepsTheRowWidth()
{
    Rig rig;
    rig.page->onCurrentDeviceChanged(kHub);
    rig.page->startRecording();
    rig.tick();
    // The hub is identified again with two channels while the recording runs.
    Device smaller = makeDevice(kHub, 2);
    // Both sources change, the device's channel count and the list of channel tags, so the row
    // width must come from what was fixed at the start.
    rig.devices.updateDeviceIdentity(smaller);
    rig.tags.setChannels(kHub, ChannelTag::defaultChannels(2));
    rig.tick();
    QCOMPARE(rig.table()->columnCount(), 17);
    QVERIFY(!rig.feedbackShown());
    rig.page->stopRecording();

    const QList<QByteArray> lines = fileLines(rig.page->lastFilePath());
    QCOMPARE(lines.size(), 3);
    // Splitting at commas counts the fields, 1 + 4 * 4 = 17, in the header and in both rows,
    // including the one taken after the change.
    for (const QByteArray &line : lines)
        QCOMPARE(line.split(',').size(), 17);

    // Idle: the preview follows the new structure, and tells so when it held rows.
    QCOMPARE(rig.table()->columnCount(), 17);
    // Stopping alone does not rebuild the preview. The same identity sent again while idle does,
    // and because the preview held rows the change is announced.
    rig.devices.updateDeviceIdentity(smaller);
    QCOMPARE(rig.table()->columnCount(), 9);
    QCOMPARE(rig.label("feedbackTitle"), QStringLiteral("通道结构已更新"));

    // The next recording takes the new count.
    rig.now = rig.now.addSecs(10);
    rig.page->startRecording();
    rig.tick();
    rig.page->stopRecording();
    // 1 + 4 * 2 fields now, since a new recording takes its width when it starts.
    for (const QByteArray &line : fileLines(rig.page->lastFilePath()))
        QCOMPARE(line.split(',').size(), 9);
}

void TestLogPage::writeFailureStopsWithTheRowsSaved()
{
#ifndef Q_OS_UNIX
    QSKIP("needs a file size limit");
#else
    Rig rig;
    rig.page->startRecording();
    // Ten good rows first, so that the failure has something to preserve.
    rig.tick(10);
    const QString file = QDir(rig.folder()).filePath(QStringLiteral("2025-03-07_14-05-09.csv"));
    const QByteArray before = readAll(file);
    QSignalSpy state(rig.page.get(), &LogPage::recordingStateChanged);
    {
        // A row here takes 129 bytes: 23 for the time, 26 for each of four channels and 2 for the
        // line end. With room for 40 more, the next row can be written in part at most. The block
        // ends the limit's life before the later recording starts.
        FileSizeLimit limit(before.size() + 40);
        QVERIFY(limit.isActive());
        rig.tick();
    }
    QVERIFY(!rig.page->isRecording());
    QCOMPARE(state.size(), 1);
    QCOMPARE(state.at(0).at(0).toBool(), false);
    // The row that failed is not counted.
    QCOMPARE(rig.page->rowsWritten(), 10);
    // Byte for byte the same as before, so no fragment of the failed row may stay at the end of
    // the file.
    QCOMPARE(readAll(file), before);
    QCOMPARE(rig.feedbackIcon(), QStringLiteral("!"));
    QCOMPARE(rig.label("feedbackTitle"), QStringLiteral("写入失败，记录已停止"));
    QCOMPARE(rig.label("feedbackBody"),
             QStringLiteral("已保存 10 条到 %1。磁盘可能已满或文件不可写，请检查后重新开始记录。")
                 .arg(QDir::toNativeSeparators(file)));
    QCOMPARE(rig.label("toastLabel"), QStringLiteral("已保存 10 条"));
    QCOMPARE(rig.labels("sessionFact").at(2), QStringLiteral("已写 10 条"));
    QCOMPARE(rig.labels("footerFact").at(1), QStringLiteral("已保存 10 条"));
    // The preview does not show the failed row either, which keeps it in line with the file.
    QCOMPARE(rig.table()->rowCount(), 10);
    QCOMPARE(logSettings().value(QStringLiteral("recentFiles")).toStringList(), QStringList{file});

    // The disk has room again: a new recording starts in a new file.
    rig.now = rig.now.addSecs(10);
    rig.page->startRecording();
    QVERIFY(rig.page->isRecording());
    QVERIFY(!rig.feedbackShown());
#endif
}

void TestLogPage::settingsDialog()
{
    Rig rig;
    const QString newFolder = rig.dir.filePath(QStringLiteral("other"));
    // The runner refers to these variables, so each step below sets them and then opens the dialog
    // again. It must not outlive this function.
    int runs = 0;
    QString interval;
    QString chosen;
    bool accept = true;
    QStringList seen; // title, enabled state of the interval box
    rig.page->setSettingsDialogRunner([&](LogSettingsDialog &dialog) {
        ++runs;
        seen = {dialog.windowTitle(), dialog.isModal() ? "modal" : "modeless",
                QString::number(dialog.minimumWidth()),
                dialog.findChild<QComboBox *>()->isEnabled() ? "editable" : "fixed"};
        // Folder and interval are entered in every run, also in the cancelled one; whether they
        // take effect is decided by accept or reject alone.
        dialog.setFolderChooser([&](QWidget *, const QString &, const QString &) { return chosen; });
        dialog.findChild<QComboBox *>()->setEditText(interval);
        for (QPushButton *b : dialog.findChildren<QPushButton *>()) {
            if (b->text() == QStringLiteral("选择目录…"))
                b->click();
        }
        if (accept)
            dialog.accept();
        else
            dialog.reject();
        return dialog.result();
    });

    // Cancelled: nothing changes.
    accept = false;
    interval = QStringLiteral("200");
    chosen = newFolder;
    rig.button(QStringLiteral("采集设置"))->click();
    QCOMPARE(runs, 1);
    // Captured while the dialog was open: title, modality, minimum width and whether the interval
    // can be edited.
    QCOMPARE(seen, (QStringList{"采集设置", "modal", "560", "editable"}));
    QCOMPARE(rig.page->intervalMs(), 1000);
    QCOMPARE(rig.page->saveDirectory(), rig.folder());

    // Accepted: the interval lives in the page, the folder in the settings too.
    accept = true;
    // Interval and folder are still 200 and newFolder from the cancelled run, so accepting is the
    // sole difference.
    rig.button(QStringLiteral("采集设置"))->click();
    QCOMPARE(rig.page->intervalMs(), 200);
    QCOMPARE(rig.page->saveDirectory(), newFolder);
    QCOMPARE(logSettings().value(QStringLiteral("saveDirectory")).toString(), newFolder);
    QCOMPARE(rig.labels("sessionFact").at(0), QStringLiteral("间隔 200 ms"));
    QCOMPARE(rig.label("emptyPath"), QStringLiteral("将写入：%1").arg(QDir::toNativeSeparators(newFolder)));

    // The same folder in another form writes nothing.
    logSettings().setValue(QStringLiteral("saveDirectory"), QStringLiteral("marker"));
    // The appended "/./" names the same folder. The page has to compare cleaned paths; otherwise
    // it would store the folder and overwrite the marker planted above.
    chosen = newFolder + QStringLiteral("/./");
    interval = QStringLiteral("2,000 ms");
    rig.button(QStringLiteral("采集设置"))->click();
    QCOMPARE(rig.page->intervalMs(), 2000);
    QCOMPARE(logSettings().value(QStringLiteral("saveDirectory")).toString(), QStringLiteral("marker"));

    // While recording, the interval stays and the new folder waits for the next start.
    rig.page->startRecording();
    // Keeps the footer text of the running recording, to be checked after the folder has changed.
    const QString running = rig.labels("footerFact").at(1);
    chosen = rig.folder();
    // setEditText works on a disabled box too, so the text does change; the interval has to stay
    // at 2000 regardless.
    interval = QStringLiteral("500");
    rig.button(QStringLiteral("采集设置"))->click();
    QCOMPARE(seen.at(3), QStringLiteral("fixed"));
    QCOMPARE(rig.page->intervalMs(), 2000);
    // The page reports the new folder at once, while the open file remains in the old one, as the
    // last file path shows after the stop.
    QCOMPARE(rig.page->saveDirectory(), rig.folder());
    rig.tick();
    rig.page->stopRecording();
    QCOMPARE(QFileInfo(rig.page->lastFilePath()).absolutePath(), newFolder);
    QVERIFY(running.contains(QStringLiteral("2025-03-07_14-05-09.csv")));

    // A fresh page starts at 1000 ms with the stored folder.
    LogPage again(&rig.devices, &rig.tags, false);
    // The first page last used 2000 ms. A new page starting at 1000 shows that the interval is not
    // stored, unlike the folder.
    QCOMPARE(again.intervalMs(), 1000);
    QCOMPARE(again.saveDirectory(), rig.folder());

    // The empty panel's link runs the same dialog.
    runs = 0;
    accept = false;
    // Searched inside the panel so that a linkButton elsewhere in the page cannot be picked
    // instead.
    rig.page->findChild<QWidget *>(QStringLiteral("emptyPanel"))
        ->findChild<QToolButton *>(QStringLiteral("linkButton"))
        ->click();
    QCOMPARE(runs, 1);
}

void TestLogPage::samplingKeepsToTheInterval_data()
{
    QTest::addColumn<QString>("interval");
    QTest::addColumn<int>("ms");
    // The texts differ in form as well as value: with a unit, with a digit separator, or as bare
    // digits. Each has to be read as the number of milliseconds beside it.
    QTest::newRow("shortest") << QStringLiteral("100 ms") << 100;
    QTest::newRow("default") << QStringLiteral("1,000 ms") << 1000;
    // From 20 s on, a coarse timer would tick on whole seconds.
    QTest::newRow("20.4 s") << QStringLiteral("20400") << 20400;
    QTest::newRow("longest") << QStringLiteral("60,000 ms") << 60000;
}

// Regression: the sampling timer was a coarse one, which may fire up to 5 %
// late (a 1 s recording wrote a row every 1046 ms on average, 19 rows in
// 20 s) and from 20 s on ticks on whole seconds. It is precise at every
// interval the settings allow.
void TestLogPage::samplingKeepsToTheInterval()
{
    QFETCH(QString, interval);
    QFETCH(int, ms);
    Rig rig;
    // Changes the interval and accepts; the folder is left as the dialog presents it.
    rig.page->setSettingsDialogRunner([&](LogSettingsDialog &dialog) {
        dialog.findChild<QComboBox *>()->setEditText(interval);
        dialog.accept();
        return dialog.result();
    });
    rig.button(QStringLiteral("采集设置"))->click();
    QCOMPARE(rig.page->intervalMs(), ms);

    rig.page->startRecording();
    QVERIFY(rig.page->isRecording());
    auto *timer = rig.page->findChild<QTimer *>(QStringLiteral("sampleTimer"));
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    // Interval and timer type are read from the timer itself, so even the 60 s row is tested
    // without waiting for a tick.
    QCOMPARE(timer->interval(), ms);
    QCOMPARE(timer->timerType(), Qt::PreciseTimer);
    rig.page->stopRecording();
    QVERIFY(!timer->isActive());
}

void TestLogPage::openActions()
{
    Rig rig;
    // The pointer is kept for the whole test, since the strip's button remains the same widget.
    QAbstractButton *stripFolder = rig.buttons(QStringLiteral("打开目录")).at(0);

    // The target folder does not exist before the first recording.
    stripFolder->click();
    // The opener must not even be called for a missing folder; the toast names the path instead.
    QVERIFY(rig.opened.isEmpty());
    QCOMPARE(rig.label("toastLabel"),
             QStringLiteral("目录不存在：%1").arg(QDir::toNativeSeparators(rig.folder())));

    rig.page->startRecording();
    rig.page->stopRecording();
    const QString file = rig.page->lastFilePath();
    // Starting the recording has created the folder, so the same click now succeeds.
    stripFolder->click();
    QCOMPARE(rig.opened, QList<QUrl>{QUrl::fromLocalFile(rig.folder())});

    rig.opened.clear();
    rig.button(QStringLiteral("打开文件"))->click();
    rig.buttons(QStringLiteral("打开目录")).at(1)->click(); // recent strip
    rig.buttons(QStringLiteral("打开目录")).at(2)->click(); // footer link
    QCOMPARE(rig.opened, (QList<QUrl>{QUrl::fromLocalFile(file), QUrl::fromLocalFile(rig.folder()),
                                      QUrl::fromLocalFile(rig.folder())}));

    rig.openSucceeds = false;
    rig.button(QStringLiteral("打开文件"))->click();
    // The opener is called and returns false here, which gives other messages than a missing file
    // or folder does.
    QCOMPARE(rig.label("toastLabel"), QStringLiteral("无法打开文件，请检查系统默认程序"));
    stripFolder->click();
    QCOMPARE(rig.label("toastLabel"), QStringLiteral("无法打开目录，请检查访问权限"));

    // A double click on the chip of a deleted file opens nothing.
    rig.openSucceeds = true;
    rig.opened.clear();
    QVERIFY(QFile::remove(file));
    // The chip outlives its file, so existence has to be checked at the moment of opening.
    QTest::mouseDClick(rig.chips().first(), Qt::LeftButton);
    QVERIFY(rig.opened.isEmpty());
    QCOMPARE(rig.label("toastLabel"), QStringLiteral("文件不存在，可能已被移动或删除"));
    QVERIFY(rig.toastShown());
}

void TestLogPage::previewKeepsFiveHundredRowsAndFollowsTheBottom()
{
    Rig rig;
    // The table needs a real size to have a scroll range, so the page is shown first.
    rig.page->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.page.get()));
    rig.page->startRecording();
    // One more than the preview holds. The first row, 14:05:10, drops out and 14:05:11 moves to
    // the top.
    rig.tick(501);
    QTableWidget *table = rig.table();
    QCOMPARE(table->rowCount(), 500);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("2025-03-07 14:05:11.000")); // the first is gone
    QCOMPARE(rig.labels("footerFact").at(0), QStringLiteral("预览 500/500 条"));
    QScrollBar *scroll = table->verticalScrollBar();
    QCOMPARE(scroll->value(), scroll->maximum());

    // Scrolled up, new rows leave the view where it is.
    scroll->setValue(100);
    // The preview is already full, so each tick also removes a row from the top; the scroll value
    // must stay at 100 even so.
    rig.tick(3);
    QCOMPARE(scroll->value(), 100);
    // Back within 2 px of the bottom, the view follows again.
    scroll->setValue(scroll->maximum() - 2);
    rig.tick();
    QCOMPARE(scroll->value(), scroll->maximum());
    rig.page->stopRecording();
    // 501 + 3 + 1 samples and the header. The preview's limit of 500 does not apply to the file.
    QCOMPARE(fileLines(rig.page->lastFilePath()).size(), 506);
}

void TestLogPage::previewFollowsAgainAfterAnotherPage_data()
{
    // Columns: rows taken before the change, whether another page is shown meanwhile, the new
    // window height from a start of 800, and whether the user had scrolled away from the bottom.
    QTest::addColumn<int>("before");
    QTest::addColumn<bool>("away");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("scrolledUp");
    QTest::newRow("window shrinks") << 40 << false << 600 << false;
    QTest::newRow("window shrinks, full preview") << 500 << false << 600 << false;
    QTest::newRow("window grows") << 40 << false << 1000 << false;
    // Height 800 equals the start height, so this row tests hiding the page without any resize.
    QTest::newRow("rows on another page") << 40 << true << 800 << false;
    QTest::newRow("window shrinks on another page") << 40 << true << 600 << false;
    QTest::newRow("scrolled up, window shrinks") << 40 << false << 600 << true;
    QTest::newRow("scrolled up, another page") << 40 << true << 600 << true;
}

// Regression: back from another page during a recording, the preview stood
// short of its newest rows and followed none of the new ones. The page had
// taken its size anew on the way back, and a table that changes size keeps
// its scroll position while its scroll range moves; a smaller window did the
// same. The view follows new rows again unless the user scrolled away.
void TestLogPage::previewFollowsAgainAfterAnotherPage()
{
    QFETCH(int, before);
    QFETCH(bool, away);
    QFETCH(int, height);
    QFETCH(bool, scrolledUp);
    // The window's page stack; the rig's page goes before the stack does.
    QStackedWidget window;
    Rig rig;
    window.resize(1200, 800);
    // addWidget makes the stack the page's parent. Because the rig is declared later it is
    // destroyed first and takes the page out of the stack; the other way round, the page would be
    // deleted twice.
    window.addWidget(rig.page.get());
    auto *otherPage = new QWidget;
    window.addWidget(otherPage);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Samples come from the page's timer, with the event loop running between them.
    auto sample = [&rig](int count) {
        for (int i = 0; i < count; ++i) {
            rig.tick();
            // Lets layout and scroll range updates happen between samples, as they do in the
            // running program.
            QCoreApplication::processEvents();
        }
    };
    rig.page->startRecording();
    sample(before);
    QTableWidget *table = rig.table();
    QScrollBar *scroll = table->verticalScrollBar();
    // Confirms that the view follows the bottom before anything is disturbed.
    QCOMPARE(scroll->value(), scroll->maximum());
    if (scrolledUp)
        scroll->setValue(5 * 32);

    if (away)
        window.setCurrentWidget(otherPage);
    window.resize(1200, height);
    QCoreApplication::processEvents();
    // Twenty rows arrive while the size has changed or the page is hidden, which moves the scroll
    // range away from the old position.
    sample(20);
    window.setCurrentWidget(rig.page.get());
    // A single sample after the return must be enough to bring the view back to the bottom.
    sample(1);

    if (scrolledUp) {
        // A position the user chose survives the resize, the page change and 21 new rows.
        QCOMPARE(scroll->value(), 5 * 32);
        return;
    }
    // The row at the lowest pixel of the viewport. Comparing it with the last row catches a scroll
    // range that is itself out of date, where value and maximum would agree and still stop short.
    auto lastShownRow = [table] { return table->rowAt(table->viewport()->height() - 1); };
    QCOMPARE(scroll->value(), scroll->maximum());
    QCOMPARE(lastShownRow(), table->rowCount() - 1);
    sample(3);
    QCOMPARE(scroll->value(), scroll->maximum());
    QCOMPARE(lastShownRow(), table->rowCount() - 1);
}

void TestLogPage::countsUseGroupedDigits()
{
    Rig rig;
    rig.page->startRecording();
    // Far more rows than the preview keeps, so the count shown must come from the rows written and
    // not from the table.
    rig.tick(1234);
    QCOMPARE(rig.labels("sessionFact").at(2), QStringLiteral("已写 1,234 条"));
    rig.page->stopRecording();
    QCOMPARE(rig.label("toastLabel"), QStringLiteral("已保存 1,234 条"));
    QCOMPARE(fileLines(rig.page->lastFilePath()).size(), 1235);
}

void TestLogPage::englishInterfaceKeepsTheFileChinese()
{
    Rig rig;
    // CH2 is switched on and CH1 left off, so the two state cells differ: column 4 for CH1 and
    // column 8 for CH2.
    rig.tags.applyPowerState(kHub, QStringLiteral("CH2"), true);
    rig.tags.applyDataLineState(kHub, QStringLiteral("CH2"), true);
    // Feedback on show: a device change clearing the preview.
    rig.page->startRecording();
    rig.tick();
    rig.page->stopRecording();
    rig.page->onCurrentDeviceChanged(kHub);
    QVERIFY(rig.feedbackShown());

    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
    QCoreApplication::installTranslator(&english);
    // The language change reaches the page through events, so the text is polled for.
    QTRY_COMPARE(rig.label("pageTitle"), QStringLiteral("Capture Log"));
    // A message composed in the previous language is hidden, not left standing untranslated.
    QVERIFY(!rig.feedbackShown());
    rig.now = rig.now.addSecs(10);
    rig.page->startRecording();
    QCOMPARE(rig.label("statusText"), QStringLiteral("Recording"));
    rig.tick();
    rig.page->stopRecording();
    // No event loop runs between this and the checks below, so the table and the toast still show
    // their English texts.
    QCoreApplication::removeTranslator(&english);

    QCOMPARE(rig.table()->item(0, 4)->text(), QStringLiteral("Off"));
    QCOMPARE(rig.table()->item(0, 8)->text(), QStringLiteral("On"));
    QCOMPARE(rig.label("toastLabel"), QStringLiteral("1 row(s) saved"));
    const QList<QByteArray> lines = fileLines(rig.page->lastFilePath());
    // Header and state words in the file stay Chinese although the recording was made under the
    // English interface.
    QVERIFY(QString::fromUtf8(lines.at(0)).startsWith(QStringLiteral("时间, CH1_电压V")));
    QVERIFY(QString::fromUtf8(lines.at(1)).contains(QStringLiteral(", 关, 0.000, 0.000, 0.000, 开, ")));
}

void TestLogPage::toastStaysInsideThePage()
{
    Rig rig;
    rig.page->show();
    rig.page->resize(1200, 800);
    // The target folder does not exist yet, so this shows a toast without opening anything.
    QMetaObject::invokeMethod(rig.page.get(), "openTargetDirectory");
    const QWidget *toast = rig.page->findChild<QFrame *>(QStringLiteral("toast"));
    QVERIFY(!toast->isHidden());
    // Centred across the 1200 px, with its lower edge 96 px above the bottom, at y = 704.
    QCOMPARE(toast->x(), (1200 - toast->width()) / 2);
    QCOMPARE(toast->y(), 800 - toast->height() - 96);

    // A toast wider than the page keeps 24 px from its left edge.
    const QString longFolder = rig.dir.filePath(QString(400, QLatin1Char('x')));
    // Stored before the second page is built, because the folder is read at construction. The
    // folder is never created; its long path just makes the toast's text wide.
    logSettings().setValue(QStringLiteral("saveDirectory"), longFolder);
    LogPage narrow(&rig.devices, &rig.tags, false);
    narrow.show();
    narrow.resize(narrow.minimumSizeHint());
    QMetaObject::invokeMethod(&narrow, "openTargetDirectory");
    const QWidget *wide = narrow.findChild<QFrame *>(QStringLiteral("toast"));
    // Makes sure the case is really the one meant: the toast has to be wider than the page, so
    // that centring it would give a negative x.
    QVERIFY(wide->width() > narrow.width());
    QCOMPARE(wide->x(), 24);
    QVERIFY(wide->y() >= 24);
}

// The dialog opens at least 560 px wide; the English labels and folder button
// need more, and the button had been laid over the end of the folder field.
void TestLogPage::englishSettingsDialogFitsItsFields()
{
    Rig rig;
    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
    QCoreApplication::installTranslator(&english);
    // Filled in by the runner and checked after the dialog has closed, in the dialog's own
    // coordinates.
    QRect field;
    QRect choose;
    int width = 0;
    rig.page->setSettingsDialogRunner([&](LogSettingsDialog &dialog) {
        // Showing the dialog makes it take its size and lay out its fields, without which the
        // positions would mean nothing.
        dialog.show();
        for (QLineEdit *edit : dialog.findChildren<QLineEdit *>()) {
            // The folder field is recognised by being read-only, which sets it apart from the
            // interval box's editable field.
            if (edit->isReadOnly())
                field = QRect(edit->mapTo(&dialog, QPoint(0, 0)), edit->size());
        }
        for (QPushButton *b : dialog.findChildren<QPushButton *>()) {
            if (b->text() == QStringLiteral("Choose Folder…"))
                choose = QRect(b->mapTo(&dialog, QPoint(0, 0)), b->size());
        }
        width = dialog.width();
        // Rejected, so measuring the dialog changes no setting.
        return int(QDialog::Rejected);
    });
    QMetaObject::invokeMethod(rig.page.get(), "openSettings");
    // Done before the checks, because a failing one returns from the function at once.
    QCoreApplication::removeTranslator(&english);
    // A QRect that was never set is invalid, so this fails if the field or the button was not
    // found.
    QVERIFY(field.isValid() && choose.isValid());
    QVERIFY2(field.right() < choose.left(),
             qPrintable(QStringLiteral("field %1..%2, button from %3").arg(field.left()).arg(field.right()).arg(choose.left())));
    QVERIFY(choose.right() < width);
}

// The start and stop button is at least 96 px wide; on a page narrower than
// the session strip wants, the English "Stop Recording" had been pressed to
// those 96 px and cut at both ends.
void TestLogPage::recordButtonKeepsItsTextOnANarrowPage()
{
    Rig rig;
    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
    QCoreApplication::installTranslator(&english);
    // A failing check returns early; the guard removes the translator in that case too, and does
    // so before the translator is destroyed.
    auto restore = qScopeGuard([&english] { QCoreApplication::removeTranslator(&english); });
    rig.page->resize(700, 700);
    rig.page->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.page.get()));
    // The pointer is held across both texts, so one widget is measured first idle and then
    // recording.
    auto *button = rig.page->findChild<QPushButton *>(QStringLiteral("primaryButton"));
    for (const QString &text : {QStringLiteral("Start Recording"), QStringLiteral("Stop Recording")}) {
        if (text == QStringLiteral("Stop Recording"))
            rig.page->startRecording();
        QTRY_COMPARE(button->text(), text);
        // The page asks for the room its strip needs (a scroll area grants it).
        rig.page->resize(rig.page->minimumSizeHint().width(), 700);
        QCoreApplication::processEvents();
        // Compared with the button's own size hint, which covers text and padding, so the check
        // does not depend on the font.
        QVERIFY2(button->width() >= button->sizeHint().width(),
                 qPrintable(QStringLiteral("%1: %2 of %3 px").arg(text).arg(button->width()).arg(button->sizeHint().width())));
    }
    rig.page->stopRecording();
}

QTEST_MAIN(TestLogPage)
#include "tst_logpage.moc"
