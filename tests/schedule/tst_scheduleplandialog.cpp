// The plan dialog: the form for each plan type, its summary, what it builds,
// its refusals in the error card, the conflict check and locate, the channel
// of a hub that is gone, and a language change while it is open.

#include "SchedulePlanDialog.h"
#include "SchedulerRig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>
#include <QTranslator>

namespace {

// The expected texts and dates below are worked out from this moment: 09:00 shows up in the
// summaries, and Monday is the weekday box the dialog checks by itself.
const QDateTime kNow = berlinTime(2025, 3, 3, 9, 0); // a Monday

// Index 0 is CH1 and index 1 is CH2, and the tests pick channels by these positions. The second
// label does not contain its channel id, so a task built from the label instead of the id would be
// noticed.
QList<ChannelOption> benchChannels()
{
    return {{QStringLiteral("D"), QStringLiteral("CH1"), QStringLiteral("Bench · CH1")},
            {QStringLiteral("D"), QStringLiteral("CH2"), QStringLiteral("Bench · Camera")}};
}

} // namespace

// Tests work on one dialog at a time, reached through m_dialog, and look its widgets up by object
// name. init() gives every test a fresh clock and cleanup() removes the dialog, so no form state
// passes from one test to the next.
class SchedulePlanDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void withoutChannelsNothingCanBeSubmitted();
    void summaryFollowsTheForm_data();
    void summaryFollowsTheForm();
    void builtTask_data();
    void builtTask();
    void weeklyNeedsADay();
    void periodicHasNoAction();
    void conflictIsShownAndLocated();
    void validatorRefusalWithoutATask();
    void editingKeepsTheTaskAndItsGoneChannel();
    void languageChangeWhileOpen();

private:
    SchedulePlanDialog *open(const QList<ChannelOption> &channels = benchChannels(),
                             QWidget *parent = nullptr);
    // Both the object name and the widget type must match. findChild() returns null otherwise, and
    // the callers use the result without a check.
    template<typename T>
    T *find(const char *name) const
    {
        return m_dialog->findChild<T *>(QLatin1String(name));
    }
    // The row in the list is the numeric value of the task type: 0 once, 1 daily, 2 weekly, 3
    // periodic.
    void chooseType(int type) { find<QListWidget>("typeList")->setCurrentRow(type); }
    QString summary() const { return find<QLabel>("ruleSummary")->text(); }
    QPushButton *submitButton() const { return find<QPushButton>("primaryButton"); }

    std::unique_ptr<ManualClock> m_time;
    // The dialog can go away before cleanup(), after an accepted plan or together with its parent.
    // QPointer turns null then, so the delete in cleanup() does nothing.
    QPointer<SchedulePlanDialog> m_dialog;
};

void SchedulePlanDialogTest::init()
{
    m_time = std::make_unique<ManualClock>(kNow);
}

void SchedulePlanDialogTest::cleanup()
{
    delete m_dialog;
}

SchedulePlanDialog *SchedulePlanDialogTest::open(const QList<ChannelOption> &channels, QWidget *parent)
{
    m_dialog = new SchedulePlanDialog(channels, false, parent, m_time->clock());
    ScheduledTask task;
    // The form starts from the task's own date and time, so a new plan shows 2025-03-03 09:00
    // here. The false passed with it marks a new plan; the editing test passes true.
    task.dateTime = m_time->now();
    m_dialog->setTask(task, false);
    m_dialog->show();
    return m_dialog;
}

void SchedulePlanDialogTest::withoutChannelsNothingCanBeSubmitted()
{
    // An explicit empty list; leaving the argument out would give the two bench channels.
    open({});
    QVERIFY(find<QLabel>("noDevice")->isVisible());
    QVERIFY(!find<QComboBox>("channelChoice")->isEnabled());
    QVERIFY(!submitButton()->isEnabled());
    // Editing the form keeps it that way.
    chooseType(ScheduledTask::Daily);
    QVERIFY(!submitButton()->isEnabled());
    QCOMPARE(m_dialog->windowTitle(), QStringLiteral("新建计划"));
}

void SchedulePlanDialogTest::summaryFollowsTheForm_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("summary");
    QTest::newRow("once") << 0 << 0 << QStringLiteral("在 2025-03-03 09:00 执行一次上电");
    QTest::newRow("daily off") << 1 << 1 << QStringLiteral("每天 09:00 执行断电");
    // No day is picked in the test: the Monday comes from the clock, whose weekday the dialog has
    // checked.
    QTest::newRow("weekly, today checked") << 2 << 0 << QStringLiteral("每周一 09:00 执行上电");
    QTest::newRow("periodic at its defaults") << 3 << 0 << QStringLiteral("通电 1 秒 → 断电 1 秒，无限循环");
}

void SchedulePlanDialogTest::summaryFollowsTheForm()
{
    QFETCH(int, type);
    QFETCH(int, action);
    QFETCH(QString, summary);
    open();
    find<QComboBox>("actionChoice")->setCurrentIndex(action);
    chooseType(type);
    // The fetched column is a local variable named summary that hides the method, hence the
    // explicit this.
    QCOMPARE(this->summary(), summary);
}

void SchedulePlanDialogTest::builtTask_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QDateTime>("dateTime");
    QTest::addColumn<QSet<int>>("weekdays");
    QTest::addColumn<int>("action");

    QTest::newRow("once at the chosen date and time")
        << 0 << berlinTime(2025, 3, 10, 7, 15, 30) << QSet<int>() << int(ScheduledTask::Off);
    // 07:15:30 is already past at 09:00, yet the dialog keeps today's date. Finding the next run
    // is left to the scheduler.
    QTest::newRow("daily: today at the time") << 1 << berlinTime(2025, 3, 3, 7, 15, 30) << QSet<int>()
                                              << int(ScheduledTask::Off);
    QTest::newRow("weekly: today at the time, the days checked")
        << 2 << berlinTime(2025, 3, 3, 7, 15, 30) << QSet<int>{1, 3, 7} << int(ScheduledTask::Off);
    // The test chooses action 1, off, for every row. A periodic plan ignores that choice and is
    // built as on, with the current time instead of one from the form.
    QTest::newRow("periodic: now, always on") << 3 << kNow << QSet<int>() << int(ScheduledTask::On);
}

void SchedulePlanDialogTest::builtTask()
{
    QFETCH(int, type);
    QFETCH(QDateTime, dateTime);
    QFETCH(QSet<int>, weekdays);
    QFETCH(int, action);

    open();
    QSignalSpy submitted(m_dialog, &SchedulePlanDialog::planSubmitted);
    chooseType(type);
    find<QComboBox>("channelChoice")->setCurrentIndex(1);
    find<QComboBox>("actionChoice")->setCurrentIndex(1);
    // The fields of all types are filled, not just those of the type under test, so a value taken
    // from the wrong page would show in the result. The date of 10 March may appear in the once
    // row alone.
    find<QDateEdit>("onceDate")->setDate(QDate(2025, 3, 10));
    for (const char *name : {"onceTime", "dailyTime", "weeklyTime"})
        find<QTimeEdit>(name)->setTime(QTime(7, 15, 30));
    // Each box is set either way, because Monday starts out checked and would otherwise stay in
    // the set.
    for (int day = 1; day <= 7; ++day)
        find<QCheckBox>(qPrintable(QStringLiteral("weekday%1").arg(day)))->setChecked(weekdays.contains(day));
    find<QDoubleSpinBox>("onSeconds")->setValue(0.5);
    find<QDoubleSpinBox>("offSeconds")->setValue(2);
    find<QSpinBox>("repeatCount")->setValue(3);

    QTest::mouseClick(submitButton(), Qt::LeftButton);
    QCOMPARE(submitted.size(), 1);
    const auto task = submitted.first().at(0).value<ScheduledTask>();
    // The second signal argument tells whether an existing task was edited; here it is a new one.
    QVERIFY(!submitted.first().at(1).toBool());
    QCOMPARE(int(task.type), type);
    QCOMPARE(task.deviceId, QStringLiteral("D"));
    QCOMPARE(task.channelId, QStringLiteral("CH2"));
    QCOMPARE(int(task.action), action);
    QCOMPARE(task.dateTime, dateTime);
    QCOMPARE(task.weekdays, weekdays);
    // A new task: the page and the scheduler give it its id and state.
    QVERIFY(task.id.isEmpty());
    QVERIFY(task.state.isEmpty());
    QVERIFY(task.enabled);
    QTRY_VERIFY(m_dialog.isNull()); // accepted, closed and deleted
}

void SchedulePlanDialogTest::weeklyNeedsADay()
{
    open();
    QSignalSpy submitted(m_dialog, &SchedulePlanDialog::planSubmitted);
    find<QCheckBox>("weekday1")->setChecked(false); // today's, checked at construction
    chooseType(ScheduledTask::Weekly);
    // Switching to the weekly page with no day checked checks today's.
    QVERIFY(find<QCheckBox>("weekday1")->isChecked());

    // Checking today's box happens on the switch to the weekly page, not on every edit, so the
    // user can still clear the last day. The submit has to refuse that state.
    find<QCheckBox>("weekday1")->setChecked(false);
    QCOMPARE(summary(), QStringLiteral("每周（未选择星期） 09:00 执行上电"));
    QTest::mouseClick(submitButton(), Qt::LeftButton);
    QCOMPARE(submitted.size(), 0);
    QVERIFY(find<QFrame>("errorCard")->isVisible());
    QCOMPARE(find<QLabel>("errorTitle")->text(), QStringLiteral("还缺少星期选择"));
    QVERIFY(!find<QPushButton>("locateButton")->isVisible());
    QVERIFY(m_dialog->isVisible());

    // Any edit hides the card.
    find<QCheckBox>("weekday5")->setChecked(true);
    QVERIFY(!find<QFrame>("errorCard")->isVisible());
    QCOMPARE(summary(), QStringLiteral("每周五 09:00 执行上电"));
}

void SchedulePlanDialogTest::periodicHasNoAction()
{
    open();
    // Off is chosen first to show that it does not leak into the periodic summary, which still
    // begins with the on phase.
    find<QComboBox>("actionChoice")->setCurrentIndex(1);
    chooseType(ScheduledTask::Periodic);
    QVERIFY(!find<QComboBox>("actionChoice")->isVisible());
    QCOMPARE(find<QSpinBox>("repeatCount")->text(), QStringLiteral("无限"));
    find<QDoubleSpinBox>("onSeconds")->setValue(0.5);
    find<QDoubleSpinBox>("offSeconds")->setValue(2);
    QCOMPARE(summary(), QStringLiteral("通电 0.5 秒 → 断电 2 秒，无限循环"));
    find<QSpinBox>("repeatCount")->setValue(3);
    QCOMPARE(summary(), QStringLiteral("通电 0.5 秒 → 断电 2 秒，重复 3 次"));
    // The phase lengths keep the form's range.
    find<QDoubleSpinBox>("onSeconds")->setValue(0);
    // The spin box pulls 0 up to its minimum, so a plan with a phase of no length cannot be
    // entered here.
    QCOMPARE(find<QDoubleSpinBox>("onSeconds")->value(), 0.01);
    chooseType(ScheduledTask::Daily);
    QVERIFY(find<QComboBox>("actionChoice")->isVisible());
}

void SchedulePlanDialogTest::conflictIsShownAndLocated()
{
    // As the dialog's parent, this widget deletes it at the end of the test, and m_dialog is null
    // by the time cleanup() runs.
    QWidget parent;
    parent.resize(1200, 800);
    parent.show();
    open(benchChannels(), &parent);
    m_dialog->resize(760, 560);

    QStringList located;
    int asked = 0;
    // The validator's contract: an empty text accepts the plan, any other text is the reason for
    // refusing it. The id is filled in when a certain task stands in the way.
    m_dialog->setConflictValidator([&](const ScheduledTask &task, QString *conflictId) {
        ++asked;
        if (task.channelId != QLatin1String("CH1"))
            return QString();
        *conflictId = QStringLiteral("task-7");
        return QStringLiteral("该通道已有未结束的计划：CH1 开启 每天 @08:00:00。");
    });
    m_dialog->setLocateHandler([&](const QString &id) { located << id; });
    QSignalSpy submitted(m_dialog, &SchedulePlanDialog::planSubmitted);

    // The channel choice still stands at its first entry, CH1, which the validator refuses.
    QTest::mouseClick(submitButton(), Qt::LeftButton);
    QCOMPARE(asked, 1);
    QCOMPARE(submitted.size(), 0);
    QVERIFY(find<QFrame>("errorCard")->isVisible());
    QCOMPARE(find<QLabel>("errorTitle")->text(), QStringLiteral("时间冲突"));
    const QString body = find<QLabel>("errorBody")->text();
    QVERIFY(body.startsWith(QStringLiteral("该通道已有未结束的计划：CH1 开启 每天 @08:00:00。 同一通道")));
    auto *locate = find<QPushButton>("locateButton");
    QVERIFY(locate->isVisible());

    QTest::mouseClick(locate, Qt::LeftButton);
    QCOMPARE(located, QStringList{QStringLiteral("task-7")});
    QCOMPARE(find<QLabel>("errorBody")->text(), body + QStringLiteral("\n已在主表格中选中冲突计划。"));
    // Its top-right corner 24 px inside the parent's.
    const QPoint corner = parent.mapToGlobal(QPoint(parent.width() - m_dialog->width() - 24, 24));
    QCOMPARE(m_dialog->pos(), corner);

    // Another channel: the card goes with the edit, and the plan is accepted.
    find<QComboBox>("channelChoice")->setCurrentIndex(1);
    QVERIFY(!find<QFrame>("errorCard")->isVisible());
    QTest::mouseClick(submitButton(), Qt::LeftButton);
    QCOMPARE(submitted.size(), 1);
}

void SchedulePlanDialogTest::validatorRefusalWithoutATask()
{
    // The validator leaves the id untouched here. Without a task to jump to, the card shows the
    // reason but no locate button.
    open();
    m_dialog->setConflictValidator([](const ScheduledTask &, QString *) {
        return QStringLiteral("未连接设备");
    });
    QTest::mouseClick(submitButton(), Qt::LeftButton);
    QCOMPARE(find<QLabel>("errorTitle")->text(), QStringLiteral("时间冲突"));
    QVERIFY(find<QLabel>("errorBody")->text().startsWith(QStringLiteral("未连接设备 ")));
    QVERIFY(!find<QPushButton>("locateButton")->isVisible());
    QVERIFY(m_dialog->isVisible());
}

void SchedulePlanDialogTest::editingKeepsTheTaskAndItsGoneChannel()
{
    // Built by hand, since open() always hands over an empty task marked as new.
    m_dialog = new SchedulePlanDialog(benchChannels(), false, nullptr, m_time->clock());
    ScheduledTask task = periodicTask(QStringLiteral("task-42"), QStringLiteral("CH3"), 1.5, 0.25, 4);
    task.deviceId = QStringLiteral("/dev/ttyACM9");
    // The form has no fields for the state, the enabled flag and the next run. They must come back
    // from the dialog as they went in, or saving an edit would wake a paused task.
    task.state = QStringLiteral("paused");
    task.enabled = false;
    task.nextRun = berlinTime(2025, 3, 1, 8, 0);
    m_dialog->setTask(task, true);
    m_dialog->show();
    QSignalSpy submitted(m_dialog, &SchedulePlanDialog::planSubmitted);

    QCOMPARE(m_dialog->windowTitle(), QStringLiteral("编辑计划"));
    QCOMPARE(submitButton()->text(), QStringLiteral("保存计划"));
    auto *channel = find<QComboBox>("channelChoice");
    // Two bench channels and one entry added for the task's own channel. Without that entry the
    // choice would have to fall on another channel, and saving would move the task there.
    QCOMPARE(channel->count(), 3);
    QCOMPARE(channel->currentText(), QStringLiteral("/dev/ttyACM9 · CH3（离线）"));
    QCOMPARE(find<QListWidget>("typeList")->currentRow(), int(ScheduledTask::Periodic));
    QCOMPARE(find<QDoubleSpinBox>("onSeconds")->value(), 1.5);
    QCOMPARE(find<QDoubleSpinBox>("offSeconds")->value(), 0.25);
    QCOMPARE(find<QSpinBox>("repeatCount")->value(), 4);

    QTest::mouseClick(submitButton(), Qt::LeftButton);
    QCOMPARE(submitted.size(), 1);
    const auto saved = submitted.first().at(0).value<ScheduledTask>();
    QVERIFY(submitted.first().at(1).toBool());
    QCOMPARE(saved.id, task.id);
    QCOMPARE(saved.deviceId, task.deviceId);
    QCOMPARE(saved.channelId, task.channelId);
    QCOMPARE(saved.state, task.state);
    QCOMPARE(saved.enabled, false);
    QCOMPARE(saved.nextRun, task.nextRun);
    QCOMPARE(saved.repeatCount, 4);
}

void SchedulePlanDialogTest::languageChangeWhileOpen()
{
    open();
    // The text is translated at each call, so the dialog can get it in the new language only by
    // calling the validator again.
    m_dialog->setConflictValidator([](const ScheduledTask &, QString *conflictId) {
        *conflictId = QStringLiteral("task-7");
        return QCoreApplication::translate("SchedulePage", "未连接设备");
    });
    QTest::mouseClick(submitButton(), Qt::LeftButton);

    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
    QVERIFY(QCoreApplication::installTranslator(&english));
    // The widgets receive the language change as a posted event. Delivering it here makes the
    // comparisons below valid without running the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);

    QCOMPARE(m_dialog->windowTitle(), QStringLiteral("New Plan"));
    QCOMPARE(submitButton()->text(), QStringLiteral("Add to Plan"));
    QCOMPARE(find<QLabel>("errorTitle")->text(), QStringLiteral("Time Conflict"));
    // The validator is asked again, so its message comes in the new language.
    QVERIFY(find<QLabel>("errorBody")->text().startsWith(
        QStringLiteral("No device connected A channel can have only one unfinished plan")));
    QCOMPARE(summary(), QStringLiteral("Run once at 2025-03-03 09:00 Power On"));
    QCOMPARE(find<QCheckBox>("weekday1")->text(), QStringLiteral("Mon"));

    // The source texts are the Chinese ones, so taking the translator out must bring them back in
    // the dialog that is still open.
    QCoreApplication::removeTranslator(&english);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    QCOMPARE(m_dialog->windowTitle(), QStringLiteral("新建计划"));
}

QTEST_MAIN(SchedulePlanDialogTest)
#include "tst_scheduleplandialog.moc"
