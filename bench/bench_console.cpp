// GUI-thread cost of the run-overview page with an 8-channel hub measured at
// 100 Hz, every channel on, the sample store full (6,000 samples a channel):
//   (a) the page's 100 ms refresh: readouts of the eight rows and the detail
//       card, bus summary, lane scales over the newest 10 s of every channel,
//       bulk buttons, and the repaint that follows;
//   (b) the detail card's 33 ms lane refresh: the channel's samples into the
//       voltage and current lanes, their statistics, and their repaint.
// Before each tick the store and the channel model get the 100 ms (or 33 ms)
// of samples and readings that would have arrived meanwhile; that feeding is
// not counted. Ticks are driven one at a time with the page shown offscreen,
// so each figure is the time of one tick with nothing else on the thread.
// Prints figures only; asserts nothing.
//
//   build/test/bench/bench_console [ticks]

#include "BenchFigures.h"
#include "ChannelDetailPanel.h"
#include "ConsolePage.h"
#include "DeviceManager.h"
#include "SampleBuffer.h"
#include "TagDatabase.h"
#include "WaveformView.h"

#include <QApplication>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kChannels = 8;
constexpr int kRateHz = 100;
constexpr int kCapacity = 6000;
constexpr int kWarmUp = 5;
const QString kHub = QStringLiteral("/dev/ttyACM0");

// One hub's channels fed the way the main window feeds them.
class Feeder
{
public:
    Feeder(TagDatabase &tags, SampleBuffer &samples)
        : tags(tags)
        , samples(samples)
    {
    }

    void feed(int samplesPerChannel)
    {
        for (int n = 0; n < samplesPerChannel; ++n, ++tick) {
            const double t = double(tick) / kRateHz;
            for (int c = 0; c < kChannels; ++c) {
                const double noise = double((tick * 7919 + c * 104729) % 1000) / 1000.0 - 0.5;
                const double volts = 5.0 + 0.05 * c + 0.02 * std::sin(t * (1.0 + c)) + 0.004 * noise;
                const double amps = 0.3 + 0.1 * c + 0.01 * noise;
                samples.append(kHub, ChannelTag::idOf(c), tick, volts, amps, 1, t);
                tags.setMeasurement(kHub, ChannelTag::idOf(c), volts, amps, volts * amps, t * amps / 3.6);
            }
        }
    }

private:
    TagDatabase &tags;
    SampleBuffer &samples;
    qint64 tick = 0;
};

// Fires a QTimer's timeout at once, as the event loop would when it is due.
void fire(QTimer *timer)
{
    QTimerEvent event(timer->timerId());
    QCoreApplication::sendEvent(timer, &event);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int ticks = argc > 1 ? std::max(20, atoi(argv[1])) : 300;

    DeviceManager devices;
    TagDatabase tags;
    SampleBuffer samples(kCapacity);
    samples.setSampleRate(kRateHz);
    QList<ChannelTag> channels = ChannelTag::defaultChannels(kChannels);
    for (ChannelTag &tag : channels) {
        tag.power = true;
        tag.dataLine = true;
    }
    tags.setChannels(kHub, channels);
    Device hub;
    hub.id = kHub;
    hub.name = QStringLiteral("Bench hub");
    hub.channelCount = kChannels;
    hub.supportsMeasurement = true;
    hub.supportsDataLine = true;
    hub.voltageRange = 20.0;
    hub.currentRange = 5.0;
    devices.addDevice(hub);

    Feeder feeder(tags, samples);
    feeder.feed(kCapacity);

    ConsolePage page(&devices, &tags, &samples, kRateHz, false);
    page.resize(1280, 860);
    page.show();
    page.setCurrentDevice(kHub);
    QCoreApplication::processEvents();

    auto *panel = page.findChild<ChannelDetailPanel *>();
    if (!panel) {
        std::fprintf(stderr, "no detail card on the page\n");
        return 1;
    }
    // The card's own refresh timer, and the repaint timers of its two lanes.
    QTimer *laneRefresh = panel->findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
    QList<QTimer *> laneRepaints;
    for (WaveformView *lane : panel->findChildren<WaveformView *>())
        laneRepaints << lane->findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);

    // Counts the paints, to show that each tick's repaint is part of its figure.
    struct PaintCounter : QObject
    {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    for (QWidget *w : page.findChildren<QWidget *>())
        w->installEventFilter(&counter);

    std::printf("run-overview page 1280x860, %d channels at %d Hz, %d samples a channel stored, "
                "%d ticks each\n", kChannels, kRateHz, kCapacity, ticks);

    const Figures refresh = measureTicks(
        ticks, kWarmUp, [&] { feeder.feed(kRateHz / 10); },
        [&] { QMetaObject::invokeMethod(&page, "onRefresh", Qt::DirectConnection); });
    std::printf("(a) page refresh (every 100 ms)   median %7.3f ms   p99 %7.3f ms   budget 100 ms"
                "   (%.0f widgets painted a tick)\n",
                refresh.median, refresh.p99, double(counter.paints) / (ticks + kWarmUp));
    counter.paints = 0;

    const Figures lanes = measureTicks(
        ticks, kWarmUp, [&] { feeder.feed(kRateHz * 33 / 1000); },
        [&] {
            fire(laneRefresh);
            for (QTimer *timer : std::as_const(laneRepaints))
                fire(timer);
        });
    std::printf("(b) lane refresh (every 33 ms)    median %7.3f ms   p99 %7.3f ms   budget 33 ms"
                "    (%.0f widgets painted a tick)\n",
                lanes.median, lanes.p99, double(counter.paints) / (ticks + kWarmUp));
    std::printf("    GUI thread busy with the page: %.1f ms in every 100 ms (one (a), three (b), medians)\n",
                refresh.median + 3 * lanes.median);
    return 0;
}
