// The serial link over real pseudo-terminals, against the hub emulator; where
// a test needs control over how the bytes of a reply arrive, it plays the hub
// itself on the master side of a pseudo-terminal, byte by byte.

#include "HubEmulator.h"
#include "ModbusFrame.h"
#include "SerialDeviceTransport.h"
#include "SerialLockFile.h"
#include "SerialPortWorker.h"

#include <QFile>
#include <QSemaphore>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <pty.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

// The hub's end of a pseudo-terminal, for byte-level control over how a reply
// reaches the console.
class PtyHub
{
public:
    ~PtyHub()
    {
        if (m_master >= 0)
            ::close(m_master);
    }

    bool open()
    {
        int slave = -1;
        char name[256] = {};
        if (::openpty(&m_master, &slave, name, nullptr, nullptr) != 0)
            return false;
        ::close(slave); // the console opens the slave; the test must not compete for its bytes
        m_slavePath = QString::fromLocal8Bit(name);
        return true;
    }

    QString path() const { return m_slavePath; }
    void write(const QByteArray &bytes) { QCOMPARE(::write(m_master, bytes.constData(), bytes.size()), bytes.size()); }

private:
    int m_master = -1;
    QString m_slavePath;
};

double processCpuSeconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

QByteArray withCrc(const QByteArray &body)
{
    const quint16 crc = crc16Modbus(body);
    return body + char(crc & 0xFF) + char(crc >> 8);
}

// Keeps the worker thread busy, as a serial call stuck in the kernel would.
class WorkerBlocker
{
public:
    explicit WorkerBlocker(SerialDeviceTransport &transport)
        : m_gate(std::make_shared<QSemaphore>())
    {
        auto gate = m_gate;
        auto *onWorker = new QObject;
        onWorker->moveToThread(transport.workerThread());
        QMetaObject::invokeMethod(
            onWorker,
            [gate, onWorker] {
                gate->tryAcquire(1, 20000);
                onWorker->deleteLater();
            },
            Qt::QueuedConnection);
    }
    ~WorkerBlocker() { release(); }
    void release()
    {
        if (!m_released)
            m_gate->release();
        m_released = true;
    }

private:
    std::shared_ptr<QSemaphore> m_gate;
    bool m_released = false;
};

// A request of the console as the Modbus master frames it.
QByteArray readRequest(quint16 start, quint16 count)
{
    return buildRtuFrame(1, 3, buildReadRequest(start, count));
}

// Opens the port through the override and returns its handle.
quintptr openThroughOverride(SerialDeviceTransport &transport, const QString &path)
{
    QSignalSpy opened(&transport, &SerialDeviceTransport::connectionOpened);
    transport.start();
    transport.setPortOverride(path);
    if (!opened.wait(5000))
        return 0;
    return opened.at(0).at(0).value<quintptr>();
}

// An emulated hub on a pseudo-terminal, opened by a started transport through
// the override.
struct EmulatedPort
{
    HubEmulator hub;
    SerialDeviceTransport transport;
    quintptr conn = 0;

    bool open(const QString &linkPath)
    {
        if (!hub.openSerial(linkPath))
            return false;
        conn = openThroughOverride(transport, hub.serialLinkPath());
        return conn != 0;
    }
};

} // namespace

class TestSerialLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void candidates_data();
    void candidates();

    void overrideOpensExactlyTheNamedPort();
    void overrideNamingNoPortReportsOnce();
    void changedOpenErrorIsReportedAgain();
    void overrideComparedAsText();

    void repliesArriveAsWholeFrames();
    void frameSplitAcrossReadsArrivesOnce();
    void resetDropsHalfReceivedFrame();
    void unsupportedDtrRtsIsNoLinkError();

    void vanishedPortClosesAtOnceAndReturns();

    void stallWithoutStart();
    void stalledWorkerIsReportedAndSendsDropped();
    void stuckWorkerIsLeftBehindAtDestruction();

    void staleLockFiles();

private:
    QTemporaryDir m_dir;
};

void TestSerialLink::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestSerialLink::candidates_data()
{
    QTest::addColumn<bool>("hasIds");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("candidate");

    QTest::newRow("ids, any description") << true << "Communications Port" << true;
    QTest::newRow("ids, no description") << true << "" << true;
    QTest::newRow("USB Serial Device") << false << "USB Serial Device" << true;
    QTest::newRow("usb and serial in any case") << false << "uSb-SeRiAl CH340" << true;
    QTest::newRow("CDC") << false << "Hub CDC Interface" << true;
    QTest::newRow("ACM") << false << "ttyACM" << true;
    QTest::newRow("Communications Port") << false << "Communications Port" << false;
    QTest::newRow("usb only") << false << "USB Modem" << false;
    QTest::newRow("serial only") << false << "Serial Port" << false;
    QTest::newRow("empty") << false << "" << false;
}

void TestSerialLink::candidates()
{
    QFETCH(bool, hasIds);
    QFETCH(QString, description);
    QFETCH(bool, candidate);
    QCOMPARE(SerialPortWorker::isCandidate(hasIds, description), candidate);
}

void TestSerialLink::overrideOpensExactlyTheNamedPort()
{
    HubEmulator named, other;
    QVERIFY(named.openSerial(m_dir.filePath("named")));
    QVERIFY(other.openSerial(m_dir.filePath("other")));

    SerialDeviceTransport transport;
    QSignalSpy opened(&transport, &SerialDeviceTransport::connectionOpened);
    QSignalSpy failed(&transport, &SerialDeviceTransport::portOpenFailed);
    QSignalSpy frames(&transport, &SerialDeviceTransport::frameReceived);
    transport.start();
    transport.setPortOverride(named.serialLinkPath());

    QVERIFY(opened.wait(5000));
    QTest::qWait(1200); // two more scans
    QCOMPARE(opened.count(), 1);
    QCOMPARE(opened.at(0).at(1).toString(), named.serialLinkPath());
    QCOMPARE(failed.count(), 0);
    QVERIFY(named.isSerialOpenByConsole());
    QVERIFY(!other.isSerialOpenByConsole());

    // The port really is the named one: its hub alone hears the request.
    const quintptr conn = opened.at(0).at(0).value<quintptr>();
    transport.send(conn, readRequest(0, 29));
    QVERIFY(named.waitForRequests(1));
    QTRY_COMPARE_WITH_TIMEOUT(frames.count(), 1, 3000);
    QCOMPARE(frames.at(0).at(1).toByteArray().toHex(), named.requests().first().reply.toHex());
    QCOMPARE(other.requestCount(), 0);

    // A new override closes the old port and opens the new one.
    QSignalSpy closed(&transport, &SerialDeviceTransport::connectionClosed);
    transport.setPortOverride(other.serialLinkPath());
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 2, 5000);
    QCOMPARE(closed.count(), 1);
    QCOMPARE(closed.at(0).at(0).value<quintptr>(), conn);
    QCOMPARE(opened.at(1).at(1).toString(), other.serialLinkPath());
    QVERIFY(named.waitUntil([&] { return !named.isSerialOpenByConsole(); }));
}

void TestSerialLink::overrideNamingNoPortReportsOnce()
{
    SerialDeviceTransport transport;
    QSignalSpy opened(&transport, &SerialDeviceTransport::connectionOpened);
    QSignalSpy failed(&transport, &SerialDeviceTransport::portOpenFailed);
    const QString missing = m_dir.filePath("missing");
    transport.start();
    transport.setPortOverride(missing);

    QVERIFY(failed.wait(5000));
    QTest::qWait(1600); // three more scans, all failing the same way
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), missing);
    QVERIFY(!failed.at(0).at(1).toString().isEmpty());
    QCOMPARE(opened.count(), 0);
}

void TestSerialLink::changedOpenErrorIsReportedAgain()
{
    // The worker on the test's own thread: its scan timer runs here.
    SerialPortWorker worker;
    QSignalSpy failed(&worker, &SerialPortWorker::portOpenFailed);
    const QString path = m_dir.filePath("changing");
    worker.start();
    worker.setPortOverride(path);
    QCOMPARE(failed.count(), 1);

    QTest::qWait(1200);
    QCOMPARE(failed.count(), 1);

    // Something that is not a terminal appears under the name: another error.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 2, 3000);
    QVERIFY(failed.at(1).at(1).toString() != failed.at(0).at(1).toString());
    QTest::qWait(1200);
    QCOMPARE(failed.count(), 2);
    QFile::remove(path);
}

void TestSerialLink::overrideComparedAsText()
{
    // The same port named two ways is two ids: switching the override from the
    // link to the device it names reopens the port under the new text.
    HubEmulator hub;
    QVERIFY(hub.openSerial(m_dir.filePath("aliased")));

    SerialDeviceTransport transport;
    QSignalSpy opened(&transport, &SerialDeviceTransport::connectionOpened);
    QSignalSpy closed(&transport, &SerialDeviceTransport::connectionClosed);
    QSignalSpy failed(&transport, &SerialDeviceTransport::portOpenFailed);
    transport.start();
    transport.setPortOverride(hub.serialLinkPath());
    QVERIFY(opened.wait(5000));

    transport.setPortOverride(hub.serialPath());
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 2, 5000);
    QCOMPARE(closed.count(), 1);
    QCOMPARE(opened.at(1).at(1).toString(), hub.serialPath());
    // Let go first, opened second: the port's own lock never gets in the way.
    QCOMPARE(failed.count(), 0);
}

void TestSerialLink::repliesArriveAsWholeFrames()
{
    EmulatedPort port;
    QVERIFY(port.open(m_dir.filePath("whole")));
    // Noise ahead of every register read reply: the link finds the frame behind it.
    port.hub.addFault(HubFault::stray(QByteArray::fromHex("00ff55"), 3));
    QSignalSpy frames(&port.transport, &SerialDeviceTransport::frameReceived);

    const QList<QByteArray> requests{
        readRequest(0, 29),                                       // identity
        buildRtuFrame(1, 5, buildWriteSingleCoil(1, true)),       // switch
        readRequest(0x1000, 30),                                  // measurements
        buildRtuFrame(1, 1, buildReadRequest(0x0100, 19)),        // settings
        readRequest(0x0110, 48),                                  // names
    };
    for (int i = 0; i < requests.size(); ++i) {
        port.transport.send(port.conn, requests[i]);
        QTRY_COMPARE_WITH_TIMEOUT(frames.count(), i + 1, 3000);
        QByteArray expected = port.hub.requests().at(i).reply;
        if (requests[i].at(1) == 3)
            expected.remove(0, 3); // the stray bytes
        QCOMPARE(frames.at(i).at(0).value<quintptr>(), port.conn);
        QCOMPARE(frames.at(i).at(1).toByteArray().toHex(), expected.toHex());
    }
    QTest::qWait(200);
    QCOMPARE(frames.count(), requests.size());
}

void TestSerialLink::frameSplitAcrossReadsArrivesOnce()
{
    PtyHub hub;
    QVERIFY(hub.open());
    SerialDeviceTransport transport;
    QSignalSpy frames(&transport, &SerialDeviceTransport::frameReceived);
    const quintptr conn = openThroughOverride(transport, hub.path());
    QVERIFY(conn);

    const QByteArray reply = withCrc(QByteArray::fromHex("010304002A0007"));
    for (char byte : reply) {
        hub.write(QByteArray(1, byte));
        QTest::qWait(20); // each byte its own read
    }
    QTRY_COMPARE_WITH_TIMEOUT(frames.count(), 1, 2000);
    QTest::qWait(200);
    QCOMPARE(frames.count(), 1);
    QCOMPARE(frames.at(0).at(0).value<quintptr>(), conn);
    QCOMPARE(frames.at(0).at(1).toByteArray(), reply);

    // Two replies in one write are two frames, in order.
    const QByteArray second = withCrc(QByteArray::fromHex("010500020000"));
    hub.write(reply + second);
    QTRY_COMPARE_WITH_TIMEOUT(frames.count(), 3, 2000);
    QCOMPARE(frames.at(1).at(1).toByteArray(), reply);
    QCOMPARE(frames.at(2).at(1).toByteArray(), second);
}

void TestSerialLink::resetDropsHalfReceivedFrame()
{
    PtyHub hub;
    QVERIFY(hub.open());
    SerialDeviceTransport transport;
    QSignalSpy frames(&transport, &SerialDeviceTransport::frameReceived);
    const quintptr conn = openThroughOverride(transport, hub.path());
    QVERIFY(conn);

    // The first half of a late reply, then the master gives up on it; the rest
    // of that reply never comes. Left in the buffer, the half would make the
    // next reply unframeable.
    const QByteArray late = withCrc(QByteArray::fromHex("010304002A0007"));
    hub.write(late.left(4));
    QTest::qWait(200);
    transport.resetConnection(conn);
    QTest::qWait(200);
    const QByteArray next = withCrc(QByteArray::fromHex("01050002FF00"));
    hub.write(next);
    QTRY_COMPARE_WITH_TIMEOUT(frames.count(), 1, 2000);
    QTest::qWait(200);
    QCOMPARE(frames.count(), 1);
    QCOMPARE(frames.at(0).at(1).toByteArray(), next);
}

void TestSerialLink::unsupportedDtrRtsIsNoLinkError()
{
    // A pseudo-terminal refuses DTR and RTS (UnsupportedOperationError): the
    // port stays open and keeps working. The worker runs on this thread here,
    // so that the test can reach its port.
    HubEmulator hub;
    QVERIFY(hub.openSerial(m_dir.filePath("dtr")));
    SerialPortWorker worker;
    QSignalSpy opened(&worker, &SerialPortWorker::connectionOpened);
    QSignalSpy closed(&worker, &SerialPortWorker::connectionClosed);
    QSignalSpy frames(&worker, &SerialPortWorker::frameReceived);
    worker.setPortOverride(hub.serialLinkPath());
    QCOMPARE(opened.count(), 1);
    const quintptr conn = opened.at(0).at(0).value<quintptr>();

    auto *port = worker.findChild<QSerialPort *>();
    QVERIFY(port);
    port->setDataTerminalReady(true);
    port->setRequestToSend(true);
    QCOMPARE(port->error(), QSerialPort::UnsupportedOperationError);

    worker.send(conn, readRequest(0, 29));
    QTRY_COMPARE_WITH_TIMEOUT(frames.count(), 1, 3000);
    QCOMPARE(closed.count(), 0);
}

void TestSerialLink::vanishedPortClosesAtOnceAndReturns()
{
    EmulatedPort port;
    QVERIFY(port.open(m_dir.filePath("unplug")));
    QSignalSpy opened(&port.transport, &SerialDeviceTransport::connectionOpened);
    QSignalSpy closed(&port.transport, &SerialDeviceTransport::connectionClosed);
    QSignalSpy failed(&port.transport, &SerialDeviceTransport::portOpenFailed);

    // Regression: Linux keeps a port whose far end is gone open and reports a
    // read error on every attempt; ignoring that kept the port open for good
    // (a scan never closes the override) and spun the worker at a full core.
    port.hub.dropLink(HubLink::Serial, 3000);
    QVERIFY(closed.wait(1000));
    QCOMPARE(closed.at(0).at(0).value<quintptr>(), port.conn);

    const double cpuBefore = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(2000);
    const double cpuShare = (processCpuSeconds() - cpuBefore) / (wall.elapsed() / 1000.0);
    QVERIFY2(cpuShare < 0.3, qPrintable(QStringLiteral("CPU share while unplugged: %1").arg(cpuShare)));
    QCOMPARE(closed.count(), 1);
    QCOMPARE(failed.count(), 1); // the scans find it missing, reported once
    QCOMPARE(opened.count(), 0);

    // Back behind the same name: the next scan opens it as a new port.
    QVERIFY(opened.wait(5000));
    QCOMPARE(opened.at(0).at(1).toString(), port.hub.serialLinkPath());
    const quintptr second = opened.at(0).at(0).value<quintptr>();
    QSignalSpy frames(&port.transport, &SerialDeviceTransport::frameReceived);
    port.transport.send(second, readRequest(0, 29));
    QVERIFY(frames.wait(3000));
    QCOMPARE(frames.at(0).at(0).value<quintptr>(), second);
}

void TestSerialLink::stallWithoutStart()
{
    // Not started, the worker sends no heartbeat.
    SerialDeviceTransport transport;
    QSignalSpy stalled(&transport, &SerialDeviceTransport::stalledChanged);
    QTest::ignoreMessage(QtWarningMsg, "[串口] 串口子系统无响应（心跳超时），恢复后会自动重连");
    QVERIFY(stalled.wait(6000));
    QCOMPARE(stalled.at(0).at(0).toBool(), true);

    transport.start();
    QVERIFY(stalled.wait(3000));
    QCOMPARE(stalled.at(1).at(0).toBool(), false);
}

void TestSerialLink::stalledWorkerIsReportedAndSendsDropped()
{
    EmulatedPort port;
    QVERIFY(port.open(m_dir.filePath("stall")));
    QSignalSpy stalled(&port.transport, &SerialDeviceTransport::stalledChanged);
    QSignalSpy frames(&port.transport, &SerialDeviceTransport::frameReceived);

    WorkerBlocker blocker(port.transport);
    QTest::ignoreMessage(QtWarningMsg, "[串口] 串口子系统无响应（心跳超时），恢复后会自动重连");
    QVERIFY(stalled.wait(8000));
    QCOMPARE(stalled.count(), 1);
    QCOMPARE(stalled.at(0).at(0).toBool(), true);

    // Lost while stalled, not delivered when the worker comes back.
    port.transport.send(port.conn, buildRtuFrame(1, 5, buildWriteSingleCoil(2, true)));
    blocker.release();
    QVERIFY(stalled.wait(5000));
    QCOMPARE(stalled.at(1).at(0).toBool(), false);
    QTest::qWait(500);
    QCOMPARE(port.hub.requestCount(), 0);

    port.transport.send(port.conn, readRequest(0, 29));
    QVERIFY(port.hub.waitForRequests(1));
    QVERIFY(port.hub.requests().first().is(3, 0));
    QTRY_COMPARE_WITH_TIMEOUT(frames.count(), 1, 3000);
}

void TestSerialLink::stuckWorkerIsLeftBehindAtDestruction()
{
    HubEmulator hub;
    QVERIFY(hub.openSerial(m_dir.filePath("stuck")));
    auto *transport = new SerialDeviceTransport;
    const quintptr conn = openThroughOverride(*transport, hub.serialLinkPath());
    QVERIFY(conn);

    // Regression: deleting a QThread that is still running aborts the process.
    WorkerBlocker blocker(*transport);
    QTest::qWait(100);
    // Regression: the warning said the lock files were cleared while no lock
    // folder is set and nothing was cleared.
    QTest::ignoreMessage(QtWarningMsg,
                         "[串口] 工作线程未能在 300ms 内退出（IO 可能被内核卡住）；"
                         "本进程可能残留，直到卡住的调用返回");
    delete transport;
    // The left-behind thread ends once its stuck call returns, and its worker
    // closes the port on the way out.
    blocker.release();
    QVERIFY(hub.waitUntil([&] { return !hub.isSerialOpenByConsole(); }));
}

void TestSerialLink::staleLockFiles()
{
    QTemporaryDir locks;
    QVERIFY(locks.isValid());
    auto writeLock = [&](const QString &name, qint64 pid) {
        QFile file(locks.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::number(pid) + "\nhalvoHub\nhost\n");
    };

    // A process that has ended.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    QVERIFY(child > 0);
    ::waitpid(child, nullptr, 0);

    writeLock("LCK..ttyACM0", child);
    QVERIFY(releaseStaleLockFile("/dev/ttyACM0", {locks.path()}));
    QVERIFY(!QFile::exists(locks.filePath("LCK..ttyACM0")));

    // Our own lock, as a stuck worker of this process leaves it.
    writeLock("LCK..pts_7", QCoreApplication::applicationPid());
    QVERIFY(releaseStaleLockFile("/dev/pts/7", {locks.path()}));
    QVERIFY(!QFile::exists(locks.filePath("LCK..pts_7")));

    // A live process's lock stays, and so does one of another port.
    writeLock("LCK..ttyUSB1", ::getppid());
    QVERIFY(!releaseStaleLockFile("/dev/ttyUSB1", {locks.path()}));
    QVERIFY(QFile::exists(locks.filePath("LCK..ttyUSB1")));
    QVERIFY(!releaseStaleLockFile("/dev/ttyUSB2", {locks.path()}));
    QVERIFY(!releaseStaleLockFile("/dev/ttyUSB1", {}));
}

QTEST_GUILESS_MAIN(TestSerialLink)
#include "tst_seriallink.moc"
