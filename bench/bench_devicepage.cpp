// GUI-thread cost of the device page while a hub is measured: every reading of
// a channel reaches the channel model, whose change signal the page follows
// for that channel's tile (online state, defaults, captions). An 8-channel hub
// at 100 Hz gives 800 such updates a second, shown or not; this feeds them
// with the page shown offscreen and with the page hidden (another page in
// front) and prints the time per update and per second of measurements.
// Prints figures only; asserts nothing.
//
//   build/test/bench/bench_devicepage [seconds of measurements]

#include "DeviceManager.h"
#include "DevicePage.h"
#include "TagDatabase.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kChannels = 8;
constexpr int kRateHz = 100;
const QString kHub = QStringLiteral("/dev/ttyACM0");

// Feeds the readings of the given number of seconds and returns the time taken.
double feedMs(TagDatabase &tags, int seconds, int &tick)
{
    QElapsedTimer timer;
    timer.start();
    for (int n = 0; n < seconds * kRateHz; ++n, ++tick) {
        for (int c = 0; c < kChannels; ++c) {
            const double current = 0.1 + 0.01 * ((tick + c) % 50);
            tags.addMeasurement(kHub, ChannelTag::idOf(c), 5.0, current, 5.0 * current, tick * 0.001);
        }
    }
    return timer.nsecsElapsed() / 1e6;
}

void report(const char *what, double ms, int seconds)
{
    const int updates = seconds * kRateHz * kChannels;
    std::printf("%-14s %8.3f us per channel update, %7.2f ms per second of measurements\n", what,
                ms * 1000.0 / updates, ms / seconds);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    DeviceManager devices;
    TagDatabase tags;
    QList<ChannelTag> channels = ChannelTag::defaultChannels(kChannels);
    for (int c = 0; c < kChannels; ++c) {
        channels[c].power = true;
        channels[c].defaultPower = c % 2 == 0;
    }
    tags.setChannels(kHub, channels);
    Device hub;
    hub.id = kHub;
    hub.name = QStringLiteral("Bench hub");
    hub.channelCount = kChannels;
    hub.supportsMeasurement = true;
    hub.online = true;
    hub.serialLink = true;
    devices.addDevice(hub);

    DevicePage page(&devices, &tags, false);
    page.resize(1400, 900);
    page.show();
    QCoreApplication::processEvents();

    std::printf("device page, %d channels at %d Hz, %d s of measurements\n", kChannels, kRateHz,
                seconds);
    int tick = 0;
    feedMs(tags, 1, tick); // warm-up
    report("page shown", feedMs(tags, seconds, tick), seconds);
    page.hide();
    QCoreApplication::processEvents();
    report("page hidden", feedMs(tags, seconds, tick), seconds);
    return 0;
}
