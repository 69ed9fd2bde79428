// The MBAP splitter on arbitrary bytes: every frame it returns passes the MBAP
// header checks, the buffer never holds more than the head of one largest
// frame, and how the stream is cut into reads does not change the frames.

#include "FuzzChunks.h"
#include "MbapStreamSplitter.h"
#include "ModbusFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MbapStreamSplitter chunked;
    const QList<QByteArray> frames = feedInChunks(chunked, data, size, [](const MbapStreamSplitter &s) {
        require(s.bufferedSize() < ModbusMaxFrameBytes + 6);
    });

    MbapStreamSplitter whole;
    require(whole.feed(streamOf(data, size)) == frames);
    require(whole.bufferedSize() == chunked.bufferedSize());

    for (const QByteArray &frame : frames) {
        MbapHeader header;
        ModbusPdu pdu;
        require(parseMbapFrame(frame, header, pdu) && pdu.valid);
        require(frame.size() == header.length + 6);
    }
    return 0;
}
