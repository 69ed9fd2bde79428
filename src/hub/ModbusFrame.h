#pragma once

// Modbus requests and responses as the console exchanges them with hubs:
// request data builders, RTU framing with CRC-16/MODBUS, MBAP framing, and the
// checks of received frames and read responses. Pure functions without state;
// every multi-byte field is big-endian except the RTU CRC (low byte first).

#include <QByteArray>
#include <QList>
#include <QtGlobal>

// The protocol data unit of a received frame.
struct ModbusPdu
{
    quint8 functionCode = 0; // as received, bit 7 kept
    QByteArray data;         // everything after the function code, without CRC or MBAP header
    bool exception = false;  // bit 7 of the function code
    bool valid = false;      // RTU: the CRC matched; MBAP: the header checks passed
};

struct MbapHeader
{
    quint16 transactionId = 0;
    quint16 protocolId = 0; // sent as 0, not checked on receipt
    quint16 length = 0;     // bytes after the length field, unit id included
    quint8 unitId = 0;
};

namespace ModbusFunction {
constexpr quint8 ReadCoils = 1;
constexpr quint8 ReadHoldingRegisters = 3;
constexpr quint8 WriteSingleCoil = 5;
constexpr quint8 WriteSingleRegister = 6;
constexpr quint8 WriteMultipleCoils = 15;
constexpr quint8 WriteMultipleRegisters = 16;
constexpr quint8 ExceptionFlag = 0x80;
} // namespace ModbusFunction

// Largest RTU response (byte count 255), and largest MBAP length field accepted.
constexpr int ModbusMaxFrameBytes = 260;
// Modbus limit of one function-16 write.
constexpr int ModbusMaxWriteRegisters = 123;

// Request data (the bytes after the function code).
QByteArray buildReadRequest(quint16 startAddress, quint16 quantity); // functions 1 and 3
QByteArray buildWriteSingleCoil(quint16 address, bool on);
QByteArray buildWriteSingleRegister(quint16 address, quint16 value);
QByteArray buildWriteMultipleCoils(quint16 startAddress, const QList<bool> &coils);
// At most ModbusMaxWriteRegisters registers: the byte count is one byte.
QByteArray buildWriteMultipleRegisters(quint16 startAddress, const QList<quint16> &registers);

// CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF, no final inversion.
quint16 crc16Modbus(const char *bytes, qsizetype length);
inline quint16 crc16Modbus(const QByteArray &bytes)
{
    return crc16Modbus(bytes.constData(), bytes.size());
}

// Whether the last two bytes of an RTU frame (length at least 2) are the CRC of
// the bytes before them, low byte first.
bool rtuCrcMatches(const char *frame, qsizetype length);

// unit, function code, data, CRC low, CRC high
QByteArray buildRtuFrame(quint8 unit, quint8 functionCode, const QByteArray &data);
// transaction id, protocol 0, length = data size + 2, unit, function code, data
QByteArray buildMbapFrame(quint16 transactionId, quint8 unit, quint8 functionCode,
                          const QByteArray &data);

// False for a frame shorter than 4 bytes (unit 0, empty PDU) or with a wrong CRC
// (unit and PDU filled, pdu.valid false).
bool parseRtuFrame(const QByteArray &frame, quint8 &unit, ModbusPdu &pdu);
// False for a frame shorter than 8 bytes, or whose length field is outside 2..260
// or disagrees with the frame's size (header filled, PDU left empty).
bool parseMbapFrame(const QByteArray &frame, MbapHeader &header, ModbusPdu &pdu);

// The exception code of an exception response's data; 1 when the data is empty.
quint8 exceptionCode(const QByteArray &pduData);

// Checks the data of a function-1 response against the requested quantity and
// replaces bits with exactly quantity values; on failure bits is left alone.
bool parseReadBitsResponse(const QByteArray &pduData, quint16 quantity, QList<bool> &bits);
// Checks the data of a function-3 response and replaces registers with its
// contents; on failure registers is left alone. The count is the caller's check.
bool parseReadRegistersResponse(const QByteArray &pduData, QList<quint16> &registers);
