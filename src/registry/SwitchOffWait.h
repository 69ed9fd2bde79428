#pragma once

#include <QMetaType>

// Where a channel's last switch-off (power or data line) stands with its hub,
// as the hub side knows it.
enum class SwitchOffWait : int {
    None = 0,         // none waits: the hub confirmed it, or a later switch reached the hub
    Confirmation = 1, // sent or on its way, not confirmed by the hub yet
    HubReturn = 2,    // the hub has no link: it goes out when the hub is back
};

Q_DECLARE_METATYPE(SwitchOffWait)

// The switch writes of one channel that its hub did not acknowledge.
struct SwitchFailures
{
    quint64 count = 0;        // since the program started
    bool lastPower = true;    // the last one switched power, else the data line
    bool lastRequestedOn = false;
};
