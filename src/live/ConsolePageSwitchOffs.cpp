// The run-overview page's view of the outbox of switch-offs: where each
// switch-off of the current hub's channels stands with the hub
// (TagDatabase::switchOffWait), taken to the rows, the card and the pill.
// A switch-off enters the outbox in the same step as the request, so the
// page reads the waits when a switch is asked and when the outbox says they
// changed; the hub's readings of a channel whose switch-off is on its way
// still count, and one the outbox keeps is said in the warning colour.

#include "ConsolePage.h"

#include "ChannelDetailPanel.h"
#include "ChannelRow.h"
#include "TagDatabase.h"

#include <QStringList>

ChannelSwitchOffs ConsolePage::readSwitchOffs(const QString &channelId) const
{
    if (!tagDatabase || currentDeviceId.isEmpty())
        return {};
    return {tagDatabase->switchOffWait(currentDeviceId, channelId, WriteKind::Power),
            tagDatabase->switchOffWait(currentDeviceId, channelId, WriteKind::DataLine)};
}

void ConsolePage::refreshSwitchOffs(const QString &channelId)
{
    bool changed = false;
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        if (!channelId.isEmpty() && it.key() != channelId)
            continue;
        const ChannelSwitchOffs waits = readSwitchOffs(it.key());
        if (waits == switchOffs.value(it.key()))
            continue;
        changed = true;
        if (waits == ChannelSwitchOffs())
            switchOffs.remove(it.key());
        else
            switchOffs.insert(it.key(), waits);
        it.value()->setSwitchOffs(waits);
        if (detailPanel && detailPanel->channelId() == it.key())
            detailPanel->setSwitchOffs(waits);
    }
    if (changed) {
        updateDevicePill();
        onRefresh();
    }
}

void ConsolePage::onSwitchOffWaitChanged(const QString &deviceId)
{
    // The waits as they are now: other changes may have followed this one.
    if (deviceId == currentDeviceId)
        refreshSwitchOffs();
    if (bulkSwitch && !bulkSwitch->on)
        checkBulkSwitch();
}

void ConsolePage::onSwitchAsked(const QString &deviceId, const QString &channelId)
{
    // A switch-off enters the outbox in the same step as the request: its row
    // shows it under way at once, not only once the queued notice comes.
    if (deviceId == currentDeviceId)
        refreshSwitchOffs(channelId);
}

QString ConsolePage::keptSwitchOffsText() const
{
    if (!tagDatabase)
        return {};
    int unconfirmed = 0;
    int awaitingHub = 0;
    for (const ChannelTag &record : tagDatabase->channels(currentDeviceId)) {
        const ChannelSwitchOffs waits = readSwitchOffs(record.id);
        for (const SwitchOffShown shown : {powerOffShown(record, waits), dataLineOffShown(record, waits)}) {
            unconfirmed += shown == SwitchOffShown::Unconfirmed ? 1 : 0;
            awaitingHub += shown == SwitchOffShown::AwaitingHub ? 1 : 0;
        }
    }
    QStringList parts;
    if (unconfirmed > 0)
        parts << tr("%1 路关断未确认").arg(unconfirmed);
    if (awaitingHub > 0)
        parts << tr("%1 路关断待设备重连").arg(awaitingHub);
    return parts.join(QStringLiteral(" · "));
}
