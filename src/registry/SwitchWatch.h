#pragma once

#include "SwitchOutcome.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QTimer>

#include <functional>

class TagDatabase;

// The one watch over the outcome of switches a caller asked of the channel
// model. It is handed the switches (SwitchAsk, as the model's set*
// operations return them) and reads their outcomes from the model only: once
// none is open any more, or the deadline (normally SwitchUnconfirmedAfterMs
// after the switches were asked) has passed, it reports each switch as
// confirmed, waiting (for the hub's confirmation or for its return), replaced
// by a later request for the opposite state, not carried out or abandoned. A
// switch is open while it is on its way and the hub side has said nothing
// against it: it waits for the hub's confirmation as soon as an attempt of
// it was not confirmed, or one of another switch of the same hub in the
// watch was and that hub has stopped answering on the switch's link
// (TagDatabase::switchLinkAnswering: the others went the same way, or queue
// behind that one for nothing), and for its hub's return while the hub has
// no link. A switch queued behind a slow hub's answers, or behind one that
// the hub refused or left unanswered while it answers the rest, is thus
// waited for up to the deadline. From then on it follows those that wait
// and reports each late outcome once, and each change of what one waits for
// (the hub's confirmation or its return). A
// switch that a later request for the same state took the place of is
// followed to that request's end. On request it also follows the switch-ons
// reported not carried out: one the hub left unanswered may still read
// delivered once the hub's reads show it on.
//
// A plain value with no thread of its own: a worker polls it with its own
// clock (check), the GUI thread through SwitchWatcher.
class SwitchWatch
{
public:
    enum class Verdict {
        Open,              // on its way, before the deadline, with no word against it from the hub side
        Confirmed,         // the hub confirmed it (or no hub side follows the model)
        WaitsConfirmation, // asked of a linked hub, not confirmed (a switch-off is sent again)
        WaitsHubReturn,    // a switch-off kept until its hub is linked again
        Replaced,          // a later switch of the hub's channel asked the opposite (notSent: before it left)
        NotCarriedOut,     // a switch-on the hub refused, lost or left unanswered
        Abandoned,         // the hub has no such channel
    };

    struct Item
    {
        SwitchAsk ask;
        Verdict verdict = Verdict::Open;
        QDateTime at;       // Confirmed, Replaced, NotCarriedOut, Abandoned: when
        bool byOn = false;  // Replaced: what the later request asks for
        bool notSent = false; // Replaced: it never left for the hub (SwitchOutcome::notSent)

        bool waits() const
        {
            return verdict == Verdict::Open || verdict == Verdict::WaitsConfirmation
                   || verdict == Verdict::WaitsHubReturn;
        }
    };

    SwitchWatch() = default;
    SwitchWatch(const TagDatabase *tags, const SwitchAsks &asks, qint64 deadlineMs);
    // Follows items another watch has reported already (a worker's run that
    // ended): only their late outcomes are still to come.
    static SwitchWatch following(const TagDatabase *tags, const QList<Item> &reported);

    // Reads the model. True once the report is due (no switch still open,
    // or nowMs at or past the deadline); it stays due.
    bool check(qint64 nowMs);
    bool isReported() const { return m_reported; }
    const QList<Item> &items() const { return m_items; }
    // The items with a verdict.
    QList<Item> items(Verdict verdict) const;
    // After the report: the items whose wait has ended since the last call,
    // each once.
    QList<Item> takeLate();
    // After the report: the items that still wait, but for something else
    // now (the hub's confirmation or its return), each once per change.
    QList<Item> takeChanged();
    // After the report: some item still waits.
    bool anyWaiting() const;
    // After the report, the switch-ons not carried out are followed too,
    // until they read otherwise: one the hub left unanswered reads
    // delivered once the hub's reads show it on (a refused one never
    // does). The report reads the same either way. Off unless asked for.
    void followSwitchOnsNotCarriedOut() { m_followNotCarriedOut = true; }
    // After the report: the item is still followed (it waits, or is such a
    // switch-on).
    bool followed(const Item &item) const;
    bool anyFollowed() const;
    // Reads the model now, whatever the deadline, without changing the
    // watch: the switches that have missed already (a switch-on not carried
    // out or that can never be, a switch-off not confirmed at an attempt).
    QList<SwitchAsk> missedSoFar() const;

private:
    // final: a switch on its way waits for the hub's confirmation (the
    // deadline has passed, the report is out, or an attempt of another
    // switch of its hub was not confirmed and the hub has stopped answering).
    void read(Item &item, const SwitchOutcome &outcome, bool final) const;
    SwitchOutcome outcomeOf(const Item &item) const;

    const TagDatabase *m_tags = nullptr;
    QList<Item> m_items;
    qint64 m_deadlineMs = 0;
    bool m_reported = false;
    bool m_followNotCarriedOut = false;
    QList<Item> m_late;
    QList<Item> m_changed;
};

Q_DECLARE_METATYPE(SwitchWatch::Item)

// SwitchWatch on the GUI thread: it looks again whenever the model says the
// outcomes of a key may read otherwise, and on a short timer until its report.
class SwitchWatcher : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<qint64()>; // monotonic milliseconds

    // Asked now: reports within SwitchUnconfirmedAfterMs of clock's now.
    SwitchWatcher(TagDatabase *tags, const SwitchAsks &asks, Clock clock = {}, QObject *parent = nullptr);
    // Follows what another watch reported.
    SwitchWatcher(TagDatabase *tags, const QList<SwitchWatch::Item> &reported, QObject *parent = nullptr);

    const SwitchWatch &watch() const { return m_watch; }
    // See SwitchWatch::followSwitchOnsNotCarriedOut; asked before the report.
    void followSwitchOnsNotCarriedOut() { m_watch.followSwitchOnsNotCarriedOut(); }
    // Looks now (also what the timer and the model's signal do).
    void check();

signals:
    // Once, when the report is due: watch().items() holds it.
    void reported();
    // After the report: a switch that waited (or a switch-on not carried out
    // that is followed) has another outcome.
    void lateOutcome(const SwitchWatch::Item &item);
    // After the report: a switch still waits, but for something else now.
    void waitChanged(const SwitchWatch::Item &item);
    // Nothing is followed any more; emitted once.
    void finished();

private:
    SwitchWatch m_watch;
    Clock m_clock;
    QTimer m_timer;
    bool m_finished = false;
};
