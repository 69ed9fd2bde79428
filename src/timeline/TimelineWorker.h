#pragma once

#include "SwitchWatch.h"
#include "TimelineClock.h"
#include "TimelinePlan.h"

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>

class TagDatabase;

// Runs one plan at a time on the timeline thread, in one blocking call: every
// 20 ms tick works out each track's wanted state, switches the channel through
// TagDatabase::setPower when it changes (unless rehearsing), and reports the
// change and the playhead. The run time is counted as 0.02 s per tick; each
// tick sleeps until its deadline on the monotonic clock (run start + k × 20 ms,
// restarted after a pause), so the work of the ticks does not add up to
// lateness, and a late tick is caught up rather than skipped.
//
// What the channel model says of each switch is what the run reports: a
// switch-off known to wait for its hub's return is issued as such (its event
// text, awaitsHub). Every action, the end policy's switch-offs too, is
// announced as it is sent. A real run keeps the newest switch it asked of
// each channel (the interlock's too) and at its end watches them
// (SwitchWatch, on the run's clock) until the hub side has given its word on
// each or SwitchUnconfirmedAfterMs has passed, before it writes its end: a
// switch-off still unconfirmed then or one that can never reach the hub, or a
// switch-on the hub did not carry out, is reported (an event,
// switchesReported, the report's "unconfirmedSwitchOffs",
// "abandonedSwitchOffs" and "unconfirmedSwitchOns") rather than passed for
// done.
//
// Steering comes from other threads through the request* calls. Runs are
// numbered as they are requested, and a request applies to every run requested
// before it that has not ended (the one going and any queued behind it): a stop
// given right after a start is never lost, and never reaches a later start.
class TimelineWorker : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 TickNs = 20'000'000;
    static constexpr double TickSeconds = 0.02;
    // Events kept for the run report; an endless run drops the oldest beyond
    // this and counts them in the report's "droppedEvents".
    static constexpr int MaxKeptEvents = 10000;
    // A run's end looks at the outcomes of its switches this often while it
    // waits for them (as long as SwitchUnconfirmedAfterMs at most).
    static constexpr qint64 SettlePollNs = 20'000'000;

    explicit TimelineWorker(TagDatabase *tags, TimelineClock clock = TimelineClock::system(),
                            QObject *parent = nullptr);

    // Thread-safe.
    void requestPause();
    void requestResume();
    void requestStop();
    // The run ends with this reason ("device_disconnect" when empty).
    void requestAbort(const QString &reason);
    // Thread-safe. Ends the current run as a user stop; later runs return at
    // once without a signal.
    void requestShutdown();

public slots:
    void runPlan(const Timeline::Plan &plan, bool followHardware = true);

signals:
    // positionSeconds: where the run is in the plan; elapsedSeconds: the run
    // time counted so far.
    void playheadChanged(double positionSeconds, double elapsedSeconds);
    void trackStateChanged(const QString &deviceId, const QString &channelId, bool on);
    // awaitsHub: a switch-off known to wait for the hub's return as it is
    // issued. endPolicy: a switch-off of the run's end policy (after a normal
    // end or a lost hub), not one of the plan's own switchings. sentAt: the
    // wall-clock time it went out.
    void actionIssued(const QString &deviceId, const QString &channelId, bool on, double elapsedSeconds,
                      bool awaitsHub, bool endPolicy, const QDateTime &sentAt);
    // At a real run's end, before "finished": the run's newest switch of each
    // channel as the end's watch reported it. Those that still wait may be
    // followed on (SwitchWatcher's following constructor).
    void switchesReported(const QList<SwitchWatch::Item> &items);
    void eventLogged(const QString &text);
    void stateChanged(const QString &state);
    void finished(const QVariantMap &report);

private:
    friend class TimelineEngine;

    // Numbers a run at the moment it is requested; the engine calls it when it
    // queues the run, runPlan when it is called directly.
    quint64 reserveRun();
    void run(const Timeline::Plan &plan, bool followHardware, quint64 runNumber);
    bool pausedFor(quint64 run) const { return m_pausedUpTo.load() >= run; }
    bool stopFor(quint64 run) const { return m_stopUpTo.load() >= run; }
    bool abortFor(quint64 run) const { return m_abortUpTo.load() >= run; }

    // Switches the track's channel (unless rehearsing) and tells the rail.
    // Returns whether a switch-off waits for its hub's return as it is sent
    // (only then is that known; the run's end tells the outcome of the rest).
    bool switchTrack(int trackIndex, bool on);
    void announceAction(int trackIndex, bool on, bool awaitsHub, bool endPolicy, const QString &text);
    void logEvent(const QString &text);
    // The end policy: switches off and announces each track still on.
    void switchAllOff();
    // Watches the run's switches until the hub side has given its word on
    // each, at most SwitchUnconfirmedAfterMs, and tells each that stands
    // otherwise than it was announced; returns the watch's report.
    QList<SwitchWatch::Item> watchSwitches(QStringList *unconfirmedOffs, QStringList *abandonedOffs,
                                           QStringList *unconfirmedOns);
    QString endReason(quint64 run);

    TagDatabase *m_tags = nullptr;
    TimelineClock m_clock;

    // Worker thread only.
    Timeline::Plan m_plan;
    bool m_followHardware = true;
    QStringList m_events;
    int m_droppedEvents = 0;
    double m_elapsedSeconds = 0.0;
    QList<int> m_issued; // per track: -1 nothing issued yet, else the state issued (0/1)
    // The newest switch the run asked of each channel and kind; kept apart
    // from the older ones, which a newer one of the run replaced anyway.
    SwitchAsks m_asked;
    QSet<QString> m_announcedAwaitingHub; // channels whose last switch-off was announced waiting for the hub

    // Shared with the steering threads.
    std::atomic<quint64> m_requestedRuns{0};
    std::atomic<quint64> m_pausedUpTo{0}; // every run up to this one is to pause; 0 = none
    std::atomic<quint64> m_stopUpTo{0};   // ... is to stop
    std::atomic<quint64> m_abortUpTo{0}; // ... and was aborted
    std::atomic<bool> m_shutdownRequested{false};
    mutable QMutex m_abortMutex;
    QString m_abortReason; // written before m_abortUpTo is raised
};
