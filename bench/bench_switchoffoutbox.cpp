// Loads outbox files of 1,000, 10,000 and 100,000 kept switch-offs and prints
// the median load time of a few runs, with the time per entry: it should stay
// flat as the file grows, however the entries are spread. Two spreads: many
// hubs, each on a port of its own (every channel and kind), and hubs that
// were all seen on one port (a bench that plugged one hub after the other
// into it, eight switch-offs a hub). Then the cost of
// what the hub side does with such an outbox while hubs are linked: the model's
// wait of a channel, and the entries that go out on one hub's link. Last, on
// the GUI thread's side with the channel model holding 100,000 entries: what
// identifying one hub costs (its identity and links told to the model, its
// entries taken to go out, the file's new content), and what settling one of
// its entries costs (the settle and the file's new content). Both should
// depend on that hub's entries, not on all of them.

#include "BenchFigures.h"
#include "KeptSwitchOffFiles.h"
#include "SwitchOffOutbox.h"
#include "TagDatabase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Writes the list of switch-offs as an outbox file; false when it cannot.
bool writeOutboxFile(const QString &path, const QJsonArray &switchOffs)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(switchOffFileOf(switchOffs)).toJson(QJsonDocument::Compact));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const struct
    {
        const char *title;
        const char *name;
        QJsonArray (*list)(int entries);
        int perHub;
    } spreads[] = {
        {"many hubs, each on a port of its own", "far", farHubSwitchOffs, 16},
        {"hubs all seen on one port", "one-port", onePortSwitchOffs, 8},
    };
    for (const auto &spread : spreads) {
        std::printf("outbox load, %s (median of 5 runs)\n", spread.title);
        for (const int entries : {1000, 10000, 100000}) {
            const QString path = dir.filePath(QStringLiteral("switch-offs-%1-%2.json").arg(spread.name).arg(entries));
            if (!writeOutboxFile(path, spread.list(entries)))
                return 1;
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
            std::printf("  %7d entries of %6d hubs: %8.1f ms  (%.2f us per entry, %lld loaded)\n", entries,
                        entries / spread.perHub, ms, ms * 1000.0 / entries,
                        static_cast<long long>(loaded));
        }
    }

    // 100,000 entries of 6,250 hubs, 8 of them linked.
    const QString path = dir.filePath(QStringLiteral("switch-offs-far-100000.json"));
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

    // The channel model with the same 100,000 entries; hubs are identified
    // one after the other, and one entry of each is settled.
    TagDatabase tags;
    tags.setSwitchOffTracking(true);
    tags.editSwitchOffs([&](SwitchOffOutbox &o) {
        o.setPath(path);
        o.load();
    });
    QHash<QString, QStringList> linked;
    int next = 0;
    SwitchOffOutbox::Snapshot content;
    const Figures identify = measureTicks(50, 5, [] {}, [&] {
        const int hub = (next++ * 97) % 6250;
        const QString key = QStringLiteral("/dev/ttyFAR%1").arg(hub);
        const HubIdentity identity{QStringLiteral("FAR-%1").arg(hub), 8, {}, {}};
        tags.setHubIdentity(key, identity);
        linked[identity.key()] = QStringList{key};
        tags.setSwitchLinks(linked);
        tags.editSwitchOffs([&](SwitchOffOutbox &o) {
            for (SwitchOffOutbox::Id id : o.via(key))
                o.entry(id)->nextAttemptMs = 0;
            o.askedUnder(key);
            if (o.contentToWrite(&content))
                o.markWritten(content);
        });
    });
    int settled = 0;
    const Figures settle = measureTicks(50, 5, [] {}, [&] {
        const int hub = (settled++ * 97) % 6250;
        const QString key = QStringLiteral("/dev/ttyFAR%1").arg(hub);
        tags.settleSwitch(key, QStringLiteral("CH1"), WriteKind::Power, false,
                          TagDatabase::SettledBy::Acknowledgement, false, [&](SwitchOffOutbox &o) {
                              for (SwitchOffOutbox::Id id : o.via(key, 0, WriteKind::Power))
                                  o.settle(id, SwitchOffOutcome::Delivered);
                          });
    });
    // The delayed save that follows a change writes the whole file again:
    // its bytes are put together from each entry's text, made once.
    int saved = 0;
    const Figures save = measureTicks(20, 2, [] {}, [&] {
        const int hub = (saved++ * 97) % 6250; // hubs identified above
        const QString key = QStringLiteral("/dev/ttyFAR%1").arg(hub);
        tags.settleSwitch(key, QStringLiteral("CH2"), WriteKind::Power, false,
                          TagDatabase::SettledBy::Acknowledgement, false, [&](SwitchOffOutbox &o) {
                              for (SwitchOffOutbox::Id id : o.via(key, 1, WriteKind::Power))
                                  o.settle(id, SwitchOffOutcome::Delivered);
                          });
        tags.editSwitchOffs([&](SwitchOffOutbox &o) {
            if (o.contentToWrite(&content))
                o.markWritten(content);
        });
    });
    std::printf("with 100,000 entries in the channel model (GUI-thread work):\n");
    std::printf("  identifying a hub: median %.3f ms, p99 %.3f ms\n", identify.median, identify.p99);
    std::printf("  settling one entry: median %.3f ms, p99 %.3f ms\n", settle.median, settle.p99);
    std::printf("  settling one entry and making the file's new content: median %.3f ms, p99 %.3f ms\n",
                save.median, save.p99);
    return 0;
}
