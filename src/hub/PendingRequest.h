#pragma once

#include "RequestKind.h"

#include <QByteArray>
#include <QtGlobal>

// One queued request of a hub session, copied by value.
struct PendingRequest
{
    quint8 functionCode = 0;
    QByteArray data;          // request data after the function code
    RequestKind kind = RequestKind::None;
    quint16 arg = 0;          // channel index, command code or Wi-Fi chunk index
    bool requestedOn = false; // the state a coil write asks for
    // A switch write: what a read answered while it waits reports for its
    // channel, the state it asks for (true) or the state read (false, a
    // switch-off sent again that the hub has yet to confirm).
    bool reportedAhead = true;
    quint64 request = 0;      // a switch write: the caller's id of it (ModbusMaster::setPower)
    int progress = 0;         // firmware chunk: image bytes sent once done; commit: image size;
                              // Wi-Fi chunk read: the read-back it belongs to
};
