// Times SysfsUsbHubScanner::scan over made-up sysfs trees: one like a busy
// desk and one far larger than a desk ever holds, in plain folders and in
// symlinks as on a real system. The monitor scans on the GUI thread once a
// second and warns above 16 ms. The first scan reads every attribute; later
// ones read one attribute per device that is still there.

#include "SysfsFixture.h"
#include "SysfsUsbHubScanner.h"

#include <QElapsedTimer>
#include <QList>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kRuns = 200;

// Two root hubs (USB 2 and 3 of one controller), the target hub with a device
// on each of its eight ports, a second hub with three devices, and keyboard,
// mouse, webcam and Bluetooth on root ports.
void fillDesk(SysfsFixture &tree)
{
    tree.addRootHub(1);
    tree.addRootHub(2);
    tree.addHub("1-1", "1a86", "8091", "USB2.0 HUB");
    for (int port = 1; port <= 8; ++port)
        tree.addDevice(QStringLiteral("1-1.%1").arg(port), "0781", "5581", "Ultra",
                       QStringLiteral("4C53000%1").arg(port));
    tree.addHub("1-2", "05e3", "0608", "USB2.0 Hub");
    for (int port = 1; port <= 3; ++port)
        tree.addDevice(QStringLiteral("1-2.%1").arg(port), "0403", "6001", "FT232R USB UART",
                       QStringLiteral("A900%1").arg(port));
    tree.addDevice("1-3", "046d", "c31c", "USB Keyboard");
    tree.addDevice("1-4", "046d", "c077", "USB Optical Mouse");
    tree.addDevice("1-5", "046d", "0825", "Webcam C270", "2F3A");
    tree.addDevice("1-6", "8087", "0026", "");
}

struct Figures
{
    int hubs = 0;
    double first = 0;
    QList<double> later;
};

Figures measure(SysfsFixture &tree)
{
    SysfsUsbHubScanner scanner(tree.root());
    Figures figures;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer clock;
        clock.start();
        figures.hubs = int(scanner.scan().size());
        const double ms = clock.nsecsElapsed() / 1e6;
        if (i == 0)
            figures.first = ms;
        else
            figures.later << ms;
    }
    std::sort(figures.later.begin(), figures.later.end());
    return figures;
}

void run(const char *label, void (*fill)(SysfsFixture &), int devices)
{
    for (const bool links : {false, true}) {
        SysfsFixture tree(links);
        fill(tree);
        const Figures f = measure(tree);
        std::printf("%-6s %-8s %3d devices, %2d hubs: first %6.2f ms; then median %5.2f ms, "
                    "p95 %5.2f ms, max %5.2f ms\n",
                    label, links ? "symlinks" : "folders", devices, f.hubs, f.first,
                    f.later.at(f.later.size() / 2), f.later.at(f.later.size() * 95 / 100),
                    f.later.last());
    }
}

} // namespace

int main()
{
    std::printf("SysfsUsbHubScanner::scan, %d runs per tree (the monitor warns above 16 ms)\n", kRuns);
    run("desk", fillDesk, 2 + 2 + 11 + 4);
    run("large", [](SysfsFixture &tree) { tree.addLargeTree(4, 7, 7); }, 4 * (1 + 7 * (1 + 7)));
    return 0;
}
