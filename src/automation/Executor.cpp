#include "Executor.h"

#include "AutomationWorker.h"
#include "FlowDocument.h"
#include "TagDatabase.h"

#include <QCoreApplication>
#include <QDebug>

#include <algorithm>
#include <tuple>
#include <utility>

using namespace FlowDocument;

namespace {

// The states a worker ends a run with.
bool isFinalState(const QString &state)
{
    return state == QLatin1String("finished") || state == QLatin1String("stopped")
           || state == QLatin1String("failed");
}

} // namespace

Executor::Executor(TagDatabase *tags, QObject *parent)
    : Executor(tags, RunClock::system(), parent)
{
}

Executor::Executor(TagDatabase *tags, std::shared_ptr<RunClock> clock, QObject *parent)
    : QObject(parent)
    , m_tagDb(tags)
    , m_control(std::make_shared<RunControl>())
    , m_clock(clock)
{
    auto *worker = new AutomationWorker(tags, m_control, std::move(clock));
    m_worker = worker;
    // Deleted on its own thread when the thread ends (shutdown()).
    worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, worker, &QObject::deleteLater);

    connect(worker, &AutomationWorker::blockStarted, this, &Executor::blockStarted);
    connect(worker, &AutomationWorker::logText, this, &Executor::logText);
    // The run is over once its final state is out, before its report: a
    // control call or an emergency off that comes after that state, on the
    // report or in between, finds no run in progress, so nothing announces a
    // state for a run that has ended.
    connect(worker, &AutomationWorker::stateChanged, this, [this](const QString &state) {
        if (isFinalState(state) && !m_runs.isEmpty())
            m_runs.removeFirst();
        emit stateChanged(state);
    });
    connect(worker, &AutomationWorker::verdictChanged, this, &Executor::verdictChanged);
    connect(worker, &AutomationWorker::waitProgress, this, &Executor::waitProgress);
    connect(worker, &AutomationWorker::finished, this, &Executor::finished);
    connect(worker, &AutomationWorker::switchOffsLeftWaiting, this, [this](QList<SwitchWatch::Item> items) {
        // Those of an emergency off that stopped the run are its to tell.
        items.removeIf([this](const SwitchWatch::Item &item) { return followedAlready(item.ask); });
        if (items.isEmpty())
            return;
        // The page knows them by channel: a run acts on one hub.
        followSwitchOffs(new SwitchWatcher(m_tagDb, items, this), [](const SwitchAsk &ask) { return ask.channelId; });
    });

    m_thread.setObjectName(QStringLiteral("automation"));
    m_thread.start();

    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &Executor::shutdown);
}

Executor::~Executor()
{
    shutdown();
}

void Executor::start(const QJsonObject &program)
{
    queueRun(program, false);
}

void Executor::startPaused(const QJsonObject &program)
{
    queueRun(program, true);
}

void Executor::queueRun(const QJsonObject &program, bool paused)
{
    Run run{m_activeDevice, collectParticipatingChannels(program)};
    qInfo().noquote() << (paused ? "[自动化] Executor::startPaused deviceId =" : "[自动化] Executor::start deviceId =")
                      << run.deviceId << " 参与通道数 =" << run.channels.size();
    if (m_shutDown)
        return; // the worker is gone: no run starts after shut-down
    if (paused)
        emit stateChanged(QStringLiteral("paused"));

    m_runs.append(run);
    const quint64 number = ++m_control->requestedRuns;
    AutomationWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker,
        [worker, program, run, paused, number] {
            worker->runRequested(program, run.channels, run.deviceId, paused, number);
        },
        Qt::QueuedConnection);
}

QString Executor::threadWord() const
{
    return QThread::currentThread() == &m_thread ? QStringLiteral("worker") : QStringLiteral("main");
}

// The control calls steer the run in progress and the runs queued behind it.
// With none there is nothing to steer and no state to announce: a "paused"
// or "running" then would stand for a run that does not exist (a pause
// pressed just as a run ended), and the page would show it for good.

void Executor::pause()
{
    if (m_runs.isEmpty())
        return;
    m_control->requestPause();
    qInfo().noquote() << "[自动化] worker.pause: m_pause=true (线程" << threadWord() + QLatin1Char(')');
    emit stateChanged(QStringLiteral("paused"));
}

void Executor::resume()
{
    if (m_runs.isEmpty())
        return;
    m_control->requestResume();
    qInfo().noquote() << "[自动化] worker.resume: m_pause=false (线程" << threadWord() + QLatin1Char(')');
    emit stateChanged(QStringLiteral("running"));
}

void Executor::step()
{
    if (m_runs.isEmpty())
        return;
    m_control->requestStep();
    qInfo().noquote() << "[自动化] worker.step: m_pause=true, m_step=true";
    emit stateChanged(QStringLiteral("paused"));
}

void Executor::stop()
{
    // A stop with nothing to stop says so: whoever still shows a run (a page
    // that missed its end) goes back to idle.
    if (m_runs.isEmpty()) {
        emit stateChanged(QStringLiteral("idle"));
        return;
    }
    m_control->requestStop();
}

bool Executor::safetyPowerOff()
{
    SwitchAsks asks;
    if (m_runs.isEmpty()) {
        if (m_tagDb)
            m_tagDb->powerOffAll(&asks);
        watchSafetyOff(false, asks);
        return false;
    }
    m_control->requestSafetyOff([&] {
        // Each run's channels on the hub that run acts on, whatever hub the
        // user has picked since.
        for (const Run &run : std::as_const(m_runs)) {
            for (const QString &channel : run.channels) {
                if (!m_tagDb)
                    continue;
                SwitchAsks asked;
                m_tagDb->setPower(run.deviceId, channel, false, &asked);
                keepNewestSwitches(asks, asked);
            }
        }
        return asks;
    });
    watchSafetyOff(true, asks);
    return true;
}

void Executor::watchSafetyOff(bool stoppedRun, const SwitchAsks &asks)
{
    // A second press while the first is watched reports for both.
    SwitchAsks watched;
    if (m_safetyOff) {
        for (const SwitchWatch::Item &item : m_safetyOff->watch().items())
            watched.append(item.ask);
        stoppedRun = stoppedRun || m_safetyOffStoppedRun;
        delete std::exchange(m_safetyOff, nullptr);
    }
    keepNewestSwitches(watched, asks);
    m_safetyOffStoppedRun = stoppedRun;
    auto *watcher = new SwitchWatcher(m_tagDb, watched, [clock = m_clock] { return clock->monotonicMs(); }, this);
    m_safetyOff = watcher;
    connect(watcher, &SwitchWatcher::reported, this, [this, watcher] { reportSafetyOff(watcher); });
    // What the hub side settled on the way is told at once.
    watcher->check();
}

void Executor::reportSafetyOff(SwitchWatcher *watcher)
{
    QList<SwitchWatch::Item> items = watcher->watch().items();
    std::sort(items.begin(), items.end(), [](const SwitchWatch::Item &a, const SwitchWatch::Item &b) {
        return std::tie(a.ask.deviceId, a.ask.channelId) < std::tie(b.ask.deviceId, b.ask.channelId);
    });
    QSet<QString> devices;
    for (const SwitchWatch::Item &item : std::as_const(items))
        devices.insert(item.ask.deviceId);
    const Label label = [oneHub = devices.size() == 1](const SwitchAsk &ask) {
        return oneHub ? ask.channelId : tr("%1 %2").arg(ask.deviceId, ask.channelId);
    };
    QStringList awaitingHub;
    QStringList unconfirmed;
    QStringList replaced;
    for (const SwitchWatch::Item &item : std::as_const(items)) {
        switch (item.verdict) {
        case SwitchWatch::Verdict::WaitsHubReturn:
            awaitingHub.append(label(item.ask));
            break;
        case SwitchWatch::Verdict::Open:
        case SwitchWatch::Verdict::WaitsConfirmation:
            unconfirmed.append(label(item.ask));
            break;
        case SwitchWatch::Verdict::Replaced:
            replaced.append(label(item.ask));
            break;
        case SwitchWatch::Verdict::Confirmed:
        case SwitchWatch::Verdict::NotCarriedOut:
        case SwitchWatch::Verdict::Abandoned:
            // Off, or nothing there to switch.
            break;
        }
    }
    if (m_safetyOff == watcher)
        m_safetyOff = nullptr;
    m_safetyFollowers.removeAll(nullptr);
    m_safetyFollowers.append(watcher);
    const bool stoppedRun = std::exchange(m_safetyOffStoppedRun, false);
    followSwitchOffs(watcher, label);
    emit safetyOffSettled(stoppedRun, awaitingHub, unconfirmed, replaced);
}

void Executor::followSwitchOffs(SwitchWatcher *watcher, const Label &label)
{
    connect(watcher, &SwitchWatcher::lateOutcome, this, [this, label](const SwitchWatch::Item &item) {
        switch (item.verdict) {
        case SwitchWatch::Verdict::Confirmed:
            emit switchOffEnded(label(item.ask), SwitchOffEnd::Delivered, item.at);
            break;
        case SwitchWatch::Verdict::Replaced:
            // Only a switch-on takes a switch-off's place; another switch-off
            // of the channel takes it over, and this one ends as that does.
            emit switchOffEnded(label(item.ask), SwitchOffEnd::Replaced, item.at);
            break;
        case SwitchWatch::Verdict::NotCarriedOut:
        case SwitchWatch::Verdict::Abandoned:
            emit switchOffEnded(label(item.ask), SwitchOffEnd::Abandoned, item.at);
            break;
        case SwitchWatch::Verdict::Open:
        case SwitchWatch::Verdict::WaitsConfirmation:
        case SwitchWatch::Verdict::WaitsHubReturn:
            break; // told only once it has ended
        }
    });
    connect(watcher, &SwitchWatcher::finished, watcher, &QObject::deleteLater);
}

bool Executor::followedAlready(const SwitchAsk &ask) const
{
    const auto holds = [&ask](const SwitchWatcher *watcher, bool waitingOnly) {
        const QList<SwitchWatch::Item> &items = watcher->watch().items();
        return std::any_of(items.begin(), items.end(), [&](const SwitchWatch::Item &item) {
            return item.ask.sameSlot(ask) && item.ask.generation == ask.generation && item.ask.on == ask.on
                   && (!waitingOnly || item.waits());
        });
    };
    if (m_safetyOff && holds(m_safetyOff, false))
        return true;
    return std::any_of(m_safetyFollowers.begin(), m_safetyFollowers.end(),
                       [&](const QPointer<SwitchWatcher> &watcher) { return watcher && holds(watcher, true); });
}

void Executor::setActiveDevice(const QString &deviceId)
{
    m_activeDevice = deviceId;
}

void Executor::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_control->requestQuit();
    m_thread.quit();
    m_thread.wait();
}

QSet<QString> Executor::collectParticipatingChannels(const QJsonObject &program)
{
    QSet<QString> set;
    for (const QJsonValue &stack : stacks(program))
        collectBlockChannels(stack.toObject(), set);
    return set;
}

void Executor::collectBlockChannels(const QJsonObject &first, QSet<QString> &set)
{
    for (QJsonObject block = first; !block.isEmpty(); block = nextBlock(block)) {
        if (hasChannel(typeOf(block))) {
            const QString channel = fieldText(block, QStringLiteral("CHANNEL"));
            if (!channel.isEmpty())
                set.insert(channel);
        }
        const QJsonObject inputs = block.value(QLatin1String("inputs")).toObject();
        for (auto it = inputs.begin(); it != inputs.end(); ++it)
            collectBlockChannels(entryBlock(it.value().toObject()), set);
    }
}
