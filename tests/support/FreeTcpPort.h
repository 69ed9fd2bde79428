#pragma once

#include <QHostAddress>
#include <QTcpServer>

// A TCP port nothing listens on now, for a console's server in a test: tests
// that run side by side never meet on a fixed port.
inline quint16 freeTcpPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}
