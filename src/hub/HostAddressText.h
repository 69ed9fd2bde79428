#pragma once

#include <QString>

class QHostAddress;

// The text of a peer's address for keys and logs. A socket bound to every
// address sees IPv4 peers as IPv4-mapped IPv6 ("::ffff:127.0.0.1"); those are
// written in their plain IPv4 form ("127.0.0.1"). Any other address is written
// as QHostAddress writes it.
QString hostAddressText(const QHostAddress &address);
