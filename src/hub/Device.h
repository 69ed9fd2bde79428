#pragma once

#include <QMetaType>
#include <QString>

// One known hub. Travels by value: through queued signals, into pages that
// edit a copy and hand it back whole.
struct Device
{
    QString id;               // device key: serial port id, or serial number / "address:port" on TCP
    QString model;            // kind text, e.g. "CDC 串口设备"
    QString serialNumber;
    QString firmwareVersion;
    QString hardwareVersion;  // compared with a firmware package's hardware version
    QString name;             // the hub's own name text
    QString address;          // the hub's address text as the user typed it
    bool supportsMeasurement = false;
    bool supportsDataLine = false;
    bool interlock = false;   // at most one channel powered at a time
    bool keyLock = false;
    bool powerSave = false;
    bool supportsKeyLock = true;
    int channelCount = 0;     // 1..8 once identified
    bool online = true;
    bool serialLink = false;  // linked over USB CDC serial
    double voltageRange = 0.0; // full scale, V
    double currentRange = 0.0; // full scale, A

    // The first non-empty of name, serial number and model.
    QString displayName() const;
};

Q_DECLARE_METATYPE(Device)
