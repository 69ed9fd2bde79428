// Loads outbox files of 1,000, 10,000 and 100,000 kept switch-offs (many hubs,
// every channel and kind) and prints the median load time of a few runs, with
// the time per entry: it should stay flat as the file grows. Then the cost of
// what the hub side does with such an outbox while hubs are linked: the model's
// wait of a channel, and the entries that go out on one hub's link.

#include "BenchFigures.h"
#include "KeptSwitchOffFiles.h"
#include "SwitchOffOutbox.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QByteArray fileOf(int entries)
{
    return QJsonDocument(switchOffFileOf(farHubSwitchOffs(entries))).toJson(QJsonDocument::Compact);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    std::printf("outbox load (median of 5 runs)\n");
    for (const int entries : {1000, 10000, 100000}) {
        const QString path = dir.filePath(QStringLiteral("switch-offs-%1.json").arg(entries));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(fileOf(entries));
        file.close();
        QList<double> runs;
        qsizetype loaded = 0;
        for (int run = 0; run < 5; ++run) {
            SwitchOffOutbox outbox(path);
            QElapsedTimer clock;
            clock.start();
            outbox.load();
            runs.append(double(clock.nsecsElapsed()) / 1e6);
            loaded = outbox.size();
        }
        const double ms = median(runs);
        std::printf("  %7d entries: %8.1f ms  (%.2f us per entry, %lld loaded)\n", entries, ms,
                    ms * 1000.0 / entries, static_cast<long long>(loaded));
    }

    // 100,000 entries of 6,250 hubs, 8 of them linked.
    const QString path = dir.filePath(QStringLiteral("switch-offs-100000.json"));
    SwitchOffOutbox outbox(path);
    outbox.load();
    QHash<QString, QStringList> links;
    for (int hub = 0; hub < 8; ++hub)
        links[QStringLiteral("sn:FAR-%1").arg(hub * 700)].append(QStringLiteral("/dev/ttyFAR%1").arg(hub * 700));
    outbox.setLinks(links);
    const Figures wait = measureTicks(2000, 100, [] {}, [&] {
        for (int channel = 0; channel < 8; ++channel)
            outbox.waitFor(QStringLiteral("/dev/ttyFAR700"), HubIdentity{QStringLiteral("FAR-700"), 8, {}, {}},
                           channel, WriteKind::Power);
    });
    const Figures via = measureTicks(2000, 100, [] {}, [&] {
        for (auto it = links.cbegin(); it != links.cend(); ++it)
            outbox.via(it.value().first());
    });
    std::printf("with 100,000 entries, 8 hubs linked:\n");
    std::printf("  waits of one hub's 8 channels: median %.3f ms, p99 %.3f ms\n", wait.median, wait.p99);
    std::printf("  entries on every linked hub's link (a retry pass): median %.3f ms, p99 %.3f ms\n", via.median,
                via.p99);
    return 0;
}
