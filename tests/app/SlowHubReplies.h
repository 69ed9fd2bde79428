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

// A hub that answers each switch-off of the channels a moment after the one
// before: it holds its replies to switch writes (HubFault::held) from
// hold() on, and answers() lets them go one at a time, each paceMs of the
// driven clock after the one before, in the order the channels are given
// (the order they are asked). answers() runs on the thread that moves the
// clock and returns once the console has the reply it let go (the switch-off
// reads delivered), so that the clock moves on only then.
class SlowSwitchOffReplies
{
public:
    SlowSwitchOffReplies(HubEmulator &hub, const TagDatabase &tags, const QString &key, const QStringList &channels,
                         qint64 paceMs, int waitMs)
        : m_hub(hub)
        , m_tags(tags)
        , m_key(key)
        , m_channels(channels)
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
    SwitchState state(const QString &channel) const
    {
        return m_tags.switchOutcome(m_key, channel, WriteKind::Power).state;
    }

    HubEmulator &m_hub;
    const TagDatabase &m_tags;
    QString m_key;
    QStringList m_channels;
    qint64 m_paceMs;
    int m_waitMs;
    int m_from = 0;
    int m_answered = 0;
};

// A hub that stops answering its switches: every request (frozen), or the
// switch-offs of one channel's coil, until resume(). unconfirmed: the
// switch-offs the hub side is to call unconfirmed, the first of them the one
// whose attempt it gives up first.
class UnansweredSwitchOffs
{
public:
    UnansweredSwitchOffs(HubEmulator &hub, const TagDatabase &tags, const QString &key, const QStringList &channels,
                         const QStringList &unconfirmed, bool frozen)
        : m_hub(hub)
        , m_tags(tags)
        , m_key(key)
        , m_channels(channels)
        , m_unconfirmed(unconfirmed)
        , m_frozen(frozen)
    {
    }

    void stop()
    {
        if (m_frozen)
            m_hub.setFrozen(true);
        else
            m_hub.addFault(HubFault::noAnswer(5).at(ChannelTag::indexOf(m_unconfirmed.constFirst())));
    }

    // The hub side has given up the first one's attempt, and confirmed
    // every switch-off not among them.
    bool givenUp() const
    {
        return std::all_of(m_channels.cbegin(), m_channels.cend(), [&](const QString &channel) {
            if (channel == m_unconfirmed.constFirst())
                return state(channel) == SwitchState::NotConfirmed;
            return m_unconfirmed.contains(channel) || state(channel) == SwitchState::Delivered;
        });
    }

    // The hub answers again; true once every switch-off reads delivered.
    bool resume(int waitMs)
    {
        if (m_frozen)
            m_hub.setFrozen(false);
        else
            m_hub.clearFaults();
        return QTest::qWaitFor(
            [&] {
                return std::all_of(m_channels.cbegin(), m_channels.cend(), [&](const QString &channel) {
                    return state(channel) == SwitchState::Delivered;
                });
            },
            waitMs);
    }

private:
    SwitchState state(const QString &channel) const
    {
        return m_tags.switchOutcome(m_key, channel, WriteKind::Power).state;
    }

    HubEmulator &m_hub;
    const TagDatabase &m_tags;
    QString m_key;
    QStringList m_channels;
    QStringList m_unconfirmed;
    bool m_frozen = false;
};
