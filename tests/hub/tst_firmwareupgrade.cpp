// Firmware upgrade through the Modbus master against an emulated hub on a
// pseudo-terminal: the transfer on the wire, the confirmation after the hub's
// restart, its expiry, refusals, failures, cancel, and the switch writes that
// an upgrade keeps from the hub.

#include "MasterRig.h"

#include "FirmwarePackage.h"

namespace {

QByteArray testImage(int size)
{
    QByteArray image;
    for (int i = 0; i < size; ++i)
        image.append(char((i * 31 + 7) & 0xFF));
    return image;
}

FirmwarePackage testPackage(int size, const QString &version = QStringLiteral("2.0.0"))
{
    FirmwarePackage p;
    p.image = testImage(size);
    p.imageLength = quint32(size);
    p.imageCrc = crc32Jam(p.image);
    p.targetAddress = FirmwarePackage::TargetAddress;
    p.valid = true;
    p.version = version;
    p.hardwareVersion = QStringLiteral("HW-A");
    return p;
}

QList<QList<quint16>> writesAt(const HubEmulator &hub, quint16 address)
{
    QList<QList<quint16>> out;
    for (const HubRequest &r : requestsOf(hub, 16, address))
        out.append(r.values);
    return out;
}

QList<uint> progressSeen(const QSignalSpy &spy)
{
    QList<uint> sent;
    for (const QList<QVariant> &p : spy)
        sent.append(p.at(1).toUInt());
    return sent;
}

// How an upgrade ended and what the master reported of the link meanwhile,
// in the order it reported them.
struct UpgradeLog
{
    explicit UpgradeLog(ModbusMaster &m)
    {
        QObject::connect(&m, &ModbusMaster::firmwareUpgradeAwaitingReconnect, &context,
                         [this] { events << QStringLiteral("awaiting"); });
        QObject::connect(&m, &ModbusMaster::firmwareUpgradeFinished, &context,
                         [this](const QString &, bool, const QString &message) { events << message; });
        QObject::connect(&m, &ModbusMaster::firmwareUpgradeConfirmed, &context,
                         [this](const QString &, bool ok, const QString &actual, const QString &expected) {
                             events << QStringLiteral("confirmed %1 %2 %3")
                                           .arg(ok ? QStringLiteral("ok") : QStringLiteral("failed"), actual, expected);
                         });
        QObject::connect(&m, &ModbusMaster::writeFailed, &context,
                         [this](const QString &, int, WriteKind, bool, const QString &reason) { events << reason; });
        QObject::connect(&m, &ModbusMaster::deviceGone, &context, [this] { events << QStringLiteral("gone"); });
    }

    QObject context;
    QStringList events;
};

struct UpgradeRig
{
    explicit UpgradeRig(const HubConfig &config = testHubConfig(), RigClock clock = RigClock::Steady)
        : rig(clock)
        , hub(config)
    {
    }
    bool up() { return rig.upOnUsb(hub); }
    QString key() const { return rig.serialPath(); }

    MasterRig rig;
    HubEmulator hub;
};

} // namespace

class TestFirmwareUpgrade : public QObject
{
    Q_OBJECT

private slots:
    void transferOnTheWireThenConfirmed();
    void longVersionIsCutAndNotConfirmed();
    void hubThatDoesNotComeBackIsUnconfirmedAfter15s();
    void refusals();
    void parkedLinkIsNotReady();
    void failures_data();
    void failures();
    void linkLostWithTheCommitUnanswered_data();
    void linkLostWithTheCommitUnanswered();
    void linkLostDuringTransfer_data();
    void linkLostDuringTransfer();
    void cancelSendsOneAbort();
    void writesKeptFromTheHubAreReported();
};

void TestFirmwareUpgrade::transferOnTheWireThenConfirmed()
{
    UpgradeRig u;
    QVERIFY(u.up());
    u.hub.clearRequests();
    const FirmwarePackage package = testPackage(1000);

    u.rig.master.startFirmwareUpgrade(u.key(), package);
    QVERIFY(u.rig.waitFor([&] { return !u.rig.spy.awaiting.isEmpty(); }, 10000));

    // Header: length, CRC (low words first), version, begin; in this order.
    QList<HubRequest> writes;
    for (const HubRequest &r : u.hub.requests()) {
        if (r.functionCode == 16)
            writes.append(r);
    }
    QCOMPARE(writes.size(), 4 + 5 + 1);
    QCOMPARE(int(writes[0].address), 0x0381);
    QCOMPARE(writes[0].values, (QList<quint16>{1000, 0}));
    QCOMPARE(int(writes[1].address), 0x0383);
    QCOMPARE(writes[1].values, (QList<quint16>{quint16(package.imageCrc & 0xFFFF), quint16(package.imageCrc >> 16)}));
    QCOMPARE(int(writes[2].address), 0x0385);
    QCOMPARE(writes[2].values, (QList<quint16>{0x322E, 0x302E, 0x3000, 0, 0, 0, 0, 0})); // "2.0.0", zero-padded
    QCOMPARE(int(writes[3].address), 0x0380);
    QCOMPARE(writes[3].values, QList<quint16>{1});
    for (int c = 0; c < 5; ++c) {
        const HubRequest &chunk = writes[4 + c];
        QCOMPARE(int(chunk.address), 0x0300);
        QCOMPARE(int(chunk.count), 122);
        QCOMPARE(chunk.values.at(0), quint16(240 * c));
        QCOMPARE(chunk.values.at(1), quint16(0));
    }
    // The last chunk: 40 image bytes, then 200 bytes 0xFF.
    const QList<quint16> last = writes[8].values;
    const QByteArray image = package.image;
    QCOMPARE(last.at(2), quint16(quint8(image[960]) << 8 | quint8(image[961])));
    QCOMPARE(last.at(2 + 19), quint16(quint8(image[998]) << 8 | quint8(image[999])));
    for (int k = 20; k < 120; ++k)
        QCOMPARE(last.at(2 + k), quint16(0xFFFF));
    QCOMPARE(int(writes[9].address), 0x0380);
    QCOMPARE(writes[9].values, QList<quint16>{2});
    // No measurement read during the transfer. A poll already in flight when
    // the upgrade started still completes and may reach the hub after the log
    // was cleared, so only the time from the first header write to the commit
    // counts.
    for (const HubRequest &poll : requestsOf(u.hub, 3, 0x1000))
        QVERIFY(poll.receivedUs < writes.first().receivedUs || poll.receivedUs > writes.last().receivedUs);

    QCOMPARE(progressSeen(u.rig.spy.progress), (QList<uint>{0, 240, 480, 720, 960, 1000, 1000}));
    for (const QList<QVariant> &p : std::as_const(u.rig.spy.progress)) {
        QCOMPARE(p.at(0).toString(), u.key());
        QCOMPARE(p.at(2).toUInt(), 1000u);
    }
    QCOMPARE(u.rig.spy.awaiting.first().at(0).toString(), u.key());

    // The hub restarts with the new image and identifies again.
    QVERIFY(u.rig.waitFor([&] { return !u.rig.spy.confirmed.isEmpty(); }, 15000));
    const QList<QVariant> confirmed = u.rig.spy.confirmed.first();
    QCOMPARE(confirmed.at(0).toString(), u.key());
    QCOMPARE(confirmed.at(1).toBool(), true);
    QCOMPARE(confirmed.at(2).toString(), QStringLiteral("2.0.0"));
    QCOMPARE(confirmed.at(3).toString(), QStringLiteral("2.0.0"));
    QCOMPARE(u.hub.firmwareImage(), image);
    QCOMPARE(u.rig.spy.finished.size(), 0);
    u.rig.spy.measurements.clear();
    QVERIFY(u.rig.waitPolled(2)); // the new session is polled again
}

void TestFirmwareUpgrade::longVersionIsCutAndNotConfirmed()
{
    UpgradeRig u;
    QVERIFY(u.up());
    const QString version = QStringLiteral("2.0.0-beta.12345678"); // 19 characters
    u.rig.master.startFirmwareUpgrade(u.key(), testPackage(300, version));
    QVERIFY(u.rig.waitFor([&] { return !u.rig.spy.confirmed.isEmpty(); }, 15000));

    // The version registers hold its first 16 Latin-1 bytes, so the hub comes
    // back with another text than the package's.
    const QList<QList<quint16>> sent = writesAt(u.hub, 0x0385);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().size(), 8);
    QCOMPARE(sent.first().last(), quint16(version.at(14).toLatin1() << 8 | version.at(15).toLatin1()));
    const QList<QVariant> confirmed = u.rig.spy.confirmed.first();
    QCOMPARE(confirmed.at(1).toBool(), false);
    QCOMPARE(confirmed.at(2).toString(), version.left(16));
    QCOMPARE(confirmed.at(3).toString(), version);
}

void TestFirmwareUpgrade::hubThatDoesNotComeBackIsUnconfirmedAfter15s()
{
    HubConfig config = testHubConfig();
    config.restartMs = 60000;
    UpgradeRig u(config, RigClock::Driven);
    QVERIFY(u.up());
    u.rig.master.startFirmwareUpgrade(u.key(), testPackage(500));
    QVERIFY(u.rig.waitFor([&] { return !u.rig.spy.awaiting.isEmpty(); }, 10000));

    // Reported 15 s after the commit, not a moment sooner.
    u.rig.advance(ModbusMaster::UpgradeConfirmationTimeoutMs - 1);
    QVERIFY(u.rig.spy.confirmed.isEmpty());
    u.rig.advance(1);
    QVERIFY(u.rig.waitFor([&] { return !u.rig.spy.confirmed.isEmpty(); }, 5000));
    const QList<QVariant> confirmed = u.rig.spy.confirmed.first();
    QCOMPARE(confirmed.at(0).toString(), u.key());
    QCOMPARE(confirmed.at(1).toBool(), false);
    QCOMPARE(confirmed.at(2).toString(), QString());
    QCOMPARE(confirmed.at(3).toString(), QStringLiteral("2.0.0"));
    QCOMPARE(u.rig.spy.gone.size(), 1); // the link went with the restart
    QCOMPARE(u.rig.spy.finished.size(), 0);
}

void TestFirmwareUpgrade::refusals()
{
    UpgradeRig u;
    QVERIFY(u.up());
    u.hub.addFault(HubFault::late(150, 16).at(0x0300));
    QSignalSpy &finished = u.rig.spy.finished;

    u.rig.master.startFirmwareUpgrade(QStringLiteral("nobody"), testPackage(100));
    u.rig.master.startFirmwareUpgrade(u.key(), FirmwarePackage());
    QCOMPARE(finished.size(), 2);
    QCOMPARE(finished[0].at(2).toString(), QStringLiteral("设备会话不存在"));
    QCOMPARE(finished[1].at(2).toString(), QStringLiteral("固件包为空"));

    // A second upgrade while the first runs is refused and leaves it alone.
    u.rig.master.startFirmwareUpgrade(u.key(), testPackage(1200));
    u.rig.master.startFirmwareUpgrade(u.key(), testPackage(100, QStringLiteral("9.9.9")));
    QCOMPARE(finished.size(), 3);
    QCOMPARE(finished[2].at(1).toBool(), false);
    QCOMPARE(finished[2].at(2).toString(), QStringLiteral("已有固件升级进行中"));
    QVERIFY(u.rig.waitFor([&] { return !u.rig.spy.confirmed.isEmpty(); }, 20000));
    QCOMPARE(u.rig.spy.confirmed.first().at(2).toString(), QStringLiteral("2.0.0"));
    QCOMPARE(writesAt(u.hub, 0x0300).size(), 5);
    QCOMPARE(finished.size(), 3);
}

void TestFirmwareUpgrade::parkedLinkIsNotReady()
{
    MasterRig rig;
    const HubConfig config = testHubConfig();
    HubEmulator hub(config);
    QVERIFY(rig.upOnNetwork(hub));
    QVERIFY(rig.plugSerial(hub));
    QVERIFY(rig.waitFor([&] { return !rig.spy.standby.isEmpty(); }));

    rig.master.startFirmwareUpgrade(config.serialNumber, testPackage(100));
    QCOMPARE(rig.spy.finished.size(), 1);
    QCOMPARE(rig.spy.finished.first().at(2).toString(), QStringLiteral("设备未就绪"));
}

void TestFirmwareUpgrade::failures_data()
{
    QTest::addColumn<int>("fault"); // 0 bad image CRC, 1 chunk refused, 2 header unanswered
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("chunksSent");

    QTest::newRow("bad image CRC, commit refused") << 0 << "设备拒绝固件升级请求（异常 0x04）" << 3;
    QTest::newRow("first chunk refused") << 1 << "设备拒绝固件升级请求（异常 0x03）" << 1;
    QTest::newRow("image length unanswered") << 2 << "固件升级请求超时" << 0;
}

void TestFirmwareUpgrade::failures()
{
    QFETCH(int, fault);
    QFETCH(QString, message);
    QFETCH(int, chunksSent);

    UpgradeRig u(testHubConfig(), RigClock::Driven);
    QVERIFY(u.up());
    FirmwarePackage package = testPackage(700);
    if (fault == 0)
        package.imageCrc ^= 0x1;
    else if (fault == 1)
        u.hub.addFault(HubFault::exception(3, 16).at(0x0300));
    else
        u.hub.addFault(HubFault::noAnswer(16).at(0x0381));

    u.rig.master.startFirmwareUpgrade(u.key(), package);
    if (fault == 2) { // given up at its first time-out, never sent again
        QVERIFY(u.rig.waitFor([&] { return writesAt(u.hub, 0x0381).size() == 1; }, 5000));
        u.rig.advance(ModbusMaster::RequestTimeoutMs - 1);
        QVERIFY(u.rig.spy.finished.isEmpty());
        u.rig.advance(1);
    }
    QVERIFY(u.rig.waitFor([&] { return !u.rig.spy.finished.isEmpty(); }, 5000));
    const QList<QVariant> finished = u.rig.spy.finished.first();
    QCOMPARE(finished.at(0).toString(), u.key());
    QCOMPARE(finished.at(1).toBool(), false);
    QCOMPARE(finished.at(2).toString(), message);

    u.rig.advance(ModbusMaster::RequestTimeoutMs);
    QCOMPARE(writesAt(u.hub, 0x0300).size(), chunksSent);
    QCOMPARE(writesAt(u.hub, 0x0381).size(), 1);
    QCOMPARE(u.rig.spy.awaiting.size(), 0);
    QCOMPARE(u.rig.spy.confirmed.size(), 0);
    // The session is itself again: polled, and ready for another try.
    u.rig.spy.measurements.clear();
    // Behind the header write the hub never answered, or a poll the move
    // above timed out, the polls may wait for the line to go quiet on the
    // clock: it moves on until they come.
    QVERIFY(advanceUntil(u.rig, u.hub, [&] { return u.rig.spy.measurements.size() >= 2; }, ModbusMaster::LineQuietMs));
}

void TestFirmwareUpgrade::linkLostWithTheCommitUnanswered_data()
{
    // replyLost: the hub carries the commit out, its answer is lost, and it
    // restarts at once, before the console's clock has moved on from the
    // commit's first transmission. Otherwise the hub never gets the commit,
    // and the test drops its link closedAfterMs after it on that clock.
    // Either way the hub is back after restartMs (-1: never), with the new
    // image or its old one.
    QTest::addColumn<bool>("replyLost");
    QTest::addColumn<int>("closedAfterMs");
    QTest::addColumn<int>("restartMs");
    QTest::addColumn<QString>("version"); // the hub's when it is back; empty: not back

    QTest::newRow("answer lost, back with the new version") << true << 0 << 500 << "2.0.0";
    QTest::newRow("unanswered 100 ms, back with the old version") << false << 100 << 0 << "1.2.3";
    QTest::newRow("unanswered 300 ms, not back") << false << 300 << -1 << "";
}

void TestFirmwareUpgrade::linkLostWithTheCommitUnanswered()
{
    QFETCH(bool, replyLost);
    QFETCH(int, closedAfterMs);
    QFETCH(int, restartMs);
    QFETCH(QString, version);

    HubConfig config = testHubConfig();
    config.restartMs = restartMs < 0 ? 60000 : restartMs;
    UpgradeRig u(config, RigClock::Driven);
    UpgradeLog log(u.rig.master);
    QVERIFY(u.up());
    // The begin is the control register's first write, the commit its second.
    u.hub.addFault((replyLost ? HubFault::replyLost(16) : HubFault::noAnswer(16)).at(0x0380).everyNth(2).limit(1));

    u.rig.master.startFirmwareUpgrade(u.key(), testPackage(500));
    u.rig.master.setPower(u.key(), 0, false); // waits behind the commit
    QVERIFY(u.rig.waitFor([&] { return writesAt(u.hub, 0x0380).size() == 2; }, 5000));
    if (!replyLost) {
        u.rig.advance(closedAfterMs); // the commit waits for its answer meanwhile
        u.hub.dropLink(HubLink::Serial, restartMs);
    }
    QVERIFY(u.rig.waitFor([&] { return !u.rig.spy.gone.isEmpty(); }, 5000));

    // The commit counts as done as at its time-out, and the hub's return decides.
    QCOMPARE(log.events, (QStringList{"awaiting", "dropped", "gone"}));
    QCOMPARE(progressSeen(u.rig.spy.progress), (QList<uint>{0, 240, 480, 500, 500}));
    if (version.isEmpty()) {
        // 15 s from the loss of the link.
        u.rig.advance(ModbusMaster::UpgradeConfirmationTimeoutMs - 1);
        QVERIFY(u.rig.spy.confirmed.isEmpty());
        u.rig.advance(1);
    }
    QVERIFY(u.rig.waitFor([&] { return !u.rig.spy.confirmed.isEmpty(); }, 15000));
    QCOMPARE(u.rig.spy.confirmed.first().at(0).toString(), u.key());
    const QString ok = version == QStringLiteral("2.0.0") ? QStringLiteral("ok") : QStringLiteral("failed");
    QCOMPARE(log.events.mid(3), QStringList{QStringLiteral("confirmed %1 %2 2.0.0").arg(ok, version)});
    QVERIFY(!u.rig.master.isUpgrading(u.key()));
    if (!version.isEmpty()) {
        u.rig.spy.measurements.clear();
        QVERIFY(u.rig.waitPolled(2)); // the hub's new session is polled again
    }
}

void TestFirmwareUpgrade::linkLostDuringTransfer_data()
{
    QTest::addColumn<QString>("serialNumber");
    QTest::addColumn<int>("address"); // of the write in flight when the link is lost
    QTest::addColumn<int>("nth");     // ... the nth write there

    QTest::newRow("header in flight") << "SN-MASTER-01" << 0x0381 << 1;
    QTest::newRow("chunk in flight") << "SN-MASTER-01" << 0x0300 << 2;
    QTest::newRow("commit in flight, hub without serial number") << "" << 0x0380 << 2;
}

void TestFirmwareUpgrade::linkLostDuringTransfer()
{
    QFETCH(QString, serialNumber);
    QFETCH(int, address);
    QFETCH(int, nth);

    UpgradeRig u(testHubConfig(4, serialNumber), RigClock::Driven);
    UpgradeLog log(u.rig.master);
    QVERIFY(u.up());
    u.hub.addFault(HubFault::noAnswer(16).at(address).everyNth(nth).limit(1));
    u.rig.master.startFirmwareUpgrade(u.key(), testPackage(700));
    QVERIFY(u.rig.waitFor([&] { return writesAt(u.hub, address).size() == nth; }, 5000));

    u.hub.dropLink(HubLink::Serial);
    QVERIFY(u.rig.waitFor([&] { return !u.rig.spy.gone.isEmpty(); }, 5000));
    QCOMPARE(log.events, (QStringList{"升级过程中连接断开", "gone"}));
    QCOMPARE(u.rig.spy.finished.first().at(0).toString(), u.key());
    u.rig.advance(ModbusMaster::UpgradeConfirmationTimeoutMs);
    QCOMPARE(log.events.size(), 2);
}

void TestFirmwareUpgrade::cancelSendsOneAbort()
{
    UpgradeRig u;
    QVERIFY(u.up());
    u.hub.addFault(HubFault::late(100, 16).at(0x0300));
    u.rig.master.startFirmwareUpgrade(u.key(), testPackage(2400));
    QVERIFY(u.rig.waitFor([&] { return u.rig.spy.progress.size() >= 3; }, 5000));

    u.rig.master.cancelFirmwareUpgrade(u.key());
    QCOMPARE(u.rig.spy.finished.size(), 1);
    QCOMPARE(u.rig.spy.finished.first().at(2).toString(), QStringLiteral("固件升级已取消"));
    QVERIFY(u.rig.waitFor([&] {
        return writesAt(u.hub, 0x0380).contains(QList<quint16>{3});
    }, 3000));
    const int chunks = writesAt(u.hub, 0x0300).size();
    u.rig.master.cancelFirmwareUpgrade(u.key()); // nothing runs any more
    QTest::qWait(800);

    QCOMPARE(writesAt(u.hub, 0x0380), (QList<QList<quint16>>{{1}, {3}})); // begin, one abort
    QCOMPARE(writesAt(u.hub, 0x0300).size(), chunks); // no chunk after the abort
    QVERIFY(chunks < 10);
    QCOMPARE(u.rig.spy.finished.size(), 1);
    QCOMPARE(u.rig.spy.awaiting.size(), 0);
    u.rig.spy.measurements.clear();
    QVERIFY(u.rig.waitPolled(2));

    // After the commit a cancel changes nothing.
    u.hub.clearFaults();
    u.rig.master.startFirmwareUpgrade(u.key(), testPackage(300));
    QVERIFY(u.rig.waitFor([&] { return !u.rig.spy.awaiting.isEmpty(); }, 5000));
    u.rig.master.cancelFirmwareUpgrade(u.key());
    QVERIFY(u.rig.waitFor([&] { return !u.rig.spy.confirmed.isEmpty(); }, 15000));
    QCOMPARE(u.rig.spy.confirmed.first().at(1).toBool(), true);
    QCOMPARE(u.rig.spy.finished.size(), 1);
}

void TestFirmwareUpgrade::writesKeptFromTheHubAreReported()
{
    HubConfig config = testHubConfig();
    config.power.fill(false);
    UpgradeRig u(config);
    QVERIFY(u.up());

    // Regression: emptying the queue for an upgrade (and again when it
    // failed) dropped queued switch writes without a word, so the channel
    // model showed states the hub never got. A write waits behind a slow one
    // when the upgrade starts; another is queued during the transfer, which
    // then fails at its commit.
    u.hub.addFault(HubFault::late(400, 5).at(0).limit(1));
    u.rig.master.setPower(u.key(), 0, true);
    // A poll may be in flight ahead of the slow write: only once the hub has
    // the write is it the one in flight, with the other queued behind it.
    QVERIFY(u.rig.waitFor([&] { return !requestsOf(u.hub, 5, 0).isEmpty(); }, 3000));
    u.rig.master.setDataLine(u.key(), 1, false);
    FirmwarePackage package = testPackage(500);
    package.imageCrc ^= 0x1;
    u.rig.master.startFirmwareUpgrade(u.key(), package);
    u.rig.master.setDefaultPower(u.key(), 2, true);
    QVERIFY(u.rig.waitFor([&] { return !u.rig.spy.finished.isEmpty(); }, 5000));
    QTest::qWait(200);

    QStringList failures;
    for (const QList<QVariant> &f : std::as_const(u.rig.spy.writeFailures))
        failures << QStringLiteral("%1 %2 %3").arg(f.at(1).toInt()).arg(int(f.at(2).value<WriteKind>())).arg(f.at(4).toString());
    QCOMPARE(failures, (QStringList{"1 1 dropped", "2 2 dropped"}));
    // The write that was in flight when the upgrade started still went through.
    QVERIFY(u.hub.config().power[0]);
    QVERIFY(!u.hub.config().defaultPower[2]);
}

QTEST_MAIN(TestFirmwareUpgrade)
#include "tst_firmwareupgrade.moc"
