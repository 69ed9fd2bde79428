/*
 * Checks the JSON form of ScheduledTask and ScheduleRecord, what reading falls back to when a
 * value is missing or of the wrong kind, the stored type names, and the one-line text describe()
 * gives for a task. The table tests run once for each row of their _data function; those for
 * reading and describing build the task through fromJson(), so a change in reading can also show
 * up as a wrong description. The tests share no data, but the last one installs an English
 * translator for the whole application and takes it out again. Without a translator the
 * descriptions appear in their Chinese source text.
 */
#include "ScheduleRecord.h"
#include "ScheduledTask.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QTranslator>

namespace {

// Malformed text, or anything but an object at the top, gives an empty object and no error, so a
// typo in a literal shows up as a task or record full of defaults.
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

class ScheduledTaskTest : public QObject
{
    Q_OBJECT

private slots:
    void taskWrittenAsTheFileHoldsIt();
    void taskRoundTrip();
    void taskReadDefaults_data();
    void taskReadDefaults();
    void recordRoundTripAndDefaults();
    void typeNames_data();
    void typeNames();
    void describe_data();
    void describe();
    void describeInEnglish();
};

void ScheduledTaskTest::taskWrittenAsTheFileHoldsIt()
{
    // nextRun is left unset on purpose: the lookup of a missing key would also read as an empty
    // string, so it is the count of 14 keys below that shows an absent date-time still being
    // written.
    ScheduledTask task;
    task.id = QStringLiteral("task-1");
    task.type = ScheduledTask::Weekly;
    task.deviceId = QStringLiteral("/dev/ttyACM0");
    task.channelId = QStringLiteral("CH3");
    task.action = ScheduledTask::Off;
    // The 640 ms are cut off, not rounded: the file must say 08:30:15, where rounding would give
    // 08:30:16.
    task.dateTime = QDateTime(QDate(2025, 3, 1), QTime(8, 30, 15, 640));
    // weekdays is a set without a fixed order; with a single day the comparison with the array
    // below cannot depend on it.
    task.weekdays = {5};
    task.onSeconds = 1.5;
    task.offSeconds = 2;
    task.repeatCount = 3;
    task.enabled = false;
    task.state = QStringLiteral("paused");
    task.autoPausedByOffline = true;

    const QJsonObject json = task.toJson();
    QCOMPARE(json.keys().size(), 14);
    QCOMPARE(json.value("type").toString(), QStringLiteral("weekly"));
    QCOMPARE(json.value("action").toString(), QStringLiteral("off"));
    // Whole seconds, no offset for local time; an absent date-time is empty.
    QCOMPARE(json.value("dateTime").toString(), QStringLiteral("2025-03-01T08:30:15"));
    QCOMPARE(json.value("nextRun").toString(), QString());
    QCOMPARE(json.value("weekdays").toArray(), QJsonArray{5});
    // Comparing whole JSON values checks the kind as well: a count written as the text "3" would
    // not equal the number 3.
    QCOMPARE(json.value("repeatCount"), QJsonValue(3));
    QCOMPARE(json.value("enabled"), QJsonValue(false));
    QCOMPARE(json.value("autoPausedByOffline"), QJsonValue(true));
    QCOMPARE(json.value("onSeconds"), QJsonValue(1.5));
}

void ScheduledTaskTest::taskRoundTrip()
{
    ScheduledTask task;
    task.id = QStringLiteral("task-1740000000000");
    task.type = ScheduledTask::Periodic;
    task.deviceId = QStringLiteral("SN-42");
    task.channelId = QStringLiteral("CH8");
    // Whole seconds, since the file keeps no milliseconds and a fraction would not survive the
    // round trip.
    task.dateTime = QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59));
    task.nextRun = QDateTime(QDate(2026, 1, 1), QTime(0, 0, 1));
    task.weekdays = {1, 3, 7};
    task.onSeconds = 0.25;
    task.offSeconds = 86400;
    // A negative count must come back as it is, neither clamped nor turned into 0.
    task.repeatCount = -1;
    task.state = QStringLiteral("done");

    const ScheduledTask back = ScheduledTask::fromJson(task.toJson());
    QCOMPARE(back.id, task.id);
    QCOMPARE(back.type, task.type);
    QCOMPARE(back.deviceId, task.deviceId);
    QCOMPARE(back.channelId, task.channelId);
    QCOMPARE(back.action, task.action);
    QCOMPARE(back.dateTime, task.dateTime);
    QCOMPARE(back.nextRun, task.nextRun);
    QCOMPARE(back.weekdays, task.weekdays);
    QCOMPARE(back.onSeconds, task.onSeconds);
    QCOMPARE(back.offSeconds, task.offSeconds);
    QCOMPARE(back.repeatCount, task.repeatCount);
    QCOMPARE(back.enabled, task.enabled);
    QCOMPARE(back.state, task.state);
    QCOMPARE(back.autoPausedByOffline, task.autoPausedByOffline);
}

// The expected value depends on the field: the enum's number for action (0 On, 1 Off) and type (0
// once to 3 periodic), the sorted days for weekdays, and for the two date-times just whether they
// are valid.
void ScheduledTaskTest::taskReadDefaults_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("no enabled reads enabled") << QByteArray("{}") << "enabled" << QVariant(true);
    QTest::newRow("no state reads empty") << QByteArray("{}") << "state" << QVariant(QString());
    QTest::newRow("enabled as text") << QByteArray(R"({"enabled":"false"})") << "enabled" << QVariant(true);
    // Action and type names are matched by exact case: "OFF" is not "off" and falls back to On, as
    // "Daily" below falls back to once.
    QTest::newRow("action OFF") << QByteArray(R"({"action":"OFF"})") << "action" << QVariant(0);
    QTest::newRow("action Off") << QByteArray(R"({"action":"Off"})") << "action" << QVariant(0);
    QTest::newRow("action off") << QByteArray(R"({"action":"off"})") << "action" << QVariant(1);
    QTest::newRow("type Daily") << QByteArray(R"({"type":"Daily"})") << "type" << QVariant(0);
    QTest::newRow("type periodic") << QByteArray(R"({"type":"periodic"})") << "type" << QVariant(3);
    QTest::newRow("type as number") << QByteArray(R"({"type":2})") << "type" << QVariant(0);
    QTest::newRow("weekdays collapse") << QByteArray(R"({"weekdays":[3,1,3]})") << "weekdays"
                                       << QVariant(QVariantList{1, 3});
    // A number that is not whole reads as 0, and that 0 stays in the set as a day instead of being
    // dropped.
    QTest::newRow("fractional weekday") << QByteArray(R"({"weekdays":[1.5]})") << "weekdays"
                                        << QVariant(QVariantList{0});
    QTest::newRow("weekdays not an array") << QByteArray(R"({"weekdays":5})") << "weekdays"
                                           << QVariant(QVariantList{});
    QTest::newRow("fractional repeat") << QByteArray(R"({"repeatCount":2.5})") << "repeatCount" << QVariant(0);
    QTest::newRow("seconds as text") << QByteArray(R"({"onSeconds":"1"})") << "onSeconds" << QVariant(0.0);
    QTest::newRow("empty dateTime") << QByteArray(R"({"dateTime":""})") << "dateTime" << QVariant(false);
    QTest::newRow("malformed nextRun") << QByteArray(R"({"nextRun":"2025-13-01T08:00:00"})") << "nextRun"
                                       << QVariant(false);
    QTest::newRow("local dateTime") << QByteArray(R"({"dateTime":"2025-03-01T08:30:00"})") << "dateTime"
                                    << QVariant(true);
}

void ScheduledTaskTest::taskReadDefaults()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, field);
    QFETCH(QVariant, expected);

    const ScheduledTask task = ScheduledTask::fromJson(QJsonDocument::fromJson(json).object());
    // A field name the chain below does not know leaves this empty, so a mistyped row fails
    // instead of passing unnoticed.
    QVariant actual;
    if (field == "enabled")
        actual = task.enabled;
    else if (field == "state")
        actual = task.state;
    else if (field == "action")
        actual = int(task.action);
    else if (field == "type")
        actual = int(task.type);
    else if (field == "repeatCount")
        actual = task.repeatCount;
    else if (field == "onSeconds")
        actual = task.onSeconds;
    else if (field == "dateTime")
        actual = task.dateTime.isValid();
    else if (field == "nextRun")
        actual = task.nextRun.isValid();
    else if (field == "weekdays") {
        // The set hands out its days in no fixed order, so they are sorted before being compared
        // with the row's list.
        QList<int> days(task.weekdays.begin(), task.weekdays.end());
        std::sort(days.begin(), days.end());
        QVariantList list;
        for (int day : days)
            list << day;
        actual = list;
    }
    QCOMPARE(actual, expected);
    // Valid alone would also hold for a time read in another zone: text without an offset must
    // come back as local time, with the hour unchanged.
    if (field == "dateTime" && expected.toBool()) {
        QCOMPARE(task.dateTime.timeSpec(), Qt::LocalTime);
        QCOMPARE(task.dateTime.time(), QTime(8, 30));
    }
}

void ScheduledTaskTest::recordRoundTripAndDefaults()
{
    ScheduleRecord record;
    record.time = QDateTime(QDate(2025, 3, 1), QTime(8, 30, 5));
    record.deviceId = QStringLiteral("D");
    record.channelId = QStringLiteral("CH2");
    // Both flags are set against their defaults (on reads false and success reads true when
    // missing), so losing either key in the file would break the comparison below.
    record.on = true;
    record.success = false;
    record.detail = QStringLiteral("通道离线");
    const QJsonObject json = record.toJson();
    QCOMPARE(json.value("time").toString(), QStringLiteral("2025-03-01T08:30:05"));
    QCOMPARE(ScheduleRecord::fromJson(json), record);

    const ScheduleRecord empty = ScheduleRecord::fromJson(parse("{}"));
    QVERIFY(!empty.time.isValid());
    QVERIFY(empty.success);
    QVERIFY(!empty.on);
    QVERIFY(empty.detail.isEmpty());
    QCOMPARE(ScheduleRecord().toJson().value("time").toString(), QString());
}

// Numbers outside the enum, above or below, get the name "once", the same fallback that reading
// uses for an unknown type.
void ScheduledTaskTest::typeNames_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::newRow("once") << 0 << "once";
    QTest::newRow("daily") << 1 << "daily";
    QTest::newRow("weekly") << 2 << "weekly";
    QTest::newRow("periodic") << 3 << "periodic";
    QTest::newRow("other") << 9 << "once";
    QTest::newRow("negative") << -1 << "once";
}

void ScheduledTaskTest::typeNames()
{
    QFETCH(int, type);
    QFETCH(QString, name);
    QCOMPARE(ScheduledTask::typeToString(type), name);
}

void ScheduledTaskTest::describe_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("text");

    QTest::newRow("periodic endless")
        << QByteArray(R"({"type":"periodic","channelId":"CH2","onSeconds":0.5,"offSeconds":2,"repeatCount":0})")
        << "CH2 周期：开0.5s / 关2s ×∞";
    // Just 0 stands for endless and is shown as ∞; a negative count is printed as the number it
    // is.
    QTest::newRow("periodic negative count")
        << QByteArray(R"({"type":"periodic","channelId":"CH2","onSeconds":0.5,"offSeconds":2,"repeatCount":-1})")
        << "CH2 周期：开0.5s / 关2s ×-1";
    // Seconds are shown with three significant digits, so large values turn to exponent form: 3600
    // becomes 3.6e+03.
    QTest::newRow("periodic three significant digits")
        << QByteArray(R"({"type":"periodic","channelId":"CH1","onSeconds":0.333,"offSeconds":3600,"repeatCount":4})")
        << "CH1 周期：开0.333s / 关3.6e+03s ×4";
    // Days count from 1 for Monday to 7 for Sunday and are named in that order, whatever their
    // order in the file: [7,1] gives Monday, then Sunday.
    QTest::newRow("weekly Monday first")
        << QByteArray(R"({"type":"weekly","channelId":"CH1","dateTime":"2025-03-01T08:30:00","weekdays":[7,1]})")
        << "CH1 开启 每周(周一、周日) @08:30:00";
    QTest::newRow("weekly day out of range not named")
        << QByteArray(R"({"type":"weekly","channelId":"CH1","dateTime":"2025-03-01T08:30:00","weekdays":[9,3]})")
        << "CH1 开启 每周(周三) @08:30:00";
    QTest::newRow("once")
        << QByteArray(R"({"channelId":"CH4","action":"off","dateTime":"2025-03-01T08:30:00"})")
        << "CH4 关闭 单次 @2025-03-01 08:30:00";
    // An absent date-time leaves nothing after the @, and an absent type and action read as once
    // and On.
    QTest::newRow("once without date-time") << QByteArray(R"({"channelId":"CH3"})") << "CH3 开启 单次 @";
    QTest::newRow("daily")
        << QByteArray(R"({"type":"daily","channelId":"CH2","dateTime":"2025-03-01T07:05:09"})")
        << "CH2 开启 每天 @07:05:09";
}

void ScheduledTaskTest::describe()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, text);
    QCOMPARE(ScheduledTask::fromJson(QJsonDocument::fromJson(json).object()).describe(), text);
}

void ScheduledTaskTest::describeInEnglish()
{
    QTranslator english;
    // The translation is read from the resources built into the test program; if it is not there,
    // the test stops here instead of failing later on Chinese text.
    QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
    QCoreApplication::installTranslator(&english);

    ScheduledTask weekly = ScheduledTask::fromJson(
        parse(R"({"type":"weekly","channelId":"CH1","action":"off","dateTime":"2025-03-01T08:30:00","weekdays":[7,1]})"));
    QCOMPARE(weekly.describe(), QStringLiteral("CH1 Off weekly (Mon, Sun) @08:30:00"));
    // The same task is switched over, so its action, days and date-time are still set; the
    // periodic text must leave them out. The JSON gave no repeatCount, which reads as 0 and shows
    // as ∞.
    weekly.type = ScheduledTask::Periodic;
    weekly.onSeconds = 1;
    weekly.offSeconds = 2;
    QCOMPARE(weekly.describe(), QStringLiteral("CH1 periodic: on 1s / off 2s ×∞"));

    QCoreApplication::removeTranslator(&english);
}

QTEST_GUILESS_MAIN(ScheduledTaskTest)
#include "tst_scheduledtask.moc"
