#pragma once

#include <QByteArray>

struct _modbus;
struct _modbus_mapping_t;

// One Modbus link of the hub served by libmodbus: it reads requests from a
// file descriptor (pseudo-terminal master or TCP socket) in RTU or MBAP
// framing, and builds the replies. Replies are not written to the link but
// captured through a socket pair, so that the emulator can delay, corrupt or
// withhold them before they reach the wire. The descriptor is not owned.
class HubModbusLink
{
public:
    HubModbusLink(int fd, bool mbap);
    ~HubModbusLink();
    HubModbusLink(const HubModbusLink &) = delete;
    HubModbusLink &operator=(const HubModbusLink &) = delete;

    bool isValid() const { return m_rx && m_tx && m_capture[0] >= 0; }
    int fd() const { return m_fd; }
    bool isMbap() const { return m_mbap; }
    int headerLength() const; // bytes before the function code: 1 (RTU) or 7 (MBAP)

    // Reads one whole request; call when the descriptor is readable. Blocks
    // only while the rest of a started frame arrives (byte time-out 200 ms).
    // Returns the frame, or an empty array for a frame addressed to another
    // unit. On failure ok is false and errno tells why (EIO, ECONNRESET: the
    // far side went away; EMBBADCRC, ETIMEDOUT, EMBBADDATA: a broken frame).
    QByteArray receive(bool *ok);

    // The reply as libmodbus frames it; a write also stores its values in the map.
    QByteArray reply(const QByteArray &request, _modbus_mapping_t *map);
    QByteArray replyException(const QByteArray &request, int exceptionCode);
    // A frame of the hub's own, unasked: unit 1, then pdu (function and data),
    // in the link's framing.
    QByteArray frame(const QByteArray &pdu);

private:
    _modbus *newContext() const;
    QByteArray takeCaptured();

    int m_fd;
    bool m_mbap;
    _modbus *m_rx = nullptr;
    _modbus *m_tx = nullptr;
    int m_capture[2] = {-1, -1};
};
