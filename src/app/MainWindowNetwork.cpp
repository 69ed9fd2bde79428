// Network hubs: registering what discovery finds, attaching one hub at a time
// to the console's TCP server, and the TCP server switch.

#include "MainWindow.h"

#include "DeviceManager.h"
#include "ModbusMaster.h"
#include "SwitchToggle.h"
#include "TagDatabase.h"
#include "UdpDiscovery.h"

#include <QToolTip>

// Files each answering hub under one key and attaches the first one found. The key is the device
// id, or "address:port" for a hub that sends none, so such a hub counts as a new device when its
// address or port changes.
void MainWindow::onDeviceDiscovered(const UdpDiscovery::DiscoveredIdentity &identity)
{
    // A hub on USB answers discovery too; its network link is not used.
    if (!identity.deviceId.isEmpty() && usbSerialNumbers.contains(identity.deviceId))
        return;
    const QString endpointText = QStringLiteral("%1:%2").arg(identity.address).arg(identity.port);
    const QString key = identity.deviceId.isEmpty() ? endpointText : identity.deviceId;
    // Stored on every answer, also for a known device, since attachNetworkDevice() looks the
    // address up here. It has to come before that call.
    networkEndpoints.insert(key, NetworkEndpoint{identity.address, identity.port});

    if (!deviceManager->findDevice(key)) {
        Device device;
        device.id = key;
        device.model = tr("网络设备");
        device.serialNumber = identity.deviceId;
        device.firmwareVersion = identity.firmwareVersion;
        device.hardwareVersion = identity.hardwareVersion;
        device.name = key;
        device.address = endpointText;
        device.supportsMeasurement = true;
        device.supportsDataLine = true;
        // A reported count of 0 becomes 1 and 12 becomes 8, and the channels are registered with
        // this bounded count.
        device.channelCount = qBound(1, identity.channelCount, 8);
        device.online = false;
        // Dividing by 1000.0 keeps the fraction: 5500 becomes 5.5, where an integer division would
        // give 5.
        device.voltageRange = identity.voltageRangeMv / 1000.0;
        device.currentRange = identity.currentRangeMa / 1000.0;
        registerChannels(key, device.channelCount);
        deviceManager->addDiscoveredDevice(device);
    }
    if (attachedNetworkDeviceId.isEmpty())
        attachNetworkDevice(key);
}

// Moves the single attachment to the given hub: the old one is told to detach, the server is made
// to listen, then the new one gets the server's address. Asking again for the hub already attached
// does nothing.
void MainWindow::attachNetworkDevice(const QString &deviceId)
{
    if (!udpDiscovery || deviceId.isEmpty() || deviceId == attachedNetworkDeviceId)
        return;
    if (!attachedNetworkDeviceId.isEmpty()) {
        const auto previous = networkEndpoints.constFind(attachedNetworkDeviceId);
        if (previous != networkEndpoints.constEnd())
            udpDiscovery->sendDetach(previous->address, previous->port);
        // From here on no hub counts as attached. If the new one has no known endpoint, it stays
        // that way, and the next hub discovered is attached instead.
        attachedNetworkDeviceId.clear();
    }
    const auto endpoint = networkEndpoints.constFind(deviceId);
    if (endpoint == networkEndpoints.constEnd())
        return;

    const quint16 port = quint16(options.tcpPort);
    if (modbusMaster && !modbusMaster->isTcpListening()) {
        if (modbusMaster->startTcpServer(port)) {
            if (tcpToggle && !tcpToggle->isChecked()) {
                // The switch only follows the listen that has already started. With its signals
                // blocked, no handler takes this for a click and starts the server again.
                const QSignalBlocker blocker(tcpToggle);
                tcpToggle->setChecked(true);
            }
            qInfo().noquote() << "[TCP] 自动监听端口" << port;
        } else {
            // The hub is still told the address: it keeps trying to connect,
            // and a listen started later by hand lets it in.
            qWarning().noquote() << "[TCP] 自动监听端口" << port << "失败（端口可能被占用）";
            setConnectionHint(tr("自动监听端口 %1 失败（端口可能被占用）").arg(port));
        }
    }
    udpDiscovery->pushServerAddress(endpoint->address, endpoint->port, UdpDiscovery::localIPv4(),
                                    port);
    // Records that the hub was told the address, not that it has connected.
    attachedNetworkDeviceId = deviceId;
    qInfo().noquote() << "[UDP] 接入设备" << deviceId << "端点" << endpoint->address
                      << endpoint->port;
}

// Starts or stops the server on the configured port. A stop is final here, while a failed start
// puts the switch back to off and says so beside it.
void MainWindow::onTcpServerToggled(bool on)
{
    if (!modbusMaster)
        return;
    const quint16 port = quint16(options.tcpPort);
    if (!on) {
        modbusMaster->stopTcpServer();
        qInfo().noquote() << "[TCP] 服务已停止";
        return;
    }
    if (modbusMaster->startTcpServer(port)) {
        qInfo().noquote() << QStringLiteral("[TCP] 监听端口 %1").arg(port);
        return;
    }
    {
        // The braces end the blocking before the tooltip is shown. Unblocked, the step back to off
        // would look like a request to stop.
        const QSignalBlocker blocker(tcpToggle);
        tcpToggle->setChecked(false);
    }
    QToolTip::showText(tcpToggle->mapToGlobal(QPoint(0, tcpToggle->height())),
                       tr("监听失败（端口可能被占用）"), tcpToggle);
    qInfo().noquote() << "[TCP] 监听失败（端口可能被占用）";
}
