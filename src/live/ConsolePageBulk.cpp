// The run-overview page's two bulk switches, "全部接通" and "全部关断", and
// their report of what the hubs made of them. A switch the page asks is only
// the model's wish until its hub has answered for it, so a press first says
// that it is switching, then, once the watch over the switches it asked
// (SwitchWatcher, reading their outcomes in the channel model) reports, how
// many the hubs confirmed and which failed, wait or were replaced. Those that
// wait are followed on, and so are the switch-ons not carried out (the hub
// may have carried one out without answering); the final word on each
// (delivered, replaced by the opposite switch, or not carried out) takes the
// place of what the report said of it, and the report is shown again with
// it. The report is kept as what it says, not as text: the words change it
// in place, and it reads in the language of the moment.
//
// The feedback line shows one text at a time. Any other feedback
// (showFeedback), a press's "正在…" text and its report take it at once, in
// place of what it shows. Only late words wait: one on the press whose
// report is shown is told in place, and one on another press waits until the
// line is free (its text's time is up), when the oldest press's report with
// words waiting is shown first.

#include "ConsolePage.h"

#include "DeviceManager.h"
#include "SwitchWatch.h"
#include "TagDatabase.h"
#include "ThemeTokens.h"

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
    startBulkSwitch(false, switching);
}

void ConsolePage::startBulkSwitch(bool on, const QList<BulkChannel> &counted)
{
    stopBulkSwitch();
    BulkSwitch press;
    press.id = ++bulkPresses;
    press.on = on;
    for (const BulkChannel &c : counted)
        press.counted.insert(bulkKey(c.deviceId, c.channelId));
    SwitchAsks asks;
    setAllOutputs(on, &asks);
    takeOverBulkFollowUps(asks);
    updateBulkButtons();
    press.watcher = new SwitchWatcher(tagDatabase, asks, [this] { return clock(); }, this);
    press.watcher->followSwitchOnsNotCarriedOut();
    connect(press.watcher, &SwitchWatcher::reported, this, &ConsolePage::onBulkSwitchReported);
    bulkSwitch = press;
    showBulkPending();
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
    const BulkSwitch press = *std::exchange(bulkSwitch, std::nullopt);
    const BulkReport report = bulkReport(press);
    // Possibly inside its own signal.
    if (press.watcher->watch().anyFollowed())
        followBulkSwitch(press, report);
    else
        press.watcher->deleteLater();
    showBulkReport(report);
}

void ConsolePage::followBulkSwitch(const BulkSwitch &press, const BulkReport &report)
{
    SwitchWatcher *watcher = press.watcher;
    const SwitchWatch &watch = watcher->watch();
    BulkFollowUp followUp;
    followUp.report = report;
    followUp.watcher = watcher;
    for (const SwitchWatch::Item &item : watch.items()) {
        if (!watch.followed(item))
            continue;
        followUp.followed.insert(bulkKey(item.ask.deviceId, item.ask.channelId));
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
    if (followUp == bulkFollowUps.end() || item.waits() || !followUp->followed.contains(key))
        return;
    // The report names every switch it followed on (a later press takes
    // both away); one it does not name has nothing to be told in.
    BulkReport &report = followUp->report;
    const auto word = std::find_if(report.words.begin(), report.words.end(),
                                   [&key](const BulkWord &w) { return w.key == key; });
    if (word == report.words.end()) {
        followUp->followed.remove(key);
        dropFinishedBulkFollowUps();
        return;
    }
    // A switch-on not carried out is followed on: one the hub left
    // unanswered may have been carried out all the same, which its reads
    // then tell.
    if (!(item.ask.on && item.verdict == SwitchWatch::Verdict::NotCarriedOut))
        followUp->followed.remove(key);
    // Told not carried out already: only its delivery is news.
    if (word->said == BulkSaid::NotCarriedOut && item.verdict != SwitchWatch::Verdict::Confirmed) {
        dropFinishedBulkFollowUps();
        return;
    }
    switch (item.verdict) {
    case SwitchWatch::Verdict::Confirmed:
        word->said = BulkSaid::Delivered;
        word->at = item.at.toString(QStringLiteral("HH:mm:ss"));
        break;
    case SwitchWatch::Verdict::Replaced:
        word->said = BulkSaid::ReplacedLater;
        break;
    case SwitchWatch::Verdict::NotCarriedOut:
    case SwitchWatch::Verdict::Abandoned:
    case SwitchWatch::Verdict::Open:
    case SwitchWatch::Verdict::WaitsConfirmation:
    case SwitchWatch::Verdict::WaitsHubReturn:
        word->said = BulkSaid::NotCarriedOut;
        break;
    }
    // The newest word on a switch is the one that counts, in the order told.
    word->order = ++report.lateWords;
    followUp->unshown.insert(key);
    showBulkLateWords();
}

void ConsolePage::takeOverBulkFollowUps(const SwitchAsks &asks)
{
    for (BulkFollowUp &followUp : bulkFollowUps) {
        for (const SwitchAsk &ask : asks) {
            const QString key = bulkKey(ask.deviceId, ask.channelId);
            followUp.followed.remove(key);
            followUp.unshown.remove(key);
            followUp.report.words.removeIf([&key](const BulkWord &w) { return w.key == key; });
        }
    }
    dropFinishedBulkFollowUps();
}

void ConsolePage::dropFinishedBulkFollowUps()
{
    // Possibly inside a watcher's own signal.
    bulkFollowUps.removeIf([](const BulkFollowUp &f) {
        const bool finished = f.followed.isEmpty() && f.unshown.isEmpty();
        if (finished)
            f.watcher->deleteLater();
        return finished;
    });
}

void ConsolePage::showBulkLateWords()
{
    // Shown anew where it stands, for the feedback's full time again.
    for (BulkFollowUp &followUp : bulkFollowUps) {
        if (!followUp.unshown.isEmpty() && feedbackOf == FeedbackOf::Report
            && feedbackReport.press == followUp.report.press) {
            followUp.unshown.clear();
            showBulkReport(followUp.report);
        }
    }
    // Any other text is left its time; the oldest press's words that
    // wait are shown once it is up.
    if (feedbackOf == FeedbackOf::Nothing) {
        for (BulkFollowUp &followUp : bulkFollowUps) {
            if (!followUp.unshown.isEmpty()) {
                followUp.unshown.clear();
                showBulkReport(followUp.report);
                break;
            }
        }
    }
    dropFinishedBulkFollowUps();
}

QString ConsolePage::bulkPendingText(const BulkSwitch &press) const
{
    return (press.on ? tr("正在接通 %1 路输出，等待设备确认…") : tr("正在关断 %1 路输出，等待设备确认…"))
        .arg(press.counted.size());
}

void ConsolePage::showBulkPending()
{
    // Until the report takes its place.
    feedbackOf = FeedbackOf::Pending;
    feedbackTimer->stop();
    drawFeedback(bulkPendingText(*bulkSwitch), false);
}

void ConsolePage::showBulkReport(const BulkReport &report)
{
    feedbackOf = FeedbackOf::Report;
    feedbackReport = report;
    const auto [text, warning] = bulkReportText(report);
    drawFeedback(text, warning);
    feedbackTimer->start(ThemeTokens::instance().consoleFeedbackDurationMs());
}

ConsolePage::BulkReport ConsolePage::bulkReport(const BulkSwitch &press) const
{
    const QList<SwitchWatch::Item> &items = press.watcher->watch().items();
    const auto label = bulkLabel(deviceManager, items);
    BulkReport report;
    report.press = press.id;
    report.on = press.on;
    for (const SwitchWatch::Item &item : items) {
        const QString key = bulkKey(item.ask.deviceId, item.ask.channelId);
        BulkSaid said = BulkSaid::NotCarriedOut;
        switch (item.verdict) {
        case SwitchWatch::Verdict::Confirmed:
            report.confirmed += press.counted.contains(key) ? 1 : 0;
            continue;
        case SwitchWatch::Verdict::NotCarriedOut:
        case SwitchWatch::Verdict::Abandoned:
            said = BulkSaid::NotCarriedOut;
            break;
        case SwitchWatch::Verdict::Replaced:
            said = BulkSaid::Replaced;
            break;
        case SwitchWatch::Verdict::WaitsHubReturn:
            // Only a switch-off is kept for its hub's return; for a
            // switch-on that is no answer yet.
            said = press.on ? BulkSaid::Unanswered : BulkSaid::AwaitingHub;
            break;
        case SwitchWatch::Verdict::Open:
        case SwitchWatch::Verdict::WaitsConfirmation:
            said = BulkSaid::Unanswered;
            break;
        }
        report.words.append({key, label(item.ask), said, QString(), 0});
    }
    return report;
}

std::pair<QString, bool> ConsolePage::bulkReportText(const BulkReport &report) const
{
    const QString separator = tr("、");
    const auto listOf = [&report, &separator](BulkSaid said) {
        QStringList labels;
        for (const BulkWord &word : report.words) {
            if (word.said == said)
                labels << word.label;
        }
        return labels.join(separator);
    };
    const auto add = [](QString &text, const QString &phrase, const QString &list) {
        if (!list.isEmpty())
            text += phrase.arg(list);
    };

    // The report's own lists first, each switch in the order asked; a
    // failure told later reads as the report's own and joins its list.
    QString text;
    if (report.on) {
        text = tr("已接通 %1 路输出").arg(report.confirmed);
        add(text, tr("；%1 上电未被设备确认"), listOf(BulkSaid::NotCarriedOut));
        add(text, tr("；%1 尚未得到设备应答"), listOf(BulkSaid::Unanswered));
    } else {
        text = tr("已关断 %1 路输出").arg(report.confirmed);
        add(text, tr("；%1 断电未被设备执行"), listOf(BulkSaid::NotCarriedOut));
        add(text, tr("；%1 断电未被设备确认，设备应答后自动重发"), listOf(BulkSaid::Unanswered));
        add(text, tr("；%1 将在设备重新连接后断电"), listOf(BulkSaid::AwaitingHub));
    }
    add(text, tr("；%1 已被之后的切换取代"), listOf(BulkSaid::Replaced));

    // Then the words that came later, in the order told; those delivered in
    // the same second go together.
    QList<BulkWord> late;
    for (const BulkWord &word : report.words) {
        if (word.said == BulkSaid::Delivered || word.said == BulkSaid::ReplacedLater)
            late << word;
    }
    std::stable_sort(late.begin(), late.end(), [](const BulkWord &a, const BulkWord &b) { return a.order < b.order; });
    QStringList times;
    for (const BulkWord &word : std::as_const(late)) {
        if (word.said == BulkSaid::Delivered && !times.contains(word.at))
            times << word.at;
    }
    for (const QString &at : std::as_const(times)) {
        QStringList labels;
        for (const BulkWord &word : std::as_const(late)) {
            if (word.said == BulkSaid::Delivered && word.at == at)
                labels << word.label;
        }
        text += tr("；")
                + (report.on ? tr("%1 上电已送达设备（%2）") : tr("%1 断电已送达设备（%2）")).arg(labels.join(separator), at);
    }
    QStringList replaced;
    for (const BulkWord &word : std::as_const(late)) {
        if (word.said == BulkSaid::ReplacedLater)
            replaced << word.label;
    }
    // Replaced by the opposite switch: a switch-off is not sent again.
    if (!replaced.isEmpty()) {
        text += tr("；")
                + (report.on ? tr("%1 上电已被之后的切换取代") : tr("%1 断电已被之后的切换取代，不再重发"))
                      .arg(replaced.join(separator));
    }

    const bool warning = std::any_of(report.words.cbegin(), report.words.cend(), [](const BulkWord &word) {
        return word.said == BulkSaid::NotCarriedOut || word.said == BulkSaid::Unanswered
               || word.said == BulkSaid::AwaitingHub;
    });
    return {text, warning};
}
