// What becomes of a switch-off in the hub core, against an emulated hub on a
// pseudo-terminal: it waits in the channel model's outbox from the request
// on, whichever thread asks and whatever the core handles first; it is in the
// file when the program closes before taking it; the hub's own reads settle
// it once it went out and its reply was lost; a failed switch shows what the
// hub last reported; a file of many entries loads with a few log lines; a
// file that cannot be kept is said so; a data line asked on without power is
// told off, but kept for nobody, and ends a switch-on asked before it.
#include "DeviceManager.h"
#include "EmulatedHubFixture.h"
#include "EmulatedHubs.h"
#include "FirmwarePackage.h"
#include "HubCore.h"
#include "KeptSwitchOffFiles.h"
#include "ModbusMaster.h"
#include "Persistence.h"
#include "SwitchWatch.h"
#include "TagDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

constexpr int kWaitMs = 15000;

const QString kCH1 = QStringLiteral("CH1");
const QString kCH2 = QStringLiteral("CH2");
const QString kCH3 = QStringLiteral("CH3");

// CH1 powered; CH3 powered with its data line on.
HubConfig benchHub()
{
    HubConfig config = fourChannelHub();
    config.power[2] = true;
    config.dataLine[2] = true;
    return config;
}

// Runs fn on a thread of its own, as a flow or a plan run switches, and
// returns once it is done: whatever it asked of the hub core waits in the
// event queue.
void onWorkerThread(const std::function<void()> &fn)
{
    std::unique_ptr<QThread> worker(QThread::create(fn));
    worker->start();
    worker->wait();
}

QString switchOffFile()
{
    return Persistence::dataFilePath(QLatin1String(HubCore::SwitchOffFile));
}

QJsonArray keptSwitchOffs()
{
    return Persistence::readJsonObject(switchOffFile()).value(QStringLiteral("switchOffs")).toArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class HubCoreSwitchOffOutcomesTest : public QObject, public HubCoreFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void switchOffOfAWorkerWaitsFromItsRequestOn();
    void switchOffAskedJustBeforeTheCloseIsKept();
    void hubReportingTheChannelOffSettlesASwitchOffWhoseReplyWasLost();
    void readFromBeforeTheSwitchOffWentOutSettlesNothing();
    void olderSwitchOffDoesNotOutliveANewerSwitchOn();
    void readWithNoAttemptSentSettlesNothing();
    void switchOffAskedAgainWhileTheFirstIsAnsweredLateNeverReadsNotConfirmed();
    void switchOffAskedAgainBehindARetryReadsOnItsWayUntilItsOwnAttemptFails();
    void dataLineSwitchOnFollowedByOneToldOffEndsOnceTheHubHasAnsweredBoth();
    void closeAfterARecoveredSaveSaysTheyAreKept();
    void failedSwitchShowsWhatTheHubLastReported();
    void manyKeptSwitchOffsLoadWithAFewLogLines();
    void switchOffsThatCannotBeKeptAreSaidToBeLost();
    void dataLineAskedOnWithoutPowerIsToldOffAndNotKept();
    void switchTakenOverUnsentIsNotedBeforeTheLaterOneIsQueued();
    void aSwitchOffOnThisThreadOvertakesAWorkersSwitchOnNotYetTaken();

private:
    QString upAndRead() { return HubCoreFixture::upAndRead(kWaitMs); }
};

void HubCoreSwitchOffOutcomesTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void HubCoreSwitchOffOutcomesTest::init()
{
    QString error;
    QVERIFY2(openHub(benchHub(), &error), qPrintable(error));
}

void HubCoreSwitchOffOutcomesTest::cleanup()
{
    closeCore();
}

void HubCoreSwitchOffOutcomesTest::switchOffOfAWorkerWaitsFromItsRequestOn()
{
    // Regression: a switch-off asked on a worker thread was marked as waiting
    // at once, but the hub core entered it in its outbox only when the
    // queued switch reached it. A failed switch-on of the same channel that
    // the core handled first set the mark back to "none": a run asking then
    // took its switch-off for confirmed, though the hub had not even got it.
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    TagDatabase *tags = m_core->tags();
    QVERIFY(takeAway(key, kWaitMs));

    // What a run would read while the core handles the switches: the
    // switch-on fails at once should it be written (no session).
    QList<SwitchOffWait> seen;
    connect(m_core->master(), &ModbusMaster::writeFailed, this,
            [&](const QString &, int channel, WriteKind, bool requestedOn) {
                if (channel == 1 && requestedOn)
                    seen << tags->switchOffWait(key, kCH2);
            });
    SwitchOffWait atOnce = SwitchOffWait::None;
    SwitchAsks asked;
    onWorkerThread([&] {
        tags->setPower(key, kCH2, true, &asked);
        tags->setPower(key, kCH2, false, &asked);
        atOnce = tags->switchOffWait(key, kCH2);
    });
    QCOMPARE(atOnce, SwitchOffWait::HubReturn);
    // The core takes the newest of the two at the first signal: the
    // switch-on is never written, so no failure of it can set the mark back.
    QTRY_COMPARE_WITH_TIMEOUT(tags->switchQueuedThrough(key, kCH2, WriteKind::Power), asked.constLast().generation,
                              kWaitMs);
    QTest::qWait(50);
    QVERIFY(seen.isEmpty());
    QCOMPARE(tags->switchOffWait(key, kCH2), SwitchOffWait::HubReturn);
    QVERIFY(tags->switchOutcome(asked.constFirst()).notSent);
}

void HubCoreSwitchOffOutcomesTest::switchOffAskedJustBeforeTheCloseIsKept()
{
    // Regression: a switch-off asked on a worker thread just before the
    // program closed (a flow's failure path, the end policy of a run the
    // close stops) was still queued for the hub core when it went, and was
    // lost without a trace while the model said off.
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    onWorkerThread([&] { m_core->tags()->setPower(key, kCH1, false); });
    delete m_core;
    m_core = nullptr;

    const QJsonArray kept = keptSwitchOffs();
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.first().toObject().value(QStringLiteral("channel")).toString(), kCH1);
    QCOMPARE(kept.first().toObject().value(QStringLiteral("serialNumber")).toString(),
             QStringLiteral("EMU-SHELL-01"));
    QVERIFY(m_log->contains(
        QStringLiteral("[Modbus] 程序退出时关断仍未被设备确认，下次启动后补发 设备= %1 序列号= EMU-SHELL-01 共 1 路：CH1")
            .arg(key)));
    QVERIFY(m_hub->config().power.at(0));

    // The next start delivers it.
    startCore(m_port);
    QTRY_VERIFY_WITH_TIMEOUT(!m_hub->config().power.at(0), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(keptSwitchOffs().size(), 0, kWaitMs);
}

void HubCoreSwitchOffOutcomesTest::hubReportingTheChannelOffSettlesASwitchOffWhoseReplyWasLost()
{
    // Regression: a hub that carried out a switch-off whose every reply was
    // lost, and then reported the channel off in its status reads, was still
    // said not to have confirmed it, and got it again for ever.
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    TagDatabase *tags = m_core->tags();
    QSignalSpy events(m_core->devices(), &DeviceManager::deviceEvent);
    m_hub->addFault(HubFault::replyLost(5).at(0x0000));
    const int from = m_hub->requestCount();
    QVERIFY(tags->setPower(key, kCH1, false));
    QTRY_VERIFY_WITH_TIMEOUT(!m_hub->config().power.at(0), kWaitMs); // carried out, its reply lost

    QTRY_COMPARE_WITH_TIMEOUT(tags->switchOffWait(key, kCH1), SwitchOffWait::None, kWaitMs);
    QVERIFY(m_log->contains(
        QStringLiteral("[Modbus] 保留的关断已送达（设备读回已关断） 设备= %1 链路= %1 通道= CH1 目标= 0").arg(key)));
    QCOMPARE(eventTexts(events), (QStringList{QStringLiteral("关断 CH1 未被设备确认，设备应答后自动重发"),
                                              QStringLiteral("之前未被确认的关断 CH1 已送达")}));
    // Settled: past the first pause before a retry nothing more goes out.
    const int attempts = coilWrites(*m_hub, 0x0000, from);
    QCOMPARE(attempts, 3);
    QTest::qWait(int(SwitchOffOutbox::FirstRetryPauseMs) + 1000);
    QCOMPARE(coilWrites(*m_hub, 0x0000, from), attempts);
    QVERIFY(!tags->isPowerOn(key, kCH1));
}

void HubCoreSwitchOffOutcomesTest::readFromBeforeTheSwitchOffWentOutSettlesNothing()
{
    // The hub was switched off by hand while it was away: the reads of its
    // return show CH1 off before the kept switch-off goes out, and settle
    // nothing. The switch-off still goes out and is confirmed.
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    QVERIFY(takeAway(key, kWaitMs));
    QVERIFY(m_core->tags()->setPower(key, kCH1, false));
    m_hub->setPower(0, false);
    const int from = m_hub->requestCount();
    QVERIFY(bringBack(key, kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(coilWrite(*m_hub, 0x0000, false, from) >= 0, kWaitMs);
    QVERIFY(m_hub->findRequest(1, 0x0000, from) < coilWrite(*m_hub, 0x0000, false, from));
    QTRY_COMPARE_WITH_TIMEOUT(m_core->tags()->switchOffWait(key, kCH1), SwitchOffWait::None, kWaitMs);
    // Settled by the hub's acknowledgment, not by those reads.
    QVERIFY(m_log->contains(QStringLiteral("[Modbus] 保留的关断已送达 设备= %1 链路= %1 通道= CH1 目标= 0").arg(key)));
    QVERIFY(!m_log->contains(QStringLiteral("（设备读回已关断）")));
}

void HubCoreSwitchOffOutcomesTest::switchOffAskedAgainWhileTheFirstIsAnsweredLateNeverReadsNotConfirmed()
{
    // Regression: CH1 switched off, and off again while the first write was
    // on its way (the hub answers 400 ms late). The first acknowledgement,
    // which settles nothing while the second waits, counted as a missed
    // attempt: both requests read "not confirmed" until the second one was
    // acknowledged (a flow checking then failed), and its delivery was
    // logged as that of a kept switch-off.
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    TagDatabase *tags = m_core->tags();
    m_hub->addFault(HubFault::late(400, 5).at(0x0000).limit(2));
    const int from = m_hub->requestCount();
    SwitchAsks asked;
    QVERIFY(tags->setPower(key, kCH1, false, &asked));
    QVERIFY(m_hub->waitForRequest(5, 0x0000, from, kWaitMs) >= 0);
    QVERIFY(tags->setPower(key, kCH1, false, &asked));
    QCOMPARE(asked.size(), 2);

    // What a run reads while it waits: whenever an outcome may have changed,
    // and every few milliseconds.
    const SwitchWatch watch(tags, asked, std::numeric_limits<qint64>::max());
    QList<SwitchState> seen;
    int missed = 0;
    const auto sample = [&] {
        for (const SwitchAsk &ask : std::as_const(asked))
            seen << tags->switchOutcome(ask).state;
        seen << tags->switchOutcome(key, kCH1, WriteKind::Power).state;
        missed += int(watch.missedSoFar().size());
    };
    QTimer sampler; // also the context of the connections, which go with it
    connect(tags, &TagDatabase::switchOutcomesChanged, &sampler, sample);
    connect(m_core->master(), &ModbusMaster::writeSucceeded, &sampler, sample);
    connect(&sampler, &QTimer::timeout, &sampler, sample);
    sampler.start(5);

    QTRY_COMPARE_WITH_TIMEOUT(tags->switchOutcome(asked.last()).state, SwitchState::Delivered, kWaitMs);
    sampler.stop();
    QCOMPARE(tags->switchOutcome(asked.first()).state, SwitchState::Delivered);
    QCOMPARE(coilWrites(*m_hub, 0x0000, from), 2);
    QVERIFY(seen.contains(SwitchState::OnItsWay));
    QVERIFY(!seen.contains(SwitchState::NotConfirmed));
    QCOMPARE(missed, 0);
    QVERIFY(!m_log->contains(QStringLiteral("保留的关断已送达")));
    QVERIFY(!m_log->contains(QStringLiteral("关断未被设备确认")));
}

void HubCoreSwitchOffOutcomesTest::switchOffAskedAgainBehindARetryReadsOnItsWayUntilItsOwnAttemptFails()
{
    // Regression: CH1's switch-off, which the hub leaves unanswered, asked
    // again while a retry of it was on its way: the retry's failure read as
    // the new request's. It read "not confirmed" with the model holding off
    // (nothing is put back while a later switch waits), so the overview
    // showed the channel off and its readings gone although the hub still
    // powered it and the new attempt had not even gone out.
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    TagDatabase *tags = m_core->tags();
    ModbusMaster *master = m_core->master();
    m_hub->addFault(HubFault::noAnswer(5).at(0x0000));
    QSignalSpy failed(master, &ModbusMaster::writeFailed);
    SwitchAsks first;
    QVERIFY(tags->setPower(key, kCH1, false, &first));
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, kWaitMs);
    QCOMPARE(tags->switchOutcome(first.first()).state, SwitchState::NotConfirmed);
    QVERIFY(tags->isPowerOn(key, kCH1));

    // The retry goes out after its pause; asked again while it is on its
    // way, the request waits behind it.
    QVERIFY(m_hub->waitForRequest(5, 0x0000, m_hub->requestCount(), kWaitMs) >= 0);
    QCOMPARE(failed.size(), 1);
    SwitchAsks again;
    QVERIFY(tags->setPower(key, kCH1, false, &again));
    QCOMPARE(tags->switchOutcome(again.first()).state, SwitchState::OnItsWay);

    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 2, kWaitMs);
    QVERIFY(master->hasPendingSwitch(key, 0, WriteKind::Power));
    QCOMPARE(tags->switchOutcome(again.first()).state, SwitchState::OnItsWay);
    QCOMPARE(tags->switchOutcome(key, kCH1, WriteKind::Power).state, SwitchState::OnItsWay);
    QVERIFY(SwitchWatch(tags, again, 0).missedSoFar().isEmpty());

    // Its own attempt fails: not confirmed, with the hub's state put back.
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 3, kWaitMs);
    QCOMPARE(tags->switchOutcome(again.first()).state, SwitchState::NotConfirmed);
    QVERIFY(tags->isPowerOn(key, kCH1));
    QVERIFY(m_hub->config().power.at(0));
}

void HubCoreSwitchOffOutcomesTest::dataLineSwitchOnFollowedByOneToldOffEndsOnceTheHubHasAnsweredBoth()
{
    // Regression: with a hub that answers 400 ms late, CH1's data line asked
    // on, then the power switched off, then the data line asked on again
    // (stored off and told off, the power being off). The hub acknowledged
    // every write, yet the first switch-on read on its way for good: its
    // acknowledgement came with the write told off queued behind it, and
    // that write's acknowledgement answered no request. Flows, plans and
    // the overview waited on it until the channel's next data-line request.
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    TagDatabase *tags = m_core->tags();
    ModbusMaster *master = m_core->master();
    QVERIFY(tags->isPowerOn(key, kCH1));
    m_hub->addFault(HubFault::late(400));
    QSignalSpy failed(master, &ModbusMaster::writeFailed);
    SwitchAsks asked;
    QVERIFY(tags->setDataLine(key, kCH1, true, &asked));
    QVERIFY(tags->setPower(key, kCH1, false));
    QVERIFY(tags->setDataLine(key, kCH1, true, &asked));
    QCOMPARE(asked.size(), 1); // the second asks nothing of its own
    SwitchWatch watch(tags, asked, std::numeric_limits<qint64>::max());

    QTRY_VERIFY_WITH_TIMEOUT(!master->hasPendingSwitch(key, 0, WriteKind::Power)
                                 && !master->hasPendingSwitch(key, 0, WriteKind::DataLine),
                             kWaitMs);
    QVERIFY(failed.isEmpty());
    QVERIFY(!m_hub->config().power.at(0));
    QVERIFY(!m_hub->config().dataLine.at(0));
    // Replaced by the write told off after it, never on its way again.
    const SwitchOutcome outcome = tags->switchOutcome(asked.first());
    QCOMPARE(outcome.state, SwitchState::Replaced);
    QVERIFY(!outcome.byOn);
    QVERIFY(watch.check(0));
    QCOMPARE(watch.items().first().verdict, SwitchWatch::Verdict::Replaced);
    QVERIFY(!watch.anyWaiting());
    QVERIFY(!tags->switchOutcome(key, kCH1, WriteKind::DataLine).pending());
    // Past two more polls the hub's reads change nothing of it, and nothing
    // is kept for sending again.
    for (int i = 0; i < 2; ++i)
        QVERIFY(m_hub->waitForRequest(3, 0x1000, m_hub->requestCount(), kWaitMs) >= 0);
    QCOMPARE(tags->switchOutcome(asked.first()).state, SwitchState::Replaced);
    QVERIFY(tags->editSwitchOffs([](SwitchOffOutbox &outbox) { return outbox.isEmpty(); }));
    QVERIFY(!tags->channels(key).at(0).dataLine);
}

void HubCoreSwitchOffOutcomesTest::failedSwitchShowsWhatTheHubLastReported()
{
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    TagDatabase *tags = m_core->tags();

    // Regression: a switch-off of CH3 that a frozen hub never answered was
    // rolled back to power on with the data line still shown off, which the
    // model had taken off with the power; the hub kept both on.
    m_hub->setSilent(true);
    QTRY_VERIFY_WITH_TIMEOUT(tags->measurementsStale(key), kWaitMs);
    QVERIFY(tags->setPower(key, kCH3, false));
    QVERIFY(!tags->channels(key).at(2).dataLine);
    QTRY_VERIFY_WITH_TIMEOUT(
        m_log->contains(QStringLiteral("[Modbus] 写失败 设备= %1 通道= CH3 目标= 0 请求= false 原因= timeout").arg(key)),
        kWaitMs);
    QVERIFY(tags->isPowerOn(key, kCH3));
    QVERIFY(tags->channels(key).at(2).dataLine);
    QCOMPARE(tags->switchOffWait(key, kCH3), SwitchOffWait::Confirmation);

    // Regression: a switch-off of CH2, which the hub had off already, asked
    // while the hub was away, was rolled back to on.
    m_hub->setSilent(false);
    QTRY_VERIFY_WITH_TIMEOUT(!tags->measurementsStale(key), kWaitMs);
    QVERIFY(takeAway(key, kWaitMs));
    QVERIFY(tags->setPower(key, kCH2, false));
    QVERIFY(!tags->isPowerOn(key, kCH2));
    QCOMPARE(tags->switchOffWait(key, kCH2), SwitchOffWait::HubReturn);
}

void HubCoreSwitchOffOutcomesTest::manyKeptSwitchOffsLoadWithAFewLogLines()
{
    // A file of a hundred thousand switch-offs (hand-edited, or of a bench of
    // many hubs) loads in time linear in its size, with one line per hub for
    // twenty hubs and one for the rest; entries no hub can have, or with a
    // field of the wrong type, are dropped with one warning, once: the file
    // keeps only the others.
    constexpr int kEntries = 100000;
    QJsonArray list = farHubSwitchOffs(kEntries);
    const QJsonObject good = list.first().toObject();
    for (const auto &[field, value] : std::initializer_list<std::pair<const char *, QJsonValue>>{
             {"device", QString()}, {"channel", QStringLiteral("CH9")}, {"kind", QStringLiteral("default")},
             {"channelCount", 12}, {"hardwareVersion", 2}}) {
        QJsonObject odd = good;
        odd.insert(QLatin1String(field), value);
        list.append(odd);
    }
    list.append(QStringLiteral("not an entry"));
    writeFile(switchOffFile(), QJsonDocument(switchOffFileOf(list)).toJson(QJsonDocument::Compact));

    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    const QString loaded = QStringLiteral("[Modbus] 上次运行留下未确认的关断，设备连接后补发 ");
    QCOMPARE(m_log->count(loaded), 21);
    QVERIFY(m_log->contains(loaded + QStringLiteral("设备= /dev/ttyFAR0 序列号= FAR-0 共 16 路：CH1、CH2")));
    QVERIFY(m_log->contains(loaded + QStringLiteral("另有 %1 台设备共 %2 路").arg(kEntries / 16 - 20).arg(kEntries - 320)));
    QCOMPARE(m_log->count(QStringLiteral("[Modbus] 待确认关断记录中 6 条无效")), 1);
    QCOMPARE(m_core->tags()->switchOffWait(QStringLiteral("/dev/ttyFAR6249"), QStringLiteral("CH8"), WriteKind::DataLine),
             SwitchOffWait::HubReturn);
    // None of them is this hub's.
    QCOMPARE(m_core->tags()->switchOffWait(key, kCH1), SwitchOffWait::None);
    QTRY_COMPARE_WITH_TIMEOUT(keptSwitchOffs().size(), kEntries, kWaitMs);
}

void HubCoreSwitchOffOutcomesTest::switchOffsThatCannotBeKeptAreSaidToBeLost()
{
    // Regression: a damaged file that could not be set aside was rightly
    // never overwritten, but the close still said the switch-offs waiting
    // then would go out after the next start, which had none of them.
    const QString file = switchOffFile();
    const QByteArray damaged("{\"switchOffs\": [ {\"device\": ");
    writeFile(file, damaged);
    // Every name it could be set aside under is taken.
    for (int i = 0; i < 1000; ++i)
        writeFile(file + (i == 0 ? QStringLiteral(".corrupt") : QStringLiteral(".corrupt.%1").arg(i)), "x");

    m_core = new HubCore(optionsWithPort(m_port));
    QVERIFY(m_log->contains(QStringLiteral("本次运行要求的关断不会保留到下次启动")));
    QSignalSpy events(m_core->devices(), &DeviceManager::deviceEvent);
    m_core->start();
    QCOMPARE(eventTexts(events),
             QStringList{QStringLiteral("待确认关断记录无法读取也无法另存：本次运行中未被设备确认的关断，程序重启后不会补发")});
    SwitchOffFileState unreadable;
    unreadable.unreadable = true;
    QCOMPARE(m_core->switchOffFileState(), unreadable);
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    QVERIFY(takeAway(key, kWaitMs));
    QVERIFY(m_core->tags()->setPower(key, kCH1, false));
    delete m_core;
    m_core = nullptr;

    QVERIFY(m_log->contains(QStringLiteral("[Modbus] 程序退出时关断仍未被设备确认，记录无法保存，下次启动不会补发 "
                                           "设备= %1 序列号= EMU-SHELL-01 共 1 路：CH1")
                                .arg(key)));
    QVERIFY(!m_log->contains(QStringLiteral("下次启动后补发")));
    QFile kept(file);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), damaged);
    kept.close();
    for (int i = 0; i < 1000; ++i)
        QFile::remove(file + (i == 0 ? QStringLiteral(".corrupt") : QStringLiteral(".corrupt.%1").arg(i)));
    QFile::remove(file);
}

QTEST_GUILESS_MAIN(HubCoreSwitchOffOutcomesTest)
#include "tst_hubcoreswitchoffoutcomes.moc"

void HubCoreSwitchOffOutcomesTest::olderSwitchOffDoesNotOutliveANewerSwitchOn()
{
    // Regression: the hub froze; CH1 was switched off and at once on again;
    // both writes timed out, and the hub, thawing, carried out both. The
    // console then sent the old switch-off again, and CH1 ended off although
    // on was asked last.
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    TagDatabase *tags = m_core->tags();
    QVERIFY(m_hub->config().power.at(0));
    // Carried out at once, answered only after the master has given up.
    m_hub->addFault(HubFault::late(2500, 5).at(0x0000).limit(8));
    SwitchAsks off;
    SwitchAsks on;
    QVERIFY(tags->setPower(key, kCH1, false, &off));
    QVERIFY(tags->setPower(key, kCH1, true, &on));
    QCOMPARE(tags->switchOutcome(off.first()).state, SwitchState::Replaced);
    QTRY_VERIFY_WITH_TIMEOUT(
        m_log->contains(QStringLiteral("[Modbus] 写失败 设备= %1 通道= CH1 目标= 0 请求= true 原因= timeout").arg(key)),
        kWaitMs);
    const int afterFailures = m_hub->requestCount();
    // The hub's reads now tell that it carried the switch-on out.
    QTRY_COMPARE_WITH_TIMEOUT(tags->switchOutcome(on.first()).state, SwitchState::Delivered, kWaitMs);
    // Past two more polls: no switch-off went out again.
    for (int i = 0; i < 2; ++i)
        QVERIFY(m_hub->waitForRequest(3, 0x1000, m_hub->requestCount(), kWaitMs) >= 0);
    QCOMPARE(coilWrite(*m_hub, 0x0000, false, afterFailures), -1);
    QVERIFY(m_hub->config().power.at(0));
    QVERIFY(tags->isPowerOn(key, kCH1));
    QCOMPARE(tags->switchOutcome(off.first()).state, SwitchState::Replaced);
}

void HubCoreSwitchOffOutcomesTest::readWithNoAttemptSentSettlesNothing()
{
    // A switch-off dropped before it went out (an upgrade's start drops what
    // waits) sits out its retry pause while the hub answers its polls again,
    // and the hub, switched off by hand meanwhile, reads CH1 off. Those reads
    // are not the hub's word on the switch-off: it still goes out, and the
    // hub's acknowledgement settles it.
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    QVERIFY(switchOffQueuedBehindASlowSwitch(key, kWaitMs));
    m_hub->setPower(0, false);
    FirmwarePackage package;
    package.image = QByteArray(2400, '\x5A');
    package.imageLength = quint32(package.image.size());
    package.version = QStringLiteral("9.9.9");
    m_core->master()->startFirmwareUpgrade(key, package);
    m_core->master()->cancelFirmwareUpgrade(key);
    QVERIFY(m_log->contains(
        QStringLiteral("[Modbus] 关断未被设备确认，稍后重发 设备= %1 通道= CH1 目标= 0 原因= dropped 第 1 次").arg(key)));
    const int afterDrop = m_hub->requestCount();
    // A power read answered before the retry.
    QVERIFY(m_hub->waitForRequest(3, 0x1000, afterDrop, kWaitMs) >= 0);

    QTRY_VERIFY_WITH_TIMEOUT(coilWrite(*m_hub, 0x0000, false, afterDrop) >= 0, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_core->tags()->switchOffWait(key, kCH1), SwitchOffWait::None, kWaitMs);
    QVERIFY(m_log->contains(QStringLiteral("[Modbus] 保留的关断已送达 设备= %1 链路= %1 通道= CH1 目标= 0").arg(key)));
    QVERIFY(!m_log->contains(QStringLiteral("（设备读回已关断）")));
}

void HubCoreSwitchOffOutcomesTest::closeAfterARecoveredSaveSaysTheyAreKept()
{
    // Regression: after a save that failed, the outbox came back to what the
    // file held; the save then had nothing to write and left the failure
    // standing, and the close said the switch-offs in the file were lost.
    const QString file = switchOffFile();
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    QVERIFY(takeAway(key, kWaitMs));
    TagDatabase *tags = m_core->tags();
    QVERIFY(tags->setPower(key, kCH1, false));
    QTRY_COMPARE_WITH_TIMEOUT(keptSwitchOffs().size(), 1, kWaitMs);

    // The file cannot be replaced for a while: a folder stands in its place.
    const QString moved = file + QStringLiteral(".moved");
    QVERIFY(QFile::rename(file, moved));
    QVERIFY(QDir().mkdir(file));
    QVERIFY(tags->setPower(key, kCH2, false));
    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("[Modbus] 待确认关断记录写入失败")), kWaitMs);
    QVERIFY(QDir().rmdir(file));
    QVERIFY(QFile::rename(moved, file));

    // CH2 is switched on again: the outbox holds what the file does.
    QVERIFY(tags->setPower(key, kCH2, true));
    delete m_core; // saves what it has first

    m_core = nullptr;
    QCOMPARE(keptSwitchOffs().size(), 1);
    QVERIFY(m_log->contains(QStringLiteral("下次启动后补发")));
    QVERIFY(!m_log->contains(QStringLiteral("记录无法保存")));
}

void HubCoreSwitchOffOutcomesTest::dataLineAskedOnWithoutPowerIsToldOffAndNotKept()
{
    // A data line asked on while the power is off (the power's switch-on of
    // the same click failed and was put back) is stored off and the hub is
    // told off. Nobody asked that switch-off: when the hub leaves its write
    // unanswered, nothing is kept and nothing goes out again.
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    TagDatabase *tags = m_core->tags();
    QVERIFY(!tags->isPowerOn(key, kCH2));
    m_hub->addFault(HubFault::noAnswer(5).at(0x0009));
    const int from = m_hub->requestCount();
    QVERIFY(tags->setDataLine(key, kCH2, true));
    QVERIFY(!tags->channels(key).at(1).dataLine);
    QTRY_VERIFY_WITH_TIMEOUT(
        m_log->contains(QStringLiteral("[Modbus] 写失败 设备= %1 通道= CH2 目标= 1 请求= false 原因= timeout").arg(key)),
        kWaitMs);
    QCOMPARE(coilWrites(*m_hub, 0x0009, from), ModbusMaster::MaxRetries + 1);
    QVERIFY(tags->editSwitchOffs([](SwitchOffOutbox &outbox) { return outbox.isEmpty(); }));
    QCOMPARE(tags->switchOffWait(key, kCH2, WriteKind::DataLine), SwitchOffWait::None);
    QCOMPARE(tags->switchOutcome(key, kCH2, WriteKind::DataLine).state, SwitchState::NotFollowed);
    // Past the first pause before a retry, nothing more goes out.
    QTest::qWait(int(SwitchOffOutbox::FirstRetryPauseMs) + 1000);
    QCOMPARE(coilWrites(*m_hub, 0x0009, from), ModbusMaster::MaxRetries + 1);
    QVERIFY(!m_log->contains(QStringLiteral("关断未被设备确认")));
    QVERIFY(!tags->channels(key).at(1).dataLine);
}

void HubCoreSwitchOffOutcomesTest::switchTakenOverUnsentIsNotedBeforeTheLaterOneIsQueued()
{
    // A run lets an older switch of its own go once the switch asked after
    // it has been queued by the hub core, and reads then whether the older
    // one ever left. Regression: the later switch read taken as soon as the
    // hub core had it, before its write was queued and the write it took the
    // place of noted as never sent; a run that looked in between took the
    // switch-on for sent and said nothing of it. Both asked on a worker's
    // thread, the core writes the switch-off only: the switch-on is told
    // never sent, with a log line, and never reaches the hub.
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    TagDatabase *tags = m_core->tags();
    // CH1's switch-off is in flight, its answer held back: CH2's switches
    // wait behind it.
    m_hub->addFault(HubFault::held(5).at(0x0000).limit(ModbusMaster::MaxRetries + 1));
    const int from = m_hub->requestCount();
    QVERIFY(tags->setPower(key, kCH1, false));
    QVERIFY(m_hub->waitForRequest(5, 0x0000, from, kWaitMs) >= 0);

    // What a run would read each time the outcomes change: once the hub
    // core has queued CH2's switch-off, the switch-on it took the place of
    // reads never sent.
    struct Seen
    {
        bool laterQueued = false;
        bool notSent = false;
    };
    QList<Seen> seen;
    SwitchAsks asked;
    connect(tags, &TagDatabase::switchOutcomesChanged, this, [&] {
        if (asked.size() == 2)
            seen.append({tags->switchQueuedThrough(key, kCH2, WriteKind::Power) >= asked.constLast().generation,
                         tags->switchOutcome(asked.constFirst()).notSent});
    });
    onWorkerThread([&] {
        tags->setPower(key, kCH2, true, &asked);
        tags->setPower(key, kCH2, false, &asked);
    });
    QCOMPARE(asked.size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(tags->switchQueuedThrough(key, kCH2, WriteKind::Power), asked.constLast().generation,
                              kWaitMs);
    QVERIFY(!seen.isEmpty());
    for (const Seen &s : std::as_const(seen))
        QVERIFY(!s.laterQueued || s.notSent);
    QVERIFY(!tags->switchRequestPending(key, kCH2, WriteKind::Power)); // queued by now
    const SwitchOutcome on = tags->switchOutcome(asked.constFirst());
    QCOMPARE(on.state, SwitchState::Replaced);
    QVERIFY(on.notSent);
    QVERIFY(m_log->contains(
        QStringLiteral("[Modbus] 切换已被之后的请求取代，不再写入 设备= %1 通道= CH2 目标= 0 请求= false").arg(key)));

    // The hub answers at last: CH2's switch-off reaches it, its switch-on never did.
    m_hub->clearFaults();
    m_hub->releaseLateReplies();
    QTRY_VERIFY_WITH_TIMEOUT(coilWrite(*m_hub, 0x0001, false, from) >= 0, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(tags->switchOffWait(key, kCH2), SwitchOffWait::None, kWaitMs);
    QCOMPARE(coilWrite(*m_hub, 0x0001, true, from), -1);
}

void HubCoreSwitchOffOutcomesTest::aSwitchOffOnThisThreadOvertakesAWorkersSwitchOnNotYetTaken()
{
    // Regression: a switch asked on a worker's thread reaches the hub core
    // queued, one asked on the GUI thread at once. A switch-on of a worker
    // still waiting in the event queue when the GUI thread switched the
    // channel off was written after the switch-off: the hub carried out off,
    // then on, while the model read off (an emergency off undone). The newest
    // request is written, whichever signal comes first.
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    TagDatabase *tags = m_core->tags();
    const int from = m_hub->requestCount();
    SwitchAsks on;
    onWorkerThread([&] { tags->setPower(key, kCH2, true, &on); });
    SwitchAsks off;
    QVERIFY(tags->setPower(key, kCH2, false, &off)); // before the worker's signal is delivered
    QTRY_COMPARE_WITH_TIMEOUT(tags->switchOutcome(off.constFirst()).state, SwitchState::Delivered, kWaitMs);
    QTest::qWait(200); // the worker's signal, and anything it might write
    QCOMPARE(coilWrite(*m_hub, 0x0001, true, from), -1);
    QVERIFY(coilWrite(*m_hub, 0x0001, false, from) >= 0);
    QVERIFY(!m_hub->config().power.at(1));
    QVERIFY(!tags->isPowerOn(key, kCH2));
    const SwitchOutcome replaced = tags->switchOutcome(on.constFirst());
    QCOMPARE(replaced.state, SwitchState::Replaced);
    QVERIFY(replaced.notSent);
    QVERIFY(m_log->contains(
        QStringLiteral("[Modbus] 切换已被之后的请求取代，不再写入 设备= %1 通道= CH2 目标= 0 请求= true").arg(key)));
    // Both signals keep their log line.
    QCOMPARE(m_log->count(QStringLiteral("[自动化] sendPower deviceId = %1  通道 = CH2").arg(key)), 2);
}
