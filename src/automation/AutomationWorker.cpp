#include "AutomationWorker.h"

#include "Executor.h"
#include "FlowDocument.h"
#include "TagDatabase.h"

#include <QDebug>

#include <algorithm>

AutomationWorker::AutomationWorker(TagDatabase *tags, std::shared_ptr<RunControl> control,
                                   std::shared_ptr<RunClock> clock)
    : m_tagDb(tags)
    , m_control(std::move(control))
    , m_clock(std::move(clock))
{
}

void AutomationWorker::runFlow(const QJsonObject &program, const QSet<QString> &participating,
                               const QString &deviceId, bool startPaused)
{
    run(program, participating, deviceId, startPaused, 0);
}

void AutomationWorker::runFlow(const QJsonObject &program, const QSet<QString> &participating,
                               const QString &deviceId)
{
    runFlow(program, participating, deviceId, false);
}

void AutomationWorker::runRequested(const QJsonObject &program, const QSet<QString> &participating,
                                    const QString &deviceId, bool startPaused, quint64 runNumber)
{
    run(program, participating, deviceId, startPaused, runNumber);
}

void AutomationWorker::run(const QJsonObject &program, const QSet<QString> &participating,
                           const QString &deviceId, bool startPaused, quint64 runNumber)
{
    RunControl &c = *m_control;
    if (c.quit.load())
        return;

    c.pause.exchange(startPaused);
    c.stop.exchange(false);
    // Read after the reset: a stop that came in between wrote stoppedThrough
    // before raising the flag the reset may have lowered.
    if (runNumber > 0 && runNumber <= c.stoppedThrough.load())
        c.stop.exchange(true);
    c.step.exchange(startPaused);
    c.failed.exchange(false);
    c.stepReleased.exchange(false);

    // A run without a verdict block ends with the report's pending verdict.
    Report report;
    m_verdict = report.verdict;
    m_errorReason.clear();
    m_events.clear();
    m_eventLog.clear();
    m_droppedEvents = 0;
    m_currentBlockType.clear();
    m_stepCount = 0;
    m_participating = participating;
    m_deviceId = deviceId;
    m_deviceSeenOnline = deviceOnline();
    m_runNumber = runNumber;
    m_switchesNotSent.clear();
    m_switchesUnconfirmed.clear();
    m_blockThrottle = {};
    m_logThrottle = {};

    report.startedAt = m_startedAt = m_clock->localNow();
    m_startedMono = m_clock->monotonicMs();

    if (!startPaused)
        emit stateChanged(QStringLiteral("running"));

    for (const QJsonValue &stack : FlowDocument::stacks(program)) {
        if (c.halted())
            break;
        execChain(stack.toObject());
    }

    // The verdict waits for the hub's word on the switches: the run's own,
    // those of its failure path and the emergency off's.
    if (!c.quit.load())
        settleSwitches();
    letSwitchesGo();

    report.finishedAt = m_clock->localNow();
    report.elapsed = double(m_clock->monotonicMs() - m_startedMono) / 1000.0;
    const bool wasStopped = c.stop.load();
    report.verdict = wasStopped ? QStringLiteral("stopped") : m_verdict;
    report.status = wasStopped       ? QStringLiteral("stopped")
                    : c.failed.load() ? QStringLiteral("failed")
                                      : QStringLiteral("finished");
    report.errorReason = m_errorReason;
    report.events = m_events;
    report.eventLog = m_eventLog;
    report.droppedEvents = m_droppedEvents;
    report.blockCount = m_stepCount;

    flushTelemetry();
    emit stateChanged(report.status);
    emit finished(report.toVariantMap());
}

void AutomationWorker::checkPause()
{
    RunControl &c = *m_control;
    const auto releaseOne = [&c] {
        c.step.exchange(false);
        c.pause.exchange(false);
        c.stepReleased.exchange(true);
    };

    if (c.step.load()) {
        releaseOne();
        qInfo().noquote() << "[自动化] checkPause: 单步放行一个积木";
        return;
    }
    if (c.stepReleased.exchange(false))
        c.pause.exchange(true);

    if (c.pause.load()) {
        bool slept = false;
        while (!c.halted()) {
            if (!slept)
                qInfo().noquote() << "[自动化] checkPause: 暂停等待中 (worker线程)";
            if (c.step.load()) {
                releaseOne();
                qInfo().noquote() << "[自动化] checkPause: 暂停中单步放行一个积木";
                return;
            }
            sleep(20);
            slept = true;
            if (!c.pause.load())
                break;
        }
        if (slept)
            qInfo().noquote() << "[自动化] checkPause: 恢复继续 (m_pause 已清零)";
    }
    c.step.exchange(false);
    c.stepReleased.exchange(false);
}

void AutomationWorker::addEvent(const QString &text, const QString &level)
{
    const QDateTime now = m_clock->localNow();
    const double offset = m_startedAt.isValid() ? double(m_clock->monotonicMs() - m_startedMono) / 1000.0 : 0.0;

    // A long run keeps only its newest events; the count of the others goes
    // into the report. (QList drops its first element without moving the rest.)
    if (m_events.size() >= EventCap) {
        m_events.removeFirst();
        m_eventLog.removeFirst();
        ++m_droppedEvents;
    }
    m_events.append(text);
    m_eventLog.append(QVariantMap{
        {QStringLiteral("time"), now.toString(QStringLiteral("HH:mm:ss.zzz"))},
        {QStringLiteral("offsetSec"), offset},
        {QStringLiteral("level"), level},
        {QStringLiteral("blockType"), m_currentBlockType},
        {QStringLiteral("step"), m_stepCount},
        {QStringLiteral("text"), text},
    });
    offer(m_logThrottle, &AutomationWorker::logText, text);
}

void AutomationWorker::sleep(int ms)
{
    flushTelemetry();
    m_clock->sleepMs(ms);
    // Every wait and every hold at the gate sleeps: a hub that goes away
    // meanwhile ends the run within one sleep.
    watchDevice();
}

bool AutomationWorker::deviceOnline() const
{
    if (!m_tagDb)
        return false;
    const QList<ChannelTag> channels = m_tagDb->channels(m_deviceId);
    return std::any_of(channels.begin(), channels.end(), [](const ChannelTag &channel) { return channel.online; });
}

void AutomationWorker::watchDevice()
{
    // A run that never saw its hub online (none was there when it began)
    // goes on as it is: its blocks find the channels offline themselves.
    if (m_control->halted())
        return;
    if (deviceOnline())
        m_deviceSeenOnline = true;
    else if (m_deviceSeenOnline)
        fail(Executor::tr("设备已断开，流程已中止"));
    watchSwitches();
}

void AutomationWorker::watchSwitches()
{
    if (m_control->halted() || !m_tagDb)
        return;
    // A switch-off that missed an attempt is sent again; the run does not
    // go on as though its channel were off.
    const QList<SwitchAsk> missed = SwitchWatch(m_tagDb, m_asks, 0).missedSoFar();
    if (!missed.isEmpty())
        fail(notConfirmed(missed.constFirst()));
}

QString AutomationWorker::notConfirmed(const SwitchAsk &ask)
{
    if (ask.kind == WriteKind::DataLine)
        return Executor::tr("通道 %1 的数据线切换未被设备确认").arg(ask.channelId);
    return ask.on ? Executor::tr("通道 %1 上电未被设备确认").arg(ask.channelId)
                  : Executor::tr("通道 %1 断电未被设备确认").arg(ask.channelId);
}

void AutomationWorker::offer(Throttle &throttle, TextSignal signal, const QString &text)
{
    const qint64 now = m_clock->monotonicMs();
    if (throttle.windowStart < 0 || now - throttle.windowStart >= TelemetryWindowMs) {
        throttle.windowStart = now;
        throttle.sent = 0;
    }
    if (throttle.sent < TelemetryPerWindow) {
        ++throttle.sent;
        throttle.pending.reset();
        emit(this->*signal)(text);
    } else {
        throttle.pending = text;
    }
}

void AutomationWorker::flushTelemetry()
{
    if (m_blockThrottle.pending) {
        emit blockStarted(*m_blockThrottle.pending);
        m_blockThrottle.pending.reset();
    }
    if (m_logThrottle.pending) {
        emit logText(*m_logThrottle.pending);
        m_logThrottle.pending.reset();
    }
}
