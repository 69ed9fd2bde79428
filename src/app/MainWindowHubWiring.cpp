// The main window's hub side: the Modbus master and its signals, the
// forwarding of channel and setting changes to the hubs, and the intake of
// measurements with the channels' charge.

#include "MainWindow.h"

void MainWindow::setSerialPortOverride(const QString &port)
{
    options.serialPortOverride = port;
}

void MainWindow::setTcpFraming(const QString &framing)
{
    options.tcpFraming = framing.trimmed().toLower();
}
