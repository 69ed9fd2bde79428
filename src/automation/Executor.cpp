#include "Executor.h"

#include "AutomationWorker.h"
#include "FlowDocument.h"
#include "SwitchOffWait.h"
#include "TagDatabase.h"

#include <QCoreApplication>
#include <QDebug>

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
    m_safetyOffTimer = new QTimer(this);
    m_safetyOffTimer->setInterval(50);
    connect(m_safetyOffTimer, &QTimer::timeout, this, &Executor::checkSafetyOff);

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
    connect(worker, &AutomationWorker::switchOffsLeftWaiting, this,
            [this](const QString &deviceId, const QStringList &channels) {
                for (const QString &channel : channels)
                    watchDelivery(deviceId, channel, channel);
            });
    if (m_tagDb)
        connect(m_tagDb, &TagDatabase::switchOffSettled, this, &Executor::onSwitchOffSettled);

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
    if (m_runs.isEmpty()) {
        watchSafetyOff(false, m_tagDb ? m_tagDb->powerOffAll() : QHash<QString, QStringList>());
        return false;
    }
    m_control->requestSafetyOff();
    QHash<QString, QStringList> switched;
    if (m_tagDb) {
        // Each run's channels on the hub that run acts on, whatever hub the
        // user has picked since.
        for (const Run &run : std::as_const(m_runs)) {
            for (const QString &channel : run.channels) {
                m_tagDb->setPower(run.deviceId, channel, false);
                switched[run.deviceId].append(channel);
            }
        }
    }
    watchSafetyOff(true, switched);
    return true;
}

void Executor::watchSafetyOff(bool stoppedRun, const QHash<QString, QStringList> &switched)
{
    // A second press while the first is watched reports for both.
    if (!m_safetyOffTimer->isActive())
        m_safetyOff = {};
    for (auto it = switched.cbegin(); it != switched.cend(); ++it)
        m_safetyOff.channels[it.key()].append(it.value());
    m_safetyOff.stoppedRun = m_safetyOff.stoppedRun || stoppedRun;
    m_safetyOff.deadlineMs = m_clock->monotonicMs() + SwitchOutcomeWithinMs;
    m_safetyOffTimer->start();
    checkSafetyOff();
}

void Executor::checkSafetyOff()
{
    QStringList awaitingHub;
    QStringList unconfirmed;
    struct Waiting
    {
        QString deviceId;
        QString channel;
        QString label;
    };
    QList<Waiting> waiting; // what the page is about to be told waits
    bool open = false;
    QStringList devices = m_safetyOff.channels.keys();
    devices.sort();
    for (const QString &deviceId : std::as_const(devices)) {
        QStringList channels = m_safetyOff.channels.value(deviceId);
        channels.sort();
        channels.removeDuplicates();
        for (const QString &channel : std::as_const(channels)) {
            const SwitchOffWait wait =
                m_tagDb ? m_tagDb->switchOffWait(deviceId, channel, WriteKind::Power) : SwitchOffWait::None;
            const QString label = devices.size() == 1 ? channel : tr("%1 %2").arg(deviceId, channel);
            if (wait == SwitchOffWait::HubReturn)
                awaitingHub.append(label);
            else if (wait == SwitchOffWait::Confirmation)
                unconfirmed.append(label);
            if (wait != SwitchOffWait::None)
                waiting.append({deviceId, channel, label});
            open = open || wait == SwitchOffWait::Confirmation;
        }
    }
    if (open && m_clock->monotonicMs() < m_safetyOff.deadlineMs)
        return;
    m_safetyOffTimer->stop();
    emit safetyOffSettled(m_safetyOff.stoppedRun, awaitingHub, unconfirmed);
    for (const Waiting &w : std::as_const(waiting))
        watchDelivery(w.deviceId, w.channel, w.label);
}

void Executor::watchDelivery(const QString &deviceId, const QString &channel, const QString &label)
{
    // It may have gone through on its way here.
    if (m_tagDb && m_tagDb->switchOffWait(deviceId, channel, WriteKind::Power) == SwitchOffWait::None) {
        emit switchOffDelivered(label, m_clock->localNow());
        return;
    }
    m_toldWaiting.insert(deviceId + QChar(0x1F) + channel, label);
}

void Executor::onSwitchOffSettled(const QString &deviceId, const QString &channelId, WriteKind kind,
                                  SwitchOffOutcome outcome, const QDateTime &at)
{
    if (kind != WriteKind::Power)
        return;
    const QString label = m_toldWaiting.take(deviceId + QChar(0x1F) + channelId);
    // One a later switch-on overtook never reached the hub: nothing to tell.
    if (!label.isEmpty() && outcome == SwitchOffOutcome::Delivered)
        emit switchOffDelivered(label, at);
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
