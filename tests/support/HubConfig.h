#pragma once

#include <QList>
#include <QMap>
#include <QString>

// What one channel measures while its power is on.
struct HubChannelValues
{
    quint16 voltageMv = 5000;
    quint16 currentMa = 0;
};

// Everything an emulated hub starts with, and the knobs of its behaviour.
// HubEmulator::config() returns the same record filled with the hub's current
// values, so a test can read back what the console wrote.
struct HubConfig
{
    // Identity block (holding 0x0000).
    int channelCount = 4; // 1..8
    QString serialNumber = QStringLiteral("EMU00000001");
    QString firmwareVersion = QStringLiteral("1.0.0");
    QString hardwareVersion = QStringLiteral("HW1.0");
    quint16 voltageFullScaleMv = 20000;
    quint16 currentFullScaleMa = 3000;

    // Settings.
    quint16 sampleRateHz = 50;        // holding 0x0100
    QString name;                     // holding 0x0110, 48 bytes
    QString address;                  // holding 0x0128, 48 bytes
    QString wifiSsid;                 // holding 0x0140, 32 bytes
    QString wifiPassword;             // holding 0x0150, 64 bytes
    bool interlock = false;           // coil 0x0100
    bool keyLock = false;             // coil 0x0101
    bool powerSave = false;           // coil 0x0102
    QList<bool> defaultPower = QList<bool>(8, false); // coils 0x0103 + i
    QList<bool> defaultData = QList<bool>(8, false);  // coils 0x010B + i

    // Switches (coils 0x0000 + i and 0x0008 + i). A restart sets them to the defaults.
    QList<bool> power = QList<bool>(8, false);
    QList<bool> dataLine = QList<bool>(8, false);

    // Measurements. A channel whose power is off reads 0 V and 0 A.
    QList<HubChannelValues> channels = QList<HubChannelValues>(8);
    // 0: constant values. Otherwise every channel swings sinusoidally around its
    // values with this period (each channel a little out of phase), clamped at 0.
    int waveformPeriodMs = 0;
    quint16 voltageSwingMv = 0;
    quint16 currentSwingMa = 0;

    // Commands (holding 0x0200): the status register (0x0201) reads 0 (pending)
    // for commandDelayMs, then the result for the code (1 success unless set).
    int commandDelayMs = 100;
    QMap<quint16, quint16> commandResults;

    // After a good firmware commit the hub restarts: every link drops for
    // restartMs and returns with the new firmware version.
    int restartMs = 1000;
    // How long the reply to a good commit (or to a detach command) may still
    // be sent before the link drops.
    int restartGraceMs = 20;

    // TCP: framing used towards the console's server, and the pause before the
    // hub connects again when a connection fails or is closed (0: never again;
    // it then connects only when told again). A detach ends the retries.
    bool tcpMbap = false;
    int tcpReconnectMs = 1000;
};
