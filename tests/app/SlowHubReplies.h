#pragma once

// For tests that run a worker on a driven clock (a flow's, a plan's) against
// the emulated hub: the worker's clock moves on only once the hub side has
// what the test waits for, and a hub slow to answer its switches answers at
// the pace of that clock, never on real time.

#include "ChannelTag.h"
#include "EmulatedHubFixture.h"
#include "HubFault.h"
#include "TagDatabase.h"

#include <QDeadlineTimer>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <functional>

// A plain wait, for a worker's clock on the worker's thread (no event loop of
// its own to run): true once condition holds, false at the deadline.
inline bool waitPlainly(const std::function<bool()> &condition, const QDeadlineTimer &deadline)
{
    while (!condition()) {
        if (deadline.hasExpired())
            return condition();
        QThread::msleep(5);
    }
    return true;
}

// The switch-offs a worker asks of the emulated hub's channels, as the test
// plays the hub's part in them.
class HubSwitchOffs
{
protected:
    HubSwitchOffs(HubEmulator &hub, const TagDatabase &tags, const QString &key, const QStringList &channels)
        : m_hub(hub)
        , m_tags(tags)
        , m_key(key)
        , m_channels(channels)
    {
    }

    SwitchState state(const QString &channel) const
    {
        return m_tags.switchOutcome(m_key, channel, WriteKind::Power).state;
    }

    HubEmulator &m_hub;
    const TagDatabase &m_tags;
    QString m_key;
    QStringList m_channels;
};

// A hub that answers each switch-off of the channels a moment after the one
// before: it holds its replies to switch writes (HubFault::held) from
// hold() on, and answers() lets them go one at a time, each paceMs of the
// driven clock after the one before, in the order the channels are given
// (the order they are asked). answers() runs on the thread that moves the
// clock and returns once the console has the reply it let go (the switch-off
// reads delivered), so that the clock moves on only then.
class SlowSwitchOffReplies : private HubSwitchOffs
{
public:
    SlowSwitchOffReplies(HubEmulator &hub, const TagDatabase &tags, const QString &key, const QStringList &channels,
                         qint64 paceMs, int waitMs)
        : HubSwitchOffs(hub, tags, key, channels)
        , m_paceMs(paceMs)
        , m_waitMs(waitMs)
    {
    }

    // From now on the hub holds its replies to switch writes.
    void hold()
    {
        m_from = m_hub.requestCount();
        m_hub.addFault(HubFault::held(5));
    }

    // sinceAskedMs: the driven clock's time since the switch-offs were asked.
    void answer(qint64 sinceAskedMs)
    {
        while (m_answered < m_channels.size() && sinceAskedMs >= (m_answered + 1) * m_paceMs) {
            const QString &channel = m_channels.at(m_answered++);
            const QDeadlineTimer deadline(m_waitMs);
            const quint16 coil = quint16(ChannelTag::indexOf(channel));
            waitPlainly([&] { return coilWrite(m_hub, coil, false, m_from) >= 0; }, deadline);
            m_hub.releaseLateReplies();
            waitPlainly([&] { return state(channel) == SwitchState::Delivered; }, deadline);
        }
    }

private:
    qint64 m_paceMs;
    int m_waitMs;
    int m_from = 0;
    int m_answered = 0;
};

// A hub that misses the switch-offs a worker asks of its channels (in the
// order given): a frozen hub misses them all (perhaps with a poll of the
// console in flight as they are asked); otherwise it leaves one of them
// unanswered, or refuses it, and answers the rest. Those asked after that
// one are held until the worker's clock has moved on once with its miss
// known, so that the worker looks while they are still on their way.
class MissedSwitchOffs : private HubSwitchOffs
{
public:
    enum class Miss { Frozen, FrozenPollInFlight, Unanswered, Refused };

    MissedSwitchOffs(HubEmulator &hub, const TagDatabase &tags, const QString &key, const QStringList &channels,
                     Miss miss, const QString &missed = QString())
        : HubSwitchOffs(hub, tags, key, channels)
        , m_miss(miss)
        , m_missed(frozen() ? channels.constFirst() : missed)
    {
    }

    // The cases of a test's data (columns "miss" and "missed"), for
    // CH1..CH4 switched off in that order.
    static void addRows();

    // The switch-offs the hub side is to call unconfirmed, the one whose
    // attempt it gives up first first.
    QStringList unconfirmed() const { return frozen() ? m_channels : QStringList{m_missed}; }

    // Before the switch-offs are asked.
    void stop()
    {
        if (frozen()) {
            m_hub.setFrozen(true);
            // A poll the hub has taken in and not answered is in flight.
            if (m_miss == Miss::FrozenPollInFlight)
                waitPlainly([&] { return m_hub.heldCount() > 0; }, QDeadlineTimer(WaitForHubMs));
            return;
        }
        const int coil = ChannelTag::indexOf(m_missed);
        m_hub.addFault(m_miss == Miss::Refused ? HubFault::exception(4, 5).at(coil) : HubFault::noAnswer(5).at(coil));
        const int last = ChannelTag::indexOf(m_channels.constLast());
        if (coil < last)
            m_hub.addFault(HubFault::held(5).at(coil + 1, last));
    }

    // At each sleep of the worker's clock once the switch-offs are asked,
    // sinceAskedMs of it: the clock moves on only once the hub side has the
    // word that the test waits for. A frozen hub: at SwitchOutcomeWithinMs,
    // once the first switch-off's attempt is given up and the hub side has
    // found the hub silent. Otherwise: first once the missed one's attempt
    // is given up (or refused), then once the rest are confirmed.
    void atTheEnd(qint64 sinceAskedMs)
    {
        const QDeadlineTimer deadline(WaitForHubMs);
        const auto await = [&](const std::function<bool()> &condition) {
            if (!waitPlainly(condition, deadline))
                m_missedAWord = true;
        };
        if (frozen()) {
            if (sinceAskedMs >= SwitchOutcomeWithinMs && m_step++ == 0)
                await([&] { return missedKnown() && !m_tags.switchLinkAnswering(m_key); });
            return;
        }
        if (m_step == 0) {
            ++m_step;
            await([&] { return missedKnown(); });
        } else if (m_step == 1) {
            ++m_step;
            await([&] {
                m_hub.releaseLateReplies();
                return std::all_of(m_channels.cbegin(), m_channels.cend(), [&](const QString &channel) {
                    return channel == m_missed || state(channel) == SwitchState::Delivered;
                });
            });
        }
    }

    // Every word atTheEnd waited for came.
    bool cameInTime() const { return !m_missedAWord; }

    // The hub answers again; true once every switch-off reads delivered.
    bool resume(int waitMs)
    {
        if (frozen())
            m_hub.setFrozen(false);
        else
            m_hub.clearFaults();
        m_hub.releaseLateReplies();
        return QTest::qWaitFor(
            [&] {
                return std::all_of(m_channels.cbegin(), m_channels.cend(), [&](const QString &channel) {
                    return state(channel) == SwitchState::Delivered;
                });
            },
            waitMs);
    }

private:
    static constexpr int WaitForHubMs = 15000;

    bool frozen() const { return m_miss == Miss::Frozen || m_miss == Miss::FrozenPollInFlight; }
    bool missedKnown() const { return state(m_missed) == SwitchState::NotConfirmed; }

    Miss m_miss;
    QString m_missed;
    int m_step = 0;
    bool m_missedAWord = false; // the worker's own until its run has ended
};

Q_DECLARE_METATYPE(MissedSwitchOffs::Miss)

inline void MissedSwitchOffs::addRows()
{
    QTest::addColumn<Miss>("miss");
    QTest::addColumn<QString>("missed"); // the switch-off a hub that answers the rest misses
    // The first switch-off is given up, and the hub has stopped
    // answering: the others, queued behind it on the same hub, are told
    // with it. Also when a poll was in flight as they were asked, given
    // up before them.
    QTest::newRow("a frozen hub") << Miss::Frozen << QString();
    QTest::newRow("a frozen hub, a poll in flight") << Miss::FrozenPollInFlight << QString();
    // The hub answers the others, those queued behind it too: each is
    // waited for, and only the missed one is told.
    QTest::newRow("CH1's switch-off never answered") << Miss::Unanswered << QStringLiteral("CH1");
    QTest::newRow("CH3's switch-off never answered") << Miss::Unanswered << QStringLiteral("CH3");
    QTest::newRow("CH1's switch-off refused") << Miss::Refused << QStringLiteral("CH1");
}
