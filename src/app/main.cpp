#include "ApplicationNames.h"
#include "AutomationWebPage.h"
#include "CommandLine.h"
#include "FlowStore.h"
#include "LogFile.h"
#include "MainWindow.h"
#include "QuitOnSignals.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDebug>
#include <QIcon>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

int main(int argc, char *argv[])
{
#ifdef Q_OS_UNIX
    // Under a file-size limit the first write past it (the log file's, at
    // start) would end the process with SIGXFSZ. Ignored, such a write fails
    // like one to a full disk, and the writer handles that.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    setupLogFile();
    // Until the window is up, what goes wrong reaches the terminal as well.
    setLogEchoToStandardError(true);

    // Before the application object, which needs a display: --help and a
    // mistyped option are answered without one.
    QCommandLineParser parser;
    readCommandLine(parser, argc, argv);

    // Choices for the whole process, made before anything reads them.
    AutomationWebPage::useSoftwareRendering();
    AutomationWebPage::leaveSandboxWhenRunAsRoot();

    QApplication app(argc, argv);
    // A terminating signal quits the event loop, so the window's shut-down runs.
    const QuitOnSignals quitOnSignals;
    setApplicationNames();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/halvoHub.ico")));

    // Once per program: what flow saves cut short by an earlier run left.
    FlowStore::removeInterruptedSaves();

    int exitCode = 0;
    {
        // The serial port and the framing are in force before the window starts
        // the hub links: with serial-port given, no other port is ever opened.
        MainWindow window(startupOptions(parser));
        window.show();
        if (const std::optional<QString> page = startPage(parser); page && !window.goToPage(*page))
            qWarning().noquote() << "[应用]" << unknownPageMessage(*page);
        setLogEchoToStandardError(false);
        exitCode = QApplication::exec();
    }
    // After the window's shut-down, which logs too.
    finishLogFile();
    return exitCode;
}
