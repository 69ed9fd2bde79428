// Maintenance on the device page on its own: the firmware upgrade from the
// file choice to the confirmation, cancel, factory reset, locate, rescan and
// the device events. The Modbus master's firmware signals are fed directly.

#include "DevicePageRig.h"
#include "FirmwareFile.h"

#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

// Exercises the maintenance controls of the device page with neither a window nor an emulated hub
// behind them. Each test builds its own PageRig, adds hubs, clicks the page's buttons or calls its
// slots and the registry's methods, then reads back labels, progress block, toast and signals.
// Answers for dialogs are set on the rig before the click that opens them. The page shows the hub
// added first, and several tests add a second one to tell the hub shown from the hub being
// upgraded.
class DevicePageMaintenanceTest : public QObject
{
    Q_OBJECT

private slots:
    void firmwareFileChoice();
    void firmwareProgress_data();
    void firmwareProgress();
    void progressOfAnotherHubChangesNoWidget();
    void firmwareConfirmation_data();
    void firmwareConfirmation();
    void firmwareFinish();
    void cancelDuringTheTransfer();
    void factoryResetAsksFirst_data();
    void factoryResetAsksFirst();
    void factoryResetBusyDisplayEnds();
    void locateStartsAndStops();
    void rescanWithoutHubs();
    void deviceEventsEndTheBusyDisplay_data();
    void deviceEventsEndTheBusyDisplay();
};

void DevicePageMaintenanceTest::firmwareFileChoice()
{
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    QSignalSpy requested(&rig.devices, &DeviceManager::firmwareUpgradeRequested);
    auto *button = rig.find<QToolButton>("firmwareButton");

    // Cancelled: nothing.
    button->click();
    QCOMPARE(rig.dialogs.fileDialogs, 1);
    QCOMPARE(rig.dialogs.fileCaption, QStringLiteral("选择固件包"));
    QCOMPARE(rig.dialogs.fileFilter, QStringLiteral("固件包 (*.fw);;所有文件 (*)"));
    QCOMPARE(toastText(rig.page), QString());

    // A bad package is refused by the registry and shown.
    QTemporaryDir dir;
    const QString bad = dir.filePath(QStringLiteral("bad.fw"));
    // The content, not a missing file, gets this package refused: 300 bytes of 'x' cannot begin
    // with the HBFW magic that the toast names.
    QVERIFY(writeFile(bad, QByteArray(300, 'x')));
    rig.dialogs.fileToChoose = bad;
    button->click();
    QCOMPARE(requested.count(), 0);
    QCOMPARE(toastText(rig.page), QStringLiteral("固件包无效：magic 不是 HBFW"));

    const QString good = dir.filePath(QStringLiteral("good.fw"));
    // The version given here is the one the toast reports. The hardware id matters too: a package
    // whose id conflicts with the hub's is refused before any request.
    QVERIFY(writeFile(good, firmwarePackageBytes(600, "2.0.0", "HW1.0")));
    rig.dialogs.fileToChoose = good;
    button->click();
    // The spy counts from the start of the test, so exactly 1 also shows that the cancelled choice
    // and the bad package requested nothing.
    QCOMPARE(requested.count(), 1);
    QCOMPARE(requested.at(0).at(0).toString(), QStringLiteral("A"));
    QCOMPARE(toastText(rig.page), QStringLiteral("开始固件升级：版本 2.0.0"));
}

void DevicePageMaintenanceTest::firmwareProgress_data()
{
    // QTest wants each row value in exactly its column's type, hence the u suffix on the numbers
    // below; a plain 120 would be an int. Text literals are converted for QString columns.
    QTest::addColumn<uint>("sent");
    QTest::addColumn<uint>("total");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    // The bar runs in the units of sent and total, not in percent: 120 of 480 gives the label 25%
    // but a bar at 120 of 480.
    QTest::newRow("a quarter") << 120u << 480u << "正在升级固件… 25%" << 480 << 120;
    // 479 * 100 / 480 is 99.79, shown as 99: the label is cut, not rounded, so 100% does not
    // appear before the transfer is complete.
    QTest::newRow("truncated") << 479u << 480u << "正在升级固件… 99%" << 480 << 479;
    // A total of 0 must not be divided by, nor become the bar's maximum: a QProgressBar with the
    // range 0 to 0 turns into a busy indicator. The range falls back to 100.
    QTest::newRow("no total") << 0u << 0u << "正在升级固件… 0%" << 100 << 0;
    // 600 * 100 / 480 is 125, which the label shows as it is, while the bar stays at its maximum
    // of 480.
    QTest::newRow("past the end") << 600u << 480u << "正在升级固件… 125%" << 480 << 480;
}

void DevicePageMaintenanceTest::firmwareProgress()
{
    QFETCH(uint, sent);
    QFETCH(uint, total);
    QFETCH(QString, label);
    QFETCH(int, maximum);
    QFETCH(int, value);
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    rig.page.onFirmwareProgress(QStringLiteral("A"), sent, total);
    // isVisibleTo() asks whether the widget would show if the page did, so the check does not
    // depend on the page being on screen.
    QVERIFY(rig.find<QWidget>("progressBlock")->isVisibleTo(&rig.page));
    QCOMPARE(rig.find<QLabel>("progressLabel")->text(), label);
    // Looked up by type alone, so this relies on the page having a single progress bar.
    auto *bar = rig.page.findChild<QProgressBar *>();
    QCOMPARE(bar->maximum(), maximum);
    QCOMPARE(bar->value(), value);
    QVERIFY(rig.find<QToolButton>("cancelButton")->isVisibleTo(&rig.page));
}

void DevicePageMaintenanceTest::progressOfAnotherHubChangesNoWidget()
{
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    rig.add(usbHub(QStringLiteral("B")));
    QSignalSpy cancel(&rig.page, &DevicePage::firmwareCancelRequested);
    // A is the hub shown, so progress of B must leave the block hidden and the label untouched.
    rig.page.onFirmwareProgress(QStringLiteral("B"), 240, 480);
    QVERIFY(!rig.find<QWidget>("progressBlock")->isVisibleTo(&rig.page));
    QCOMPARE(rig.find<QLabel>("progressLabel")->text(), QString());
    // Still recorded as the upgrade that runs.
    rig.find<QToolButton>("cancelButton")->click();
    // click() works on a hidden button as long as it is enabled, which lets the test reach the
    // recorded hub although the progress block is not shown.
    QCOMPARE(cancel.count(), 1);
    QCOMPARE(cancel.at(0).at(0).toString(), QStringLiteral("B"));
}

void DevicePageMaintenanceTest::firmwareConfirmation_data()
{
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("toast");
    QTest::newRow("confirmed") << true << "2.0.0" << "固件升级成功：版本 2.0.0";
    QTest::newRow("other version") << false << "1.0.0" << "固件升级未确认：设备版本 1.0.0，期望 2.0.0";
    QTest::newRow("never came back") << false << "" << "固件升级未确认：设备版本 未知，期望 2.0.0";
}

void DevicePageMaintenanceTest::firmwareConfirmation()
{
    QFETCH(bool, ok);
    QFETCH(QString, actual);
    QFETCH(QString, toast);
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    QSignalSpy cancel(&rig.page, &DevicePage::firmwareCancelRequested);
    auto *block = rig.find<QWidget>("progressBlock");
    auto *bar = rig.page.findChild<QProgressBar *>();
    rig.page.onFirmwareProgress(QStringLiteral("A"), 0, 480);
    rig.page.onFirmwareProgress(QStringLiteral("A"), 480, 480);
    rig.page.onFirmwareAwaitingReconnect(QStringLiteral("A"));
    QCOMPARE(rig.find<QLabel>("progressLabel")->text(), QStringLiteral("升级已提交，等待设备重启…"));
    // The transfer left the bar at a maximum of 480, so 100 of 100 shows that the waiting step
    // sets its own range instead of keeping the old one.
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(bar->value(), 100);
    // The image is handed over by now, so cancel is no longer offered.
    QVERIFY(!rig.find<QToolButton>("cancelButton")->isVisibleTo(&rig.page));

    // The block goes away whether or not the upgrade was confirmed; the outcome only changes the
    // toast.
    rig.page.onFirmwareConfirmed(QStringLiteral("A"), ok, actual, QStringLiteral("2.0.0"));
    QVERIFY(!block->isVisibleTo(&rig.page));
    QCOMPARE(toastText(rig.page), toast);
    // No upgrade runs any more.
    rig.find<QToolButton>("cancelButton")->click();
    // The hidden button was clicked all the same: no signal means that the page has forgotten the
    // hub it recorded at the first progress.
    QCOMPARE(cancel.count(), 0);
}

void DevicePageMaintenanceTest::firmwareFinish()
{
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    rig.add(usbHub(QStringLiteral("B")));
    auto *block = rig.find<QWidget>("progressBlock");
    rig.page.onFirmwareProgress(QStringLiteral("A"), 240, 480);

    // A third hub's finish is none of the page's business.
    rig.page.onFirmwareFinished(QStringLiteral("C"), false, QStringLiteral("固件升级失败：x"));
    // C is neither the hub shown nor the one recorded as upgrading, so its failure may not end A's
    // display or raise a toast.
    QVERIFY(block->isVisibleTo(&rig.page));
    QCOMPARE(toastText(rig.page), QString());

    rig.page.onFirmwareFinished(QStringLiteral("A"), false, QStringLiteral("固件升级已取消"));
    QVERIFY(!block->isVisibleTo(&rig.page));
    QCOMPARE(toastText(rig.page), QStringLiteral("固件升级已取消"));

    // The hub being upgraded, while another one is shown.
    rig.page.onFirmwareProgress(QStringLiteral("B"), 240, 480);
    // B is not shown, but its progress made it the recorded upgrade, so its finish is told. With
    // no message passed, the page supplies its own success text.
    rig.page.onFirmwareFinished(QStringLiteral("B"), true, QString());
    QCOMPARE(toastText(rig.page), QStringLiteral("固件升级完成"));
}

void DevicePageMaintenanceTest::cancelDuringTheTransfer()
{
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    QSignalSpy cancel(&rig.page, &DevicePage::firmwareCancelRequested);
    auto *button = rig.find<QToolButton>("cancelButton");
    button->click();
    // Before the first progress no upgrade is recorded, so there is no hub to cancel for.
    QCOMPARE(cancel.count(), 0);
    rig.page.onFirmwareProgress(QStringLiteral("A"), 240, 480);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(cancel.count(), 1);
    QCOMPARE(cancel.at(0).at(0).toString(), QStringLiteral("A"));
}

void DevicePageMaintenanceTest::factoryResetAsksFirst_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("sent");
    QTest::newRow("reset") << "重置" << true;
    QTest::newRow("cancel") << "取消" << false;
    QTest::newRow("closed") << "" << false;
}

void DevicePageMaintenanceTest::factoryResetAsksFirst()
{
    QFETCH(QString, answer);
    QFETCH(bool, sent);
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    QSignalSpy commands(&rig.devices, &DeviceManager::commandRequested);
    // Set before the click, because the message box is opened and answered inside click(); the
    // checks below follow without waiting.
    rig.dialogs.buttonToClick = answer;
    rig.find<QToolButton>("resetButton")->click();
    QCOMPARE(rig.dialogs.messageBoxes, 1);
    QCOMPARE(rig.dialogs.boxTitle, QStringLiteral("出厂重置"));
    QCOMPARE(rig.dialogs.boxText, QStringLiteral("将恢复设备名称、通信地址、三项策略与通道默认值。"));
    QCOMPARE(rig.dialogs.boxInformativeText,
             QStringLiteral("此操作不可撤销，请确认设备当前不在关键任务中。"));
    // Cancel is the default, so pressing Enter by reflex does not reset the hub.
    QCOMPARE(rig.dialogs.boxDefaultButton, QStringLiteral("取消"));
    QCOMPARE(rig.dialogs.boxIcon, QMessageBox::Warning);
    QCOMPARE(commands.count(), sent ? 1 : 0);
    QCOMPARE(rig.find<QWidget>("progressBlock")->isVisibleTo(&rig.page), sent);
    if (sent) {
        QCOMPARE(commands.at(0), QVariantList({QStringLiteral("A"), QStringLiteral("factoryReset")}));
        QCOMPARE(rig.find<QLabel>("progressLabel")->text(), QStringLiteral("正在重置设备…"));
        // A reset reports no progress: a maximum of 0 makes the bar a busy indicator.
        QCOMPARE(rig.page.findChild<QProgressBar *>()->maximum(), 0);
        QVERIFY(!rig.find<QToolButton>("cancelButton")->isVisibleTo(&rig.page));
    }
}

void DevicePageMaintenanceTest::factoryResetBusyDisplayEnds()
{
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    rig.dialogs.buttonToClick = QStringLiteral("重置");
    auto *block = rig.find<QWidget>("progressBlock");
    // Found by object name, so renaming the timer breaks this test; the QVERIFY below stops it
    // before the null pointer is used.
    auto *busy = rig.page.findChild<QTimer *>(QStringLiteral("busyTimer"));
    QVERIFY(busy);

    rig.find<QToolButton>("resetButton")->click();
    QVERIFY(busy->isActive());
    QCOMPARE(busy->interval(), DevicePage::FactoryResetBusyMs);
    // The hub's answer ends the display at once.
    rig.devices.onCommandResult(QStringLiteral("A"), QStringLiteral("factoryReset"), true, QString());
    // The answer enters at the registry and reaches the page as an event text, the same one as in
    // the "success" row of deviceEventsEndTheBusyDisplay.
    QCOMPARE(toastText(rig.page), QStringLiteral("命令执行成功"));
    QVERIFY(!block->isVisibleTo(&rig.page));
    // The timer has to stop too, or it would still fire after the display it belongs to has ended.
    QVERIFY(!busy->isActive());

    // Without an answer the busy timer ends it (run at once here).
    rig.find<QToolButton>("resetButton")->click();
    QVERIFY(block->isVisibleTo(&rig.page));
    // start(0) replaces the long interval, so the timeout comes with the next pass of the event
    // loop, which QTRY_VERIFY runs.
    busy->start(0);
    QTRY_VERIFY(!block->isVisibleTo(&rig.page));
}

void DevicePageMaintenanceTest::locateStartsAndStops()
{
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    rig.add(usbHub(QStringLiteral("B")));
    auto *locate = rig.find<QToolButton>("locateButton");
    // Taken before the first click as the baseline that the button must return to after each stop.
    const QString normalStyle = locate->styleSheet();

    locate->click();
    QCOMPARE(rig.devices.blinkingDeviceId(), QStringLiteral("A"));
    QCOMPARE(toastText(rig.page), QStringLiteral("已开始闪烁定位，再次点击停止"));
    QCOMPARE(locate->toolTip(), QStringLiteral("再次点击停止闪烁"));
    QVERIFY(locate->styleSheet() != normalStyle);
    QVERIFY(styledWith(locate, tokens().accentSoft(false)));

    locate->click();
    QVERIFY(rig.devices.blinkingDeviceId().isEmpty());
    QCOMPARE(toastText(rig.page), QStringLiteral("已停止闪烁定位"));
    QCOMPARE(locate->toolTip(), QString());
    QCOMPARE(locate->styleSheet(), normalStyle);

    // Another hub blinks: a click makes this one blink instead.
    rig.devices.startLocate(QStringLiteral("B"), 200);
    // The button stops a blink only if the hub shown is the one blinking. Here B blinks and A is
    // shown, so the click moves the blink to A.
    locate->click();
    QCOMPARE(rig.devices.blinkingDeviceId(), QStringLiteral("A"));

    // A blink that ends by itself brings the button back.
    rig.devices.stopLocate();
    // The stop came from the registry, not from a click, so the button has to follow the
    // registry's state rather than count its own clicks.
    QCOMPARE(locate->styleSheet(), normalStyle);
}

void DevicePageMaintenanceTest::rescanWithoutHubs()
{
    PageRig rig;
    QSignalSpy list(&rig.devices, &DeviceManager::deviceListChanged);
    auto *hint = rig.find<QLabel>("hintLabel");
    rig.find<QToolButton>("rescanButton")->click();
    QCOMPARE(list.count(), 1);
    QCOMPARE(hint->text(), QStringLiteral("正在重新扫描…"));
    QVERIFY(hint->isVisibleTo(&rig.page));
    QVERIFY(styledWith(hint, tokens().accent(false)));
    // The verdict comes only after the page's check delay, so the timeout is that delay plus three
    // seconds of slack.
    QTRY_COMPARE_WITH_TIMEOUT(hint->text(), QStringLiteral("未发现新设备，请检查连接后重试。"),
                              DevicePage::RescanCheckMs + 3000);
    QVERIFY(styledWith(hint, tokens().errorText(false)));

    // A hub found meanwhile: the body replaces the empty state, no message.
    rig.find<QToolButton>("rescanButton")->click();
    rig.add(usbHub(QStringLiteral("A")));
    // To show that no message comes, the test must outlast the check started by the second click,
    // hence the full delay and 200 ms more.
    QTest::qWait(DevicePage::RescanCheckMs + 200);
    QVERIFY(!rig.find<QFrame>("deviceEmpty")->isVisibleTo(&rig.page));
    QVERIFY(hint->text() != QStringLiteral("未发现新设备，请检查连接后重试。"));
}

void DevicePageMaintenanceTest::deviceEventsEndTheBusyDisplay_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("ends");
    QTest::newRow("success") << "命令执行成功" << true;
    QTest::newRow("failure") << "命令执行失败：设备返回失败" << true;
    QTest::newRow("no answer") << "恢复出厂设置失败：设备未响应" << true;
    QTest::newRow("done") << "固件升级完成" << true;
    // Capitals here and in "Reset Completed" below require the page to recognise outcome words
    // whatever their case.
    QTest::newRow("english failure") << "Command FAILED: device busy" << true;
    QTest::newRow("english no answer") << "Factory reset: device did not respond" << true;
    QTest::newRow("english success") << "Command executed successfully" << true;
    QTest::newRow("english completed") << "Reset Completed" << true;
    // This mentions the firmware upgrade just as the "done" row does, but announces a start:
    // ending the display on it would hide an upgrade that has only begun.
    QTest::newRow("upgrade start") << "开始固件升级：版本 2.0.0" << false;
    QTest::newRow("hub event") << "设备按键切换了通道" << false;
}

void DevicePageMaintenanceTest::deviceEventsEndTheBusyDisplay()
{
    QFETCH(QString, message);
    QFETCH(bool, ends);
    PageRig rig;
    rig.add(usbHub(QStringLiteral("A")));
    rig.add(usbHub(QStringLiteral("B")));
    // The block has to be up first; otherwise the rows that expect it to end would pass without
    // the event doing anything.
    rig.page.onFirmwareProgress(QStringLiteral("A"), 240, 480);
    // Events of any hub count.
    rig.devices.reportEvent(QStringLiteral("B"), message);
    // Each message is shown as a toast, including those that leave the display running.
    QCOMPARE(toastText(rig.page), message);
    QCOMPARE(rig.find<QWidget>("progressBlock")->isVisibleTo(&rig.page), !ends);
}

// The class with Q_OBJECT sits in a .cpp file, so its moc output has to be included below it.
QTEST_MAIN(DevicePageMaintenanceTest)
#include "tst_devicepagemaintenance.moc"
