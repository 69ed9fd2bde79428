#include "TimelineWorker.h"

#include "SwitchOffWait.h"
#include "TagDatabase.h"
#include "TimelineEngine.h" // the event texts are the engine's

namespace {

const QString StateRunning = QStringLiteral("running");
const QString StatePaused = QStringLiteral("paused");
const QString StateFinished = QStringLiteral("finished");
const QString ReasonNormal = QStringLiteral("normal");
const QString ReasonUserStop = QStringLiteral("user_stop");
const QString ReasonDeviceDisconnect = QStringLiteral("device_disconnect");
const QString ReasonNoSegment = QStringLiteral("no_segment");

void raiseTo(std::atomic<quint64> &value, quint64 run)
{
    quint64 current = value.load();
    while (current < run && !value.compare_exchange_weak(current, run)) {
    }
}

QVariantMap report(const QString &reason, double elapsedSeconds, const QStringList &events, int dropped,
                   const QStringList &unconfirmed = {})
{
    return {
        {QStringLiteral("reason"), reason},
        {QStringLiteral("elapsedSeconds"), elapsedSeconds},
        {QStringLiteral("events"), events},
        {QStringLiteral("droppedEvents"), dropped},
        {QStringLiteral("unconfirmedSwitchOffs"), unconfirmed},
    };
}

// The event of a switch-off of the end policy as it is sent.
QString endPolicyOffText(const QString &channelId, SwitchOffWait wait)
{
    return wait == SwitchOffWait::HubReturn ? TimelineEngine::tr("轨道 %1 断电（收尾策略，等待设备恢复）").arg(channelId)
                                            : TimelineEngine::tr("轨道 %1 断电（收尾策略）").arg(channelId);
}

// The end's word on a switch-off that stands otherwise than it was announced.
QString switchOffOutcomeText(const QString &channelId, SwitchOffWait wait)
{
    switch (wait) {
    case SwitchOffWait::Confirmation:
        return TimelineEngine::tr("轨道 %1 断电未确认（等待设备确认）").arg(channelId);
    case SwitchOffWait::HubReturn:
        return TimelineEngine::tr("轨道 %1 断电未确认（等待设备恢复）").arg(channelId);
    case SwitchOffWait::None:
        break;
    }
    return TimelineEngine::tr("轨道 %1 断电已确认").arg(channelId);
}

} // namespace

TimelineWorker::TimelineWorker(TagDatabase *tags, TimelineClock clock, QObject *parent)
    : QObject(parent)
    , m_tags(tags)
    , m_clock(std::move(clock))
{
}

quint64 TimelineWorker::reserveRun()
{
    return m_requestedRuns.fetch_add(1) + 1;
}

void TimelineWorker::requestPause()
{
    m_pausedUpTo.store(m_requestedRuns.load());
}

void TimelineWorker::requestResume()
{
    m_pausedUpTo.store(0);
}

void TimelineWorker::requestStop()
{
    raiseTo(m_stopUpTo, m_requestedRuns.load());
}

void TimelineWorker::requestAbort(const QString &reason)
{
    {
        QMutexLocker lock(&m_abortMutex);
        m_abortReason = reason;
    }
    const quint64 upTo = m_requestedRuns.load();
    raiseTo(m_abortUpTo, upTo);
    raiseTo(m_stopUpTo, upTo);
}

void TimelineWorker::requestShutdown()
{
    m_shutdownRequested.store(true);
    raiseTo(m_stopUpTo, m_requestedRuns.load());
}

void TimelineWorker::runPlan(const Timeline::Plan &plan, bool followHardware)
{
    run(plan, followHardware, reserveRun());
}

void TimelineWorker::run(const Timeline::Plan &plan, bool followHardware, quint64 runNumber)
{
    if (m_shutdownRequested.load())
        return;

    m_plan = plan;
    m_followHardware = followHardware;
    m_plan.normalize();
    m_events.clear();
    m_droppedEvents = 0;
    m_elapsedSeconds = 0.0;
    m_issued = QList<int>(m_plan.tracks.size(), -1);
    m_announcedWaits = QList<SwitchOffWait>(m_plan.tracks.size(), SwitchOffWait::None);

    const double length = m_plan.duration();
    if (!(length > 0.0)) {
        emit stateChanged(StateFinished);
        emit finished(report(ReasonNoSegment, 0.0, {}, 0));
        return;
    }

    const bool totalMode = m_plan.loopMode == Timeline::LoopTotal;
    const double limit = m_plan.runLimit(); // below 0: no limit

    emit stateChanged(StateRunning);

    if (!stopFor(runNumber)) {
        qint64 anchor = m_clock.nowNs();
        qint64 ticksSinceAnchor = 0;
        while (!m_shutdownRequested.load()) {
            if (pausedFor(runNumber)) {
                emit stateChanged(StatePaused);
                while (pausedFor(runNumber) && !stopFor(runNumber) && !m_shutdownRequested.load())
                    m_clock.sleepNs(TickNs);
                // A stop ends the pause without resuming: the tick below still runs.
                if (!pausedFor(runNumber))
                    emit stateChanged(StateRunning);
                anchor = m_clock.nowNs();
                ticksSinceAnchor = 0;
            }

            if (limit >= 0.0 && limit <= m_elapsedSeconds)
                break;

            for (int i = 0; i < m_plan.tracks.size(); ++i) {
                const Timeline::Track &track = m_plan.tracks.at(i);
                if (track.segments.isEmpty())
                    continue;
                // Each track repeats on its own length, independently of the plan's.
                const double trackLength = track.segments.last().end;
                if (trackLength <= 0.0)
                    continue;
                const double t = Timeline::positionIn(trackLength, m_elapsedSeconds, totalMode);
                const bool on = track.isOnAt(t);
                if (m_issued.at(i) == int(on))
                    continue;
                switchTrack(i, on);
                const SwitchOffWait wait = on ? SwitchOffWait::None : waitAsSent(track.channelId);
                const QString action = on                                ? TimelineEngine::tr("上电")
                                       : wait == SwitchOffWait::HubReturn ? TimelineEngine::tr("断电（等待设备恢复）")
                                                                          : TimelineEngine::tr("断电");
                announceAction(i, on, wait, false,
                               TimelineEngine::tr("轨道 %1 %2 @%3s")
                                   .arg(track.channelId, action, QString::number(t, 'f', 2)));
            }

            emit playheadChanged(Timeline::positionIn(length, m_elapsedSeconds, totalMode), m_elapsedSeconds);

            ++ticksSinceAnchor;
            m_clock.sleepNs(anchor + ticksSinceAnchor * TickNs - m_clock.nowNs());
            m_elapsedSeconds += TickSeconds;

            if (stopFor(runNumber))
                break;
        }
    }

    const QString reason = endReason(runNumber);
    if ((reason == ReasonNormal && m_plan.onFinish == 1)
        || (reason == ReasonDeviceDisconnect && m_plan.onFailure == 0)) {
        switchAllOff();
    }

    // The end says nothing of a switch-off before the hub does: each one
    // that stands otherwise than it was announced when it was sent (the end
    // policy's among them) is told now, on a line of its own.
    const QList<SwitchOffWait> waits = settleSwitchOffs();
    QStringList unconfirmed;
    for (int i = 0; i < m_plan.tracks.size(); ++i) {
        const QString &channelId = m_plan.tracks.at(i).channelId;
        const SwitchOffWait wait = waits.at(i);
        if (wait != m_announcedWaits.at(i) && m_issued.at(i) == 0) {
            logEvent(switchOffOutcomeText(channelId, wait));
            emit switchOffOutcome(m_plan.deviceId, channelId, wait);
        }
        if (wait != SwitchOffWait::None)
            unconfirmed.append(channelId);
    }

    emit stateChanged(StateFinished);
    emit finished(report(reason, m_elapsedSeconds, m_events, m_droppedEvents, unconfirmed));
}

QString TimelineWorker::endReason(quint64 run)
{
    if (abortFor(run)) {
        QMutexLocker lock(&m_abortMutex);
        return m_abortReason.isEmpty() ? ReasonDeviceDisconnect : m_abortReason;
    }
    // A shutdown raises the stop too.
    return stopFor(run) ? ReasonUserStop : ReasonNormal;
}

SwitchOffWait TimelineWorker::switchOffWait(const QString &channelId) const
{
    if (!m_followHardware || !m_tags)
        return SwitchOffWait::None;
    return m_tags->switchOffWait(m_plan.deviceId, channelId, WriteKind::Power);
}

SwitchOffWait TimelineWorker::waitAsSent(const QString &channelId) const
{
    // Known only when the hub is away already; the end of the run tells the
    // outcome of what is still open then.
    return switchOffWait(channelId) == SwitchOffWait::HubReturn ? SwitchOffWait::HubReturn : SwitchOffWait::None;
}

void TimelineWorker::switchTrack(int trackIndex, bool on)
{
    const QString &channelId = m_plan.tracks.at(trackIndex).channelId;
    if (m_followHardware && m_tags)
        m_tags->setPower(m_plan.deviceId, channelId, on);
    m_issued[trackIndex] = int(on);
    emit trackStateChanged(m_plan.deviceId, channelId, on);
}

void TimelineWorker::announceAction(int trackIndex, bool on, SwitchOffWait wait, bool endPolicy,
                                    const QString &text)
{
    m_announcedWaits[trackIndex] = wait;
    logEvent(text);
    emit actionIssued(m_plan.deviceId, m_plan.tracks.at(trackIndex).channelId, on, m_elapsedSeconds, wait,
                      endPolicy, QDateTime::currentDateTime());
}

void TimelineWorker::logEvent(const QString &text)
{
    m_events << text;
    if (m_events.size() > MaxKeptEvents) {
        m_events.removeFirst();
        ++m_droppedEvents;
    }
    emit eventLogged(text);
}

void TimelineWorker::switchAllOff()
{
    for (int i = 0; i < m_plan.tracks.size(); ++i) {
        const Timeline::Track &track = m_plan.tracks.at(i);
        if (track.segments.isEmpty() || m_issued.at(i) == 0)
            continue;
        switchTrack(i, false);
        // Announced as it is sent: its record bears the time it went out.
        const SwitchOffWait wait = waitAsSent(track.channelId);
        announceAction(i, false, wait, true, endPolicyOffText(track.channelId, wait));
    }
}

QList<SwitchOffWait> TimelineWorker::settleSwitchOffs()
{
    QList<SwitchOffWait> waits(m_plan.tracks.size(), SwitchOffWait::None);
    const auto look = [&] {
        bool open = false;
        for (int i = 0; i < m_plan.tracks.size(); ++i) {
            if (m_issued.at(i) != 0)
                continue;
            waits[i] = switchOffWait(m_plan.tracks.at(i).channelId);
            open = open || waits.at(i) == SwitchOffWait::Confirmation;
        }
        return open;
    };
    // A hub that is away answers nothing in that time; nor is the program
    // kept from closing by it.
    const qint64 deadline = m_clock.nowNs() + qint64(SwitchOutcomeWithinMs) * 1'000'000;
    while (look() && !m_shutdownRequested.load() && m_clock.nowNs() < deadline)
        m_clock.sleepNs(SettlePollNs);
    return waits;
}
