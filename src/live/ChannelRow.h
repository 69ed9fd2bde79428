#pragma once

#include "ChannelState.h"
#include "ChannelTag.h"
#include "UsbChannelInfo.h"

#include <QAbstractButton>

// One entry of the run-overview page's channel rail: a painted, clickable card
// with the channel's status dot, name, on/off state, four readings and the USB
// device on the channel. It holds copies of the records it shows and never
// reads the channel model itself. Space, Return and Enter act like a click.
class ChannelRow : public QAbstractButton
{
    Q_OBJECT

public:
    explicit ChannelRow(bool dark, QWidget *parent = nullptr);

    // The channel's first record, copied whole.
    void setChannelInfo(const ChannelTag &tag);
    void setUsbInfo(const UsbChannelInfo &info);
    void setCurrent(bool current);
    bool isCurrent() const { return current; }
    // Always repaints: the page calls it on every refresh.
    void setReadouts(double voltage, double current, double powerWatts, double energy);
    // Takes only name, power, data line, online and measurement support;
    // true when any of them changed.
    bool updateFromTag(const ChannelTag &tag);
    // The hub is online but does not answer its measurement polls: the
    // readings held are its last ones and are not shown as current.
    void setMeasurementsStale(bool stale);
    // The hub answers, but its last measurement batch is too old to count as
    // current: the readings show no numbers, and nothing else changes.
    void setMeasurementsNotRefreshed(bool notRefreshed);
    // Where the channel's switch-offs stand with the hub. One on its way
    // shows as under way with the hub's readings still counting; one the
    // outbox keeps shows in the warning colour beside the state the hub
    // reports.
    void setSwitchOffs(const ChannelSwitchOffs &waits);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString statusText() const;
    QColor statusColor() const;
    QString usbLine() const;
    QString subtitle() const;

    const bool dark;
    bool current = false;
    bool stale = false;
    bool notRefreshed = false;
    ChannelSwitchOffs switchOffs;
    ChannelTag tag;
    UsbChannelInfo usb;
};
