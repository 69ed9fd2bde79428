// The current device, which the pages and the automation bridge follow, and
// the device pill at the right end of the toolbar.

#include "MainWindow.h"

#include "BridgeObject.h"
#include "DeviceManager.h"
#include "HubCore.h"
#include "ThemeTokens.h"

#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>

QString MainWindow::firstDeviceId() const
{
    const QList<Device> &known = devices()->devices();
    return known.isEmpty() ? QString() : known.first().id;
}

void MainWindow::setCurrentDevice(const QString &deviceId)
{
    QString candidate = deviceId;
    if (!candidate.isEmpty() && !devices()->findDevice(candidate))
        candidate = firstDeviceId();
    if (candidate == currentDeviceId)
        return;
    currentDeviceId = candidate;
    qInfo().noquote() << "[自动化] setCurrentDevice ->" << candidate;
    if (bridgeObject)
        bridgeObject->setActiveDevice(candidate);
    refreshDevicePill();
    updatePageAvailability();
    emit currentDeviceChanged(candidate);
}

void MainWindow::refreshDeviceState()
{
    if (currentDeviceId.isEmpty() || !devices()->findDevice(currentDeviceId))
        setCurrentDevice(firstDeviceId());
    refreshDevicePill();
    updatePageAvailability();
}

void MainWindow::refreshDevicePill()
{
    if (!devicePill)
        return;
    const ThemeTokens &tokens = ThemeTokens::instance();
    const bool dark = options.dark;
    const QList<Device> &known = devices()->devices();
    QString shownId;
    if (!known.isEmpty()) {
        const Device *found = devices()->findDevice(currentDeviceId);
        const Device shown = found ? *found : known.first();
        shownId = shown.id;
        const QString name = shown.displayName();
        // Connected but not answering its polls: its values are not current.
        const bool silent = shown.online && tags()->measurementsStale(shown.id);
        devicePill->setIcon(statusDotIcon(!shown.online ? tokens.error(dark)
                                          : silent      ? tokens.warning(dark)
                                                        : tokens.success(dark)));
        devicePill->setText(QStringLiteral("%1 ▾ %2").arg(name, !shown.online ? tr("未连接")
                                                                : silent      ? tr("设备无响应")
                                                                              : tr("已连接")));
        devicePill->setToolTip(tr("当前设备：%1").arg(name));
    } else {
        devicePill->setIcon(statusDotIcon(tokens.textDisabled(dark)));
        devicePill->setText(tr("未连接"));
        devicePill->setToolTip(tr("未发现设备"));
    }
    if (known.size() < 2) {
        devicePill->setMenu(nullptr);
        // Nothing left to choose from.
        if (devicePillMenu && devicePillMenu->isVisible())
            devicePillMenu->hide();
        return;
    }
    // The menu is never replaced, only its entries are: the pill forgets a
    // menu deleted while it is open without hearing that it closed, and
    // then opens no menu again for the rest of the run. Refreshes come
    // while it is open (a hub unplugged, a hub falling silent); it then
    // shows the hubs known now.
    if (!devicePillMenu)
        devicePillMenu = new QMenu(devicePill);
    QList<QAction *> entries = devicePillMenu->actions();
    while (entries.size() > known.size()) {
        QAction *surplus = entries.takeLast();
        devicePillMenu->removeAction(surplus);
        surplus->deleteLater(); // it may be the one being triggered
    }
    for (qsizetype i = 0; i < known.size(); ++i) {
        QAction *action = nullptr;
        if (i < entries.size()) {
            action = entries.at(i);
        } else {
            action = devicePillMenu->addAction(QString());
            action->setCheckable(true);
            connect(action, &QAction::triggered, this, [this, action] {
                const QString id = action->data().toString();
                core->attachNetworkDevice(id);
                setCurrentDevice(id);
                // The current hub chosen again unchecks its own entry, and
                // changes nothing that would check it again.
                refreshDevicePill();
            });
        }
        const Device &device = known.at(i);
        action->setText(device.displayName());
        action->setData(device.id);
        action->setChecked(device.id == shownId);
    }
    devicePill->setMenu(devicePillMenu);
}

QString MainWindow::devicePillStyle(bool dark)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    return QStringLiteral(
               "QToolButton#devicePill { color:%1; background:%2; border:1px solid %3; border-radius:16px; padding:0 14px; font-size:14px; font-weight:500; }"
               "QToolButton#devicePill:hover { background:%4; border-color:%5; }"
               "QToolButton#devicePill:pressed { background:%6; }"
               "QToolButton#devicePill:focus { border:2px solid %7; padding:0 13px; }"
               "QToolButton#devicePill:disabled { color:%8; background:%4; border-color:%3; }"
               "QToolButton#devicePill::menu-indicator { image:none; width:0; }")
        .arg(tokens.text(dark).name(), tokens.surface(dark).name(), tokens.border(dark).name(),
             tokens.surfaceSunken(dark).name(), tokens.borderStrong(dark).name(),
             tokens.selection(dark).name(), tokens.accent(dark).name(),
             tokens.textDisabled(dark).name());
}

QIcon MainWindow::statusDotIcon(const QColor &color)
{
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRect(1, 1, 10, 10));
    painter.end();
    return QIcon(pixmap);
}
