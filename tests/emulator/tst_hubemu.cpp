// hubemu, the command-line hub, run as a user would run it.
#include "ModbusTestMaster.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <modbus.h>

// HUBEMU_PATH comes from the build and must be a string literal. Each test starts a process of its
// own and uses a link in a temporary directory, so runs do not collide.
class TestHubEmu : public QObject
{
    Q_OBJECT

private slots:
    void servesAPtyHubFromItsOptions();
    void mbpollReadsTheIdentity();
    void badOptionsAreRefused_data();
    void badOptionsAreRefused();

private:
    bool start(QProcess &process, const QStringList &arguments, const QString &link);
};

// Starts hubemu and returns once its link exists, which is the sign that a master can open it.
// False if the process does not start, or the link does not appear, within 5 s each.
bool TestHubEmu::start(QProcess &process, const QStringList &arguments, const QString &link)
{
    process.setProgram(QStringLiteral(HUBEMU_PATH));
    process.setArguments(arguments);
    process.start();
    if (!process.waitForStarted(5000))
        return false;
    // A fresh QFileInfo for each poll avoids a cached answer.
    return QTest::qWaitFor([&] { return QFileInfo(link).isSymLink(); }, 5000);
}

void TestHubEmu::servesAPtyHubFromItsOptions()
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyCLI"));
    QProcess hubemu;
    // Channel numbers on the command line count from 1: channel 2 shows up below in registers 3
    // and 4 and as bit 1 of the power mask, 0x0002.
    QVERIFY(start(hubemu,
                  {QStringLiteral("--pty-link"), link, QStringLiteral("--channels"), QStringLiteral("2"),
                   QStringLiteral("--serial-number"), QStringLiteral("CLI-1"), QStringLiteral("--power"),
                   QStringLiteral("2"), QStringLiteral("--values"), QStringLiteral("2:5100:450"),
                   QStringLiteral("--fault"), QStringLiteral("exception=3,fc=5,times=1")},
                  link));

    ModbusTestMaster master;
    QVERIFY(master.openSerial(link));
    QList<quint16> regs;
    QVERIFY(master.readRegisters(0, 29, &regs));
    QCOMPARE(regs[0], quint16(0x4856));
    QCOMPARE(regs[2], quint16(2));
    // The first character of a text sits in the high byte of its first register.
    QCOMPARE(regs[3], quint16('C' << 8 | 'L'));
    QVERIFY(master.readRegisters(0x1000, 30, &regs));
    QCOMPARE(regs[3], quint16(5100));
    QCOMPARE(regs[4], quint16(450));
    QCOMPARE(regs[24], quint16(0x0002));

    // The fault applies to function 5 and is used up after one request: the first write gets
    // exception 3, which libmodbus reports as EMBXILVAL, and the same write then succeeds.
    QVERIFY(!master.writeCoil(0, true));
    QCOMPARE(master.lastError(), EMBXILVAL);
    QVERIFY(master.writeCoil(0, true));

    // Commands on standard input act on the running hub.
    hubemu.write("event 3 5\n");
    // Polling also runs the event loop, which QProcess needs to pass the written bytes on.
    // Register 27 counts events, 28 holds the event's flags and 29 its channel.
    QVERIFY(QTest::qWaitFor([&] {
        return master.readRegisters(0x1000, 30, &regs) && regs[27] == 1;
    }, 5000));
    QCOMPARE(regs[29], quint16(3));
    QCOMPARE(regs[28], quint16(5));

    // Regression: a batch of commands larger than one read of standard input
    // used to be cut at the read's end, and the command cut in two was lost.
    QByteArray batch;
    // 100 lines of ten bytes make 1000 bytes. With the event from before, the count must end at
    // 101.
    for (int i = 0; i < 100; ++i)
        batch += "event 7 0\n";
    hubemu.write(batch);
    QVERIFY(QTest::qWaitFor([&] {
        // The wait also ends on a count that is too high; the exact comparison after it then
        // fails.
        return master.readRegisters(0x1000, 30, &regs) && regs[27] >= 101;
    }, 5000));
    QCOMPARE(regs[27], quint16(101));
    QCOMPARE(regs[29], quint16(7));

    // On Unix this sends SIGTERM. The hub has to exit with 0 and take its link away.
    hubemu.terminate();
    QVERIFY(hubemu.waitForFinished(5000));
    QCOMPARE(hubemu.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(link));
    // Read after the process has ended, so the log is complete.
    const QByteArray out = hubemu.readAllStandardOutput();
    QVERIFY2(out.contains("fc=5 addr=0x0000 count=1 values=ff00 -> exception 3"), out.constData());
}

// Reads the hub with a client that is not part of these tests, and checks the text it prints.
void TestHubEmu::mbpollReadsTheIdentity()
{
    const QString mbpoll = QStandardPaths::findExecutable(QStringLiteral("mbpoll"));
    if (mbpoll.isEmpty())
        QSKIP("mbpoll is not installed");
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyMB"));
    QProcess hubemu;
    QVERIFY(start(hubemu, {QStringLiteral("--pty-link"), link, QStringLiteral("--quiet")}, link));
    QProcess poll;
    // -0 makes addresses count from 0, -c 3 reads registers 0 to 2, -t 4:hex prints holding
    // registers in hex, and -1 polls once, without which mbpoll would not end.
    poll.start(mbpoll, {QStringLiteral("-m"), QStringLiteral("rtu"), QStringLiteral("-b"), QStringLiteral("115200"),
                        QStringLiteral("-P"), QStringLiteral("none"), QStringLiteral("-a"), QStringLiteral("1"),
                        QStringLiteral("-0"), QStringLiteral("-r"), QStringLiteral("0"), QStringLiteral("-c"),
                        QStringLiteral("3"), QStringLiteral("-t"), QStringLiteral("4:hex"), QStringLiteral("-1"), link});
    QVERIFY(poll.waitForFinished(10000));
    const QByteArray out = poll.readAllStandardOutput();
    QVERIFY2(out.contains("[0]: \t0x4856"), out.constData());
    // No --channels was given, so 4 is the hub's default.
    QVERIFY2(out.contains("[2]: \t0x0004"), out.constData());
    hubemu.terminate();
    QVERIFY(hubemu.waitForFinished(5000));
}

void TestHubEmu::badOptionsAreRefused_data()
{
    // Each row pairs the arguments with a piece of text that the error output must contain, so
    // that the refusal names the right option.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("no link") << QStringList{QStringLiteral("--channels"), QStringLiteral("4")} << QByteArray("no link");
    QTest::newRow("nine channels") << QStringList{QStringLiteral("--pty"), QStringLiteral("--channels"), QStringLiteral("9")}
                                   << QByteArray("--channels");
    // The hub has two channels, so 3 is one too many.
    QTest::newRow("power on a missing channel")
        << QStringList{QStringLiteral("--pty"), QStringLiteral("--channels"), QStringLiteral("2"), QStringLiteral("--power"),
                       QStringLiteral("3")}
        << QByteArray("--power");
    QTest::newRow("bad fault") << QStringList{QStringLiteral("--pty"), QStringLiteral("--fault"), QStringLiteral("late")}
                               << QByteArray("late=MS");
    // A host without a port.
    QTest::newRow("bad tcp target") << QStringList{QStringLiteral("--tcp"), QStringLiteral("localhost")}
                                    << QByteArray("--tcp");
}

void TestHubEmu::badOptionsAreRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);
    QProcess hubemu;
    hubemu.start(QStringLiteral(HUBEMU_PATH), arguments);
    // Had hubemu accepted the options, it would keep running and this wait would time out.
    QVERIFY(hubemu.waitForFinished(5000));
    QCOMPARE(hubemu.exitCode(), 2);
    const QByteArray err = hubemu.readAllStandardError();
    QVERIFY2(err.contains(message), err.constData());
}

QTEST_GUILESS_MAIN(TestHubEmu)
#include "tst_hubemu.moc"
