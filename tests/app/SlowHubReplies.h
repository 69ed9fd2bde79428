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
#include <QThread>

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
