// Accuracy of the channels' charge integration at 20, 50 and 100 Hz: an
// emulated hub draws a constant 0.5 A on CH1; the console polls it for a while
// at each rate, and the charge in the channel model is compared with 0.5 A
// times the time between the first and the last batch. For comparison, the
// same batches integrated with a millisecond clock.
//
//   build/test/bench/bench_charge [seconds per rate]   (inside a private network namespace)
#include "AutomationWebPage.h"
#include "BenchIsolation.h"
#include "DeviceManager.h"
#include "HubEmulator.h"
#include "MainWindow.h"
#include "ModbusMaster.h"
#include "TagDatabase.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <cstdio>

namespace {

void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    // The console's own log lines would bury the figures.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    AutomationWebPage::useSoftwareRendering(); // as main() chooses for the process
    QApplication app(argc, argv);
    if (refuseOutsideNamespace(argv[0]))
        return 2;
    const int seconds = argc > 1 ? qMax(1, atoi(argv[1])) : 10;

    QTemporaryDir home;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());
    const QString port = home.filePath(QStringLiteral("ttyHUB0"));
    HubConfig config;
    config.power[0] = true;
    config.channels[0] = HubChannelValues{5000, 500};
    HubEmulator hub(config);
    if (!hub.openSerial(port)) {
        std::fprintf(stderr, "cannot open the emulated hub's pseudo-terminal\n");
        return 1;
    }
    StartupOptions options;
    options.serialPortOverride = port;
    MainWindow window(options);
    if (!hub.waitUntil([&] { return window.devices()->findDevice(port) != nullptr; }, 20000)) {
        std::fprintf(stderr, "the hub was not identified\n");
        return 1;
    }
    const QString channel = QStringLiteral("CH1");
    auto *master = window.findChild<ModbusMaster *>();
    QWidget *popup = window.findChild<QWidget *>(QStringLiteral("collectPopup"));

    std::printf("constant 0.5 A, %d s per rate\n", seconds);
    std::printf("rate    batches  mean interval  charge (mAh)  expected (mAh)  error    ms-clock error\n");
    for (int rate : {20, 50, 100}) {
        for (QToolButton *button : popup->findChildren<QToolButton *>()) {
            if (button->text() == QStringLiteral("%1 Hz").arg(rate))
                button->click();
        }
        waitMs(1000); // the hub takes the new rate
        window.tags()->resetEnergy(port, channel);

        QElapsedTimer clock;
        clock.start();
        qint64 firstNs = -1;
        qint64 lastNs = -1;
        qint64 lastMs = -1;
        int batches = 0;
        double millisecondCharge = 0.0;
        const auto connection = QObject::connect(
            master, &ModbusMaster::measurementRead, &app,
            [&](const QString &deviceId, qlonglong, qlonglong, const QList<double> &,
                const QList<double> &amps) {
                if (deviceId != port || amps.isEmpty())
                    return;
                const qint64 ns = clock.nsecsElapsed();
                const qint64 ms = clock.elapsed();
                if (firstNs >= 0 && lastMs >= 0 && (ms - lastMs) / 1000.0 <= 3.0 / rate)
                    millisecondCharge += (ms - lastMs) / 1000.0 * amps.first() / 3.6;
                if (firstNs < 0)
                    firstNs = ns;
                lastNs = ns;
                lastMs = ms;
                ++batches;
            },
            Qt::DirectConnection);
        waitMs(seconds * 1000);
        QObject::disconnect(connection);

        const double charge = window.tags()->value(port, channel, QStringLiteral("energy"));
        const double span = double(lastNs - firstNs) / 1e9;
        const double expected = span * 0.5 / 3.6;
        const double meanIntervalMs = batches > 1 ? span * 1000.0 / (batches - 1) : 0.0;
        std::printf("%3d Hz  %7d  %10.2f ms  %12.5f  %14.5f  %+6.2f %%  %+6.2f %%\n", rate, batches,
                    meanIntervalMs, charge, expected, (charge - expected) / expected * 100.0,
                    (millisecondCharge - expected) / expected * 100.0);
    }
    return 0;
}
