#include "CommandLine.h"

#include "ApplicationNames.h"
#include "MainWindow.h"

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

// The options QGuiApplication and QApplication take out of the command line
// themselves, and those of the X11 platform plugin: the application object
// acts on them once it exists, the parser here only has to let them pass.
// --help-all lists them, as a Qt program's does; QCoreApplication adds the
// QML debugger's there itself, so that one stays hidden.
struct QtOption
{
    const char *name;
    const char *valueName; // nullptr: a switch
    const char *description;
};
constexpr QtOption kQtOptions[] = {
    {"platform", "name[:options]", "QPA plugin: offscreen, xcb, wayland, windows..."},
    {"platformpluginpath", "path", "Path to the platform plugins."},
    {"platformtheme", "theme", "Platform theme."},
    {"plugin", "plugin", "Additional plugins to load, can be specified multiple times."},
    {"qmljsdebugger", "value", nullptr},
    {"qwindowgeometry", "geometry", "Window geometry for the main window, using the X11-syntax, like 100x100+50+50."},
    {"qwindowicon", "icon", "Default window icon."},
    {"qwindowtitle", "title", "Title of the first window."},
    {"reverse", nullptr, "Sets the application's layout direction to right to left."},
    {"session", "session", "Restores the application from an earlier session."},
    {"style", "style", "Application style: Fusion, Windows..."},
    {"stylesheet", "stylesheet", "Application style sheet."},
    {"widgetcount", nullptr, "Prints the number of widgets left undestroyed at the end."},
    {"testability", nullptr, nullptr},
    {"display", "hostname:screen_number", "X11: display name, overrides $DISPLAY."},
    {"geometry", "geometry", "X11: alias for --qwindowgeometry."},
    {"title", "title", "X11: alias for --qwindowtitle."},
    {"icon", "icon", "X11: alias for --qwindowicon."},
    {"name", "name", "X11: instance name according to ICCCM 4.1.2.5."},
    {"visual", "id", "X11: ID of the X11 visual to use."},
    {"dograb", nullptr, "X11: force mouse grabbing (even when running in a debugger)."},
    {"nograb", nullptr, "X11: disable mouse grabbing (useful in debuggers)."},
};

QString pageNamesText()
{
    return MainWindow::pageKeys().join(QStringLiteral(", "));
}

} // namespace

void addProgramOptions(QCommandLineParser &parser, QtOptionsInHelp qtOptionsInHelp)
{
    parser.setApplicationDescription(
        QStringLiteral("HalvoUSBHub Pro 可编程 USB 集线器桌面控制软件"));
    parser.addHelpOption();
    parser.addOption(QCommandLineOption(
        kSerialPort, QStringLiteral("打开指定串口（绕过 CDC 启发式，供 demo/测试）"), QStringLiteral("name")));
    parser.addOption(QCommandLineOption(kTcpFraming, QStringLiteral("TCP 成帧方式：rtu 或 mbap（默认 rtu）"),
                                        QStringLiteral("mode"), QStringLiteral("rtu")));
    parser.addOption(QCommandLineOption(kPage,
                                        QStringLiteral("启动后直达指定页面（索引或页名，供截图评审/演示）\n页名：%1")
                                            .arg(pageNamesText()),
                                        QStringLiteral("index")));
    parser.addOption(QCommandLineOption(kTheme, QStringLiteral("启动主题：light 或 dark（默认 light）"),
                                        QStringLiteral("name"), QStringLiteral("light")));

    // Qt's options are written with one dash ("-platform offscreen"); read as
    // short options they would be the letters p, l, a, t, f, o, r, m. The
    // program has no short options of its own beyond the help's.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const QtOption &qt : kQtOptions) {
        QCommandLineOption option(QLatin1String(qt.name));
        if (qt.valueName)
            option.setValueName(QLatin1String(qt.valueName));
        if (qt.description && qtOptionsInHelp == QtOptionsInHelp::Listed)
            option.setDescription(QLatin1String(qt.description));
        else
            option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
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
    if (parser.isSet(QStringLiteral("help-all"))) {
        QCommandLineParser withQtOptions;
        addProgramOptions(withQtOptions, QtOptionsInHelp::Listed);
        withQtOptions.process(arguments);
    }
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

QString unknownPageMessage(const QString &page)
{
    return QStringLiteral("--page：没有页面“%1”，仍显示首页。页名：%2，或页码 0–%3，或页面标题")
        .arg(page, pageNamesText())
        .arg(MainWindow::pageKeys().size() - 1);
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
