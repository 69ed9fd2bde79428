#include "AutomationWorker.h"
#include "Executor.h"
#include "FakeHubSide.h"
#include "FlowTestSupport.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTranslator>

#include <algorithm>
#include <utility>

namespace {

const QString Dev = QStringLiteral("dev");
// How long, in seconds of the run, the end waits for a switch on its way
// that the hub side has said nothing of.
constexpr double UnconfirmedAfter = SwitchUnconfirmedAfterMs / 1000.0;

// One worker run on the test's own thread, on a clock that moves only when
// the worker sleeps: every wait, time-out and step is exact.
struct Rig
{
    Rig()
    {
        addHub(tags);
        // Log output of the worker is not under test here.
        QObject::connect(&worker, &AutomationWorker::blockStarted, [this](const QString &id) { blocks << id; });
        QObject::connect(&worker, &AutomationWorker::logText, [this](const QString &text) { logTexts << text; });
        QObject::connect(&worker, &AutomationWorker::stateChanged, [this](const QString &s) { states << s; });
        QObject::connect(&worker, &AutomationWorker::verdictChanged, [this](const QString &v) { verdicts << v; });
        QObject::connect(&worker, &AutomationWorker::waitProgress, [this](const QString &d, double r, double t) {
            progress << QStringLiteral("%1 %2/%3").arg(d).arg(r).arg(t);
        });
        QObject::connect(&worker, &AutomationWorker::finished, [this](const QVariantMap &r) { reports << r; });
    }

    // runNumber: the run's number in the control's count (0: outside it).
    QVariantMap run(const QJsonObject &doc, bool paused = false, quint64 runNumber = 0)
    {
        worker.runRequested(doc, Executor::collectParticipatingChannels(doc), Dev, paused, runNumber);
        return reports.isEmpty() ? QVariantMap() : reports.last();
    }

    // The event texts of the last report.
    QStringList events() const { return reports.last().value(QStringLiteral("events")).toStringList(); }
    // The event entry whose text is text (the first one).
    QVariantMap event(const QString &text) const
    {
        for (const QVariant &entry : reports.last().value(QStringLiteral("eventLog")).toList()) {
            if (entry.toMap().value(QStringLiteral("text")).toString() == text)
                return entry.toMap();
        }
        return {};
    }
    double offsetOf(const QString &text) const { return event(text).value(QStringLiteral("offsetSec")).toDouble(); }

    // Runs action once, at the first sleep that reaches the time at.
    void at(qint64 time, std::function<void()> action)
    {
        actions.append({time, std::move(action)});
        clock->onSleep = [this](qint64 now) {
            for (auto &a : actions) {
                if (a.second && now >= a.first) {
                    auto run = std::move(a.second);
                    a.second = nullptr;
                    run();
                }
            }
        };
    }

    TagDatabase tags;
    FakeHubSide hub{tags};
    std::shared_ptr<RunControl> control = std::make_shared<RunControl>();
    std::shared_ptr<FakeRunClock> clock = std::make_shared<FakeRunClock>();
    AutomationWorker worker{&tags, control, clock};
    QList<std::pair<qint64, std::function<void()>>> actions;
    QStringList blocks, logTexts, states, verdicts, progress;
    QList<QVariantMap> reports;
};

UsbChannelInfo device(const char *vid, const char *pid)
{
    UsbChannelInfo info;
    info.present = true;
    info.vid = QString::fromLatin1(vid);
    info.pid = QString::fromLatin1(pid);
    info.product = QStringLiteral("USB2.0 Flash Disk");
    info.serial = QStringLiteral("SN-1");
    return info;
}

} // namespace

class InterpreterTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void powerAndVerdictMakeTheReport();
    void switchingOnAChannelThatIsNotThereFails_data();
    void switchingOnAChannelThatIsNotThereFails();
    void waitLastsItsTimeWithProgress_data();
    void waitLastsItsTimeWithProgress();
    void aWaitIsNotStretchedByLateWakeUps();
    void waitUntilContinuesOrTimesOut_data();
    void waitUntilContinuesOrTimesOut();
    void waitUsb_data();
    void waitUsb();
    void elseIfChainsTakeTheFirstTrueBranch_data();
    void elseIfChainsTakeTheFirstTrueBranch();
    void conditions_data();
    void conditions();
    void valuesNoDropDownOffersRunAsTheBlocksReadThem_data();
    void valuesNoDropDownOffersRunAsTheBlocksReadThem();
    void repeatCounts_data();
    void repeatCounts();
    void safetyBlockSwitchesTheFlowsChannelsOffAndGoesOn();
    void strayStacksRunInTurn();
    void legacyVerdictsAndTheLastVerdictWins();
    void aFailureKeepsTheVerdictWritten();
    void withoutVerdictTheReportIsPending();
    void stopEndsTheRunWithoutSwitching();
    void aRunWhoseHubGoesAwayFails_data();
    void aRunWhoseHubGoesAwayFails();
    void aSwitchTheHubDidNotAcknowledgeFailsTheRun_data();
    void aSwitchTheHubDidNotAcknowledgeFailsTheRun();
    void theEndWaitsForTheSwitchOnsOutcomes_data();
    void theEndWaitsForTheSwitchOnsOutcomes();
    void switchesTakenOverBeforeTheyLeftAreTold_data();
    void switchesTakenOverBeforeTheyLeftAreTold();
    void aRunFollowsFewReplacedSwitchesHoweverLong_data();
    void aRunFollowsFewReplacedSwitchesHoweverLong();
    void aSwitchThatStoodWithALaterOneIsToldOnceReplaced_data();
    void aSwitchThatStoodWithALaterOneIsToldOnceReplaced();
    void aLongLoopTellsTheSwitchOnsThatStoodWithLaterOnes();
    void aRunLetsGoOfEverySwitchItFollowed_data();
    void aRunLetsGoOfEverySwitchItFollowed();
    void aRunWithoutItsHubFromTheStartGoesOn();
    void pauseFreezesAWait();
    void stepDuringAWaitEndsItRunsOneBlockAndHolds();
    void aRunStartedPausedHoldsAfterItsFirstBlock();
    void aBurstOfBlocksIsCoalescedForThePage();
    void aForeverLoopWithoutWaitYieldsAndKeepsTheNewestEvents();
    void afterShutDownNoRunStarts();
};

void InterpreterTest::init()
{
    // The gate and the waits log their pauses; not under test.
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
}

void InterpreterTest::powerAndVerdictMakeTheReport()
{
    Rig rig;
    const QVariantMap report = rig.run(flowFixture(QStringLiteral("power_pass")));

    QCOMPARE(report.value(QStringLiteral("status")).toString(), QStringLiteral("finished"));
    QCOMPARE(report.value(QStringLiteral("verdict")).toString(), QStringLiteral("PASS"));
    QCOMPARE(report.value(QStringLiteral("errorReason")).toString(), QString());
    QCOMPARE(report.value(QStringLiteral("blockCount")).toInt(), 3);
    QCOMPARE(report.value(QStringLiteral("startedAt")).toString(), QStringLiteral("2025-02-03T09:05:03"));
    QCOMPARE(report.value(QStringLiteral("finishedAt")).toString(), QStringLiteral("2025-02-03T09:05:03"));
    QCOMPARE(report.value(QStringLiteral("elapsed")).toDouble(), 0.0);
    QCOMPARE(report.value(QStringLiteral("droppedEvents")).toInt(), 0);
    QCOMPARE(rig.events(), (QStringList{QStringLiteral("启动流程"), QStringLiteral("通道 CH1 上电"),
                                        QStringLiteral("提交结论：通过")}));

    const QVariantList log = report.value(QStringLiteral("eventLog")).toList();
    QCOMPARE(log.size(), 3);
    const QStringList types{QStringLiteral("hub_start"), QStringLiteral("hub_power"), QStringLiteral("hub_verdict")};
    for (int i = 0; i < 3; ++i) {
        const QVariantMap entry = log.at(i).toMap();
        QCOMPARE(entry.size(), 6);
        QCOMPARE(entry.value(QStringLiteral("step")).toInt(), i + 1);
        QCOMPARE(entry.value(QStringLiteral("blockType")).toString(), types.at(i));
        QCOMPARE(entry.value(QStringLiteral("time")).toString(), QStringLiteral("09:05:03.250"));
        QCOMPARE(entry.value(QStringLiteral("offsetSec")).toDouble(), 0.0);
    }
    QCOMPARE(log.at(0).toMap().value(QStringLiteral("level")).toString(), QStringLiteral("info"));
    QCOMPARE(log.at(2).toMap().value(QStringLiteral("level")).toString(), QStringLiteral("success"));

    QVERIFY(rig.tags.isPowerOn(Dev, QStringLiteral("CH1")));
    QCOMPARE(rig.blocks, (QStringList{QStringLiteral("start"), QStringLiteral("power"), QStringLiteral("verdict")}));
    QCOMPARE(rig.logTexts, rig.events());
    QCOMPARE(rig.states, (QStringList{QStringLiteral("running"), QStringLiteral("finished")}));
    QCOMPARE(rig.verdicts, QStringList{QStringLiteral("PASS")});
}

void InterpreterTest::switchingOnAChannelThatIsNotThereFails_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("lastEvents");

    // The failure switches the flow's channels off; the switch-off of an
    // offline channel waits for the hub, and the report says so.
    QTest::newRow("offline, on") << "CH1" << "on" << "failed"
                                 << QStringList{"通道 CH1 已离线", "通道 CH1 将在设备重新连接后断电"};
    // A channel the hub of four does not have reads as offline; nothing of
    // it waits for the hub.
    QTest::newRow("not on the hub, on") << "CH7" << "on" << "failed" << QStringList{"通道 CH7 已离线"};
    // A switch-off of an offline channel is no failure of the run, but it
    // is not done either.
    QTest::newRow("offline, off") << "CH1" << "off" << "finished"
                                  << QStringList{"提交结论：通过", "通道 CH1 将在设备重新连接后断电"};
    // Switching off is never refused: it changes nothing, and says so.
    QTest::newRow("not on the hub, off") << "CH7" << "off" << "finished" << QStringList{"提交结论：通过"};
}

void InterpreterTest::switchingOnAChannelThatIsNotThereFails()
{
    QFETCH(QString, channel);
    QFETCH(QString, mode);
    QFETCH(QString, status);
    QFETCH(QStringList, lastEvents);

    Rig rig;
    QList<ChannelTag> channels = rig.tags.channels(Dev);
    channels[0].online = false;
    channels[1].power = true; // a channel of the flow that is on
    rig.tags.setChannels(Dev, channels);
    QJsonObject doc = withField(flowFixture(QStringLiteral("power_pass")), QStringLiteral("power"),
                                QStringLiteral("CHANNEL"), channel);
    doc = withField(doc, QStringLiteral("power"), QStringLiteral("MODE"), mode);
    // CH2 takes part in the flow through a stray block that never runs when
    // the start stack fails.
    doc = editBlock(doc, QStringLiteral("verdict"), [](QJsonObject &b) {
        b.insert(QStringLiteral("next"),
                 QJsonObject{{QStringLiteral("block"),
                              QJsonObject{{QStringLiteral("type"), QStringLiteral("hub_sensor")},
                                          {QStringLiteral("id"), QStringLiteral("probe")},
                                          {QStringLiteral("fields"),
                                           QJsonObject{{QStringLiteral("CHANNEL"), QStringLiteral("CH2")},
                                                       {QStringLiteral("METRIC"), QStringLiteral("voltage")}}}}}});
    });

    const QVariantMap report = rig.run(doc);
    QCOMPARE(report.value(QStringLiteral("status")).toString(), status);
    QCOMPARE(rig.events().mid(rig.events().size() - lastEvents.size()), lastEvents);
    if (status == QLatin1String("failed")) {
        const QString failure = lastEvents.first();
        QCOMPARE(report.value(QStringLiteral("errorReason")).toString(), failure);
        QCOMPARE(rig.event(failure).value(QStringLiteral("level")).toString(), QStringLiteral("error"));
        if (lastEvents.size() > 1)
            QCOMPARE(rig.event(lastEvents.last()).value(QStringLiteral("level")).toString(), QStringLiteral("warning"));
        QVERIFY(!rig.tags.isPowerOn(Dev, QStringLiteral("CH2"))); // the failure switched the flow's channels off
        QCOMPARE(report.value(QStringLiteral("blockCount")).toInt(), 2);
    } else {
        QCOMPARE(rig.events().at(1), QStringLiteral("通道 %1 断电").arg(channel));
        QVERIFY(rig.tags.isPowerOn(Dev, QStringLiteral("CH2")));
    }
}

void InterpreterTest::waitLastsItsTimeWithProgress_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("lasts");
    QTest::addColumn<QStringList>("progress");

    const auto p = [](const char *remaining, const char *total) {
        return QStringLiteral("等待 %1 秒 %2/%1").arg(QLatin1String(total), QLatin1String(remaining));
    };
    QTest::newRow("1 s") << 1.0 << 1.0
                         << QStringList{p("0.8", "1"), p("0.6", "1"), p("0.4", "1"), p("0.2", "1"), p("0", "1")};
    QTest::newRow("0.01 s") << 0.01 << 0.01 << QStringList();
    QTest::newRow("0.05 s") << 0.05 << 0.05 << QStringList();
    QTest::newRow("0.25 s") << 0.25 << 0.25 << QStringList{p("0.05", "0.25")};
    QTest::newRow("1.5 s") << 1.5 << 1.5
                           << QStringList{p("1.3", "1.5"), p("1.1", "1.5"), p("0.9", "1.5"), p("0.7", "1.5"),
                                          p("0.5", "1.5"), p("0.3", "1.5"), p("0.1", "1.5")};
}

void InterpreterTest::waitLastsItsTimeWithProgress()
{
    QFETCH(double, seconds);
    QFETCH(double, lasts);
    QFETCH(QStringList, progress);

    Rig rig;
    const QVariantMap report = rig.run(
        withField(flowFixture(QStringLiteral("wait")), QStringLiteral("wait"), QStringLiteral("SECONDS"), seconds));
    QCOMPARE(report.value(QStringLiteral("status")).toString(), QStringLiteral("finished"));
    QCOMPARE(rig.events().at(1), QStringLiteral("等待 %1 秒").arg(seconds));
    QCOMPARE(rig.offsetOf(QStringLiteral("日志: after")), lasts);
    QCOMPARE(report.value(QStringLiteral("elapsed")).toDouble(), lasts);
    QCOMPARE(rig.progress, progress);
    // The wall-clock stamp of an event follows the same clock.
    QCOMPARE(rig.event(QStringLiteral("日志: after")).value(QStringLiteral("time")).toString(),
             FakeRunClock::wallStart().addMSecs(qint64(lasts * 1000)).toString(QStringLiteral("HH:mm:ss.zzz")));
}

void InterpreterTest::aWaitIsNotStretchedByLateWakeUps()
{
    // Regression: the wait counted its 20 ms sleeps, so every late wake-up
    // made it longer (a 1 s wait lasted 1.25 s when each sleep woke 5 ms
    // late). It measures the time that passed instead.
    for (const double seconds : {1.0, 0.25}) {
        Rig rig;
        rig.clock->lateMs = 5;
        rig.run(withField(flowFixture(QStringLiteral("wait")), QStringLiteral("wait"), QStringLiteral("SECONDS"), seconds));
        QCOMPARE(rig.offsetOf(QStringLiteral("日志: after")), seconds);
        QCOMPARE(rig.progress.size(), int(seconds * 5));
    }
}

void InterpreterTest::waitUntilContinuesOrTimesOut_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<qint64>("switchOnAt"); // -1: never
    QTest::addColumn<QString>("status");
    QTest::addColumn<double>("endsAt");
    QTest::addColumn<int>("progressCount");

    QTest::newRow("condition TRUE of the shelf") << "wait_until_template" << qint64(-1) << "finished" << 0.0 << 0;
    QTest::newRow("channel comes on at 0.3 s") << "wait_until" << qint64(300) << "finished" << 0.3 << 1;
    QTest::newRow("never: times out after 1 s") << "wait_until" << qint64(-1) << "failed" << 1.0 << 5;
}

void InterpreterTest::waitUntilContinuesOrTimesOut()
{
    QFETCH(QString, fixture);
    QFETCH(qint64, switchOnAt);
    QFETCH(QString, status);
    QFETCH(double, endsAt);
    QFETCH(int, progressCount);

    Rig rig;
    if (switchOnAt >= 0)
        rig.at(switchOnAt, [&] { rig.tags.applyPowerState(Dev, QStringLiteral("CH1"), true); });
    const QVariantMap report = rig.run(flowFixture(fixture));

    QCOMPARE(report.value(QStringLiteral("status")).toString(), status);
    QCOMPARE(report.value(QStringLiteral("elapsed")).toDouble(), endsAt);
    QCOMPARE(rig.progress.size(), progressCount);
    const QString timeout = fixture == QLatin1String("wait_until") ? QStringLiteral("1") : QStringLiteral("30");
    QCOMPARE(rig.events().at(1), QStringLiteral("条件成立后继续 · 超时 %1 秒").arg(timeout));
    if (status == QLatin1String("failed")) {
        QCOMPARE(report.value(QStringLiteral("errorReason")).toString(), QStringLiteral("条件成立超时（1 秒）"));
        QCOMPARE(rig.clock->sleeps(), 20); // evaluated at once and after each of 19 polls, not at the end
        QVERIFY(!rig.events().contains(QStringLiteral("日志: after")));
        QCOMPARE(rig.progress.last(), QStringLiteral("条件成立后继续 0/1"));
    } else {
        QCOMPARE(rig.events().last(), QStringLiteral("日志: after"));
    }
}

void InterpreterTest::waitUsb_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("match");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("presentAtStart");
    QTest::addColumn<QList<qint64>>("replugAt"); // remove at the first time, plug in at the second
    QTest::addColumn<QString>("status");
    QTest::addColumn<double>("endsAt");

    using Times = QList<qint64>;
    QTest::newRow("enumerated, any, present") << "enumerated" << "any" << "" << true << Times() << "finished" << 0.0;
    QTest::newRow("enumerated, vidpid, arrives") << "enumerated" << "vidpid" << "1a86:8091" << false
                                                 << Times{100, 500} << "finished" << 0.5;
    QTest::newRow("enumerated, other device") << "enumerated" << "vidpid" << "1a86:8092" << true << Times()
                                              << "failed" << 5.0;
    QTest::newRow("reenumerate, no change") << "reenumerate" << "vidpid" << "1a86:8091" << true << Times()
                                            << "failed" << 5.0;
    QTest::newRow("reenumerate, replugged") << "reenumerate" << "vidpid" << "1A86:8091" << true
                                            << Times{1000, 2000} << "finished" << 2.0;
    QTest::newRow("reenumerate, product, replugged") << "reenumerate" << "product" << "flash" << true
                                                     << Times{1000, 2500} << "finished" << 2.5;
}

void InterpreterTest::waitUsb()
{
    QFETCH(QString, mode);
    QFETCH(QString, match);
    QFETCH(QString, value);
    QFETCH(bool, presentAtStart);
    QFETCH(QList<qint64>, replugAt);
    QFETCH(QString, status);
    QFETCH(double, endsAt);

    Rig rig;
    const QString ch2 = QStringLiteral("CH2");
    if (presentAtStart)
        rig.tags.setUsbInfo(Dev, ch2, device("1A86", "8091"));
    if (!replugAt.isEmpty()) {
        rig.at(replugAt.at(0), [&] { rig.tags.clearUsbInfo(Dev, ch2); });
        rig.at(replugAt.at(1), [&] { rig.tags.setUsbInfo(Dev, ch2, device("1A86", "8091")); });
    }
    QJsonObject doc = flowFixture(QStringLiteral("wait_usb"));
    doc = withField(doc, QStringLiteral("usb"), QStringLiteral("MODE"), mode);
    doc = withField(doc, QStringLiteral("usb"), QStringLiteral("MATCH"), match);
    doc = withField(doc, QStringLiteral("usb"), QStringLiteral("VALUE"), value);

    const QVariantMap report = rig.run(doc);
    QCOMPARE(report.value(QStringLiteral("status")).toString(), status);
    QCOMPARE(report.value(QStringLiteral("elapsed")).toDouble(), endsAt);

    const QString word = mode == QLatin1String("reenumerate") ? QStringLiteral("重新枚举") : QStringLiteral("已枚举");
    QString described = QStringLiteral("任意设备");
    if (match == QLatin1String("vidpid"))
        described = QStringLiteral("VID:PID ") + value;
    else if (match == QLatin1String("product"))
        described = QStringLiteral("产品名称 ") + value;
    QCOMPARE(rig.events().at(1), QStringLiteral("等待 USB %1 · CH2 · %2 · 超时 5 秒").arg(word, described));
    if (status == QLatin1String("failed"))
        QCOMPARE(report.value(QStringLiteral("errorReason")).toString(), QStringLiteral("等待 USB %1超时（5 秒）").arg(word));
}

void InterpreterTest::elseIfChainsTakeTheFirstTrueBranch_data()
{
    QTest::addColumn<double>("ch1Volts");
    QTest::addColumn<bool>("ch2On");
    QTest::addColumn<bool>("usbOnCh3");
    QTest::addColumn<QString>("branch");

    QTest::newRow("first condition") << 12.0 << false << false << "branch0";
    QTest::newRow("first of two true conditions") << 12.0 << true << true << "branch0";
    QTest::newRow("first else-if") << 5.0 << true << false << "branch1";
    QTest::newRow("second else-if") << 5.0 << false << true << "branch2";
    QTest::newRow("none: else") << 10.0 << false << false << "else";
}

void InterpreterTest::elseIfChainsTakeTheFirstTrueBranch()
{
    QFETCH(double, ch1Volts);
    QFETCH(bool, ch2On);
    QFETCH(bool, usbOnCh3);
    QFETCH(QString, branch);

    Rig rig;
    rig.tags.setMeasurement(Dev, QStringLiteral("CH1"), ch1Volts, 0, 0, 0);
    rig.tags.applyPowerState(Dev, QStringLiteral("CH2"), ch2On);
    if (usbOnCh3)
        rig.tags.setUsbInfo(Dev, QStringLiteral("CH3"), device("1A86", "8091"));

    const QVariantMap report = rig.run(flowFixture(QStringLiteral("else_if")));
    QCOMPARE(report.value(QStringLiteral("status")).toString(), QStringLiteral("finished"));
    QCOMPARE(rig.events(), (QStringList{QStringLiteral("启动流程"), QStringLiteral("日志: ") + branch,
                                        QStringLiteral("日志: after")}));
}

void InterpreterTest::conditions_data()
{
    QTest::addColumn<double>("ch1Amps");
    QTest::addColumn<bool>("ch2On");
    QTest::addColumn<QString>("compare");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("state"); // of the channel state block

    // PASS when (CH1 current <compare> 0.5) <operation> not (CH2 <state>).
    QTest::newRow("GT AND, both true") << 0.6 << false << "GT" << "AND" << "PASS" << "on";
    QTest::newRow("GT AND, channel on") << 0.6 << true << "GT" << "AND" << "FAIL" << "on";
    QTest::newRow("GT AND, current low") << 0.4 << false << "GT" << "AND" << "FAIL" << "on";
    QTest::newRow("GT OR, one true") << 0.4 << false << "GT" << "OR" << "PASS" << "on";
    QTest::newRow("GT OR, none true") << 0.4 << true << "GT" << "OR" << "FAIL" << "on";
    QTest::newRow("EQ, exact") << 0.5 << false << "EQ" << "AND" << "PASS" << "on";
    QTest::newRow("NEQ") << 0.5 << false << "NEQ" << "AND" << "FAIL" << "on";
    QTest::newRow("LT") << 0.4 << false << "LT" << "AND" << "PASS" << "on";
    QTest::newRow("LTE equal") << 0.5 << false << "LTE" << "AND" << "PASS" << "on";
    QTest::newRow("GTE below") << 0.4 << false << "GTE" << "AND" << "FAIL" << "on";
    // Values no drop-down offers run as the blocks read them: another
    // comparison or operation is false, a state other than "on" is off.
    QTest::newRow("unknown compare") << 0.6 << false << "XX" << "AND" << "FAIL" << "on";
    QTest::newRow("unknown operation") << 0.6 << false << "GT" << "XOR" << "FAIL" << "on";
    QTest::newRow("state ON, channel off") << 0.6 << false << "GT" << "AND" << "FAIL" << "ON";
    QTest::newRow("state ON, channel on") << 0.6 << true << "GT" << "AND" << "PASS" << "ON";
}

void InterpreterTest::conditions()
{
    QFETCH(double, ch1Amps);
    QFETCH(bool, ch2On);
    QFETCH(QString, compare);
    QFETCH(QString, operation);
    QFETCH(QString, verdict);
    QFETCH(QString, state);

    Rig rig;
    rig.tags.setMeasurement(Dev, QStringLiteral("CH1"), 5.0, ch1Amps, 0, 0);
    rig.tags.applyPowerState(Dev, QStringLiteral("CH2"), ch2On);
    QJsonObject doc = withField(flowFixture(QStringLiteral("logic")), QStringLiteral("cmp"), QStringLiteral("OP"), compare);
    doc = withField(doc, QStringLiteral("op"), QStringLiteral("OP"), operation);
    doc = withField(doc, QStringLiteral("ch2on"), QStringLiteral("STATE"), state);
    QCOMPARE(rig.run(doc).value(QStringLiteral("verdict")).toString(), verdict);
}

void InterpreterTest::valuesNoDropDownOffersRunAsTheBlocksReadThem_data()
{
    QTest::addColumn<QJsonObject>("doc");
    QTest::addColumn<int>("hubChannels"); // 0: the channel model knows no channel of the hub
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("events"); // a failure is the last
    QTest::addColumn<bool>("ch2On");         // at the end

    // A flow made or changed outside the page may hold such values; the
    // check does not judge them, and no run is refused for them before its
    // first block. A switch other than "on" is a switch-off; a channel the
    // hub does not have reads as offline.
    const QJsonObject cycle = flowFixture(QStringLiteral("power_cycle")); // CH2 on, 10 s, CH2 off
    const auto channels = [&](const char *on, const char *off) {
        return withField(withField(cycle, QStringLiteral("on"), QStringLiteral("CHANNEL"), QLatin1String(on)),
                         QStringLiteral("off"), QStringLiteral("CHANNEL"), QLatin1String(off));
    };
    const QString start = QStringLiteral("启动流程");
    const QString wait = QStringLiteral("等待 10 秒");
    QTest::newRow("switch maybe")
        << withField(cycle, QStringLiteral("off"), QStringLiteral("MODE"), QStringLiteral("maybe")) << 4 << "finished"
        << QStringList{start, "通道 CH2 上电", wait, "通道 CH2 断电"} << false;
    QTest::newRow("switch On in a later stack")
        << withField(flowFixture(QStringLiteral("two_stacks")), QStringLiteral("stray"), QStringLiteral("MODE"),
                     QStringLiteral("On"))
        << 4 << "finished" << QStringList{start, "日志: first", "通道 CH2 断电"} << false;
    QTest::newRow("CH5 on a hub of eight") << channels("CH5", "CH5") << 8 << "finished"
                                           << QStringList{start, "通道 CH5 上电", wait, "通道 CH5 断电"} << false;
    // Switching off a channel the hub does not have runs and logs its event.
    QTest::newRow("CH5 switched off on a hub of four") << channels("CH2", "CH5") << 4 << "finished"
                                                       << QStringList{start, "通道 CH2 上电", wait, "通道 CH5 断电"}
                                                       << true;
    // Switching it on fails the run at that block.
    QTest::newRow("CH5 switched on on a hub of four") << channels("CH5", "CH5") << 4 << "failed"
                                                      << QStringList{start, "通道 CH5 已离线"} << false;
    QTest::newRow("CH99") << channels("CH99", "CH2") << 4 << "failed" << QStringList{start, "通道 CH99 已离线"}
                          << false;
    QTest::newRow("a hub of one") << cycle << 1 << "failed" << QStringList{start, "通道 CH2 已离线"} << false;
    QTest::newRow("no hub known") << channels("CH5", "CH5") << 0 << "failed"
                                  << QStringList{start, "通道 CH5 已离线"} << false;
}

void InterpreterTest::valuesNoDropDownOffersRunAsTheBlocksReadThem()
{
    QFETCH(QJsonObject, doc);
    QFETCH(int, hubChannels);
    QFETCH(QString, status);
    QFETCH(QStringList, events);
    QFETCH(bool, ch2On);

    Rig rig;
    rig.tags.setChannels(Dev, ChannelTag::defaultChannels(hubChannels));
    const QVariantMap report = rig.run(doc);
    QCOMPARE(report.value(QStringLiteral("status")).toString(), status);
    QCOMPARE(rig.events(), events);
    QCOMPARE(report.value(QStringLiteral("blockCount")).toInt(), events.size());
    QCOMPARE(report.value(QStringLiteral("errorReason")).toString(),
             status == QLatin1String("failed") ? events.last() : QString());
    QCOMPARE(rig.tags.isPowerOn(Dev, QStringLiteral("CH2")), ch2On);
}

void InterpreterTest::repeatCounts_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<double>("count"); // NUM, or the CH1 current read as the count
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QString>("failure");

    QTest::newRow("3") << "repeat" << 3.0 << 3 << "";
    QTest::newRow("2.7 runs twice") << "repeat" << 2.7 << 2 << "";
    QTest::newRow("10001") << "repeat" << 10001.0 << 0 << "重复次数越界（10001，须在 1–10000）";
    QTest::newRow("sensor reading 0") << "repeat_sensor" << 0.0 << 0 << "重复次数越界（0，须在 1–10000）";
    QTest::newRow("sensor reading 1234567") << "repeat_sensor" << 1234567.0 << 0
                                            << "重复次数越界（1.23457e+06，须在 1–10000）";
    QTest::newRow("sensor reading 2") << "repeat_sensor" << 2.0 << 2 << "";
}

void InterpreterTest::repeatCounts()
{
    QFETCH(QString, fixture);
    QFETCH(double, count);
    QFETCH(int, ticks);
    QFETCH(QString, failure);

    Rig rig;
    QJsonObject doc = flowFixture(fixture);
    if (fixture == QLatin1String("repeat"))
        doc = withField(doc, QStringLiteral("times"), QStringLiteral("NUM"), count);
    else
        rig.tags.setMeasurement(Dev, QStringLiteral("CH1"), 0, count, 0, 0);

    const QVariantMap report = rig.run(doc);
    QCOMPARE(rig.events().count(QStringLiteral("日志: tick")), ticks);
    QCOMPARE(report.value(QStringLiteral("blockCount")).toInt(), 2 + ticks);
    QCOMPARE(report.value(QStringLiteral("errorReason")).toString(), failure);
    QCOMPARE(report.value(QStringLiteral("status")).toString(),
             failure.isEmpty() ? QStringLiteral("finished") : QStringLiteral("failed"));
    if (ticks == 3) {
        // The loop block is step 2; its passes are steps 3, 4 and 5.
        const QVariantList log = report.value(QStringLiteral("eventLog")).toList();
        for (int i = 0; i < 3; ++i)
            QCOMPARE(log.at(1 + i).toMap().value(QStringLiteral("step")).toInt(), 3 + i);
    }
}

void InterpreterTest::safetyBlockSwitchesTheFlowsChannelsOffAndGoesOn()
{
    Rig rig;
    rig.tags.applyPowerState(Dev, QStringLiteral("CH3"), true); // not the flow's
    PowerLog power(&rig.tags);
    const QVariantMap report = rig.run(flowFixture(QStringLiteral("safety")));

    QCOMPARE(report.value(QStringLiteral("status")).toString(), QStringLiteral("finished"));
    QVERIFY(!rig.tags.isPowerOn(Dev, QStringLiteral("CH1")));
    QVERIFY(!rig.tags.isPowerOn(Dev, QStringLiteral("CH2")));
    QVERIFY(rig.tags.isPowerOn(Dev, QStringLiteral("CH3")));
    QCOMPARE(power.lines().size(), 4);
    QCOMPARE(rig.event(QStringLiteral("启用通道断电保护")).value(QStringLiteral("level")).toString(),
             QStringLiteral("warning"));
    QCOMPARE(rig.events().last(), QStringLiteral("日志: after"));
}

void InterpreterTest::strayStacksRunInTurn()
{
    Rig rig;
    const QVariantMap report = rig.run(flowFixture(QStringLiteral("two_stacks")));
    QCOMPARE(rig.blocks, (QStringList{QStringLiteral("start"), QStringLiteral("first"), QStringLiteral("stray")}));
    QVERIFY(rig.tags.isPowerOn(Dev, QStringLiteral("CH2")));
    QCOMPARE(report.value(QStringLiteral("blockCount")).toInt(), 3);
}

void InterpreterTest::legacyVerdictsAndTheLastVerdictWins()
{
    Rig rig;
    const QVariantMap report = rig.run(flowFixture(QStringLiteral("legacy_verdicts")));
    QCOMPARE(report.value(QStringLiteral("verdict")).toString(), QStringLiteral("FAIL"));
    QCOMPARE(rig.verdicts, (QStringList{QStringLiteral("PASS"), QStringLiteral("FAIL")}));
    QCOMPARE(rig.event(QStringLiteral("提交结论：通过")).value(QStringLiteral("level")).toString(), QStringLiteral("success"));
    QCOMPARE(rig.event(QStringLiteral("提交结论：未通过")).value(QStringLiteral("level")).toString(),
             QStringLiteral("warning"));
}

void InterpreterTest::aFailureKeepsTheVerdictWritten()
{
    Rig rig;
    // CH1 on, PASS, then switching on a channel the hub does not have.
    const QJsonObject doc = editBlock(flowFixture(QStringLiteral("hold")), QStringLiteral("wait"), [](QJsonObject &b) {
        b.insert(QStringLiteral("type"), QStringLiteral("hub_power"));
        b.insert(QStringLiteral("fields"), QJsonObject{{QStringLiteral("CHANNEL"), QStringLiteral("CH8")},
                                                       {QStringLiteral("MODE"), QStringLiteral("on")}});
    });
    const QVariantMap report = rig.run(doc);
    QCOMPARE(report.value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
    QCOMPARE(report.value(QStringLiteral("verdict")).toString(), QStringLiteral("PASS"));
    QVERIFY(!rig.tags.isPowerOn(Dev, QStringLiteral("CH1"))); // switched off by the failure
    QCOMPARE(rig.states.last(), QStringLiteral("failed"));
}

void InterpreterTest::withoutVerdictTheReportIsPending()
{
    Rig rig;
    QCOMPARE(rig.run(flowFixture(QStringLiteral("two_stacks"))).value(QStringLiteral("verdict")).toString(),
             QStringLiteral("未判定"));

    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
    QCoreApplication::installTranslator(&english);
    const QVariantMap report = rig.run(flowFixture(QStringLiteral("two_stacks")));
    const QStringList events = rig.events();
    QCoreApplication::removeTranslator(&english);
    QCOMPARE(report.value(QStringLiteral("verdict")).toString(), QStringLiteral("Not judged"));
    QCOMPARE(events, (QStringList{QStringLiteral("Start flow"), QStringLiteral("Log: first"),
                                  QStringLiteral("Channel CH2 Power On")}));
}

void InterpreterTest::stopEndsTheRunWithoutSwitching()
{
    Rig rig;
    rig.at(1500, [&] { rig.control->requestStop(); });
    const QVariantMap report = rig.run(flowFixture(QStringLiteral("hold")));
    QCOMPARE(report.value(QStringLiteral("status")).toString(), QStringLiteral("stopped"));
    QCOMPARE(report.value(QStringLiteral("verdict")).toString(), QStringLiteral("stopped"));
    QCOMPARE(report.value(QStringLiteral("elapsed")).toDouble(), 1.5);
    QVERIFY(rig.tags.isPowerOn(Dev, QStringLiteral("CH1")));
    QCOMPARE(rig.states.last(), QStringLiteral("stopped"));
}

void InterpreterTest::aRunWhoseHubGoesAwayFails_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("startPaused");
    QTest::addColumn<qint64>("goneAtMs"); // -1: as CH1 is switched on
    QTest::addColumn<double>("failedAt");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QStringList>("lastEvents");

    const QString gone = QStringLiteral("设备已断开，流程已中止");
    const QString waits = QStringLiteral("通道 CH1 将在设备重新连接后断电");
    // Regression: the run went on without its hub, its later switches "done"
    // in the model only, and ended as finished.
    QTest::newRow("during a wait") << "hold" << false << qint64(2500) << 2.5 << "PASS"
                                   << QStringList{QStringLiteral("等待 3600 秒"), gone, waits};
    QTest::newRow("during a condition wait") << "wait_until" << false << qint64(500) << 0.5 << "未判定"
                                             << QStringList{QStringLiteral("条件成立后继续 · 超时 1 秒"), gone, waits};
    QTest::newRow("held at the gate") << "hold" << true << qint64(1000) << 1.0 << "未判定"
                                      << QStringList{QStringLiteral("启动流程"), gone, waits};
    QTest::newRow("between two blocks") << "power_pass" << false << qint64(-1) << 0.0 << "未判定"
                                        << QStringList{QStringLiteral("通道 CH1 上电"), gone, waits};
}

void InterpreterTest::aRunWhoseHubGoesAwayFails()
{
    QFETCH(QString, fixture);
    QFETCH(bool, startPaused);
    QFETCH(qint64, goneAtMs);
    QFETCH(double, failedAt);
    QFETCH(QString, verdict);
    QFETCH(QStringList, lastEvents);

    Rig rig;
    // The hub's link drops: the hub core marks all its channels offline.
    const auto unplug = [&] { rig.tags.setDeviceOnline(Dev, false); };
    if (goneAtMs >= 0) {
        rig.at(goneAtMs, unplug);
    } else {
        QObject::connect(&rig.tags, &TagDatabase::powerChanged, &rig.tags, [&](const QString &, const QString &, bool on) {
            if (on)
                unplug();
        });
    }
    const QVariantMap report = rig.run(flowFixture(fixture), startPaused);

    QCOMPARE(report.value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
    QCOMPARE(report.value(QStringLiteral("errorReason")).toString(), lastEvents.at(1));
    QCOMPARE(report.value(QStringLiteral("verdict")).toString(), verdict); // written before, kept
    QCOMPARE(rig.events().mid(rig.events().size() - 3), lastEvents);
    QCOMPARE(rig.offsetOf(lastEvents.at(1)), failedAt);
    QCOMPARE(rig.event(lastEvents.at(1)).value(QStringLiteral("level")).toString(), QStringLiteral("error"));
    QCOMPARE(rig.event(lastEvents.at(2)).value(QStringLiteral("level")).toString(), QStringLiteral("warning"));
    // The switch-off is asked of the model, which hands it on to the hub.
    QVERIFY(!rig.tags.isPowerOn(Dev, QStringLiteral("CH1")));
    QCOMPARE(rig.states.last(), QStringLiteral("failed"));
}

void InterpreterTest::aSwitchTheHubDidNotAcknowledgeFailsTheRun_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("answered"); // the hub answers the switch (refuses it); else it never does
    QTest::addColumn<QString>("reason");
    QTest::addColumn<double>("failedAt");
    QTest::addColumn<QStringList>("lastEvents");

    // A switch-on the hub refused: noticed at the next block, as a lost hub
    // is; the verdict after it never comes. The hub refuses the failure
    // path's switch-off too, and the end says so.
    QTest::newRow("switch-on refused") << "hold" << true << QStringLiteral("通道 CH1 上电未被设备确认") << 0.0
                                       << QStringList{QStringLiteral("通道 CH1 上电"),
                                                      QStringLiteral("通道 CH1 上电未被设备确认"),
                                                      QStringLiteral("通道 CH1 断电未被设备确认，设备应答后自动重发")};
    // The last switch-off of the run, never answered: the end waits for it,
    // then fails the run rather than end it as finished.
    QTest::newRow("switch-off unanswered") << "power_cycle" << false << QStringLiteral("通道 CH2 断电未被设备确认")
                                           << 10.0 + UnconfirmedAfter
                                           << QStringList{QStringLiteral("通道 CH2 断电"),
                                                          QStringLiteral("通道 CH2 断电未被设备确认，设备应答后自动重发")};
    // Not confirmed at its attempt: the hub side has said so, and the run
    // fails as the switch-off is asked.
    QTest::newRow("switch-off refused") << "power_cycle" << true << QStringLiteral("通道 CH2 断电未被设备确认") << 10.0
                                        << QStringList{QStringLiteral("通道 CH2 断电"),
                                                       QStringLiteral("通道 CH2 断电未被设备确认，设备应答后自动重发")};
}

void InterpreterTest::aSwitchTheHubDidNotAcknowledgeFailsTheRun()
{
    QFETCH(QString, fixture);
    QFETCH(bool, answered);
    QFETCH(QString, reason);
    QFETCH(double, failedAt);
    QFETCH(QStringList, lastEvents);
    Rig rig;
    if (fixture == QLatin1String("hold"))
        rig.hub.setRefusing(QStringLiteral("CH1"));
    else if (answered)
        rig.at(5000, [&] { rig.hub.setRefusing(QStringLiteral("CH2")); }); // once CH2 is on
    else
        rig.hub.setSilent(QStringLiteral("CH2"));
    const QVariantMap report = rig.run(flowFixture(fixture));
    QCOMPARE(report.value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
    QCOMPARE(report.value(QStringLiteral("errorReason")).toString(), reason);
    QCOMPARE(rig.events().mid(rig.events().size() - lastEvents.size()), lastEvents);
    QCOMPARE(rig.event(lastEvents.last()).value(QStringLiteral("level")).toString(), QStringLiteral("error"));
    QCOMPARE(rig.offsetOf(lastEvents.at(1)), failedAt);
    QCOMPARE(rig.states.last(), QStringLiteral("failed"));
}

void InterpreterTest::theEndWaitsForTheSwitchOnsOutcomes_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("offUnanswered"); // the hub does not answer the channel's switch-offs either
    QTest::addColumn<qint64>("confirmAtMs"); // the hub carries the switch-on out then; -1: never
    QTest::addColumn<QString>("reason");     // empty: the run finishes
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<QStringList>("lastEvents");

    const QString notOn = QStringLiteral("通道 CH1 上电未被设备确认");
    // Regression: "CH1 on, PASS" against a hub that never answered the
    // switch-on ended as finished and passed at once.
    QTest::newRow("never carried out") << "power_pass" << false << qint64(-1) << notOn << UnconfirmedAfter
                                       << QStringList{QStringLiteral("提交结论：通过"), notOn};
    // The failure path's switch-off is waited for in turn.
    QTest::newRow("its switch-off unanswered too")
        << "power_pass" << true << qint64(-1) << notOn << 2 * UnconfirmedAfter
        << QStringList{notOn, QStringLiteral("通道 CH1 断电未被设备确认，设备应答后自动重发")};
    // The end lasts until the outcome is in, not a fixed time.
    QTest::newRow("carried out late") << "power_pass" << false << qint64(500) << QString() << 0.5
                                      << QStringList{QStringLiteral("通道 CH1 上电"), QStringLiteral("提交结论：通过")};
    // A later switch-off of the channel took its place: nothing to wait for.
    QTest::newRow("replaced by a switch-off") << "power_cycle" << false << qint64(-1) << QString() << 10.0
                                              << QStringList{QStringLiteral("等待 10 秒"), QStringLiteral("通道 CH2 断电")};
}

void InterpreterTest::theEndWaitsForTheSwitchOnsOutcomes()
{
    QFETCH(QString, fixture);
    QFETCH(bool, offUnanswered);
    QFETCH(qint64, confirmAtMs);
    QFETCH(QString, reason);
    QFETCH(double, elapsed);
    QFETCH(QStringList, lastEvents);

    Rig rig;
    const QString channel = fixture == QLatin1String("power_pass") ? QStringLiteral("CH1") : QStringLiteral("CH2");
    rig.hub.setSilentOn(channel);
    rig.hub.setSilent(channel, offUnanswered);
    if (confirmAtMs >= 0)
        rig.at(confirmAtMs, [&] { rig.hub.confirmOn(Dev, channel); });
    const QVariantMap report = rig.run(flowFixture(fixture));

    QCOMPARE(report.value(QStringLiteral("status")).toString(),
             reason.isEmpty() ? QStringLiteral("finished") : QStringLiteral("failed"));
    QCOMPARE(report.value(QStringLiteral("errorReason")).toString(), reason);
    QCOMPARE(report.value(QStringLiteral("elapsed")).toDouble(), elapsed);
    QCOMPARE(rig.events().mid(rig.events().size() - lastEvents.size()), lastEvents);
    if (!reason.isEmpty()) {
        QCOMPARE(rig.event(reason).value(QStringLiteral("level")).toString(), QStringLiteral("error"));
        QCOMPARE(rig.offsetOf(reason), UnconfirmedAfter);
        // The failure path switched the flow's channels off.
        QVERIFY(!rig.tags.isPowerOn(Dev, channel));
    }
}

void InterpreterTest::switchesTakenOverBeforeTheyLeftAreTold_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<QStringList>("told");
    QTest::newRow("Chinese") << false
                             << QStringList{QStringLiteral("通道 CH1 断电已被之后的切换取代，未送达设备"),
                                            QStringLiteral("通道 CH2 上电已被之后的切换取代，未送达设备")};
    QTest::newRow("English") << true
                             << QStringList{QStringLiteral("Switching channel CH1 off was replaced by a later switch "
                                                           "and never reached the device"),
                                            QStringLiteral("Switching channel CH2 on was replaced by a later switch "
                                                           "and never reached the device")};
}

// "CH1 off, CH2 on, wait 1 s, CH1 on, CH2 off, PASS" while the hub side
// holds the switches unsent until the run's end: CH1's switch-off and CH2's
// switch-on are taken over by the later ones and never leave. The run ends
// as it would, and says so, channel by channel, with a warning each.
void InterpreterTest::switchesTakenOverBeforeTheyLeftAreTold()
{
    QFETCH(bool, english);
    QFETCH(QStringList, told);
    QTranslator translator;
    if (english) {
        QVERIFY(translator.load(QStringLiteral(":/i18n/halvohub_en.qm")));
        QCoreApplication::installTranslator(&translator);
    }
    const auto removeTranslator = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
    QJsonObject doc = withField(flowFixture(QStringLiteral("power_two")), QStringLiteral("on1"),
                                QStringLiteral("MODE"), QStringLiteral("off"));
    doc = withField(doc, QStringLiteral("off1"), QStringLiteral("MODE"), QStringLiteral("on"));
    Rig rig;
    rig.hub.setHeld(QStringLiteral("CH1"));
    rig.hub.setHeld(QStringLiteral("CH2"));
    rig.at(1001, [&] { rig.hub.release(); }); // the end's first look
    const QVariantMap report = rig.run(doc);

    QCOMPARE(report.value(QStringLiteral("status")).toString(), QStringLiteral("finished"));
    QCOMPARE(report.value(QStringLiteral("verdict")).toString(), QStringLiteral("PASS"));
    const QStringList events = rig.events();
    QCOMPARE(events.mid(events.size() - told.size()), told);
    QCOMPARE(events.size(), 7 + told.size());
    for (const QString &text : std::as_const(told))
        QCOMPARE(rig.event(text).value(QStringLiteral("level")).toString(), QStringLiteral("warning"));
    QVERIFY(rig.tags.isPowerOn(Dev, QStringLiteral("CH1")));
    QVERIFY(!rig.tags.isPowerOn(Dev, QStringLiteral("CH2")));
}

void InterpreterTest::aRunFollowsFewReplacedSwitchesHoweverLong_data()
{
    QTest::addColumn<int>("every"); // the hub side takes what waits before every n-th switch
    QTest::newRow("hub side at once") << 0;
    QTest::newRow("hub side before each switch") << 1;
    QTest::newRow("hub side before every seventh switch") << 7;
}

void InterpreterTest::aRunFollowsFewReplacedSwitchesHoweverLong()
{
    // Regression: a run kept each of its switches that a later one replaced
    // until the channel's newest switch no longer read pending, and looked
    // only right after asking a new one, when the newest almost always is:
    // behind a hub side on another thread, the list of a flow switching one
    // channel without a pause grew by a switch per cycle until the run's
    // end, and each switch went through all of it under the model's mutex.
    // Now one leaves once the switch that followed it has been queued: the
    // list holds the switches the hub side has yet to take, and one.
    QFETCH(int, every);
    Rig rig;
    rig.hub.setLagging(every > 0);
    int switches = 0;
    qsizetype most = 0;
    qsizetype mostInTheModel = 0; // the run's follows the channel model keeps
    rig.control->beforeSwitch = [&] {
        most = std::max(most, rig.worker.replacedSwitchesFollowed());
        mostInTheModel = std::max(mostInTheModel, rig.tags.switchesFollowed());
        if (every > 0 && switches++ % every == 0)
            rig.hub.catchUp();
    };
    rig.clock->onSleep = [&](qint64) { rig.hub.catchUp(); }; // the end's looks
    const QVariantMap report = rig.run(flowFixture(QStringLiteral("power_cycles")));

    QVERIFY2(most <= std::max(every, 1) + 1, qPrintable(QString::number(most)));
    // Those and the channel's newest switch; none once the run has ended.
    QVERIFY2(mostInTheModel <= most + 1, qPrintable(QString::number(mostInTheModel)));
    QCOMPARE(rig.tags.switchesFollowed(), qsizetype(0));
    QCOMPARE(report.value(QStringLiteral("status")).toString(), QStringLiteral("finished"));
    QCOMPARE(report.value(QStringLiteral("verdict")).toString(), QStringLiteral("PASS"));
    // What never left for the hub is told once per channel and state.
    const QStringList notSent = rig.events().filter(QStringLiteral("未送达设备"));
    const QStringList expected{QStringLiteral("通道 CH1 上电已被之后的切换取代，未送达设备"),
                               QStringLiteral("通道 CH1 断电已被之后的切换取代，未送达设备")};
    QCOMPARE(notSent, every > 1 ? expected : QStringList());
    QVERIFY(!rig.tags.isPowerOn(Dev, QStringLiteral("CH1")));
    QCOMPARE(rig.tags.switchOffWait(Dev, QStringLiteral("CH1")), SwitchOffWait::None);
}

void InterpreterTest::aSwitchThatStoodWithALaterOneIsToldOnceReplaced_data()
{
    QTest::addColumn<int>("fate"); // a SwitchWriteFate: what the first switch-on's write came to
    QTest::addColumn<QStringList>("told");
    const QString offNotSent = QStringLiteral("通道 CH1 断电已被之后的切换取代，未送达设备");
    QTest::newRow("never answered") << int(SwitchWriteFate::Unconfirmed)
                                    << QStringList{QStringLiteral("通道 CH1 上电已被之后的切换取代，未被设备确认"),
                                                   offNotSent};
    QTest::newRow("confirmed by a read") << int(SwitchWriteFate::Confirmed) << QStringList{offNotSent};
}

// Regression: "CH1 on, wait 10 ms, CH1 off, wait 10 ms", twice. The first
// switch-on's write is out, unanswered, when the switch-off after it and the
// next switch-on reach the hub side together: only the switch-on is written,
// and the hub sees no change. The first switch-on then read as the later
// one, on its way, and the run let it go; the last switch-off replaced both,
// and the run never told that the hub had not confirmed the first. The hub
// side takes the second switch-on as it is asked, before the run looks.
void InterpreterTest::aSwitchThatStoodWithALaterOneIsToldOnceReplaced()
{
    QFETCH(int, fate);
    QFETCH(QStringList, told);
    const QString ch1 = QStringLiteral("CH1");
    Rig rig;
    rig.hub.setSilentOn(ch1); // no switch-on is answered
    quint64 first = 0;
    int switches = 0;
    rig.control->beforeSwitch = [&] {
        switch (switches++) {
        case 1: // the first switch-on's write is out; the switch-off waits to be taken
            first = rig.tags.switchOutcome(Dev, ch1, WriteKind::Power).generation;
            rig.tags.noteSwitchWrite(Dev, ch1, WriteKind::Power, first, SwitchWriteFate::Left);
            rig.hub.setLagging(true);
            break;
        case 2: // the next switch-on is taken in the switch-off's place
            rig.hub.setLagging(false);
            break;
        case 3: // the first write has its end before the last switch-off
            rig.tags.noteSwitchWrite(Dev, ch1, WriteKind::Power, first, SwitchWriteFate(fate));
            break;
        default:
            break;
        }
    };
    const QVariantMap report = rig.run(withField(flowFixture(QStringLiteral("power_cycles_paced")),
                                                 QStringLiteral("times"), QStringLiteral("NUM"), 2));

    QCOMPARE(switches, 4);
    QCOMPARE(report.value(QStringLiteral("status")).toString(), QStringLiteral("finished"));
    QCOMPARE(report.value(QStringLiteral("verdict")).toString(), QStringLiteral("PASS"));
    const QStringList events = rig.events();
    QCOMPARE(events.mid(events.indexOf(QStringLiteral("提交结论：通过")) + 1), told);
    QCOMPARE(rig.tags.switchesFollowed(), qsizetype(0));
    QVERIFY(!rig.tags.isPowerOn(Dev, ch1));
}

// "CH1 on, CH1 off", 500 times without a pause, on a hub side that takes
// each switch-on as it is asked, in the place of the switch-off before it,
// and answers none of them but the last: the hub sees CH1 switched on once,
// and each switch-on stands with the next until the last switch-off
// replaces them all. The run tells that the hub did not confirm them, and
// follows few switches however long it runs.
void InterpreterTest::aLongLoopTellsTheSwitchOnsThatStoodWithLaterOnes()
{
    const QString ch1 = QStringLiteral("CH1");
    Rig rig;
    rig.hub.setSilentOn(ch1);
    quint64 out = 0; // the switch-on whose write is out
    const auto giveUp = [&] {
        if (out != 0)
            rig.tags.noteSwitchWrite(Dev, ch1, WriteKind::Power, std::exchange(out, 0), SwitchWriteFate::Unconfirmed);
    };
    int switches = 0;
    qsizetype most = 0;
    qsizetype mostInTheModel = 0;
    rig.control->beforeSwitch = [&] {
        most = std::max(most, rig.worker.replacedSwitchesFollowed());
        mostInTheModel = std::max(mostInTheModel, rig.tags.switchesFollowed());
        if (switches++ % 2 == 0) {
            // A switch-on: the last one's write is given up, and the hub
            // side takes this one as it is asked.
            giveUp();
            rig.hub.setLagging(false);
            return;
        }
        // A switch-off: the switch-on before it goes out; the switch-off
        // waits to be taken.
        out = rig.tags.switchOutcome(Dev, ch1, WriteKind::Power).generation;
        rig.tags.noteSwitchWrite(Dev, ch1, WriteKind::Power, out, SwitchWriteFate::Left);
        rig.hub.setLagging(true);
    };
    rig.clock->onSleep = [&](qint64) {
        // The end's looks: the hub confirms the last switch-on after all, and
        // the last switch-off is taken.
        if (out != 0)
            rig.tags.noteSwitchWrite(Dev, ch1, WriteKind::Power, std::exchange(out, 0), SwitchWriteFate::Confirmed);
        rig.hub.catchUp();
    };
    const QVariantMap report = rig.run(
        withField(flowFixture(QStringLiteral("power_cycles")), QStringLiteral("times"), QStringLiteral("NUM"), 500));

    QCOMPARE(switches, 1000);
    QCOMPARE(report.value(QStringLiteral("status")).toString(), QStringLiteral("finished"));
    QCOMPARE(report.value(QStringLiteral("verdict")).toString(), QStringLiteral("PASS"));
    const QStringList events = rig.events();
    QCOMPARE(events.mid(events.indexOf(QStringLiteral("提交结论：通过")) + 1),
             (QStringList{QStringLiteral("通道 CH1 上电已被之后的切换取代，未被设备确认"),
                          QStringLiteral("通道 CH1 断电已被之后的切换取代，未送达设备")}));
    // The switch-on before the switch-off still to be taken, and the one
    // whose write is out.
    QVERIFY2(most <= 2, qPrintable(QString::number(most)));
    QVERIFY2(mostInTheModel <= most + 1, qPrintable(QString::number(mostInTheModel)));
    QCOMPARE(rig.tags.switchesFollowed(), qsizetype(0));
    QVERIFY(!rig.tags.isPowerOn(Dev, ch1));
}

void InterpreterTest::aRunLetsGoOfEverySwitchItFollowed_data()
{
    QTest::addColumn<QString>("flow");
    QTest::addColumn<QString>("end");
    QTest::addColumn<qint64>("atMs");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("followedThen"); // at atMs
    // "CH2 on, wait 1 s, CH2 off, PASS"
    QTest::newRow("finished") << "replaced_on" << "" << qint64(500) << "finished" << 1;
    QTest::newRow("stopped during its wait") << "replaced_on" << "stop" << qint64(500) << "stopped" << 1;
    QTest::newRow("failed, its hub gone") << "replaced_on" << "unplug" << qint64(500) << "failed" << 1;
    QTest::newRow("stopped by the emergency off") << "replaced_on" << "emergency off" << qint64(500) << "stopped" << 1;
    // The hub side takes nothing: the end waits for it, and the replaced
    // switch-on is still followed.
    QTest::newRow("shut down as its end waits") << "replaced_on" << "shut down" << qint64(1500) << "stopped" << 2;
    // CH3 switched on again and again: only the newest is followed.
    QTest::newRow("stopped in a loop") << "switch_on_loop" << "stop" << qint64(500) << "stopped" << 1;
}

void InterpreterTest::aRunLetsGoOfEverySwitchItFollowed()
{
    // The channel model keeps the switches a run follows however fast the
    // channel is switched, until the run lets them go: however the run
    // ends, nothing it followed stays kept after it. What ends it comes at
    // atMs of its clock.
    QFETCH(QString, flow);
    QFETCH(QString, end);
    QFETCH(qint64, atMs);
    QFETCH(QString, status);
    QFETCH(int, followedThen);
    Rig rig;
    rig.hub.setLagging(end == QLatin1String("shut down"));
    rig.control->requestedRuns = 1;
    qsizetype followed = 0;
    rig.at(atMs, [&] {
        followed = rig.tags.switchesFollowed();
        if (end == QLatin1String("stop")) {
            rig.control->requestStop();
        } else if (end == QLatin1String("unplug")) {
            rig.tags.setDeviceOnline(Dev, false);
        } else if (end == QLatin1String("emergency off")) {
            rig.control->requestSafetyOff([&] {
                SwitchAsks asked;
                rig.tags.setPower(Dev, QStringLiteral("CH2"), false, &asked);
                return asked;
            });
        } else if (end == QLatin1String("shut down")) {
            rig.control->requestQuit();
        }
    });
    const QVariantMap report = rig.run(flowFixture(flow), false, 1);
    QCOMPARE(report.value(QStringLiteral("status")).toString(), status);
    QCOMPARE(followed, qsizetype(followedThen));
    QCOMPARE(rig.tags.switchesFollowed(), qsizetype(0));
}

void InterpreterTest::aRunWithoutItsHubFromTheStartGoesOn()
{
    // A run that never saw its hub is not failed for its absence: its blocks
    // meet the offline channels themselves (a switch-on fails, a wait waits).
    Rig rig;
    rig.tags.setDeviceOnline(Dev, false);
    const QVariantMap report = rig.run(flowFixture(QStringLiteral("wait")));
    QCOMPARE(report.value(QStringLiteral("status")).toString(), QStringLiteral("finished"));
    QCOMPARE(rig.events().last(), QStringLiteral("日志: after"));
}

void InterpreterTest::pauseFreezesAWait()
{
    Rig rig;
    rig.at(200, [&] { rig.control->requestPause(); });
    rig.at(5200, [&] { rig.control->requestResume(); });
    const QVariantMap report = rig.run(flowFixture(QStringLiteral("wait")));
    // 0.2 s counted, 5 s paused, then the remaining 0.8 s.
    QCOMPARE(rig.offsetOf(QStringLiteral("日志: after")), 6.0);
    QCOMPARE(report.value(QStringLiteral("elapsed")).toDouble(), 6.0);
    QCOMPARE(rig.progress.size(), 5);
    QCOMPARE(rig.progress.last(), QStringLiteral("等待 1 秒 0/1"));
}

void InterpreterTest::stepDuringAWaitEndsItRunsOneBlockAndHolds()
{
    Rig rig;
    rig.at(300, [&] { rig.control->requestStep(); });
    rig.at(4000, [&] { rig.control->requestResume(); });
    const QVariantMap report = rig.run(flowFixture(QStringLiteral("steps")));

    QCOMPARE(report.value(QStringLiteral("status")).toString(), QStringLiteral("finished"));
    QCOMPARE(rig.offsetOf(QStringLiteral("日志: b")), 0.3); // the wait ended at the step, b ran
    QCOMPARE(rig.offsetOf(QStringLiteral("日志: c")), 4.0); // c held until the resume
    QCOMPARE(report.value(QStringLiteral("errorReason")).toString(), QString());
}

void InterpreterTest::aRunStartedPausedHoldsAfterItsFirstBlock()
{
    Rig rig;
    QStringList seenAtStep;
    rig.at(1000, [&] {
        seenAtStep = rig.logTexts;
        rig.control->requestStep();
    });
    rig.at(2000, [&] { rig.control->requestStep(); }); // the wait: runs its full second
    rig.at(4000, [&] { rig.control->requestResume(); });
    const QVariantMap report = rig.run(flowFixture(QStringLiteral("steps")), true);

    QCOMPARE(seenAtStep, QStringList{QStringLiteral("启动流程")}); // held before "a"
    QCOMPARE(rig.offsetOf(QStringLiteral("日志: a")), 1.0);
    QCOMPARE(rig.offsetOf(QStringLiteral("等待 1 秒")), 2.0);
    QCOMPARE(rig.offsetOf(QStringLiteral("日志: b")), 4.0); // held after the wait until the resume
    QCOMPARE(rig.offsetOf(QStringLiteral("日志: c")), 4.0);
    QCOMPARE(rig.states, (QStringList{QStringLiteral("finished")})); // "paused" is the executor's to say
    QCOMPARE(report.value(QStringLiteral("blockCount")).toInt(), 5);
}

void InterpreterTest::aBurstOfBlocksIsCoalescedForThePage()
{
    Rig rig;
    // 500 log blocks in no time: the page gets a bounded number of signals,
    // the last one always; the report keeps every event.
    const QVariantMap report = rig.run(
        withField(flowFixture(QStringLiteral("repeat")), QStringLiteral("times"), QStringLiteral("NUM"), 500));
    QCOMPARE(report.value(QStringLiteral("events")).toStringList().size(), 501);
    QCOMPARE(rig.logTexts.size(), AutomationWorker::TelemetryPerWindow + 1);
    QCOMPARE(rig.logTexts.last(), QStringLiteral("日志: tick"));
    QCOMPARE(rig.blocks.size(), AutomationWorker::TelemetryPerWindow + 1);
    QCOMPARE(rig.blocks.last(), QStringLiteral("tick"));
}

void InterpreterTest::aForeverLoopWithoutWaitYieldsAndKeepsTheNewestEvents()
{
    Rig rig;
    rig.at(60000, [&] { rig.control->requestStop(); });
    const QVariantMap report = rig.run(flowFixture(QStringLiteral("forever_busy")));

    // Each pass of the body took no time and was topped up to 10 ms: 6000
    // passes in a minute, the stop seen at once.
    QCOMPARE(report.value(QStringLiteral("status")).toString(), QStringLiteral("stopped"));
    QCOMPARE(report.value(QStringLiteral("elapsed")).toDouble(), 60.0);
    const int passes = 60000 / AutomationWorker::MinForeverPassMs;
    QCOMPARE(report.value(QStringLiteral("blockCount")).toInt(), 3 + passes);
    const QStringList events = report.value(QStringLiteral("events")).toStringList();
    QCOMPARE(events.size(), AutomationWorker::EventCap);
    QCOMPARE(report.value(QStringLiteral("eventLog")).toList().size(), AutomationWorker::EventCap);
    QCOMPARE(report.value(QStringLiteral("droppedEvents")).toInt(), 3 + passes - AutomationWorker::EventCap);
    // The newest are kept: the last pass's event at the end, with its step.
    const QVariantMap last = report.value(QStringLiteral("eventLog")).toList().last().toMap();
    QCOMPARE(last.value(QStringLiteral("step")).toInt(), 3 + passes);
    QCOMPARE(last.value(QStringLiteral("offsetSec")).toDouble(), 59.99);
    QVERIFY(rig.tags.isPowerOn(Dev, QStringLiteral("CH1")));
}

void InterpreterTest::afterShutDownNoRunStarts()
{
    Rig rig;
    rig.control->requestQuit();
    rig.run(flowFixture(QStringLiteral("power_pass")));
    QVERIFY(rig.reports.isEmpty());
    QVERIFY(rig.states.isEmpty());
    QVERIFY(!rig.tags.isPowerOn(Dev, QStringLiteral("CH1")));
}

QTEST_GUILESS_MAIN(InterpreterTest)
#include "tst_interpreter.moc"
