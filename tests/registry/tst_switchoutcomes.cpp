// A switch's outcome belongs to the hub it was asked of, whatever key it was
// asked under: one hub reached under a USB key and a network key has one
// newest request per channel and kind. A switch-off kept from the last run is
// followed as its entry, for whichever hub; a request replaced by one for the
// same state ends as that one ends.
#include "SwitchWatch.h"
#include "TagDatabase.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString Usb = QStringLiteral("/dev/ttyACM0");
const QString Net = QStringLiteral("HUB-0001");
const QString CH1 = QStringLiteral("CH1");
const HubIdentity TheHub{QStringLiteral("HUB-0001"), 2, QStringLiteral("1.0"), {}, {}};
const HubIdentity OtherHub{QStringLiteral("HUB-0002"), 2, QStringLiteral("1.0"), {}, {}};

bool outboxEmpty(TagDatabase &db)
{
    return db.editSwitchOffs([](SwitchOffOutbox &outbox) { return outbox.isEmpty(); });
}

// The hub side's part, as the hub core plays it: takes the request, then the
// hub acknowledges the switch on the link's key.
void acknowledge(TagDatabase &db, const QString &link, bool on)
{
    const HubIdentity hub = db.hubIdentity(link);
    db.settleSwitch(link, CH1, WriteKind::Power, on, TagDatabase::SettledBy::Acknowledgement, false,
                    [&](SwitchOffOutbox &outbox) {
                        for (SwitchOffOutbox::Id id : outbox.concerning(link, hub, 0, WriteKind::Power))
                            outbox.settle(id, SwitchOffOutcome::Delivered);
                    });
}

SwitchAsk ask(TagDatabase &db, const QString &key, bool on)
{
    SwitchAsks asked;
    db.setPower(key, CH1, on, &asked);
    db.takeSwitchRequest(key, CH1, WriteKind::Power);
    db.switchRequestQueued(key, CH1, WriteKind::Power);
    return asked.constLast();
}

// An attempt over the link's key was not confirmed, as the hub core counts
// it: by the entries that go out on that link.
void missAttempt(TagDatabase &db, const QString &link)
{
    db.editSwitchOffs([&](SwitchOffOutbox &outbox) {
        for (SwitchOffOutbox::Id id : outbox.via(link, 0, WriteKind::Power)) {
            ++outbox.entry(id)->failures;
            outbox.noteKeyChanged(outbox.entry(id)->deviceId);
        }
    });
}

} // namespace

class TestSwitchOutcomes : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        db = std::make_unique<TagDatabase>();
        db->setSwitchOffTracking(true);
        for (const QString &key : {Usb, Net}) {
            db->setChannels(key, ChannelTag::defaultChannels(2));
            db->setHubIdentity(key, TheHub);
        }
    }

    void cleanup() { db.reset(); }

    // The newest request of the hub's channel wins across its keys, linked
    // or away: the network key's switch-off is replaced by the USB key's
    // switch-on, its watch ends, and it never goes out.
    void newestRequestOfTheHubWinsUnderEitherKey_data()
    {
        QTest::addColumn<bool>("linked");
        QTest::newRow("hub linked on USB") << true;
        QTest::newRow("hub away") << false;
    }

    void newestRequestOfTheHubWinsUnderEitherKey()
    {
        QFETCH(bool, linked);
        if (linked)
            db->setSwitchLinks({{TheHub.key(), {Usb}}});
        const SwitchAsk off = ask(*db, Net, false);
        QVERIFY(!outboxEmpty(*db));
        SwitchWatch watch(db.get(), {off}, 1000);
        // Away, it waits for the hub's return from the start.
        QCOMPARE(watch.check(0), !linked);

        const SwitchAsk on = ask(*db, Usb, true);
        QVERIFY(outboxEmpty(*db));
        const SwitchOutcome replaced = db->switchOutcome(off);
        QCOMPARE(replaced.state, SwitchState::Replaced);
        QVERIFY(replaced.byOn);
        QVERIFY(watch.check(0));
        QCOMPARE(watch.items().constFirst().verdict, SwitchWatch::Verdict::Replaced);
        QVERIFY(!watch.anyWaiting());
        // The network key's channel as it is now: the hub's newest request.
        QCOMPARE(db->switchOutcome(Net, CH1, WriteKind::Power).generation, on.generation);
        QCOMPARE(db->switchOffWait(Net, CH1), SwitchOffWait::None);
        // Only outcomes follow the hub: the network key's flag changes by
        // the hub's read-backs alone.
        QVERIFY(!db->isPowerOn(Net, CH1));
        QVERIFY(db->isPowerOn(Usb, CH1));

        // The hub comes back on USB: nothing of the switch-off is left to send.
        db->setSwitchLinks({{TheHub.key(), {Usb}}});
        QVERIFY(outboxEmpty(*db));
        acknowledge(*db, Usb, true);
        QCOMPARE(db->switchOutcome(on).state, SwitchState::Delivered);
        QCOMPARE(db->switchOutcome(off).state, SwitchState::Replaced);
    }

    // A switch-off asked under one key and delivered over another key's link
    // settles on its acknowledgement, although that key asked an older
    // switch-on of the channel.
    void acknowledgementOverAnotherKeysLinkSettles()
    {
        db->setSwitchLinks({{TheHub.key(), {Usb}}});
        const SwitchAsk on = ask(*db, Usb, true);
        acknowledge(*db, Usb, true);
        QCOMPARE(db->switchOutcome(on).state, SwitchState::Delivered);
        const SwitchAsk off = ask(*db, Net, false);
        QCOMPARE(db->switchOffWait(Usb, CH1), SwitchOffWait::Confirmation);

        acknowledge(*db, Usb, false);
        QVERIFY(outboxEmpty(*db));
        QCOMPARE(db->switchOutcome(off).state, SwitchState::Delivered);
        QCOMPARE(db->switchOutcome(on).state, SwitchState::Replaced);
    }

    // A request replaced by a later one for the same state is not replaced:
    // it ends as the later one ends. One replaced by the opposite is, from
    // the first opposite request after it.
    void sameStateFollowsTheLaterRequest()
    {
        db->setSwitchLinks({{TheHub.key(), {Usb}}});
        const SwitchAsk first = ask(*db, Usb, false);
        SwitchWatch watch(db.get(), {first}, 1000);
        QVERIFY(!watch.check(0));
        QVERIFY(watch.check(1000));
        QCOMPARE(watch.items().constFirst().verdict, SwitchWatch::Verdict::WaitsConfirmation);

        const SwitchAsk second = ask(*db, Net, false);
        QVERIFY(db->switchOutcome(first).pending());
        watch.check(1001);
        QVERIFY(watch.takeLate().isEmpty());
        acknowledge(*db, Usb, false);
        QCOMPARE(db->switchOutcome(second).state, SwitchState::Delivered);
        QCOMPARE(db->switchOutcome(first).state, SwitchState::Delivered);
        watch.check(1002);
        const QList<SwitchWatch::Item> late = watch.takeLate();
        QCOMPARE(late.size(), 1);
        QCOMPARE(late.constFirst().verdict, SwitchWatch::Verdict::Confirmed);

        // off, on, off: the first off was replaced by the on between them,
        // not followed to the last off.
        const SwitchAsk on = ask(*db, Usb, true);
        const QDateTime onAskedAt = db->switchOutcome(on).askedAt;
        const SwitchAsk third = ask(*db, Usb, false);
        const SwitchOutcome replaced = db->switchOutcome(second);
        QCOMPARE(replaced.state, SwitchState::Replaced);
        QVERIFY(replaced.byOn);
        QCOMPARE(replaced.at, onAskedAt);
        QCOMPARE(db->switchOutcome(on).state, SwitchState::Replaced);
        QVERIFY(!db->switchOutcome(on).byOn);
        QVERIFY(db->switchOutcome(third).pending());
    }

    // A switch-off not confirmed and asked again is on its way, as when it
    // was first asked, until an attempt after it is not confirmed either:
    // the attempts before it are not its own. Under whichever key of the hub
    // it is read, the one it was asked under or the one of the link it goes
    // out on. The entry keeps its count of attempts (its pauses grow).
    void switchOffAskedAgainIsOnItsWayUntilItsOwnAttemptFails_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("on the key it was asked under") << Usb;
        QTest::newRow("on the hub's other key") << Net;
    }

    void switchOffAskedAgainIsOnItsWayUntilItsOwnAttemptFails()
    {
        QFETCH(QString, link);
        db->setSwitchLinks({{TheHub.key(), {link}}});
        const SwitchAsk first = ask(*db, Usb, false);
        missAttempt(*db, link);
        QCOMPARE(db->switchOutcome(first).state, SwitchState::NotConfirmed);
        QCOMPARE(db->switchOutcome(link, CH1, WriteKind::Power).state, SwitchState::NotConfirmed);

        QSignalSpy changed(db.get(), &TagDatabase::switchOutcomesChanged);
        const SwitchAsk again = ask(*db, Usb, false);
        QVERIFY(changed.contains(QVariantList{link}));
        for (const QString &key : {Usb, link})
            QCOMPARE(db->switchOutcome(key, CH1, WriteKind::Power).state, SwitchState::OnItsWay);
        QCOMPARE(db->switchOutcome(again).state, SwitchState::OnItsWay);
        QCOMPARE(db->switchOutcome(first).state, SwitchState::OnItsWay); // ends as the later one
        SwitchWatch watch(db.get(), {again}, 1000);
        QVERIFY(watch.missedSoFar().isEmpty());
        QVERIFY(!watch.check(0));
        QCOMPARE(db->editSwitchOffs([](SwitchOffOutbox &outbox) { return outbox.entries().first().failures; }), 1);

        missAttempt(*db, link);
        QCOMPARE(db->switchOutcome(again).state, SwitchState::NotConfirmed);
        QCOMPARE(db->switchOutcome(link, CH1, WriteKind::Power).state, SwitchState::NotConfirmed);
        QCOMPARE(watch.missedSoFar().size(), 1);
        acknowledge(*db, link, false);
        QCOMPARE(db->switchOutcome(again).state, SwitchState::Delivered);
        QVERIFY(outboxEmpty(*db));
    }

    // A switch-off kept from the last run is followed as its entry: waiting
    // while it remains, whichever hub is behind its key now, and as it ends.
    void keptSwitchOffIsFollowedAsItsEntry_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("delivered") << QStringLiteral("delivered");
        QTest::newRow("replaced by a switch-on under the other key") << QStringLiteral("on");
        QTest::newRow("replaced by a switch-off under the other key") << QStringLiteral("off");
    }

    void keptSwitchOffIsFollowedAsItsEntry()
    {
        QFETCH(QString, end);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("switch-offs.json"));
        QJsonObject entry{{QStringLiteral("askedAt"), QStringLiteral("2026-12-01T10:00:00.000")},
                          {QStringLiteral("channel"), CH1},
                          {QStringLiteral("channelCount"), 2},
                          {QStringLiteral("device"), Usb},
                          {QStringLiteral("hardwareVersion"), QStringLiteral("1.0")},
                          {QStringLiteral("kind"), QStringLiteral("power")},
                          {QStringLiteral("serialNumber"), TheHub.serialNumber}};
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("switchOffs"), QJsonArray{entry}},
                                             {QStringLiteral("version"), 1}})
                       .toJson());
        file.close();
        const auto loaded = db->editSwitchOffs([&](SwitchOffOutbox &outbox) {
            outbox.setPath(path);
            return outbox.load();
        });
        QCOMPARE(loaded, SwitchOffOutbox::LoadResult::Loaded);

        const SwitchAsk kept{Usb, CH1, WriteKind::Power, false, 0, {}};
        QCOMPARE(db->switchOutcome(kept).state, SwitchState::AwaitingHub);
        SwitchWatch::Item told;
        told.ask = kept;
        told.verdict = SwitchWatch::Verdict::WaitsHubReturn;
        SwitchWatch watch = SwitchWatch::following(db.get(), {told});

        // Another hub behind the port: the switch-off still waits for its own.
        db->setHubIdentity(Usb, OtherHub);
        db->setSwitchLinks({{OtherHub.key(), {Usb}}});
        QCOMPARE(db->switchOutcome(kept).state, SwitchState::AwaitingHub);
        watch.check(0);
        QVERIFY(watch.takeLate().isEmpty());
        QCOMPARE(watch.items().constFirst().verdict, SwitchWatch::Verdict::WaitsHubReturn);
        // The channel as it is now reads only what was asked of the hub behind the key.
        QCOMPARE(db->switchOffWait(Usb, CH1), SwitchOffWait::None);

        // Its own hub is linked under the network key.
        db->setSwitchLinks({{OtherHub.key(), {Usb}}, {TheHub.key(), {Net}}});
        QCOMPARE(db->switchOutcome(kept).state, SwitchState::OnItsWay);
        SwitchWatch::Verdict expected = SwitchWatch::Verdict::Confirmed;
        if (end == QLatin1String("delivered")) {
            acknowledge(*db, Net, false);
        } else if (end == QLatin1String("on")) {
            ask(*db, Net, true);
            expected = SwitchWatch::Verdict::Replaced;
        } else {
            const SwitchAsk later = ask(*db, Net, false);
            QVERIFY(db->switchOutcome(kept).pending());
            watch.check(0);
            QVERIFY(watch.takeLate().isEmpty());
            acknowledge(*db, Net, false);
            QCOMPARE(db->switchOutcome(later).state, SwitchState::Delivered);
        }
        QVERIFY(outboxEmpty(*db));
        watch.check(0);
        const QList<SwitchWatch::Item> late = watch.takeLate();
        QCOMPARE(late.size(), 1);
        QCOMPARE(late.constFirst().verdict, expected);
        QVERIFY(!watch.anyWaiting());
    }

    // A change of what a switch waits for is told once, after the report.
    void changeOfWaitIsTold()
    {
        db->setSwitchLinks({{TheHub.key(), {Usb}}});
        const SwitchAsk off = ask(*db, Usb, false);
        SwitchWatch watch(db.get(), {off}, 10);
        QVERIFY(watch.check(10));
        QCOMPARE(watch.items().constFirst().verdict, SwitchWatch::Verdict::WaitsConfirmation);
        db->setSwitchLinks({});
        watch.check(11);
        const QList<SwitchWatch::Item> changed = watch.takeChanged();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.constFirst().verdict, SwitchWatch::Verdict::WaitsHubReturn);
        watch.check(12);
        QVERIFY(watch.takeChanged().isEmpty());
        QVERIFY(watch.takeLate().isEmpty());
    }

    // A data line asked on while the power is off (the switch-on of the
    // same click failed and was put back) is no switch-off: nothing is
    // announced, nothing kept.
    // A data line asked on while the power is off is told to the hub as off,
    // but nobody asked a switch-off: no outcome to follow, nothing kept to
    // be sent again, and the newest request of the channel stays what it was.
    void dataLineOnWithoutPowerIsToldOffButNotKept()
    {
        QSignalSpy dataLine(db.get(), &TagDatabase::dataLineChanged);
        SwitchAsks asked;
        QVERIFY(db->setDataLine(Usb, CH1, true, &asked));
        QVERIFY(asked.isEmpty());
        QCOMPARE(dataLine.size(), 1);
        QCOMPARE(dataLine.first(), (QVariantList{Usb, CH1, false}));
        db->takeSwitchRequest(Usb, CH1, WriteKind::DataLine);
        QVERIFY(outboxEmpty(*db));
        QVERIFY(!channelDataLine(Usb));
        QCOMPARE(db->switchOutcome(Usb, CH1, WriteKind::DataLine).state, SwitchState::NotFollowed);

        // With the power on, a data line asked on and then off again as the
        // power is lost: the request on record is still the switch-on.
        db->setPower(Usb, CH1, true);
        db->takeSwitchRequest(Usb, CH1, WriteKind::Power);
        db->setDataLine(Usb, CH1, true, &asked);
        db->takeSwitchRequest(Usb, CH1, WriteKind::DataLine);
        db->applyPowerState(Usb, CH1, false);
        db->setDataLine(Usb, CH1, true, &asked);
        db->takeSwitchRequest(Usb, CH1, WriteKind::DataLine);
        QCOMPARE(asked.size(), 1);
        QVERIFY(db->switchOutcome(Usb, CH1, WriteKind::DataLine).on);
        QVERIFY(outboxEmpty(*db));

        // Asked off, it is a switch-off as ever.
        dataLine.clear();
        QVERIFY(db->setDataLine(Usb, CH1, false, &asked));
        QCOMPARE(asked.size(), 2);
        QCOMPARE(dataLine.size(), 1);
        QVERIFY(!outboxEmpty(*db));
    }

    // A switch-on of the data line, then the power off, then the data line
    // asked on again: stored off and told off, the power being off. The
    // switch-on is no longer what the channel is to hold: it reads Replaced
    // by off from then on, as after a request for off, whatever the hub
    // answers of the two writes; so it does once later requests of the
    // channel are asked. Nothing is kept for the write told off.
    void dataLineSwitchOnIsReplacedByTheWriteToldOffAfterIt()
    {
        db->setSwitchLinks({{TheHub.key(), {Usb}}});
        ask(*db, Usb, true);
        acknowledge(*db, Usb, true);
        SwitchAsks asked;
        QVERIFY(db->setDataLine(Usb, CH1, true, &asked));
        db->takeSwitchRequest(Usb, CH1, WriteKind::DataLine);
        ask(*db, Usb, false);
        acknowledge(*db, Usb, false);
        const QDateTime before = QDateTime::currentDateTime();
        QSignalSpy changed(db.get(), &TagDatabase::switchOutcomesChanged);
        QVERIFY(db->setDataLine(Usb, CH1, true, &asked));
        db->takeSwitchRequest(Usb, CH1, WriteKind::DataLine);
        QCOMPARE(asked.size(), 1);
        QVERIFY(!changed.isEmpty());
        const SwitchAsk on = asked.constFirst();
        SwitchOutcome outcome = db->switchOutcome(on);
        QCOMPARE(outcome.state, SwitchState::Replaced);
        QVERIFY(!outcome.byOn);
        QVERIFY(outcome.at >= before);
        SwitchWatch watch(db.get(), asked, 1000);
        QVERIFY(watch.check(0));
        QCOMPARE(watch.items().constFirst().verdict, SwitchWatch::Verdict::Replaced);

        // The hub acknowledges the switch-on with the write told off queued
        // behind it, then that write.
        const auto settleDataLine = [&](bool state, bool laterQueued) {
            db->settleSwitch(Usb, CH1, WriteKind::DataLine, state, TagDatabase::SettledBy::Acknowledgement,
                             laterQueued, [](SwitchOffOutbox &) {});
        };
        settleDataLine(true, true);
        settleDataLine(false, false);
        QCOMPARE(db->switchOutcome(on).state, SwitchState::Replaced);
        QVERIFY(outboxEmpty(*db));

        // Power back, the data line asked on anew: a request of its own; the
        // first stays replaced.
        ask(*db, Usb, true);
        SwitchAsks later;
        QVERIFY(db->setDataLine(Usb, CH1, true, &later));
        db->takeSwitchRequest(Usb, CH1, WriteKind::DataLine);
        QCOMPARE(later.size(), 1);
        QCOMPARE(db->switchOutcome(later.constFirst()).state, SwitchState::OnItsWay);
        outcome = db->switchOutcome(on);
        QCOMPARE(outcome.state, SwitchState::Replaced);
        QVERIFY(!outcome.byOn);
        settleDataLine(true, false);
        QCOMPARE(db->switchOutcome(later.constFirst()).state, SwitchState::Delivered);
        QCOMPARE(db->switchOutcome(on).state, SwitchState::Replaced);

        // The same once more: that one is replaced in turn, and stays so
        // when the data line is asked on anew after it.
        ask(*db, Usb, false);
        acknowledge(*db, Usb, false);
        QVERIFY(db->setDataLine(Usb, CH1, true));
        db->takeSwitchRequest(Usb, CH1, WriteKind::DataLine);
        QCOMPARE(db->switchOutcome(later.constFirst()).state, SwitchState::Replaced);
        ask(*db, Usb, true);
        SwitchAsks last;
        QVERIFY(db->setDataLine(Usb, CH1, true, &last));
        db->takeSwitchRequest(Usb, CH1, WriteKind::DataLine);
        outcome = db->switchOutcome(later.constFirst());
        QCOMPARE(outcome.state, SwitchState::Replaced);
        QVERIFY(!outcome.byOn);
        QCOMPARE(db->switchOutcome(last.constFirst()).state, SwitchState::OnItsWay);
    }

    // What the hub behind a key reported is forgotten when another hub
    // comes behind it, not shown until the new hub's first report.
    void anotherHubBehindTheKeyHasNoReportedState()
    {
        db->noteHubState(Usb, CH1, WriteKind::DataLine, true);
        db->setHubIdentity(Usb, TheHub);
        QVERIFY(db->hubState(Usb, CH1, WriteKind::DataLine) == std::optional<bool>(true));
        db->setHubIdentity(Usb, OtherHub);
        QVERIFY(!db->hubState(Usb, CH1, WriteKind::DataLine).has_value());
        QVERIFY(!db->hubState(Net, CH1, WriteKind::DataLine).has_value());
    }

    // Whichever signal of a key's channel reaches the hub side first takes
    // the newest request handed over, with the state to write, in the order
    // the model took the requests (a worker's signal comes after a GUI-thread
    // one asked later). The older ones are never written: one that asked the
    // opposite reads Replaced and not sent, one that asked the same ends as
    // the one taken ends. A later signal finds nothing to take. A request
    // reads pending until the hub side has queued its write; the hub's two
    // keys hand over apart.
    void hubSideTakesTheNewestRequest()
    {
        SwitchAsks asked;
        db->setPower(Usb, CH1, true, &asked);
        db->setPower(Usb, CH1, false, &asked);
        db->setPower(Usb, CH1, true, &asked);
        db->setPower(Net, CH1, false, &asked);
        QCOMPARE(asked.size(), 4);
        QSignalSpy changes(db.get(), &TagDatabase::switchOutcomesChanged);

        // The first signal (a switch-on) takes the newest, the second switch-on.
        auto taken = db->takeSwitchRequest(Usb, CH1, WriteKind::Power, true);
        QVERIFY(taken);
        QCOMPARE(taken->generation, asked.at(2).generation);
        QVERIFY(taken->on);
        QVERIFY(!changes.isEmpty());
        QVERIFY(db->switchRequestPending(Usb, CH1, WriteKind::Power)); // taken, not queued yet
        QCOMPARE(db->switchQueuedThrough(Usb, CH1, WriteKind::Power), quint64(0));
        db->switchRequestQueued(Usb, CH1, WriteKind::Power);
        QVERIFY(!db->switchRequestPending(Usb, CH1, WriteKind::Power));
        QCOMPARE(db->switchQueuedThrough(Usb, CH1, WriteKind::Power), asked.at(2).generation);
        db->switchRequestQueued(Usb, CH1, WriteKind::Power); // nothing taken: nothing changes
        QCOMPARE(db->switchQueuedThrough(Usb, CH1, WriteKind::Power), asked.at(2).generation);

        // The signals of the older two find nothing left.
        QVERIFY(!db->takeSwitchRequest(Usb, CH1, WriteKind::Power, false));
        QVERIFY(!db->takeSwitchRequest(Usb, CH1, WriteKind::Power, true));
        const SwitchOutcome off = db->switchOutcome(asked.at(1));
        QCOMPARE(off.state, SwitchState::Replaced);
        QVERIFY(off.notSent);
        QVERIFY(off.byOn);
        // The network key's switch-off, asked last, replaces the first
        // switch-on; that one did not leave from here, but was no write
        // taken over either.
        QCOMPARE(db->switchOutcome(asked.at(0)).state, SwitchState::Replaced);
        taken = db->takeSwitchRequest(Net, CH1, WriteKind::Power, false);
        QVERIFY(taken);
        QCOMPARE(taken->generation, asked.at(3).generation);
        QVERIFY(!taken->on);
        QVERIFY(!db->takeSwitchRequest(Net, CH1, WriteKind::Power, false));
        QVERIFY(!db->switchOutcome(asked.at(0)).notSent);
        QCOMPARE(db->switchQueuedThrough(Net, CH1, WriteKind::Power), quint64(0)); // not queued yet
    }

    // The same without the network key's switch-off: a switch-on whose
    // switch-off in between never left ends as the switch-on taken ends.
    void anOlderRequestForTheSameStateEndsAsTheOneTaken()
    {
        db->setSwitchLinks({{TheHub.key(), {Usb}}});
        SwitchAsks asked;
        db->setPower(Usb, CH1, true, &asked);
        db->setPower(Usb, CH1, false, &asked);
        db->setPower(Usb, CH1, true, &asked);
        const auto taken = db->takeSwitchRequest(Usb, CH1, WriteKind::Power, false);
        QVERIFY(taken);
        QCOMPARE(taken->generation, asked.at(2).generation);
        db->switchRequestQueued(Usb, CH1, WriteKind::Power);
        QCOMPARE(db->switchOutcome(asked.at(0)).state, SwitchState::OnItsWay);
        acknowledge(*db, Usb, true);
        for (const int i : {0, 2})
            QCOMPARE(db->switchOutcome(asked.at(i)).state, SwitchState::Delivered);
        QCOMPARE(db->switchOutcome(asked.at(1)).state, SwitchState::Replaced);
        QVERIFY(db->switchOutcome(asked.at(1)).notSent);

        // A switch-off the hub does get replaces them as ever; the one never
        // written is still told not sent.
        const SwitchAsk later = ask(*db, Usb, false);
        QCOMPARE(db->switchOutcome(asked.at(0)).state, SwitchState::Replaced);
        QVERIFY(!db->switchOutcome(asked.at(0)).notSent);
        QVERIFY(db->switchOutcome(asked.at(1)).notSent);
        QCOMPARE(db->switchOutcome(asked.at(1)).state, SwitchState::Replaced);
        QVERIFY(db->switchOutcome(later).pending());

        // A data line told off, the power being off, is written off with no
        // request of its own.
        db->setDataLine(Usb, CH1, true);
        const auto dataLine = db->takeSwitchRequest(Usb, CH1, WriteKind::DataLine, false);
        QVERIFY(dataLine);
        QCOMPARE(dataLine->generation, quint64(0));
        QVERIFY(!dataLine->on);
    }

    // A request a later one replaced reads what became of the write that
    // carried it, as the hub side tells it: awaited once it left, confirmed
    // (also after it ended unanswered, by a read), unanswered, and
    // unconfirmed for good once a later write of the channel has left. A
    // request that went with an earlier write of its state reads that one's.
    void aReplacedSwitchReadsWhatBecameOfItsWrite()
    {
        db->setSwitchLinks({{TheHub.key(), {Usb}}});
        const auto fate = [&](const SwitchAsk &a, SwitchWriteFate f) {
            db->noteSwitchWrite(Usb, CH1, WriteKind::Power, a.generation, f);
        };
        const auto write = [&](const SwitchAsk &a) { return db->switchOutcome(a).write; };

        const SwitchAsk on = ask(*db, Usb, true);
        fate(on, SwitchWriteFate::Left);
        const SwitchAsk off = ask(*db, Usb, false);
        QCOMPARE(db->switchOutcome(on).state, SwitchState::Replaced);
        QCOMPARE(write(on), SentWrite::Awaited);
        fate(on, SwitchWriteFate::Unconfirmed);
        QCOMPARE(write(on), SentWrite::Unanswered);
        QSignalSpy changes(db.get(), &TagDatabase::switchOutcomesChanged);
        fate(on, SwitchWriteFate::Confirmed); // a read showed it on
        QCOMPARE(write(on), SentWrite::Confirmed);
        QVERIFY(!changes.isEmpty());
        fate(on, SwitchWriteFate::Unconfirmed); // nothing undoes the hub's word
        QCOMPARE(write(on), SentWrite::Confirmed);

        // The switch-off ends unanswered; once the next switch-on's write
        // has left, no read can confirm it any more.
        fate(off, SwitchWriteFate::Left);
        fate(off, SwitchWriteFate::Unconfirmed);
        const SwitchAsk again = ask(*db, Usb, true);
        const SwitchAsk withIt = ask(*db, Usb, true); // goes with the write of the one before
        QCOMPARE(write(off), SentWrite::Unanswered);
        fate(again, SwitchWriteFate::Left);
        QCOMPARE(write(off), SentWrite::Unconfirmed);
        const SwitchAsk last = ask(*db, Usb, false);
        QCOMPARE(write(withIt), SentWrite::Awaited);
        fate(again, SwitchWriteFate::Confirmed);
        QCOMPARE(write(withIt), SentWrite::Confirmed);
        QCOMPARE(write(last), SentWrite::None); // the newest is not replaced
        QVERIFY(db->switchOutcome(last).pending());

        // One whose write never left reads so, and nothing else.
        ask(*db, Usb, true);
        db->noteSwitchNotSent(Usb, CH1, WriteKind::Power, last.generation);
        QVERIFY(db->switchOutcome(last).notSent);
        QCOMPARE(write(last), SentWrite::None);
    }

    // A request whose later switches for the opposite were taken over
    // before any of them left stands with the newer one that asks the same:
    // it reads as that one, with what became of its own write, until a
    // switch for the opposite that the hub side takes replaces it.
    void aRequestStandingWithALaterOneReadsItsOwnWrite()
    {
        db->setSwitchLinks({{TheHub.key(), {Usb}}});
        const auto fate = [&](const SwitchAsk &a, SwitchWriteFate f) {
            db->noteSwitchWrite(Usb, CH1, WriteKind::Power, a.generation, f);
        };
        const SwitchAsk on = ask(*db, Usb, true);
        fate(on, SwitchWriteFate::Left);
        // A switch-off and a switch-on handed over together: only the
        // switch-on is written.
        db->setPower(Usb, CH1, false);
        const SwitchAsk later = ask(*db, Usb, true);
        QCOMPARE(db->switchOutcome(on).state, SwitchState::OnItsWay);
        QCOMPARE(db->switchOutcome(on).write, SentWrite::Awaited);
        fate(on, SwitchWriteFate::Unconfirmed);
        QCOMPARE(db->switchOutcome(on).write, SentWrite::Unanswered);
        fate(later, SwitchWriteFate::Left);
        QCOMPARE(db->switchOutcome(on).write, SentWrite::Unconfirmed);
        QCOMPARE(db->switchOutcome(later).write, SentWrite::None); // the newest is not replaced
        fate(later, SwitchWriteFate::Confirmed);
        QCOMPARE(db->switchOutcome(on).write, SentWrite::Unconfirmed); // its own write, not the later one's

        ask(*db, Usb, false);
        const SwitchOutcome outcome = db->switchOutcome(on);
        QCOMPARE(outcome.state, SwitchState::Replaced);
        QVERIFY(!outcome.byOn);
        QVERIFY(!outcome.notSent);
        QCOMPARE(outcome.write, SentWrite::Unconfirmed);
    }

    // Regression: in a fast loop a write the hub never answers is given up
    // some 2 s after it left, when well over MaxTurns (64) changes of the
    // channel's state have come after its request: the request was trimmed
    // and the hub side's word on its write reached nothing, so it read as
    // though it had never left. A request a run follows keeps its change of
    // state, the one that replaced it (past changes the hub never saw) and
    // its write, while the requests after it are trimmed as ever; once each
    // of its followers has let it go, it is trimmed as before.
    void aFollowedRequestKeepsWhatBecameOfItsWrite_data()
    {
        QTest::addColumn<int>("followers");
        QTest::addColumn<bool>("skipped");    // the change after it never reached the hub
        QTest::addColumn<bool>("writesLeft"); // the later switches' writes left too, more than 64
        QTest::newRow("not followed") << 0 << false << false;
        QTest::newRow("followed") << 1 << false << false;
        QTest::newRow("followed twice") << 2 << false << false;
        QTest::newRow("followed, the change after it skipped") << 1 << true << false;
        QTest::newRow("followed, many writes left after it") << 1 << false << true;
    }

    void aFollowedRequestKeepsWhatBecameOfItsWrite()
    {
        QFETCH(int, followers);
        QFETCH(bool, skipped);
        QFETCH(bool, writesLeft);
        db->setSwitchLinks({{TheHub.key(), {Usb}}});
        const auto fate = [&](const SwitchAsk &a, SwitchWriteFate f) {
            db->noteSwitchWrite(Usb, CH1, WriteKind::Power, a.generation, f);
        };
        const SwitchAsk on = ask(*db, Usb, true);
        fate(on, SwitchWriteFate::Left);
        for (int i = 0; i < followers; ++i)
            db->followSwitch(on);
        if (skipped) {
            // A switch-off and a switch-on handed over together: only the
            // switch-on is written.
            db->setPower(Usb, CH1, false);
            ask(*db, Usb, true);
        }
        const SwitchAsk replacing = ask(*db, Usb, false);
        const QDateTime replacedAt = db->switchOutcome(replacing).askedAt;
        QTest::qSleep(2); // the changes after it are asked at a later time
        // The first of them never left: the next took its place.
        const SwitchAsk first = ask(*db, Usb, true);
        for (int i = 1; i < 100; ++i) {
            const SwitchAsk later = ask(*db, Usb, i % 2 == 0);
            if (i == 1)
                db->noteSwitchNotSent(Usb, CH1, WriteKind::Power, first.generation);
            if (writesLeft) {
                fate(later, SwitchWriteFate::Left);
                fate(later, SwitchWriteFate::Confirmed);
            }
        }
        // The hub side gives the switch-on's write up, then a later write
        // leaves: nothing confirms it any more.
        fate(on, SwitchWriteFate::Unconfirmed);
        fate(ask(*db, Usb, true), SwitchWriteFate::Left);
        QCOMPARE(db->switchesFollowed(), qsizetype(followers));

        const SwitchOutcome outcome = db->switchOutcome(on);
        QCOMPARE(outcome.state, SwitchState::Replaced);
        QVERIFY(!outcome.byOn);
        QVERIFY(!outcome.notSent);
        QCOMPARE(outcome.write, followers > 0 ? SentWrite::Unconfirmed : SentWrite::None);
        if (followers > 0)
            QCOMPARE(outcome.at, replacedAt);
        // A request nobody follows is trimmed as ever, also one right after
        // a followed one: it reads as one older than the changes kept.
        QCOMPARE(db->switchOutcome(first).state, SwitchState::Replaced);
        QVERIFY(!db->switchOutcome(first).notSent);

        for (int i = followers; i > 0; --i) {
            QCOMPARE(db->switchOutcome(on).write, SentWrite::Unconfirmed);
            db->letSwitchGo(on);
        }
        QCOMPARE(db->switchesFollowed(), qsizetype(0));
        QCOMPARE(db->switchOutcome(on).state, SwitchState::Replaced);
        QCOMPARE(db->switchOutcome(on).write, SentWrite::None);
        db->letSwitchGo(on); // one too many changes nothing
        QCOMPARE(db->switchesFollowed(), qsizetype(0));
    }

    // Without a hub side that follows the switches, the signal's own state
    // is written, with no request.
    void withoutTrackingTheSignalIsWritten()
    {
        TagDatabase plain;
        plain.setChannels(Usb, ChannelTag::defaultChannels(2));
        plain.setPower(Usb, CH1, true);
        const auto taken = plain.takeSwitchRequest(Usb, CH1, WriteKind::Power, true);
        QVERIFY(taken);
        QCOMPARE(taken->generation, quint64(0));
        QVERIFY(taken->on);
    }

    // A switch whose write a later one took the place of before it left
    // reads Replaced and not sent, and so do the requests for the same state
    // asked after it (the hub side kept its write for them); one the hub had
    // confirmed before the later one was asked, one for the same state that
    // left before it, or the later one itself, does not. The hub side may
    // say so under another key of the hub.
    void switchTakenOverBeforeItLeftReadsNotSent_data()
    {
        QTest::addColumn<QString>("told"); // the key the hub side tells it under
        QTest::newRow("under the key asked") << Usb;
        QTest::newRow("under the hub's other key") << Net;
    }

    void switchTakenOverBeforeItLeftReadsNotSent()
    {
        QFETCH(QString, told);
        db->setSwitchLinks({{TheHub.key(), {Usb}}});
        const SwitchAsk delivered = ask(*db, Usb, true);
        acknowledge(*db, Usb, true);
        const SwitchAsk off = ask(*db, Usb, false);
        const SwitchAsk on = ask(*db, Usb, true);
        const SwitchAsk onAgain = ask(*db, Usb, true);
        const SwitchAsk last = ask(*db, Usb, false);
        SwitchWatch watch(db.get(), {on}, 1000);
        QSignalSpy changes(db.get(), &TagDatabase::switchOutcomesChanged);

        // The newest request is still to be sent: nothing took its place.
        db->noteSwitchNotSent(told, CH1, WriteKind::Power, last.generation);
        db->noteSwitchNotSent(told, CH1, WriteKind::Power, 0);
        QVERIFY(changes.isEmpty());
        db->noteSwitchNotSent(told, CH1, WriteKind::Power, on.generation);
        QVERIFY(!changes.isEmpty());
        for (const SwitchAsk &a : {on, onAgain}) {
            const SwitchOutcome outcome = db->switchOutcome(a);
            QCOMPARE(outcome.state, SwitchState::Replaced);
            QVERIFY(outcome.notSent);
            QVERIFY(!outcome.byOn);
        }
        QVERIFY(watch.check(0));
        QCOMPARE(watch.items().constFirst().verdict, SwitchWatch::Verdict::Replaced);
        QVERIFY(watch.items().constFirst().notSent);
        for (const SwitchAsk &a : {delivered, off}) {
            QCOMPARE(db->switchOutcome(a).state, SwitchState::Replaced);
            QVERIFY(!db->switchOutcome(a).notSent);
        }
        QVERIFY(db->switchOutcome(last).pending());
        QVERIFY(!db->switchOutcome(last).notSent);

        // on, on again, off: the first switch-on left before the second was
        // asked, and the hub side held the second.
        const SwitchAsk left = ask(*db, Usb, true);
        const SwitchAsk held = ask(*db, Usb, true);
        ask(*db, Usb, false);
        db->noteSwitchNotSent(told, CH1, WriteKind::Power, held.generation);
        QVERIFY(db->switchOutcome(held).notSent);
        QCOMPARE(db->switchOutcome(left).state, SwitchState::Replaced);
        QVERIFY(!db->switchOutcome(left).notSent);
    }

private:
    bool channelDataLine(const QString &key) const
    {
        for (const ChannelTag &tag : db->channels(key)) {
            if (tag.id == CH1)
                return tag.dataLine;
        }
        return false;
    }

    std::unique_ptr<TagDatabase> db;
};

QTEST_GUILESS_MAIN(TestSwitchOutcomes)
#include "tst_switchoutcomes.moc"
