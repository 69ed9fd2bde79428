// The one watch over switch outcomes: how it sorts what the hub side made of
// each switch, when it reports, and the late outcomes it tells afterwards.

#include "ChannelTag.h"
#include "FakeHubSide.h"
#include "HubIdentity.h"
#include "SwitchOffOutbox.h"
#include "SwitchOffWait.h"
#include "SwitchWatch.h"
#include "TagDatabase.h"

#include <QtTest>

#include <memory>

namespace {

const QString Hub = QStringLiteral("/dev/ttyACM0");
const QString Other = QStringLiteral("192.168.1.20:5000");
const QString CH1 = QStringLiteral("CH1");
const QString CH2 = QStringLiteral("CH2");

// What the hub does with the one switch of a case.
enum class HubDoes {
    Confirms,
    NeverAnswers,
    IsAway,
    Refuses,
    HasNoSuchChannel,
};

// What happens after the switch was asked, before the watch reports.
enum class Then {
    Nothing,
    LaterSwitchOn,
    LaterSwitchOff,
};

} // namespace

Q_DECLARE_METATYPE(HubDoes)
Q_DECLARE_METATYPE(Then)
Q_DECLARE_METATYPE(SwitchWatch::Verdict)

class TestSwitchWatch : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        tags = std::make_unique<TagDatabase>();
        hubSide = std::make_unique<FakeHubSide>(*tags);
        tags->setChannels(Hub, ChannelTag::defaultChannels(4));
    }

    void sortsEachOutcome_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<HubDoes>("hub");
        QTest::addColumn<Then>("then");
        QTest::addColumn<bool>("reportedAtOnce");
        QTest::addColumn<SwitchWatch::Verdict>("verdict");

        using V = SwitchWatch::Verdict;
        QTest::newRow("on confirmed") << true << HubDoes::Confirms << Then::Nothing << true << V::Confirmed;
        QTest::newRow("off confirmed") << false << HubDoes::Confirms << Then::Nothing << true << V::Confirmed;
        QTest::newRow("on unanswered") << true << HubDoes::NeverAnswers << Then::Nothing << false
                                       << V::WaitsConfirmation;
        QTest::newRow("off unanswered") << false << HubDoes::NeverAnswers << Then::Nothing << false
                                        << V::WaitsConfirmation;
        QTest::newRow("off, hub away") << false << HubDoes::IsAway << Then::Nothing << true << V::WaitsHubReturn;
        QTest::newRow("on, hub away") << true << HubDoes::IsAway << Then::Nothing << true << V::NotCarriedOut;
        QTest::newRow("on refused") << true << HubDoes::Refuses << Then::Nothing << true << V::NotCarriedOut;
        // The hub side's word that an attempt was not confirmed is not waited out.
        QTest::newRow("off refused") << false << HubDoes::Refuses << Then::Nothing << true << V::WaitsConfirmation;
        QTest::newRow("on, no such channel") << true << HubDoes::HasNoSuchChannel << Then::Nothing << true
                                             << V::Abandoned;
        // The newest request wins, whatever becomes of it.
        QTest::newRow("off replaced by on") << false << HubDoes::NeverAnswers << Then::LaterSwitchOn << true
                                            << V::Replaced;
        QTest::newRow("on replaced by off") << true << HubDoes::NeverAnswers << Then::LaterSwitchOff << true
                                            << V::Replaced;
        QTest::newRow("off replaced by an on that fails") << false << HubDoes::Refuses << Then::LaterSwitchOn << true
                                                          << V::Replaced;
    }

    void sortsEachOutcome()
    {
        QFETCH(bool, on);
        QFETCH(HubDoes, hub);
        QFETCH(Then, then);
        QFETCH(bool, reportedAtOnce);
        QFETCH(SwitchWatch::Verdict, verdict);

        if (!on)
            tags->setPower(Hub, CH1, true); // something to switch off
        switch (hub) {
        case HubDoes::Confirms:
            break;
        case HubDoes::NeverAnswers:
            hubSide->setSilent(CH1);
            hubSide->setSilentOn(CH1);
            break;
        case HubDoes::IsAway:
            tags->setDeviceOnline(Hub, false);
            break;
        case HubDoes::Refuses:
            hubSide->setRefusing(CH1);
            break;
        case HubDoes::HasNoSuchChannel:
            hubSide->setSilentOn(CH1);
            break;
        }

        SwitchAsks asks;
        QVERIFY(tags->setPower(Hub, CH1, on, &asks));
        QCOMPARE(asks.size(), 1);
        QCOMPARE(asks.first().on, on);
        if (hub == HubDoes::HasNoSuchChannel)
            tags->noteSwitchNotCarriedOut(Hub, CH1, WriteKind::Power, SwitchState::Abandoned, false, false);
        if (then == Then::LaterSwitchOn)
            tags->setPower(Hub, CH1, true);
        else if (then == Then::LaterSwitchOff)
            tags->setPower(Hub, CH1, false);

        SwitchWatch watch(tags.get(), asks, 1000 + SwitchUnconfirmedAfterMs);
        QCOMPARE(watch.check(1000), reportedAtOnce);
        if (!reportedAtOnce) {
            QCOMPARE(watch.items().first().verdict, SwitchWatch::Verdict::Open);
            QVERIFY(!watch.check(1000 + SwitchUnconfirmedAfterMs - 1));
            QVERIFY(watch.check(1000 + SwitchUnconfirmedAfterMs));
        }
        QCOMPARE(watch.items().first().verdict, verdict);
        QCOMPARE(watch.anyWaiting(), verdict == SwitchWatch::Verdict::WaitsConfirmation
                                         || verdict == SwitchWatch::Verdict::WaitsHubReturn);
        if (verdict == SwitchWatch::Verdict::Replaced)
            QCOMPARE(watch.items().first().byOn, then == Then::LaterSwitchOn);
    }

    // After the report: a switch that waited is told once when its outcome
    // comes, as it comes.
    void tellsEachLateOutcomeOnce_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<Then>("then");
        QTest::addColumn<SwitchWatch::Verdict>("late");
        using V = SwitchWatch::Verdict;
        QTest::newRow("off delivered late") << false << Then::Nothing << V::Confirmed;
        QTest::newRow("on delivered late") << true << Then::Nothing << V::Confirmed;
        QTest::newRow("off replaced while it waits") << false << Then::LaterSwitchOn << V::Replaced;
    }

    void tellsEachLateOutcomeOnce()
    {
        QFETCH(bool, on);
        QFETCH(Then, then);
        QFETCH(SwitchWatch::Verdict, late);

        tags->setPower(Hub, CH1, !on);
        hubSide->setSilent(CH1);
        hubSide->setSilentOn(CH1);
        SwitchAsks asks;
        tags->setPower(Hub, CH1, on, &asks);
        SwitchWatch watch(tags.get(), asks, SwitchUnconfirmedAfterMs);
        QVERIFY(watch.check(SwitchUnconfirmedAfterMs));
        QCOMPARE(watch.items().first().verdict, SwitchWatch::Verdict::WaitsConfirmation);
        QVERIFY(watch.takeLate().isEmpty());

        // Followed from its report on by another watch too (a page after a
        // worker's run).
        SwitchWatch follower = SwitchWatch::following(tags.get(), watch.items());
        if (then == Then::LaterSwitchOn)
            tags->setPower(Hub, CH1, true);
        else if (on)
            hubSide->confirmOn(Hub, CH1);
        else
            hubSide->confirm(Hub, CH1);

        for (SwitchWatch *w : {&watch, &follower}) {
            QVERIFY(w->check(SwitchUnconfirmedAfterMs + 5000));
            const QList<SwitchWatch::Item> told = w->takeLate();
            QCOMPARE(told.size(), 1);
            QCOMPARE(told.first().verdict, late);
            QVERIFY(!w->anyWaiting());
            w->check(SwitchUnconfirmedAfterMs + 6000);
            QVERIFY(w->takeLate().isEmpty());
        }
    }

    // A switch-on not carried out is the last word for the followers that
    // stop there. One that asks to follow such switch-ons hears it
    // delivered once the hub's reads show it on, as the model then has it
    // when the hub left it unanswered; one the hub refused never is. The
    // report reads the same either way.
    void followsSwitchOnsNotCarriedOutWhenAsked_data()
    {
        QTest::addColumn<bool>("follow");
        QTest::addColumn<bool>("sent"); // unanswered (sent) or refused
        QTest::addColumn<bool>("delivered");
        QTest::newRow("not followed, unanswered") << false << true << false;
        QTest::newRow("followed, unanswered") << true << true << true;
        QTest::newRow("followed, refused") << true << false << false;
    }

    void followsSwitchOnsNotCarriedOutWhenAsked()
    {
        QFETCH(bool, follow);
        QFETCH(bool, sent);
        QFETCH(bool, delivered);

        hubSide->setSilentOn(CH1);
        SwitchAsks asks;
        tags->setPower(Hub, CH1, true, &asks);
        tags->noteSwitchNotCarriedOut(Hub, CH1, WriteKind::Power, SwitchState::NotCarriedOut, sent, false);
        SwitchWatch watch(tags.get(), asks, SwitchUnconfirmedAfterMs);
        if (follow)
            watch.followSwitchOnsNotCarriedOut();
        QVERIFY(watch.check(0));
        QCOMPARE(watch.items().first().verdict, SwitchWatch::Verdict::NotCarriedOut);
        QVERIFY(!watch.anyWaiting());
        QCOMPARE(watch.anyFollowed(), follow);

        // The hub's read shows the channel on.
        tags->settleSwitch(Hub, CH1, WriteKind::Power, true, TagDatabase::SettledBy::Read, false,
                           [](SwitchOffOutbox &) {});
        QVERIFY(watch.check(1));
        const QList<SwitchWatch::Item> late = watch.takeLate();
        QCOMPARE(late.size(), delivered ? 1 : 0);
        if (delivered)
            QCOMPARE(late.first().verdict, SwitchWatch::Verdict::Confirmed);
        QCOMPARE(watch.anyFollowed(), follow && !delivered);
        QVERIFY(watch.takeChanged().isEmpty());
    }

    // The hub side's word that an attempt of one switch-off was not
    // confirmed stands for the other switches the watch follows on the
    // same hub and still on their way once that hub has stopped answering:
    // they went the same way or queue behind it for nothing. While it
    // answers (it refused that one, or answered the next), each waits for
    // its own word. The same hub is the hub each was asked of, or, where a
    // hub was not known, the key. A switch on its way to another hub is
    // waited for.
    void aMissedAttemptSpeaksForTheSwitchesOfItsHub_data()
    {
        QTest::addColumn<bool>("hubsKnown");
        QTest::addColumn<QString>("otherKey"); // the key of the second switch
        QTest::addColumn<bool>("sameHub");     // with hubs known: the other key reaches CH1's hub too
        QTest::addColumn<bool>("on");          // the second switch asks for on
        QTest::addColumn<bool>("withIt");      // the second switch reads unconfirmed at once

        QTest::newRow("a switch-off of the same hub") << true << Hub << true << false << true;
        QTest::newRow("a switch-on of the same hub") << true << Hub << true << true << true;
        QTest::newRow("the same hub under another key") << true << Other << true << false << true;
        QTest::newRow("another hub") << true << Other << false << false << false;
        QTest::newRow("hubs not known, the same key") << false << Hub << false << false << true;
        QTest::newRow("hubs not known, another key") << false << Other << false << false << false;
    }

    void aMissedAttemptSpeaksForTheSwitchesOfItsHub()
    {
        QFETCH(bool, hubsKnown);
        QFETCH(QString, otherKey);
        QFETCH(bool, sameHub);
        QFETCH(bool, on);
        QFETCH(bool, withIt);

        tags->setChannels(Other, ChannelTag::defaultChannels(4));
        if (hubsKnown) {
            hubSide->setSilent(CH1);
            hubSide->setSilent(CH2);
            hubSide->setSilentOn(CH2);
            if (sameHub) {
                // One hub on USB and on the network.
                const HubIdentity hub = tags->hubIdentity(Hub);
                tags->setHubIdentity(Other, hub);
                tags->setSwitchLinks({{hub.key(), {Hub, Other}}});
            }
        } else {
            // Nothing answers, and no hub was identified: every key is linked.
            hubSide.reset();
            tags = std::make_unique<TagDatabase>();
            tags->setSwitchOffTracking(true);
            tags->setChannels(Hub, ChannelTag::defaultChannels(4));
            tags->setChannels(Other, ChannelTag::defaultChannels(4));
            tags->setSwitchLinks({{HubIdentity().key(), {Hub, Other}}});
        }
        SwitchAsks asks;
        QVERIFY(tags->setPower(Hub, CH1, false, &asks));
        QVERIFY(tags->setPower(otherKey, CH2, on, &asks));
        QCOMPARE(asks.size(), 2);
        QCOMPARE(asks.at(0).hubKey.isEmpty(), !hubsKnown);
        QCOMPARE(asks.at(0).hubKey == asks.at(1).hubKey, !hubsKnown || sameHub);

        SwitchWatch watch(tags.get(), asks, SwitchUnconfirmedAfterMs);
        QVERIFY(!watch.check(0));
        // The hub side did not have CH1's attempt confirmed.
        tags->editSwitchOffs([](SwitchOffOutbox &outbox) {
            for (SwitchOffOutbox::Id id : outbox.askedUnder(Hub)) {
                if (outbox.entry(id)->channel == ChannelTag::indexOf(CH1))
                    ++outbox.entry(id)->failures;
            }
            outbox.noteKeyChanged(Hub);
        });
        QCOMPARE(tags->switchOutcome(asks.at(0)).state, SwitchState::NotConfirmed);
        QCOMPARE(tags->switchOutcome(asks.at(1)).state, SwitchState::OnItsWay);

        using V = SwitchWatch::Verdict;
        // The hubs still answer.
        QVERIFY(tags->switchLinkAnswering(Hub));
        QVERIFY(tags->switchLinkAnswering(otherKey));
        QVERIFY(!watch.check(1));
        QCOMPARE(watch.items().at(0).verdict, V::WaitsConfirmation);
        QCOMPARE(watch.items().at(1).verdict, V::Open);
        // Every hub has stopped answering.
        tags->setHubAnswering(Hub, false);
        tags->setHubAnswering(Other, false);
        QVERIFY(!tags->switchLinkAnswering(otherKey));
        QCOMPARE(watch.check(2), withIt);
        QCOMPARE(watch.items().at(0).verdict, V::WaitsConfirmation);
        QCOMPARE(watch.items().at(1).verdict, withIt ? V::WaitsConfirmation : V::Open);
        if (!withIt) {
            // A miss on another hub says nothing of this switch, silent or not.
            QVERIFY(!watch.check(SwitchUnconfirmedAfterMs - 1));
            QVERIFY(watch.check(SwitchUnconfirmedAfterMs));
            QCOMPARE(watch.items().at(1).verdict, V::WaitsConfirmation);
        }
        // What has missed so far is still the switch the hub side spoke of.
        const QList<SwitchAsk> missed = watch.missedSoFar();
        QCOMPARE(missed.size(), 1);
        QVERIFY(missed.first().sameSlot(asks.at(0)));

        // Once that one's hub confirms the other, it is told late as such.
        if (hubsKnown) {
            if (on)
                hubSide->confirmOn(otherKey, CH2);
            else
                hubSide->confirm(otherKey, CH2);
            QVERIFY(watch.check(SwitchUnconfirmedAfterMs + 1));
            const QList<SwitchWatch::Item> late = watch.takeLate();
            QCOMPARE(late.size(), 1);
            QCOMPARE(late.first().verdict, V::Confirmed);
            QVERIFY(late.first().ask.sameSlot(asks.at(1)));
        }
    }

    // Without a hub side nothing follows the model's switches: what it holds
    // is all there is, and nothing waits.
    void withoutAHubSideEverySwitchStands()
    {
        TagDatabase bare;
        bare.setChannels(Hub, ChannelTag::defaultChannels(2));
        SwitchAsks asks;
        bare.setPower(Hub, CH1, false, &asks);
        SwitchWatch watch(&bare, {SwitchAsk{Hub, CH1, WriteKind::Power, false, 0, {}}}, 10);
        QVERIFY(watch.check(0));
        QCOMPARE(watch.items().first().verdict, SwitchWatch::Verdict::Confirmed);
    }

    // The GUI-thread watcher reports on its clock and tells late outcomes. A
    // switch on its way to a hub that said nothing against it is waited for
    // past the time a prompt hub takes to answer: it may be queued behind a
    // slow hub's answers.
    void watcherReportsOnItsClock()
    {
        hubSide->setSilent(CH1);
        tags->setPower(Hub, CH1, true);
        SwitchAsks asks;
        tags->setPower(Hub, CH1, false, &asks);
        qint64 now = 0;
        SwitchWatcher watcher(tags.get(), asks, [&] { return now; });
        QSignalSpy reported(&watcher, &SwitchWatcher::reported);
        QSignalSpy late(&watcher, &SwitchWatcher::lateOutcome);
        QSignalSpy finished(&watcher, &SwitchWatcher::finished);
        watcher.check();
        QCOMPARE(reported.size(), 0);
        for (const qint64 before : {qint64(SwitchOutcomeWithinMs), qint64(SwitchUnconfirmedAfterMs) - 1}) {
            now = before;
            watcher.check();
            QCOMPARE(reported.size(), 0);
            QCOMPARE(watcher.watch().items().first().verdict, SwitchWatch::Verdict::Open);
        }
        now = SwitchUnconfirmedAfterMs;
        QTRY_COMPARE(reported.size(), 1);
        QCOMPARE(watcher.watch().items().first().verdict, SwitchWatch::Verdict::WaitsConfirmation);
        hubSide->confirm(Hub, CH1);
        QTRY_COMPARE(late.size(), 1);
        QCOMPARE(late.first().first().value<SwitchWatch::Item>().verdict, SwitchWatch::Verdict::Confirmed);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(reported.size(), 1);
    }

private:
    std::unique_ptr<TagDatabase> tags;
    std::unique_ptr<FakeHubSide> hubSide;
};

QTEST_GUILESS_MAIN(TestSwitchWatch)
#include "tst_switchwatch.moc"
