// Feeds the sample store as the main window does at its highest rate (100 Hz,
// 8 channels) over simulated time and prints the mean cost of an append and
// the memory a channel holds once every tier is full.

#include "SampleBuffer.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__unix__)
#include <unistd.h>
#endif

namespace {

constexpr int kRateHz = 100;
constexpr int kChannels = 8;
constexpr int kCapacity = 6000;

// Resident set size in bytes, or -1 where /proc is not there.
long long residentBytes()
{
#if defined(__GLIBC__)
    malloc_trim(0); // hand freed blocks back so that they do not count
#endif
#if defined(__unix__)
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    if (fields.size() < 2)
        return -1;
    return fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE);
#else
    return -1;
#endif
}

struct Feed
{
    SampleBuffer &buffer;
    QString device;
    QStringList channels;
    qint64 tick = 0;

    // Appends one sample per channel every `step` seconds over [from, to);
    // returns the mean nanoseconds per append.
    double run(double from, double to, double step)
    {
        long long appends = 0;
        const auto start = std::chrono::steady_clock::now();
        for (qint64 k = 0;; ++k) {
            const double t = from + k * step;
            if (t >= to)
                break;
            ++tick;
            for (int c = 0; c < kChannels; ++c) {
                const double wobble = double((tick + c) % 97) * 0.001;
                buffer.append(device, channels.at(c), tick, 5.0 + wobble, 0.5 + wobble, 1, t);
            }
            appends += kChannels;
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        return std::chrono::duration<double, std::nano>(elapsed).count() / double(appends);
    }
};

template <typename F>
double meanMicroseconds(int calls, F &&read)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        read();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::micro>(elapsed).count() / calls;
}

} // namespace

int main()
{
    const double hour = 3600.0;
    const double day = 24 * hour;
    QStringList channels;
    for (int c = 1; c <= kChannels; ++c)
        channels.append(QStringLiteral("CH%1").arg(c));

    const long long before = residentBytes();
    SampleBuffer buffer(kCapacity);
    buffer.setSampleRate(kRateHz);
    Feed feed{buffer, QStringLiteral("/dev/ttyACM0"), channels};

    std::printf("sample store: %d Hz x %d channels, %d raw samples per channel\n", kRateHz,
                kChannels, kCapacity);
    const double firstHour = feed.run(0.0, hour, 1.0 / kRateHz);
    std::printf("  1 h simulated (1 s tier fills):    %8.1f ns per append\n", firstHour);
    const double firstDay = feed.run(hour, day, 1.0 / kRateHz);
    std::printf("  to 24 h simulated (60 s tier):     %8.1f ns per append\n", firstDay);
    // The 3600 s tier spans a year; sparser samples fill it in reasonable time.
    const double year = feed.run(day, 380 * day, 60.0);
    std::printf("  to 380 days, 1 sample/min (3600 s tier): %8.1f ns per append\n", year);

    const long long after = residentBytes();
    const qsizetype historyPoints = buffer.history(feed.device, channels.first(), false).size();
    std::printf("  history points per channel: %lld (all tiers full: %lld)\n",
                (long long)historyPoints, 3600LL + 1440 + 8760);
    if (before >= 0 && after >= 0) {
        const double perChannel = double(after - before) / kChannels;
        std::printf("  resident memory per channel:       %8.0f bytes (%.3f MB)\n", perChannel,
                    perChannel / 1e6);
    } else {
        std::printf("  resident memory per channel: not measurable on this platform\n");
    }

    const double rawRead = meanMicroseconds(2000, [&] {
        return buffer.samples(feed.device, channels.first()).size();
    });
    const double windowRead = meanMicroseconds(200, [&] {
        return buffer.window(feed.device, channels.first(), true, day).points.size();
    });
    std::printf("  read samples(): %.1f us, window(24 h): %.1f us\n", rawRead, windowRead);

    const double meanAppend = std::max(firstHour, firstDay);
    std::printf("targets: < 1000 ns per append at 100 Hz (%s), < 1.2 MB per channel (%s)\n",
                meanAppend < 1000.0 ? "met" : "MISSED",
                (before >= 0 && after >= 0)
                        ? (double(after - before) / kChannels < 1.2e6 ? "met" : "MISSED")
                        : "not measured");
    return 0;
}
