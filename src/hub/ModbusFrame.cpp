/*
 * Converts between Modbus values and the bytes on the wire. A request builder yields only the data
 * behind the function code, which buildRtuFrame or buildMbapFrame then wraps for its link. In the
 * other direction a frame parser checks the envelope and fills a ModbusPdu, whose data goes on to
 * exceptionCode or to one of the read-response parsers. Big-endian words pass through appendU16
 * and readU16; the RTU CRC is written and read by hand because its byte order is the reverse.
 */
#include "ModbusFrame.h"

#include <array>

namespace {

void appendU16(QByteArray &out, quint16 value)
{
    out.append(char(value >> 8));
    out.append(char(value & 0xFF));
}

quint16 readU16(const QByteArray &bytes, qsizetype at)
{
    // The quint8 casts stop sign extension where char is signed: 01 80 must give 0x0180, not
    // 0xFF80. The caller has to make sure that at + 1 is inside the array.
    return quint16((quint8(bytes[at]) << 8) | quint8(bytes[at + 1]));
}

QByteArray twoWords(quint16 first, quint16 second)
{
    QByteArray out;
    out.reserve(4);
    appendU16(out, first);
    appendU16(out, second);
    return out;
}

// Entry i is what eight shift steps make of byte i, so crc16Modbus needs one lookup per byte;
// table[1], for example, is 0xC0C1.
constexpr std::array<quint16, 256> makeCrc16Table()
{
    std::array<quint16, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        quint16 c = quint16(i);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? quint16((c >> 1) ^ 0xA001) : quint16(c >> 1);
        table[i] = c;
    }
    return table;
}

} // namespace

QByteArray buildReadRequest(quint16 startAddress, quint16 quantity)
{
    return twoWords(startAddress, quantity);
}

QByteArray buildWriteSingleCoil(quint16 address, bool on)
{
    return twoWords(address, on ? 0xFF00 : 0x0000);
}

QByteArray buildWriteSingleRegister(quint16 address, quint16 value)
{
    return twoWords(address, value);
}

QByteArray buildWriteMultipleCoils(quint16 startAddress, const QList<bool> &coils)
{
    // Rounds up to whole bytes: 8 coils take 1, 10 take 2.
    const qsizetype byteCount = (coils.size() + 7) / 8;
    QByteArray out;
    out.reserve(5 + byteCount);
    appendU16(out, startAddress);
    appendU16(out, quint16(coils.size()));
    out.append(char(byteCount));
    // Zero-filled, so the loop only sets the coils that are on and the spare bits of the last byte
    // stay 0.
    QByteArray packed(byteCount, '\0');
    // Lowest bit first: coil 9 lands in byte 1 under mask 0x02.
    for (qsizetype i = 0; i < coils.size(); ++i) {
        if (coils[i])
            packed[i / 8] = char(quint8(packed[i / 8]) | (1u << (i % 8)));
    }
    out.append(packed);
    return out;
}

QByteArray buildWriteMultipleRegisters(quint16 startAddress, const QList<quint16> &registers)
{
    // Compiled out where Qt's assertions are off, so the limit rests on the caller. At 123
    // registers the byte count is 246.
    Q_ASSERT(registers.size() <= ModbusMaxWriteRegisters);
    QByteArray out;
    out.reserve(5 + 2 * registers.size());
    appendU16(out, startAddress);
    appendU16(out, quint16(registers.size()));
    out.append(char(2 * registers.size()));
    for (quint16 value : registers)
        appendU16(out, value);
    return out;
}

quint16 crc16Modbus(const char *bytes, qsizetype length)
{
    // Built at compile time, so the serial worker and the GUI thread can share
    // it from their first call on without any initialisation race.
    static constexpr std::array<quint16, 256> table = makeCrc16Table();
    quint16 c = 0xFFFF;
    // The register's low byte, mixed with the next input byte, picks the entry; an empty input
    // returns 0xFFFF.
    for (qsizetype i = 0; i < length; ++i)
        c = quint16((c >> 8) ^ table[(c ^ quint8(bytes[i])) & 0xFF]);
    return c;
}

bool rtuCrcMatches(const char *frame, qsizetype length)
{
    const qsizetype body = length - 2;
    const quint16 received = quint16(quint8(frame[body]) | (quint8(frame[body + 1]) << 8));
    return crc16Modbus(frame, body) == received;
}

QByteArray buildRtuFrame(quint8 unit, quint8 functionCode, const QByteArray &data)
{
    QByteArray out;
    out.reserve(4 + data.size());
    out.append(char(unit));
    out.append(char(functionCode));
    out.append(data);
    // Taken before its own two bytes are appended, since it covers unit, function code and data
    // only.
    const quint16 crc = crc16Modbus(out);
    out.append(char(crc & 0xFF));
    out.append(char(crc >> 8));
    return out;
}

QByteArray buildMbapFrame(quint16 transactionId, quint8 unit, quint8 functionCode,
                          const QByteArray &data)
{
    QByteArray out;
    out.reserve(8 + data.size());
    appendU16(out, transactionId);
    appendU16(out, 0);
    // A read request has 4 data bytes, so this field is 6 and the whole frame 12 bytes.
    appendU16(out, quint16(data.size() + 2));
    out.append(char(unit));
    out.append(char(functionCode));
    out.append(data);
    return out;
}

bool parseRtuFrame(const QByteArray &frame, quint8 &unit, ModbusPdu &pdu)
{
    pdu = ModbusPdu();
    unit = 0;
    // Unit, function code and CRC alone make 4 bytes; the check also keeps the indexing in
    // rtuCrcMatches within the frame.
    if (frame.size() < 4)
        return false;
    unit = quint8(frame[0]);
    pdu.functionCode = quint8(frame[1]);
    pdu.data = frame.mid(2, frame.size() - 4);
    pdu.exception = (pdu.functionCode & ModbusFunction::ExceptionFlag) != 0;
    pdu.valid = rtuCrcMatches(frame.constData(), frame.size());
    return pdu.valid;
}

bool parseMbapFrame(const QByteArray &frame, MbapHeader &header, ModbusPdu &pdu)
{
    pdu = ModbusPdu();
    if (frame.size() < 8)
        return false;
    header.transactionId = readU16(frame, 0);
    header.protocolId = readU16(frame, 2);
    header.length = readU16(frame, 4);
    header.unitId = quint8(frame[6]);
    // The length field leaves out the 6 bytes up to its own end, so a length of 6 demands exactly
    // 12 bytes; a cut-off frame or trailing bytes fail.
    if (header.length < 2 || header.length > ModbusMaxFrameBytes
        || frame.size() != header.length + 6)
        return false;
    pdu.functionCode = quint8(frame[7]);
    pdu.data = frame.mid(8);
    pdu.exception = (pdu.functionCode & ModbusFunction::ExceptionFlag) != 0;
    pdu.valid = true;
    return true;
}

quint8 exceptionCode(const QByteArray &pduData)
{
    return pduData.isEmpty() ? 1 : quint8(pduData[0]);
}

bool parseReadBitsResponse(const QByteArray &pduData, quint16 quantity, QList<bool> &bits)
{
    if (pduData.isEmpty())
        return false;
    const int byteCount = quint8(pduData[0]);
    // For 10 bits the count must be 2 and the data 3 bytes long, which keeps every index in the
    // loop below valid.
    if (pduData.size() != byteCount + 1 || byteCount != (quantity + 7) / 8)
        return false;
    QList<bool> out;
    out.reserve(quantity);
    for (int i = 0; i < quantity; ++i)
        out.append((quint8(pduData[1 + i / 8]) >> (i % 8)) & 1);
    bits = std::move(out);
    return true;
}

bool parseReadRegistersResponse(const QByteArray &pduData, QList<quint16> &registers)
{
    if (pduData.isEmpty())
        return false;
    const int byteCount = quint8(pduData[0]);
    if (pduData.size() != byteCount + 1 || byteCount % 2 != 0)
        return false;
    QList<quint16> out;
    out.reserve(byteCount / 2);
    // Starts behind the count byte. With a count of 4, i takes 1 and 3, and the even count
    // guarantees each word its second byte.
    for (int i = 1; i < pduData.size(); i += 2)
        out.append(readU16(pduData, i));
    registers = std::move(out);
    return true;
}
