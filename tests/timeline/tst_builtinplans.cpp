/*
 * Checks the segments that BuiltinPlans::apply writes into the chosen tracks of a plan, the count
 * it returns and the loop mode it leaves behind. Small helpers build a plan of empty tracks and
 * the list of its track indexes; after the call the tracks are turned into text such as "off[0,5)
 * on[5,10)", so a failed comparison can be read directly. Two tests are table-driven and run once
 * per row of their _data function, and one of these hands the filled plans to the
 * TimelineValidator with a matching hub registered. Further tests start from hand-written segments
 * to show what apply must leave alone.
 */
#include "BuiltinPlans.h"
#include "DeviceManager.h"
#include "TagDatabase.h"
#include "TimelineTestSupport.h"
#include "TimelineValidator.h"

#include <QtTest>

using namespace TimelineTest;

namespace {

// Has to equal the deviceId that makePlan sets, or the plan given to the validator would name a
// different device from the one registered.
const QString Hub = QStringLiteral("hub");

// A plan of empty tracks CH1..CHn on the hub.
Plan emptyPlan(int channelCount)
{
    QList<Track> tracks;
    // Channel ids count from 1 while apply takes track indexes from 0, so CH1 is track 0.
    for (int n = 1; n <= channelCount; ++n)
        tracks << track(QStringLiteral("CH%1").arg(n));
    return makePlan(tracks);
}

QList<int> allTracks(int count)
{
    QList<int> indexes;
    for (int i = 0; i < count; ++i)
        indexes << i;
    return indexes;
}

// Gives one entry per track in track order; an empty track gives an empty string, so it still
// counts in the comparison.
QStringList describeTracks(const Plan &plan)
{
    QStringList lines;
    for (const Track &t : plan.tracks)
        lines << describe(t.segments);
    return lines;
}

} // namespace

class BuiltinPlansTest : public QObject
{
    Q_OBJECT

private slots:
    void appliedToEveryTrack_data();
    void appliedToEveryTrack();
    void everyPlanPassesTheCheck_data();
    void everyPlanPassesTheCheck();
    void onlyTheChosenTracksChange();
    void longCycleLeavesTheLoopEndless();
    void nothingChangesWithoutATrackInRange();
    void unknownIdEmptiesTheChosenTracks();
    void displayNames();
};

void BuiltinPlansTest::appliedToEveryTrack_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("cold start") << BuiltinPlans::ColdStart << 2
                                << QStringList{"off[0,5) on[5,10)", "off[0,5) on[5,10)"};
    QTest::newRow("long cycle") << BuiltinPlans::LongCycle << 1 << QStringList{"on[0,30) off[30,35)"};
    QTest::newRow("staggered, 4 channels")
        << BuiltinPlans::StaggeredPower << 4
        << QStringList{"on[0,10)", "off[0,2) on[2,10)", "off[0,4) on[4,10)", "off[0,6) on[6,10)"};
    // The 2 s steps stop at 8 s; the three channels beyond share the last two
    // seconds instead of getting an on segment of zero or negative length.
    QTest::newRow("staggered, 8 channels")
        << BuiltinPlans::StaggeredPower << 8
        << QStringList{"on[0,10)",          "off[0,2) on[2,10)",     "off[0,4) on[4,10)",
                       "off[0,6) on[6,10)", "off[0,8) on[8,10)",     "off[0,8.5) on[8.5,10)",
                       "off[0,9) on[9,10)", "off[0,9.5) on[9.5,10)"};
    // One channel lies beyond the five 2 s steps, so the last two seconds are halved and it turns
    // on at 8 + 2/2 = 9. With three beyond, the step is 2/4 = 0.5, which gives 8.5, 9 and 9.5.
    QTest::newRow("staggered, 6 channels")
        << BuiltinPlans::StaggeredPower << 6
        << QStringList{"on[0,10)",          "off[0,2) on[2,10)", "off[0,4) on[4,10)",
                       "off[0,6) on[6,10)", "off[0,8) on[8,10)", "off[0,9) on[9,10)"};
    QTest::newRow("sequential, 4 channels")
        << BuiltinPlans::SequentialPower << 4
        << QStringList{"on[0,10)", "off[0,1) on[1,10)", "off[0,2) on[2,10)", "off[0,3) on[3,10)"};
}

void BuiltinPlansTest::appliedToEveryTrack()
{
    QFETCH(QString, id);
    QFETCH(int, channels);
    QFETCH(QStringList, expected);

    Plan plan = emptyPlan(channels);
    QCOMPARE(BuiltinPlans::apply(plan, id, allTracks(channels)), channels);
    QCOMPARE(describeTracks(plan), expected);
}

void BuiltinPlansTest::everyPlanPassesTheCheck_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("channels");
    for (const QString &id : BuiltinPlans::ids()) {
        // With 4 channels the staggered plan ends within its 2 s steps, the last at 6 s; with 8 it
        // also needs the shortened ones.
        for (int channels : {4, 8})
            QTest::addRow("%s, %d channels", qPrintable(id), channels) << id << channels;
    }
}

void BuiltinPlansTest::everyPlanPassesTheCheck()
{
    QFETCH(QString, id);
    QFETCH(int, channels);

    DeviceManager devices;
    TagDatabase tags;
    Device hub;
    hub.id = Hub;
    hub.channelCount = channels;
    devices.addDevice(hub);
    tags.setChannels(Hub, ChannelTag::defaultChannels(channels));

    Plan plan = emptyPlan(channels);
    BuiltinPlans::apply(plan, id, allTracks(channels));
    const QVariantMap report = TimelineValidator::validate(plan, &devices, &tags);
    QVERIFY2(report.value("valid").toBool(), qPrintable(report.value("errors").toStringList().join('\n')));
    // Needs at least as many segments as channels, so a plan that apply left empty cannot pass
    // here.
    QVERIFY(report.value("segmentCount").toInt() >= channels);
}

// The result counts list entries in range, not distinct tracks: of 0, 2, 2, 9 and -1 the first
// three count. Tracks 1 and 3 must keep their segments, including the note.
void BuiltinPlansTest::onlyTheChosenTracksChange()
{
    Plan plan = emptyPlan(4);
    plan.tracks[1].segments = {on(0, 3, "kept")};
    plan.tracks[3].segments = {off(0, 1)};
    // A repeated index writes the same segments again.
    QCOMPARE(BuiltinPlans::apply(plan, BuiltinPlans::ColdStart, {0, 2, 2, 9, -1}), 3);
    QCOMPARE(describeTracks(plan), (QStringList{"off[0,5) on[5,10)", "on[0,3)'kept'",
                                                "off[0,5) on[5,10)", "off[0,1)"}));

    // Applying again replaces the cold start segments already in the track instead of adding to
    // them.
    BuiltinPlans::apply(plan, BuiltinPlans::SequentialPower, {0});
    QCOMPARE(describe(plan.tracks[0].segments), QStringLiteral("on[0,10)"));
}

// The loop mode belongs to the whole plan, so choosing a single track for the long cycle changes
// it for both. A cold start applied later does not set it back to LoopTotal.
void BuiltinPlansTest::longCycleLeavesTheLoopEndless()
{
    Plan plan = emptyPlan(2);
    BuiltinPlans::apply(plan, BuiltinPlans::LongCycle, {0});
    QCOMPARE(plan.loopMode, int(Timeline::LoopEndless));
    BuiltinPlans::apply(plan, BuiltinPlans::ColdStart, {1});
    QCOMPARE(plan.loopMode, int(Timeline::LoopEndless));
}

// Uses the long cycle because it also changes the loop mode: with index 2 just past the end and -1
// before the start, neither segments nor mode may change.
void BuiltinPlansTest::nothingChangesWithoutATrackInRange()
{
    Plan plan = emptyPlan(2);
    plan.tracks[0].segments = {on(2, 3), off(0, 2)}; // not normalized: a change would sort it
    QCOMPARE(BuiltinPlans::apply(plan, BuiltinPlans::LongCycle, {2, -1}), 0);
    QCOMPARE(describe(plan.tracks[0].segments), QStringLiteral("on[2,3) off[0,2)"));
    QCOMPARE(plan.loopMode, int(Timeline::LoopTotal));

    Plan none = emptyPlan(0);
    QCOMPARE(BuiltinPlans::apply(none, BuiltinPlans::ColdStart, {0}), 0);
}

// An unmatched id still counts its track as written, hence the result 1, but leaves it without
// segments; track 1, not chosen, keeps its own.
void BuiltinPlansTest::unknownIdEmptiesTheChosenTracks()
{
    Plan plan = emptyPlan(2);
    plan.tracks[0].segments = {on(0, 1)};
    plan.tracks[1].segments = {on(0, 1)};
    QCOMPARE(BuiltinPlans::apply(plan, QStringLiteral("coldstart"), {0}), 1);
    QVERIFY(plan.tracks[0].segments.isEmpty());
    QCOMPARE(plan.tracks[1].segments.size(), 1);
}

void BuiltinPlansTest::displayNames()
{
    QCOMPARE(BuiltinPlans::displayName(BuiltinPlans::ColdStart), QStringLiteral("设备冷启动"));
    QCOMPARE(BuiltinPlans::displayName(BuiltinPlans::LongCycle), QStringLiteral("长时通断循环"));
    QCOMPARE(BuiltinPlans::displayName(BuiltinPlans::StaggeredPower), QStringLiteral("分级通电"));
    QCOMPARE(BuiltinPlans::displayName(BuiltinPlans::SequentialPower), QStringLiteral("顺序通电"));
    // An id without a display name comes back unchanged.
    QCOMPARE(BuiltinPlans::displayName(QStringLiteral("my plan")), QStringLiteral("my plan"));
}

// No widgets are used, so an application object without a GUI is enough. The moc include has to
// follow because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(BuiltinPlansTest)
#include "tst_builtinplans.moc"
