/*
 * Tests the log that setupLogFile() puts behind Qt's message functions: line format, whole lines
 * under concurrent writers, the fatal path, folding of repeats and rotation. The tests log through
 * qInfo() and its siblings, then read the file back with readLines() and take lines apart with
 * kLine. The first two share one folder and so one growing file; the later ones that write have
 * their own. The executable has a second role: with a certain environment variable set it logs two
 * messages and dies, which the fatal test watches from outside.
 */
#include "LogFile.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdlib>

namespace {

const char kFatalChildVariable[] = "HALVO_LOGFILE_FATAL_CHILD";

// A file that cannot be opened gives an empty list, so a missing log shows up as a wrong line
// count. Skipping empty parts drops the piece after the final newline: "a\nb\n" gives two lines,
// not three.
QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Captures the level word and the message text. The text part takes anything, so a second message
// run into the same line would still match; the thread test therefore checks the line count and
// the ending as well.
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
    void repeatsAreFoldedIntoOneLine();
    void fileIsRotatedAtItsSizeLimit();

private:
    QTemporaryDir m_dir;
};

void LogFileTest::appendsOneLinePerMessageWithLevelWord()
{
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath(QStringLiteral("halvoHub.log"));
    {
        // The block closes the file, and so flushes it, before the log is set up. The line must
        // survive as the first one, which shows that logging appends.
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
    // In a full run the file already holds the lines of the first test, so only what follows this
    // count belongs to the two threads.
    const int before = readLines(path).size();
    constexpr int kPerThread = 500;
    auto writer = [](char tag) {
        return QThread::create([tag] {
            // The thread letter and the counter make each message differ from the one before it;
            // equal neighbours would be folded and the line count would fall short.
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
    // Starts this same executable without arguments; the variable alone makes main() take the
    // logging branch, and its value tells the child where to log.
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
    // Regression: the reason a program ends was only in the file. The fatal
    // message reaches the terminal too; the other lines stay in the file.
    QCOMPARE(child.readAllStandardError(), QByteArray("[T] the end\n"));
}

void LogFileTest::logFolderIsTheLocalDataFolder()
{
    const QString folder = logFolderPath();
    QVERIFY(folder.endsWith(QLatin1String("/HalvoUSBHub")));
#ifdef Q_OS_WIN
    QVERIFY(folder.contains(QLatin1String("/AppData/Local/")));
#else
    // Only checked when the variable is set: with /tmp/data the folder has to be
    // /tmp/data/HalvoUSBHub.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    if (!dataHome.isEmpty())
        QCOMPARE(folder, QString::fromLocal8Bit(dataHome) + QStringLiteral("/HalvoUSBHub"));
#endif
}

void LogFileTest::repeatsAreFoldedIntoOneLine()
{
    // Regression: a hub that answers every poll with an exception wrote one
    // line per poll, about 1 GB a day at 100 Hz.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("halvoHub.log"));
    setupLogFile(dir.path());
    for (int i = 0; i < 5; ++i)
        qInfo("[T] 异常响应");
    qWarning("[T] 异常响应"); // another level is another message
    qInfo("[T] other");
    // With the 10000 expected below this is 10003 messages: the first is written as it is, the
    // next 10000 fill one summary and the last 2 are left for a second one.
    for (int i = 0; i < RepeatsPerSummary + 3; ++i)
        qInfo("[T] flood");
    finishLogFile();
    qInfo("[T] after");

    QStringList texts;
    QStringList levels;
    for (const QString &line : readLines(path)) {
        const QRegularExpressionMatch match = kLine.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        levels.append(match.captured(1));
        texts.append(match.captured(2));
    }
    QCOMPARE(texts, (QStringList{"[T] 异常响应", "last message repeated 4 times", "[T] 异常响应", "[T] other",
                                 "[T] flood", "last message repeated 10000 times",
                                 "last message repeated 2 times", "[T] after"}));
    // A summary carries the level of the message it counts.
    QCOMPARE(levels.at(1), QStringLiteral("INFO"));
    QCOMPARE(levels.at(2), QStringLiteral("WARN"));
}

void LogFileTest::fileIsRotatedAtItsSizeLimit()
{
    // Regression: the log grew without bound.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("halvoHub.log"));
    const QString previous = path + QStringLiteral(".1");
    {
        QFile older(previous);
        QVERIFY(older.open(QIODevice::WriteOnly));
        older.write("a run long ago\n");
    }
    constexpr qint64 limit = 4096;
    setupLogFile(dir.path(), limit);
    constexpr int count = 300; // about 22 KB of lines
    for (int i = 0; i < count; ++i)
        qInfo("[T] line %03d with some padding", i);

    // Each file holds at most the limit and the line that reached it.
    const qint64 lineBytes = 64;
    QVERIFY(QFileInfo(path).size() < limit + lineBytes);
    QVERIFY(QFileInfo(previous).size() >= limit);
    QVERIFY(QFileInfo(previous).size() < limit + lineBytes);
    QVERIFY(!QFile::exists(path + QStringLiteral(".2")));
    // Nothing in between is lost: the previous file ends where this one begins.
    const QStringList current = readLines(path);
    const QStringList before = readLines(previous);
    QVERIFY(!current.isEmpty() && !before.isEmpty());
    QVERIFY(current.last().endsWith(QStringLiteral("[T] line %1 with some padding").arg(count - 1, 3, 10, QLatin1Char('0'))));
    // Split at spaces, a line gives date, time, level, "[T]", "line" and the number, so field 5 is
    // the counter; "068" becomes 68.
    const int firstCurrent = current.first().section(QLatin1Char(' '), 5, 5).toInt();
    const int lastBefore = before.last().section(QLatin1Char(' '), 5, 5).toInt();
    QCOMPARE(firstCurrent, lastBefore + 1);
    QVERIFY(!before.contains(QStringLiteral("a run long ago")));
}

int main(int argc, char *argv[])
{
    // The fatal case runs in a child process of this test: it logs and dies.
    const QByteArray fatalDir = qgetenv(kFatalChildVariable);
    // This must come before the tests start: a child that ran them would start a child of its own,
    // and so on.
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
