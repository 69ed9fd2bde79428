// How fast the Modbus master polls, against the hub emulator.
//
// (a) One hub on a pseudo-terminal at 20, 50 and 100 Hz, 10 s each: polls per
//     second and request-to-reply latency (median, p99). The latency runs from
//     the poll tick that sent the request to the reply's measurementRead.
// (b) 32 network hubs over loopback TCP at 100 Hz for 10 s, the hubs emulated
//     in a child process: polls per second of the slowest hub and the CPU time
//     of this process. The master serves one network hub at a time, so each
//     hub gets a master of its own, all in this process on one thread.
// (c) One hub on a pseudo-terminal that answers every request 300, 750, 1200
//     and 2500 ms late (slowed down once identified), at 50 Hz, for
//     3 x --seconds each: polls per second,
//     polls given up, and the measurements that were not the answer to their
//     own poll (stale: the hub's reply to a poll the master had sent before
//     the measurement ahead of it). A slow hub polls slowly; none is stale.
// (d) One hub on a pseudo-terminal at 100 Hz whose every 300th poll reply
//     arrives with a damaged CRC, for 3 x --seconds: polls per second, polls
//     given up, and the time from each damaged reply to the poll after its
//     retransmission (median and largest), beside what it may cost: the
//     500 ms time-out, the watchdog's 50 ms, the hub's answer and the poll
//     tick.
//
// Targets: at least 99 % of the set rate on every hub; (b) under 25 % of one
// core. Prints figures only; it asserts nothing.
//
//   bench_modbusmaster [--seconds N] [--hubs N] [--part a|b|c|d] [--verbose]

#include "HubEmulator.h"
#include "ModbusFrame.h"
#include "ModbusMaster.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

bool g_verbose = false;

void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (g_verbose || type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

// The event loop proper: it sleeps while nothing happens, as in the console.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs)
            return false;
        runFor(20);
    }
    return true;
}


double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

HubConfig benchHub(const QString &serialNumber)
{
    HubConfig c;
    c.channelCount = 8;
    c.serialNumber = serialNumber;
    for (int i = 0; i < 8; ++i)
        c.power[i] = true;
    c.tcpReconnectMs = 500;
    return c;
}

// Counts one master's polls and times each from its poll tick to the reply.
class PollProbe : public QObject
{
public:
    explicit PollProbe(ModbusMaster *master)
    {
        m_clock.start();
        // Connected after the master's own handler: the tick's request has
        // been handed to the link when this runs. A tick that finds the
        // session busy sends nothing and leaves the earlier start standing.
        connect(master->findChild<QTimer *>(QStringLiteral("pollTimer")), &QTimer::timeout, this, [this] {
            if (m_sentAtNs < 0)
                m_sentAtNs = m_clock.nsecsElapsed();
        });
        connect(master, &ModbusMaster::measurementRead, this, [this] {
            if (m_counting) {
                ++polls;
                if (m_sentAtNs >= 0)
                    latenciesMs.push_back(double(m_clock.nsecsElapsed() - m_sentAtNs) / 1e6);
            }
            m_sentAtNs = -1;
        });
        connect(master, &ModbusMaster::measurementPollFailed, this, [this] { givenUp += m_counting ? 1 : 0; });
        connect(master, &ModbusMaster::deviceIdentified, this, [this] { identified = true; });
    }

    void startCounting()
    {
        polls = 0;
        givenUp = 0;
        latenciesMs.clear();
        m_counting = true;
    }
    void stopCounting() { m_counting = false; }
    bool counting() const { return m_counting; }
    // Counts for ms of the event loop: the polls per second seen.
    double countFor(int ms)
    {
        startCounting();
        QElapsedTimer wall;
        wall.start();
        runFor(ms);
        stopCounting();
        return double(polls) / (double(wall.nsecsElapsed()) / 1e9);
    }

    bool identified = false;
    int polls = 0;
    int givenUp = 0; // polls given up
    std::vector<double> latenciesMs;

private:
    QElapsedTimer m_clock;
    qint64 m_sentAtNs = -1;
    bool m_counting = false;
};

// One hub on a pseudo-terminal and a master of its own that polls it.
struct PtyHub
{
    explicit PtyHub(const QString &serialNumber)
        : hub(benchHub(serialNumber))
    {
    }

    // Opens the hub's port and lets the master find it; false (and said so)
    // when no pseudo-terminal can be had.
    bool open(int rateHz)
    {
        const QString path = dir.path() + QStringLiteral("/hub");
        if (!hub.openSerial(path)) {
            std::printf("    cannot open a pseudo-terminal\n");
            return false;
        }
        master.setSampleRate(rateHz);
        master.setSerialPortOverride(path);
        master.start();
        return true;
    }

    QTemporaryDir dir;
    HubEmulator hub;
    ModbusMaster master;
    PollProbe probe{&master};
};

void benchSerial(int seconds)
{
    std::printf("(a) one hub on a pseudo-terminal, %d s per rate\n", seconds);
    std::printf("    %6s  %10s  %8s  %12s  %10s\n", "rate", "polls/s", "of rate", "median (ms)", "p99 (ms)");
    for (int rate : {20, 50, 100}) {
        PtyHub pty(QStringLiteral("BENCH-PTY"));
        if (!pty.open(rate))
            return;
        PollProbe &probe = pty.probe;
        if (!waitFor([&] { return probe.identified; }, 10000)) {
            std::printf("    %6d  hub not identified\n", rate);
            continue;
        }
        runFor(1000); // read-out done, polling steady
        const double perSecond = probe.countFor(seconds * 1000);
        std::printf("    %4d Hz  %10.1f  %7.1f %%  %12.3f  %10.3f\n", rate, perSecond, 100.0 * perSecond / rate,
                    percentile(probe.latenciesMs, 0.5), percentile(probe.latenciesMs, 0.99));
    }
}

// The measurement block's sample tick (register 2) in a function-3 reply as
// it went on the wire.
int replyTick(const QByteArray &reply)
{
    if (reply.size() < 9 || quint8(reply[1]) != 3)
        return -1;
    return (quint8(reply[7]) << 8) | quint8(reply[8]);
}

void benchSlowHub(int seconds)
{
    std::printf("(c) one hub on a pseudo-terminal answering late, 50 Hz, %d s per delay\n", 3 * seconds);
    std::printf("    %8s  %10s  %10s  %8s\n", "delay", "polls/s", "given up", "stale");
    for (int delayMs : {300, 750, 1200, 2500}) {
        PtyHub pty(QStringLiteral("BENCH-SLOW"));
        if (!pty.open(ModbusMaster::DefaultSampleRateHz))
            return;
        HubEmulator &hub = pty.hub;
        ModbusMaster &master = pty.master;
        PollProbe &probe = pty.probe;
        // Which poll each tick came from, in the order seen: a poll taken in
        // by the hub (its reply's tick) or a measurement of the master.
        struct Event { bool measurement; int tick; };
        std::vector<Event> events;
        QObject::connect(&hub, &HubEmulator::requestReceived, &hub, [&](const HubRequest &r) {
            if (probe.counting() && r.is(3, 0x1000) && r.answered)
                events.push_back({false, replyTick(r.reply)});
        });
        QObject::connect(&master, &ModbusMaster::measurementRead, &hub, [&](const QString &, qlonglong, qlonglong tick) {
            if (probe.counting())
                events.push_back({true, int(tick)});
        });
        if (!waitFor([&] { return probe.identified; }, 60000)) {
            std::printf("    %5d ms  hub not identified\n", delayMs);
            continue;
        }
        runFor(2000); // read-out done
        // Slowed down from here: the master learns the hub's pace as it goes.
        hub.addFault(HubFault::late(delayMs));
        runFor(8 * delayMs);
        const double perSecond = probe.countFor(3 * seconds * 1000);
        int stale = 0;
        int previousMeasurement = -1;
        for (int i = 0; i < int(events.size()); ++i) {
            if (!events[i].measurement)
                continue;
            if (previousMeasurement >= 0) {
                int takenInAt = -1;
                for (int j = 0; j < int(events.size()); ++j) {
                    if (!events[j].measurement && events[j].tick == events[i].tick)
                        takenInAt = j;
                }
                stale += takenInAt >= 0 && takenInAt < previousMeasurement ? 1 : 0;
            }
            previousMeasurement = i;
        }
        std::printf("    %5d ms  %10.2f  %10d  %8d\n", delayMs, perSecond, probe.givenUp, stale);
    }
}

void benchDamagedReplies(int seconds)
{
    constexpr int every = 300;
    std::printf("(d) one hub on a pseudo-terminal at 100 Hz, every %dth poll reply damaged, %d s\n", every,
                3 * seconds);
    PtyHub pty(QStringLiteral("BENCH-CRC"));
    if (!pty.open(100))
        return;
    HubEmulator &hub = pty.hub;
    PollProbe &probe = pty.probe;
    // The polls the hub took in while counting: when, and when a damaged
    // reply to one went out.
    struct Poll { qint64 receivedUs; qint64 damagedAtUs; };
    std::vector<Poll> polls;
    QObject::connect(&hub, &HubEmulator::requestReceived, &hub, [&](const HubRequest &r) {
        if (!probe.counting() || !r.is(3, 0x1000))
            return;
        quint8 unit = 0;
        ModbusPdu pdu;
        const bool damaged = r.answered && !parseRtuFrame(r.reply, unit, pdu);
        polls.push_back({r.receivedUs, damaged ? r.repliedUs : -1});
    });
    if (!waitFor([&] { return probe.identified; }, 10000)) {
        std::printf("    hub not identified\n");
        return;
    }
    runFor(1000);
    hub.addFault(HubFault::corruptCrc(3).at(0x1000).everyNth(every));
    const double perSecond = probe.countFor(3 * seconds * 1000);
    // From a damaged reply to the poll after the retransmission.
    std::vector<double> gapsMs;
    for (size_t i = 0; i + 2 < polls.size(); ++i) {
        if (polls[i].damagedAtUs >= 0 && polls[i + 1].damagedAtUs < 0)
            gapsMs.push_back(double(polls[i + 2].receivedUs - polls[i].damagedAtUs) / 1000.0);
    }
    std::printf("    %10s  %10s  %8s  %12s  %12s  %10s\n", "polls/s", "given up", "damaged", "median (ms)",
                "largest (ms)", "budget (ms)");
    std::printf("    %10.1f  %10d  %8zu  %12.1f  %12.1f  %10d\n", perSecond, probe.givenUp, gapsMs.size(),
                percentile(gapsMs, 0.5), gapsMs.empty() ? 0.0 : *std::max_element(gapsMs.begin(), gapsMs.end()),
                ModbusMaster::RequestTimeoutMs + ModbusMaster::WatchdogIntervalMs + 10);
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

void benchNetwork(int seconds, int hubs, const QString &program)
{
    constexpr int rate = 100;
    std::printf("(b) %d network hubs over loopback TCP at %d Hz, %d s\n", hubs, rate, seconds);
    std::vector<std::unique_ptr<ModbusMaster>> masters;
    std::vector<std::unique_ptr<PollProbe>> probes;
    QStringList ports;
    for (int i = 0; i < hubs; ++i) {
        auto master = std::make_unique<ModbusMaster>();
        master->setTcpFraming(false);
        master->setSampleRate(rate);
        quint16 port = 0;
        for (int attempt = 0; attempt < 5 && !port; ++attempt) {
            const quint16 candidate = freePort();
            if (master->startTcpServer(candidate))
                port = candidate;
        }
        if (!port) {
            std::printf("    cannot listen for hub %d\n", i);
            return;
        }
        ports << QString::number(port);
        probes.push_back(std::make_unique<PollProbe>(master.get()));
        masters.push_back(std::move(master));
    }

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, QStringList{QStringLiteral("--serve-hubs"), ports.join(QLatin1Char(','))});
    if (!child.waitForStarted(5000)) {
        std::printf("    cannot start the hub process\n");
        return;
    }
    const bool all = waitFor([&] {
        return std::all_of(probes.begin(), probes.end(), [](const auto &p) { return p->identified; });
    }, 30000);
    if (!all) {
        const auto up = std::count_if(probes.begin(), probes.end(), [](const auto &p) { return p->identified; });
        std::printf("    only %d of %d hubs identified\n", int(up), hubs);
    }
    runFor(1500);

    for (auto &p : probes)
        p->startCounting();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runFor(seconds * 1000);
    const double cpu = cpuSeconds() - cpuBefore;
    const double wallSeconds = double(wall.nsecsElapsed()) / 1e9;
    std::vector<double> rates;
    std::vector<double> latencies;
    for (auto &p : probes) {
        p->stopCounting();
        rates.push_back(p->polls / wallSeconds);
        latencies.insert(latencies.end(), p->latenciesMs.begin(), p->latenciesMs.end());
    }
    child.kill();
    child.waitForFinished(3000);

    const auto [minRate, maxRate] = std::minmax_element(rates.begin(), rates.end());
    std::printf("    polls/s per hub: min %.1f (%.1f %% of rate), median %.1f, max %.1f\n", *minRate,
                100.0 * *minRate / rate, percentile(rates, 0.5), *maxRate);
    std::printf("    latency: median %.3f ms, p99 %.3f ms\n", percentile(latencies, 0.5), percentile(latencies, 0.99));
    std::printf("    CPU of the master's process: %.2f s in %.2f s = %.1f %% of one core\n", cpu, wallSeconds,
                100.0 * cpu / wallSeconds);
}

// Child mode: one emulated hub per port, each connecting to the master on it.
int serveHubs(const QString &portList)
{
    std::vector<std::unique_ptr<HubEmulator>> hubs;
    int i = 0;
    for (const QString &port : portList.split(QLatin1Char(','))) {
        auto hub = std::make_unique<HubEmulator>(benchHub(QStringLiteral("BENCH-NET-%1").arg(i++, 2, 10, QLatin1Char('0'))));
        hub->connectTcp(QStringLiteral("127.0.0.1"), quint16(port.toUInt()));
        hubs.push_back(std::move(hub));
    }
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption secondsOption(QStringLiteral("seconds"), QStringLiteral("Seconds per measurement (10)."),
                                           QStringLiteral("n"), QStringLiteral("10"));
    const QCommandLineOption hubsOption(QStringLiteral("hubs"), QStringLiteral("Network hubs in (b) (32)."),
                                        QStringLiteral("n"), QStringLiteral("32"));
    const QCommandLineOption partOption(QStringLiteral("part"), QStringLiteral("Run only part a, b, c or d."),
                                        QStringLiteral("a|b|c|d"));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"), QStringLiteral("Show the log."));
    const QCommandLineOption serveOption(QStringLiteral("serve-hubs"),
                                         QStringLiteral("Internal: emulate hubs connecting to these ports."),
                                         QStringLiteral("ports"));
    parser.addOptions({secondsOption, hubsOption, partOption, verboseOption, serveOption});
    parser.process(app);
    g_verbose = parser.isSet(verboseOption);
    qInstallMessageHandler(quietHandler);

    if (parser.isSet(serveOption))
        return serveHubs(parser.value(serveOption));

    const int seconds = std::max(1, parser.value(secondsOption).toInt());
    const QString part = parser.value(partOption);
    if (part.isEmpty() || part == QLatin1String("a"))
        benchSerial(seconds);
    if (part.isEmpty() || part == QLatin1String("b"))
        benchNetwork(seconds, std::max(1, parser.value(hubsOption).toInt()), QCoreApplication::applicationFilePath());
    if (part.isEmpty() || part == QLatin1String("c"))
        benchSlowHub(seconds);
    if (part.isEmpty() || part == QLatin1String("d"))
        benchDamagedReplies(seconds);
    return 0;
}
