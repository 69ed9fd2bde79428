/*
 * Exercises the edits a PlanController makes to its plan, together with the selection and the undo
 * history that go with them. A test loads tracks through resetToDefault and setTracks, selects a
 * segment where the edit needs one, makes the edit and compares the track's text form. Loading
 * leaves nothing to undo, so canUndo afterwards tells whether an edit was recorded. Calls that are
 * refused must return false and record nothing. The last test checks the static lookup of a
 * segment by time, which needs no controller.
 */
#include "BuiltinPlans.h"
#include "PlanController.h"
#include "TimelineTestSupport.h"

#include <QSignalSpy>
#include <QtTest>

using namespace TimelineTest;

namespace {

// A controller whose plan has these tracks (CH1, CH2, ...).
void load(PlanController &controller, const QList<QList<Segment>> &tracks)
{
    // The reset creates as many tracks as there are lists, with their channel ids; the segments
    // are then filled into a copy, which setTracks takes as a whole. Neither call may leave an
    // undo step, because the tests go on to check canUndo and count steps from here.
    controller.resetToDefault(QStringLiteral("hub"), int(tracks.size()), QStringLiteral("plan"));
    QList<Track> list = controller.plan().tracks;
    for (int i = 0; i < tracks.size(); ++i)
        list[i].segments = tracks.at(i);
    controller.setTracks(list);
}

QString track0(const PlanController &controller)
{
    return describe(controller.plan().tracks.at(0).segments);
}

// The middle segment has a neighbour of the opposite state on both sides, so one layout serves for
// moving either edge and for merging all three when its state is switched.
const QList<Segment> OffOnOff = {off(0, 2), on(2, 5), off(5, 8)};

} // namespace

class PlanControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void defaultPlan();
    void removeSegment_data();
    void removeSegment();
    void insertSegment_data();
    void insertSegment();
    void detailsEdits_data();
    void detailsEdits();
    void detailsEditsOfOneSelectionAreOneUndoStep();
    void undoAndRedoOfEachEdit_data();
    void undoAndRedoOfEachEdit();
    void undoKeepsTheNewestFifty();
    void libraryPlans();
    void libraryPlanWithoutATrackInRangeChangesNothing();
    void segmentIndexAt_data();
    void segmentIndexAt();
};

void PlanControllerTest::defaultPlan()
{
    PlanController controller;
    controller.resetToDefault(QStringLiteral("hub-4"), 4, QStringLiteral("未命名方案"));
    const Plan &plan = controller.plan();
    QCOMPARE(plan.id, QStringLiteral("plan-1"));
    QCOMPARE(plan.name, QStringLiteral("未命名方案"));
    QCOMPARE(plan.deviceId, QStringLiteral("hub-4"));
    QCOMPARE(plan.loopMode, int(Timeline::LoopTotal));
    QCOMPARE(plan.totalSeconds, 10.0);
    QStringList ids;
    for (const Track &t : plan.tracks) {
        ids << t.channelId;
        QVERIFY(t.segments.isEmpty());
    }
    QCOMPARE(ids, (QStringList{"CH1", "CH2", "CH3", "CH4"}));
    // -1 stands for no selection, for tracks as well as for segments.
    QCOMPARE(controller.selectedTrack(), -1);

    // A reset without a device and with zero channels is allowed and replaces the four earlier
    // tracks with none.
    controller.resetToDefault(QString(), 0, QStringLiteral("x"));
    QVERIFY(controller.plan().tracks.isEmpty());
}

void PlanControllerTest::removeSegment_data()
{
    QTest::addColumn<QList<Segment>>("segments");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("expected");

    QTest::newRow("first: the next grows back to 0") << QList<Segment>{on(0, 2), off(2, 5)} << 0 << "off[0,5)";
    // Removing [2,3) first stretches the previous segment to [0,3). It then meets on[3,5) in the
    // same state, and the two join into on[0,5).
    QTest::newRow("middle: the previous grows over it")
        << QList<Segment>{on(0, 2), off(2, 3), on(3, 5)} << 1 << "on[0,5)";
    // The states differ here, so the previous segment fills the gap up to 3 and the boundary at 3
    // stays.
    QTest::newRow("middle between different states")
        << QList<Segment>{on(0, 2), off(2, 3), off(3, 5)} << 1 << "on[0,3) off[3,5)";
    QTest::newRow("last: the track gets shorter")
        << QList<Segment>{on(0, 2), off(2, 3), on(3, 5)} << 2 << "on[0,2) off[2,3)";
    QTest::newRow("only one") << QList<Segment>{on(0, 2)} << 0 << "";
}

void PlanControllerTest::removeSegment()
{
    QFETCH(QList<Segment>, segments);
    QFETCH(int, index);
    QFETCH(QString, expected);

    PlanController controller;
    load(controller, {segments});
    // Selecting the segment first makes the later check meaningful: the removal has to clear the
    // selection, since the index would now point to another segment or to none.
    controller.select(0, index);
    QVERIFY(controller.removeSegment(0, index));
    QCOMPARE(track0(controller), expected);
    QCOMPARE(controller.selectedSegment(), -1);
    QVERIFY(controller.canUndo());

    // Out of range: nothing, and no undo step.
    PlanController other;
    load(other, {segments});
    // An index equal to the size is the first one past the end; track 1 does not exist because one
    // track was loaded.
    QVERIFY(!other.removeSegment(0, int(segments.size())));
    QVERIFY(!other.removeSegment(1, 0));
    QVERIFY(!other.removeSegment(0, -1));
    QVERIFY(!other.canUndo());
}

void PlanControllerTest::insertSegment_data()
{
    QTest::addColumn<QList<Segment>>("segments");
    QTest::addColumn<bool>("on");
    QTest::addColumn<double>("duration");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("selected");

    QTest::newRow("empty track") << QList<Segment>{} << true << 1.5 << "on[0,1.5)" << 0;
    QTest::newRow("appended") << QList<Segment>{on(0, 5)} << false << 2.0 << "on[0,5) off[5,7)" << 1;
    // The new segment has the same state as on[3,5), so that one grows by 2 s to 7 and no third
    // segment appears. The selection goes to the grown segment, index 1.
    QTest::newRow("merged into the last")
        << QList<Segment>{off(0, 3), on(3, 5)} << true << 2.0 << "off[0,3) on[3,7)" << 1;
}

void PlanControllerTest::insertSegment()
{
    QFETCH(QList<Segment>, segments);
    QFETCH(bool, on);
    QFETCH(double, duration);
    QFETCH(QString, expected);
    QFETCH(int, selected);

    PlanController controller;
    // The edited track is the second one, behind an empty track, so an insert that ignored the
    // track index would show up.
    load(controller, {{}, segments});
    QVERIFY(controller.insertSegment(1, on, duration));
    QCOMPARE(describe(controller.plan().tracks.at(1).segments), expected);
    QCOMPARE(controller.selectedTrack(), 1);
    QCOMPARE(controller.selectedSegment(), selected);

    PlanController other;
    // With a single track loaded, index 1, valid above, is now out of range.
    load(other, {segments});
    QVERIFY(!other.insertSegment(1, on, duration));
    QVERIFY(!other.insertSegment(-1, on, duration));
    QVERIFY(!other.canUndo());
}

void PlanControllerTest::detailsEdits_data()
{
    QTest::addColumn<QString>("edit");
    // A QVariant lets one column hold seconds, a state or a note; the test converts it according
    // to the edit's name.
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<double>("snap");
    QTest::addColumn<int>("segment");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("selected");

    // The next segment gives up the time: its start moves from 5 to 6 while the track still ends
    // at 8.
    QTest::newRow("duration longer") << "duration" << QVariant(4.0) << 0.1 << 1 << true
                                     << "off[0,2) on[2,6) off[6,8)" << 1;
    // The snap step is also the shortest length allowed, so 0.05 is raised to 0.1 and the end
    // lands at 2 + 0.1 = 2.1.
    QTest::newRow("duration below the snap step")
        << "duration" << QVariant(0.05) << 0.1 << 1 << true << "off[0,2) on[2,2.1) off[2.1,8)" << 1;
    // The next segment must keep one snap step before its end, which caps this end at 8 - 0.1 =
    // 7.9 instead of 12.
    QTest::newRow("duration stops before the next segment's minimum")
        << "duration" << QVariant(10.0) << 0.1 << 1 << true << "off[0,2) on[2,7.9) off[7.9,8)" << 1;
    // The last segment has no neighbour to take or give time, so its end, and with it the track's,
    // moves from 8 to 5 + 1 = 6.
    QTest::newRow("duration of the last moves the end")
        << "duration" << QVariant(1.0) << 1.0 << 2 << true << "off[0,2) on[2,5) off[5,6)" << 2;
    QTest::newRow("end") << "end" << QVariant(3.5) << 0.1 << 1 << true << "off[0,2) on[2,3.5) off[3.5,8)" << 1;
    QTest::newRow("end of the last outwards")
        << "end" << QVariant(20.0) << 0.1 << 2 << true << "off[0,2) on[2,5) off[5,20)" << 2;
    // The requested end of 1 lies before the start at 5, so it is held at 5 + 1 = 6.
    QTest::newRow("end of the last never below start + snap")
        << "end" << QVariant(1.0) << 1.0 << 2 << true << "off[0,2) on[2,5) off[5,6)" << 2;
    QTest::newRow("start") << "start" << QVariant(1.0) << 0.1 << 1 << true << "off[0,1) on[1,5) off[5,8)" << 1;
    QTest::newRow("start of the first stays at 0") << "start" << QVariant(1.0) << 0.1 << 0 << false
                                                   << "off[0,2) on[2,5) off[5,8)" << 0;
    // Switched to off, the middle segment joins both neighbours. The selection has to follow from
    // index 1 to 0, the one segment left.
    QTest::newRow("state merges the three") << "state" << QVariant(false) << 0.1 << 1 << true << "off[0,8)" << 0;
    QTest::newRow("note") << "note" << QVariant("check VBUS") << 0.1 << 1 << true
                          << "off[0,2) on[2,5)'check VBUS' off[5,8)" << 1;
    // Setting the value already there returns false and must not cost an undo step.
    QTest::newRow("same note is no edit") << "note" << QVariant("") << 0.1 << 1 << false
                                          << "off[0,2) on[2,5) off[5,8)" << 1;
}

void PlanControllerTest::detailsEdits()
{
    QFETCH(QString, edit);
    QFETCH(QVariant, value);
    QFETCH(double, snap);
    QFETCH(int, segment);
    QFETCH(bool, changed);
    QFETCH(QString, expected);
    QFETCH(int, selected);

    PlanController controller;
    load(controller, {OffOnOff});
    // Set before the edit, because the limits on durations and edges depend on the step.
    controller.setSnapStep(snap);
    controller.select(0, segment);
    bool result = false;
    if (edit == "duration")
        result = controller.setSelectedDuration(value.toDouble());
    else if (edit == "end")
        result = controller.moveSelectedEnd(value.toDouble());
    else if (edit == "start")
        result = controller.moveSelectedStart(value.toDouble());
    else if (edit == "state")
        result = controller.setSelectedState(value.toBool());
    else if (edit == "note")
        result = controller.setSelectedNote(value.toString());
    QCOMPARE(result, changed);
    QCOMPARE(track0(controller), expected);
    QCOMPARE(controller.selectedTrack(), 0);
    QCOMPARE(controller.selectedSegment(), selected);
    // An undo step may exist exactly when the edit reported a change.
    QCOMPARE(controller.canUndo(), changed);

    // Without a selection no edit applies.
    PlanController unselected;
    load(unselected, {OffOnOff});
    QVERIFY(!unselected.setSelectedDuration(4.0));
    QVERIFY(!unselected.setSelectedState(true));
    QVERIFY(!unselected.canUndo());
}

// Edits made while one segment stays selected share the snapshot taken before the first of them.
// Three durations in a row therefore go back to the original in a single undo, which also clears
// the selection.
void PlanControllerTest::detailsEditsOfOneSelectionAreOneUndoStep()
{
    PlanController controller;
    load(controller, {OffOnOff});
    controller.select(0, 1);
    controller.setSelectedDuration(3.1);
    controller.setSelectedDuration(3.2);
    controller.setSelectedDuration(3.3);
    QVERIFY(controller.undo());
    QVERIFY(!controller.canUndo());
    QCOMPARE(track0(controller), QStringLiteral("off[0,2) on[2,5) off[5,8)"));
    QCOMPARE(controller.selectedSegment(), -1);

    // Each new selection starts a step of its own; selecting the same one again does not.
    controller.select(0, 1);
    controller.setSelectedDuration(4.0);
    controller.select(0, 1);
    controller.setSelectedDuration(4.5);
    // Moving the selection to segment 0 closes the step holding 4.0 and 4.5. The duration of 1.0
    // is then a second step, so the first undo returns to the end at 2 + 4.5 = 6.5 and the second
    // to the loaded track.
    controller.select(0, 0);
    controller.setSelectedDuration(1.0);
    QVERIFY(controller.undo());
    QCOMPARE(track0(controller), QStringLiteral("off[0,2) on[2,6.5) off[6.5,8)"));
    QVERIFY(controller.undo());
    QVERIFY(!controller.canUndo());
    QCOMPARE(track0(controller), QStringLiteral("off[0,2) on[2,5) off[5,8)"));
}

void PlanControllerTest::undoAndRedoOfEachEdit_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("after");

    // The inserted second of off merges into off[5,8), which gives off[5,9).
    QTest::newRow("insert") << "insert" << "off[0,2) on[2,5) off[5,9)";
    QTest::newRow("remove") << "remove" << "on[0,5) off[5,8)";
    QTest::newRow("drag") << "drag" << "off[0,3) on[3,6) off[6,8)";
    QTest::newRow("details") << "details" << "off[0,2) on[2,4) off[4,8)";
    QTest::newRow("library") << "library" << "off[0,5) on[5,10)";
}

void PlanControllerTest::undoAndRedoOfEachEdit()
{
    QFETCH(QString, edit);
    QFETCH(QString, after);

    PlanController controller;
    load(controller, {OffOnOff});
    const QString before = track0(controller);
    // Created after loading, so that the first signal recorded comes from the edit itself.
    QSignalSpy canUndo(&controller, &PlanController::canUndoChanged);

    if (edit == "insert") {
        controller.insertSegment(0, false, 1.0);
    } else if (edit == "remove") {
        // The second removal is undone first; the first is the step tested.
        controller.removeSegment(0, 0);
        // Takes away on[0,5) and leaves off[0,8); undoing it puts a step on the redo side, above
        // which the first removal must still be redone correctly.
        controller.removeSegment(0, 0);
        controller.undo();
    } else if (edit == "drag") {
        // The editor moves its own copy; the controller takes each state.
        controller.beginDrag();
        // The shifts are measured from the start at 2, but each round begins with a plan already
        // moved. The distance covered so far is subtracted: the second round moves by 1.0 - (2.5 -
        // 2.0) = 0.5 and ends at 3. Both rounds together must form one undo step, opened by
        // beginDrag.
        for (double shift : {0.5, 1.0}) {
            Plan moved = controller.plan();
            moved.tracks[0].moveSegment(1, shift - (moved.tracks[0].segments[1].start - 2.0), 0.1);
            controller.setTracks(moved.tracks);
        }
    } else if (edit == "details") {
        controller.select(0, 1);
        controller.setSelectedDuration(2.5);
        controller.setSelectedDuration(2.0);
    } else if (edit == "library") {
        controller.applyBuiltin(BuiltinPlans::ColdStart, {0});
    }
    QCOMPARE(track0(controller), after);
    QCOMPARE(canUndo.first().first().toBool(), true);

    QVERIFY(controller.undo());
    QCOMPARE(track0(controller), before);
    QVERIFY(controller.redo());
    QCOMPARE(track0(controller), after);
    QVERIFY(controller.undo());
    QCOMPARE(track0(controller), before);
}

void PlanControllerTest::undoKeepsTheNewestFifty()
{
    PlanController controller;
    load(controller, {{}});
    // Goes one past the limit. The states alternate, starting with on, so neighbouring segments do
    // not merge and 51 inserts give 51 segments.
    for (int i = 1; i <= PlanController::UndoLimit + 1; ++i)
        controller.insertSegment(0, i % 2 == 1, 1.0);
    QCOMPARE(controller.plan().tracks[0].segments.size(), 51);
    int undone = 0;
    while (controller.undo())
        ++undone;
    QCOMPARE(undone, 50);
    QVERIFY(!controller.canUndo());
    // The oldest snapshot, an empty track, was dropped.
    QCOMPARE(track0(controller), QStringLiteral("on[0,1)"));
}

void PlanControllerTest::libraryPlans()
{
    PlanController controller;
    load(controller, {{on(0, 1)}, {on(0, 1)}, {on(0, 1)}});
    // Selects a segment in a track the template does not touch; applying it clears the selection
    // all the same.
    controller.select(1, 0);
    // Index 7 is beyond the three tracks and is skipped, while 0 and 2 are filled; one usable
    // index is enough for success.
    QVERIFY(controller.applyTemplate({off(0, 2, "a"), on(2, 3)}, {0, 2, 7}));
    QCOMPARE(describe(controller.plan().tracks[0].segments), QStringLiteral("off[0,2)'a' on[2,3)"));
    QCOMPARE(describe(controller.plan().tracks[1].segments), QStringLiteral("on[0,1)"));
    QCOMPARE(describe(controller.plan().tracks[2].segments), QStringLiteral("off[0,2)'a' on[2,3)"));
    QCOMPARE(controller.selectedTrack(), -1);

    // Changes the segments of track 1 and the plan's loop mode together, so the undo snapshot has
    // to cover both.
    QVERIFY(controller.applyBuiltin(BuiltinPlans::LongCycle, {1}));
    QCOMPARE(controller.plan().loopMode, int(Timeline::LoopEndless));
    // One undo step takes a whole application back.
    QVERIFY(controller.undo());
    QCOMPARE(describe(controller.plan().tracks[1].segments), QStringLiteral("on[0,1)"));
    QCOMPARE(controller.plan().loopMode, int(Timeline::LoopTotal));
}

void PlanControllerTest::libraryPlanWithoutATrackInRangeChangesNothing()
{
    // With no hub there are no tracks: applying used to push an undo step all the same.
    PlanController controller;
    controller.resetToDefault(QString(), 0, QStringLiteral("plan"));
    QVERIFY(!controller.applyBuiltin(BuiltinPlans::ColdStart, {0, 1}));
    QVERIFY(!controller.applyTemplate({on(0, 1)}, {0}));
    QVERIFY(!controller.applyTemplate({on(0, 1)}, {}));
    QVERIFY(!controller.canUndo());

    // Now there is a track, but index 3 misses it; the long cycle would show in the loop mode if
    // anything had been applied.
    load(controller, {{on(0, 1)}});
    QVERIFY(!controller.applyBuiltin(BuiltinPlans::LongCycle, {3}));
    QCOMPARE(controller.plan().loopMode, int(Timeline::LoopTotal));
    QVERIFY(!controller.canUndo());
}

void PlanControllerTest::segmentIndexAt_data()
{
    QTest::addColumn<double>("time");
    QTest::addColumn<int>("fallback");
    QTest::addColumn<int>("expected");

    QTest::newRow("inside") << 3.0 << -1 << 1;
    // Time 2.0 is the end of the first segment and the start of the second. The lookup counts the
    // end as inside, unlike the half-open form the text notation uses, so index 0 wins.
    QTest::newRow("a boundary gives the earlier") << 2.0 << -1 << 0;
    QTest::newRow("just past a boundary") << 2.001 << -1 << 1;
    QTest::newRow("after the end: fallback") << 9.0 << 0 << 0;
    // Index 5 does not exist in a list of two, so the last segment, index 1, is used instead.
    QTest::newRow("after the end: bad fallback gives the last") << 9.0 << 5 << 1;
}

void PlanControllerTest::segmentIndexAt()
{
    QFETCH(double, time);
    QFETCH(int, fallback);
    QFETCH(int, expected);
    QCOMPARE(PlanController::segmentIndexAt({off(0, 2), on(2, 5)}, time, fallback), expected);
    // An empty list has no segment to fall back on, so the result is -1 for whatever fallback the
    // row gives.
    QCOMPARE(PlanController::segmentIndexAt({}, time, fallback), -1);
}

QTEST_GUILESS_MAIN(PlanControllerTest)
#include "tst_plancontroller.moc"
