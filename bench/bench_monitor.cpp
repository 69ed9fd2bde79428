// Paint cost of the waveform view at the monitor's worst case: a 1200 x 400
// view, 8 channels of 100 Hz samples, rendered offscreen into an image of its
// size many times (median and 99th percentile):
//   (a) 6,000 raw samples in the window (per-column min/max strokes),
//   (b) 2,500 raw samples in the window at 1 s/div (polyline),
//   (c) 3,600 aggregated points per channel.
// Beside (b) it prints what the same polylines cost with a 1.4 px antialiased
// pen. Then (d) the monitor page's GUI-thread time per 33 ms frame for an
// 8-channel hub at 100 Hz: both panels' data refresh and both plots' repaint,
// plus every 250 ms the statistics and rate refresh. Prints figures only;
// asserts nothing.
//
//   build/test/bench/bench_monitor [paints]

#include "BenchFigures.h"
#include "DeviceManager.h"
#include "MonitorPage.h"
#include "MonitorPanel.h"
#include "TagDatabase.h"
#include "WaveformView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kChannels = 8;
constexpr int kRateHz = 100;
constexpr int kRawSamples = 6000;
constexpr QSize kViewSize(1200, 400);

// Times `paint` alone; `prepare`, when given, runs before each paint, untimed.
Figures measure(int runs, const std::function<void()> &paint,
                const std::function<void()> &prepare = {})
{
    for (int i = 0; i < 5; ++i)
        paint();   // warm caches and scratch space
    std::vector<double> ms;
    ms.reserve(size_t(runs));
    QElapsedTimer timer;
    for (int i = 0; i < runs; ++i) {
        if (prepare)
            prepare();
        timer.start();
        paint();
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    return figuresOf(std::move(ms));
}

// A 5 V rail with ripple and noise, different per channel.
double voltageAt(int channel, qint64 k)
{
    const double t = double(k) / kRateHz;
    const double noise = double((k * 7919 + channel * 104729) % 1000) / 1000.0 - 0.5;
    return 5.0 + 0.05 * channel + 0.02 * std::sin(t * (1.0 + channel)) + 0.004 * noise;
}

void feedRaw(WaveformView &view)
{
    view.resetChannels(kChannels);
    for (int c = 0; c < kChannels; ++c) {
        QList<double> values;
        QList<double> times;
        for (qint64 k = 0; k < kRawSamples; ++k) {
            values.append(voltageAt(c, k));
            times.append(double(k) / kRateHz);
        }
        view.setChannelSamples(c, values, times);
    }
}

void feedPoints(WaveformView &view)
{
    view.resetChannels(kChannels);
    for (int c = 0; c < kChannels; ++c) {
        QList<AggPoint> points;
        for (qint64 s = 0; s < 3600; ++s) {
            const double v = voltageAt(c, s * kRateHz);
            points.append(AggPoint{double(s), v - 0.003, v + 0.003, v * kRateHz, kRateHz});
        }
        view.setChannelPoints(c, points);
    }
}

// The monitor panel's settings: auto range, centred on the mean, 1-2-5 labels, no legend.
void monitorSettings(WaveformView &view)
{
    view.resize(kViewSize);
    view.setCenterOnMean(true);
    view.setNiceScale(true);
    view.setLegendVisible(false);
}

// The same polylines as case (b), drawn the way a 1.4 px antialiased pen draws them.
void paintWidePolylines(QImage &image, const WaveformView &view)
{
    QPainter painter(&image);
    painter.fillRect(image.rect(), Qt::white);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const int w = image.width();
    const double scale = 0.02;
    std::vector<QPointF> line;
    for (int c = 0; c < kChannels; ++c) {
        painter.setPen(QPen(view.traceColor(c), 1.4));
        line.clear();
        for (qint64 k = kRawSamples - 2501; k < kRawSamples; ++k) {
            const double x = w - double(kRawSamples - 1 - k) / kRateHz * 50.0;
            const double y = image.height() / 2.0 - (voltageAt(c, k) - 5.2) / scale * 50.0;
            line.emplace_back(x, y);
        }
        painter.drawPolyline(line.data(), int(line.size()));
    }
}

// The timers of an object, not of its children's children.
QList<QTimer *> ownTimers(QObject *object)
{
    return object->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
}

Figures measurePage(int runs)
{
    const QString hub = QStringLiteral("/dev/ttyACM0");
    DeviceManager devices;
    Device device;
    device.id = hub;
    device.supportsMeasurement = true;
    device.channelCount = kChannels;
    devices.addDevice(device);
    TagDatabase tags;
    const QList<ChannelTag> channels = ChannelTag::defaultChannels(kChannels);
    QStringList ids;
    for (const ChannelTag &tag : channels)
        ids.append(tag.id);
    tags.setChannels(hub, channels);
    SampleBuffer buffer(kRawSamples);
    buffer.setSampleRate(kRateHz);
    qint64 tick = 0;
    auto intake = [&](int samples) {
        for (int i = 0; i < samples; ++i, ++tick) {
            for (int c = 0; c < kChannels; ++c)
                buffer.append(hub, ids.at(c), tick, voltageAt(c, tick), 0.5 + 0.001 * c, 1,
                              double(tick) / kRateHz);
        }
    };
    intake(kRawSamples);

    MonitorPage page(&devices, &tags, &buffer, kRateHz, false);
    page.resize(1248, 1100);
    page.show();
    QCoreApplication::processEvents();
    const QList<MonitorPanel *> panels = page.findChildren<MonitorPanel *>();
    QList<WaveformView *> views;
    QList<QTimer *> dataTimers;
    QList<QTimer *> slowTimers = ownTimers(&page);   // the rate refresh
    for (MonitorPanel *panel : panels) {
        views.append(panel->findChild<WaveformView *>());
        for (QTimer *timer : ownTimers(panel))
            (timer->interval() == 33 ? dataTimers : slowTimers).append(timer);
    }
    for (QTimer *timer : page.findChildren<QTimer *>())
        timer->stop();   // the frames below are driven by hand
    std::printf("(d) monitor page %dx%d, plots %dx%d, 1 s/div\n", page.width(), page.height(),
                views.first()->width(), views.first()->height());

    int frame = 0;
    double carry = 0.0;
    // Untimed before each frame: what the hub delivers in 33 ms at 100 Hz.
    auto arrivals = [&] {
        carry += 0.033 * kRateHz;
        const int due = int(carry);
        carry -= due;
        intake(due);
    };
    return measure(runs, [&] {
        for (QTimer *timer : std::as_const(dataTimers))
            QMetaObject::invokeMethod(timer, "timeout");
        if (++frame % 8 == 0) {
            for (QTimer *timer : std::as_const(slowTimers))
                QMetaObject::invokeMethod(timer, "timeout");
        }
        for (WaveformView *view : std::as_const(views))
            view->repaint();
    }, arrivals);
}

void print(const char *what, const Figures &f, double budget)
{
    std::printf("%-58s median %7.2f ms   p99 %7.2f ms   budget: median < %.0f ms\n", what, f.median,
                f.p99, budget);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(10, atoi(argv[1])) : 200;
    std::printf("waveform view %dx%d, %d channels at %d Hz, %d paints each\n", kViewSize.width(),
                kViewSize.height(), kChannels, kRateHz, runs);

    QImage image(kViewSize, QImage::Format_RGB32);
    auto render = [&image](WaveformView &view) {
        return [&image, &view] { view.render(&image, QPoint(), QRegion(), QWidget::RenderFlags()); };
    };

    WaveformView columns(QStringLiteral("V"));
    monitorSettings(columns);
    columns.setTimeBase(2.5);   // 62.5 s: all 6,000 samples
    feedRaw(columns);
    print("(a) 6,000 samples in the window, column strokes", measure(runs, render(columns)), 8);

    WaveformView polyline(QStringLiteral("V"));
    monitorSettings(polyline);
    feedRaw(polyline);          // 1 s/div: the newest 25 s, 2,501 samples
    print("(b) 2,500 samples in the window at 1 s/div, polyline", measure(runs, render(polyline)), 8);
    const Figures wide = measure(runs, [&] { paintWidePolylines(image, polyline); });
    std::printf("    the same polylines with a 1.4 px antialiased pen:        median %7.2f ms   p99 %7.2f ms\n",
                wide.median, wide.p99);

    WaveformView points(QStringLiteral("V"));
    monitorSettings(points);
    points.setTimeBase(200.0);  // 5,000 s: every point of the hour
    feedPoints(points);
    print("(c) 3,600 aggregated points per channel", measure(runs, render(points)), 8);

    const Figures page = measurePage(runs);
    print("    per frame: data refresh and repaint of both panels", page, 16);
    return 0;
}
