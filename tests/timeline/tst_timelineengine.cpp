#include "TagDatabase.h"
#include "TagLog.h"
#include "TimelineEngine.h"
#include "TimelineTestSupport.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QtTest>

using namespace TimelineTest;

// The engine with its worker on the timeline thread: runs queued onto it,
// steering across threads, reports relayed back, and the shut-down.

namespace {

const QString Hub = QStringLiteral("hub");

const Plan TenSeconds = makePlan({track("CH1", {on(0, 5), off(5, 10)}), track("CH2", {off(0, 10)})});
const Plan Endless = makePlan({track("CH1", {on(0, 1), off(1, 2)})}, Timeline::LoopEndless);

// Holds the timeline thread inside the first setPower until released.
class SwitchGate
{
public:
    explicit SwitchGate(TagDatabase *tags)
    {
        QObject::connect(tags, &TagDatabase::powerChanged, tags, [this] {
            if (m_armed.exchange(false)) {
                m_entered.release();
                m_open.acquire();
            }
        }, Qt::DirectConnection);
    }
    bool waitEntered() { return m_entered.tryAcquire(1, 10000); }
    void open() { m_open.release(); }

private:
    std::atomic<bool> m_armed{true};
    QSemaphore m_entered;
    QSemaphore m_open;
};

// An engine on a fake clock, with everything it reports.
struct FakeTimeEngine
{
    FakeClock fake;
    TimelineEngine engine;
    RunLog log;

    explicit FakeTimeEngine(TagDatabase *tags)
        : engine(tags, fake.clock())
    {
        log.attach(&engine);
    }
};

} // namespace

class TimelineEngineTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void runsOnItsOwnThread();
    void startsQueueBehindARun();
    void requestRightAfterStart_data();
    void requestRightAfterStart();
    void realClockRun();
    void shutdownEndsTheRun();
    void shutdownAtQuit(); // last: it runs the application's event loop to its end

private:
    TagDatabase *m_tags = nullptr;
};

void TimelineEngineTest::init()
{
    delete m_tags;
    m_tags = new TagDatabase(this);
    m_tags->setChannels(Hub, ChannelTag::defaultChannels(4));
}

void TimelineEngineTest::runsOnItsOwnThread()
{
    FakeTimeEngine rig(m_tags);
    TimelineEngine &engine = rig.engine;
    RunLog &log = rig.log;
    QStringList switchThreads;
    QObject::connect(m_tags, &TagDatabase::powerChanged, m_tags, [&] {
        switchThreads << QThread::currentThread()->objectName();
    }, Qt::DirectConnection);
    QThread *reportThread = nullptr;
    QObject::connect(&engine, &TimelineEngine::finished, &engine, [&] { reportThread = QThread::currentThread(); });

    engine.start(TenSeconds, true);
    QTRY_COMPARE(log.reports.size(), 1);

    QCOMPARE(switchThreads, (QStringList{"halvo-timeline", "halvo-timeline", "halvo-timeline"}));
    QCOMPARE(reportThread, QThread::currentThread());
    QCOMPARE(log.states, (QStringList{"running", "finished"}));
    QCOMPARE(log.ticks(), 501);
    QCOMPARE(log.trackStates, (QStringList{"hub CH1 1", "hub CH2 0", "hub CH1 0"}));
    QCOMPARE(log.report().value("reason").toString(), QStringLiteral("normal"));
    QCOMPARE(log.report().value("events").toStringList().size(), 3);
}

void TimelineEngineTest::startsQueueBehindARun()
{
    FakeTimeEngine rig(m_tags);
    TimelineEngine &engine = rig.engine;
    RunLog &log = rig.log;
    SwitchGate gate(m_tags);
    engine.start(TenSeconds, true);
    QVERIFY(gate.waitEntered());
    // The second start waits for the first run to end, then runs in full.
    engine.start(makePlan({track("CH3", {on(0, 1)})}, Timeline::LoopTotal, 1), false);
    gate.open();
    QTRY_COMPARE(log.reports.size(), 2);
    QCOMPARE(log.states, (QStringList{"running", "finished", "running", "finished"}));
    QCOMPARE(log.ticks(), 501 + 50);
    QCOMPARE(log.reports.at(1).value("events").toStringList(), QStringList{"轨道 CH3 上电 @0.00s"});
}

void TimelineEngineTest::requestRightAfterStart_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reason");
    QTest::newRow("stop") << "stop" << "user_stop";
    QTest::newRow("abort without a reason") << "abort" << "device_disconnect";
    QTest::newRow("abort with a reason") << "abort:hub_reset" << "hub_reset";
}

// Regression: a stop or abort given before the worker took up the run was
// cleared by the run's own start, and the run went on to its end.
void TimelineEngineTest::requestRightAfterStart()
{
    QFETCH(QString, request);
    QFETCH(QString, reason);
    FakeTimeEngine rig(m_tags);
    TimelineEngine &engine = rig.engine;
    RunLog &log = rig.log;
    // A first run holds the timeline thread, so that the second start is
    // still queued when the request is given.
    SwitchGate gate(m_tags);
    engine.start(TenSeconds, true);
    QVERIFY(gate.waitEntered());
    engine.start(TenSeconds, false);
    if (request == "stop")
        engine.stop();
    else
        engine.abort(request.section(QLatin1Char(':'), 1));
    gate.open();

    QTRY_COMPARE(log.reports.size(), 2);
    QCOMPARE(log.reports.at(0).value("reason").toString(), reason);
    QCOMPARE(log.reports.at(1).value("reason").toString(), reason);
    // The first run ends after the tick it was in; the second does no tick.
    QCOMPARE(log.ticks(), 1);
    QCOMPARE(log.states, (QStringList{"running", "finished", "running", "finished"}));

    // A later start is not touched by the request.
    engine.start(TenSeconds, false);
    QTRY_COMPARE(log.reports.size(), 3);
    QCOMPARE(log.reports.at(2).value("reason").toString(), QStringLiteral("normal"));
    QCOMPARE(log.ticks(), 1 + 501);
}

// The program's own clock and sleep: a short plan switches as planned.
void TimelineEngineTest::realClockRun()
{
    TimelineEngine engine(m_tags);
    TagLog tagLog(m_tags);
    RunLog log;
    log.attach(&engine);
    engine.start(makePlan({track("CH1", {on(0, 0.1), off(0.1, 0.3)})}, Timeline::LoopTotal, 0.3), true);
    QTRY_COMPARE(log.reports.size(), 1);
    QCOMPARE(tagLog.take().filter("power"), (QStringList{"power hub CH1 1", "power hub CH1 0"}));
    QCOMPARE(log.events, (QStringList{"0 轨道 CH1 上电 @0.00s", "5 轨道 CH1 断电 @0.10s"}));
    QCOMPARE(log.ticks(), 15);
    QCOMPARE(log.report().value("reason").toString(), QStringLiteral("normal"));
}

void TimelineEngineTest::shutdownEndsTheRun()
{
    TimelineEngine engine(m_tags);
    RunLog log;
    log.attach(&engine);
    engine.start(Endless, true);
    QTRY_COMPARE(log.states.size(), 1);
    engine.shutdown();
    // The run's last signals were queued while shutdown() waited.
    QTRY_COMPARE(log.reports.size(), 1);
    QCOMPARE(log.report().value("reason").toString(), QStringLiteral("user_stop"));

    // Nothing runs any more, and steering is harmless.
    const int ticks = log.ticks();
    engine.start(TenSeconds, true);
    engine.pause();
    engine.resume();
    engine.stop();
    engine.abort(QString());
    engine.shutdown();
    QCoreApplication::processEvents();
    QCOMPARE(log.states, (QStringList{"running", "finished"}));
    QCOMPARE(log.ticks(), ticks);
}

void TimelineEngineTest::shutdownAtQuit()
{
    auto engine = std::make_unique<TimelineEngine>(m_tags);
    RunLog log;
    log.attach(engine.get());
    engine->start(Endless, true);
    QTRY_COMPARE(log.states.size(), 1);

    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec(); // emits aboutToQuit on its way out

    QTRY_COMPARE(log.reports.size(), 1);
    QCOMPARE(log.report().value("reason").toString(), QStringLiteral("user_stop"));
    engine->start(TenSeconds, true);
    QCoreApplication::processEvents();
    QCOMPARE(log.states, (QStringList{"running", "finished"}));
    engine.reset(); // a second shut-down does nothing
}

QTEST_GUILESS_MAIN(TimelineEngineTest)
#include "tst_timelineengine.moc"
