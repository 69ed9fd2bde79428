/*
 * Checks a time ruler widget from outside, through its getters, the signal it sends when scrubbed
 * and the pixels it paints. Mouse tests feed positions in and read seconds back from a signal spy,
 * while paint tests set scroll, scale or playhead first, render to an image and probe chosen rows
 * and columns. Both rest on one mapping, in which time 0 lies 12 px from the left edge and the
 * scroll offset is subtracted. Expected colours come from the shared theme tokens, so a changed
 * palette needs no edits here.
 */
#include "PaintProbe.h"
#include "ThemeTokens.h"
#include "TimeRuler.h"
#include "TimelineWidgetTest.h"

#include <QSignalSpy>
#include <QTest>

using namespace TimelineWidgetTest;

namespace {

// Columns of a row that hold the colour.
QList<int> columnsOf(const QImage &image, int y, const QColor &color)
{
    // Filled from left to right, so the result is ascending and can be compared directly with a
    // list of expected columns.
    QList<int> columns;
    for (int x = 0; x < image.width(); ++x) {
        if (sameColor(image.pixelColor(x, y), color))
            columns << x;
    }
    return columns;
}

// Pixels of an area that are neither the background nor the border colour.
int inkIn(const QImage &image, const QRect &area)
{
    // Reads the light palette only, so an image of a dark ruler would count nearly everything as
    // ink.
    const ThemeTokens &tokens = ThemeTokens::instance();
    int ink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The tolerance of 2 keeps tiny colour deviations from counting. Leaving out the
            // border colour means that tick lines add nothing, so what remains is label text.
            if (!sameColor(c, tokens.surfaceSunken(false), 2) && !sameColor(c, tokens.border(false), 2))
                ++ink;
        }
    }
    return ink;
}

} // namespace

// Each test function builds its own ruler, so no scroll, scale or playhead carries over from one
// test or data row to the next.
class TestTimeRuler : public QObject
{
    Q_OBJECT

private slots:
    void shape()
    {
        TimeRuler ruler;
        QCOMPARE(ruler.sizeHint(), QSize(400, 24));
        QCOMPARE(ruler.minimumHeight(), 24);
        QCOMPARE(ruler.maximumHeight(), 24);
        QCOMPARE(ruler.cursor().shape(), Qt::PointingHandCursor);
        // A scale of 0 would put every pixel at the same time and make time-to-pixel division
        // impossible, so the setter has to raise it to the smallest allowed value.
        ruler.setSecondsPerPixel(0);
        QCOMPARE(ruler.secondsPerPixel(), 0.0001);
        ruler.setMinSeconds(-3);
        QCOMPARE(ruler.minSeconds(), 0.0);
    }

    void scrub_data()
    {
        QTest::addColumn<int>("scroll");
        QTest::addColumn<double>("secondsPerPixel");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("movedSeconds"); // 20 px further right
        // Seconds are (x + scroll - 12) * secondsPerPixel, held at 0 or above. Here 10 - 12 gives
        // -2 px and so 0, and 20 px further right 18 * 0.05 gives 0.9.
        QTest::newRow("left of the origin is 0") << 0 << 0.05 << 10.0 << 0.0 << 0.9;
        QTest::newRow("5 s") << 0 << 0.05 << 112.0 << 5.0 << 6.0;
        QTest::newRow("unsnapped") << 0 << 0.05 << 12.5 << 0.025 << 1.025;
        QTest::newRow("scrolled") << 200 << 0.05 << 12.0 << 10.0 << 11.0;
        // 62 + 50 - 12 is 100 px, at 2 s each 200 s; the 20 px move adds 40 s.
        QTest::newRow("scrolled, coarse") << 50 << 2.0 << 62.0 << 200.0 << 240.0;
    }
    void scrub()
    {
        QFETCH(int, scroll);
        QFETCH(double, secondsPerPixel);
        QFETCH(double, x);
        QFETCH(double, seconds);
        QFETCH(double, movedSeconds);
        TimeRuler ruler;
        ruler.resize(800, 24);
        ruler.setScrollOffset(scroll);
        ruler.setSecondsPerPixel(secondsPerPixel);
        QSignalSpy scrub(&ruler, &TimeRuler::scrubRequested);

        press(&ruler, QPointF(x, 10));
        QCOMPARE(scrub.size(), 1);
        // An absolute tolerance also works for the row that expects 0, where a relative one would
        // demand an exact match.
        QVERIFY(qAbs(scrub.at(0).at(0).toDouble() - seconds) < 1e-9);
        // Each move with the button held asks again, also outside the ruler.
        dragTo(&ruler, QPointF(x + 20, 30));
        QCOMPARE(scrub.size(), 2);
        QVERIFY(qAbs(scrub.at(1).at(0).toDouble() - movedSeconds) < 1e-9);
        release(&ruler, QPointF(x + 20, 30));
        hoverTo(&ruler, QPointF(x, 10));
        press(&ruler, QPointF(x, 10), Qt::RightButton);
        // Still 2, so the release, the move without a button and the right press all asked for
        // nothing.
        QCOMPARE(scrub.size(), 2);
    }

    void scrubCanBeSwitchedOff()
    {
        TimeRuler ruler;
        ruler.resize(800, 24);
        QSignalSpy scrub(&ruler, &TimeRuler::scrubRequested);
        ruler.setScrubEnabled(false);
        QCOMPARE(ruler.cursor().shape(), Qt::ArrowCursor);
        press(&ruler, QPointF(100, 10));
        dragTo(&ruler, QPointF(150, 10));
        QCOMPARE(scrub.size(), 0);
        ruler.setScrubEnabled(true);
        QCOMPARE(ruler.cursor().shape(), Qt::PointingHandCursor);
        // The count goes from 0 to 1, so the press and drag made while scrubbing was off are not
        // delivered late.
        press(&ruler, QPointF(100, 10));
        QCOMPARE(scrub.size(), 1);
    }

    // At 0.05 s/px a tick every 5 s, 100 px apart from x 12; scrolled, the
    // ticks move left with the editor; at 0.03 s/px every 2 s (66.7 px).
    void ticks_data()
    {
        QTest::addColumn<int>("scroll");
        QTest::addColumn<double>("secondsPerPixel");
        QTest::addColumn<QList<int>>("columns");
        QTest::newRow("unscrolled") << 0 << 0.05 << QList<int>{12, 112, 212, 312, 412, 512, 612, 712};
        // Time 0 is at 12 - 130 = -118, out of view, so the first visible tick is 10 s at -118 +
        // 200 = 82.
        QTest::newRow("scrolled") << 130 << 0.05 << QList<int>{82, 182, 282, 382, 482, 582, 682, 782};
        // Tick positions are rounded to whole pixels: 12 + 66.67 gives 79 and 12 + 133.33 gives
        // 145, so the gaps alternate between 66 and 67 px.
        QTest::newRow("2 s steps") << 0 << 0.03
                                   << QList<int>{12, 79, 145, 212, 279, 345, 412, 479, 545, 612, 679, 745};
    }
    void ticks()
    {
        QFETCH(int, scroll);
        QFETCH(double, secondsPerPixel);
        QFETCH(QList<int>, columns);
        const ThemeTokens &tokens = ThemeTokens::instance();
        TimeRuler ruler;
        ruler.resize(800, 24);
        ruler.setScrollOffset(scroll);
        ruler.setSecondsPerPixel(secondsPerPixel);
        const QImage image = renderOpaque(ruler);
        // Row 20 lies below the labels and above the bottom line, so only ticks show the border
        // colour there. The exact match also requires each tick to be one column wide.
        QCOMPARE(columnsOf(image, 20, tokens.border(false)), columns);
        // The bottom row is one border line.
        QCOMPARE(columnsOf(image, 23, tokens.border(false)).size(), 800);
        // A label sits over each tick, nothing between them.
        for (int x : columns) {
            // Ticks within 40 px of either end are skipped, so the test says nothing about how
            // labels are placed at the edges.
            if (x >= 40 && x <= 760)
                QVERIFY2(inkIn(image, QRect(x - 12, 2, 25, 15)) > 10, QByteArray::number(x));
        }
        // Starts 15 px after one tick and stops 15 px before the next, for example columns 127 to
        // 196 between ticks 112 and 212.
        QCOMPARE(inkIn(image, QRect(columns.at(1) + 15, 0, columns.at(2) - columns.at(1) - 30, 17)), 0);
    }

    void playhead()
    {
        const ThemeTokens &tokens = ThemeTokens::instance();
        TimeRuler ruler;
        ruler.resize(800, 24);
        ruler.setPlayhead(6.5); // x 142, between two labels
        QImage image = renderOpaque(ruler);
        QVERIFY(sameColor(image.pixelColor(142, 1), tokens.playheadMarker(false)));
        // Three pixels left of the line, the top row still has the marker colour, so the marker
        // must be wider than the line below it.
        QVERIFY(sameColor(image.pixelColor(139, 1), tokens.playheadMarker(false)));
        QVERIFY(sameColor(image.pixelColor(142, 12), tokens.playhead(false)));
        QVERIFY(sameColor(image.pixelColor(142, 22), tokens.playhead(false)));

        ruler.setScrollOffset(100); // the same time moves 100 px left
        image = renderOpaque(ruler);
        QVERIFY(sameColor(image.pixelColor(42, 12), tokens.playhead(false)));
        // The old column must be background again, which shows that the line moved and was not
        // drawn twice.
        QVERIFY(sameColor(image.pixelColor(142, 12), tokens.surfaceSunken(false)));

        ruler.setPlayhead(-1);
        image = renderOpaque(ruler);
        QVERIFY(sameColor(image.pixelColor(42, 12), tokens.surfaceSunken(false)));
        QVERIFY(sameColor(image.pixelColor(42, 1), tokens.surfaceSunken(false)));
    }

    void darkPalette()
    {
        const ThemeTokens &tokens = ThemeTokens::instance();
        TimeRuler ruler;
        ruler.resize(400, 24);
        ruler.setDark(true);
        const QImage image = renderOpaque(ruler);
        QVERIFY(sameColor(image.pixelColor(60, 10), tokens.surfaceSunken(true)));
        // Column 112 is the 5 s tick at the default scale, while column 60 above lies between
        // ticks and shows plain background.
        QVERIFY(sameColor(image.pixelColor(112, 20), tokens.border(true)));
    }

    void sameScrollRepaintsOnce()
    {
        TimeRuler ruler;
        ruler.resize(400, 24);
        ruler.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ruler));
        // Attached only once the window is exposed, so that the paints of first showing it stay
        // out of the count.
        PaintCounter counter(&ruler);
        ruler.setScrollOffset(40);
        QTRY_COMPARE(counter.paints, 1);
        ruler.setScrollOffset(40);
        // A repaint is only queued by an update request, so pending events must run before an
        // unchanged count proves anything.
        QCoreApplication::processEvents();
        QCOMPARE(counter.paints, 1);
    }
};

// The moc include has to follow because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_MAIN(TestTimeRuler)
#include "tst_timeruler.moc"
