#pragma once

#include "SwitchWatch.h"
#include "TimelineClock.h"
#include "TimelinePlan.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QThread>
#include <QVariantMap>

class TagDatabase;
class TimelineWorker;

// The timeline page's handle on plan runs: owns the timeline thread and its
// TimelineWorker, queues runs onto it, steers them and repeats the worker's
// signals here on the owner's thread.
//
// A run announces "running", then "paused"/"running" as it is paused and
// resumed, then "finished", followed by `finished` with the run report:
// "reason" ("normal", "user_stop", "device_disconnect", "no_segment" or the
// text given to abort), "elapsedSeconds" (0.02 s per tick), "events" (the
// newest TimelineWorker::MaxKeptEvents event texts), "droppedEvents" (how
// many older ones were left out), "unconfirmedSwitchOffs" (the channels
// whose last switch-off the hub had not confirmed when the run ended),
// "abandonedSwitchOffs" (those whose last switch-off can never reach the
// hub: it has no such channel) and "unconfirmedSwitchOns" (those whose last
// switch-on the hub had not carried out, or not confirmed, by then). A real run's switches, as its end found
// them, come with `switchesReported` before "finished".
//
// The thread ends once, on shutdown(): at QCoreApplication::aboutToQuit or in
// the destructor, whichever comes first; it waits for the thread without a
// time limit (the worker notices within one tick).
class TimelineEngine : public QObject
{
    Q_OBJECT

public:
    explicit TimelineEngine(TagDatabase *tags, QObject *parent = nullptr);
    TimelineEngine(TagDatabase *tags, TimelineClock clock, QObject *parent = nullptr);
    ~TimelineEngine() override;

    // Queues a run of a copy of the plan and returns at once; a run still going
    // finishes first. followHardware false rehearses: every signal, no switching.
    void start(const Timeline::Plan &plan, bool followHardware);
    // Each acts on every run started before the call that has not ended: the
    // one going and any queued behind it; never on a later start.
    void pause();
    void resume();
    // Ends the run after its current tick; a paused run stays paused to the end.
    void stop();
    // Ends the run after its current tick with reason ("device_disconnect"
    // when empty), which selects the failure policy.
    void abort(const QString &reason);

public slots:
    void shutdown();

signals:
    // See TimelineWorker.
    void playheadChanged(double positionSeconds, double elapsedSeconds);
    void trackStateChanged(const QString &deviceId, const QString &channelId, bool on);
    void actionIssued(const QString &deviceId, const QString &channelId, bool on, double elapsedSeconds,
                      bool awaitsHub, bool endPolicy, const QDateTime &sentAt);
    void switchesReported(const QList<SwitchWatch::Item> &items);
    void eventLogged(const QString &text);
    void stateChanged(const QString &state);
    void finished(const QVariantMap &report);

private:
    TimelineWorker *m_worker = nullptr; // gone once shut down
    QThread m_thread;
    bool m_shutDown = false;
};
