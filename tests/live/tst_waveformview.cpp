/*
 * Checks a waveform widget by asking for its figures (visible statistics, scale, pan, formatted
 * text), by sending it mouse and wheel events, and by rendering it into an image and reading
 * pixels. Many tests use a 600x300 view, where a division is 50 px in both directions and the
 * window at 1 s/div is 13 s, so seconds and units turn into pixels by a factor of 50. The view as
 * a whole shows either raw samples or aggregated points, and the last data call picks which, so
 * the order of setChannelSamples() and setChannelPoints() matters.
 */
#include "PaintProbe.h"
#include "ThemeTokens.h"
#include "WaveformView.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

namespace {

// A constant series of n raw samples.
QList<double> flat(qsizetype n, double value)
{
    // The parentheses select the count-and-value constructor; braces would select the
    // initializer-list one.
    return QList<double>(n, value);
}

// n values 0, 1, 2, ... and, with a step, their times 0, step, 2 step, ...
QList<double> ramp(qsizetype n, double scale = 1.0)
{
    // With scale 1 a value equals its index, so the minimum and maximum of the visible statistics
    // reveal the first and last index shown.
    QList<double> values;
    values.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        values.append(i * scale);
    return values;
}

// A view of the given size that draws only what the test looks at: no labels,
// legend or caption, light palette, 1 unit per division from a fixed span.
void plainView(WaveformView &view, int w, int h)
{
    view.resize(w, h);
    // isInk() compares with the light palette by default; on a dark view it would take the whole
    // surface for ink.
    view.setDark(false);
    view.setLegendVisible(false);
    view.setTimeBaseLabelVisible(false);
    view.setNiceScale(false);
}

QImage render(WaveformView &view)
{
    QImage image(view.size(), QImage::Format_RGB32);
    // Empty render flags leave out the window background and child widgets. The image starts
    // uninitialized, so the view's own painting has to cover the whole surface.
    view.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// Pixels that are neither the surface nor a grid line.
bool isInk(const QImage &image, int x, int y, bool dark = false)
{
    // Colours are compared exactly, so antialiased pixels, which blend trace and background, count
    // as ink too.
    const ThemeTokens &tokens = ThemeTokens::instance();
    const QRgb pixel = image.pixel(x, y);
    return pixel != tokens.waveSurface(dark).rgb() && pixel != tokens.gridMajor(dark).rgb()
        && pixel != tokens.gridMinor(dark).rgb();
}

// Rows in which the column x holds ink, as a list.
QList<int> inkRows(const QImage &image, int x)
{
    // Rows run from the top down, so the first entry belongs to the highest value drawn in the
    // column and the last to the lowest.
    QList<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        if (isInk(image, x, y))
            rows.append(y);
    }
    return rows;
}

void sendMouse(QWidget *view, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    // The button argument names the button that caused the event, which for a move is none;
    // buttons holds those still pressed. sendEvent() delivers synchronously, so callers can check
    // the view straight afterwards.
    QMouseEvent event(type, QPointF(at), view->mapToGlobal(QPointF(at)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(view, &event);
}

// Drags horizontally by dx pixels; a positive dx moves the view back to older data. At 50 px per
// division, 100 px at 2 s/div is a pan of 4 s. The events go straight to the view, so dx may
// exceed its width.
void drag(WaveformView &view, int dx)
{
    sendMouse(&view, QEvent::MouseButtonPress, QPoint(300, 100), Qt::LeftButton);
    sendMouse(&view, QEvent::MouseMove, QPoint(300 + dx, 100), Qt::LeftButton);
    sendMouse(&view, QEvent::MouseButtonRelease, QPoint(300 + dx, 100), Qt::NoButton);
}

void wheel(WaveformView &view, QPoint angle)
{
    // Angles are in eighths of a degree, 120 being one notch of a common wheel; a positive y turns
    // it away from the user.
    QWheelEvent event(QPointF(10, 10), view.mapToGlobal(QPointF(10, 10)), QPoint(), angle,
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &event);
}

} // namespace

class TestWaveformView : public QObject
{
    Q_OBJECT

private slots:
    void geometry_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("rowCount");
        QTest::addColumn<double>("pixelsPerDivision");
        QTest::addColumn<double>("window");
        // Rows are height / 50 rounded down, and the window is width / 50 rounded down plus one,
        // in divisions: 300 / 50 = 6 rows and 600 / 50 + 1 = 13 s at 1 s/div.
        QTest::newRow("600x300") << QSize(600, 300) << 6 << 50.0 << 13.0;
        QTest::newRow("1200x400") << QSize(1200, 400) << 8 << 50.0 << 25.0;
        // 170 px hold 3 rows, which stretch to 56.7 px to fill the height. The window still counts
        // columns of 50 px: 620 / 50 gives 12, plus one is 13.
        QTest::newRow("rows stretch: 620x170") << QSize(620, 170) << 3 << 170.0 / 3 << 13.0;
        QTest::newRow("narrower than a division") << QSize(49, 140) << 2 << 70.0 << 1.0;
    }
    void geometry()
    {
        QFETCH(QSize, size);
        QFETCH(int, rowCount);
        QFETCH(double, pixelsPerDivision);
        QFETCH(double, window);
        WaveformView view(QStringLiteral("V"));
        view.resize(size);
        QCOMPARE(view.pixelsPerDivision(), pixelsPerDivision);
        QCOMPARE(view.windowSeconds(), window);
        // A fixed span is spread over exactly the rows.
        view.setFixedSpan(12.0);
        QCOMPARE(view.unitsPerDivision(), 12.0 / rowCount);
    }

    void defaults()
    {
        WaveformView view(QStringLiteral("A"));
        QCOMPARE(view.minimumHeight(), 140);
        QVERIFY(view.hasMouseTracking());
        QVERIFY(view.isAutoRange());
        QVERIFY(!view.hasData());
        QCOMPARE(view.secondsPerDivision(), 1.0);
        QCOMPARE(view.traceColor(5), ThemeTokens::instance().trace(5, true));
    }

    void timeBase_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<QString>("action");
        QTest::addColumn<double>("expected");
        QTest::addColumn<bool>("emitted");
        QTest::newRow("set 0 clamps up") << 1.0 << "set 0" << 0.01 << true;
        // NaN must not get through the clamp; it ends at the lower limit.
        QTest::newRow("set NaN") << 1.0 << "set nan" << 0.01 << true;
        QTest::newRow("set huge clamps down") << 1.0 << "set 1e9" << 864000.0 << true;
        QTest::newRow("set same") << 2.0 << "set 2" << 2.0 << false;
        // At a limit the halved or doubled value clamps back to the current one, so nothing has
        // changed and no signal is sent.
        QTest::newRow("wheel away at floor") << 0.01 << "wheel away" << 0.01 << false;
        QTest::newRow("wheel towards at ceiling") << 864000.0 << "wheel towards" << 864000.0 << false;
        QTest::newRow("wheel away halves") << 1.0 << "wheel away" << 0.5 << true;
        QTest::newRow("wheel towards doubles") << 1.0 << "wheel towards" << 2.0 << true;
        // A sideways turn has a vertical angle of 0 and takes the doubling side, as a turn towards
        // the user does.
        QTest::newRow("horizontal wheel doubles") << 1.0 << "wheel sideways" << 2.0 << true;
        QTest::newRow("double-click at 1 s") << 1.0 << "double-click" << 1.0 << false;
        QTest::newRow("double-click resets") << 5.0 << "double-click" << 1.0 << true;
    }
    void timeBase()
    {
        QFETCH(double, start);
        QFETCH(QString, action);
        QFETCH(double, expected);
        QFETCH(bool, emitted);
        WaveformView view(QStringLiteral("V"));
        view.resize(600, 300);
        view.setTimeBase(start);
        // The spy is attached after the start value is set, so it counts just the signals of the
        // action under test.
        QSignalSpy changed(&view, &WaveformView::timeBaseChanged);
        if (action.startsWith(QLatin1String("set ")))
            view.setTimeBase(action.mid(4) == QLatin1String("nan") ? std::nan("") : action.mid(4).toDouble());
        else if (action == QLatin1String("wheel away"))
            wheel(view, QPoint(0, 120));
        else if (action == QLatin1String("wheel towards"))
            wheel(view, QPoint(0, -120));
        else if (action == QLatin1String("wheel sideways"))
            wheel(view, QPoint(120, 0));
        else
            QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(view.secondsPerDivision(), expected);
        QCOMPARE(changed.size(), emitted ? 1 : 0);
        if (emitted)
            QCOMPARE(changed.first().first().toDouble(), expected);
    }

    void rawRangeWithoutTimestamps_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("timeCount");
        QTest::addColumn<double>("pan");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        // 600 px at 1 s/div: a 13 s window is 650 samples at 0.02 s.
        QTest::newRow("100 samples all visible") << 100 << 0 << 0.0 << 0 << 99;
        QTest::newRow("600 samples all visible") << 600 << 0 << 0.0 << 0 << 599;
        // The window reaches 650 intervals back from index 999, to 349, and one older sample is
        // included: 348 to 999 makes 652.
        QTest::newRow("1000 samples: newest 652") << 1000 << 0 << 0.0 << 348 << 999;
        QTest::newRow("times of another length are ignored") << 100 << 99 << 0.0 << 0 << 99;
        // One second is 50 samples, so both ends move back by 50.
        QTest::newRow("panned 1 s back") << 1000 << 0 << 1.0 << 298 << 949;
        // 5 s is 250 samples, more than the 100 present, so both ends stop at index 0 and one
        // sample remains.
        QTest::newRow("panned past the start keeps one sample") << 100 << 0 << 5.0 << 0 << 0;
    }
    void rawRangeWithoutTimestamps()
    {
        QFETCH(int, count);
        QFETCH(int, timeCount);
        QFETCH(double, pan);
        QFETCH(int, first);
        QFETCH(int, last);
        WaveformView view(QStringLiteral("V"));
        view.resize(600, 300);
        view.setSampleInterval(0.02);
        // The time span of slot 0 bounds the pan; a long slot 0 lets slot 1 be panned past its start.
        view.setChannelSamples(0, flat(100000, 0.0), {});
        view.setChannelSamples(1, ramp(count), ramp(timeCount, 0.02));
        // At 1 s/div a division of 50 px is one second, so the pan in seconds times 50 is the drag
        // in pixels.
        drag(view, int(std::lround(pan * 50)));
        QCOMPARE(view.panSeconds(), pan);
        const WaveformStats stats = view.visibleStats(1);
        QCOMPARE(stats.count, last - first + 1);
        QCOMPARE(stats.min, double(first));
        QCOMPARE(stats.max, double(last));
    }

    void rawRangeWithTimestamps()
    {
        WaveformView view(QStringLiteral("V"));
        view.resize(600, 300);
        // Values equal their index; samples every 0.125 s from 0 to 124.875 s.
        view.setChannelSamples(0, ramp(1000), ramp(1000, 0.125));
        // A 13 s window ending at the newest sample: 111.875 .. 124.875 s, both ends in.
        WaveformStats stats = view.visibleStats(0);
        // 13 s / 0.125 s = 104 intervals, and with both ends in that is 105 samples, starting at
        // index 111.875 / 0.125 = 895.
        QCOMPARE(stats.count, 105);
        QCOMPARE(stats.min, 895.0);
        QCOMPARE(stats.max, 999.0);

        // Dragging 100 px right at 2 s/div moves the 26 s window 4 s back: 94.875 .. 120.875 s.
        view.setTimeBase(2.0);
        drag(view, 100);
        QCOMPARE(view.panSeconds(), 4.0);
        stats = view.visibleStats(0);
        QCOMPARE(stats.min, 759.0);
        QCOMPARE(stats.max, 967.0);
        // The indices 759 to 967 are 209 consecutive values, so their sum is the mean of both ends
        // times 209.
        QCOMPARE(stats.sum, (759.0 + 967.0) / 2 * 209);

        // Slot 1 spans 2.5 s, measured against its own newest sample: panned
        // 4 s back, its window lies wholly before its first sample.
        view.setChannelSamples(1, flat(21, 3.0), ramp(21, 0.125));
        stats = view.visibleStats(1);
        // An empty range reports zeros, so callers need no special case for a minimum or maximum
        // of nothing.
        QCOMPARE(stats.count, 0);
        QCOMPARE(stats.max, 0.0);
        // Without timestamps the same slot keeps its oldest sample.
        view.setChannelSamples(1, flat(21, 3.0), {});
        view.setSampleInterval(0.1);
        stats = view.visibleStats(1);
        QCOMPARE(stats.count, 1);
        QCOMPARE(stats.max, 3.0);
    }

    // A window that falls into a gap of the data shows the one sample just older than it.
    void windowInAGapKeepsTheOlderSample()
    {
        WaveformView view(QStringLiteral("V"));
        view.resize(600, 300);
        view.setChannelSamples(0, {1.0, 2.0, 3.0}, {0.0, 1.0, 100.0});
        drag(view, 2500);   // 50 s back: the window 37 .. 50 s holds no sample
        QCOMPARE(view.panSeconds(), 50.0);
        const WaveformStats stats = view.visibleStats(0);
        // The sample at 1 s, value 2, is the newest one before the window. This differs from a
        // window lying before the first sample, which reports count 0.
        QCOMPARE(stats.count, 1);
        QCOMPARE(stats.max, 2.0);
    }

    void dragIsBoundedBySlotZero()
    {
        WaveformView view(QStringLiteral("V"));
        view.resize(600, 300);
        view.setChannelSamples(0, flat(101, 1.0), {});   // 2 s at 0.02 s
        // 1000 px would be 20 s, but 101 samples span 100 intervals of 0.02 s, so the pan stops at
        // 2 s.
        drag(view, 1000);
        QCOMPARE(view.panSeconds(), 2.0);
        // Dragging left cannot go past the newest data: the pan stops at 0.
        drag(view, -5000);
        QCOMPARE(view.panSeconds(), 0.0);
        // A right-button drag and a move without a button leave the pan alone.
        QTest::mousePress(&view, Qt::RightButton, {}, QPoint(10, 10));
        sendMouse(&view, QEvent::MouseMove, QPoint(200, 10), Qt::RightButton);
        sendMouse(&view, QEvent::MouseMove, QPoint(300, 10), Qt::NoButton);
        QCOMPARE(view.panSeconds(), 0.0);

        drag(view, 50);
        QCOMPARE(view.panSeconds(), 1.0);
        // New data keep the pan; a double-click and setSingleSeries reset it.
        view.setChannelSamples(0, flat(201, 1.0), {});
        QCOMPARE(view.panSeconds(), 1.0);
        QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(view.panSeconds(), 0.0);
        drag(view, 50);
        view.setSingleSeries(flat(10, 1.0), {});
        QCOMPARE(view.panSeconds(), 0.0);
    }

    void windowMode()
    {
        WaveformView view(QStringLiteral("V"));
        view.resize(600, 300);
        view.setSampleInterval(0.1);
        view.setChannelSamples(0, ramp(100), {});
        view.setWindowSeconds(2.0);
        // The last 2 s at 0.1 s: indices 79 .. 99, whatever the time base.
        view.setTimeBase(100.0);
        QCOMPARE(view.visibleStats(0).min, 79.0);
        QCOMPARE(view.visibleStats(0).count, 21);
        view.setChannelSamples(0, ramp(100), ramp(100, 0.5));
        // With timestamps 0.5 s apart the newest sample is at 49.5 s, so 2 s reach back to 47.5 s,
        // index 95. The times take precedence over the 0.1 s sample interval.
        QCOMPARE(view.visibleStats(0).min, 95.0);
        // Back to time-base mode: the whole 100 s fits 13 divisions of 100 s.
        view.setWindowSeconds(0.0);
        QCOMPARE(view.visibleStats(0).count, 100);
    }

    void aggregatedStatsOverPannedWindow()
    {
        WaveformView view(QStringLiteral("A"));
        view.resize(600, 300);
        QList<AggPoint> points;
        // Each point stands for two samples with mean t: minimum and maximum lie 0.5 to either
        // side and the sum is 2 * t.
        for (int t = 0; t < 100; ++t)
            points.append(AggPoint{double(t), t - 0.5, t + 0.5, 2.0 * t, 2});
        view.setChannelSamples(0, flat(5, 9.0), {});
        view.setChannelPoints(0, points);
        // 13 s ending at t 99: points 86 .. 99.
        WaveformStats stats = view.visibleStats(0);
        // The count adds up the samples behind the points, not the points: 14 points of 2 samples
        // make 28.
        QCOMPARE(stats.count, 28);
        QCOMPARE(stats.min, 85.5);
        QCOMPARE(stats.max, 99.5);
        // 10 s back (drag bounded by the 99 s span of the points): 76 .. 89.
        drag(view, 500);
        QCOMPARE(view.panSeconds(), 10.0);
        stats = view.visibleStats(0);
        QCOMPARE(stats.count, 28);
        QCOMPARE(stats.min, 75.5);
        QCOMPARE(stats.max, 89.5);
        QCOMPARE(stats.sum, 2.0 * (76 + 89) * 14 / 2);
        // Raw samples switch back to the raw slot, which was kept.
        view.setChannelSamples(1, flat(3, 1.0), {});
        // The raw data went to slot 1, yet slot 0 shows its old raw samples again, because the
        // choice between raw and aggregated applies to the whole view.
        QCOMPARE(view.visibleStats(0).max, 9.0);
    }

    void autoRange_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<bool>("centred");
        QTest::addColumn<bool>("nice");
        QTest::addColumn<double>("expected");
        const QList<double> span{-0.2, 0.8, 0.3};
        // The scale comes from the largest value, 0.8, with a 15 % margin over 6 rows: 0.8 * 1.15
        // / 6 = 0.153. The -0.2 does not add to it.
        QTest::newRow("zero based") << span << false << false << 0.8 * 1.15 / 6;
        QTest::newRow("zero based, 1-2-5") << span << false << true << 0.2;
        // The floor keeps the scale above zero for an all-zero signal.
        QTest::newRow("all zero: floor") << QList<double>{0, 0, 0} << false << false << 1e-6;
        // The mean is 5.0 and the largest deviation 0.1, which counts twice because the trace
        // needs room above and below the centre: 0.2 * 1.15 / 6 = 0.038, which the next row rounds
        // up to 0.05.
        QTest::newRow("centred on the mean") << QList<double>{4.9, 5.0, 5.1} << true << false
                                             << 2 * 0.1 * 1.15 / 6;
        QTest::newRow("centred, 1-2-5") << QList<double>{4.9, 5.0, 5.1} << true << true << 0.05;
        // 1-2-5 steps of the raw scale s = a * 1.15 / 6.
        const QList<QPair<double, double>> steps{
            {0.0012, 0.002}, {0.13, 0.2}, {0.3, 0.5}, {0.7, 1.0}, {1.5, 2.0}, {4.0, 5.0}, {6.0, 10.0}};
        // The peak is chosen so that margin and rows cancel out: for 0.3 it is 0.3 * 6 / 1.15 =
        // 1.565, which gives a raw scale of 0.3 and a rounded one of 0.5.
        for (const auto &[raw, nice] : steps)
            QTest::newRow(qPrintable(QStringLiteral("1-2-5 of %1").arg(raw)))
                << QList<double>{0.0, raw * 6 / 1.15} << false << true << nice;
    }
    void autoRange()
    {
        QFETCH(QList<double>, values);
        QFETCH(bool, centred);
        QFETCH(bool, nice);
        QFETCH(double, expected);
        WaveformView view(QStringLiteral("V"));
        view.resize(600, 300);
        view.setCenterOnMean(centred);
        view.setNiceScale(nice);
        view.setChannelSamples(0, values, {});
        // The tolerance is relative because the expected scales range from 1e-6 to 10.
        QVERIFY(qAbs(view.unitsPerDivision() - expected) < expected * 1e-9);
    }

    void autoRangeHysteresis()
    {
        WaveformView view(QStringLiteral("V"));
        view.resize(600, 300);
        const double first = 0.8 * 1.15 / 6;
        // Each step: the peak of the data, the scale then in force.
        const QList<QPair<double, double>> steps{
            {0.8, first},                         // first scale is taken as it is
            {0.8 * 1.29, first},                  // less than 30 % larger: kept
            {0.8 / 1.29, first},                  // less than 30 % smaller: kept
            {0.8 * 1.31, 0.8 * 1.31 * 1.15 / 6}, // more than 30 % larger: taken
            {0.8, 0.8 * 1.15 / 6},               // back down by more than 1.3: taken
        };
        // The steps share one view and must run in this order, since whether a scale is kept
        // depends on the one left by the step before.
        for (const auto &[peak, scale] : steps) {
            view.setChannelSamples(0, {0.0, peak}, {});
            QVERIFY2(qAbs(view.unitsPerDivision() - scale) < 1e-12, qPrintable(QString::number(peak)));
        }
        // Neither a reset of the channels nor clear() forgets the last scale.
        view.resetChannels(2);
        view.clear();
        // This peak is 20 % above the last one, within the 30 % band, so the old scale holds. Had
        // the view forgotten it, the new scale would be 1.2 times as large.
        view.setChannelSamples(0, {0.0, 0.8 * 1.2}, {});
        QVERIFY(qAbs(view.unitsPerDivision() - first) < 1e-12);
    }

    void otherScales()
    {
        WaveformView view(QStringLiteral("V"));
        view.resize(600, 300);
        view.setChannelSamples(0, {0.0, 100.0}, {});
        view.setAutoRange(false);
        view.setManualUnitsPerDivision(0.5);
        QCOMPARE(view.unitsPerDivision(), 0.5);
        // A manual scale that is not positive falls back to 1 unit per division.
        view.setManualUnitsPerDivision(-1.0);
        QCOMPARE(view.unitsPerDivision(), 1.0);
        // A fixed span overrides the manual scale, and below also the automatic one: 12 units over
        // 6 rows give 2 per division.
        view.setFixedSpan(12.0);
        QCOMPARE(view.unitsPerDivision(), 2.0);
        view.setAutoRange(true);
        QCOMPARE(view.unitsPerDivision(), 2.0);
        // A negative span switches the fixed span off, and the automatic scale takes over again.
        view.setFixedSpan(-3.0);
        QCOMPARE(view.unitsPerDivision(), 100.0 * 1.15 / 6);
    }

    void visibleMeanSkipsHiddenChannels()
    {
        WaveformView view(QStringLiteral("V"));
        view.resize(600, 300);
        view.resetChannels(3);
        view.setChannelSamples(0, flat(10, 1.0), {});
        view.setChannelSamples(1, flat(30, 5.0), {});
        // The mean is weighted by sample count: (10 + 150) / 40 = 4, not the 3 that averaging the
        // two channel means would give.
        QCOMPARE(view.visibleMean(), (10 * 1.0 + 30 * 5.0) / 40);
        view.setChannelVisible(1, false);
        QCOMPARE(view.visibleMean(), 1.0);
        view.setChannelVisible(7, false);   // outside the list: nothing changes
        QCOMPARE(view.visibleMean(), 1.0);
        view.setChannelVisible(0, false);
        // With no visible channel there is nothing to divide by, and the mean is reported as 0.
        QCOMPARE(view.visibleMean(), 0.0);
    }

    void intake()
    {
        WaveformView view(QStringLiteral("V"));
        view.resize(600, 300);
        view.setChannelNames({QStringLiteral("A")});
        view.resetChannels(2);
        QVERIFY(!view.hasData());
        // Slot 3 lies beyond the two channels just set up, and feeding it still has to store the
        // points.
        view.setChannelPoints(3, {AggPoint{0.0, 1.0, 2.0, 3.0, 2}});
        QVERIFY(view.hasData());
        QCOMPARE(view.visibleStats(3).max, 2.0);
        view.setChannelVisible(1, false);
        view.clear();
        QVERIFY(!view.hasData());
        // clear() keeps visibility: channel 1 is still hidden.
        view.setChannelSamples(1, flat(4, 7.0), {});
        view.setChannelSamples(0, flat(4, 1.0), {});
        QCOMPARE(view.visibleMean(), 1.0);

        view.setFrozen(true);
        view.setSingleSeries(flat(4, 9.0), {});
        // While frozen the view ignores the new series and keeps reporting the old value, 1.
        QCOMPARE(view.visibleStats(0).max, 1.0);
        view.setFrozen(false);
        view.setSingleSeries(flat(4, 9.0), {});
        QCOMPARE(view.visibleStats(0).max, 9.0);
        // A single series also empties the other slots, so channel 1 no longer has samples.
        QCOMPARE(view.visibleStats(1).count, 0);
        QCOMPARE(view.visibleMean(), 9.0);
    }

    void formatValue_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("milli-volts") << "V" << 0.0123 << "12.3 mV";
        // Zero keeps the base unit, although other magnitudes below 1 switch to milli.
        QTest::newRow("zero") << "V" << 0.0 << "0 V";
        // Values are shown with three significant digits, and trailing zeros are dropped: 5.0123
        // becomes 5.01, while 1.0 becomes 1.
        QTest::newRow("volts") << "V" << 5.0123 << "5.01 V";
        QTest::newRow("negative milli") << "V" << -0.5 << "-500 mV";
        QTest::newRow("milli-amperes") << "A" << 0.25 << "250 mA";
        QTest::newRow("amperes") << "A" << 1.0 << "1 A";
    }
    void formatValue()
    {
        QFETCH(QString, unit);
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(WaveformView(unit).formatValue(value), text);
    }

    void formatAxisValue_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("step");
        QTest::addColumn<QString>("text");
        QTest::newRow("0.5 V step, below 1") << "V" << 0.5 << 0.5 << "500 mV";
        // The decimals come from the step, not the value, so labels in the same unit line up: a
        // step of 0.5 V needs one decimal, hence 1.0 V rather than 1 V.
        QTest::newRow("0.5 V step, 1") << "V" << 1.0 << 0.5 << "1.0 V";
        QTest::newRow("0.5 V step, 1.5") << "V" << 1.5 << 0.5 << "1.5 V";
        QTest::newRow("2 mV step") << "V" << 0.004 << 0.002 << "4 mV";
        // The step is first converted to the unit shown: 0.0002 A is 0.2 mA, which needs one
        // decimal.
        QTest::newRow("0.2 mA step") << "A" << 0.0004 << 0.0002 << "0.4 mA";
        QTest::newRow("no step") << "A" << 3.0 << 0.0 << "3 A";
        // A step of 1e-9 would ask for nine decimals; the cap stops at six.
        QTest::newRow("decimals capped at 6") << "V" << 2.0 << 1e-9 << "2.000000 V";
    }
    void formatAxisValue()
    {
        QFETCH(QString, unit);
        QFETCH(double, value);
        QFETCH(double, step);
        QFETCH(QString, text);
        QCOMPARE(WaveformView(unit).formatAxisValue(value, step), text);
    }

    void formatDuration_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("left label at 1 s/div") << -13.0 << "-13 s";
        // The magnitude picks the unit and the sign is kept: -130 / 60 = -2.17 min.
        QTest::newRow("left label at 10 s/div") << -130.0 << "-2.17 min";
        QTest::newRow("pan of 30 s") << -30.0 << "-30 s";
        QTest::newRow("-90 s") << -90.0 << "-1.5 min";
        QTest::newRow("zero") << 0.0 << "0 s";
        QTest::newRow("hours") << 5000.0 << "1.39 h";
        QTest::newRow("a day") << 86400.0 << "1 d";
        QTest::newRow("ten days") << 864000.0 << "10 d";
    }
    void formatDuration()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(WaveformView::formatDuration(seconds), text);
    }

    // Data calls only mark the view dirty; the 33 ms tick turns that into one repaint.
    void dataRepaintsOnTheTick()
    {
        WaveformView view(QStringLiteral("V"));
        view.resize(300, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto *timer = view.findChild<QTimer *>();
        QVERIFY(timer);
        QCOMPARE(timer->interval(), 33);
        QVERIFY(timer->isActive());
        // With the timer stopped, ticks come from the test alone. Events still pending from
        // showing the view are then flushed, so they cannot reach the paint counter.
        timer->stop();
        QCoreApplication::processEvents();

        PaintCounter counter(&view);
        for (int i = 0; i < 10; ++i) {
            view.setChannelSamples(0, flat(10, i), {});
            view.setChannelPoints(1, {AggPoint{0.0, 1.0, 1.0, 1.0, 1}});
        }
        QCoreApplication::processEvents();
        // Ten rounds of data for two channels must not cause a repaint by themselves, even once
        // the event loop has run.
        QCOMPARE(counter.paints, 0);
        QMetaObject::invokeMethod(timer, "timeout");
        QTRY_COMPARE(counter.paints, 1);
        // The first tick cleared the dirty mark, so a second one without new data must not
        // repaint.
        QMetaObject::invokeMethod(timer, "timeout");
        QCoreApplication::processEvents();
        QCOMPARE(counter.paints, 1);
    }

    void freshViewDrawsGridAndCaption()
    {
        WaveformView view(QStringLiteral("V"));
        view.resize(600, 300);
        view.setDark(false);
        // The two renderings differ in the caption alone, so comparing them pixel by pixel shows
        // where the caption was drawn.
        const QImage withCaption = render(view);
        view.setTimeBaseLabelVisible(false);
        const QImage plain = render(view);
        // Without the caption nothing but surface and grid.
        for (int y = 0; y < plain.height(); ++y) {
            for (int x = 0; x < plain.width(); ++x)
                QVERIFY2(!isInk(plain, x, y), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
        }
        // Column 50 lies on a major grid line, while (10, 10) falls between the grid lines.
        QCOMPARE(QColor(plain.pixel(50, 10)), ThemeTokens::instance().gridMajor(false));
        QCOMPARE(QColor(plain.pixel(10, 10)), ThemeTokens::instance().waveSurface(false));
        // The caption "1s/格" sits in the top right corner only.
        const QRect corner(450, 0, 150, 40);
        bool captionInk = false;
        for (int y = 0; y < plain.height(); ++y) {
            for (int x = 0; x < plain.width(); ++x) {
                if (withCaption.pixel(x, y) == plain.pixel(x, y))
                    continue;
                QVERIFY(corner.contains(x, y));
                captionInk = true;
            }
        }
        // Without this check the loop above would also pass if no caption were drawn.
        QVERIFY(captionInk);
    }

    // A flat trace at 2 units with 1 unit per division on a 300 px high view
    // lies two divisions above the bottom edge, in either drawing branch.
    void flatTraceLandsOnItsRow_data()
    {
        QTest::addColumn<int>("count");
        // On 600 columns the view draws a polyline up to 1800 visible samples and column strokes
        // beyond, so 200 and 2000 take different branches.
        QTest::newRow("polyline") << 200;
        QTest::newRow("column strokes") << 2000;
    }
    void flatTraceLandsOnItsRow()
    {
        QFETCH(int, count);
        WaveformView view(QStringLiteral("V"));
        plainView(view, 600, 300);
        view.setFixedSpan(6.0);
        // Spread over the whole 13 s window.
        view.setSampleInterval(13.0 / count);
        view.setChannelSamples(0, flat(count, 2.0), {});
        const QImage image = render(view);
        for (int x : {5, 120, 333, 598}) {
            const QList<int> rows = inkRows(image, x);
            QVERIFY2(!rows.isEmpty(), qPrintable(QString::number(x)));
            // Value 2 at 50 px per unit belongs at y = 300 - 100 = 200; row 199 is allowed too,
            // because the line may cover the rows on both sides of that edge.
            QVERIFY2(rows.first() >= 199 && rows.last() <= 200,
                     qPrintable(QStringLiteral("x %1: rows %2..%3").arg(x).arg(rows.first()).arg(rows.last())));
        }
    }

    // A one-sample spike inside a dense series is drawn to its full height in its column.
    void spikeDrawnToItsFullExtent()
    {
        WaveformView view(QStringLiteral("V"));
        plainView(view, 600, 300);
        view.setFixedSpan(6.0);
        QList<double> values = flat(6000, 1.0);
        values[3000] = 4.0;
        view.setSampleInterval(13.0 / 6000);
        view.setChannelSamples(0, values, {});
        const QImage image = render(view);
        // Sample 3000 of 6000 over 13 s sits at x = 600 - 2999 / 6000 * 13 * 50 = 275.
        const QList<int> rows = inkRows(image, 275);
        // Value 4 lies at 300 - 4 * 50 = 100 and value 1 at 250. The 151 rows checked below mean
        // that the stroke has no gaps.
        QCOMPARE(rows.first(), 100);   // value 4
        QCOMPARE(rows.last(), 250);    // value 1
        QCOMPARE(rows.size(), 151);
        // The neighbouring columns show the base line alone: the spike must not spread sideways.
        QCOMPARE(inkRows(image, 274), QList<int>{250});
        QCOMPARE(inkRows(image, 276), QList<int>{250});
    }

    void aggregatedColumnsSpanMinToMax()
    {
        WaveformView view(QStringLiteral("A"));
        plainView(view, 600, 300);
        view.setFixedSpan(6.0);
        // Two buckets 1 s apart at 1 s/div: 50 px apart, the newest in the last column.
        view.setChannelPoints(0, {AggPoint{10.0, 1.0, 3.0, 4.0, 2}, AggPoint{11.0, 2.0, 2.0, 2.0, 1}});
        const QImage image = render(view);
        const QList<int> older = inkRows(image, 550);
        // The older bucket is a vertical stroke from its maximum 3, at y = 300 - 150 = 150, down
        // to its minimum 1 at y = 250.
        QCOMPARE(older.first(), 150);
        QCOMPARE(older.last(), 250);
        // Minimum and maximum are both 2 here, and the stroke must still be one pixel high rather
        // than vanish.
        QCOMPARE(inkRows(image, 599), QList<int>{200});
        QVERIFY(inkRows(image, 300).isEmpty());
    }

    // 1800 visible samples on 600 px are still a polyline (antialiased, so
    // blended pixels appear); 1801 switch to aliased column strokes.
    void columnStrokesAboveThreeSamplesPerColumn_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("blended");
        QTest::newRow("1800: polyline") << 1800 << true;
        QTest::newRow("1801: column strokes") << 1801 << false;
    }
    void columnStrokesAboveThreeSamplesPerColumn()
    {
        QFETCH(int, count);
        QFETCH(bool, blended);
        WaveformView view(QStringLiteral("V"));
        plainView(view, 600, 300);
        view.setFixedSpan(6.0);
        view.setSampleInterval(0.005);   // 13 s hold 2600 samples: all visible
        QList<double> values;
        // Alternating values give slanted segments, which antialiasing has to blend; a flat line
        // could come out without blended pixels in both branches.
        for (int i = 0; i < count; ++i)
            values.append(i % 2 ? 2.0 : 3.0);
        view.setChannelSamples(0, values, {});
        // The switch depends on the visible samples, so the whole series has to lie inside the
        // window for the counts 1800 and 1801 to mean anything.
        QCOMPARE(view.visibleStats(0).count, count);
        const QImage image = render(view);
        const QRgb trace = view.traceColor(0).rgb();
        int blends = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                blends += isInk(image, x, y) && image.pixel(x, y) != trace ? 1 : 0;
        }
        QCOMPARE(blends > 0, blended);
    }

    void hiddenChannelDrawsNothing()
    {
        WaveformView view(QStringLiteral("V"));
        plainView(view, 600, 300);
        // The fixed span keeps channel 0 at the same height whichever channels are shown; an
        // automatic scale could shift it and spoil the comparison.
        view.setFixedSpan(6.0);
        view.setChannelSamples(0, flat(100, 1.0), {});
        const QImage alone = render(view);
        view.setChannelSamples(1, ramp(100, 0.05), {});
        view.setChannelPoints(2, {AggPoint{0.0, 1.0, 5.0, 6.0, 2}});
        // Raw samples after the points put the view back into raw mode, where channel 0 has its
        // data.
        view.setChannelSamples(2, flat(100, 4.0), {});
        // Shows that the extra channels do draw something, so that the equality below really comes
        // from hiding them.
        QVERIFY(render(view) != alone);
        view.setChannelVisible(1, false);
        view.setChannelVisible(2, false);
        QCOMPARE(render(view), alone);
    }

    void narrowViewDrawsNoTrace()
    {
        WaveformView view(QStringLiteral("V"));
        plainView(view, 0, 200);
        view.setChannelSamples(0, flat(100, 1.0), {});
        view.setChannelPoints(1, {AggPoint{0.0, 1.0, 5.0, 6.0, 2}});
        // The render() helper sizes its image by the view, and a QImage of width 0 is null, so
        // this one is made by hand with one column.
        QImage image(1, 200, QImage::Format_RGB32);
        view.render(&image);   // must not crash on an empty column array
        view.resize(1, 200);
        // The points above left the view in aggregated mode; raw samples switch it back, so the
        // one-column case runs the raw branch.
        view.setChannelSamples(0, flat(100, 1.0), {});
        QVERIFY(!render(view).isNull());
    }

    // Window mode with a window shorter than one sample interval leaves a
    // one-sample range: nothing to draw, and no division by zero on the way.
    void windowOfOneSampleDrawsNothing()
    {
        WaveformView view(QStringLiteral("V"));
        plainView(view, 600, 300);
        view.setFixedSpan(6.0);
        view.setChannelSamples(0, flat(100, 2.0), {});
        view.setWindowSeconds(0.001);
        // The sample still counts in the statistics, although a single one gives no line to draw.
        QCOMPARE(view.visibleStats(0).count, 1);
        const QImage image = render(view);
        for (int x = 0; x < image.width(); x += 7)
            QVERIFY(inkRows(image, x).isEmpty());
    }

    void legendLine()
    {
        WaveformView view(QStringLiteral("V"));
        plainView(view, 600, 300);
        view.setFixedSpan(60.0);
        // These values yield the figures of the legend: the newest is 5.012, the swing 5.029 -
        // 4.988 = 0.041 and the mean 25.024 / 5 = 5.005 after rounding.
        view.setChannelSamples(0, {4.995, 5.029, 5.0, 4.988, 5.012}, {});
        // Hiding the channel gives a reference image with the grid but no trace, onto which the
        // expected text is painted by hand.
        view.setChannelVisible(0, false);
        QImage expected = render(view);
        {
            // The inner scope ends the painter before the image is rendered against and copied.
            QPainter painter(&expected);
            QFont font(QStringLiteral("monospace"));
            font.setPointSize(9);
            painter.setFont(font);
            painter.setPen(view.traceColor(0));
            painter.drawText(8, 14, QStringLiteral("CH1  5.012V  pp=0.041  avg=5.005"));
        }
        // The trace at 5 V on a 10 V/div scale sits far below the legend line.
        view.setChannelVisible(0, true);
        view.setLegendVisible(true);
        QImage legend = render(view);
        const QRect top(0, 0, 600, 20);
        // Only the top 20 rows are compared. 5 V at 10 V/div lies 25 px above the bottom edge, so
        // the trace stays out of them.
        QCOMPARE(legend.copy(top), expected.copy(top));
    }
};

// Widgets, fonts and synthetic input need a QApplication, which this macro sets up.
QTEST_MAIN(TestWaveformView)
#include "tst_waveformview.moc"
