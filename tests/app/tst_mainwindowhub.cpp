// The main window driving an emulated 4-channel hub on a pseudo-terminal:
// identification, channel registration, measurement intake, writes to the
// wire and their rollback.
#include "DeviceManager.h"
#include "HubEmulator.h"
#include "MainWindow.h"
#include "ShellTestSupport.h"
#include "TagDatabase.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace {

constexpr int kWaitMs = 15000;

HubConfig fourChannelHub()
{
    HubConfig config;
    config.channelCount = 4;
    config.serialNumber = QStringLiteral("EMU-SHELL-01");
    config.power[0] = true;
    config.channels[0] = HubChannelValues{5000, 500};
    config.channels[1] = HubChannelValues{12000, 1500};
    return config;
}

} // namespace

class MainWindowHubTest : public QObject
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
    void sampleRateChoiceReachesTheHub();
    void unpluggedHubGoesOffline();

private:
    QString waitForHub();

    QTemporaryDir m_dir;
    HubEmulator *m_hub = nullptr;
    MainWindow *m_window = nullptr;
    MessageLog *m_log = nullptr;
    QString m_port;
};

void MainWindowHubTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    isolateSettings(m_dir);
    m_port = m_dir.filePath(QStringLiteral("ttyHUB0"));
}

void MainWindowHubTest::init()
{
    m_log = new MessageLog;
    m_hub = new HubEmulator(fourChannelHub());
    QString error;
    QVERIFY2(m_hub->openSerial(m_port, &error), qPrintable(error));
    m_window = new MainWindow(optionsWithPort(m_port));
}

void MainWindowHubTest::cleanup()
{
    delete m_window;
    m_window = nullptr;
    delete m_hub;
    m_hub = nullptr;
    delete m_log;
    m_log = nullptr;
}

QString MainWindowHubTest::waitForHub()
{
    QElapsedTimer waited;
    waited.start();
    while (!m_window->devices()->findDevice(m_port) && waited.elapsed() < kWaitMs)
        QTest::qWait(20);
    return m_window->devices()->findDevice(m_port) ? m_port : QString();
}

void MainWindowHubTest::identifiesTheHubAndRegistersItsChannels()
{
    QCOMPARE(m_window->connectionHintText(), QStringLiteral("正在检测设备…"));
    QSignalSpy current(m_window, &MainWindow::currentDeviceChanged);
    // The entry as it first appears; the hub's own name and address replace
    // the key and the port once its settings are read.
    Device first;
    connect(m_window->devices(), &DeviceManager::deviceConnected, this, [&](const QString &id) {
        if (first.id.isEmpty())
            first = *m_window->devices()->findDevice(id);
    });
    const QString key = waitForHub();
    QVERIFY(!key.isEmpty());

    QCOMPARE(first.id, key);
    QCOMPARE(first.model, QStringLiteral("CDC 串口设备"));
    QCOMPARE(first.name, key);
    QCOMPARE(first.address, key);
    QCOMPARE(first.serialNumber, QStringLiteral("EMU-SHELL-01"));
    QCOMPARE(first.channelCount, 4);
    QVERIFY(first.online);
    QVERIFY(first.serialLink);

    const QList<ChannelTag> channels = m_window->tags()->channels(key);
    QCOMPARE(channels.size(), 4);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(channels.at(i).id, QStringLiteral("CH%1").arg(i + 1));
        QVERIFY(channels.at(i).supportsMeasurement);
    }
    QCOMPARE(m_window->currentDevice(), key);
    QCOMPARE(current.count(), 1);
    QVERIFY(m_window->connectionHintText().isEmpty());
    QVERIFY(m_log->contains(QStringLiteral("[Modbus] 设备识别 deviceId = %1  通道数 = 4  "
                                           "serialTransport= true  device.serial= true")
                                .arg(key)));
    auto *pill = m_window->findChild<QToolButton *>(QStringLiteral("devicePill"));
    const QString shown = m_window->devices()->findDevice(key)->displayName();
    QCOMPARE(pill->text(), QStringLiteral("%1 ▾ 已连接").arg(shown));
}

void MainWindowHubTest::measurementsReachTheModelAndTheSampleStore()
{
    const QString key = waitForHub();
    QVERIFY(!key.isEmpty());
    QSignalSpy ticks(m_window, &MainWindow::sampleTickArrived);
    TagDatabase *tags = m_window->tags();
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

    const QList<SamplePoint> samples = m_window->samples().samples(key, QStringLiteral("CH1"));
    QVERIFY(samples.size() >= 10);
    QVERIFY(qAbs(samples.last().current - 0.5) < 1e-6);
    QVERIFY(samples.last().tick > samples.first().tick);
    QCOMPARE(m_window->samples().samples(key, QStringLiteral("CH4")).size() > 0, true);
}

void MainWindowHubTest::switchInTheModelReachesTheWire()
{
    const QString key = waitForHub();
    QVERIFY(!key.isEmpty());
    const int from = m_hub->requestCount();
    QVERIFY(m_window->tags()->setPower(key, QStringLiteral("CH3"), true));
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
    QTRY_VERIFY_WITH_TIMEOUT(m_window->tags()->isPowerOn(key, QStringLiteral("CH3")), kWaitMs);
    QVERIFY(m_window->tags()->setDataLine(key, QStringLiteral("CH3"), true));
    QVERIFY(m_hub->waitForRequest(5, 0x000A, from, kWaitMs) >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_hub->config().dataLine.at(2), kWaitMs);

    // What the hub reports back keeps the model in step.
    m_hub->setPower(3, true);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->tags()->isPowerOn(key, QStringLiteral("CH4")), kWaitMs);
}

void MainWindowHubTest::swallowedSwitchIsRolledBackAfterTheRetries()
{
    const QString key = waitForHub();
    QVERIFY(!key.isEmpty());
    m_hub->addFault(HubFault::noAnswer(5).at(0x0001));
    const int from = m_hub->requestCount();
    QVERIFY(m_window->tags()->setPower(key, QStringLiteral("CH2"), true));
    QVERIFY(m_window->tags()->isPowerOn(key, QStringLiteral("CH2")));

    const QString failure =
        QStringLiteral("[Modbus] 写失败 设备= %1 通道= CH2 目标= 0 请求= true 原因= timeout").arg(key);
    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(failure), kWaitMs);
    QVERIFY(!m_window->tags()->isPowerOn(key, QStringLiteral("CH2")));
    int writes = 0;
    const QList<HubRequest> requests = m_hub->requests();
    for (int i = from; i < requests.size(); ++i)
        writes += requests.at(i).is(5, 0x0001) ? 1 : 0;
    QCOMPARE(writes, 3);
    QVERIFY(!m_hub->config().power.at(1));
}

void MainWindowHubTest::swallowedDefaultWriteIsRolledBackAndReported()
{
    const QString key = waitForHub();
    QVERIFY(!key.isEmpty());
    // The default is read once after identification; from then on only a
    // failed write can change it back.
    QTRY_VERIFY_WITH_TIMEOUT(m_hub->findRequest(1, 0x0100) >= 0, kWaitMs);
    QTest::qWait(200);
    m_hub->addFault(HubFault::noAnswer(5).at(0x0104));
    QSignalSpy events(m_window->devices(), &DeviceManager::deviceEvent);
    QVERIFY(m_window->tags()->setDefaultPower(key, QStringLiteral("CH2"), true));
    QTRY_VERIFY_WITH_TIMEOUT(!events.isEmpty(), kWaitMs);
    QCOMPARE(events.first().at(0).toString(), key);
    QCOMPARE(events.first().at(1).toString(), QStringLiteral("默认状态写入失败"));
    QVERIFY(!m_window->tags()->channels(key).at(1).defaultPower);
    QVERIFY(m_log->contains(QStringLiteral("通道= CH2 目标= 2 请求= true 原因= timeout")));
}

void MainWindowHubTest::hubEventsBecomeDeviceEvents()
{
    const QString key = waitForHub();
    QVERIFY(!key.isEmpty());
    // An event pending before the first status mirror is not news: wait for it.
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->samples().samples(key, QStringLiteral("CH1")).isEmpty(), kWaitMs);
    QSignalSpy events(m_window->devices(), &DeviceManager::deviceEvent);
    m_hub->raiseEvent(1);
    QTRY_VERIFY_WITH_TIMEOUT(!events.isEmpty(), kWaitMs);
    QCOMPARE(events.first().at(1).toString(), QStringLiteral("设备按键切换了通道"));
}

void MainWindowHubTest::sampleRateChoiceReachesTheHub()
{
    QVERIFY(!waitForHub().isEmpty());
    QWidget *popup = m_window->findChild<QWidget *>(QStringLiteral("collectPopup"));
    QToolButton *hundred = nullptr;
    for (QToolButton *button : popup->findChildren<QToolButton *>()) {
        if (button->text() == QStringLiteral("100 Hz"))
            hundred = button;
    }
    QVERIFY(hundred);
    hundred->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_hub->config().sampleRateHz, quint16(100), kWaitMs);
    QVERIFY(m_log->contains(QStringLiteral("[采集] 采样率切换为 100 Hz")));
}

void MainWindowHubTest::unpluggedHubGoesOffline()
{
    const QString key = waitForHub();
    QVERIFY(!key.isEmpty());
    m_hub->dropLink(HubLink::Serial);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->devices()->findDevice(key)->online, kWaitMs);
    QVERIFY(!m_window->tags()->isOnline(key, QStringLiteral("CH1")));
    auto *pill = m_window->findChild<QToolButton *>(QStringLiteral("devicePill"));
    const QString shown = m_window->devices()->findDevice(key)->displayName();
    QCOMPARE(pill->text(), QStringLiteral("%1 ▾ 未连接").arg(shown));
}

QTEST_MAIN(MainWindowHubTest)
#include "tst_mainwindowhub.moc"
