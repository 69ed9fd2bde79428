/*
 * Keeps the list of known hubs, announces changes to it through signals, and supervises commands
 * sent to them. It sends nothing to a device itself: requests leave as signals, and the outcome of
 * a command comes back through onCommandResult. One-off commands get a single-shot timer per
 * device id, which the result or a newer command cancels. Locate blinking runs apart from that, on
 * one repeating timer for one device at a time, and judges overdue replies by elapsed time.
 * Devices are found by id, which the add methods keep unique.
 */
#include "DeviceManager.h"

#include <QTimer>

DeviceManager::DeviceManager(QObject *parent)
    : QObject(parent)
    , m_blinkTimer(new QTimer(this))
{
    // Registered so that both types can also travel as arguments of queued signal connections.
    qRegisterMetaType<Device>("Device");
    qRegisterMetaType<FirmwarePackage>("FirmwarePackage");
    connect(m_blinkTimer, &QTimer::timeout, this, &DeviceManager::locateTick);
    m_clock.start();
}

// Values below 1 become 1 ms. One-shot timers already running keep their old period, while
// locateTick reads the new value on its next tick.
void DeviceManager::setCommandTimeoutMs(int ms)
{
    m_commandTimeoutMs = qMax(1, ms);
}

const Device *DeviceManager::findDevice(const QString &id) const
{
    for (const Device &device : m_devices) {
        if (device.id == id)
            return &device;
    }
    return nullptr;
}

// Returns a pointer into m_devices, so use it before the list is changed. Null for an unknown id.
Device *DeviceManager::lookup(const QString &id)
{
    return const_cast<Device *>(findDevice(id));
}

bool DeviceManager::addDevice(const Device &device)
{
    if (findDevice(device.id))
        return false;
    m_devices.append(device);
    emit deviceConnected(device.id);
    emit deviceListChanged();
    return true;
}

// Stores the device as offline whatever the caller set, and does not emit deviceConnected;
// updateDeviceIdentity later turns it online.
bool DeviceManager::addDiscoveredDevice(const Device &device)
{
    if (findDevice(device.id))
        return false;
    Device copy = device;
    copy.online = false;
    m_devices.append(copy);
    emit deviceListChanged();
    return true;
}

// Copies only what the hardware reports and marks the device online. Name, address, the locks and
// power saving stay, since updateDeviceNames sets those.
bool DeviceManager::updateDeviceIdentity(const Device &device)
{
    Device *stored = lookup(device.id);
    if (!stored)
        return false;
    stored->firmwareVersion = device.firmwareVersion;
    stored->hardwareVersion = device.hardwareVersion;
    stored->serialNumber = device.serialNumber;
    stored->channelCount = device.channelCount;
    stored->supportsMeasurement = device.supportsMeasurement;
    stored->supportsDataLine = device.supportsDataLine;
    stored->voltageRange = device.voltageRange;
    stored->currentRange = device.currentRange;
    stored->serialLink = device.serialLink;
    stored->online = true;
    emit deviceChanged(device.id);
    emit deviceListChanged();
    return true;
}

void DeviceManager::updateDeviceNames(const QString &id, const QString &name, const QString &address,
                                      bool interlock, bool keyLock, bool powerSave)
{
    Device *stored = lookup(id);
    if (!stored)
        return;
    stored->name = name;
    stored->address = address;
    stored->interlock = interlock;
    stored->keyLock = keyLock;
    stored->powerSave = powerSave;
    // The settings have arrived, which ends the wait that expectSettings began.
    m_settingsPending.remove(id);
    emit deviceChanged(id);
    emit deviceListChanged();
}

bool DeviceManager::replaceDeviceConfig(const Device &device)
{
    Device *stored = lookup(device.id);
    if (!stored)
        return false;
    // Read before the assignment below overwrites it; otherwise a change from online to offline
    // could not be detected.
    const bool wasOnline = stored->online;
    *stored = device;
    const QString id = device.id;
    emit deviceChanged(id);
    emit deviceListChanged();
    emit deviceConfigChanged(id);
    if (wasOnline && !device.online)
        emit deviceDisconnected(id);
    return true;
}

void DeviceManager::expectSettings(const QString &id)
{
    if (!findDevice(id) || m_settingsPending.contains(id))
        return;
    m_settingsPending.insert(id);
    emit deviceChanged(id);
}

// Returns false only for an unknown id. An unchanged state counts as success but emits nothing.
bool DeviceManager::setOnline(const QString &id, bool online)
{
    Device *stored = lookup(id);
    if (!stored)
        return false;
    if (stored->online == online)
        return true;
    stored->online = online;
    // The new state is already stored here, so receivers of the locate signals see the device as
    // offline.
    if (!online && m_locateDeviceId == id) {
        stopLocate();
        emit deviceEvent(id, tr("设备离线，闪烁定位已停止"));
    }
    emit deviceChanged(id);
    // The link of a known hub is gone: its receivers end what runs on it
    // (a timeline plan, a recording) and mark its channels offline.
    if (!online)
        emit deviceDisconnected(id);
    return true;
}

void DeviceManager::rescan()
{
    emit deviceListChanged();
}

void DeviceManager::reportEvent(const QString &id, const QString &message)
{
    emit deviceEvent(id, message);
}

void DeviceManager::factoryReset(const QString &id)
{
    const Device *device = findDevice(id);
    if (!device)
        return;
    if (!device->online) {
        emit deviceEvent(id, tr("设备离线，恢复出厂设置失败"));
        return;
    }
    const QString command = QStringLiteral("factoryReset");
    emit commandRequested(id, command);
    startCommandTimeout(id, command, tr("恢复出厂设置"));
}

void DeviceManager::requestFirmwareUpgrade(const QString &id, const QString &filePath)
{
    const Device *device = findDevice(id);
    if (!device) {
        emit deviceEvent(id, tr("固件升级失败：设备不存在"));
        return;
    }
    if (!device->online) {
        emit deviceEvent(id, tr("设备离线，固件升级失败"));
        return;
    }
    if (!device->serialLink) {
        emit deviceEvent(id, tr("固件升级仅支持 USB CDC 连接"));
        return;
    }
    FirmwarePackage package;
    QString error;
    if (!FirmwarePackage::load(filePath, &package, &error)) {
        emit deviceEvent(id, error);
        return;
    }
    // A hub that reports no hardware version accepts any package.
    if (!device->hardwareVersion.isEmpty() && device->hardwareVersion != package.hardwareVersion) {
        emit deviceEvent(id, tr("固件包硬件标识 %1 与设备 %2 不匹配")
                                 .arg(package.hardwareVersion, device->hardwareVersion));
        return;
    }
    emit deviceEvent(id, tr("开始固件升级：版本 %1").arg(package.version));
    emit firmwareUpgradeRequested(id, package);
}

void DeviceManager::onCommandResult(const QString &id, const QString &command, bool ok,
                                    const QString &message)
{
    // Locate replies are handled silently, because a success message for each blink would flood
    // the event log.
    if (command == QLatin1String("locate") && !m_pendingLocateReply.isEmpty()
        && id == m_pendingLocateReply) {
        m_pendingLocateReply.clear();
        // stopLocate leaves the pending id set, so a reply still under way ends up here and is
        // dropped without counting for or against the present target.
        if (id != m_locateDeviceId)
            return;
        if (ok)
            m_locateMisses = 0;
        else
            countLocateMiss(id);
        return;
    }

    cancelCommandTimeout(id);
    if (ok && message.isEmpty())
        emit deviceEvent(id, tr("命令执行成功"));
    else if (ok)
        emit deviceEvent(id, message);
    else
        emit deviceEvent(id, tr("命令执行失败：%1").arg(message));
}

void DeviceManager::startCommandTimeout(const QString &id, const QString &command, const QString &label)
{
    cancelCommandTimeout(id);
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    m_commandTimers.insert(id, timer);
    connect(timer, &QTimer::timeout, this, [this, timer, id, command, label] {
        // Acts only if this timer is still the current one for the id. The entry is removed before
        // the signals, so a receiver can start a new command for the same device.
        if (m_commandTimers.value(id) == timer) {
            m_commandTimers.remove(id);
            emit deviceEvent(id, tr("%1失败：设备未响应").arg(label));
            emit commandTimedOut(id, command);
        }
        timer->deleteLater();
    });
    timer->start(m_commandTimeoutMs);
}

void DeviceManager::cancelCommandTimeout(const QString &id)
{
    QTimer *timer = m_commandTimers.take(id);
    if (!timer)
        return;
    // Deletion waits for the event loop, so the timer is stopped first to keep it from firing
    // until then.
    timer->stop();
    timer->deleteLater();
}

void DeviceManager::startLocate(const QString &id, int intervalMs)
{
    const Device *device = findDevice(id);
    if (!device)
        return;
    if (!device->online) {
        emit deviceEvent(id, tr("设备离线，定位失败"));
        return;
    }
    // A repeated start for the same device keeps the running interval and miss count.
    if (m_locateDeviceId == id)
        return;
    stopLocate();
    m_locateDeviceId = id;
    m_locateMisses = 0;
    emit locateBlinkChanged(id, true);
    m_blinkTimer->start(intervalMs > 0 ? intervalMs : DefaultLocateIntervalMs);
    // Sends the first toggle at once instead of after a full interval.
    locateTick();
}

void DeviceManager::stopLocate()
{
    if (m_locateDeviceId.isEmpty())
        return;
    // Copied because the member is cleared before the signal; a receiver that calls stopLocate
    // again then returns at once.
    const QString id = m_locateDeviceId;
    m_locateDeviceId.clear();
    m_locateMisses = 0;
    m_blinkTimer->stop();
    emit locateBlinkChanged(id, false);
}

void DeviceManager::locateTick()
{
    if (m_locateDeviceId.isEmpty())
        return;
    const QString id = m_locateDeviceId;
    const Device *device = findDevice(id);
    if (!device || !device->online) {
        stopLocate();
        return;
    }
    const qint64 now = m_clock.elapsed();
    if (!m_pendingLocateReply.isEmpty()) {
        // At most one request is outstanding. With a 1000 ms timeout and a 400 ms interval, the
        // ticks at 400 and 800 ms return here; the one at 1200 ms counts a miss and sends again.
        if (now - m_lastLocateStepMs < m_commandTimeoutMs)
            return;
        m_pendingLocateReply.clear();
        emit commandTimedOut(id, QStringLiteral("locate"));
        countLocateMiss(id);
        // The miss may have reached the limit and stopped locating, in which case no further
        // toggle may go out.
        if (m_locateDeviceId != id)
            return;
    }
    m_pendingLocateReply = id;
    m_lastLocateStepMs = now;
    emit locateToggleRequested(id);
}

// Counts misses in a row, as a successful reply resets the counter. With a limit of 3, the third
// miss stops the blinking.
void DeviceManager::countLocateMiss(const QString &id)
{
    if (++m_locateMisses < LocateMissLimit)
        return;
    stopLocate();
    emit deviceEvent(id, tr("闪烁定位中断：设备未响应"));
}
