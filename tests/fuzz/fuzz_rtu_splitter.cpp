// The RTU splitter on arbitrary line noise: every frame it returns has a right
// CRC and fits the 260-byte limit, the buffer never grows past that limit, and
// how the stream is cut into reads does not change which frames come out.

#include "FuzzChunks.h"
#include "ModbusFrame.h"
#include "RtuStreamSplitter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    RtuStreamSplitter chunked;
    const QList<QByteArray> frames = feedInChunks(chunked, data, size, [](const RtuStreamSplitter &s) {
        require(s.bufferedSize() <= ModbusMaxFrameBytes);
    });

    RtuStreamSplitter whole;
    require(whole.feed(streamOf(data, size)) == frames);
    require(whole.bufferedSize() == chunked.bufferedSize());

    for (const QByteArray &frame : frames) {
        quint8 unit = 0;
        ModbusPdu pdu;
        require(frame.size() <= ModbusMaxFrameBytes);
        require(parseRtuFrame(frame, unit, pdu) && pdu.valid);
        QList<quint16> registers;
        QList<bool> bits;
        parseReadRegistersResponse(pdu.data, registers);
        parseReadBitsResponse(pdu.data, quint16(pdu.data.size() * 8), bits);
        exceptionCode(pdu.data);
    }
    return 0;
}
