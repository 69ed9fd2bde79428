#pragma once

#include "ModbusFrame.h"

#include <QByteArray>

// Whether a received PDU answers the request that was sent (function code and
// request data): an exception for that function; a write echo with the same
// address and value (5, 6) or address and quantity (15, 16); a read reply
// carrying exactly the byte count the requested quantity needs (1, 3).
// On an RTU link nothing else ties a reply to its request, so a late reply to
// an earlier request of the same function must not pass for this one.
bool replyAnswersRequest(quint8 functionCode, const QByteArray &requestData, const ModbusPdu &reply);

// Whether the bytes of a reply that failed its CRC (an RTU frame as it came:
// unit, function, data, CRC) have the shape of a reply of unit 1 to that
// request: the function, or its exception; for a read, the byte count the
// requested quantity needs; the length that goes with them. Its data may be
// spoilt, so a write's echo is not compared.
bool damagedReplyFits(quint8 functionCode, const QByteArray &requestData, const QByteArray &bytes);
