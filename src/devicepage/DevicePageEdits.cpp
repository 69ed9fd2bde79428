// Edits of the hub shown: name, address and the three policies travel as an
// edited copy of the Device record through DeviceManager (which the main window
// turns into one settings write carrying all five values); channel defaults go
// to TagDatabase. Wi-Fi settings leave as wifiSettingsChanged and come back as
// a read-back through setWifiSettings.

#include "DevicePage.h"

#include "ChannelCheckBox.h"
#include "DeviceManager.h"
#include "SwitchToggle.h"
#include "TagDatabase.h"
#include "ThemeTokens.h"

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QToolButton>

namespace {

constexpr int kSsidCharacters = 32;
constexpr int kPasswordCharacters = 64;

// The hub's text registers pad with blanks, so trailing blanks of a sent text
// never come back.
QString asStored(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1) == QLatin1Char(' '))
        --end;
    return text.left(end);
}

} // namespace

void DevicePage::editName(Device &device, const QString &text)
{
    device.name = text.trimmed();
}

void DevicePage::editAddress(Device &device, const QString &text)
{
    device.address = text.trimmed();
}

void DevicePage::editInterlock(Device &device, bool on)
{
    device.interlock = on;
}

void DevicePage::editKeyLock(Device &device, bool on)
{
    device.keyLock = on;
}

void DevicePage::editPowerSave(Device &device, bool on)
{
    device.powerSave = on;
}

bool DevicePage::isValidAddress(const QString &text)
{
    static const QRegularExpression hex(QStringLiteral("^0x[0-9A-Fa-f]{1,2}$"));
    static const QRegularExpression decimal(QStringLiteral("^\\d{1,3}$"));
    if (hex.match(text).hasMatch())
        return true;
    // \d also matches digits of other scripts; toInt() refuses those.
    bool ok = false;
    const int value = text.toInt(&ok);
    return decimal.match(text).hasMatch() && ok && value <= 255;
}

void DevicePage::applyDeviceEdit(const DeviceEdit &edit)
{
    const Device *device = currentDevice();
    if (!device)
        return;
    Device copy = *device;
    edit(copy);
    deviceManager->replaceDeviceConfig(copy);
}

bool DevicePage::confirmWrite(QAbstractButton *control, bool on)
{
    const Device *device = currentDevice();
    if (device && device->online) {
        showToast(tr("已保存"));
        return true;
    }
    if (control) {
        const QSignalBlocker blocker(control);
        control->setChecked(!on);
    }
    showToast(tr("设备离线，写入失败"));
    return false;
}

void DevicePage::onNameEdited()
{
    if (syncing)
        return;
    const Device *device = currentDevice();
    if (!device)
        return;
    // Editing has ended: from here on a refresh may write the field again.
    nameField->setModified(false);
    const QString text = nameField->text().trimmed();
    if (text == device->name) {
        clearFieldError();
        return;
    }
    if (device->online) {
        clearFieldError();
        applyDeviceEdit([&](Device &d) { editName(d, text); });
        showToast(tr("已保存"));
    } else {
        showFieldError(tr("名称未保存：设备当前离线。请检查连接后重试。"));
        nameField->setText(device->name);
    }
}

void DevicePage::onAddressEdited()
{
    if (syncing)
        return;
    const Device *device = currentDevice();
    if (!device)
        return;
    addressField->setModified(false);
    const QString text = addressField->text().trimmed();
    if (text == device->address) {
        clearFieldError();
        return;
    }
    if (!isValidAddress(text)) {
        showFieldError(tr("地址未保存：仅支持 0x00–0xFF 或 0–255。请改正后重试。"));
        addressField->setText(device->address);
        return;
    }
    if (device->online) {
        clearFieldError();
        applyDeviceEdit([&](Device &d) { editAddress(d, text); });
        showToast(tr("已保存"));
    } else {
        showFieldError(tr("地址未保存：设备当前离线。请检查连接后重试。"));
        addressField->setText(device->address);
    }
}

void DevicePage::onPolicyToggled(SwitchToggle *toggle, bool on, const DeviceEdit &edit)
{
    if (syncing)
        return;
    if (!confirmWrite(toggle, on))
        return;
    applyDeviceEdit(edit);
}

void DevicePage::onInterlockToggled(bool on)
{
    onPolicyToggled(interlockRow.toggle, on, [on](Device &d) { editInterlock(d, on); });
}

void DevicePage::onKeyLockToggled(bool on)
{
    onPolicyToggled(keyLockRow.toggle, on, [on](Device &d) { editKeyLock(d, on); });
}

void DevicePage::onPowerSaveToggled(bool on)
{
    onPolicyToggled(powerSaveRow.toggle, on, [on](Device &d) { editPowerSave(d, on); });
}

void DevicePage::onDefaultPowerToggled(const QString &channelId, ChannelCheckBox *box,
                                       QLabel *caption, bool on)
{
    onDefaultToggled(channelId, box, caption, on, true);
}

void DevicePage::onDefaultDataToggled(const QString &channelId, ChannelCheckBox *box,
                                      QLabel *caption, bool on)
{
    onDefaultToggled(channelId, box, caption, on, false);
}

void DevicePage::onDefaultToggled(const QString &channelId, ChannelCheckBox *box, QLabel *caption,
                                  bool on, bool power)
{
    updateDefaultCaption(caption, on, true);
    if (syncing)
        return;
    if (!confirmWrite(box, on)) {
        updateDefaultCaption(caption, !on, true);
        return;
    }
    if (!tagDatabase)
        return;
    if (power)
        tagDatabase->setDefaultPower(currentDeviceId(), channelId, on);
    else
        tagDatabase->setDefaultData(currentDeviceId(), channelId, on);
}

// ---- Wi-Fi ----

void DevicePage::clearWifiState()
{
    wifiSsidReadBack.clear();
    wifiPasswordReadBack.clear();
    wifiLoaded = false;
    passwordEdited = false;
    wifiEdited = false;
    awaitingWifiConfirm = false;
    ssidField->clear();
    passwordField->clear();
    {
        const QSignalBlocker blocker(showPasswordToggle);
        showPasswordToggle->setChecked(false);
    }
    setPasswordVisible(false);
}

void DevicePage::setPasswordVisible(bool visible)
{
    if (!showPasswordToggle || !showPasswordLabel)
        return;
    passwordField->setEchoMode(visible ? QLineEdit::Normal : QLineEdit::Password);
    showPasswordLabel->setText(visible ? tr("隐藏") : tr("显示"));
    showPasswordToggle->setAccessibleName(visible ? tr("隐藏密码") : tr("显示密码"));
}

void DevicePage::setWifiSettings(const QString &deviceId, const QString &ssid,
                                 const QString &password)
{
    if (deviceId != currentDeviceId())
        return;
    // What the user is typing stays, with one exception: before the hub's
    // settings were first read back, a blank SSID field says only that the
    // hub's SSID was not known yet. Left blank, no save could go out (it
    // would write an empty SSID over the hub's own), and every later
    // read-back would be ignored as well. It takes the hub's SSID, and an
    // empty password field the hub's password; a password typed stays, and
    // the fields still count as typed in.
    const bool fillBlanks = wifiEdited && !wifiLoaded && ssidField->text().trimmed().isEmpty();
    if (wifiEdited && !fillBlanks)
        return;
    const bool keepPassword = fillBlanks && passwordEdited && !passwordField->text().isEmpty();
    wifiDeviceId = deviceId;
    wifiSsidReadBack = ssid;
    wifiPasswordReadBack = password;
    wifiLoaded = true;
    passwordEdited = keepPassword;
    syncing = true;
    ssidField->setText(ssid);
    if (!keepPassword)
        passwordField->setText(password);
    syncing = false;
    updateControlStates();
    if (!awaitingWifiConfirm)
        return;
    awaitingWifiConfirm = false;
    // A hub that kept other settings than the ones sent did not take them.
    const bool taken = ssid == asStored(wifiSsidSent)
        && (!wifiPasswordWritten || password == asStored(wifiPasswordSent));
    showToast(taken ? tr("WiFi 配置已读回确认")
                    : tr("设备未采用 WiFi 配置：读回的设置与下发的不一致"));
}

void DevicePage::onWifiSave()
{
    const Device *device = currentDevice();
    if (!device || !device->online || !device->serialLink)
        return;
    const QString ssid = ssidField->text().trimmed().left(kSsidCharacters);
    // Before the hub's settings are read back, an empty SSID field says only
    // that the hub's SSID is not known yet: saved, it would write an empty
    // SSID over the hub's own and take the hub off its network when the user
    // typed no more than a password.
    if (!wifiLoaded && (!wifiEdited || ssid.isEmpty())) {
        showToast(tr("请先填写 WiFi 配置"));
        return;
    }
    QString password;
    bool writePassword = false;
    if (passwordEdited) {
        password = passwordField->text().left(kPasswordCharacters);
        writePassword = true;
    } else if (wifiLoaded) {
        // A save after a read-back sends the hub's current password again.
        // Until the read-back of a save that wrote a password has come, that
        // password is the hub's (acknowledged, or still to be carried out),
        // not the one read back before it: sending that one would undo the
        // save, and wipe the password when the hub had none before.
        password = awaitingWifiConfirm && wifiPasswordWritten ? wifiPasswordSent
                                                              : wifiPasswordReadBack;
        writePassword = true;
    } else {
        password = wifiPasswordReadBack;
    }
    passwordEdited = false;
    wifiEdited = false;
    awaitingWifiConfirm = true;
    wifiSsidSent = ssid;
    wifiPasswordSent = password;
    wifiPasswordWritten = writePassword;
    const QString deviceId = device->id;
    emit wifiSettingsChanged(deviceId, ssid, password, writePassword);
    showToast(writePassword ? tr("已下发 WiFi 配置，等待设备回读确认")
                            : tr("已下发 SSID（密码保持不变）"));
}
