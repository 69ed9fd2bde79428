#include "SwitchWatch.h"

#include "SteadyClock.h"
#include "SwitchOffWait.h"
#include "TagDatabase.h"

#include <algorithm>
#include <utility>

namespace {

// Both were asked of one hub: the same hub where both knew it, else under the
// same key.
bool sameHub(const SwitchAsk &a, const SwitchAsk &b)
{
    if (!a.hubKey.isEmpty() && !b.hubKey.isEmpty())
        return a.hubKey == b.hubKey;
    return a.deviceId == b.deviceId;
}

// How often the GUI-thread watcher looks until its report: the model's
// signal covers every change but the deadline.
constexpr int CheckIntervalMs = 50;

} // namespace

SwitchWatch::SwitchWatch(const TagDatabase *tags, const SwitchAsks &asks, qint64 deadlineMs)
    : m_tags(tags)
    , m_deadlineMs(deadlineMs)
{
    m_items.reserve(asks.size());
    for (const SwitchAsk &ask : asks) {
        Item item;
        item.ask = ask;
        m_items.append(item);
    }
}

SwitchWatch SwitchWatch::following(const TagDatabase *tags, const QList<Item> &reported)
{
    SwitchWatch watch;
    watch.m_tags = tags;
    watch.m_items = reported;
    watch.m_reported = true;
    return watch;
}

void SwitchWatch::read(Item &item, const SwitchOutcome &outcome, bool final) const
{
    switch (outcome.state) {
    case SwitchState::OnItsWay:
        item.verdict = final || item.verdict == Verdict::WaitsConfirmation || item.verdict == Verdict::WaitsHubReturn
                           ? Verdict::WaitsConfirmation
                           : Verdict::Open;
        return;
    case SwitchState::NotConfirmed:
        // The hub side has said so: not answered by waiting here either.
        item.verdict = Verdict::WaitsConfirmation;
        return;
    case SwitchState::AwaitingHub:
        // Not answered by waiting here.
        item.verdict = Verdict::WaitsHubReturn;
        return;
    case SwitchState::NotFollowed:
        // No hub side follows the model (a model without one, in tests):
        // what it holds is all there is. With one, the model never reads so.
    case SwitchState::Delivered:
        item.verdict = Verdict::Confirmed;
        break;
    case SwitchState::Replaced:
        item.verdict = Verdict::Replaced;
        break;
    case SwitchState::Abandoned:
        item.verdict = Verdict::Abandoned;
        break;
    case SwitchState::NotCarriedOut:
        item.verdict = Verdict::NotCarriedOut;
        break;
    }
    item.at = outcome.at;
    item.byOn = outcome.byOn;
    item.notSent = outcome.notSent;
}

SwitchOutcome SwitchWatch::outcomeOf(const Item &item) const
{
    if (!m_tags)
        return SwitchOutcome{item.ask.generation, item.ask.on, SwitchState::NotFollowed, {}, {}, false};
    return m_tags->switchOutcome(item.ask);
}

bool SwitchWatch::check(qint64 nowMs)
{
    if (m_reported) {
        for (Item &item : m_items) {
            if (!followed(item))
                continue;
            const Verdict before = item.verdict;
            read(item, outcomeOf(item), true);
            if (item.verdict == before)
                continue;
            if (!item.waits())
                m_late.append(item);
            else
                m_changed.append(item);
        }
        return true;
    }
    QList<SwitchOutcome> outcomes(m_items.size());
    SwitchAsks missed; // switches an attempt of which was not confirmed
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (!m_items.at(i).waits())
            continue;
        outcomes[i] = outcomeOf(m_items.at(i));
        if (outcomes.at(i).state == SwitchState::NotConfirmed)
            missed.append(m_items.at(i).ask);
    }
    // The hub side's word on one switch of a hub is its word on the others
    // still on their way there only once the hub has stopped answering (or
    // has no link): then they went the same way, or wait behind it for
    // nothing. A hub that refused that one, or left it unanswered and
    // answered the next, is alive: each of the others waits for its own word.
    const auto hubMissed = [&](const SwitchAsk &ask) {
        return std::any_of(missed.cbegin(), missed.cend(),
                           [&ask](const SwitchAsk &other) { return sameHub(other, ask); })
               && !m_tags->switchLinkAnswering(ask.deviceId);
    };
    const bool pastDeadline = nowMs >= m_deadlineMs;
    bool open = false;
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        Item &item = m_items[i];
        if (!item.waits())
            continue;
        const bool final = pastDeadline || (outcomes.at(i).state == SwitchState::OnItsWay && hubMissed(item.ask));
        read(item, outcomes.at(i), final);
        open = open || item.verdict == Verdict::Open;
    }
    if (open)
        return false;
    m_reported = true;
    return true;
}

QList<SwitchWatch::Item> SwitchWatch::items(Verdict verdict) const
{
    QList<Item> found;
    for (const Item &item : m_items) {
        if (item.verdict == verdict)
            found.append(item);
    }
    return found;
}

QList<SwitchWatch::Item> SwitchWatch::takeLate()
{
    return std::exchange(m_late, {});
}

QList<SwitchWatch::Item> SwitchWatch::takeChanged()
{
    return std::exchange(m_changed, {});
}

QList<SwitchAsk> SwitchWatch::missedSoFar() const
{
    QList<SwitchAsk> missed;
    if (!m_tags)
        return missed;
    for (const Item &item : m_items) {
        const SwitchState state = m_tags->switchOutcome(item.ask).state;
        const bool failed = item.ask.on ? state == SwitchState::NotCarriedOut || state == SwitchState::Abandoned
                                        : state == SwitchState::NotConfirmed;
        if (failed)
            missed.append(item.ask);
    }
    return missed;
}

bool SwitchWatch::anyWaiting() const
{
    for (const Item &item : m_items) {
        if (item.waits())
            return true;
    }
    return false;
}

bool SwitchWatch::followed(const Item &item) const
{
    return item.waits() || (m_followNotCarriedOut && item.ask.on && item.verdict == Verdict::NotCarriedOut);
}

bool SwitchWatch::anyFollowed() const
{
    return std::any_of(m_items.cbegin(), m_items.cend(), [this](const Item &item) { return followed(item); });
}

SwitchWatcher::SwitchWatcher(TagDatabase *tags, const SwitchAsks &asks, Clock clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock ? std::move(clock) : Clock(steadyNowMs))
{
    m_watch = SwitchWatch(tags, asks, m_clock() + SwitchUnconfirmedAfterMs);
    if (tags)
        connect(tags, &TagDatabase::switchOutcomesChanged, this, &SwitchWatcher::check, Qt::QueuedConnection);
    m_timer.setInterval(CheckIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &SwitchWatcher::check);
    m_timer.start();
}

SwitchWatcher::SwitchWatcher(TagDatabase *tags, const QList<SwitchWatch::Item> &reported, QObject *parent)
    : QObject(parent)
    , m_watch(SwitchWatch::following(tags, reported))
    , m_clock(steadyNowMs)
{
    if (tags)
        connect(tags, &TagDatabase::switchOutcomesChanged, this, &SwitchWatcher::check, Qt::QueuedConnection);
    // What ended while nobody followed it is told at once.
    QTimer::singleShot(0, this, &SwitchWatcher::check);
}

void SwitchWatcher::check()
{
    if (m_finished)
        return;
    const bool wasReported = m_watch.isReported();
    if (!m_watch.check(m_clock()))
        return;
    m_timer.stop();
    if (!wasReported)
        emit reported();
    else {
        for (const SwitchWatch::Item &item : m_watch.takeChanged())
            emit waitChanged(item);
        for (const SwitchWatch::Item &item : m_watch.takeLate())
            emit lateOutcome(item);
    }
    if (!m_watch.anyFollowed() && !m_finished) {
        m_finished = true;
        emit finished();
    }
}
