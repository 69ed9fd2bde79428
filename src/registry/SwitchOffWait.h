#pragma once

#include <QMetaType>

// Where a channel's last switch-off (power or data line) stands with its hub,
// as the outbox of switch-offs (SwitchOffOutbox) holds it.
enum class SwitchOffWait : int {
    None = 0,         // none waits: the hub confirmed it, or a later switch reached the hub
    Confirmation = 1, // sent or on its way, not confirmed by the hub yet
    HubReturn = 2,    // the hub has no link: it goes out when the hub is back
};

Q_DECLARE_METATYPE(SwitchOffWait)

// How a switch-off left the outbox.
enum class SwitchOffOutcome : int {
    Delivered = 0,  // the hub acknowledged it, or reported the channel off after it was sent
    Superseded = 1, // a later switch-on of the channel reached the hub first
    Abandoned = 2,  // the hub has no such channel: it can never be sent
};

Q_DECLARE_METATYPE(SwitchOffOutcome)

// The longest a switch asked now waits for its outcome on a hub that answers:
// its own three transmissions, half a second each, behind a request in flight
// that gets one more. Whoever reports a switch-off waits at most this long
// for its SwitchOffWait to end before saying that it waits.
inline constexpr int SwitchOutcomeWithinMs = 2000;

// The switch writes of one channel that its hub did not acknowledge.
struct SwitchFailures
{
    quint64 count = 0;        // since the program started
    bool lastPower = true;    // the last one switched power, else the data line
    bool lastRequestedOn = false;
};
