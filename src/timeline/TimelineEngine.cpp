/*
 * Puts plan runs on a thread of their own and passes the worker's signals on to the owner. start()
 * queues the run as an event for that thread, while pause, resume, stop and abort call the worker
 * straight from the caller's thread: its event loop is busy for the length of a run and would take
 * a queued request only afterwards. shutdown() joins the thread and clears the worker pointer,
 * after which these calls do nothing.
 */
#include "TimelineEngine.h"

#include "TimelineWorker.h"

#include <QCoreApplication>

TimelineEngine::TimelineEngine(TagDatabase *tags, QObject *parent)
    : TimelineEngine(tags, TimelineClock::system(), parent)
{
}

TimelineEngine::TimelineEngine(TagDatabase *tags, TimelineClock clock, QObject *parent)
    : QObject(parent)
    , m_worker(new TimelineWorker(tags, std::move(clock)))
{
    qRegisterMetaType<Timeline::Plan>();
    qRegisterMetaType<SwitchWatch::Item>();
    qRegisterMetaType<QList<SwitchWatch::Item>>();

    // Named so that the timeline worker is easy to find in a debugger or top -H.
    m_thread.setObjectName(QStringLiteral("halvo-timeline"));
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);

    connect(m_worker, &TimelineWorker::playheadChanged, this, &TimelineEngine::playheadChanged);
    connect(m_worker, &TimelineWorker::trackStateChanged, this, &TimelineEngine::trackStateChanged);
    connect(m_worker, &TimelineWorker::actionIssued, this, &TimelineEngine::actionIssued);
    connect(m_worker, &TimelineWorker::switchesReported, this, &TimelineEngine::switchesReported);
    connect(m_worker, &TimelineWorker::eventLogged, this, &TimelineEngine::eventLogged);
    connect(m_worker, &TimelineWorker::stateChanged, this, &TimelineEngine::stateChanged);
    connect(m_worker, &TimelineWorker::finished, this, &TimelineEngine::finished);

    m_thread.start();

    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &TimelineEngine::shutdown);
}

TimelineEngine::~TimelineEngine()
{
    shutdown();
}

void TimelineEngine::start(const Timeline::Plan &plan, bool followHardware)
{
    if (m_shutDown)
        return;
    // Numbered now, so that a stop given before the worker picks it up applies to it.
    const quint64 run = m_worker->reserveRun();
    TimelineWorker *worker = m_worker;
    // The lambda holds its own copy of the plan, so the caller may change or drop its plan at
    // once.
    QMetaObject::invokeMethod(
        worker, [worker, plan, followHardware, run] { worker->run(plan, followHardware, run); },
        Qt::QueuedConnection);
}

void TimelineEngine::pause()
{
    if (m_worker)
        m_worker->requestPause();
}

void TimelineEngine::resume()
{
    if (m_worker)
        m_worker->requestResume();
}

void TimelineEngine::stop()
{
    if (m_worker)
        m_worker->requestStop();
}

void TimelineEngine::abort(const QString &reason)
{
    if (m_worker)
        m_worker->requestAbort(reason);
}

void TimelineEngine::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    // Before quit(), which takes effect only when the worker returns to its event loop: without
    // this request, wait() would last until a run had ended by itself.
    m_worker->requestShutdown();
    m_thread.quit();
    m_thread.wait();
    // The thread deleted the worker on its way out (finished -> deleteLater).
    m_worker = nullptr;
}
