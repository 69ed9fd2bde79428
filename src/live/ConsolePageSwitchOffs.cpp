// The run-overview page's view of where the current hub's switch-offs stand:
// the outcome the channel model holds for the newest switch of each channel's
// power and data line (TagDatabase::switchOutcome), taken to the rows, the
// card and the pill. The model has the outcome from the request on, so the
// page reads it when a switch is asked and whenever the model says the
// outcomes of the hub may read otherwise; the hub's readings of a channel
// whose switch-off is on its way still count, and one the outbox keeps is
// said in the warning colour. Whether the switch-offs kept outlive the
// program at all (the switch-offs file, as the hub side found it) is told
// in the notice line under the header.

#include "ConsolePage.h"

#include <utility>

#include "ChannelDetailPanel.h"
#include "ChannelRow.h"
#include "TagDatabase.h"

#include <QFrame>
#include <QLabel>
#include <QStringList>

ChannelSwitchOffs ConsolePage::readSwitchOffs(const QString &channelId) const
{
    if (!tagDatabase || currentDeviceId.isEmpty())
        return {};
    ChannelSwitchOffs waits;
    waits.power = switchOffShown(tagDatabase->switchOutcome(currentDeviceId, channelId, WriteKind::Power));
    waits.dataLine = switchOffShown(tagDatabase->switchOutcome(currentDeviceId, channelId, WriteKind::DataLine));
    if (waits.power == SwitchOffShown::UnderWay)
        waits.hubDataLine = tagDatabase->hubState(currentDeviceId, channelId, WriteKind::DataLine).value_or(false);
    return waits;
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

void ConsolePage::onSwitchOutcomesChanged(const QString &deviceId)
{
    // The outcomes as they are now: other changes may have followed this one.
    if (deviceId != currentDeviceId)
        return;
    refreshSwitchOffs();
    // Another hub's switch-offs kept under this key show in the pill alone.
    const int foreign = tagDatabase ? tagDatabase->switchOffsKeptForAnotherHub(currentDeviceId) : 0;
    if (std::exchange(foreignSwitchOffs, foreign) != foreign)
        updateDevicePill();
}

void ConsolePage::onSwitchAsked(const QString &deviceId, const QString &channelId)
{
    // The model has the switch's outcome from the request on: its row shows
    // it under way at once, not only once the queued notice comes.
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
        for (const SwitchOffShown shown : {waits.power, waits.dataLine}) {
            unconfirmed += shown == SwitchOffShown::Unconfirmed ? 1 : 0;
            awaitingHub += shown == SwitchOffShown::AwaitingHub ? 1 : 0;
        }
    }
    QStringList parts;
    if (unconfirmed > 0)
        parts << tr("%1 路关断未确认").arg(unconfirmed);
    if (awaitingHub > 0)
        parts << tr("%1 路关断待设备重连").arg(awaitingHub);
    // The hub on this port is not the one they were asked of: they stay for
    // that hub, and nothing here is switched off for them.
    if (const int foreign = tagDatabase->switchOffsKeptForAnotherHub(currentDeviceId); foreign > 0)
        parts << tr("另一设备的 %1 路关断待原设备接回").arg(foreign);
    return parts.join(QStringLiteral(" · "));
}

void ConsolePage::setSwitchOffFileState(const SwitchOffFileState &state)
{
    // A save that succeeded ends a run of failed ones: the next is told anew;
    // so is a file found to send, at a restart, switch-offs that wait no more.
    if (!state.unwritable || (state.stale > 0 && switchOffFile.stale == 0))
        dismissedFileNotices.removeAll(FileNotice::Unwritable);
    switchOffFile = state;
    updateFileNotice();
}

ConsolePage::FileNotice ConsolePage::fileNoticeDue() const
{
    const auto due = [this](bool holds, FileNotice notice) {
        return holds && !dismissedFileNotices.contains(notice);
    };
    if (due(switchOffFile.unwritable, FileNotice::Unwritable))
        return FileNotice::Unwritable;
    if (due(switchOffFile.unreadable, FileNotice::Unreadable))
        return FileNotice::Unreadable;
    if (due(!switchOffFile.setAsidePath.isEmpty(), FileNotice::SetAside))
        return FileNotice::SetAside;
    return FileNotice::None;
}

void ConsolePage::updateFileNotice()
{
    const FileNotice due = fileNoticeDue();
    switch (due) {
    case FileNotice::None:
        fileNoticeText->clear();
        break;
    case FileNotice::Unwritable:
        fileNoticeText->setText(switchOffFile.saveFailureText());
        break;
    case FileNotice::Unreadable:
        fileNoticeText->setText(SwitchOffFileState::unreadableText());
        break;
    case FileNotice::SetAside:
        fileNoticeText->setText(SwitchOffFileState::setAsideText(switchOffFile.setAsidePath));
        break;
    }
    fileNotice->setVisible(due != FileNotice::None);
}

void ConsolePage::dismissFileNotice()
{
    if (const FileNotice shown = fileNoticeDue(); shown != FileNotice::None)
        dismissedFileNotices.append(shown);
    updateFileNotice();
}
