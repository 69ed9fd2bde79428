// The main window's hub side: the Modbus master and its signals, the
// forwarding of channel and setting changes to the hubs, and the intake of
// measurements with the channels' charge. Every handler runs on the GUI
// thread; TagDatabase may signal from a worker, which the window's context
// turns into queued calls.

#include "MainWindow.h"

#include "ChannelTag.h"
#include "DeviceManager.h"
#include "HubRegisterMap.h"
#include "ModbusMaster.h"
#include "TagDatabase.h"
#include "UdpDiscovery.h"

#include <QTimer>

namespace {

// Ties three parties together: the tag database and device registry, which hold what the console
// shows, the Modbus master, which talks to the hubs, and a UDP probe that looks for hubs on the
// network. Edits travel from the first two to the master through signals, with channel names
// turned into zero-based indexes on the way. Readings and results come back through the on...
// handlers, which store them under the same names. connectDeviceLinks needs the registry and the
// tag database to exist already, and shutDownHubSide undoes it. Between measurements, the charge
// counter and the last session id of each hub are the state that carries over.
constexpr quint16 kDiscoveryPort = 5001;
constexpr int kProbeIntervalMs = 2000;

// Builds the tags CH1 to CHn for a hub with n channels, each marked as measurable. A count of zero
// or less gives an empty list.
QList<ChannelTag> defaultChannels(int count)
{
    QList<ChannelTag> channels;
    for (int i = 0; i < count; ++i) {
        ChannelTag tag;
        tag.id = MainWindow::channelId(i);
        tag.supportsMeasurement = true;
        channels.append(tag);
    }
    return channels;
}

} // namespace

// Drops the two-character prefix and turns the one-based number into a zero-based index: "CH3"
// leaves "3" and gives 2. Text without a positive number after the prefix gives 0.
int MainWindow::channelIndex(const QString &channelId)
{
    const int number = channelId.mid(2).toInt();
    return number > 0 ? number - 1 : 0;
}

// The inverse of channelIndex: index 0 becomes "CH1". Tags, samples and charge are all keyed by
// this text, so both methods must change together.
QString MainWindow::channelId(int channelIndex)
{
    return QStringLiteral("CH%1").arg(channelIndex + 1);
}

void MainWindow::registerChannels(const QString &deviceId, int count)
{
    tagDatabase->setChannels(deviceId, defaultChannels(count));
}

// Keeps just the latest text. An empty one clears the hint, as happens when a hub is identified or
// a stalled port recovers.
void MainWindow::setConnectionHint(const QString &text)
{
    connectionHint = text;
    // TODO(DevicePage): DevicePage::setConnectionHint(text) once the device page exists.
}

// The order matters: the master is created and configured, its signals are connected, and only
// then is it started, so that no early report finds its handler missing. The network search
// follows the same pattern, connecting before it binds.
void MainWindow::connectDeviceLinks()
{
    modbusMaster = new ModbusMaster(this);
    modbusMaster->setSampleRate(options.sampleRateHz);
    // The normalised text is kept in the options, so " MBAP " is stored as "mbap" and selects
    // MBAP; every other value, the empty one included, selects RTU.
    options.tcpFraming = options.tcpFraming.trimmed().toLower();
    modbusMaster->setTcpFraming(options.tcpFraming == QLatin1String("mbap"));

    // TODO(DevicePage): Wi-Fi read-back and save (wifiSettingsRead ->
    // DevicePage::setWifiSettings, DevicePage::wifiSettingsChanged ->
    // ModbusMaster::setWifiSettings) once the device page exists.

    connect(tagDatabase, &TagDatabase::powerChanged, this, &MainWindow::sendPower);
    connect(tagDatabase, &TagDatabase::dataLineChanged, this, &MainWindow::sendDataLine);
    connect(tagDatabase, &TagDatabase::channelDefaultPowerChanged, this,
            [this](const QString &deviceId, const QString &channel, bool on) {
                // The connections from the tag database and the registry outlive the master, which
                // shutDownHubSide deletes and sets to null. A change arriving after that is
                // dropped here, as in the other forwarding handlers.
                if (modbusMaster)
                    modbusMaster->setDefaultPower(deviceId, channelIndex(channel), on);
            });
    connect(tagDatabase, &TagDatabase::channelDefaultDataChanged, this,
            [this](const QString &deviceId, const QString &channel, bool on) {
                if (modbusMaster)
                    modbusMaster->setDefaultData(deviceId, channelIndex(channel), on);
            });

    // The signal carries only the id, so the settings are read from the registry and written as
    // one set, whichever of them changed. An id the registry doesn't know sends nothing.
    connect(deviceManager, &DeviceManager::deviceConfigChanged, this, [this](const QString &id) {
        const Device *device = deviceManager->findDevice(id);
        if (device && modbusMaster) {
            modbusMaster->setSettings(id, device->name, device->address, device->interlock,
                                      device->keyLock, device->powerSave);
        }
    });
    connect(deviceManager, &DeviceManager::commandRequested, this,
            [this](const QString &id, const QString &command) {
                if (modbusMaster)
                    modbusMaster->sendCommand(id, command == QLatin1String("locate") ? HubRegisterMap::CommandLocate
                                                                                      : HubRegisterMap::CommandFactoryReset);
            });
    connect(deviceManager, &DeviceManager::locateToggleRequested, this, [this](const QString &id) {
        if (modbusMaster)
            modbusMaster->sendCommand(id, HubRegisterMap::CommandLocate);
    });

    // TODO(DevicePage): firmware upgrade (DeviceManager::firmwareUpgradeRequested
    // -> ModbusMaster::startFirmwareUpgrade, the four progress signals ->
    // DevicePage, DevicePage::firmwareCancelRequested ->
    // ModbusMaster::cancelFirmwareUpgrade) once the device page exists.

    connect(modbusMaster, &ModbusMaster::deviceIdentified, this, &MainWindow::onDeviceIdentified);
    connect(modbusMaster, &ModbusMaster::settingsRead, this, &MainWindow::onSettingsRead);
    connect(modbusMaster, &ModbusMaster::powerRead, this, &MainWindow::onPowerRead);
    connect(modbusMaster, &ModbusMaster::dataLineRead, this, &MainWindow::onDataLineRead);
    connect(modbusMaster, &ModbusMaster::measurementRead, this, &MainWindow::onMeasurementRead);
    connect(modbusMaster, &ModbusMaster::statusMirrorRead, this, &MainWindow::onStatusMirrorRead);
    connect(modbusMaster, &ModbusMaster::statusEvent, this, &MainWindow::onStatusEvent);
    connect(modbusMaster, &ModbusMaster::commandCompleted, this, &MainWindow::onCommandCompleted);
    connect(modbusMaster, &ModbusMaster::deviceGone, this, &MainWindow::onDeviceGone);
    connect(modbusMaster, &ModbusMaster::deviceStandby, this, &MainWindow::onDeviceStandby);
    connect(modbusMaster, &ModbusMaster::writeFailed, this, &MainWindow::onWriteFailed);
    // The hub kept its old name, address or policies: say so rather than let
    // the registry's edited copy pass for what the hub holds. (The master has
    // logged the failure with its reason.)
    connect(modbusMaster, &ModbusMaster::settingsWriteFailed, this, [this](const QString &deviceId) {
        deviceManager->reportEvent(deviceId, tr("设备设置写入失败"));
    });
    connect(modbusMaster, &ModbusMaster::serialPortOpenFailed, this,
            [this](const QString &portId, const QString &reason) {
                setConnectionHint(tr("串口打不开：%1（%2）").arg(portId, reason));
            });
    // The same signal reports both the stall and its end; the end clears the hint.
    connect(modbusMaster, &ModbusMaster::serialTransportStalled, this, [this](bool stalled) {
        setConnectionHint(stalled ? tr("串口无响应（可能被系统卡住），恢复后会自动重连") : QString());
    });

    modbusMaster->setSerialPortOverride(options.serialPortOverride);
    modbusMaster->start();
    setConnectionHint(tr("正在检测设备…"));

    udpDiscovery = new UdpDiscovery(kDiscoveryPort, this);
    connect(udpDiscovery, &UdpDiscovery::deviceDiscovered, this, &MainWindow::onDeviceDiscovered);
    udpDiscovery->bind();

    probeTimer = new QTimer(this);
    probeTimer->setInterval(kProbeIntervalMs);
    connect(probeTimer, &QTimer::timeout, udpDiscovery, &UdpDiscovery::probe);
    probeTimer->start();
    // The timer first fires after a full interval, so without this call the first search would
    // start two seconds late.
    udpDiscovery->probe();
}

void MainWindow::setSerialPortOverride(const QString &port)
{
    options.serialPortOverride = port;
    if (modbusMaster)
        modbusMaster->setSerialPortOverride(port);
}

// Repeats the normalising done at start-up, so the option has the same form whichever way it was
// set. Before the master exists, only the option changes, and connectDeviceLinks applies it later.
void MainWindow::setTcpFraming(const QString &framing)
{
    options.tcpFraming = framing.trimmed().toLower();
    if (modbusMaster)
        modbusMaster->setTcpFraming(options.tcpFraming == QLatin1String("mbap"));
}

void MainWindow::sendPower(const QString &deviceId, const QString &channel, bool on)
{
    qInfo().noquote() << "[自动化] sendPower deviceId =" << deviceId << " 通道 =" << channel
                      << " on =" << on;
    if (modbusMaster)
        modbusMaster->setPower(deviceId, channelIndex(channel), on);
}

void MainWindow::sendDataLine(const QString &deviceId, const QString &channel, bool on)
{
    qInfo().noquote() << "[自动化] sendDataLine deviceId =" << deviceId << " 通道 =" << channel
                      << " on =" << on;
    if (modbusMaster)
        modbusMaster->setDataLine(deviceId, channelIndex(channel), on);
}

// Handles both a first meeting and a return. A hub already in the registry has its identity
// refreshed and goes back online, keeping its entry; an unknown one gets its channels and a new
// entry.
void MainWindow::onDeviceIdentified(const QString &deviceId, const QString &peerAddress,
                                    bool serial, const Device &device)
{
    qInfo().noquote() << "[Modbus] 设备识别 deviceId =" << deviceId << " 通道数 ="
                      << device.channelCount << " serialTransport=" << serial
                      << " device.serial=" << device.serialLink;
    if (serial && !device.serialNumber.isEmpty())
        usbSerialNumbers.insert(device.serialNumber);
    setConnectionHint(QString());

    if (deviceManager->findDevice(deviceId)) {
        deviceManager->updateDeviceIdentity(device);
        tagDatabase->setDeviceOnline(deviceId, true);
        deviceManager->setOnline(deviceId, true);
        return;
    }
    Device entry = device;
    entry.model = serial ? tr("CDC 串口设备") : tr("TCP 设备");
    // The id and the peer address stand in until onSettingsRead passes on the name and address
    // read from the hub.
    entry.name = deviceId;
    entry.address = peerAddress;
    entry.online = true;
    // Channels come before the registry entry, so whatever reacts to the new device already finds
    // its tags.
    registerChannels(deviceId, entry.channelCount);
    deviceManager->addDevice(entry);
}

void MainWindow::onSettingsRead(const QString &deviceId, const QString &name,
                                const QString &address, bool interlock, bool keyLock,
                                bool powerSave, const QList<bool> &defaultPower,
                                const QList<bool> &defaultData)
{
    // The shorter list sets the limit, so that each index is valid in both.
    const int count = qMin(defaultPower.size(), defaultData.size());
    for (int i = 0; i < count; ++i)
        tagDatabase->applyDefaults(deviceId, channelId(i), defaultPower.at(i), defaultData.at(i));
    deviceManager->updateDeviceNames(deviceId, name, address, interlock, keyLock, powerSave);
}

// Limits a reading to the channels the hub has: 16 states read from a 7-channel hub update 7 tags.
// For an unknown hub the caller's fallback applies, usually the full length of its list.
int MainWindow::knownChannelCount(const QString &deviceId, int fallback) const
{
    const Device *device = deviceManager->findDevice(deviceId);
    return device ? device->channelCount : fallback;
}

void MainWindow::onPowerRead(const QString &deviceId, const QList<bool> &power)
{
    const int count = qMin(int(power.size()), knownChannelCount(deviceId, int(power.size())));
    for (int i = 0; i < count; ++i)
        tagDatabase->applyPowerState(deviceId, channelId(i), power.at(i));
}

void MainWindow::onDataLineRead(const QString &deviceId, const QList<bool> &dataLine)
{
    const int count = qMin(int(dataLine.size()), knownChannelCount(deviceId, int(dataLine.size())));
    for (int i = 0; i < count; ++i)
        tagDatabase->applyDataLineState(deviceId, channelId(i), dataLine.at(i));
}

void MainWindow::onStatusMirrorRead(const QString &deviceId, const StatusMirror &mirror)
{
    // An unknown hub counts as having 8 channels, and no more than 16 bits are read from the
    // masks.
    const int count = qBound(0, knownChannelCount(deviceId, 8), 16);
    for (int i = 0; i < count; ++i) {
        const QString channel = channelId(i);
        // Bit i belongs to channel i + 1: a mask of binary 101 on a 3-channel hub turns CH1 and
        // CH3 on and CH2 off.
        tagDatabase->applyPowerState(deviceId, channel, (mirror.powerMask >> i) & 1);
        tagDatabase->applyDataLineState(deviceId, channel, (mirror.dataLineMask >> i) & 1);
    }
}

void MainWindow::onStatusEvent(const QString &deviceId, ushort eventCode, ushort)
{
    QString text;
    switch (eventCode) {
    case 1:
        text = tr("设备按键切换了通道");
        break;
    case 2:
        text = tr("互锁抑制了数据线写入");
        break;
    case 3:
        text = tr("设备 Flash 写入失败");
        break;
    case 4:
        text = tr("设备已恢复出厂设置");
        break;
    default:
        // Other codes are dropped without an event.
        return;
    }
    deviceManager->reportEvent(deviceId, text);
}

void MainWindow::onCommandCompleted(const QString &deviceId, ushort code, ushort status)
{
    const QString command = code == 1 ? QStringLiteral("locate") : QStringLiteral("factoryReset");
    QString message;
    // Status 1 is the only success; anything but 1 and 2 is reported as a timeout.
    if (status == 1)
        message = tr("命令执行成功");
    else if (status == 2)
        message = tr("设备返回失败");
    else
        message = tr("命令超时");
    deviceManager->onCommandResult(deviceId, command, status == 1, message);
}

// The hub stays in the registry, marked offline. Its charge state and session id are forgotten, so
// its next reading starts afresh instead of being joined to the last one before the loss.
void MainWindow::onDeviceGone(const QString &deviceId)
{
    const Device *device = deviceManager->findDevice(deviceId);
    if (device && device->serialLink && !device->serialNumber.isEmpty())
        usbSerialNumbers.remove(device->serialNumber);
    tagDatabase->setDeviceOnline(deviceId, false);
    deviceManager->setOnline(deviceId, false);
    if (deviceId == attachedNetworkDeviceId)
        attachedNetworkDeviceId.clear();
    charge.resetDevice(deviceId);
    lastSessionIds.remove(deviceId);
}

// Unlike onDeviceGone, this keeps the charge state, the session id and the attached network
// device, because the hub is still there and only its link is waiting.
void MainWindow::onDeviceStandby(const QString &deviceId, bool standby)
{
    if (deviceManager->findDevice(deviceId)) {
        deviceManager->setOnline(deviceId, !standby);
        tagDatabase->setDeviceOnline(deviceId, !standby);
    }
    setConnectionHint(standby ? tr("本地 USB 已接管，网络链路待命") : QString());
    qInfo().noquote() << "[Modbus] 设备" << deviceId
                      << (standby ? QStringLiteral("转入 standby") : QStringLiteral("退出 standby"));
}

// The tag already shows the requested state, so it is set back to the opposite: a failed request
// for on shows off again. Failed writes of the default states are also reported as device events.
void MainWindow::onWriteFailed(const QString &deviceId, int channel, WriteKind kind,
                               bool requestedOn, const QString &reason)
{
    const QString channelName = channelId(channel);
    qInfo().noquote() << "[Modbus] 写失败 设备=" << deviceId << "通道=" << channelName
                      << "目标=" << int(kind) << "请求=" << requestedOn << "原因=" << reason;
    switch (kind) {
    case WriteKind::Power:
        tagDatabase->applyPowerState(deviceId, channelName, !requestedOn);
        break;
    case WriteKind::DataLine:
        tagDatabase->applyDataLineState(deviceId, channelName, !requestedOn);
        break;
    case WriteKind::DefaultPower:
        tagDatabase->applyDefaultPower(deviceId, channelName, !requestedOn);
        deviceManager->reportEvent(deviceId, tr("默认状态写入失败"));
        break;
    case WriteKind::DefaultData:
        tagDatabase->applyDefaultData(deviceId, channelName, !requestedOn);
        deviceManager->reportEvent(deviceId, tr("默认状态写入失败"));
        break;
    }
}

void MainWindow::onMeasurementRead(const QString &deviceId, qlonglong sessionId, qlonglong tick,
                                   const QList<double> &volts, const QList<double> &amps)
{
    // A changed session id restarts the charge count: 7 followed by 8 resets it, while a first
    // reading or a previous id of -1 does not. The comparison must come before the insert below,
    // which overwrites the old id.
    const auto last = lastSessionIds.constFind(deviceId);
    if (last != lastSessionIds.constEnd() && *last != -1 && *last != sessionId)
        charge.resetDevice(deviceId);
    lastSessionIds.insert(deviceId, sessionId);

    const int count = qMin(volts.size(), amps.size());
    // A pause of more than three sample periods is a gap, not a step.
    const double maxIntervalSec = 3.0 / options.sampleRateHz;
    for (int i = 0; i < count; ++i) {
        const QString channel = channelId(i);
        const double voltage = volts.at(i);
        const double current = amps.at(i);
        // The running total lives in the tag database; the charge counter supplies only the
        // increment for this sample. Resetting the counter therefore leaves the total as it
        // stands.
        const double energy = tagDatabase->value(deviceId, channel, QStringLiteral("energy"))
            + charge.addSample(deviceId, channel, current, maxIntervalSec);
        tagDatabase->setMeasurement(deviceId, channel, voltage, current, voltage * current, energy);
        sampleBuffer.append(deviceId, channel, tick, voltage, current, sessionId, -1.0);
    }
    // Sent once per reading, after the loop, so listeners find every channel of this tick stored.
    emit sampleTickArrived(deviceId, tick);
}

// Stops the probe timer before deleting its target. Both pointers are set to null, so a second
// call deletes nothing and later changes are no longer forwarded; the timer itself stays with the
// window as its child.
void MainWindow::shutDownHubSide()
{
    if (probeTimer)
        probeTimer->stop();
    delete udpDiscovery;
    udpDiscovery = nullptr;
    if (modbusMaster) {
        // Nothing the master reports while its links close reaches the window.
        disconnect(modbusMaster, nullptr, this, nullptr);
        // Ends the serial worker's thread: waited for a bounded time, never
        // deleted while it runs.
        delete modbusMaster;
        modbusMaster = nullptr;
    }
}
