#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>

// The links over which an emulated hub is reached.
enum class HubLink {
    Serial, // pseudo-terminal, Modbus RTU
    Tcp,    // client connection to the console's TCP server, RTU or MBAP framing
    Udp,    // discovery datagrams, one RTU frame per datagram
};

const char *hubLinkName(HubLink link);

// One request as the emulated hub received it: an entry of its request log.
struct HubRequest
{
    qint64 receivedUs = 0;   // monotonic microseconds since the emulator was created
    // When it came off the wire: receivedUs, or earlier for one that a frozen
    // hub held until it thawed.
    qint64 arrivedUs = 0;
    HubLink link = HubLink::Serial;
    quint8 unit = 0;
    quint8 functionCode = 0;
    quint16 address = 0;      // start address (coil or register)
    quint16 count = 0;        // quantity read or written (1 for functions 5 and 6)
    QList<quint16> values;    // written values: registers (6, 16), coils as 0/1 (15),
                              // the raw 16-bit value for function 5 (0xFF00 on, 0x0000 off)
    quint16 transactionId = 0; // MBAP framing only
    QByteArray frame;         // the request exactly as received (CRC or MBAP header included)

    bool answered = false;    // a reply was produced (normal or exception)
    quint8 exceptionCode = 0; // 0: normal reply, else the exception code sent
    QByteArray reply;         // the reply as it goes on the wire, faults applied
    qint64 repliedUs = -1;    // when the reply went on the wire (monotonic, as receivedUs); -1 if never

    bool is(quint8 function, quint16 start) const
    {
        return functionCode == function && address == start;
    }
};

Q_DECLARE_METATYPE(HubRequest)
Q_DECLARE_METATYPE(HubLink)
