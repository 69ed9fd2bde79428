// The hub core driving an emulated 4-channel hub on a pseudo-terminal, without
// a window: identification, channel registration, measurement intake, writes
// to the wire and their rollback, hub events, the USB watch.
#include "DeviceManager.h"
#include "HubCore.h"
#include "HubRegisterMap.h"
#include "EmulatedHubFixture.h"
#include "EmulatedHubs.h"
#include "FirmwarePackage.h"
#include "ModbusMaster.h"
#include "ShellTestSupport.h"
#include "TagDatabase.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {

constexpr int kWaitMs = 15000;

Device makeDevice(const QString &id)
{
    Device device;
    device.id = id;
    device.name = id;
    device.model = QStringLiteral("CDC 串口设备");
    device.channelCount = 4;
    device.supportsMeasurement = true;
    device.online = true;
    return device;
}

} // namespace

class HubCoreTest : public QObject, public HubCoreFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void identifiesTheHubAndRegistersItsChannels();
    void measurementsReachTheModelAndTheSampleStore();
    void switchInTheModelReachesTheWire();
    void swallowedSwitchIsRolledBackAfterTheRetries();
    void swallowedDefaultWriteIsRolledBackAndReported();
    void hubEventsBecomeDeviceEvents();
    void wifiSaveThatFailsIsReported();
    void commandIsReportedOnce();
    void factoryResetIsReadBack();
    void sampleRateReachesTheHub();
    void unpluggedHubGoesOffline();
    void silentHubIsToldAndSoIsItsReturn();
    void hubIsJudgedOnlyByPollsThatWentOut_data();
    void hubIsJudgedOnlyByPollsThatWentOut();
    void readingsNotRefreshedPastTheBound_data();
    void readingsNotRefreshedPastTheBound();
    void readingsAreJudgedFromTheAnnouncementUntilTheLinkGoes();
    void anotherHubOnTheSamePortBringsItsOwnChannels();
    void settingsEditThatCannotReachTheHubIsReported();
    void settingsEditBeforeTheLinksReadWritesNothing();
    void onlineDevicesReachTheUsbWatch();
    void energyResetFromAnotherThreadIsNeverUndone();
    void chargeOfTwoBatches_data();
    void chargeOfTwoBatches();
    void slowHubsChargeIsCounted();
    void switchFromAnotherThreadIsNotUndoneByAnEarlierRead();
    void tcpFramingSetting();
    void channelIndex_data();
    void channelIndex();

private:
    // A hub core whose charge clock the test drives, with hub "hub" and its
    // one channel CH1 in the channel model.
    std::unique_ptr<HubCore> coreWithOneChannel(qint64 &nowNs);
    // The hub core on the hub's port with its clock and the master's driven
    // by the test (m_nowNs, m_masterMs), both standing still until moved: no
    // request of the master is sent again or given up meanwhile. The hub's
    // key once it is read out, or empty.
    QString upOnDrivenClocks();
    // One check of the hub's readings, now.
    void checkReadings();
    bool notRefreshed(const QString &key) const { return m_core->tags()->measurementsNotRefreshed(key); }

    qint64 m_nowNs = 0;
    qint64 m_masterMs = 0;
};

void HubCoreTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void HubCoreTest::init()
{
    QString error;
    QVERIFY2(openHub(fourChannelHub(), &error), qPrintable(error));
}

void HubCoreTest::cleanup()
{
    closeCore();
}

void HubCoreTest::identifiesTheHubAndRegistersItsChannels()
{
    startCore(m_port);
    QCOMPARE(m_core->connectionHint(), QStringLiteral("正在检测设备…"));
    QSignalSpy hints(m_core, &HubCore::connectionHintChanged);
    // The entry as it first appears; the hub's own name and address replace
    // the key and the port once its settings are read.
    Device first;
    connect(m_core->devices(), &DeviceManager::deviceConnected, this, [&](const QString &id) {
        if (first.id.isEmpty())
            first = *m_core->devices()->findDevice(id);
    });
    const QString key = waitForHub(kWaitMs);
    QVERIFY(!key.isEmpty());

    QCOMPARE(first.id, key);
    QCOMPARE(first.model, QStringLiteral("CDC 串口设备"));
    QCOMPARE(first.name, key);
    QCOMPARE(first.address, key);
    QCOMPARE(first.serialNumber, QStringLiteral("EMU-SHELL-01"));
    QCOMPARE(first.channelCount, 4);
    QVERIFY(first.online);
    QVERIFY(first.serialLink);

    const QList<ChannelTag> channels = m_core->tags()->channels(key);
    QCOMPARE(channels.size(), 4);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(channels.at(i).id, QStringLiteral("CH%1").arg(i + 1));
        QVERIFY(channels.at(i).supportsMeasurement);
    }
    QVERIFY(m_core->connectionHint().isEmpty());
    QVERIFY(!hints.isEmpty());
    QVERIFY(hints.last().at(0).toString().isEmpty());
    QVERIFY(m_log->contains(QStringLiteral("[Modbus] 设备识别 deviceId = %1  通道数 = 4  "
                                           "serialTransport= true  device.serial= true")
                                .arg(key)));
}

void HubCoreTest::measurementsReachTheModelAndTheSampleStore()
{
    startCore(m_port);
    QSignalSpy ticks(m_core, &HubCore::sampleTickArrived);
    const QString key = waitForHub(kWaitMs);
    QVERIFY(!key.isEmpty());
    TagDatabase *tags = m_core->tags();
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(tags->value(key, QStringLiteral("CH1"), QStringLiteral("current")) - 0.5) < 1e-6,
                             kWaitMs);
    QVERIFY(qAbs(tags->value(key, QStringLiteral("CH1"), QStringLiteral("voltage")) - 5.0) < 1e-6);
    QVERIFY(qAbs(tags->value(key, QStringLiteral("CH1"), QStringLiteral("power")) - 2.5) < 1e-6);
    // A channel that is switched off reads nothing.
    QCOMPARE(tags->value(key, QStringLiteral("CH2"), QStringLiteral("current")), 0.0);
    QVERIFY(tags->isPowerOn(key, QStringLiteral("CH1")));

    // The charge of CH1 grows with every batch.
    QTRY_VERIFY_WITH_TIMEOUT(tags->value(key, QStringLiteral("CH1"), QStringLiteral("energy")) > 0.0,
                             kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 10, kWaitMs);
    QCOMPARE(ticks.last().at(0).toString(), key);

    const QList<SamplePoint> samples = m_core->samples().samples(key, QStringLiteral("CH1"));
    QVERIFY(samples.size() >= 10);
    QVERIFY(qAbs(samples.last().current - 0.5) < 1e-6);
    QVERIFY(samples.last().tick > samples.first().tick);
    QCOMPARE(m_core->samples().samples(key, QStringLiteral("CH4")).size() > 0, true);
}

void HubCoreTest::switchInTheModelReachesTheWire()
{
    const QString key = waitForHub(kWaitMs);
    QVERIFY(!key.isEmpty());
    const int from = m_hub->requestCount();
    QVERIFY(m_core->tags()->setPower(key, QStringLiteral("CH3"), true));
    const int at = m_hub->waitForRequest(5, 0x0002, from, kWaitMs);
    QVERIFY(at >= 0);
    QCOMPARE(m_hub->requests().at(at).values.value(0), quint16(0xFF00));
    QTRY_VERIFY_WITH_TIMEOUT(m_hub->config().power.at(2), kWaitMs);
    QVERIFY(m_log->contains(
        QStringLiteral("[自动化] sendPower deviceId = %1  通道 = CH3  on = true").arg(key)));

    // A status mirror read before the write landed may still show the channel
    // off; the data line follows the power the model holds, so wait for a poll
    // that the hub answered after switching.
    const int poll = m_hub->waitForRequest(3, 0x1000, m_hub->requestCount(), kWaitMs);
    QVERIFY(poll >= 0);
    QVERIFY(m_hub->waitForRequest(3, 0x1000, poll + 1, kWaitMs) >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_core->tags()->isPowerOn(key, QStringLiteral("CH3")), kWaitMs);
    QVERIFY(m_core->tags()->setDataLine(key, QStringLiteral("CH3"), true));
    QVERIFY(m_hub->waitForRequest(5, 0x000A, from, kWaitMs) >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_hub->config().dataLine.at(2), kWaitMs);

    // What the hub reports back keeps the model in step.
    m_hub->setPower(3, true);
    QTRY_VERIFY_WITH_TIMEOUT(m_core->tags()->isPowerOn(key, QStringLiteral("CH4")), kWaitMs);
}

void HubCoreTest::swallowedSwitchIsRolledBackAfterTheRetries()
{
    const QString key = waitForHub(kWaitMs);
    QVERIFY(!key.isEmpty());
    m_hub->addFault(HubFault::noAnswer(5).at(0x0001));
    const int from = m_hub->requestCount();
    QVERIFY(m_core->tags()->setPower(key, QStringLiteral("CH2"), true));
    QVERIFY(m_core->tags()->isPowerOn(key, QStringLiteral("CH2")));

    const QString failure =
        QStringLiteral("[Modbus] 写失败 设备= %1 通道= CH2 目标= 0 请求= true 原因= timeout").arg(key);
    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(failure), kWaitMs);
    QVERIFY(!m_core->tags()->isPowerOn(key, QStringLiteral("CH2")));
    int writes = 0;
    const QList<HubRequest> requests = m_hub->requests();
    for (int i = from; i < requests.size(); ++i)
        writes += requests.at(i).is(5, 0x0001) ? 1 : 0;
    QCOMPARE(writes, 3);
    QVERIFY(!m_hub->config().power.at(1));
}

void HubCoreTest::swallowedDefaultWriteIsRolledBackAndReported()
{
    const QString key = waitForHub(kWaitMs);
    QVERIFY(!key.isEmpty());
    // The default is read once after identification; from then on only a
    // failed write can change it back.
    QTRY_VERIFY_WITH_TIMEOUT(m_hub->findRequest(1, 0x0100) >= 0, kWaitMs);
    QTest::qWait(200);
    m_hub->addFault(HubFault::noAnswer(5).at(0x0104));
    QSignalSpy events(m_core->devices(), &DeviceManager::deviceEvent);
    QVERIFY(m_core->tags()->setDefaultPower(key, QStringLiteral("CH2"), true));
    QTRY_VERIFY_WITH_TIMEOUT(!events.isEmpty(), kWaitMs);
    QCOMPARE(events.first().at(0).toString(), key);
    QCOMPARE(events.first().at(1).toString(), QStringLiteral("默认状态写入失败"));
    QVERIFY(!m_core->tags()->channels(key).at(1).defaultPower);
    QVERIFY(m_log->contains(QStringLiteral("通道= CH2 目标= 2 请求= true 原因= timeout")));
}

void HubCoreTest::hubEventsBecomeDeviceEvents()
{
    const QString key = waitForHub(kWaitMs);
    QVERIFY(!key.isEmpty());
    // An event pending before the first status mirror is not news: wait for it.
    QTRY_VERIFY_WITH_TIMEOUT(!m_core->samples().samples(key, QStringLiteral("CH1")).isEmpty(), kWaitMs);
    QSignalSpy events(m_core->devices(), &DeviceManager::deviceEvent);
    m_hub->raiseEvent(1);
    QTRY_VERIFY_WITH_TIMEOUT(!events.isEmpty(), kWaitMs);
    QCOMPARE(events.first().at(1).toString(), QStringLiteral("设备按键切换了通道"));
}

void HubCoreTest::wifiSaveThatFailsIsReported()
{
    // Regression: a Wi-Fi save that could not be written, or that the hub
    // refused, ended without a word.
    const QString key = waitForHub(kWaitMs);
    QVERIFY(!key.isEmpty());
    QSignalSpy events(m_core->devices(), &DeviceManager::deviceEvent);
    m_hub->addFault(HubFault::exception(4, 16).at(0x0140));
    m_core->master()->setWifiSettings(key, QStringLiteral("lab"), QString(), false);
    QTRY_COMPARE_WITH_TIMEOUT(events.count(), 1, kWaitMs);
    QCOMPARE(events.at(0).at(0).toString(), key);
    QCOMPARE(events.at(0).at(1).toString(), QStringLiteral("WiFi 配置写入失败"));

    m_core->master()->setWifiSettings(QStringLiteral("nobody"), QStringLiteral("lab"), QString(), false);
    QCOMPARE(events.count(), 2);
    QCOMPARE(events.at(1).at(1).toString(), QStringLiteral("WiFi 配置未写入：设备未连接"));
}

void HubCoreTest::commandIsReportedOnce()
{
    // Regression: a command's outcome had two owners, the registry's reply
    // time-out and the master's status loop, so a slow command was reported
    // twice (two failures, or a failure and then a success).
    const QString key = waitForHub(kWaitMs);
    QVERIFY(!key.isEmpty());
    m_hub->setCommandDelayMs(60000); // never final
    m_core->devices()->setCommandTimeoutMs(1000);
    QSignalSpy events(m_core->devices(), &DeviceManager::deviceEvent);
    m_core->devices()->factoryReset(key);
    QTRY_COMPARE_WITH_TIMEOUT(events.count(), 1, kWaitMs);
    QCOMPARE(events.at(0).at(1).toString(), QStringLiteral("恢复出厂设置失败：设备未响应"));
    const int reads = m_hub->requestCount();
    // The master's twenty paced status reads would have ended by now.
    QTest::qWait(ModbusMaster::CommandStatusPolls * ModbusMaster::CommandStatusPollIntervalMs);
    QCOMPARE(events.count(), 1);
    for (const HubRequest &request : m_hub->requests().mid(reads))
        QVERIFY(!request.is(3, 0x0201));
}

void HubCoreTest::factoryResetIsReadBack()
{
    // Regression: the hub's settings were read at identification only, so
    // after a factory reset the registry and the channel model kept the old
    // name, address, policies and defaults, and the next policy edit wrote
    // the old name and address back to the hub.
    delete m_hub;
    HubConfig config = fourChannelHub();
    config.name = QStringLiteral("工位 7");
    config.address = QStringLiteral("Rack 3");
    config.powerSave = true;
    config.defaultPower[1] = true;
    config.wifiSsid = QStringLiteral("lab-net");
    m_hub = new HubEmulator(config);
    QVERIFY(m_hub->openSerial(m_port));
    const QString key = waitForHub(kWaitMs);
    QVERIFY(!key.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(m_core->devices()->findDevice(key)->name, config.name, kWaitMs);
    QVERIFY(m_core->tags()->channels(key).at(1).defaultPower);
    m_core->setSampleRate(100);
    QTRY_COMPARE_WITH_TIMEOUT(m_hub->config().sampleRateHz, quint16(100), kWaitMs);
    QSignalSpy wifi(m_core->master(), &ModbusMaster::wifiSettingsRead);
    QSignalSpy events(m_core->devices(), &DeviceManager::deviceEvent);

    m_core->devices()->factoryReset(key);
    QTRY_COMPARE_WITH_TIMEOUT(events.count(), 1, kWaitMs);
    QCOMPARE(events.at(0).at(1).toString(), QStringLiteral("命令执行成功"));
    QTRY_VERIFY_WITH_TIMEOUT(m_core->devices()->findDevice(key)->name.isEmpty(), kWaitMs);
    const Device reset = *m_core->devices()->findDevice(key);
    QVERIFY(reset.address.isEmpty());
    QVERIFY(!reset.powerSave);
    QVERIFY(!m_core->tags()->channels(key).at(1).defaultPower);
    QTRY_VERIFY_WITH_TIMEOUT(!wifi.isEmpty() && wifi.last().at(1).toString().isEmpty(), kWaitMs);
    // The hub went back to its own sample rate; the console's is in force again.
    QTRY_COMPARE_WITH_TIMEOUT(m_hub->config().sampleRateHz, quint16(100), kWaitMs);

    // The next policy edit writes what the hub now holds, with the edit.
    Device edited = reset;
    edited.interlock = true;
    QVERIFY(m_core->devices()->replaceDeviceConfig(edited));
    QTRY_VERIFY_WITH_TIMEOUT(m_hub->config().interlock, kWaitMs);
    QVERIFY(m_hub->config().name.isEmpty());
    QVERIFY(m_hub->config().address.isEmpty());
}

void HubCoreTest::sampleRateReachesTheHub()
{
    QVERIFY(!waitForHub(kWaitMs).isEmpty());
    m_core->setSampleRate(100);
    QCOMPARE(m_core->sampleRateHz(), 100);
    QCOMPARE(m_core->samples().sampleRateHz(), 100);
    QCOMPARE(m_core->master()->sampleRate(), 100);
    QTRY_COMPARE_WITH_TIMEOUT(m_hub->config().sampleRateHz, quint16(100), kWaitMs);
}

void HubCoreTest::unpluggedHubGoesOffline()
{
    const QString key = waitForHub(kWaitMs);
    QVERIFY(!key.isEmpty());
    m_hub->dropLink(HubLink::Serial);
    QTRY_VERIFY_WITH_TIMEOUT(!m_core->devices()->findDevice(key)->online, kWaitMs);
    QVERIFY(!m_core->tags()->isOnline(key, QStringLiteral("CH1")));
}

void HubCoreTest::silentHubIsToldAndSoIsItsReturn()
{
    const QString key = waitForHub(kWaitMs);
    QVERIFY(!key.isEmpty());
    const QString staleLine = QStringLiteral("[采集] 设备未应答测量轮询，测量值已过期 设备= %1").arg(key);
    QSignalSpy pollsFailed(m_core->master(), &ModbusMaster::measurementPollFailed);
    m_hub->setSilent(true);
    QTRY_VERIFY_WITH_TIMEOUT(m_core->tags()->measurementsStale(key), kWaitMs);
    QVERIFY(m_log->contains(staleLine));
    // Said once, not at every further poll that goes unanswered.
    const qsizetype failedWhenStale = pollsFailed.size();
    QTRY_VERIFY_WITH_TIMEOUT(pollsFailed.size() >= failedWhenStale + 2, kWaitMs);
    QCOMPARE(m_log->lines().filter(staleLine).size(), 1);
    m_hub->setSilent(false);
    QTRY_VERIFY_WITH_TIMEOUT(!m_core->tags()->measurementsStale(key), kWaitMs);
    QVERIFY(m_log->contains(QStringLiteral("[采集] 设备恢复应答测量轮询 设备= %1").arg(key)));

    // Regression: a silent hub whose port then closed was logged as
    // answering its polls again.
    m_hub->setSilent(true);
    QTRY_VERIFY_WITH_TIMEOUT(m_core->tags()->measurementsStale(key), kWaitMs);
    m_log->clear();
    m_hub->dropLink(HubLink::Serial);
    QTRY_VERIFY_WITH_TIMEOUT(!m_core->devices()->findDevice(key)->online, kWaitMs);
    QVERIFY(!m_core->tags()->measurementsStale(key));
    QVERIFY(m_log->contains(QStringLiteral("[采集] 未应答测量轮询的设备链路已断开 设备= %1").arg(key)));
    QVERIFY(!m_log->contains(QStringLiteral("[采集] 设备恢复应答测量轮询 设备= %1").arg(key)));
}

void HubCoreTest::hubIsJudgedOnlyByPollsThatWentOut_data()
{
    QTest::addColumn<QString>("pause"); // what keeps the polls back for a while
    QTest::newRow("a slow read-out after the hub's return") << "return";
    QTest::newRow("a firmware upgrade") << "upgrade";
    QTest::newRow("a stall of the program itself") << "stall";
}

// Regression: the watch counted silence from the hub's announcement or last
// batch, not from polls that went unanswered. A hub that came back was
// "not answering" a second after its return, while its read-out was still
// going on; so was one being upgraded, and one the program itself had not
// polled while it stood still ("设备超过 1000 ms 未应答测量轮询" logged
// during the program's own freeze): empty recording rows for a hub that was fine.
void HubCoreTest::hubIsJudgedOnlyByPollsThatWentOut()
{
    QFETCH(QString, pause);
    const QString key = waitForHub(kWaitMs);
    QVERIFY(!key.isEmpty());
    QVERIFY(m_hub->waitForRequest(3, 0x1000, 0, kWaitMs) >= 0);
    QSignalSpy stale(m_core->tags(), &TagDatabase::measurementsStaleChanged);
    const int from = m_hub->requestCount();
    if (pause == QLatin1String("return")) {
        m_hub->dropLink(HubLink::Serial);
        QTRY_VERIFY_WITH_TIMEOUT(!m_core->devices()->findDevice(key)->online, kWaitMs);
        m_hub->addFault(HubFault::late(450, 3).at(0x0110).limit(1));
        m_hub->addFault(HubFault::late(450, 1).limit(2));
        QVERIFY(m_hub->openSerial(m_port));
    } else if (pause == QLatin1String("upgrade")) {
        FirmwarePackage package;
        package.image = QByteArray(2400, '\x5A');
        package.imageLength = quint32(package.image.size());
        package.version = QStringLiteral("9.9.9");
        m_hub->addFault(HubFault::late(250, 16).at(0x0300));
        m_core->master()->startFirmwareUpgrade(key, package);
        QTest::qWait(2000);
        m_core->master()->cancelFirmwareUpgrade(key);
    } else {
        QThread::msleep(2500);
    }
    // Polls go out and are answered again.
    const int polled = m_hub->waitForRequest(3, 0x1000, from, kWaitMs);
    QVERIFY(polled >= 0);
    QVERIFY(m_hub->waitForRequest(3, 0x1000, polled + 1, kWaitMs) >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_core->devices()->findDevice(key)->online, kWaitMs);
    QVERIFY2(stale.isEmpty(), qPrintable(m_log->lines().filter(QStringLiteral("[采集]")).join(QLatin1Char('\n'))));
}

QString HubCoreTest::upOnDrivenClocks()
{
    startCore(m_port, [this] { return m_nowNs; }, [this] { return m_masterMs; });
    // The test runs each check of the readings itself.
    m_core->findChild<QTimer *>(QStringLiteral("readingsCheckTimer"))->stop();
    return upAndRead(kWaitMs);
}

void HubCoreTest::checkReadings()
{
    QMetaObject::invokeMethod(m_core->findChild<QTimer *>(QStringLiteral("readingsCheckTimer")), "timeout");
}

void HubCoreTest::readingsNotRefreshedPastTheBound_data()
{
    QTest::addColumn<QList<int>>("answerTimes"); // of held polls, on the master's clock, in turn
    QTest::addColumn<qint64>("paceMs");
    QTest::addColumn<qint64>("boundMs");
    QTest::newRow("prompt hub") << QList<int>{} << qint64(0) << qint64(3000);
    // Each answer comes within the time the master allows the pace before
    // it, so that no poll is sent again.
    QTest::newRow("hub credited 1500 ms") << QList<int>{450, 600, 800, 1100, 1500} << qint64(1500) << qint64(4500);
}

// Regression: while switches kept a hub's line busy, its polls were skipped,
// none went out to fail, and its last readings passed for current for as
// long as that lasted. Now they are not current once the last batch is older
// than 3 s, or three times the hub's answer time as the master credits it;
// that says nothing of the hub not answering, and its next batch ends it.
void HubCoreTest::readingsNotRefreshedPastTheBound()
{
    QFETCH(QList<int>, answerTimes);
    QFETCH(qint64, paceMs);
    QFETCH(qint64, boundMs);
    const QString key = upOnDrivenClocks();
    QVERIFY(!key.isEmpty());
    QSignalSpy batches(m_core, &HubCore::sampleTickArrived);
    // From here on the hub answers a poll only when the test lets it.
    m_hub->addFault(HubFault::held(3).at(HubRegisterMap::Measurement));
    for (int answerMs : answerTimes) {
        QVERIFY(m_hub->waitUntil([this] { return pollHeld(*m_hub); }, kWaitMs));
        const qsizetype taken = batches.size();
        m_masterMs += answerMs;
        QCOMPARE(m_hub->releaseLateReplies(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(batches.size() > taken, kWaitMs);
    }
    // The next poll waits: no batch comes, and none is given up.
    QVERIFY(m_hub->waitUntil([this] { return pollHeld(*m_hub); }, kWaitMs));
    QCOMPARE(m_core->master()->answerPaceMs(key), paceMs);
    QSignalSpy flags(m_core->tags(), &TagDatabase::measurementsNotRefreshedChanged);

    m_nowNs += boundMs * 1'000'000;
    checkReadings();
    QVERIFY(!notRefreshed(key));
    m_nowNs += 1'000'000;
    checkReadings();
    QVERIFY(notRefreshed(key));
    QVERIFY(m_log->contains(QStringLiteral("[采集] 测量值未刷新 设备= %1 距上次测量 %2 ms").arg(key).arg(boundMs + 1)));
    QVERIFY(!m_core->tags()->measurementsStale(key));
    QVERIFY(m_core->devices()->findDevice(key)->online);

    // The next batch: current again, and counted from then on.
    m_hub->clearFaults();
    const qsizetype taken = batches.size();
    QCOMPARE(m_hub->releaseLateReplies(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(batches.size() > taken, kWaitMs);
    QVERIFY(!notRefreshed(key));
    checkReadings();
    QVERIFY(!notRefreshed(key));
    QCOMPARE(flags.size(), 2);
    QVERIFY(!m_core->tags()->measurementsStale(key));
}

// Before its first batch a hub's readings are counted from its announcement;
// a hub whose link goes is not judged (its readings are those of a hub that
// is away, which every page shows).
void HubCoreTest::readingsAreJudgedFromTheAnnouncementUntilTheLinkGoes()
{
    m_hub->addFault(HubFault::held(3).at(HubRegisterMap::Measurement));
    const QString key = upOnDrivenClocks();
    QVERIFY(!key.isEmpty());
    QVERIFY(m_hub->waitUntil([this] { return pollHeld(*m_hub); }, kWaitMs));
    QSignalSpy batches(m_core, &HubCore::sampleTickArrived);
    m_nowNs += HubCore::ReadingsCurrentMs * 1'000'000;
    checkReadings();
    QVERIFY(!notRefreshed(key));
    m_nowNs += 1'000'000;
    checkReadings();
    QVERIFY(notRefreshed(key));

    // The first batch.
    QCOMPARE(m_hub->releaseLateReplies(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!batches.isEmpty(), kWaitMs);
    QVERIFY(!notRefreshed(key));
    QVERIFY(m_hub->waitUntil([this] { return pollHeld(*m_hub); }, kWaitMs));
    m_nowNs += (HubCore::ReadingsCurrentMs + 1) * 1'000'000;
    checkReadings();
    QVERIFY(notRefreshed(key));

    m_hub->dropLink(HubLink::Serial);
    QTRY_VERIFY_WITH_TIMEOUT(!m_core->devices()->findDevice(key)->online, kWaitMs);
    QVERIFY(!notRefreshed(key));
    m_nowNs += (HubCore::ReadingsCurrentMs + 1) * 1'000'000;
    checkReadings();
    QVERIFY(!notRefreshed(key));
    QVERIFY(!m_core->tags()->measurementsStale(key));
}

void HubCoreTest::anotherHubOnTheSamePortBringsItsOwnChannels()
{
    // Regression: the key of a hub on USB is its port, and a known key only
    // took the new identity, so an 8-channel hub plugged in where a 4-channel
    // one was kept four channels: CH5-CH8 were neither shown nor switched.
    const QString key = waitForHub(kWaitMs);
    QVERIFY(!key.isEmpty());
    delete m_hub;
    m_hub = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(!m_core->devices()->findDevice(key)->online, kWaitMs);

    HubConfig eight = fourChannelHub();
    eight.channelCount = 8;
    eight.serialNumber = QStringLiteral("EMU-SHELL-08");
    eight.power[7] = true;
    eight.channels[7] = HubChannelValues{3300, 250};
    m_hub = new HubEmulator(eight);
    QVERIFY(m_hub->openSerial(m_port));
    QTRY_VERIFY_WITH_TIMEOUT(m_core->devices()->findDevice(key)->online, kWaitMs);
    QCOMPARE(m_core->devices()->findDevice(key)->channelCount, 8);
    QCOMPARE(m_core->devices()->findDevice(key)->serialNumber, QStringLiteral("EMU-SHELL-08"));
    QCOMPARE(m_core->tags()->channels(key).size(), 8);
    QTRY_VERIFY_WITH_TIMEOUT(
        qAbs(m_core->tags()->value(key, QStringLiteral("CH8"), QStringLiteral("current")) - 0.25) < 1e-6,
        kWaitMs);

    const int from = m_hub->requestCount();
    QVERIFY(m_core->tags()->setPower(key, QStringLiteral("CH6"), true));
    QVERIFY(m_hub->waitForRequest(5, 0x0005, from, kWaitMs) >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_hub->config().power.at(5), kWaitMs);
}

void HubCoreTest::settingsEditThatCannotReachTheHubIsReported()
{
    // The registry takes the edited copy at once; a hub without a link keeps
    // its old settings, and the user is told so.
    startCore(noSerialPort(m_dir));
    QVERIFY(m_core->devices()->addDevice(makeDevice(QStringLiteral("hubA"))));
    QSignalSpy events(m_core->devices(), &DeviceManager::deviceEvent);
    Device edited = *m_core->devices()->findDevice(QStringLiteral("hubA"));
    edited.name = QStringLiteral("bench rack");
    QVERIFY(m_core->devices()->replaceDeviceConfig(edited));
    QCOMPARE(events.count(), 1);
    QCOMPARE(events.at(0).at(0).toString(), QStringLiteral("hubA"));
    QCOMPARE(events.at(0).at(1).toString(), QStringLiteral("设备设置写入失败"));
}

// Regression: an edit of a hub's settings handed on before they were read
// went out as one write of all five values, with the key and the port the
// registry shows until then as the hub's name and address and the policies
// not edited off. Until the read of the hub's current link is through, the
// hub core writes nothing; the edit then gives way to what the hub holds.
void HubCoreTest::settingsEditBeforeTheLinksReadWritesNothing()
{
    delete m_hub;
    HubConfig config = fourChannelHub();
    config.name = QStringLiteral("Bench 3");
    config.address = QStringLiteral("0x2A");
    config.powerSave = true;
    m_hub = new HubEmulator(config);
    // The names read of each link's read-out is given up and asked again:
    // the hub is known well before its settings.
    const HubFault namesLost = HubFault::noAnswer(3).at(0x0110).limit(ModbusMaster::MaxRetries + 1);
    m_hub->addFault(namesLost);
    QVERIFY(m_hub->openSerial(m_port));
    startCore(m_port);
    DeviceManager *devices = m_core->devices();
    const QString key = m_port;
    const auto editInterlock = [&] {
        Device edited = *devices->findDevice(key);
        edited.interlock = true;
        return devices->replaceDeviceConfig(edited);
    };

    for (int link = 1; link <= 2; ++link) {
        QTRY_VERIFY_WITH_TIMEOUT(devices->findDevice(key) && devices->findDevice(key)->online, kWaitMs);
        QVERIFY(devices->settingsPending(key));
        QVERIFY(editInterlock());
        QTRY_VERIFY_WITH_TIMEOUT(!devices->settingsPending(key), kWaitMs);
        const Device *device = devices->findDevice(key);
        QCOMPARE(device->name, config.name);
        QCOMPARE(device->address, config.address);
        QVERIFY(!device->interlock);
        QVERIFY(device->powerSave);
        for (const HubRequest &request : m_hub->requests())
            QVERIFY(request.functionCode != 15 && request.functionCode != 16);
        QCOMPARE(m_log->count(QStringLiteral("[Modbus] 设备设置尚未读到，不写入 device= ") + key), link);
        if (link == 1) {
            QVERIFY(takeAway(key, kWaitMs));
            m_hub->addFault(namesLost);
            QVERIFY(m_hub->openSerial(m_port));
        }
    }

    // Once read, an edit writes the hub's own values with the change.
    QVERIFY(editInterlock());
    QTRY_VERIFY_WITH_TIMEOUT(m_hub->config().interlock, kWaitMs);
    const HubConfig held = m_hub->config();
    QCOMPARE(held.name, config.name);
    QCOMPARE(held.address, config.address);
    QVERIFY(held.powerSave);
}

void HubCoreTest::onlineDevicesReachTheUsbWatch()
{
    startCore(noSerialPort(m_dir));
    m_core->devices()->addDevice(makeDevice(QStringLiteral("hubA")));
    // One online hub: the USB tree is watched for its chip (which this machine
    // may or may not have).
    QVERIFY(m_log->contains(QStringLiteral("[USB] 未发现目标 USB HUB"))
            || m_log->contains(QStringLiteral("[USB] 目标 HUB:")));
    m_core->devices()->addDevice(makeDevice(QStringLiteral("hubB")));
    QVERIFY(m_log->contains(QStringLiteral("[USB] 应用连接了 2 台在线设备，无法确定 HUB 所属设备")));
    m_log->clear();
    m_core->devices()->setOnline(QStringLiteral("hubB"), false);
    QVERIFY(m_log->contains(QStringLiteral("[USB] 未发现目标 USB HUB"))
            || m_log->contains(QStringLiteral("[USB] 目标 HUB:")));
}

std::unique_ptr<HubCore> HubCoreTest::coreWithOneChannel(qint64 &nowNs)
{
    auto core = std::make_unique<HubCore>(optionsWithPort(noSerialPort(m_dir)), nullptr, [&nowNs] { return nowNs; });
    ChannelTag tag;
    tag.id = QStringLiteral("CH1");
    core->tags()->setChannels(QStringLiteral("hub"), {tag});
    return core;
}

void HubCoreTest::energyResetFromAnotherThreadIsNeverUndone()
{
    // Regression: the intake read the channel's energy and wrote it back with
    // the new charge in two steps, so a reset from a worker in between (an
    // automation flow's energy reset) was undone by the write.
    qint64 nowNs = 0;
    const std::unique_ptr<HubCore> owned = coreWithOneChannel(nowNs);
    HubCore &core = *owned;
    const QString hub = QStringLiteral("hub");
    const QString ch = QStringLiteral("CH1");

    std::atomic<bool> feeding{true};
    QAtomicInt resetsStarted;
    QAtomicInt resetsFinished;
    std::thread resetter([&] {
        while (feeding) {
            resetsStarted.fetchAndAddOrdered(1);
            core.tags()->resetEnergy(hub, ch);
            resetsFinished.fetchAndAddOrdered(1);
        }
    });
    int undone = 0;
    for (int i = 0; i < 20000; ++i) {
        const int started = resetsStarted.loadAcquire();
        nowNs += 10'000'000; // 10 ms at 360 A: 1 mAh a batch
        emit core.master()->measurementRead(hub, 1, i, {5.0}, {360.0});
        const bool resetDuringBatch = resetsFinished.loadAcquire() > started;
        const double energy = core.tags()->value(hub, ch, QStringLiteral("energy"));
        // A reset that began during this batch had finished before the read:
        // at most this batch's charge can be left.
        if (resetDuringBatch && energy > 1.5)
            ++undone;
    }
    feeding = false;
    resetter.join();
    QCOMPARE(undone, 0);
}

void HubCoreTest::chargeOfTwoBatches_data()
{
    QTest::addColumn<int>("apartMs");
    QTest::addColumn<qlonglong>("secondSession");
    QTest::addColumn<double>("expectedMah");
    QTest::newRow("20 ms apart") << 20 << qlonglong(1) << 0.02 * 0.5 / 3600 * 1000;
    QTest::newRow("100 ms apart") << 100 << qlonglong(1) << 0.0;
    QTest::newRow("second batch of a new session") << 20 << qlonglong(2) << 0.0;
}

void HubCoreTest::chargeOfTwoBatches()
{
    // At the default 50 Hz, with 0.5 A on CH1.
    QFETCH(int, apartMs);
    QFETCH(qlonglong, secondSession);
    QFETCH(double, expectedMah);
    qint64 nowNs = 0;
    const std::unique_ptr<HubCore> owned = coreWithOneChannel(nowNs);
    HubCore &core = *owned;
    const QString hub = QStringLiteral("hub");
    const QString ch = QStringLiteral("CH1");
    emit core.master()->measurementRead(hub, 1, 0, {5.0}, {0.5});
    QCOMPARE(core.tags()->value(hub, ch, QStringLiteral("energy")), 0.0);
    nowNs += qint64(apartMs) * 1'000'000;
    emit core.master()->measurementRead(hub, secondSession, 1, {5.0}, {0.5});
    QVERIFY(qAbs(core.tags()->value(hub, ch, QStringLiteral("energy")) - expectedMah) < 1e-12);
}

void HubCoreTest::slowHubsChargeIsCounted()
{
    // Regression: a hub answering every poll 400 ms late at 50 Hz, CH1
    // drawing 0.249 A for 30 s, read 0.00 mAh: every interval between its
    // batches was longer than three sample periods and left out as a gap.
    qint64 nowNs = 0;
    const std::unique_ptr<HubCore> owned = coreWithOneChannel(nowNs);
    HubCore &core = *owned;
    const QString hub = QStringLiteral("hub");
    const QString ch = QStringLiteral("CH1");
    QCOMPARE(core.sampleRateHz(), 50);
    qlonglong tick = 0;
    emit core.master()->measurementRead(hub, 1, tick, {5.0}, {0.249});
    while (nowNs < 30'000'000'000) {
        // The reply comes 400 ms after the poll, the next poll at the tick after it.
        nowNs += (400 + 7 * (tick % 3)) * 1'000'000;
        emit core.master()->measurementRead(hub, 1, ++tick, {5.0}, {0.249});
    }
    const double charge = core.tags()->value(hub, ch, QStringLiteral("energy"));
    const double due = double(nowNs) / 1e9 * 0.249 / 3.6; // about 2.1 mAh
    QVERIFY2(qAbs(charge - due) / due < 0.05,
             qPrintable(QStringLiteral("%1 mAh, %2 due").arg(charge).arg(due)));
}

// Regression: a flow switched a channel on from its worker, and a status
// mirror the master read before the switch reached it (the switch comes to
// the GUI thread as a queued call) set the model back to off until a later
// poll: an emergency off in between, which goes by the model, left the
// channel on. Seen under load as a flow's channel still powered after the
// emergency off.
void HubCoreTest::switchFromAnotherThreadIsNotUndoneByAnEarlierRead()
{
    HubCore core(optionsWithPort(noSerialPort(m_dir)));
    const QString hub = QStringLiteral("hub");
    const QString ch2 = QStringLiteral("CH2");
    QList<ChannelTag> channels;
    for (const char *id : {"CH1", "CH2"}) {
        ChannelTag tag;
        tag.id = QLatin1String(id);
        channels << tag;
    }
    core.tags()->setChannels(hub, channels);
    const auto mirrorRead = [&](bool ch2On) {
        StatusMirror mirror;
        mirror.powerMask = ch2On ? 0x2 : 0x0;
        emit core.master()->statusMirrorRead(hub, mirror);
    };

    std::thread flow([&] { core.tags()->setPower(hub, ch2, true); });
    flow.join();
    // The switch waits in the event queue; the hub still reports the channel off.
    mirrorRead(false);
    QVERIFY(core.tags()->isPowerOn(hub, ch2));

    // Once the hub side has taken the switch (here it is refused for want of
    // a link, and rolled back), what the hub reports is applied again.
    QTRY_VERIFY(m_log->contains(QStringLiteral("[自动化] sendPower deviceId = hub  通道 = CH2  on = true")));
    QVERIFY(!core.tags()->isPowerOn(hub, ch2));
    mirrorRead(true);
    QVERIFY(core.tags()->isPowerOn(hub, ch2));
}

void HubCoreTest::tcpFramingSetting()
{
    StartupOptions options = optionsWithPort(noSerialPort(m_dir));
    {
        HubCore core(options);
        QCOMPARE(core.tcpFraming(), QStringLiteral("rtu"));
        QVERIFY(!core.master()->tcpFramingMbap());
    }
    options.tcpFraming = QStringLiteral(" MBAP ");
    HubCore core(options);
    QCOMPARE(core.tcpFraming(), QStringLiteral("mbap"));
    QVERIFY(core.master()->tcpFramingMbap());
    core.setTcpFraming(QStringLiteral("rtu"));
    QVERIFY(!core.master()->tcpFramingMbap());
    core.setTcpFraming(QStringLiteral("Mbap"));
    QVERIFY(core.master()->tcpFramingMbap());
    core.setTcpFraming(QStringLiteral("anything else"));
    QVERIFY(!core.master()->tcpFramingMbap());
}

void HubCoreTest::channelIndex_data()
{
    QTest::addColumn<QString>("channelId");
    QTest::addColumn<int>("index");
    QTest::newRow("CH1") << "CH1" << 0;
    QTest::newRow("CH3") << "CH3" << 2;
    QTest::newRow("CH10") << "CH10" << 9;
    QTest::newRow("zero") << "CH0" << 0;
    QTest::newRow("negative") << "CH-2" << 0;
    QTest::newRow("no number") << "CHx" << 0;
    QTest::newRow("empty") << "" << 0;
}

void HubCoreTest::channelIndex()
{
    QFETCH(QString, channelId);
    QFETCH(int, index);
    QCOMPARE(ChannelTag::indexOf(channelId), index);
    if (index > 0)
        QCOMPARE(ChannelTag::idOf(index), channelId);
}

QTEST_GUILESS_MAIN(HubCoreTest)
#include "tst_hubcore.moc"
