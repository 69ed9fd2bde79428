// The device page on its own: which hub it shows, how it follows the registry
// and the channel model, the enable rules, the toast, the tiles and the
// language switch.

#include "DevicePageRig.h"

#include "StyleHelpers.h"
#include "SwitchToggle.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QScrollArea>
#include <QTranslator>

// Each test builds its own PageRig, so hub registry, channel model, page and dialogs start afresh
// and no state passes from one test to the next. Changes go into the two models, and the page's
// widgets are then read by object name. A name that does not exist ends the program through
// qFatal, so renaming a widget of the page means renaming it here. Slots ending in _data feed the
// test of the same name.
class DevicePageTest : public QObject
{
    Q_OBJECT

private slots:
    void emptyStateShowsTheConnectionHint();
    void sameHintTwiceRefreshesOnce();
    void oneHubShowsTheChip_data();
    void oneHubShowsTheChip();
    void longHubNameIsCutWithAnEllipsis_data();
    void longHubNameIsCutWithAnEllipsis();
    void severalHubsShowTheCombo();
    void fieldsAndInformationFollowTheRecord();
    void offlineHubDisablesEditing();
    void settingsBeingReadAreNotEditable_data();
    void settingsBeingReadAreNotEditable();
    void networkHubOffersNeitherWifiNorFirmware();
    void wifiTooltipUntilReadBack();
    void tilesFollowTheChannelModel();
    void silentHubIsShownAsNotResponding();
    void hubWithoutChannels();
    void tileBadgesAndTraceColours();
    void checkMarkFadesWhenDisabled();
    void policyRowClickTogglesOnlyWhenEnabled();
    void hidingThePageMasksThePassword();
    void inspectorWidthFollowsThePage_data();
    void inspectorWidthFollowsThePage();
    void inspectorContentFitsItsWidth_data();
    void inspectorContentFitsItsWidth();
    void secondToastReplacesTheFirst();
    void longToastWrapsAtItsFullWidth();
    void toastCoversNothing_data();
    void toastCoversNothing();
    void toastStaysOnItsPage();
    void languageSwitchRetranslates();
    void noChineseLeftAfterALiveSwitch_data();
    void noChineseLeftAfterALiveSwitch();
};

// Walks through the states without a hub and ends with the first hub's arrival. isVisibleTo(&page)
// asks whether a widget would be seen if the page were, so the answers depend on the page's own
// showing and hiding and not on the window system.
void DevicePageTest::emptyStateShowsTheConnectionHint()
{
    PageRig rig;
    auto *hint = rig.find<QLabel>("hintLabel");
    QVERIFY(rig.find<QFrame>("deviceEmpty")->isVisibleTo(&rig.page));
    QVERIFY(!rig.find<QWidget>("deviceInspector")->isVisibleTo(&rig.page));
    QCOMPARE(rig.find<QLabel>("chipName")->text(), QStringLiteral("未连接"));
    QVERIFY(rig.find<QFrame>("deviceChip")->isVisibleTo(&rig.page));
    QVERIFY(!rig.find<QComboBox>("deviceCombo")->isVisibleTo(&rig.page));
    // Colours are checked by looking for the token's name in the style sheet. The false passed to
    // the tokens is the same value the rig passes to the page's constructor; the two have to agree
    // for the colours to match.
    QVERIFY(styledWith(rig.find<QLabel>("statusDot"), tokens().textDisabled(false)));
    QCOMPARE(rig.find<QLabel>("emptyText")->text(), QStringLiteral("检查连接后重新扫描。"));
    QVERIFY(!hint->isVisibleTo(&rig.page));
    QVERIFY(rig.tiles().isEmpty());

    rig.page.setConnectionHint(QStringLiteral("正在检测设备…"));
    QVERIFY(hint->isVisibleTo(&rig.page));
    QCOMPARE(hint->text(), QStringLiteral("正在检测设备…"));
    QVERIFY(styledWith(hint, tokens().textSecondary(false)));

    // An empty text takes the hint away. The test then sets another one, so the hub added below
    // has a visible hint to hide.
    rig.page.setConnectionHint(QString());
    QVERIFY(!hint->isVisibleTo(&rig.page));

    // A hub replaces the empty state by the body and hides the hint.
    rig.page.setConnectionHint(QStringLiteral("串口打不开：/dev/ttyACM0（Permission denied）"));
    rig.add(usbHub(QStringLiteral("A")));
    QVERIFY(!rig.find<QFrame>("deviceEmpty")->isVisibleTo(&rig.page));
    QVERIFY(rig.find<QWidget>("deviceInspector")->isVisibleTo(&rig.page));
    QVERIFY(!hint->isVisibleTo(&rig.page));
}

void DevicePageTest::sameHintTwiceRefreshesOnce()
{
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    auto *name = rig.find<QLineEdit>("nameField");
    // Sets the hint before the probe text goes in, so that the call after it repeats a hint
    // already in place.
    rig.page.setConnectionHint(QStringLiteral("正在检测设备…"));
    // A refresh would write the stored name over this text.
    name->setText(QStringLiteral("not refreshed"));
    rig.page.setConnectionHint(QStringLiteral("正在检测设备…"));
    QCOMPARE(name->text(), QStringLiteral("not refreshed"));
    // The counter-check: a hint that does change refreshes the page and brings the stored name
    // back. Without it the test would also pass if the page did not refresh on hints at all.
    rig.page.setConnectionHint(QString());
    QCOMPARE(name->text(), QStringLiteral("Bench A"));
}

// The rows show the order in which the page looks for something to call the hub: its name, then
// its serial number, then its model. An empty text moves it on to the next. The last row takes the
// hub offline as well, so it covers the other state word.
void DevicePageTest::oneHubShowsTheChip_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("online");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("status");
    QTest::newRow("name") << "Bench" << "SN-1" << true << "Bench" << "在线";
    QTest::newRow("serial number") << "" << "SN-1" << true << "SN-1" << "在线";
    QTest::newRow("model") << "" << "" << false << "CDC 串口设备" << "离线";
}

void DevicePageTest::oneHubShowsTheChip()
{
    QFETCH(QString, name);
    QFETCH(QString, serial);
    QFETCH(bool, online);
    QFETCH(QString, shown);
    QFETCH(QString, status);
    PageRig rig;
    Device hub = usbHub(QStringLiteral("A"));
    hub.name = name;
    hub.serialNumber = serial;
    hub.online = online;
    rig.add(hub);
    QVERIFY(rig.find<QFrame>("deviceChip")->isVisibleTo(&rig.page));
    QVERIFY(!rig.find<QComboBox>("deviceCombo")->isVisibleTo(&rig.page));
    QCOMPARE(rig.find<QLabel>("chipName")->text(), shown);
    QCOMPARE(rig.find<QLabel>("chipName")->toolTip(), shown);
    auto *chipStatus = rig.find<QLabel>("chipStatus");
    QCOMPARE(chipStatus->text(), status);
    // The word and the dot use different tokens for the same state, successText or errorText for
    // the word and success or error for the dot, so they are checked one by one.
    QVERIFY(styledWith(chipStatus, online ? tokens().successText(false) : tokens().errorText(false)));
    QVERIFY(styledWith(rig.find<QLabel>("statusDot"),
                       online ? tokens().success(false) : tokens().error(false)));
}

// Three texts too long for the chip that differ in where a line could break: at blanks, between
// Chinese characters, and nowhere.
void DevicePageTest::longHubNameIsCutWithAnEllipsis_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("latin") << QStringLiteral("Bench rack A, lab 3, left shelf (hub under test)");
    QTest::newRow("chinese") << QStringLiteral("三号实验室左侧机架被测集线器备用");
    QTest::newRow("one long word") << QStringLiteral("HUB-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
}

// Regression: the hub chip cut a long hub name off mid-character at its
// width, with no "…". It shows the name's beginning whole, ends it with an
// ellipsis, stays within its width and keeps the whole name in its tool
// tip; a name that fits stays whole.
void DevicePageTest::longHubNameIsCutWithAnEllipsis()
{
    QFETCH(QString, name);
    PageRig rig;
    Device hub = usbHub(QStringLiteral("A"));
    hub.name = name;
    rig.add(hub);
    // The text is cut to the width the label has, and that width is known only once the layouts
    // have run.
    settleLayouts();
    auto *chip = rig.find<QLabel>("chipName");
    QVERIFY(chip->isVisible());
    const QString shown = chip->text();
    // The ellipsis is one QChar, so more than 4 means at least four characters of the name are
    // left. A chip that had shrunk to a lone "…" would fail here.
    QVERIFY2(shown.endsWith(QChar(0x2026)) && shown.size() > 4, qPrintable(shown));
    // Without its last character, the ellipsis, the text has to be an exact beginning of the name.
    // That rules out a cut in the middle or on the left.
    QVERIFY2(name.startsWith(shown.chopped(1)), qPrintable(shown));
    QVERIFY2(chip->fontMetrics().horizontalAdvance(shown) <= chip->contentsRect().width(), qPrintable(shown));
    QCOMPARE(chip->toolTip(), name);
    // The chip holds its label and the status beside it.
    const QRect label(chip->mapTo(rig.find<QFrame>("deviceChip"), QPoint(0, 0)), chip->size());
    QVERIFY(rig.find<QFrame>("deviceChip")->rect().contains(label));

    hub.name = QStringLiteral("Bench");
    // Replaces the long name by a short one on the page already shown. The text must be worked out
    // anew from the whole name, and neither the ellipsis nor the old tool tip may remain.
    rig.devices.replaceDeviceConfig(hub);
    settleLayouts();
    QCOMPARE(chip->text(), QStringLiteral("Bench"));
    QCOMPARE(chip->toolTip(), QStringLiteral("Bench"));
}

void DevicePageTest::severalHubsShowTheCombo()
{
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    // The selector exists from the start and is only hidden while there is a single hub, so a
    // pointer taken before the second hub arrives stays good for the whole test.
    auto *combo = rig.find<QComboBox>("deviceCombo");
    rig.add(networkHub(QStringLiteral("B")));
    QVERIFY(combo->isVisibleTo(&rig.page));
    QVERIFY(!rig.find<QFrame>("deviceChip")->isVisibleTo(&rig.page));
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->itemText(0), QStringLiteral("Bench A · 在线"));
    QCOMPARE(combo->itemText(1), QStringLiteral("Bench B · 在线"));
    // The item carries the hub's id as its data. Selection is checked by id, not by text, since
    // the text changes with the name and the state.
    QCOMPARE(combo->itemData(1).toString(), QStringLiteral("B"));

    combo->setCurrentIndex(1);
    QCOMPARE(rig.find<QLineEdit>("nameField")->text(), QStringLiteral("Bench B"));

    // A list change keeps the chosen hub.
    rig.add(usbHub(QStringLiteral("C")));
    QCOMPARE(combo->count(), 3);
    // B stays chosen by its id, and its fields stay on screen, though the list has grown by one.
    QCOMPARE(combo->currentData().toString(), QStringLiteral("B"));
    QCOMPARE(rig.find<QLineEdit>("nameField")->text(), QStringLiteral("Bench B"));

    // Choosing another hub stops a running locate blink.
    rig.devices.startLocate(QStringLiteral("B"), 200);
    // The spy is set up after the blink has started, so the single signal it counts is the one for
    // the stop.
    QSignalSpy blink(&rig.devices, &DeviceManager::locateBlinkChanged);
    combo->setCurrentIndex(0);
    QCOMPARE(blink.count(), 1);
    QVERIFY(rig.devices.blinkingDeviceId().isEmpty());
    QCOMPARE(rig.find<QLineEdit>("nameField")->text(), QStringLiteral("Bench A"));

    // An online change reported by deviceChanged alone leaves the item's word.
    rig.devices.setOnline(QStringLiteral("A"), false);
    QCOMPARE(combo->itemText(0), QStringLiteral("Bench A · 在线"));
    // The chip's label is hidden while the selector is shown, but its text is kept up to date all
    // the same, and so it can be read here.
    QCOMPARE(rig.find<QLabel>("chipStatus")->text(), QStringLiteral("离线"));
    rig.devices.rescan();
    QCOMPARE(combo->itemText(0), QStringLiteral("Bench A · 离线"));
}

// Takes the record to the widgets twice: once when the hub is added, then after a change to the
// same hub. The flags start as true so that the second step has something to switch off.
void DevicePageTest::fieldsAndInformationFollowTheRecord()
{
    PageRig rig;
    Device hub = usbHub(QStringLiteral("A"));
    hub.hardwareVersion.clear();
    hub.interlock = true;
    hub.powerSave = true;
    hub.supportsKeyLock = false;
    rig.add(hub);
    QCOMPARE(rig.find<QLineEdit>("nameField")->text(), QStringLiteral("Bench A"));
    QCOMPARE(rig.find<QLineEdit>("addressField")->text(), QStringLiteral("0x01"));
    QCOMPARE(rig.find<QLabel>("firmwareVersion")->text(), QStringLiteral("1.0.0"));
    // An empty version appears as a dash and not as an empty label.
    QCOMPARE(rig.find<QLabel>("hardwareVersion")->text(), QStringLiteral("—"));
    QCOMPARE(rig.find<QLabel>("serialNumber")->text(), QStringLiteral("SN-A"));
    QVERIFY(rig.find<SwitchToggle>("interlockSwitch")->isChecked());
    QVERIFY(!rig.find<SwitchToggle>("keyLockSwitch")->isChecked());
    QVERIFY(rig.find<SwitchToggle>("powerSaveSwitch")->isChecked());
    // The parent of the switch is its whole row. A hub without key lock support loses caption and
    // switch together, not just the switch.
    QVERIFY(!rig.find<SwitchToggle>("keyLockSwitch")->parentWidget()->isVisibleTo(&rig.page));

    // Of the three flags the first is the interlock and the last is power saving. Both go from
    // true to false, so a page that ignored the update would show them still switched on.
    rig.devices.updateDeviceNames(QStringLiteral("A"), QStringLiteral("Renamed"),
                                  QStringLiteral("31"), false, true, false);
    QCOMPARE(rig.find<QLineEdit>("nameField")->text(), QStringLiteral("Renamed"));
    QCOMPARE(rig.find<QLineEdit>("addressField")->text(), QStringLiteral("31"));
    QVERIFY(!rig.find<SwitchToggle>("interlockSwitch")->isChecked());
    QVERIFY(!rig.find<SwitchToggle>("powerSaveSwitch")->isChecked());
}

void DevicePageTest::offlineHubDisablesEditing()
{
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    QVERIFY(!rig.find<QLabel>("offlineHint")->isVisibleTo(&rig.page));
    // The offline state is held in two places: the channel model has it for each channel, which
    // the tiles show, and the registry has it for the hub, which the header and the inspector
    // show. The test sets both, as a hub that drops out affects both.
    rig.tags.setDeviceOnline(QStringLiteral("A"), false);
    rig.devices.setOnline(QStringLiteral("A"), false);

    const QString offline = QStringLiteral("设备离线，暂不可编辑");
    QVERIFY(rig.find<QLabel>("offlineHint")->isVisibleTo(&rig.page));
    // Looked up as plain QWidget because the names stand for fields, switches and buttons alike.
    // The name goes with the check as its message, since the line number would be the same for
    // each of them.
    for (const char *name : {"nameField", "addressField", "interlockSwitch", "keyLockSwitch",
                             "powerSaveSwitch", "locateButton", "resetButton", "firmwareButton",
                             "ssidField", "passwordField", "showPassword", "wifiSave"}) {
        QWidget *control = rig.find<QWidget>(name);
        QVERIFY2(!control->isEnabled(), name);
        QCOMPARE(control->toolTip(), offline);
    }
    for (QWidget *row : rig.page.findChildren<QWidget *>(QStringLiteral("policyRow"))) {
        QVERIFY(!row->isEnabled());
        // The row itself reacts to clicks, so its cursor has to stop promising that as well.
        QCOMPARE(row->cursor().shape(), Qt::ArrowCursor);
    }
    QCOMPARE(rig.tiles().size(), 4);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(rig.label(i, "tileOnline")->text(), QStringLiteral("离线"));
        QVERIFY(styledWith(rig.label(i, "tileOnline"), tokens().errorText(false)));
        QVERIFY(!rig.box(i, "defaultPower")->isEnabled());
        // The tiles have a tool tip of their own that speaks of the channel, while the inspector's
        // controls speak of the device.
        QCOMPARE(rig.box(i, "defaultData")->toolTip(), QStringLiteral("通道离线，暂不可修改"));
    }

    // Back online: everything is editable again.
    rig.tags.setDeviceOnline(QStringLiteral("A"), true);
    rig.devices.setOnline(QStringLiteral("A"), true);
    for (const char *name : {"nameField", "resetButton", "wifiSave"})
        QVERIFY2(rig.find<QWidget>(name)->isEnabled(), name);
    QVERIFY(rig.box(0, "defaultPower")->isEnabled());
    // The reason for being disabled must go away again with the state; a tool tip left behind
    // would contradict the box that can now be used.
    QCOMPARE(rig.box(0, "defaultPower")->toolTip(), QString());
}

void DevicePageTest::settingsBeingReadAreNotEditable_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("tip");
    QTest::newRow("Chinese") << false << QStringLiteral("正在读取设备设置，读取完成后可编辑");
    QTest::newRow("English") << true << QStringLiteral("Reading device settings; editable once reading completes");
}

// An online hub whose name, address and policies are still being read:
// edited before then, they would reach the hub with stand-ins for the values
// not edited. They wait, with a tool tip of their own, while the rest of the
// page works as for any online hub.
void DevicePageTest::settingsBeingReadAreNotEditable()
{
    QFETCH(bool, english);
    QFETCH(QString, tip);
    QTranslator translator;
    // Installed before the page is built, so the page has its English texts from the start and no
    // language switch is involved. The translator is declared ahead of the rig and so outlives the
    // page; its destructor takes it out of the application again.
    if (english) {
        QVERIFY(translator.load(QStringLiteral(":/i18n/halvohub_en.qm")));
        QVERIFY(QCoreApplication::installTranslator(&translator));
    }
    PageRig rig;
    const QString a = QStringLiteral("A");
    rig.add(usbHub(a));
    // Marks the settings as awaited while the hub stays online. This is a state between offline
    // and editable, and it holds until updateDeviceNames below delivers the values.
    rig.devices.expectSettings(a);
    QSignalSpy config(&rig.devices, &DeviceManager::deviceConfigChanged);
    // Just the five controls whose values are awaited. The loop further down checks that controls
    // that do not depend on them stay enabled.
    const char *const settings[] = {"nameField", "addressField", "interlockSwitch", "keyLockSwitch",
                                    "powerSaveSwitch"};
    for (const char *name : settings) {
        QVERIFY2(!rig.find<QWidget>(name)->isEnabled(), name);
        QCOMPARE(rig.find<QWidget>(name)->toolTip(), tip);
    }
    const QList<QWidget *> rows = rig.page.findChildren<QWidget *>(QStringLiteral("policyRow"));
    QCOMPARE(rows.size(), 3);
    for (QWidget *row : rows) {
        QVERIFY(!row->isEnabled());
        QCOMPARE(row->cursor().shape(), Qt::ArrowCursor);
    }
    // A click on the waiting row must neither move the switch nor send a changed configuration;
    // the count of 0 below covers the second.
    QTest::mouseClick(rows.at(0), Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(!rig.find<SwitchToggle>("interlockSwitch")->isChecked());
    QCOMPARE(config.count(), 0);
    for (const char *name : {"locateButton", "resetButton", "wifiSave"})
        QVERIFY2(rig.find<QWidget>(name)->isEnabled(), name);
    QVERIFY(rig.box(0, "defaultPower")->isEnabled());
    QVERIFY(!rig.find<QLabel>("offlineHint")->isVisibleTo(&rig.page));

    // The hub's own values arrive.
    rig.devices.updateDeviceNames(a, QStringLiteral("Bench A"), QStringLiteral("0x01"), false, false, true);
    for (const char *name : settings) {
        QVERIFY2(rig.find<QWidget>(name)->isEnabled(), name);
        QCOMPARE(rig.find<QWidget>(name)->toolTip(), QString());
    }
    QCOMPARE(rows.at(0)->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(rows.at(0), Qt::LeftButton, {}, QPoint(5, 5));
    // One click, one configuration change. The earlier click on the disabled row was not kept and
    // carried out late.
    QCOMPARE(config.count(), 1);
    QVERIFY(rig.devices.findDevice(a)->interlock);
    // The change to the interlock leaves power saving as the hub reported it. This is what the
    // waiting is for: a change to one setting must carry the real values of the others.
    QVERIFY(rig.devices.findDevice(a)->powerSave);
}

// A hub on the network lacks two functions for two different reasons, so each has its own tool
// tip. The last loop checks that the rest stays usable, so that the page does not treat such a hub
// as offline.
void DevicePageTest::networkHubOffersNeitherWifiNorFirmware()
{
    PageRig rig;
    rig.add(networkHub(QStringLiteral("10.0.0.7:5000")));
    for (const char *name : {"ssidField", "passwordField", "showPassword", "wifiSave"}) {
        QVERIFY2(!rig.find<QWidget>(name)->isEnabled(), name);
        QCOMPARE(rig.find<QWidget>(name)->toolTip(), QStringLiteral("WiFi 配置仅支持 CDC 串口连接"));
    }
    QVERIFY(!rig.find<QWidget>("firmwareButton")->isEnabled());
    QCOMPARE(rig.find<QWidget>("firmwareButton")->toolTip(),
             QStringLiteral("固件升级仅支持 USB CDC 连接"));
    for (const char *name : {"nameField", "addressField", "interlockSwitch", "locateButton",
                             "resetButton"}) {
        QVERIFY2(rig.find<QWidget>(name)->isEnabled(), name);
        QCOMPARE(rig.find<QWidget>(name)->toolTip(), QString());
    }
}

// Unlike the name and the policies, Wi-Fi settings that have not been read can be filled in and
// saved. The page only says so in a tool tip, which goes once setWifiSettings brings the stored
// values.
void DevicePageTest::wifiTooltipUntilReadBack()
{
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    const QString notRead = QStringLiteral("WiFi 配置尚未读回；填写后可直接保存");
    for (const char *name : {"ssidField", "passwordField", "showPassword", "wifiSave"}) {
        QVERIFY2(rig.find<QWidget>(name)->isEnabled(), name);
        QCOMPARE(rig.find<QWidget>(name)->toolTip(), notRead);
    }
    rig.page.setWifiSettings(QStringLiteral("A"), QStringLiteral("Lab"), QStringLiteral("pw"));
    for (const char *name : {"ssidField", "passwordField", "showPassword", "wifiSave"})
        QCOMPARE(rig.find<QWidget>(name)->toolTip(), QString());
}

void DevicePageTest::tilesFollowTheChannelModel()
{
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    rig.add(usbHub(QStringLiteral("B")));
    // Two hubs are known, yet there are four tiles and not eight: only the chosen hub's channels
    // are shown.
    QCOMPARE(rig.tiles().size(), 4);
    // Watches over the whole test for a default written back. Values that come from the hub must
    // not be taken for clicks on the boxes, or the page would send the hub its own values.
    QSignalSpy defaults(&rig.tags, &TagDatabase::channelDefaultPowerChanged);

    // The hub's own defaults reach the boxes without being written back.
    rig.tags.applyDefaults(QStringLiteral("A"), QStringLiteral("CH2"), true, true);
    QVERIFY(rig.box(1, "defaultPower")->isChecked());
    QVERIFY(rig.box(1, "defaultData")->isChecked());
    QCOMPARE(rig.label(1, "powerCaption")->text(), QStringLiteral("已接通"));
    QVERIFY(styledWith(rig.label(1, "powerCaption"), tokens().accent(false)));
    QCOMPARE(defaults.count(), 0);

    // Another hub's channel, and a channel without a tile, change nothing.
    rig.tags.applyDefaults(QStringLiteral("B"), QStringLiteral("CH1"), true, true);
    // The channel named is CH1 of the hub that is not shown. A page that looked at the channel and
    // not at the hub would tick the first box of hub A.
    QVERIFY(!rig.box(0, "defaultPower")->isChecked());
    rig.tags.applyDefaults(QStringLiteral("A"), QStringLiteral("CH9"), true, true);
    QCOMPARE(rig.tiles().size(), 4);

    // One channel offline: its tile alone.
    rig.tags.setChannels(QStringLiteral("A"), [] {
        QList<ChannelTag> channels = ChannelTag::defaultChannels(4);
        channels[2].online = false;
        return channels;
    }());
    rig.tags.applyDefaults(QStringLiteral("A"), QStringLiteral("CH3"), false, false);
    QCOMPARE(rig.label(2, "tileOnline")->text(), QStringLiteral("离线"));
    // Being offline is a matter of the single channel here: the hub is still online and CH4 beside
    // it can be changed.
    QVERIFY(!rig.box(2, "defaultPower")->isEnabled());
    QCOMPARE(rig.label(3, "tileOnline")->text(), QStringLiteral("在线"));
    QVERIFY(styledWith(rig.label(3, "tileOnline"), tokens().successText(false)));
    QVERIFY(rig.box(3, "defaultPower")->isEnabled());

    // A refresh that changes the boxes writes nothing.
    rig.tags.applyDefaults(QStringLiteral("A"), QStringLiteral("CH4"), true, false);
    rig.devices.rescan();
    QVERIFY(rig.box(3, "defaultPower")->isChecked());
    // Counts from the start of the test, so it covers the single updates as well as the refresh by
    // rescan().
    QCOMPARE(defaults.count(), 0);
}

// The hub shown answers none of its polls: the header, its item in the
// selector and its online tiles say so, in the warning colour. An offline
// channel, or the hub gone offline, reads "离线" as ever; another hub's
// silence shows in its own item only.
void DevicePageTest::silentHubIsShownAsNotResponding()
{
    PageRig rig;
    const QString a = QStringLiteral("A");
    rig.add(usbHub(a));
    // CH3 is offline from the start, which gives the test one tile that must keep its word and
    // colour while those around it change.
    QList<ChannelTag> channels = ChannelTag::defaultChannels(4);
    channels[2].online = false;
    rig.tags.setChannels(a, channels);
    const QString b = QStringLiteral("B");
    // Added second, so B has item 1 and A stays the hub shown.
    rig.add(usbHub(b));
    auto *combo = rig.find<QComboBox>("deviceCombo");
    auto *status = rig.find<QLabel>("chipStatus");
    auto *dot = rig.find<QLabel>("statusDot");
    // Hub A's header state, its item and its online tiles read `word` in
    // `text`, the dot is `fill`; the offline tile reads "离线" throughout.
    const auto readsAs = [&](const QString &word, const QColor &text, const QColor &fill) {
        QCOMPARE(combo->itemText(0), QStringLiteral("Bench A · ") + word);
        QCOMPARE(status->text(), word);
        QVERIFY(styledWith(status, text));
        QVERIFY(styledWith(dot, fill));
        // The tiles with index 0, 1 and 3 are the online ones. Index 2 is left out and checked
        // after the loop against the offline word.
        for (int tile : {0, 1, 3}) {
            QCOMPARE(rig.label(tile, "tileOnline")->text(), word);
            QVERIFY(styledWith(rig.label(tile, "tileOnline"), text));
        }
        QCOMPARE(rig.label(2, "tileOnline")->text(), QStringLiteral("离线"));
        QVERIFY(styledWith(rig.label(2, "tileOnline"), tokens().errorText(false)));
    };
    const QString online = QStringLiteral("在线");
    const QString silent = QStringLiteral("设备无响应");

    // Another hub's silence shows in its own item only, also after a rebuild.
    rig.tags.setMeasurementsStale(b, true);
    QCOMPARE(combo->itemText(1), QStringLiteral("Bench B · 设备无响应"));
    readsAs(online, tokens().successText(false), tokens().success(false));
    // The item text is built anew here, so B's silence has to come from the model and not from a
    // text set once when the signal came.
    rig.devices.rescan();
    QCOMPARE(combo->itemText(1), QStringLiteral("Bench B · 设备无响应"));

    rig.tags.setMeasurementsStale(a, true);
    readsAs(silent, tokens().warningText(false), tokens().warning(false));
    // A refresh (tiles built anew) says the same.
    rig.devices.rescan();
    readsAs(silent, tokens().warningText(false), tokens().warning(false));

    // The hub is silent and offline at the same time now. Offline wins, in the word as well as in
    // the colour of the dot.
    rig.devices.setOnline(a, false);
    QCOMPARE(status->text(), QStringLiteral("离线"));
    QVERIFY(styledWith(dot, tokens().error(false)));
    rig.devices.setOnline(a, true);
    // Going online does not clear the silence: it is kept apart from the online state and ends
    // only when the measurements are no longer stale, which the next step does.
    QCOMPARE(status->text(), silent);

    rig.tags.setMeasurementsStale(a, false);
    readsAs(online, tokens().successText(false), tokens().success(false));
}

void DevicePageTest::hubWithoutChannels()
{
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")), 0);
    auto *none = rig.find<QLabel>("noChannels");
    QCOMPARE(none->text(), QStringLiteral("设备暂未上报通道。"));
    // The grid has no name to look for, so it is reached through the parent of the text. That also
    // shows that the text stands where the tiles would.
    auto *grid = none->parentWidget()->findChild<QGridLayout *>();
    QVERIFY(grid);
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    grid->getItemPosition(grid->indexOf(none), &row, &column, &rowSpan, &columnSpan);
    // Row 0, column 0, across both columns, so the text has the width of a row of tiles and not of
    // a single one.
    QCOMPARE(QList<int>({row, column, columnSpan}), QList<int>({0, 0, 2}));
}

void DevicePageTest::tileBadgesAndTraceColours()
{
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")), 6);
    const QList<QFrame *> tiles = rig.tiles();
    QCOMPARE(tiles.size(), 6);
    // The names repeat from tile to tile, so the search starts at one tile and not at the page.
    const auto badge = [&](int i) { return widget<QLabel>(tiles.at(i), "channelBadge")->text(); };
    const auto trace = [&](int i) { return widget<QFrame>(tiles.at(i), "traceBar"); };
    QCOMPARE(badge(0), QStringLiteral("01"));
    QCOMPARE(badge(4), QStringLiteral("05"));
    QVERIFY(styledWith(trace(0), tokens().trace(0, false)));
    QVERIFY(styledWith(trace(1), tokens().trace(1, false)));
    // The fifth tile has the colour of the first: there are four trace colours and index 4 begins
    // again at 0.
    QVERIFY(styledWith(trace(4), tokens().trace(0, false)));
    // Two columns, filled row by row.
    auto *grid = tiles.at(0)->parentWidget()->findChild<QGridLayout *>();
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    grid->getItemPosition(grid->indexOf(tiles.at(5)), &row, &column, &rowSpan, &columnSpan);
    // Index 5 in two columns is row 5 / 2 = 2 and column 5 % 2 = 1.
    QCOMPARE(QList<int>({row, column}), QList<int>({2, 1}));
}

void DevicePageTest::checkMarkFadesWhenDisabled()
{
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    // Ticks the power box and leaves the data box of the same tile empty, so one tile provides
    // both the mark and the comparison without it.
    rig.tags.applyDefaults(QStringLiteral("A"), QStringLiteral("CH1"), true, false);
    const QColor mark = tokens().primaryText(false);
    // The check mark's knee (14.5, 20.5) and the indicator's fill beside it
    // (10, 22): how far the knee is from the fill on the way to the mark's colour.
    const auto coverage = [&](QCheckBox *box) {
        // On the tile's opaque surface, as on screen.
        QImage image(box->size(), QImage::Format_RGB32);
        image.fill(tokens().surface(false));
        // Drawn without flags, so the widget does not paint a window background of its own and the
        // surface filled in before stays behind the box.
        box->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        const QColor knee(image.pixel(14, 20));
        const QColor fill(image.pixel(10, 22));
        // Distances are summed over red, green and blue. If mark and fill lie 300 apart and the
        // knee lies 285 from the fill, the coverage is 285 / 300 = 0.95.
        const int full = qAbs(mark.red() - fill.red()) + qAbs(mark.green() - fill.green())
            + qAbs(mark.blue() - fill.blue());
        const int seen = qAbs(knee.red() - fill.red()) + qAbs(knee.green() - fill.green())
            + qAbs(knee.blue() - fill.blue());
        return full ? double(seen) / full : -1.0;
    };
    QCheckBox *box = rig.box(0, "defaultPower");
    const double enabled = coverage(box);
    // Disabled directly and not by taking the hub offline, so between the two measurements nothing
    // but the enabled state of this box differs.
    box->setEnabled(false);
    const double disabled = coverage(box);
    const double unchecked = coverage(rig.box(0, "defaultData"));
    QVERIFY2(enabled > 0.9, qPrintable(QString::number(enabled)));
    // Compared with the measured value of the enabled mark and not with a fixed one, as smoothing
    // at the edges may keep that a little below 1. With 1.0 when enabled, values between 0.33 and
    // 0.43 pass.
    QVERIFY2(qAbs(disabled - 0.38 * enabled) < 0.05, qPrintable(QString::number(disabled)));
    // Shows that the point measured belongs to the mark: without one there is practically no
    // difference from the fill.
    QVERIFY2(unchecked < 0.02, qPrintable(QString::number(unchecked)));
}

void DevicePageTest::policyRowClickTogglesOnlyWhenEnabled()
{
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    QSignalSpy config(&rig.devices, &DeviceManager::deviceConfigChanged);
    const QList<QWidget *> rows = rig.page.findChildren<QWidget *>(QStringLiteral("policyRow"));
    QCOMPARE(rows.size(), 3);
    // findChildren returns the rows in the order in which they were added, and the first is the
    // interlock row; a new row ahead of it would shift this index.
    QWidget *interlockRow = rows.at(0);
    // The click goes to the row and not to its switch. Switch, signal and record are checked in
    // turn, since the click has to reach the registry and not only the screen.
    QTest::mouseClick(interlockRow, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(rig.find<SwitchToggle>("interlockSwitch")->isChecked());
    QCOMPARE(config.count(), 1);
    QVERIFY(rig.devices.findDevice(QStringLiteral("A"))->interlock);

    // A right click is not a toggle.
    QTest::mouseClick(interlockRow, Qt::RightButton, {}, QPoint(5, 5));
    QCOMPARE(config.count(), 1);

    rig.devices.setOnline(QStringLiteral("A"), false);
    QTest::mouseClick(interlockRow, Qt::LeftButton, {}, QPoint(5, 5));
    // The switch was on before and must still be on, so a click on a disabled row changes neither
    // the screen nor the record.
    QVERIFY(rig.find<SwitchToggle>("interlockSwitch")->isChecked());
    QCOMPARE(config.count(), 1);
}

// A password made readable must not stay so unattended. The echo mode, the switch and the name
// spoken for it have to change together, in both directions.
void DevicePageTest::hidingThePageMasksThePassword()
{
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    auto *toggle = rig.find<SwitchToggle>("showPassword");
    auto *password = rig.find<QLineEdit>("passwordField");
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QCOMPARE(toggle->accessibleName(), QStringLiteral("显示密码"));
    toggle->click();
    QCOMPARE(password->echoMode(), QLineEdit::Normal);
    QCOMPARE(toggle->accessibleName(), QStringLiteral("隐藏密码"));

    // Only the page is hidden; no control is touched. That the switch falls back therefore comes
    // from the page's reaction to being hidden.
    rig.page.hide();
    QVERIFY(!toggle->isChecked());
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QCOMPARE(toggle->accessibleName(), QStringLiteral("显示密码"));

    // Wi-Fi controls that become disabled mask it as well.
    rig.page.show();
    toggle->click();
    QCOMPARE(password->echoMode(), QLineEdit::Normal);
    // The hub drops out while the password is readable. The switch is disabled by this, so the
    // user could no longer mask the password by hand.
    rig.devices.setOnline(QStringLiteral("A"), false);
    QVERIFY(!toggle->isChecked());
    QCOMPARE(password->echoMode(), QLineEdit::Password);
}

// The width jumps at 1120: a page of 1119 gets 320 and one of 1120 gets 360. The other two rows
// show that it stays at these two values and does not grow or shrink further with the page.
void DevicePageTest::inspectorWidthFollowsThePage_data()
{
    QTest::addColumn<int>("pageWidth");
    QTest::addColumn<int>("inspectorWidth");
    QTest::newRow("1120") << 1120 << 360;
    QTest::newRow("1119") << 1119 << 320;
    QTest::newRow("narrow") << 700 << 320;
    QTest::newRow("wide") << 1600 << 360;
}

void DevicePageTest::inspectorWidthFollowsThePage()
{
    QFETCH(int, pageWidth);
    QFETCH(int, inspectorWidth);
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    auto *inspector = rig.find<QWidget>("deviceInspector");
    rig.page.resize(pageWidth, 800);
    // Equal lower and upper limits fix the width. They are checked instead of width() because they
    // do not depend on a layout pass having run.
    QCOMPARE(inspector->minimumWidth(), inspectorWidth);
    QCOMPARE(inspector->maximumWidth(), inspectorWidth);
}

// Pages of 1000 and 1280 lie on the two sides of the change of width at 1120. Only English at the
// narrow width has to put the buttons one below the other; the rows for Chinese make sure they are
// not stacked without need.
void DevicePageTest::inspectorContentFitsItsWidth_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<int>("pageWidth");
    QTest::addColumn<bool>("sideBySide");
    QTest::newRow("Chinese, narrow") << false << 1000 << true;
    QTest::newRow("Chinese, wide") << false << 1280 << true;
    QTest::newRow("English, narrow") << true << 1000 << false;
    QTest::newRow("English, wide") << true << 1280 << true;
}

// The inspector does not scroll sideways. At its narrow width the English
// firmware and locate buttons did not fit side by side, and the row cut off
// the right edge of every section: fields, switches, the locate button.
void DevicePageTest::inspectorContentFitsItsWidth()
{
    QFETCH(bool, english);
    QFETCH(int, pageWidth);
    QFETCH(bool, sideBySide);
    QTranslator translator;
    if (english) {
        QVERIFY(translator.load(QStringLiteral(":/i18n/halvohub_en.qm")));
        QVERIFY(QCoreApplication::installTranslator(&translator));
    }
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")), 8);
    rig.page.resize(pageWidth, 800);
    auto *scroll = rig.find<QWidget>("deviceInspector")->findChild<QScrollArea *>();
    QVERIFY(scroll);
    // Waits until the layout has settled. If the content needed more room than the viewport has,
    // its width would stay larger and the comparison would run into its time limit.
    QTRY_COMPARE(scroll->widget()->width(), scroll->viewport()->width());

    auto *firmware = rig.find<QToolButton>("firmwareButton");
    auto *locate = rig.find<QToolButton>("locateButton");
    const QRect locateShown(locate->mapTo(scroll->viewport(), QPoint(0, 0)), locate->size());
    // right() is the last column inside the rectangle, so a button that ends exactly at the edge
    // still passes: 320 wide from 0 gives 319.
    QVERIFY2(locateShown.right() < scroll->viewport()->width(), qPrintable(locate->text()));
    // The same y means the same row. Comparing this with the expected value checks both ways: side
    // by side where there is room, stacked where there is not.
    QCOMPARE(locate->y() == firmware->y(), sideBySide);
}

void DevicePageTest::secondToastReplacesTheFirst()
{
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    rig.devices.reportEvent(QStringLiteral("A"), QStringLiteral("first"));
    QCOMPARE(toastText(rig.page), QStringLiteral("first"));
    // A message that appears by itself must not take the keyboard from the field in which the user
    // is typing.
    QCOMPARE(visibleToast(rig.page)->focusPolicy(), Qt::NoFocus);

    rig.devices.reportEvent(QStringLiteral("A"), QStringLiteral("second"));
    QCOMPARE(toastText(rig.page), QStringLiteral("second"));
    // Looks at all labels of that name, hidden ones included, and counts the visible ones.
    // visibleToast stops at the first and could not tell one from two.
    const QList<QLabel *> shown = rig.page.findChildren<QLabel *>(QStringLiteral("deviceToast"));
    int visible = 0;
    for (QLabel *toast : shown)
        visible += toast->isVisible() ? 1 : 0;
    QCOMPARE(visible, 1);

    auto *timer = rig.page.findChild<QTimer *>(QStringLiteral("toastTimer"));
    QVERIFY(timer && timer->isActive());
    // The wait ends as soon as the toast is gone. The three seconds on top of its duration are
    // only room for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(!visibleToast(rig.page), DevicePage::ToastDurationMs + 3000);
}

// A word-wrapped label sizes itself narrow and tall on its own; a long device
// event had been folded into four short lines of half the toast's width.
void DevicePageTest::longToastWrapsAtItsFullWidth()
{
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    rig.devices.reportEvent(QStringLiteral("A"), QStringLiteral("命令执行成功"));
    const QLabel *brief = visibleToast(rig.page);
    QVERIFY(brief);
    settleLayouts();
    QVERIFY(brief->width() < DevicePage::ToastMaxWidth);
    // Kept as a number because the next message replaces this toast. The brief one also shows that
    // the toast takes the full width only when its text needs it.
    const int oneLine = brief->height();

    rig.devices.reportEvent(QStringLiteral("A"),
                            QStringLiteral("固件包硬件标识 HW9 与设备 HW1.0 不匹配，"
                                           "请选择与本机硬件版本一致的固件包后重试。"));
    const QLabel *wrapped = visibleToast(rig.page);
    QVERIFY(wrapped);
    settleLayouts();
    QCOMPARE(wrapped->width(), DevicePage::ToastMaxWidth);
    // Two lines, all of the text inside.
    QCOMPARE(wrapped->height(), wrapped->heightForWidth(DevicePage::ToastMaxWidth));
    // Two lines share one set of margins, so they stay below twice the height of a single line.
    // With lines of 16 px and 16 px of margins in all, one line makes 32 and two make 48, under
    // 64, while three would reach 64 and fail.
    QVERIFY2(wrapped->height() < 2 * oneLine, qPrintable(QString::number(wrapped->height())));
}

// Two languages, two widths and two messages give eight rows. They cover the wide and the narrow
// inspector, and a short toast after an edit as well as one that wraps.
void DevicePageTest::toastCoversNothing_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("longMessage");
    // 782: the page in the smallest window, beside the window's scroll bar.
    for (const bool english : {false, true}) {
        for (const int width : {1270, 782}) {
            for (const bool longMessage : {false, true}) {
                QTest::addRow("%s, %d px, %s", english ? "English" : "Chinese", width,
                              longMessage ? "long event" : "name saved")
                    << english << width << longMessage;
            }
        }
    }
}

// Regression: the "已保存" chip after a rename hung 4 px below the name field,
// over the "通信地址" caption. A toast, short or long, covers no caption or
// control of the page, shows all of its text, and does not widen the page.
void DevicePageTest::toastCoversNothing()
{
    QFETCH(bool, english);
    QFETCH(int, width);
    QFETCH(bool, longMessage);
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(":/i18n/halvohub_en.qm")));
    if (english)
        QVERIFY(QCoreApplication::installTranslator(&translator));
    // A failed check leaves the function at once, and the guard removes the translator on that way
    // out too. In the Chinese rows it was not installed, and removing it then does nothing.
    const auto remove = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
    PageRig rig;
    rig.page.resize(width, 800);
    rig.add(usbHub(QStringLiteral("A")));
    if (longMessage) {
        rig.devices.reportEvent(QStringLiteral("A"),
                                QStringLiteral("固件包硬件标识 HW9 与设备 HW1.0 不匹配，"
                                               "请选择与本机硬件版本一致的固件包后重试。"));
    } else {
        // Goes through the field as a user would, since the message about saving belongs to the
        // edit. The long message comes from the registry instead, so both sources of a toast are
        // covered.
        typeAndConfirm(rig.find<QLineEdit>("nameField"), QStringLiteral("Bench B"));
        QCOMPARE(toastText(rig.page), english ? QStringLiteral("Saved") : QStringLiteral("已保存"));
    }
    // Becomes null if the page deletes the label while the layouts settle. The check for that
    // comes first in the lambda below.
    const QPointer<QLabel> toast = visibleToast(rig.page);
    QVERIFY(toast);

    const QRect page = rig.page.rect();
    auto shownRect = [&rig](const QWidget *widget) {
        // Takes only the part that can be seen: content scrolled out of view lies under the toast
        // by its coordinates but is not covered by it. For a widget with nothing visible the
        // rectangle is empty and meets no other.
        QRect shown = widget->visibleRegion().boundingRect();
        return shown.translated(widget->mapTo(&rig.page, QPoint(0, 0)));
    };
    auto covered = [&] {
        // A toast that has gone would overlap nothing and the test would pass without having
        // looked at it, so this counts as a finding.
        if (!toast || !toast->isVisible())
            return QStringList{QStringLiteral("the toast is gone")};
        const QRect over(rig.page.mapFromGlobal(toast->mapToGlobal(QPoint(0, 0))), toast->size());
        QStringList found;
        if (!page.contains(over))
            found << QStringLiteral("outside the page");
        for (const QWidget *widget : rig.page.findChildren<QWidget *>()) {
            // The toast's ancestors contain it by nature and would be reported each time. Other
            // containers are not left out: touching one counts, even where it is blank.
            if (widget == toast || widget->isAncestorOf(toast) || !widget->isVisible())
                continue;
            if (shownRect(widget).intersects(over)) {
                const auto *label = qobject_cast<const QLabel *>(widget);
                // Lists class, object name and text for each widget found, so a failure names the
                // captions that were hit and not merely that there were some.
                found << QStringLiteral("%1 %2 %3").arg(QString::fromLatin1(widget->metaObject()->className()),
                                                        widget->objectName(), label ? label->text() : QString());
            }
        }
        return found;
    };
    settleLayouts();
    const QStringList found = covered();
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    QVERIFY(toast->height() >= toast->heightForWidth(toast->width()));
    // The width the page asks for must not exceed the one it was given; otherwise a long message
    // would push the page wider, or make it scroll sideways in a small window.
    QVERIFY2(rig.page.minimumSizeHint().width() <= width,
             qPrintable(QString::number(rig.page.minimumSizeHint().width())));
}

// Regression: the toast was a window of its own and floated over the next page
// for the rest of its time when the user went on. It leaves with the page and
// does not come back with it.
void DevicePageTest::toastStaysOnItsPage()
{
    // Declared first, gone last: the page leaves the stack when it is deleted.
    QStackedWidget window;
    PageRig rig;
    auto *other = new QWidget;
    window.addWidget(&rig.page);
    window.addWidget(other);
    window.resize(1200, 800);
    window.show();
    // The toast's visibility is asked with isVisible() here, which is true only if the windows
    // around it are shown too. So the stack has to be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    rig.add(usbHub(QStringLiteral("A")));
    typeAndConfirm(rig.find<QLineEdit>("nameField"), QStringLiteral("Bench B"));
    QLabel *toast = visibleToast(rig.page);
    QVERIFY(toast);

    window.setCurrentWidget(other);
    QVERIFY(!toast->isVisible());
    // Any visible window other than the stack is a failure. This catches a toast shown as a window
    // of its own even if the label looked up above were a different one.
    for (QWidget *top : QApplication::topLevelWidgets())
        QVERIFY2(top == &window || !top->isVisible(), qPrintable(top->objectName()));
    window.setCurrentWidget(&rig.page);
    QVERIFY(!toast->isVisible());
    auto *timer = rig.page.findChild<QTimer *>(QStringLiteral("toastTimer"));
    // The countdown has ended with the toast. Left running, it would belong to a message nobody
    // sees and could cut the next one short.
    QVERIFY(timer && !timer->isActive());

    // The next message shows again.
    typeAndConfirm(rig.find<QLineEdit>("nameField"), QStringLiteral("Bench C"));
    QCOMPARE(toastText(rig.page), QStringLiteral("已保存"));
}

void DevicePageTest::languageSwitchRetranslates()
{
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    rig.add(usbHub(QStringLiteral("B")));
    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
    QVERIFY(QCoreApplication::installTranslator(&english));
    // Installing a translator posts a language change to the windows, so the page hears of it only
    // when the events are handled.
    QCoreApplication::processEvents();
    QCOMPARE(rig.find<QToolButton>("resetButton")->text(), QStringLiteral("Factory Reset"));
    // The item mixes the user's text with a translated word: the name stays and only the state
    // changes.
    QCOMPARE(rig.find<QComboBox>("deviceCombo")->itemText(0), QStringLiteral("Bench A · Online"));
    QCOMPARE(rig.label(0, "powerCaption")->text(), QStringLiteral("Off"));
    QCOMPARE(rig.label(0, "tileOnline")->text(), QStringLiteral("Online"));
    QCOMPARE(rig.find<QLineEdit>("nameField")->placeholderText(), QStringLiteral("Unnamed device"));

    QCoreApplication::removeTranslator(&english);
    // Taking the translator out is a language change as well. The page has to return to the source
    // texts, so it may not translate from what is on screen but has to start from the original
    // text each time.
    QCoreApplication::processEvents();
    QCOMPARE(rig.find<QToolButton>("resetButton")->text(), QStringLiteral("出厂重置"));
    QCOMPARE(rig.label(0, "powerCaption")->text(), QStringLiteral("未接通"));
}

namespace {

// The Chinese texts a user sees on the page or its controls: texts, place
// holders, tool tips and the names screen readers speak, of every widget
// that is shown. A toast is left out: it tells what just happened, in the
// language of that moment, and is gone within seconds.
QStringList chineseTexts(const QWidget &page)
{
    auto chinese = [](const QString &text) {
        for (QChar c : text) {
            // The range takes in Chinese characters and the punctuation from U+3000 on. The middle
            // dot, the dash and the ellipsis the page uses lie below it and so do not count as
            // Chinese.
            if (c.unicode() >= 0x3000 && c.unicode() <= 0x9FFF)
                return true;
        }
        return false;
    };
    QStringList found;
    auto check = [&](const QWidget *widget, const QString &what, const QString &text) {
        if (chinese(text))
            found.append(QStringLiteral("%1 %2: %3").arg(widget->objectName(), what, text));
    };
    for (const QWidget *widget : page.findChildren<QWidget *>()) {
        // Parts hidden in the present state are skipped, which is why the test goes through the
        // page's states one after the other.
        if (!widget->isVisibleTo(&page) || widget->objectName() == QLatin1String("deviceToast"))
            continue;
        check(widget, QStringLiteral("tool tip"), widget->toolTip());
        check(widget, QStringLiteral("accessible name"), widget->accessibleName());
        if (auto *label = qobject_cast<const QLabel *>(widget))
            check(widget, QStringLiteral("text"), label->text());
        if (auto *button = qobject_cast<const QAbstractButton *>(widget))
            check(widget, QStringLiteral("text"), button->text());
        if (auto *field = qobject_cast<const QLineEdit *>(widget))
            check(widget, QStringLiteral("place holder"), field->placeholderText());
        if (auto *combo = qobject_cast<const QComboBox *>(widget)) {
            // Goes through the items of the closed list too, not just the one shown, since they
            // become visible as soon as the user opens it.
            for (int i = 0; i < combo->count(); ++i)
                check(widget, QStringLiteral("item"), combo->itemText(i));
        }
    }
    return found;
}

} // namespace

void DevicePageTest::noChineseLeftAfterALiveSwitch_data()
{
    QTest::addColumn<QString>("state");
    // The names double as the keys the test compares its state with. One that matches nothing
    // there would run as an ordinary USB hub, so a new state needs a branch in the test as well.
    for (const char *state : {"no hub", "USB hub", "password shown", "network hub", "offline hub",
                              "two hubs", "no channels", "locating", "silent hub", "settings being read"})
        QTest::newRow(state) << QString::fromLatin1(state);
}

// Regression: the show/hide texts of the password switch ("显示", "隐藏" and
// its spoken names) had no English and stayed Chinese after a switch to
// English. Every other text of the page, in each state it can be in, follows
// the switch as well.
void DevicePageTest::noChineseLeftAfterALiveSwitch()
{
    QFETCH(QString, state);
    PageRig rig;
    const QString a = QStringLiteral("A");
    // With two hubs the network hub comes first and is the one shown, so that row has the tool
    // tips of the unavailable functions next to the selector.
    if (state == QLatin1String("network hub") || state == QLatin1String("two hubs"))
        rig.add(networkHub(a));
    else if (state != QLatin1String("no hub"))
        rig.add(usbHub(a), state == QLatin1String("no channels") ? 0 : 4);
    if (state == QLatin1String("two hubs"))
        rig.add(usbHub(QStringLiteral("B")));
    if (state == QLatin1String("offline hub"))
        rig.devices.setOnline(a, false);
    if (state == QLatin1String("password shown"))
        rig.find<SwitchToggle>("showPassword")->click();
    if (state == QLatin1String("locating"))
        rig.find<QToolButton>("locateButton")->click();
    if (state == QLatin1String("silent hub"))
        rig.tags.setMeasurementsStale(a, true);
    if (state == QLatin1String("settings being read"))
        rig.devices.expectSettings(a);
    // Makes sure the search finds something before the switch. A search that found nothing at all
    // would otherwise let each state pass.
    QVERIFY(!chineseTexts(rig.page).isEmpty());

    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
    QVERIFY(QCoreApplication::installTranslator(&english));
    QCoreApplication::processEvents();
    // The texts are collected while English is installed, and the verdict waits until the
    // translator is out, so a failed row does not leave the application in English for the next.
    const QStringList left = chineseTexts(rig.page);
    QCoreApplication::removeTranslator(&english);
    QCoreApplication::processEvents();
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char('\n'))));
    // Ends the blink started for the state "locating".
    rig.devices.stopLocate();
}

// Widgets need a QApplication, so this is the full main and not the one without a GUI. The moc
// file follows because the class is declared in this source file.
QTEST_MAIN(DevicePageTest)
#include "tst_devicepage.moc"
