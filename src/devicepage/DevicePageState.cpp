// Which hub the device page shows and how every control follows it: the
// selector (a chip for one hub, a combo for several), the refresh from the
// Device record, the empty state with the connection hint, the channel tiles
// and the enable rules with their tooltips.

#include "DevicePage.h"

#include "ChannelCheckBox.h"
#include "ChannelTag.h"
#include "DeviceManager.h"
#include "ElidedLabel.h"
#include "StyleHelpers.h"
#include "SwitchToggle.h"
#include "TagDatabase.h"
#include "ThemeTokens.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace {

QString orDash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("—") : text;
}

// Every measurement of a channel reaches the tile's update, at the sample rate
// for each channel, while tile colours change only with the online state and
// the defaults. Setting a style sheet re-polishes the widget even when the
// text is the same, so an unchanged one is left alone.
void setStyleSheetIfChanged(QWidget *widget, const QString &style)
{
    if (widget->styleSheet() != style)
        widget->setStyleSheet(style);
}

} // namespace

// The choice lives in the combo's item data, even while the combo is hidden for a single hub. When
// that id is empty or no longer known to the manager, the first hub stands in, so an empty result
// means that there is no manager or no hub.
QString DevicePage::currentDeviceId() const
{
    if (!deviceManager || deviceManager->devices().isEmpty())
        return QString();
    const QString chosen = deviceCombo->currentData().toString();
    if (!chosen.isEmpty() && deviceManager->findDevice(chosen))
        return chosen;
    return deviceManager->devices().constFirst().id;
}

const Device *DevicePage::currentDevice() const
{
    const QString id = currentDeviceId();
    return id.isEmpty() ? nullptr : deviceManager->findDevice(id);
}

void DevicePage::setConnectionHint(const QString &text)
{
    // Repeating the same hint would otherwise run a full refresh, which rebuilds the tiles or,
    // with no hub, overwrites the text of a running rescan.
    if (text == connectionHint)
        return;
    connectionHint = text;
    refreshFromDevice();
}

// Locating stops with a change of hub, because the locate button then belongs to the newly chosen
// one and could no longer stop the blinking of the hub left behind.
void DevicePage::onDeviceSelected(int)
{
    if (deviceManager)
        deviceManager->stopLocate();
    refreshFromDevice();
}

void DevicePage::onDeviceChanged(const QString &deviceId)
{
    if (deviceId == currentDeviceId())
        refreshFromDevice();
}

// The flag is not needed: updateControlStates asks the manager which hub is blinking.
void DevicePage::onLocateBlinkChanged(const QString &deviceId, bool)
{
    if (deviceId == currentDeviceId())
        updateControlStates();
}

void DevicePage::refreshDeviceCombo()
{
    const QString previous = deviceCombo->currentData().toString();
    {
        // Clearing and filling move the current index. Unblocked, those moves would pass for a
        // choice by the user and, through onDeviceSelected, stop a running locate.
        const QSignalBlocker blocker(deviceCombo);
        deviceCombo->clear();
        if (deviceManager) {
            for (const Device &device : deviceManager->devices())
                deviceCombo->addItem(deviceItemText(device), device.id);
        }
        const int found = deviceCombo->findData(previous, Qt::UserRole,
                                                Qt::MatchExactly | Qt::MatchCaseSensitive);
        // A hub that has gone hands the selection to the first item. With no items at all, index 0
        // is invalid and the combo stays without a current item.
        deviceCombo->setCurrentIndex(found >= 0 ? found : 0);
    }
    const bool several = deviceCombo->count() >= 2;
    deviceCombo->setVisible(several);
    deviceChip->setVisible(!several);
    // The index signal was blocked above, so the page is brought in line with the selection by
    // hand.
    refreshFromDevice();
}

void DevicePage::syncField(QLineEdit *field, const QString &stored, bool keepTyping)
{
    // Refreshes follow every registry change of the hub: text the user is
    // still typing stays until editing ends, whose handler saves or restores
    // it. A hub gone offline cannot take it, so then the stored text returns.
    if (keepTyping && field->hasFocus() && field->isModified())
        return;
    // setText also resets the modified flag, so the next refresh does not mistake the stored text
    // for typing.
    field->setText(stored);
}

// Writes the whole page from the current record, or the empty state when there is none. The order
// matters: the online flag comes before the tiles that read it, and the enable rules come after
// the tiles they apply to.
void DevicePage::refreshFromDevice()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const Device *device = currentDevice();
    // Held until the end: setChecked on the switches fires their toggled handlers, which return
    // early while this is set. Otherwise merely showing another hub's record would write values
    // back and raise toasts.
    syncing = true;
    currentOnline = device && device->online;
    body->setVisible(device);
    emptyState->setVisible(!device);
    updateHeaderStatus();

    if (device) {
        // Wi-Fi texts and flags belong to one hub. They are dropped only when the hub changes, so
        // an ordinary refresh of the same hub keeps both the read-back and what the user typed.
        if (wifiDeviceId != device->id) {
            wifiDeviceId = device->id;
            clearWifiState();
        }
        // Typing for one hub is never kept for another, nor while the fields
        // wait for the hub's own texts.
        const bool keepTyping = settingsEditable(device) && fieldsDeviceId == device->id;
        // Updated only after keepTyping has compared it; set earlier, the comparison would hold
        // for a newly chosen hub too.
        fieldsDeviceId = device->id;
        syncField(nameField, device->name, keepTyping);
        syncField(addressField, device->address, keepTyping);
        firmwareValue->setText(orDash(device->firmwareVersion));
        hardwareValue->setText(orDash(device->hardwareVersion));
        serialValue->setText(orDash(device->serialNumber));
        interlockRow.toggle->setChecked(device->interlock);
        keyLockRow.toggle->setChecked(device->keyLock);
        powerSaveRow.toggle->setChecked(device->powerSave);
        keyLockRow.row->setVisible(device->supportsKeyLock);
        offlineHint->setVisible(!device->online);
        hintLabel->hide();
    } else {
        // With both ids forgotten, even the same hub counts as a new one when it returns: its
        // Wi-Fi state starts blank and no typing is kept.
        fieldsDeviceId.clear();
        wifiDeviceId.clear();
        clearWifiState();
        nameField->clear();
        addressField->clear();
        firmwareValue->setText(orDash(QString()));
        hardwareValue->setText(orDash(QString()));
        serialValue->setText(orDash(QString()));
        interlockRow.toggle->setChecked(false);
        keyLockRow.toggle->setChecked(false);
        powerSaveRow.toggle->setChecked(false);
        keyLockRow.row->setVisible(true);
        offlineHint->hide();
        emptyText->setText(tr("检查连接后重新扫描。"));
        if (connectionHint.isEmpty()) {
            hintLabel->clear();
            hintLabel->hide();
        } else {
            hintLabel->setStyleSheet(labelStyle(12, 0, tokens.textSecondary(dark)));
            hintLabel->setText(connectionHint);
            hintLabel->show();
        }
    }
    clearFieldError();
    rebuildChannelGrid();
    // Runs after the rebuild, since the new tiles get their tooltips here as well.
    updateControlStates();
    syncing = false;
}

void DevicePage::updateHeaderStatus()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const Device *device = currentDevice();
    const QString dotStyle = QStringLiteral("background:%1; border-radius:4px;");
    if (!device) {
        statusDot->setStyleSheet(dotStyle.arg(tokens.textDisabled(dark).name()));
        chipNameLabel->setFullText(tr("未连接"));
        chipStatusLabel->clear();
        return;
    }
    const bool online = device->online;
    const bool silent = hubSilent(*device);
    // Offline is tested before silent, in the same order as stateWord and stateTextColor, so that
    // dot, word and text colour agree.
    statusDot->setStyleSheet(dotStyle.arg(
        (!online ? tokens.error(dark) : silent ? tokens.warning(dark) : tokens.success(dark)).name()));
    chipNameLabel->setFullText(device->displayName());
    chipStatusLabel->setText(stateWord(online, silent));
    chipStatusLabel->setStyleSheet(labelStyle(12, 0, stateTextColor(online, silent)));
}

bool DevicePage::hubSilent(const Device &device) const
{
    // An offline hub is never called silent, and without a tag database nothing counts as stale.
    // Silent therefore means connected, but with outdated measurements.
    return device.online && tagDatabase && tagDatabase->measurementsStale(device.id);
}

QString DevicePage::stateWord(bool online, bool silent)
{
    return !online ? tr("离线") : silent ? tr("设备无响应") : tr("在线");
}

QColor DevicePage::stateTextColor(bool online, bool silent) const
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    return !online ? tokens.errorText(dark) : silent ? tokens.warningText(dark) : tokens.successText(dark);
}

QString DevicePage::deviceItemText(const Device &device) const
{
    return QStringLiteral("%1 · %2").arg(device.displayName(), stateWord(device.online, hubSilent(device)));
}

void DevicePage::onMeasurementsStaleChanged(const QString &deviceId)
{
    const Device *device = deviceManager ? deviceManager->findDevice(deviceId) : nullptr;
    if (!device)
        return;
    const int item =
        deviceCombo->findData(deviceId, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // The item text carries the state word, so it is renewed for a hub that is not shown too;
    // header and tiles follow only for the shown one.
    if (item >= 0)
        deviceCombo->setItemText(item, deviceItemText(*device));
    if (deviceId != currentDeviceId())
        return;
    updateHeaderStatus();
    // Each tile gets its own flag back unchanged: the call is made for the word and colours, which
    // depend on the hub's silence as well.
    for (ChannelTile &tile : tiles)
        setTileOnline(tile, tile.online);
}

void DevicePage::rebuildChannelGrid()
{
    while (QLayoutItem *item = tileGrid->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Out of the page at once, deleted once control is back in the
            // event loop: a refresh may run inside a handler of a tile's own box.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt hands the layout item to the caller. Deleting it does not delete the widget it
        // held, which is why the widget is dealt with separately above.
        delete item;
    }
    // The tiles point to the widgets just scheduled for deletion, so they must go before anything
    // walks the list again.
    tiles.clear();

    const QString id = currentDeviceId();
    if (id.isEmpty())
        return;
    const QList<ChannelTag> channels = tagDatabase ? tagDatabase->channels(id) : QList<ChannelTag>();
    for (int i = 0; i < channels.size(); ++i) {
        tiles.append(buildChannelTile(i, channels.at(i), presetsColumn));
        // Fills two columns row by row: channel index 3 lands in row 1, column 1.
        tileGrid->addWidget(tiles.last().frame, i / 2, i % 2);
    }
    if (channels.isEmpty()) {
        QLabel *none = styledLabel(presetsColumn, 14, 0, ThemeTokens::instance().textSecondary(dark));
        none->setObjectName(QStringLiteral("noChannels"));
        none->setText(tr("设备暂未上报通道。"));
        tileGrid->addWidget(none, 0, 0, 1, 2);
    }
}

void DevicePage::setTileOnline(ChannelTile &tile, bool online)
{
    tile.online = online;
    // The channel's online flag is the hub's last word on it: while the hub
    // answers none of its polls, that word is not current.
    const Device *device = currentDevice();
    const bool silent = device && hubSilent(*device);
    const QString style = labelStyle(12, 0, stateTextColor(online, silent));
    setStyleSheetIfChanged(tile.dot, style);
    setStyleSheetIfChanged(tile.onlineLabel, style);
    tile.onlineLabel->setText(stateWord(online, silent));
    // A tile can still carry an online flag while its hub is offline, so both must hold before a
    // default can be changed.
    const bool enabled = online && currentOnline;
    tile.defaultPowerBox->setEnabled(enabled);
    tile.defaultDataBox->setEnabled(enabled);
    // Comes after the setEnabled calls, because the caption colour depends on whether the box is
    // enabled.
    updateTileCaptions(tile);
}

void DevicePage::updateTileCaptions(ChannelTile &tile)
{
    updateDefaultCaption(tile.powerCaption, tile.defaultPowerBox->isChecked(),
                         tile.defaultPowerBox->isEnabled());
    updateDefaultCaption(tile.dataCaption, tile.defaultDataBox->isChecked(),
                         tile.defaultDataBox->isEnabled());
}

// The text follows the check mark alone, while the accent colour also needs an enabled box: a
// checked but disabled default reads 已接通 in the secondary colour.
void DevicePage::updateDefaultCaption(QLabel *caption, bool checked, bool enabled)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    caption->setText(checked ? tr("已接通") : tr("未接通"));
    const QColor color = checked && enabled ? tokens.accent(dark) : tokens.textSecondary(dark);
    setStyleSheetIfChanged(caption, labelStyle(12, 0, color));
}

void DevicePage::onTagChanged(const QString &deviceId, const QString &channelId)
{
    if (deviceId != currentDeviceId() || !tagDatabase)
        return;
    const QList<ChannelTag> channels = tagDatabase->channels(deviceId);
    auto tile = std::find_if(tiles.begin(), tiles.end(),
                             [&](const ChannelTile &t) { return t.channelId == channelId; });
    auto tag = std::find_if(channels.cbegin(), channels.cend(),
                            [&](const ChannelTag &t) { return t.id == channelId; });
    // Existing tiles are updated here but none is added or removed; a channel lacking a tile
    // appears with the next rebuildChannelGrid.
    if (tile == tiles.end() || tag == channels.cend())
        return;
    if (tile->defaultPowerBox->isChecked() != tag->defaultPower) {
        // The value comes from the database. Unblocked, setChecked would run the toggle handler,
        // which would store it again and announce a save the user never made.
        const QSignalBlocker blocker(tile->defaultPowerBox);
        tile->defaultPowerBox->setChecked(tag->defaultPower);
    }
    if (tile->defaultDataBox->isChecked() != tag->defaultData) {
        const QSignalBlocker blocker(tile->defaultDataBox);
        tile->defaultDataBox->setChecked(tag->defaultData);
    }
    // Also redraws the captions, which the blocked handlers did not do.
    setTileOnline(*tile, tag->online && currentOnline);
}

// Decides both whether the fields are enabled and whether refreshFromDevice may keep typed text,
// so typing survives only where it could also be saved.
bool DevicePage::settingsEditable(const Device *device) const
{
    return device && device->online && deviceManager && !deviceManager->settingsPending(device->id);
}

void DevicePage::updateControlStates()
{
    const Device *device = currentDevice();
    const bool online = device && device->online;
    const bool serial = device && device->serialLink;
    const QString offline = tr("设备离线，暂不可编辑");
    const QString onlineTip = online ? QString() : offline;
    // Name, address and policies go to the hub in one write, so none of them
    // is edited before the hub's own values have been read.
    const bool settingsEnabled = settingsEditable(device);
    // Being offline is the stronger reason: the text about reading settings appears only for a hub
    // that is online but whose settings are still pending.
    const QString settingsTip =
        settingsEnabled ? QString() : online ? tr("正在读取设备设置，读取完成后可编辑") : offline;

    for (QLineEdit *field : {nameField, addressField}) {
        field->setEnabled(settingsEnabled);
        field->setToolTip(settingsTip);
    }

    // The Wi-Fi fields do not wait for the read-back, unlike the settings above: on a serial link
    // they can be filled in at once, and the tooltip tells that nothing has been read yet.
    const bool wifiEnabled = online && serial;
    QString wifiTip;
    if (wifiEnabled)
        wifiTip = wifiLoaded ? QString() : tr("WiFi 配置尚未读回；填写后可直接保存");
    else
        wifiTip = online ? tr("WiFi 配置仅支持 CDC 串口连接") : offline;
    const QList<QWidget *> wifiControls{ssidField, passwordField, showPasswordToggle, wifiSaveButton};
    for (QWidget *control : wifiControls) {
        control->setEnabled(wifiEnabled);
        control->setToolTip(wifiTip);
    }
    // A password shown in plain text is masked again as soon as the fields are disabled. The
    // toggle's signal is blocked, so the echo mode is set by the direct call.
    if (!wifiEnabled) {
        const QSignalBlocker blocker(showPasswordToggle);
        showPasswordToggle->setChecked(false);
        setPasswordVisible(false);
    }

    for (const PolicyRow *policy : {&interlockRow, &keyLockRow, &powerSaveRow}) {
        policy->toggle->setEnabled(settingsEnabled);
        policy->toggle->setToolTip(settingsTip);
        policy->row->setEnabled(settingsEnabled);
        policy->row->setCursor(settingsEnabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }

    firmwareButton->setEnabled(online && serial);
    if (online && serial)
        firmwareButton->setToolTip(QString());
    else
        firmwareButton->setToolTip(online ? tr("固件升级仅支持 USB CDC 连接") : offline);

    // The id is tested for being empty first, so that no blinking hub never compares as a match.
    const bool blinking = device && deviceManager && !deviceManager->blinkingDeviceId().isEmpty()
        && deviceManager->blinkingDeviceId() == device->id;
    locateButton->setEnabled(online);
    locateButton->setToolTip(online ? (blinking ? tr("再次点击停止闪烁") : QString()) : offline);
    locateButton->setStyleSheet(blinking ? activeButtonStyle() : secondaryToolButtonStyle(dark));

    resetButton->setEnabled(online);
    resetButton->setToolTip(onlineTip);

    for (const ChannelTile &tile : std::as_const(tiles)) {
        const bool enabled = online && tile.online;
        QString tip;
        // With the hub offline and the tile's flag still online, the tip names the hub; whenever
        // the tile itself is offline, it names the channel.
        if (!enabled)
            tip = tile.online ? offline : tr("通道离线，暂不可修改");
        for (ChannelCheckBox *box : {tile.defaultPowerBox, tile.defaultDataBox}) {
            box->setEnabled(enabled);
            box->setToolTip(tip);
        }
    }
}

bool DevicePage::eventFilter(QObject *watched, QEvent *event)
{
    // A new viewport size only triggers the refit of the buttons; the event itself goes on as
    // usual.
    if (watched == inspectorScroll->viewport()) {
        if (event->type() == QEvent::Resize)
            fitMaintenanceButtons();
        return QWidget::eventFilter(watched, event);
    }
    for (const PolicyRow *policy : {&interlockRow, &keyLockRow, &powerSaveRow}) {
        if (watched != policy->row)
            continue;
        // Leaves the loop rather than the method, so other events on the row still reach the
        // default handling.
        if (event->type() != QEvent::MouseButtonRelease
            || static_cast<QMouseEvent *>(event)->button() != Qt::LeftButton)
            break;
        // Makes the whole row a click target. toggle() emits the same signal as a click on the
        // switch, so the change passes the usual online check and write.
        if (policy->toggle->isEnabled())
            policy->toggle->toggle();
        // The release is consumed even when the switch is disabled and nothing was toggled.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void DevicePage::hideEvent(QHideEvent *event)
{
    {
        // Coming back to the page must not reveal the password, so the toggle is reset silently
        // and the masking done directly below.
        const QSignalBlocker blocker(showPasswordToggle);
        showPasswordToggle->setChecked(false);
    }
    setPasswordVisible(false);
    // A message about what just happened here neither follows the user to
    // another page nor comes back with this one.
    toastTimer->stop();
    toast->hide();
    QWidget::hideEvent(event);
}
