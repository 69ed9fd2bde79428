// Runs a power plan on the real clock, a switch every 10 s for 600 s by
// default, against the channel model alone (no hub), and prints how late each
// switch came against its planned time and how far the run overran its length.
// Two runs go side by side on the same machine: the worker as built (each tick
// sleeps until its deadline) and a variant whose sleep always lasts a fixed
// 20 ms after the tick's work, for comparison.
//
//   bench_timeline [--seconds N] [--interval S]

#include "BenchFigures.h"
#include "TagDatabase.h"
#include "TimelineClock.h"
#include "TimelineEngine.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHash>
#include <QMutex>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

struct Variant
{
    QString deviceId;
    const char *label;
    TimelineClock clock;
};

// One line of channel switches, stamped on the timeline thread as they happen.
struct Stamps
{
    QMutex mutex;
    QHash<QString, QList<qint64>> byDevice;
};

QString arg(const QStringList &args, const QString &name, const QString &fallback)
{
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : fallback;
}

// Off and on in turn, each `interval` long, ending on so that the end policy
// switches it off at the very end of the run.
Timeline::Plan plan(const QString &deviceId, double seconds, double interval)
{
    Timeline::Plan p;
    p.deviceId = deviceId;
    p.loopMode = Timeline::LoopTotal;
    p.totalSeconds = seconds;
    p.onFinish = 1;
    Timeline::Track track{QStringLiteral("CH1"), {}};
    const int pieces = int(seconds / interval + 0.5);
    for (int i = 0; i < pieces; ++i)
        track.segments << Timeline::Segment{(pieces - i) % 2, i * interval, (i + 1) * interval, {}};
    p.tracks << track;
    return p;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const double seconds = arg(args, QStringLiteral("--seconds"), QStringLiteral("600")).toDouble();
    const double interval = arg(args, QStringLiteral("--interval"), QStringLiteral("10")).toDouble();
    if (!(seconds > 0) || !(interval > 0) || interval > seconds) {
        std::fprintf(stderr, "usage: bench_timeline [--seconds N] [--interval S]\n");
        return 2;
    }

    const TimelineClock system = TimelineClock::system();
    const QList<Variant> variants{
        {QStringLiteral("deadline"), "deadline sleep (as built)", system},
        {QStringLiteral("fixed"), "fixed 20 ms sleep",
         {system.nowNs, [](qint64) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }}},
    };

    TagDatabase tags;
    QList<ChannelTag> channel{ChannelTag{}};
    channel[0].id = QStringLiteral("CH1");
    Stamps stamps;
    QObject::connect(&tags, &TagDatabase::powerChanged, &tags, [&](const QString &deviceId) {
        const qint64 now = system.nowNs();
        QMutexLocker lock(&stamps.mutex);
        stamps.byDevice[deviceId] << now;
    }, Qt::DirectConnection);

    std::printf("timeline: %.0f s plan, a switch every %.3g s, real clock, both variants at once\n", seconds, interval);
    std::fflush(stdout);

    QEventLoop loop;
    int running = int(variants.size());
    QList<TimelineEngine *> engines;
    for (const Variant &v : variants) {
        tags.setChannels(v.deviceId, channel);
        auto *engine = new TimelineEngine(&tags, v.clock, &app);
        QObject::connect(engine, &TimelineEngine::finished, &loop, [&] {
            if (--running == 0)
                loop.quit();
        });
        engines << engine;
    }
    for (int i = 0; i < variants.size(); ++i)
        engines.at(i)->start(plan(variants.at(i).deviceId, seconds, interval), true);
    loop.exec();

    std::printf("%-28s %8s %14s %10s %16s\n", "", "switches", "late median ms", "late max ms", "overrun at end ms");
    for (const Variant &v : variants) {
        const QList<qint64> times = stamps.byDevice.value(v.deviceId);
        if (times.size() < 2) {
            std::printf("%-28s no switches recorded\n", v.label);
            continue;
        }
        // The first switch is the run's start (tick 0); the last one is the
        // end policy's, right after the last tick.
        const qint64 start = times.first();
        QList<double> lateness;
        for (int i = 1; i + 1 < times.size(); ++i)
            lateness << (times.at(i) - start) / 1e6 - i * interval * 1e3;
        const double overrun = (times.last() - start) / 1e6 - seconds * 1e3;
        std::printf("%-28s %8lld %14.1f %10.1f %16.1f\n", v.label, static_cast<long long>(lateness.size()),
                    median(lateness), lateness.isEmpty() ? 0.0 : *std::max_element(lateness.begin(), lateness.end()),
                    overrun);
    }
    std::printf("up to 20 ms of each figure is the tick grid: a switch falls on the first tick at or after\n"
                "its time, and the run time summed in 0.02 s steps can lie a hair below a whole second\n");
    std::printf("target: every switch within 50 ms of its time, overrun under 50 ms\n");
    return 0;
}
