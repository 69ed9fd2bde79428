#include "TimelineWorker.h"

#include "TagDatabase.h"
#include "TimelineEngine.h" // the event texts are the engine's

#include <algorithm>
#include <cmath>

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

// Position within a repeating span of the given length.
double wrap(double elapsed, double length)
{
    return elapsed - std::floor(elapsed / length) * length;
}

QVariantMap report(const QString &reason, double elapsedSeconds, const QStringList &events, int dropped)
{
    return {
        {QStringLiteral("reason"), reason},
        {QStringLiteral("elapsedSeconds"), elapsedSeconds},
        {QStringLiteral("events"), events},
        {QStringLiteral("droppedEvents"), dropped},
    };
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

    const double length = m_plan.duration();
    if (!(length > 0.0)) {
        emit stateChanged(StateFinished);
        emit finished(report(ReasonNoSegment, 0.0, {}, 0));
        return;
    }

    const bool totalMode = m_plan.loopMode == Timeline::LoopTotal;
    double limit = -1.0; // below 0: no limit
    if (totalMode)
        limit = m_plan.totalSeconds;
    else if (m_plan.loopMode == Timeline::LoopCount)
        limit = m_plan.loopCount * length;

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
                const double t = totalMode ? std::min(trackLength, m_elapsedSeconds)
                                           : wrap(m_elapsedSeconds, trackLength);
                const bool on = wantedState(track, t);
                if (m_issued.at(i) == int(on))
                    continue;
                const bool awaiting = awaitsDevice(track.channelId, on);
                const QString action = on         ? TimelineEngine::tr("上电")
                                       : awaiting ? TimelineEngine::tr("断电（等待设备恢复）")
                                                  : TimelineEngine::tr("断电");
                issue(i, on, awaiting,
                      TimelineEngine::tr("轨道 %1 %2 @%3s").arg(track.channelId, action, QString::number(t, 'f', 2)));
            }

            emit playheadChanged(totalMode ? std::min(length, m_elapsedSeconds) : wrap(m_elapsedSeconds, length));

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

    emit stateChanged(StateFinished);
    emit finished(report(reason, m_elapsedSeconds, m_events, m_droppedEvents));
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

bool TimelineWorker::wantedState(const Timeline::Track &track, double trackTime) const
{
    for (const Timeline::Segment &s : track.segments) {
        if (s.start <= trackTime && trackTime < s.end)
            return s.isOn();
    }
    return false;
}

bool TimelineWorker::awaitsDevice(const QString &channelId, bool on) const
{
    return !on && m_followHardware && m_tags && !m_tags->isOnline(m_plan.deviceId, channelId);
}

void TimelineWorker::issue(int trackIndex, bool on, bool awaitingDevice, const QString &text)
{
    const QString &channelId = m_plan.tracks.at(trackIndex).channelId;
    if (m_followHardware && m_tags)
        m_tags->setPower(m_plan.deviceId, channelId, on);
    m_issued[trackIndex] = int(on);
    logEvent(text);
    emit trackStateChanged(m_plan.deviceId, channelId, on);
    emit actionIssued(m_plan.deviceId, channelId, on, m_elapsedSeconds, awaitingDevice);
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
        // After a lost hub this is the usual case: the switch-off reaches the
        // channel only once the hub is back.
        const bool awaiting = awaitsDevice(track.channelId, false);
        issue(i, false, awaiting,
              awaiting ? TimelineEngine::tr("轨道 %1 断电（收尾策略，等待设备恢复）").arg(track.channelId)
                       : TimelineEngine::tr("轨道 %1 断电（收尾策略）").arg(track.channelId));
    }
}
