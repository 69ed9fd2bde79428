/*
 * Builds display titles from a prefix and channel names that are looked up on a hub's first use
 * and then served from m_hubs.
 */
#include "ChannelTitles.h"

#include "DeviceManager.h"
#include "TagDatabase.h"

ChannelTitles::ChannelTitles(const DeviceManager *devices, const TagDatabase *tags)
    : m_devices(devices)
    , m_tags(tags)
{
}

const ChannelTitles::Hub &ChannelTitles::hub(const QString &deviceId)
{
    auto found = m_hubs.find(deviceId);
    if (found != m_hubs.end())
        return *found;
    Hub names;
    const Device *device = m_devices->findDevice(deviceId);
    names.prefix = (device ? device->displayName() : deviceId) + QStringLiteral(" · ");
    for (const ChannelTag &channel : m_tags->channels(deviceId))
        names.channels.insert(channel.id, channel.displayName());
    // The reference points into m_hubs and holds only until the next insertion, so title() is done
    // with it before another hub is looked up.
    return *m_hubs.insert(deviceId, names);
}

QString ChannelTitles::title(const QString &deviceId, const QString &channelId)
{
    const Hub &names = hub(deviceId);
    const auto channel = names.channels.constFind(channelId);
    return names.prefix + (channel != names.channels.cend() ? *channel : channelId);
}
