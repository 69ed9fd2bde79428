// The run-overview page's two bulk switches, "全部接通" and "全部关断", and
// their report of what the hubs made of them. A switch the page asks is only
// the model's wish until its hub has answered for it, so a press first says
// that it is switching, then, once the hubs have answered for every switch
// or SwitchOutcomeWithinMs has passed, how many they confirmed and which
// still wait. The switch-offs' outcome is the channel model's outbox
// (TagDatabase::switchOffWait), which keeps one the hub leaves unanswered
// and sends it again; the switch-ons' is the hub side's write reports, since
// the model's power flag reads on from the request until a failure sets it
// back, so after the wait it cannot tell a switch-on the hub confirmed from
// one still queued behind the others on a hub slow to answer.

#include "ConsolePage.h"

#include "DeviceManager.h"
#include "TagDatabase.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTimer>

#include <algorithm>

int ConsolePage::countPoweredOutputs() const
{
    if (!deviceManager || !tagDatabase)
        return 0;
    int count = 0;
    for (const Device &device : deviceManager->devices()) {
        if (!device.online)
            continue;
        const QList<ChannelTag> records = tagDatabase->channels(device.id);
        count += int(std::count_if(records.cbegin(), records.cend(),
                                   [](const ChannelTag &r) { return r.power; }));
    }
    return count;
}

QList<ConsolePage::BulkSwitch::Switch> ConsolePage::onlineChannels(bool countOn) const
{
    QList<BulkSwitch::Switch> channels;
    if (!deviceManager || !tagDatabase)
        return channels;
    for (const Device &device : deviceManager->devices()) {
        if (!device.online)
            continue;
        for (const ChannelTag &record : tagDatabase->channels(device.id))
            channels.append({device.id, record.id, record.power == countOn});
    }
    return channels;
}

void ConsolePage::setAllOutputs(bool on)
{
    if (!deviceManager || !tagDatabase)
        return;
    // A copy: switching a channel may reach code that changes the registry.
    const QList<Device> devices = deviceManager->devices();
    for (const Device &device : devices) {
        if (!device.online)
            continue;
        for (const ChannelTag &record : tagDatabase->channels(device.id))
            tagDatabase->setPower(device.id, record.id, on);
    }
}

void ConsolePage::onAllOnClicked()
{
    // Only the outputs that were off gain anything; the others are asked
    // again all the same.
    QList<BulkSwitch::Switch> gaining = onlineChannels(false);
    gaining.removeIf([](const BulkSwitch::Switch &s) { return !s.counted; });
    if (gaining.isEmpty()) {
        setAllOutputs(true);
        updateBulkButtons();
        bulkSwitch.reset();
        bulkTimer->stop();
        showFeedback(tr("当前没有可接通的输出"));
        return;
    }
    showFeedback(tr("正在接通 %1 路输出，等待设备确认…").arg(gaining.size()), true);
    watchBulkSwitch(true, gaining);
    askBulkSwitch();
}

void ConsolePage::onAllOffClicked()
{
    const int powered = countPoweredOutputs();
    if (powered == 0) {
        showFeedback(tr("当前没有已接通的输出"));
        return;
    }
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(tr("全部关断"));
    box.setText(tr("将关断全部 %1 路输出。").arg(powered));
    box.setInformativeText(tr("此操作会影响所有在线设备，确定继续吗？"));
    QPushButton *confirm = box.addButton(tr("全部关断"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box.addButton(tr("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    if (messageBoxRunner(box) != confirm)
        return;
    // Every channel is switched off, also those that were off: any of them
    // that the hub leaves unanswered is reported. The count is of those that
    // were on, as the question had it.
    const QList<BulkSwitch::Switch> switched = onlineChannels(true);
    const qsizetype counted =
        std::count_if(switched.cbegin(), switched.cend(), [](const BulkSwitch::Switch &s) { return s.counted; });
    showFeedback(tr("正在关断 %1 路输出，等待设备确认…").arg(counted), true);
    watchBulkSwitch(false, switched);
    askBulkSwitch();
}

void ConsolePage::watchBulkSwitch(bool on, const QList<BulkSwitch::Switch> &switches)
{
    // A press while another one waits: the newer one is what the channels
    // are to hold now, and what is reported.
    bulkSwitch = BulkSwitch{on, clock() + SwitchOutcomeWithinMs, switches};
    bulkTimer->start();
}

void ConsolePage::askBulkSwitch()
{
    setAllOutputs(bulkSwitch->on);
    updateBulkButtons();
    // Until now a switch-off not yet asked would have read as none waiting.
    bulkSwitch->asked = true;
    checkBulkSwitch();
}

void ConsolePage::noteBulkOutcome(const QString &deviceId, const QString &channelId, bool on,
                                  BulkSwitch::Outcome outcome)
{
    if (!bulkSwitch || bulkSwitch->on != on)
        return;
    bool noted = false;
    for (BulkSwitch::Switch &s : bulkSwitch->switches) {
        if (s.deviceId == deviceId && s.channelId == channelId && s.outcome == BulkSwitch::Outcome::Pending) {
            s.outcome = outcome;
            noted = true;
        }
    }
    if (noted)
        checkBulkSwitch();
}

void ConsolePage::onHubWriteSucceeded(const QString &deviceId, int channel, WriteKind kind, bool on)
{
    if (kind == WriteKind::Power && on)
        noteBulkOutcome(deviceId, ChannelTag::idOf(channel), true, BulkSwitch::Outcome::Confirmed);
}

void ConsolePage::onHubWriteFailed(const QString &deviceId, int channel, WriteKind kind, bool requestedOn,
                                   const QString &)
{
    if (kind == WriteKind::Power && requestedOn)
        noteBulkOutcome(deviceId, ChannelTag::idOf(channel), true, BulkSwitch::Outcome::Failed);
}

void ConsolePage::onHubWriteReplaced(const QString &deviceId, int channel, WriteKind kind, bool requestedOn)
{
    // A switch-off asked meanwhile took its place before it went out.
    if (kind == WriteKind::Power && requestedOn)
        noteBulkOutcome(deviceId, ChannelTag::idOf(channel), true, BulkSwitch::Outcome::Superseded);
}

void ConsolePage::onSwitchOffSettled(const QString &deviceId, const QString &channelId, WriteKind kind,
                                     SwitchOffOutcome outcome)
{
    // A confirmed one is seen in its wait; one a later switch-on replaced
    // reads the same there, and is no switch-off the hub carried out.
    if (kind == WriteKind::Power && outcome != SwitchOffOutcome::Delivered)
        noteBulkOutcome(deviceId, channelId, false, BulkSwitch::Outcome::Superseded);
}

SwitchOffWait ConsolePage::offWait(const BulkSwitch::Switch &s) const
{
    return tagDatabase ? tagDatabase->switchOffWait(s.deviceId, s.channelId, WriteKind::Power) : SwitchOffWait::None;
}

void ConsolePage::checkBulkSwitch()
{
    if (!bulkSwitch) {
        bulkTimer->stop();
        return;
    }
    if (!bulkSwitch->asked)
        return;
    bool open = false;
    for (BulkSwitch::Switch &s : bulkSwitch->switches) {
        if (s.outcome != BulkSwitch::Outcome::Pending)
            continue;
        if (bulkSwitch->on) {
            open = true;
            continue;
        }
        switch (offWait(s)) {
        case SwitchOffWait::None:
            s.outcome = BulkSwitch::Outcome::Confirmed;
            break;
        case SwitchOffWait::Confirmation:
            open = true;
            break;
        case SwitchOffWait::HubReturn:
            break; // not answered by waiting here
        }
    }
    if (open && clock() < bulkSwitch->deadlineMs)
        return;
    bulkTimer->stop();
    const auto [report, warning] = bulkSwitchReport();
    bulkSwitch.reset();
    showFeedback(report, false, warning);
}

std::pair<QString, bool> ConsolePage::bulkSwitchReport() const
{
    const bool on = bulkSwitch->on;
    QSet<QString> devices;
    for (const BulkSwitch::Switch &s : bulkSwitch->switches)
        devices.insert(s.deviceId);
    // By channel alone while one hub was switched; else with the hub's name.
    const auto label = [&](const BulkSwitch::Switch &s) {
        if (devices.size() == 1)
            return s.channelId;
        const Device *device = deviceManager ? deviceManager->findDevice(s.deviceId) : nullptr;
        return QStringLiteral("%1 %2").arg(device ? device->displayName() : s.deviceId, s.channelId);
    };

    int confirmed = 0;
    QStringList failed;
    QStringList unanswered;
    QStringList awaitingHub;
    QStringList superseded;
    for (const BulkSwitch::Switch &s : bulkSwitch->switches) {
        switch (s.outcome) {
        case BulkSwitch::Outcome::Confirmed:
            confirmed += s.counted ? 1 : 0;
            break;
        case BulkSwitch::Outcome::Failed:
            failed << label(s);
            break;
        case BulkSwitch::Outcome::Superseded:
            superseded << label(s);
            break;
        case BulkSwitch::Outcome::Pending:
            if (!on && offWait(s) == SwitchOffWait::HubReturn)
                awaitingHub << label(s);
            else
                unanswered << label(s);
            break;
        }
    }

    const QString separator = tr("、");
    QString text;
    if (on) {
        text = confirmed > 0 ? tr("设备已确认接通 %1 路输出").arg(confirmed) : tr("设备未确认任何接通");
        if (!failed.isEmpty())
            text += tr("；%1 上电未被设备确认").arg(failed.join(separator));
        if (!unanswered.isEmpty())
            text += tr("；%1 尚未得到设备应答").arg(unanswered.join(separator));
    } else {
        text = confirmed > 0 ? tr("设备已确认关断 %1 路输出").arg(confirmed) : tr("设备未确认任何关断");
        if (!unanswered.isEmpty())
            text += tr("；%1 断电未被设备确认，设备应答后自动重发").arg(unanswered.join(separator));
        if (!awaitingHub.isEmpty())
            text += tr("；%1 将在设备重新连接后断电").arg(awaitingHub.join(separator));
    }
    if (!superseded.isEmpty())
        text += tr("；%1 已被之后的切换取代").arg(superseded.join(separator));
    return {text, !failed.isEmpty() || !unanswered.isEmpty() || !awaitingHub.isEmpty()};
}
