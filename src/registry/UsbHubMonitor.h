#pragma once

#include "UsbChannelInfo.h"
#include "UsbHubScanner.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>

class TagDatabase;

// Tells TagDatabase which USB device sits on which channel of the hub.
//
// Seen from the PC, a hub's channels are the downstream ports of a USB hub chip
// 1A86:8091. Which online hub that chip belongs to is decided by elimination:
// the monitor watches the USB tree only while exactly one hub device is online
// and exactly one such chip is present; any other situation is logged once per
// change and nothing is published. What it published is withdrawn whenever it
// unbinds, rebinds or loses the chip, so TagDatabase never holds USB info for a
// device the monitor is not bound to.
//
// GUI thread only; a scan runs on it once a second.
class UsbHubMonitor : public QObject
{
    Q_OBJECT

public:
    using OnlineDevice = QPair<QString, int>; // device id, channel count

    // scanner may be null (no scanner for this platform): then nothing is
    // scanned. tagDatabase may be null: then nothing is published.
    UsbHubMonitor(TagDatabase *tagDatabase, std::unique_ptr<UsbHubScanner> scanner,
                  QObject *parent = nullptr);
    ~UsbHubMonitor() override;

    // Every online hub device with its channel count, whenever that set may
    // have changed. Exactly one binds the monitor and starts the 1000 ms scan;
    // none or several unbind it and stop scanning.
    void setOnlineDevices(const QList<OnlineDevice> &devices);

    // Stops for good: withdraws what was published; later calls do nothing.
    void stop();

public slots:
    void scanNow();

private:
    void publish(const QMap<int, UsbChannelInfo> &channels);
    void withdrawAll();
    // Stops scanning, withdraws what was published and forgets the device.
    void unbind();
    void reportStatus(const QString &code, const QString &message);

    // Not owned. Guarded, so that an owner may destroy the model first.
    QPointer<TagDatabase> m_tagDatabase;
    std::unique_ptr<UsbHubScanner> m_scanner;
    QTimer *m_timer = nullptr;
    QString m_deviceId;
    int m_channelCount = 0;
    QMap<int, UsbChannelInfo> m_published; // by channel number, as given to TagDatabase
    QString m_lastStatus;                  // "", "no-hub", "multi-hub" or "multi-device"
    QString m_lastHubInstanceId;           // the target hub last logged
    bool m_stopped = false;
};
