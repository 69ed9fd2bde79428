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

const QtOption *qtOption(const QString &name)
{
    for (const QtOption &qt : kQtOptions) {
        if (name == QLatin1String(qt.name))
            return &qt;
    }
    return nullptr;
}

// Whether the long option name takes a value (which then follows it as the
// next argument, unless written "--name=value").
bool takesValue(const QString &name)
{
    if (name == kSerialPort || name == kTcpFraming || name == kPage || name == kTheme)
        return true;
    const QtOption *qt = qtOption(name);
    return qt && qt->valueName;
}

// The command line as the parser is to read it. Qt's own options are written
// with one dash ("-platform offscreen", "-style=Fusion"); such a word gets a
// second one, so that the parser takes it as that long option. Every other
// one-dash word stays as written and is read as short options, in Qt's
// standard way: "-theme dark" is the letters t, h, e, m, e, and an error. An
// option's value stays as written, whatever it looks like, and so does every
// argument after "--".
QStringList withQtOptionsAsLongOptions(const QStringList &arguments)
{
    QStringList read;
    read.reserve(arguments.size());
    bool valueNext = false;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString argument = arguments.at(i);
        if (i == 0 || optionsEnded || valueNext) {
            valueNext = false;
        } else if (argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (argument.startsWith(QLatin1String("--"))) {
            valueNext = !argument.contains(QLatin1Char('=')) && takesValue(argument.mid(2));
        } else if (argument.startsWith(QLatin1Char('-'))) {
            const QtOption *qt = qtOption(argument.mid(1).section(QLatin1Char('='), 0, 0));
            if (qt) {
                argument.prepend(QLatin1Char('-'));
                valueNext = !argument.contains(QLatin1Char('=')) && qt->valueName;
            }
        }
        read.append(argument);
    }
    return read;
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
    parser.addOption(QCommandLineOption(
        kPage, QStringLiteral("启动后直达指定页面（索引或页名，供截图评审/演示）"), QStringLiteral("index")));
    parser.addOption(QCommandLineOption(kTheme, QStringLiteral("启动主题：light 或 dark（默认 light）"),
                                        QStringLiteral("name"), QStringLiteral("light")));

    // Qt's own options, as long options: the command line reaches the parser
    // with a second dash before them (withQtOptionsAsLongOptions).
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

bool parseCommandLine(QCommandLineParser &parser, const QStringList &arguments)
{
    addProgramOptions(parser);
    return parser.parse(withQtOptionsAsLongOptions(arguments));
}

void readCommandLine(QCommandLineParser &parser, int &argc, char **argv)
{
    const QStringList arguments = commandLineArguments(argc, argv);
    if (parseCommandLine(parser, arguments) && !parser.isSet(QStringLiteral("help"))
        && !parser.isSet(QStringLiteral("help-all")))
        return;
    // The parser prints through the application object (the program's name
    // and path); a core one needs no display.
    QCoreApplication app(argc, argv);
    setApplicationNames();
    const QStringList read = withQtOptionsAsLongOptions(arguments);
    if (parser.isSet(QStringLiteral("help-all"))) {
        QCommandLineParser withQtOptions;
        addProgramOptions(withQtOptions, QtOptionsInHelp::Listed);
        withQtOptions.process(read);
    }
    parser.process(read);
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
        .arg(page, MainWindow::pageKeys().join(QStringLiteral(", ")))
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
