#pragma once

#include "ChannelTag.h"
#include "TagDatabase.h"

#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QSet>
#include <QString>

// Plays the hub side's part for engine tests that run against the channel
// model alone: it turns the tracking of switch-offs on and settles each
// switch-off as the hub core does. The hub confirms it while the channel is
// online; an offline channel's waits for the hub's return; the hub never
// answers the switch-offs of the channels in `silent`, and refuses every
// switch of those in `refusing` (not acknowledged, the switch-off kept
// waiting). Connected directly, so it answers on the switching thread before
// setPower returns.
class FakeHubSide
{
public:
    explicit FakeHubSide(TagDatabase &tags)
        : m_tags(tags)
    {
        tags.setSwitchOffTracking(true);
        QObject::connect(
            &tags, &TagDatabase::powerChanged, &tags,
            [this](const QString &deviceId, const QString &channelId, bool on) { answer(deviceId, channelId, on); },
            Qt::DirectConnection);
    }

    void setSilent(const QString &channelId, bool silent = true) { change(m_silent, channelId, silent); }
    void setRefusing(const QString &channelId, bool refusing = true) { change(m_refusing, channelId, refusing); }

private:
    void change(QSet<QString> &set, const QString &channelId, bool in)
    {
        QMutexLocker lock(&m_mutex);
        if (in)
            set.insert(channelId);
        else
            set.remove(channelId);
    }

    void answer(const QString &deviceId, const QString &channelId, bool on)
    {
        bool silent = false;
        bool refusing = false;
        {
            QMutexLocker lock(&m_mutex);
            silent = m_silent.contains(channelId);
            refusing = m_refusing.contains(channelId);
        }
        if (refusing) {
            m_tags.noteSwitchNotAcknowledged(deviceId, channelId, WriteKind::Power, on);
            return;
        }
        if (on || silent)
            return;
        const SwitchOffWait wait =
            m_tags.isOnline(deviceId, channelId) ? SwitchOffWait::None : SwitchOffWait::HubReturn;
        m_tags.setSwitchOffWait(deviceId, channelId, WriteKind::Power, wait);
    }

    TagDatabase &m_tags;
    QMutex m_mutex;
    QSet<QString> m_silent;
    QSet<QString> m_refusing;
};
