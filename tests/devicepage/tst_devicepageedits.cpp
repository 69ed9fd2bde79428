// Edits on the device page on its own: name and address with their checks,
// the three policies, the channel defaults, typing kept across refreshes, and
// the Wi-Fi fields with their save and read-back.

#include "DevicePageRig.h"

#include "SwitchToggle.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QToolButton>
#include <QTranslator>

class DevicePageEditsTest : public QObject
{
    Q_OBJECT

private slots:
    void addressEdits_data();
    void addressEdits();
    void unchangedAddressSendsNothingAndClearsTheError();
    void nameEdits();
    void editsOfAnOfflineHubAreRefused();
    void policyToggleHandsOnTheWholeRecord();
    void policySwitchOfAHubGoneOfflineFlipsBack();
    void channelDefaults();
    void channelDefaultOfAHubGoneOfflineFlipsBack();
    void typingIsKeptAcrossARefresh();
    void typingIsNotKeptForAnotherHub();
    void wifiSaveWithNothingToSave();
    void wifiSave_data();
    void wifiSave();
    void wifiSaveWithoutAnSsidBeforeTheReadBack_data();
    void wifiSaveWithoutAnSsidBeforeTheReadBack();
    void wifiReadBackWhileTypingBeforeTheFirstOne_data();
    void wifiReadBackWhileTypingBeforeTheFirstOne();
    void wifiReadBackIsIgnoredForAnotherHubOrWhileTyping();
    void wifiReadBackConfirmsOnce();
    void wifiReadBackThatDiffersIsNotConfirmed_data();
    void wifiReadBackThatDiffersIsNotConfirmed();
    void plainSaveAfterALostReadBack_data();
    void plainSaveAfterALostReadBack();
    void anotherHubClearsTheWifiState();
};

void DevicePageEditsTest::addressEdits_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored"); // empty: refused

    QTest::newRow("0x1F") << "0x1F" << "0x1F";
    QTest::newRow("0xff") << "0xff" << "0xff";
    QTest::newRow("0") << "0" << "0";
    QTest::newRow("255") << "255" << "255";
    QTest::newRow("007") << "007" << "007";
    QTest::newRow("blanks around 31") << "  31 " << "31";
    QTest::newRow("0X1F") << "0X1F" << "";
    QTest::newRow("0x") << "0x" << "";
    QTest::newRow("0x100") << "0x100" << "";
    QTest::newRow("1F") << "1F" << "";
    QTest::newRow("256") << "256" << "";
    QTest::newRow("1000") << "1000" << "";
    QTest::newRow("-1") << "-1" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("other script digits") << QStringLiteral("١٢") << "";
}

void DevicePageEditsTest::addressEdits()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    QSignalSpy config(&rig.devices, &DeviceManager::deviceConfigChanged);
    auto *address = rig.find<QLineEdit>("addressField");
    auto *error = rig.find<QLabel>("fieldError");

    typeAndConfirm(address, typed);
    const Device *hub = rig.devices.findDevice(QStringLiteral("A"));
    if (stored.isEmpty()) {
        QCOMPARE(config.count(), 0);
        QCOMPARE(hub->address, QStringLiteral("0x01"));
        QCOMPARE(address->text(), QStringLiteral("0x01"));
        QVERIFY(error->isVisibleTo(&rig.page));
        QCOMPARE(error->text(),
                 QStringLiteral("地址未保存：仅支持 0x00–0xFF 或 0–255。请改正后重试。"));
        // Typing again clears the message at once.
        QTest::keyClicks(address, QStringLiteral("2"));
        QVERIFY(!error->isVisibleTo(&rig.page));
    } else {
        QCOMPARE(config.count(), 1);
        QCOMPARE(hub->address, stored);
        QCOMPARE(hub->name, QStringLiteral("Bench A"));
        QCOMPARE(address->text(), stored);
        QVERIFY(!error->isVisibleTo(&rig.page));
        QCOMPARE(toastText(rig.page), QStringLiteral("已保存"));
    }
}

void DevicePageEditsTest::unchangedAddressSendsNothingAndClearsTheError()
{
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    QSignalSpy config(&rig.devices, &DeviceManager::deviceConfigChanged);
    auto *address = rig.find<QLineEdit>("addressField");
    typeAndConfirm(address, QStringLiteral("0x"));
    QVERIFY(rig.find<QLabel>("fieldError")->isVisibleTo(&rig.page));
    // Confirmed with the stored text: nothing sent, the message gone.
    QTest::keyClick(address, Qt::Key_Return);
    QCOMPARE(config.count(), 0);
    QVERIFY(!rig.find<QLabel>("fieldError")->isVisibleTo(&rig.page));
}

void DevicePageEditsTest::nameEdits()
{
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    QSignalSpy config(&rig.devices, &DeviceManager::deviceConfigChanged);
    auto *name = rig.find<QLineEdit>("nameField");

    typeAndConfirm(name, QStringLiteral("  Rack 3  "));
    QCOMPARE(config.count(), 1);
    QCOMPARE(rig.devices.findDevice(QStringLiteral("A"))->name, QStringLiteral("Rack 3"));
    QCOMPARE(name->text(), QStringLiteral("Rack 3"));
    QCOMPARE(toastText(rig.page), QStringLiteral("已保存"));

    // Only blanks: the empty name; the hub is shown by its serial number.
    typeAndConfirm(name, QStringLiteral("   "));
    QCOMPARE(config.count(), 2);
    QCOMPARE(rig.devices.findDevice(QStringLiteral("A"))->name, QString());
    QCOMPARE(rig.find<QLabel>("chipName")->text(), QStringLiteral("SN-A"));
}

void DevicePageEditsTest::editsOfAnOfflineHubAreRefused()
{
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    QSignalSpy config(&rig.devices, &DeviceManager::deviceConfigChanged);
    rig.goOfflineUnnoticed(QStringLiteral("A"));
    auto *error = rig.find<QLabel>("fieldError");

    auto *name = rig.find<QLineEdit>("nameField");
    typeAndConfirm(name, QStringLiteral("Rack 3"));
    QCOMPARE(error->text(), QStringLiteral("名称未保存：设备当前离线。请检查连接后重试。"));
    QCOMPARE(name->text(), QStringLiteral("Bench A"));

    auto *address = rig.find<QLineEdit>("addressField");
    typeAndConfirm(address, QStringLiteral("0x22"));
    QCOMPARE(error->text(), QStringLiteral("地址未保存：设备当前离线。请检查连接后重试。"));
    QCOMPARE(address->text(), QStringLiteral("0x01"));
    QCOMPARE(config.count(), 0);
}

void DevicePageEditsTest::policyToggleHandsOnTheWholeRecord()
{
    PageRig rig;
    Device hub = usbHub(QStringLiteral("A"));
    hub.powerSave = true;
    rig.add(hub);
    QSignalSpy config(&rig.devices, &DeviceManager::deviceConfigChanged);
    auto *keyLock = rig.find<SwitchToggle>("keyLockSwitch");
    keyLock->click();
    QCOMPARE(config.count(), 1);
    QCOMPARE(toastText(rig.page), QStringLiteral("已保存"));
    const Device *stored = rig.devices.findDevice(QStringLiteral("A"));
    QCOMPARE(stored->name, QStringLiteral("Bench A"));
    QCOMPARE(stored->address, QStringLiteral("0x01"));
    QVERIFY(!stored->interlock);
    QVERIFY(stored->keyLock);
    QVERIFY(stored->powerSave);
    QCOMPARE(stored->serialNumber, QStringLiteral("SN-A"));
    QVERIFY(keyLock->isChecked());

    // A refresh that moves the switches writes nothing.
    rig.devices.updateDeviceNames(QStringLiteral("A"), stored->name, stored->address, true, false,
                                  false);
    QVERIFY(rig.find<SwitchToggle>("interlockSwitch")->isChecked());
    QVERIFY(!keyLock->isChecked());
    QCOMPARE(config.count(), 1);
}

void DevicePageEditsTest::policySwitchOfAHubGoneOfflineFlipsBack()
{
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    QSignalSpy config(&rig.devices, &DeviceManager::deviceConfigChanged);
    rig.goOfflineUnnoticed(QStringLiteral("A"));
    auto *interlock = rig.find<SwitchToggle>("interlockSwitch");
    interlock->click();
    QVERIFY(!interlock->isChecked());
    QCOMPARE(toastText(rig.page), QStringLiteral("设备离线，写入失败"));
    QCOMPARE(config.count(), 0);
    QVERIFY(!rig.devices.findDevice(QStringLiteral("A"))->interlock);
}

void DevicePageEditsTest::channelDefaults()
{
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    QSignalSpy power(&rig.tags, &TagDatabase::channelDefaultPowerChanged);
    QSignalSpy data(&rig.tags, &TagDatabase::channelDefaultDataChanged);

    QTest::mouseClick(rig.box(1, "defaultPower"), Qt::LeftButton);
    QCOMPARE(power.count(), 1);
    QCOMPARE(power.at(0), QVariantList({QStringLiteral("A"), QStringLiteral("CH2"), true}));
    QVERIFY(rig.tags.channels(QStringLiteral("A")).at(1).defaultPower);
    QCOMPARE(rig.label(1, "powerCaption")->text(), QStringLiteral("已接通"));
    QVERIFY(styledWith(rig.label(1, "powerCaption"), tokens().accent(false)));
    QCOMPARE(toastText(rig.page), QStringLiteral("已保存"));

    QTest::mouseClick(rig.box(3, "defaultData"), Qt::LeftButton);
    QCOMPARE(data.count(), 1);
    QCOMPARE(data.at(0), QVariantList({QStringLiteral("A"), QStringLiteral("CH4"), true}));
    QTest::mouseClick(rig.box(3, "defaultData"), Qt::LeftButton);
    QCOMPARE(data.at(1), QVariantList({QStringLiteral("A"), QStringLiteral("CH4"), false}));
    QCOMPARE(rig.label(3, "dataCaption")->text(), QStringLiteral("未接通"));
    QCOMPARE(power.count(), 1);

    // A failed write set back in the model brings the box back, unwritten.
    rig.tags.applyDefaultPower(QStringLiteral("A"), QStringLiteral("CH2"), false);
    QVERIFY(!rig.box(1, "defaultPower")->isChecked());
    QCOMPARE(rig.label(1, "powerCaption")->text(), QStringLiteral("未接通"));
    QCOMPARE(power.count(), 1);
}

void DevicePageEditsTest::channelDefaultOfAHubGoneOfflineFlipsBack()
{
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    QSignalSpy power(&rig.tags, &TagDatabase::channelDefaultPowerChanged);
    rig.goOfflineUnnoticed(QStringLiteral("A"));
    QTest::mouseClick(rig.box(0, "defaultPower"), Qt::LeftButton);
    QVERIFY(!rig.box(0, "defaultPower")->isChecked());
    QCOMPARE(rig.label(0, "powerCaption")->text(), QStringLiteral("未接通"));
    QCOMPARE(toastText(rig.page), QStringLiteral("设备离线，写入失败"));
    QCOMPARE(power.count(), 0);
    QVERIFY(!rig.tags.channels(QStringLiteral("A")).at(0).defaultPower);
}

// Refreshes come with every registry change of the hub; one arriving while
// the user types must not throw the typing away.
void DevicePageEditsTest::typingIsKeptAcrossARefresh()
{
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    QSignalSpy config(&rig.devices, &DeviceManager::deviceConfigChanged);
    rig.page.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&rig.page));
    auto *name = rig.find<QLineEdit>("nameField");
    auto *address = rig.find<QLineEdit>("addressField");
    name->setFocus();
    QTRY_VERIFY(name->hasFocus());
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Rack"));

    // The hub's settings arrive mid-typing: the name being typed stays, the
    // address (not being edited) follows.
    rig.devices.updateDeviceNames(QStringLiteral("A"), QStringLiteral("From hub"),
                                  QStringLiteral("0x09"), false, false, false);
    QCOMPARE(name->text(), QStringLiteral("Rack"));
    QCOMPARE(address->text(), QStringLiteral("0x09"));
    QVERIFY(name->hasFocus());
    // A toast does not take the focus either.
    QCOMPARE(toastText(rig.page), QString());
    rig.devices.reportEvent(QStringLiteral("A"), QStringLiteral("命令执行成功"));
    QVERIFY(name->hasFocus());

    QTest::keyClicks(name, QStringLiteral(" 3"));
    QTest::keyClick(name, Qt::Key_Return);
    QCOMPARE(config.count(), 1);
    QCOMPARE(rig.devices.findDevice(QStringLiteral("A"))->name, QStringLiteral("Rack 3"));

    // Editing has ended: the next refresh shows the stored name again, focus or not.
    rig.devices.updateDeviceNames(QStringLiteral("A"), QStringLiteral("Renamed on the hub"),
                                  QStringLiteral("0x09"), false, false, false);
    QCOMPARE(name->text(), QStringLiteral("Renamed on the hub"));

    // A hub that drops offline cannot take the typing: the stored text returns.
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Unsaved"));
    rig.devices.setOnline(QStringLiteral("A"), false);
    QCOMPARE(name->text(), QStringLiteral("Renamed on the hub"));
    QCOMPARE(config.count(), 1);
}

void DevicePageEditsTest::typingIsNotKeptForAnotherHub()
{
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    rig.add(usbHub(QStringLiteral("B")));
    QSignalSpy config(&rig.devices, &DeviceManager::deviceConfigChanged);
    rig.page.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&rig.page));
    auto *name = rig.find<QLineEdit>("nameField");
    name->setFocus();
    QTRY_VERIFY(name->hasFocus());
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("For A"));
    // Another hub chosen without the field losing the focus (the mouse wheel
    // over the combo): its own name shows, and Return has nothing to save.
    rig.page.findChild<QComboBox *>(QStringLiteral("deviceCombo"))->setCurrentIndex(1);
    QCOMPARE(name->text(), QStringLiteral("Bench B"));
    QTest::keyClick(name, Qt::Key_Return);
    QCOMPARE(config.count(), 0);
}

void DevicePageEditsTest::wifiSaveWithNothingToSave()
{
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    QSignalSpy saved(&rig.page, &DevicePage::wifiSettingsChanged);
    rig.find<QToolButton>("wifiSave")->click();
    QCOMPARE(saved.count(), 0);
    QCOMPARE(toastText(rig.page), QStringLiteral("请先填写 WiFi 配置"));
}

void DevicePageEditsTest::wifiSave_data()
{
    QTest::addColumn<bool>("readBack"); // "Lab " / "pw" read back first
    QTest::addColumn<QString>("ssidTyped");     // null: not typed
    QTest::addColumn<QString>("passwordTyped"); // null: not typed
    QTest::addColumn<QString>("ssid");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("writePassword");
    QTest::addColumn<QString>("toast");

    const QString both = QStringLiteral("已下发 WiFi 配置，等待设备回读确认");
    const QString ssidOnly = QStringLiteral("已下发 SSID（密码保持不变）");
    QTest::newRow("SSID only, nothing read back")
        << false << "Office" << QString() << "Office" << "" << false << ssidOnly;
    QTest::newRow("read back, nothing typed") << true << QString() << QString() << "Lab"
                                               << "pw" << true << both;
    QTest::newRow("read back, new SSID") << true << "Office" << QString() << "Office" << "pw"
                                          << true << both;
    QTest::newRow("SSID and password, nothing read back")
        << false << "Office" << "s3cret" << "Office" << "s3cret" << true << both;
    QTest::newRow("blanks") << false << "  Office  " << " p w " << "Office" << " p w " << true
                            << both;
    QTest::newRow("long texts") << false << QString(40, QLatin1Char('s'))
                                << QString(70, QLatin1Char('p')) << QString(32, QLatin1Char('s'))
                                << QString(64, QLatin1Char('p')) << true << both;
    // Once the hub's SSID is known, an SSID emptied on purpose is the user's.
    QTest::newRow("read back, SSID emptied") << true << "" << QString() << "" << "pw" << true
                                              << both;
    QTest::newRow("read back, SSID of blanks, new password")
        << true << "   " << "n3w" << "" << "n3w" << true << both;
}

void DevicePageEditsTest::wifiSave()
{
    QFETCH(bool, readBack);
    QFETCH(QString, ssidTyped);
    QFETCH(QString, passwordTyped);
    QFETCH(QString, ssid);
    QFETCH(QString, password);
    QFETCH(bool, writePassword);
    QFETCH(QString, toast);
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    QSignalSpy saved(&rig.page, &DevicePage::wifiSettingsChanged);
    if (readBack)
        rig.page.setWifiSettings(QStringLiteral("A"), QStringLiteral("Lab "), QStringLiteral("pw"));
    if (!ssidTyped.isNull()) {
        auto *ssidField = rig.find<QLineEdit>("ssidField");
        ssidField->selectAll();
        if (ssidTyped.isEmpty())
            QTest::keyClick(ssidField, Qt::Key_Delete);
        else
            type(ssidField, ssidTyped);
    }
    if (!passwordTyped.isNull()) {
        rig.find<QLineEdit>("passwordField")->selectAll();
        QTest::keyClicks(rig.find<QLineEdit>("passwordField"), passwordTyped);
    }
    rig.find<QToolButton>("wifiSave")->click();
    QCOMPARE(saved.count(), 1);
    QCOMPARE(saved.at(0), QVariantList({QStringLiteral("A"), ssid, password, writePassword}));
    QCOMPARE(toastText(rig.page), toast);
}

void DevicePageEditsTest::wifiSaveWithoutAnSsidBeforeTheReadBack_data()
{
    QTest::addColumn<QString>("ssidTyped"); // null: not typed
    QTest::addColumn<bool>("erased");       // the SSID typed is then erased key by key

    QTest::newRow("password alone") << QString() << false;
    QTest::newRow("SSID of blanks") << "   " << false;
    QTest::newRow("SSID typed and erased") << "Lab" << true;
}

// Regression: a hub whose Wi-Fi settings had not been read back yet showed an
// empty SSID field; a new password typed and saved then wrote the empty SSID
// over the hub's own and took the hub off its network. Without a read-back,
// a save needs an SSID typed; what was typed stays for it.
void DevicePageEditsTest::wifiSaveWithoutAnSsidBeforeTheReadBack()
{
    QFETCH(QString, ssidTyped);
    QFETCH(bool, erased);
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    auto *ssidField = rig.find<QLineEdit>("ssidField");
    auto *passwordField = rig.find<QLineEdit>("passwordField");
    auto *save = rig.find<QToolButton>("wifiSave");
    QSignalSpy saved(&rig.page, &DevicePage::wifiSettingsChanged);
    if (!ssidTyped.isNull())
        QTest::keyClicks(ssidField, ssidTyped);
    for (int i = 0; erased && i < ssidTyped.size(); ++i)
        QTest::keyClick(ssidField, Qt::Key_Backspace);
    QTest::keyClicks(passwordField, QStringLiteral("s3cret"));
    const QString ssidShown = ssidField->text();

    save->click();
    QCOMPARE(toastText(rig.page), QStringLiteral("请先填写 WiFi 配置"));
    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
    QVERIFY(QCoreApplication::installTranslator(&english));
    save->click();
    QCOMPARE(toastText(rig.page), QStringLiteral("Enter WiFi settings first"));
    QCoreApplication::removeTranslator(&english);
    QCOMPARE(saved.count(), 0);
    QCOMPARE(ssidField->text(), ssidShown);
    QCOMPARE(passwordField->text(), QStringLiteral("s3cret"));

    // The first read-back fills the blank SSID field with the hub's SSID and
    // keeps the password typed; the fields still count as typed in, so a
    // later read-back leaves them alone, and nothing is sent before a save.
    rig.page.setWifiSettings(QStringLiteral("A"), QStringLiteral("HubNet"), QStringLiteral("hubpass"));
    QCOMPARE(ssidField->text(), QStringLiteral("HubNet"));
    QCOMPARE(passwordField->text(), QStringLiteral("s3cret"));
    QCOMPARE(ssidField->toolTip(), QString());
    QCOMPARE(saved.count(), 0);
    rig.page.setWifiSettings(QStringLiteral("A"), QStringLiteral("Other"), QStringLiteral("other"));
    QCOMPARE(ssidField->text(), QStringLiteral("HubNet"));
    QCOMPARE(passwordField->text(), QStringLiteral("s3cret"));
    save->click();
    QCOMPARE(saved.count(), 1);
    QCOMPARE(saved.at(0), QVariantList({QStringLiteral("A"), QStringLiteral("HubNet"),
                                        QStringLiteral("s3cret"), true}));
    QCOMPARE(toastText(rig.page), QStringLiteral("已下发 WiFi 配置，等待设备回读确认"));
}

// Before the first read-back, a read-back fills only a blank SSID field (and
// then an empty password field) while the user types; it confirms a save
// that waits for it as any read-back does.
void DevicePageEditsTest::wifiReadBackWhileTypingBeforeTheFirstOne_data()
{
    QTest::addColumn<QString>("ssidTyped");     // the SSID field's text at the read-back
    QTest::addColumn<QString>("passwordTyped"); // null: not typed; empty: typed and erased
    QTest::addColumn<QString>("ssidShown");     // after the read-back
    QTest::addColumn<QString>("passwordShown");

    QTest::newRow("password typed") << "" << "s3cret" << "Office" << "s3cret";
    QTest::newRow("password typed and erased") << "" << "" << "Office" << "hubpass";
    QTest::newRow("SSID of blanks") << "  " << QString() << "Office" << "hubpass";
    // Not blank: the read-back leaves what is typed alone.
    QTest::newRow("SSID typed") << "Lab" << "s3cret" << "Lab" << "s3cret";
}

void DevicePageEditsTest::wifiReadBackWhileTypingBeforeTheFirstOne()
{
    QFETCH(QString, ssidTyped);
    QFETCH(QString, passwordTyped);
    QFETCH(QString, ssidShown);
    QFETCH(QString, passwordShown);
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    auto *ssidField = rig.find<QLineEdit>("ssidField");
    auto *passwordField = rig.find<QLineEdit>("passwordField");
    QSignalSpy saved(&rig.page, &DevicePage::wifiSettingsChanged);
    // An SSID saved alone waits for its confirmation; then the user types again.
    QTest::keyClicks(ssidField, QStringLiteral("Office"));
    rig.find<QToolButton>("wifiSave")->click();
    QCOMPARE(saved.count(), 1);
    ssidField->selectAll();
    QTest::keyClick(ssidField, Qt::Key_Backspace);
    QTest::keyClicks(ssidField, ssidTyped);
    if (!passwordTyped.isNull()) {
        QTest::keyClicks(passwordField, QStringLiteral("s3cret"));
        for (int i = 0; passwordTyped.isEmpty() && i < 6; ++i)
            QTest::keyClick(passwordField, Qt::Key_Backspace);
    }

    rig.page.setWifiSettings(QStringLiteral("A"), QStringLiteral("Office"), QStringLiteral("hubpass"));
    QCOMPARE(ssidField->text(), ssidShown);
    QCOMPARE(passwordField->text(), passwordShown);
    const bool taken = ssidTyped.trimmed().isEmpty();
    QCOMPARE(ssidField->toolTip(), taken ? QString() : QStringLiteral("WiFi 配置尚未读回；填写后可直接保存"));
    QCOMPARE(toastText(rig.page), taken ? QStringLiteral("WiFi 配置已读回确认")
                                        : QStringLiteral("已下发 SSID（密码保持不变）"));
    QCOMPARE(saved.count(), 1);
}

void DevicePageEditsTest::wifiReadBackIsIgnoredForAnotherHubOrWhileTyping()
{
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    rig.add(usbHub(QStringLiteral("B")));
    auto *ssid = rig.find<QLineEdit>("ssidField");
    rig.page.setWifiSettings(QStringLiteral("B"), QStringLiteral("Other"), QStringLiteral("x"));
    QCOMPARE(ssid->text(), QString());
    QCOMPARE(ssid->toolTip(), QStringLiteral("WiFi 配置尚未读回；填写后可直接保存"));

    QTest::keyClicks(ssid, QStringLiteral("Typed"));
    rig.page.setWifiSettings(QStringLiteral("A"), QStringLiteral("Lab"), QStringLiteral("pw"));
    QCOMPARE(ssid->text(), QStringLiteral("Typed"));
    QCOMPARE(rig.find<QLineEdit>("passwordField")->text(), QString());
}

void DevicePageEditsTest::wifiReadBackConfirmsOnce()
{
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    auto *password = rig.find<QLineEdit>("passwordField");
    rig.page.setWifiSettings(QStringLiteral("A"), QStringLiteral("Lab"), QStringLiteral("pw"));
    QCOMPARE(rig.find<QLineEdit>("ssidField")->text(), QStringLiteral("Lab"));
    QCOMPARE(password->text(), QStringLiteral("pw"));
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    // A read-back nobody waits for shows nothing.
    QCOMPARE(toastText(rig.page), QString());

    QTest::keyClicks(password, QStringLiteral("2"));
    rig.find<QToolButton>("wifiSave")->click();
    rig.page.setWifiSettings(QStringLiteral("A"), QStringLiteral("Lab"), QStringLiteral("pw2"));
    QLabel *confirmed = visibleToast(rig.page);
    QVERIFY(confirmed);
    QCOMPARE(confirmed->text(), QStringLiteral("WiFi 配置已读回确认"));
    rig.page.setWifiSettings(QStringLiteral("A"), QStringLiteral("Lab"), QStringLiteral("pw2"));
    QCOMPARE(visibleToast(rig.page), confirmed);
}

// The hub answers a save with what it now holds; a read-back that differs
// from what was sent is the hub refusing the settings, not a confirmation.
void DevicePageEditsTest::wifiReadBackThatDiffersIsNotConfirmed_data()
{
    QTest::addColumn<QString>("ssidTyped");
    QTest::addColumn<QString>("passwordTyped"); // null: password not written
    QTest::addColumn<QString>("ssidRead");
    QTest::addColumn<QString>("passwordRead");
    QTest::addColumn<bool>("confirmed");

    QTest::newRow("same") << "Lab" << "secret" << "Lab" << "secret" << true;
    QTest::newRow("other SSID") << "Lab" << "secret" << "Old" << "secret" << false;
    QTest::newRow("other password") << "Lab" << "secret" << "Lab" << "old" << false;
    QTest::newRow("password not written") << "Lab" << QString() << "Lab" << "old" << true;
    QTest::newRow("SSID cut by the hub") << QString(20, QChar(0x4E2D)) << QString()
                                         << QString(10, QChar(0x4E2D)) << "" << false;
    // The hub's registers pad with blanks: trailing ones never come back.
    QTest::newRow("trailing blanks of the password") << "Lab" << "pw  " << "Lab" << "pw" << true;
}

void DevicePageEditsTest::wifiReadBackThatDiffersIsNotConfirmed()
{
    QFETCH(QString, ssidTyped);
    QFETCH(QString, passwordTyped);
    QFETCH(QString, ssidRead);
    QFETCH(QString, passwordRead);
    QFETCH(bool, confirmed);
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    type(rig.find<QLineEdit>("ssidField"), ssidTyped);
    if (!passwordTyped.isNull())
        QTest::keyClicks(rig.find<QLineEdit>("passwordField"), passwordTyped);
    rig.find<QToolButton>("wifiSave")->click();
    rig.page.setWifiSettings(QStringLiteral("A"), ssidRead, passwordRead);
    QCOMPARE(toastText(rig.page), confirmed
                 ? QStringLiteral("WiFi 配置已读回确认")
                 : QStringLiteral("设备未采用 WiFi 配置：读回的设置与下发的不一致"));
    // The fields show what the hub holds.
    QCOMPARE(rig.find<QLineEdit>("ssidField")->text(), ssidRead);
}

// Regression: a save of a new password whose read-back never came was
// followed by a plain save, which sent the password read back before that
// save: it wiped the password the hub had just taken, and the read-back of
// the empty password passed for a confirmation. Until the hub answers for
// that save, the password it wrote is the hub's as far as the page knows.
void DevicePageEditsTest::plainSaveAfterALostReadBack_data()
{
    QTest::addColumn<QString>("ssidTyped"); // before the plain save; null: nothing typed
    QTest::addColumn<QString>("ssid");      // what the plain save sends
    QTest::addColumn<QString>("passwordRead");
    QTest::addColumn<QString>("toast");

    const QString confirmed = QStringLiteral("WiFi 配置已读回确认");
    QTest::newRow("nothing typed") << QString() << "MidSSID2" << "midpassB" << confirmed;
    QTest::newRow("new SSID typed") << "Mid3" << "Mid3" << "midpassB" << confirmed;
    // A hub without a password after that save has not taken it.
    QTest::newRow("password gone from the hub")
        << QString() << "MidSSID2" << "" << "设备未采用 WiFi 配置：读回的设置与下发的不一致";
}

void DevicePageEditsTest::plainSaveAfterALostReadBack()
{
    QFETCH(QString, ssidTyped);
    QFETCH(QString, ssid);
    QFETCH(QString, passwordRead);
    QFETCH(QString, toast);
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    auto *ssidField = rig.find<QLineEdit>("ssidField");
    auto *passwordField = rig.find<QLineEdit>("passwordField");
    auto *save = rig.find<QToolButton>("wifiSave");
    rig.page.setWifiSettings(QStringLiteral("A"), QStringLiteral("Lab"), QString());
    ssidField->selectAll();
    QTest::keyClicks(ssidField, QStringLiteral("MidSSID2"));
    QTest::keyClicks(passwordField, QStringLiteral("midpassB"));
    save->click();

    QSignalSpy saved(&rig.page, &DevicePage::wifiSettingsChanged);
    if (!ssidTyped.isNull()) {
        ssidField->selectAll();
        QTest::keyClicks(ssidField, ssidTyped);
    }
    save->click();
    QCOMPARE(saved.count(), 1);
    QCOMPARE(saved.at(0),
             QVariantList({QStringLiteral("A"), ssid, QStringLiteral("midpassB"), true}));
    QCOMPARE(toastText(rig.page), QStringLiteral("已下发 WiFi 配置，等待设备回读确认"));

    rig.page.setWifiSettings(QStringLiteral("A"), ssid, passwordRead);
    QCOMPARE(toastText(rig.page), toast);
    QCOMPARE(passwordField->text(), passwordRead);
}

void DevicePageEditsTest::anotherHubClearsTheWifiState()
{
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    rig.add(usbHub(QStringLiteral("B")));
    rig.page.setWifiSettings(QStringLiteral("A"), QStringLiteral("Lab"), QStringLiteral("pw"));
    QTest::keyClicks(rig.find<QLineEdit>("ssidField"), QStringLiteral("2"));
    rig.find<QToolButton>("wifiSave")->click();

    auto *combo = rig.page.findChild<QComboBox *>(QStringLiteral("deviceCombo"));
    combo->setCurrentIndex(1);
    QCOMPARE(rig.find<QLineEdit>("ssidField")->text(), QString());
    QCOMPARE(rig.find<QLineEdit>("passwordField")->text(), QString());
    QSignalSpy saved(&rig.page, &DevicePage::wifiSettingsChanged);
    rig.find<QToolButton>("wifiSave")->click();
    QCOMPARE(saved.count(), 0);
    QCOMPARE(toastText(rig.page), QStringLiteral("请先填写 WiFi 配置"));

    // The wait for hub A's read-back ended without a toast: back on A, its
    // read-back fills the fields and confirms nothing.
    combo->setCurrentIndex(0);
    rig.page.setWifiSettings(QStringLiteral("A"), QStringLiteral("Lab2"), QStringLiteral("pw"));
    QCOMPARE(rig.find<QLineEdit>("ssidField")->text(), QStringLiteral("Lab2"));
    QVERIFY(toastText(rig.page) != QStringLiteral("WiFi 配置已读回确认"));
}

QTEST_MAIN(DevicePageEditsTest)
#include "tst_devicepageedits.moc"
