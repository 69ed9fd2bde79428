// GUI-thread time of the power-timeline editor with 8 tracks of 200 segments
// each, in a 1200 x 400 view as the timeline page shows it (median and 99th
// percentile):
//   paint   the editor's repaint of the visible part of its canvas,
//   drag    one pointer move of a body drag, with the repaint it causes,
// at three scales: the whole plan in view (bars a few pixels wide), zoomed to
// 200 %, and 0.02 s/px (wide bars with their labels). Target: under 8 ms each.
// Prints figures only; asserts nothing.
//
//   build/test/bench/bench_timelineeditor [runs]

#include "BenchFigures.h"
#include "ThemeTokens.h"
#include "TimelineEditor.h"
#include "TimelinePlan.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int Tracks = 8;
constexpr int SegmentsPerTrack = 200;
constexpr QSize ViewSize(1200, 400);
constexpr double TargetMs = 8.0;

Figures measure(int runs, const std::function<void(int)> &step)
{
    for (int i = 0; i < 5; ++i)
        step(i); // warm caches and glyphs
    std::vector<double> ms;
    ms.reserve(size_t(runs));
    QElapsedTimer timer;
    for (int i = 0; i < runs; ++i) {
        timer.start();
        step(i);
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    return figuresOf(std::move(ms));
}

// Alternating on and off pieces of 0.5 to 2.5 s, different per track.
Timeline::Plan benchPlan()
{
    Timeline::Plan plan;
    for (int t = 0; t < Tracks; ++t) {
        Timeline::Track track;
        track.channelId = QStringLiteral("CH%1").arg(t + 1);
        double at = 0.0;
        for (int s = 0; s < SegmentsPerTrack; ++s) {
            const double length = 0.5 + double((s * 37 + t * 11) % 21) / 10.0;
            track.segments.append({(s + t) % 2, at, at + length, s % 10 == 0 ? QStringLiteral("step %1").arg(s) : QString()});
            at += length;
        }
        plan.tracks.append(track);
    }
    return plan;
}

void sendMove(TimelineEditor &editor, QPointF at, Qt::MouseButtons buttons)
{
    QMouseEvent event(QEvent::MouseMove, at, editor.mapToGlobal(at), Qt::NoButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&editor, &event);
}

void sendButton(TimelineEditor &editor, QEvent::Type type, QPointF at)
{
    QMouseEvent event(type, at, editor.mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&editor, &event);
}

void report(const char *what, const Figures &f)
{
    std::printf("  %-6s median %6.3f ms   p99 %6.3f ms   (target < %.0f ms)\n", what, f.median, f.p99, TargetMs);
}

void runScale(const char *title, int zoomPercent, double fixedSecondsPerPixel, int runs)
{
    const Timeline::Plan plan = benchPlan();
    TimelineEditor editor;
    editor.setPlan(plan);
    // The page's scale: the plan's duration and a tenth across the usable
    // width at 100 %, or a fixed scale.
    const int usable = ViewSize.width() - 24;
    const double span = std::clamp(plan.duration() * 1.1, 6.0, 3600.0);
    const double secondsPerPixel =
        fixedSecondsPerPixel > 0 ? fixedSecondsPerPixel : span / (zoomPercent / 100.0 * usable);
    editor.setZoomPercent(zoomPercent);
    editor.setScale(secondsPerPixel, span);
    editor.resize(editor.contentWidth(ViewSize.width()), editor.contentHeight(ViewSize.height()));

    // The visible part, scrolled to the middle of the plan.
    const int scroll = std::max(0, editor.width() / 2 - ViewSize.width() / 2);
    const QRect visible(scroll, 0, ViewSize.width(), ViewSize.height());
    QImage image(ViewSize, QImage::Format_ARGB32_Premultiplied);
    auto paint = [&] { editor.render(&image, QPoint(), QRegion(visible)); };

    int drawn = 0;
    for (int t = 0; t < Tracks; ++t) {
        for (int j = 0; j < SegmentsPerTrack; ++j)
            drawn += editor.segmentRect(t, j).intersects(visible) ? 1 : 0;
    }
    std::printf("%s: %.4f s/px, canvas %d x %d, about %d of %d bars in view\n", title, secondsPerPixel,
                editor.width(), editor.height(), drawn, Tracks * SegmentsPerTrack);
    report("paint", measure(runs, [&](int) { paint(); }));

    // A body drag of a segment in lane 3 near the middle of the view,
    // swinging the pointer to and fro across a few seconds.
    const int lane = ThemeTokens::instance().laneHeight();
    int target = 0;
    const QList<Timeline::Segment> &segments = plan.tracks.at(3).segments;
    for (int j = 0; j < segments.size(); ++j) {
        if (editor.segmentRect(3, j).center().x() >= visible.center().x()) {
            target = j;
            break;
        }
    }
    const QRect bar = editor.segmentRect(3, target);
    const QPointF grab(bar.center().x(), 3 * lane + lane / 2);
    sendButton(editor, QEvent::MouseButtonPress, grab);
    const double swing = std::max(8.0, 2.0 / secondsPerPixel);
    report("drag", measure(runs, [&](int i) {
               const double dx = swing * std::sin(i * 0.3) + (i % 2 ? 5 : -5);
               sendMove(editor, grab + QPointF(dx, 0), Qt::LeftButton);
               paint();
           }));
    sendButton(editor, QEvent::MouseButtonRelease, grab);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    std::printf("Timeline editor, %d tracks x %d segments, %d x %d view, %d runs each\n", Tracks, SegmentsPerTrack,
                ViewSize.width(), ViewSize.height(), runs);
    runScale("(a) whole plan in view", 100, 0, runs);
    runScale("(b) zoomed to 200 %", 200, 0, runs);
    runScale("(c) 0.02 s/px, labelled bars", 100, 0.02, runs);
    return 0;
}
