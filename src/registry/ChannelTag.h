#pragma once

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
};

Q_DECLARE_METATYPE(ChannelTag)
