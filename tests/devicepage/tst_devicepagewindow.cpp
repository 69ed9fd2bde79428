// The device page in the whole window against emulated hubs: edits on the
// wire and read back, Wi-Fi over USB (confirmed also when the hub froze and
// thawed, its password kept by a plain save after a lost read-back) and not
// over the network, firmware upgrade, factory reset, the connection hint, and
// a second hub arriving while the user types.

#include "DevicePageRig.h"
#include "ElidedLabel.h"
#include "EmulatedHubFixture.h"
#include "FirmwareFile.h"
#include "HubCore.h"
#include "HubRegisterMap.h"
#include "MainWindow.h"
#include "ModbusMaster.h"
#include "ProgramStartupChoices.h"
#include "RegisterText.h"
#include "ShellTestSupport.h"
#include "SwitchToggle.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

using namespace HubRegisterMap;

namespace {

constexpr int kWaitMs = 20000;

HubConfig benchHub()
{
    HubConfig config;
    config.channelCount = 4;
    config.serialNumber = QStringLiteral("EMU-DEV-01");
    config.name = QStringLiteral("Bench");
    config.address = QStringLiteral("0x01");
    config.wifiSsid = QStringLiteral("Lab");
    config.wifiPassword = QStringLiteral("labpass");
    config.hardwareVersion = QStringLiteral("HW1.0");
    config.firmwareVersion = QStringLiteral("1.0.0");
    config.restartMs = 300;
    return config;
}

QList<QList<quint16>> writesAt(const HubEmulator &hub, quint8 function, quint16 address)
{
    QList<QList<quint16>> out;
    for (const HubRequest &request : hub.requests()) {
        if (request.is(function, address))
            out.append(request.values);
    }
    return out;
}

} // namespace

class DevicePageWindowTest : public QObject, public EmulatedHubFixture
{
    Q_OBJECT

public:
    static void initMain() { makeProgramStartupChoices(); }

private slots:
    void initTestCase();
    void cleanup();

    void connectionHintWhileNoHubIsKnown();
    void renameAndReaddressReachTheHub();
    void addressFormsOnTheWire();
    void policyToggleGivesOneSettingsWrite();
    void editsBeforeTheHubsSettingsAreReadReachNothing_data();
    void editsBeforeTheHubsSettingsAreReadReachNothing();
    void defaultToggledWhileTheHubDropsOut();
    void wifiOverUsb();
    void wifiSaveToAFrozenHubIsConfirmedOnceItThaws();
    void plainWifiSaveAfterALostReadBackKeepsTheHubsPassword();
    void wifiSaveBeforeTheReadBackKeepsTheHubsSsid_data();
    void wifiSaveBeforeTheReadBackKeepsTheHubsSsid();
    void wifiRefusedOnANetworkLink();
    void firmwareUpgradeFromAPackageFile();
    void firmwarePackageForOtherHardwareIsRefused();
    void firmwareUpgradeCancelledMidTransfer();
    void factoryResetAsksFirst();
    void secondHubWhileTyping();
    void settingsTheHubDidNotTake_data();
    void settingsTheHubDidNotTake();
    void unansweredSettingsShowWhatTheHubHolds_data();
    void unansweredSettingsShowWhatTheHubHolds();
    void hubThatStopsAnsweringIsShownSo();

private:
    // A window on the emulated hub's pseudo-terminal, showing the device page.
    QString start(const HubConfig &config = benchHub());
    DevicePage *page() const { return m_window->findChild<DevicePage *>(); }
    template<typename T>
    T *find(const char *name) const
    {
        return widget<T>(page(), name);
    }

    MainWindow *m_window = nullptr;
    AnsweringDialogs m_dialogs;
};

void DevicePageWindowTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    isolateSettings(m_dir);
}

void DevicePageWindowTest::cleanup()
{
    delete m_window;
    m_window = nullptr;
    closeHub();
    m_dialogs = AnsweringDialogs();
}

QString DevicePageWindowTest::start(const HubConfig &config)
{
    if (!openHub(config))
        return QString();
    m_window = new MainWindow(optionsWithPort(m_port));
    m_window->show();
    m_window->goToPage(QStringLiteral("devices"));
    page()->setDialogs(&m_dialogs);
    // Identified, and the hub's own settings read.
    const bool shown =
        QTest::qWaitFor([&] { return find<QLineEdit>("nameField")->text() == config.name; }, kWaitMs);
    return shown && m_window->devices()->findDevice(m_port) ? m_port : QString();
}

void DevicePageWindowTest::connectionHintWhileNoHubIsKnown()
{
    m_log = new MessageLog;
    m_window = new MainWindow(optionsWithPort(noSerialPort(m_dir)));
    auto *hint = widget<QLabel>(page(), "hintLabel");
    QVERIFY(widget<QFrame>(page(), "deviceEmpty")->isVisibleTo(page()));
    QVERIFY(!m_window->connectionHintText().isEmpty());
    QCOMPARE(hint->text(), m_window->connectionHintText());
    QVERIFY(hint->isVisibleTo(page()));
    // Every later hint of the hub side reaches the page.
    QTRY_VERIFY_WITH_TIMEOUT(m_window->connectionHintText().startsWith(QStringLiteral("串口打不开：")),
                             kWaitMs);
    QCOMPARE(hint->text(), m_window->connectionHintText());
}

void DevicePageWindowTest::renameAndReaddressReachTheHub()
{
    const QString key = start();
    QVERIFY(!key.isEmpty());
    QCOMPARE(find<QLineEdit>("addressField")->text(), QStringLiteral("0x01"));
    QCOMPARE(find<QLabel>("serialNumber")->text(), QStringLiteral("EMU-DEV-01"));

    typeAndConfirm(find<QLineEdit>("nameField"), QStringLiteral("Rack 7"));
    QVERIFY(m_hub->waitUntil([&] { return m_hub->config().name == QLatin1String("Rack 7"); }, kWaitMs));
    typeAndConfirm(find<QLineEdit>("addressField"), QStringLiteral("0x1F"));
    QVERIFY(m_hub->waitUntil([&] { return m_hub->config().address == QLatin1String("0x1F"); }, kWaitMs));
    QCOMPARE(m_hub->config().name, QStringLiteral("Rack 7"));
    QCOMPARE(find<QLabel>("chipName")->text(), QStringLiteral("Rack 7"));

    // The hub restarts its link: what it holds is read back and shown.
    QSignalSpy settings(m_window->hub()->master(), &ModbusMaster::settingsRead);
    m_hub->dropLink(HubLink::Serial, 300);
    QTRY_VERIFY_WITH_TIMEOUT(!settings.isEmpty(), kWaitMs);
    QCOMPARE(settings.first().at(1).toString(), QStringLiteral("Rack 7"));
    QCOMPARE(settings.first().at(2).toString(), QStringLiteral("0x1F"));
    QTRY_VERIFY_WITH_TIMEOUT(find<QLineEdit>("nameField")->isEnabled(), kWaitMs);
    QCOMPARE(find<QLineEdit>("nameField")->text(), QStringLiteral("Rack 7"));
    QCOMPARE(find<QLineEdit>("addressField")->text(), QStringLiteral("0x1F"));
}

void DevicePageWindowTest::addressFormsOnTheWire()
{
    const QString key = start();
    QVERIFY(!key.isEmpty());
    QSignalSpy config(m_window->devices(), &DeviceManager::deviceConfigChanged);
    auto *address = find<QLineEdit>("addressField");
    const struct
    {
        const char *typed;
        const char *stored; // null: refused
    } forms[] = {{"0x1F", "0x1F"}, {"0X2F", nullptr}, {"0xff", "0xff"}, {"0x100", nullptr},
                 {" 31 ", "31"},   {"256", nullptr},  {"007", "007"},   {"1F", nullptr},
                 {"255", "255"},   {"-1", nullptr},   {"0", "0"},       {"", nullptr}};
    QString held = QStringLiteral("0x01");
    for (const auto &form : forms) {
        const QString typed = QString::fromLatin1(form.typed);
        const int writes = config.count();
        typeAndConfirm(address, typed);
        if (!form.stored) {
            QVERIFY2(config.count() == writes, form.typed);
            QCOMPARE(address->text(), held);
            QCOMPARE(find<QLabel>("fieldError")->text(),
                     QStringLiteral("地址未保存：仅支持 0x00–0xFF 或 0–255。请改正后重试。"));
            continue;
        }
        held = QString::fromLatin1(form.stored);
        QVERIFY2(config.count() == writes + 1, form.typed);
        QVERIFY2(m_hub->waitUntil([&] { return m_hub->config().address == held; }, kWaitMs),
                 form.typed);
    }
    // Only the accepted forms went on the wire.
    QCOMPARE(writesAt(*m_hub, 16, Names).size(), 6);
}

void DevicePageWindowTest::policyToggleGivesOneSettingsWrite()
{
    const QString key = start();
    QVERIFY(!key.isEmpty());
    m_hub->clearRequests();
    find<SwitchToggle>("interlockSwitch")->click();
    QCOMPARE(toastText(*page()), QStringLiteral("已保存"));
    QVERIFY(m_hub->waitForRequest(15, CoilPolicies, 0, kWaitMs) >= 0);
    QVERIFY(m_hub->waitUntil([&] { return m_hub->config().interlock; }, kWaitMs));
    QTest::qWait(300);

    const QList<QList<quint16>> texts = writesAt(*m_hub, 16, Names);
    const QList<QList<quint16>> policies = writesAt(*m_hub, 15, CoilPolicies);
    QCOMPARE(texts.size(), 1);
    QCOMPARE(policies.size(), 1);
    QCOMPARE(decodeRegisterText(texts.first().mid(0, 24), NameTextBytes), QStringLiteral("Bench"));
    QCOMPARE(decodeRegisterText(texts.first().mid(24, 24), NameTextBytes), QStringLiteral("0x01"));
    QCOMPARE(policies.first(), (QList<quint16>{1, 0, 0}));
}

void DevicePageWindowTest::editsBeforeTheHubsSettingsAreReadReachNothing_data()
{
    QTest::addColumn<QString>("hub"); // "slow": every answer 750 ms late; the others: see below
    QTest::newRow("hub 750 ms slow") << "slow";
    // The names read of the read-out goes unanswered three times.
    QTest::newRow("names read given up") << "names lost";
    // The hub answers the read of its names, or of its settings, "busy" for
    // three seconds, then is well.
    QTest::newRow("names read refused while busy") << "names busy";
    QTest::newRow("settings read refused while busy") << "settings busy";
}

// Regression: a hub named "SlowHub750", answering every request 750 ms late,
// showed on the page with its port as name and address, its policy switches
// enabled, two seconds before its settings were read. A policy switched then
// wrote the port into the hub as its name and address, and turned its power
// save off. A hub whose names read was given up was shown with an empty name,
// never asked again, and an edit wrote the empty name; so was a hub that
// answered that read "busy" once, and its settings stayed locked for as long as
// it was plugged in. Now the name, address and policies wait for the read of
// the hub's link, asked again, without a reconnection, when given up or refused.
void DevicePageWindowTest::editsBeforeTheHubsSettingsAreReadReachNothing()
{
    QFETCH(QString, hub);
    HubConfig config = benchHub();
    config.name = QStringLiteral("SlowHub750");
    config.address = QStringLiteral("0x2A");
    config.powerSave = true;
    QVERIFY(openHub(config));
    QTimer wellAgain;
    if (hub == QLatin1String("slow")) {
        m_hub->addFault(HubFault::late(750));
    } else if (hub == QLatin1String("names lost")) {
        m_hub->addFault(HubFault::noAnswer(3).at(Names).limit(ModbusMaster::MaxRetries + 1));
    } else {
        const bool names = hub == QLatin1String("names busy");
        m_hub->addFault(names ? HubFault::exception(6, 3).at(Names) : HubFault::exception(6, 1).at(CoilPolicies));
        wellAgain.setSingleShot(true);
        connect(&wellAgain, &QTimer::timeout, &wellAgain, [this] { m_hub->clearFaults(); });
        wellAgain.start(3000);
    }
    m_window = new MainWindow(optionsWithPort(m_port));
    auto *master = m_window->findChild<ModbusMaster *>();
    QVERIFY(master);
    QSignalSpy identified(master, &ModbusMaster::deviceIdentified);
    QSignalSpy gone(master, &ModbusMaster::deviceGone);
    m_window->show();
    m_window->goToPage(QStringLiteral("devices"));
    DeviceManager *devices = m_window->devices();
    QStringList namesHeld; // every name the registry held for the hub
    QObject context;
    connect(devices, &DeviceManager::deviceChanged, &context, [&](const QString &id) {
        if (const Device *device = devices->findDevice(id))
            namesHeld << device->name;
    });
    QTRY_VERIFY_WITH_TIMEOUT(devices->findDevice(m_port), kWaitMs);

    // As soon as it shows: switched and typed at, nothing of it changes.
    auto *name = find<QLineEdit>("nameField");
    auto *address = find<QLineEdit>("addressField");
    auto *interlock = find<SwitchToggle>("interlockSwitch");
    auto *powerSave = find<SwitchToggle>("powerSaveSwitch");
    const QList<QWidget *> settings{name, address, interlock, find<SwitchToggle>("keyLockSwitch"), powerSave};
    for (QWidget *control : settings) {
        QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
        QCOMPARE(control->toolTip(), QStringLiteral("正在读取设备设置，读取完成后可编辑"));
    }
    interlock->click();
    QTest::mouseClick(page()->findChildren<QWidget *>(QStringLiteral("policyRow")).at(0), Qt::LeftButton, {},
                      QPoint(5, 5));
    typeAndConfirm(name, QStringLiteral("typed early"));
    QVERIFY(!interlock->isChecked());

    // The hub's own values arrive, editable from then on.
    QTRY_VERIFY_WITH_TIMEOUT(name->isEnabled(), kWaitMs);
    QCOMPARE(name->text(), config.name);
    QCOMPARE(address->text(), config.address);
    QVERIFY(powerSave->isChecked());
    QVERIFY(!interlock->isChecked());
    for (QWidget *control : settings) {
        QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
        QCOMPARE(control->toolTip(), QString());
    }
    QVERIFY2(!namesHeld.contains(QString()), qPrintable(namesHeld.join(QLatin1Char('|'))));
    QVERIFY(writesAt(*m_hub, 16, Names).isEmpty());
    QVERIFY(writesAt(*m_hub, 15, CoilPolicies).isEmpty());
    // On the link it was identified on.
    QCOMPARE(identified.size(), 1);
    QVERIFY(gone.isEmpty());

    // An edit now is one write of all five: the hub's own with the change.
    interlock->click();
    QVERIFY(m_hub->waitUntil([&] { return m_hub->config().interlock; }, kWaitMs));
    const QList<QList<quint16>> texts = writesAt(*m_hub, 16, Names);
    const QList<QList<quint16>> policies = writesAt(*m_hub, 15, CoilPolicies);
    QCOMPARE(texts.size(), 1);
    QCOMPARE(policies.size(), 1);
    QCOMPARE(decodeRegisterText(texts.first().mid(0, 24), NameTextBytes), config.name);
    QCOMPARE(decodeRegisterText(texts.first().mid(24, 24), NameTextBytes), config.address);
    QCOMPARE(policies.first(), (QList<quint16>{1, 0, 1}));
    const HubConfig held = m_hub->config();
    QCOMPARE(held.name, config.name);
    QCOMPARE(held.address, config.address);
    QVERIFY(held.powerSave);
}

void DevicePageWindowTest::defaultToggledWhileTheHubDropsOut()
{
    const QString key = start();
    QVERIFY(!key.isEmpty());
    QSignalSpy events(m_window->devices(), &DeviceManager::deviceEvent);
    QTRY_COMPARE_WITH_TIMEOUT(page()->findChildren<QFrame *>(QStringLiteral("channelTile")).size(), 4,
                              kWaitMs);
    QCheckBox *box = widget<QCheckBox>(page()->findChildren<QFrame *>(QStringLiteral("channelTile")).at(1),
                                       "defaultPower");
    m_hub->setSilent(true);
    box->click();
    QVERIFY(box->isChecked());
    QCOMPARE(toastText(*page()), QStringLiteral("已保存"));

    // The write goes unanswered: the box flips back and the failure is told.
    QTRY_VERIFY_WITH_TIMEOUT(!box->isChecked(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!events.isEmpty(), kWaitMs);
    QCOMPARE(events.first().at(1).toString(), QStringLiteral("默认状态写入失败"));
    QVERIFY(!m_window->tags()->channels(key).at(1).defaultPower);
    QVERIFY(m_hub->config().defaultPower.at(1) == false);

    // Then the hub is unplugged: the tiles refuse edits.
    m_hub->dropLink(HubLink::Serial);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->devices()->findDevice(key)->online, kWaitMs);
    box = widget<QCheckBox>(page()->findChildren<QFrame *>(QStringLiteral("channelTile")).at(1),
                            "defaultPower");
    QVERIFY(!box->isEnabled());
    QCOMPARE(box->toolTip(), QStringLiteral("通道离线，暂不可修改"));
    QVERIFY(find<QLabel>("offlineHint")->isVisibleTo(page()));
}

void DevicePageWindowTest::wifiOverUsb()
{
    const QString key = start();
    QVERIFY(!key.isEmpty());
    auto *ssid = find<QLineEdit>("ssidField");
    auto *password = find<QLineEdit>("passwordField");
    auto *save = find<QToolButton>("wifiSave");
    // The read-back after identification.
    QTRY_COMPARE_WITH_TIMEOUT(ssid->text(), QStringLiteral("Lab"), kWaitMs);
    QCOMPARE(password->text(), QStringLiteral("labpass"));
    QCOMPARE(save->toolTip(), QString());

    password->selectAll();
    QTest::keyClicks(password, QStringLiteral("n3wpass"));
    save->click();
    QCOMPARE(toastText(*page()), QStringLiteral("已下发 WiFi 配置，等待设备回读确认"));
    QVERIFY(m_hub->waitUntil([&] { return m_hub->config().wifiPassword == QLatin1String("n3wpass"); },
                             kWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(toastText(*page()), QStringLiteral("WiFi 配置已读回确认"), kWaitMs);

    // 40 characters of three bytes each: the hub keeps what fits in 64 bytes,
    // which is not what was saved.
    password->selectAll();
    password->insert(QString(40, QChar(0x5BC6)));
    save->click();
    QTRY_COMPARE_WITH_TIMEOUT(toastText(*page()),
                              QStringLiteral("设备未采用 WiFi 配置：读回的设置与下发的不一致"), kWaitMs);
    QCOMPARE(m_hub->config().wifiPassword, QString(21, QChar(0x5BC6)));
    QCOMPARE(password->text(), QString(21, QChar(0x5BC6)));
}

// Regression: a Wi-Fi save to a hub that froze timed out and the page said
// "WiFi 配置写入失败"; the hub then thawed, carried the save out and held the
// new SSID and password, and the page never heard of it: it waited for a
// read-back that nobody asked for. Once the hub answers again, its Wi-Fi
// settings are read and the save is confirmed.
// Regression: at the thaw the hub answers, in order, every request it took
// in while frozen, here a poll first. Its answer passed for the answer to the
// poll in flight, the read-back started at once, and its password reads took
// the hub's late answers to earlier SSID reads: the page showed the SSID as
// the password, called the save not taken, and a plain save after it wrote
// that text into the hub.
void DevicePageWindowTest::wifiSaveToAFrozenHubIsConfirmedOnceItThaws()
{
    const QString key = start();
    QVERIFY(!key.isEmpty());
    auto *ssid = find<QLineEdit>("ssidField");
    auto *password = find<QLineEdit>("passwordField");
    QTRY_COMPARE_WITH_TIMEOUT(ssid->text(), QStringLiteral("Lab"), kWaitMs);
    QSignalSpy events(m_window->devices(), &DeviceManager::deviceEvent);
    QSignalSpy pollFailures(m_window->hub()->master(), &ModbusMaster::measurementPollFailed);
    QSignalSpy readBack(m_window->hub()->master(), &ModbusMaster::wifiSettingsRead);
    QSignalSpy saves(page(), &DevicePage::wifiSettingsChanged);

    m_hub->setFrozen(true);
    QTRY_VERIFY_WITH_TIMEOUT(!pollFailures.isEmpty(), kWaitMs);
    ssid->selectAll();
    QTest::keyClicks(ssid, QStringLiteral("Office"));
    password->selectAll();
    QTest::keyClicks(password, QStringLiteral("n3wpass"));
    find<QToolButton>("wifiSave")->click();
    QCOMPARE(toastText(*page()), QStringLiteral("已下发 WiFi 配置，等待设备回读确认"));
    QTRY_VERIFY_WITH_TIMEOUT(eventTexts(events).contains(QStringLiteral("WiFi 配置写入失败")), kWaitMs);
    // A poll goes out once the rest of the save and its read-back are given up.
    pollFailures.clear();
    QTRY_VERIFY_WITH_TIMEOUT(!pollFailures.isEmpty(), kWaitMs);
    QVERIFY(readBack.isEmpty());
    QCOMPARE(m_hub->config().wifiSsid, QStringLiteral("Lab"));

    m_hub->setFrozen(false);
    QTRY_VERIFY_WITH_TIMEOUT(!readBack.isEmpty(), kWaitMs);
    QCOMPARE(readBack.first(), (QVariantList{key, QStringLiteral("Office"), QStringLiteral("n3wpass")}));
    QCOMPARE(toastText(*page()), QStringLiteral("WiFi 配置已读回确认"));
    QCOMPARE(readBack.size(), 1);
    QCOMPARE(m_hub->config().wifiSsid, QStringLiteral("Office"));
    QCOMPARE(m_hub->config().wifiPassword, QStringLiteral("n3wpass"));
    QCOMPARE(ssid->text(), QStringLiteral("Office"));
    QCOMPARE(password->text(), QStringLiteral("n3wpass"));

    // A plain save sends the hub's own password again, and it stays the hub's.
    const int from = m_hub->requestCount();
    saves.clear();
    find<QToolButton>("wifiSave")->click();
    QCOMPARE(saves.size(), 1);
    QCOMPARE(saves.first(), (QVariantList{key, QStringLiteral("Office"), QStringLiteral("n3wpass"), true}));
    QCOMPARE(toastText(*page()), QStringLiteral("已下发 WiFi 配置，等待设备回读确认"));
    QTRY_COMPARE_WITH_TIMEOUT(readBack.size(), 2, kWaitMs);
    QCOMPARE(toastText(*page()), QStringLiteral("WiFi 配置已读回确认"));
    QVERIFY(m_hub->findRequest(16, WifiPasswordLow, from) >= 0);
    QCOMPARE(m_hub->config().wifiPassword, QStringLiteral("n3wpass"));
    QCOMPARE(password->text(), QStringLiteral("n3wpass"));
}

// Regression: a hub that answers late took a save's SSID and password
// writes and froze while their read-back was on its way; the read-back was
// given up, and after the thaw a plain save sent the password read back
// before that save, none: the hub's new password was wiped, and the read-back
// of the empty one was confirmed over an empty field.
void DevicePageWindowTest::plainWifiSaveAfterALostReadBackKeepsTheHubsPassword()
{
    HubConfig config = benchHub();
    config.wifiPassword.clear();
    const QString key = start(config);
    QVERIFY(!key.isEmpty());
    auto *ssid = find<QLineEdit>("ssidField");
    auto *password = find<QLineEdit>("passwordField");
    auto *save = find<QToolButton>("wifiSave");
    QTRY_COMPARE_WITH_TIMEOUT(ssid->text(), QStringLiteral("Lab"), kWaitMs);
    const ModbusMaster *master = m_window->hub()->master();
    QSignalSpy readBack(master, &ModbusMaster::wifiSettingsRead);
    QSignalSpy pollFailures(master, &ModbusMaster::measurementPollFailed);
    QSignalSpy polls(master, &ModbusMaster::measurementRead);
    QSignalSpy saves(page(), &DevicePage::wifiSettingsChanged);
    m_hub->addFault(HubFault::late(150));

    ssid->selectAll();
    QTest::keyClicks(ssid, QStringLiteral("MidSSID2"));
    QTest::keyClicks(password, QStringLiteral("midpassB"));
    const int pressed = m_hub->requestCount();
    save->click();
    // The hub takes the last write and acknowledges it; then it freezes, with
    // the read-back still to come.
    QVERIFY(m_hub->waitForRequest(16, WifiPasswordHigh, pressed, kWaitMs) >= 0);
    m_hub->setFrozen(true);
    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("[Modbus] WiFi 请求超时 kind= 6")), kWaitMs);
    // A poll goes out once the rest of the read-back is given up too.
    pollFailures.clear();
    QTRY_VERIFY_WITH_TIMEOUT(!pollFailures.isEmpty(), kWaitMs);
    QCOMPARE(m_hub->config().wifiSsid, QStringLiteral("MidSSID2"));
    QCOMPARE(m_hub->config().wifiPassword, QStringLiteral("midpassB"));

    m_hub->setFrozen(false);
    polls.clear();
    QTRY_VERIFY_WITH_TIMEOUT(!polls.isEmpty(), kWaitMs);
    QVERIFY(readBack.isEmpty());
    QCOMPARE(password->text(), QStringLiteral("midpassB"));

    saves.clear();
    save->click();
    QCOMPARE(saves.size(), 1);
    QCOMPARE(saves.first(),
             (QVariantList{key, QStringLiteral("MidSSID2"), QStringLiteral("midpassB"), true}));
    QTRY_VERIFY_WITH_TIMEOUT(!readBack.isEmpty(), kWaitMs);
    QCOMPARE(readBack.first(), (QVariantList{key, QStringLiteral("MidSSID2"), QStringLiteral("midpassB")}));
    QCOMPARE(toastText(*page()), QStringLiteral("WiFi 配置已读回确认"));
    QCOMPARE(password->text(), QStringLiteral("midpassB"));
    QCOMPARE(m_hub->config().wifiPassword, QStringLiteral("midpassB"));
}

void DevicePageWindowTest::wifiSaveBeforeTheReadBackKeepsTheHubsSsid_data()
{
    QTest::addColumn<QString>("ssidTyped");     // null: not typed
    QTest::addColumn<bool>("ssidErased");       // the SSID typed is then erased key by key
    QTest::addColumn<QString>("passwordTyped"); // null: not typed
    QTest::addColumn<bool>("passwordErased");   // the password typed is then erased key by key
    QTest::addColumn<bool>("saveBefore");       // a save is tried before the read-back
    QTest::addColumn<bool>("sentBefore");       // that save goes out
    QTest::addColumn<QString>("ssidHeld");      // what the hub holds in the end
    QTest::addColumn<QString>("passwordHeld");

    QTest::newRow("password typed, no save before the read-back")
        << QString() << false << "n3wpass" << false << false << false << "HubNet" << "n3wpass";
    QTest::newRow("password typed, save refused, then the read-back")
        << QString() << false << "n3wpass" << false << true << false << "HubNet" << "n3wpass";
    QTest::newRow("SSID of blanks with a password")
        << "   " << false << "n3wpass" << false << true << false << "HubNet" << "n3wpass";
    QTest::newRow("SSID typed then erased")
        << "Office" << true << QString() << false << true << false << "HubNet" << "hubpass";
    QTest::newRow("password typed then erased")
        << QString() << false << "n3wpass" << true << true << false << "HubNet" << "hubpass";
    QTest::newRow("SSID and password") << "Office" << false << "n3wpass" << false << true << true << "Office"
                                       << "n3wpass";
    QTest::newRow("SSID alone") << "Office" << false << QString() << false << true << true << "Office"
                                << "hubpass";
}

// Regression: a hub answering 750 ms late showed with its Wi-Fi fields
// enabled and empty seconds before its Wi-Fi settings were read back; a new
// password typed and saved then wrote an empty SSID into the hub, which left
// its network. Until the read-back, only a save with an SSID typed goes out.
// Regression: the read-back that came while a password was being typed was
// then dropped, and the SSID field stayed blank: every save was refused for
// as long as the user did not type an SSID the page never showed. The
// read-back fills a blank SSID field, and an empty password field, with what
// the hub holds; a password typed stays. Nothing is written before the save.
void DevicePageWindowTest::wifiSaveBeforeTheReadBackKeepsTheHubsSsid()
{
    QFETCH(QString, ssidTyped);
    QFETCH(bool, ssidErased);
    QFETCH(QString, passwordTyped);
    QFETCH(bool, passwordErased);
    QFETCH(bool, saveBefore);
    QFETCH(bool, sentBefore);
    QFETCH(QString, ssidHeld);
    QFETCH(QString, passwordHeld);
    HubConfig config = benchHub();
    config.wifiSsid = QStringLiteral("HubNet");
    config.wifiPassword = QStringLiteral("hubpass");
    QVERIFY(openHub(config));
    // Its Wi-Fi settings come back 750 ms a read late: seconds after the hub
    // shows on the page.
    m_hub->addFault(HubFault::late(750, 3).at(WifiSsid, WifiPasswordHigh));
    m_window = new MainWindow(optionsWithPort(m_port));
    QSignalSpy readBack(m_window->hub()->master(), &ModbusMaster::wifiSettingsRead);
    m_window->show();
    m_window->goToPage(QStringLiteral("devices"));
    auto *ssid = find<QLineEdit>("ssidField");
    auto *password = find<QLineEdit>("passwordField");
    auto *save = find<QToolButton>("wifiSave");
    QSignalSpy saves(page(), &DevicePage::wifiSettingsChanged);
    const auto wifiWrites = [&] {
        return writesAt(*m_hub, 16, WifiSsid).size() + writesAt(*m_hub, 16, WifiPasswordLow).size();
    };

    // As soon as the hub shows, before its Wi-Fi settings are read back.
    QTRY_VERIFY_WITH_TIMEOUT(save->isEnabled(), kWaitMs);
    QVERIFY(readBack.isEmpty());
    QCOMPARE(ssid->text(), QString());
    QCOMPARE(save->toolTip(), QStringLiteral("WiFi 配置尚未读回；填写后可直接保存"));
    if (!ssidTyped.isNull())
        QTest::keyClicks(ssid, ssidTyped);
    for (int i = 0; ssidErased && i < ssidTyped.size(); ++i)
        QTest::keyClick(ssid, Qt::Key_Backspace);
    if (!passwordTyped.isNull())
        QTest::keyClicks(password, passwordTyped);
    for (int i = 0; passwordErased && i < passwordTyped.size(); ++i)
        QTest::keyClick(password, Qt::Key_Backspace);
    const QString passwordShown = password->text();
    if (saveBefore) {
        save->click();
        QVERIFY(readBack.isEmpty());
    }

    if (sentBefore) {
        QVERIFY(m_hub->waitUntil([&] { return m_hub->config().wifiSsid == ssidHeld; }, kWaitMs));
        // The save's own read-back is the last one: the page shows what the hub holds.
        QTRY_VERIFY_WITH_TIMEOUT(!readBack.isEmpty()
                                     && readBack.last() == (QVariantList{m_port, ssidHeld, passwordHeld}),
                                 kWaitMs);
        QCOMPARE(ssid->text(), ssidHeld);
        QCOMPARE(password->text(), passwordHeld);
        QCOMPARE(m_hub->config().wifiSsid, ssidHeld);
        QCOMPARE(m_hub->config().wifiPassword, passwordHeld);
        return;
    }
    if (saveBefore) {
        QCOMPARE(toastText(*page()), QStringLiteral("请先填写 WiFi 配置"));
        QCOMPARE(saves.count(), 0);
    }

    // The hub's settings come back, and it is polled again: a write asked
    // for before would have gone out by then.
    QTRY_VERIFY_WITH_TIMEOUT(!readBack.isEmpty(), kWaitMs);
    QCOMPARE(readBack.first(), (QVariantList{m_port, QStringLiteral("HubNet"), QStringLiteral("hubpass")}));
    QTRY_COMPARE_WITH_TIMEOUT(ssid->text(), QStringLiteral("HubNet"), kWaitMs);
    QVERIFY(m_hub->waitForRequest(3, Measurement, m_hub->requestCount(), kWaitMs) >= 0);
    QCOMPARE(wifiWrites(), 0);
    QCOMPARE(saves.count(), 0);
    QCOMPARE(ssid->text(), QStringLiteral("HubNet"));
    // A password being typed stays; an empty field shows the hub's.
    QCOMPARE(password->text(), passwordShown.isEmpty() ? QStringLiteral("hubpass") : passwordShown);
    QCOMPARE(save->toolTip(), QString());

    save->click();
    QCOMPARE(saves.count(), 1);
    QCOMPARE(saves.first(), (QVariantList{m_port, ssidHeld, passwordHeld, true}));
    QCOMPARE(toastText(*page()), QStringLiteral("已下发 WiFi 配置，等待设备回读确认"));
    QVERIFY(m_hub->waitUntil([&] { return wifiWrites() >= 2; }, kWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(toastText(*page()), QStringLiteral("WiFi 配置已读回确认"), kWaitMs);
    QCOMPARE(m_hub->config().wifiSsid, ssidHeld);
    QCOMPARE(m_hub->config().wifiPassword, passwordHeld);
    QCOMPARE(ssid->text(), ssidHeld);
    QCOMPARE(password->text(), passwordHeld);
}

void DevicePageWindowTest::wifiRefusedOnANetworkLink()
{
    m_log = new MessageLog;
    HubConfig config = benchHub();
    config.serialNumber = QStringLiteral("NET-DEV-01");
    config.tcpReconnectMs = 300;
    m_hub = new HubEmulator(config);
    QVERIFY(m_hub->listenUdp(5001, QStringLiteral("127.0.0.2")));
    m_window = new MainWindow(optionsWithPort(noSerialPort(m_dir)));
    const QString key = QStringLiteral("NET-DEV-01");
    QVERIFY(m_hub->waitForLink(HubLink::Tcp, true, kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(m_window->devices()->findDevice(key)
                                 && m_window->devices()->findDevice(key)->online,
                             kWaitMs);
    for (const char *name : {"ssidField", "passwordField", "wifiSave"}) {
        QVERIFY2(!find<QWidget>(name)->isEnabled(), name);
        QCOMPARE(find<QWidget>(name)->toolTip(), QStringLiteral("WiFi 配置仅支持 CDC 串口连接"));
    }
    QVERIFY(!find<QWidget>("firmwareButton")->isEnabled());
    // The name is editable over the network, once the hub's settings are read.
    QTRY_VERIFY_WITH_TIMEOUT(find<QWidget>("nameField")->isEnabled(), kWaitMs);

    // Even a save that got through would not reach the hub over the network:
    // a write queued now would go out before the second poll from here.
    m_hub->clearRequests();
    emit page()->wifiSettingsChanged(key, QStringLiteral("Office"), QStringLiteral("pw"), true);
    const int poll = m_hub->waitForRequest(3, Measurement, 0, kWaitMs);
    QVERIFY(poll >= 0);
    QVERIFY(m_hub->waitForRequest(3, Measurement, poll + 1, kWaitMs) >= 0);
    QCOMPARE(writesAt(*m_hub, 16, WifiSsid).size(), 0);
    QCOMPARE(m_hub->config().wifiSsid, QStringLiteral("Lab"));
}

void DevicePageWindowTest::firmwareUpgradeFromAPackageFile()
{
    const QString key = start();
    QVERIFY(!key.isEmpty());
    QCOMPARE(find<QLabel>("firmwareVersion")->text(), QStringLiteral("1.0.0"));
    const QString path = m_dir.filePath(QStringLiteral("hub-2.0.0.fw"));
    const QByteArray package = firmwarePackageBytes(2400, "2.0.0", "HW1.0");
    QVERIFY(writeFile(path, package));
    m_dialogs.fileToChoose = path;
    // Slow chunks, so that the progress can be watched.
    m_hub->addFault(HubFault::late(60, 16).at(FirmwareChunk));
    QSignalSpy progress(m_window->hub()->master(), &ModbusMaster::firmwareUpgradeProgress);

    find<QToolButton>("firmwareButton")->click();
    QCOMPARE(m_dialogs.fileDialogs, 1);
    QTRY_VERIFY_WITH_TIMEOUT(progress.size() >= 3, kWaitMs);
    QVERIFY(find<QLabel>("progressLabel")->text().startsWith(QStringLiteral("正在升级固件… ")));
    QVERIFY(find<QWidget>("progressBlock")->isVisibleTo(page()));
    QVERIFY(find<QToolButton>("cancelButton")->isVisibleTo(page()));

    QTRY_COMPARE_WITH_TIMEOUT(toastText(*page()), QStringLiteral("固件升级成功：版本 2.0.0"), kWaitMs);
    QVERIFY(!find<QWidget>("progressBlock")->isVisibleTo(page()));
    QCOMPARE(m_hub->firmwareImage(), package.mid(FirmwarePackage::HeaderSize));
    QCOMPARE(find<QLabel>("firmwareVersion")->text(), QStringLiteral("2.0.0"));
    QCOMPARE(progress.last(), QVariantList({key, 2400u, 2400u}));
}

void DevicePageWindowTest::firmwarePackageForOtherHardwareIsRefused()
{
    const QString key = start();
    QVERIFY(!key.isEmpty());
    const QString path = m_dir.filePath(QStringLiteral("other.fw"));
    QVERIFY(writeFile(path, firmwarePackageBytes(2400, "2.0.0", "HW9")));
    m_dialogs.fileToChoose = path;
    QSignalSpy requested(m_window->devices(), &DeviceManager::firmwareUpgradeRequested);
    find<QToolButton>("firmwareButton")->click();
    QCOMPARE(toastText(*page()), QStringLiteral("固件包硬件标识 HW9 与设备 HW1.0 不匹配"));
    QCOMPARE(requested.count(), 0);
    QVERIFY(!find<QWidget>("progressBlock")->isVisibleTo(page()));
    QCOMPARE(writesAt(*m_hub, 16, FirmwareControl).size(), 0);
}

void DevicePageWindowTest::firmwareUpgradeCancelledMidTransfer()
{
    const QString key = start();
    QVERIFY(!key.isEmpty());
    const QString path = m_dir.filePath(QStringLiteral("hub-2.0.0.fw"));
    QVERIFY(writeFile(path, firmwarePackageBytes(4800, "2.0.0", "HW1.0")));
    m_dialogs.fileToChoose = path;
    m_hub->addFault(HubFault::late(100, 16).at(FirmwareChunk));
    find<QToolButton>("firmwareButton")->click();
    auto *cancel = find<QToolButton>("cancelButton");
    QTRY_VERIFY_WITH_TIMEOUT(cancel->isVisibleTo(page()), kWaitMs);
    QTest::mouseClick(cancel, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(toastText(*page()), QStringLiteral("固件升级已取消"), kWaitMs);
    QVERIFY(!find<QWidget>("progressBlock")->isVisibleTo(page()));
    QVERIFY(m_hub->waitUntil([&] {
        return writesAt(*m_hub, 16, FirmwareControl).contains(QList<quint16>{3});
    }, kWaitMs));
    QCOMPARE(m_hub->restarts(), 0);
    QCOMPARE(find<QLabel>("firmwareVersion")->text(), QStringLiteral("1.0.0"));
}

void DevicePageWindowTest::factoryResetAsksFirst()
{
    const QString key = start();
    QVERIFY(!key.isEmpty());
    QSignalSpy commands(m_window->devices(), &DeviceManager::commandRequested);
    QSignalSpy events(m_window->devices(), &DeviceManager::deviceEvent);
    auto *reset = find<QToolButton>("resetButton");
    m_dialogs.buttonToClick = QStringLiteral("取消");
    reset->click();
    QCOMPARE(m_dialogs.messageBoxes, 1);
    QCOMPARE(commands.count(), 0);
    QVERIFY(!find<QWidget>("progressBlock")->isVisibleTo(page()));

    m_dialogs.buttonToClick = QStringLiteral("重置");
    reset->click();
    QCOMPARE(commands.count(), 1);
    QCOMPARE(find<QLabel>("progressLabel")->text(), QStringLiteral("正在重置设备…"));
    QVERIFY(m_hub->waitUntil([&] { return m_hub->factoryResets() == 1; }, kWaitMs));
    // The hub's success ends the busy display.
    QTRY_VERIFY_WITH_TIMEOUT(!find<QWidget>("progressBlock")->isVisibleTo(page()), kWaitMs);
    QCOMPARE(events.first().at(1).toString(), QStringLiteral("命令执行成功"));
    QCOMPARE(writesAt(*m_hub, 6, Command).size() + writesAt(*m_hub, 16, Command).size(), 1);
}

// A second hub arrives while the user is typing the first one's name: the
// selector turns from chip to combo, and the typing survives the refresh.
void DevicePageWindowTest::secondHubWhileTyping()
{
    const QString key = start();
    QVERIFY(!key.isEmpty());
    QVERIFY(find<QFrame>("deviceChip")->isVisibleTo(page()));
    QVERIFY(!find<QComboBox>("deviceCombo")->isVisibleTo(page()));
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    auto *name = find<QLineEdit>("nameField");
    name->setFocus();
    QTRY_VERIFY(name->hasFocus());
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Rack"));

    HubConfig other = benchHub();
    other.serialNumber = QStringLiteral("NET-DEV-02");
    other.name = QStringLiteral("Far");
    HubEmulator second(other);
    QVERIFY(second.listenUdp(5001, QStringLiteral("127.0.0.2")));
    auto *combo = find<QComboBox>("deviceCombo");
    QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 2, kWaitMs);
    QVERIFY(combo->isVisibleTo(page()));
    QVERIFY(!find<QFrame>("deviceChip")->isVisibleTo(page()));
    QCOMPARE(combo->currentData().toString(), key);
    QCOMPARE(name->text(), QStringLiteral("Rack"));

    QTest::keyClicks(name, QStringLiteral(" 9"));
    QTest::keyClick(name, Qt::Key_Return);
    QVERIFY(m_hub->waitUntil([&] { return m_hub->config().name == QLatin1String("Rack 9"); }, kWaitMs));
    QCOMPARE(second.config().name, QStringLiteral("Far"));
}

void DevicePageWindowTest::settingsTheHubDidNotTake_data()
{
    QTest::addColumn<QString>("edit");      // "name", "address" or "interlock"
    QTest::addColumn<int>("function");      // of the write that fails: 16 texts, 15 policies
    QTest::addColumn<bool>("refused");      // refused, else never answered
    QTest::addColumn<bool>("unplugged");    // the hub is unplugged while the write waits
    QTest::addColumn<bool>("interlockHeld"); // what the hub holds afterwards

    QTest::newRow("name unanswered") << "name" << 16 << false << false << false;
    QTest::newRow("address refused") << "address" << 16 << true << false << false;
    QTest::newRow("policy unanswered") << "interlock" << 15 << false << false << false;
    QTest::newRow("policy refused") << "interlock" << 15 << true << false << false;
    // The same save's policy write went through: the hub holds the new policy.
    QTest::newRow("policy taken, texts unanswered") << "interlock" << 16 << false << false << true;
    QTest::newRow("name, hub unplugged meanwhile") << "name" << 16 << false << true << false;
}

// Regression: a settings write that the hub never answered, refused, or lost
// with its link showed "已保存" and then the new name and policies for good,
// as if the hub held them: the registry kept the edited copy, and the failure
// flashed by as one toast (or, for a write lost with the link, not at all).
// The page now says that the write did not reach the hub and shows what the
// hub holds.
void DevicePageWindowTest::settingsTheHubDidNotTake()
{
    QFETCH(QString, edit);
    QFETCH(int, function);
    QFETCH(bool, refused);
    QFETCH(bool, unplugged);
    QFETCH(bool, interlockHeld);
    const QString key = start();
    QVERIFY(!key.isEmpty());
    QSignalSpy events(m_window->devices(), &DeviceManager::deviceEvent);
    m_hub->addFault(refused ? HubFault::exception(4, function) : HubFault::noAnswer(function));
    auto *name = find<QLineEdit>("nameField");
    auto *address = find<QLineEdit>("addressField");
    auto *interlock = find<SwitchToggle>("interlockSwitch");

    if (edit == QLatin1String("name"))
        typeAndConfirm(name, QStringLiteral("Rack 7"));
    else if (edit == QLatin1String("address"))
        typeAndConfirm(address, QStringLiteral("0x1F"));
    else
        interlock->click();
    // Handed on: the page says so at once, before the hub has answered.
    QCOMPARE(toastText(*page()), QStringLiteral("已保存"));
    if (unplugged) {
        QVERIFY(m_hub->waitForRequest(16, Names, 0, kWaitMs) >= 0);
        m_hub->dropLink(HubLink::Serial);
    }

    QTRY_COMPARE_WITH_TIMEOUT(toastText(*page()), QStringLiteral("设备设置写入失败"), kWaitMs);
    QCOMPARE(eventTexts(events).first(), QStringLiteral("设备设置写入失败"));
    QCOMPARE(events.first().at(0).toString(), key);
    // The save's policy write goes once its texts were given up: the hub
    // takes it in a moment after the failure shows.
    if (interlockHeld)
        QVERIFY(m_hub->waitUntil([&] { return m_hub->config().interlock; }, kWaitMs));
    const HubConfig held = m_hub->config();
    QCOMPARE(held.name, QStringLiteral("Bench"));
    QCOMPARE(held.address, QStringLiteral("0x01"));
    QCOMPARE(held.interlock, interlockHeld);
    // What the page shows is what the hub holds, once the console has the
    // hub's word on every write of the save (the policy write goes after the
    // texts, and may still be on its way as the failure shows).
    QTRY_COMPARE_WITH_TIMEOUT(name->text(), held.name, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(address->text(), held.address, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(interlock->isChecked(), held.interlock, kWaitMs);
    QCOMPARE(find<QLabel>("chipName")->text(), held.name);
    const Device *device = m_window->devices()->findDevice(key);
    QCOMPARE(device->name, held.name);
    QCOMPARE(device->address, held.address);
    QCOMPARE(device->interlock, held.interlock);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->devices()->findDevice(key)->online, !unplugged, kWaitMs);
}

void DevicePageWindowTest::unansweredSettingsShowWhatTheHubHolds_data()
{
    QTest::addColumn<QString>("edit");  // "name", "interlock" or "default" (CH2's power-on default)
    QTest::addColumn<bool>("freezes");  // the hub freezes, else it loses the write and answers on
    QTest::addColumn<bool>("carriedOut");

    QTest::newRow("name, hub frozen") << "name" << true << true;
    QTest::newRow("policy, hub frozen") << "interlock" << true << true;
    QTest::newRow("default, hub frozen") << "default" << true << true;
    QTest::newRow("name lost") << "name" << false << false;
}

// Regression: the hub froze while the page saved a new name; the write timed
// out, the page told the failure and showed the old name. The hub then thawed
// and carried out the write it had taken in, and held the new name while the
// page kept the old one until a restart. Once the hub answers again, what it
// holds is read and shown.
void DevicePageWindowTest::unansweredSettingsShowWhatTheHubHolds()
{
    QFETCH(QString, edit);
    QFETCH(bool, freezes);
    QFETCH(bool, carriedOut);
    const QString key = start();
    QVERIFY(!key.isEmpty());
    QSignalSpy events(m_window->devices(), &DeviceManager::deviceEvent);
    QSignalSpy readBack(m_window->hub()->master(), &ModbusMaster::settingsRead);
    const auto defaultBox = [this] {
        return widget<QCheckBox>(page()->findChildren<QFrame *>(QStringLiteral("channelTile")).at(1),
                                 "defaultPower");
    };
    QTRY_COMPARE_WITH_TIMEOUT(page()->findChildren<QFrame *>(QStringLiteral("channelTile")).size(), 4,
                              kWaitMs);
    // What the page shows and what the hub holds of the edited setting.
    const auto shown = [&]() -> QVariant {
        if (edit == QLatin1String("name"))
            return find<QLineEdit>("nameField")->text();
        if (edit == QLatin1String("interlock"))
            return find<SwitchToggle>("interlockSwitch")->isChecked();
        return defaultBox()->isChecked();
    };
    const auto held = [&]() -> QVariant {
        const HubConfig config = m_hub->config();
        if (edit == QLatin1String("name"))
            return config.name;
        if (edit == QLatin1String("interlock"))
            return config.interlock;
        return config.defaultPower.at(1);
    };
    const QVariant before = held();
    const QVariant edited = edit == QLatin1String("name") ? QVariant(QStringLiteral("Rack 7")) : QVariant(true);
    if (freezes)
        m_hub->setFrozen(true);
    else
        m_hub->addFault(HubFault::noAnswer(16).limit(ModbusMaster::MaxRetries + 1));

    if (edit == QLatin1String("name"))
        typeAndConfirm(find<QLineEdit>("nameField"), edited.toString());
    else if (edit == QLatin1String("interlock"))
        find<SwitchToggle>("interlockSwitch")->click();
    else
        defaultBox()->click();
    QCOMPARE(toastText(*page()), QStringLiteral("已保存"));
    QCOMPARE(shown(), edited);

    // Unanswered: the failure is told, and the page shows what the hub is
    // known to hold.
    const QString failure = edit == QLatin1String("default") ? QStringLiteral("默认状态写入失败")
                                                             : QStringLiteral("设备设置写入失败");
    QTRY_VERIFY_WITH_TIMEOUT(eventTexts(events).contains(failure), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(shown(), before, kWaitMs);
    if (freezes) {
        QCOMPARE(held(), before);
        QVERIFY(readBack.isEmpty());
        m_hub->setFrozen(false);
    }

    // Once the hub answers again, its settings are read: shown is what it holds.
    QTRY_COMPARE_WITH_TIMEOUT(held(), carriedOut ? edited : before, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(shown(), held(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!readBack.isEmpty(), kWaitMs);
    QCOMPARE(shown(), held());
    const Device *device = m_window->devices()->findDevice(key);
    QCOMPARE(device->name, m_hub->config().name);
    QCOMPARE(device->interlock, m_hub->config().interlock);
    QCOMPARE(find<ElidedLabel>("chipName")->fullText(), m_hub->config().name);
    QCOMPARE(m_window->tags()->channels(key).at(1).defaultPower, m_hub->config().defaultPower.at(1));
}

// Regression: the device page kept a green "在线" while the hub answered
// none of its polls.
void DevicePageWindowTest::hubThatStopsAnsweringIsShownSo()
{
    const QString key = start();
    QVERIFY(!key.isEmpty());
    auto *status = find<QLabel>("chipStatus");
    auto *dot = find<QLabel>("statusDot");
    const auto tileLabels = [this] {
        QList<QLabel *> labels;
        for (QFrame *tile : page()->findChildren<QFrame *>(QStringLiteral("channelTile")))
            labels.append(widget<QLabel>(tile, "tileOnline"));
        return labels;
    };
    QCOMPARE(status->text(), QStringLiteral("在线"));

    m_hub->setSilent(true);
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("设备无响应"), kWaitMs);
    QVERIFY(styledWith(status, tokens().warningText(false)));
    QVERIFY(styledWith(dot, tokens().warning(false)));
    QCOMPARE(tileLabels().size(), 4);
    for (QLabel *label : tileLabels()) {
        QCOMPARE(label->text(), QStringLiteral("设备无响应"));
        QVERIFY(styledWith(label, tokens().warningText(false)));
    }
    // Still connected: the settings stay editable.
    QVERIFY(find<QLineEdit>("nameField")->isEnabled());

    m_hub->setSilent(false);
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("在线"), kWaitMs);
    QVERIFY(styledWith(status, tokens().successText(false)));
    QVERIFY(styledWith(dot, tokens().success(false)));
    for (QLabel *label : tileLabels()) {
        QCOMPARE(label->text(), QStringLiteral("在线"));
        QVERIFY(styledWith(label, tokens().successText(false)));
    }
}

QTEST_MAIN(DevicePageWindowTest)
#include "tst_devicepagewindow.moc"
