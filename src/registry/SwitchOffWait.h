#pragma once

#include "SwitchOutcome.h"

#include <QMetaType>

// Whether the outbox of switch-offs (SwitchOffOutbox) keeps a switch-off of a
// channel (power or data line), and what it waits for. This is the outbox's
// own state, for the hub side; what became of a switch is its outcome in the
// channel model (SwitchOutcome), which pages and runs read.
enum class SwitchOffWait : int {
    None = 0,         // the outbox keeps none
    Confirmation = 1, // sent or on its way, not confirmed by the hub yet
    HubReturn = 2,    // the hub has no link: it goes out when the hub is back
};

Q_DECLARE_METATYPE(SwitchOffWait)

// How a switch-off left the outbox.
enum class SwitchOffOutcome : int {
    Delivered = 0,  // the hub acknowledged it, or reported the channel off after it was sent
    Superseded = 1, // a later switch of the channel was asked
    Abandoned = 2,  // the hub has no such channel: it can never be sent
};

Q_DECLARE_METATYPE(SwitchOffOutcome)
