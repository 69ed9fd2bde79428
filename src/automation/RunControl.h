#pragma once

#include <QtGlobal>

#include <atomic>

// The flags through which the GUI thread steers a running flow. The worker
// polls them between blocks and inside its waits; nothing else crosses into a
// run while it goes. Shared by the Executor and its worker so that either may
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
    void requestSafetyOff()
    {
        safetyOffThrough.exchange(requestedRuns.load());
        requestStop();
    }
    void requestQuit()
    {
        quit.exchange(true);
        stop.exchange(true);
    }
};
