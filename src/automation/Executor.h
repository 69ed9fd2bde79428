#pragma once

#include "RunClock.h"
#include "RunControl.h"
#include "SwitchWatch.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <functional>

#include <memory>

class AutomationWorker;
class TagDatabase;

// The GUI thread's handle on the automation thread: starts flow runs there,
// steers them through the shared run flags and relays the worker's signals
// (queued, in the order the worker emitted them).
//
// A start during a run is queued: the new run begins when the current one has
// ended. Every operation belongs to the GUI thread.
class Executor : public QObject
{
    Q_OBJECT

public:
    // How a switch-off that was said to wait ended.
    enum class SwitchOffEnd {
        Delivered, // the hub confirmed it
        Replaced,  // the opposite switch of its channel took its place: it is not sent again
        Abandoned, // it can never be sent (the hub has no such channel)
    };
    Q_ENUM(SwitchOffEnd)

    explicit Executor(TagDatabase *tags, QObject *parent = nullptr);
    // With the clock the worker waits on (tests drive it).
    Executor(TagDatabase *tags, std::shared_ptr<RunClock> clock, QObject *parent = nullptr);
    ~Executor() override;

    // Runs program (a parsed flow document) on the active device.
    void start(const QJsonObject &program);
    // The same, holding after the first statement block.
    void startPaused(const QJsonObject &program);
    // pause, resume and step act on a run in progress or queued, and only
    // then announce a state; with none they do nothing.
    void pause();
    void resume();
    // Lets the next statement block through, then holds again.
    void step();
    // Ends the run as "stopped"; switches nothing. With no run it announces
    // "idle".
    void stop();
    // With no run: every lit channel of every hub goes off, and false comes
    // back. During a run: the run is stopped and its channels go off on the
    // hub it runs on, and true comes back. Either way safetyOffSettled
    // follows once the hub side knows the outcome.
    bool safetyPowerOff();
    // The device key the next run acts on; a run keeps the one it began with.
    void setActiveDevice(const QString &deviceId);
    // Ends the worker thread once: the run in progress stops, none starts.
    void shutdown();

    // The flags the runs are steered by (tests set its hooks before a run).
    RunControl &runControl() { return *m_control; }

    static QSet<QString> collectParticipatingChannels(const QJsonObject &program);
    static void collectBlockChannels(const QJsonObject &block, QSet<QString> &set);

signals:
    void blockStarted(const QString &blockId);
    void logText(const QString &text);
    void stateChanged(const QString &state);
    void verdictChanged(const QString &verdict);
    void waitProgress(const QString &detail, double remainingSec, double totalSec);
    void finished(const QVariantMap &report);
    // The hub side has given its word on the emergency off's switch-offs,
    // or SwitchUnconfirmedAfterMs has passed (see SwitchWatch): those that
    // still wait for their hub's return, those the hub has not confirmed,
    // and those a later switch of the channel took the place of (never
    // sent, or not what the channel holds now), as "CH1" (all on one hub)
    // or "<device> CH1".
    void safetyOffSettled(bool stoppedRun, const QStringList &awaitingHub, const QStringList &unconfirmed,
                          const QStringList &replaced);
    // A switch-off that an emergency off or a run's end said waits has its
    // final outcome: label as in safetyOffSettled; at: when the hub
    // confirmed it, when the opposite switch was asked, or when it was
    // given up. Each switch-off once, also when both an emergency off and
    // the run it stopped said it waits (then under the emergency off's
    // label). One that a later switch for the same state took over ends as
    // that switch ends.
    void switchOffEnded(const QString &label, Executor::SwitchOffEnd end, const QDateTime &at);

private:
    // A run that was started and has not announced its final state yet.
    struct Run
    {
        QString deviceId;
        QSet<QString> channels;
    };

    void queueRun(const QJsonObject &program, bool paused);
    QString threadWord() const;
    using Label = std::function<QString(const SwitchAsk &)>;
    // Watches the switch-offs of an emergency off until their outcomes are in.
    void watchSafetyOff(bool stoppedRun, const SwitchAsks &asks);
    void reportSafetyOff(SwitchWatcher *watcher);
    // Tells the final outcome of each switch-off the watcher reported
    // waiting, under its label; then lets the watcher go.
    void followSwitchOffs(SwitchWatcher *watcher, const Label &label);
    // An emergency off tells the end of this very switch: one not reported
    // yet, or one reported for which it still waits.
    bool followedAlready(const SwitchAsk &ask) const;

    TagDatabase *m_tagDb = nullptr;
    std::shared_ptr<RunControl> m_control;
    AutomationWorker *m_worker = nullptr; // lives on m_thread; gone after shutdown()
    QThread m_thread;
    bool m_shutDown = false;
    QList<Run> m_runs;               // oldest first
    std::shared_ptr<RunClock> m_clock;
    SwitchWatcher *m_safetyOff = nullptr; // the emergency off not reported yet
    QList<QPointer<SwitchWatcher>> m_safetyFollowers; // emergency offs reported, with switch-offs that wait
    bool m_safetyOffStoppedRun = false;
    QString m_activeDevice = QStringLiteral("sim-0001");
};
