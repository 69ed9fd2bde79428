// The serial link over real pseudo-terminals: the test plays the hub on the
// master side, byte by byte, where it needs control over how bytes arrive.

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

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

// The hub's end of a pseudo-terminal, optionally named by a symbolic link the
// way a stable device name would be.
class PtyHub
{
public:
    ~PtyHub() { close(); }

    bool open(const QString &linkPath = {})
    {
        int slave = -1;
        char name[256] = {};
        if (::openpty(&m_master, &slave, name, nullptr, nullptr) != 0)
            return false;
        ::close(slave); // the console opens the slave; the test must not compete for its bytes
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        m_slavePath = QString::fromLocal8Bit(name);
        m_linkPath = linkPath;
        if (!m_linkPath.isEmpty()) {
            QFile::remove(m_linkPath);
            if (!QFile::link(m_slavePath, m_linkPath))
                return false;
        }
        return true;
    }

    // The device goes away, as when a USB cable is pulled.
    void close()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
        if (!m_linkPath.isEmpty())
            QFile::remove(m_linkPath);
    }

    QString path() const { return m_linkPath.isEmpty() ? m_slavePath : m_linkPath; }
    QString slavePath() const { return m_slavePath; }

    void write(const QByteArray &bytes) { QCOMPARE(::write(m_master, bytes.constData(), bytes.size()), bytes.size()); }

    // Everything the console wrote within the time.
    QByteArray read(int waitMs)
    {
        QByteArray bytes;
        QDeadlineTimer deadline(waitMs);
        while (!deadline.hasExpired()) {
            pollfd pfd{m_master, POLLIN, 0};
            if (::poll(&pfd, 1, int(qMin<qint64>(50, deadline.remainingTime()))) > 0 && (pfd.revents & POLLIN)) {
                char buffer[512];
                const ssize_t n = ::read(m_master, buffer, sizeof buffer);
                if (n > 0)
                    bytes.append(buffer, n);
            }
            QCoreApplication::processEvents();
        }
        return bytes;
    }

private:
    int m_master = -1;
    QString m_slavePath;
    QString m_linkPath;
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

// Keeps the worker thread busy, as a serial call stuck in the kernel would:
// the handle names the port's QSerialPort, which lives on that thread.
class WorkerBlocker
{
public:
    explicit WorkerBlocker(quintptr conn)
        : m_gate(std::make_shared<QSemaphore>())
    {
        auto gate = m_gate;
        QMetaObject::invokeMethod(
            reinterpret_cast<QSerialPort *>(conn), [gate] { gate->tryAcquire(1, 20000); }, Qt::QueuedConnection);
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

    void frameSplitAcrossReadsArrivesOnce();
    void resetDropsHalfReceivedFrame();
    void framesTravelBothWays();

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
    PtyHub named, other;
    QVERIFY(named.open(m_dir.filePath("named")));
    QVERIFY(other.open(m_dir.filePath("other")));

    SerialDeviceTransport transport;
    QSignalSpy opened(&transport, &SerialDeviceTransport::connectionOpened);
    QSignalSpy failed(&transport, &SerialDeviceTransport::portOpenFailed);
    transport.start();
    transport.setPortOverride(named.path());

    QVERIFY(opened.wait(5000));
    QTest::qWait(1200); // two more scans
    QCOMPARE(opened.count(), 1);
    QCOMPARE(opened.at(0).at(1).toString(), named.path());
    QCOMPARE(failed.count(), 0);

    // The port really is the named one: bytes sent reach its hub only.
    const quintptr conn = opened.at(0).at(0).value<quintptr>();
    transport.send(conn, QByteArray::fromHex("0103000000" "1D85C3"));
    QCOMPARE(named.read(1000), QByteArray::fromHex("01030000001D85C3"));
    QCOMPARE(other.read(200), QByteArray());

    // A new override closes the old port and opens the new one.
    QSignalSpy closed(&transport, &SerialDeviceTransport::connectionClosed);
    transport.setPortOverride(other.path());
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 2, 5000);
    QCOMPARE(closed.count(), 1);
    QCOMPARE(closed.at(0).at(0).value<quintptr>(), conn);
    QCOMPARE(opened.at(1).at(1).toString(), other.path());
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
    PtyHub hub;
    QVERIFY(hub.open(m_dir.filePath("aliased")));

    SerialDeviceTransport transport;
    QSignalSpy opened(&transport, &SerialDeviceTransport::connectionOpened);
    QSignalSpy closed(&transport, &SerialDeviceTransport::connectionClosed);
    QSignalSpy failed(&transport, &SerialDeviceTransport::portOpenFailed);
    transport.start();
    transport.setPortOverride(hub.path());
    QVERIFY(opened.wait(5000));

    transport.setPortOverride(hub.slavePath());
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 2, 5000);
    QCOMPARE(closed.count(), 1);
    QCOMPARE(opened.at(1).at(1).toString(), hub.slavePath());
    // Let go first, opened second: the port's own lock never gets in the way.
    QCOMPARE(failed.count(), 0);
}

void TestSerialLink::frameSplitAcrossReadsArrivesOnce()
{
    PtyHub hub;
    QVERIFY(hub.open(m_dir.filePath("split")));
    SerialDeviceTransport transport;
    QSignalSpy opened(&transport, &SerialDeviceTransport::connectionOpened);
    QSignalSpy frames(&transport, &SerialDeviceTransport::frameReceived);
    transport.start();
    transport.setPortOverride(hub.path());
    QVERIFY(opened.wait(5000));
    const quintptr conn = opened.at(0).at(0).value<quintptr>();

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
    QVERIFY(hub.open(m_dir.filePath("reset")));
    SerialDeviceTransport transport;
    QSignalSpy opened(&transport, &SerialDeviceTransport::connectionOpened);
    QSignalSpy frames(&transport, &SerialDeviceTransport::frameReceived);
    transport.start();
    transport.setPortOverride(hub.path());
    QVERIFY(opened.wait(5000));
    const quintptr conn = opened.at(0).at(0).value<quintptr>();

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

void TestSerialLink::framesTravelBothWays()
{
    // Also: the link stays up on a pseudo-terminal, where DTR and RTS calls fail.
    PtyHub hub;
    QVERIFY(hub.open(m_dir.filePath("ways")));
    SerialDeviceTransport transport;
    QSignalSpy opened(&transport, &SerialDeviceTransport::connectionOpened);
    QSignalSpy closed(&transport, &SerialDeviceTransport::connectionClosed);
    QSignalSpy frames(&transport, &SerialDeviceTransport::frameReceived);
    transport.start();
    transport.setPortOverride(hub.path());
    QVERIFY(opened.wait(5000));
    const quintptr conn = opened.at(0).at(0).value<quintptr>();
    auto *port = reinterpret_cast<QSerialPort *>(conn);
    QMetaObject::invokeMethod(
        port,
        [port] {
            port->setDataTerminalReady(true);
            port->setRequestToSend(true);
        },
        Qt::QueuedConnection);

    for (int i = 0; i < 5; ++i) {
        const QByteArray request = buildRtuFrame(1, 3, buildReadRequest(quint16(i), 1));
        transport.send(conn, request);
        QCOMPARE(hub.read(300), request);
        const QByteArray reply = withCrc(QByteArray::fromHex("01030200") + char(i));
        hub.write(reply);
        QTRY_COMPARE_WITH_TIMEOUT(frames.count(), i + 1, 2000);
        QCOMPARE(frames.last().at(1).toByteArray(), reply);
    }
    QCOMPARE(closed.count(), 0);
    // A zero handle and a handle of no port are ignored.
    transport.send(0, QByteArray("x"));
    transport.send(conn + 1, QByteArray("x"));
    QCOMPARE(hub.read(300), QByteArray());
}

void TestSerialLink::vanishedPortClosesAtOnceAndReturns()
{
    const QString link = m_dir.filePath("unplug");
    PtyHub hub;
    QVERIFY(hub.open(link));
    SerialDeviceTransport transport;
    QSignalSpy opened(&transport, &SerialDeviceTransport::connectionOpened);
    QSignalSpy closed(&transport, &SerialDeviceTransport::connectionClosed);
    QSignalSpy failed(&transport, &SerialDeviceTransport::portOpenFailed);
    transport.start();
    transport.setPortOverride(link);
    QVERIFY(opened.wait(5000));
    const quintptr first = opened.at(0).at(0).value<quintptr>();

    // Regression: Linux keeps a port whose far end is gone open and reports a
    // read error on every attempt; ignoring that kept the port open forever
    // (an override is never closed by a scan) and spun the worker at a full core.
    hub.close();
    QVERIFY(closed.wait(1000));
    QCOMPARE(closed.at(0).at(0).value<quintptr>(), first);

    const double cpuBefore = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(2000);
    const double cpuShare = (processCpuSeconds() - cpuBefore) / (wall.elapsed() / 1000.0);
    QVERIFY2(cpuShare < 0.3, qPrintable(QStringLiteral("CPU share while unplugged: %1").arg(cpuShare)));
    QCOMPARE(closed.count(), 1);
    QCOMPARE(failed.count(), 1); // the scans find it missing, reported once

    // Plugged in again: the next scan opens it as a new port.
    QVERIFY(hub.open(link));
    QVERIFY(opened.wait(5000));
    QCOMPARE(opened.count(), 2);
    const quintptr second = opened.at(1).at(0).value<quintptr>();
    const QByteArray request = buildRtuFrame(1, 3, buildReadRequest(0, 29));
    transport.send(second, request);
    QCOMPARE(hub.read(1000), request);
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
    PtyHub hub;
    QVERIFY(hub.open(m_dir.filePath("stall")));
    SerialDeviceTransport transport;
    QSignalSpy opened(&transport, &SerialDeviceTransport::connectionOpened);
    QSignalSpy stalled(&transport, &SerialDeviceTransport::stalledChanged);
    transport.start();
    transport.setPortOverride(hub.path());
    QVERIFY(opened.wait(5000));
    const quintptr conn = opened.at(0).at(0).value<quintptr>();

    WorkerBlocker blocker(conn);
    QTest::ignoreMessage(QtWarningMsg, "[串口] 串口子系统无响应（心跳超时），恢复后会自动重连");
    QVERIFY(stalled.wait(8000));
    QCOMPARE(stalled.count(), 1);
    QCOMPARE(stalled.at(0).at(0).toBool(), true);

    // Lost while stalled, not delivered when the worker comes back.
    transport.send(conn, QByteArray::fromHex("0105000200002DFA"));
    blocker.release();
    QVERIFY(stalled.wait(5000));
    QCOMPARE(stalled.at(1).at(0).toBool(), false);
    QCOMPARE(hub.read(500), QByteArray());

    const QByteArray request = buildRtuFrame(1, 3, buildReadRequest(0, 1));
    transport.send(conn, request);
    QCOMPARE(hub.read(1000), request);
}

void TestSerialLink::stuckWorkerIsLeftBehindAtDestruction()
{
    PtyHub hub;
    QVERIFY(hub.open(m_dir.filePath("stuck")));
    auto *transport = new SerialDeviceTransport;
    QSignalSpy opened(transport, &SerialDeviceTransport::connectionOpened);
    transport->start();
    transport->setPortOverride(hub.path());
    QVERIFY(opened.wait(5000));

    // Regression: deleting a QThread that is still running aborts the process.
    WorkerBlocker blocker(opened.at(0).at(0).value<quintptr>());
    QTest::qWait(100);
    QTest::ignoreMessage(QtWarningMsg,
                         "[串口] 工作线程未能在 300ms 内退出（IO 可能被内核卡住），已清掉串口锁文件；"
                         "本进程可能残留，恢复后下一个实例可直接打开");
    delete transport;
    // The left-behind thread finishes once its stuck call returns.
    blocker.release();
    QTest::qWait(300);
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
