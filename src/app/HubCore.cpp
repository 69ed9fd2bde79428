#include "HubCore.h"

#include "ChannelTag.h"
#include "HubRegisterMap.h"
#include "Persistence.h"
#include "StartupOptions.h"
#include "UsbHubScanner.h"

#include <QDebug>

// The master gives its word on a switch within this on a prompt hub.
static_assert(SwitchOutcomeWithinMs == ModbusMaster::SwitchOutcomeWithinMs);
// Engines and pages wait this long for a switch on its way that the hub side
// has not said to be unconfirmed; a network hub silent that long loses its link.
static_assert(SwitchUnconfirmedAfterMs == ModbusMaster::SilentLinkTimeoutMs);

namespace {

QString normalisedFraming(const QString &framing)
{
    return framing.trimmed().toLower();
}

} // namespace

HubCore::HubCore(const StartupOptions &options, QObject *parent, ChargeIntegrator::Clock clock,
                 ModbusMaster::Clock masterClock)
    : QObject(parent)
    , m_sampleRateHz(options.sampleRateHz)
    , m_tcpPort(quint16(options.tcpPort))
    , m_tcpFraming(normalisedFraming(options.tcpFraming))
    , m_serialPortOverride(options.serialPortOverride)
    , m_samples(RawSamplesPerChannel)
    , m_devices(this)
    , m_tags(this)
    , m_usbHubMonitor(&m_tags, UsbHubScanner::create(), this)
    , m_master(this, std::move(masterClock))
    , m_discovery(DiscoveryPort, this)
    , m_probeTimer(this)
    , m_charge(std::move(clock))
    , m_readingsCheckTimer(this)
    , m_switchOffPath(Persistence::dataFilePath(QLatin1String(SwitchOffFile)))
    , m_switchOffTimer(this)
    , m_switchOffSaveTimer(this)
{
    // Switch-offs enter the channel model's outbox from here on.
    m_tags.setSwitchOffTracking(true);
    m_samples.setSampleRate(m_sampleRateHz);
    m_master.setSampleRate(m_sampleRateHz);
    m_master.setTcpFraming(m_tcpFraming == QLatin1String("mbap"));
    connectRegistry();
    connectMaster();

    connect(&m_discovery, &UdpDiscovery::deviceDiscovered, this, &HubCore::onDeviceDiscovered);
    m_probeTimer.setInterval(ProbeIntervalMs);
    connect(&m_probeTimer, &QTimer::timeout, &m_discovery, &UdpDiscovery::probe);
    m_readingsCheckTimer.setObjectName(QStringLiteral("readingsCheckTimer"));
    m_readingsCheckTimer.setInterval(ReadingsCheckIntervalMs);
    connect(&m_readingsCheckTimer, &QTimer::timeout, this, &HubCore::checkReadings);
    m_readingsCheckTimer.start();
    m_switchOffTimer.setInterval(SwitchOffCheckIntervalMs);
    connect(&m_switchOffTimer, &QTimer::timeout, this, &HubCore::retrySwitchOffs);
    m_switchOffSaveTimer.setSingleShot(true);
    m_switchOffSaveTimer.setInterval(SwitchOffSaveDelayMs);
    connect(&m_switchOffSaveTimer, &QTimer::timeout, this, &HubCore::saveSwitchOffs);
    // Also what a worker thread asks: its switch-off is on disk before the
    // hub core has taken the switch.
    connect(&m_tags, &TagDatabase::switchOutcomesChanged, this, [this] {
        saveSwitchOffsSoon();
        updateSwitchOffTimer();
    });
    // A switch-off kept for sending again that a later switch took the place
    // of, as it was asked (possibly on a worker's thread).
    connect(
        &m_tags, &TagDatabase::switchOffSettled, this,
        [](const QString &deviceId, const QString &channelId, WriteKind kind, SwitchOffOutcome outcome) {
            if (outcome == SwitchOffOutcome::Superseded) {
                qInfo().noquote() << "[Modbus] 保留的关断作废：之后要求了新的切换 设备=" << deviceId
                                  << "通道=" << channelId << "目标=" << int(kind);
            }
        },
        Qt::DirectConnection);
    loadSwitchOffs();
}

HubCore::~HubCore()
{
    // The links go with the master below; what they would still report of
    // the writes on their way is not heard any more. Every switch-off asked
    // so far is in the outbox, also one a worker asked just now that never
    // reached the core.
    m_master.disconnect(this);
    m_tags.disconnect(this);
    saveSwitchOffs();
    logSwitchOffsAtClose();
}

void HubCore::start()
{
    m_master.setSerialPortOverride(m_serialPortOverride);
    m_master.start();
    setConnectionHint([] { return tr("正在检测设备…"); });

    if (!m_discovery.bind()) {
        // Without its socket no network hub can be found: say so.
        qWarning().noquote() << "[UDP] 发现端口无法打开，找不到网络设备：" << m_discovery.errorString();
        setConnectionHint([error = m_discovery.errorString()] {
            return tr("网络设备发现不可用：%1").arg(error);
        });
    }
    m_probeTimer.start();
    m_discovery.probe();
    updateUsbWatchList();
    if (m_switchOffFile.unreadable) {
        m_devices.reportEvent(QString(), SwitchOffFileState::unreadableText());
    }
    if (!m_switchOffFile.setAsidePath.isEmpty()) {
        m_devices.reportEvent(QString(), SwitchOffFileState::setAsideText(m_switchOffFile.setAsidePath));
    }
}

void HubCore::connectRegistry()
{
    connect(&m_devices, &DeviceManager::deviceChanged, this, [this](const QString &id) {
        if (const Device *device = m_devices.findDevice(id))
            m_tags.setInterlock(id, device->interlock);
    });
    connect(&m_devices, &DeviceManager::deviceDisconnected, this, [this](const QString &id) {
        m_tags.setDeviceOnline(id, false);
        m_devices.setOnline(id, false);
    });
    connect(&m_devices, &DeviceManager::deviceConnected, this, [this](const QString &id) {
        m_tags.setDeviceOnline(id, true);
        m_devices.setOnline(id, true);
    });
    connect(&m_devices, &DeviceManager::deviceListChanged, this, &HubCore::updateUsbWatchList);
    connect(&m_devices, &DeviceManager::deviceChanged, this, &HubCore::updateUsbWatchList);
    connect(&m_devices, &DeviceManager::deviceListChanged, this, [this] {
        for (const Device &device : m_devices.devices())
            syncHubIdentity(device.id);
    });
    connect(&m_devices, &DeviceManager::deviceChanged, this, &HubCore::syncHubIdentity);

    // TagDatabase may signal from a timeline or automation worker: the core's
    // context turns those into queued calls on the GUI thread.
    connect(&m_tags, &TagDatabase::powerChanged, this, &HubCore::sendPower);
    connect(&m_tags, &TagDatabase::dataLineChanged, this, &HubCore::sendDataLine);
    connect(&m_tags, &TagDatabase::channelDefaultPowerChanged, this,
            [this](const QString &deviceId, const QString &channel, bool on) {
                m_master.setDefaultPower(deviceId, ChannelTag::indexOf(channel), on);
            });
    connect(&m_tags, &TagDatabase::channelDefaultDataChanged, this,
            [this](const QString &deviceId, const QString &channel, bool on) {
                m_master.setDefaultData(deviceId, ChannelTag::indexOf(channel), on);
            });
    connect(&m_tags, &TagDatabase::energyReset, this,
            [this](const QString &deviceId, const QString &channelId) {
                m_charge.resetChannel(deviceId, channelId);
            });

    connect(&m_devices, &DeviceManager::deviceConfigChanged, this, [this](const QString &id) {
        const Device *device = m_devices.findDevice(id);
        if (!device)
            return;
        // Every write carries all five values: before the hub's own are read,
        // those not edited are stand-ins that would replace the hub's. The
        // device page offers no edit then; this holds for any other caller.
        if (m_devices.settingsPending(id)) {
            qWarning().noquote() << "[Modbus] 设备设置尚未读到，不写入 device=" << id;
            return;
        }
        m_master.setSettings(id, device->name, device->address, device->interlock, device->keyLock,
                             device->powerSave);
    });
    connect(&m_devices, &DeviceManager::commandRequested, this,
            [this](const QString &id, const QString &command) {
                m_master.sendCommand(id, command == QLatin1String("locate")
                                             ? HubRegisterMap::CommandLocate
                                             : HubRegisterMap::CommandFactoryReset);
            });
    connect(&m_devices, &DeviceManager::locateToggleRequested, this, [this](const QString &id) {
        m_master.sendCommand(id, HubRegisterMap::CommandLocate);
    });
    // The registry's reply time-out is a command's one deadline: once it has
    // reported the silence, the master neither asks nor reports any more.
    connect(&m_devices, &DeviceManager::commandTimedOut, this,
            [this](const QString &id) { m_master.abandonCommand(id); });
    connect(&m_devices, &DeviceManager::firmwareUpgradeRequested, &m_master,
            &ModbusMaster::startFirmwareUpgrade);
}

void HubCore::connectMaster()
{
    connect(&m_master, &ModbusMaster::deviceIdentified, this, &HubCore::onDeviceIdentified);
    connect(&m_master, &ModbusMaster::settingsRead, this, &HubCore::onSettingsRead);
    connect(&m_master, &ModbusMaster::powerRead, this, &HubCore::onPowerRead);
    connect(&m_master, &ModbusMaster::dataLineRead, this, &HubCore::onDataLineRead);
    connect(&m_master, &ModbusMaster::measurementRead, this, &HubCore::onMeasurementRead);
    connect(&m_master, &ModbusMaster::measurementPollFailed, this, &HubCore::onMeasurementPollFailed);
    connect(&m_master, &ModbusMaster::statusMirrorRead, this, &HubCore::onStatusMirrorRead);
    connect(&m_master, &ModbusMaster::statusEvent, this, &HubCore::onStatusEvent);
    connect(&m_master, &ModbusMaster::commandCompleted, this, &HubCore::onCommandCompleted);
    connect(&m_master, &ModbusMaster::deviceGone, this, &HubCore::onDeviceGone);
    connect(&m_master, &ModbusMaster::deviceStandby, this, &HubCore::onDeviceStandby);
    connect(&m_master, &ModbusMaster::writeFailed, this, &HubCore::onWriteFailed);
    connect(&m_master, &ModbusMaster::writeSucceeded, this, &HubCore::onWriteSucceeded);
    connect(&m_master, &ModbusMaster::writeReplaced, this, &HubCore::onWriteReplaced);
    // What became of each switch's write, for a run that tells of its
    // switches a later one replaced.
    connect(&m_master, &ModbusMaster::switchWriteFate, this,
            [this](const QString &deviceId, int channel, WriteKind kind, quint64 request, SwitchWriteFate fate) {
                m_tags.noteSwitchWrite(deviceId, ChannelTag::idOf(channel), kind, request, fate);
            });
    // A report that watches switches takes one switch's miss for the others
    // of its hub only while the hub has stopped answering on its current
    // link. Only the hub core tells the model: this word, and a fresh start
    // at each announcement (onDeviceIdentified).
    connect(&m_master, &ModbusMaster::hubAnsweringChanged, &m_tags, &TagDatabase::setHubAnswering);
    // The hub kept its old name, address or policies: say so, and once its
    // writes have had their outcome, the registry's edited copy gives way to
    // what the hub holds. (The master has logged the failure with its reason.)
    connect(&m_master, &ModbusMaster::settingsWriteFailed, this, [this](const QString &deviceId) {
        m_devices.reportEvent(deviceId, tr("设备设置写入失败"));
    });
    connect(&m_master, &ModbusMaster::settingsKept, &m_devices, &DeviceManager::updateDeviceNames);
    connect(&m_master, &ModbusMaster::wifiWriteFailed, this,
            [this](const QString &deviceId, const QString &reason) {
                m_devices.reportEvent(deviceId,
                                      reason == QLatin1String(WriteFailure::NotSerial)
                                          ? tr("WiFi 配置未写入：只能通过 USB 连接写入")
                                      : reason == QLatin1String(WriteFailure::NoSession)
                                          ? tr("WiFi 配置未写入：设备未连接")
                                          : tr("WiFi 配置写入失败"));
            });
    connect(&m_master, &ModbusMaster::serialPortOpenFailed, this,
            [this](const QString &portId, const QString &reason) {
                setConnectionHint([portId, reason] {
                    return tr("串口打不开：%1（%2）").arg(portId, reason);
                });
            });
    connect(&m_master, &ModbusMaster::serialTransportStalled, this, [this](bool stalled) {
        if (stalled)
            setConnectionHint([] {
                return tr("串口无响应（可能被系统卡住），恢复后会自动重连");
            });
        else
            setConnectionHint({});
    });
}

void HubCore::registerChannels(const QString &deviceId, int count)
{
    m_tags.setChannels(deviceId, ChannelTag::defaultChannels(count));
}

void HubCore::setConnectionHint(std::function<QString()> makeHint)
{
    m_makeConnectionHint = std::move(makeHint);
    retranslateConnectionHint();
}

void HubCore::retranslateConnectionHint()
{
    const QString text = m_makeConnectionHint ? m_makeConnectionHint() : QString();
    if (text == m_connectionHint)
        return;
    m_connectionHint = text;
    emit connectionHintChanged(text);
}

int HubCore::knownChannelCount(const QString &deviceId, int fallback) const
{
    const Device *device = m_devices.findDevice(deviceId);
    return device ? device->channelCount : fallback;
}

void HubCore::updateUsbWatchList()
{
    QList<UsbHubMonitor::OnlineDevice> online;
    for (const Device &device : m_devices.devices()) {
        if (device.online)
            online.append({device.id, device.channelCount});
    }
    m_usbHubMonitor.setOnlineDevices(online);
}

void HubCore::setSampleRate(int hz)
{
    if (hz <= 0)
        return;
    m_sampleRateHz = hz;
    m_samples.setSampleRate(hz);
    m_master.setSampleRate(hz);
}

void HubCore::setSerialPortOverride(const QString &port)
{
    m_serialPortOverride = port;
    m_master.setSerialPortOverride(port);
}

void HubCore::setTcpFraming(const QString &framing)
{
    m_tcpFraming = normalisedFraming(framing);
    m_master.setTcpFraming(m_tcpFraming == QLatin1String("mbap"));
}

void HubCore::sendPower(const QString &deviceId, const QString &channel, bool on)
{
    qInfo().noquote() << "[自动化] sendPower deviceId =" << deviceId << " 通道 =" << channel
                      << " on =" << on;
    sendSwitch(deviceId, ChannelTag::indexOf(channel), WriteKind::Power, on);
}

void HubCore::sendDataLine(const QString &deviceId, const QString &channel, bool on)
{
    qInfo().noquote() << "[自动化] sendDataLine deviceId =" << deviceId << " 通道 =" << channel
                      << " on =" << on;
    sendSwitch(deviceId, ChannelTag::indexOf(channel), WriteKind::DataLine, on);
}

void HubCore::sendSwitch(const QString &deviceId, int channel, WriteKind kind, bool on)
{
    // From here on the master reports this switch for the reads answered
    // while it waits; the model takes the hub's read-backs again. A
    // switch-off is in the outbox since it was asked. The newest request of
    // the channel is written, whichever signal of it comes first: a switch
    // asked on a worker's thread reaches this slot later than one asked on
    // this thread after it, and must not be written after it.
    const QString channelId = ChannelTag::idOf(channel);
    const std::optional<TagDatabase::SwitchHandOver> taken = m_tags.takeSwitchRequest(deviceId, channelId, kind, on);
    if (!taken) {
        qInfo().noquote() << "[Modbus] 切换已被之后的请求取代，不再写入 设备=" << deviceId << "通道=" << channelId
                          << "目标=" << int(kind) << "请求=" << on;
        return;
    }
    // A parked link takes no switch. The hub's live link does (the same
    // rule that routes kept switch-offs), and the hub's answer there is the
    // request's outcome: the switch records are the hub's, not the key's.
    // With no live link the master reports it as without a session.
    QString link = deviceId;
    if (m_master.isParked(deviceId)) {
        if (const QString live = m_tags.switchLinkFor(deviceId); !live.isEmpty() && live != deviceId) {
            qInfo().noquote() << "[Modbus] 链路待命，切换经同一设备的在用链路发送 设备=" << deviceId << "链路=" << live
                              << "通道=" << channelId << "目标=" << int(kind) << "请求=" << taken->on;
            link = live;
        }
    }
    // The model's generation of the request goes with the write: should a
    // later switch take its place before it leaves, the model hears which.
    if (kind == WriteKind::Power)
        m_master.setPower(link, channel, taken->on, taken->generation);
    else
        m_master.setDataLine(link, channel, taken->on, taken->generation);
    // Queued, and what it took the place of noted (onWriteReplaced, called
    // back from the master): only now may a run read whether its older
    // switch ever left.
    m_tags.switchRequestQueued(deviceId, channelId, kind);
}
