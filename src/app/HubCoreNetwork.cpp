// Network hubs: registering what discovery finds, attaching one hub at a time
// to the console's TCP server, and the server itself.

#include "HubCore.h"

#include <QDebug>

void HubCore::onDeviceDiscovered(const UdpDiscovery::DiscoveredIdentity &identity)
{
    // A hub on USB answers discovery too; its network link is not used.
    if (!identity.deviceId.isEmpty() && m_usbSerialNumbers.contains(identity.deviceId))
        return;
    const QString endpointText = QStringLiteral("%1:%2").arg(identity.address).arg(identity.port);
    const QString key = identity.deviceId.isEmpty() ? endpointText : identity.deviceId;
    m_networkEndpoints.insert(key, NetworkEndpoint{identity.address, identity.port});

    if (!m_devices.findDevice(key)) {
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
        device.channelCount = qBound(1, identity.channelCount, 8);
        device.online = false;
        device.voltageRange = identity.voltageRangeMv / 1000.0;
        device.currentRange = identity.currentRangeMa / 1000.0;
        // No link under this key until a session of it is identified: its
        // channels are offline and take no switch until then.
        QList<ChannelTag> channels = ChannelTag::defaultChannels(device.channelCount);
        for (ChannelTag &channel : channels)
            channel.online = false;
        m_tags.setChannels(key, channels);
        m_devices.addDiscoveredDevice(device);
    }
    if (m_attachedNetworkDeviceId.isEmpty())
        attachNetworkDevice(key);
}

void HubCore::attachNetworkDevice(const QString &deviceId)
{
    if (deviceId.isEmpty() || deviceId == m_attachedNetworkDeviceId)
        return;
    // A hub without a network endpoint (one on USB) takes no network hub's
    // place: the attached one stays, and whatever runs on it goes on.
    const auto endpoint = m_networkEndpoints.constFind(deviceId);
    if (endpoint == m_networkEndpoints.constEnd())
        return;
    if (!m_attachedNetworkDeviceId.isEmpty()) {
        const auto previous = m_networkEndpoints.constFind(m_attachedNetworkDeviceId);
        if (previous != m_networkEndpoints.constEnd())
            m_discovery.sendDetach(previous->address, previous->port);
        m_attachedNetworkDeviceId.clear();
    }

    if (!m_master.isTcpListening()) {
        if (startTcpServer()) {
            qInfo().noquote() << "[TCP] 自动监听端口" << m_tcpPort;
        } else {
            // The hub is still told the address: it keeps trying to connect,
            // and a listen started later by hand lets it in.
            qWarning().noquote() << "[TCP] 自动监听端口" << m_tcpPort << "失败（端口可能被占用）";
            setConnectionHint([port = m_tcpPort] {
                return tr("自动监听端口 %1 失败（端口可能被占用）").arg(port);
            });
        }
    }
    m_discovery.pushServerAddress(endpoint->address, endpoint->port,
                                  UdpDiscovery::localIPv4For(endpoint->address), m_tcpPort);
    m_attachedNetworkDeviceId = deviceId;
    qInfo().noquote() << "[UDP] 接入设备" << deviceId << "端点" << endpoint->address << endpoint->port;
}

bool HubCore::startTcpServer()
{
    const bool wasListening = m_master.isTcpListening();
    const bool listening = m_master.startTcpServer(m_tcpPort);
    if (listening && !wasListening)
        emit tcpListeningChanged(true);
    return listening;
}

bool HubCore::setTcpServerEnabled(bool on)
{
    if (!on) {
        const bool wasListening = m_master.isTcpListening();
        m_master.stopTcpServer();
        qInfo().noquote() << "[TCP] 服务已停止";
        if (wasListening)
            emit tcpListeningChanged(false);
        return true;
    }
    if (startTcpServer()) {
        qInfo().noquote() << QStringLiteral("[TCP] 监听端口 %1").arg(m_tcpPort);
        return true;
    }
    qInfo().noquote() << "[TCP] 监听失败（端口可能被占用）";
    return false;
}
