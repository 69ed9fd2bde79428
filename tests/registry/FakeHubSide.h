#pragma once

#include "ChannelTag.h"
#include "TagDatabase.h"

#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QSet>
#include <QString>

#include <algorithm>
#include <utility>

// Plays the hub side's part for engine tests that run against the channel
// model alone, as the hub core does: it turns the tracking of switch-offs on,
// gives each registered device a hub of its own that is linked while the
// device is online, takes every switch the model hands over and settles the
// switch-offs in the model's outbox. The hub confirms a switch while the
// channel is online; an offline channel's switch-off waits for the hub's
// return; the hub never answers the switch-offs of the channels in `silent`
// (their switch-ons do reach it), and refuses every switch of those in
// `refusing` (not acknowledged, a switch-off kept waiting). It may lag
// behind the model, taking the signals when told (setLagging). The switches of
// the channels in `held` wait unsent, one per channel and kind as in the hub
// core's queue: one asking the opposite of the one waiting takes its place,
// and the model hears that the older never left; release() sends them.
// Connected directly, so it answers on the switching thread before setPower
// returns.
class FakeHubSide
{
public:
    explicit FakeHubSide(TagDatabase &tags)
        : m_tags(tags)
    {
        tags.setSwitchOffTracking(true);
        QObject::connect(
            &tags, &TagDatabase::powerChanged, &tags,
            [this](const QString &deviceId, const QString &channelId, bool on) {
                signalled({deviceId, channelId, WriteKind::Power, on});
            },
            Qt::DirectConnection);
        QObject::connect(
            &tags, &TagDatabase::dataLineChanged, &tags,
            [this](const QString &deviceId, const QString &channelId, bool on) {
                signalled({deviceId, channelId, WriteKind::DataLine, on});
            },
            Qt::DirectConnection);
        QObject::connect(
            &tags, &TagDatabase::channelsChanged, &tags,
            [this](const QString &deviceId) {
                m_tags.setHubIdentity(deviceId, HubIdentity{QStringLiteral("hub of ") + deviceId, 0, {}, {}});
                {
                    QMutexLocker lock(&m_mutex);
                    m_devices.insert(deviceId);
                }
                relink();
            },
            Qt::DirectConnection);
        QObject::connect(
            &tags, &TagDatabase::deviceOnlineChanged, &tags, [this] { relink(); }, Qt::DirectConnection);
    }

    void setSilent(const QString &channelId, bool silent = true) { change(m_silent, channelId, silent); }
    void setSilentOn(const QString &channelId, bool silent = true) { change(m_silentOn, channelId, silent); }
    void setRefusing(const QString &channelId, bool refusing = true) { change(m_refusing, channelId, refusing); }
    void setHeld(const QString &channelId, bool held = true) { change(m_held, channelId, held); }
    // The hub side lags behind the model: a switch signal waits until
    // catchUp(), as in a hub core whose event queue a worker's thread fills.
    void setLagging(bool lagging = true)
    {
        QMutexLocker lock(&m_mutex);
        m_lag = lagging;
    }
    // Takes every signal that waits.
    void catchUp()
    {
        QList<Signal> due;
        {
            QMutexLocker lock(&m_mutex);
            due = std::exchange(m_lagging, {});
        }
        for (const Signal &s : std::as_const(due))
            answer(s.deviceId, s.channelId, s.on, s.kind);
    }
    // The switches held back go out now, and the hub confirms them.
    void release()
    {
        QList<Waiting> waiting;
        {
            QMutexLocker lock(&m_mutex);
            waiting = std::exchange(m_waiting, {});
        }
        for (const Waiting &w : std::as_const(waiting))
            deliver(w.deviceId, w.channelId, w.kind, w.on);
    }
    // The hub confirms the channel's waiting switch-off after all.
    void confirm(const QString &deviceId, const QString &channelId, WriteKind kind = WriteKind::Power)
    {
        deliver(deviceId, channelId, kind, false);
    }
    // The hub carries out the channel's switch-on after all.
    void confirmOn(const QString &deviceId, const QString &channelId, WriteKind kind = WriteKind::Power)
    {
        deliver(deviceId, channelId, kind, true);
    }

private:
    void change(QSet<QString> &set, const QString &channelId, bool in)
    {
        QMutexLocker lock(&m_mutex);
        if (in)
            set.insert(channelId);
        else
            set.remove(channelId);
    }

    // A device is linked while its channels are online.
    void relink()
    {
        QSet<QString> devices;
        {
            QMutexLocker lock(&m_mutex);
            devices = m_devices;
        }
        QHash<QString, QStringList> links;
        for (const QString &deviceId : std::as_const(devices)) {
            const QList<ChannelTag> channels = m_tags.channels(deviceId);
            if (!channels.isEmpty() && channels.first().online)
                links[m_tags.hubIdentity(deviceId).key()].append(deviceId);
        }
        m_tags.setSwitchLinks(links);
    }

    void deliver(const QString &deviceId, const QString &channelId, WriteKind kind, bool on)
    {
        const HubIdentity hub = m_tags.hubIdentity(deviceId);
        // What the hub core settles on an acknowledgement: the switch-offs
        // the outbox says the answer concerns.
        m_tags.settleSwitch(deviceId, channelId, kind, on, TagDatabase::SettledBy::Acknowledgement, false,
                            [&](SwitchOffOutbox &outbox) {
                                for (SwitchOffOutbox::Id id :
                                     outbox.concerning(deviceId, hub, ChannelTag::indexOf(channelId), kind))
                                    outbox.settle(id, SwitchOffOutcome::Delivered);
                            });
    }

    struct Signal
    {
        QString deviceId;
        QString channelId;
        WriteKind kind = WriteKind::Power;
        bool on = false;
    };

    void signalled(const Signal &signal)
    {
        QList<Signal> due;
        {
            QMutexLocker lock(&m_mutex);
            if (m_lag) {
                m_lagging.append(signal);
                return;
            }
            due.append(signal);
        }
        for (const Signal &s : std::as_const(due))
            answer(s.deviceId, s.channelId, s.on, s.kind);
    }

    void answer(const QString &deviceId, const QString &channelId, bool signalled, WriteKind kind)
    {
        // As the hub core: the newest request of the channel is written; a
        // signal of an older one finds nothing left to write.
        const auto taken = m_tags.takeSwitchRequest(deviceId, channelId, kind, signalled);
        if (!taken)
            return;
        const bool on = taken->on;
        const bool held = hold({deviceId, channelId, kind, on, taken->generation});
        m_tags.switchRequestQueued(deviceId, channelId, kind);
        if (held)
            return;
        bool silent = false;
        bool refusing = false;
        {
            QMutexLocker lock(&m_mutex);
            silent = on ? m_silentOn.contains(channelId) : m_silent.contains(channelId);
            refusing = m_refusing.contains(channelId);
        }
        const bool online = m_tags.isOnline(deviceId, channelId);
        if (refusing || (!online && on)) {
            if (on) {
                m_tags.noteSwitchNotCarriedOut(deviceId, channelId, kind, SwitchState::NotCarriedOut, online,
                                               false);
                return;
            }
            const HubIdentity hub = m_tags.hubIdentity(deviceId);
            m_tags.editSwitchOffs([&](SwitchOffOutbox &outbox) {
                for (SwitchOffOutbox::Id id :
                     outbox.concerning(deviceId, hub, ChannelTag::indexOf(channelId), kind)) {
                    ++outbox.entry(id)->failures;
                    outbox.noteKeyChanged(deviceId);
                }
            });
            return;
        }
        if (!online || silent)
            return;
        deliver(deviceId, channelId, kind, on);
    }

    struct Waiting
    {
        QString deviceId;
        QString channelId;
        WriteKind kind = WriteKind::Power;
        bool on = false;
        quint64 generation = 0;
    };

    // Keeps the switch waiting when its channel is held; true then.
    bool hold(const Waiting &w)
    {
        quint64 replaced = 0;
        {
            QMutexLocker lock(&m_mutex);
            if (!m_held.contains(w.channelId))
                return false;
            const auto same = std::find_if(m_waiting.begin(), m_waiting.end(), [&w](const Waiting &o) {
                return o.deviceId == w.deviceId && o.channelId == w.channelId && o.kind == w.kind;
            });
            if (same != m_waiting.end() && same->on == w.on)
                return true; // asked anew: the one waiting keeps its place
            if (same != m_waiting.end()) {
                replaced = same->generation;
                m_waiting.erase(same);
            }
            m_waiting.append(w);
        }
        if (replaced != 0)
            m_tags.noteSwitchNotSent(w.deviceId, w.channelId, w.kind, replaced);
        return true;
    }

    TagDatabase &m_tags;
    QMutex m_mutex;
    QSet<QString> m_devices;
    QSet<QString> m_silent;
    QSet<QString> m_silentOn;
    QSet<QString> m_refusing;
    QSet<QString> m_held;
    QList<Waiting> m_waiting;
    bool m_lag = false;
    QList<Signal> m_lagging;
};
