#pragma once

#include "Report.h"
#include "RunClock.h"
#include "RunControl.h"
#include "SwitchWatch.h"

#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

class TagDatabase;

// Runs flows, one at a time, on the automation thread: walks the block tree of
// a flow document and acts on one hub's channels through the channel model.
//
// runFlow blocks its thread for the whole run and sleeps (through the run
// clock) instead of using timers; a further run waits in the thread's event
// queue. Control comes in only through the shared RunControl flags, results go
// out only as signals.
class AutomationWorker : public QObject
{
    Q_OBJECT

public:
    // A run keeps at most this many of its newest events; older ones are
    // counted in the report's "droppedEvents".
    static constexpr int EventCap = 1000;
    // A pass of a forever loop that took less than this is topped up by a
    // sleep, so that a body without a wait cannot spin the thread.
    static constexpr int MinForeverPassMs = 10;
    // blockStarted and logText: at most this many of each go out per window;
    // beyond that only the latest is kept and sent when the window ends, before
    // the worker sleeps, and at the end of the run.
    static constexpr int TelemetryWindowMs = 100;
    static constexpr int TelemetryPerWindow = 10;

    AutomationWorker(TagDatabase *tags, std::shared_ptr<RunControl> control,
                     std::shared_ptr<RunClock> clock = RunClock::system());

public slots:
    void runFlow(const QJsonObject &program, const QSet<QString> &participating, const QString &deviceId,
                 bool startPaused);
    void runFlow(const QJsonObject &program, const QSet<QString> &participating, const QString &deviceId);
    // The run numbered runNumber (from 1) in the control's count: a stop given
    // after it was requested holds even when it came before the run began.
    void runRequested(const QJsonObject &program, const QSet<QString> &participating, const QString &deviceId,
                      bool startPaused, quint64 runNumber);

    // How many replaced switches of the run in progress are followed now,
    // to learn whether they ever left for the hub (tests, benchmarks; the
    // worker's thread only).
    qsizetype replacedSwitchesFollowed() const { return m_replacedAsks.size() + m_replacedSent.size(); }

signals:
    void blockStarted(const QString &blockId);
    void logText(const QString &text);
    void stateChanged(const QString &state);
    void verdictChanged(const QString &verdict);
    void waitProgress(const QString &detail, double remainingSec, double totalSec);
    // Before finished: the run's switch-offs it told still wait (for the
    // hub's confirmation or its return), as its watch reported them.
    void switchOffsLeftWaiting(const QList<SwitchWatch::Item> &items);
    void finished(const QVariantMap &report);

private:
    void run(const QJsonObject &program, const QSet<QString> &participating, const QString &deviceId,
             bool startPaused, quint64 runNumber);

    // A signal that may come faster than the page can take it.
    struct Throttle
    {
        qint64 windowStart = -1;
        int sent = 0;
        std::optional<QString> pending;
    };
    using TextSignal = void (AutomationWorker::*)(const QString &);

    // The gate before every statement block.
    void checkPause();
    void execChain(QJsonObject block);
    void execBlock(const QJsonObject &block);
    double evalValue(const QJsonObject &block);
    QJsonObject inputBlock(const QJsonObject &block, const QString &input) const;
    void powerOffParticipating();
    // Every switch of the run goes through here: its asks are followed.
    // False when an emergency off that stopped the run came first: then
    // nothing is switched.
    bool switchPower(const QString &channel, bool on);
    // The run follows the newest of the switches asked of each channel; one
    // that asks the opposite of the switch it follows takes its place there,
    // and the older one is kept to learn whether it ever left for the hub.
    // The model keeps what the run reads of each switch it follows, however
    // fast the channel is switched, until the run lets it go.
    void followSwitches(const SwitchAsks &asked);
    // At the run's end, however it ended: the model is told that the run
    // follows none of its switches any more.
    void letSwitchesGo();
    // The replaced switches whose fate is known (final: all of them), the
    // switch that followed each having been taken and queued by the hub
    // side: what is to be told of them is noted (noteReplacedSwitch), and
    // they are let go unless more is still to come. So the run holds no
    // more of them than its switches the hub side has yet to queue, of each
    // channel the one whose write has yet to end, and those that stand with
    // a later switch, their write unconfirmed, until the run next asks the
    // opposite of that channel.
    void sortOutReplacedSwitches(bool final);
    // Notes what is to be told of a replaced switch of the run, as its
    // outcome reads: never sent (m_switchesNotSent), or left and never
    // confirmed (m_switchesUnconfirmed). False while its write that left
    // has yet to end, or while it stands with a later switch asking the same
    // (the hub having seen none of the switches between) and its write that
    // left was not confirmed (final: nothing is still to come).
    bool noteReplacedSwitch(const SwitchAsk &ask, const SwitchOutcome &outcome, bool final);
    // The run's end waits until the hub side has given its word on the run's
    // switches (and on an emergency off that stopped it), or
    // SwitchUnconfirmedAfterMs has passed (see SwitchWatch). A switch-on the
    // hub did not carry out fails the run, and the switch-offs of its
    // failure path are waited for in turn; then an event for each
    // switch-off that still waits, for the hub's confirmation (which fails
    // the run too) or for the hub's return.
    void settleSwitches();
    // A warning event for each switch of the run that a later one took the
    // place of and that never left for the hub, or left but was never
    // confirmed by it (items: the run's newest switches as the end found
    // them).
    void tellReplacedSwitches(const QList<SwitchWatch::Item> &items);
    // Empty on shut-down.
    std::optional<SwitchWatch> waitForSwitches();
    // Fails the run when its hub, online at some point of the run, has gone,
    // or when the hub did not carry out a switch of the run.
    void watchDevice();
    void watchSwitches();
    // The failure of a switch the hub did not carry out or confirm.
    static QString notConfirmed(const SwitchAsk &ask);
    bool deviceOnline() const;

    void execPower(const QJsonObject &block);
    void execVerdict(const QString &verdict, const QString &text);
    void execRepeat(const QJsonObject &block);
    void execRepeatForever(const QJsonObject &block);
    void execIf(const QJsonObject &block);
    void waitSeconds(const QJsonObject &block);
    void waitUntil(const QJsonObject &block);
    void waitUsb(const QJsonObject &block);
    // Polls done every 50 ms of unpaused time until it holds (or a step comes);
    // fails the run with failure when the time-out runs out first.
    void pollUntil(const QString &progressLabel, double timeoutSec, const std::function<bool()> &done,
                   const QString &failure);
    // Sleeps through seconds of unpaused time in steps of at most stepMs,
    // telling the progress under progressLabel every 200 ms of it; done, when
    // given, is asked before each step. True when the time ran out; false when
    // done held or a stop, shut-down, failure or step came first. The pauses
    // of a wait with a pauseLogName go to the log under that name.
    bool waitOut(const QString &progressLabel, double seconds, int stepMs, const std::function<bool()> &done,
                 const char *pauseLogName);
    void fail(const QString &reason);

    void addEvent(const QString &text, const QString &level);
    // Every sleep of a run goes through here: pending telemetry goes out first,
    // so the page is never behind while the worker rests.
    void sleep(int ms);
    void offer(Throttle &throttle, TextSignal signal, const QString &text);
    void flushTelemetry();

    TagDatabase *m_tagDb = nullptr;
    std::shared_ptr<RunControl> m_control;
    std::shared_ptr<RunClock> m_clock;

    QString m_verdict;
    QString m_errorReason;
    QStringList m_events;
    QVariantList m_eventLog;
    qint64 m_droppedEvents = 0;
    QDateTime m_startedAt;
    qint64 m_startedMono = 0;
    QString m_currentBlockType;
    qint64 m_stepCount = 0;
    QSet<QString> m_participating;
    QString m_deviceId;
    bool m_deviceSeenOnline = false;
    quint64 m_runNumber = 0;
    // m_asks, m_replacedAsks, m_replacedSent: every switch in them is
    // followed in the channel model (followSwitch) until it leaves them.
    SwitchAsks m_asks; // the newest switch of each channel the run asked
    // Older switches of the run that a switch of its own asking the
    // opposite followed (by: that switch's generation).
    struct ReplacedSwitch
    {
        SwitchAsk ask;
        quint64 by = 0;
    };
    QList<ReplacedSwitch> m_replacedAsks;
    // Of those, the ones that left for the hub and whose write has yet to
    // end, or that stand with a later switch, their write not confirmed.
    SwitchAsks m_replacedSent;
    QList<SwitchAsk> m_switchesNotSent; // of those, one per channel and state that never left for the hub
    QList<SwitchAsk> m_switchesUnconfirmed; // ... and one per channel and state that left, never confirmed

    Throttle m_blockThrottle;
    Throttle m_logThrottle;
};
