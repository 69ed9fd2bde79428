#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A scripted misbehaviour of the emulated hub on its Modbus links (serial and
// TCP). A fault hits the requests whose function code and start address it
// matches, `times` times (or always); several faults may hit the same request.
struct HubFault
{
    enum class Action {
        NoAnswer,   // the request is logged, never carried out and never answered
        Late,       // carried out at once, the reply goes out delayMs later
        Exception,  // an exception reply with exceptionCode; the request is not carried out
        StrayBytes, // strayBytes are sent right before the reply
        CorruptCrc, // the reply's CRC is wrong (RTU framing; MBAP replies carry no CRC)
        ReplyLost,  // carried out at once, the reply never goes out
    };

    Action action = Action::NoAnswer;
    int functionCode = 0;     // 0: every function
    int firstAddress = 0;     // start address range matched, inclusive
    int lastAddress = 0xFFFF;
    int times = -1;           // requests it still hits; -1: no limit
    int every = 1;            // hits only every n-th matching request
    int seen = 0;             // matching requests so far (every)
    int delayMs = 0;          // Late
    quint8 exceptionCode = 4; // Exception
    QByteArray strayBytes = QByteArray::fromHex("00ff"); // StrayBytes

    static HubFault noAnswer(int functionCode = 0);
    static HubFault late(int delayMs, int functionCode = 0);
    // Late until the test lets the reply go (HubEmulator::releaseLateReplies),
    // and never on real time.
    static HubFault held(int functionCode = 0);
    static HubFault exception(quint8 code, int functionCode = 0);
    static HubFault stray(const QByteArray &bytes, int functionCode = 0);
    static HubFault corruptCrc(int functionCode = 0);
    static HubFault replyLost(int functionCode = 0);

    // Narrows the fault to one start address or a range of them.
    HubFault &at(int first, int last = -1);
    // Limits the fault to the next n matching requests.
    HubFault &limit(int n);
    // Hits every n-th matching request only (the n-th, the 2n-th, ...); the
    // others pass as if it were not there. `times` counts the hits.
    HubFault &everyNth(int n);

    bool matches(quint8 function, quint16 address) const;

    // The text form used by hubemu's --fault option:
    //   ACTION[=ARG][,fc=N][,addr=A[-B]][,times=N][,every=N]
    // ACTION: no-answer | late=MS | exception=CODE | stray=HEX | corrupt-crc | reply-lost.
    // Numbers are decimal or 0x-prefixed hexadecimal.
    static std::optional<HubFault> parse(const QString &text, QString *error = nullptr);
};
