// The maintenance actions of the hub shown: firmware upgrade (started through
// DeviceManager, followed through the Modbus master's four signals), factory
// reset, locate, the rescan of the empty state, and the device events, every
// one of which is shown as a toast.

#include "DevicePage.h"

#include "DeviceManager.h"
#include "DevicePageDialogs.h"
#include "ThemeTokens.h"

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace {

// Device events that end an action, in the words the registry and the hub
// side use; matched as written, in either language.
bool completesAction(const QString &message)
{
    // A word anywhere in the text is enough: 固件升级失败 counts as an ending because it contains 失败.
    static const QStringList chinese{QStringLiteral("完成"), QStringLiteral("失败"),
                                     QStringLiteral("成功"), QStringLiteral("未响应")};
    static const QStringList english{QStringLiteral("completed"), QStringLiteral("failed"),
                                     QStringLiteral("successfully"),
                                     QStringLiteral("did not respond")};
    for (const QString &word : chinese) {
        if (message.contains(word, Qt::CaseSensitive))
            return true;
    }
    // The English words are kept in lower case, so the message is folded before the search: "Reset
    // Failed" matches "failed".
    const QString lower = message.toLower();
    for (const QString &word : english) {
        if (lower.contains(word))
            return true;
    }
    return false;
}

} // namespace

// Ends the display only; upgradeActive stays as it is, so the handlers that see an upgrade end
// clear it themselves.
void DevicePage::endBusyDisplay()
{
    busyTimer->stop();
    cancelButton->hide();
    progressBlock->hide();
}

void DevicePage::onBusyTimeout()
{
    endBusyDisplay();
}

void DevicePage::onFirmware()
{
    const Device *device = currentDevice();
    if (!device || !device->online)
        return;
    if (!device->serialLink) {
        showToast(tr("固件升级仅支持 USB CDC 连接"));
        return;
    }
    // Copied because the file dialog runs an event loop in which the registry can change; the
    // record pointer is not used after it.
    const QString deviceId = device->id;
    const QString path =
        dialogs->openFileName(this, tr("选择固件包"), tr("固件包 (*.fw);;所有文件 (*)"));
    if (path.isEmpty())
        return;
    // Set before the request, so that a failure reported from inside that call already passes the
    // id check in onFirmwareFinished, whichever hub is shown.
    upgradingDeviceId = deviceId;
    deviceManager->requestFirmwareUpgrade(deviceId, path);
}

void DevicePage::onFirmwareProgress(const QString &deviceId, uint sent, uint total)
{
    // Recorded before the check for the shown hub, so that a cancel and the final report still
    // find the upgrading hub after the user has selected another.
    upgradingDeviceId = deviceId;
    upgradeActive = true;
    if (deviceId != currentDeviceId())
        return;
    // Widened first, since sent * 100 would wrap a 32-bit uint beyond about 42.9 million; 1500 of
    // 6000 gives 25, and a total of 0 gives 0.
    const quint64 percent = total == 0 ? 0 : quint64(sent) * 100 / total;
    progressLabel->setText(tr("正在升级固件… %1%").arg(percent));
    progressBlock->show();
    // Images are at most a few tens of kilobytes: the byte counts fit the bar.
    progressBar->setRange(0, total == 0 ? 100 : int(total));
    // QProgressBar ignores a value outside its range, so a count above the total is cut to the
    // total.
    progressBar->setValue(int(qMin(sent, total)));
    busyTimer->stop();
    cancelButton->show();
}

void DevicePage::onFirmwareAwaitingReconnect(const QString &deviceId)
{
    upgradingDeviceId = deviceId;
    upgradeActive = true;
    if (deviceId != currentDeviceId())
        return;
    progressLabel->setText(tr("升级已提交，等待设备重启…"));
    progressBlock->show();
    progressBar->setRange(0, 100);
    progressBar->setValue(100);
    busyTimer->stop();
    // Cancelling is not offered in this phase, though upgradeActive stays set until a confirmed or
    // finished signal arrives.
    cancelButton->hide();
}

void DevicePage::onFirmwareConfirmed(const QString &, bool ok, const QString &actualVersion,
                                     const QString &expectedVersion)
{
    upgradeActive = false;
    endBusyDisplay();
    if (ok) {
        showToast(tr("固件升级成功：版本 %1").arg(actualVersion));
    } else {
        showToast(tr("固件升级未确认：设备版本 %1，期望 %2")
                      .arg(actualVersion.isEmpty() ? tr("未知") : actualVersion, expectedVersion));
    }
}

void DevicePage::onFirmwareFinished(const QString &deviceId, bool ok, const QString &message)
{
    if (deviceId != upgradingDeviceId && deviceId != currentDeviceId())
        return;
    upgradeActive = false;
    endBusyDisplay();
    showToast(ok ? tr("固件升级完成") : message);
}

void DevicePage::onFirmwareCancel()
{
    // upgradingDeviceId keeps its value after an upgrade has ended, so upgradeActive is what stops
    // a late cancel.
    if (upgradeActive && !upgradingDeviceId.isEmpty())
        emit firmwareCancelRequested(upgradingDeviceId);
}

void DevicePage::onFactoryReset()
{
    const Device *device = currentDevice();
    if (!device || !device->online)
        return;
    const QString deviceId = device->id;
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(tr("出厂重置"));
    box.setText(tr("将恢复设备名称、通信地址、三项策略与通道默认值。"));
    box.setInformativeText(tr("此操作不可撤销，请确认设备当前不在关键任务中。"));
    QPushButton *reset = box.addButton(tr("重置"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box.addButton(tr("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    // A null from a box closed without a button differs from reset, so it counts as a refusal just
    // like the cancel button.
    if (dialogs->exec(box) != reset)
        return;
    progressLabel->setText(tr("正在重置设备…"));
    progressBlock->show();
    // A range of 0 to 0 turns the bar into a moving busy indicator, as no amounts are known for a
    // reset.
    progressBar->setRange(0, 0);
    cancelButton->hide();
    // Limits how long the busy display stays; a device event with a closing word ends it sooner
    // and stops this timer.
    busyTimer->start(FactoryResetBusyMs);
    deviceManager->factoryReset(deviceId);
}

void DevicePage::onLocate()
{
    const Device *device = currentDevice();
    if (!device || !device->online)
        return;
    const QString blinking = deviceManager->blinkingDeviceId();
    // The button stops only the shown hub's own blinking; while another hub blinks, a click starts
    // this one.
    if (!blinking.isEmpty() && blinking == device->id) {
        deviceManager->stopLocate();
        showToast(tr("已停止闪烁定位"));
    } else {
        deviceManager->startLocate(device->id, LocateIntervalMs);
        showToast(tr("已开始闪烁定位，再次点击停止"));
    }
    updateControlStates();
}

void DevicePage::onRescan()
{
    if (!deviceManager)
        return;
    deviceManager->rescan();
    hintLabel->setStyleSheet(QStringLiteral("font-size:12px; color:%1;")
                                 .arg(ThemeTokens::instance().accent(dark).name()));
    hintLabel->setText(tr("正在重新扫描…"));
    hintLabel->show();
    // With the page as context object, the delayed call is dropped if the page is destroyed first.
    QTimer::singleShot(RescanCheckMs, this, &DevicePage::finishRescan);
}

void DevicePage::finishRescan()
{
    if (!deviceManager || !deviceManager->devices().isEmpty())
        return;
    hintLabel->setStyleSheet(QStringLiteral("font-size:12px; color:%1;")
                                 .arg(ThemeTokens::instance().errorText(dark).name()));
    hintLabel->setText(tr("未发现新设备，请检查连接后重试。"));
    hintLabel->show();
}

void DevicePage::onDeviceEvent(const QString &, const QString &message)
{
    showToast(message);
    if (completesAction(message))
        endBusyDisplay();
}
