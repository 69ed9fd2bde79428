// The run-overview page's two bulk switches, "全部接通" and "全部关断", and
// their report of what the hubs made of them. A switch the page asks is only
// the model's wish until its hub has answered for it, so a press first says
// that it is switching, then, once the watch over the switches it asked
// (SwitchWatcher, reading their outcomes in the channel model) reports, how
// many the hubs confirmed and which failed, wait or were replaced. Those that
// wait are followed on, and the final word on each (delivered, replaced by the
// opposite switch, or not carried out) comes as a feedback of its own.

#include "ConsolePage.h"

#include "DeviceManager.h"
#include "SwitchWatch.h"
#include "TagDatabase.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

// How a report names the switches of a press: by channel alone while it
// switched one hub, else with the hub's name.
std::function<QString(const SwitchAsk &)> bulkLabel(const DeviceManager *devices,
                                                    const QList<SwitchWatch::Item> &items)
{
    QSet<QString> hubs;
    for (const SwitchWatch::Item &item : items)
        hubs.insert(item.ask.deviceId);
    return [devices, oneHub = hubs.size() == 1](const SwitchAsk &ask) {
        if (oneHub)
            return ask.channelId;
        const Device *device = devices ? devices->findDevice(ask.deviceId) : nullptr;
        return QStringLiteral("%1 %2").arg(device ? device->displayName() : ask.deviceId, ask.channelId);
    };
}

} // namespace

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

QList<ConsolePage::BulkChannel> ConsolePage::onlineChannels(bool countOn) const
{
    QList<BulkChannel> channels;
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

void ConsolePage::setAllOutputs(bool on, SwitchAsks *asked)
{
    if (!deviceManager || !tagDatabase)
        return;
    // A copy: switching a channel may reach code that changes the registry.
    const QList<Device> devices = deviceManager->devices();
    for (const Device &device : devices) {
        if (!device.online)
            continue;
        for (const ChannelTag &record : tagDatabase->channels(device.id))
            tagDatabase->setPower(device.id, record.id, on, asked);
    }
}

QString ConsolePage::bulkKey(const QString &deviceId, const QString &channelId)
{
    return deviceId + QLatin1Char('\n') + channelId;
}

void ConsolePage::onAllOnClicked()
{
    // Only the outputs that were off gain anything; the others are asked
    // again all the same.
    QList<BulkChannel> gaining = onlineChannels(false);
    gaining.removeIf([](const BulkChannel &c) { return !c.counted; });
    if (gaining.isEmpty()) {
        stopBulkSwitch();
        setAllOutputs(true);
        updateBulkButtons();
        showFeedback(tr("当前没有可接通的输出"));
        return;
    }
    showFeedback(tr("正在接通 %1 路输出，等待设备确认…").arg(gaining.size()), true);
    startBulkSwitch(true, gaining);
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
    QList<BulkChannel> switching = onlineChannels(true);
    switching.removeIf([](const BulkChannel &c) { return !c.counted; });
    showFeedback(tr("正在关断 %1 路输出，等待设备确认…").arg(switching.size()), true);
    startBulkSwitch(false, switching);
}

void ConsolePage::startBulkSwitch(bool on, const QList<BulkChannel> &counted)
{
    stopBulkSwitch();
    SwitchAsks asks;
    setAllOutputs(on, &asks);
    takeOverBulkFollowUps(asks);
    updateBulkButtons();
    BulkSwitch press;
    press.on = on;
    for (const BulkChannel &c : counted)
        press.counted.insert(bulkKey(c.deviceId, c.channelId));
    press.watcher = new SwitchWatcher(tagDatabase, asks, [this] { return clock(); }, this);
    connect(press.watcher, &SwitchWatcher::reported, this, &ConsolePage::onBulkSwitchReported);
    bulkSwitch = press;
    // What the hubs answered while the switches were asked is in already.
    press.watcher->check();
}

void ConsolePage::stopBulkSwitch()
{
    if (!bulkSwitch)
        return;
    // Possibly inside its own signal.
    bulkSwitch->watcher->deleteLater();
    bulkSwitch.reset();
}

void ConsolePage::onBulkSwitchReported()
{
    if (!bulkSwitch)
        return;
    const auto [report, warning] = bulkSwitchReport(*bulkSwitch);
    const BulkSwitch press = *std::exchange(bulkSwitch, std::nullopt);
    // Possibly inside its own signal.
    if (press.watcher->watch().anyWaiting())
        followBulkSwitch(press);
    else
        press.watcher->deleteLater();
    showFeedback(report, false, warning);
}

void ConsolePage::followBulkSwitch(const BulkSwitch &press)
{
    SwitchWatcher *watcher = press.watcher;
    const QList<SwitchWatch::Item> &items = watcher->watch().items();
    const auto label = bulkLabel(deviceManager, items);
    BulkFollowUp followUp;
    followUp.watcher = watcher;
    for (const SwitchWatch::Item &item : items) {
        if (item.waits())
            followUp.labels.insert(bulkKey(item.ask.deviceId, item.ask.channelId), label(item.ask));
    }
    bulkFollowUps.append(followUp);
    connect(watcher, &SwitchWatcher::lateOutcome, this, [this, watcher](const SwitchWatch::Item &item) {
        const auto followUp = std::find_if(bulkFollowUps.begin(), bulkFollowUps.end(),
                                           [watcher](const BulkFollowUp &f) { return f.watcher == watcher; });
        if (followUp == bulkFollowUps.end() || item.waits())
            return;
        // None: a later press took it over.
        const QString label = followUp->labels.take(bulkKey(item.ask.deviceId, item.ask.channelId));
        if (followUp->labels.isEmpty())
            dropBulkFollowUp(watcher);
        if (label.isEmpty())
            return;
        BulkLateWord word;
        word.on = item.ask.on;
        word.label = label;
        switch (item.verdict) {
        case SwitchWatch::Verdict::Confirmed:
            word.end = BulkLateWord::Delivered;
            word.at = item.at.toString(QStringLiteral("HH:mm:ss"));
            break;
        case SwitchWatch::Verdict::Replaced:
            word.end = BulkLateWord::Replaced;
            break;
        case SwitchWatch::Verdict::NotCarriedOut:
        case SwitchWatch::Verdict::Abandoned:
        case SwitchWatch::Verdict::Open:
        case SwitchWatch::Verdict::WaitsConfirmation:
        case SwitchWatch::Verdict::WaitsHubReturn:
            word.end = BulkLateWord::Failed;
            break;
        }
        // Those that end together are told together.
        if (bulkLateWords.isEmpty())
            QTimer::singleShot(0, this, &ConsolePage::showBulkLateWords);
        bulkLateWords.append(word);
    });
    connect(watcher, &SwitchWatcher::finished, this, [this, watcher] { dropBulkFollowUp(watcher); });
}

void ConsolePage::takeOverBulkFollowUps(const SwitchAsks &asks)
{
    QList<SwitchWatcher *> done;
    for (BulkFollowUp &followUp : bulkFollowUps) {
        for (const SwitchAsk &ask : asks)
            followUp.labels.remove(bulkKey(ask.deviceId, ask.channelId));
        if (followUp.labels.isEmpty())
            done.append(followUp.watcher);
    }
    for (SwitchWatcher *watcher : std::as_const(done))
        dropBulkFollowUp(watcher);
}

void ConsolePage::dropBulkFollowUp(SwitchWatcher *watcher)
{
    // Possibly inside its own signal.
    if (bulkFollowUps.removeIf([watcher](const BulkFollowUp &f) { return f.watcher == watcher; }) > 0)
        watcher->deleteLater();
}

void ConsolePage::showBulkLateWords()
{
    const QList<BulkLateWord> words = std::exchange(bulkLateWords, {});
    if (words.isEmpty())
        return;
    const QString separator = tr("、");
    QStringList parts;
    bool warning = false;
    for (const BulkLateWord::End end : {BulkLateWord::Delivered, BulkLateWord::Replaced, BulkLateWord::Failed}) {
        for (const bool on : {false, true}) {
            // Those delivered in the same second go together.
            QStringList times;
            for (const BulkLateWord &word : words) {
                if (word.end == end && word.on == on && !times.contains(word.at))
                    times << word.at;
            }
            for (const QString &at : std::as_const(times)) {
                QStringList labels;
                for (const BulkLateWord &word : words) {
                    if (word.end == end && word.on == on && word.at == at)
                        labels << word.label;
                }
                const QString list = labels.join(separator);
                switch (end) {
                case BulkLateWord::Delivered:
                    parts << (on ? tr("%1 上电已送达设备（%2）") : tr("%1 断电已送达设备（%2）")).arg(list, at);
                    break;
                case BulkLateWord::Replaced:
                    // Replaced by the opposite switch: a switch-off is not sent again.
                    parts << (on ? tr("%1 上电已被之后的切换取代") : tr("%1 断电已被之后的切换取代，不再重发")).arg(list);
                    break;
                case BulkLateWord::Failed:
                    parts << (on ? tr("%1 上电未被设备确认") : tr("%1 断电未被设备执行")).arg(list);
                    warning = true;
                    break;
                }
            }
        }
    }
    // A press that waits for its report keeps the feedback until its report
    // comes: so does this.
    showFeedback(parts.join(tr("；")), bulkSwitch.has_value(), warning);
}

std::pair<QString, bool> ConsolePage::bulkSwitchReport(const BulkSwitch &press) const
{
    const QList<SwitchWatch::Item> &items = press.watcher->watch().items();
    const auto label = bulkLabel(deviceManager, items);

    int confirmed = 0;
    QStringList failed;
    QStringList unanswered;
    QStringList awaitingHub;
    QStringList replaced;
    for (const SwitchWatch::Item &item : items) {
        switch (item.verdict) {
        case SwitchWatch::Verdict::Confirmed:
            confirmed += press.counted.contains(bulkKey(item.ask.deviceId, item.ask.channelId)) ? 1 : 0;
            break;
        case SwitchWatch::Verdict::NotCarriedOut:
        case SwitchWatch::Verdict::Abandoned:
            failed << label(item.ask);
            break;
        case SwitchWatch::Verdict::Replaced:
            replaced << label(item.ask);
            break;
        case SwitchWatch::Verdict::WaitsHubReturn:
            if (!press.on) {
                awaitingHub << label(item.ask);
                break;
            }
            [[fallthrough]];
        case SwitchWatch::Verdict::Open:
        case SwitchWatch::Verdict::WaitsConfirmation:
            unanswered << label(item.ask);
            break;
        }
    }

    const QString separator = tr("、");
    QString text;
    if (press.on) {
        text = tr("已接通 %1 路输出").arg(confirmed);
        if (!failed.isEmpty())
            text += tr("；%1 上电未被设备确认").arg(failed.join(separator));
        if (!unanswered.isEmpty())
            text += tr("；%1 尚未得到设备应答").arg(unanswered.join(separator));
    } else {
        text = tr("已关断 %1 路输出").arg(confirmed);
        if (!failed.isEmpty())
            text += tr("；%1 断电未被设备执行").arg(failed.join(separator));
        if (!unanswered.isEmpty())
            text += tr("；%1 断电未被设备确认，设备应答后自动重发").arg(unanswered.join(separator));
        if (!awaitingHub.isEmpty())
            text += tr("；%1 将在设备重新连接后断电").arg(awaitingHub.join(separator));
    }
    if (!replaced.isEmpty())
        text += tr("；%1 已被之后的切换取代").arg(replaced.join(separator));
    return {text, !failed.isEmpty() || !unanswered.isEmpty() || !awaitingHub.isEmpty()};
}
