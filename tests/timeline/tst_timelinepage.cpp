// The timeline page on its own, over a registry and channel model made here
// and an engine on a fake clock: editing and undo through the widgets, the
// check, the run options and the trial run, the abort when the run's hub goes
// away, the plan library, templates and splitter states in the settings.
#include "BuiltinPlans.h"
#include "DeviceManager.h"
#include "PlanLibraryDrawer.h"
#include "PlanStorage.h"
#include "PreviewEventModel.h"
#include "ProblemsList.h"
#include "SegmentDetailsPanel.h"
#include "SegmentPopover.h"
#include "SwitchToggle.h"
#include "TagDatabase.h"
#include "FakeHubSide.h"
#include "TagLog.h"
#include "ThemeTokens.h"
#include "TimeRuler.h"
#include "TimelineEditor.h"
#include "TimelineEngine.h"
#include "TimelinePage.h"
#include "TimelinePageDriver.h"
#include "TimelineTestSupport.h"
#include "TimelineWidgetTest.h"
#include "TrackRail.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <QTranslator>

#include <memory>

using namespace TimelineTest;

namespace {

const QString Hub = QStringLiteral("hub");
const QString OtherHub = QStringLiteral("hub-8");
constexpr int RunWaitMs = 10000;

QString noDevice() { return QStringLiteral("未选中在线设备。请先在设备页连接设备。"); }

// A hub "hub" of four channels and one "hub-8" of eight, both online, the
// page on a fake clock. With a throttled clock each tick also takes a
// millisecond of real time, so that a long run lasts while the test acts.
struct Rig
{
    explicit Rig(bool throttled = false, bool dark = false)
    {
        addHub(Hub, 4);
        addHub(OtherHub, 8);
        if (throttled)
            clock.onSleep = [](qint64) { QThread::msleep(1); };
        page = std::make_unique<TimelinePage>(&devices, &tags, dark, clock.clock());
        ui = std::make_unique<TimelinePageDriver>(page.get());
        page->resize(1280, 800);
        page->show();
    }

    void addHub(const QString &id, int channelCount)
    {
        Device hub;
        hub.id = id;
        hub.name = id;
        hub.channelCount = channelCount;
        hub.online = true;
        devices.addDevice(hub);
        tags.setChannels(id, ChannelTag::defaultChannels(channelCount));
    }

    void setInterlock(const QString &id, bool on)
    {
        Device hub = *devices.findDevice(id);
        hub.interlock = on;
        devices.replaceDeviceConfig(hub);
    }

    // CH1 on [0,1) of a 3 s track, CH2 on [1.5,2) of a 2 s track: apart in
    // one pass, but CH2's second repeat (3.5 s) meets CH1's (3 s).
    void drawRepeatsThatMeet()
    {
        insert(0, true, 1.0);
        insert(0, false, 2.0);
        insert(1, false, 1.5);
        insert(1, true, 0.5);
    }

    // Per track, the lengths of its segments in order: on when positive,
    // off when negative.
    void draw(const QList<QList<double>> &tracks)
    {
        for (int t = 0; t < tracks.size(); ++t) {
            for (double seconds : tracks.at(t))
                insert(t, seconds > 0, std::abs(seconds));
        }
    }

    // The page's run status, and its counter, as the engine's every tick and
    // action has left them.
    void watchRunBar()
    {
        auto *engine = page->findChild<TimelineEngine *>();
        // Connected after the page, so that the page has taken the signal.
        QObject::connect(engine, &TimelineEngine::playheadChanged, page.get(), [this] { statuses << status(); });
        QObject::connect(engine, &TimelineEngine::actionIssued, page.get(), [this] { counters << ui->counter(); });
    }

    TimelineEditor *editor() const { return ui->editor(); }
    const Plan &plan() const { return ui->plan(); }
    QString track(int i) const { return ui->track(i); }
    QLabel *label(const char *name) const { return ui->label(name); }
    QString status() const { return ui->status(); }
    QAbstractButton *button(const QString &text) const { return ui->button(text); }
    void insert(int track, bool on, double seconds) { ui->insert(track, on, seconds); }
    QStringList records() const { return ui->records(); }

    QString statusColor() const
    {
        const QString style = label("statusLabel")->styleSheet();
        return style.mid(style.indexOf(QLatin1Char('#')), 7);
    }
    QTabWidget *workbench() const { return page->findChild<QTabWidget *>(QStringLiteral("workbench")); }
    QSplitter *splitter(Qt::Orientation orientation) const
    {
        for (QSplitter *splitter : page->findChildren<QSplitter *>()) {
            if (splitter->orientation() == orientation)
                return splitter;
        }
        return nullptr;
    }
    QSplitter *workbenchSplitter() const { return splitter(Qt::Vertical); }
    QSplitter *railSplitter() const { return splitter(Qt::Horizontal); }

    void runAndWait()
    {
        button(QStringLiteral("试运行"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(ui->finished(), RunWaitMs);
    }

    DeviceManager devices;
    TagDatabase tags;
    FakeHubSide hub{tags};
    FakeClock clock;
    std::unique_ptr<TimelinePage> page;
    std::unique_ptr<TimelinePageDriver> ui;
    QStringList statuses;
    QStringList counters;
};

QString colorOf(QColor (ThemeTokens::*token)(bool) const)
{
    return (ThemeTokens::instance().*token)(false).name();
}

} // namespace

class TimelinePageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void startsEmptyAndFollowsTheCurrentHub();
    void worksWithoutARegistry();
    void railShowsTheHubsCurrentName();
    void insertDragRemoveAndUndoThroughTheWidgets();
    void detailsEditsOfOneSelectionAreOneUndoStep();
    void checkListsTheProblems_data();
    void checkListsTheProblems();
    void runOptionsOfAPlanWithProblems();
    void runOptionsAreKeptForTheNextRun();
    void runOptionsJudgeTheChosenLoop_data();
    void runOptionsJudgeTheChosenLoop();
    void loopOfTheLastRunBlocksNoOther();
    void runIsJudgedAgainWhenStarted();
    void dialogsFollowTheTheme_data();
    void dialogsFollowTheTheme();
    void runOptionListsOpenWhole_data();
    void runOptionListsOpenWhole();
    void trialRunSwitchesAtThePlannedTicks_data();
    void trialRunSwitchesAtThePlannedTicks();
    void pauseResumeAndStop();
    void railShowsWhatTheRunSwitched();
    void runStatusShowsThePlanLength_data();
    void runStatusShowsThePlanLength();
    void runStatusShowsTheRunTime_data();
    void runStatusShowsTheRunTime();
    void counterCountsWhatTheRunIssues_data();
    void counterCountsWhatTheRunIssues();
    void counterTakesTheSafePowerOff_data();
    void counterTakesTheSafePowerOff();
    void previewCellsAreReadableInFull_data();
    void previewCellsAreReadableInFull();
    void lostHubAbortsItsRunAlsoAfterTheHubChanged_data();
    void lostHubAbortsItsRunAlsoAfterTheHubChanged();
    void unconfirmedSwitchOffIsNoNormalEnd();
    void switchOffTakenAfterTheEndsLastLookIsNotLeftWaiting();
    void switchOnTheHubDidNotCarryOutIsNamed_data();
    void switchOnTheHubDidNotCarryOutIsNamed();
    void lateOutcomesAfterTheRun_data();
    void lateOutcomesAfterTheRun();
    void libraryPlanAppliedAndUndoneInOneStep();
    void libraryPlanWithoutATrackInRangeIsNotApplied();
    void unreadableTemplateChangesNothing_data();
    void unreadableTemplateChangesNothing();
    void templatesSavedListedAndReloaded();
    void templateNamesRefused_data();
    void templateNamesRefused();
    void splitterStatesAreRestored();
    void workbenchTabLineFollowsTheTheme();
    void workbenchOpensForASelection_data();
    void workbenchOpensForASelection();
    void squeezedDetailsScroll();
    void openDrawerAsksForItsRoom();
    void zoomAndTimeScale_data();
    void zoomAndTimeScale();
    void englishTexts();

private:
    QTemporaryDir m_dir;
};

void TimelinePageTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QCoreApplication::setOrganizationName(QStringLiteral("HalvoUSBHub"));
    QCoreApplication::setApplicationName(QStringLiteral("halvoHub"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
}

void TimelinePageTest::init()
{
    QSettings().clear();
}

void TimelinePageTest::startsEmptyAndFollowsTheCurrentHub()
{
    Rig rig;
    QCOMPARE(rig.status(), QStringLiteral("就绪"));
    QVERIFY(rig.plan().tracks.isEmpty());
    QVERIFY(!rig.button(QStringLiteral("撤销"))->isEnabled());
    for (const QString &run : {QStringLiteral("暂停"), QStringLiteral("继续"), QStringLiteral("停止")})
        QVERIFY(rig.button(run)->isHidden());
    // First start: the rail at its token width, the workbench collapsed.
    QCOMPARE(rig.railSplitter()->sizes().value(0), ThemeTokens::instance().railWidth());
    QCOMPARE(rig.workbenchSplitter()->sizes().value(1), ThemeTokens::instance().workbenchCollapsed());
    QCOMPARE(rig.button(QStringLiteral("展开"))->toolTip(), QStringLiteral("展开工作台"));

    rig.page->setCurrentDevice(Hub);
    QStringList ids;
    for (const Track &t : rig.plan().tracks) {
        ids << t.channelId;
        QVERIFY(t.segments.isEmpty());
    }
    QCOMPARE(ids, (QStringList{"CH1", "CH2", "CH3", "CH4"}));
    QCOMPARE(rig.plan().name, QStringLiteral("未命名方案"));
    QCOMPARE(rig.status(), QStringLiteral("就绪"));

    // The same hub again changes nothing.
    rig.insert(1, true, 2.0);
    rig.page->setCurrentDevice(Hub);
    QCOMPARE(rig.track(1), QStringLiteral("on[0,2)"));
    QVERIFY(rig.button(QStringLiteral("撤销"))->isEnabled());

    rig.page->setCurrentDevice(OtherHub);
    QCOMPARE(rig.plan().tracks.size(), 8);
    QVERIFY(rig.track(1).isEmpty());
    QVERIFY(!rig.button(QStringLiteral("撤销"))->isEnabled());

    rig.page->setCurrentDevice(QString());
    QVERIFY(rig.plan().tracks.isEmpty());
    QCOMPARE(rig.status(), noDevice());
    QCOMPARE(rig.statusColor(), colorOf(&ThemeTokens::textSecondary));
}

void TimelinePageTest::worksWithoutARegistry()
{
    TagDatabase tags;
    FakeClock clock;
    TimelinePage page(nullptr, &tags, true, clock.clock());
    page.setCurrentDevice(Hub);
    QVERIFY(page.findChild<TimelineEditor *>()->plan().tracks.isEmpty());
    QCOMPARE(page.findChild<QLabel *>(QStringLiteral("statusLabel"))->text(), QStringLiteral("就绪"));
}

// A hub becomes current before its name is read from it, and the user may
// rename it later: the rail kept the name it had when the hub became current
// (the device key, "/dev/ttyACM0") until the plan was next edited.
void TimelinePageTest::railShowsTheHubsCurrentName()
{
    Rig rig;
    rig.page->setCurrentDevice(Hub);
    rig.insert(0, true, 1.0);
    auto *rail = rig.page->findChild<TrackRail *>();
    const auto picture = [](QWidget *widget) {
        return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    // The rail as it looks with the hub's name.
    const auto railWith = [&](const QString &name) {
        TrackRail reference;
        reference.setPlan(rig.plan());
        reference.setPlayhead(0.0);
        reference.setDeviceName(name);
        reference.resize(rail->size());
        return picture(&reference);
    };
    QCOMPARE(picture(rail), railWith(Hub));

    rig.devices.updateDeviceNames(Hub, QStringLiteral("Bench A"), QString(), false, false, false);
    QCOMPARE(picture(rail), railWith(QStringLiteral("Bench A")));
    // Another hub's name is not this rail's business.
    rig.devices.updateDeviceNames(OtherHub, QStringLiteral("Bench B"), QString(), false, false, false);
    QCOMPARE(picture(rail), railWith(QStringLiteral("Bench A")));
}

void TimelinePageTest::insertDragRemoveAndUndoThroughTheWidgets()
{
    using namespace TimelineWidgetTest;
    Rig rig;
    rig.page->setCurrentDevice(Hub);
    QAbstractButton *undoButton = rig.button(QStringLiteral("撤销"));

    rig.insert(0, false, 2.0);
    rig.insert(0, true, 3.0);
    QCOMPARE(rig.track(0), QStringLiteral("off[0,2) on[2,5)"));
    QCOMPARE(rig.status(), QStringLiteral("已插入片段：CH1 · 3.0 s"));
    QCOMPARE(rig.statusColor(), colorOf(&ThemeTokens::successText));
    // The new segment is selected and the details tab shows it.
    QCOMPARE(rig.editor()->selectedSegment(), 1);
    QVERIFY(rig.page->findChild<SegmentDetailsPanel *>()->isShowingSegment());

    // Drag the on segment's body 1 s to the right: one undo step for the whole drag.
    // The body follows the pointer to the snap grid: 2 s -> 3 s in four moves.
    TimelineEditor *editor = rig.editor();
    const QRect bar = editor->segmentRect(0, 1);
    const double y = bar.center().y();
    press(editor, QPointF(bar.left() + 20, y));
    for (double t : {2.3, 2.5, 2.8, 3.0})
        dragTo(editor, QPointF(editor->xForTime(t), y));
    release(editor, QPointF(editor->xForTime(3.0), y));
    QCOMPARE(rig.track(0), QStringLiteral("off[0,3) on[3,6)"));

    // Removal asks first: cancelled, nothing happens.
    rig.ui->answer = [](QDialog &dialog) { return TimelinePageDriver::clickBox(dialog, QStringLiteral("取消")); };
    emit editor->segmentDeleteRequested(0, 0);
    QCOMPARE(rig.ui->seen.last(), QStringLiteral("移除片段: 移除后可以用 Ctrl+Z 撤销。"));
    QCOMPARE(rig.track(0), QStringLiteral("off[0,3) on[3,6)"));
    rig.ui->answer = [](QDialog &dialog) { return TimelinePageDriver::clickBox(dialog, QStringLiteral("移除")); };
    emit editor->segmentDeleteRequested(0, 0);
    QCOMPARE(rig.track(0), QStringLiteral("on[0,6)"));
    QCOMPARE(rig.status(), QStringLiteral("已移除片段"));

    // Undo, one step each: the removal, the drag, then the inserts.
    const QStringList expected{"off[0,3) on[3,6)", "off[0,2) on[2,5)", "off[0,2)", ""};
    for (const QString &state : expected) {
        QVERIFY(undoButton->isEnabled());
        undoButton->click();
        QCOMPARE(rig.track(0), state);
        QCOMPARE(rig.status(), QStringLiteral("已撤销上一步操作"));
    }
    QVERIFY(!undoButton->isEnabled());
}

void TimelinePageTest::detailsEditsOfOneSelectionAreOneUndoStep()
{
    Rig rig;
    rig.page->setCurrentDevice(Hub);
    rig.insert(1, false, 2.0);
    rig.insert(1, true, 3.0);
    rig.insert(1, false, 3.0);
    rig.editor()->setSelection(1, 1);
    emit rig.editor()->segmentSelected(1, 1);

    auto *duration = rig.page->findChild<QDoubleSpinBox *>(QStringLiteral("durationSpin"));
    QCOMPARE(duration->value(), 3.0);
    // Three arrow steps on the duration: one undo step.
    for (int i = 0; i < 3; ++i)
        duration->stepUp();
    QCOMPARE(rig.track(1), QStringLiteral("off[0,2) on[2,5.3) off[5.3,8)"));
    QCOMPARE(rig.editor()->selectedSegment(), 1);
    // The panel shows the new value.
    QVERIFY(qAbs(duration->value() - 3.3) < 1e-9);

    // Switching the segment off merges the three; the merged one is selected.
    rig.page->findChild<SegmentDetailsPanel *>()->findChild<SwitchToggle *>(QStringLiteral("stateSwitch"))->click();
    QCOMPARE(rig.track(1), QStringLiteral("off[0,8)"));
    QCOMPARE(rig.editor()->selectedSegment(), 0);

    rig.button(QStringLiteral("撤销"))->click();
    QCOMPARE(rig.track(1), QStringLiteral("off[0,2) on[2,5) off[5,8)"));
}

void TimelinePageTest::checkListsTheProblems_data()
{
    QTest::addColumn<bool>("withSegments");
    QTest::addColumn<bool>("ch2Offline");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("problems");

    QTest::newRow("passes") << true << false << "检查通过 · 3 个片段" << QStringList();
    QTest::newRow("no segments")
        << false << false << "发现 1 个问题"
        << QStringList{"还没有片段。双击轨道空白处插入片段，或从方案库载入一个方案。"};
    QTest::newRow("offline channel") << true << true << "发现 1 个问题"
                                     << QStringList{"通道 CH2 离线。请在设备页重新连接设备后重试。"};
}

void TimelinePageTest::checkListsTheProblems()
{
    QFETCH(bool, withSegments);
    QFETCH(bool, ch2Offline);
    QFETCH(QString, status);
    QFETCH(QStringList, problems);

    Rig rig;
    rig.page->setCurrentDevice(Hub);
    if (withSegments) {
        rig.insert(0, true, 1.0);
        rig.insert(0, false, 1.0);
        rig.insert(2, true, 4.0);
    }
    if (ch2Offline) {
        QList<ChannelTag> list = ChannelTag::defaultChannels(4);
        list[1].online = false;
        rig.tags.setChannels(Hub, list);
    }
    rig.workbench()->setCurrentIndex(0);
    rig.button(QStringLiteral("检查"))->click();

    QCOMPARE(rig.status(), status);
    auto *list = rig.page->findChild<ProblemsList *>();
    QCOMPARE(list->problemCount(), problems.size());
    QCOMPARE(rig.workbench()->tabText(2), QStringLiteral("问题 %1").arg(problems.size()));
    QStringList shown;
    for (QLabel *label : list->findChildren<QLabel *>()) {
        if (problems.contains(label->text()))
            shown << label->text();
    }
    QCOMPARE(shown, problems);
    if (problems.isEmpty()) {
        QCOMPARE(rig.statusColor(), colorOf(&ThemeTokens::successText));
        QCOMPARE(rig.workbench()->currentIndex(), 0);
    } else {
        QCOMPARE(rig.statusColor(), colorOf(&ThemeTokens::errorText));
        QCOMPARE(rig.workbench()->currentIndex(), 2);
    }
}

void TimelinePageTest::runOptionsOfAPlanWithProblems()
{
    Rig rig;
    rig.page->setCurrentDevice(Hub);
    bool startEnabled = true;
    QString summary;
    rig.ui->answer = [&](QDialog &dialog) {
        startEnabled = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->isEnabled();
        summary = dialog.findChild<QLabel *>(QStringLiteral("summary"))->text();
        dialog.findChild<QPushButton *>(QStringLiteral("viewProblems"))->click();
        return dialog.result();
    };
    rig.button(QStringLiteral("试运行"))->click();
    QCOMPARE(rig.ui->seen, QStringList{"试运行预检"});
    QVERIFY(!startEnabled);
    QCOMPARE(summary, QStringLiteral("1 个问题：还没有片段。双击轨道空白处插入片段，或从方案库载入一个方案。"));
    QCOMPARE(rig.workbench()->currentIndex(), 2);
    QCOMPARE(rig.status(), QStringLiteral("发现 1 个问题"));

    // Cancel closes it without showing the problems.
    rig.workbench()->setCurrentIndex(0);
    rig.ui->answer = nullptr;
    rig.button(QStringLiteral("试运行"))->click();
    QCOMPARE(rig.workbench()->currentIndex(), 0);
}

void TimelinePageTest::runOptionsAreKeptForTheNextRun()
{
    Rig rig;
    rig.page->setCurrentDevice(Hub);
    rig.insert(0, true, 0.1);

    // "Once" runs a single pass whatever the count box says.
    rig.ui->answerRun(QStringLiteral("单次"), false, 5);
    rig.runAndWait();
    QCOMPARE(rig.status(), QStringLiteral("试运行结束 · 正常完成"));

    struct Shown
    {
        QString strategy;
        int count = 0;
        bool countEnabled = false;
        bool secondsEnabled = false;
    } shown;
    const auto look = [&shown](QDialog &dialog) {
        shown.strategy = dialog.findChild<QComboBox *>(QStringLiteral("loopStrategy"))->currentText();
        shown.count = dialog.findChild<QSpinBox *>(QStringLiteral("loopCount"))->value();
        shown.countEnabled = dialog.findChild<QSpinBox *>(QStringLiteral("loopCount"))->isEnabled();
        shown.secondsEnabled = dialog.findChild<QDoubleSpinBox *>(QStringLiteral("totalSeconds"))->isEnabled();
        return int(QDialog::Rejected);
    };
    rig.ui->answer = look;
    rig.button(QStringLiteral("试运行"))->click();
    QCOMPARE(shown.strategy, QStringLiteral("单次"));
    QCOMPARE(shown.count, 1);
    QVERIFY(!shown.countEnabled);
    QVERIFY(!shown.secondsEnabled);

    rig.ui->answerRun(QStringLiteral("次数"), false, 3);
    rig.runAndWait();
    rig.ui->answer = look;
    rig.button(QStringLiteral("试运行"))->click();
    QCOMPARE(shown.strategy, QStringLiteral("次数"));
    QCOMPARE(shown.count, 3);
    QVERIFY(shown.countEnabled);
}

void TimelinePageTest::runOptionsJudgeTheChosenLoop_data()
{
    QTest::addColumn<QString>("strategy");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("summary");

    const QString meet = QStringLiteral("1 个问题：CH1 与 CH2 同时通电，违反互锁。请错开两者的通电时间。");
    const QString passed = QStringLiteral("检查通过 · 4 个片段");
    QTest::newRow("endless") << "无限" << 1 << meet;
    QTest::newRow("two passes") << "次数" << 2 << meet;
    QTest::newRow("once") << "单次" << 5 << passed;
    QTest::newRow("total time") << "总时长" << 1 << passed;
}

// Regression: the run options were judged with the loop the plan held (a
// fresh plan's total time), not with the one chosen in the dialog, so on an
// interlocked hub a plan whose repeats meet started endlessly and for a count
// of passes; the hub's interlock then switched the earlier channel off.
void TimelinePageTest::runOptionsJudgeTheChosenLoop()
{
    QFETCH(QString, strategy);
    QFETCH(int, count);
    QFETCH(QString, summary);

    Rig rig;
    rig.page->setCurrentDevice(Hub);
    rig.setInterlock(Hub, true);
    rig.drawRepeatsThatMeet();

    bool startEnabled = false;
    bool viewProblemsShown = false;
    QString opened;
    QString shown;
    rig.ui->answer = [&](QDialog &dialog) {
        auto *box = dialog.findChild<QComboBox *>(QStringLiteral("loopStrategy"));
        opened = box->currentText();
        box->setCurrentIndex(box->findText(strategy));
        dialog.findChild<QSpinBox *>(QStringLiteral("loopCount"))->setValue(count);
        startEnabled = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->isEnabled();
        viewProblemsShown = !dialog.findChild<QPushButton *>(QStringLiteral("viewProblems"))->isHidden();
        shown = dialog.findChild<QLabel *>(QStringLiteral("summary"))->text();
        // The problems asked for are those of the chosen loop.
        if (!startEnabled)
            dialog.findChild<QPushButton *>(QStringLiteral("viewProblems"))->click();
        return int(QDialog::Rejected);
    };
    rig.button(QStringLiteral("试运行"))->click();
    // A fresh plan's loop: the total time.
    QCOMPARE(opened, QStringLiteral("总时长"));
    QCOMPARE(shown, summary);
    const bool refused = summary != QStringLiteral("检查通过 · 4 个片段");
    QCOMPARE(startEnabled, !refused);
    QCOMPARE(viewProblemsShown, refused);
    if (refused) {
        QCOMPARE(rig.status(), QStringLiteral("发现 1 个问题"));
        QCOMPARE(rig.page->findChild<ProblemsList *>()->problemCount(), 1);
        QCOMPARE(rig.workbench()->currentIndex(), 2);
    }

    // What the dialog allows does start, and runs as chosen.
    if (!refused) {
        rig.ui->answerRun(strategy, false, count, 4.0);
        rig.runAndWait();
        QCOMPARE(rig.status(), QStringLiteral("试运行结束 · 正常完成"));
    }
}

// Regression: the loop chosen for a run is kept in the plan for the next
// dialog, which judged the plan with it: after an endless run, the hub's
// interlock turned on, the plan could not be started at all, not even for a
// total time under which its tracks never meet, until an undo.
void TimelinePageTest::loopOfTheLastRunBlocksNoOther()
{
    Rig rig;
    rig.page->setCurrentDevice(Hub);
    rig.drawRepeatsThatMeet();
    rig.ui->answerRun(QStringLiteral("无限"), false);
    rig.button(QStringLiteral("试运行"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(rig.records().size() >= 4, RunWaitMs);
    rig.button(QStringLiteral("停止"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(rig.status(), QStringLiteral("试运行结束 · 用户停止"), RunWaitMs);

    rig.setInterlock(Hub, true);
    QString opened;
    bool endlessEnabled = true;
    rig.ui->answer = [&](QDialog &dialog) {
        opened = dialog.findChild<QComboBox *>(QStringLiteral("loopStrategy"))->currentText();
        endlessEnabled = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->isEnabled();
        return int(QDialog::Rejected);
    };
    rig.button(QStringLiteral("试运行"))->click();
    QCOMPARE(opened, QStringLiteral("无限"));
    QVERIFY(!endlessEnabled);

    rig.ui->answerRun(QStringLiteral("总时长"), false, 1, 3.0);
    rig.runAndWait();
    QCOMPARE(rig.status(), QStringLiteral("试运行结束 · 正常完成"));
}

// Regression: the plan was judged only when the dialog opened; a channel
// that went offline meanwhile did not keep the run from starting.
void TimelinePageTest::runIsJudgedAgainWhenStarted()
{
    Rig rig;
    rig.page->setCurrentDevice(Hub);
    rig.insert(0, true, 1.0);
    rig.ui->answer = [&rig](QDialog &dialog) {
        QList<ChannelTag> channels = ChannelTag::defaultChannels(4);
        channels[0].online = false;
        rig.tags.setChannels(Hub, channels);
        QPushButton *start = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
        if (!start->isEnabled())
            return int(QDialog::Rejected);
        start->click();
        return dialog.result();
    };
    rig.button(QStringLiteral("试运行"))->click();
    QCOMPARE(rig.status(), QStringLiteral("发现 1 个问题"));
    QCOMPARE(rig.statusColor(), colorOf(&ThemeTokens::errorText));
    QCOMPARE(rig.workbench()->currentIndex(), 2);
    QVERIFY(rig.button(QStringLiteral("停止"))->isHidden());
    QVERIFY(rig.records().isEmpty());
}

void TimelinePageTest::dialogsFollowTheTheme_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// A dialog is a window of its own, which the page's colours do not reach:
// in the dark theme the run options showed light-coloured texts on the
// system's light grey, and the start button lost its primary look in both.
void TimelinePageTest::dialogsFollowTheTheme()
{
    QFETCH(bool, dark);
    const ThemeTokens &tokens = ThemeTokens::instance();
    Rig rig(false, dark);
    rig.page->setCurrentDevice(Hub);
    rig.insert(0, true, 1.0);

    QList<QColor> backgrounds;
    QColor caption;
    QColor start;
    rig.ui->answer = [&](QDialog &dialog) {
        dialog.show();
        backgrounds << dialog.grab().toImage().pixelColor(2, 2);
        if (auto *box = dialog.findChild<QDialogButtonBox *>(); box && !qobject_cast<QMessageBox *>(&dialog)) {
            for (QLabel *label : dialog.findChildren<QLabel *>()) {
                if (label->text() == QStringLiteral("循环策略"))
                    caption = label->palette().color(label->foregroundRole());
            }
            const QImage button = box->button(QDialogButtonBox::Ok)->grab().toImage();
            start = button.pixelColor(3, button.height() / 2);
        }
        dialog.hide();
        return int(QDialog::Rejected);
    };
    rig.button(QStringLiteral("试运行"))->click();
    emit rig.editor()->segmentDeleteRequested(0, 0);

    QCOMPARE(rig.ui->seen, (QStringList{"试运行预检", "移除片段: 移除后可以用 Ctrl+Z 撤销。"}));
    QCOMPARE(backgrounds, (QList<QColor>{tokens.surface(dark), tokens.surface(dark)}));
    QCOMPARE(caption, tokens.text(dark));
    QCOMPARE(start, tokens.accent(dark));
}

void TimelinePageTest::runOptionListsOpenWhole_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("english");
    for (const bool dark : {false, true}) {
        for (const bool english : {false, true})
            QTest::addRow("%s, %s", dark ? "dark" : "light", english ? "English" : "Chinese") << dark << english;
    }
}

// Regression: the run options' drop-downs opened clipped: the end policy's
// list showed one and a half items, and the loop strategy's hid its first
// item above a scroll arrow. A drop-down clicked open has focus, and its
// focused look (a wider border, a narrower padding) gave the list less
// height than its items need. Each list, clicked open as a user does, shows
// every item inside its visible area, with no scroll arrow.
void TimelinePageTest::runOptionListsOpenWhole()
{
    QFETCH(bool, dark);
    QFETCH(bool, english);
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(":/i18n/halvohub_en.qm")));
    if (english)
        QVERIFY(QCoreApplication::installTranslator(&translator));
    const auto restore = qScopeGuard([&translator] { QCoreApplication::removeTranslator(&translator); });
    Rig rig(false, dark);
    rig.page->setCurrentDevice(Hub);
    rig.insert(0, true, 1.0);

    QStringList opened;
    QStringList faults;
    rig.ui->answer = [&](QDialog &dialog) {
        dialog.show();
        if (!QTest::qWaitForWindowExposed(&dialog))
            faults << QStringLiteral("dialog not shown");
        for (const char *name : {"loopStrategy", "onFinish", "onFailure"}) {
            auto *combo = dialog.findChild<QComboBox *>(QLatin1String(name));
            QTest::mouseClick(combo, Qt::LeftButton);
            QAbstractItemView *list = combo->view();
            if (!QTest::qWaitFor([list] { return list->isVisible(); }, 2000)) {
                faults << QStringLiteral("%1 did not open").arg(name);
                continue;
            }
            const QRect visible = list->viewport()->rect();
            for (int row = 0; row < combo->count(); ++row) {
                const QRect item = list->visualRect(combo->model()->index(row, 0));
                if (!visible.contains(QRect(0, item.y(), 1, item.height())))
                    faults << QStringLiteral("%1: \"%2\" at %3..%4 of 0..%5")
                                  .arg(name, combo->itemText(row))
                                  .arg(item.top())
                                  .arg(item.bottom())
                                  .arg(visible.bottom());
            }
            // The scroll arrows of a list that does not fit.
            for (QWidget *child : list->window()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
                if (child != list && child->isVisible())
                    faults << QStringLiteral("%1: %2 shown").arg(name, QLatin1String(child->metaObject()->className()));
            }
            opened << combo->itemText(0);
            combo->hidePopup();
        }
        dialog.hide();
        return int(QDialog::Rejected);
    };
    rig.button(english ? QStringLiteral("Test Run") : QStringLiteral("试运行"))->click();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    const QStringList firstItems = english ? QStringList{"Once", "Keep last state", "Safe power-off"}
                                           : QStringList{"单次", "保持末状态", "安全断电"};
    QCOMPARE(opened, firstItems);
}

void TimelinePageTest::trialRunSwitchesAtThePlannedTicks_data()
{
    QTest::addColumn<bool>("follow");
    QTest::addColumn<bool>("allOff");
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<QStringList>("switched");

    const QStringList planned{"+0.00 s CH1 通电", "+0.00 s CH2 断电", "+0.50 s CH2 通电", "+1.00 s CH1 断电"};
    auto withSource = [](QStringList rows, const QString &source) {
        for (QString &row : rows)
            row += QLatin1Char(' ') + source;
        return rows;
    };
    QTest::newRow("follow hardware")
        << true << false << withSource(planned, "实机跟随")
        << QStringList{"power hub CH1 1", "power hub CH2 0", "power hub CH2 1", "power hub CH1 0"};
    QTest::newRow("all off at the end")
        << true << true << withSource(planned + QStringList{"+2.00 s CH2 断电"}, "实机跟随")
        << QStringList{"power hub CH1 1", "power hub CH2 0", "power hub CH2 1", "power hub CH1 0",
                       "power hub CH2 0"};
    QTest::newRow("rehearsal") << false << true << withSource(planned + QStringList{"+2.00 s CH2 断电"}, "演练")
                               << QStringList();
}

void TimelinePageTest::trialRunSwitchesAtThePlannedTicks()
{
    QFETCH(bool, follow);
    QFETCH(bool, allOff);
    QFETCH(QStringList, records);
    QFETCH(QStringList, switched);

    Rig rig;
    rig.page->setCurrentDevice(Hub);
    rig.insert(0, true, 1.0);
    rig.insert(0, false, 1.0);
    rig.insert(1, false, 0.5);
    rig.insert(1, true, 1.5);
    TagLog log(&rig.tags);

    rig.ui->answerRun(QStringLiteral("总时长"), follow, 1, 2.0, allOff);
    rig.button(QStringLiteral("试运行"))->click();
    // Editing rests while the run goes on.
    QVERIFY(!rig.editor()->isEnabled());
    QCOMPARE(rig.workbench()->currentIndex(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(rig.status(), QStringLiteral("试运行结束 · 正常完成"), RunWaitMs);
    QCOMPARE(rig.statusColor(), colorOf(&ThemeTokens::successText));

    QCOMPARE(rig.records(), records);
    QCOMPARE(rig.label("runDetailLabel")->text(), QStringLiteral("已下发 %1/%1").arg(records.size()));
    QCOMPARE(rig.workbench()->tabText(1), QStringLiteral("预演记录 %1").arg(records.size()));
    QStringList powerLines;
    for (const QString &line : log.take()) {
        if (line.startsWith(QLatin1String("power ")))
            powerLines << line;
    }
    QCOMPARE(powerLines, switched);
    QVERIFY(rig.editor()->isEnabled());
    QCOMPARE(rig.editor()->playhead(), -1.0);
}

void TimelinePageTest::pauseResumeAndStop()
{
    Rig rig(true);
    rig.page->setCurrentDevice(Hub);
    rig.insert(0, true, 1.0);
    rig.ui->answerRun(QStringLiteral("无限"), false);
    rig.button(QStringLiteral("试运行"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(rig.status().startsWith(QStringLiteral("试运行中 00:")), RunWaitMs);
    QVERIFY(rig.status().endsWith(QStringLiteral(" / 00:01.0")));
    QVERIFY(rig.button(QStringLiteral("停止"))->isVisible());
    QVERIFY(!rig.button(QStringLiteral("撤销"))->isEnabled());

    rig.button(QStringLiteral("暂停"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(rig.status(), QStringLiteral("已暂停"), RunWaitMs);
    QCOMPARE(rig.statusColor(), colorOf(&ThemeTokens::warningText));
    QVERIFY(rig.button(QStringLiteral("继续"))->isVisible());
    QVERIFY(rig.button(QStringLiteral("暂停"))->isHidden());
    rig.button(QStringLiteral("继续"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(rig.status().startsWith(QStringLiteral("试运行中")), RunWaitMs);

    rig.button(QStringLiteral("停止"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(rig.status(), QStringLiteral("试运行结束 · 用户停止"), RunWaitMs);
    QCOMPARE(rig.statusColor(), colorOf(&ThemeTokens::textSecondary));
    // An endless run has no total to count against.
    QCOMPARE(rig.ui->counter(), QStringLiteral("已下发 %1").arg(rig.records().size()));
    QVERIFY(rig.button(QStringLiteral("停止"))->isHidden());
    QVERIFY(rig.button(QStringLiteral("撤销"))->isEnabled());
}

// Regression: past a track's end the rail showed the track's first segment,
// so in a total-time run a channel the run had switched off read "通电".
void TimelinePageTest::railShowsWhatTheRunSwitched()
{
    using namespace TimelineWidgetTest;
    const ThemeTokens &tokens = ThemeTokens::instance();
    Rig rig;
    rig.page->setCurrentDevice(Hub);
    rig.insert(0, true, 1.0);
    rig.insert(1, false, 0.5);
    rig.insert(1, true, 9.5);
    auto *rail = rig.page->findChild<TrackRail *>();
    // The centre of a row's state dot.
    const auto dot = [](int row) { return QPoint(16, 24 + row * 36 + 18); };

    // Paused by the run's own clock at 2 s, well past CH1's end, however
    // late the page hears of it.
    auto *engine = rig.page->findChild<TimelineEngine *>();
    rig.clock.onSleep = [&rig, engine, paused = false](qint64) mutable {
        QThread::msleep(1);
        if (!paused && rig.clock.now.load() >= 2000 * FakeClock::Ms) {
            paused = true;
            engine->pause();
        }
    };
    rig.ui->answerRun(QStringLiteral("总时长"), false, 1, 10.0);
    rig.button(QStringLiteral("试运行"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(rig.status(), QStringLiteral("已暂停"), RunWaitMs);

    // CH1 is off past its 1 s track; CH2 is on.
    QCOMPARE(rail->shownState(0), 0);
    QCOMPARE(rail->shownState(1), 1);
    QCOMPARE(rail->shownState(2), -1);
    const QImage image = renderOpaque(*rail);
    QVERIFY2(sameColor(image.pixelColor(dot(0)), tokens.offBorder(false)),
             describeColor(image.pixelColor(dot(0)), tokens.offBorder(false)));
    QVERIFY(sameColor(image.pixelColor(dot(1)), tokens.onBorder(false)));

    // Once the run is over the rail shows the plan again, from its start.
    rig.button(QStringLiteral("停止"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(rig.ui->finished(), RunWaitMs);
    QCOMPARE(rail->shownState(0), 1);
    QCOMPARE(rail->shownState(1), 0);
}

void TimelinePageTest::runStatusShowsThePlanLength_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("shown");

    QTest::newRow("seconds") << 7.5 << "00:07.5";
    QTest::newRow("minutes") << 75.0 << "01:15.0";
    // Rounded to the tenth before the minutes are taken: these read 00:60.0
    // and 01:60.0.
    QTest::newRow("just below a minute") << 59.96 << "01:00.0";
    QTest::newRow("just below two minutes") << 119.97 << "02:00.0";
}

void TimelinePageTest::runStatusShowsThePlanLength()
{
    QFETCH(double, seconds);
    QFETCH(QString, shown);

    Rig rig;
    rig.page->setCurrentDevice(Hub);
    rig.insert(0, true, seconds);
    rig.ui->answerRun(QStringLiteral("无限"), false);
    rig.button(QStringLiteral("试运行"))->click();
    QCOMPARE(rig.status(), QStringLiteral("试运行中 00:00.0 / %1").arg(shown));
    rig.button(QStringLiteral("停止"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(rig.ui->finished(), RunWaitMs);
}

// Regression: a run limited to 10 s showed the length of its 35 s plan,
// "试运行中 00:10.0 / 00:35.0" at its end; one longer than its 5 s plan stood
// at "00:05.0 / 00:05.0" for its last 5 s, and one of three passes started
// over at each. A run with an end shows its run time against its length.
void TimelinePageTest::runStatusShowsTheRunTime_data()
{
    QTest::addColumn<QList<QList<double>>>("tracks");
    QTest::addColumn<QString>("strategy");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QStringList>("shown"); // first, on the way, last

    QTest::newRow("total time shorter than the plan")
        << QList<QList<double>>{{5, -30}} << "总时长" << 1 << 10.0
        << QStringList{"试运行中 00:00.0 / 00:10.0", "试运行中 00:07.0 / 00:10.0", "试运行中 00:10.0 / 00:10.0"};
    QTest::newRow("total time past the plan's end")
        << QList<QList<double>>{{2, -3}} << "总时长" << 1 << 10.0
        << QStringList{"试运行中 00:00.0 / 00:10.0", "试运行中 00:07.0 / 00:10.0", "试运行中 00:10.0 / 00:10.0"};
    QTest::newRow("three passes")
        << QList<QList<double>>{{1, -1}, {4}} << "次数" << 3 << 10.0
        << QStringList{"试运行中 00:00.0 / 00:12.0", "试运行中 00:07.0 / 00:12.0", "试运行中 00:12.0 / 00:12.0"};
    QTest::newRow("once") << QList<QList<double>>{{1, -1}, {4}} << "单次" << 1 << 10.0
                          << QStringList{"试运行中 00:00.0 / 00:04.0", "试运行中 00:03.0 / 00:04.0",
                                         "试运行中 00:04.0 / 00:04.0"};
}

void TimelinePageTest::runStatusShowsTheRunTime()
{
    QFETCH(QList<QList<double>>, tracks);
    QFETCH(QString, strategy);
    QFETCH(int, count);
    QFETCH(double, seconds);
    QFETCH(QStringList, shown);

    Rig rig;
    rig.page->setCurrentDevice(Hub);
    rig.draw(tracks);
    rig.watchRunBar();
    rig.ui->answerRun(strategy, false, count, seconds);
    rig.runAndWait();
    QCOMPARE(rig.statuses.first(), shown.at(0));
    QVERIFY2(rig.statuses.contains(shown.at(1)), qPrintable(rig.statuses.join(QLatin1Char('\n'))));
    QCOMPARE(rig.statuses.last(), shown.at(2));
}

// Regression: the counter set the actions issued against the plan's segments,
// "已下发 2/1" for one segment that the run switched on and, past its end,
// off; tracks repeating on their own lengths, passes, a total time shorter
// than the plan and the end policy's switch-offs all drew the two apart. It
// counts against the switchings the run issues, and reads N/N at a normal end.
void TimelinePageTest::counterCountsWhatTheRunIssues_data()
{
    QTest::addColumn<QList<QList<double>>>("tracks");
    QTest::addColumn<QString>("strategy");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<bool>("allOff");
    QTest::addColumn<QString>("counter");

    QTest::newRow("total time past a track's end")
        << QList<QList<double>>{{5}} << "总时长" << 1 << 10.0 << false << "已下发 2/2";
    QTest::newRow("total time shorter than the plan")
        << QList<QList<double>>{{5, -5}} << "总时长" << 1 << 3.0 << false << "已下发 1/1";
    QTest::newRow("tracks of different lengths")
        << QList<QList<double>>{{1, -1}, {4}} << "单次" << 1 << 10.0 << false << "已下发 5/5";
    QTest::newRow("three passes")
        << QList<QList<double>>{{1, -1}, {4}} << "次数" << 3 << 10.0 << false << "已下发 13/13";
    QTest::newRow("all off at the end")
        << QList<QList<double>>{{2}, {-1, 1}} << "单次" << 1 << 10.0 << true << "已下发 5/5";
    QTest::newRow("all off at the end, found off")
        << QList<QList<double>>{{1, -1}} << "单次" << 1 << 10.0 << true << "已下发 2/2";
}

void TimelinePageTest::counterCountsWhatTheRunIssues()
{
    QFETCH(QList<QList<double>>, tracks);
    QFETCH(QString, strategy);
    QFETCH(int, count);
    QFETCH(double, seconds);
    QFETCH(bool, allOff);
    QFETCH(QString, counter);

    Rig rig;
    rig.page->setCurrentDevice(Hub);
    rig.draw(tracks);
    rig.watchRunBar();
    rig.ui->answerRun(strategy, false, count, seconds, allOff);
    rig.runAndWait();
    QCOMPARE(rig.status(), QStringLiteral("试运行结束 · 正常完成"));
    QCOMPARE(rig.ui->counter(), counter);
    QCOMPARE(rig.ui->counter(), QStringLiteral("已下发 %1/%1").arg(rig.records().size()));
    // Never more issued than counted on.
    for (const QString &shown : std::as_const(rig.counters)) {
        const QStringList numbers = shown.section(QLatin1Char(' '), 1).split(QLatin1Char('/'));
        QVERIFY2(numbers.size() == 2 && numbers.at(0).toInt() <= numbers.at(1).toInt(), qPrintable(shown));
    }
}

// The safe power-off after a lost hub is issued too: its switch-offs join
// what the run issues, as they come. (It counted against the segments, so
// here "已下发 4/3".)
void TimelinePageTest::counterTakesTheSafePowerOff_data()
{
    QTest::addColumn<bool>("keepOnFailure");
    QTest::addColumn<QString>("counter");

    QTest::newRow("safe power-off") << false << "已下发 4/5";
    QTest::newRow("keep the states") << true << "已下发 2/3";
}

void TimelinePageTest::counterTakesTheSafePowerOff()
{
    QFETCH(bool, keepOnFailure);
    QFETCH(QString, counter);

    Rig rig(true);
    rig.page->setCurrentDevice(Hub);
    // CH1 would switch off halfway.
    rig.draw({{300, -300}, {}, {600}});
    rig.ui->answerRun(QStringLiteral("总时长"), true, 1, 600.0, false, keepOnFailure);
    rig.button(QStringLiteral("试运行"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(rig.records().size(), 2, RunWaitMs);
    QCOMPARE(rig.ui->counter(), QStringLiteral("已下发 2/3"));
    rig.tags.setDeviceOnline(Hub, false);
    rig.devices.setOnline(Hub, false);
    QTRY_COMPARE_WITH_TIMEOUT(rig.status(), QStringLiteral("试运行失败 · 设备掉线"), RunWaitMs);
    QCOMPARE(rig.ui->counter(), counter);
}

// Regression: a record of a switch-off waiting for its hub read "断电…", the
// wait only in its tool tip. The columns kept the widths of the rows the
// table first showed ("断电", "+0.00 s"), and a later row's longer action
// or offset was cut. Each cell shows in full, within the table's width, in
// both languages at 1280 px and at the page's smallest width, also when the
// language changes after the run.
void TimelinePageTest::previewCellsAreReadableInFull_data()
{
    QTest::addColumn<QString>("language"); // "zh", "en", or "zh>en": English after the run
    QTest::addColumn<bool>("narrow");
    QTest::addColumn<bool>("hubLost");
    QTest::addColumn<QString>("longest"); // the action to be seen in full

    for (const char *language : {"zh", "en", "zh>en"}) {
        const bool english = QByteArray(language).endsWith("en");
        for (const bool narrow : {false, true}) {
            const char *width = narrow ? "smallest width" : "1280 px";
            QTest::addRow("%s, %s, switch-off unconfirmed", language, width)
                << language << narrow << false << (english ? "Off (not confirmed)" : "断电（等待设备确认）");
            QTest::addRow("%s, %s, hub lost", language, width)
                << language << narrow << true << (english ? "Off (waiting for the device)" : "断电（等待设备恢复）");
        }
    }
}

void TimelinePageTest::previewCellsAreReadableInFull()
{
    QFETCH(QString, language);
    QFETCH(bool, narrow);
    QFETCH(bool, hubLost);
    QFETCH(QString, longest);

    // Unconfirmed: CH1's switch-off at the end of a 12 s run, and CH2's
    // plain one. Lost: the safe power-off of both, early in a long run.
    Rig rig(hubLost);
    rig.page->setCurrentDevice(Hub);
    const double seconds = hubLost ? 600.0 : 12.0;
    rig.draw({{seconds}, {-0.5, seconds - 0.5}});
    if (!hubLost)
        rig.hub.setSilent(QStringLiteral("CH1"));
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(":/i18n/halvohub_en.qm")));
    const auto toEnglish = [&translator, &rig, narrow] {
        QVERIFY(QCoreApplication::installTranslator(&translator));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        if (narrow)
            rig.page->resize(rig.page->minimumSizeHint().width(), 800);
    };
    auto restore = qScopeGuard([&translator] { QCoreApplication::removeTranslator(&translator); });
    const bool english = language == QLatin1String("en");
    if (english)
        toEnglish();
    if (narrow)
        rig.page->resize(rig.page->minimumSizeHint().width(), 800);

    rig.ui->answerRun(english ? QStringLiteral("Total duration") : QStringLiteral("总时长"), true, 1, seconds, true);
    QAbstractButton *run = rig.button(english ? QStringLiteral("Test Run") : QStringLiteral("试运行"));
    run->click();
    if (hubLost) {
        QTRY_COMPARE_WITH_TIMEOUT(rig.records().size(), 3, RunWaitMs);
        rig.tags.setDeviceOnline(Hub, false);
        rig.devices.setOnline(Hub, false);
    }
    QTRY_VERIFY_WITH_TIMEOUT(run->isEnabled(), RunWaitMs);
    if (language == QLatin1String("zh>en"))
        toEnglish();

    auto *table = rig.page->findChild<QTableView *>(QStringLiteral("previewTable"));
    QVERIFY(table->isVisible());
    const QStringList cut = rig.ui->cutCells();
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
    // The tool tip keeps the whole record.
    bool longestSeen = false;
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        const QModelIndex action = table->model()->index(row, PreviewEventModel::ActionColumn);
        if (action.data().toString() == longest) {
            longestSeen = true;
            QVERIFY(action.data(Qt::ToolTipRole).toString().contains(longest));
        }
    }
    QVERIFY(longestSeen);
}

void TimelinePageTest::lostHubAbortsItsRunAlsoAfterTheHubChanged_data()
{
    QTest::addColumn<bool>("changeHub");
    QTest::addColumn<bool>("keepOnFailure");

    QTest::newRow("same hub, safe power-off") << false << false;
    QTest::newRow("another hub shown, safe power-off") << true << false;
    QTest::newRow("another hub shown, keep the states") << true << true;
}

void TimelinePageTest::lostHubAbortsItsRunAlsoAfterTheHubChanged()
{
    QFETCH(bool, changeHub);
    QFETCH(bool, keepOnFailure);

    Rig rig(true);
    rig.page->setCurrentDevice(Hub);
    rig.insert(0, true, 60.0);
    rig.insert(2, true, 60.0);
    TagLog log(&rig.tags);
    rig.ui->answerRun(QStringLiteral("无限"), true, 1, 10.0, false, keepOnFailure);
    rig.button(QStringLiteral("试运行"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(rig.records().size(), 2, RunWaitMs);

    if (changeHub) {
        // The run goes on with its own plan; the page shows the other hub,
        // whose loss is none of the run's business.
        rig.page->setCurrentDevice(OtherHub);
        // The status keeps the running plan's length, not the new hub's empty plan's.
        QTRY_VERIFY_WITH_TIMEOUT(rig.status().startsWith(QStringLiteral("试运行中")), RunWaitMs);
        QVERIFY2(rig.status().endsWith(QStringLiteral(" / 01:00.0")), qPrintable(rig.status()));
        rig.devices.setOnline(OtherHub, false);
        QTest::qWait(50);
        QVERIFY(rig.button(QStringLiteral("停止"))->isVisible());
    }
    log.take();
    // As the hub core has it: the channels go offline, then the registry
    // announces the loss.
    rig.tags.setDeviceOnline(Hub, false);
    rig.devices.setOnline(Hub, false);
    QTRY_COMPARE_WITH_TIMEOUT(rig.status(), QStringLiteral("试运行失败 · 设备掉线"), RunWaitMs);
    QCOMPARE(rig.statusColor(), colorOf(&ThemeTokens::errorText));

    QStringList offs;
    for (const QString &line : log.take()) {
        if (line.startsWith(QLatin1String("power ")))
            offs << line;
    }
    // The safe power-off reaches the hub only when it returns, and the
    // records say so instead of showing it done.
    QStringList lastRecords;
    for (const QString &record : rig.records().mid(2))
        lastRecords << record.section(QLatin1Char(' '), 2);
    if (keepOnFailure) {
        QCOMPARE(offs, QStringList());
        QCOMPARE(lastRecords, QStringList());
    } else {
        QCOMPARE(offs, (QStringList{"power hub CH1 0", "power hub CH3 0"}));
        QCOMPARE(lastRecords,
                 (QStringList{"CH1 断电（等待设备恢复） 实机跟随", "CH3 断电（等待设备恢复） 实机跟随"}));
    }
}

void TimelinePageTest::unconfirmedSwitchOffIsNoNormalEnd()
{
    // Regression: the hub never acknowledged CH1's switch-off, and the page
    // still said "试运行结束 · 正常完成" with "断电" in the record.
    Rig rig;
    rig.hub.setSilent(QStringLiteral("CH1"));
    rig.page->setCurrentDevice(Hub);
    rig.insert(0, true, 1.0);
    rig.insert(0, false, 1.0);
    rig.ui->answerRun(QStringLiteral("总时长"), true, 1, 2.0, false);
    rig.button(QStringLiteral("试运行"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(rig.ui->finished(), RunWaitMs);
    QCOMPARE(rig.status(), QStringLiteral("试运行结束 · 正常完成 · CH1 断电未确认"));
    QCOMPARE(rig.statusColor(), colorOf(&ThemeTokens::warningText));
    QCOMPARE(rig.records().last().section(QLatin1Char(' '), 2),
             QStringLiteral("CH1 断电（等待设备确认） 实机跟随"));

    // The next run that ends well ends as it should.
    rig.hub.setSilent(QStringLiteral("CH1"), false);
    rig.ui->answerRun(QStringLiteral("总时长"), true, 1, 2.0, false);
    rig.runAndWait();
    QCOMPARE(rig.status(), QStringLiteral("试运行结束 · 正常完成"));
    QCOMPARE(rig.statusColor(), colorOf(&ThemeTokens::successText));
}

// Regression: the hub took the end policy's switch-off after the run's end
// had last looked at it, while that end was on its way to the page. The page
// dropped the hub's word, heard during the run, and then showed the end's
// "CH1 断电未确认" for good, though the hub had it and nothing waited any more.
void TimelinePageTest::switchOffTakenAfterTheEndsLastLookIsNotLeftWaiting()
{
    Rig rig;
    rig.hub.setSilent(QStringLiteral("CH1"));
    rig.page->setCurrentDevice(Hub);
    rig.insert(0, true, 2.0);
    auto *engine = rig.page->findChild<TimelineEngine *>();
    // The end has reported its switches, its report is still to come: the
    // hub confirms the switch-off now.
    QObject::connect(engine, &TimelineEngine::switchesReported, rig.page.get(),
                     [&rig] { rig.hub.confirm(Hub, QStringLiteral("CH1")); });
    QVariantMap report;
    QObject::connect(engine, &TimelineEngine::finished, rig.page.get(),
                     [&report](const QVariantMap &r) { report = r; });
    rig.ui->answerRun(QStringLiteral("总时长"), true, 1, 2.0, true);
    rig.button(QStringLiteral("试运行"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(rig.ui->finished(), RunWaitMs);
    // The end reported the switch-off as waiting; the hub has it since.
    QCOMPARE(report.value(QStringLiteral("unconfirmedSwitchOffs")).toStringList(), QStringList{"CH1"});
    QCOMPARE(rig.tags.switchOutcome(Hub, QStringLiteral("CH1"), WriteKind::Power).state, SwitchState::Delivered);

    const QRegularExpression delivered(QStringLiteral("^CH1 断电（(\\d\\d:\\d\\d:\\d\\d) 已送达） 实机跟随$"));
    QTRY_VERIFY_WITH_TIMEOUT(delivered.match(rig.records().last().section(QLatin1Char(' '), 2)).hasMatch(), RunWaitMs);
    const QRegularExpressionMatch record = delivered.match(rig.records().last().section(QLatin1Char(' '), 2));
    QCOMPARE(rig.status(), QStringLiteral("试运行结束 · 正常完成 · CH1（%1）断电已送达").arg(record.captured(1)));
    QCOMPARE(rig.statusColor(), colorOf(&ThemeTokens::successText));
}

// Regression: a plan keeping its end state ("保持末状态") against a hub that
// never answered the switch-on ended "试运行结束 · 正常完成" in the success
// colour with "通电" in its record.
void TimelinePageTest::switchOnTheHubDidNotCarryOutIsNamed_data()
{
    QTest::addColumn<QString>("hub");

    QTest::newRow("never answered") << "silent";
    QTest::newRow("refused") << "refuses";
}

void TimelinePageTest::switchOnTheHubDidNotCarryOutIsNamed()
{
    QFETCH(QString, hub);
    Rig rig;
    if (hub == QLatin1String("silent"))
        rig.hub.setSilentOn(QStringLiteral("CH1"));
    else
        rig.hub.setRefusing(QStringLiteral("CH1"));
    rig.page->setCurrentDevice(Hub);
    rig.insert(0, true, 1.0);
    rig.insert(1, false, 1.0);
    rig.ui->answerRun(QStringLiteral("总时长"), true, 1, 1.0, false);
    rig.runAndWait();
    QCOMPARE(rig.status(), QStringLiteral("试运行结束 · 正常完成 · CH1 上电未确认"));
    QCOMPARE(rig.statusColor(), colorOf(&ThemeTokens::warningText));
    QCOMPARE(rig.records(), (QStringList{"+0.00 s CH1 通电（未被设备确认） 实机跟随", "+0.00 s CH2 断电 实机跟随"}));

    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
    QVERIFY(QCoreApplication::installTranslator(&english));
    auto restore = qScopeGuard([&english] { QCoreApplication::removeTranslator(&english); });
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    QCOMPARE(rig.status(), QStringLiteral("Test run finished · Completed · CH1 power-on not confirmed"));
    // (The source is the run's, named as it started.)
    QVERIFY2(rig.records().first().startsWith(QStringLiteral("+0.00 s CH1 On (not confirmed) ")),
             qPrintable(rig.records().first()));
}

// What the page says of the last run's switches whose outcome comes after
// its end, against the channel model alone: each ends on its final word.
void TimelinePageTest::lateOutcomesAfterTheRun_data()
{
    QTest::addColumn<QString>("unanswered"); // "off": CH1's switch-off; "on": its switch-on
    // "hub confirms"; "switched on" / "switched off": CH1 is asked so; "switched off again, hub confirms";
    // "no such channel": the hub can never take the switch-off
    QTest::addColumn<QString>("then");
    QTest::addColumn<QString>("record");     // CH1's newest record, "%1": the time of the outcome
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("warning");

    QTest::newRow("switch-off delivered") << "off" << "hub confirms" << "CH1 断电（%1 已送达） 实机跟随"
                                          << "试运行结束 · 正常完成 · CH1（%1）断电已送达" << false;
    // Regression: a switch-off a later switch-on took the place of read as
    // if nothing waited, as if it had been delivered.
    QTest::newRow("switch-off replaced") << "off" << "switched on" << "CH1 断电（未送达，%1 已通电） 实机跟随"
                                         << "试运行结束 · 正常完成 · CH1 断电已被之后的切换取代" << false;
    // Regression: "全部关断" after the run: the hub took that switch-off, and
    // the run's record waited for good while the status read a plain
    // "试运行结束 · 正常完成" from the moment it was asked.
    QTest::newRow("switch-off asked again, delivered")
        << "off" << "switched off again, hub confirms" << "CH1 断电（%1 已送达） 实机跟随"
        << "试运行结束 · 正常完成 · CH1（%1）断电已送达" << false;
    QTest::newRow("switch-off the hub can never take")
        << "off" << "no such channel" << "CH1 断电（未送达，通道无效） 实机跟随"
        << "试运行结束 · 正常完成 · CH1 断电无法送达（通道无效）" << true;
    QTest::newRow("switch-on carried out") << "on" << "hub confirms" << "CH1 通电（%1 已送达） 实机跟随"
                                           << "试运行结束 · 正常完成" << false;
    // Regression: a switch-on a later switch-off took the place of was named
    // "上电未确认" for good.
    QTest::newRow("switch-on replaced") << "on" << "switched off" << "CH1 通电（未送达，%1 已断电） 实机跟随"
                                        << "试运行结束 · 正常完成 · CH1 上电已被之后的切换取代" << false;
}

void TimelinePageTest::lateOutcomesAfterTheRun()
{
    QFETCH(QString, unanswered);
    QFETCH(QString, then);
    QFETCH(QString, record);
    QFETCH(QString, status);
    QFETCH(bool, warning);
    Rig rig;
    rig.page->setCurrentDevice(Hub);
    const bool off = unanswered == QLatin1String("off");
    if (off) {
        rig.hub.setSilent(QStringLiteral("CH1"));
        rig.insert(0, true, 1.0);
        rig.insert(0, false, 1.0);
    } else {
        rig.hub.setSilentOn(QStringLiteral("CH1"));
        rig.insert(0, true, 2.0);
    }
    rig.ui->answerRun(QStringLiteral("总时长"), true, 1, 2.0, false);
    rig.runAndWait();
    const QString waiting =
        off ? QStringLiteral("试运行结束 · 正常完成 · CH1 断电未确认") : QStringLiteral("试运行结束 · 正常完成 · CH1 上电未确认");
    QCOMPARE(rig.status(), waiting);
    const QStringList before = rig.records();
    const auto newest = [&rig] { return rig.records().last().section(QLatin1Char(' '), 2); };

    if (then.startsWith(QLatin1String("switched off again"))) {
        // Taken by the hub no more than the run's: the run's waits on, and
        // ends as that one ends.
        QVERIFY(rig.tags.setPower(Hub, QStringLiteral("CH1"), false));
        QCoreApplication::processEvents(); // what the page follows has looked
        QCOMPARE(rig.status(), waiting);
        QCOMPARE(rig.statusColor(), colorOf(&ThemeTokens::warningText));
        QCOMPARE(rig.records(), before);
    }
    const QString at = QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
    if (then.endsWith(QLatin1String("hub confirms"))) {
        if (off)
            rig.hub.confirm(Hub, QStringLiteral("CH1"));
        else
            rig.hub.confirmOn(Hub, QStringLiteral("CH1"));
    } else if (then == QLatin1String("no such channel")) {
        const HubIdentity hub = rig.tags.hubIdentity(Hub); // not under the model's lock
        rig.tags.editSwitchOffs([&](SwitchOffOutbox &outbox) {
            if (const SwitchOffOutbox::Entry *e = outbox.find(Hub, hub, 0, WriteKind::Power))
                outbox.settle(e->id, SwitchOffOutcome::Abandoned);
        });
    } else {
        rig.tags.setPower(Hub, QStringLiteral("CH1"), then == QLatin1String("switched on"));
    }
    if (record.contains(QLatin1String("%1"))) {
        // With the time of its outcome.
        QTRY_VERIFY_WITH_TIMEOUT(newest() != before.last().section(QLatin1Char(' '), 2), RunWaitMs);
        const QString when = QTime::fromString(at, QStringLiteral("hh:mm:ss")).addSecs(1).toString(QStringLiteral("hh:mm:ss"));
        QVERIFY2(newest() == record.arg(at) || newest() == record.arg(when), qPrintable(newest()));
        const QString told = newest() == record.arg(at) ? at : when;
        QTRY_COMPARE_WITH_TIMEOUT(rig.status(), status.contains(QLatin1String("%1")) ? status.arg(told) : status,
                                  RunWaitMs);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(rig.status(), status, RunWaitMs);
        QCOMPARE(newest(), record);
    }
    QCOMPARE(rig.statusColor(), colorOf(warning ? &ThemeTokens::warningText : &ThemeTokens::successText));
    QCOMPARE(rig.records().mid(0, before.size() - 1), before.mid(0, before.size() - 1));
}

void TimelinePageTest::libraryPlanAppliedAndUndoneInOneStep()
{
    Rig rig;
    rig.page->setCurrentDevice(Hub);
    rig.insert(3, true, 1.0);
    auto *drawer = rig.page->findChild<PlanLibraryDrawer *>();
    rig.button(QStringLiteral("方案库"))->click();
    QVERIFY(drawer->isOpen());

    // A multi-channel plan comes with every channel chosen.
    drawer->selectPlan(BuiltinPlans::StaggeredPower);
    drawer->findChild<QToolButton *>(QStringLiteral("applyButton"))->click();
    QCOMPARE(rig.track(0), QStringLiteral("on[0,10)"));
    QCOMPARE(rig.track(3), QStringLiteral("off[0,6) on[6,10)"));
    QCOMPARE(rig.status(), QStringLiteral("已应用方案：分级通电"));
    QCOMPARE(rig.statusColor(), colorOf(&ThemeTokens::successText));
    QVERIFY(!drawer->isOpen());
    const PlanStorage::RecentPlan recent = PlanStorage::recentPlan();
    QCOMPARE(recent.name, QStringLiteral("分级通电"));
    QCOMPARE(recent.channels, (QList<int>{0, 1, 2, 3}));

    rig.button(QStringLiteral("撤销"))->click();
    QVERIFY(rig.track(0).isEmpty());
    QCOMPARE(rig.track(3), QStringLiteral("on[0,1)"));

    // The recent plan on an eight-channel hub: the stored tracks only.
    rig.page->setCurrentDevice(OtherHub);
    emit drawer->recentApplyRequested();
    QCOMPARE(rig.track(3), QStringLiteral("off[0,6) on[6,10)"));
    QVERIFY(rig.track(4).isEmpty());
    QCOMPARE(rig.status(), QStringLiteral("已应用方案：分级通电"));
}

void TimelinePageTest::libraryPlanWithoutATrackInRangeIsNotApplied()
{
    // No hub, no tracks: applying used to report success, take an undo step
    // and overwrite the recent plan.
    PlanStorage::saveRecentPlan({QStringLiteral("设备冷启动"), BuiltinPlans::ColdStart, false, {0}});
    PlanStorage::saveUserTemplate(QStringLiteral("Soak"), {on(0, 5)});
    Rig rig;
    rig.page->setCurrentDevice(QString());
    auto *drawer = rig.page->findChild<PlanLibraryDrawer *>();
    emit drawer->applyRequested(QStringLiteral("Soak"), true, {});
    QCOMPARE(rig.status(), QStringLiteral("没有可应用的通道，方案未应用。"));
    QCOMPARE(rig.statusColor(), colorOf(&ThemeTokens::warningText));
    emit drawer->applyRequested(BuiltinPlans::LongCycle, false, {0, 1});
    QCOMPARE(rig.status(), QStringLiteral("没有可应用的通道，方案未应用。"));
    emit drawer->recentApplyRequested();
    QCOMPARE(rig.status(), QStringLiteral("没有可应用的通道，方案未应用。"));
    QVERIFY(!rig.button(QStringLiteral("撤销"))->isEnabled());
    QCOMPARE(PlanStorage::recentPlan().id, BuiltinPlans::ColdStart);
}

void TimelinePageTest::unreadableTemplateChangesNothing_data()
{
    QTest::addColumn<QByteArray>("stored"); // empty: no template of that name
    QTest::addColumn<bool>("recent");

    QTest::newRow("damaged") << QByteArray("[{\"state\":1,") << false;
    QTest::newRow("not a list") << QByteArray(R"({"state":1,"duration":2})") << false;
    QTest::newRow("gone") << QByteArray() << false;
    QTest::newRow("gone, as the recent plan") << QByteArray() << true;
}

// Regression: a user template that could not be read emptied the chosen
// tracks, took an undo step and reported "已应用方案：…".
void TimelinePageTest::unreadableTemplateChangesNothing()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, recent);

    if (!stored.isEmpty())
        QSettings().setValue(QStringLiteral("timeline/userTemplates/Soak/segments"), stored);
    PlanStorage::saveRecentPlan({QStringLiteral("Soak"), QStringLiteral("Soak"), true, {0}});
    Rig rig;
    rig.page->setCurrentDevice(Hub);
    rig.insert(0, true, 2.0);
    auto *drawer = rig.page->findChild<PlanLibraryDrawer *>();
    rig.button(QStringLiteral("方案库"))->click();
    if (recent)
        emit drawer->recentApplyRequested();
    else
        emit drawer->applyRequested(QStringLiteral("Soak"), true, {0, 1});

    QCOMPARE(rig.track(0), QStringLiteral("on[0,2)"));
    QCOMPARE(rig.status(), QStringLiteral("无法读取方案「Soak」，方案未应用。"));
    QCOMPARE(rig.statusColor(), colorOf(&ThemeTokens::errorText));
    // The only undo step is the insert.
    rig.button(QStringLiteral("撤销"))->click();
    QVERIFY(rig.track(0).isEmpty());
    QVERIFY(!rig.button(QStringLiteral("撤销"))->isEnabled());
    QCOMPARE(PlanStorage::recentPlan().channels, QList<int>{0});
}

void TimelinePageTest::templatesSavedListedAndReloaded()
{
    {
        Rig rig;
        rig.page->setCurrentDevice(Hub);
        rig.insert(2, true, 2.0);
        rig.insert(2, false, 3.0);
        rig.editor()->setSelection(2, 0);
        emit rig.editor()->segmentSelected(2, 0);
        rig.ui->answer = [](QDialog &dialog) {
            if (qobject_cast<QMessageBox *>(&dialog))
                return TimelinePageDriver::clickBox(dialog, QStringLiteral("OK"));
            // The selected track is the source.
            if (dialog.findChild<QComboBox *>(QStringLiteral("sourceChannel"))->currentText() != "CH3")
                return int(QDialog::Rejected);
            dialog.findChild<QLineEdit *>(QStringLiteral("planName"))->setText(QStringLiteral("  Soak test "));
            dialog.accept();
            return dialog.result();
        };
        emit rig.page->findChild<PlanLibraryDrawer *>()->saveRequested();
        QCOMPARE(rig.ui->seen, QStringList{"存为方案"});
        QCOMPARE(rig.status(), QStringLiteral("已保存到本机方案库。"));

        // Saving the same name again asks before it overwrites; "Cancel"
        // returns to the dialog, which is then cancelled.
        rig.ui->seen.clear();
        int round = 0;
        rig.ui->answer = [&round](QDialog &dialog) {
            ++round;
            if (qobject_cast<QMessageBox *>(&dialog))
                return TimelinePageDriver::clickBox(dialog, QStringLiteral("取消"));
            if (round > 1)
                return int(QDialog::Rejected);
            dialog.findChild<QLineEdit *>(QStringLiteral("planName"))->setText(QStringLiteral("Soak test"));
            dialog.accept();
            return dialog.result();
        };
        emit rig.page->findChild<PlanLibraryDrawer *>()->saveRequested();
        QCOMPARE(rig.ui->seen,
                 (QStringList{"存为方案", "存为方案: 同名方案已存在。覆盖后无法恢复。", "存为方案"}));
    }
    QCOMPARE(PlanStorage::userTemplateNames(), QStringList{"Soak test"});

    // A new page (as after a restart) lists it and applies it.
    Rig rig;
    rig.page->setCurrentDevice(Hub);
    rig.button(QStringLiteral("方案库"))->click();
    auto *drawer = rig.page->findChild<PlanLibraryDrawer *>();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList listed;
    for (QLabel *label : drawer->findChildren<QLabel *>()) {
        if (label->text() == QStringLiteral("Soak test"))
            listed << label->text();
    }
    QCOMPARE(listed, QStringList{"Soak test"});
    emit drawer->applyRequested(QStringLiteral("Soak test"), true, {0, 3});
    QCOMPARE(rig.track(0), QStringLiteral("on[0,2) off[2,5)"));
    QCOMPARE(rig.track(3), QStringLiteral("on[0,2) off[2,5)"));
    QCOMPARE(rig.status(), QStringLiteral("已应用方案：Soak test"));
}

void TimelinePageTest::templateNamesRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");

    QTest::newRow("empty") << "" << "方案名称不能为空。请输入一个 2–16 字的名称。";
    QTest::newRow("blanks only") << "   " << "方案名称不能为空。请输入一个 2–16 字的名称。";
    QTest::newRow("built-in name") << " 设备冷启动" << "「设备冷启动」是内置方案名称。请换一个名称，或直接使用内置方案。";
    // A slash or backslash would nest the template in the settings' groups.
    QTest::newRow("slash") << "Night/Day" << "方案名称不能包含“/”或“\\”。请换一个名称。";
    QTest::newRow("backslash") << "Night\\Day" << "方案名称不能包含“/”或“\\”。请换一个名称。";
}

void TimelinePageTest::templateNamesRefused()
{
    QFETCH(QString, name);
    QFETCH(QString, message);

    Rig rig;
    rig.page->setCurrentDevice(Hub);
    rig.insert(0, true, 1.0);
    int dialogs = 0;
    QString keptName;
    rig.ui->answer = [&](QDialog &dialog) {
        if (qobject_cast<QMessageBox *>(&dialog))
            return TimelinePageDriver::clickBox(dialog, QStringLiteral("OK"));
        auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("planName"));
        if (++dialogs > 1) {
            // Shown again with what was typed.
            keptName = edit->text();
            return int(QDialog::Rejected);
        }
        edit->setText(name);
        dialog.accept();
        return dialog.result();
    };
    emit rig.page->findChild<PlanLibraryDrawer *>()->saveRequested();
    QCOMPARE(rig.ui->seen, (QStringList{"存为方案", "存为方案: " + message, "存为方案"}));
    QCOMPARE(keptName, name);
    QVERIFY(PlanStorage::userTemplateNames().isEmpty());
}

void TimelinePageTest::splitterStatesAreRestored()
{
    QList<int> rail;
    QList<int> bench;
    {
        Rig rig;
        rig.railSplitter()->setSizes({240, 900});
        rig.workbenchSplitter()->setSizes({400, 260});
        rail = rig.railSplitter()->sizes();
        bench = rig.workbenchSplitter()->sizes();
        QCOMPARE(rail.value(0), 240);
    }
    Rig rig;
    QCOMPARE(rig.railSplitter()->sizes(), rail);
    QCOMPARE(rig.workbenchSplitter()->sizes(), bench);
    // The collapse button follows the restored size.
    QCOMPARE(rig.page->findChild<QToolButton *>(QStringLiteral("collapseButton"))->text(), QStringLiteral("收起"));
}

// The line the style draws under the workbench's tabs and its collapse
// button was the system's grey and white: a bright stripe across the dark page.
void TimelinePageTest::workbenchTabLineFollowsTheTheme()
{
    Rig rig(false, true);
    QTabWidget *bench = rig.workbench();
    const QImage page = rig.page->grab().toImage();
    // The brightest pixel of a column of the widget, in the page's picture.
    const auto brightest = [&](QWidget *widget, int x) {
        const QPoint origin = widget->mapTo(rig.page.get(), QPoint(0, 0));
        int most = 0;
        for (int y = 0; y < widget->height(); ++y)
            most = std::max(most, page.pixelColor(origin.x() + x, origin.y() + y).lightness());
        return most;
    };
    const int border = ThemeTokens::instance().border(true).lightness();
    // Right of the tabs, and the collapse button's padding.
    QVERIFY(brightest(bench->tabBar(), bench->tabBar()->width() - 4) <= border);
    QVERIFY(brightest(bench->cornerWidget(Qt::TopRightCorner), 2) <= border);
}

void TimelinePageTest::workbenchOpensForASelection_data()
{
    QTest::addColumn<int>("pageWidth");
    QTest::addColumn<int>("openSize");
    QTest::newRow("wide") << 1280 << ThemeTokens::instance().workbenchExpanded();
    QTest::newRow("narrow") << 1000 << 300;
}

void TimelinePageTest::workbenchOpensForASelection()
{
    QFETCH(int, pageWidth);
    QFETCH(int, openSize);

    Rig rig;
    rig.page->resize(pageWidth, 800);
    rig.page->setCurrentDevice(Hub);
    rig.insert(0, true, 1.0);
    rig.insert(1, true, 1.0);
    const int collapsed = ThemeTokens::instance().workbenchCollapsed();
    QCOMPARE(rig.workbenchSplitter()->sizes().value(1), openSize);

    auto *collapse = rig.page->findChild<QToolButton *>(QStringLiteral("collapseButton"));
    const auto size = [&rig] { return rig.workbenchSplitter()->sizes().value(1); };
    QCOMPARE(collapse->text(), QStringLiteral("收起"));

    collapse->click();
    QCOMPARE(size(), collapsed);
    QCOMPARE(collapse->text(), QStringLiteral("展开"));
    // Collapsed with the button, unpinned: the next selection opens it.
    emit rig.editor()->segmentSelected(0, 0);
    QCOMPARE(size(), openSize);

    // Dragged below 80 px by hand, it stays so for the same selection...
    rig.workbenchSplitter()->setSizes({700, 60});
    emit rig.workbenchSplitter()->splitterMoved(700, 1);
    emit rig.editor()->segmentSelected(0, 0);
    QCOMPARE(size(), 60);
    // ...and another selection clears the pin and opens it.
    emit rig.editor()->segmentSelected(1, 0);
    QCOMPARE(size(), openSize);

    // Nothing selected collapses it; the button opens and pins it.
    emit rig.editor()->segmentSelected(-1, -1);
    QCOMPARE(size(), collapsed);
    collapse->click();
    QCOMPARE(size(), openSize);
    QCOMPARE(collapse->text(), QStringLiteral("收起"));
}

// On a low page the workbench gets less height than the details cards need;
// they had been pressed into each other, texts over switches and fields.
void TimelinePageTest::squeezedDetailsScroll()
{
    Rig rig;
    rig.page->resize(1000, 480);
    rig.page->setCurrentDevice(Hub);
    rig.insert(0, true, 1.0);
    auto *panel = rig.page->findChild<SegmentDetailsPanel *>();
    QTRY_VERIFY(panel->isVisible());
    QCoreApplication::processEvents();
    QVERIFY2(rig.workbench()->currentWidget()->height() < panel->minimumSizeHint().height(),
             "the workbench is not low enough to show the fault");
    QVERIFY2(panel->height() >= panel->minimumSizeHint().height(),
             qPrintable(QStringLiteral("panel %1 px of %2").arg(panel->height()).arg(panel->minimumSizeHint().height())));
    auto *scroll = qobject_cast<QScrollArea *>(rig.workbench()->currentWidget());
    QVERIFY(scroll && scroll->verticalScrollBar()->isVisible());

    // Collapsed to its tabs, the pane shows no stray scroll bar.
    rig.page->findChild<QToolButton *>(QStringLiteral("collapseButton"))->click();
    QCoreApplication::processEvents();
    QVERIFY(!scroll->verticalScrollBar()->isVisible());
    QVERIFY(!scroll->horizontalScrollBar()->isVisible());
}

// The library drawer is as high as the page less its header and run bar; on
// a low window its plan list, channel chips and buttons had been pressed into
// each other. Open, it makes the page ask for its room (the window's page
// area then scrolls); closed, the page asks for no more than before.
void TimelinePageTest::openDrawerAsksForItsRoom()
{
    Rig rig;
    rig.page->setCurrentDevice(OtherHub);
    const int closedHint = rig.page->minimumSizeHint().height();
    auto *drawer = rig.page->findChild<PlanLibraryDrawer *>();
    rig.button(QStringLiteral("方案库"))->click();
    QVERIFY(drawer->isOpen());
    QVERIFY2(closedHint < drawer->minimumSizeHint().height() + PlanLibraryDrawer::HostReserve,
             "the page's own minimum already holds the drawer");
    // What a scroll area grants the page: its minimum height.
    rig.page->resize(1000, rig.page->minimumSizeHint().height());
    QCoreApplication::processEvents();
    QVERIFY2(drawer->height() >= drawer->minimumSizeHint().height(),
             qPrintable(QStringLiteral("drawer %1 px of %2").arg(drawer->height()).arg(drawer->minimumSizeHint().height())));

    drawer->findChild<QToolButton *>(QStringLiteral("closeButton"))->click();
    QTRY_VERIFY(drawer->isHidden());
    QCOMPARE(rig.page->minimumSizeHint().height(), closedHint);
}

void TimelinePageTest::zoomAndTimeScale_data()
{
    QTest::addColumn<double>("planSeconds");
    QTest::addColumn<int>("zoom");
    QTest::addColumn<double>("span");
    QTest::addColumn<int>("slider");

    QTest::newRow("empty plan") << 0.0 << 100 << 6.0 << 100;
    QTest::newRow("4 s") << 4.0 << 100 << 6.0 << 100;
    QTest::newRow("100 s") << 100.0 << 100 << 110.0 << 100;
    QTest::newRow("10000 s") << 10000.0 << 100 << 3600.0 << 100;
    QTest::newRow("zoom 200") << 10.0 << 200 << 11.0 << 200;
    QTest::newRow("zoom clamped up") << 10.0 << 30 << 11.0 << 50;
    QTest::newRow("zoom clamped down") << 10.0 << 250 << 11.0 << 200;
}

void TimelinePageTest::zoomAndTimeScale()
{
    QFETCH(double, planSeconds);
    QFETCH(int, zoom);
    QFETCH(double, span);
    QFETCH(int, slider);

    Rig rig;
    rig.page->setCurrentDevice(Hub);
    if (planSeconds > 0)
        rig.insert(0, true, planSeconds);
    emit rig.editor()->zoomRequested(zoom);

    QCOMPARE(rig.page->findChild<QSlider *>()->value(), slider);
    QStringList zoomTexts;
    for (QLabel *label : rig.page->findChildren<QLabel *>()) {
        if (label->text().endsWith(QLatin1Char('%')))
            zoomTexts << label->text();
    }
    QCOMPARE(zoomTexts, QStringList{QStringLiteral("%1%").arg(slider)});
    QCOMPARE(rig.editor()->minSeconds(), span);
    // The editor sits in the scroll area's viewport.
    const int viewport = rig.editor()->parentWidget()->width();
    QVERIFY(qAbs(rig.editor()->secondsPerPixel() - span / (slider / 100.0 * (viewport - 24))) < 1e-12);
    QCOMPARE(rig.page->findChild<TimeRuler *>()->secondsPerPixel(), rig.editor()->secondsPerPixel());
}

void TimelinePageTest::englishTexts()
{
    Rig rig;
    rig.page->setCurrentDevice(Hub);
    rig.insert(0, true, 0.1);
    rig.ui->answerRun(QStringLiteral("总时长"), false, 1, 0.1);
    rig.runAndWait();
    QCOMPARE(rig.label("runDetailLabel")->text(), QStringLiteral("已下发 1/1"));

    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
    QVERIFY(QCoreApplication::installTranslator(&english));
    auto restore = qScopeGuard([&english] { QCoreApplication::removeTranslator(&english); });
    // The application posts the language change to every widget.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    QCOMPARE(rig.label("runDetailLabel")->text(), QStringLiteral("Issued 1/1"));
    // An endless run's.
    QCOMPARE(TimelinePage::tr("已下发 %1").arg(7), QStringLiteral("Issued 7"));
    // The final words on switches that waited after a run.
    QCOMPARE(TimelinePage::tr(" · %1 断电已被之后的切换取代").arg("CH1"),
             QStringLiteral(" · switch-off of CH1 overtaken by a later switch"));
    QCOMPARE(TimelinePage::tr(" · %1 上电已被之后的切换取代").arg("CH1"),
             QStringLiteral(" · switch-on of CH1 overtaken by a later switch"));
    QCOMPARE(TimelinePage::tr(" · %1 断电无法送达（通道无效）").arg("CH1"),
             QStringLiteral(" · switch-off of CH1 can never be sent (invalid channel)"));
    QCOMPARE(rig.status(), QStringLiteral("Test run finished · Completed"));
    QVERIFY(rig.button(QStringLiteral("Test Run")));
    QVERIFY(rig.button(QStringLiteral("Plan Library")));
    QCOMPARE(rig.workbench()->tabText(1), QStringLiteral("Dry-run records 1"));
    QCOMPARE(rig.workbench()->tabText(2), QStringLiteral("Problems 0"));
}

QTEST_MAIN(TimelinePageTest)
#include "tst_timelinepage.moc"
