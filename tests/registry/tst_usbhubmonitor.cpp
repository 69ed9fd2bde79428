/*
 * Drives a UsbHubMonitor over a made-up sysfs tree and checks three results: the USB records in
 * the TagDatabase, the signals TagLog gathers and the lines the monitor logs. A test edits the
 * tree, causes a scan through setOnlineDevices or scanNow, then compares. The device on port n of
 * the target hub belongs to channel CHn of the single online device. Scans finish inside the call
 * that causes them, so results are read straight after it; only the timer test needs the event
 * loop. Taking signals or logs empties them, so each check sees just what came since the last one.
 */
#include "SysfsFixture.h"
#include "SysfsUsbHubScanner.h"
#include "TagDatabase.h"
#include "TagLog.h"
#include "UsbHubMonitor.h"

#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

const QString Dev = QStringLiteral("/dev/ttyACM0");
const QString Other = QStringLiteral("/dev/ttyACM1");

// The line for the hub of plugTargetHub. The tree holds the vendor id as 1a86 and the log shows
// 1A86: the sysfs scanner changes the case, since the monitor prints the ids of a FixedScanner hub
// as they were given.
const QString TargetHubLog = QStringLiteral("info [USB] 目标 HUB: USB2.0 HUB VID:PID: 1A86:8091 实例: 1-1");
const QString NoHubLog = QStringLiteral("warning [USB] 未发现目标 USB HUB（1A86:8091）");

// What the model must hold for the devices plugTargetHub adds. Ids are in upper case here although
// the mouse is written to the tree as 046d:c077.
const UsbChannelInfo Drive{true, "0781", "5581", "Ultra", "4C530001"};
const UsbChannelInfo Mouse{true, "046D", "C077", "USB Optical Mouse", ""};

// Every qInfo and qWarning while it lives, as "info ..." and "warning ...".
class LogCapture
{
public:
    // The list is set before the handler goes in, so the first message already has somewhere to
    // go. Only one capture may live at a time: a second one would redirect s_lines and leave it
    // null at its end.
    LogCapture()
    {
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        // The old handler comes back first; clearing the pointer before that would drop a message
        // arriving in between.
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }

    // Hands over the lines and leaves the list empty, so a line logged once shows up in one take
    // only.
    QStringList take() { return std::exchange(m_lines, {}); }
    int count(const QString &line) const { return int(m_lines.count(line)); }

private:
    // Messages are stored and not passed on to the previous handler. The append takes no lock, so
    // logging has to stay on one thread while a capture lives.
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        // Types besides info and warning are kept as "other ", so an unexpected debug or critical
        // message also fails an exact comparison.
        const char *kind = type == QtInfoMsg ? "info " : type == QtWarningMsg ? "warning " : "other ";
        if (s_lines)
            s_lines->append(QLatin1String(kind) + message);
    }

    // Static because a Qt message handler is a plain function pointer with no argument that could
    // carry the object.
    static inline QStringList *s_lines = nullptr;
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};

// Counts the scans of the scanner it wraps and can make each one slow.
struct ScanProbe
{
    // Calls of scan() so far, counted before the delay and the real scan.
    int scans = 0;
    int delayMs = 0;
};

// The monitor takes ownership of its scanner, so the test can't reach it afterwards. The shared
// probe stays in the test's hands: it reads the count and sets the delay there. The sleep blocks
// the thread that scans.
class ProbedScanner : public UsbHubScanner
{
public:
    ProbedScanner(std::unique_ptr<UsbHubScanner> inner, std::shared_ptr<ScanProbe> probe)
        : m_inner(std::move(inner)), m_probe(std::move(probe))
    {
    }

    QList<UsbHubInfo> scan() override
    {
        ++m_probe->scans;
        if (m_probe->delayMs > 0)
            QThread::msleep(m_probe->delayMs);
        return m_inner->scan();
    }

private:
    std::unique_ptr<UsbHubScanner> m_inner;
    std::shared_ptr<ScanProbe> m_probe;
};

// Returns the hubs it was given, for records no sysfs tree produces.
class FixedScanner : public UsbHubScanner
{
public:
    explicit FixedScanner(QList<UsbHubInfo> hubs) : m_hubs(std::move(hubs)) {}
    QList<UsbHubInfo> scan() override { return m_hubs; }

private:
    QList<UsbHubInfo> m_hubs;
};

// Calling it again with another count keeps the USB change counts of the device, which
// rebindsOnNewChannelCountOrDevice relies on.
void registerChannels(TagDatabase &db, const QString &deviceId, int count)
{
    db.setChannels(deviceId, ChannelTag::defaultChannels(count));
}

// Root hub of bus 1 with the target hub on its port 1, a drive on port 2 of
// that hub and a mouse on port 6.
void plugTargetHub(SysfsFixture &tree)
{
    // In a sysfs name the part after the last dot is the port on the parent hub: 1-1.2 is port 2
    // of hub 1-1 and so CH2. With four channels the mouse on port 6 falls outside.
    tree.addRootHub(1);
    tree.addHub("1-1", "1a86", "8091", "USB2.0 HUB");
    tree.addDevice("1-1.2", "0781", "5581", "Ultra", "4C530001");
    tree.addDevice("1-1.6", "046d", "c077", "USB Optical Mouse");
}

QList<UsbHubMonitor::OnlineDevice> online(const QString &deviceId, int channels)
{
    return {{deviceId, channels}};
}

// A sysfs tree, the channel model with a log of its signals and a monitor
// scanning that tree. The model outlives the monitor.
struct Rig
{
    // Members are built in the order of their declaration, not of this list: the monitor comes
    // last because it needs the tree's root, the model and the probe.
    explicit Rig(bool links = false)
        : tree(links)
        , usb(&db)
        , probe(std::make_shared<ScanProbe>())
        , monitor(&db,
                  std::make_unique<ProbedScanner>(std::make_unique<SysfsUsbHubScanner>(tree.root()),
                                                  probe))
    {
        registerChannels(db, Dev, 4);
    }

    // The target hub plugged in and Dev online with four channels; the drive
    // on CH2 is published and its signal taken.
    void bindWithTargetHub()
    {
        // The tree has to be filled first, since setOnlineDevices scans at once. Afterwards the
        // probe stands at one scan and the change count of CH2 at 1.
        plugTargetHub(tree);
        monitor.setOnlineDevices(online(Dev, 4));
        usb.take();
    }

    // Finds the timer by type among the monitor's children, so it needs no accessor in the
    // monitor. A second QTimer child would make the result ambiguous.
    QTimer *timer() { return monitor.findChild<QTimer *>(); }

    // Keep this order: destruction runs backwards, so the monitor goes first and can still
    // withdraw its records from a living model.
    SysfsFixture tree;
    TagDatabase db;
    TagLog usb; // sees the monitor's withdrawals at its destruction too
    std::shared_ptr<ScanProbe> probe;
    UsbHubMonitor monitor;
};

} // namespace

class TestUsbHubMonitor : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs a slot ending in _data first, then the test of the same name once for each row.
    void publishesOnlyPortsWithinTheChannelCount_data();
    void publishesOnlyPortsWithinTheChannelCount();
    void unplugWithdrawsAndPlugPublishes();
    void noHubIsLoggedOncePerEntry();
    void twoHubsWithdrawAndAreLoggedOnce();
    void zeroOrSeveralDevicesPublishNothing_data();
    void zeroOrSeveralDevicesPublishNothing();
    void secondDeviceOnlineWithdrawsWhatWasPublished();
    void rebindsOnNewChannelCountOrDevice();
    void scansOnTheTimerNotOnRepeatedCalls();
    void slowScanIsLoggedEveryTime();
    void whichHubsAreTheTarget_data();
    void whichHubsAreTheTarget();
    void stopWithdrawsAndEndsEverything();
    void destructorWithdrawsWhenNotStopped();
    void withoutScannerOrModelNothingBreaks();
    void modelDestroyedFirstIsNotTouched();
};

void TestUsbHubMonitor::publishesOnlyPortsWithinTheChannelCount_data()
{
    // Entries under /sys/bus/usb/devices are symlinks on a real system; both layouts must give the
    // same result.
    QTest::addColumn<bool>("links");
    QTest::newRow("plain folders") << false;
    QTest::newRow("symlinks") << true;
}

void TestUsbHubMonitor::publishesOnlyPortsWithinTheChannelCount()
{
    QFETCH(bool, links);
    LogCapture logs;
    Rig rig(links);
    plugTargetHub(rig.tree);

    rig.monitor.setOnlineDevices(online(Dev, 4)); // scans at once
    QCOMPARE(rig.probe->scans, 1);
    QCOMPARE(rig.usb.take(), QStringList{"usb " + Dev + " CH2"});
    QCOMPARE(rig.db.usbInfo(Dev, "CH2"), Drive);
    QCOMPARE(rig.db.usbChangeCount(Dev, "CH2"), 1);
    QCOMPARE(rig.db.usbChangeCount(Dev, "CH6"), 0); // port 6 is beyond a 4-channel hub
    QCOMPARE(logs.take(), QStringList{TargetHubLog});

    // Nothing changed: nothing published and the hub not logged again.
    rig.monitor.scanNow();
    QVERIFY(rig.usb.take().isEmpty());
    QVERIFY(logs.take().isEmpty());
    // The count is what proves that nothing was written again: a repeated write of the same record
    // would leave usbInfo looking the same.
    QCOMPARE(rig.db.usbChangeCount(Dev, "CH2"), 1);
}

void TestUsbHubMonitor::unplugWithdrawsAndPlugPublishes()
{
    Rig rig;
    rig.bindWithTargetHub();

    rig.tree.remove("1-1.2");
    rig.monitor.scanNow();
    // A withdrawal raises the same signal as a publication, so the record has to be read to tell
    // them apart.
    QCOMPARE(rig.usb.take(), QStringList{"usb " + Dev + " CH2"});
    QCOMPARE(rig.db.usbInfo(Dev, "CH2"), UsbChannelInfo());
    QCOMPARE(rig.db.usbChangeCount(Dev, "CH2"), 2);

    rig.tree.addDevice("1-1.3", "046d", "c077", "USB Optical Mouse");
    rig.monitor.scanNow();
    QCOMPARE(rig.usb.take(), QStringList{"usb " + Dev + " CH3"});
    QCOMPARE(rig.db.usbInfo(Dev, "CH3"), Mouse);

    // Another device on the same port replaces the record.
    rig.tree.remove("1-1.3");
    rig.tree.addDevice("1-1.3", "0781", "5581", "Ultra", "4C530001");
    rig.monitor.scanNow();
    QCOMPARE(rig.usb.take(), QStringList{"usb " + Dev + " CH3"});
    QCOMPARE(rig.db.usbInfo(Dev, "CH3"), Drive);
    // One change for the mouse and one for the drive. Both tree edits happened before the scan, so
    // the port is never seen empty and no withdrawal comes between.
    QCOMPARE(rig.db.usbChangeCount(Dev, "CH3"), 2);

}

void TestUsbHubMonitor::noHubIsLoggedOncePerEntry()
{
    LogCapture logs;
    Rig rig;
    rig.monitor.setOnlineDevices(online(Dev, 4)); // an empty tree
    QCOMPARE(logs.take(), QStringList{NoHubLog});

    // Other hubs do not count; still the same state, not logged again.
    rig.tree.addRootHub(2);
    // A hub with foreign ids but a drive on its port 2: if it were taken for the target, CH2 would
    // be published.
    rig.tree.addHub("2-1", "05e3", "0608", "USB2.0 Hub");
    rig.tree.addDevice("2-1.2", "0781", "5581", "Ultra");
    rig.monitor.scanNow();
    rig.monitor.scanNow();
    QVERIFY(logs.take().isEmpty());
    QVERIFY(rig.usb.take().isEmpty());

    plugTargetHub(rig.tree);
    rig.monitor.scanNow();
    QCOMPARE(rig.db.usbInfo(Dev, "CH2"), Drive);
    QCOMPARE(logs.take(), QStringList{TargetHubLog});

    rig.tree.remove("1-1.2");
    rig.tree.remove("1-1.6");
    rig.tree.remove("1-1");
    // Drops the signal of the publication above, so the next take holds the withdrawal alone. Two
    // scans follow, and the second has nothing left to withdraw.
    rig.usb.take();
    rig.monitor.scanNow();
    rig.monitor.scanNow();
    QCOMPARE(rig.usb.take(), QStringList{"usb " + Dev + " CH2"});
    QCOMPARE(rig.db.usbInfo(Dev, "CH2"), UsbChannelInfo());
    // Logged a second time in this test because the state was left when the hub appeared and has
    // now been entered anew.
    QCOMPARE(logs.take(), QStringList{NoHubLog});
}

void TestUsbHubMonitor::twoHubsWithdrawAndAreLoggedOnce()
{
    LogCapture logs;
    Rig rig;
    rig.bindWithTargetHub();
    logs.take();

    rig.tree.addHub("1-2", "1a86", "8091", "USB2.0 HUB");
    rig.tree.addDevice("1-2.1", "0781", "5581", "Ultra", "X");
    rig.monitor.scanNow();
    QCOMPARE(rig.usb.take(), QStringList{"usb " + Dev + " CH2"});
    QCOMPARE(rig.db.usbInfo(Dev, "CH2"), UsbChannelInfo());
    // The second hub has a drive on port 1. Had the monitor picked that hub, or merged both, CH1
    // would have changed.
    QCOMPARE(rig.db.usbChangeCount(Dev, "CH1"), 0);
    QCOMPARE(logs.take(), QStringList{"warning [USB] 发现 2 只目标 USB HUB，无法确定归属"});

    // Three hubs would give a different number in the text, yet the state is still "several", so
    // nothing is logged.
    rig.tree.addHub("1-3", "1a86", "8091", "USB2.0 HUB");
    rig.monitor.scanNow();
    QVERIFY(logs.take().isEmpty());
    QVERIFY(rig.usb.take().isEmpty());

    // Back to one hub: published again; the same hub is not logged again.
    rig.tree.remove("1-3");
    rig.tree.remove("1-2.1");
    rig.tree.remove("1-2");
    rig.monitor.scanNow();
    QCOMPARE(rig.usb.take(), QStringList{"usb " + Dev + " CH2"});
    QCOMPARE(rig.db.usbInfo(Dev, "CH2"), Drive);
    QVERIFY(logs.take().isEmpty());
}

void TestUsbHubMonitor::zeroOrSeveralDevicesPublishNothing_data()
{
    QTest::addColumn<int>("devices");
    QTest::addColumn<QStringList>("expectedLogs");
    // No device online is a normal state and logs nothing; two are ambiguous and give one warning.
    QTest::newRow("none") << 0 << QStringList();
    QTest::newRow("two") << 2
                         << QStringList{"warning [USB] 应用连接了 2 台在线设备，无法确定 HUB 所属设备"};
}

void TestUsbHubMonitor::zeroOrSeveralDevicesPublishNothing()
{
    QFETCH(int, devices);
    QFETCH(QStringList, expectedLogs);
    LogCapture logs;
    Rig rig;
    plugTargetHub(rig.tree);
    registerChannels(rig.db, Other, 4);

    QList<UsbHubMonitor::OnlineDevice> list;
    if (devices > 0)
        list = {{Dev, 4}, {Other, 4}};
    rig.monitor.setOnlineDevices(list);
    rig.monitor.setOnlineDevices(list);
    rig.monitor.scanNow();
    if (devices > 0) // a third device keeps the same status: not logged again
        rig.monitor.setOnlineDevices(list + online("/dev/ttyACM2", 4));

    // Without exactly one online device even an explicit scanNow doesn't reach the scanner.
    QCOMPARE(rig.probe->scans, 0);
    QVERIFY(!rig.timer()->isActive());
    QVERIFY(rig.usb.take().isEmpty());
    QCOMPARE(logs.take(), expectedLogs);
}

void TestUsbHubMonitor::secondDeviceOnlineWithdrawsWhatWasPublished()
{
    Rig rig;
    plugTargetHub(rig.tree);
    registerChannels(rig.db, Other, 4);
    rig.monitor.setOnlineDevices(online(Dev, 4));
    QVERIFY(rig.timer()->isActive());
    rig.usb.take();

    rig.monitor.setOnlineDevices({{Dev, 4}, {Other, 4}});
    QVERIFY(!rig.timer()->isActive());
    QCOMPARE(rig.usb.take(), QStringList{"usb " + Dev + " CH2"});
    QCOMPARE(rig.db.usbInfo(Dev, "CH2"), UsbChannelInfo());

    // The other hub goes offline again: bound anew, scanned at once.
    rig.monitor.setOnlineDevices(online(Dev, 4));
    QVERIFY(rig.timer()->isActive());
    QCOMPARE(rig.usb.take(), QStringList{"usb " + Dev + " CH2"});
    QCOMPARE(rig.db.usbInfo(Dev, "CH2"), Drive);
    // Published, withdrawn, published again: three changes.
    QCOMPARE(rig.db.usbChangeCount(Dev, "CH2"), 3);
}

void TestUsbHubMonitor::rebindsOnNewChannelCountOrDevice()
{
    Rig rig;
    rig.bindWithTargetHub();

    // The same hub now reports eight channels: withdrawn, then scanned at once,
    // and port 6 is a channel now.
    registerChannels(rig.db, Dev, 8);
    rig.monitor.setOnlineDevices(online(Dev, 8));
    // The first CH2 is the withdrawal, the second the new publication. The drive itself never
    // changed, but a new channel count is a new binding, which starts from nothing.
    QCOMPARE(rig.usb.take(), (QStringList{"usb " + Dev + " CH2", "usb " + Dev + " CH2",
                                          "usb " + Dev + " CH6"}));
    QCOMPARE(rig.db.usbChangeCount(Dev, "CH2"), 3);
    QCOMPARE(rig.db.usbInfo(Dev, "CH2"), Drive);
    QCOMPARE(rig.db.usbInfo(Dev, "CH6"), Mouse);

    // Another hub device: everything under the old id is withdrawn.
    registerChannels(rig.db, Other, 8);
    rig.monitor.setOnlineDevices(online(Other, 8));
    // Both withdrawals under the old id come before the first publication under the new one, so
    // the two devices never show the same drive together.
    QCOMPARE(rig.usb.take(), (QStringList{"usb " + Dev + " CH2", "usb " + Dev + " CH6",
                                          "usb " + Other + " CH2", "usb " + Other + " CH6"}));
    QCOMPARE(rig.db.usbInfo(Dev, "CH2"), UsbChannelInfo());
    QCOMPARE(rig.db.usbInfo(Dev, "CH6"), UsbChannelInfo());
    QCOMPARE(rig.db.usbInfo(Other, "CH2"), Drive);
}

void TestUsbHubMonitor::scansOnTheTimerNotOnRepeatedCalls()
{
    Rig rig;
    plugTargetHub(rig.tree);
    QVERIFY(!rig.timer()->isActive());
    QCOMPARE(rig.timer()->interval(), 1000);

    rig.monitor.setOnlineDevices(online(Dev, 4));
    rig.monitor.setOnlineDevices(online(Dev, 4)); // unchanged binding, timer running
    // No event loop has run yet, so the timer can't have added a scan: the one counted is from the
    // first call.
    QCOMPARE(rig.probe->scans, 1);

    // Spins the event loop so the timer can fire. Two more scans take about 2 s at this interval;
    // the rest of the 15 s is room for a loaded machine.
    QTRY_VERIFY_WITH_TIMEOUT(rig.probe->scans >= 3, 15000);
}

void TestUsbHubMonitor::slowScanIsLoggedEveryTime()
{
    LogCapture logs;
    Rig rig;
    plugTargetHub(rig.tree);
    // Has to stay at or above the duration from which the monitor warns, or no line would appear.
    rig.probe->delayMs = 40; // sleeping makes the scan at least this long

    rig.monitor.setOnlineDevices(online(Dev, 4));
    rig.monitor.scanNow();

    const QRegularExpression slow(QStringLiteral("^warning \\[USB\\] 单次扫描耗时 (\\d+) ms$"));
    int slowLogs = 0;
    for (const QString &line : logs.take()) {
        const QRegularExpressionMatch match = slow.match(line);
        if (match.hasMatch()) {
            ++slowLogs;
            QVERIFY2(match.captured(1).toInt() >= 40, qPrintable(line));
        }
    }
    // One scan from setOnlineDevices and one from scanNow. Unlike the hub states, slowness is
    // reported per scan, even twice in a row.
    QCOMPARE(slowLogs, 2);
}

void TestUsbHubMonitor::whichHubsAreTheTarget_data()
{
    QTest::addColumn<QString>("vid");
    QTest::addColumn<QString>("pid");
    QTest::addColumn<bool>("target");
    QTest::newRow("upper case") << "1A86" << "8091" << true;
    QTest::newRow("lower case") << "1a86" << "8091" << true;
    QTest::newRow("other product") << "1A86" << "8092" << false;
    QTest::newRow("other vendor") << "1A87" << "8091" << false;
    QTest::newRow("no ids") << "" << "" << false;
}

void TestUsbHubMonitor::whichHubsAreTheTarget()
{
    QFETCH(QString, vid);
    QFETCH(QString, pid);
    QFETCH(bool, target);
    LogCapture logs;
    TagDatabase db;

    // The instance id names 1A86 and 8091 in every row while vid and pid vary, so the rows
    // expecting false also show that the choice rests on the two fields and not on the id text.
    UsbHubInfo hub{"USB\\VID_1A86&PID_8091\\5&2F3A&0&1", "Generic USB Hub", vid, pid, {}};
    // Port 1 carries full ids but its present flag is false, so the flag alone must keep CH1
    // unchanged.
    hub.ports = {{1, false, "gone", "0781", "5581", "Left over", ""}, // not present: not a device
                 {2, true, "USB\\VID_0781&PID_5581\\4C530001", "0781", "5581", "Ultra", "4C530001"}};
    UsbHubMonitor monitor(&db, std::make_unique<FixedScanner>(QList<UsbHubInfo>{hub}));
    monitor.setOnlineDevices(online(Dev, 4));

    QCOMPARE(db.usbChangeCount(Dev, "CH1"), 0);
    QCOMPARE(db.usbInfo(Dev, "CH2"), target ? Drive : UsbChannelInfo());
    // The ids are expected as the row gave them, so the lower case row logs 1a86: matching ignores
    // case but doesn't rewrite the record.
    const QString expected = target
        ? QStringLiteral("info [USB] 目标 HUB: Generic USB Hub VID:PID: %1:%2 实例: %3")
              .arg(vid, pid, hub.instanceId)
        : NoHubLog;
    QCOMPARE(logs.take(), QStringList{expected});
}

void TestUsbHubMonitor::stopWithdrawsAndEndsEverything()
{
    Rig rig;
    rig.bindWithTargetHub();

    rig.monitor.stop();
    QVERIFY(!rig.timer()->isActive());
    QCOMPARE(rig.usb.take(), QStringList{"usb " + Dev + " CH2"});
    QCOMPARE(rig.db.usbInfo(Dev, "CH2"), UsbChannelInfo());

    // After stop() a second stop, a new binding and a direct scan must all do nothing. The scan
    // count stays at the 1 from bindWithTargetHub.
    rig.monitor.stop();
    rig.monitor.setOnlineDevices(online(Dev, 8));
    rig.monitor.scanNow();
    QVERIFY(!rig.timer()->isActive());
    QCOMPARE(rig.probe->scans, 1);
    QVERIFY(rig.usb.take().isEmpty());
}

void TestUsbHubMonitor::destructorWithdrawsWhenNotStopped()
{
    SysfsFixture tree;
    plugTargetHub(tree);
    TagDatabase db;
    // Held by pointer instead of in a Rig, so the monitor can be destroyed while the model is
    // still there to be checked.
    auto monitor = std::make_unique<UsbHubMonitor>(&db, std::make_unique<SysfsUsbHubScanner>(tree.root()));
    monitor->setOnlineDevices(online(Dev, 4));
    QCOMPARE(db.usbInfo(Dev, "CH2"), Drive);

    monitor.reset();
    QCOMPARE(db.usbInfo(Dev, "CH2"), UsbChannelInfo());
    QCOMPARE(db.usbChangeCount(Dev, "CH2"), 2);
}

void TestUsbHubMonitor::withoutScannerOrModelNothingBreaks()
{
    LogCapture logs;
    TagDatabase db;
    UsbHubMonitor blind(&db, nullptr);
    blind.setOnlineDevices(online(Dev, 4));
    blind.scanNow();
    // Not even the "no hub" warning: without a scanner nothing was looked at, so nothing can be
    // said about hubs.
    QVERIFY(logs.take().isEmpty());
    QCOMPARE(db.usbChangeCount(Dev, "CH2"), 0);

    SysfsFixture tree;
    plugTargetHub(tree);
    // Without a model the monitor still scans and logs. The removal and stop() below then go
    // through withdrawal with nowhere to write; reaching the end is the check.
    UsbHubMonitor unpublished(nullptr, std::make_unique<SysfsUsbHubScanner>(tree.root()));
    unpublished.setOnlineDevices(online(Dev, 4));
    QCOMPARE(logs.take(), QStringList{TargetHubLog});
    tree.remove("1-1.2");
    unpublished.scanNow();
    unpublished.stop();
}

void TestUsbHubMonitor::modelDestroyedFirstIsNotTouched()
{
    // The main window's children go in creation order, so the channel model
    // is destroyed before the monitor. A monitor that still held USB info then
    // cleared it in a freed model from its destructor.
    SysfsFixture tree;
    plugTargetHub(tree);
    QObject window;
    auto *db = new TagDatabase(&window);
    new UsbHubMonitor(db, std::make_unique<SysfsUsbHubScanner>(tree.root()), &window);
    window.findChild<UsbHubMonitor *>()->setOnlineDevices(online(Dev, 4));
    QCOMPARE(db->usbInfo(Dev, "CH2"), Drive);

    // Deleting a child takes it out of its parent's list, so window won't delete the model again.
    // This gives the critical order, model before monitor, at a point where the test can still
    // look at the monitor.
    delete db;
    QVERIFY(window.findChild<UsbHubMonitor *>());
    // window's destructor destroys the monitor with nothing left to clear into.
}

// Creates a QCoreApplication, which the timer test needs for its event loop, without requiring a
// display.
QTEST_GUILESS_MAIN(TestUsbHubMonitor)
#include "tst_usbhubmonitor.moc"
