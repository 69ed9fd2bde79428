#include "LogFile.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdlib>

namespace {

const char kFatalChildVariable[] = "HALVO_LOGFILE_FATAL_CHILD";

QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

const QRegularExpression kLine(
    QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} (INFO|WARN|CRIT|FATAL): (.*)$"));

} // namespace

class LogFileTest : public QObject
{
    Q_OBJECT

private slots:
    void appendsOneLinePerMessageWithLevelWord();
    void linesOfConcurrentThreadsStayWhole();
    void fatalMessageIsWrittenBeforeTheProcessEnds();
    void logFolderIsTheLocalDataFolder();

private:
    QTemporaryDir m_dir;
};

void LogFileTest::appendsOneLinePerMessageWithLevelWord()
{
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath(QStringLiteral("halvoHub.log"));
    {
        QFile previous(path);
        QVERIFY(previous.open(QIODevice::WriteOnly));
        previous.write("an earlier run\n");
    }
    setupLogFile(m_dir.path());
    qDebug("[T] debug is dropped");
    qInfo().noquote() << "[T] 信息" << 7;
    qWarning().noquote() << "[T] warning";
    qCritical().noquote() << "[T] critical";

    const QStringList lines = readLines(path);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.at(0), QStringLiteral("an earlier run"));
    const QStringList levels{QStringLiteral("INFO"), QStringLiteral("WARN"), QStringLiteral("CRIT")};
    const QStringList texts{QStringLiteral("[T] 信息 7"), QStringLiteral("[T] warning"),
                            QStringLiteral("[T] critical")};
    for (int i = 0; i < 3; ++i) {
        const QRegularExpressionMatch match = kLine.match(lines.at(i + 1));
        QVERIFY2(match.hasMatch(), qPrintable(lines.at(i + 1)));
        QCOMPARE(match.captured(1), levels.at(i));
        QCOMPARE(match.captured(2), texts.at(i));
    }
}

void LogFileTest::linesOfConcurrentThreadsStayWhole()
{
    const QString path = m_dir.filePath(QStringLiteral("halvoHub.log"));
    setupLogFile(m_dir.path());
    const int before = readLines(path).size();
    constexpr int kPerThread = 500;
    auto writer = [](char tag) {
        return QThread::create([tag] {
            for (int i = 0; i < kPerThread; ++i)
                qInfo("[T] thread %c line %d with some padding to make the line longer", tag, i);
        });
    };
    QThread *a = writer('a');
    QThread *b = writer('b');
    a->start();
    b->start();
    QVERIFY(a->wait(20000));
    QVERIFY(b->wait(20000));
    delete a;
    delete b;

    const QStringList lines = readLines(path).mid(before);
    QCOMPARE(lines.size(), 2 * kPerThread);
    int fromA = 0;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = kLine.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        QVERIFY2(match.captured(2).endsWith(QLatin1String("make the line longer")), qPrintable(line));
        if (match.captured(2).startsWith(QLatin1String("[T] thread a")))
            ++fromA;
    }
    QCOMPARE(fromA, kPerThread);
}

void LogFileTest::fatalMessageIsWrittenBeforeTheProcessEnds()
{
    QTemporaryDir childDir;
    QVERIFY(childDir.isValid());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kFatalChildVariable), childDir.path());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    const QStringList lines = readLines(childDir.filePath(QStringLiteral("halvoHub.log")));
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).endsWith(QLatin1String(" INFO: [T] before")));
    const QRegularExpressionMatch match = kLine.match(lines.at(1));
    QVERIFY(match.hasMatch());
    QCOMPARE(match.captured(1), QStringLiteral("FATAL"));
    QCOMPARE(match.captured(2), QStringLiteral("[T] the end"));
}

void LogFileTest::logFolderIsTheLocalDataFolder()
{
    const QString folder = logFolderPath();
    QVERIFY(folder.endsWith(QLatin1String("/HalvoUSBHub")));
#ifdef Q_OS_WIN
    QVERIFY(folder.contains(QLatin1String("/AppData/Local/")));
#else
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    if (!dataHome.isEmpty())
        QCOMPARE(folder, QString::fromLocal8Bit(dataHome) + QStringLiteral("/HalvoUSBHub"));
#endif
}

int main(int argc, char *argv[])
{
    // The fatal case runs in a child process of this test: it logs and dies.
    const QByteArray fatalDir = qgetenv(kFatalChildVariable);
    if (!fatalDir.isEmpty()) {
        setupLogFile(QString::fromLocal8Bit(fatalDir));
        qInfo("[T] before");
        qFatal("[T] the end");
        return 0;
    }
    QCoreApplication app(argc, argv);
    LogFileTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_logfile.moc"
