// Time from process start to the main window shown, with the automation page's
// web view created: the median of several starts of a fresh process, each
// measured by its parent from the moment it asks for the process until the
// child reports its window shown.
//
//   build/test/bench/bench_startup [runs]      (inside a private network namespace)
#include "AutomationWebPage.h"
#include "BenchFigures.h"
#include "BenchIsolation.h"
#include "LogFile.h"
#include "MainWindow.h"
#include "StartupOptions.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// The child: what main() does, then report and leave.
int runChild(int argc, char **argv)
{
    setupLogFile();
    AutomationWebPage::useSoftwareRendering(); // as main() chooses for the process
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("halvoHub"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/halvoHub.ico")));
    MainWindow window(benchOptions());
    window.show();
    QTimer::singleShot(0, &app, [&app] {
        std::printf("shown\n");
        std::fflush(stdout);
        app.quit();
    });
    return QApplication::exec();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);

    QCoreApplication app(argc, argv);
    if (refuseOutsideNamespace(argv[0]))
        return 2;
    const int runs = argc > 1 ? qMax(1, atoi(argv[1])) : 7;

    QTemporaryDir home;
    const QProcessEnvironment env = childEnvironment(home);

    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        QProcess child;
        child.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child")});
        bool shown = false;
        while (!shown && child.waitForReadyRead(30000)) {
            while (child.canReadLine()) {
                if (child.readLine().trimmed() == "shown")
                    shown = true;
            }
        }
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        child.waitForFinished(30000);
        if (!shown) {
            std::fprintf(stderr, "run %d: the window was never reported shown\n", i + 1);
            return 1;
        }
        times.append(ms);
        std::printf("run %d: %.0f ms\n", i + 1, ms);
    }
    std::sort(times.begin(), times.end());
    std::printf("process start to window shown (web view created), %d runs: median %.0f ms, "
                "min %.0f ms, max %.0f ms (target under 1500 ms)\n",
                int(times.size()), median(times), times.first(), times.last());
    return 0;
}
