// Plans run against an emulated hub on a pseudo-terminal through the hub
// core, on a driven clock: what the run's end says of its switch-offs is
// what the hub side made of them.
#include "EmulatedHubFixture.h"
#include "SlowHubReplies.h"
#include "TimelineEngine.h"
#include "TimelineTestSupport.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

using namespace TimelineTest;

namespace {

constexpr int WaitMs = 15000;
constexpr qint64 Ms = FakeClock::Ms;

const QStringList AllChannels{QStringLiteral("CH1"), QStringLiteral("CH2"), QStringLiteral("CH3"),
                              QStringLiteral("CH4")};

HubConfig hubConfig()
{
    HubConfig config;
    config.channelCount = 4;
    config.serialNumber = QStringLiteral("EMU-PLAN-01");
    return config;
}

// The events of the plan of every channel on for a second, then the end
// policy's switch-offs.
QStringList planEvents()
{
    QStringList events;
    for (const QString &channel : AllChannels)
        events << QStringLiteral("轨道 %1 上电 @0.00s").arg(channel);
    for (const QString &channel : AllChannels)
        events << QStringLiteral("轨道 %1 断电（收尾策略）").arg(channel);
    return events;
}

} // namespace

class TimelineHubTest : public QObject, public HubCoreFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void endPolicysSwitchOffsQueuedBehindASlowHubsAnswersAreWaitedFor();
    void endPolicysSwitchOffsTheHubSideGaveUpAreToldAtOnce_data();
    void endPolicysSwitchOffsTheHubSideGaveUpAreToldAtOnce();

private:
    // Every channel on for a second, then all off by the end policy, on a
    // clock that moves as the worker sleeps. Half a second in, once the hub
    // has every channel on and the console its word on each, beforeTheEnd
    // runs; at each sleep of the run's end, atTheEnd runs with the time
    // since the switch-offs were asked. The run's report, and in *endedAfter
    // the run's end on that clock since the switch-offs were asked.
    QVariantMap runPlan(const std::function<void()> &beforeTheEnd, const std::function<void(qint64)> &atTheEnd,
                        qint64 *endedAfter);
    SwitchOutcome outcome(const QString &channel) const
    {
        return m_core->tags()->switchOutcome(m_port, channel, WriteKind::Power);
    }
};

QVariantMap TimelineHubTest::runPlan(const std::function<void()> &beforeTheEnd,
                                     const std::function<void(qint64)> &atTheEnd, qint64 *endedAfter)
{
    FakeClock fake;
    bool changed = false; // the worker's own
    qint64 endFrom = -1;  // the worker's own until the run has ended
    fake.onSleep = [&](qint64) {
        const qint64 now = fake.now.load() / Ms;
        if (!changed) {
            if (now < 500)
                return;
            changed = true;
            waitPlainly(
                [&] {
                    return std::all_of(AllChannels.begin(), AllChannels.end(), [&](const QString &channel) {
                        return m_hub->config().power.at(ChannelTag::indexOf(channel))
                               && outcome(channel).state == SwitchState::Delivered;
                    });
                },
                QDeadlineTimer(WaitMs));
            beforeTheEnd();
            return;
        }
        if (endFrom < 0) {
            // The clock stands where the end policy asked its switch-offs.
            if (outcome(QStringLiteral("CH4")).on)
                return;
            endFrom = now;
        }
        atTheEnd(now - endFrom);
    };
    Plan plan = makePlan({track("CH1", {on(0, 1)}), track("CH2", {on(0, 1)}), track("CH3", {on(0, 1)}),
                          track("CH4", {on(0, 1)})},
                         Timeline::LoopTotal, 1);
    plan.deviceId = m_port;
    plan.onFinish = 1;
    QVariantMap report;
    {
        TimelineEngine engine(m_core->tags(), fake.clock());
        QSignalSpy finished(&engine, &TimelineEngine::finished);
        engine.start(plan, true);
        if (QTest::qWaitFor([&] { return !finished.isEmpty(); }, 2 * WaitMs))
            report = finished.last().at(0).toMap();
    }
    *endedAfter = endFrom < 0 ? 0 : fake.now.load() / Ms - endFrom;
    return report;
}

void TimelineHubTest::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    QVERIFY(m_dir.isValid());
}

void TimelineHubTest::init()
{
    QString error;
    QVERIFY2(openHub(hubConfig(), &error), qPrintable(error));
    QVERIFY(!waitForHub(WaitMs).isEmpty());
}

void TimelineHubTest::cleanup()
{
    closeCore();
}

void TimelineHubTest::endPolicysSwitchOffsQueuedBehindASlowHubsAnswersAreWaitedFor()
{
    // Regression: on a hub whose replies came 750 ms late, a plan ending
    // with "全部断电" had the hub carry out all four switch-offs within
    // about 3 s, yet the end said that CH3's and CH4's were not confirmed:
    // they were still queued behind the others when the end stopped
    // waiting, 2 s after they were asked. A switch on its way that the hub
    // side has said nothing against is waited for.
    //
    // The hub answers one switch-off per 750 ms of the run's clock.
    SlowSwitchOffReplies replies(*m_hub, *m_core->tags(), m_port, AllChannels, 750, WaitMs);
    qint64 endedAfter = -1;
    const QVariantMap report =
        runPlan([&] { replies.hold(); }, [&](qint64 since) { replies.answer(since); }, &endedAfter);
    QCOMPARE(report.value(QStringLiteral("reason")).toString(), QStringLiteral("normal"));
    QCOMPARE(report.value(QStringLiteral("events")).toStringList(), planEvents());
    QCOMPARE(report.value(QStringLiteral("unconfirmedSwitchOffs")).toStringList(), QStringList());
    // The end waited past the time a prompt hub takes, for the last reply.
    QVERIFY2(endedAfter > SwitchOutcomeWithinMs, qPrintable(QString::number(endedAfter)));
    for (int i = 0; i < 4; ++i)
        QVERIFY(!m_hub->config().power.at(i));
}

void TimelineHubTest::endPolicysSwitchOffsTheHubSideGaveUpAreToldAtOnce_data()
{
    MissedSwitchOffs::addRows();
}

void TimelineHubTest::endPolicysSwitchOffsTheHubSideGaveUpAreToldAtOnce()
{
    // The end policy's switch-offs on a hub that stops answering all
    // switches, or misses one and answers the rest: the end tells what the
    // hub missed once the hub side has given the first missed attempt up
    // (within SwitchOutcomeWithinMs on a prompt hub: the run's clock stands
    // there until it has), not at the end of the longer wait for switches
    // still on their way; of a hub that answers, only the one it missed.
    QFETCH(MissedSwitchOffs::Miss, miss);
    QFETCH(QString, missed);
    MissedSwitchOffs hub(*m_hub, *m_core->tags(), m_port, AllChannels, miss, missed);
    const QStringList unconfirmed = hub.unconfirmed();
    qint64 endedAfter = -1;
    const QVariantMap report =
        runPlan([&] { hub.stop(); }, [&](qint64 since) { hub.atTheEnd(since); }, &endedAfter);
    QVERIFY(hub.cameInTime());
    QCOMPARE(report.value(QStringLiteral("reason")).toString(), QStringLiteral("normal"));
    QStringList events = planEvents();
    for (const QString &channel : std::as_const(unconfirmed))
        events << QStringLiteral("轨道 %1 断电未确认（等待设备确认）").arg(channel);
    QCOMPARE(report.value(QStringLiteral("events")).toStringList(), events);
    QCOMPARE(report.value(QStringLiteral("unconfirmedSwitchOffs")).toStringList(), unconfirmed);
    QVERIFY2(endedAfter <= 3000, qPrintable(QString::number(endedAfter)));

    // The hub answers again: every switch-off reaches it.
    QVERIFY(hub.resume(WaitMs));
    for (int i = 0; i < 4; ++i)
        QVERIFY(!m_hub->config().power.at(i));
}

QTEST_MAIN(TimelineHubTest)
#include "tst_timelinehub.moc"
