/*
 * Runs TimelineValidator::validate on small hand-made plans and compares the error list, texts and
 * order included, with the expected one. Each data function fills a table, and the test of the
 * same name runs once per row against a newly built Registry, so rows share no state. One table
 * covers segment times, channels and loop limits with the interlock on; the other varies the
 * interlock policy and the way tracks repeat. The remaining tests leave out the device sources or
 * install the English translator. The tables expect the Chinese source texts, so no translator may
 * be installed while they run.
 */
#include "DeviceManager.h"
#include "TagDatabase.h"
#include "TimelineTestSupport.h"
#include "TimelineValidator.h"

#include <QTranslator>
#include <QtTest>

#include <limits>

using namespace TimelineTest;

namespace {

const QString Hub = QStringLiteral("hub");

QString noSegments() { return QStringLiteral("还没有片段。双击轨道空白处插入片段，或从方案库载入一个方案。"); }
QString invalidTime(const QString &ch) { return QStringLiteral("轨道 %1 含非法时间。请检查边界值后重试。").arg(ch); }
QString endBeforeStart(const QString &ch)
{
    return QStringLiteral("轨道 %1 的控制段结束时间早于起点。请延长该片段或拖动边界。").arg(ch);
}
QString gapOrOverlap(const QString &ch)
{
    return QStringLiteral("轨道 %1 的控制段存在空洞或重叠。请拖动边界让相邻片段首尾相接。").arg(ch);
}
QString startAtZero(const QString &ch) { return QStringLiteral("轨道 %1 必须从 0 秒开始。请把首段起点拖到 0 s。").arg(ch); }
QString missing(const QString &ch) { return QStringLiteral("通道 %1 不存在。请在设备页确认通道配置。").arg(ch); }
QString offline(const QString &ch) { return QStringLiteral("通道 %1 离线。请在设备页重新连接设备后重试。").arg(ch); }
// The order of the names matters: a is the track that comes first in the plan, not the one with
// the lower channel number.
QString interlocked(const QString &a, const QString &b)
{
    return QStringLiteral("%1 与 %2 同时通电，违反互锁。请错开两者的通电时间。").arg(a, b);
}
QString loopCount() { return QStringLiteral("循环次数须在 1–9999。请修改试运行预检中的循环策略。"); }
QString totalDuration() { return QStringLiteral("总持续时间须在 0.01–2592000 秒。请修改试运行预检中的总时长。"); }

// A four-channel hub whose CH3 is offline, with the interlock policy as given.
struct Registry
{
    DeviceManager devices;
    TagDatabase tags;

    explicit Registry(bool interlockOn)
    {
        Device hub;
        hub.id = Hub;
        hub.channelCount = 4;
        hub.interlock = interlockOn;
        devices.addDevice(hub);
        QList<ChannelTag> list = ChannelTag::defaultChannels(4);
        // Index 2 is CH3, as the list counts from 0. Plans that use CH3 therefore get the offline
        // message, while CH5 and CH9 lie outside the four channels and count as missing.
        list[2].online = false;
        tags.setChannels(Hub, list);
    }
};

// Works on its own copy of the plan, so one base plan can serve several rows. Mode 0 is endless, 1
// repeats by count, 2 runs for a total time. The rows often give the field a mode does not use an
// out-of-range value, such as total 0 in mode 1, which must not be reported.
Plan withLoop(Plan plan, int mode, int count, double total)
{
    plan.loopMode = mode;
    plan.loopCount = count;
    plan.totalSeconds = total;
    return plan;
}

} // namespace

class TimelineValidatorTest : public QObject
{
    Q_OBJECT

private slots:
    void rules_data();
    void rules();
    void interlock_data();
    void interlock();
    void devicesAreOptional();
    void messagesHaveEnglish();
};

void TimelineValidatorTest::rules_data()
{
    // Infinity and NaN need rows of their own because ordinary comparisons miss them: every
    // ordering test against NaN is false, so a check for end before start would let it through.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::addColumn<Plan>("plan");
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<int>("segmentCount");

    const Track ok = track("CH1", {on(0, 2), off(2, 4)});
    // The segment count is summed over all tracks, here 2 + 1. It also includes segments that are
    // reported as faulty.
    QTest::newRow("valid") << makePlan({ok, track("CH2", {off(0, 1)})}) << QStringList{} << 3;
    QTest::newRow("no segments, channels still checked")
        << makePlan({track("CH1"), track("CH3"), track("CH9")})
        << QStringList{noSegments(), offline("CH3"), missing("CH9")} << 0;
    // The boundary 2 to 2.5 is a gap and 4 to 3 an overlap. Both give the same text, and equal
    // messages are not merged.
    QTest::newRow("gap and overlap, once per boundary")
        << makePlan({track("CH2", {on(0, 2), off(2.5, 4), on(3, 5)})})
        << QStringList{gapOrOverlap("CH2"), gapOrOverlap("CH2")} << 3;
    QTest::newRow("not starting at 0") << makePlan({track("CH1", {on(1, 2)})}) << QStringList{startAtZero("CH1")} << 1;
    // A segment of length 0 counts as ending too early. The jump from 2 to 7 behind it is not
    // reported, since the walk over that track has ended.
    QTest::newRow("empty segment stops the walk")
        << makePlan({track("CH1", {on(0, 2), off(2, 2), on(7, 8)})}) << QStringList{endBeforeStart("CH1")} << 3;
    // The start at 3 also leaves a gap after 2, but the segment's own length is judged first and
    // only that is reported.
    QTest::newRow("reversed segment")
        << makePlan({track("CH1", {on(0, 2), off(3, 2)})}) << QStringList{endBeforeStart("CH1")} << 2;
    // The end at 3 lies before an infinite start, yet no end-before-start message follows: an
    // invalid time takes its place. The start-at-zero rule still applies on top.
    QTest::newRow("start at infinity")
        << makePlan({track("CH1", {on(inf, 3)})}) << QStringList{invalidTime("CH1"), startAtZero("CH1")} << 1;
    QTest::newRow("end not a number") << makePlan({track("CH1", {on(0, nan)})}) << QStringList{invalidTime("CH1")} << 1;
    QTest::newRow("boundary off by 1e-7 passes")
        << makePlan({track("CH1", {on(0, 2), off(2 + 1e-7, 4)})}) << QStringList{} << 2;
    QTest::newRow("boundary off by 1e-5 is reported")
        << makePlan({track("CH1", {on(0, 2), off(2 + 1e-5, 4)})}) << QStringList{gapOrOverlap("CH1")} << 2;
    QTest::newRow("first start within 1e-6 of 0 passes")
        << makePlan({track("CH1", {on(5e-7, 2)})}) << QStringList{} << 1;

    QTest::newRow("total 0.01 passes") << withLoop(makePlan({ok}), 2, 1, 0.01) << QStringList{} << 2;
    QTest::newRow("total 2592000 passes") << withLoop(makePlan({ok}), 2, 1, 2592000) << QStringList{} << 2;
    QTest::newRow("total 0.009 fails") << withLoop(makePlan({ok}), 2, 1, 0.009) << QStringList{totalDuration()} << 2;
    QTest::newRow("total above 30 days fails")
        << withLoop(makePlan({ok}), 2, 1, 2592000.5) << QStringList{totalDuration()} << 2;
    QTest::newRow("count 0 fails") << withLoop(makePlan({ok}), 1, 0, 0) << QStringList{loopCount()} << 2;
    QTest::newRow("count 9999 passes") << withLoop(makePlan({ok}), 1, 9999, 0) << QStringList{} << 2;
    QTest::newRow("count 10000 fails") << withLoop(makePlan({ok}), 1, 10000, 0) << QStringList{loopCount()} << 2;
    QTest::newRow("endless has no limit rule") << withLoop(makePlan({ok}), 0, 0, 0) << QStringList{} << 2;
    QTest::newRow("unknown loop mode has no limit rule") << withLoop(makePlan({ok}), 5, -3, -1) << QStringList{} << 2;

    // CH1 and CH2 are both on in [0,2), which would break the interlock on a known hub. With an
    // unknown id there is no policy to apply, so only the missing channels are reported.
    Plan unknown = makePlan({ok, track("CH2", {on(0, 4)})});
    unknown.deviceId = QStringLiteral("gone");
    QTest::newRow("unknown device: every channel missing, no interlock")
        << unknown << QStringList{missing("CH1"), missing("CH2")} << 3;

    // Fixes the order of the groups: times of all tracks first, then channels, interlock and loop
    // settings. That is why CH5's missing channel comes after CH1's gap although CH5 is the first
    // track.
    QTest::newRow("rules in order")
        << withLoop(makePlan({track("CH5", {off(1, 2)}), track("CH1", {on(0, 1), off(2, 3)}), track("CH2", {on(0, 3)})}),
                    1, 0, 0)
        << QStringList{startAtZero("CH5"), gapOrOverlap("CH1"), missing("CH5"), interlocked("CH1", "CH2"), loopCount()}
        << 4;
}

void TimelineValidatorTest::rules()
{
    QFETCH(Plan, plan);
    QFETCH(QStringList, errors);
    QFETCH(int, segmentCount);
    Registry registry(true);
    const QVariantMap report = TimelineValidator::validate(plan, &registry.devices, &registry.tags);
    QCOMPARE(report.value("errors").toStringList(), errors);
    QCOMPARE(report.value("valid").toBool(), errors.isEmpty());
    QCOMPARE(report.value("segmentCount").toInt(), segmentCount);
    // Exactly errors, valid and segmentCount: a key added to the report fails here until the test
    // is adapted.
    QCOMPARE(report.size(), 3);
}

void TimelineValidatorTest::interlock_data()
{
    QTest::addColumn<Plan>("plan");
    QTest::addColumn<bool>("interlockOn");
    QTest::addColumn<QStringList>("errors");

    const Track ch1 = track("CH1", {on(0, 5), off(5, 6), on(6, 9)});
    const Track ch2 = track("CH2", {off(0, 4), on(4, 7), off(7, 9)});
    QTest::newRow("touching passes")
        << makePlan({track("CH1", {on(0, 5), off(5, 8)}), track("CH2", {off(0, 5), on(5, 8)})}) << true << QStringList{};
    // CH1's on-segments [0,5) and [6,9) each meet CH2's [4,7), so the same pair is named twice.
    // With the tracks swapped, as in the next row, CH2's single on-segment gives one message
    // although it meets both.
    QTest::newRow("one message per overlapping on-segment of the earlier track")
        << makePlan({ch1, ch2}) << true << QStringList{interlocked("CH1", "CH2"), interlocked("CH1", "CH2")};
    QTest::newRow("later track first in the message order")
        << makePlan({ch2, ch1}) << true << QStringList{interlocked("CH2", "CH1")};
    // CH2 and CH4 only touch at 1 s, so that pair is checked but adds no message.
    QTest::newRow("every pair") << makePlan({track("CH1", {on(0, 2)}), track("CH2", {off(0, 1), on(1, 2)}), track("CH4", {on(0, 1)})})
                                << true << QStringList{interlocked("CH1", "CH2"), interlocked("CH1", "CH4")};
    QTest::newRow("policy off") << makePlan({ch1, ch2}) << false << QStringList{};

    // CH1 is on in [0,1) of every 2 s, CH2 in [1,2) of every 3 s: they touch in
    // the first pass and overlap in [4,5), in the second pass of CH2.
    const Track everyTwo = track("CH1", {on(0, 1), off(1, 2)});
    const Track everyThree = track("CH2", {off(0, 1), on(1, 2), off(2, 3)});
    const QStringList later{interlocked("CH1", "CH2")};
    QTest::newRow("later pass, endless") << withLoop(makePlan({everyTwo, everyThree}), 0, 1, 10) << true << later;
    QTest::newRow("later pass, unknown mode runs endless")
        << withLoop(makePlan({everyTwo, everyThree}), 7, 1, 10) << true << later;
    // The run lasts the count times the longest track: 2 x 3 s = 6 s, which takes in the overlap
    // at [4,5). With a count of 1, in the next row, it ends at 3 s, before the overlap.
    QTest::newRow("later pass, within the loop count")
        << withLoop(makePlan({everyTwo, everyThree}), 1, 2, 10) << true << later;
    QTest::newRow("later pass, after the run's end")
        << withLoop(makePlan({everyTwo, everyThree}), 1, 1, 10) << true << QStringList{};
    QTest::newRow("total mode does not repeat tracks")
        << withLoop(makePlan({everyTwo, everyThree}), 2, 1, 10) << true << QStringList{};
    QTest::newRow("same length never meets later")
        << withLoop(makePlan({everyTwo, track("CH2", {off(0, 1), on(1, 2)})}), 0, 1, 10) << true << QStringList{};
    QTest::newRow("later pass with the policy off")
        << withLoop(makePlan({everyTwo, everyThree}), 0, 1, 10) << false << QStringList{};

    // CH2 repeats every 10.0001 s, so its on-segment creeps 0.1 ms a pass
    // towards CH1's next one: they meet after about 5000 passes (14 h).
    const Track tenSeconds = track("CH1", {on(0, 1), off(1, 10)});
    // CH2's on-segment ends at 9.5 and CH1's next begins at 10; closing that 0.5 s at 0.1 ms a
    // pass takes the 5000 passes.
    QTest::newRow("meeting after thousands of passes")
        << withLoop(makePlan({tenSeconds, track("CH2", {off(0, 9), on(9, 9.5), off(9.5, 10.0001)})}), 0, 1, 10)
        << true << later;
    // The same creep from further away needs 60000 passes: beyond the bound.
    QTest::newRow("meeting beyond the repeats looked at")
        << withLoop(makePlan({tenSeconds, track("CH2", {off(0, 3), on(3, 4), off(4, 10.0001)})}), 0, 1, 10)
        << true << QStringList{};
}

// Compares the complete list, so a message from any other rule fails a row too; the plans in the
// table must be valid apart from the interlock.
void TimelineValidatorTest::interlock()
{
    QFETCH(Plan, plan);
    QFETCH(bool, interlockOn);
    QFETCH(QStringList, errors);
    Registry registry(interlockOn);
    const QVariantMap report = TimelineValidator::validate(plan, &registry.devices, &registry.tags);
    QCOMPARE(report.value("errors").toStringList(), errors);
}

void TimelineValidatorTest::devicesAreOptional()
{
    Registry registry(true);
    const Plan plan = makePlan({track("CH1", {on(0, 2)}), track("CH2", {on(0, 2)}), track("CH9")});
    // Without the tag database no channel rule; the interlock needs only the registry.
    QCOMPARE(TimelineValidator::validate(plan, &registry.devices, nullptr).value("errors").toStringList(),
             QStringList{interlocked("CH1", "CH2")});
    // The tag database alone is not enough for the channel rule: CH9 goes unreported without the
    // registry.
    QCOMPARE(TimelineValidator::validate(plan, nullptr, &registry.tags).value("errors").toStringList(), QStringList{});
    QCOMPARE(TimelineValidator::validate(plan, nullptr, nullptr).value("valid").toBool(), true);
    Plan noDevice = plan;
    // An empty device id skips the channel and interlock rules altogether, unlike an unknown id,
    // which makes every channel missing.
    noDevice.deviceId.clear();
    QCOMPARE(TimelineValidator::validate(noDevice, &registry.devices, &registry.tags).value("errors").toStringList(),
             QStringList{});
}

// Four validations together produce each of the ten messages once. The texts are translated inside
// validate, so the translator has to stay installed until all four lists are collected.
void TimelineValidatorTest::messagesHaveEnglish()
{
    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
    QVERIFY(QCoreApplication::installTranslator(&english));
    Registry registry(true);
    // Yields five messages. CH1 gives the gap from 2 to 2.5, the empty segment at 3 and the late
    // start, in that order, because the start is judged after the walk; CH4 and the offline CH3
    // follow.
    const Plan timing = makePlan({track("CH1", {on(1, 2), off(2.5, 3), on(3, 3)}), track("CH2"), track("CH3"),
                                  track("CH4", {off(0, std::numeric_limits<double>::infinity())})});
    // Used twice: in total mode with 0 s it gives the interlock and duration messages, and as it
    // stands, without devices, only the loop count message.
    const Plan rest = withLoop(makePlan({track("CH1", {on(0, 2)}), track("CH2", {on(0, 2)})}), 1, 0, 0);
    const QStringList errors = TimelineValidator::validate(timing, &registry.devices, &registry.tags)
                                   .value("errors").toStringList()
        + TimelineValidator::validate(withLoop(rest, 2, 1, 0), &registry.devices, &registry.tags)
              .value("errors").toStringList()
        + TimelineValidator::validate(rest, nullptr, nullptr).value("errors").toStringList()
        + TimelineValidator::validate(makePlan({track("CH9")}), &registry.devices, &registry.tags)
              .value("errors").toStringList();
    QCoreApplication::removeTranslator(&english);
    const QStringList expected{
        "Track CH1 has a gap or overlap between segments. Drag boundaries so adjacent segments meet end to end.",
        "Track CH1 has a segment ending before its start. Extend the segment or drag its boundary.",
        "Track CH1 must start at 0 s. Drag the first segment's start to 0 s.",
        "Track CH4 contains an invalid time. Check the boundary values and try again.",
        "Channel CH3 is offline. Reconnect the device on the Device Management page and try again.",
        "CH1 and CH2 are powered on at the same time, violating the interlock. Stagger their power-on times.",
        "Total duration must be between 0.01 and 2592000 seconds. Change the total duration in the test-run preflight.",
        "Loop count must be between 1 and 9999. Change the loop policy in the test-run preflight.",
        "No segments yet. Double-click empty track space to insert a segment, or load a plan from the Plan Library.",
        "Channel CH9 does not exist. Check the channel configuration on the Device Management page.",
    };
    QCOMPARE(errors, expected);
}

// Provides the QCoreApplication that installing a translator needs, without requiring a display.
QTEST_GUILESS_MAIN(TimelineValidatorTest)
#include "tst_timelinevalidator.moc"
