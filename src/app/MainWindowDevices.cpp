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
    QMenu *menu = nullptr;
    if (!known.isEmpty()) {
        const Device *found = devices()->findDevice(currentDeviceId);
        const Device shown = found ? *found : known.first();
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
        if (known.size() >= 2) {
            menu = new QMenu(devicePill);
            for (const Device &device : known) {
                QAction *action = menu->addAction(device.displayName());
                action->setCheckable(true);
                action->setChecked(device.id == shown.id);
                const QString id = device.id;
                connect(action, &QAction::triggered, this, [this, id] {
                    core->attachNetworkDevice(id);
                    setCurrentDevice(id);
                });
            }
        }
    } else {
        devicePill->setIcon(statusDotIcon(tokens.textDisabled(dark)));
        devicePill->setText(tr("未连接"));
        devicePill->setToolTip(tr("未发现设备"));
    }
    QMenu *previous = devicePill->menu();
    devicePill->setMenu(menu);
    if (previous)
        previous->deleteLater();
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
