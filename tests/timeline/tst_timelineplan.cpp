/*
 * Checks a plan's defaults, how normalize() sorts and merges segments, how duration() is found,
 * and how far boundaries and segments may be dragged. For the table-driven tests, Qt Test first
 * runs the slot with the _data suffix and then calls the matching slot once per row, where QFETCH
 * reads the columns by name. Results are compared as text from describe(), so one string covers
 * the order, state, bounds and note of the segments. The class has no fields and each row builds
 * its own plan or track, so rows do not depend on each other.
 */
#include "TimelinePlan.h"
#include "TimelineTestSupport.h"

#include <QMetaType>
#include <QtTest>

#include <limits>

using namespace TimelineTest;

class TimelinePlanTest : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void normalize_data();
    void normalize();
    void normalizeTreatsTracksApart();
    void duration_data();
    void duration();
    void moveBoundary_data();
    void moveBoundary();
    void moveSegment_data();
    void moveSegment();
};

void TimelinePlanTest::defaults()
{
    const Plan plan;
    QCOMPARE(plan.loopMode, int(Timeline::LoopTotal));
    QCOMPARE(plan.loopCount, 1);
    QCOMPARE(plan.totalSeconds, 10.0);
    QCOMPARE(plan.onFinish, 0);
    QCOMPARE(plan.onFailure, 0);
    QVERIFY(plan.tracks.isEmpty());
    // Queued calls carry plans by value under this name.
    qRegisterMetaType<Plan>();
    // A lookup by name finds the type only once it is registered, so the registration has to come
    // first.
    QCOMPARE(QMetaType::fromName("Timeline::Plan"), QMetaType::fromType<Plan>());
}

void TimelinePlanTest::normalize_data()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::addColumn<QList<Segment>>("segments");
    QTest::addColumn<QString>("expected");

    QTest::newRow("sorted by start") << QList<Segment>{on(5, 10), off(0, 5)} << "off[0,5) on[5,10)";
    QTest::newRow("touching same state merged")
        << QList<Segment>{on(0, 2), on(2, 5), off(5, 6)} << "on[0,5) off[5,6)";
    // Together with the next row this brackets the tolerance for touching: a gap of 1e-7 s closes,
    // one of 1e-5 s stays.
    QTest::newRow("1e-7 gap merged away") << QList<Segment>{on(0, 2), on(2 + 1e-7, 5)} << "on[0,5)";
    QTest::newRow("1e-5 gap kept") << QList<Segment>{on(0, 2), on(2.00001, 5)} << "on[0,2) on[2.00001,5)";
    // The second segment is reversed: it starts at 4, where the first ends, but ends at 3. Taking
    // its end blindly would shrink the result to [0,3).
    QTest::newRow("merge keeps the later end") << QList<Segment>{on(0, 4), on(4, 3)} << "on[0,4)";
    QTest::newRow("first note kept") << QList<Segment>{on(0, 2, "a"), on(2, 4, "b")} << "on[0,4)'a'";
    QTest::newRow("second note fills an empty one") << QList<Segment>{on(0, 2), on(2, 4, "b")} << "on[0,4)'b'";
    QTest::newRow("different states never merge") << QList<Segment>{on(0, 2), off(2, 4)} << "on[0,2) off[2,4)";
    // The state value itself must match for a merge; state 2 and the state made by off() remain
    // separate though they touch at 1.
    QTest::newRow("two kinds of off are not merged")
        << QList<Segment>{Segment{2, 0, 1, {}}, off(1, 2)} << "s2[0,1) off[1,2)";
    QTest::newRow("overlap without touching stays") << QList<Segment>{on(0, 3), on(2, 5)} << "on[0,3) on[2,5)";
    QTest::newRow("gap stays") << QList<Segment>{on(0, 1), on(2, 3)} << "on[0,1) on[2,3)";
    QTest::newRow("reversed segment stays") << QList<Segment>{off(0, 2), on(3, 2)} << "off[0,2) on[3,2)";
    // Every ordering comparison with NaN is false, so a plain less-than on starts would give the
    // sort an inconsistent order. The NaN segment also stays unmerged, though its neighbour has
    // the same state.
    QTest::newRow("a start that is not a number goes last")
        << QList<Segment>{on(nan, 1), off(0, 1), on(1, 2)} << "off[0,1) on[1,2) on[nan,1)";
    QTest::newRow("empty") << QList<Segment>{} << "";
}

void TimelinePlanTest::normalize()
{
    QFETCH(QList<Segment>, segments);
    QFETCH(QString, expected);
    Plan plan = makePlan({track("CH1", segments)});
    plan.normalize();
    QCOMPARE(describe(plan.tracks.at(0).segments), expected);
}

void TimelinePlanTest::normalizeTreatsTracksApart()
{
    // The end of one track never merges with the start of another.
    Plan plan = makePlan({track("CH1", {on(2, 4), on(0, 2)}), track("CH2", {on(4, 6)})});
    // CH1 is given in reverse, so its two halves touch only after sorting. Its end at 4 equals the
    // start of CH2 with the same state, which would tempt a merge across tracks.
    plan.normalize();
    QCOMPARE(describe(plan.tracks.at(0).segments), QStringLiteral("on[0,4)"));
    QCOMPARE(describe(plan.tracks.at(1).segments), QStringLiteral("on[4,6)"));
}

void TimelinePlanTest::duration_data()
{
    QTest::addColumn<QList<Track>>("tracks");
    QTest::addColumn<double>("expected");

    QTest::newRow("no tracks") << QList<Track>{} << 0.0;
    QTest::newRow("empty track and one ending at 7.5")
        << QList<Track>{track("CH1"), track("CH2", {off(0, 2.5), on(2.5, 7.5)})} << 7.5;
    QTest::newRow("the latest end of any track")
        << QList<Track>{track("CH1", {on(0, 12)}), track("CH2", {on(0, 3)})} << 12.0;
    // The result has a floor of 0, even when a track has segments.
    QTest::newRow("ends at or before 0") << QList<Track>{track("CH1", {on(-3, -1), off(-1, 0)})} << 0.0;
    // The NaN end comes first on purpose: a running maximum that took it would keep it, since 3 >
    // NaN is false.
    QTest::newRow("an end that is not a number never wins")
        << QList<Track>{track("CH1", {on(0, std::numeric_limits<double>::quiet_NaN()), off(0, 3)})} << 3.0;
}

void TimelinePlanTest::duration()
{
    QFETCH(QList<Track>, tracks);
    QFETCH(double, expected);
    QCOMPARE(makePlan(tracks).duration(), expected);
}

void TimelinePlanTest::moveBoundary_data()
{
    QTest::addColumn<QList<Segment>>("segments");
    QTest::addColumn<int>("index");
    QTest::addColumn<double>("time");
    QTest::addColumn<double>("result");
    QTest::addColumn<QString>("expected");

    const QList<Segment> pair{on(0, 1), off(1, 1.15)};
    QTest::newRow("index 0 moves nothing") << pair << 0 << 0.5 << 0.0 << "on[0,1) off[1,1.15)";
    QTest::newRow("empty track") << QList<Segment>{} << 1 << 0.5 << 0.0 << "";
    QTest::newRow("between two, inside the limits") << pair << 1 << 0.5 << 0.5 << "on[0,0.5) off[0.5,1.15)";
    // Each neighbour keeps at least 0.1 s, so the boundary may lie between 0 + 0.1 = 0.1 and 1.15
    // - 0.1 = 1.05.
    QTest::newRow("between two, stops at the upper limit") << pair << 1 << 2.0 << 1.05 << "on[0,1.05) off[1.05,1.15)";
    QTest::newRow("between two, stops at the lower limit") << pair << 1 << -3.0 << 0.1 << "on[0,0.1) off[0.1,1.15)";
    // The lower limit is 0.95 + 0.1 = 1.05 and the upper 1.1 - 0.1 = 1.0, so no position fits and
    // the current boundary, 1.0, is returned.
    QTest::newRow("limits cross: nothing moves")
        << QList<Segment>{on(0.95, 1), off(1, 1.1)} << 1 << 1.02 << 1.0 << "on[0.95,1) off[1,1.1)";
    QTest::newRow("end of the last, held at its minimum")
        << QList<Segment>{on(0, 2), off(2, 3)} << 2 << 1.0 << 2.1 << "on[0,2) off[2,2.1)";
    QTest::newRow("end of the last has no upper limit")
        << QList<Segment>{on(0, 2), off(2, 3)} << 2 << 500.0 << 500.0 << "on[0,2) off[2,500)";
    QTest::newRow("index past the count moves the end")
        << QList<Segment>{on(0, 2)} << 7 << 4.0 << 4.0 << "on[0,4)";
}

void TimelinePlanTest::moveBoundary()
{
    QFETCH(QList<Segment>, segments);
    QFETCH(int, index);
    QFETCH(double, time);
    QFETCH(double, result);
    QFETCH(QString, expected);
    Track t = track("CH1", segments);
    // The result is the boundary's final position, not the distance moved. QCOMPARE allows doubles
    // a small relative error, which absorbs rounding in limits such as 1.15 - 0.1.
    QCOMPARE(t.moveBoundary(index, time, 0.1), result);
    QCOMPARE(describe(t.segments), expected);
}

void TimelinePlanTest::moveSegment_data()
{
    QTest::addColumn<QList<Segment>>("segments");
    QTest::addColumn<int>("index");
    QTest::addColumn<double>("delta");
    QTest::addColumn<double>("result");
    QTest::addColumn<QString>("expected");

    const QList<Segment> two{on(0, 2), off(2, 4)};
    QTest::newRow("first cannot go below 0") << two << 0 << -1.0 << 0.0 << "on[0,2) off[2,4)";
    // The next segment ends at 4 and keeps 0.1 s, so this one may end at 3.9 at most, a shift of
    // 1.9. Its length of 2 is kept, leaving a gap before it.
    QTest::newRow("first stops where the next keeps its minimum")
        << two << 0 << 5.0 << 1.9 << "on[1.9,3.9) off[3.9,4)";
    QTest::newRow("last has no upper limit") << two << 1 << 10.0 << 10.0 << "on[0,12) off[12,14)";
    // The previous segment must keep [0,0.1), so the start can go from 2 to 0.1 at the lowest, a
    // shift of -1.9.
    QTest::newRow("last moves back to the previous one's minimum")
        << two << 1 << -5.0 << -1.9 << "on[0,0.1) off[0.1,2.1)";
    // The moved segment keeps its length while the neighbours absorb the shift: the first grows to
    // end at 3, the last now starts at 4.
    QTest::newRow("middle within its neighbours")
        << QList<Segment>{on(0, 2), off(2, 3), on(3, 6)} << 1 << 1.0 << 1.0 << "on[0,3) off[3,4) on[4,6)";
    // The first neighbour needs a shift of at least 0.05 to reach 0.1 s, the last one at most
    // -0.05, so the limits cross and the shift is 0.
    QTest::newRow("limits cross: nothing moves")
        << QList<Segment>{on(0, 0.05), off(0.05, 1), on(1, 1.05)} << 1 << 0.01 << 0.0
        << "on[0,0.05) off[0.05,1) on[1,1.05)";
    QTest::newRow("negative index") << two << -1 << 1.0 << 0.0 << "on[0,2) off[2,4)";
    QTest::newRow("index past the end") << two << 2 << 1.0 << 0.0 << "on[0,2) off[2,4)";
}

void TimelinePlanTest::moveSegment()
{
    QFETCH(QList<Segment>, segments);
    QFETCH(int, index);
    QFETCH(double, delta);
    QFETCH(double, result);
    QFETCH(QString, expected);
    Track t = track("CH1", segments);
    // Unlike moveBoundary(), this returns the shift actually applied, which is 0 for an index
    // outside the track.
    QCOMPARE(t.moveSegment(index, delta, 0.1), result);
    QCOMPARE(describe(t.segments), expected);
}

// Runs on a QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TimelinePlanTest)
#include "tst_timelineplan.moc"
