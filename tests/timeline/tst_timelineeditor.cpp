/*
 * Exercises a timeline editor widget from the outside: tick and time arithmetic first, then
 * geometry, mouse and wheel input, and finally the pixels it paints. Most tests build an editor,
 * give it a plan, send synthetic events, and compare signals recorded by QSignalSpy, getters or
 * the resulting plan with fixed values. The pixel tests render the editor into an image and probe
 * single points against the theme's colours. Nearly all coordinates assume the default scale and
 * the 12 px origin, so a change to those metrics shifts expected numbers throughout.
 */
#include "ThemeTokens.h"
#include "TimelineEditor.h"
#include "TimelineScale.h"
#include "TimelineTestSupport.h"
#include "TimelineWidgetTest.h"

#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

using namespace TimelineTest;
using namespace TimelineWidgetTest;

namespace {

// Default metrics: lanes 36 px, bars 24 px high with a 6 px gap; at the
// editor's default 0.05 s/px a second is 20 px and time t lies at 20 t + 12.
constexpr int Lane = 36;
constexpr int BarCentre = 18; // vertical centre of lane 0's bars

// Turns a time into a pointer position for the drag tests, so their data can be written in
// seconds: 3.5 s gives x 82. It holds only while the editor keeps its default scale of 0.05 s/px.
double xAt(double seconds)
{
    return seconds * 20 + 12;
}

// Three touching segments of 2 s each, in one lane. At the default scale their bars cover x
// 15..48, 55..88 and 95..128, and the fixed pointer positions in the tests (72 in the middle bar,
// 52 in a gap, 300 past the end) rely on this.
Plan threeSegments()
{
    return makePlan({track(QStringLiteral("CH1"), {off(0, 2), on(2, 4, QStringLiteral("warm-up")), off(4, 6)})});
}

// Sends one wheel event with an angle delta and no pixel delta, as a notched mouse wheel does. The
// result goes to accepted only if the caller passes a pointer.
void sendWheel(QWidget *widget, int deltaY, Qt::KeyboardModifiers modifiers, bool *accepted = nullptr)
{
    const QPointF at(50, 10);
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, deltaY), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    // Starting from not accepted means that a true result below comes from the handling of the
    // event, not from its initial state.
    event.setAccepted(false);
    QCoreApplication::sendEvent(widget, &event);
    if (accepted)
        *accepted = event.isAccepted();
}

// The do/while wrapper makes the macro a single statement, so it can be the body of a for loop
// without braces. QVERIFY2 returns from the enclosing function on failure, so use it only directly
// in a test function. The arguments are evaluated more than once and must have no side effects.
#define QCOMPARE_COLOR_WITHIN(image, x, y, want, tolerance)                                              \
    do {                                                                                                    \
        const QColor got_ = (image).pixelColor((x), (y));                                                    \
        QVERIFY2(sameColor(got_, (want), (tolerance)),                                                      \
                 describeColor(got_, (want)) + " at " + QByteArray::number(x) + "," + QByteArray::number(y)); \
    } while (false)
#define QCOMPARE_COLOR(image, x, y, want) QCOMPARE_COLOR_WITHIN(image, x, y, want, 6)
// A 1 px outline on a bar's rounded end is antialiased a little.
#define QCOMPARE_OUTLINE(image, x, y, want) QCOMPARE_COLOR_WITHIN(image, x, y, want, 24)

} // namespace

// Qt Test runs each private slot as a test, and runs a slot once per row when a slot of the same
// name with the suffix _data exists. The class has no fields and each test that needs an editor
// creates its own, so no test depends on what an earlier one left behind.
class TestTimelineEditor : public QObject
{
    Q_OBJECT

private slots:
    // The expected step is the smallest one that spans at least 64 px. At 0.05 s/px that is 3.2 s,
    // so 5 s is chosen.
    void tickSteps_data()
    {
        QTest::addColumn<double>("secondsPerPixel");
        QTest::addColumn<double>("step");
        QTest::newRow("0.05 s/px: 64 px are 3.2 s") << 0.05 << 5.0;
        QTest::newRow("finest") << 0.001 << 0.1;
        // Dividing by 64 is exact in binary floating point, so this row hits the boundary itself:
        // a step of exactly 64 px is still wide enough, while one percent more in the next row
        // moves on to 2 s.
        QTest::newRow("exactly one step") << 1.0 / 64 << 1.0;
        QTest::newRow("just above a step") << 1.01 / 64 << 2.0;
        QTest::newRow("last of the ladder") << 1200.0 / 64 << 1200.0;
        // 64 px would need 1920 s here, but the answer stays at 1800 s, which is only 60 px wide.
        // The minimum spacing no longer holds at such scales.
        QTest::newRow("beyond the ladder") << 30.0 << 1800.0;
    }
    void tickSteps()
    {
        QFETCH(double, secondsPerPixel);
        QFETCH(double, step);
        QCOMPARE(TimelineScale::tickStep(secondsPerPixel), step);
    }

    // The time is (x - 12) times the scale, never below 0, and snapping rounds it to the nearest
    // multiple of the step. For x 13.9 this gives 1.9 * 0.05 = 0.095 s, which snaps to 0.1 s.
    void timeMapping_data()
    {
        QTest::addColumn<double>("secondsPerPixel");
        QTest::addColumn<double>("snapStep");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("time");
        QTest::addColumn<double>("snapped");
        QTest::newRow("origin") << 0.05 << 0.1 << 12.0 << 0.0 << 0.0;
        QTest::newRow("left of the origin is 0") << 0.05 << 0.1 << 5.0 << 0.0 << 0.0;
        QTest::newRow("5 s") << 0.05 << 0.1 << 112.0 << 5.0 << 5.0;
        QTest::newRow("rounds up to the nearer step") << 0.05 << 0.1 << 13.9 << 0.095 << 0.1;
        QTest::newRow("rounds down to the nearer step") << 0.05 << 1.0 << 21.0 << 0.45 << 0.0;
        QTest::newRow("half a step goes up") << 0.05 << 1.0 << 22.0 << 0.5 << 1.0;
        // 40 px at 2 s/px are 80 s. That is one and a third steps of 60 s, so it snaps back to 60
        // s.
        QTest::newRow("coarse scale") << 2.0 << 60.0 << 52.0 << 80.0 << 60.0;
        QTest::newRow("fine snap") << 0.001 << 0.01 << 1012.0 << 1.0 << 1.0;
    }
    void timeMapping()
    {
        QFETCH(double, secondsPerPixel);
        QFETCH(double, snapStep);
        QFETCH(double, x);
        QFETCH(double, time);
        QFETCH(double, snapped);
        TimelineEditor editor;
        editor.setScale(secondsPerPixel, 10);
        editor.setSnapStep(snapStep);
        // An absolute tolerance is used because QCOMPARE compares doubles relative to their size,
        // which is of no use when the expected value is 0.
        QVERIFY(qAbs(editor.timeAt(x) - time) < 1e-9);
        QVERIFY(qAbs(editor.snappedTimeAt(x) - snapped) < 1e-9);
        // The way back is checked only for times above 0. Positions left of the origin are clamped
        // to 0 s, so x 5 could not be recovered from its time.
        if (time > 0)
            QVERIFY(qAbs(editor.xForTime(time) - x) < 1e-9);
    }

    void setterLimits()
    {
        TimelineEditor editor;
        QCOMPARE(editor.secondsPerPixel(), 0.05);
        QCOMPARE(editor.zoomPercent(), 100);
        QCOMPARE(editor.playhead(), -1.0);
        // A valid step is set before each bad one, so the 0.1 that follows must come from the bad
        // call falling back to it, not from the value having stayed unchanged.
        for (double bad : {0.0, -1.0}) {
            editor.setSnapStep(0.5);
            editor.setSnapStep(bad);
            QCOMPARE(editor.snapStep(), 0.1);
        }
        // Both arguments are out of range: a scale of 0 is raised to 0.0001 s/px, which keeps
        // divisions by it possible, and a negative minimum length becomes 0.
        editor.setScale(0, -5);
        QCOMPARE(editor.secondsPerPixel(), 0.0001);
        QCOMPARE(editor.minSeconds(), 0.0);
        // Zoom is limited to 50..200 percent, and values outside are moved to the nearer limit
        // instead of being refused.
        editor.setZoomPercent(30);
        QCOMPARE(editor.zoomPercent(), 50);
        editor.setZoomPercent(250);
        QCOMPARE(editor.zoomPercent(), 200);
    }

    void geometry_data()
    {
        QTest::addColumn<int>("track");
        QTest::addColumn<int>("segment");
        QTest::addColumn<QRect>("bar");
        // Bars leave 3 px at each end and are centred in their 36 px lane.
        QTest::newRow("first") << 0 << 0 << QRect(15, 6, 34, 24);
        // 2 s to 4 s lie at x 52 to 92. Taking 3 px off each end leaves a bar that starts at 55
        // and is 34 px wide.
        QTest::newRow("middle") << 0 << 1 << QRect(55, 6, 34, 24);
        QTest::newRow("third lane") << 2 << 0 << QRect(15, 78, 94, 24);
        // 0.2 s are only 4 px, so taking 3 px off both ends would leave a negative width. The bar
        // is kept 2 px wide so that it can still be seen and hit.
        QTest::newRow("too short for its gap") << 1 << 0 << QRect(15, 42, 2, 24);
        QTest::newRow("segment out of range") << 0 << 3 << QRect();
        QTest::newRow("negative segment") << 0 << -1 << QRect();
        QTest::newRow("track out of range") << 3 << 0 << QRect();
    }
    void geometry()
    {
        QFETCH(int, track);
        QFETCH(int, segment);
        QFETCH(QRect, bar);
        TimelineEditor editor;
        // The helper needs its namespace here because the local int named track hides it.
        editor.setPlan(makePlan({threeSegments().tracks.at(0), TimelineTest::track(QStringLiteral("CH2"), {on(0, 0.2)}),
                                 TimelineTest::track(QStringLiteral("CH3"), {on(0, 5)})}));
        QCOMPARE(editor.segmentRect(track, segment), bar);
        // Rows with indexes out of range expect a null rectangle. They stop here, since the checks
        // below are built from the bar's position.
        if (bar.isNull()) {
            QVERIFY(editor.leftHandleRect(track, segment).isNull());
            return;
        }
        // Grab areas: 12 x 24 px centred on the bar's edges.
        const int centreY = bar.top() + 12;
        QCOMPARE(editor.leftHandleRect(track, segment), QRect(bar.left() - 6, centreY - 12, 12, 24));
        // The edge is left() + width(), since QRect::right() is one pixel less for historical
        // reasons and would shift the expected grab area.
        QCOMPARE(editor.rightHandleRect(track, segment), QRect(bar.left() + bar.width() - 6, centreY - 12, 12, 24));
        // Hits reach 1 px beyond the bar.
        QCOMPARE(editor.segmentAt(track, QPoint(bar.left() - 1, centreY)), segment);
        QCOMPARE(editor.segmentAt(track, QPoint(bar.left() - 2, centreY)), -1);
        // The 1 px reach also applies above the bar, not just beside it.
        QCOMPARE(editor.segmentAt(track, bar.topLeft() + QPoint(0, -1)), segment);
    }

    void lanes_data()
    {
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("lane");
        // Integer division in C++ truncates towards zero, so a plain -1 / 36 would give lane 0.
        // This row guards against that.
        QTest::newRow("above") << -1 << -1;
        QTest::newRow("top") << 0 << 0;
        QTest::newRow("last row of lane 0") << Lane - 1 << 0;
        QTest::newRow("lane 1") << Lane << 1;
        QTest::newRow("last lane") << 3 * Lane - 1 << 2;
        QTest::newRow("below the lanes") << 3 * Lane << -1;
    }
    void lanes()
    {
        QFETCH(int, y);
        QFETCH(int, lane);
        TimelineEditor editor;
        editor.setPlan(makePlan({track(QStringLiteral("CH1")), track(QStringLiteral("CH2")), track(QStringLiteral("CH3"))}));
        QCOMPARE(editor.laneAt(y), lane);
    }

    void contentSize()
    {
        TimelineEditor editor;
        editor.setPlan(threeSegments());
        // Shorter than minSeconds: the canvas covers 10 s, 200 px and the margins.
        QCOMPARE(editor.contentWidth(100), 224);
        // The argument is the space available. The result is the larger of that and what the
        // timeline itself needs, so the canvas fills a wide view.
        QCOMPARE(editor.contentWidth(400), 400);
        QCOMPARE(editor.contentHeight(10), Lane);
        QCOMPARE(editor.contentHeight(300), 300);
        editor.setScale(0.05, 0);
        // With no minimum length the plan decides: 6 s are 120 px, plus 12 px of margin on each
        // side.
        QCOMPARE(editor.contentWidth(0), 144); // 6 s
        // A plan far longer than a widget can be stays within the widget size limit.
        Plan longPlan = threeSegments();
        // At the finest scale this end lies about 26 thousand million pixels out, more than a
        // 32-bit int can hold. The width therefore has to be limited before it is converted to
        // int.
        longPlan.tracks[0].segments.last().end = 2592000;
        editor.setPlan(longPlan);
        editor.setScale(0.0001, 0);
        QCOMPARE(editor.contentWidth(0), QWIDGETSIZE_MAX);
    }

    void setPlanKeepsOrClearsTheSelection()
    {
        TimelineEditor editor;
        editor.setPlan(makePlan({track(QStringLiteral("CH1"), {on(0, 1)}), track(QStringLiteral("CH2"), {on(0, 1)})}));
        editor.setSelection(1, 0);
        // The selected segment disappears but its track remains, so the track stays selected. Only
        // the next plan, which lacks track 1, clears both indexes.
        editor.setPlan(makePlan({track(QStringLiteral("CH1")), track(QStringLiteral("CH2"))}));
        QCOMPARE(editor.selectedTrack(), 1); // still a track of the plan
        editor.setPlan(makePlan({track(QStringLiteral("CH1"))}));
        QCOMPARE(editor.selectedTrack(), -1);
        QCOMPARE(editor.selectedSegment(), -1);
    }

    void segmentLabels()
    {
        TimelineEditor editor;
        QCOMPARE(editor.segmentLabel(on(0, 5)), QStringLiteral("通电 · 5.0 s"));
        QCOMPARE(editor.segmentLabel(off(2, 2.26)), QStringLiteral("断电 · 0.3 s"));
        // The first field is the segment's state. A state other than on, here 2, is labelled like
        // off.
        QCOMPARE(editor.segmentLabel({2, 0, 1, {}}), QStringLiteral("断电 · 1.0 s"));
        // The end lies before the start, so the length would be -2 s. The label shows 0.0 s
        // instead of a negative value.
        QCOMPARE(editor.segmentLabel(off(3, 1)), QStringLiteral("断电 · 0.0 s"));
    }

    void clickSelectsWithoutDragging()
    {
        TimelineEditor editor;
        editor.setPlan(threeSegments());
        QSignalSpy selected(&editor, &TimelineEditor::segmentSelected);
        QSignalSpy started(&editor, &TimelineEditor::dragStarted);
        QSignalSpy finished(&editor, &TimelineEditor::dragFinished);
        QSignalSpy changed(&editor, &TimelineEditor::segmentChanged);

        // Moving 2 px across and 1 px down stays below the drag threshold, so the whole gesture
        // must give one selection and none of the drag or change signals.
        press(&editor, QPointF(72, BarCentre));
        dragTo(&editor, QPointF(74, BarCentre + 1)); // 3 px: still a click
        release(&editor, QPointF(74, BarCentre + 1));
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.at(0), QVariantList({0, 1}));
        QCOMPARE(editor.selectedSegment(), 1);
        QCOMPARE(started.size(), 0);
        QCOMPARE(finished.size(), 0);
        QCOMPARE(changed.size(), 0);

        // The checks follow the press without a release, so selection, including clearing it with
        // -1, -1, has to happen on the press itself.
        press(&editor, QPointF(300, BarCentre)); // past the last segment
        QCOMPARE(selected.last(), QVariantList({-1, -1}));
        QCOMPARE(editor.selectedTrack(), -1);
        // This is 40 px of movement, far past the threshold, yet no drag may start because the
        // press was not on a segment.
        dragTo(&editor, QPointF(340, BarCentre));
        QCOMPARE(started.size(), 0);
    }

    // The threshold is 4 px of Manhattan distance, the sum of the horizontal and vertical
    // movement. 3 right and 1 down makes 4 and starts a drag, while 3 right alone does not.
    void dragThreshold_data()
    {
        QTest::addColumn<QPoint>("move");
        QTest::addColumn<bool>("starts");
        QTest::newRow("3 right") << QPoint(3, 0) << false;
        QTest::newRow("3 right, 1 down") << QPoint(3, 1) << true;
        QTest::newRow("2 left, 2 up") << QPoint(-2, -2) << true;
        QTest::newRow("4 down") << QPoint(0, 4) << true;
    }
    void dragThreshold()
    {
        QFETCH(QPoint, move);
        QFETCH(bool, starts);
        TimelineEditor editor;
        editor.setPlan(threeSegments());
        QSignalSpy started(&editor, &TimelineEditor::dragStarted);
        const QPoint pressAt(72, BarCentre);
        press(&editor, pressAt);
        dragTo(&editor, pressAt + move);
        QCOMPARE(started.size(), starts ? 1 : 0);
        if (starts)
            QCOMPARE(started.at(0), QVariantList({0, 1}));
    }

    // Modes are 1 for moving the body, 2 for the left edge and 3 for the right edge; 0 means no
    // drag. Neighbouring segments are resized so that they keep touching the dragged one. No
    // segment may become shorter than one snap step, and this sets the limits in the rows below.
    void drags_data()
    {
        QTest::addColumn<double>("snap");
        QTest::addColumn<QPointF>("pressAt");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QList<double>>("moves"); // pointer times, one move each
        QTest::addColumn<QString>("segments");

        const QPointF middleBody(72, BarCentre);
        const QPointF middleLeft(55, BarCentre);
        const QPointF middleRight(89, BarCentre);
        const QPointF firstLeft(15, BarCentre);
        const QPointF lastRight(129, BarCentre);
        // The segment's start goes to the pointer's time, without regard to where in the bar it
        // was grabbed. The move to 3.2 s (x 76) is needed to pass the drag threshold, because 3.0
        // s lies at x 72, exactly where the button was pressed.
        QTest::newRow("body: start follows the pointer")
            << 0.1 << middleBody << 1 << QList<double>{3.2, 3.0} << QStringLiteral("off[0,3) on[3,5)'warm-up' off[5,6)");
        // The next segment ends at 6 s and must keep 0.1 s, so the 2 s long body can start no
        // later than 6 - 0.1 - 2 = 3.9 s.
        QTest::newRow("body: stops where the next keeps a snap step")
            << 0.1 << middleBody << 1 << QList<double>{9.4} << QStringLiteral("off[0,3.9) on[3.9,5.9)'warm-up' off[5.9,6)");
        // Earlier moves push against the limits on both sides. The outcome must still equal a
        // direct move to 3 s, so clamping may not pile up from move to move.
        QTest::newRow("body: back to the same time gives the same place")
            << 0.1 << middleBody << 1 << QList<double>{9.4, 0.2, 5.0, 3.0}
            << QStringLiteral("off[0,3) on[3,5)'warm-up' off[5,6)");
        QTest::newRow("body: the previous keeps a snap step")
            << 0.1 << middleBody << 1 << QList<double>{0} << QStringLiteral("off[0,0.1) on[0.1,2.1)'warm-up' off[2.1,6)");
        QTest::newRow("left edge snaps")
            << 0.1 << middleLeft << 2 << QList<double>{2.93} << QStringLiteral("off[0,2.9) on[2.9,4)'warm-up' off[4,6)");
        // 3.6 s snaps to 4 s, which would leave the segment with no length. The edge is held one
        // step before the end, at 3 s.
        QTest::newRow("left edge, snap 1 s keeps the segment 1 s long")
            << 1.0 << middleLeft << 2 << QList<double>{3.6} << QStringLiteral("off[0,3) on[3,4)'warm-up' off[4,6)");
        QTest::newRow("right edge")
            << 0.1 << middleRight << 3 << QList<double>{1.0} << QStringLiteral("off[0,2) on[2,2.1)'warm-up' off[2.1,6)");
        // The first segment has no neighbour on its left to take up the change, so its start stays
        // at 0. The moves are refused, but the drag still starts and is reported.
        QTest::newRow("left edge of the first segment stays")
            << 0.1 << firstLeft << 2 << QList<double>{1.4, 0.6} << QStringLiteral("off[0,2) on[2,4)'warm-up' off[4,6)");
        QTest::newRow("right edge of the last segment has no upper limit")
            << 0.1 << lastRight << 3 << QList<double>{19.4} << QStringLiteral("off[0,2) on[2,4)'warm-up' off[4,19.4)");
        QTest::newRow("right edge of the last segment stops a snap step after its start")
            << 0.1 << lastRight << 3 << QList<double>{19.4, 1.9} << QStringLiteral("off[0,2) on[2,4)'warm-up' off[4,4.1)");
    }
    void drags()
    {
        QFETCH(double, snap);
        QFETCH(QPointF, pressAt);
        QFETCH(int, mode);
        QFETCH(QList<double>, moves);
        QFETCH(QString, segments);

        TimelineEditor editor;
        editor.setPlan(threeSegments());
        editor.setSnapStep(snap);
        QSignalSpy started(&editor, &TimelineEditor::dragStarted);
        QSignalSpy changed(&editor, &TimelineEditor::segmentChanged);
        QSignalSpy finished(&editor, &TimelineEditor::dragFinished);

        press(&editor, pressAt);
        QCOMPARE(editor.dragMode(), mode);
        for (double t : moves)
            dragTo(&editor, QPointF(xAt(t), BarCentre + 2));
        // Compared before the release: the plan is updated while dragging, not when the button
        // comes up.
        QCOMPARE(describe(editor.plan().tracks.at(0).segments), segments);
        QCOMPARE(started.size(), 1);
        QCOMPARE(changed.size(), moves.size()); // also for refused moves
        QCOMPARE(finished.size(), 0);

        // Copied before the release so that the finish signal and each change signal can be
        // checked against the same track and segment that the drag started with.
        const QVariantList pressed = started.at(0);
        release(&editor, QPointF(xAt(moves.last()), BarCentre));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0), pressed);
        QCOMPARE(editor.dragMode(), 0);
        for (const QVariantList &args : std::as_const(changed))
            QCOMPARE(args, pressed);
    }

    void doubleClicks_data()
    {
        QTest::addColumn<QPointF>("at");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QVariantList>("arguments");
        QTest::newRow("free part of lane 2") << QPointF(112, 2 * Lane + 10) << "add" << QVariantList{2, 5.0};
        // (113.3 - 12) * 0.05 is 5.065 s. The request carries this raw time, so any snapping is
        // left to the receiver.
        QTest::newRow("unsnapped time") << QPointF(113.3, 2 * Lane + 10) << "add" << QVariantList{2, 5.065};
        QTest::newRow("left of the origin") << QPointF(5, Lane + 2) << "add" << QVariantList{1, 0.0};
        QTest::newRow("on a segment") << QPointF(72, BarCentre) << "edit" << QVariantList{0, 1};
        QTest::newRow("below the lanes") << QPointF(72, 3 * Lane + 2) << "none" << QVariantList{};
    }
    void doubleClicks()
    {
        QFETCH(QPointF, at);
        QFETCH(QString, signal);
        QFETCH(QVariantList, arguments);
        TimelineEditor editor;
        Plan plan = threeSegments();
        plan.tracks << track(QStringLiteral("CH2")) << track(QStringLiteral("CH3"));
        editor.setPlan(plan);
        // One lane more than the plan has tracks, so the row that clicks below the lanes still
        // hits the widget.
        editor.resize(editor.contentWidth(0), 4 * Lane);
        QSignalSpy add(&editor, &TimelineEditor::segmentAddRequested);
        QSignalSpy edit(&editor, &TimelineEditor::segmentEditRequested);
        doubleClick(&editor, at);
        // The second double click uses the right button at the same spot, so the counts below
        // would exceed 1 if it had any effect.
        doubleClick(&editor, at, Qt::RightButton); // never does anything
        QCOMPARE(add.size(), signal == QLatin1String("add") ? 1 : 0);
        QCOMPARE(edit.size(), signal == QLatin1String("edit") ? 1 : 0);
        if (signal == QLatin1String("add")) {
            QCOMPARE(add.at(0).at(0).toInt(), arguments.at(0).toInt());
            QVERIFY(qAbs(add.at(0).at(1).toDouble() - arguments.at(1).toDouble()) < 1e-9);
        } else if (signal == QLatin1String("edit")) {
            QCOMPARE(edit.at(0), arguments);
        }
    }

    void contextMenu_data()
    {
        QTest::addColumn<int>("choice"); // index of the chosen entry, -1 closes the menu
        QTest::addColumn<int>("edits");
        QTest::addColumn<int>("deletes");
        QTest::newRow("adjust") << 0 << 1 << 0;
        QTest::newRow("remove") << 1 << 0 << 1;
        QTest::newRow("closed") << -1 << 0 << 0;
    }
    void contextMenu()
    {
        QFETCH(int, choice);
        QFETCH(int, edits);
        QFETCH(int, deletes);
        TimelineEditor editor;
        editor.setPlan(threeSegments());
        // A different segment from the one pressed is selected, which shows that the menu acts on
        // the segment under the pointer and leaves the selection alone.
        editor.setSelection(0, 0);
        QStringList entries;
        QPoint shownAt;
        // The runner takes the place of showing the menu, which would otherwise wait for a user.
        // It records the entries and position, then returns the chosen action, or null as if the
        // menu had been closed.
        editor.setMenuRunner([&](QMenu &menu, const QPoint &globalPos) -> QAction * {
            for (QAction *action : menu.actions())
                entries << action->text();
            shownAt = globalPos;
            return choice < 0 ? nullptr : menu.actions().at(choice);
        });
        QSignalSpy edit(&editor, &TimelineEditor::segmentEditRequested);
        QSignalSpy remove(&editor, &TimelineEditor::segmentDeleteRequested);
        QSignalSpy selected(&editor, &TimelineEditor::segmentSelected);

        press(&editor, QPointF(72, BarCentre), Qt::RightButton);
        QCOMPARE(entries, QStringList({QStringLiteral("调整片段"), QStringLiteral("移除片段")}));
        QCOMPARE(shownAt, editor.mapToGlobal(QPoint(72, BarCentre)));
        QCOMPARE(edit.size(), edits);
        QCOMPARE(remove.size(), deletes);
        if (edits)
            QCOMPARE(edit.at(0), QVariantList({0, 1}));
        if (deletes)
            QCOMPARE(remove.at(0), QVariantList({0, 1}));
        // A right press never selects.
        QCOMPARE(selected.size(), 0);
        QCOMPARE(editor.selectedSegment(), 0);
    }

    void contextMenuNeedsASegment()
    {
        TimelineEditor editor;
        editor.setPlan(threeSegments());
        int shown = 0;
        editor.setMenuRunner([&](QMenu &, const QPoint &) -> QAction * {
            ++shown;
            return nullptr;
        });
        // Neither press hits a segment: the first is to the right of the last bar, the second
        // below the only lane. The menu must not be shown at all, not even empty.
        press(&editor, QPointF(300, BarCentre), Qt::RightButton);
        press(&editor, QPointF(72, Lane + 10), Qt::RightButton);
        QCOMPARE(shown, 0);
    }

    void disabledEditorIgnoresThePointer()
    {
        TimelineEditor editor;
        editor.setPlan(threeSegments());
        editor.setEnabled(false);
        QSignalSpy selected(&editor, &TimelineEditor::segmentSelected);
        QSignalSpy edit(&editor, &TimelineEditor::segmentEditRequested);
        // The same position selects, and opens the edit request on a double click, when the editor
        // is enabled.
        press(&editor, QPointF(72, BarCentre));
        doubleClick(&editor, QPointF(72, BarCentre));
        QCOMPARE(selected.size(), 0);
        QCOMPARE(edit.size(), 0);
        QCOMPARE(editor.dragMode(), 0);
    }

    void ctrlWheelZooms()
    {
        TimelineEditor editor;
        QSignalSpy zoom(&editor, &TimelineEditor::zoomRequested);
        QList<int> in;
        for (int i = 0; i < 7; ++i) {
            sendWheel(&editor, 120, Qt::ControlModifier);
            in << editor.zoomPercent();
        }
        // Zoom grows by a factor and not by a fixed amount, so the steps widen from 11 to 19
        // points. The seventh notch would pass 200 and stops there.
        QCOMPARE(in, QList<int>({111, 123, 137, 152, 169, 188, 200}));
        editor.setZoomPercent(100);
        QList<int> out;
        for (int i = 0; i < 7; ++i) {
            // With Ctrl and Shift both held, Ctrl wins: the editor zooms and does not scroll.
            sendWheel(&editor, -120, Qt::ControlModifier | Qt::ShiftModifier);
            out << editor.zoomPercent();
        }
        QCOMPARE(out, QList<int>({90, 81, 73, 66, 59, 53, 50}));
        // Seven notches each way, including those that hit a limit. The call to setZoomPercent in
        // between adds nothing, because only the wheel emits the request.
        QCOMPARE(zoom.size(), 14);
        QCOMPARE(zoom.last().at(0).toInt(), 50);

        // The limits are reported again however often the wheel turns.
        editor.setZoomPercent(195);
        bool accepted = false;
        sendWheel(&editor, 120, Qt::ControlModifier, &accepted);
        QVERIFY(accepted);
        QCOMPARE(zoom.last().at(0).toInt(), 200);
        sendWheel(&editor, 120, Qt::ControlModifier);
        QCOMPARE(zoom.last().at(0).toInt(), 200);
        QCOMPARE(zoom.size(), 16);
        // The editor leaves its scale to the owner.
        QCOMPARE(editor.secondsPerPixel(), 0.05);
    }

    void shiftWheelScrolls()
    {
        TimelineEditor editor;
        QSignalSpy scroll(&editor, &TimelineEditor::horizontalScrollRequested);
        QSignalSpy zoom(&editor, &TimelineEditor::zoomRequested);
        bool accepted = false;
        sendWheel(&editor, 120, Qt::ShiftModifier, &accepted);
        QVERIFY(accepted);
        sendWheel(&editor, -240, Qt::ShiftModifier);
        QCOMPARE(scroll.size(), 2);
        // The sign is reversed: a positive wheel delta asks for a negative scroll, towards earlier
        // times. The amount is passed on unchanged.
        QCOMPARE(scroll.at(0).at(0).toInt(), -120);
        QCOMPARE(scroll.at(1).at(0).toInt(), 240);

        // A plain wheel is left to the scroll area around the editor.
        sendWheel(&editor, 120, Qt::NoModifier, &accepted);
        QVERIFY(!accepted);
        QCOMPARE(scroll.size(), 2);
        QCOMPARE(zoom.size(), 0);
    }

    void hover_data()
    {
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<int>("segment");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("body with a note") << QPoint(72, BarCentre) << 1 << int(Qt::SizeAllCursor)
                                          << QStringLiteral("通电 · 2.0 s\nwarm-up");
        QTest::newRow("left edge") << QPoint(57, BarCentre + 8) << 1 << int(Qt::SplitHCursor)
                                   << QStringLiteral("通电 · 2.0 s\nwarm-up");
        QTest::newRow("right edge of an unselected segment") << QPoint(128, BarCentre) << 2 << int(Qt::SplitHCursor)
                                                             << QStringLiteral("断电 · 2.0 s");
        // x 52 is inside the edge grab areas of both neighbours (43..54 and 49..60) but more than
        // 1 px away from either bar. The bar hit comes first, so there is no split cursor here.
        QTest::newRow("gap between bars") << QPoint(52, BarCentre) << -1 << int(Qt::ArrowCursor) << QString();
        QTest::newRow("empty lane part") << QPoint(300, BarCentre) << -1 << int(Qt::ArrowCursor) << QString();
    }
    void hover()
    {
        QFETCH(QPoint, at);
        QFETCH(int, segment);
        QFETCH(int, cursor);
        QFETCH(QString, tooltip);
        TimelineEditor editor;
        editor.setPlan(threeSegments());
        hoverTo(&editor, at);
        QCOMPARE(editor.hoverTrack(), segment >= 0 ? 0 : -1);
        QCOMPARE(editor.hoverSegment(), segment);
        QCOMPARE(int(editor.cursor().shape()), cursor);
        QCOMPARE(editor.toolTip(), tooltip);

        // Leaving the widget has to clear both the hovered segment and the tooltip, or the old
        // text would remain.
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&editor, &leave);
        QCOMPARE(editor.hoverSegment(), -1);
        QCOMPARE(editor.toolTip(), QString());
    }

    void hoverStaysOnTheDraggedSegment()
    {
        TimelineEditor editor;
        editor.setPlan(threeSegments());
        hoverTo(&editor, QPointF(72, BarCentre));
        press(&editor, QPointF(72, BarCentre));
        dragTo(&editor, QPointF(xAt(3.5), BarCentre));
        // The bar cannot follow this far, since the next segment keeps its minimum length. The
        // hover must stay with the dragged segment instead of being looked up again under the
        // pointer.
        dragTo(&editor, QPointF(300, BarCentre)); // the pointer leaves the bar
        QCOMPARE(editor.hoverSegment(), 1);
    }

    // The bar of an on segment [0, 5) at 0.05 s/px covers x 15..108: its
    // outline on the outer columns, a 2 px strip on the left, fill inside.
    void barSpansItsPixels_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void barSpansItsPixels()
    {
        QFETCH(bool, dark);
        const ThemeTokens &tokens = ThemeTokens::instance();
        TimelineEditor editor;
        editor.setDark(dark);
        editor.setPlan(makePlan({track(QStringLiteral("CH1"), {on(0, 5)}), track(QStringLiteral("CH2"), {off(0, 5)})}));
        editor.resize(300, 2 * Lane);
        const QImage image = renderOpaque(editor);

        QCOMPARE_COLOR(image, 14, BarCentre, tokens.surface(dark));
        QCOMPARE_OUTLINE(image, 15, BarCentre, tokens.onBorder(dark));
        QCOMPARE_COLOR(image, 16, BarCentre, tokens.onBorder(dark)); // the strip
        QCOMPARE_COLOR(image, 17, BarCentre, tokens.onFill(dark));
        QCOMPARE_COLOR(image, 60, 8, tokens.onFill(dark));
        QCOMPARE_COLOR(image, 106, BarCentre, tokens.onFill(dark));
        QCOMPARE_OUTLINE(image, 108, BarCentre, tokens.onBorder(dark));
        QCOMPARE_COLOR(image, 109, BarCentre, tokens.surface(dark));
        QCOMPARE_COLOR(image, 60, 6, tokens.onBorder(dark));  // top row
        QCOMPARE_COLOR(image, 60, 29, tokens.onBorder(dark)); // bottom row
        QCOMPARE_COLOR(image, 60, 30, tokens.surface(dark));

        // The second lane is sunken and each lane ends in a border line.
        QCOMPARE_COLOR(image, 200, Lane + 10, tokens.surfaceSunken(dark));
        QCOMPARE_COLOR(image, 200, Lane - 1, tokens.border(dark));
        // The off bar's outline is dashed: its top row alternates.
        int dashes = 0;
        // Counts matching pixels in 40 columns. A solid line would give about 40 and a missing one
        // 0, so the range 12..28 accepts a dashed line without fixing where its dashes begin.
        for (int x = 40; x < 80; ++x)
            dashes += sameColor(image.pixelColor(x, Lane + 6), tokens.offBorder(dark), 12) ? 1 : 0;
        QVERIFY2(dashes >= 12 && dashes <= 28, QByteArray::number(dashes));
        // Grid lines every 5 s (100 px) from the origin, under the bars.
        QCOMPARE_COLOR(image, 12, 2, tokens.gridMinor(dark));
        QCOMPARE_COLOR(image, 212, 2, tokens.gridMinor(dark));
        // The neighbouring column is plain background, so the grid line is sharp and does not
        // spread to its left.
        QCOMPARE_COLOR(image, 211, 2, tokens.surface(dark));
    }

    void selectionAndPlayhead()
    {
        const ThemeTokens &tokens = ThemeTokens::instance();
        TimelineEditor editor;
        editor.setPlan(makePlan({track(QStringLiteral("CH1"), {on(0, 5)})}));
        editor.resize(300, Lane);
        // A first render without selection or playhead shows that the probed pixels are plain
        // background, so the colours found later are due to the two setters.
        QImage image = renderOpaque(editor);
        QCOMPARE_COLOR(image, 60, 4, tokens.surface(false));
        QCOMPARE_COLOR(image, 165, 10, tokens.surface(false));

        editor.setSelection(0, 0);
        editor.setPlayhead(7.65); // x 165
        image = renderOpaque(editor);
        // The 2 px outline 2 px above the bar, and the handles on its edges.
        QCOMPARE_COLOR(image, 60, 4, tokens.accent(false));
        // Without a handle this column would show the bar's own outline, so the accent colour at y
        // 14 shows that the handle is painted over the bar.
        QCOMPARE_COLOR(image, 15, 14, tokens.accent(false));
        QCOMPARE_COLOR(image, 108, 14, tokens.accent(false));
        QCOMPARE_COLOR(image, 165, 10, tokens.playhead(false));

        // A negative time means no playhead, so the line has to disappear again.
        editor.setPlayhead(-1);
        image = renderOpaque(editor);
        QCOMPARE_COLOR(image, 165, 10, tokens.surface(false));
    }

    // The empty card sits in the space below the lanes when that is 144 px
    // high or more, else in the middle of the editor.
    void emptyCard_data()
    {
        QTest::addColumn<int>("tracks");
        QTest::addColumn<QRect>("card");
        // The lanes take 72 of the 400 px. The 128 px high card is centred in the remaining 328:
        // 72 + (328 - 128) / 2 = 172.
        QTest::newRow("below two lanes") << 2 << QRect(90, 172, 420, 128);
        // Eight lanes take 288 px and leave 112, less than the 144 needed, so the card is centred
        // in the full height at (400 - 128) / 2 = 136 and overlaps the lanes.
        QTest::newRow("eight lanes leave too little") << 8 << QRect(90, 136, 420, 128);
    }
    void emptyCard()
    {
        QFETCH(int, tracks);
        QFETCH(QRect, card);
        const ThemeTokens &tokens = ThemeTokens::instance();
        TimelineEditor editor;
        Plan plan;
        for (int i = 1; i <= tracks; ++i)
            plan.tracks << track(QStringLiteral("CH%1").arg(i));
        editor.setPlan(plan);
        editor.setScale(100, 0); // no grid line after the one at 0
        editor.resize(600, 400);
        const QImage image = renderOpaque(editor);

        // Everything drawn besides lanes and grid lines is the card and its texts.
        QRect drawn;
        // Collects the bounding box of all pixels that differ from the lane, border and grid
        // colours. Columns start at 14 to skip the grid line at the origin, x 12, and its
        // surroundings.
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 14; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (!sameColor(c, tokens.surface(false), 2) && !sameColor(c, tokens.surfaceSunken(false), 2)
                    && !sameColor(c, tokens.border(false), 2) && !sameColor(c, tokens.gridMinor(false), 2))
                    drawn |= QRect(x, y, 1, 1);
            }
        }
        // QRect::contains returns false for a null rectangle, so the test also fails if no card
        // was drawn at all.
        QVERIFY2(card.contains(drawn), qPrintable(QStringLiteral("drawn %1,%2 %3x%4")
                                                      .arg(drawn.x()).arg(drawn.y()).arg(drawn.width()).arg(drawn.height())));
        // The dashed outline runs along the card's top row.
        int outline = 0;
        // The scan above ignores the border colour, so the outline needs its own check. Of 395
        // columns, between 150 and 300 must match, which rules out both a solid line and a missing
        // one.
        for (int x = card.left() + 12; x < card.right() - 12; ++x)
            outline += sameColor(image.pixelColor(x, card.top()), tokens.border(false), 30) ? 1 : 0;
        QVERIFY2(outline > 150 && outline < 300, QByteArray::number(outline));
    }

    void noTracksShowsOnlyTheHint()
    {
        const ThemeTokens &tokens = ThemeTokens::instance();
        // No plan is set, so the editor has no tracks. The probed points are where the origin's
        // grid line and the first lane's border would otherwise be.
        TimelineEditor editor;
        editor.resize(600, 200);
        const QImage image = renderOpaque(editor);
        // No grid line at the origin, no lanes.
        for (int y : {2, 35, 100})
            QCOMPARE_COLOR(image, 12, y, tokens.surface(false));
        QCOMPARE_COLOR(image, 300, Lane - 1, tokens.surface(false));
    }
};

// Expands to a main function that creates the application object the widgets need. The moc include
// after it is required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestTimelineEditor)
#include "tst_timelineeditor.moc"
