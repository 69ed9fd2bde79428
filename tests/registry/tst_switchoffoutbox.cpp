// The outbox of switch-offs on its own: which hub is the same hub, over which
// link an entry goes, the pauses between attempts, and its file: kept across
// a reload, a damaged one set aside without being replaced, entries it cannot
// use left out.
#include "SwitchOffOutbox.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

// The tests do not depend on one another: an outbox is built where it is needed, either without a
// path, purely in memory, or on a file name that no other test uses.
class SwitchOffOutboxTest : public QObject
{
    Q_OBJECT

private slots:
    void sameHub_data();
    void sameHub();
    void hubOfAKey_data();
    void hubOfAKey();
    void textsOfAnyKindSurviveTheFile();
    void handEditedEntriesAreNotTakenOnAGuess_data();
    void handEditedEntriesAreNotTakenOnAGuess();
    void keptSwitchOffGoesOnlyToItsHub_data();
    void keptSwitchOffGoesOnlyToItsHub();
    void linkOfAnEntry_data();
    void linkOfAnEntry();
    void pausesGrowToHalfAMinute();
    void entriesOutliveAReload();
    void unusableEntriesAreSkipped();
    void damagedFileIsSetAsideNeverReplaced();
    void switchOffsThatComeAndGoAreNotWritten();

private:
    // Holds the outbox files of the tests and is deleted with them when the object is destroyed.
    QTemporaryDir m_dir;
};

void SwitchOffOutboxTest::sameHub_data()
{
    // The hub a switch-off was asked of: 4 channels, hardware "HW-B", and
    // the serial number "known"; the hub behind the key now: the others.
    QTest::addColumn<QString>("known");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("hardware");
    QTest::addColumn<bool>("same");

    // Equal serial numbers settle it alone: 8 channels against 4 and "HW-C" against "HW-B" do not
    // count.
    QTest::newRow("same serial number") << "SN-1" << "SN-1" << 8 << "HW-C" << true;
    // The reverse also holds: equal channels and hardware do not outweigh different serial
    // numbers.
    QTest::newRow("another serial number") << "SN-1" << "SN-2" << 4 << "HW-B" << false;
    // A missing serial number on one side is a difference, not an unknown to be filled in from
    // channels and hardware.
    QTest::newRow("none where one was") << "SN-1" << "" << 4 << "HW-B" << false;
    QTest::newRow("no serial number, same channels and hardware") << "" << "" << 4 << "HW-B" << true;
    QTest::newRow("no serial number, other channels") << "" << "" << 8 << "HW-B" << false;
    QTest::newRow("no serial number, other hardware") << "" << "" << 4 << "HW-C" << false;
}

void SwitchOffOutboxTest::sameHub()
{
    QFETCH(QString, known);
    QFETCH(QString, serial);
    QFETCH(int, channels);
    QFETCH(QString, hardware);
    QFETCH(bool, same);
    const HubIdentity asked{known, 4, QStringLiteral("HW-B"), {}};
    const HubIdentity now{serial, channels, hardware, {}};
    QCOMPARE(asked.sameHub(now), same);
    // Asked from both sides, since the answer must not depend on which of the two identities is
    // the older one.
    QCOMPARE(now.sameHub(asked), same);
}

void SwitchOffOutboxTest::hubOfAKey_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("hub");

    // With a serial number the key is "sn:" and that number; port, channels and hardware are left
    // out, so it stays the same on any link.
    QTest::newRow("serial number") << "SN-1" << "SN-1" << "sn:SN-1";
    QTest::newRow("USB port, serial number") << "/dev/ttyACM0" << "SN-1" << "sn:SN-1";
    // Without a serial number a hub on USB is known by its port alone.
    QTest::newRow("USB port, none") << "/dev/ttyACM0" << "" << "usb:/dev/ttyACM0:4:HW-B";
    QTest::newRow("COM port, none") << "COM3" << "" << "usb:COM3:4:HW-B";
    // Known by its address, whatever port its next connection comes from.
    QTest::newRow("network, none") << "192.168.1.7:50112" << "" << "net:192.168.1.7:4:HW-B";
    // The last colon separates the TCP port, so "fe80::1:50112" gives the address "fe80::1" in
    // spite of the colons inside it.
    QTest::newRow("IPv6 network, none") << "fe80::1:50112" << "" << "net:fe80::1:4:HW-B";
    // TCP ports end at 65535, so 70000 is not read as one. The whole key is then treated like the
    // name of a local port.
    QTest::newRow("port out of range") << "host:70000" << "" << "usb:host:70000:4:HW-B";
}

void SwitchOffOutboxTest::hubOfAKey()
{
    QFETCH(QString, key);
    QFETCH(QString, serial);
    QFETCH(QString, hub);
    // Channel count and hardware are the same in all rows; what differs between the results comes
    // from the key and the serial number.
    QCOMPARE(HubIdentity::of(key, serial, 4, QStringLiteral("HW-B")).key(), hub);
}

void SwitchOffOutboxTest::keptSwitchOffGoesOnlyToItsHub_data()
{
    // A switch-off asked under a key of a hub (serial number or none); the
    // hubs linked now as "key=serial" ("key=" without one); where it goes.
    QTest::addColumn<QString>("askedKey");
    QTest::addColumn<QString>("askedSerial");
    QTest::addColumn<QStringList>("linked");
    QTest::addColumn<QString>("link");

    QTest::newRow("serial, same port") << "/dev/ttyACM0" << "SN-1" << QStringList{"/dev/ttyACM0=SN-1"}
                                       << "/dev/ttyACM0";
    // The entry follows the serial number to the new port, although it was asked under the old
    // one.
    QTest::newRow("serial, another port") << "/dev/ttyACM0" << "SN-1" << QStringList{"/dev/ttyACM3=SN-1"}
                                          << "/dev/ttyACM3";
    QTest::newRow("serial-less, same port") << "/dev/ttyACM0" << "" << QStringList{"/dev/ttyACM0="}
                                            << "/dev/ttyACM0";
    // Plugged into another port it cannot be told from another hub of its kind.
    QTest::newRow("serial-less, another port") << "/dev/ttyACM0" << "" << QStringList{"/dev/ttyACM1="} << "";
    // The port is part of a serial-less identity, so the two hubs have different keys and the
    // entry finds its own, whatever the order of the list.
    QTest::newRow("two identical serial-less hubs")
        << "/dev/ttyACM0" << "" << QStringList{"/dev/ttyACM1=", "/dev/ttyACM0="} << "/dev/ttyACM0";
    // A serial-less network hub is known by its address, whatever its TCP
    // port; two of one kind behind one address cannot be told apart.
    QTest::newRow("network, same address") << "10.0.0.7:5012" << "" << QStringList{"10.0.0.7:6001="}
                                           << "10.0.0.7:6001";
    QTest::newRow("network, two behind one address")
        << "10.0.0.7:5012" << "" << QStringList{"10.0.0.7:6001=", "10.0.0.7:6002="} << "";
    // The equal TCP port 5012 does not help: the address decides.
    QTest::newRow("network, another address") << "10.0.0.7:5012" << "" << QStringList{"10.0.0.8:5012="} << "";
}

void SwitchOffOutboxTest::keptSwitchOffGoesOnlyToItsHub()
{
    QFETCH(QString, askedKey);
    QFETCH(QString, askedSerial);
    QFETCH(QStringList, linked);
    QFETCH(QString, link);
    const QString hardware = QStringLiteral("HW-B");
    SwitchOffOutbox outbox;
    const SwitchOffOutbox::Entry &e = outbox.take(askedKey, HubIdentity::of(askedKey, askedSerial, 4, hardware), 0,
                                                  WriteKind::Power, QDateTime::currentDateTime());
    // Maps the key of a hub's identity to the connection keys that lead to it now. Hubs that
    // cannot be told apart end up in one list, which is how the ambiguous rows arise.
    QHash<QString, QStringList> links;
    for (const QString &hub : linked) {
        const QString key = hub.section(QLatin1Char('='), 0, 0);
        // Everything after the first "=" is the serial number; "/dev/ttyACM0=" gives an empty one,
        // a hub without a serial number.
        links[HubIdentity::of(key, hub.section(QLatin1Char('='), 1), 4, hardware).key()].append(key);
    }
    outbox.setLinks(links);
    QCOMPARE(outbox.linkFor(e), link);
    for (const QString &hub : linked) {
        const QString key = hub.section(QLatin1Char('='), 0, 0);
        // The view from the link has to agree with linkFor(): one entry on the chosen key and none
        // on the others. With an empty expected link, no key may carry it.
        QCOMPARE(outbox.via(key).size(), key == link ? 1 : 0);
    }
}

void SwitchOffOutboxTest::linkOfAnEntry_data()
{
    // An entry asked under "/dev/ttyACM0" of hub A; the keys linked now.
    QTest::addColumn<QStringList>("linkedA"); // keys that lead to A
    QTest::addColumn<QStringList>("linkedB"); // keys that lead to another hub B
    QTest::addColumn<QString>("link");

    // Each row gives the keys that lead to A, those that lead to B, and the link on which A's
    // entry has to go out.
    QTest::newRow("A back on its port") << QStringList{"/dev/ttyACM0"} << QStringList() << "/dev/ttyACM0";
    QTest::newRow("A away") << QStringList() << QStringList() << "";
    // Two hubs that swapped their ports after a re-plug.
    QTest::newRow("A on another port, B on its port") << QStringList{"/dev/ttyACM1"} << QStringList{"/dev/ttyACM0"}
                                                      << "/dev/ttyACM1";
    // A link's key need not be a port name; here the hub is reached under the key "SN-A" while B
    // sits on A's former port.
    QTest::newRow("A on the network, B on its port") << QStringList{"SN-A"} << QStringList{"/dev/ttyACM0"} << "SN-A";
    // Sending over the familiar port would switch off a channel of B, so the entry waits.
    QTest::newRow("B on its port, A away") << QStringList() << QStringList{"/dev/ttyACM0"} << "";
    // Hubs that cannot be told apart: its own key, or none of them.
    QTest::newRow("its port among two") << QStringList{"/dev/ttyACM1", "/dev/ttyACM0"} << QStringList()
                                        << "/dev/ttyACM0";
    // Two keys lead to A and neither is the one it was asked under, so no link is chosen.
    QTest::newRow("two others") << QStringList{"/dev/ttyACM1", "/dev/ttyACM2"} << QStringList() << "";
}

void SwitchOffOutboxTest::linkOfAnEntry()
{
    QFETCH(QStringList, linkedA);
    QFETCH(QStringList, linkedB);
    QFETCH(QString, link);
    // The two hubs differ in their serial numbers alone, so an entry that reached B would have
    // been matched by port or channel count.
    const HubIdentity a{QStringLiteral("SN-A"), 4, {}, {}};
    const HubIdentity b{QStringLiteral("SN-B"), 4, {}, {}};
    SwitchOffOutbox outbox;
    const SwitchOffOutbox::Entry &e =
        outbox.take(QStringLiteral("/dev/ttyACM0"), a, 1, WriteKind::Power, QDateTime::currentDateTime());
    // A hub that is away is passed with an empty list of keys, which has to count the same as
    // having no link.
    outbox.setLinks({{a.key(), linkedA}, {b.key(), linkedB}});
    QCOMPARE(outbox.linkFor(e), link);
    for (const QString &key : linkedA + linkedB) {
        // Looked up by channel and kind as well as by key alone; both forms must find the entry on
        // its link and nothing on the others.
        QCOMPARE(outbox.via(key, 1, WriteKind::Power).size(), key == link ? 1 : 0);
        QCOMPARE(outbox.via(key).size(), key == link ? 1 : 0);
    }
    // What the model shows under the entry's key: the hub behind it now.
    const bool aThere = linkedA.contains(QStringLiteral("/dev/ttyACM0")) || !linkedB.contains(QStringLiteral("/dev/ttyACM0"));
    // Asks for the hub that now sits behind the original port: B if B is linked there and A is
    // not, otherwise A, also when the port is empty.
    const SwitchOffWait own = outbox.waitFor(QStringLiteral("/dev/ttyACM0"), aThere ? a : b, 1, WriteKind::Power);
    // With B on the port nothing is waiting for it, since the entry belongs to A. For A the state
    // is HubReturn while no link can be chosen, and Confirmation once there is one.
    QCOMPARE(own, !aThere ? SwitchOffWait::None : link.isEmpty() ? SwitchOffWait::HubReturn : SwitchOffWait::Confirmation);
    if (!link.isEmpty())
        QCOMPARE(outbox.waitFor(link, a, 1, WriteKind::Power), SwitchOffWait::Confirmation);
}

void SwitchOffOutboxTest::pausesGrowToHalfAMinute()
{
    QList<qint64> pauses;
    for (int failures = 0; failures <= 8; ++failures)
        pauses << SwitchOffOutbox::retryPauseMs(failures);
    // The pause is 1000 ms for 0 and 1 failures and doubles from there: 2 give 2000, 5 give 16000.
    // The sixth would give 32000 and is capped at 30000.
    QCOMPARE(pauses, (QList<qint64>{1000, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
    // Doubling a million times would overflow any integer, so the cap has to hold without
    // computing the full value.
    QCOMPARE(SwitchOffOutbox::retryPauseMs(1'000'000), 30000);
}

void SwitchOffOutboxTest::entriesOutliveAReload()
{
    const QString path = m_dir.filePath(QStringLiteral("reload.json"));
    const HubIdentity hub{QStringLiteral("SN-1"), 4, QStringLiteral("HW-B"), {}};
    // Set a minute back, so that the first time asked can be told from the time of the repeated
    // request further down.
    const QDateTime asked = QDateTime::currentDateTime().addSecs(-60);
    {
        SwitchOffOutbox outbox(path);
        // A file that does not exist yet is an ordinary start, reported apart from a damaged one.
        QCOMPARE(outbox.load(), SwitchOffOutbox::LoadResult::NoFile);
        outbox.take(QStringLiteral("/dev/ttyACM0"), hub, 2, WriteKind::Power, asked);
        outbox.take(QStringLiteral("/dev/ttyACM0"), hub, 0, WriteKind::DataLine, asked);
        // Asked again: still one switch-off, from when it was first asked.
        outbox.take(QStringLiteral("/dev/ttyACM0"), hub, 2, WriteKind::Power, QDateTime::currentDateTime());
        // The first outbox goes out of scope right after this, so whatever the second one knows
        // comes from the file.
        QVERIFY(outbox.save());
    }
    SwitchOffOutbox outbox(path);
    QCOMPARE(outbox.load(), SwitchOffOutbox::LoadResult::Loaded);
    // Three requests, two entries: the repeated one for channel 2 was merged with the first.
    QCOMPARE(outbox.entries().size(), 2);
    const SwitchOffOutbox::Entry *power = outbox.find(QStringLiteral("/dev/ttyACM0"), hub, 2, WriteKind::Power);
    QVERIFY(power);
    // Compared as points in time, so a different way of writing the time zone in the file makes no
    // difference.
    QCOMPARE(power->askedAt.toMSecsSinceEpoch(), asked.toMSecsSinceEpoch());
    QCOMPARE(power->hub.channelCount, 4);
    QCOMPARE(power->hub.hardwareVersion, QStringLiteral("HW-B"));
    QVERIFY(outbox.find(QStringLiteral("/dev/ttyACM0"), hub, 0, WriteKind::DataLine));
    // Channel 0 was asked for its data line, not for its power: the kind is part of what
    // identifies an entry.
    QVERIFY(!outbox.find(QStringLiteral("/dev/ttyACM0"), hub, 0, WriteKind::Power));
    // The same port and channel under another serial number must not match; the port name alone
    // does not find an entry.
    QVERIFY(!outbox.find(QStringLiteral("/dev/ttyACM0"), {QStringLiteral("SN-2"), 4, {}, {}}, 2, WriteKind::Power));

    // Settling as delivered removes the entry that "power" points to, so the pointer is not used
    // after this call.
    outbox.settle(power->id, SwitchOffOutcome::Delivered);
    QVERIFY(outbox.save());
    SwitchOffOutbox again(path);
    again.load();
    // The removal has reached the file as well: a fresh outbox loads just the entry for the data
    // line.
    QCOMPARE(again.entries().size(), 1);
}

void SwitchOffOutboxTest::textsOfAnyKindSurviveTheFile()
{
    // The file's text is made by hand: quotes, backslashes, control
    // characters and any script come back as they went in.
    const QString path = m_dir.filePath(QStringLiteral("texts.json"));
    // A quote, a backslash, a newline, a tab, a control character and Chinese text in one name.
    // The space after \x01 ends the hex escape, which would otherwise take in further hex digits.
    const QString device = QStringLiteral("COM\"3\\\n\t\x01 端口");
    const HubIdentity hub{QStringLiteral("SN-\"é"), 4, QStringLiteral("HW\\B"), {}};
    {
        SwitchOffOutbox outbox(path);
        outbox.take(device, hub, 3, WriteKind::DataLine, QDateTime::currentDateTime());
        QVERIFY(outbox.save());
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonParseError error;
    // Qt's own parser judges the text first, so a file that load() accepts but that is not valid
    // JSON would still be noticed.
    QJsonDocument::fromJson(file.readAll(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    SwitchOffOutbox outbox(path);
    // Starts at a value no count can have, so the 0 checked below must have been set by load().
    int dropped = -1;
    QCOMPARE(outbox.load(nullptr, &dropped), SwitchOffOutbox::LoadResult::Loaded);
    QCOMPARE(dropped, 0);
    QVERIFY(outbox.find(device, hub, 3, WriteKind::DataLine));
    QCOMPARE(outbox.entries().first().hub.hardwareVersion, QStringLiteral("HW\\B"));
}

void SwitchOffOutboxTest::unusableEntriesAreSkipped()
{
    const QString path = m_dir.filePath(QStringLiteral("odd.json"));
    // The template the odd entries are made from; they differ from it in a single field, so each
    // is left out for that field alone.
    const QJsonObject good{{"device", "COM3"},   {"serialNumber", "SN-1"}, {"channelCount", 4},
                           {"hardwareVersion", ""}, {"channel", "CH2"},       {"kind", "power"},
                           {"askedAt", ""}};
    QJsonArray list{good};
    // A channel below the first, one without its prefix, one with trailing text, an unknown kind
    // and an empty device name.
    for (const auto &[field, value] : std::initializer_list<std::pair<const char *, const char *>>{
             {"channel", "CH0"}, {"channel", "2"}, {"channel", "CH99x"}, {"kind", "default"}, {"device", ""}}) {
        QJsonObject odd = good;
        odd.insert(QLatin1String(field), QLatin1String(value));
        list.append(odd);
    }
    list.append(good); // twice
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{"version", 1}, {"switchOffs", list}}).toJson());
    file.close();

    SwitchOffOutbox outbox(path);
    int dropped = 0;
    QCOMPARE(outbox.load(nullptr, &dropped), SwitchOffOutbox::LoadResult::Loaded);
    // Of the seven entries in the list, the five odd ones count as dropped. The repeated good one
    // is merged with its twin and is not counted.
    QCOMPARE(dropped, 5);
    QCOMPARE(outbox.entries().size(), 1);
    // The file counts channels from 1 and the program from 0, so "CH2" is channel 1.
    QCOMPARE(outbox.entries().first().channel, 1);
    QCOMPARE(outbox.entries().first().deviceId, QStringLiteral("COM3"));
    // The file is written anew without them at the next save.
    QVERIFY(outbox.save());
    // Reading the new file with a fresh outbox shows that the skipped entries are really gone, not
    // just ignored once more.
    SwitchOffOutbox again(path);
    QCOMPARE(again.load(nullptr, &dropped), SwitchOffOutbox::LoadResult::Loaded);
    QCOMPARE(dropped, 0);
    QCOMPARE(again.entries().size(), 1);
}

void SwitchOffOutboxTest::handEditedEntriesAreNotTakenOnAGuess_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("kept");

    // A wrong type is not converted and not treated as empty: an empty serial number means a hub
    // without one, which would be a different hub.
    QTest::newRow("serial number as a number") << "serialNumber" << QJsonValue(12345) << false;
    QTest::newRow("serial number null") << "serialNumber" << QJsonValue() << false;
    // Empty text is allowed, in contrast to the null above: it plainly says that there is no
    // serial number.
    QTest::newRow("serial number empty") << "serialNumber" << QJsonValue("") << true;
    QTest::newRow("channels 99999999999") << "channelCount" << QJsonValue(99999999999.0) << false;
    // Not rounded or cut to 4; a count that is not a whole number drops the entry.
    QTest::newRow("channels 4.5") << "channelCount" << QJsonValue(4.5) << false;
    QTest::newRow("channels \"4\"") << "channelCount" << QJsonValue("4") << false;
    QTest::newRow("channels null") << "channelCount" << QJsonValue() << false;
    // Far beyond the range of an int, where a direct conversion has no defined result in C++, so
    // the range has to be checked on the floating-point value.
    QTest::newRow("channels 1e300") << "channelCount" << QJsonValue(1e300) << false;
    QTest::newRow("channels -1e300") << "channelCount" << QJsonValue(-1e300) << false;
    QTest::newRow("channels -1") << "channelCount" << QJsonValue(-1) << false;
    // Just past the upper end; together with the rows for 0 and 8 it marks 0 to 8 as the accepted
    // range.
    QTest::newRow("channels 9") << "channelCount" << QJsonValue(9) << false;
    QTest::newRow("channels 0 (not known yet)") << "channelCount" << QJsonValue(0) << true;
    QTest::newRow("channels 8") << "channelCount" << QJsonValue(8) << true;
    QTest::newRow("device as a number") << "device" << QJsonValue(3) << false;
    QTest::newRow("channel as a number") << "channel" << QJsonValue(2) << false;
    QTest::newRow("kind unknown") << "kind" << QJsonValue("both") << false;
    QTest::newRow("kind as a number") << "kind" << QJsonValue(0) << false;
    // A serial-less hub is known by its hardware version: a number read as
    // none would match no hub, and its switch-off would wait for good.
    QTest::newRow("hardware version as a number") << "hardwareVersion" << QJsonValue(2) << false;
    QTest::newRow("hardware version null") << "hardwareVersion" << QJsonValue() << false;
    // Undefined makes the test remove the field, so this row is about a missing field and not
    // about an odd value.
    QTest::newRow("hardware version missing") << "hardwareVersion" << QJsonValue(QJsonValue::Undefined) << false;
    QTest::newRow("hardware version empty") << "hardwareVersion" << QJsonValue("") << true;
    QTest::newRow("asked at as a number") << "askedAt" << QJsonValue(1764583200000.0) << false;
    QTest::newRow("asked at as a bool") << "askedAt" << QJsonValue(true) << false;
    QTest::newRow("asked at as an object")
        << "askedAt" << QJsonValue(QJsonObject{{"date", "2026-12-01"}}) << false;
    QTest::newRow("asked at missing") << "askedAt" << QJsonValue(QJsonValue::Undefined) << false;
    QTest::newRow("asked at no date") << "askedAt" << QJsonValue("yesterday") << false;
    // Well formed but impossible, since February has no 30th day: the date is checked against the
    // calendar, not just for its shape.
    QTest::newRow("asked at a day past the month") << "askedAt" << QJsonValue("2026-02-30T10:00:00.000") << false;
    // What the program writes for a time it does not know.
    QTest::newRow("asked at empty") << "askedAt" << QJsonValue("") << true;
    QTest::newRow("asked at to the second") << "askedAt" << QJsonValue("2026-12-01T10:00:00") << true;
    // Milliseconds and an offset from UTC are both optional, as the row before this one shows.
    QTest::newRow("asked at with an offset") << "askedAt" << QJsonValue("2026-12-01T10:00:00.000+08:00") << true;
}

void SwitchOffOutboxTest::handEditedEntriesAreNotTakenOnAGuess()
{
    QFETCH(QString, field);
    QFETCH(QJsonValue, value);
    QFETCH(bool, kept);
    const QString path = m_dir.filePath(QStringLiteral("edited.json"));
    QJsonObject entry{{"device", "/dev/ttyACM0"}, {"serialNumber", "SN-1"}, {"channelCount", 4},
                      {"hardwareVersion", "HW-B"}, {"channel", "CH2"}, {"kind", "power"},
                      {"askedAt", "2026-12-01T10:00:00.000"}};
    // JSON has no way to write an undefined value, so the field is taken out instead.
    if (value.isUndefined())
        entry.remove(field);
    else
        entry.insert(field, value);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{"version", 1}, {"switchOffs", QJsonArray{entry}}}).toJson());
    file.close();

    SwitchOffOutbox outbox(path);
    int dropped = -1;
    // Losing its one entry does not make the file a damaged one: the result is still Loaded, and
    // the loss shows in the dropped count alone.
    QCOMPARE(outbox.load(nullptr, &dropped), SwitchOffOutbox::LoadResult::Loaded);
    QCOMPARE(dropped, kept ? 0 : 1);
    QCOMPARE(outbox.size(), kept ? 1 : 0);
}

void SwitchOffOutboxTest::damagedFileIsSetAsideNeverReplaced()
{
    const QString path = m_dir.filePath(QStringLiteral("damaged.json"));
    // The first text is cut off and does not parse. The second is valid JSON, but "switchOffs" is
    // no list, so the file as a whole is unusable rather than a single entry.
    for (const QByteArray &damage : {QByteArray("{\"switchOffs\": [ {"), QByteArray("{\"switchOffs\": 3}")}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(damage);
        file.close();
        SwitchOffOutbox outbox(path);
        QString aside;
        // Instead of failing, load() moves on with an empty outbox and reports where the old
        // content went.
        QCOMPARE(outbox.load(&aside), SwitchOffOutbox::LoadResult::SetAside);
        QVERIFY(outbox.isEmpty());
        QVERIFY(QFileInfo::exists(aside));
        QFile kept(aside);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // Byte for byte the same, so whatever the damaged file held can still be recovered by
        // hand.
        QCOMPARE(kept.readAll(), damage);
    }
    // The second one went beside the first instead of over it.
    QVERIFY(QFileInfo::exists(path + QStringLiteral(".corrupt")));
    // The suffix is counted up when ".corrupt" is already taken.
    QVERIFY(QFileInfo::exists(path + QStringLiteral(".corrupt.1")));
}

void SwitchOffOutboxTest::switchOffsThatComeAndGoAreNotWritten()
{
    // A switch-off the hub confirms before the outbox is written leaves no
    // file behind: nothing is written for it.
    const QString path = m_dir.filePath(QStringLiteral("quiet.json"));
    SwitchOffOutbox outbox(path);
    outbox.load();
    const HubIdentity hub{QStringLiteral("SN-1"), 4, {}, {}};
    // The id is kept by value, as settle() below needs nothing else from the entry.
    const SwitchOffOutbox::Id id =
        outbox.take(QStringLiteral("COM3"), hub, 0, WriteKind::Power, QDateTime::currentDateTime()).id;
    outbox.settle(id, SwitchOffOutcome::Delivered);
    // Having nothing to write counts as success, so a caller need not check for changes first.
    QVERIFY(outbox.save());
    // Not even an empty list is written when no file was there before and the one entry came and
    // went in between.
    QVERIFY(!QFileInfo::exists(path));
}

QTEST_GUILESS_MAIN(SwitchOffOutboxTest)
#include "tst_switchoffoutbox.moc"
