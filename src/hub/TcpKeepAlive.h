#pragma once

#include <QtGlobal>

// Keep-alive times of a hub's TCP link: probes start after this much silence...
constexpr int TcpKeepAliveIdleMs = 10000;
// ...and repeat at this interval...
constexpr int TcpKeepAliveIntervalMs = 3000;
// ...until this many went unanswered and the system drops the connection. Ten
// is what Windows uses (and does not let a program change).
constexpr int TcpKeepAliveProbes = 10;

// Switches TCP keep-alive on for a connected socket with the times above, so
// that a hub that vanished without closing its connection is noticed: the
// socket then reports its disconnection. Returns whether the system took every
// setting; callers may go on without them.
bool enableTcpKeepAlive(qintptr socketDescriptor);
