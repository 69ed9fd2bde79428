#include "CommandLine.h"
#include "LogFile.h"
#include "MainWindow.h"
#include "StartupOptions.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

int main(int argc, char *argv[])
{
    setupLogFile();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("halvoHub"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/halvoHub.ico")));

    QCommandLineParser parser;
    addProgramOptions(parser);
    parser.process(commandLineArguments(argc, argv));

    // The serial port and the framing are in force before the window starts
    // the hub links: with serial-port given, no other port is ever opened.
    StartupOptions startup;
    startup.dark = isDarkTheme(parser.value(QStringLiteral("theme")));
    if (parser.isSet(QStringLiteral("serial-port")))
        startup.serialPortOverride = parser.value(QStringLiteral("serial-port"));
    if (parser.isSet(QStringLiteral("tcp-framing")))
        startup.tcpFraming = parser.value(QStringLiteral("tcp-framing"));
    MainWindow window(startup);
    window.show();
    if (parser.isSet(QStringLiteral("page")))
        window.goToPage(parser.value(QStringLiteral("page")));
    return QApplication::exec();
}
