// The automation page in the main window's web view:
//  (a) time from the window shown to the block workspace ready (bridge
//      connected, theme and language applied, blocks defined, canvas
//      injected): the median of several starts, each in a fresh process;
//  (b) the page under 1,000 run events arriving within one second (each a
//      block start, an event text and a wait progress, as a run sends them):
//      the page's main-thread busy time, its longest task and the tasks over
//      50 ms.
// It prints figures and asserts nothing.
//
//   build/test/bench/bench_automationpage [starts]     (inside a private network namespace)
#include "AutomationPageDriver.h"
#include "AutomationWebPage.h"
#include "BenchFigures.h"
#include "BenchIsolation.h"
#include "BridgeObject.h"
#include "MainWindow.h"
#include "StartupOptions.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>

namespace {

// Waits until the page has marked its workspace ready; its wall-clock time
// in ms since the epoch, or 0.
double waitForReady(const AutomationPageDriver &page)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 30000) {
        const double at = page.eval(QStringLiteral(
            "(() => { const m = performance.getEntriesByName('workspace-ready'); "
            "return m.length ? performance.timeOrigin + m[0].startTime : 0; })()")).toDouble();
        if (at > 0)
            return at;
        QTest::qWait(2);
    }
    return 0;
}

// (a), in a fresh process: the window constructed and shown, then ready.
int runReadyChild(int argc, char **argv)
{
    AutomationWebPage::useSoftwareRendering(); // as main() chooses for the process
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("halvoHub"));
    const double constructed = double(QDateTime::currentMSecsSinceEpoch());
    MainWindow window(benchOptions());
    window.goToPage(QStringLiteral("automation"));
    window.show();
    const double shown = double(QDateTime::currentMSecsSinceEpoch());
    const AutomationPageDriver page(window.findChild<QWebEngineView *>());
    const double ready = page.view() ? waitForReady(page) : 0;
    if (ready <= 0)
        return 1;
    std::printf("ready %.1f %.1f\n", ready - shown, ready - constructed);
    std::fflush(stdout);
    return 0;
}

// The page's main thread, watched from inside: a message loop that measures
// how long each turn waits behind other work, and the long tasks the engine
// reports.
const char kProbe[] = R"JS(
var probe = {busy: 0, longest: 0, longTasks: [], received: 0, running: true};
new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) probe.longTasks.push(entry.duration);
}).observe({entryTypes: ['longtask']});
for (const name of ['blockStarted', 'programOutput', 'waitProgress']) bridge[name].connect(() => { probe.received++; });
(() => {
  const channel = new MessageChannel();
  let posted = performance.now();
  channel.port1.onmessage = () => {
    const gap = performance.now() - posted;
    if (gap > 0.25) {
      probe.busy += gap;
      probe.longest = Math.max(probe.longest, gap);
    }
    if (!probe.running) return;
    posted = performance.now();
    channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);
})();
true
)JS";

// (b): 1,000 run events within one second against the sample flow's blocks.
int runEventsChild(int argc, char **argv)
{
    AutomationWebPage::useSoftwareRendering(); // as main() chooses for the process
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("halvoHub"));
    MainWindow window(benchOptions());
    window.goToPage(QStringLiteral("automation"));
    window.resize(1280, 860);
    window.show();
    const AutomationPageDriver page(window.findChild<QWebEngineView *>());
    auto *bridge = window.findChild<BridgeObject *>();
    if (!page.view() || !bridge || waitForReady(page) <= 0)
        return 1;
    page.eval(QStringLiteral("loadSample(), true"));
    const QStringList ids = page.eval(QStringLiteral(
        "workspace.getAllBlocks(true).map(b => b.id)")).toStringList();
    if (ids.isEmpty())
        return 1;
    emit bridge->runStateChanged(QStringLiteral("running"));

    // A quiet second first: what the probe itself counts with nothing to do.
    page.eval(QString::fromLatin1(kProbe));
    QTest::qWait(1000);
    const QJsonObject quiet = QJsonDocument::fromJson(page.eval(QStringLiteral(
        "(() => { const r = JSON.stringify(probe); probe.busy = 0; probe.longest = 0; probe.longTasks = []; "
        "probe.received = 0; return r; })()")).toString().toUtf8()).object();

    constexpr int kEvents = 1000;
    QElapsedTimer clock;
    clock.start();
    int sent = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1);
    QEventLoop sending;
    QObject::connect(&timer, &QTimer::timeout, &sending, [&] {
        // Every event that is due by now: 1,000 spread over one second.
        const qint64 due = std::min<qint64>(kEvents, clock.nsecsElapsed() * kEvents / 1000000000 + 1);
        for (; sent < due; ++sent) {
            const double remaining = 30.0 - 0.03 * sent;
            emit bridge->blockStarted(ids.at(sent % ids.size()));
            emit bridge->programOutput(QStringLiteral("事件 %1：通道 CH1 上电").arg(sent + 1));
            emit bridge->waitProgress(QStringLiteral("等待 30 秒"), remaining, 30.0);
        }
        if (sent >= kEvents)
            sending.quit();
    });
    timer.start();
    sending.exec();
    timer.stop();
    const double sendMs = double(clock.nsecsElapsed()) / 1e6;

    // Until the page has taken every event in, plus a moment for its drawing.
    QElapsedTimer drain;
    drain.start();
    while (page.eval(QStringLiteral("probe.received")).toInt() < 3 * kEvents && drain.elapsed() < 20000) {
        QTest::qWait(10);
    }
    const double drainedMs = double(clock.nsecsElapsed()) / 1e6;
    QTest::qWait(300);
    const QJsonObject busy = QJsonDocument::fromJson(page.eval(QStringLiteral(
        "probe.running = false, JSON.stringify(probe)")).toString().toUtf8()).object();

    const QJsonArray longTasks = busy.value(QLatin1String("longTasks")).toArray();
    double longestTask = 0;
    int over50 = 0;
    for (const QJsonValue &task : longTasks) {
        longestTask = std::max(longestTask, task.toDouble());
        over50 += task.toDouble() > 50 ? 1 : 0;
    }
    std::printf("events %d %d %.1f %.1f %.1f %.1f %.1f %.1f %d %d\n", kEvents,
                busy.value(QLatin1String("received")).toInt(), sendMs, drainedMs,
                busy.value(QLatin1String("busy")).toDouble(), busy.value(QLatin1String("longest")).toDouble(),
                quiet.value(QLatin1String("busy")).toDouble(), longestTask, int(longTasks.size()), over50);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--ready") == 0)
        return runReadyChild(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--events") == 0)
        return runEventsChild(argc, argv);

    QCoreApplication app(argc, argv);
    if (refuseOutsideNamespace(argv[0]))
        return 2;
    const int starts = argc > 1 ? qMax(1, atoi(argv[1])) : 7;

    QTemporaryDir home;
    QProcessEnvironment env = childEnvironment(home);
    env.insert(QStringLiteral("HOME"), home.path());

    const auto runChild = [&](const QString &mode) -> QByteArray {
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {mode});
        if (!child.waitForFinished(120000) || child.exitCode() != 0)
            return {};
        return child.readAllStandardOutput();
    };
    const auto lastLine = [](const QByteArray &output, const char *tag) {
        for (const QByteArray &line : output.split('\n')) {
            if (line.startsWith(tag))
                return QString::fromUtf8(line).split(QLatin1Char(' '));
        }
        return QStringList();
    };

    QList<double> fromShown;
    QList<double> fromConstructed;
    for (int i = 0; i < starts; ++i) {
        const QStringList ready = lastLine(runChild(QStringLiteral("--ready")), "ready");
        if (ready.size() < 3) {
            std::fprintf(stderr, "start %d: the workspace was never reported ready\n", i + 1);
            return 1;
        }
        fromShown.append(ready.at(1).toDouble());
        fromConstructed.append(ready.at(2).toDouble());
        std::printf("start %d: workspace ready %.0f ms after the window was shown (%.0f ms after its construction began)\n",
                    i + 1, fromShown.last(), fromConstructed.last());
    }
    std::printf("(a) window shown to workspace ready, %d starts: median %.0f ms, min %.0f ms, max %.0f ms "
                "(target under 1000 ms); from construction: median %.0f ms\n",
                starts, median(fromShown), *std::min_element(fromShown.begin(), fromShown.end()),
                *std::max_element(fromShown.begin(), fromShown.end()), median(fromConstructed));

    const QStringList events = lastLine(runChild(QStringLiteral("--events")), "events");
    if (events.size() < 11) {
        std::fprintf(stderr, "the run events could not be measured\n");
        return 1;
    }
    std::printf("(b) %s run events (each a block start, an event text and a wait progress) sent in %.0f ms, "
                "%s signals taken in by the page after %.0f ms:\n"
                "    page main-thread busy %.0f ms (a quiet second: %.0f ms), longest task %.1f ms "
                "(engine-reported long tasks: %s, longest %.1f ms, over 50 ms: %s; target none over 50 ms)\n",
                qPrintable(events.at(1)), events.at(3).toDouble(), qPrintable(events.at(2)), events.at(4).toDouble(),
                events.at(5).toDouble(), events.at(7).toDouble(), events.at(6).toDouble(), qPrintable(events.at(9)),
                events.at(8).toDouble(), qPrintable(events.at(10)));
    return 0;
}
