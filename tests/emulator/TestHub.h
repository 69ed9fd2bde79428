#pragma once

// Small helpers shared by the emulator's tests.

#include "HubConfig.h"
#include "HubEmulator.h"
#include "ModbusTestMaster.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <unistd.h>

// Register text as the console reads it: trailing blanks and zeros dropped.
inline QString decodeText(const QList<quint16> &regs, int first, int bytes)
{
    QByteArray raw;
    for (int k = 0; k < bytes / 2; ++k) {
        raw.append(char(regs[first + k] >> 8));
        raw.append(char(regs[first + k] & 0xFF));
    }
    while (raw.endsWith(' ') || raw.endsWith('\0'))
        raw.chop(1);
    return QString::fromUtf8(raw);
}

inline HubConfig fourChannelHub()
{
    HubConfig c;
    c.channelCount = 4;
    c.serialNumber = QStringLiteral("SN-TEST-0042");
    c.firmwareVersion = QStringLiteral("2.3.1");
    c.hardwareVersion = QStringLiteral("HW-B");
    c.voltageFullScaleMv = 24000;
    c.currentFullScaleMa = 5000;
    c.name = QStringLiteral("测试台A");
    c.address = QStringLiteral("Lab 3");
    for (int i = 0; i < 8; ++i)
        c.channels[i] = {quint16(5000 + i), quint16(100 * (i + 1))};
    c.commandDelayMs = 150;
    c.restartMs = 300;
    return c;
}

// Accepts the emulated hub's connection on the test's server and waits until
// the hub counts it as up too. The accepted socket, or -1.
inline int acceptHub(TestServer &server, const HubEmulator &hub)
{
    const int fd = server.accept(5000);
    if (fd >= 0 && !hub.waitForLink(HubLink::Tcp, true)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Text bytes cut or padded to a field of `size` bytes, two per register.
inline QList<quint16> textRegisters(const QByteArray &bytes, int size, char pad)
{
    QByteArray raw = bytes.left(size);
    raw.append(QByteArray(size - raw.size(), pad));
    QList<quint16> regs;
    for (int k = 0; k < size / 2; ++k)
        regs.append(quint16(quint8(raw[2 * k]) << 8 | quint8(raw[2 * k + 1])));
    return regs;
}
