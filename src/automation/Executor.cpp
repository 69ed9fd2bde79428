#include "Executor.h"

#include "AutomationWorker.h"
#include "FlowDocument.h"
#include "TagDatabase.h"

#include <QCoreApplication>
#include <QDebug>

using namespace FlowDocument;

Executor::Executor(TagDatabase *tags, QObject *parent)
    : Executor(tags, RunClock::system(), parent)
{
}

Executor::Executor(TagDatabase *tags, std::shared_ptr<RunClock> clock, QObject *parent)
    : QObject(parent)
    , m_tagDb(tags)
    , m_control(std::make_shared<RunControl>())
{
    auto *worker = new AutomationWorker(tags, m_control, std::move(clock));
    m_worker = worker;
    // Deleted on its own thread when the thread ends (shutdown()).
    worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, worker, &QObject::deleteLater);

    connect(worker, &AutomationWorker::blockStarted, this, &Executor::blockStarted);
    connect(worker, &AutomationWorker::logText, this, &Executor::logText);
    connect(worker, &AutomationWorker::stateChanged, this, &Executor::stateChanged);
    connect(worker, &AutomationWorker::verdictChanged, this, &Executor::verdictChanged);
    connect(worker, &AutomationWorker::waitProgress, this, &Executor::waitProgress);
    // The run is over before its report goes out: whoever acts on the report
    // (an emergency off, say) finds no run in progress.
    connect(worker, &AutomationWorker::finished, this, [this](const QVariantMap &report) {
        if (!m_runs.isEmpty())
            m_runs.removeFirst();
        emit finished(report);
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
    if (paused)
        emit stateChanged(QStringLiteral("paused"));
    if (m_shutDown)
        return; // the worker is gone: no run starts after shut-down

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

void Executor::pause()
{
    m_control->requestPause();
    qInfo().noquote() << "[自动化] worker.pause: m_pause=true (线程" << threadWord() + QLatin1Char(')');
    emit stateChanged(QStringLiteral("paused"));
}

void Executor::resume()
{
    m_control->requestResume();
    qInfo().noquote() << "[自动化] worker.resume: m_pause=false (线程" << threadWord() + QLatin1Char(')');
    emit stateChanged(QStringLiteral("running"));
}

void Executor::step()
{
    m_control->requestStep();
    qInfo().noquote() << "[自动化] worker.step: m_pause=true, m_step=true";
    emit stateChanged(QStringLiteral("paused"));
}

void Executor::stop()
{
    m_control->requestStop();
}

void Executor::safetyPowerOff()
{
    if (m_runs.isEmpty()) {
        if (m_tagDb)
            m_tagDb->powerOffAll();
        return;
    }
    stop();
    if (!m_tagDb)
        return;
    // Each run's channels on the hub that run acts on, whatever hub the user
    // has picked since.
    for (const Run &run : std::as_const(m_runs)) {
        for (const QString &channel : run.channels)
            m_tagDb->setPower(run.deviceId, channel, false);
    }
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
