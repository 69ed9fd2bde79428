#pragma once

#include "ChannelTag.h"
#include "SwitchWatch.h"
#include "TimelineClock.h"
#include "TimelinePlan.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>

// Small builders for plans and a readable text form of segments, shared by
// the timeline tests.
namespace TimelineTest {

using Timeline::Plan;
using Timeline::Segment;
using Timeline::Track;

inline Segment on(double start, double end, const QString &note = QString())
{
    return {1, start, end, note};
}

inline Segment off(double start, double end, const QString &note = QString())
{
    return {0, start, end, note};
}

inline Track track(const QString &channelId, const QList<Segment> &segments = {})
{
    return {channelId, segments};
}

inline Plan makePlan(const QList<Track> &tracks, int loopMode = Timeline::LoopTotal,
                     double totalSeconds = 10.0, int loopCount = 1)
{
    Plan plan;
    plan.id = QStringLiteral("plan-1");
    plan.deviceId = QStringLiteral("hub");
    plan.loopMode = loopMode;
    plan.totalSeconds = totalSeconds;
    plan.loopCount = loopCount;
    plan.tracks = tracks;
    return plan;
}

// "on[0,5) off[5,10)'note' s2[10,11)": state, start, end and a note when set.
inline QString describe(const QList<Segment> &segments)
{
    QStringList parts;
    for (const Segment &s : segments) {
        const QString state = s.state == 1 ? QStringLiteral("on")
            : s.state == 0                 ? QStringLiteral("off")
                                           : QStringLiteral("s%1").arg(s.state);
        QString text = QStringLiteral("%1[%2,%3)").arg(state, QString::number(s.start), QString::number(s.end));
        if (!s.note.isEmpty())
            text += QLatin1Char('\'') + s.note + QLatin1Char('\'');
        parts << text;
    }
    return parts.join(QLatin1Char(' '));
}

// A monotonic clock that stands still until the worker sleeps (or a test
// moves it, to play the time a tick's work takes). Every sleep request is
// recorded; onSleep runs on the sleeping thread before the clock moves on,
// onRead on the reading thread each time the time is read.
class FakeClock
{
public:
    static constexpr qint64 Ms = 1'000'000;

    std::atomic<qint64> now{0};
    QList<qint64> sleeps; // written by the sleeping thread only
    std::function<void(qint64 requested)> onSleep;
    std::function<void(qint64 read)> onRead;

    void advance(qint64 ns) { now += ns; }

    TimelineClock clock()
    {
        return {
            [this] {
                const qint64 read = now.load();
                if (onRead)
                    onRead(read);
                return read;
            },
            [this](qint64 ns) {
                sleeps << ns;
                if (onSleep)
                    onSleep(ns);
                if (ns > 0)
                    now += ns;
            },
        };
    }
};

// Everything a run reports, in order. Events carry the number of the tick
// they happened in (the playhead signals seen before them).
struct RunLog
{
    QStringList states;
    QList<double> playheads;
    QStringList events;  // "<tick> <text>"
    QStringList actions; // "<device> <channel> <0|1> @<elapsed, 2 decimals>[ awaiting]"
    int endPolicyActions = 0; // of the actions, the end policy's switch-offs
    QStringList outcomes; // "<device> <channel> <0|1> <verdict>" for each switch the run's end reported
    QStringList trackStates;
    QList<QVariantMap> reports;

    int ticks() const { return int(playheads.size()); }
    static QString verdictWord(SwitchWatch::Verdict verdict)
    {
        switch (verdict) {
        case SwitchWatch::Verdict::Open:
            return QStringLiteral("open");
        case SwitchWatch::Verdict::Confirmed:
            return QStringLiteral("confirmed");
        case SwitchWatch::Verdict::WaitsConfirmation:
            return QStringLiteral("unconfirmed");
        case SwitchWatch::Verdict::WaitsHubReturn:
            return QStringLiteral("awaiting");
        case SwitchWatch::Verdict::Replaced:
            return QStringLiteral("replaced");
        case SwitchWatch::Verdict::NotCarriedOut:
            return QStringLiteral("not carried out");
        case SwitchWatch::Verdict::Abandoned:
            return QStringLiteral("abandoned");
        }
        return QString();
    }
    QVariantMap report() const { return reports.isEmpty() ? QVariantMap() : reports.last(); }

    template<typename Source>
    void attach(Source *source, Qt::ConnectionType type = Qt::AutoConnection)
    {
        QObject::connect(source, &Source::stateChanged, source, [this](const QString &s) { states << s; }, type);
        QObject::connect(source, &Source::playheadChanged, source, [this](double p) { playheads << p; }, type);
        QObject::connect(source, &Source::eventLogged, source, [this](const QString &text) {
            events << QStringLiteral("%1 %2").arg(ticks()).arg(text);
        }, type);
        QObject::connect(source, &Source::actionIssued, source,
                         [this](const QString &d, const QString &c, bool state, double elapsed, bool awaitsHub,
                                bool endPolicy) {
                             actions << QStringLiteral("%1 %2 %3 @%4").arg(d, c).arg(int(state)).arg(elapsed, 0, 'f', 2)
                                            + (awaitsHub ? QStringLiteral(" awaiting") : QString());
                             endPolicyActions += endPolicy ? 1 : 0;
                         }, type);
        QObject::connect(source, &Source::switchesReported, source,
                         [this](const QList<SwitchWatch::Item> &items) {
                             for (const SwitchWatch::Item &item : items) {
                                 outcomes << QStringLiteral("%1 %2 %3 %4")
                                                 .arg(item.ask.deviceId, item.ask.channelId)
                                                 .arg(int(item.ask.on))
                                                 .arg(verdictWord(item.verdict));
                             }
                         }, type);
        QObject::connect(source, &Source::trackStateChanged, source,
                         [this](const QString &d, const QString &c, bool state) {
                             trackStates << QStringLiteral("%1 %2 %3").arg(d, c).arg(int(state));
                         }, type);
        QObject::connect(source, &Source::finished, source, [this](const QVariantMap &r) { reports << r; }, type);
    }
};

} // namespace TimelineTest
