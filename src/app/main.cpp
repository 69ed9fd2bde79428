#include "CommandLine.h"
#include "LogFile.h"
#include "MainWindow.h"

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

    MainWindow window(isDarkTheme(parser.value(QStringLiteral("theme"))));
    if (parser.isSet(QStringLiteral("serial-port")))
        window.setSerialPortOverride(parser.value(QStringLiteral("serial-port")));
    if (parser.isSet(QStringLiteral("tcp-framing")))
        window.setTcpFraming(parser.value(QStringLiteral("tcp-framing")));
    window.show();
    if (parser.isSet(QStringLiteral("page")))
        window.goToPage(parser.value(QStringLiteral("page")));
    return QApplication::exec();
}
