#pragma once

#include "SwitchOutcome.h"

#include <QMutex>
#include <QMutexLocker>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <utility>

// The flags through which the GUI thread steers a running flow. The worker
// polls them between blocks and inside its waits; apart from the switches of
// an emergency off, nothing else crosses into a run while it goes. Shared by the Executor and its worker so that either may
// outlive the other for a moment at shut-down.
struct RunControl
{
    std::atomic<bool> pause{false};        // hold at the gate before the next statement block
    std::atomic<bool> stop{false};         // end the run as "stopped"
    std::atomic<bool> step{false};         // let exactly one statement block through
    std::atomic<bool> quit{false};         // shut-down: end the run, start no other
    std::atomic<bool> failed{false};       // the run failed; it ends as "failed"
    std::atomic<bool> stepReleased{false}; // one block was let through: hold before the next

    // Runs are numbered as they are requested. A stop covers every run
    // requested before it, also one still waiting in the worker's queue, so
    // that the reset at the start of such a run cannot wipe the stop.
    std::atomic<quint64> requestedRuns{0};
    std::atomic<quint64> stoppedThrough{0};
    // The same for an emergency off, which stops the runs and switches their
    // channels off from the GUI thread; the runs tell in their reports which
    // of those switch-offs wait for the hub.
    std::atomic<quint64> safetyOffThrough{0};

    // A stop, a shut-down or a failure: every loop and chain of the run ends.
    bool halted() const { return stop.load() || quit.load() || failed.load(); }

    // The requests of the GUI thread (any thread may make them).
    void requestPause() { pause.exchange(true); }
    void requestResume()
    {
        pause.exchange(false);
        step.exchange(false);
        stepReleased.exchange(false);
    }
    void requestStep()
    {
        pause.exchange(true);
        step.exchange(true);
    }
    // Stops the run in progress and every run requested so far.
    void requestStop()
    {
        stoppedThrough.exchange(requestedRuns.load());
        stop.exchange(true);
    }
    // Stops the runs requested so far and runs switchOff(), which switches
    // their channels off and returns what it asked of the channel model. A
    // run that ends meanwhile waits for it: the end of every run it stopped
    // finds those switches (takeSafetyOffAsks).
    template<typename SwitchOff>
    void requestSafetyOff(SwitchOff &&switchOff)
    {
        QMutexLocker lock(&m_safetyOffMutex);
        const quint64 through = requestedRuns.load();
        safetyOffThrough.exchange(through);
        requestStop();
        const SwitchAsks asks = std::forward<SwitchOff>(switchOff)();
        for (const SwitchAsk &ask : asks)
            m_safetyOffAsks.append({through, ask});
    }
    // The worker's every switch: makes it (switch()) unless an emergency off
    // has stopped the run numbered runNumber (0: a run outside the count,
    // which none stops), in one step with the emergency off's own switches.
    // A switch the worker makes as the emergency off comes therefore reaches
    // the channel model before the emergency off's switch-offs, or not at
    // all: nothing of a run it stopped comes after them. True when made.
    template<typename Switch>
    bool switchUnlessSafetyOff(quint64 runNumber, Switch &&switchNow)
    {
        QMutexLocker lock(&m_safetyOffMutex);
        if (runNumber > 0 && runNumber <= safetyOffThrough.load())
            return false;
        if (afterSafetyOffCheck)
            afterSafetyOffCheck();
        std::forward<Switch>(switchNow)();
        return true;
    }
    // Tests: runs on the worker's thread as a switch of the run is about to
    // be made, after its block has passed every check for a stop.
    std::function<void()> beforeSwitch;
    // Tests: runs on the worker's thread once a switch of the run has passed
    // the check for an emergency off and before it is made, with the lock
    // an emergency off takes held.
    std::function<void()> afterSafetyOffCheck;
    // The worker, at the end of the run numbered runNumber: the switches of
    // the emergency offs that stopped it. Those of emergency offs before the
    // run was requested are forgotten (runs end in the order requested).
    SwitchAsks takeSafetyOffAsks(quint64 runNumber)
    {
        QMutexLocker lock(&m_safetyOffMutex);
        SwitchAsks asks;
        for (auto it = m_safetyOffAsks.begin(); it != m_safetyOffAsks.end();) {
            if (it->first < runNumber) {
                it = m_safetyOffAsks.erase(it);
                continue;
            }
            asks.append(it->second);
            ++it;
        }
        return asks;
    }
    void requestQuit()
    {
        quit.exchange(true);
        stop.exchange(true);
    }

private:
    QMutex m_safetyOffMutex;
    QList<std::pair<quint64, SwitchAsk>> m_safetyOffAsks; // by the last run each emergency off stopped
};
