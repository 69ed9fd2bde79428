/*
 * Checks command line handling at two levels. Most tests hand argument lists to the parsing
 * functions inside the test process and read back the options, the start page or the error text.
 * The help and unknown option tests run the built program as a child process and judge its exit
 * code, its output and its log file. Slots ending in _data fill a table, and Qt Test calls the
 * slot of the same name once for each row. Tests share no state: each builds its own parsers or
 * its own temporary home.
 */
#include "CommandLine.h"

#include <QCommandLineParser>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Qt Test finds the tests through the private slots, so a new one must be declared there to run.
// The helper stays outside that section.
class CommandLineTest : public QObject
{
    Q_OBJECT

private slots:
    void themeValue_data();
    void themeValue();
    void optionsAndDefaults();
    void startupOptionsFromTheCommandLine_data();
    void startupOptionsFromTheCommandLine();
    void argumentsKeepNonAsciiText();
    void qtsOwnOptionsPass_data();
    void qtsOwnOptionsPass();
    void mistakesStayErrors_data();
    void mistakesStayErrors();
    void unknownPageIsNamedWithThePageNames();
    void helpListsTheOptionsAndEnds_data();
    void helpListsTheOptionsAndEnds();
    void unknownOptionEndsBeforeAnyWindow_data();
    void unknownOptionEndsBeforeAnyWindow();

private:
    // Runs the program to its end with its folders in home, on a terminal
    // without a display; false when it hangs or crashes.
    static bool runProgram(const QTemporaryDir &home, const QStringList &arguments, QProcess &program);
};

void CommandLineTest::themeValue_data()
{
    // QFETCH looks a column up by this name and type, so a mismatch shows up when the test runs,
    // not when it is compiled.
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("dark");
    QTest::newRow("dark") << "dark" << true;
    QTest::newRow("DARK") << "DARK" << true;
    QTest::newRow("blanks around") << " dark " << true;
    QTest::newRow("light") << "light" << false;
    // Any text other than "dark" means light, whether it is another word, empty or a typing
    // mistake. Nothing reports the mistake.
    QTest::newRow("night") << "night" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("misspelt") << "drak" << false;
}

void CommandLineTest::themeValue()
{
    QFETCH(QString, value);
    QFETCH(bool, dark);
    QCOMPARE(isDarkTheme(value), dark);
}

void CommandLineTest::optionsAndDefaults()
{
    QCommandLineParser parser;
    addProgramOptions(parser);
    // parse() reports failure through its result, while process() would end the test program. It
    // takes the first entry as the program's name, which is why the list starts with one.
    QVERIFY(parser.parse({QStringLiteral("halvoHub"), QStringLiteral("--serial-port"),
                          QStringLiteral("/dev/ttyACM3"), QStringLiteral("--page=monitor")}));
    QCOMPARE(parser.value(QStringLiteral("serial-port")), QStringLiteral("/dev/ttyACM3"));
    QCOMPARE(parser.value(QStringLiteral("page")), QStringLiteral("monitor"));
    // An option left out is not set, yet value() still returns its default. Code that must tell
    // "given" from "left out" has to ask isSet().
    QVERIFY(!parser.isSet(QStringLiteral("tcp-framing")));
    QCOMPARE(parser.value(QStringLiteral("tcp-framing")), QStringLiteral("rtu"));
    QCOMPARE(parser.value(QStringLiteral("theme")), QStringLiteral("light"));

    QCommandLineParser missingValue;
    addProgramOptions(missingValue);
    // With nothing after it, --theme makes parse() fail; it does not fall back to its default
    // "light".
    QVERIFY(!missingValue.parse({QStringLiteral("halvoHub"), QStringLiteral("--theme")}));
    // Long names only: no short forms.
    QCommandLineParser shortForm;
    addProgramOptions(shortForm);
    QVERIFY(!shortForm.parse({QStringLiteral("halvoHub"), QStringLiteral("-p"), QStringLiteral("1")}));
}

void CommandLineTest::startupOptionsFromTheCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("serialPort");
    QTest::addColumn<QString>("tcpFraming");
    QTest::addColumn<QString>("page"); // "-" when the option is absent

    // The window trims the framing and ignores its case itself.
    QTest::newRow("nothing given") << QStringList() << false << QString() << "rtu" << "-";
    // " DARK " is already judged here and comes out as true, but "MBAP" is expected back exactly
    // as typed.
    QTest::newRow("everything given")
        << QStringList{"--theme", " DARK ", "--serial-port", "/dev/ttyACM3", "--tcp-framing",
                       "MBAP", "--page", "monitor"}
        << true << "/dev/ttyACM3" << "MBAP" << "monitor";
    // "--page=" counts as given with an empty value, so the start page holds an empty string. That
    // differs from the first row, where it holds nothing at all.
    QTest::newRow("light theme, empty page") << QStringList{"--theme=night", "--page="} << false
                                             << QString() << "rtu" << "";
}

void CommandLineTest::startupOptionsFromTheCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, dark);
    QFETCH(QString, serialPort);
    QFETCH(QString, tcpFraming);
    QFETCH(QString, page);
    QCommandLineParser parser;
    addProgramOptions(parser);
    QVERIFY(parser.parse(QStringList{QStringLiteral("halvoHub")} + arguments));

    const StartupOptions options = startupOptions(parser);
    QCOMPARE(options.dark, dark);
    QCOMPARE(options.serialPortOverride, serialPort);
    QCOMPARE(options.tcpFraming, tcpFraming);
    const std::optional<QString> shown = startPage(parser);
    // "-" stands for an absent option because the empty string is itself a tested value.
    QCOMPARE(shown.has_value(), page != QLatin1String("-"));
    // Reading an empty optional is undefined, and the rows without a page have nothing more to
    // compare.
    if (shown)
        QCOMPARE(*shown, page);
}

void CommandLineTest::argumentsKeepNonAsciiText()
{
    QByteArray first("halvoHub");
    // The text goes through the local 8-bit encoding, as real arguments do, so the round trip
    // needs a locale that can express these characters, such as UTF-8.
    QByteArray second = QStringLiteral("--serial-port=串口1").toLocal8Bit();
    // argv only points into the two byte arrays, which must outlive the call. It has no closing
    // null pointer, unlike the array main() gets, so the count passed must match its entries.
    char *argv[] = {first.data(), second.data()};
    const QStringList arguments = commandLineArguments(2, argv);
    QCOMPARE(arguments.size(), 2);
    QCOMPARE(arguments.at(1), QStringLiteral("--serial-port=串口1"));
}

void CommandLineTest::qtsOwnOptionsPass_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("page"); // the program's own option among them

    // Regression: the command line is read before the application object,
    // and "-platform offscreen" ended the program with "Unknown options: p,
    // l, a, t, f, o, r, m.", "-style Fusion" likewise.
    QTest::newRow("-platform") << QStringList{"-platform", "offscreen"} << QString();
    QTest::newRow("-platform with options") << QStringList{"-platform", "windows:darkmode=2"} << QString();
    QTest::newRow("--platform") << QStringList{"--platform", "offscreen"} << QString();
    QTest::newRow("-style") << QStringList{"-style", "Fusion"} << QString();
    QTest::newRow("-style=") << QStringList{"-style=Fusion"} << QString();
    QTest::newRow("-stylesheet") << QStringList{"-stylesheet", "bench.qss"} << QString();
    QTest::newRow("-reverse") << QStringList{"-reverse"} << QString();
    QTest::newRow("-qwindowgeometry") << QStringList{"-qwindowgeometry", "800x600+10+10"} << QString();
    QTest::newRow("-qwindowtitle, -qwindowicon")
        << QStringList{"-qwindowtitle", "Bench A", "-qwindowicon", "hub.png"} << QString();
    QTest::newRow("-platformtheme, -platformpluginpath, -plugin")
        << QStringList{"-platformtheme", "gtk3", "-platformpluginpath", "/opt/qt", "-plugin", "evdevtouch"}
        << QString();
    QTest::newRow("-session, -widgetcount") << QStringList{"-session", "s1", "-widgetcount"} << QString();
    QTest::newRow("-qmljsdebugger=") << QStringList{"-qmljsdebugger=port:1234,block"} << QString();
    QTest::newRow("X11 -display, -geometry")
        << QStringList{"-display", ":1", "-geometry", "640x480", "-nograb"} << QString();
    QTest::newRow("among the program's options")
        << QStringList{"-platform", "offscreen", "--page", "monitor", "-style", "Fusion", "-reverse"}
        << "monitor";
    // An option's value stays as written, even when it looks like one of Qt's.
    QTest::newRow("a value like Qt's option") << QStringList{"--page", "-reverse", "-style", "Fusion"} << "-reverse";
}

void CommandLineTest::qtsOwnOptionsPass()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, page);
    QCommandLineParser parser;
    // The parser goes in empty: unlike the tests above, this one makes no addProgramOptions() call
    // first.
    QVERIFY2(parseCommandLine(parser, QStringList{QStringLiteral("halvoHub")} + arguments),
             qPrintable(parser.errorText()));
    // Words such as "offscreen" must be used up as option values. Were "-platform" accepted as a
    // flag without a value, its value would be left over here.
    QCOMPARE(parser.positionalArguments(), QStringList());
    // An absent page and an empty one look the same after value_or(), which is enough here as no
    // row gives an empty page.
    QCOMPARE(startPage(parser).value_or(QString()), page);
    QCOMPARE(startupOptions(parser).dark, false);
}

void CommandLineTest::mistakesStayErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    // Letting Qt's options pass lets no misspelt one through. A one-dash word
    // that is not Qt's is short options, as in every Qt program, and the
    // program's own options are long only.
    QTest::newRow("unknown word with one dash") << QStringList{"-platfrom", "offscreen"}
                                                << "Unknown options: p, l, a, t, f, r, o, m.";
    // The "h" is missing from the error because -h is a known short form, that of help. The
    // repeated "e" is named twice.
    QTest::newRow("-theme") << QStringList{"-theme", "dark"} << "Unknown options: t, e, m, e.";
    QTest::newRow("-page") << QStringList{"-page", "3"} << "Unknown options: p, a, g, e.";
    // The word is recognised as Qt's option, so the error is about its value, and it names the
    // option with two dashes though one was typed.
    QTest::newRow("Qt option without its value") << QStringList{"-style"} << "Missing value after '--style'.";
    QTest::newRow("unknown letters") << QStringList{"-xyz"} << "Unknown options: x, y, z.";
}

void CommandLineTest::mistakesStayErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QCommandLineParser parser;
    QVERIFY(!parseCommandLine(parser, QStringList{QStringLiteral("halvoHub")} + arguments));
    // The whole text is compared, and much of it is Qt's own untranslated wording, so a Qt release
    // that rewords its errors would fail these rows.
    QCOMPARE(parser.errorText(), error);
}

void CommandLineTest::unknownPageIsNamedWithThePageNames()
{
    // A new page changes this text in two places: the list of eight names and the range 0–7.
    QCOMPARE(unknownPageMessage(QStringLiteral("device")),
             QStringLiteral("--page：没有页面“device”，仍显示首页。页名：console, monitor, timeline, automation, "
                            "schedule, devices, log, about，或页码 0–7，或页面标题"));
}

bool CommandLineTest::runProgram(const QTemporaryDir &home, const QStringList &arguments, QProcess &program)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Keeps the user's real data and settings out of the run, and puts the log where
    // unknownOptionEndsBeforeAnyWindow() looks for it.
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    // The help and the errors need no display: a window could not be opened.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), QString());
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(HALVOHUB_PROGRAM), arguments);
    // A program that cannot start or is still running after 30 seconds gives false, as does one
    // ended by a crash. A non-zero exit code still gives true, so callers check the code
    // themselves.
    return program.waitForFinished(30000) && program.exitStatus() == QProcess::NormalExit;
}

void CommandLineTest::helpListsTheOptionsAndEnds_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("qtOptions"); // Qt's own options listed too
    QTest::newRow("--help") << "--help" << false;
    QTest::newRow("--help-all") << "--help-all" << true;
}

void CommandLineTest::helpListsTheOptionsAndEnds()
{
    // Regression: without a display --help aborted (134 in a shell), because
    // the application object that needs one came before the command line.
    QFETCH(QString, option);
    QFETCH(bool, qtOptions);
    // Declared before the process so that it is destroyed after it: a program still running is
    // killed before its folders are removed.
    QTemporaryDir home;
    QProcess program;
    QVERIFY(runProgram(home, {option}, program));
    QCOMPARE(program.exitCode(), 0);
    const QString help = QString::fromUtf8(program.readAllStandardOutput());
    QVERIFY(help.contains(QStringLiteral("HalvoUSBHub Pro 可编程 USB 集线器桌面控制软件")));
    const QStringList expected{
        QStringLiteral("--serial-port <name>"), QStringLiteral("打开指定串口（绕过 CDC 启发式，供 demo/测试）"),
        QStringLiteral("--tcp-framing <mode>"), QStringLiteral("TCP 成帧方式：rtu 或 mbap（默认 rtu）"),
        QStringLiteral("--page <index>"), QStringLiteral("启动后直达指定页面（索引或页名，供截图评审/演示）"),
        QStringLiteral("--theme <name>"), QStringLiteral("启动主题：light 或 dark（默认 light）")};
    int from = 0;
    for (const QString &piece : expected) {
        const int at = help.indexOf(piece, from);
        QVERIFY2(at >= 0, qPrintable(piece));
        // The next search starts at this match, so the pieces must appear in the listed order,
        // each option ahead of its description.
        from = at;
    }
    QVERIFY(!help.contains(QLatin1String("--version")));
    // Each option's line holds its description and nothing more.
    const QStringList lines = help.split(QLatin1Char('\n'));
    // Gives the index of the first line that starts with the option, leading blanks aside, or -1.
    // The cast keeps both return types equal, as the lambda's deduced type requires.
    const auto lineOf = [&](const QString &option) {
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines.at(i).trimmed().startsWith(option))
                return i;
        }
        return qsizetype(-1);
    };
    const qsizetype page = lineOf(QStringLiteral("--page <index>"));
    // Has to come before lines.at(page), which must not be given -1.
    QVERIFY2(page >= 0, qPrintable(help));
    // simplified() turns the padding between the columns into single blanks, so the column width
    // does not matter.
    QCOMPARE(lines.at(page).simplified(),
             QStringLiteral("--page <index> 启动后直达指定页面（索引或页名，供截图评审/演示）"));
    // With --theme on the very next line, the --page entry cannot have spilled onto a second one.
    QCOMPARE(lineOf(QStringLiteral("--theme <name>")), page + 1);

    // Qt's own options are accepted, and listed with the options Qt adds
    // (the QML debugger's) where a Qt program lists them.
    const QStringList qt{"--platform <name[:options]>", "--style <style>", "--stylesheet <stylesheet>", "--reverse",
                         "--qwindowgeometry <geometry>", "--display <hostname:screen_number>"};
    for (const QString &listed : qt)
        QVERIFY2(help.contains(listed) == qtOptions, qPrintable(listed));
    // Counted rather than searched for, so that a second entry for the same option fails too.
    QCOMPARE(help.count(QLatin1String("--qmljsdebugger")), qtOptions ? 1 : 0);
}

void CommandLineTest::unknownOptionEndsBeforeAnyWindow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    QTest::newRow("--no-such-option") << QStringList{"--no-such-option"} << "Unknown option 'no-such-option'.";
    // The program's options are long only: one dash makes letters of them.
    QTest::newRow("-theme dark") << QStringList{"-theme", "dark"} << "Unknown options: t, e, m, e.";
}

void CommandLineTest::unknownOptionEndsBeforeAnyWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QTemporaryDir home;
    QProcess program;
    QVERIFY(runProgram(home, arguments, program));
    QCOMPARE(program.exitCode(), 1);
    const QString terminal = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(terminal.contains(error), qPrintable(terminal));
    // Nothing but the log file's creation happened: no window wrote a line.
    QFile log(home.filePath(QStringLiteral("data/HalvoUSBHub/halvoHub.log")));
    // Needed before the size check, since a missing file also reports size 0.
    QVERIFY(log.exists());
    QCOMPARE(log.size(), 0);
}

// Runs on a QCoreApplication, so the tests themselves need no display either.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
