#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One channel of a hub in the live channel model; readers always get copies.
struct ChannelTag
{
    QString id;               // "CH" + 1-based channel number
    QString name;             // the user's name for the channel; empty = none
    bool power = false;
    bool dataLine = false;    // never set while power is off
    bool defaultPower = false;
    bool defaultData = false;
    bool online = true;
    bool supportsMeasurement = true;
    double voltage = 0.0;     // V
    double current = 0.0;     // A
    double powerWatts = 0.0;  // W
    double energy = 0.0;      // mAh, integrated by the main window

    QString displayName() const { return name.isEmpty() ? id : name; }

    // The id of the channel with the 0-based (Modbus) index: "CH1" for 0.
    static QString idOf(int index) { return QStringLiteral("CH%1").arg(index + 1); }
    // The channels "CH1".."CHn" of a hub as it is first registered.
    static QList<ChannelTag> defaultChannels(int count);
    // The 0-based index of a channel id; 0 for an id without a positive number.
    static int indexOf(const QString &id)
    {
        const int number = id.mid(2).toInt();
        return number > 0 ? number - 1 : 0;
    }
};

inline QList<ChannelTag> ChannelTag::defaultChannels(int count)
{
    QList<ChannelTag> channels;
    for (int i = 0; i < count; ++i) {
        ChannelTag tag;
        tag.id = idOf(i);
        channels.append(tag);
    }
    return channels;
}

Q_DECLARE_METATYPE(ChannelTag)
