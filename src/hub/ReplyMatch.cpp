/*
 * Decides whether incoming bytes can be the answer to a given request, judging by what the request
 * itself lays down: its function code, its first four data bytes and the reply size they imply.
 * replyAnswersRequest checks a parsed reply, while damagedReplyFits checks the raw bytes of a
 * frame, unit and CRC included, and can compare little more than its shape.
 */
#include "ReplyMatch.h"

#include "HubRegisterMap.h"

namespace {

quint16 word(const QByteArray &bytes, int at)
{
    return quint16((quint8(bytes[at]) << 8) | quint8(bytes[at + 1]));
}

// The byte count of a read reply to the request (functions 1 and 3); -1 for
// any other function.
int readByteCount(quint8 functionCode, const QByteArray &requestData)
{
    switch (functionCode) {
    case ModbusFunction::ReadCoils:
        // Coils are packed eight to a byte, rounded up: 10 coils give (10 + 7) / 8 = 2 bytes.
        return (word(requestData, 2) + 7) / 8;
    case ModbusFunction::ReadHoldingRegisters:
        return 2 * word(requestData, 2);
    default:
        return -1;
    }
}

bool readReplyHasByteCount(const QByteArray &data, int byteCount)
{
    return !data.isEmpty() && quint8(data[0]) == byteCount && data.size() == byteCount + 1;
}

} // namespace

bool replyAnswersRequest(quint8 functionCode, const QByteArray &requestData, const ModbusPdu &reply)
{
    if ((reply.functionCode & ~ModbusFunction::ExceptionFlag) != functionCode)
        return false;
    // An exception carries at most its one code byte, so nothing else ties it to the request.
    if (reply.exception)
        return reply.data.size() <= 1;
    // Both the quantity word and the echo comparison below need these four bytes.
    if (requestData.size() < 4)
        return false;
    switch (functionCode) {
    case ModbusFunction::ReadCoils:
    case ModbusFunction::ReadHoldingRegisters:
        return readReplyHasByteCount(reply.data, readByteCount(functionCode, requestData));
    case ModbusFunction::WriteSingleCoil:
    case ModbusFunction::WriteSingleRegister:
        return reply.data == requestData.left(4);
    case ModbusFunction::WriteMultipleCoils:
    case ModbusFunction::WriteMultipleRegisters:
        // The echo holds start and quantity but not the values, so two writes to the same range
        // look alike here.
        return reply.data.size() == 4 && reply.data == requestData.left(4);
    default:
        return false;
    }
}

bool damagedReplyFits(quint8 functionCode, const QByteArray &requestData, const QByteArray &bytes)
{
    // Five bytes is the shortest reply: unit, function, exception code and a two-byte CRC.
    if (bytes.size() < 5 || quint8(bytes[0]) != HubRegisterMap::Unit || requestData.size() < 4)
        return false;
    const quint8 function = quint8(bytes[1]);
    if (function == (functionCode | ModbusFunction::ExceptionFlag))
        return bytes.size() == 5;
    if (function != functionCode)
        return false;
    switch (functionCode) {
    case ModbusFunction::ReadCoils:
    case ModbusFunction::ReadHoldingRegisters:
        // unit, function, byte count, the bytes, CRC
        return quint8(bytes[2]) == readByteCount(functionCode, requestData) && bytes.size() == quint8(bytes[2]) + 5;
    case ModbusFunction::WriteSingleCoil:
    case ModbusFunction::WriteSingleRegister:
    case ModbusFunction::WriteMultipleCoils:
    case ModbusFunction::WriteMultipleRegisters:
        // Unit, function, four echoed bytes and CRC make 8; the echo is not compared, since it may
        // be the spoilt part.
        return bytes.size() == 8;
    default:
        return false;
    }
}
