// The run-overview page's two bulk switches, "全部接通" and "全部关断", and
// their report of what the hubs made of them. A switch the page asks is only
// the model's wish until its hub has answered for it, so a press first says
// that it is switching, then, once the watch over the switches it asked
// (SwitchWatcher, reading their outcomes in the channel model) reports, how
// many the hubs confirmed and which failed, wait or were replaced. Those that
// wait are followed on, and so are the switch-ons not carried out (the hub
// may have carried one out without answering); the final word on each
// (delivered, replaced by the opposite switch, or not carried out) joins the
// words told of that press before, and they are shown again together.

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
    press.watcher->followSwitchOnsNotCarriedOut();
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
    if (press.watcher->watch().anyFollowed())
        followBulkSwitch(press);
    else
        press.watcher->deleteLater();
    showFeedback(report, false, warning);
}

void ConsolePage::followBulkSwitch(const BulkSwitch &press)
{
    SwitchWatcher *watcher = press.watcher;
    const SwitchWatch &watch = watcher->watch();
    const auto label = bulkLabel(deviceManager, watch.items());
    BulkFollowUp followUp;
    followUp.watcher = watcher;
    for (const SwitchWatch::Item &item : watch.items()) {
        if (!watch.followed(item))
            continue;
        const QString key = bulkKey(item.ask.deviceId, item.ask.channelId);
        followUp.labels.insert(key, label(item.ask));
        if (!item.waits())
            followUp.notCarriedOut.insert(key);
    }
    bulkFollowUps.append(followUp);
    connect(watcher, &SwitchWatcher::lateOutcome, this,
            [this, watcher](const SwitchWatch::Item &item) { onBulkLateOutcome(watcher, item); });
    connect(watcher, &SwitchWatcher::finished, this, &ConsolePage::dropFinishedBulkFollowUps);
}

void ConsolePage::onBulkLateOutcome(SwitchWatcher *watcher, const SwitchWatch::Item &item)
{
    const auto followUp = std::find_if(bulkFollowUps.begin(), bulkFollowUps.end(),
                                       [watcher](const BulkFollowUp &f) { return f.watcher == watcher; });
    const QString key = bulkKey(item.ask.deviceId, item.ask.channelId);
    // Not followed: a later press took it over.
    if (followUp == bulkFollowUps.end() || item.waits() || !followUp->labels.contains(key))
        return;
    // A switch-on not carried out is followed on: one the hub left
    // unanswered may have been carried out all the same, which its reads
    // then tell.
    const bool followedOn = item.ask.on && item.verdict == SwitchWatch::Verdict::NotCarriedOut;
    const bool toldNotCarriedOut = followUp->notCarriedOut.contains(key);
    BulkLateWord word;
    word.key = key;
    word.on = item.ask.on;
    word.label = followedOn ? followUp->labels.value(key) : followUp->labels.take(key);
    if (followedOn)
        followUp->notCarriedOut.insert(key);
    // Told not carried out already: only its delivery is news.
    if (toldNotCarriedOut && item.verdict != SwitchWatch::Verdict::Confirmed) {
        dropFinishedBulkFollowUps();
        return;
    }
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
    // The newest word on a channel is the one that counts.
    followUp->told.removeIf([&key](const BulkLateWord &w) { return w.key == key; });
    followUp->told.append(word);
    followUp->unshown = true;
    // Those that end together are told together.
    if (!std::exchange(bulkLateWordsDue, true))
        QTimer::singleShot(0, this, &ConsolePage::showBulkLateWords);
}

void ConsolePage::takeOverBulkFollowUps(const SwitchAsks &asks)
{
    for (BulkFollowUp &followUp : bulkFollowUps) {
        for (const SwitchAsk &ask : asks) {
            const QString key = bulkKey(ask.deviceId, ask.channelId);
            followUp.labels.remove(key);
            followUp.notCarriedOut.remove(key);
            followUp.told.removeIf([&key](const BulkLateWord &w) { return w.key == key; });
        }
    }
    dropFinishedBulkFollowUps();
}

void ConsolePage::dropFinishedBulkFollowUps()
{
    // Possibly inside a watcher's own signal.
    bulkFollowUps.removeIf([](const BulkFollowUp &f) {
        const bool finished = f.labels.isEmpty() && !f.unshown;
        if (finished)
            f.watcher->deleteLater();
        return finished;
    });
}

void ConsolePage::showBulkLateWords()
{
    bulkLateWordsDue = false;
    QStringList texts;
    bool warning = false;
    for (BulkFollowUp &followUp : bulkFollowUps) {
        if (!std::exchange(followUp.unshown, false))
            continue;
        const auto [text, failed] = bulkLateWordsText(followUp.told);
        if (text.isEmpty())
            continue;
        texts << text;
        warning = warning || failed;
    }
    dropFinishedBulkFollowUps();
    if (texts.isEmpty())
        return;
    // A press that waits for its report keeps the feedback until its report
    // comes: so does this.
    showFeedback(texts.join(tr("；")), bulkSwitch.has_value(), warning);
}

std::pair<QString, bool> ConsolePage::bulkLateWordsText(const QList<BulkLateWord> &words) const
{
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
    return {parts.join(tr("；")), warning};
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
