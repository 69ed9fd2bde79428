// What the running console costs in CPU per page on a machine without a GPU:
// the real program (halvoHub) under Xvfb, whose OpenGL is Mesa's software
// rasteriser (llvmpipe), as on virtual machines and remote desktops, against
// an emulated 8-channel hub on a pseudo-terminal at the default sample rate,
// every channel on with a changing load.
//
// For each page, a fresh program is started with --page, left to settle, and
// the CPU time of its whole process tree (the program and the web engine's
// processes, utime + stime from /proc) is taken over a steady interval: % of
// one core, with the part of the program's software-rasteriser threads, the
// median of a few runs beside the target of the live pages. It prints figures
// and asserts nothing.
//
//   bench_pagecpu [--seconds N] [--settle N] [--runs N] [--pages console,monitor,...]
//                 [--shots DIR]                      (inside a private network namespace)
#include "BenchFigures.h"
#include "BenchIsolation.h"
#include "HubEmulator.h"
#include "XvfbServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <cstdio>

namespace {

constexpr double kTargetPercent = 20.0;
// The pages the target is for; the others are printed for comparison.
const QStringList kLivePages = {QStringLiteral("console"), QStringLiteral("monitor")};

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// ---- CPU time from /proc ----

struct ProcStat
{
    qint64 parent = 0;
    qint64 ticks = 0; // utime + stime
    QByteArray name;
};

// One /proc/<pid>/stat or /proc/<pid>/task/<tid>/stat; false when it is gone.
bool readStat(const QString &path, ProcStat *stat)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = file.readAll();
    // The name is in parentheses and may hold blanks and parentheses itself.
    const qsizetype open = line.indexOf('(');
    const qsizetype close = line.lastIndexOf(')');
    if (open < 0 || close < open)
        return false;
    stat->name = line.mid(open + 1, close - open - 1);
    // After the name: state ppid pgrp session tty tpgid flags minflt cminflt
    // majflt cmajflt utime stime ...
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 13)
        return false;
    stat->parent = fields.at(1).toLongLong();
    stat->ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    return true;
}

struct TreeTime
{
    QHash<qint64, qint64> processTicks; // the program and its descendants
    QHash<qint64, qint64> rasteriserTicks; // the program's llvmpipe threads, by thread id
};

TreeTime treeTime(qint64 root)
{
    QHash<qint64, ProcStat> all;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        bool number = false;
        const qint64 id = pid.toLongLong(&number);
        ProcStat stat;
        if (number && readStat(QStringLiteral("/proc/%1/stat").arg(pid), &stat))
            all.insert(id, stat);
    }
    TreeTime time;
    QList<qint64> pending{root};
    while (!pending.isEmpty()) {
        const qint64 pid = pending.takeLast();
        if (!all.contains(pid))
            continue;
        time.processTicks.insert(pid, all.value(pid).ticks);
        for (auto it = all.cbegin(); it != all.cend(); ++it) {
            if (it.value().parent == pid)
                pending.append(it.key());
        }
    }
    const QString tasks = QStringLiteral("/proc/%1/task").arg(root);
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        ProcStat stat;
        if (readStat(tasks + QLatin1Char('/') + tid + QStringLiteral("/stat"), &stat)
            && stat.name.startsWith("llvmpipe"))
            time.rasteriserTicks.insert(tid.toLongLong(), stat.ticks);
    }
    return time;
}

// Ticks spent between two readings; a process or thread that came up in
// between counts from zero.
qint64 ticksBetween(const QHash<qint64, qint64> &before, const QHash<qint64, qint64> &after)
{
    qint64 sum = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        sum += it.value() - before.value(it.key(), 0);
    return sum;
}

// ---- The X server ----

// Child mode, a client of the X server: prints the OpenGL renderer it offers
// and, given a file name, saves a picture of the screen.
int probeScreen(int argc, char **argv, const QString &shot)
{
    QGuiApplication app(argc, argv);
    QOpenGLContext context;
    QOffscreenSurface surface;
    surface.create();
    QByteArray renderer = "none (no OpenGL context)";
    if (context.create() && context.makeCurrent(&surface)) {
        renderer = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
        context.doneCurrent();
    }
    std::printf("renderer %s\n", renderer.constData());
    if (!shot.isEmpty() && QGuiApplication::primaryScreen())
        QGuiApplication::primaryScreen()->grabWindow(0).save(shot);
    return 0;
}

// ---- The emulated hub ----

HubConfig benchHub()
{
    HubConfig config;
    config.channelCount = 8;
    config.serialNumber = QStringLiteral("BENCH-CPU");
    for (int i = 0; i < 8; ++i) {
        config.power[i] = true;
        config.dataLine[i] = true;
        config.channels[i] = HubChannelValues{quint16(5000 + 20 * i), quint16(300 + 60 * i)};
    }
    config.waveformPeriodMs = 2000;
    config.voltageSwingMv = 150;
    config.currentSwingMa = 120;
    return config;
}

int pollsBetween(const HubEmulator &hub, qint64 fromUs, qint64 toUs)
{
    int polls = 0;
    for (const HubRequest &request : hub.requests())
        polls += request.is(3, 0x1000) && request.receivedUs >= fromUs && request.receivedUs < toUs ? 1 : 0;
    return polls;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// ---- One run ----

struct RunFigures
{
    bool ok = false;
    double percent = 0;     // the whole process tree
    double program = 0;     // the program's own process
    double rasteriser = 0;  // the program's llvmpipe threads
    double pollsPerSecond = 0;
    int processes = 0;
    bool pageLoaded = false; // the automation page logged a good load
};

struct RunSetup
{
    QString program;
    QString display;
    QString prober;
    int settleMs = 0;
    int measureMs = 0;
    QString shot; // a screen picture after the measurement, when set
};

RunFigures measurePage(const RunSetup &setup, const QString &page)
{
    RunFigures figures;
    QTemporaryDir home;
    const QString port = home.filePath(QStringLiteral("ttyHUB0"));
    HubEmulator hub(benchHub());
    if (!hub.openSerial(port)) {
        std::fprintf(stderr, "cannot open a pseudo-terminal\n");
        return figures;
    }

    QProcessEnvironment env = childEnvironment(home);
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), setup.display);
    QProcess program;
    program.setProcessEnvironment(env);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(QProcess::nullDevice());
    program.start(setup.program, {QStringLiteral("--serial-port"), port, QStringLiteral("--page"), page});
    if (!program.waitForStarted(10000)) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(setup.program));
        return figures;
    }

    runFor(setup.settleMs);
    const QString logPath = home.filePath(QStringLiteral("data/HalvoUSBHub/halvoHub.log"));
    if (program.state() == QProcess::Running) {
        const qint64 root = program.processId();
        const TreeTime before = treeTime(root);
        const qint64 fromUs = hub.requests().isEmpty() ? 0 : hub.requests().last().receivedUs;
        QElapsedTimer wall;
        wall.start();
        runFor(setup.measureMs);
        const TreeTime after = treeTime(root);
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        const qint64 toUs = hub.requests().isEmpty() ? 0 : hub.requests().last().receivedUs + 1;
        const double perTick = 100.0 / double(sysconf(_SC_CLK_TCK)) / seconds;
        figures.percent = double(ticksBetween(before.processTicks, after.processTicks)) * perTick;
        figures.program = double(after.processTicks.value(root) - before.processTicks.value(root)) * perTick;
        figures.rasteriser = double(ticksBetween(before.rasteriserTicks, after.rasteriserTicks)) * perTick;
        figures.processes = int(after.processTicks.size());
        figures.pollsPerSecond = double(pollsBetween(hub, fromUs, toUs)) / seconds;
        figures.ok = program.state() == QProcess::Running;
        if (!setup.shot.isEmpty()) {
            QProcess prober;
            prober.setProcessEnvironment(env);
            prober.start(setup.prober, {QStringLiteral("--probe-screen"), setup.shot});
            prober.waitForFinished(30000);
        }
    }
    QFile log(logPath);
    figures.pageLoaded = log.open(QIODevice::ReadOnly)
        && QString::fromUtf8(log.readAll()).contains(QStringLiteral("[验证] 页面加载完成, ok = true"));

    // Asked to quit first, so that it shuts down as on a close and frees the port.
    program.terminate();
    if (!program.waitForFinished(15000)) {
        program.kill();
        program.waitForFinished(5000);
    }
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--probe-screen") == 0)
        return probeScreen(argc, argv, argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString());

    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption secondsOption(QStringLiteral("seconds"),
                                           QStringLiteral("Seconds measured per run (20)."), QStringLiteral("n"),
                                           QStringLiteral("20"));
    const QCommandLineOption settleOption(QStringLiteral("settle"),
                                          QStringLiteral("Seconds from the start to the measurement (10)."),
                                          QStringLiteral("n"), QStringLiteral("10"));
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Runs per page (3)."),
                                        QStringLiteral("n"), QStringLiteral("3"));
    const QCommandLineOption pagesOption(QStringLiteral("pages"),
                                         QStringLiteral("Page keys to measure (console,monitor,about)."),
                                         QStringLiteral("keys"), QStringLiteral("console,monitor,about"));
    const QCommandLineOption shotsOption(QStringLiteral("shots"),
                                         QStringLiteral("Save a picture of the screen of every run here."),
                                         QStringLiteral("dir"));
    const QCommandLineOption programOption(QStringLiteral("program"),
                                           QStringLiteral("The console to measure (the one built with me)."),
                                           QStringLiteral("path"), QStringLiteral(HALVOHUB_PROGRAM));
    parser.addOptions({secondsOption, settleOption, runsOption, pagesOption, shotsOption, programOption});
    parser.process(app);

    if (refuseOutsideNamespace(argv[0]))
        return 2;
    XvfbServer screen;
    if (!screen.start()) {
        std::fprintf(stderr, "%s: %s. It is the X server without a GPU that the console runs on here; its "
                             "OpenGL comes from libgl1-mesa-dri.\n",
                     argv[0], qPrintable(screen.error()));
        return 2;
    }
    RunSetup setup;
    setup.program = parser.value(programOption);
    setup.display = screen.display();
    setup.prober = QCoreApplication::applicationFilePath();
    setup.settleMs = qMax(1, parser.value(settleOption).toInt()) * 1000;
    setup.measureMs = qMax(1, parser.value(secondsOption).toInt()) * 1000;
    const int runs = qMax(1, parser.value(runsOption).toInt());
    const QString shots = parser.value(shotsOption);
    if (!shots.isEmpty())
        QDir().mkpath(shots);

    {
        QProcess prober;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), setup.display);
        prober.setProcessEnvironment(env);
        prober.start(setup.prober, {QStringLiteral("--probe-screen")});
        prober.waitForFinished(30000);
        const QByteArray renderer = prober.readAllStandardOutput().trimmed().mid(9);
        std::printf("X server %s (Xvfb), OpenGL renderer: %s\n", qPrintable(setup.display),
                    renderer.isEmpty() ? "unknown" : renderer.constData());
    }
    std::printf("%s against an emulated 8-channel hub at the default rate; %d run(s) per page, %d s settling, "
                "%d s measured; load average at start %s\n",
                qPrintable(setup.program), runs, setup.settleMs / 1000, setup.measureMs / 1000,
                qPrintable(loadAverage()));
    std::fflush(stdout);

    struct PageResult
    {
        QString page;
        QList<double> percents;
        QList<double> rasterisers;
    };
    QList<PageResult> results;
    const QStringList pages = parser.value(pagesOption).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &page : pages) {
        PageResult result{page, {}, {}};
        for (int run = 1; run <= runs; ++run) {
            if (!shots.isEmpty())
                setup.shot = QDir(shots).filePath(QStringLiteral("%1-%2.png").arg(page).arg(run));
            const RunFigures figures = measurePage(setup, page);
            if (!figures.ok) {
                std::printf("  %-10s run %d: the program did not keep running\n", qPrintable(page), run);
                continue;
            }
            result.percents.append(figures.percent);
            result.rasterisers.append(figures.rasteriser);
            std::printf("  %-10s run %d: %5.1f %% of one core (program %.1f %%, of which llvmpipe threads "
                        "%.1f %%; %d processes), %.1f polls/s, automation page loaded: %s\n",
                        qPrintable(page), run, figures.percent, figures.program, figures.rasteriser,
                        figures.processes, figures.pollsPerSecond, figures.pageLoaded ? "yes" : "no");
            std::fflush(stdout);
        }
        results.append(result);
    }

    std::printf("load average at the end %s\n", qPrintable(loadAverage()));
    std::printf("whole process tree, %% of one core, median of the runs (min-max):\n");
    for (const PageResult &result : results) {
        if (result.percents.isEmpty())
            continue;
        const auto [least, most] = std::minmax_element(result.percents.cbegin(), result.percents.cend());
        const QString target = kLivePages.contains(result.page)
            ? QStringLiteral("target at most %1 %").arg(kTargetPercent)
            : QStringLiteral("no target");
        std::printf("  %-10s %5.1f %% (%.1f-%.1f), llvmpipe threads %.1f %%   %s\n", qPrintable(result.page),
                    median(result.percents), *least, *most, median(result.rasterisers), qPrintable(target));
    }
    return 0;
}
