#pragma once

#include <QtGlobal>

enum class SessionState : quint8 {
    Unidentified = 0, // link open, identity not yet accepted
    Active = 1,       // identified, announced, polled
    Standby = 2,      // network link of a hub served over USB; probed, not polled
};
