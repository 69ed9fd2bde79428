// The built program, started like a user starts it, against an emulated hub on
// a pseudo-terminal: it writes the identification to its log file and polls the
// hub at the sample rate. Runs inside the test's private network namespace
// (the program probes for network hubs).
#include "HubEmulator.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 30000;

class Program
{
public:
    // The test's environment with a home of its own, changed further by
    // adjust. fileSizeLimit > 0: the program runs under that RLIMIT_FSIZE,
    // with SIGXFSZ at its default action as a shell would leave it.
    Program(const QTemporaryDir &home, const QStringList &arguments,
            const std::function<void(QProcessEnvironment &)> &adjust = {}, rlim_t fileSizeLimit = 0)
    {
        if (fileSizeLimit > 0) {
            process.setChildProcessModifier([fileSizeLimit] {
                std::signal(SIGXFSZ, SIG_DFL);
                rlimit limit{};
                getrlimit(RLIMIT_FSIZE, &limit);
                limit.rlim_cur = fileSizeLimit;
                setrlimit(RLIMIT_FSIZE, &limit);
            });
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        if (adjust)
            adjust(env);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(HALVOHUB_PROGRAM), arguments);
    }
    ~Program()
    {
        // Asked to quit first, so that it removes its serial port's lock file.
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(10000)) {
                process.kill();
                process.waitForFinished(10000);
            }
        }
    }
    QProcess process;
};

QString logPath(const QTemporaryDir &home)
{
    return home.filePath(QStringLiteral("data/HalvoUSBHub/halvoHub.log"));
}

QString readLog(const QTemporaryDir &home)
{
    QFile file(logPath(home));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

int pollsBetween(const HubEmulator &hub, qint64 fromUs, qint64 toUs)
{
    int polls = 0;
    for (const HubRequest &request : hub.requests()) {
        if (request.is(3, 0x1000) && request.receivedUs >= fromUs && request.receivedUs < toUs)
            ++polls;
    }
    return polls;
}

} // namespace

class HalvoHubProgramTest : public QObject
{
    Q_OBJECT

private slots:
    void identifiesTheHubAndPollsAtTheSampleRate();
    void runsWithoutItsLogFile();
    void tellsTheTerminalWhyItCannotStart_data();
    void tellsTheTerminalWhyItCannotStart();
    void terminatingSignalShutsDownNormally_data();
    void terminatingSignalShutsDownNormally();
    void runsUnderAFileSizeLimit();
    void removesWhatCutShortFlowSavesLeftAtStart();
    void takesQtsOwnOptionsAndSaysWhenNoPageHasTheName();
    void startsWithoutTheTestsSandboxSwitch();
};

void HalvoHubProgramTest::identifiesTheHubAndPollsAtTheSampleRate()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("data/HalvoUSBHub"))));
    {
        QFile earlier(logPath(home));
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("2026-01-01 00:00:00.000 INFO: an earlier run\n");
    }
    const QString port = home.filePath(QStringLiteral("ttyHUB0"));
    HubEmulator hub;
    QVERIFY(hub.openSerial(port));

    Program program(home, {QStringLiteral("--serial-port"), port, QStringLiteral("--page"),
                           QStringLiteral("about")});
    QVERIFY(program.process.waitForStarted(kWaitMs));

    const QString identified =
        QStringLiteral(" INFO: [Modbus] 设备识别 deviceId = %1  通道数 = 4  serialTransport= true  "
                       "device.serial= true")
            .arg(port);
    QTRY_VERIFY_WITH_TIMEOUT(readLog(home).contains(identified), kWaitMs);
    const QString log = readLog(home);
    QVERIFY(log.startsWith(QLatin1String("2026-01-01 00:00:00.000 INFO: an earlier run\n")));
    const QRegularExpression line(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} (INFO|WARN|CRIT): .*$"));
    const QStringList lines = log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    int matching = 0;
    for (const QString &entry : lines)
        matching += line.match(entry).hasMatch() ? 1 : 0;
    QVERIFY(matching >= 3);

    // 50 Hz by default: two seconds of polls once the hub is settled.
    QTest::qWait(1000);
    const qint64 fromUs = hub.requests().last().receivedUs;
    QTest::qWait(2300);
    const qint64 toUs = fromUs + 2'000'000;
    const int polls = pollsBetween(hub, fromUs, toUs);
    QVERIFY2(polls >= 70 && polls <= 105, qPrintable(QString::number(polls)));
    QCOMPARE(program.process.state(), QProcess::Running);
    // Once the window is up, messages go to the log file only.
    QVERIFY(!program.process.readAllStandardError().contains(QStringLiteral("[Modbus] 设备识别").toUtf8()));
}

void HalvoHubProgramTest::runsWithoutItsLogFile()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // A folder where the log file should be: it cannot be opened.
    QVERIFY(QDir().mkpath(logPath(home)));
    const QString port = home.filePath(QStringLiteral("ttyHUB0"));
    HubEmulator hub;
    QVERIFY(hub.openSerial(port));

    Program program(home, {QStringLiteral("--serial-port"), port});
    QVERIFY(program.process.waitForStarted(kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(hub.findRequest(3, 0x1000) >= 0, kWaitMs);
    QCOMPARE(program.process.state(), QProcess::Running);
    // Messages go to Qt's default handler instead.
    QByteArray stderrText;
    QTRY_VERIFY_WITH_TIMEOUT((stderrText += program.process.readAllStandardError())
                                 .contains(QStringLiteral("[Modbus] 设备识别").toUtf8()),
                             kWaitMs);
}

void HalvoHubProgramTest::tellsTheTerminalWhyItCannotStart_data()
{
    QTest::addColumn<bool>("emptyDisplay");
    QTest::newRow("no DISPLAY") << false;
    QTest::newRow("empty DISPLAY") << true;
}

void HalvoHubProgramTest::tellsTheTerminalWhyItCannotStart()
{
    // Regression: started without a display, the program aborted with nothing
    // on the terminal but the shell's "Aborted", later with the fatal message
    // alone ("no Qt platform plugin could be initialized"): its cause ("could
    // not connect to display") stood only in the log file.
    QFETCH(bool, emptyDisplay);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    Program program(home, {}, [emptyDisplay](QProcessEnvironment &env) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        if (emptyDisplay)
            env.insert(QStringLiteral("DISPLAY"), QString());
        else
            env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    });
    QVERIFY(program.process.waitForFinished(kWaitMs));
    QCOMPARE(program.process.exitStatus(), QProcess::CrashExit);

    const QString terminal = QString::fromUtf8(program.process.readAllStandardError());
    const QString cause = QStringLiteral("could not connect to display");
    const QString fatal = QStringLiteral("no Qt platform plugin could be initialized");
    QVERIFY2(terminal.contains(cause), qPrintable(terminal));
    QVERIFY2(terminal.indexOf(fatal) > terminal.indexOf(cause), qPrintable(terminal));
    // Once each, though the fatal message also reaches the terminal by itself.
    QCOMPARE(terminal.count(fatal), 1);
    // The log has the same lines, each with its time and level.
    const QString log = readLog(home);
    QVERIFY2(log.contains(QStringLiteral(" WARN: ") + cause), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral(" FATAL: ")) && log.count(fatal) == 1, qPrintable(log));
}

void HalvoHubProgramTest::terminatingSignalShutsDownNormally_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void HalvoHubProgramTest::terminatingSignalShutsDownNormally()
{
    // Regression: these signals ended the process on the spot; the window's
    // shut-down never ran and the serial port's lock file stayed behind.
    QFETCH(int, signalNumber);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString port = home.filePath(QStringLiteral("ttyHUB0"));
    HubEmulator hub;
    QVERIFY(hub.openSerial(port));
    // The serial port library's lock file: "LCK.." and the port's path with
    // '/' as '_', in the first lock folder it can write to.
    const QString lockName = QStringLiteral("LCK..") + QString(port).replace(QLatin1Char('/'), QLatin1Char('_'));
    QString lockFile;
    for (const QString &folder : {QStringLiteral("/var/lock"), QStringLiteral("/run/lock"), QStringLiteral("/tmp")}) {
        if (lockFile.isEmpty() && QFileInfo(folder).isWritable())
            lockFile = QDir(folder).filePath(lockName);
    }

    Program program(home, {QStringLiteral("--serial-port"), port});
    QVERIFY(program.process.waitForStarted(kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(hub.findRequest(3, 0x1000) >= 0, kWaitMs);
    QVERIFY2(QFile::exists(lockFile), qPrintable(lockFile));

    QCOMPARE(::kill(pid_t(program.process.processId()), signalNumber), 0);
    QVERIFY(program.process.waitForFinished(kWaitMs));
    QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process.exitCode(), 0);
    QVERIFY(!QFile::exists(lockFile));
    QVERIFY(readLog(home).contains(QStringLiteral("[应用] 收到信号 %1，正常退出").arg(signalNumber)));
}

void HalvoHubProgramTest::runsUnderAFileSizeLimit()
{
    // Regression: under a file-size limit the program was killed by SIGXFSZ
    // at its first write past the limit, the log file's at start.
    constexpr rlim_t kLimit = 4 * 1024 * 1024;
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("data/HalvoUSBHub"))));
    {
        // Past the file-size limit, short of the size at which the log is
        // set aside for a new one: every line written to it fails.
        QFile earlier(logPath(home));
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        const QByteArray line(1023, 'x');
        for (rlim_t size = 0; size <= kLimit; size += 1024)
            QCOMPARE(earlier.write(line + '\n'), qint64(1024));
    }
    const QString port = home.filePath(QStringLiteral("ttyHUB0"));
    HubEmulator hub;
    QVERIFY(hub.openSerial(port));

    Program program(home, {QStringLiteral("--serial-port"), port}, {}, kLimit);
    QVERIFY(program.process.waitForStarted(kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(hub.findRequest(3, 0x1000) >= 0 || program.process.state() == QProcess::NotRunning,
                             kWaitMs);
    QVERIFY2(program.process.state() == QProcess::Running,
             qPrintable(QStringLiteral("ended: status %1, code %2")
                            .arg(program.process.exitStatus())
                            .arg(program.process.exitCode())));

    QCOMPARE(::kill(pid_t(program.process.processId()), SIGTERM), 0);
    QVERIFY(program.process.waitForFinished(kWaitMs));
    QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process.exitCode(), 0);
}

void HalvoHubProgramTest::removesWhatCutShortFlowSavesLeftAtStart()
{
    // The program's start removes the staged file of a flow save that an
    // earlier run did not finish; a user's copy beside it, as old, stays.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QDir flows(home.filePath(QStringLiteral("data/HalvoUSBHub/halvoHub/flows")));
    QVERIFY(flows.mkpath(QStringLiteral(".")));
    const QString leftover = flows.filePath(QStringLiteral("current.json.halvoHub-save-0123abcd"));
    const QString copy = flows.filePath(QStringLiteral("index.json.backup"));
    for (const QString &path : {leftover, copy}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{}");
        QVERIFY(file.flush());
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-2 * 60 * 60), QFileDevice::FileModificationTime));
    }
    const QString port = home.filePath(QStringLiteral("ttyHUB0"));
    HubEmulator hub;
    QVERIFY(hub.openSerial(port));

    Program program(home, {QStringLiteral("--serial-port"), port, QStringLiteral("--page"), QStringLiteral("about")});
    QVERIFY(program.process.waitForStarted(kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(leftover) || program.process.state() == QProcess::NotRunning, kWaitMs);
    QVERIFY(!QFile::exists(leftover));
    QVERIFY(QFile::exists(copy));
    QCOMPARE(program.process.state(), QProcess::Running);
}

void HalvoHubProgramTest::takesQtsOwnOptionsAndSaysWhenNoPageHasTheName()
{
    // Regression: "-platform offscreen" ended the program with "Unknown
    // options: p, l, a, t, f, o, r, m.", and a --page that names no page was
    // ignored without a word. The environment asks for an X display that is
    // not there: the program comes up only when -platform is taken.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString port = home.filePath(QStringLiteral("ttyHUB0"));
    HubEmulator hub;
    QVERIFY(hub.openSerial(port));

    Program program(home,
                    {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-style"),
                     QStringLiteral("Fusion"), QStringLiteral("-reverse"), QStringLiteral("-qwindowgeometry"),
                     QStringLiteral("900x700+0+0"), QStringLiteral("--serial-port"), port, QStringLiteral("--page"),
                     QStringLiteral("device")},
                    [](QProcessEnvironment &env) {
                        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
                        env.insert(QStringLiteral("DISPLAY"), QString());
                        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
                    });
    QVERIFY(program.process.waitForStarted(kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(hub.findRequest(3, 0x1000) >= 0 || program.process.state() == QProcess::NotRunning,
                             kWaitMs);
    QByteArray terminal = program.process.readAllStandardError();
    QVERIFY2(program.process.state() == QProcess::Running, terminal.constData());
    const QByteArray noPage = QStringLiteral("[应用] --page：没有页面“device”，仍显示首页。页名：console, monitor").toUtf8();
    QTRY_VERIFY_WITH_TIMEOUT((terminal += program.process.readAllStandardError()).contains(noPage), kWaitMs);
    QVERIFY(readLog(home).contains(QString::fromUtf8(noPage)));
    QVERIFY2(!terminal.contains("Unknown option"), terminal.constData());
}

void HalvoHubProgramTest::startsWithoutTheTestsSandboxSwitch()
{
    // Regression: run as root (by root, or with sudo through run.sh), the
    // program ended at once with exit code 1 and Chromium's "Running as root
    // without --no-sandbox is not supported"; the tests never saw it, as
    // they all run with QTWEBENGINE_DISABLE_SANDBOX=1. Here the program gets
    // the environment a user's shell gives it, the display aside. Its home
    // stays inside the build tree.
    QTemporaryDir home(QStringLiteral(HALVOHUB_SCRATCH "/tst_halvohub-XXXXXX"));
    QVERIFY2(home.isValid(), qPrintable(home.errorString()));
    const QString port = home.filePath(QStringLiteral("ttyHUB0"));
    HubEmulator hub;
    QVERIFY(hub.openSerial(port));

    Program program(home, {QStringLiteral("--serial-port"), port}, [](QProcessEnvironment &env) {
        env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
        env.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    });
    QVERIFY(program.process.waitForStarted(kWaitMs));
    // The automation page's load is reported from the event loop, which runs
    // once the window is shown; the web engine has started its processes by
    // then.
    const QString pageLoaded = QStringLiteral(" INFO: [验证] 页面加载完成, ok = true");
    QTRY_VERIFY_WITH_TIMEOUT(readLog(home).contains(pageLoaded) || program.process.state() == QProcess::NotRunning,
                             kWaitMs);
    // The end of what it told the terminal: the web engine's last words.
    const QByteArray terminal = program.process.readAllStandardError().right(400);
    QVERIFY2(program.process.state() == QProcess::Running,
             qPrintable(QStringLiteral("ended: status %1, code %2\n%3")
                            .arg(program.process.exitStatus())
                            .arg(program.process.exitCode())
                            .arg(QString::fromUtf8(terminal))));

    QCOMPARE(::kill(pid_t(program.process.processId()), SIGTERM), 0);
    QVERIFY(program.process.waitForFinished(kWaitMs));
    QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process.exitCode(), 0);
    if (geteuid() == 0) {
        const QString log = readLog(home);
        QVERIFY2(log.contains(QStringLiteral(" INFO: [应用] 以 root 身份运行：网页引擎不使用 Chromium 沙箱")),
                 qPrintable(log));
    }
}

QTEST_GUILESS_MAIN(HalvoHubProgramTest)
#include "tst_halvohub.moc"
