// Constructing and destroying the main window with a hub attached: no crash,
// no hang, no thread left running, and nothing used after it is gone.
#include "BridgeObject.h"
#include "DeviceManager.h"
#include "HubEmulator.h"
#include "MainWindow.h"
#include "ModbusMaster.h"
#include "ProgramStartupChoices.h"
#include "ShellTestSupport.h"
#include "TagDatabase.h"

#include <QDir>
#include <QElapsedTimer>
#include <QStackedWidget>
#include <QTest>

namespace {

constexpr int kWaitMs = 15000;

// Threads of the console's own serial worker still alive in this process.
// The web engine's thread pools grow and shrink by themselves, so the process's
// total thread count says nothing about a leak of ours.
int runningThreads()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    int count = 0;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "halvo-serial")
            ++count;
    }
    return count;
}

} // namespace

class MainWindowLifecycleTest : public QObject
{
    Q_OBJECT

public:
    static void initMain() { makeProgramStartupChoices(); }

private slots:
    void initTestCase();
    void usersOfTheRegistryGoBeforeIt();
    void repeatedConstructionLeavesNoThreadRunning();
    void destroyRightAfterConstruction();
    void destroyWithWritesInFlight();

private:
    qint64 cycle(bool waitForMeasurements);

    QTemporaryDir m_dir;
    QString m_port;
    int m_workersWhileOpen = 0;
    MessageLog m_log;
};

void MainWindowLifecycleTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    isolateSettings(m_dir);
    m_port = m_dir.filePath(QStringLiteral("ttyHUB0"));
}

void MainWindowLifecycleTest::usersOfTheRegistryGoBeforeIt()
{
    // Regression: the parent tree destroyed the registry and the channel model
    // first, while the pages, the bridge and the Modbus master still held them.
    HubEmulator hub;
    QVERIFY(hub.openSerial(m_port));
    auto *window = new MainWindow(optionsWithPort(m_port));
    QTRY_VERIFY_WITH_TIMEOUT(window->devices()->findDevice(m_port), kWaitMs);

    QStringList order;
    auto record = [&order](QObject *object, const QString &name) {
        QObject::connect(object, &QObject::destroyed, [&order, name] { order.append(name); });
    };
    record(window->devices(), QStringLiteral("registry"));
    record(window->tags(), QStringLiteral("channels"));
    record(window->findChild<ModbusMaster *>(), QStringLiteral("master"));
    record(window->findChild<BridgeObject *>(), QStringLiteral("bridge"));
    record(window->findChild<QStackedWidget *>(), QStringLiteral("pages"));
    delete window;

    QCOMPARE(order.size(), 5);
    const int registry = qMin(order.indexOf(QStringLiteral("registry")),
                              order.indexOf(QStringLiteral("channels")));
    for (const QString &user : {QStringLiteral("master"), QStringLiteral("bridge"), QStringLiteral("pages")})
        QVERIFY2(order.indexOf(user) < registry, qPrintable(order.join(QLatin1Char(','))));
}

qint64 MainWindowLifecycleTest::cycle(bool waitForMeasurements)
{
    HubEmulator hub;
    if (!hub.openSerial(m_port))
        return -1;
    auto *window = new MainWindow(optionsWithPort(m_port));
    if (waitForMeasurements) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < kWaitMs
               && window->samples().samples(m_port, QStringLiteral("CH1")).size() < 5)
            QTest::qWait(20);
    }
    m_workersWhileOpen = runningThreads();
    QElapsedTimer closing;
    closing.start();
    delete window;
    return closing.elapsed();
}

void MainWindowLifecycleTest::repeatedConstructionLeavesNoThreadRunning()
{
    // The first window starts the web engine's own threads for the process.
    QVERIFY(cycle(true) >= 0);
    QTest::qWait(200);
    const int baseline = runningThreads();
    for (int i = 0; i < 5; ++i) {
        const qint64 closingMs = cycle(true);
        QVERIFY(closingMs >= 0);
        QVERIFY2(closingMs < 5000, qPrintable(QString::number(closingMs)));
        // The window's serial worker was seen running, and is gone afterwards.
        QCOMPARE(m_workersWhileOpen, baseline + 1);
        QTRY_VERIFY_WITH_TIMEOUT(runningThreads() <= baseline, 5000);
    }
    QVERIFY(!m_log.contains(QStringLiteral("工作线程未能在 300ms 内退出")));
}

void MainWindowLifecycleTest::destroyRightAfterConstruction()
{
    for (int i = 0; i < 3; ++i)
        QVERIFY(cycle(false) >= 0);
}

void MainWindowLifecycleTest::destroyWithWritesInFlight()
{
    HubEmulator hub;
    QVERIFY(hub.openSerial(m_port));
    hub.addFault(HubFault::late(300, 5));
    auto *window = new MainWindow(optionsWithPort(m_port));
    QTRY_VERIFY_WITH_TIMEOUT(window->devices()->findDevice(m_port), kWaitMs);
    for (int ch = 1; ch <= 4; ++ch)
        window->tags()->setPower(m_port, QStringLiteral("CH%1").arg(ch), true);
    QVERIFY(hub.waitForRequest(5, 0x0000, 0, kWaitMs) >= 0);
    delete window;
    QTest::qWait(500); // late replies arrive at a closed port
}

QTEST_MAIN(MainWindowLifecycleTest)
#include "tst_mainwindowlifecycle.moc"
