// Switch-offs asked of a hub while its USB link is away, against an emulated
// hub on a pseudo-terminal that keeps its switch states while the port is
// gone: they are kept by the hub core and written when the same hub returns,
// after its read-out; a switch-on is not kept; a later switch that reaches
// the hub lets a kept one go; another hub behind the port gets none of them;
// a save that fails leaves no file that sends, at the next start, what waits
// no more, or says what such a file sends; a file whose switch-offs all
// still wait it leaves as it is, and says what a restart sends and what not.
#include "DeviceManager.h"
#include "EmulatedHubFixture.h"
#include "FirmwarePackage.h"
#include "EmulatedHubs.h"
#include "HubCore.h"
#include "KeptSwitchOffFiles.h"
#include "ModbusMaster.h"
#include "RefusingDataFolder.h"
#include "TagDatabase.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <utility>

namespace {

constexpr int kWaitMs = 15000;

const QString kCH1 = QStringLiteral("CH1");
const QString kCH2 = QStringLiteral("CH2");
const QString kCH3 = QStringLiteral("CH3");

// CH1 powered; CH3 powered with its data line on.
HubConfig benchHub(const QString &serialNumber = QStringLiteral("EMU-SHELL-01"))
{
    HubConfig config = fourChannelHub();
    config.serialNumber = serialNumber;
    config.power[2] = true;
    config.dataLine[2] = true;
    return config;
}

// The program's data folder in a folder of the test, whose saves can be
// refused: in the data folder itself, where the file stands and can be
// emptied but not removed, or, linked, in the folder that the file, a link
// in the data folder, leads to: the link can still be removed.
class RefusedSaves
{
public:
    RefusedSaves()
        : m_dataFolder(m_home.path())
    {
    }

    bool isValid() const { return m_home.isValid(); }
    QString file() const { return Persistence::dataFilePath(QLatin1String(HubCore::SwitchOffFile)); }
    bool link()
    {
        m_linked = QDir().mkpath(elsewhere())
                   && QFile::link(QDir(elsewhere()).filePath(QLatin1String(HubCore::SwitchOffFile)), file());
        return m_linked;
    }
    // False where the folder cannot be made to refuse them.
    bool refuse()
    {
        m_readOnly.emplace(m_linked ? elsewhere() : QFileInfo(file()).absolutePath());
        return m_readOnly->ok();
    }
    void allow() { m_readOnly.reset(); }

private:
    QString elsewhere() const { return m_home.filePath(QStringLiteral("elsewhere")); }

    QTemporaryDir m_home;
    DataFolderIn m_dataFolder;
    std::optional<ImmutableFlag> m_readOnly;
    bool m_linked = false;
};

} // namespace

class HubCoreKeptSwitchOffsTest : public QObject, public HubCoreFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void switchOffsAskedWhileAwayReachTheHubWhenItReturns();
    void switchOnAskedWhileAwayIsRefusedAndReplacesTheKeptSwitchOff();
    void switchOffWaitingWhenTheLinkDropsIsKept();
    void deliveryRefusedByTheHubIsReportedAndTriedAgain();
    void switchReachingTheHubAfterItsReturnLetsTheKeptOneGo();
    void anotherHubOnThePortGetsNoneOfThem();
    void waitingSwitchOffsOutliveTheProgram();
    void damagedFileIsSetAsideAndTheStartGoesOn();
    void fileThatCannotBeWrittenIsToldOncePerFailure();
    void restartAfterAFailedSaveSendsNothingStale_data();
    void restartAfterAFailedSaveSendsNothingStale();
    void fileThatCanBeNeitherSavedNorClearedSaysWhatARestartSends();
    void failedSaveKeepsAFileWhoseSwitchOffsAllWait_data();
    void failedSaveKeepsAFileWhoseSwitchOffsAllWait();
    void keptFileFollowsWhatWaitsWhileSavesFail_data();
    void keptFileFollowsWhatWaitsWhileSavesFail();
    void switchOffUnansweredWhileTheHubStaysIsSentAgain();
    void frozenHubGetsTheSwitchOffWhenItAnswersAgain();
    void switchOffTheHubNeverAnswersIsAskedAFewTimesAMinute();
    void resendAcknowledgedBehindALaterSwitchOffMissesNothing();
    void switchOffDroppedForAnUpgradeIsKept();
    void switchOnReplacingAReturningSwitchOffLetsItGo();
    void anotherHubIsToldOnceOfEverySerialNumberThatWaits();
    void manyOtherHubsSwitchOffsAreToldHubByHub();
    void hubWithoutASerialNumberIsKnownByItsChannelsAndHardware();

private:
    QString upAndRead() { return HubCoreFixture::upAndRead(kWaitMs); }
    // The same with the core's clock standing still unless the test moves
    // nowNs (monotonic nanoseconds); the master's time-outs run on the real
    // clock.
    QString upAndReadOnClock(const std::atomic<qint64> &nowNs)
    {
        m_core = new HubCore(optionsWithPort(m_port), nullptr, [&nowNs] { return nowNs.load(); });
        m_core->start();
        return upAndRead();
    }
    void takeAway(const QString &key) { QVERIFY(HubCoreFixture::takeAway(key, kWaitMs)); }
    bool bringBack(const QString &key) { return HubCoreFixture::bringBack(key, kWaitMs); }
    // Switches the channel on from a slot of the hub's next announcement, as
    // a page that reacts to the hub's return would.
    void switchOnWhenAnnounced(const QString &channel);
    QString keptLine(const QString &key, const QString &channel, int kind) const;
    QString deliveredLine(const QString &key, const QString &channel, int kind) const;
    // The switch-offs the file on disk holds, by channel.
    QStringList switchOffsInFile(const QString &file) const;
    // Past a few more of the hub's polls from request `from` on.
    bool pastAFewPolls(int from) const;
    // CH1 switched off while the hub is away, and saved in the folder's
    // file; true once it is, with the hub's key.
    bool awayWithCH1Saved(RefusedSaves &folder, bool linked, QString *key);
};

void HubCoreKeptSwitchOffsTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void HubCoreKeptSwitchOffsTest::init()
{
    QString error;
    QVERIFY2(openHub(benchHub(), &error), qPrintable(error));
}

void HubCoreKeptSwitchOffsTest::cleanup()
{
    closeCore();
}

void HubCoreKeptSwitchOffsTest::switchOnWhenAnnounced(const QString &channel)
{
    TagDatabase *tags = m_core->tags();
    connect(
        m_core->master(), &ModbusMaster::deviceIdentified, this,
        [tags, channel](const QString &id) { tags->setPower(id, channel, true); }, Qt::SingleShotConnection);
}

QString HubCoreKeptSwitchOffsTest::keptLine(const QString &key, const QString &channel, int kind) const
{
    return QStringLiteral("[Modbus] 设备未连接，关断已保留，恢复连接后补发 设备= %1 通道= %2 目标= %3")
        .arg(key, channel)
        .arg(kind);
}

QString HubCoreKeptSwitchOffsTest::deliveredLine(const QString &key, const QString &channel, int kind) const
{
    // Asked under the key and gone out on its own link.
    return QStringLiteral("[Modbus] 保留的关断已送达 设备= %1 链路= %1 通道= %2 目标= %3").arg(key, channel).arg(kind);
}

QStringList HubCoreKeptSwitchOffsTest::switchOffsInFile(const QString &file) const
{
    QStringList channels;
    for (const QJsonValue &entry : Persistence::readJsonObject(file).value(QStringLiteral("switchOffs")).toArray())
        channels << entry.toObject().value(QStringLiteral("channel")).toString();
    return channels;
}

bool HubCoreKeptSwitchOffsTest::pastAFewPolls(int from) const
{
    for (int i = 0; i < 3; ++i) {
        from = m_hub->waitForRequest(3, 0x1000, from, kWaitMs);
        if (from < 0)
            return false;
        ++from;
    }
    return true;
}

bool HubCoreKeptSwitchOffsTest::awayWithCH1Saved(RefusedSaves &folder, bool linked, QString *key)
{
    *key = upAndRead();
    if (key->isEmpty() || (linked && !folder.link()) || !HubCoreFixture::takeAway(*key, kWaitMs))
        return false;
    return m_core->tags()->setPower(*key, kCH1, false)
           && QTest::qWaitFor([&] { return switchOffsInFile(folder.file()) == QStringList{kCH1}; }, kWaitMs);
}

void HubCoreKeptSwitchOffsTest::switchOffsAskedWhileAwayReachTheHubWhenItReturns()
{
    // Regression: a switch-off asked while the hub had no link failed with
    // "no-session", was rolled back in the model and never sent again, so
    // the hub kept the channel powered once it was back.
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    TagDatabase *tags = m_core->tags();
    takeAway(key);

    QVERIFY(tags->setPower(key, kCH1, false));
    QVERIFY(tags->setDataLine(key, kCH3, false));
    QVERIFY(m_log->contains(keptLine(key, kCH1, 0)));
    QVERIFY(m_log->contains(keptLine(key, kCH3, 1)));
    // While away the model shows what the hub holds.
    QVERIFY(tags->isPowerOn(key, kCH1));
    QVERIFY(tags->channels(key).at(2).dataLine);

    // What is asked of CH3 once the hub is announced goes out behind the kept
    // switch-off of the same channel.
    switchOnWhenAnnounced(kCH3);
    QSignalSpy events(m_core->devices(), &DeviceManager::deviceEvent);
    const int from = m_hub->requestCount();
    QVERIFY(bringBack(key));

    QTRY_VERIFY_WITH_TIMEOUT(!m_hub->config().power.at(0), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!m_hub->config().dataLine.at(2), kWaitMs);
    QVERIFY(m_hub->config().power.at(2));

    const int identify = m_hub->findRequest(3, 0x0000, from);
    const int switchRead = m_hub->findRequest(1, 0x0000, from);
    const int lastWifiRead = m_hub->findRequest(3, 0x0160, from);
    const int powerOff = coilWrite(*m_hub, 0x0000, false, from);
    const int dataOff = coilWrite(*m_hub, 0x000A, false, from);
    const int ch3On = coilWrite(*m_hub, 0x0002, true, from);
    QVERIFY(identify >= 0 && switchRead > identify && lastWifiRead > switchRead);
    QVERIFY2(powerOff > lastWifiRead && dataOff > lastWifiRead,
             qPrintable(QStringLiteral("read-out ends at %1, switch-offs at %2 and %3")
                            .arg(lastWifiRead).arg(powerOff).arg(dataOff)));
    QVERIFY(ch3On > dataOff);
    QCOMPARE(coilWrites(*m_hub, 0x0000, from), 1);

    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(deliveredLine(key, kCH3, 1)), kWaitMs);
    QVERIFY(m_log->contains(deliveredLine(key, kCH1, 0)));
    QTRY_VERIFY_WITH_TIMEOUT(!eventTexts(events).isEmpty(), kWaitMs);
    QCOMPARE(eventTexts(events), QStringList{QStringLiteral("设备恢复连接：已按之前的要求关断 CH1、CH3 数据线")});
    QCOMPARE(events.first().at(0).toString(), key);
    QTRY_VERIFY_WITH_TIMEOUT(!tags->isPowerOn(key, kCH1), kWaitMs);
    QVERIFY(!tags->channels(key).at(2).dataLine);
}

void HubCoreKeptSwitchOffsTest::switchOnAskedWhileAwayIsRefusedAndReplacesTheKeptSwitchOff()
{
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    TagDatabase *tags = m_core->tags();
    takeAway(key);

    QVERIFY(tags->setPower(key, kCH1, false));
    m_log->clear();
    QSignalSpy failures(m_core->master(), &ModbusMaster::writeFailed);
    QVERIFY(tags->setPower(key, kCH2, true));
    QVERIFY(tags->setPower(key, kCH1, true));
    QCOMPARE(failures.count(), 2);
    QCOMPARE(failures.at(1).at(4).toString(), QStringLiteral("no-session"));
    QVERIFY(!m_log->contains(QStringLiteral("关断已保留")));
    QVERIFY(!tags->isPowerOn(key, kCH2)); // rolled back as before

    // The switch-on is the newest request of CH1: refused, it is not carried
    // out, and the switch-off asked before it is not sent on the return.
    QCOMPARE(tags->switchOutcome(key, kCH1, WriteKind::Power).state, SwitchState::NotCarriedOut);
    QCOMPARE(tags->switchOffWait(key, kCH1), SwitchOffWait::None);

    const int from = m_hub->requestCount();
    QVERIFY(bringBack(key));
    // Past the read-out and a few polls: nothing of CH1 or CH2 was written.
    QVERIFY(m_hub->waitForRequest(3, 0x1000, m_hub->findRequest(3, 0x1000, from) + 1, kWaitMs) >= 0);
    QCOMPARE(coilWrites(*m_hub, 0x0000, from), 0);
    QCOMPARE(coilWrites(*m_hub, 0x0001, from), 0);
}

void HubCoreKeptSwitchOffsTest::switchOffWaitingWhenTheLinkDropsIsKept()
{
    // A switch-off still queued behind another write when the port vanishes
    // never reached the hub either; the write it waited behind was a
    // switch-on and is not kept.
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    TagDatabase *tags = m_core->tags();
    // Two switch-ons the hub leaves unanswered hold the switch-off back for
    // six transmissions of half a second.
    m_hub->addFault(HubFault::noAnswer(5).at(0x0001, 0x0003));
    const int before = m_hub->requestCount();
    QVERIFY(tags->setPower(key, kCH2, true));
    QVERIFY(tags->setPower(key, QStringLiteral("CH4"), true));
    QVERIFY(m_hub->waitForRequest(5, 0x0001, before, kWaitMs) >= 0);
    QVERIFY(tags->setPower(key, kCH1, false));
    takeAway(key);
    QCOMPARE(coilWrites(*m_hub, 0x0000, before), 0);
    QVERIFY(m_log->contains(QStringLiteral("[Modbus] 写失败 设备= %1 通道= CH1 目标= 0 请求= false 原因= dropped").arg(key)));
    QVERIFY(m_log->contains(keptLine(key, kCH1, 0)));
    QVERIFY(!m_log->contains(keptLine(key, kCH2, 0)));
    QVERIFY(!m_log->contains(keptLine(key, QStringLiteral("CH4"), 0)));

    m_hub->clearFaults();
    QSignalSpy events(m_core->devices(), &DeviceManager::deviceEvent);
    const int from = m_hub->requestCount();
    QVERIFY(bringBack(key));
    QTRY_VERIFY_WITH_TIMEOUT(!m_hub->config().power.at(0), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(eventTexts(events),
                              QStringList{QStringLiteral("设备恢复连接：已按之前的要求关断 CH1")}, kWaitMs);
    QCOMPARE(coilWrites(*m_hub, 0x0001, from), 0);
    QCOMPARE(coilWrites(*m_hub, 0x0003, from), 0);
}

void HubCoreKeptSwitchOffsTest::deliveryRefusedByTheHubIsReportedAndTriedAgain()
{
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    takeAway(key);
    QVERIFY(m_core->tags()->setPower(key, kCH1, false));

    m_hub->addFault(HubFault::exception(4, 5).at(0x0000));
    QSignalSpy events(m_core->devices(), &DeviceManager::deviceEvent);
    QVERIFY(bringBack(key));
    QTRY_COMPARE_WITH_TIMEOUT(
        eventTexts(events),
        QStringList{QStringLiteral("设备恢复连接：之前要求的关断 CH1 未能送达，设备应答后自动重发")}, kWaitMs);
    QVERIFY(m_log->contains(
        QStringLiteral("[Modbus] 关断未被设备确认，稍后重发 设备= %1 通道= CH1 目标= 0 原因= exception 第 2 次")
            .arg(key)));
    QVERIFY(m_hub->config().power.at(0));
    QTRY_VERIFY_WITH_TIMEOUT(m_core->tags()->isPowerOn(key, kCH1), kWaitMs);
    QCOMPARE(m_core->tags()->switchOffWait(key, kCH1), SwitchOffWait::Confirmation);

    // Still kept, and sent again while the hub answers its polls: once the
    // hub takes it, that is said once more.
    events.clear();
    m_hub->clearFaults();
    QTRY_VERIFY_WITH_TIMEOUT(!m_hub->config().power.at(0), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(eventTexts(events), QStringList{QStringLiteral("之前未被确认的关断 CH1 已送达")},
                              kWaitMs);
    QCOMPARE(m_core->tags()->switchOffWait(key, kCH1), SwitchOffWait::None);
    QTRY_VERIFY_WITH_TIMEOUT(!m_core->tags()->isPowerOn(key, kCH1), kWaitMs);
}

void HubCoreKeptSwitchOffsTest::switchReachingTheHubAfterItsReturnLetsTheKeptOneGo()
{
    // A switch-on asked once the hub is back is the newer wish: the hub ends
    // on, the kept switch-off is let go as the switch-on is asked, and no
    // stale switch-off follows on a later return.
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    TagDatabase *tags = m_core->tags();
    takeAway(key);
    QVERIFY(tags->setPower(key, kCH1, false));

    switchOnWhenAnnounced(kCH1);
    QSignalSpy events(m_core->devices(), &DeviceManager::deviceEvent);
    const int from = m_hub->requestCount();
    QVERIFY(bringBack(key));
    QTRY_VERIFY_WITH_TIMEOUT(coilWrite(*m_hub, 0x0000, true, from) >= 0, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        m_log->contains(QStringLiteral("[Modbus] 保留的关断作废：之后要求了新的切换 设备= %1 通道= CH1 目标= 0")
                            .arg(key)),
        kWaitMs);
    QVERIFY(m_hub->config().power.at(0));

    takeAway(key);
    const int again = m_hub->requestCount();
    QVERIFY(bringBack(key));
    // Past the read-out and a few polls: nothing of CH1 was written.
    QVERIFY(m_hub->waitForRequest(3, 0x1000, m_hub->findRequest(3, 0x1000, again) + 1, kWaitMs) >= 0);
    QCOMPARE(coilWrites(*m_hub, 0x0000, again), 0);
    QVERIFY(m_hub->config().power.at(0));
    QVERIFY(eventTexts(events).filter(QStringLiteral("关断")).isEmpty());
}

void HubCoreKeptSwitchOffsTest::anotherHubOnThePortGetsNoneOfThem()
{
    // The key of a hub on USB is its port: another hub plugged in there was
    // never asked to switch anything off. The switch-off waits for its own hub.
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    takeAway(key);
    QVERIFY(m_core->tags()->setPower(key, kCH1, false));
    delete m_hub;
    m_hub = new HubEmulator(benchHub(QStringLiteral("EMU-OTHER-02")));

    QSignalSpy events(m_core->devices(), &DeviceManager::deviceEvent);
    QVERIFY(bringBack(key));
    QCOMPARE(m_core->devices()->findDevice(key)->serialNumber, QStringLiteral("EMU-OTHER-02"));
    QCOMPARE(eventTexts(events),
             QStringList{QStringLiteral("接入的不是原设备（原序列号 EMU-SHELL-01）：之前要求的关断 CH1 未发送，"
                                        "待原设备恢复连接后再发")});
    QVERIFY(m_log->contains(QStringLiteral("[Modbus] 设备身份与保留关断时不同，关断不发送 设备= %1 序列号= "
                                           "EMU-OTHER-02 原序列号= EMU-SHELL-01 共 1 路：CH1")
                                .arg(key)));
    // Its own switches are its own: a switch-on of CH1 that reaches it lets
    // nothing of the first hub go.
    QVERIFY(m_core->tags()->setPower(key, kCH1, true));
    QTRY_VERIFY_WITH_TIMEOUT(coilWrite(*m_hub, 0x0000, true, 0) >= 0, kWaitMs);
    QVERIFY(m_hub->config().power.at(0));

    takeAway(key);
    delete m_hub;
    m_hub = new HubEmulator(benchHub());
    events.clear();
    QVERIFY(bringBack(key));
    QTRY_VERIFY_WITH_TIMEOUT(!m_hub->config().power.at(0), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(eventTexts(events),
                              QStringList{QStringLiteral("设备恢复连接：已按之前的要求关断 CH1")}, kWaitMs);
}

void HubCoreKeptSwitchOffsTest::waitingSwitchOffsOutliveTheProgram()
{
    // Regression: the switch-offs kept for a hub that was away lived in
    // memory only. Closed and started again, the program had forgotten them:
    // CH3 stayed powered when the hub came back, and nothing said so.
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    takeAway(key);
    QVERIFY(m_core->tags()->setPower(key, kCH3, false));
    QCOMPARE(m_core->tags()->switchOffWait(key, kCH3), SwitchOffWait::HubReturn);
    // On disk within moments, also for a program that is killed outright.
    const QString file = Persistence::dataFilePath(QLatin1String(HubCore::SwitchOffFile));
    QTRY_VERIFY_WITH_TIMEOUT(Persistence::readJsonObject(file).value(QStringLiteral("switchOffs")).toArray().size() == 1,
                             kWaitMs);

    delete m_core;
    m_core = nullptr;
    // One line per hub, at close and at the next start.
    const auto logged = [&](const QString &what) {
        const QStringList lines = m_log->lines();
        return std::count_if(lines.cbegin(), lines.cend(), [&](const QString &line) {
            return line.startsWith(QStringLiteral("[Modbus] %1 设备= %2 序列号= EMU-SHELL-01 共 1 路：CH3 最早要求于 ")
                                       .arg(what, key));
        });
    };
    QCOMPARE(logged(QStringLiteral("程序退出时关断仍未被设备确认，下次启动后补发")), 1);
    m_log->clear();
    startCore(m_port);
    QCOMPARE(logged(QStringLiteral("上次运行留下未确认的关断，设备连接后补发")), 1);
    QCOMPARE(m_core->tags()->switchOffWait(key, kCH3), SwitchOffWait::HubReturn);

    QSignalSpy events(m_core->devices(), &DeviceManager::deviceEvent);
    QVERIFY(m_hub->config().power.at(2));
    QVERIFY(m_hub->openSerial(m_port));
    QTRY_VERIFY_WITH_TIMEOUT(!m_hub->config().power.at(2), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(eventTexts(events), QStringList{QStringLiteral("设备恢复连接：已按之前的要求关断 CH3")},
                              kWaitMs);
    QCOMPARE(m_core->tags()->switchOffWait(key, kCH3), SwitchOffWait::None);
    QTRY_VERIFY_WITH_TIMEOUT(
        Persistence::readJsonObject(file).value(QStringLiteral("switchOffs")).toArray().isEmpty(), kWaitMs);
}

void HubCoreKeptSwitchOffsTest::damagedFileIsSetAsideAndTheStartGoesOn()
{
    const QString file = Persistence::dataFilePath(QLatin1String(HubCore::SwitchOffFile));
    QFile::remove(file + QStringLiteral(".corrupt"));
    {
        QFile damaged(file);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write("{\"switchOffs\": [ {\"device\": ");
    }
    // Said where the user looks, not only in the log: what was set aside
    // never goes out, whatever the window promised of it before.
    m_core = new HubCore(optionsWithPort(m_port));
    QSignalSpy events(m_core->devices(), &DeviceManager::deviceEvent);
    m_core->start();
    QCOMPARE(eventTexts(events), QStringList{QStringLiteral("待确认关断记录无法读取，已另存为 %1：其中的关断不会补发")
                                                 .arg(QDir::toNativeSeparators(file + QStringLiteral(".corrupt")))});
    QCOMPARE(events.first().at(0).toString(), QString());
    // And for the overview's notice, for the whole run.
    SwitchOffFileState setAside;
    setAside.setAsidePath = file + QStringLiteral(".corrupt");
    QCOMPARE(m_core->switchOffFileState(), setAside);
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    QVERIFY(m_log->contains(QStringLiteral("[Modbus] 待确认关断记录无法读取，已另存为 %1 ，其中的关断不会补发")
                                .arg(QDir::toNativeSeparators(file + QStringLiteral(".corrupt")))));
    QVERIFY(QFileInfo::exists(file + QStringLiteral(".corrupt")));
    // The program works on, and keeps what is asked from now on.
    takeAway(key);
    QVERIFY(m_core->tags()->setPower(key, kCH1, false));
    QTRY_COMPARE_WITH_TIMEOUT(Persistence::readJsonObject(file).value(QStringLiteral("switchOffs")).toArray().size(), 1,
                              kWaitMs);
    QCOMPARE(m_core->switchOffFileState(), setAside);
    QFile::remove(file + QStringLiteral(".corrupt"));
}

void HubCoreKeptSwitchOffsTest::fileThatCannotBeWrittenIsToldOncePerFailure()
{
    // The window says a kept switch-off goes out once its hub is back; a
    // file that cannot be written loses it at the next start. That is told
    // once, not at every switch-off that tries to save again, and anew
    // after the file could be written in between.
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    takeAway(key);
    const QString file = Persistence::dataFilePath(QLatin1String(HubCore::SwitchOffFile));
    const auto blocked = qScopeGuard([&] { QDir(file).removeRecursively(); });
    QVERIFY(QDir().mkdir(file)); // a folder where the file goes
    const QString failed = QStringLiteral("[Modbus] 待确认关断记录写入失败：");
    const auto told = [](const QString &text) {
        return text.startsWith(QStringLiteral("待确认关断记录写入失败（"))
               && text.endsWith(QStringLiteral("）：未被设备确认的关断，程序重启后不会补发"));
    };
    QSignalSpy events(m_core->devices(), &DeviceManager::deviceEvent);
    // The overview's notice follows the same runs of failures.
    QSignalSpy states(m_core, &HubCore::switchOffFileStateChanged);
    const auto unwritable = [&states](int i) {
        const SwitchOffFileState state = states.at(i).at(0).value<SwitchOffFileState>();
        return state.unwritable && !state.writeError.isEmpty() && state.setAsidePath.isEmpty() && !state.unreadable;
    };
    QCOMPARE(m_core->switchOffFileState(), SwitchOffFileState());

    QVERIFY(m_core->tags()->setPower(key, kCH1, false));
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 1, kWaitMs);
    QVERIFY2(told(eventTexts(events).first()), qPrintable(eventTexts(events).first()));
    QCOMPARE(events.first().at(0).toString(), QString());
    QCOMPARE(states.size(), 1);
    QVERIFY(unwritable(0));
    QCOMPARE(m_core->switchOffFileState(), states.at(0).at(0).value<SwitchOffFileState>());
    const int failures = m_log->count(failed);
    QVERIFY(m_core->tags()->setPower(key, kCH3, false));
    QTRY_VERIFY_WITH_TIMEOUT(m_log->count(failed) > failures, kWaitMs);
    QCOMPARE(events.size(), 1);
    QCOMPARE(states.size(), 1);

    QVERIFY(QDir(file).removeRecursively());
    QVERIFY(m_core->tags()->setPower(key, kCH2, false));
    QTRY_COMPARE_WITH_TIMEOUT(Persistence::readJsonObject(file).value(QStringLiteral("switchOffs")).toArray().size(), 3,
                              kWaitMs);
    QCOMPARE(states.size(), 2);
    QCOMPARE(states.at(1).at(0).value<SwitchOffFileState>(), SwitchOffFileState());
    QCOMPARE(m_core->switchOffFileState(), SwitchOffFileState());
    QVERIFY(QFile::remove(file));
    QVERIFY(QDir().mkdir(file));
    QVERIFY(m_core->tags()->setPower(key, QStringLiteral("CH4"), false));
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 2, kWaitMs);
    QVERIFY(told(eventTexts(events).last()));
    QCOMPARE(states.size(), 3);
    QVERIFY(unwritable(2));
}

void HubCoreKeptSwitchOffsTest::restartAfterAFailedSaveSendsNothingStale_data()
{
    // Both folders refuse new files. The file in the data folder stands
    // there; the linked one is a link in the data folder to a file in
    // another folder, where the saves go: the link can still be removed.
    QTest::addColumn<bool>("linked");
    QTest::addColumn<bool>("delivered");  // else switched on again while the hub is away
    QTest::addColumn<QString>("cleared"); // what became of the file of the last good save
    QTest::newRow("read-only folder, switched on again") << false << false << QStringLiteral("无法删除，已清空");
    QTest::newRow("read-only folder, delivered") << false << true << QStringLiteral("无法删除，已清空");
    QTest::newRow("linked into a read-only folder, switched on again") << true << false << QStringLiteral("已删除");
    QTest::newRow("linked into a read-only folder, delivered") << true << true << QStringLiteral("已删除");
}

void HubCoreKeptSwitchOffsTest::restartAfterAFailedSaveSendsNothingStale()
{
    // Regression: a save that failed left the file of the last good save
    // where it was, and the next start loaded it. CH1's switch-off, which a
    // switch-on had taken the place of, or which the hub had confirmed, went
    // out again after the restart and switched CH1 off against the user's
    // last request. Meanwhile the overview said that switch-offs waiting
    // would not be sent after a restart, with none waiting.
    QFETCH(bool, linked);
    QFETCH(bool, delivered);
    QFETCH(QString, cleared);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const DataFolderIn dataFolder(home.path());
    const QString file = Persistence::dataFilePath(QLatin1String(HubCore::SwitchOffFile));
    const QString elsewhere = home.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    if (linked)
        QVERIFY(QFile::link(QDir(elsewhere).filePath(QLatin1String(HubCore::SwitchOffFile)), file));
    TagDatabase *tags = m_core->tags();
    takeAway(key);
    QVERIFY(tags->setPower(key, kCH1, false));
    QTRY_COMPARE_WITH_TIMEOUT(switchOffsInFile(file), QStringList{kCH1}, kWaitMs);
    QSignalSpy events(m_core->devices(), &DeviceManager::deviceEvent);
    const QString failed = QStringLiteral("[Modbus] 待确认关断记录写入失败");
    QStringList told;
    SwitchOffFileState afterTheFailure;
    {
        ImmutableFlag readOnly(linked ? elsewhere : QFileInfo(file).absolutePath());
        if (!readOnly.ok())
            QSKIP("the data folder cannot be made to refuse writes here");
        if (delivered) {
            QVERIFY(bringBack(key));
            QTRY_VERIFY_WITH_TIMEOUT(!m_hub->config().power.at(0), kWaitMs);
        } else {
            QVERIFY(tags->setPower(key, kCH1, true));
        }
        QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(failed), kWaitMs);
        QCOMPARE(tags->switchOffWait(key, kCH1), SwitchOffWait::None);
        if (delivered) {
            // Switched on at the hub itself: a switch-off sent again would show.
            m_hub->setPower(0, true);
            QTRY_VERIFY_WITH_TIMEOUT(tags->isPowerOn(key, kCH1), kWaitMs);
        }
        // Closed while the folder still refuses.
        told = eventTexts(events);
        afterTheFailure = m_core->switchOffFileState();
        delete m_core;
        m_core = nullptr;
    }
    const bool clearedAsSaid = m_log->contains(QStringLiteral("[Modbus] 旧的待确认关断记录%1").arg(cleared));
    const bool fileLeft = QFileInfo::exists(file);
    const QStringList leftInFile = switchOffsInFile(file);

    m_log->clear();
    startCore(m_port);
    QCOMPARE(m_core->tags()->switchOffWait(key, kCH1), SwitchOffWait::None);
    QVERIFY(!m_log->contains(QStringLiteral("上次运行留下未确认的关断")));
    const int from = m_hub->requestCount();
    if (!delivered)
        QVERIFY(m_hub->openSerial(m_port));
    QVERIFY(!upAndRead().isEmpty());
    QVERIFY(pastAFewPolls(from));
    QCOMPARE(coilWrite(*m_hub, 0x0000, false, from), -1);
    QVERIFY(m_hub->config().power.at(0));

    // The file went, or was emptied where it stood. Nothing waited, and
    // nothing said anything waited.
    QVERIFY(clearedAsSaid);
    QCOMPARE(fileLeft, !linked);
    QCOMPARE(leftInFile, QStringList());
    QCOMPARE(afterTheFailure, SwitchOffFileState());
    QCOMPARE(told.filter(QStringLiteral("待确认关断记录")), QStringList());
}

void HubCoreKeptSwitchOffsTest::fileThatCanBeNeitherSavedNorClearedSaysWhatARestartSends()
{
    // In a read-only folder a file that is read-only too can be neither
    // replaced nor removed nor emptied: the next start sends what it holds.
    // The notice, the device event and the close say so, naming what goes
    // out though it waits no more, and what waits but does not go out.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const DataFolderIn dataFolder(home.path());
    const QString file = Persistence::dataFilePath(QLatin1String(HubCore::SwitchOffFile));
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    TagDatabase *tags = m_core->tags();
    takeAway(key);
    QVERIFY(tags->setPower(key, kCH1, false));
    QVERIFY(tags->setPower(key, kCH3, false));
    QTRY_COMPARE_WITH_TIMEOUT(switchOffsInFile(file), (QStringList{kCH1, kCH3}), kWaitMs);
    QSignalSpy events(m_core->devices(), &DeviceManager::deviceEvent);
    QSignalSpy states(m_core, &HubCore::switchOffFileStateChanged);
    {
        ImmutableFlag readOnlyFile(file);
        ImmutableFlag readOnlyFolder(QFileInfo(file).absolutePath());
        if (!readOnlyFile.ok() || !readOnlyFolder.ok())
            QSKIP("the data folder cannot be made to refuse writes here");

        QVERIFY(tags->setPower(key, kCH1, true));
        QTRY_COMPARE_WITH_TIMEOUT(states.size(), 1, kWaitMs);
        SwitchOffFileState state = m_core->switchOffFileState();
        QVERIFY(state.unwritable);
        QVERIFY(state.fileKept);
        QCOMPARE(state.stale, 1);
        QCOMPARE(state.staleNamed, (QList<SwitchOffFileState::Named>{{key, 0, WriteKind::Power}}));
        QVERIFY(!state.lostToo);
        const QString prefix = QStringLiteral("待确认关断记录写入失败（%1），旧记录也无法删除或清空：").arg(state.writeError);
        QCOMPARE(eventTexts(events),
                 QStringList{prefix + QStringLiteral("程序重启后会补发其中已作废或已送达的关断 CH1（%1）").arg(key)});
        QVERIFY(m_log->contains(QStringLiteral("[Modbus] 程序重启后仍会补发记录中已作废或已送达的关断 设备= %1 "
                                               "序列号= EMU-SHELL-01 共 1 路：CH1")
                                    .arg(key)));

        // A switch-off asked now is not in it either; the event was told.
        QVERIFY(tags->setPower(key, kCH2, false));
        QTRY_COMPARE_WITH_TIMEOUT(states.size(), 2, kWaitMs);
        state = m_core->switchOffFileState();
        QCOMPARE(state.stale, 1);
        QVERIFY(state.lostToo);
        QVERIFY(state.saveFailureText().endsWith(
            QStringLiteral("CH1（%1）；此后要求、未被设备确认的关断不在其中，程序重启后不会补发").arg(key)));
        QCOMPARE(events.size(), 1);

        delete m_core;
        m_core = nullptr;
    }
    const QString hub = QStringLiteral("设备= %1 序列号= EMU-SHELL-01 共 1 路：").arg(key);
    QVERIFY(m_log->contains(QStringLiteral("[Modbus] 程序退出时关断仍未被设备确认，下次启动后补发 %1CH3").arg(hub)));
    QVERIFY(m_log->contains(
        QStringLiteral("[Modbus] 程序退出时关断仍未被设备确认，记录无法保存，下次启动不会补发 %1CH2").arg(hub)));
    QVERIFY(m_log->contains(
        QStringLiteral("[Modbus] 程序退出时记录无法更新，下次启动仍会补发其中已作废或已送达的关断 %1CH1").arg(hub)));

    // As told: CH1 and CH3 go out after the restart, CH2 does not.
    startCore(m_port);
    QCOMPARE(m_core->tags()->switchOffWait(key, kCH1), SwitchOffWait::HubReturn);
    QCOMPARE(m_core->tags()->switchOffWait(key, kCH2), SwitchOffWait::None);
    QCOMPARE(m_core->tags()->switchOffWait(key, kCH3), SwitchOffWait::HubReturn);
}

void HubCoreKeptSwitchOffsTest::failedSaveKeepsAFileWhoseSwitchOffsAllWait_data()
{
    QTest::addColumn<bool>("linked");
    QTest::newRow("read-only folder") << false;
    QTest::newRow("linked into a read-only folder") << true;
}

void HubCoreKeptSwitchOffsTest::failedSaveKeepsAFileWhoseSwitchOffsAllWait()
{
    // Regression: the file held CH1's switch-off, still waiting; the folder
    // turned read-only and CH3 was switched off. The save failed and the
    // file was emptied, or removed where it was a link: after a restart
    // neither CH1 nor CH3 went out, though nothing in the file was out of
    // date. It stays as it is now, and the notice, the device event and the
    // close say that a restart sends CH1 and not CH3.
    QFETCH(bool, linked);
    RefusedSaves folder;
    QVERIFY(folder.isValid());
    const QString file = folder.file();
    QString key;
    QVERIFY(awayWithCH1Saved(folder, linked, &key));
    QSignalSpy events(m_core->devices(), &DeviceManager::deviceEvent);
    if (!folder.refuse())
        QSKIP("the data folder cannot be made to refuse writes here");
    QVERIFY(m_core->tags()->setPower(key, kCH3, false));
    QTRY_VERIFY_WITH_TIMEOUT(m_core->switchOffFileState().unwritable, kWaitMs);

    SwitchOffFileState kept;
    kept.unwritable = true;
    kept.writeError = m_core->switchOffFileState().writeError;
    kept.fileKept = true;
    kept.keptWaiting = true;
    kept.lostToo = true;
    kept.sent = 1;
    kept.sentNamed = {{key, 0, WriteKind::Power}};
    kept.notSent = 1;
    kept.notSentNamed = {{key, 2, WriteKind::Power}};
    QCOMPARE(m_core->switchOffFileState(), kept);
    const QString told = QStringLiteral("待确认关断记录写入失败（%1），旧记录中的关断都仍待确认，已原样保留："
                                        "程序重启后会补发其中的关断 CH1（%2）；"
                                        "此后要求的关断 CH3（%2） 不在其中，程序重启后不会补发")
                             .arg(kept.writeError, key);
    QCOMPARE(eventTexts(events), QStringList{told});
    QCOMPARE(kept.saveFailureText(), told);
    QCOMPARE(switchOffsInFile(file), QStringList{kCH1});

    // Closed while the folder still refuses: the close's own save fails too.
    delete m_core;
    m_core = nullptr;
    folder.allow();
    const QString hub = QStringLiteral("设备= %1 序列号= EMU-SHELL-01 共 1 路：").arg(key);
    QVERIFY(m_log->contains(QStringLiteral("[Modbus] 程序退出时关断仍未被设备确认，下次启动后补发 %1CH1").arg(hub)));
    QVERIFY(m_log->contains(
        QStringLiteral("[Modbus] 程序退出时关断仍未被设备确认，记录无法保存，下次启动不会补发 %1CH3").arg(hub)));
    // Neither cleared nor said to be beyond clearing.
    QVERIFY(!m_log->contains(QStringLiteral("[Modbus] 旧的待确认关断记录已删除")));
    QVERIFY(!m_log->contains(QStringLiteral("[Modbus] 旧的待确认关断记录无法删除")));
    QVERIFY(!m_log->contains(QStringLiteral("已作废或已送达")));
    QCOMPARE(switchOffsInFile(file), QStringList{kCH1});

    // As told: CH1 goes out after the restart, CH3 does not.
    startCore(m_port);
    QCOMPARE(m_core->tags()->switchOffWait(key, kCH1), SwitchOffWait::HubReturn);
    QCOMPARE(m_core->tags()->switchOffWait(key, kCH3), SwitchOffWait::None);
    const int from = m_hub->requestCount();
    QVERIFY(m_hub->openSerial(m_port));
    QTRY_VERIFY_WITH_TIMEOUT(!m_hub->config().power.at(0), kWaitMs);
    QVERIFY(pastAFewPolls(from));
    QCOMPARE(coilWrite(*m_hub, 0x0002, false, from), -1);
    QVERIFY(m_hub->config().power.at(2));
    delete m_core; // while the test's data folder is there
    m_core = nullptr;
}

void HubCoreKeptSwitchOffsTest::keptFileFollowsWhatWaitsWhileSavesFail_data()
{
    // In a read-only folder, CH1's switch-off is in the file kept by a failed
    // save, CH3's is not; then one of them is switched on again while saves
    // still fail.
    QTest::addColumn<QString>("switchedOn");
    QTest::addColumn<QStringList>("inFile"); // what the file holds then
    QTest::addColumn<bool>("stillTold");     // the failed save is still told
    QTest::newRow("the one asked since: the file holds what waits") << kCH3 << QStringList{kCH1} << false;
    QTest::newRow("the one in the file: emptied") << kCH1 << QStringList() << true;
}

void HubCoreKeptSwitchOffsTest::keptFileFollowsWhatWaitsWhileSavesFail()
{
    // A file is kept only while all it holds still waits: once CH1's
    // switch-off in it is replaced, a restart would send it against the
    // later request, and the next save that fails clears the file. Once
    // what waits is what the file holds, the failure is no longer told.
    QFETCH(QString, switchedOn);
    QFETCH(QStringList, inFile);
    QFETCH(bool, stillTold);
    RefusedSaves folder;
    QVERIFY(folder.isValid());
    const QString file = folder.file();
    QString key;
    QVERIFY(awayWithCH1Saved(folder, false, &key));
    if (!folder.refuse())
        QSKIP("the data folder cannot be made to refuse writes here");
    TagDatabase *tags = m_core->tags();
    QVERIFY(tags->setPower(key, kCH3, false));
    QTRY_VERIFY_WITH_TIMEOUT(m_core->switchOffFileState().unwritable, kWaitMs);
    QCOMPARE(switchOffsInFile(file), QStringList{kCH1});
    SwitchOffFileState told;
    told.unwritable = true;
    told.writeError = m_core->switchOffFileState().writeError;

    QSignalSpy states(m_core, &HubCore::switchOffFileStateChanged);
    QVERIFY(tags->setPower(key, switchedOn, true)); // refused while the hub is away, and the newest request
    QTRY_COMPARE_WITH_TIMEOUT(states.size(), 1, kWaitMs);
    QCOMPARE(m_core->switchOffFileState(), stillTold ? told : SwitchOffFileState());
    QVERIFY(QFileInfo::exists(file));
    QCOMPARE(switchOffsInFile(file), inFile);
    delete m_core;
    m_core = nullptr;
    QCOMPARE(switchOffsInFile(file), inFile);
    folder.allow();

    startCore(m_port);
    QCOMPARE(m_core->tags()->switchOffWait(key, kCH1),
             inFile.isEmpty() ? SwitchOffWait::None : SwitchOffWait::HubReturn);
    QCOMPARE(m_core->tags()->switchOffWait(key, kCH3), SwitchOffWait::None);
    delete m_core; // while the test's data folder is there
    m_core = nullptr;
}

void HubCoreKeptSwitchOffsTest::switchOffUnansweredWhileTheHubStaysIsSentAgain()
{
    // Regression: a switch-off the hub left unanswered while its link stayed
    // was reported and forgotten; the channel stayed powered for good.
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    TagDatabase *tags = m_core->tags();
    QSignalSpy events(m_core->devices(), &DeviceManager::deviceEvent);
    m_hub->addFault(HubFault::noAnswer(5).at(0x0000).limit(3)); // the first attempt's three transmissions
    const int from = m_hub->requestCount();
    QVERIFY(tags->setPower(key, kCH1, false));
    QCOMPARE(tags->switchOffWait(key, kCH1), SwitchOffWait::Confirmation);

    QTRY_COMPARE_WITH_TIMEOUT(
        eventTexts(events), QStringList{QStringLiteral("关断 CH1 未被设备确认，设备应答后自动重发")}, kWaitMs);
    QVERIFY(m_log->contains(
        QStringLiteral("[Modbus] 关断未被设备确认，稍后重发 设备= %1 通道= CH1 目标= 0 原因= timeout 第 1 次").arg(key)));
    // Not passed for done meanwhile: the model shows what the hub holds.
    QCOMPARE(tags->switchOffWait(key, kCH1), SwitchOffWait::Confirmation);
    QTRY_VERIFY_WITH_TIMEOUT(tags->isPowerOn(key, kCH1), kWaitMs);
    QVERIFY(m_hub->config().power.at(0));

    QTRY_VERIFY_WITH_TIMEOUT(!m_hub->config().power.at(0), kWaitMs);
    QCOMPARE(coilWrites(*m_hub, 0x0000, from), 4);
    QTRY_COMPARE_WITH_TIMEOUT(eventTexts(events).last(), QStringLiteral("之前未被确认的关断 CH1 已送达"), kWaitMs);
    QCOMPARE(events.size(), 2);
    QCOMPARE(tags->switchOffWait(key, kCH1), SwitchOffWait::None);
    QTRY_VERIFY_WITH_TIMEOUT(!tags->isPowerOn(key, kCH1), kWaitMs);
}

void HubCoreKeptSwitchOffsTest::frozenHubGetsTheSwitchOffWhenItAnswersAgain()
{
    // A hub frozen with its port open takes nothing; the switch-off asked
    // meanwhile goes out as soon as it answers its polls again.
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    TagDatabase *tags = m_core->tags();
    m_hub->setSilent(true);
    QTRY_VERIFY_WITH_TIMEOUT(tags->measurementsStale(key), kWaitMs);
    QVERIFY(tags->setPower(key, kCH1, false));
    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("[Modbus] 写失败 设备= %1 通道= CH1 目标= 0 请求= false 原因= timeout").arg(key)),
                             kWaitMs);
    QCOMPARE(tags->switchOffWait(key, kCH1), SwitchOffWait::Confirmation);
    // No attempt goes to a hub that does not answer its polls.
    const int silentWrites = coilWrites(*m_hub, 0x0000, 0);
    QTest::qWait(1500);
    QCOMPARE(coilWrites(*m_hub, 0x0000, 0), silentWrites);

    m_hub->setSilent(false);
    QTRY_VERIFY_WITH_TIMEOUT(!m_hub->config().power.at(0), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(tags->switchOffWait(key, kCH1), SwitchOffWait::None, kWaitMs);
}

void HubCoreKeptSwitchOffsTest::switchOffTheHubNeverAnswersIsAskedAFewTimesAMinute()
{
    // A hub that answers its polls but never one switch-off: the attempts
    // come after 1, 2, 4 ... up to 30 s, two a minute from then on, not in a
    // flood. The core's clock stands still unless the test moves it, so each
    // pause is measured exactly from the failure of the attempt before it.
    std::atomic<qint64> nowNs{1'000'000'000};
    const QString key = upAndReadOnClock(nowNs);
    QVERIFY(!key.isEmpty());
    m_hub->addFault(HubFault::noAnswer(5).at(0x0000));
    QVERIFY(m_core->tags()->setPower(key, kCH1, false));

    // Every transmission counts: an attempt that came early would show by
    // its first one.
    const auto transmissions = [&] { return coilWrites(*m_hub, 0x0000, 0); };
    // An attempt is three transmissions half a second apart, then its failure.
    const auto attemptOver = [&] {
        return QTest::qWaitFor([&] { return !m_core->master()->hasPendingSwitch(key, 0, WriteKind::Power); },
                               kWaitMs);
    };
    QVERIFY(attemptOver());
    QCOMPARE(transmissions(), 3);
    for (const qint64 pauseMs : {1000, 2000, 4000, 8000, 16000, 30000, 30000}) {
        const int before = transmissions();
        nowNs += (pauseMs - 1) * 1'000'000;
        QTest::qWait(3 * HubCore::SwitchOffCheckIntervalMs);
        QCOMPARE(transmissions(), before);
        nowNs += 1'000'000;
        QTRY_VERIFY_WITH_TIMEOUT(transmissions() > before, kWaitMs);
        QVERIFY(attemptOver());
        QCOMPARE(transmissions(), before + 3);
    }
    QCOMPARE(m_core->tags()->switchOffWait(key, kCH1), SwitchOffWait::Confirmation);
}

void HubCoreKeptSwitchOffsTest::resendAcknowledgedBehindALaterSwitchOffMissesNothing()
{
    // A switch-off the hub refused is sent again; while that resend is on
    // its way the switch-off is asked once more and waits behind it. The
    // resend's acknowledgement settles nothing then, and is no miss.
    // Regression: it counted as one, so the hub's refusal of the switch-off
    // asked again was its third miss, and the next resend came after twice
    // the pause. The core's clock stands still unless the test moves it.
    std::atomic<qint64> nowNs{1'000'000'000};
    const QString key = upAndReadOnClock(nowNs);
    QVERIFY(!key.isEmpty());
    TagDatabase *tags = m_core->tags();
    const auto missed = [&](int times) {
        return m_log->contains(QStringLiteral("[Modbus] 关断未被设备确认，稍后重发 设备= %1 通道= CH1 目标= 0 "
                                              "原因= exception 第 %2 次")
                                   .arg(key)
                                   .arg(times));
    };
    const auto transmissions = [&] { return coilWrites(*m_hub, 0x0000, 0); };
    m_hub->addFault(HubFault::exception(4, 5).at(0x0000).limit(1));
    QVERIFY(tags->setPower(key, kCH1, false));
    QTRY_VERIFY_WITH_TIMEOUT(missed(1), kWaitMs);

    // The resend is carried out and its answer held back. As the hub takes
    // it in, the hub's own key switches CH1 back on and the switch-off is
    // asked again; only then does the answer go. The hub refuses the
    // switch-off asked again.
    m_hub->addFault(HubFault::held(5).at(0x0000).limit(1));
    QObject context;
    bool askedAgain = false;
    connect(m_hub, &HubEmulator::requestReceived, &context, [&](const HubRequest &request) {
        if (!request.is(5, 0x0000) || std::exchange(askedAgain, true))
            return;
        m_hub->setPower(0, true);
        m_hub->addFault(HubFault::exception(4, 5).at(0x0000).limit(1));
        tags->setPower(key, kCH1, false);
        m_hub->releaseLateReplies();
    });
    const int before = transmissions();
    nowNs += SwitchOffOutbox::FirstRetryPauseMs * 1'000'000;
    QTRY_VERIFY_WITH_TIMEOUT(missed(2), kWaitMs);
    QVERIFY(askedAgain);
    QCOMPARE(transmissions(), before + 2);
    QVERIFY(!missed(3));

    // The next resend comes after the pause of a second miss, no sooner.
    const int after = transmissions();
    nowNs += (SwitchOffOutbox::retryPauseMs(2) - 1) * 1'000'000;
    QTest::qWait(3 * HubCore::SwitchOffCheckIntervalMs);
    QCOMPARE(transmissions(), after);
    nowNs += 1'000'000;
    QTRY_VERIFY_WITH_TIMEOUT(transmissions() > after, kWaitMs);
    QVERIFY(m_log->contains(
        QStringLiteral("[Modbus] 重发未确认的关断 设备= %1 通道= CH1 目标= 0 已失败 2 次").arg(key)));
    QTRY_VERIFY_WITH_TIMEOUT(!m_hub->config().power.at(0), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(tags->switchOffWait(key, kCH1), SwitchOffWait::None, kWaitMs);
}

void HubCoreKeptSwitchOffsTest::switchOffDroppedForAnUpgradeIsKept()
{
    // Regression: the start of a firmware upgrade dropped the writes that
    // waited, a switch-off among them, and nobody kept it, while the hub's
    // link stayed.
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    const int from = m_hub->requestCount();
    QVERIFY(switchOffQueuedBehindASlowSwitch(key, kWaitMs));
    FirmwarePackage package;
    package.image = QByteArray(24000, '\x5A');
    // A hundred chunks, each answered a quarter second late: the upgrade
    // outlasts the test.
    m_hub->addFault(HubFault::late(250, 16).at(0x0300));
    package.imageLength = quint32(package.image.size());
    package.version = QStringLiteral("9.9.9");
    m_core->master()->startFirmwareUpgrade(key, package);
    QVERIFY(m_log->contains(
        QStringLiteral("[Modbus] 关断未被设备确认，稍后重发 设备= %1 通道= CH1 目标= 0 原因= dropped 第 1 次").arg(key)));
    QCOMPARE(m_core->tags()->switchOffWait(key, kCH1), SwitchOffWait::Confirmation);
    QCOMPARE(coilWrite(*m_hub, 0x0000, false, from), -1);

    // Not to a hub busy with its upgrade; once that is over, it goes out.
    QTest::qWait(1500);
    QCOMPARE(coilWrite(*m_hub, 0x0000, false, from), -1);
    m_core->master()->cancelFirmwareUpgrade(key);
    QTRY_VERIFY_WITH_TIMEOUT(!m_hub->config().power.at(0), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_core->tags()->switchOffWait(key, kCH1), SwitchOffWait::None, kWaitMs);
}

void HubCoreKeptSwitchOffsTest::switchOnReplacingAReturningSwitchOffLetsItGo()
{
    // A switch-on of CH1 asked as the hub returns is the newest request: the
    // kept switch-off leaves the outbox as it is asked, and the switch-on
    // failing does not bring it back. CH3's kept switch-off is delivered as
    // before.
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    takeAway(key);
    QVERIFY(m_core->tags()->setPower(key, kCH1, false));
    QVERIFY(m_core->tags()->setPower(key, kCH3, false));
    m_hub->addFault(HubFault::exception(4, 5).at(0x0000).limit(1)); // the switch-on is refused
    switchOnWhenAnnounced(kCH1);
    QSignalSpy events(m_core->devices(), &DeviceManager::deviceEvent);
    const int from = m_hub->requestCount();
    QVERIFY(bringBack(key));

    QTRY_VERIFY_WITH_TIMEOUT(!m_hub->config().power.at(2), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(eventTexts(events), QStringList{QStringLiteral("设备恢复连接：已按之前的要求关断 CH3")},
                              kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_core->tags()->switchOutcome(key, kCH1, WriteKind::Power).state,
                              SwitchState::NotCarriedOut, kWaitMs);
    QVERIFY(m_core->tags()->switchOutcome(key, kCH1, WriteKind::Power).on);
    // Past a few more polls: the old switch-off never went out.
    const int later = m_hub->requestCount();
    QVERIFY(m_hub->waitForRequest(3, 0x1000, m_hub->findRequest(3, 0x1000, later) + 1, kWaitMs) >= 0);
    QCOMPARE(coilWrite(*m_hub, 0x0000, false, from), -1);
    QCOMPARE(m_core->tags()->switchOffWait(key, kCH1), SwitchOffWait::None);
}

void HubCoreKeptSwitchOffsTest::anotherHubIsToldOnceOfEverySerialNumberThatWaits()
{
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    TagDatabase *tags = m_core->tags();
    takeAway(key);
    QVERIFY(tags->setPower(key, kCH1, false)); // for EMU-SHELL-01

    // A second hub comes and goes; a switch-off is kept for it too.
    delete m_hub;
    m_hub = new HubEmulator(benchHub(QStringLiteral("EMU-OTHER-02")));
    QVERIFY(bringBack(key));
    takeAway(key);
    QVERIFY(tags->setPower(key, kCH3, false)); // for EMU-OTHER-02

    // A third one hears of both, once per connection: its polls and read-out
    // repeat nothing.
    delete m_hub;
    m_hub = new HubEmulator(benchHub(QStringLiteral("EMU-THIRD-03")));
    QSignalSpy events(m_core->devices(), &DeviceManager::deviceEvent);
    const QString told = QStringLiteral("接入的不是原设备（原序列号 EMU-OTHER-02、EMU-SHELL-01）：之前要求的关断 "
                                        "CH3（EMU-OTHER-02）；CH1（EMU-SHELL-01） 未发送，待原设备恢复连接后再发");
    QVERIFY(bringBack(key));
    QTRY_COMPARE_WITH_TIMEOUT(eventTexts(events), QStringList{told}, kWaitMs);
    QVERIFY(m_hub->waitForRequest(3, 0x1000, m_hub->requestCount(), kWaitMs) >= 0);
    QCOMPARE(eventTexts(events), QStringList{told});
    QVERIFY(m_hub->config().power.at(0) && m_hub->config().power.at(2));
    takeAway(key);
    QVERIFY(bringBack(key));
    QTRY_COMPARE_WITH_TIMEOUT(eventTexts(events), (QStringList{told, told}), kWaitMs);
}

void HubCoreKeptSwitchOffsTest::manyOtherHubsSwitchOffsAreToldHubByHub()
{
    // Regression: a hub identified on a port that holds the switch-offs of
    // many other hubs got one warning per switch-off (a hundred thousand
    // lines rotated the log twice, losing the start's summary). As at the
    // start and the close: one line per hub for twenty hubs, one for the
    // rest; the device event names as many.
    constexpr int kEntries = 100000; // 12,500 hubs, eight switch-offs each
    QJsonArray list = onePortSwitchOffs(kEntries);
    for (QJsonValueRef entry : list) {
        QJsonObject e = entry.toObject();
        e.insert(QStringLiteral("device"), m_port);
        entry = e;
    }
    QFile file(Persistence::dataFilePath(QLatin1String(HubCore::SwitchOffFile)));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(switchOffFileOf(list)).toJson(QJsonDocument::Compact));
    file.close();

    startCore(m_port);
    QSignalSpy events(m_core->devices(), &DeviceManager::deviceEvent);
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    const QString line = QStringLiteral("[Modbus] 设备身份与保留关断时不同，关断不发送 设备= %1 序列号= EMU-SHELL-01 ").arg(key);
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(line), 21, kWaitMs);
    QVERIFY(m_log->contains(line + QStringLiteral("原序列号= ONE-0 共 8 路：CH1、CH2、CH3、CH4、CH1 数据线、CH2 数据线、"
                                                  "CH3 数据线、CH4 数据线")));
    QVERIFY(m_log->contains(line + QStringLiteral("另有 %1 台设备共 %2 路").arg(kEntries / 8 - 20).arg(kEntries - 160)));
    const QStringList told = eventTexts(events).filter(QStringLiteral("接入的不是原设备"));
    QCOMPARE(told.size(), 1);
    QCOMPARE(told.first().count(QStringLiteral("ONE-")), 2 * 20);
    QVERIFY(told.first().contains(QStringLiteral("另有 %1 台设备共 %2 路").arg(kEntries / 8 - 20).arg(kEntries - 160)));
    // None of them went out to this hub.
    QVERIFY(m_hub->config().power.at(0));
}

void HubCoreKeptSwitchOffsTest::hubWithoutASerialNumberIsKnownByItsChannelsAndHardware()
{
    // A hub without a serial number is the same hub when it comes back
    // without one, with as many channels and the same hardware version.
    delete m_hub;
    m_hub = new HubEmulator(benchHub(QString()));
    QVERIFY(m_hub->openSerial(m_port));
    const QString key = upAndRead();
    QVERIFY(!key.isEmpty());
    takeAway(key);
    QVERIFY(m_core->tags()->setPower(key, kCH1, false));

    // Another one, of eight channels, gets nothing.
    HubConfig eight = benchHub(QString());
    eight.channelCount = 8;
    delete m_hub;
    m_hub = new HubEmulator(eight);
    QSignalSpy events(m_core->devices(), &DeviceManager::deviceEvent);
    QVERIFY(bringBack(key));
    QTRY_COMPARE_WITH_TIMEOUT(eventTexts(events),
                              QStringList{QStringLiteral("接入的不是原设备（原序列号 无）：之前要求的关断 CH1 未发送，"
                                                         "待原设备恢复连接后再发")},
                              kWaitMs);
    QVERIFY(m_hub->config().power.at(0));

    // The first one does.
    takeAway(key);
    delete m_hub;
    m_hub = new HubEmulator(benchHub(QString()));
    events.clear();
    QVERIFY(bringBack(key));
    QTRY_VERIFY_WITH_TIMEOUT(!m_hub->config().power.at(0), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(eventTexts(events), QStringList{QStringLiteral("设备恢复连接：已按之前的要求关断 CH1")},
                              kWaitMs);
}

QTEST_GUILESS_MAIN(HubCoreKeptSwitchOffsTest)
#include "tst_hubcorekeptswitchoffs.moc"
