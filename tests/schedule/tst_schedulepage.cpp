// The schedule page on a hand-set clock: the table and its in-place updates,
// selection and focus across rebuilds, row buttons, the summary and bulk
// pause/resume, missed runs, the run records, planning and editing through
// the dialog, deleting, the keyboard, and tasks kept across a restart.

#include "FakeHubSide.h"
#include "ScheduleInspector.h"
#include "SchedulePageRig.h"
#include "ScheduleTaskModel.h"
#include "ScheduleUi.h"
#include "ThemeTokens.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimeEdit>
#include <QPointer>
#include <QTranslator>

namespace {

// The moment at which init() starts the clock. Expected texts such as "2025-03-03 09:00:00", "今天"
// and "明天" are worked out from it, so another value means going through them again.
const QDateTime kNow = berlinTime(2025, 3, 3, 9, 0); // a Monday

// The date is today's and the zone that of kNow, so the time given is wall-clock time in Berlin.
// Tests that want another hub overwrite deviceId before they add the task.
ScheduledTask daily(const QString &id, const QString &channel, QTime at)
{
    return calendarTask(id, ScheduledTask::Daily, channel, QDateTime(kNow.date(), at, kNow.timeZone()));
}

// Switches on unless told otherwise. A time equal to kNow makes the task due at the next
// tickAt(kNow), which several tests use to get a finished task.
ScheduledTask once(const QString &id, const QString &channel, const QDateTime &at,
                   ScheduledTask::Action action = ScheduledTask::On)
{
    return calendarTask(id, ScheduledTask::Once, channel, at, action);
}

// The language of the widgets: English when set so, Chinese again at the end.
class Language
{
public:
    // Runs also when a failed check leaves the test early, so an English run cannot spill over
    // into the next test's Chinese texts.
    ~Language() { set(false); }

    // False means the translation could not be loaded or installed. m_english is then still false,
    // so the destructor does not try to remove a translator that was not put in.
    bool set(bool english)
    {
        if (english != m_english) {
            if (english && !(m_translator.load(QStringLiteral(":/i18n/halvohub_en.qm"))
                             && QCoreApplication::installTranslator(&m_translator)))
                return false;
            if (!english)
                QCoreApplication::removeTranslator(&m_translator);
            m_english = english;
        }
        // Installing and removing a translator posts the change to the windows; sending it here
        // means the texts are up to date when set() returns.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        return true;
    }

private:
    // The application keeps only a pointer to an installed translator, so it has to live as long
    // as it is installed. As a member it does, since the destructor body removes it first.
    QTranslator m_translator;
    bool m_english = false;
};

} // namespace

class SchedulePageTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase() once, and init() and cleanup() around each test and each data
    // row, so two rows of one test do not share a rig.
    void initTestCase();
    void init();
    void cleanup();

    void firstPlanThroughTheDialog();
    void countdownUpdatesInPlace();
    void titlesFollowHubAndChannelNames();
    void pauseFromTheRowChangesOnlyItsTexts();
    void reorderKeepsSelectionAndFocus();
    void reorderMovesRowsWithTheirButtons_data();
    void reorderMovesRowsWithTheirButtons();
    void finishedOnceTaskLosesItsButtonInPlace();
    void bulkPauseAndResume_data();
    void bulkPauseAndResume();
    void missedBannerCountsAndResets();
    void recordsPanel();
    void fireWaitsForTheHubsWordAndSaysWhenItCame();
    void switchOffUnconfirmedAtTheCloseIsFollowedAfterARestart();
    void openRecordsFollowABurstOnce();
    void recordCellsShowWhole_data();
    void recordCellsShowWhole();
    void inspectorRowsStayApartBesideTheRecords_data();
    void inspectorRowsStayApartBesideTheRecords();
    void clearingRecordsAsksFirst();
    void deletingAsksFirst();
    void conflictIsRefusedAndLocated();
    void planningOnAHubWithoutChannelsIsRefused();
    void editingAFinishedTaskBringsItBack();
    void plansAddedAtTheSameMomentKeepTheirOwnIds();
    void oneDialogAtATime();
    void editingADeletedTaskOpensNothing();
    void editOfATaskThatRanOrWentMeanwhileAsksFirst_data();
    void editOfATaskThatRanOrWentMeanwhileAsksFirst();
    void editKeepsHowTheTaskRunsNow_data();
    void editKeepsHowTheTaskRunsNow();
    void timeOfDayTypedOnAClockChangeDayIsKept_data();
    void timeOfDayTypedOnAClockChangeDayIsKept();
    void keyboard();
    void tasksAndRecordsSurviveARestart();
    void languageChangeResetsRowsAndStatusWidth();
    void rowButtonsFitTheirTextInBothLanguages();
    void paintsInBothThemes();

private:
    // Looked up anew at each call and not kept, since a test may replace the whole rig, as the
    // clock-change test does.
    QTableView *table() const { return m_rig->find<QTableView>("taskTable"); }
    // Null unless the table uses this model directly. The tests count on that: a row of the model
    // is taken as the same row of the view.
    ScheduleTaskModel *model() const { return qobject_cast<ScheduleTaskModel *>(table()->model()); }
    QString text(int row, int column) const
    {
        return model()->index(row, column).data().toString();
    }
    // The cell holds a container widget with the button inside it. Null means that the row has no
    // cell widget or, as for a finished task, one without a button.
    QPushButton *rowButton(int row) const
    {
        QWidget *cell = table()->indexWidget(model()->index(row, ScheduleTaskModel::ActionsColumn));
        return cell ? cell->findChild<QPushButton *>() : nullptr;
    }
    // Goes by the table's current index, which selectRow() sets too. An empty string means there
    // is no current row.
    QString selectedTaskId() const
    {
        const QModelIndex current = table()->currentIndex();
        return current.isValid() ? model()->rows().at(current.row()).task.id : QString();
    }
    // A task that is not there comes back as a default one with an empty id; the delete test
    // checks for just that.
    ScheduledTask task(const QString &id) const
    {
        for (const ScheduledTask &t : m_rig->scheduler()->sortedTasks()) {
            if (t.id == id)
                return t;
        }
        return {};
    }
    QString inspectorTitle() const;
    // Column 2 holds plain text. In the last column the row's button would take the click.
    void doubleClickRow(int row)
    {
        // A press first: the view opens only the index the press was on.
        const QPoint at = table()->visualRect(model()->index(row, 2)).center();
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(table()->viewport(), Qt::LeftButton, {}, at);
    }
    void show();
    void openRecords();
    // Task "a" switches CH3 off now; the hub leaves that switch-off unanswered.
    void planUnansweredSwitchOff(FakeHubSide &hubSide);
    // The first record's outcome: its text and tool tip, once posted events are in.
    QString firstRecordOutcome() const;
    // Finds the row by task id, so it still gives the right status after the rows have changed
    // their order.
    QString statusOf(const QString &taskId) const
    {
        return text(model()->rowOfTask(taskId), ScheduleTaskModel::StatusColumn);
    }
    SchedulePlanDialog *openNewPlan();
    void submit(SchedulePlanDialog *dialog);
    // Needs an open dialog, since planDialog() is used without a check. Tests that wait for the
    // dialog to go do not call this afterwards until they have opened another.
    template<typename T>
    T *inDialog(const char *name) const
    {
        return m_rig->page->planDialog()->findChild<T *>(QLatin1String(name));
    }

    // Declared before m_rig and therefore destroyed after it, so the folder is still there when a
    // remaining rig goes.
    QTemporaryDir m_data;
    std::unique_ptr<SchedulePageRig> m_rig;
};

// Runs before the first init(), so the data folder is set before any rig is made.
void SchedulePageTest::initTestCase()
{
    QVERIFY(m_data.isValid());
    isolateDataFolder(m_data);
}

void SchedulePageTest::init()
{
    // The file goes before the rig is made. Tasks are kept across a restart, so one left by the
    // test before would bring its tasks into this one.
    removeScheduleFile();
    m_rig = std::make_unique<SchedulePageRig>(kNow);
}

void SchedulePageTest::cleanup()
{
    m_rig.reset();
}

// Key presses and focus need an active window. A failed QVERIFY in a helper leaves only the
// helper: the failure is recorded, and the calling test goes on.
void SchedulePageTest::show()
{
    m_rig->page->show();
    m_rig->page->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_rig->page.get()));
}

QString SchedulePageTest::inspectorTitle() const
{
    auto *inspector = m_rig->page->findChild<ScheduleInspector *>();
    // The label is asked only while the details page is up. An empty result so means that nothing
    // is shown, whatever text the hidden label still has.
    if (inspector->findChild<QStackedWidget *>()->currentIndex() == 0)
        return {};
    return inspector->findChild<QLabel *>(QStringLiteral("inspectorTitle"))->text();
}

SchedulePlanDialog *SchedulePageTest::openNewPlan()
{
    QPushButton *newPlan = nullptr;
    // The page may have several buttons of this name, so the text decides. That ties the helper to
    // Chinese: in English it finds nothing and returns null.
    for (QPushButton *button : m_rig->page->findChildren<QPushButton *>(QStringLiteral("primaryAction"))) {
        if (button->text() == QStringLiteral("＋ 新建计划"))
            newPlan = button;
    }
    if (!newPlan)
        return nullptr;
    // The click is handled before mouseClick() returns, so the dialog, if one was opened, can be
    // fetched in the next line.
    QTest::mouseClick(newPlan, Qt::LeftButton);
    return m_rig->page->planDialog();
}

// Only presses the button. A refused plan leaves the dialog open; after an accepted one it goes a
// little later, which is why the tests wait with QTRY_VERIFY.
void SchedulePageTest::submit(SchedulePlanDialog *dialog)
{
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("primaryButton")), Qt::LeftButton);
}

void SchedulePageTest::firstPlanThroughTheDialog()
{
    show();
    // The table sits in a stack of its own: page 0 shows while there is no plan, page 1 holds the
    // table.
    auto *content = qobject_cast<QStackedWidget *>(table()->parentWidget());
    QVERIFY(content);
    QCOMPARE(content->currentIndex(), 0);
    QCOMPARE(inspectorTitle(), QString());

    SchedulePlanDialog *dialog = openNewPlan();
    QVERIFY(dialog);
    auto *channel = inDialog<QComboBox>("channelChoice");
    // Every channel of every known hub, by the hub's and the channel's names.
    QCOMPARE(channel->count(), 6);
    QCOMPARE(channel->itemText(1), QStringLiteral("Bench · Camera"));
    QCOMPARE(channel->itemText(5), QStringLiteral("SN-E · CH2"));
    channel->setCurrentIndex(1);
    // The rows of the type list stand in the order of the task type's values, so the enum value
    // serves as the row number.
    inDialog<QListWidget>("typeList")->setCurrentRow(ScheduledTask::Daily);
    inDialog<QTimeEdit>("dailyTime")->setTime(QTime(9, 30));
    submit(dialog);
    QTRY_VERIFY(!m_rig->page->planDialog());

    QCOMPARE(content->currentIndex(), 1);
    QCOMPARE(model()->rowCount(), 1);
    // The id is made from the clock's milliseconds. The clock stands still at kNow, so the test
    // can work it out beforehand.
    const QString id = QStringLiteral("task-%1").arg(kNow.toMSecsSinceEpoch());
    QCOMPARE(selectedTaskId(), id);
    QCOMPARE(text(0, 0), QStringLiteral("Bench · Camera"));
    QCOMPARE(text(0, 1), QStringLiteral("按日"));
    QCOMPARE(text(0, 2), QStringLiteral("上电 · 每天 09:30"));
    QCOMPARE(text(0, 3), QStringLiteral("今天 09:30 上电"));
    QCOMPARE(text(0, 4), QStringLiteral("运行中"));
    QCOMPARE(rowButton(0)->text(), QStringLiteral("暂停"));
    QCOMPARE(inspectorTitle(), QStringLiteral("Bench · Camera"));
    QCOMPARE(task(id).state, QStringLiteral("active"));
}

void SchedulePageTest::countdownUpdatesInPlace()
{
    // Enough rows to scroll: one daily task on each of 40 channels, one due soon.
    Device rack;
    rack.id = QStringLiteral("F");
    rack.name = QStringLiteral("Rack");
    m_rig->devices.addDevice(rack);
    m_rig->tags.setChannels(QStringLiteral("F"), ChannelTag::defaultChannels(40));
    for (int i = 1; i <= 40; ++i) {
        // The times run from 10:01 for t01 to 10:40 for t40, so the rows stand in the order of
        // their numbers. The two-digit ids keep that order as text too.
        ScheduledTask t = daily(QStringLiteral("t%1").arg(i, 2, 10, QLatin1Char('0')),
                                QStringLiteral("CH%1").arg(i), QTime(10, 0).addSecs(60 * i));
        t.deviceId = QStringLiteral("F");
        m_rig->add(t);
    }
    // At 09:00:30 this task comes before the others and takes row 0. Row 30 is then t30 on CH30,
    // the title checked at the end.
    ScheduledTask soon = daily(QStringLiteral("soon"), QStringLiteral("CH1"), QTime(9, 0, 30));
    m_rig->add(soon);
    show();
    QCOMPARE(model()->rowCount(), 41);
    QCOMPARE(text(0, 3), QStringLiteral("30 秒后上电"));

    table()->selectRow(30);
    table()->verticalScrollBar()->setValue(table()->verticalScrollBar()->maximum());
    // The scroll position must differ from 0, or a jump back to the top would go unnoticed below.
    const int scroll = table()->verticalScrollBar()->value();
    QVERIFY(scroll > 0);
    const QString selected = selectedTaskId();
    // The spies start after the setup, so they count nothing but what the one refresh below does.
    QSignalSpy resets(model(), &QAbstractItemModel::modelReset);
    QSignalSpy changed(model(), &QAbstractItemModel::dataChanged);

    // The clock moves only when it is set, and countdown() then refreshes the page. One second
    // later the text goes from 30 to 29 seconds.
    m_rig->time.set(kNow.addSecs(1));
    m_rig->countdown();
    QCOMPARE(text(0, 3), QStringLiteral("29 秒后上电"));
    QCOMPARE(resets.size(), 0);
    // Only the row whose text moved, columns 3 to 4.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex(), model()->index(0, 3));
    QCOMPARE(changed.first().at(1).toModelIndex(), model()->index(0, 4));
    QCOMPARE(selectedTaskId(), selected);
    QCOMPARE(table()->verticalScrollBar()->value(), scroll);
    QCOMPARE(inspectorTitle(), QStringLiteral("Rack · CH30"));
}

void SchedulePageTest::titlesFollowHubAndChannelNames()
{
    // The table's titles were made when the task list last changed: after a
    // restart a hub identified later kept its port path in the table while
    // the inspector showed its name, and renames showed only with the next
    // change of the task list.
    const QString port = QStringLiteral("/tmp/halvo/ttyHUB0");
    // The hub has channels but is not in the device registry yet, so its title can show nothing
    // better than the port path.
    m_rig->tags.setChannels(port, ChannelTag::defaultChannels(4));
    ScheduledTask onPort = daily(QStringLiteral("a"), QStringLiteral("CH4"), QTime(10, 0));
    onPort.deviceId = port;
    m_rig->add(onPort);
    m_rig->add(daily(QStringLiteral("b"), QStringLiteral("CH1"), QTime(11, 0)));
    show();
    table()->selectRow(model()->rowOfTask(QStringLiteral("a")));
    // Both row numbers are taken once and used to the end. That holds only while no reset or move
    // happens, which the last checks make sure of.
    const int row = model()->rowOfTask(QStringLiteral("a"));
    const int other = model()->rowOfTask(QStringLiteral("b"));
    QCOMPARE(text(row, 0), port + QStringLiteral(" · CH4"));
    QSignalSpy resets(model(), &QAbstractItemModel::modelReset);
    QSignalSpy moves(model(), &QAbstractItemModel::rowsMoved);
    QSignalSpy changed(model(), &QAbstractItemModel::dataChanged);

    // Identified: the registry learns the hub's name.
    Device hub;
    hub.id = port;
    hub.name = QStringLiteral("Bench-A");
    hub.channelCount = 4;
    QVERIFY(m_rig->devices.addDevice(hub));
    m_rig->countdown();
    QCOMPARE(text(row, 0), QStringLiteral("Bench-A · CH4"));
    QCOMPARE(model()->index(row, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("Bench-A · CH4"));
    QCOMPARE(inspectorTitle(), text(row, 0));
    // Only that row's title is signalled.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex(), model()->index(row, 0));
    QCOMPARE(changed.first().at(1).toModelIndex(), model()->index(row, 0));

    // A channel renamed on the overview.
    QList<ChannelTag> channels = m_rig->tags.channels(port);
    // The list counts from 0, so entry 3 is CH4, the channel of task "a".
    channels[3].name = QStringLiteral("Camera");
    m_rig->tags.setChannels(port, channels);
    m_rig->countdown();
    QCOMPARE(text(row, 0), QStringLiteral("Bench-A · Camera"));

    // The hub renamed, and the task list changing before the next refresh.
    hub.name = QStringLiteral("Bench-B");
    QVERIFY(m_rig->devices.replaceDeviceConfig(hub));
    // Pausing changes the task list and so brings the new hub name in by another way than
    // countdown(), which is not called after this rename.
    m_rig->scheduler()->pauseTask(QStringLiteral("a"));
    QCOMPARE(text(row, 0), QStringLiteral("Bench-B · Camera"));
    QCOMPARE(inspectorTitle(), text(row, 0));
    QCOMPARE(text(other, 0), QStringLiteral("Bench · CH1"));
    QCOMPARE(resets.size(), 0);
    QCOMPARE(moves.size(), 0);
    QCOMPARE(selectedTaskId(), QStringLiteral("a"));
}

void SchedulePageTest::pauseFromTheRowChangesOnlyItsTexts()
{
    m_rig->add(daily(QStringLiteral("a"), QStringLiteral("CH1"), QTime(10, 0)));
    m_rig->add(daily(QStringLiteral("b"), QStringLiteral("CH3"), QTime(11, 0)));
    show();
    // The other row is selected, so a click on the first row's button that also moved the
    // selection would show.
    table()->selectRow(1);
    QSignalSpy resets(model(), &QAbstractItemModel::modelReset);
    QPushButton *button = rowButton(0);
    QCOMPARE(button->text(), QStringLiteral("暂停"));

    QTest::mouseClick(button, Qt::LeftButton);
    // The pause runs one event-loop pass after the click.
    QCOMPARE(task(QStringLiteral("a")).state, QStringLiteral("active"));
    QTRY_COMPARE(task(QStringLiteral("a")).state, QStringLiteral("paused"));
    QCOMPARE(resets.size(), 0);
    // The very same button object must still be there with a new text. A rebuilt one would lose
    // the keyboard focus.
    QCOMPARE(rowButton(0), button);
    QCOMPARE(button->text(), QStringLiteral("恢复"));
    QCOMPARE(text(0, 3), QStringLiteral("—"));
    QCOMPARE(text(0, 4), QStringLiteral("已暂停"));
    QCOMPARE(selectedTaskId(), QStringLiteral("b"));

    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_COMPARE(task(QStringLiteral("a")).state, QStringLiteral("active"));
    QCOMPARE(button->text(), QStringLiteral("暂停"));
    QCOMPARE(resets.size(), 0);
}

void SchedulePageTest::reorderKeepsSelectionAndFocus()
{
    m_rig->add(daily(QStringLiteral("a"), QStringLiteral("CH1"), QTime(9, 0, 10)));
    m_rig->add(once(QStringLiteral("b"), QStringLiteral("CH2"), kNow.addSecs(3600)));
    show();
    QCOMPARE(model()->rows().at(0).task.id, QStringLiteral("a"));
    table()->selectRow(0);
    rowButton(0)->setFocus(Qt::TabFocusReason);
    QSignalSpy resets(model(), &QAbstractItemModel::modelReset);
    QSignalSpy moves(model(), &QAbstractItemModel::rowsMoved);
    // A QPointer turns null when its button is deleted, so the comparison below cannot succeed on
    // an address that was used again.
    const QPointer<QPushButton> buttonOfA = rowButton(0);

    // "a" fires and moves to tomorrow: behind "b". Its row moves, with its
    // button, instead of a reset that builds every row button again.
    m_rig->tickAt(kNow.addSecs(10));
    QCOMPARE(resets.size(), 0);
    QCOMPARE(moves.size(), 1);
    QCOMPARE(model()->rows().at(1).task.id, QStringLiteral("a"));
    QCOMPARE(selectedTaskId(), QStringLiteral("a"));
    QCOMPARE(table()->currentIndex().row(), 1);
    QCOMPARE(rowButton(1), buttonOfA.data());
    QCOMPARE(QApplication::focusWidget(), rowButton(1));
    QCOMPARE(inspectorTitle(), QStringLiteral("Bench · CH1"));
    // One button a row, none left behind.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(table()->viewport()->findChildren<QPushButton *>().size(), 2);
    // Shows that "a" really fired and was not just sorted to another place.
    QVERIFY(m_rig->tags.isPowerOn(QStringLiteral("D"), QStringLiteral("CH1")));
}

void SchedulePageTest::reorderMovesRowsWithTheirButtons_data()
{
    QTest::addColumn<int>("tickAfterSec");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");

    // The tasks (Monday 09:00 now): w1 weekly Mon+Tue 09:00:10, w2 weekly
    // Mon+Wed 09:00:20, d3 daily 09:00:30, o4 once Tue 08:00, o6 once Tue
    // 09:00:15, o5 once Wed 08:00.
    const QStringList before{"w1", "w2", "d3", "o4", "o6", "o5"};
    // After 10 s w1 has run and is next due on Tuesday at 09:00:10. That is behind o4 at 08:00 and
    // before o6 at 09:00:15, hence fourth place.
    QTest::newRow("the first moves into the middle")
        << 10 << before << QStringList{"w2", "d3", "o4", "w1", "o6", "o5"};
    // After 20 s w1 runs late but within its minute and goes to Tuesday, while w2 goes to
    // Wednesday 09:00:20, behind o5 at 08:00. The first two rows so end far apart.
    QTest::newRow("the first two part ways")
        << 20 << before << QStringList{"d3", "o4", "w1", "o6", "o5", "w2"};
    // After 30 s d3 runs too and is next due on Tuesday at 09:00:30, between o6 at 09:00:15 and o5
    // on Wednesday. The three moved rows end up with others between them.
    QTest::newRow("three fire in one pass and interleave")
        << 30 << before << QStringList{"o4", "w1", "o6", "d3", "o5", "w2"};
}

void SchedulePageTest::reorderMovesRowsWithTheirButtons()
{
    QFETCH(int, tickAfterSec);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);

    const QDate monday = kNow.date();
    const auto at = [&](int dayOffset, QTime time) {
        return QDateTime(monday.addDays(dayOffset), time, kNow.timeZone());
    };
    ScheduledTask w1 = calendarTask("w1", ScheduledTask::Weekly, "CH1", at(0, QTime(9, 0, 10)));
    // Weekdays count from Monday = 1, as in Qt, so {1, 2} is Monday and Tuesday.
    w1.weekdays = {1, 2};
    ScheduledTask w2 = calendarTask("w2", ScheduledTask::Weekly, "CH2", at(0, QTime(9, 0, 20)));
    w2.weekdays = {1, 3};
    m_rig->add(w1);
    m_rig->add(w2);
    m_rig->add(daily("d3", "CH3", QTime(9, 0, 30)));
    m_rig->add(once("o4", "CH4", at(1, QTime(8, 0))));
    ScheduledTask o6 = calendarTask("o6", ScheduledTask::Once, "CH1", at(1, QTime(9, 0, 15)));
    ScheduledTask o5 = calendarTask("o5", ScheduledTask::Once, "CH2", at(2, QTime(8, 0)));
    // CH1 and CH2 of the first hub already have plans, and a channel may have just one unfinished
    // plan. The two go to the second hub, whose channels are free.
    o6.deviceId = o5.deviceId = QStringLiteral("E");
    m_rig->add(o6);
    m_rig->add(o5);
    show();
    const auto rowIds = [this] {
        QStringList ids;
        for (const TaskRow &row : model()->rows())
            ids << row.task.id;
        return ids;
    };
    QCOMPARE(rowIds(), before);
    // The buttons are remembered by task id and not by row, so they can be compared after the rows
    // have moved.
    QHash<QString, QPointer<QPushButton>> buttons;
    for (int row = 0; row < before.size(); ++row)
        buttons.insert(before.at(row), rowButton(row));
    QSignalSpy resets(model(), &QAbstractItemModel::modelReset);

    m_rig->tickAt(kNow.addSecs(tickAfterSec));
    QCoreApplication::processEvents(); // the view lays its row widgets out again
    QCOMPARE(resets.size(), 0);
    QCOMPARE(rowIds(), after);
    for (int row = 0; row < after.size(); ++row) {
        const QString &id = after.at(row);
        QVERIFY2(buttons.value(id) && rowButton(row) == buttons.value(id), qPrintable(id));
        // Drawn in its own row.
        const QRect cell = table()->visualRect(model()->index(row, ScheduleTaskModel::ActionsColumn));
        // The button's container lies in the table's viewport and visualRect() uses the same
        // coordinates, so the two compare without any mapping.
        QVERIFY2(cell.contains(rowButton(row)->parentWidget()->geometry().center()), qPrintable(id));
    }
    // The page still knows which button is whose: pausing the first task
    // changes the first row's button only.
    m_rig->scheduler()->pauseTask(after.first());
    for (int row = 0; row < after.size(); ++row)
        QCOMPARE(rowButton(row)->text(), row == 0 ? QStringLiteral("恢复") : QStringLiteral("暂停"));
}

void SchedulePageTest::finishedOnceTaskLosesItsButtonInPlace()
{
    m_rig->add(once(QStringLiteral("a"), QStringLiteral("CH1"), kNow.addSecs(5)));
    show();
    table()->setFocus();
    QSignalSpy resets(model(), &QAbstractItemModel::modelReset);
    m_rig->tickAt(kNow.addSecs(5));
    QCOMPARE(task(QStringLiteral("a")).state, QStringLiteral("done"));
    QCOMPARE(resets.size(), 0);
    // The button is replaced by a label holding a dash. The row stays where it is, and the model
    // is not reset.
    QVERIFY(!rowButton(0));
    auto *dash = table()->indexWidget(model()->index(0, 5))->findChild<QLabel *>(QStringLiteral("rowDone"));
    QVERIFY(dash);
    QCOMPARE(dash->text(), QStringLiteral("—"));
    QCOMPARE(text(0, 4), QStringLiteral("已完成"));
    // The replaced button is gone, not left behind on the table.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(table()->viewport()->findChildren<QPushButton *>().size(), 0);
    // Space on a finished task does nothing.
    QTest::keyClick(table(), Qt::Key_Space);
    QCOMPARE(task(QStringLiteral("a")).state, QStringLiteral("done"));
}

void SchedulePageTest::bulkPauseAndResume_data()
{
    // "offline" is no stored state: the test turns it into a paused task whose hub went away. It
    // has to be the second entry, since the code that sets it up works on t1.
    QTest::addColumn<QStringList>("states");   // of tasks on CH1, CH2, ...
    QTest::addColumn<QString>("buttonText");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QString>("counts");

    // With nothing to pause or resume the button is disabled, so the click later in the test must
    // leave the task as it is.
    QTest::newRow("only finished tasks") << QStringList{"done"} << "暂停全部" << false
                                         << QStringList{"done"} << "计划 1 运行 0 暂停 0 完成 1";
    // The task paused by its hub counts as paused like the other, giving 2. None is running, so
    // the button resumes, and both become active, the second while its hub is still away.
    QTest::newRow("paused and none running resumes all")
        << QStringList{"paused", "offline", "done"} << "恢复全部" << true
        << QStringList{"active", "active", "done"} << "计划 3 运行 0 暂停 2 完成 1";
    // One running task is enough to make the button pause. The one already paused stays paused and
    // the finished one is left alone.
    QTest::newRow("one running pauses all") << QStringList{"active", "paused", "done"} << "暂停全部" << true
                                            << QStringList{"paused", "paused", "done"}
                                            << "计划 3 运行 1 暂停 1 完成 1";
}

void SchedulePageTest::bulkPauseAndResume()
{
    QFETCH(QStringList, states);
    QFETCH(QString, buttonText);
    QFETCH(bool, enabled);
    QFETCH(QStringList, after);
    QFETCH(QString, counts);

    for (int i = 0; i < states.size(); ++i) {
        // Task t0 is due at 10:00 on CH1, t1 at 11:00 on CH2 and so on. Each has its own channel,
        // and none of them is due at kNow.
        ScheduledTask t = daily(QStringLiteral("t%1").arg(i), QStringLiteral("CH%1").arg(i + 1),
                                QTime(10 + i, 0));
        m_rig->add(t);
        if (states[i] == QLatin1String("done")) {
            // A once task that has run.
            m_rig->scheduler()->removeTask(t.id);
            m_rig->add(once(t.id, t.channelId, kNow));
            m_rig->tickAt(kNow);
        } else if (states[i] == QLatin1String("paused")) {
            m_rig->scheduler()->pauseTask(t.id);
        }
    }
    if (states.contains(QStringLiteral("offline"))) {
        // Paused because its hub went away: another hub, so the others stay.
        ScheduledTask t = daily(QStringLiteral("t1"), QStringLiteral("CH1"), QTime(11, 0));
        t.deviceId = QStringLiteral("E");
        m_rig->scheduler()->removeTask(QStringLiteral("t1"));
        m_rig->add(t);
        m_rig->tags.setDeviceOnline(QStringLiteral("E"), false);
        QVERIFY(task(QStringLiteral("t1")).autoPausedByOffline);
    }
    show();

    QStringList shownCounts;
    // findChildren() follows the order in which the labels were added, so the joined text has the
    // four counts in a fixed order.
    for (QLabel *label : m_rig->page->findChildren<QLabel *>(QStringLiteral("summaryText")))
        shownCounts << label->text();
    QCOMPARE(shownCounts.join(QLatin1Char(' ')), counts);
    QPushButton *bulk = nullptr;
    for (QPushButton *b : m_rig->page->findChildren<QPushButton *>(QStringLiteral("summaryButton"))) {
        // The button for the run records has the same name but can be checked. That and the
        // parent's name leave just the pause and resume button.
        if (!b->isCheckable() && b->parentWidget()->objectName() == QLatin1String("summaryBand"))
            bulk = b;
    }
    QVERIFY(bulk);
    QCOMPARE(bulk->text(), buttonText);
    QCOMPARE(bulk->isEnabled(), enabled);
    bulk->click();
    QStringList stored;
    for (int i = 0; i < states.size(); ++i)
        stored << task(QStringLiteral("t%1").arg(i)).state;
    QCOMPARE(stored, after);
}

void SchedulePageTest::missedBannerCountsAndResets()
{
    for (int i = 1; i <= 3; ++i)
        m_rig->add(once(QStringLiteral("m%1").arg(i), QStringLiteral("CH%1").arg(i), kNow.addSecs(10 * i)));
    // Due at ten minutes, so it is not yet due at the first tick and stays for the second half of
    // the test.
    m_rig->add(once(QStringLiteral("m4"), QStringLiteral("CH4"), kNow.addSecs(600)));
    show();
    auto *banner = m_rig->find<QFrame>("missedBanner");
    auto *bannerText = m_rig->find<QLabel>("bannerText");
    QVERIFY(!banner->isVisible());

    // Three runs more than a minute late: missed, nothing sent.
    m_rig->tickAt(kNow.addSecs(30 + 61));
    QCOMPARE(m_rig->scheduler()->missedCount(), 3);
    QVERIFY(banner->isVisible());
    QCOMPARE(bannerText->text(), QStringLiteral("3 个动作已错过"));

    QTest::mouseClick(m_rig->find<QPushButton>("bannerButton"), Qt::LeftButton);
    QCOMPARE(m_rig->scheduler()->missedCount(), 0);
    QVERIFY(!banner->isVisible());

    // Now m4 is 61 s late. The banner must say 1 and not 4, since its button set the count back to
    // zero.
    m_rig->tickAt(kNow.addSecs(600 + 61));
    QVERIFY(banner->isVisible());
    QCOMPARE(bannerText->text(), QStringLiteral("1 个动作已错过"));
}

void SchedulePageTest::recordsPanel()
{
    m_rig->add(once(QStringLiteral("a"), QStringLiteral("CH2"), kNow));
    m_rig->add(once(QStringLiteral("b"), QStringLiteral("CH1"), kNow, ScheduledTask::Off));
    // The hub has to be online first, so that going offline later is a change and leaves a record.
    m_rig->tags.setDeviceOnline(QStringLiteral("E"), true);
    show();
    auto *panel = m_rig->find<QFrame>("recordsPanel");
    auto *records = m_rig->find<QTableWidget>("recordsTable");
    QPushButton *toggle = nullptr;
    for (QPushButton *b : m_rig->page->findChildren<QPushButton *>(QStringLiteral("summaryButton"))) {
        if (b->isCheckable())
            toggle = b;
    }
    QVERIFY(toggle);

    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(panel->isVisible());
    QVERIFY(toggle->isChecked());
    QCOMPARE(m_rig->find<QLabel>("recordsEmpty")->isVisible(), true);
    toggle->click();
    QVERIFY(!panel->isVisible());

    // Records that arrive while the panel is hidden show when it opens.
    m_rig->tickAt(kNow);
    // Done after the tick, so the disconnection is the third record, whichever order the two fires
    // came in.
    m_rig->tags.setDeviceOnline(QStringLiteral("E"), false);
    // A hidden panel is not filled: the table stays empty until the click below opens it.
    QCOMPARE(records->rowCount(), 0);
    toggle->click();
    QCOMPARE(records->rowCount(), 3);
    QVERIFY(records->isVisible());
    QStringList rows;
    for (int r = 0; r < records->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < 4; ++c)
            cells << records->item(r, c)->text();
        rows << cells.join(QLatin1Char('|'));
    }
    QStringList expected = {
        QStringLiteral("2025-03-03 09:00:00|Bench · Camera|上电|✓ 成功"),
        QStringLiteral("2025-03-03 09:00:00|Bench · CH1|断电|✓ 成功"),
        QStringLiteral("2025-03-03 09:00:00|—|设备断开|✕ 失败"),
    };
    // The two fires of one pass come in no defined order.
    if (rows.value(0).contains(QLatin1String("CH1")))
        std::swap(expected[0], expected[1]);
    QCOMPARE(rows, expected);
    QCOMPARE(records->item(2, 3)->toolTip(), QStringLiteral("设备断开"));
    QCOMPARE(records->item(0, 3)->foreground().color(), ThemeTokens::instance().successText(false));
    QCOMPARE(records->item(2, 3)->foreground().color(), ThemeTokens::instance().errorText(false));

    // While open it follows the record list, also while the window shows
    // another page.
    m_rig->tags.setDeviceOnline(QStringLiteral("E"), true);
    m_rig->tags.setDeviceOnline(QStringLiteral("E"), false);
    QTRY_COMPARE(records->rowCount(), 4);
    m_rig->page->hide();
    m_rig->tags.setDeviceOnline(QStringLiteral("E"), true);
    m_rig->tags.setDeviceOnline(QStringLiteral("E"), false);
    show();
    QTRY_COMPARE(records->rowCount(), 5);
    QVERIFY(panel->isVisible());

    QPushButton *close = nullptr;
    for (QPushButton *b : panel->findChildren<QPushButton *>()) {
        // Looked for by its text and inside the panel only. Closing here must also release the
        // toggle, or the next click on it would have the wrong effect.
        if (b->text() == QStringLiteral("关闭"))
            close = b;
    }
    QVERIFY(close);
    QTest::mouseClick(close, Qt::LeftButton);
    QVERIFY(!panel->isVisible());
    QVERIFY(!toggle->isChecked());
}

void SchedulePageTest::fireWaitsForTheHubsWordAndSaysWhenItCame()
{
    // Regression: a fire's record said "✓ 成功" as it was fired, before the
    // hub had answered, and a once task said "已完成" while its switch-off
    // waited; a switch-off the hub took later was still shown failed, and
    // then still promised to be sent again.
    FakeHubSide hubSide(m_rig->tags);
    planUnansweredSwitchOff(hubSide);
    show();
    openRecords();
    const auto outcome = [&] { return firstRecordOutcome(); };
    const auto status = [&] { return statusOf(QStringLiteral("a")); };

    // Checks the record and the task's status side by side. While the hub has not answered,
    // neither may say that the switch-off succeeded.
    m_rig->tickAt(kNow);
    QCOMPARE(outcome(), QStringLiteral("… 等待确认|等待设备确认这次断电"));
    QCOMPARE(status(), QStringLiteral("等待确认"));

    // Exactly the waiting time has passed, which is already enough: at this limit the waiting
    // turns into a failure.
    m_rig->tickAt(kNow.addMSecs(SwitchUnconfirmedAfterMs));
    QCOMPARE(outcome(), QStringLiteral("✕ 失败|未被设备确认，设备应答后自动重发"));
    QCOMPARE(status(), QStringLiteral("断电未确认"));

    // Told at once, not at the next second's refresh.
    m_rig->time.set(kNow.addSecs(75));
    hubSide.confirm(QStringLiteral("D"), QStringLiteral("CH3"));
    QCOMPARE(outcome(), QStringLiteral("✓ 09:01:15 送达|未被设备及时确认；之后于 09:01:15 送达设备"));
    QCOMPARE(status(), QStringLiteral("已完成"));
    QCOMPARE(model()->index(model()->rowOfTask(QStringLiteral("a")), ScheduleTaskModel::StatusColumn)
                 .data(Qt::ForegroundRole)
                 .value<QColor>(),
             ScheduleUi::statusColor(QStringLiteral("done"), false));
}

void SchedulePageTest::switchOffUnconfirmedAtTheCloseIsFollowedAfterARestart()
{
    // Regression: a once task whose switch-off still waited for the hub when
    // the program closed read a plain "已完成" after the start, and its
    // record said "程序退出前未得到设备确认" for good, also once the switch-off
    // the outbox kept had reached the hub.
    FakeHubSide hubSide(m_rig->tags);
    planUnansweredSwitchOff(hubSide);
    m_rig->tickAt(kNow);
    // Makes sure the record is still waiting at the restart; otherwise the rest would test an
    // ordinary finished task.
    QVERIFY(m_rig->scheduler()->records().first().waiting);

    // The channel model's outbox still keeps the switch-off, as read from
    // the file at the start.
    const HubIdentity hub = m_rig->tags.hubIdentity(QStringLiteral("D")); // not under the model's lock
    m_rig->tags.editSwitchOffs([&](SwitchOffOutbox &outbox) {
        // Channels count from 0 here, so 2 is CH3.
        if (SwitchOffOutbox::Entry *e = outbox.find(QStringLiteral("D"), hub, 2, WriteKind::Power))
            e->askedThisRun = false;
    });
    // The restart as the test plays it: the schedule is read again while the same channel model,
    // with its outbox, goes on. The window must be shown and the records opened anew after it.
    m_rig->open();
    show();
    openRecords();
    const auto outcome = [&] { return firstRecordOutcome(); };
    const auto status = [&] { return statusOf(QStringLiteral("a")); };
    QCOMPARE(outcome(), QStringLiteral("✕ 失败|未被设备确认，设备应答后自动重发"));
    QCOMPARE(status(), QStringLiteral("断电未确认"));

    m_rig->time.set(kNow.addSecs(75));
    hubSide.confirm(QStringLiteral("D"), QStringLiteral("CH3"));
    // Waits until the text has changed, since after the restart the confirmation need not show
    // within the same call.
    QTRY_COMPARE(outcome(), QStringLiteral("✓ 09:01:15 送达|未被设备及时确认；之后于 09:01:15 送达设备"));
    QTRY_COMPARE(status(), QStringLiteral("已完成"));
}

void SchedulePageTest::openRecordsFollowABurstOnce()
{
    // A channel toggling every 10 ms makes a hundred records a second. The
    // open records panel is refilled once for the burst, not once a record
    // (which kept the GUI thread busy longer than the pass it was showing).
    QVERIFY(m_rig->scheduler()->addTask(periodicTask(QStringLiteral("p"), QStringLiteral("CH1"), 0.01, 0.01, 0)));
    show();
    for (QPushButton *b : m_rig->page->findChildren<QPushButton *>(QStringLiteral("summaryButton"))) {
        if (b->isCheckable())
            b->click();
    }
    auto *records = m_rig->find<QTableWidget>("recordsTable");
    QVERIFY(m_rig->find<QFrame>("recordsPanel")->isVisible());
    // Counts refills by the rows they insert. The spy starts after the panel is open, so opening
    // it is not counted.
    QSignalSpy refills(records->model(), &QAbstractItemModel::rowsInserted);

    m_rig->time.set(kNow);
    // One record comes from this tick at 0 ms and a hundred from the next, for 10 to 1000 ms,
    // which makes 101. No event loop runs in between, so both passes wait for the same refill.
    m_rig->scheduler()->tick();
    m_rig->time.set(kNow.addSecs(1));
    m_rig->scheduler()->tick();
    QCOMPARE(m_rig->scheduler()->records().size(), 101);
    QTRY_COMPARE(records->rowCount(), 101);
    QCOMPARE(refills.size(), 1);
    // On and off take turns starting with on, so the records with even numbers, counted from 0,
    // are on. Record 100 is the last.
    QCOMPARE(records->item(100, 2)->text(), QStringLiteral("上电"));
}

void SchedulePageTest::planUnansweredSwitchOff(FakeHubSide &hubSide)
{
    m_rig->tags.setChannels(QStringLiteral("D"), ChannelTag::defaultChannels(4)); // the hub side knows it now
    // The channel is on before it is silenced, so the task's switch-off has something to change
    // and is what the hub leaves unanswered.
    m_rig->tags.setPower(QStringLiteral("D"), QStringLiteral("CH3"), true);
    hubSide.setSilent(QStringLiteral("CH3"));
    m_rig->add(once(QStringLiteral("a"), QStringLiteral("CH3"), kNow, ScheduledTask::Off));
}

QString SchedulePageTest::firstRecordOutcome() const
{
    // The panel is refilled through a posted event, so without these two lines the table would
    // still show the state before. No row at all gives an empty string.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QTableWidgetItem *item = m_rig->find<QTableWidget>("recordsTable")->item(0, 3);
    return item ? item->text() + QLatin1Char('|') + item->toolTip() : QString();
}

void SchedulePageTest::openRecords()
{
    for (QPushButton *b : m_rig->page->findChildren<QPushButton *>(QStringLiteral("summaryButton"))) {
        // Clicks only when the panel is closed. A second call so leaves it open instead of
        // toggling it away.
        if (b->isCheckable() && !b->isChecked())
            b->click();
    }
    QVERIFY(m_rig->find<QFrame>("recordsPanel")->isVisible());
}

void SchedulePageTest::recordCellsShowWhole_data()
{
    QTest::addColumn<bool>("english");
    QTest::newRow("Chinese") << false;
    QTest::newRow("English") << true;
}

// Regression: the Action column cut "Device disconnected" to
// "Device disconne…" (in two lines) while the Channel column beside it had
// room to spare. In either language, and after a switch of language with
// the records open, every cell and heading has the width its text needs.
void SchedulePageTest::recordCellsShowWhole()
{
    QFETCH(bool, english);
    Language language;
    QVERIFY(language.set(english));
    m_rig->add(once(QStringLiteral("a"), QStringLiteral("CH2"), kNow));
    m_rig->add(once(QStringLiteral("b"), QStringLiteral("CH1"), kNow, ScheduledTask::Off));
    m_rig->tags.setDeviceOnline(QStringLiteral("E"), true);
    m_rig->tickAt(kNow);
    // After the tick, so this record comes third: row 2 holds the long text that the test is
    // about.
    m_rig->tags.setDeviceOnline(QStringLiteral("E"), false);
    show();
    openRecords();

    auto *records = m_rig->find<QTableWidget>("recordsTable");
    QCOMPARE(records->rowCount(), 3);
    QCOMPARE(records->item(2, 2)->text(), english ? QStringLiteral("Device disconnected") : QStringLiteral("设备断开"));
    // A failed QVERIFY returns from the lambda only. The test therefore asks currentTestFailed()
    // after the first call and stops there itself.
    const auto checkWhole = [records] {
        // A scroll bar would mean that the columns fit their texts but not the table, leaving some
        // of them out of sight.
        QVERIFY(!records->horizontalScrollBar()->isVisible());
        for (int column = 0; column < 4; ++column) {
            const int width = records->columnWidth(column);
            QVERIFY2(records->horizontalHeader()->sectionSizeHint(column) <= width,
                     qPrintable(records->horizontalHeaderItem(column)->text()));
            for (int row = 0; row < records->rowCount(); ++row) {
                const QModelIndex index = records->model()->index(row, column);
                // The width the item asks for, with its margins, and not the bare width of the
                // text. It is compared with the width the column really has.
                const int needed = records->sizeHintForIndex(index).width();
                QVERIFY2(needed <= width, qPrintable(QStringLiteral("%1: %2 px of %3")
                                                         .arg(index.data().toString())
                                                         .arg(needed)
                                                         .arg(width)));
            }
        }
    };
    checkWhole();
    if (QTest::currentTestFailed())
        return;
    // Goes to the other language with the panel open, so the two rows together cover both
    // directions.
    QVERIFY(language.set(!english));
    QCOMPARE(records->horizontalHeaderItem(2)->text(), english ? QStringLiteral("动作") : QStringLiteral("Action"));
    checkWhole();
}

void SchedulePageTest::inspectorRowsStayApartBesideTheRecords_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<int>("height");
    // 712: the page's room in a 1280 x 800 window; 480: a lower window, which
    // scrolls the page at its least height.
    for (const bool english : {false, true}) {
        // Four rows, one for each pair of language and height.
        for (const int height : {712, 480})
            QTest::addRow("%s, %d px", english ? "English" : "Chinese", height) << english << height;
    }
}

// Regression: with the run records open at 1280 x 800, the "当前计划" card
// pressed its "Target channel" and "Type" rows into each other: a long hub
// name wraps the channel title into several lines, which the card had no
// room for. Every text of the card shows all its lines, apart from the
// others, and the card's buttons stay in it.
void SchedulePageTest::inspectorRowsStayApartBesideTheRecords()
{
    QFETCH(bool, english);
    QFETCH(int, height);
    Language language;
    QVERIFY(language.set(english));
    // A copy is changed and written back under the same id, so the tasks still find their hub and
    // get its long name as title.
    Device bench = *m_rig->devices.findDevice(QStringLiteral("D"));
    bench.name = QStringLiteral("Bench rack A, lab 3, left shelf (hub under test)");
    m_rig->devices.replaceDeviceConfig(bench);
    m_rig->add(periodicTask(QStringLiteral("p"), QStringLiteral("CH2"), 5, 5, 10));
    // One record is enough to show the records table in place of its empty text.
    m_rig->tags.setDeviceOnline(QStringLiteral("E"), false); // a run record

    // In a scroll area, as the window holds its pages.
    QScrollArea area;
    area.setWidgetResizable(true);
    area.setFrameShape(QFrame::NoFrame);
    area.setWidget(m_rig->page.get());
    // The area takes over the page it is given, but the page belongs to the rig. The guard is
    // declared after the area and so runs before it goes, also after a failed check; without it
    // the page would be deleted twice.
    const auto release = qScopeGuard([&area] { area.takeWidget(); });
    area.resize(1280, height);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    openRecords();
    table()->selectRow(0);
    // The height of a wrapped label follows from its width, so one layout pass can ask for
    // another. A few rounds let the sizes settle before they are measured.
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }

    auto *inspector = m_rig->page->findChild<ScheduleInspector *>();
    QCOMPARE(inspectorTitle(), bench.name + QStringLiteral(" · Camera"));
    QList<QPair<QString, QRect>> shown;
    for (const QLabel *label : inspector->findChildren<QLabel *>()) {
        // Hidden and empty labels take no part, since a place they share with another text is not
        // seen.
        if (!label->isVisible() || label->text().isEmpty())
            continue;
        const QString what = label->text();
        if (label->wordWrap())
            QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(what));
        const QRect at(label->mapTo(inspector, QPoint(0, 0)), label->size());
        // Compares each label with those before it, which covers each pair once. Rectangles that
        // only touch at an edge do not intersect.
        for (const auto &[other, otherAt] : std::as_const(shown))
            QVERIFY2(!at.intersects(otherAt), qPrintable(what + QStringLiteral(" over ") + other));
        shown.append({what, at});
    }
    // Guards against a loop that found hardly any labels and passed for that reason.
    QVERIFY(shown.size() >= 9);
    for (const char *name : {"inspectorToggle", "inspectorEdit", "inspectorDelete"}) {
        const auto *button = inspector->findChild<QPushButton *>(QLatin1String(name));
        QVERIFY2(button->isVisible(), name);
        QVERIFY2(inspector->rect().contains(QRect(button->mapTo(inspector, QPoint(0, 0)), button->size())), name);
    }
}

void SchedulePageTest::clearingRecordsAsksFirst()
{
    m_rig->tags.setDeviceOnline(QStringLiteral("E"), false);
    QCOMPARE(m_rig->scheduler()->records().size(), 1);
    show();
    auto *clear = m_rig->find<QPushButton>("dangerButton");

    // Set before the click, because the question is asked and answered within click().
    m_rig->boxes.buttonToClick = QStringLiteral("取消");
    clear->click();
    QCOMPARE(m_rig->boxes.titles, QStringList{QStringLiteral("清除运行流水")});
    // Enter on the open box must not clear anything, so the button that keeps the records is the
    // default.
    QCOMPARE(m_rig->boxes.lastDefaultButton, QStringLiteral("取消"));
    QCOMPARE(m_rig->boxes.lastDestructiveName, QStringLiteral("destructiveButton"));
    QCOMPARE(m_rig->scheduler()->records().size(), 1);

    m_rig->boxes.buttonToClick.clear(); // closed with Escape
    clear->click();
    QCOMPARE(m_rig->scheduler()->records().size(), 1);

    m_rig->boxes.buttonToClick = QStringLiteral("清除");
    clear->click();
    QCOMPARE(m_rig->scheduler()->records().size(), 0);
}

void SchedulePageTest::deletingAsksFirst()
{
    m_rig->add(daily(QStringLiteral("a"), QStringLiteral("CH2"), QTime(10, 0)));
    m_rig->add(daily(QStringLiteral("b"), QStringLiteral("CH1"), QTime(11, 0)));
    show();
    // Row 0 is "a", since 10:00 comes before 11:00. Its channel CH2 is named Camera, the name the
    // question must show.
    table()->selectRow(0);
    auto *remove = m_rig->page->findChild<QPushButton *>(QStringLiteral("inspectorDelete"));

    m_rig->boxes.buttonToClick = QStringLiteral("取消");
    remove->click();
    QCOMPARE(m_rig->boxes.texts.last(), QStringLiteral("删除「Bench · Camera」？此操作无法撤销。"));
    QCOMPARE(model()->rowCount(), 2);

    m_rig->boxes.buttonToClick = QStringLiteral("删除");
    remove->click();
    QCOMPARE(model()->rowCount(), 1);
    QVERIFY(task(QStringLiteral("a")).id.isEmpty());
    // The first row is selected in its place.
    QCOMPARE(selectedTaskId(), QStringLiteral("b"));
    QCOMPARE(inspectorTitle(), QStringLiteral("Bench · CH1"));
}

void SchedulePageTest::conflictIsRefusedAndLocated()
{
    m_rig->add(daily(QStringLiteral("busy"), QStringLiteral("CH1"), QTime(8, 0)));
    m_rig->scheduler()->pauseTask(QStringLiteral("busy")); // paused ones count too
    m_rig->add(once(QStringLiteral("over"), QStringLiteral("CH2"), kNow));
    m_rig->tickAt(kNow); // "over" is done: it blocks nothing
    m_rig->add(daily(QStringLiteral("other"), QStringLiteral("CH3"), QTime(7, 0)));
    show();
    // A third task is selected, so that the later selection of "busy" can come from nothing but
    // the locate button.
    table()->selectRow(model()->rowOfTask(QStringLiteral("other")));

    SchedulePlanDialog *dialog = openNewPlan();
    inDialog<QComboBox>("channelChoice")->setCurrentIndex(0); // Bench · CH1
    inDialog<QTimeEdit>("onceTime")->setTime(QTime(23, 0)); // whatever the time
    submit(dialog);
    QVERIFY(inDialog<QFrame>("errorCard")->isVisible());
    QCOMPARE(inDialog<QLabel>("errorBody")->text(),
             QStringLiteral("该通道已有未结束的计划：CH1 开启 每天 @08:00:00。 同一通道同时只能有一条未结束的"
                            "计划。请调整执行时点，或删除冲突计划后重试。"));
    QCOMPARE(model()->rowCount(), 3);

    // Locating selects the task in the table and leaves the dialog open: the same form is changed
    // and sent again below.
    QTest::mouseClick(inDialog<QPushButton>("locateButton"), Qt::LeftButton);
    QCOMPARE(selectedTaskId(), QStringLiteral("busy"));
    QCOMPARE(inspectorTitle(), QStringLiteral("Bench · CH1"));

    // The channel of a finished task is free.
    inDialog<QComboBox>("channelChoice")->setCurrentIndex(1);
    inDialog<QDateEdit>("onceDate")->setDate(kNow.date().addDays(1));
    submit(dialog);
    QTRY_VERIFY(!m_rig->page->planDialog());
    // The finished task stays in the list beside the new plan on its channel, so there are four
    // rows.
    QCOMPARE(model()->rowCount(), 4);
}

void SchedulePageTest::planningOnAHubWithoutChannelsIsRefused()
{
    ScheduledTask t = daily(QStringLiteral("e"), QStringLiteral("CH1"), QTime(10, 0));
    t.deviceId = QStringLiteral("E");
    m_rig->add(t);
    // The hub loses its channels after the task was added, so the task now points to a channel
    // that its hub does not have.
    m_rig->tags.setChannels(QStringLiteral("E"), {});
    show();
    table()->setFocus(Qt::OtherFocusReason);
    table()->selectRow(0);
    QTest::keyClick(table(), Qt::Key_Return);
    SchedulePlanDialog *dialog = m_rig->page->planDialog();
    QVERIFY(dialog);
    // The form still offers the task's own channel, marked as offline. Editing must not quietly
    // move the task to another one.
    QCOMPARE(inDialog<QComboBox>("channelChoice")->currentText(), QStringLiteral("E · CH1（离线）"));
    submit(dialog);
    QVERIFY(inDialog<QLabel>("errorBody")->text().startsWith(QStringLiteral("未连接设备 ")));
    // There is no other plan in the way here, so there is nothing to locate.
    QVERIFY(!inDialog<QPushButton>("locateButton")->isVisible());
}

void SchedulePageTest::editingAFinishedTaskBringsItBack()
{
    m_rig->add(once(QStringLiteral("a"), QStringLiteral("CH1"), kNow));
    m_rig->tickAt(kNow);
    QCOMPARE(task(QStringLiteral("a")).state, QStringLiteral("done"));
    show();
    doubleClickRow(0);
    SchedulePlanDialog *dialog = m_rig->page->planDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("编辑计划"));
    // Only the date changes. The form took 09:00 from the task, so the next run is exactly one day
    // after kNow.
    inDialog<QDateEdit>("onceDate")->setDate(kNow.date().addDays(1));
    submit(dialog);
    QTRY_VERIFY(!m_rig->page->planDialog());

    // Out of "done" and running again: its disabled flag only said it had finished.
    const ScheduledTask edited = task(QStringLiteral("a"));
    QCOMPARE(edited.state, QStringLiteral("active"));
    QVERIFY(edited.enabled);
    QCOMPARE(edited.nextRun, kNow.addDays(1));
    QCOMPARE(text(0, 4), QStringLiteral("运行中"));
    QCOMPARE(text(0, 3), QStringLiteral("明天 09:00 上电"));
    QCOMPARE(selectedTaskId(), QStringLiteral("a"));
    QPushButton *pause = rowButton(0);
    QVERIFY(pause);
    QCOMPARE(pause->text(), QStringLiteral("暂停"));

    // It fires at its new time.
    QCOMPARE(m_rig->scheduler()->records().size(), 1);
    m_rig->tickAt(kNow.addDays(1));
    QCOMPARE(m_rig->scheduler()->records().size(), 2);
    QCOMPARE(task(QStringLiteral("a")).state, QStringLiteral("done"));
}

void SchedulePageTest::plansAddedAtTheSameMomentKeepTheirOwnIds()
{
    // The clock does not move between the two plans (or was set back): the
    // second must not take the first one's id and replace it.
    show();
    // Two different channels, since a second plan on the same one would be refused as a conflict.
    for (int channel : {0, 2}) {
        SchedulePlanDialog *dialog = openNewPlan();
        QVERIFY(dialog);
        inDialog<QComboBox>("channelChoice")->setCurrentIndex(channel);
        inDialog<QDateEdit>("onceDate")->setDate(kNow.date().addDays(1));
        submit(dialog);
        QTRY_VERIFY(!m_rig->page->planDialog());
    }
    QCOMPARE(model()->rowCount(), 2);
    const qint64 ms = kNow.toMSecsSinceEpoch();
    QStringList ids;
    for (const TaskRow &row : model()->rows())
        ids << row.task.id;
    // Both plans are due at the same time, so the order of their rows is not relied on. The second
    // id is one millisecond higher than the clock says.
    ids.sort();
    QCOMPARE(ids, (QStringList{QStringLiteral("task-%1").arg(ms), QStringLiteral("task-%1").arg(ms + 1)}));
}

void SchedulePageTest::oneDialogAtATime()
{
    m_rig->add(daily(QStringLiteral("a"), QStringLiteral("CH1"), QTime(10, 0)));
    m_rig->add(daily(QStringLiteral("b"), QStringLiteral("CH2"), QTime(11, 0)));
    show();
    doubleClickRow(0);
    // Follows the dialog until it is deleted, which tells a closed dialog from one that is merely
    // hidden.
    QPointer<SchedulePlanDialog> first = m_rig->page->planDialog();
    QVERIFY(first);
    doubleClickRow(1);
    // The second double-click must neither open another dialog nor put the second task into the
    // open form.
    QCOMPARE(m_rig->page->planDialog(), first.data());
    QCOMPARE(m_rig->page->findChildren<SchedulePlanDialog *>().size(), 1);
    // Still the first task's form.
    QCOMPARE(inDialog<QTimeEdit>("dailyTime")->time(), QTime(10, 0));

    QTest::mouseClick(inDialog<QPushButton>("secondaryButton"), Qt::LeftButton);
    // The dialog is deleted in a later event-loop pass after the cancel, so this has to wait.
    // After that the second task can be opened.
    QTRY_VERIFY(first.isNull());
    QVERIFY(!m_rig->page->planDialog());
    doubleClickRow(1);
    QCOMPARE(inDialog<QTimeEdit>("dailyTime")->time(), QTime(11, 0));
}

void SchedulePageTest::editingADeletedTaskOpensNothing()
{
    show();
    auto *inspector = m_rig->page->findChild<ScheduleInspector *>();
    // The signal is sent by hand because the inspector cannot show a task that does not exist. It
    // is what a request arriving just after a deletion looks like.
    emit inspector->editRequested(QStringLiteral("gone"));
    QVERIFY(!m_rig->page->planDialog());
    // A dialog that was made and then given to deleteLater() would still count as a child; this
    // clears it away first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(m_rig->page->findChildren<SchedulePlanDialog *>().size(), 0);
}

void SchedulePageTest::editOfATaskThatRanOrWentMeanwhileAsksFirst_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("deleted");   // else it runs while the dialog is open
    QTest::addColumn<QString>("answer"); // the button clicked; empty: the box is closed
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("outcome"); // "kept open", "saved as new" or "saved"

    const QString finished = QStringLiteral("这条计划在编辑期间已执行完毕。是否将表单内容另存为新计划？");
    const QString deleted = QStringLiteral("这条计划在编辑期间已被删除。是否将表单内容另存为新计划？");
    const QString ran = QStringLiteral("这条计划在编辑期间已执行过。仍要保存修改吗？");
    // Qt Test wants the type of the value to match the column, which is int, so the enum values
    // are turned into int first.
    const int onceType = ScheduledTask::Once;
    const int dailyType = ScheduledTask::Daily;
    QTest::newRow("once fired, keep editing") << onceType << false << "继续编辑" << finished << "kept open";
    // Closing the box counts as "继续编辑": the form stays and nothing is saved.
    QTest::newRow("once fired, box closed") << onceType << false << "" << finished << "kept open";
    QTest::newRow("once fired, saved as new") << onceType << false << "另存为新计划" << finished
                                              << "saved as new";
    QTest::newRow("deleted, keep editing") << dailyType << true << "继续编辑" << deleted << "kept open";
    QTest::newRow("deleted, saved as new") << dailyType << true << "另存为新计划" << deleted << "saved as new";
    // A daily task is still active after its run, so the form can be saved over it. A finished or
    // deleted one is offered as a new plan instead.
    QTest::newRow("daily ran, keep editing") << dailyType << false << "继续编辑" << ran << "kept open";
    QTest::newRow("daily ran, saved anyway") << dailyType << false << "仍然保存" << ran << "saved";
}

void SchedulePageTest::editOfATaskThatRanOrWentMeanwhileAsksFirst()
{
    // The dialog is not modal: "保存计划" wrote the form back over whatever
    // had happened to the task meanwhile, so a once task that had fired was
    // active again and, within the minute, switched its channel a second
    // time, and a deleted task came back.
    QFETCH(int, type);
    QFETCH(bool, deleted);
    QFETCH(QString, answer);
    QFETCH(QString, question);
    QFETCH(QString, outcome);

    const QString a = QStringLiteral("a");
    const QDateTime due = kNow.addSecs(30);
    m_rig->add(calendarTask(a, ScheduledTask::Type(type), QStringLiteral("CH1"), due, ScheduledTask::Off));
    show();
    doubleClickRow(0);
    SchedulePlanDialog *dialog = m_rig->page->planDialog();
    QVERIFY(dialog);
    // Both time fields are set, so that the loop needs no look at the type: the form uses the one
    // that belongs to it.
    for (const char *edit : {"onceTime", "dailyTime"})
        inDialog<QTimeEdit>(edit)->setTime(QTime(10, 0));
    if (deleted)
        m_rig->scheduler()->removeTask(a);
    else
        m_rig->tickAt(due);
    // Taken after the run or the deletion, so "kept open" is measured against what had become of
    // the task and not against how it was when the dialog opened.
    const QList<ScheduledTask> before = m_rig->scheduler()->sortedTasks();
    const int switches = int(m_rig->scheduler()->records().size());

    m_rig->boxes.buttonToClick = answer;
    submit(dialog);
    // The lists hold one entry each, so the question was asked exactly once.
    QCOMPARE(m_rig->boxes.titles, QStringList{QStringLiteral("保存计划")});
    QCOMPARE(m_rig->boxes.texts, QStringList{question});
    QCOMPARE(m_rig->boxes.lastDefaultButton, QStringLiteral("继续编辑"));

    if (outcome == QLatin1String("kept open")) {
        QVERIFY(m_rig->page->planDialog());
        QVERIFY(dialog->isVisible());
        const QList<ScheduledTask> after = m_rig->scheduler()->sortedTasks();
        QCOMPARE(after.size(), before.size());
        for (int i = 0; i < after.size(); ++i) {
            QCOMPARE(after.at(i).state, before.at(i).state);
            QCOMPARE(after.at(i).nextRun, before.at(i).nextRun);
            QCOMPARE(after.at(i).dateTime, before.at(i).dateTime);
        }
        // Nothing switches again within the minute.
        m_rig->tickAt(due.addSecs(10));
        QCOMPARE(m_rig->scheduler()->records().size(), switches);
        return;
    }

    QTRY_VERIFY(!m_rig->page->planDialog());
    if (outcome == QLatin1String("saved")) {
        // Saved over the daily task: there is still one task, it has the new time, and it goes on
        // running.
        QCOMPARE(m_rig->scheduler()->sortedTasks().size(), 1);
        QCOMPARE(task(a).dateTime.time(), QTime(10, 0));
        QCOMPARE(task(a).state, QStringLiteral("active"));
        return;
    }
    // Saved as new: the old task stays as it became, the form is a new one.
    QCOMPARE(task(a).state, before.isEmpty() ? QString() : before.first().state);
    QList<ScheduledTask> added;
    for (const ScheduledTask &t : m_rig->scheduler()->sortedTasks()) {
        if (t.id != a)
            added << t;
    }
    QCOMPARE(added.size(), 1);
    QCOMPARE(added.first().dateTime.time(), QTime(10, 0));
    QCOMPARE(added.first().state, QStringLiteral("active"));
    QCOMPARE(selectedTaskId(), added.first().id);
}

void SchedulePageTest::editKeepsHowTheTaskRunsNow_data()
{
    QTest::addColumn<bool>("offline"); // else paused by the user
    QTest::addColumn<QString>("status");
    QTest::newRow("paused from its row") << false << QStringLiteral("已暂停");
    QTest::newRow("paused by its hub going offline") << true << QStringLiteral("离线暂停");
}

void SchedulePageTest::editKeepsHowTheTaskRunsNow()
{
    // An edit saved after the task was paused meanwhile set it running again.
    QFETCH(bool, offline);
    QFETCH(QString, status);

    const QString a = QStringLiteral("a");
    m_rig->add(daily(a, QStringLiteral("CH1"), QTime(12, 0)));
    show();
    doubleClickRow(0);
    SchedulePlanDialog *dialog = m_rig->page->planDialog();
    QVERIFY(dialog);
    inDialog<QTimeEdit>("dailyTime")->setTime(QTime(13, 0));
    // The pause comes after the form was opened and filled, so the form still carries the state
    // from before it.
    if (offline)
        m_rig->tags.setDeviceOnline(QStringLiteral("D"), false);
    else
        m_rig->scheduler()->pauseTask(a);

    submit(dialog);
    QTRY_VERIFY(!m_rig->page->planDialog());
    // A pause does not put the edit in doubt, so it is saved without a question, unlike after a
    // run.
    QVERIFY(m_rig->boxes.texts.isEmpty());
    const ScheduledTask edited = task(a);
    QCOMPARE(edited.dateTime.time(), QTime(13, 0));
    QCOMPARE(edited.state, QStringLiteral("paused"));
    QVERIFY(!edited.enabled);
    // The reason for the pause must survive as well, since the status text tells the two cases
    // apart.
    QCOMPARE(edited.autoPausedByOffline, offline);
    QCOMPARE(text(0, 4), status);
}

void SchedulePageTest::timeOfDayTypedOnAClockChangeDayIsKept_data()
{
    QTest::addColumn<QDateTime>("entered"); // when the plan is entered, in the clock's zone
    QTest::addColumn<int>("type");
    QTest::addColumn<QTime>("typed");
    QTest::addColumn<QDateTime>("firstRun");
    QTest::addColumn<QDateTime>("secondRun");
    QTest::addColumn<QString>("rule");

    // Berlin skips 02:00-03:00 on Sunday 2025-03-30 and repeats it on
    // 2025-10-26; New York skips 02:00-03:00 on Sunday 2025-03-09.
    const QTimeZone berlin = ManualClock::berlin();
    const QTimeZone newYork("America/New_York");
    const auto at = [](const QTimeZone &zone, int month, int day, int hour, int minute) {
        return QDateTime(QDate(2025, month, day), QTime(hour, minute), zone);
    };
    // At 01:00 the time 02:30 is typed, but on this day 02:00 is followed by 03:00. The first run
    // is therefore at 03:30, and from the next day on it is 02:30 again.
    QTest::newRow("daily in the hour Berlin skips")
        << at(berlin, 3, 30, 1, 0) << 1 << QTime(2, 30) << at(berlin, 3, 30, 3, 30)
        << at(berlin, 3, 31, 2, 30) << QStringLiteral("上电 · 每天 02:30");
    // The second run is a week later, on Sunday 6 April, at the time that was typed.
    QTest::newRow("weekly on Sunday in the hour Berlin skips")
        << at(berlin, 3, 30, 1, 0) << 2 << QTime(2, 30) << at(berlin, 3, 30, 3, 30)
        << at(berlin, 4, 6, 2, 30) << QStringLiteral("上电 · 每周日 02:30");
    QTest::newRow("daily in the hour New York skips")
        << at(newYork, 3, 9, 0, 30) << 1 << QTime(2, 15) << at(newYork, 3, 9, 3, 15)
        << at(newYork, 3, 10, 2, 15) << QStringLiteral("上电 · 每天 02:15");
    // 02:30 comes twice on this day, but the task must run once: after the first run it is next
    // due on the 27th.
    QTest::newRow("daily in the hour Berlin repeats")
        << at(berlin, 10, 26, 1, 0) << 1 << QTime(2, 30) << at(berlin, 10, 26, 2, 30)
        << at(berlin, 10, 27, 2, 30) << QStringLiteral("上电 · 每天 02:30");
    // For comparison: a time that exists on this day is not moved, though the clocks change.
    QTest::newRow("daily outside the skipped hour")
        << at(berlin, 3, 30, 1, 0) << 1 << QTime(8, 0) << at(berlin, 3, 30, 8, 0)
        << at(berlin, 3, 31, 8, 0) << QStringLiteral("上电 · 每天 08:00");
}

void SchedulePageTest::timeOfDayTypedOnAClockChangeDayIsKept()
{
    // A daily or weekly time typed on the day the clocks skip it was stored
    // an hour later for good (02:30 ran at 03:30 every day): only that day's
    // run moves.
    QFETCH(QDateTime, entered);
    QFETCH(int, type);
    QFETCH(QTime, typed);
    QFETCH(QDateTime, firstRun);
    QFETCH(QDateTime, secondRun);
    QFETCH(QString, rule);

    // The rig from init() starts at kNow, but this test needs the start time of its row. It is
    // replaced before anything is looked up in it.
    m_rig = std::make_unique<SchedulePageRig>(entered);
    show();
    SchedulePlanDialog *dialog = openNewPlan();
    QVERIFY(dialog);
    inDialog<QListWidget>("typeList")->setCurrentRow(type);
    inDialog<QTimeEdit>(type == ScheduledTask::Daily ? "dailyTime" : "weeklyTime")->setTime(typed);
    submit(dialog);
    QTRY_VERIFY(!m_rig->page->planDialog());

    const QString id = m_rig->scheduler()->sortedTasks().value(0).id;
    // The time of day and the next run are kept apart: 02:30 stays as typed, while the next run
    // alone carries the shift to 03:30.
    QCOMPARE(task(id).dateTime.time(), typed);
    QCOMPARE(task(id).nextRun, firstRun);
    QCOMPARE(text(0, 2), rule);
    m_rig->tickAt(firstRun);
    QCOMPARE(m_rig->scheduler()->records().size(), 1);
    QCOMPARE(task(id).nextRun, secondRun);

    // And so after a restart.
    m_rig->open();
    QCOMPARE(task(id).dateTime.time(), typed);
    QCOMPARE(task(id).nextRun, secondRun);
    QCOMPARE(text(0, 2), rule);
}

void SchedulePageTest::keyboard()
{
    m_rig->add(daily(QStringLiteral("a"), QStringLiteral("CH1"), QTime(10, 0)));
    m_rig->add(once(QStringLiteral("done"), QStringLiteral("CH2"), kNow));
    m_rig->tickAt(kNow);
    show();
    const int a = model()->rowOfTask(QStringLiteral("a"));
    const int done = model()->rowOfTask(QStringLiteral("done"));
    table()->setFocus(Qt::OtherFocusReason);
    table()->selectRow(a);

    QTest::keyClick(table(), Qt::Key_Space);
    // The state is checked right after the key, without waiting, unlike after a click on the row's
    // button.
    QCOMPARE(task(QStringLiteral("a")).state, QStringLiteral("paused"));
    QTest::keyClick(table(), Qt::Key_Space);
    QCOMPARE(task(QStringLiteral("a")).state, QStringLiteral("active"));

    // Tab goes to the row's button, and from a finished row into the inspector.
    QTest::keyClick(table(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), rowButton(a));
    // The focus went to the button, so it has to come back to the table before the next key is
    // sent there.
    table()->setFocus(Qt::OtherFocusReason);
    table()->selectRow(done);
    QTest::keyClick(table(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(),
             m_rig->page->findChild<QPushButton *>(QStringLiteral("inspectorEdit")));

    table()->setFocus(Qt::OtherFocusReason);
    // The finished row is still the current one: it has nothing to pause, but it can be edited.
    QTest::keyClick(table(), Qt::Key_Enter);
    QVERIFY(m_rig->page->planDialog());
    QCOMPARE(m_rig->page->planDialog()->windowTitle(), QStringLiteral("编辑计划"));
}

void SchedulePageTest::tasksAndRecordsSurviveARestart()
{
    m_rig->add(daily(QStringLiteral("a"), QStringLiteral("CH1"), QTime(9, 0, 5)));
    m_rig->add(periodicTask(QStringLiteral("p"), QStringLiteral("CH2"), 1, 1, 0));
    m_rig->tickAt(kNow.addSecs(5));
    m_rig->scheduler()->pauseTask(QStringLiteral("p"));
    const QList<ScheduleRecord> records = m_rig->scheduler()->records();
    // One record for each task: the periodic one makes its first switch at this tick, and it is
    // the only tick.
    QCOMPARE(records.size(), 2);

    m_rig->open();
    // Compares the whole list, so the order and the contents of the records must both come back
    // from the file.
    QCOMPARE(m_rig->scheduler()->records(), records);
    QCOMPARE(model()->rowCount(), 2);
    // The daily task had run before the restart, so its next run must still be tomorrow. Read back
    // as due today it would run twice.
    QCOMPARE(task(QStringLiteral("a")).nextRun, berlinTime(2025, 3, 4, 9, 0, 5));
    QCOMPARE(task(QStringLiteral("p")).state, QStringLiteral("paused"));
    QCOMPARE(text(model()->rowOfTask(QStringLiteral("p")), 4), QStringLiteral("已暂停"));
    QCOMPARE(text(model()->rowOfTask(QStringLiteral("a")), 3), QStringLiteral("明天 09:00 上电"));
}

void SchedulePageTest::languageChangeResetsRowsAndStatusWidth()
{
    m_rig->add(daily(QStringLiteral("a"), QStringLiteral("CH1"), QTime(10, 0)));
    show();
    QSignalSpy resets(model(), &QAbstractItemModel::modelReset);
    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
    QVERIFY(QCoreApplication::installTranslator(&english));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);

    // A new language changes the texts in all rows, so here one reset is expected, where the other
    // tests allow none.
    QCOMPARE(resets.size(), 1);
    QCOMPARE(text(0, 1), QStringLiteral("Daily"));
    QCOMPARE(text(0, 2), QStringLiteral("Power On · Daily 10:00"));
    QCOMPARE(text(0, 4), QStringLiteral("Running"));
    QCOMPARE(model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Next action"));
    QFont font;
    font.setPixelSize(13);
    // The widest status in English, of a switch-off the hub has not confirmed.
    QCOMPARE(table()->horizontalHeader()->sectionSize(4),
             42 + QFontMetrics(font).horizontalAdvance(QStringLiteral("Off unconfirmed")));
    QCOMPARE(rowButton(0)->text(), QStringLiteral("Pause"));

    QCoreApplication::removeTranslator(&english);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    QCOMPARE(text(0, 1), QStringLiteral("按日"));
}

void SchedulePageTest::rowButtonsFitTheirTextInBothLanguages()
{
    m_rig->add(daily(QStringLiteral("a"), QStringLiteral("CH1"), QTime(10, 0)));
    m_rig->add(daily(QStringLiteral("b"), QStringLiteral("CH2"), QTime(11, 0)));
    // One running and one paused task, so both button texts, "暂停" and "恢复", are measured.
    m_rig->scheduler()->pauseTask(QStringLiteral("b"));
    show();
    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
    // Chinese comes first, as no translator is installed yet; the second round adds English and
    // keeps it until after the loop.
    for (bool inEnglish : {false, true}) {
        if (inEnglish) {
            QVERIFY(QCoreApplication::installTranslator(&english));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        }
        // Lets the table lay out its cells, so the buttons have their final width when they are
        // measured.
        QCoreApplication::processEvents();
        for (int row = 0; row < 2; ++row) {
            QPushButton *button = rowButton(row);
            QVERIFY(button);
            // "恢复" / "Resume": the whole word, not its middle.
            QVERIFY2(button->sizeHint().width() <= button->width(),
                     qPrintable(QStringLiteral("%1: %2 wide, needs %3")
                                    .arg(button->text())
                                    .arg(button->width())
                                    .arg(button->sizeHint().width())));
        }
    }
    QCOMPARE(table()->horizontalHeader()->sectionSize(ScheduleTaskModel::ActionsColumn) > 88, true);
    QCoreApplication::removeTranslator(&english);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    // The Chinese texts fit the column's usual 88 px.
    QCOMPARE(table()->horizontalHeader()->sectionSize(ScheduleTaskModel::ActionsColumn), 88);
}

void SchedulePageTest::paintsInBothThemes()
{
    for (bool dark : {false, true}) {
        // Built here and not taken from the rig, because the theme is given to the constructor. It
        // works on the rig's hubs, channels and clock.
        SchedulePage page(&m_rig->devices, &m_rig->tags, dark, m_rig->time.clock(),
                          Scheduler::TickDriver::Caller);
        QVERIFY(page.scheduler()->addTask(daily(QStringLiteral("a"), QStringLiteral("CH1"), QTime(10, 0))));
        page.resize(1280, 800);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const QImage image = page.grab().toImage();
        // Below the one row the table shows its own surface, the selected row
        // the soft accent: both drawn from the theme, not left to the style.
        auto *view = page.findChild<QTableView *>();
        // Near the lower edge of a tall table with a single row, so the point is on empty ground.
        const QPoint belowRows = view->mapTo(&page, QPoint(40, view->height() - 20));
        // visualRect() counts from the viewport, which begins below the header, while mapTo()
        // takes a point of the view. Hence the shift down; the one to the right leads away from
        // the middle of the cell.
        const QPoint inRow = view->mapTo(&page, view->visualRect(view->model()->index(0, 1)).center()
                                                    + QPoint(0, 36) + QPoint(30, 0));
        QCOMPARE(image.pixelColor(belowRows).name(), ThemeTokens::instance().surface(dark).name());
        QCOMPARE(image.pixelColor(inRow).name(), ThemeTokens::instance().accentSoft(dark).name());
        // The header keeps inside the table's rounded corners: its square
        // ends had covered them, a notch in the border at either end.
        const QColor outside = image.pixelColor(view->mapTo(&page, QPoint(-4, 20)));
        for (const QPoint corner : {QPoint(1, 1), QPoint(view->width() - 2, 1)})
            QCOMPARE(image.pixelColor(view->mapTo(&page, corner)).name(), outside.name());
        // Tasks are kept in a file, so the page of the second round would otherwise start with "a"
        // on CH1 and could not add it as new.
        page.scheduler()->removeTask(QStringLiteral("a"));
    }
}

QTEST_MAIN(SchedulePageTest)
#include "tst_schedulepage.moc"
