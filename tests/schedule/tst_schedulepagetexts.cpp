// The texts of a schedule row and of the inspector: channel title, type, rule,
// next action with its countdowns, and status, in Chinese and in English.

#include "SchedulePageRig.h"
#include "ScheduleUi.h"

#include <QTranslator>

namespace {

// Checks the wording shown for schedule tasks by building tasks by hand, asking the page for its
// texts and comparing them with literal strings. Qt Test runs each slot once per row of its
// matching _data table, and init() gives every run a fresh rig whose clock starts at this fixed
// instant. Rule, type and countdown texts are static and need only a task or a number. Next
// action, status and channel title go through the rig's page, because they depend on its clock,
// scheduler or hubs. Expected dates such as "tomorrow" are worked out from this value, so moving
// it means reworking those rows.
const QDateTime kNow = berlinTime(2025, 3, 3, 9, 0); // a Monday

// The start time fixes only the 08:30 seen in the rule text; the days come from the set. The id
// stays empty because these tasks are only formatted and never handed to the scheduler.
ScheduledTask weekly(const QSet<int> &days, ScheduledTask::Action action)
{
    ScheduledTask task = calendarTask(QString(), ScheduledTask::Weekly, QStringLiteral("CH1"),
                                      berlinTime(2025, 3, 3, 8, 30), action);
    task.weekdays = days;
    return task;
}

// Arguments are seconds on, seconds off and the repeat count, where 0 is worded as endless.
ScheduledTask periodic(double on, double off, int repeat)
{
    return periodicTask(QStringLiteral("p"), QStringLiteral("CH1"), on, off, repeat);
}

} // namespace

// Qt Test runs the private slots in declaration order and pairs a test with its table by name, so
// renaming one means renaming its _data partner too.
class SchedulePageTextsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void countdown_data();
    void countdown();
    void trimmedNumber_data();
    void trimmedNumber();
    void typeAndRule_data();
    void typeAndRule();
    void calendarNextAction_data();
    void calendarNextAction();
    void periodicNextActionFollowsItsPhases();
    void status_data();
    void status();
    void channelTitles_data();
    void channelTitles();
    void english();

private:
    // Must outlive every rig, as it holds the data folder the tests are redirected to. Members are
    // destroyed in reverse order, so m_rig goes first.
    QTemporaryDir m_data;
    std::unique_ptr<SchedulePageRig> m_rig;
};

// Runs once, before the first init(), so the data folder is already redirected when a schedule
// file is removed or a rig is built.
void SchedulePageTextsTest::initTestCase()
{
    QVERIFY(m_data.isValid());
    isolateDataFolder(m_data);
}

// Runs before every data row, not just every test. The schedule file is removed before the rig is
// built, so tasks added by an earlier run cannot turn up in this one.
void SchedulePageTextsTest::init()
{
    removeScheduleFile();
    m_rig = std::make_unique<SchedulePageRig>(kNow);
}

// Qt Test calls this after a failed run as well, so the rig is torn down before the next init()
// removes the schedule file.
void SchedulePageTextsTest::cleanup()
{
    m_rig.reset();
}

// The rows sit on both sides of each unit change. Two units are shown at most: 3599 is 59 × 60 +
// 59 and still shows seconds, while 3659 is past the hour and loses its 59 seconds. Hours are the
// largest unit, so 172800 seconds reads as 48 hours.
void SchedulePageTextsTest::countdown_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing left") << qint64(0) << QStringLiteral("0 秒");
    QTest::newRow("last second unit") << qint64(59) << QStringLiteral("59 秒");
    QTest::newRow("one minute") << qint64(60) << QStringLiteral("1分 0秒");
    QTest::newRow("minute and a half") << qint64(90) << QStringLiteral("1分 30秒");
    QTest::newRow("last minute unit") << qint64(3599) << QStringLiteral("59分 59秒");
    QTest::newRow("one hour") << qint64(3600) << QStringLiteral("1小时 0分");
    QTest::newRow("seconds under an hour are dropped") << qint64(3600 + 59) << QStringLiteral("1小时 0分");
    QTest::newRow("two days have no day unit") << qint64(2 * 86400) << QStringLiteral("48小时 0分");
}

void SchedulePageTextsTest::countdown()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(SchedulePage::countdownText(seconds), text);
}

// Trailing zeros go only after the decimal point: 1.50 becomes 1.5 and 2.0 becomes 2, but 10 and
// 100 must not shrink to 1.
void SchedulePageTextsTest::trimmedNumber_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("1.5") << 1.5 << QStringLiteral("1.5");
    QTest::newRow("1.50") << 1.50 << QStringLiteral("1.5");
    QTest::newRow("2") << 2.0 << QStringLiteral("2");
    QTest::newRow("0.01") << 0.01 << QStringLiteral("0.01");
    QTest::newRow("10") << 10.0 << QStringLiteral("10");
    QTest::newRow("100 keeps its zeros") << 100.0 << QStringLiteral("100");
    QTest::newRow("0") << 0.0 << QStringLiteral("0");
    QTest::newRow("rounded to two decimals") << 0.333 << QStringLiteral("0.33");
}

void SchedulePageTextsTest::trimmedNumber()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(ScheduleUi::trimmedNumber(value), text);
}

// Calendar rules read as action, then recurrence and time; periodic rules list both durations and
// the repeat count. The first row starts at 08:30:15 to show that seconds are left out, and it
// passes no action, so it also relies on the helper's default being power on.
void SchedulePageTextsTest::typeAndRule_data()
{
    QTest::addColumn<ScheduledTask>("task");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("rule");

    QTest::newRow("once on") << calendarTask(QString(), ScheduledTask::Once, QStringLiteral("CH1"),
                                             berlinTime(2025, 3, 4, 8, 30, 15))
                             << QStringLiteral("单次") << QStringLiteral("上电 · 2025-03-04 08:30");
    QTest::newRow("daily off") << calendarTask(QString(), ScheduledTask::Daily, QStringLiteral("CH1"),
                                               berlinTime(2025, 3, 1, 23, 5), ScheduledTask::Off)
                               << QStringLiteral("按日") << QStringLiteral("断电 · 每天 23:05");
    // A QSet has no order of its own, so the Monday-to-Sunday order has to come from the rule
    // text. Days are numbered 1 for Monday to 7 for Sunday.
    QTest::newRow("weekly lists Monday first, Sunday last")
        << weekly({7, 1, 3}, ScheduledTask::Off) << QStringLiteral("按周")
        << QStringLiteral("断电 · 每周一、三、日 08:30");
    QTest::newRow("weekly ignores day numbers out of range")
        << weekly({0, 8, 5}, ScheduledTask::On) << QStringLiteral("按周")
        << QStringLiteral("上电 · 每周五 08:30");
    QTest::newRow("weekly without days") << weekly({}, ScheduledTask::On) << QStringLiteral("按周")
                                         << QStringLiteral("上电 · 每周 08:30");
    QTest::newRow("periodic counted") << periodic(1.50, 2, 3) << QStringLiteral("循环")
                                      << QStringLiteral("通电 1.5 秒 · 断电 2 秒 · 重复 3 次");
    QTest::newRow("periodic endless") << periodic(0.5, 2, 0) << QStringLiteral("循环")
                                      << QStringLiteral("通电 0.5 秒 · 断电 2 秒 · 无限循环");
    // A value outside the known types must still give a readable rule: the type text is empty and
    // the rule takes the weekly form.
    ScheduledTask unknown = weekly({1}, ScheduledTask::On);
    unknown.type = ScheduledTask::Type(7);
    QTest::newRow("unknown type reads as weekly with no type text")
        << unknown << QString() << QStringLiteral("上电 · 每周一 08:30");
}

void SchedulePageTextsTest::typeAndRule()
{
    QFETCH(ScheduledTask, task);
    QFETCH(QString, type);
    QFETCH(QString, rule);
    QCOMPARE(SchedulePage::typeText(task), type);
    QCOMPARE(SchedulePage::ruleText(task), rule);
}

// The wording depends on the time left. Below one whole second the action is imminent, from 1 to
// 59 seconds it is counted down, and from 60 seconds a clock time is shown. Fractions are cut, not
// rounded, so 59.9 seconds still reads 59 and does not jump to the clock form.
void SchedulePageTextsTest::calendarNextAction_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QDateTime>("nextRun");
    QTest::addColumn<bool>("off");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("text");

    const QString active = QStringLiteral("active");
    QTest::newRow("overdue") << 1 << kNow.addSecs(-5) << false << active << QStringLiteral("即将上电");
    QTest::newRow("due now") << 0 << kNow << true << active << QStringLiteral("即将断电");
    QTest::newRow("under a second is due") << 0 << kNow.addMSecs(900) << false << active
                                           << QStringLiteral("即将上电");
    QTest::newRow("1 s") << 1 << kNow.addSecs(1) << false << active << QStringLiteral("1 秒后上电");
    QTest::newRow("59 s") << 1 << kNow.addSecs(59) << false << active << QStringLiteral("59 秒后上电");
    QTest::newRow("59.9 s counts whole seconds") << 1 << kNow.addMSecs(59900) << true << active
                                                 << QStringLiteral("59 秒后断电");
    QTest::newRow("60 s today") << 1 << kNow.addSecs(60) << false << active
                                << QStringLiteral("今天 09:01 上电");
    // Today and tomorrow go by calendar date, not by 24-hour spans: 00:05 is only 15 hours and 5
    // minutes away and already counts as tomorrow. One day later the text switches to month and
    // day.
    QTest::newRow("tomorrow 00:05") << 2 << berlinTime(2025, 3, 4, 0, 5) << false << active
                                    << QStringLiteral("明天 00:05 上电");
    QTest::newRow("the day after") << 2 << berlinTime(2025, 3, 5, 0, 5) << true << active
                                   << QStringLiteral("03-05 00:05 断电");
    QTest::newRow("no next run") << 2 << QDateTime() << false << active << QStringLiteral("—");
    // The run is 30 seconds ahead here and in the next row, so the dash can only come from the
    // task not being active.
    QTest::newRow("paused") << 1 << kNow.addSecs(30) << false << QStringLiteral("paused")
                            << QStringLiteral("—");
    QTest::newRow("done") << 0 << kNow.addSecs(30) << false << QStringLiteral("done")
                          << QStringLiteral("—");
}

void SchedulePageTextsTest::calendarNextAction()
{
    QFETCH(int, type);
    QFETCH(QDateTime, nextRun);
    QFETCH(bool, off);
    QFETCH(QString, state);
    QFETCH(QString, text);

    // The task is passed straight to the page without being added to the scheduler; a calendar
    // task carries its own nextRun, unlike the periodic tasks tested below.
    ScheduledTask task = calendarTask(QStringLiteral("t"), ScheduledTask::Type(type),
                                      QStringLiteral("CH1"), kNow,
                                      off ? ScheduledTask::Off : ScheduledTask::On);
    task.nextRun = nextRun;
    task.state = state;
    // Keeps the flag in step with the state, so no row describes a task that is enabled yet paused
    // or done.
    task.enabled = state == QLatin1String("active");
    QCOMPARE(m_rig->page->nextActionText(task), text);
}

// Walks one endless task, 90 seconds on and 30 off, through its phases. tickAt() lets the
// scheduler act at the given time, while time.set() only moves the clock, which is how the moment
// between a due toggle and its execution is reached.
void SchedulePageTextsTest::periodicNextActionFollowsItsPhases()
{
    m_rig->add(periodicTask(QStringLiteral("p"), QStringLiteral("CH1"), 90, 30, 0));
    // Fetched anew on each call, so every check sees the task as the scheduler holds it at that
    // moment.
    const auto stored = [&] { return m_rig->scheduler()->sortedTasks().value(0); };
    const auto next = [&] { return m_rig->page->nextActionText(stored()); };
    const auto status = [&] {
        QString key;
        m_rig->page->statusText(stored(), &key);
        return key;
    };

    // Held by the scheduler, not started yet.
    QCOMPARE(next(), QStringLiteral("启动中"));
    QCOMPARE(status(), QStringLiteral("starting"));

    m_rig->tickAt(kNow);
    // Periodic tasks keep counting down beyond a minute, where a calendar task would show a clock
    // time.
    QCOMPARE(next(), QStringLiteral("1分 30秒后断电"));
    QCOMPARE(status(), QStringLiteral("active"));
    m_rig->time.set(kNow.addSecs(89));
    QCOMPARE(next(), QStringLiteral("1 秒后断电"));
    // Toggle time reached, the scheduler has not moved it yet.
    m_rig->time.set(kNow.addSecs(90));
    QCOMPARE(next(), QStringLiteral("即将断电"));
    // The tick carries out the switch-off due at 90 seconds and starts the 30-second off phase, so
    // the next toggle falls at 120.
    m_rig->tickAt(kNow.addSecs(90));
    QCOMPARE(next(), QStringLiteral("30 秒后上电"));
    m_rig->time.set(kNow.addSecs(120));
    QCOMPARE(next(), QStringLiteral("即将上电"));

    // A copy the scheduler does not hold has no phase to show.
    ScheduledTask stranger = stored();
    // Only the id changes, so the lost countdown shows that the phase is looked up in the
    // scheduler by id. The status key stays active because the copied fields still say so.
    stranger.id = QStringLiteral("elsewhere");
    QCOMPARE(m_rig->page->nextActionText(stranger), QStringLiteral("—"));
    QString key;
    m_rig->page->statusText(stranger, &key);
    QCOMPARE(key, QStringLiteral("active"));
}

// The offline flag alone separates the two paused rows. The last row sets enabled and offline
// together with done, to show that done takes precedence over both.
void SchedulePageTextsTest::status_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("offline");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::newRow("running") << true << QStringLiteral("active") << false << QStringLiteral("active")
                             << QStringLiteral("运行中");
    QTest::newRow("paused") << false << QStringLiteral("paused") << false << QStringLiteral("paused")
                            << QStringLiteral("已暂停");
    QTest::newRow("paused by offline") << false << QStringLiteral("paused") << true
                                       << QStringLiteral("offline") << QStringLiteral("离线暂停");
    QTest::newRow("done wins over everything") << true << QStringLiteral("done") << true
                                               << QStringLiteral("done") << QStringLiteral("已完成");
}

void SchedulePageTextsTest::status()
{
    QFETCH(bool, enabled);
    QFETCH(QString, state);
    QFETCH(bool, offline);
    QFETCH(QString, key);
    QFETCH(QString, text);
    ScheduledTask task = calendarTask(QStringLiteral("t"), ScheduledTask::Daily, QStringLiteral("CH1"), kNow);
    task.enabled = enabled;
    task.state = state;
    task.autoPausedByOffline = offline;
    QString gotKey;
    // This call also fills gotKey, so it has to come before the key comparison.
    QCOMPARE(m_rig->page->statusText(task, &gotKey), text);
    QCOMPARE(gotKey, key);
}

// The hub part falls back from its name to its serial number and then to the raw device id; the
// channel part falls back from its name to the channel id. A task whose hub or channel has gone
// therefore still gets a title.
void SchedulePageTextsTest::channelTitles_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("title");
    QTest::newRow("named hub, named channel") << "D" << "CH2" << QStringLiteral("Bench · Camera");
    QTest::newRow("named hub, plain channel") << "D" << "CH1" << QStringLiteral("Bench · CH1");
    QTest::newRow("hub known by its serial number") << "E" << "CH2" << QStringLiteral("SN-E · CH2");
    QTest::newRow("channel the hub no longer lists") << "D" << "CH9" << QStringLiteral("Bench · CH9");
    QTest::newRow("hub no longer known") << "/dev/ttyACM7" << "CH2"
                                         << QStringLiteral("/dev/ttyACM7 · CH2");
}

void SchedulePageTextsTest::channelTitles()
{
    QFETCH(QString, device);
    QFETCH(QString, channel);
    QFETCH(QString, title);
    ScheduledTask task = calendarTask(QString(), ScheduledTask::Once, channel, kNow);
    task.deviceId = device;
    QCOMPARE(m_rig->page->taskChannelLabel(task), title);
}

// The translator is installed after init() has built the rig, so these texts must be translated
// when they are requested. Word order differs too: the action follows the countdown in English.
void SchedulePageTextsTest::english()
{
    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
    QVERIFY(QCoreApplication::installTranslator(&english));

    QCOMPARE(SchedulePage::countdownText(3599), QStringLiteral("59m 59s"));
    QCOMPARE(SchedulePage::countdownText(3600), QStringLiteral("1h 0m"));
    QCOMPARE(SchedulePage::ruleText(weekly({7, 1, 3}, ScheduledTask::Off)),
             QStringLiteral("Power Off · Weekly Mon, Wed, Sun 08:30"));
    QCOMPARE(SchedulePage::ruleText(periodic(1.5, 2, 3)),
             QStringLiteral("On 1.5 s · Off 2 s · Repeat 3 time(s)"));
    ScheduledTask soon = calendarTask(QStringLiteral("t"), ScheduledTask::Daily, QStringLiteral("CH1"), kNow);
    soon.nextRun = kNow.addSecs(59);
    QCOMPARE(m_rig->page->nextActionText(soon), QStringLiteral("59 s until Power On"));
    // Exactly one day after kNow is 09:00 on the next date, hence "Tomorrow".
    soon.nextRun = kNow.addSecs(86400);
    QCOMPARE(m_rig->page->nextActionText(soon), QStringLiteral("Tomorrow 09:00 Power On"));
    QString key;
    soon.enabled = false;
    soon.autoPausedByOffline = true;
    QCOMPARE(m_rig->page->statusText(soon, &key), QStringLiteral("Paused (offline)"));

    // Puts the source-language texts back for whatever runs next. A failed comparison returns
    // before this line, but then the destructor of the local QTranslator uninstalls it.
    QCoreApplication::removeTranslator(&english);
}

// Supplies main() and the application object. The moc include has to follow because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_MAIN(SchedulePageTextsTest)
#include "tst_schedulepagetexts.moc"
