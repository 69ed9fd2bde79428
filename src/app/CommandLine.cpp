#include "CommandLine.h"

#include "ApplicationNames.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#include <shellapi.h>
#endif

namespace {

const QString kSerialPort = QStringLiteral("serial-port");
const QString kTcpFraming = QStringLiteral("tcp-framing");
const QString kPage = QStringLiteral("page");
const QString kTheme = QStringLiteral("theme");

} // namespace

void addProgramOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QStringLiteral("HalvoUSBHub Pro 可编程 USB 集线器桌面控制软件"));
    parser.addHelpOption();
    parser.addOption(QCommandLineOption(
        kSerialPort, QStringLiteral("打开指定串口（绕过 CDC 启发式，供 demo/测试）"), QStringLiteral("name")));
    parser.addOption(QCommandLineOption(kTcpFraming, QStringLiteral("TCP 成帧方式：rtu 或 mbap（默认 rtu）"),
                                        QStringLiteral("mode"), QStringLiteral("rtu")));
    parser.addOption(QCommandLineOption(
        kPage, QStringLiteral("启动后直达指定页面（索引或页名，供截图评审/演示）"), QStringLiteral("index")));
    parser.addOption(QCommandLineOption(kTheme, QStringLiteral("启动主题：light 或 dark（默认 light）"),
                                        QStringLiteral("name"), QStringLiteral("light")));
}

void readCommandLine(QCommandLineParser &parser, int &argc, char **argv)
{
    addProgramOptions(parser);
    const QStringList arguments = commandLineArguments(argc, argv);
    if (parser.parse(arguments) && !parser.isSet(QStringLiteral("help")) && !parser.isSet(QStringLiteral("help-all")))
        return;
    // The parser prints through the application object (the program's name
    // and path); a core one needs no display.
    QCoreApplication app(argc, argv);
    setApplicationNames();
    parser.process(arguments);
}

StartupOptions startupOptions(const QCommandLineParser &parser)
{
    StartupOptions options;
    options.dark = isDarkTheme(parser.value(kTheme));
    if (parser.isSet(kSerialPort))
        options.serialPortOverride = parser.value(kSerialPort);
    if (parser.isSet(kTcpFraming))
        options.tcpFraming = parser.value(kTcpFraming);
    return options;
}

std::optional<QString> startPage(const QCommandLineParser &parser)
{
    if (!parser.isSet(kPage))
        return std::nullopt;
    return parser.value(kPage);
}

QStringList commandLineArguments(int argc, char **argv)
{
    QStringList arguments;
#ifdef Q_OS_WIN
    int count = 0;
    if (LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            arguments.append(QString::fromWCharArray(wide[i]));
        LocalFree(wide);
        return arguments;
    }
#endif
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

bool isDarkTheme(const QString &themeValue)
{
    return themeValue.trimmed().compare(QLatin1String("dark"), Qt::CaseInsensitive) == 0;
}
