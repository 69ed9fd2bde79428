// Our frames against an independent Modbus implementation: libmodbus as the
// client writes its requests into one end of a socket pair, where they must
// equal our builders' bytes, and it must accept the responses we frame; as the
// server it must understand our requests, and we must parse its replies.

#include "MbapStreamSplitter.h"
#include "ModbusFrame.h"
#include "RtuStreamSplitter.h"

#include <QtTest>

#include <modbus.h>

#include <functional>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Spaces only group the digits for the reader: hex("0004 000B") gives the four bytes 00 04 00 0B.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Generous: the machines that run the tests are shared and loaded.
constexpr int WaitMs = 5000;

// Returns what a single read delivers, at most 512 bytes. A timeout, an error and end of stream
// all come back as an empty array, so a caller that expects data has to loop against a deadline of
// its own.
QByteArray readSome(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return {};
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    return n > 0 ? QByteArray(buf, n) : QByteArray();
}

// Collects the bytes of one request, which a stream socket may deliver in pieces. The result is
// shorter than size when WaitMs runs out or the stream ends, so the caller has to compare it and
// not just use it.
QByteArray readExactly(int fd, qsizetype size)
{
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    while (out.size() < size && timer.elapsed() < WaitMs) {
        pollfd p{fd, POLLIN, 0};
        // Short waits bring the loop back to its elapsed-time check; nothing to read yet is no
        // reason to stop.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buf[512];
        // Asks for no more than is still missing, so out cannot grow past size.
        const ssize_t n = ::read(fd, buf, qMin<qsizetype>(sizeof buf, size - out.size()));
        if (n <= 0)
            break;
        out.append(buf, n);
    }
    return out;
}

// Makes one attempt without a retry; a short write counts as failure.
bool writeAll(int fd, const QByteArray &bytes)
{
    return ::write(fd, bytes.constData(), bytes.size()) == bytes.size();
}

enum class Framing { Rtu, Mbap };

// One libmodbus context on one end of a socket pair; the test holds the other end.
struct Peer
{
    // A failing step returns early and leaves ctx null, so a test has to check isValid() before it
    // uses the context.
    explicit Peer(Framing framing)
        : framing(framing)
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
            return;
        ours = fds[0];
        theirs = fds[1];
        // No connect: the context is handed its socket. The address and port
        // are never used.
        ctx = framing == Framing::Rtu ? modbus_new_rtu("/dev/null", 115200, 'N', 8, 1)
                                      : modbus_new_tcp("127.0.0.1", 1502);
        if (!ctx)
            return;
        // Must match the unit 1 in the frames the tests build: as an RTU server, libmodbus ignores
        // requests for another slave.
        modbus_set_slave(ctx, 1);
        modbus_set_socket(ctx, theirs);
        // The arguments are seconds and microseconds: 5000 / 1000 gives 5 s, the same limit the
        // test's own reads use.
        modbus_set_response_timeout(ctx, WaitMs / 1000, 0);
    }
    ~Peer()
    {
        // modbus_free releases the context but does not close the socket it was handed, so both
        // descriptors are closed here.
        if (ctx)
            modbus_free(ctx);
        if (ours >= 0)
            ::close(ours);
        if (theirs >= 0)
            ::close(theirs);
    }
    // Both descriptors are set together, so checking ours covers theirs as well.
    bool isValid() const { return ctx && ours >= 0; }

    Framing framing;
    modbus_t *ctx = nullptr;
    int ours = -1;
    int theirs = -1;
};

// A call of the libmodbus client API, the request data our builder makes for
// it, the response data we answer with, and what libmodbus must then return.
struct ClientCase
{
    const char *name;
    quint8 function;
    // Only the bytes after the function code. The test adds the unit, the function and the CRC or
    // MBAP header, so one case serves both framings.
    QByteArray requestData;
    // A single write is answered by an echo of the request, so those cases use one builder for
    // both. A multiple write is answered with start address and quantity only.
    QByteArray responseData;
    // Returns the libmodbus result, negative on failure. Reads fill the list; writes leave it
    // empty.
    std::function<int(modbus_t *, QList<quint16> &)> call;
    QList<quint16> expectedValues; // read results, as libmodbus returns them
};

// Built anew on each call. The data function and the test both call it and share only an index, so
// the order must be the same every time.
QList<ClientCase> clientCases()
{
    // In the first response 3A is the byte count, 58 for 29 registers: 56 zero bytes for the first
    // 28, then BEEF for the last, which shows that the whole reply was read.
    return {
        {"read 29 holding registers", 3, buildReadRequest(0, 29),
         hex("3A") + QByteArray(56, '\0') + hex("BEEF"),
         [](modbus_t *ctx, QList<quint16> &out) {
             uint16_t regs[29] = {};
             const int rc = modbus_read_registers(ctx, 0, 29, regs);
             out = QList<quint16>(regs, regs + 29);
             return rc;
         },
         QList<quint16>(28, 0) << 0xBEEF},
        {"read 10 coils", 1, buildReadRequest(0x20, 10), hex("02 81 02"),
         [](modbus_t *ctx, QList<quint16> &out) {
             // libmodbus unpacks to one byte per coil. In 81 02 the lowest bit comes first: 0x81
             // sets coils 0 and 7 of the answer, 0x02 sets coil 9.
             uint8_t bits[10] = {};
             const int rc = modbus_read_bits(ctx, 0x20, 10, bits);
             for (uint8_t b : bits)
                 out.append(b);
             return rc;
         },
         {1, 0, 0, 0, 0, 0, 0, 1, 0, 1}},
        {"coil 2 on", 5, buildWriteSingleCoil(2, true), buildWriteSingleCoil(2, true),
         [](modbus_t *ctx, QList<quint16> &) { return modbus_write_bit(ctx, 2, 1); }, {}},
        {"coil 7 off", 5, buildWriteSingleCoil(7, false), buildWriteSingleCoil(7, false),
         [](modbus_t *ctx, QList<quint16> &) { return modbus_write_bit(ctx, 7, 0); }, {}},
        {"register 0x0010 = 0x1234", 6, buildWriteSingleRegister(0x10, 0x1234),
         buildWriteSingleRegister(0x10, 0x1234),
         [](modbus_t *ctx, QList<quint16> &) { return modbus_write_register(ctx, 0x10, 0x1234); }, {}},
        {"11 coils", 15, buildWriteMultipleCoils(4, {true, false, true, true, false, false, false, true, true, false, true}),
         hex("0004 000B"),
         [](modbus_t *ctx, QList<quint16> &) {
             // Must repeat the list given to our builder above. Packed, the first eight coils are
             // 0x8D and the last three 0x05.
             const uint8_t bits[11] = {1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1};
             return modbus_write_bits(ctx, 4, 11, bits);
         },
         {}},
        {"122 registers", 16, buildWriteMultipleRegisters(0x300, QList<quint16>(122, 0xA55A)),
         hex("0300 007A"),
         [](modbus_t *ctx, QList<quint16> &) {
             // 122 registers are 0x7A, one below the protocol's limit of 123 for a single write.
             uint16_t regs[122];
             std::fill(std::begin(regs), std::end(regs), 0xA55A);
             return modbus_write_registers(ctx, 0x300, 122, regs);
         },
         {}},
    };
}

} // namespace

class TestModbusCrossCheck : public QObject
{
    Q_OBJECT

private slots:
    void requestsEqualLibmodbus_data();
    void requestsEqualLibmodbus();
    void libmodbusServesOurRequests_data();
    void libmodbusServesOurRequests();
};

void TestModbusCrossCheck::requestsEqualLibmodbus_data()
{
    QTest::addColumn<int>("framing");
    QTest::addColumn<int>("index");
    const QList<ClientCase> cases = clientCases();
    for (int i = 0; i < cases.size(); ++i) {
        QTest::addRow("RTU, %s", cases[i].name) << int(Framing::Rtu) << i;
        QTest::addRow("MBAP, %s", cases[i].name) << int(Framing::Mbap) << i;
    }
}

// The libmodbus call blocks until it has its response, so it runs in a thread of its own while
// this one plays the server. No QtTest check may stand between starting and joining the thread: a
// failing one returns from the function, and destroying a joinable std::thread terminates the
// program.
void TestModbusCrossCheck::requestsEqualLibmodbus()
{
    QFETCH(int, framing);
    QFETCH(int, index);
    const ClientCase c = clientCases().at(index);
    Peer peer{Framing(framing)};
    QVERIFY(peer.isValid());

    // Written by the client thread, so these three may be read only after the join.
    int rc = -2;
    int error = 0;
    QList<quint16> values;
    std::thread client([&] {
        rc = c.call(peer.ctx, values);
        // errno belongs to the thread that made the call and has to be copied there.
        error = errno;
    });

    QByteArray expected;
    QByteArray response;
    QByteArray request;
    if (peer.framing == Framing::Rtu) {
        expected = buildRtuFrame(1, c.function, c.requestData);
        request = readExactly(peer.ours, expected.size());
        response = buildRtuFrame(1, c.function, c.responseData);
    } else {
        // 8 is the 7-byte MBAP header plus the function code. The request has to be read first,
        // because the expected bytes depend on the id in it.
        request = readExactly(peer.ours, 8 + c.requestData.size());
        // libmodbus picks its own transaction id; ours must frame the same bytes around it.
        const quint16 tid = request.size() >= 2 ? quint16((quint8(request[0]) << 8) | quint8(request[1])) : 0;
        // A request too short to hold an id gives 0 here and then fails the comparison.
        expected = buildMbapFrame(tid, 1, c.function, c.requestData);
        response = buildMbapFrame(tid, 1, c.function, c.responseData);
    }
    // The response goes out only if the request matched.
    const bool sent = request == expected && writeAll(peer.ours, response);
    if (!sent)
        ::shutdown(peer.ours, SHUT_RDWR); // lets the client give up at once
    client.join();

    // Compared as hex text, so a failure prints readable bytes.
    QCOMPARE(request.toHex(' '), expected.toHex(' '));
    QVERIFY(sent);
    QVERIFY2(rc >= 0, modbus_strerror(error));
    QCOMPARE(values, c.expectedValues);
}

void TestModbusCrossCheck::libmodbusServesOurRequests_data()
{
    QTest::addColumn<int>("framing");
    QTest::addRow("RTU") << int(Framing::Rtu);
    QTest::addRow("MBAP") << int(Framing::Mbap);
}

// Needs no second thread: the socket buffers hold our request until libmodbus receives it, and its
// reply until we read it. The exchanges share one mapping and one stream, so later steps see what
// earlier ones wrote.
void TestModbusCrossCheck::libmodbusServesOurRequests()
{
    QFETCH(int, framing);
    Peer peer{Framing(framing)};
    QVERIFY(peer.isValid());

    // 64 coils and 64 holding registers; the zeros leave out discrete inputs and input registers.
    modbus_mapping_t *map = modbus_mapping_new(64, 0, 64, 0);
    QVERIFY(map);
    // A failing check returns early, and the guard frees the mapping then too.
    const auto freeMap = qScopeGuard([map] { modbus_mapping_free(map); });
    // Each register holds its own address plus 0x1100, so a read at a wrong offset shows in the
    // values.
    for (int i = 0; i < 64; ++i)
        map->tab_registers[i] = quint16(0x1100 + i);
    map->tab_bits[3] = 1;
    map->tab_bits[8] = 1;

    RtuStreamSplitter rtu;
    MbapStreamSplitter mbap;
    quint16 tid = 0;
    // Sends one request of ours, lets libmodbus answer it and returns the PDU of
    // the answer as our splitter and parser see it.
    auto exchange = [&](quint8 function, const QByteArray &data, ModbusPdu &pdu) -> bool {
        // A new id for each request lets the MBAP check below tell this answer from an earlier
        // one.
        ++tid;
        const QByteArray request = peer.framing == Framing::Rtu ? buildRtuFrame(1, function, data)
                                                                : buildMbapFrame(tid, 1, function, data);
        if (!writeAll(peer.ours, request))
            return false;
        uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        const int size = modbus_receive(peer.ctx, query);
        // A size of 0 means that libmodbus ignored the request. An exception answer is still a
        // reply that was sent, so it passes here and is left to the caller to check.
        if (size <= 0 || modbus_reply(peer.ctx, query, size, map) < 0)
            return false;
        QList<QByteArray> frames;
        QElapsedTimer timer;
        timer.start();
        // The reply may arrive in pieces, so bytes are fed until the splitter hands out a frame.
        while (frames.isEmpty() && timer.elapsed() < WaitMs) {
            const QByteArray bytes = readSome(peer.ours, 100);
            frames = peer.framing == Framing::Rtu ? rtu.feed(bytes) : mbap.feed(bytes);
        }
        // No frame by the deadline fails here, and so does more than one for a single request.
        if (frames.size() != 1)
            return false;
        if (peer.framing == Framing::Rtu) {
            quint8 unit = 0;
            return parseRtuFrame(frames[0], unit, pdu) && unit == 1;
        }
        MbapHeader header;
        return parseMbapFrame(frames[0], header, pdu) && header.transactionId == tid && header.unitId == 1;
    };

    ModbusPdu pdu;
    QList<quint16> registers;
    QVERIFY(exchange(3, buildReadRequest(2, 5), pdu));
    QCOMPARE(pdu.functionCode, quint8(3));
    QVERIFY(parseReadRegistersResponse(pdu.data, registers));
    QCOMPARE(registers, (QList<quint16>{0x1102, 0x1103, 0x1104, 0x1105, 0x1106}));

    QList<bool> bits;
    QVERIFY(exchange(1, buildReadRequest(0, 10), pdu));
    QVERIFY(parseReadBitsResponse(pdu.data, 10, bits));
    // Coils 3 and 8 were set above, one in each byte of the packed answer.
    QCOMPARE(bits, (QList<bool>{false, false, false, true, false, false, false, false, true, false}));

    QVERIFY(exchange(15, buildWriteMultipleCoils(20, {true, false, true, true, false, false, false, false, true}), pdu));
    // The answer repeats start 20 (0x0014) and quantity 9.
    QCOMPARE(pdu.data, hex("0014 0009"));
    // Coil 28 is the ninth written, the first one in the second data byte.
    const QList<int> written{map->tab_bits[20], map->tab_bits[21], map->tab_bits[22], map->tab_bits[23],
                             map->tab_bits[24], map->tab_bits[28]};
    QCOMPARE(written, (QList<int>{1, 0, 1, 1, 0, 1}));

    QVERIFY(exchange(5, buildWriteSingleCoil(40, true), pdu));
    QCOMPARE(int(map->tab_bits[40]), 1);

    QVERIFY(exchange(16, buildWriteMultipleRegisters(10, {0xCAFE, 0x0001, 0xFFFF}), pdu));
    QCOMPARE(pdu.data, hex("000A 0003"));
    QCOMPARE((QList<quint16>{map->tab_registers[10], map->tab_registers[11], map->tab_registers[12]}),
             (QList<quint16>{0xCAFE, 0x0001, 0xFFFF}));

    // 63 is the last address in the table of 64.
    QVERIFY(exchange(6, buildWriteSingleRegister(63, 0x7E7E), pdu));
    QCOMPARE(map->tab_registers[63], quint16(0x7E7E));

    // Past the end of the register table: an "illegal data address" exception.
    QVERIFY(exchange(3, buildReadRequest(60, 10), pdu));
    // Registers 60 to 69 are asked for but the table ends at 63. An exception returns the function
    // code with its high bit set: 0x03 | 0x80 is 0x83.
    QCOMPARE(pdu.functionCode, quint8(0x83));
    QVERIFY(pdu.exception);
    QCOMPARE(exceptionCode(pdu.data), quint8(MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS));
}

// No application object is needed: the sockets are served with poll and read, not by an event
// loop.
QTEST_APPLESS_MAIN(TestModbusCrossCheck)
#include "tst_modbuscrosscheck.moc"
