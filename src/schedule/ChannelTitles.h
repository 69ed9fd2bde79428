#pragma once

#include <QHash>
#include <QString>

class DeviceManager;
class TagDatabase;

// The "hub · channel" title that names a task's or a record's channel on the
// schedule page (table, inspector, run records, delete question), from the
// names the registry and the channel model hold now: the hub's display name,
// or its key while the registry does not know it, and the channel's display
// name, or its id while the hub does not list it. Each hub's names are looked
// up once per object, so one object serves a whole pass over a thousand
// tasks; names change, so a pass takes a new one.
class ChannelTitles
{
public:
    ChannelTitles(const DeviceManager *devices, const TagDatabase *tags);

    QString title(const QString &deviceId, const QString &channelId);

private:
    struct Hub
    {
        QString prefix;                   // "hub · "
        QHash<QString, QString> channels; // id -> display name
    };

    const Hub &hub(const QString &deviceId);

    const DeviceManager *m_devices;
    const TagDatabase *m_tags;
    QHash<QString, Hub> m_hubs;
};
