/*
 * Checks SysfsUsbHubScanner against made-up USB device trees. A test fills a folder through
 * SysfsFixture, hands the folder's path to a scanner and compares the hubs and ports it returns
 * with what was put in. Each test builds its own tree, so no test depends on another. A scanner,
 * however, carries what it read from one scan into the next, and the replug and large-tree tests
 * therefore scan repeatedly with one object. Only usbIdText needs no tree, as it calls the id
 * conversion directly.
 */
#include "SysfsFixture.h"
#include "SysfsUsbHubScanner.h"

#include <QtTest>

namespace {

// The pointer leads into the list passed in, so that list must stay alive and unchanged while the
// result is used. The result is null when no hub has the id.
const UsbHubInfo *findHub(const QList<UsbHubInfo> &hubs, const QString &instanceId)
{
    for (const UsbHubInfo &hub : hubs) {
        if (hub.instanceId == instanceId)
            return &hub;
    }
    return nullptr;
}

// Keeps the order of the ports, so comparing the result with a list checks the sorting as well as
// the numbers.
QList<int> portNumbers(const UsbHubInfo &hub)
{
    QList<int> numbers;
    for (const UsbPortInfo &port : hub.ports)
        numbers << port.port;
    return numbers;
}

// Every field of every hub and port, one line each.
QStringList describe(const QList<UsbHubInfo> &hubs)
{
    // Lines follow the scan order, so two equal texts also mean equal order. A port line reads
    // like "2|present|1-1.2|0781|5581|Ultra|4C530001".
    QStringList lines;
    for (const UsbHubInfo &hub : hubs) {
        lines << QStringList{hub.instanceId, hub.name, hub.vid, hub.pid}.join('|');
        for (const UsbPortInfo &p : hub.ports)
            lines << QStringList{QString::number(p.port), p.present ? "present" : "absent",
                                 p.instanceId, p.vid, p.pid, p.name, p.serial}
                         .join('|');
    }
    return lines;
}

} // namespace

class TestSysfsUsbHubScanner : public QObject
{
    Q_OBJECT

private slots:
    void usbIdText_data();
    void usbIdText();

    void readsHubsAndTheirPorts_data();
    void readsHubsAndTheirPorts();
    void hubWithNothingPluggedInIsAHub();
    void hubOnAHubPortIsBothPortAndHub();
    void missingOrEmptyRootGivesNoHubs();
    void leavesOutWhatIsNotADevice();
    void unreadableIdsGiveEmptyTexts();
    void replugOnTheSamePortIsReadAnew();
    void largeTreeIsReadWhole();
};

// A valid id comes out as exactly four upper-case hex digits. Shorter input is filled with zeros
// on the left, and input that cannot be an id gives an empty text instead of a shortened or partly
// read one.
void TestSysfsUsbHubScanner::usbIdText_data()
{
    QTest::addColumn<QString>("digits");
    QTest::addColumn<QString>("text");
    QTest::newRow("lower case") << "1a86" << "1A86";
    QTest::newRow("upper case") << "8091" << "8091";
    QTest::newRow("leading zeros kept") << "0781" << "0781";
    QTest::newRow("short is padded") << "ab" << "00AB";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("five digits") << "1a860" << "";
    QTest::newRow("not hex") << "1g86" << "";
    // This row and the next have exactly four characters, so a check of the length alone would let
    // them through.
    QTest::newRow("prefix") << "0x1a" << "";
    QTest::newRow("blank inside") << "1a 8" << "";
}

void TestSysfsUsbHubScanner::usbIdText()
{
    QFETCH(QString, digits);
    QFETCH(QString, text);
    QCOMPARE(UsbHubScanner::usbIdText(digits), text);
}

// Entries under the real sysfs device folder are symbolic links, so a scanner that passed over
// links would do well on plain folders and still find nothing on a running system.
void TestSysfsUsbHubScanner::readsHubsAndTheirPorts_data()
{
    QTest::addColumn<bool>("links");
    QTest::newRow("plain folders") << false;
    QTest::newRow("symlinks as in sysfs") << true;
}

void TestSysfsUsbHubScanner::readsHubsAndTheirPorts()
{
    QFETCH(bool, links);
    SysfsFixture tree(links);
    QVERIFY(tree.isValid());
    tree.addRootHub(1);
    // The name gives the place: bus 1, port 1. This entry is therefore expected twice, as a hub of
    // its own and as port 1 of usb1.
    tree.addHub("1-1", "1a86", "8091", "USB2.0 HUB");
    tree.addDevice("1-1.2", "0781", "5581", "Ultra", "4C530001");
    tree.addDevice("1-1.6", "046d", "c077", "USB Optical Mouse");
    tree.addDevice("1-2", "0bda", "8153", "USB 10/100/1000 LAN", "000001");

    const QList<UsbHubInfo> hubs = SysfsUsbHubScanner(tree.root()).scan();
    // usb1 and 1-1 count as hubs; the drive, the mouse and the network adapter appear only as
    // ports.
    QCOMPARE(hubs.size(), 2);

    const UsbHubInfo *root = findHub(hubs, "usb1");
    QVERIFY(root);
    QCOMPARE(root->vid, "1D6B");
    QCOMPARE(portNumbers(*root), (QList<int>{1, 2}));
    QCOMPARE(root->ports.at(0).instanceId, "1-1");
    QCOMPARE(root->ports.at(1).serial, "000001");

    const UsbHubInfo *hub = findHub(hubs, "1-1");
    QVERIFY(hub);
    QCOMPARE(hub->name, "USB2.0 HUB");
    QCOMPARE(hub->vid, "1A86");
    QCOMPARE(hub->pid, "8091");
    // Only occupied ports are listed, so 1 and 3 to 5 are simply missing from the result.
    QCOMPARE(portNumbers(*hub), (QList<int>{2, 6}));

    const UsbPortInfo &drive = hub->ports.at(0);
    QVERIFY(drive.present);
    QCOMPARE(drive.instanceId, "1-1.2");
    QCOMPARE(drive.vid, "0781");
    QCOMPARE(drive.pid, "5581");
    QCOMPARE(drive.name, "Ultra");
    QCOMPARE(drive.serial, "4C530001");

    const UsbPortInfo &mouse = hub->ports.at(1);
    QVERIFY(mouse.present);
    QCOMPARE(mouse.vid, "046D");
    QCOMPARE(mouse.pid, "C077");
    QCOMPARE(mouse.name, "USB Optical Mouse");
    QCOMPARE(mouse.serial, ""); // a device without a serial string has no serial file
}

// A hub has to be recognised by its own entry, because here there are no devices below it to give
// it away.
void TestSysfsUsbHubScanner::hubWithNothingPluggedInIsAHub()
{
    SysfsFixture tree;
    tree.addRootHub(1);
    tree.addHub("1-3", "1a86", "8091", "USB2.0 HUB");

    const QList<UsbHubInfo> hubs = SysfsUsbHubScanner(tree.root()).scan();
    const UsbHubInfo *hub = findHub(hubs, "1-3");
    QVERIFY(hub);
    QVERIFY(hub->ports.isEmpty());
}

void TestSysfsUsbHubScanner::hubOnAHubPortIsBothPortAndHub()
{
    SysfsFixture tree(true);
    tree.addRootHub(2);
    tree.addHub("2-1", "1a86", "8091", "USB2.0 HUB");
    tree.addHub("2-1.4", "05e3", "0608", "USB2.0 Hub");
    tree.addDevice("2-1.4.1", "0781", "5581", "Ultra", "AA01");
    tree.addDevice("2-1.10", "046d", "c077", "Mouse"); // ports sort by number, not by text

    const QList<UsbHubInfo> hubs = SysfsUsbHubScanner(tree.root()).scan();
    // usb2, 2-1 and 2-1.4 are the three hubs.
    QCOMPARE(hubs.size(), 3);
    const UsbHubInfo *outer = findHub(hubs, "2-1");
    QVERIFY(outer);
    // The drive 2-1.4.1 must not turn up here: a device belongs to the hub directly above it,
    // which is 2-1.4.
    QCOMPARE(portNumbers(*outer), (QList<int>{4, 10}));
    QCOMPARE(outer->ports.at(0).vid, "05E3");
    const UsbHubInfo *inner = findHub(hubs, "2-1.4");
    QVERIFY(inner);
    QCOMPARE(portNumbers(*inner), (QList<int>{1}));
    QCOMPARE(inner->ports.at(0).serial, "AA01");
}

void TestSysfsUsbHubScanner::missingOrEmptyRootGivesNoHubs()
{
    QTemporaryDir empty;
    QVERIFY(SysfsUsbHubScanner(empty.path()).scan().isEmpty());
    QVERIFY(SysfsUsbHubScanner(empty.path() + "/no/such/folder").scan().isEmpty());
}

void TestSysfsUsbHubScanner::leavesOutWhatIsNotADevice()
{
    SysfsFixture tree;
    tree.addRootHub(1);
    tree.addHub("1-1", "1a86", "8091", "USB2.0 HUB");
    tree.addDevice("1-1.2", "0781", "5581", "Ultra");
    // Interface entries (added by the fixture), a port 0, names of other
    // shapes and a plain file are not devices on a port.
    QDir(tree.root()).mkpath("1-1.0");
    QDir(tree.root()).mkpath("1-1.x");
    // Starts like a root hub's name, but no bus number follows "usb".
    QDir(tree.root()).mkpath("usbmon");
    QDir(tree.root()).mkpath("-1");
    // The name alone would make this port 3 of hub 1-1, so the scanner also has to notice that the
    // entry is not a folder.
    QFile stray(tree.root() + "/1-1.3");
    QVERIFY(stray.open(QIODevice::WriteOnly));
    stray.close();

    const QList<UsbHubInfo> hubs = SysfsUsbHubScanner(tree.root()).scan();
    QCOMPARE(hubs.size(), 2);
    const UsbHubInfo *hub = findHub(hubs, "1-1");
    QVERIFY(hub);
    QCOMPARE(portNumbers(*hub), (QList<int>{2}));
}

void TestSysfsUsbHubScanner::unreadableIdsGiveEmptyTexts()
{
    SysfsFixture tree;
    tree.addRootHub(1);
    tree.addHub("1-1", "1a86", "8091", "USB2.0 HUB");
    tree.addDevice("1-1.1", "zzzz", "5581", "  Padded name  ");
    tree.addDevice("1-1.2", "0781", "5581", "Ultra");
    tree.setAttribute("1-1.2", "idProduct", QString()); // gone halfway through an unplug

    const QList<UsbHubInfo> hubs = SysfsUsbHubScanner(tree.root()).scan();
    const UsbHubInfo *hub = findHub(hubs, "1-1");
    QVERIFY(hub);
    // A bad or missing id costs only that one text. The device still occupies its port, and its
    // other fields are kept.
    QCOMPARE(hub->ports.size(), 2);
    QCOMPARE(hub->ports.at(0).vid, "");
    QCOMPARE(hub->ports.at(0).pid, "5581");
    QCOMPARE(hub->ports.at(0).name, "Padded name");
    QCOMPARE(hub->ports.at(1).vid, "0781");
    QCOMPARE(hub->ports.at(1).pid, "");
}

void TestSysfsUsbHubScanner::replugOnTheSamePortIsReadAnew()
{
    // The scanner keeps what it read of a device while the device keeps its
    // number on the bus; a device plugged in anew has a new number.
    SysfsFixture tree(true);
    tree.addRootHub(1);
    tree.addHub("1-1", "1a86", "8091", "USB2.0 HUB");
    tree.addDevice("1-1.2", "0781", "5581", "Ultra", "4C530001");
    // One scanner serves the whole test, since a new one would have nothing kept from earlier
    // scans and would prove nothing.
    SysfsUsbHubScanner scanner(tree.root());
    QList<UsbHubInfo> hubs = scanner.scan();
    QCOMPARE(findHub(hubs, "1-1")->ports.at(0).serial, "4C530001");

    tree.remove("1-1.2");
    hubs = scanner.scan();
    QVERIFY(findHub(hubs, "1-1")->ports.isEmpty());
    tree.addDevice("1-1.2", "046d", "c077", "USB Optical Mouse");
    tree.remove("1-1.2");
    // No scan ever sees the mouse, and this drive has the ids and name of the first one. The
    // serial ending in 2 instead of 1 shows that it was read afresh.
    tree.addDevice("1-1.2", "0781", "5581", "Ultra", "4C530002"); // between two scans
    hubs = scanner.scan();
    QCOMPARE(findHub(hubs, "1-1")->ports.at(0).serial, "4C530002");

    // Without a device number nothing is kept: every scan reads it all.
    tree.setAttribute("1-1.2", "devnum", QString());
    // If this scan kept the device despite the missing number, the next one would still report
    // "Ultra".
    scanner.scan();
    tree.setAttribute("1-1.2", "product", "Ultra Fit");
    hubs = scanner.scan();
    QCOMPARE(findHub(hubs, "1-1")->ports.at(0).name, "Ultra Fit");
}

void TestSysfsUsbHubScanner::largeTreeIsReadWhole()
{
    SysfsFixture tree(true);
    tree.addLargeTree(4, 7, 7); // bench_usbhubscan times this tree
    SysfsUsbHubScanner scanner(tree.root());
    const QList<UsbHubInfo> hubs = scanner.scan();
    // 4 hubs at the top and 4 * 7 = 28 below them make 32.
    QCOMPARE(hubs.size(), 32);
    int ports = 0;
    for (const UsbHubInfo &hub : hubs)
        ports += hub.ports.size();
    // The top hubs hold the 28 lower hubs on their ports, and those hold 28 * 7 = 196 devices, so
    // 224 ports in total.
    QCOMPARE(ports, 4 * 7 + 28 * 7);

    // The second scan comes from what the first one read, and says the same.
    QCOMPARE(describe(scanner.scan()), describe(hubs));
}

// Runs on QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSysfsUsbHubScanner)
#include "tst_sysfsusbhubscanner.moc"
