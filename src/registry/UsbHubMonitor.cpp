/*
 * Turns a periodic scan of the USB tree into set and clear calls on the tag database, one channel
 * at a time. setOnlineDevices() picks the bound device and runs the timer; scanNow() narrows each
 * scan to the target hub and hands its ports to publish(). publish() compares them with
 * m_published, so an unchanged tree causes no calls. The clear calls are addressed with
 * m_deviceId, so a path that changes the device must withdraw before it does so.
 */
#include "UsbHubMonitor.h"

#include "ChannelTag.h"
#include "TagDatabase.h"

#include <QDebug>
#include <QElapsedTimer>

namespace {

const QLatin1String TargetVid("1A86");
const QLatin1String TargetPid("8091");
constexpr int ScanIntervalMs = 1000;
// A scan longer than a frame is worth a warning: it runs on the GUI thread.
constexpr qint64 SlowScanMs = 16;

QString formatVidPid(const QString &vid, const QString &pid)
{
    const QString none = QStringLiteral("----");
    return (vid.isEmpty() ? none : vid) + QLatin1Char(':') + (pid.isEmpty() ? none : pid);
}

bool isTargetHub(const UsbHubInfo &hub)
{
    return !hub.vid.isEmpty() && !hub.pid.isEmpty()
        && hub.vid.compare(TargetVid, Qt::CaseInsensitive) == 0
        && hub.pid.compare(TargetPid, Qt::CaseInsensitive) == 0;
}

} // namespace

UsbHubMonitor::UsbHubMonitor(TagDatabase *tagDatabase, std::unique_ptr<UsbHubScanner> scanner,
                             QObject *parent)
    : QObject(parent)
    , m_tagDatabase(tagDatabase)
    , m_scanner(std::move(scanner))
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(ScanIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &UsbHubMonitor::scanNow);
}

UsbHubMonitor::~UsbHubMonitor()
{
    // Withdraws whatever is still published; after an explicit stop() this does nothing.
    stop();
}

void UsbHubMonitor::setOnlineDevices(const QList<OnlineDevice> &devices)
{
    if (m_stopped)
        return;

    if (devices.isEmpty()) {
        unbind();
        m_lastStatus.clear();
        m_lastHubInstanceId.clear();
        return;
    }

    if (devices.size() > 1) {
        // unbind() leaves m_lastStatus alone, so further calls with several devices do not log the
        // same status again.
        unbind();
        reportStatus(QStringLiteral("multi-device"),
                     tr("应用连接了 %1 台在线设备，无法确定 HUB 所属设备").arg(devices.size()));
        return;
    }

    const OnlineDevice &device = devices.first();
    // A changed channel count also rebinds: with 4 raised to 8, ports 5 to 8 now count as
    // channels.
    const bool rebound = device.first != m_deviceId || device.second != m_channelCount;
    if (rebound) {
        // Must run before m_deviceId changes, as the entries were published under the old id.
        withdrawAll();
        m_deviceId = device.first;
        m_channelCount = device.second;
        m_lastHubInstanceId.clear();
        m_lastStatus.clear();
    }
    const bool wasRunning = m_timer->isActive();
    if (!wasRunning)
        m_timer->start();
    // The timer first fires a full interval after its start, so a new binding scans at once
    // instead of waiting a second.
    if (rebound || !wasRunning)
        scanNow();
}

void UsbHubMonitor::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    unbind();
}

void UsbHubMonitor::unbind()
{
    m_timer->stop();
    withdrawAll();
    m_deviceId.clear();
    m_channelCount = 0;
}

void UsbHubMonitor::scanNow()
{
    if (m_stopped || m_deviceId.isEmpty() || !m_scanner)
        return;

    QElapsedTimer clock;
    clock.start();
    const QList<UsbHubInfo> hubs = m_scanner->scan();
    const qint64 elapsedMs = clock.elapsed();
    if (elapsedMs > SlowScanMs)
        qWarning().noquote() << "[USB] 单次扫描耗时" << elapsedMs << "ms";

    QList<UsbHubInfo> targets;
    for (const UsbHubInfo &hub : hubs) {
        if (isTargetHub(hub))
            targets.append(hub);
    }

    if (targets.isEmpty()) {
        // The timer keeps running, so the channels are published again once a scan finds exactly
        // one target.
        withdrawAll();
        reportStatus(QStringLiteral("no-hub"),
                     tr("未发现目标 USB HUB（%1）").arg(TargetVid + QLatin1Char(':') + TargetPid));
        return;
    }
    if (targets.size() > 1) {
        withdrawAll();
        reportStatus(QStringLiteral("multi-hub"),
                     tr("发现 %1 只目标 USB HUB，无法确定归属").arg(targets.size()));
        return;
    }

    const UsbHubInfo &hub = targets.first();
    if (hub.instanceId != m_lastHubInstanceId) {
        m_lastHubInstanceId = hub.instanceId;
        qInfo().noquote() << "[USB] 目标 HUB:" << hub.name << "VID:PID:"
                          << formatVidPid(hub.vid, hub.pid) << "实例:" << hub.instanceId;
    }
    // Cleared so that a later problem is reported again.
    m_lastStatus.clear();

    QMap<int, UsbChannelInfo> channels;
    for (const UsbPortInfo &port : hub.ports) {
        // Ports beyond the hub device's channels are not channels.
        if (!port.present || port.port < 1 || port.port > m_channelCount)
            continue;
        channels.insert(port.port, UsbChannelInfo{true, port.vid, port.pid, port.name, port.serial});
    }
    publish(channels);
}

void UsbHubMonitor::publish(const QMap<int, UsbChannelInfo> &channels)
{
    if (!m_tagDatabase)
        return;
    for (auto it = channels.cbegin(); it != channels.cend(); ++it) {
        const auto cached = m_published.constFind(it.key());
        if (cached != m_published.cend() && *cached == it.value())
            continue;
        // Ports count from 1 and idOf() is given an index from 0, so port 1 is passed as 0.
        m_tagDatabase->setUsbInfo(m_deviceId, ChannelTag::idOf(it.key() - 1), it.value());
        m_published.insert(it.key(), it.value());
    }
    // Second pass: what an earlier scan published and this one lacks, such as an unplugged device,
    // is cleared. erase() returns the next entry, so the loop advances by itself only in the other
    // branch.
    for (auto it = m_published.begin(); it != m_published.end();) {
        if (channels.contains(it.key())) {
            ++it;
            continue;
        }
        m_tagDatabase->clearUsbInfo(m_deviceId, ChannelTag::idOf(it.key() - 1));
        it = m_published.erase(it);
    }
}

void UsbHubMonitor::withdrawAll()
{
    if (m_tagDatabase) {
        for (auto it = m_published.cbegin(); it != m_published.cend(); ++it)
            m_tagDatabase->clearUsbInfo(m_deviceId, ChannelTag::idOf(it.key() - 1));
    }
    m_published.clear();
}

void UsbHubMonitor::reportStatus(const QString &code, const QString &message)
{
    // Only the code is compared: going from 2 to 3 devices stays silent although the message would
    // differ.
    if (code == m_lastStatus)
        return;
    m_lastStatus = code;
    qWarning().noquote() << "[USB]" << message;
}
