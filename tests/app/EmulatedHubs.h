#pragma once

// The emulated hubs the shell's tests drive, with or without a window.

#include "HubConfig.h"

#include <QString>

// A 4-channel hub on USB: CH1 powered at 5 V and 0.5 A; CH2 reads 12 V and
// 1.5 A once switched on.
inline HubConfig fourChannelHub()
{
    HubConfig config;
    config.channelCount = 4;
    config.serialNumber = QStringLiteral("EMU-SHELL-01");
    config.power[0] = true;
    config.channels[0] = HubChannelValues{5000, 500};
    config.channels[1] = HubChannelValues{12000, 1500};
    return config;
}

// A 2-channel network hub with 20 V and 3 A full scales that dials back in
// 300 ms after losing the console; CH1 powered at 5 V and 0.25 A.
inline HubConfig networkHub(const QString &serialNumber)
{
    HubConfig config;
    config.channelCount = 2;
    config.serialNumber = serialNumber;
    config.voltageFullScaleMv = 20000;
    config.currentFullScaleMa = 3000;
    config.tcpReconnectMs = 300;
    config.power[0] = true;
    config.channels[0] = HubChannelValues{5000, 250};
    return config;
}
