/*
 * Checks where application data is kept and how JSON files are read and written, against a
 * temporary home folder instead of the user's own. initTestCase() redirects the home folder before
 * the first call to Persistence, and init() and cleanup() put a message catcher around each test,
 * so the log lines can be compared as well as results, error texts and files on disk. The slots
 * run in the order of their declaration, and that order matters: dataFolderLoggedOnce() has to see
 * the first call in the process, and it stores the data folder path on which later tests build
 * their expectations.
 */
#include "Persistence.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

// Messages of the code under test, caught instead of printed.
QStringList g_messages;
// Filled by init() as it installs catchMessage(), which hands on to it whatever it does not catch.
QtMessageHandler g_previousHandler = nullptr;

void catchMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // The prefix picks out the messages under test; others, such as Qt's own warnings, go on to
    // the handler that was there before and stay visible.
    if (text.startsWith(u"[持久化]")) {
        // The level becomes part of the stored text, so a comparison also fails when the right
        // message comes at the wrong level.
        const char *level = type == QtInfoMsg ? "INFO " : type == QtWarningMsg ? "WARN " : "OTHER ";
        g_messages.append(QLatin1String(level) + text);
        return;
    }
    g_previousHandler(type, context, text);
}

bool runningAsRoot()
{
#ifdef Q_OS_UNIX
    // The effective user counts, since file permissions are checked against it. Root passes those
    // checks whatever the mode bits say, so tests that take a permission away have nothing to
    // observe.
    return ::geteuid() == 0;
#else
    return false;
#endif
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // An unopened file and an empty one both give an empty array; a comparison with non-empty
    // bytes is what shows the file is there.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A failing check in here records the failure but returns from this helper alone; the calling
    // test goes on. Opening with WriteOnly also cuts an existing file to zero length first.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

// QtTest runs init() and cleanup() around each data row as well as around each plain test, so a
// row starts with no messages left from the one before.
class TestPersistence : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // First: the folder is logged only at the first call in the process.
    void dataFolderLoggedOnce();
    void dataFolderFailureLoggedEveryTime();
    void dataFilePathCreatesParents();
    void dataFilePathRefusesEscapes_data();
    void dataFilePathRefusesEscapes();
    void dataFilePathKeepsInnerNames_data();
    void dataFilePathKeepsInnerNames();
    void readJson_data();
    void readJson();
    void readUnreadableFile();
    void writeAndReadBack();
    void writeFailures_data();
    void writeFailures();
    void writeReadOnlyFile();
    void failedWriteWithoutErrorTextIsSilent();
    void interruptedWriteKeepsOldFile_data();
    void interruptedWriteKeepsOldFile();
    void rewriteKeepsFilePermissions();

private:
    // Shared by all tests of the run, so a file made by one test is still there for the next;
    // deleted with its content when the object is destroyed.
    QTemporaryDir m_home;
    // Empty until dataFolderLoggedOnce() has run.
    QString m_dataDir;
};

void TestPersistence::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Nothing of this test reaches the real home folder.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    // Where Qt follows the XDG rules, this variable outranks HOME for data folders; a value from
    // the developer's session would lead out of the temporary folder.
    qunsetenv("XDG_DATA_HOME");
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setApplicationName("halvoHub");
}

void TestPersistence::init()
{
    g_messages.clear();
    g_previousHandler = qInstallMessageHandler(catchMessage);
}

void TestPersistence::cleanup()
{
    // Runs after a failed test too, so the catcher does not stay installed beyond the test it was
    // meant for.
    qInstallMessageHandler(g_previousHandler);
}

void TestPersistence::dataFolderLoggedOnce()
{
    const QString dir = Persistence::appDataDir();
    // Stored before the checks, because a failing check returns from the test and the later ones
    // would be left without the path.
    m_dataDir = dir;
    QVERIFY(dir.startsWith(m_home.path()));
    QVERIFY(dir.endsWith("/halvoHub"));
    QVERIFY(QFileInfo(dir).isDir());
    QCOMPARE(Persistence::appDataDir(), dir);
    Persistence::dataFilePath("logs");
    // Three calls have needed the data folder by now. Comparing the whole list shows that the
    // second and third logged nothing.
    QCOMPARE(g_messages, QStringList{"INFO [持久化] 应用数据目录: " + QDir::toNativeSeparators(dir)});
}

void TestPersistence::dataFolderFailureLoggedEveryTime()
{
    // A home below a plain file: no folder can be made there, not even by root.
    const QString blocker = m_home.filePath("blocker");
    writeRaw(blocker, "x");
    qputenv("HOME", QFile::encodeName(blocker));
    // Restores the home folder on every way out, including the early return of a failing check;
    // otherwise the following tests would run against the blocked one.
    const auto restore = qScopeGuard([this] { qputenv("HOME", QFile::encodeName(m_home.path())); });

    // The path comes back although its folder could not be made, so the returned value alone does
    // not tell a caller about the failure.
    const QString dir = Persistence::appDataDir();
    QVERIFY(dir.startsWith(blocker + "/"));
    QCOMPARE(Persistence::appDataDir(), dir);
    const QString line = "WARN [持久化] 无法创建应用数据目录: " + QDir::toNativeSeparators(dir);
    // Two failing calls give two lines: the once-per-process rule covers the success message, not
    // this one.
    QCOMPARE(g_messages, (QStringList{line, line}));
}

void TestPersistence::dataFilePathCreatesParents()
{
    const QString path = Persistence::dataFilePath("schedules/tasks.json");
    QCOMPARE(path, m_dataDir + "/schedules/tasks.json");
    QVERIFY(QFileInfo(m_dataDir + "/schedules").isDir());
    // The parent folder is made, while the file itself is left to whoever writes it.
    QVERIFY(!QFileInfo::exists(path));

    // A folder name gets its parent, the data folder, not itself.
    QCOMPARE(Persistence::dataFilePath("logs"), m_dataDir + "/logs");
    QVERIFY(!QFileInfo::exists(m_dataDir + "/logs"));
}

void TestPersistence::dataFilePathRefusesEscapes_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent") << "../escape.json";
    QTest::newRow("parent folder") << "../escape/x.json";
    // The first ".." only cancels "flows"; the second one leaves the data folder. Looking at the
    // start of the name would not catch this.
    QTest::newRow("deeper climb") << "flows/../../escape.json";
    QTest::newRow("just ..") << "..";
    QTest::newRow("absolute") << "/tmp/escape.json";
    // Refused although it points inside: an absolute name is turned down as such, wherever it
    // leads.
    QTest::newRow("absolute into the data folder") << m_dataDir + "/x.json";
    // A leading ":/" addresses Qt's compiled-in resources, not a place on disk.
    QTest::newRow("resource") << ":/style/tokens.json";
}

void TestPersistence::dataFilePathRefusesEscapes()
{
    QFETCH(QString, name);
    // Taken before the first call, to show afterwards that a refused name created nothing at the
    // top of the home folder.
    const QStringList before = QDir(m_home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    QString error;
    QCOMPARE(Persistence::dataFilePath(name, &error), QString());
    const QString message = "路径不在数据目录内：" + name;
    QCOMPARE(error, message);
    // Refused even when nobody asks for the message, and always logged.
    QCOMPARE(Persistence::dataFilePath(name), QString());
    QCOMPARE(g_messages, (QStringList{"WARN [持久化] " + message, "WARN [持久化] " + message}));
    QCOMPARE(QDir(m_home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    // A folder made for "../escape/x.json" would lie beside the data folder, deeper than the
    // listing above may reach, so it is looked for by its own path.
    QVERIFY(!QFileInfo::exists(QFileInfo(m_dataDir + "/../escape").absoluteFilePath()));

    // What a caller then does with the empty path fails without touching anything.
    bool ok = true;
    QCOMPARE(Persistence::readJsonObject(Persistence::dataFilePath(name), &ok), QJsonObject());
    QVERIFY(!ok);
    // The path is empty, so nothing stands between the space and the colon of the expected text.
    QVERIFY(!Persistence::writeJsonObject(Persistence::dataFilePath(name), {{"a", 1}}, &error));
    QVERIFY(error.startsWith("无法写入 ："));
}

void TestPersistence::dataFilePathKeepsInnerNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("relative");
    // The name is normalised before it is judged: "flows/.." cancels out, which leaves
    // "flow-a.json" inside the data folder.
    QTest::newRow("down and up again") << "flows/../flow-a.json" << "flow-a.json";
    QTest::newRow("dot") << "./exports/report.json" << "exports/report.json";
    // Two dots within a file name are no step upwards; a plain search for ".." would refuse this
    // valid name.
    QTest::newRow("dots in a file name") << "flows/flow-..a.json" << "flows/flow-..a.json";
    // An empty name stands for the data folder itself and is not an error.
    QTest::newRow("empty") << "" << "";
}

void TestPersistence::dataFilePathKeepsInnerNames()
{
    QFETCH(QString, name);
    QFETCH(QString, relative);
    // A marker text, to show that a successful call leaves the caller's string alone instead of
    // clearing it.
    QString error = "untouched";
    const QString path = Persistence::dataFilePath(name, &error);
    QCOMPARE(path, relative.isEmpty() ? m_dataDir : m_dataDir + "/" + relative);
    QCOMPARE(error, QString("untouched"));
    QCOMPARE(g_messages, QStringList());
}

void TestPersistence::readJson_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QJsonObject>("object");
    QTest::newRow("object") << QByteArray(R"({"a": 1, "b": [true]})") << true
                            << QJsonObject{{"a", 1}, {"b", QJsonArray{true}}};
    QTest::newRow("empty object") << QByteArray("{}") << true << QJsonObject();
    // Valid JSON, as is the scalar below, yet a failure: the top level has to be an object.
    QTest::newRow("array") << QByteArray("[1,2]") << false << QJsonObject();
    QTest::newRow("scalar") << QByteArray("42") << false << QJsonObject();
    // A complete object at the start is not enough; the content has to parse as a whole.
    QTest::newRow("syntax error after the object") << QByteArray(R"({"a": 1} x)") << false << QJsonObject();
    QTest::newRow("cut off") << QByteArray(R"({"a": [1, 2)") << false << QJsonObject();
    QTest::newRow("empty file") << QByteArray() << false << QJsonObject();
}

void TestPersistence::readJson()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, ok);
    QFETCH(QJsonObject, object);
    const QString path = m_home.filePath("read.json");
    writeRaw(path, content);
    // Starts as the opposite of the expected value, so the row passes only if the call really sets
    // the flag, to true as well as to false.
    bool gotOk = !ok;
    QCOMPARE(Persistence::readJsonObject(path, &gotOk), object);
    QCOMPARE(gotOk, ok);
    QCOMPARE(Persistence::readJsonObject(path), object); // ok is optional
}

void TestPersistence::readUnreadableFile()
{
    bool ok = true;
    QCOMPARE(Persistence::readJsonObject(m_home.filePath("missing.json"), &ok), QJsonObject());
    QVERIFY(!ok);
    ok = true;
    QCOMPARE(Persistence::readJsonObject(m_home.path(), &ok), QJsonObject()); // a folder
    QVERIFY(!ok);

    if (runningAsRoot())
        QSKIP("root reads files without read permission");
    const QString path = m_home.filePath("private.json");
    writeRaw(path, "{}");
    // Write permission alone remains, so the file exists and holds valid JSON but cannot be opened
    // for reading.
    QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    ok = true;
    QCOMPARE(Persistence::readJsonObject(path, &ok), QJsonObject());
    QVERIFY(!ok);
}

void TestPersistence::writeAndReadBack()
{
    const QString path = Persistence::dataFilePath("flows/nested/deeper/flow-a.json");
    // dataFilePath() has just made these folders. Removing them leaves it to writeJsonObject() to
    // create the missing parents.
    QDir(m_dataDir + "/flows").removeRecursively();
    const QJsonObject object{{"name", "a"}, {"flow", QJsonObject{{"blocks", QJsonArray{1, 2}}}}};
    QString error = "untouched";
    QVERIFY(Persistence::writeJsonObject(path, object, &error)); // makes the folders again
    QCOMPARE(error, QString("untouched"));
    const QByteArray written = readAll(path);
    QVERIFY2(written.contains("\n    \"flow\""), written); // indented
    bool ok = false;
    QCOMPARE(Persistence::readJsonObject(path, &ok), object);
    QVERIFY(ok);

    // A second write replaces the file as a whole, and leaves nothing beside it.
    QVERIFY(Persistence::writeJsonObject(path, {{"v", 2}}, &error));
    // Neither "name" nor "flow" survives: the new object is not merged into the old one.
    QCOMPARE(Persistence::readJsonObject(path), (QJsonObject{{"v", 2}}));
    // Hidden files are listed too, so a temporary file left by the save would show up here.
    QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{"flow-a.json"});
    QCOMPARE(g_messages, QStringList());
}

void TestPersistence::writeFailures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");
    // Below a plain file no folder can be made, not even by root.
    const QString blocker = m_home.filePath("plain");
    writeRaw(blocker, "x");
    // Fails at the first step, making the parent folder, so the message names that folder and not
    // the file.
    QTest::newRow("folder below a file")
        << blocker + "/sub/x.json" << "无法创建目录：" + QDir::toNativeSeparators(blocker + "/sub");
    const QString folder = m_home.filePath("a-folder");
    QDir().mkpath(folder);
    // Here the parent exists and the target itself is a folder, so the failure comes from the
    // write.
    QTest::newRow("a folder in the way")
        << folder << "无法写入 " + QDir::toNativeSeparators(folder) + "：";
}

void TestPersistence::writeFailures()
{
    QFETCH(QString, path);
    QFETCH(QString, message);
    QString error;
    QVERIFY(!Persistence::writeJsonObject(path, {{"a", 1}}, &error));
    QVERIFY2(error.startsWith(message), qPrintable(error));
    // "无法写入 %1：%2" carries the reason after the colon.
    if (message.endsWith("："))
        QVERIFY2(error.size() > message.size(), qPrintable(error));
    // The log line carries the same text the caller received, and appears once.
    QCOMPARE(g_messages, QStringList{"WARN [持久化] " + error});
}

void TestPersistence::writeReadOnlyFile()
{
    if (runningAsRoot())
        QSKIP("root writes files without write permission");
    const QString path = m_home.filePath("readonly.json");
    writeRaw(path, R"({"old": true})");
    // Replacing a file by renaming needs write permission on its folder, not on the file. The
    // checks below make sure a read-only file is respected all the same.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
    QString error;
    QVERIFY(!Persistence::writeJsonObject(path, {{"new", true}}, &error));
    QVERIFY2(error.startsWith("无法写入 " + QDir::toNativeSeparators(path) + "："), qPrintable(error));
    QCOMPARE(readAll(path), QByteArray(R"({"old": true})"));
}

void TestPersistence::failedWriteWithoutErrorTextIsSilent()
{
    // The target is an existing folder, so the write fails. With no error string passed the
    // failure is told by the return value alone, unlike in dataFilePath(), which logs in any case.
    QVERIFY(!Persistence::writeJsonObject(m_home.path(), {{"a", 1}}));
    QCOMPARE(g_messages, QStringList());
}

void TestPersistence::interruptedWriteKeepsOldFile_data()
{
    QTest::addColumn<int>("tasks");   // in the new document
    QTest::addColumn<int>("limit");   // bytes a file may grow to
    // 2000 tasks take more than 140,000 bytes when indented, far beyond the 8192 allowed.
    QTest::newRow("large document") << 2000 << 8192;
    // Regression: a document small enough to wait in the save file's buffer
    // reached the disk only as the save was committed, and a write cut short
    // there was reported saved: a truncated file took the good one's place.
    QTest::newRow("small document") << 10 << 128;
}

void TestPersistence::interruptedWriteKeepsOldFile()
{
#ifdef Q_OS_UNIX
    QFETCH(int, tasks);
    QFETCH(int, limit);
    // Regression: the file used to be truncated first and then written, so a
    // write that failed half-way (full disk, here a file size limit) left a
    // cut-off file where a good one had been.
    const QString path = Persistence::dataFilePath("schedules/tasks.json");
    const QJsonObject old{{"tasks", QJsonArray{QJsonObject{{"id", 1}}}}};
    QVERIFY(Persistence::writeJsonObject(path, old));
    const QByteArray oldBytes = readAll(path);

    QJsonArray many;
    for (int i = 0; i < tasks; ++i)
        many.append(QJsonObject{{"id", i}, {"name", QString("task %1").arg(i)}});
    // Guards the test itself: if the document fitted under the limit, the write would succeed and
    // nothing would be interrupted.
    QVERIFY(QJsonDocument(QJsonObject{{"tasks", many}}).toJson().size() > limit);

    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Lowers the soft limit alone. The hard limit stays as it was, which lets an ordinary process
    // raise the soft one again afterwards.
    small.rlim_cur = rlim_t(limit); // the new document does not fit
    // By default this signal ends the process when a write passes the limit; ignored, it lets the
    // write fail with an error the code can handle.
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    // Kept in a variable and checked after limit and signal are restored: a failing check here
    // would return early and leave the limit on for the rest of the run.
    const bool written = Persistence::writeJsonObject(path, {{"tasks", many}}, &error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousSignal);

    QVERIFY(!written);
    QCOMPARE(error, "写入不完整：" + QDir::toNativeSeparators(path));
    QCOMPARE(readAll(path), oldBytes);
    bool ok = false;
    QCOMPARE(Persistence::readJsonObject(path, &ok), old);
    QVERIFY(ok);
    // The abandoned temporary file has to be gone as well, not just the old file intact.
    QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{"tasks.json"});
#else
    QSKIP("needs a file size limit (setrlimit)");
#endif
}

void TestPersistence::rewriteKeepsFilePermissions()
{
    // The file is replaced by a new one: a private file must stay private.
    const QString path = m_home.filePath("private.json");
    // readUnreadableFile() uses the same name and can leave the file without read permission; this
    // test needs a fresh one.
    QFile::remove(path);
    QVERIFY(Persistence::writeJsonObject(path, {{"a", 1}}));
    const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QVERIFY(QFile::setPermissions(path, mode));
    QVERIFY(Persistence::writeJsonObject(path, {{"a", 2}}));
    // Qt reports the current user's rights beside the owner's. These extra flags are masked out
    // before the comparison with the owner flags that were set.
    QCOMPARE(QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), mode);
}

QTEST_GUILESS_MAIN(TestPersistence)
#include "tst_persistence.moc"
