/*
 * Plays a plan in a blocking loop: each tick works out every track's state at the elapsed time and
 * switches the tracks whose state changed. Other threads steer it through atomics that name the
 * highest run number a pause, stop or abort covers, so a request does not hit a run reserved
 * later. After the loop the end reason is fixed, the end policy may switch tracks off, and the
 * switches sent are watched until they settle or time runs out. What was announced for each
 * channel is remembered, so the end logs just the differences before it emits the final report.
 */
#include "TimelineWorker.h"

#include "SwitchOutcome.h" // SwitchUnconfirmedAfterMs
#include "TagDatabase.h"
#include "TimelineEngine.h" // the event texts are the engine's

#include <algorithm>
#include <limits>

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
    // The mark only grows: with 3 stored, run 5 makes it 5, while a stored 7 stays. A failed
    // exchange reloads current, so a higher value set by another thread in between ends the loop.
    quint64 current = value.load();
    while (current < run && !value.compare_exchange_weak(current, run)) {
    }
}

using Verdict = SwitchWatch::Verdict;

// The channels of the run's switches the end found not done.
struct EndOutcomes
{
    QStringList unconfirmedOffs;
    QStringList abandonedOffs;
    QStringList unconfirmedOns;
};

QVariantMap report(const QString &reason, double elapsedSeconds, const QStringList &events, int dropped,
                   const EndOutcomes &outcomes = {})
{
    return {
        {QStringLiteral("reason"), reason},
        {QStringLiteral("elapsedSeconds"), elapsedSeconds},
        {QStringLiteral("events"), events},
        {QStringLiteral("droppedEvents"), dropped},
        {QStringLiteral("unconfirmedSwitchOffs"), outcomes.unconfirmedOffs},
        {QStringLiteral("abandonedSwitchOffs"), outcomes.abandonedOffs},
        {QStringLiteral("unconfirmedSwitchOns"), outcomes.unconfirmedOns},
    };
}

// The event of a switch-off of the end policy as it is sent.
QString endPolicyOffText(const QString &channelId, bool awaitsHub)
{
    return awaitsHub ? TimelineEngine::tr("轨道 %1 断电（收尾策略，等待设备恢复）").arg(channelId)
                     : TimelineEngine::tr("轨道 %1 断电（收尾策略）").arg(channelId);
}

// The end's word on a switch-off that stands otherwise than it was announced
// (waiting for the hub's return, or plainly sent); empty when there is none.
QString switchOffOutcomeText(const QString &channelId, Verdict verdict, bool announcedAwaitingHub)
{
    // An outcome that matches its announcement gives no text: a plainly sent switch-off that was
    // confirmed is silent, while one announced as waiting for the hub gets a line once confirmed.
    switch (verdict) {
    case Verdict::WaitsConfirmation:
    case Verdict::Open:
        return TimelineEngine::tr("轨道 %1 断电未确认（等待设备确认）").arg(channelId);
    case Verdict::WaitsHubReturn:
        return announcedAwaitingHub ? QString() : TimelineEngine::tr("轨道 %1 断电未确认（等待设备恢复）").arg(channelId);
    case Verdict::Confirmed:
        return announcedAwaitingHub ? TimelineEngine::tr("轨道 %1 断电已确认").arg(channelId) : QString();
    case Verdict::Replaced:
        // Neither delivered nor waiting any more: what the channel holds is
        // the later request's business.
        return announcedAwaitingHub ? TimelineEngine::tr("轨道 %1 断电已被之后的切换取代").arg(channelId) : QString();
    case Verdict::Abandoned:
        // The hub has no such channel: it is never sent.
        return TimelineEngine::tr("轨道 %1 断电无法送达（通道无效）").arg(channelId);
    case Verdict::NotCarriedOut:
        break;
    }
    return TimelineEngine::tr("轨道 %1 断电未被设备确认").arg(channelId);
}

// The hub has not confirmed the switch: it still waits, or was not carried
// out. (One a later request replaced is that request's business.)
bool unconfirmed(Verdict verdict)
{
    return verdict != Verdict::Confirmed && verdict != Verdict::Replaced;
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
    // fetch_add returns the old count, hence the + 1; concurrent callers get different numbers.
    return m_requestedRuns.fetch_add(1) + 1;
}

void TimelineWorker::requestPause()
{
    // A plain store rather than raiseTo, since a resume has to bring the mark back to 0.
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
    // The reason is stored before the marks and the abort mark before the stop mark, so a loop
    // that leaves on the stop finds the abort and its reason in endReason. One count serves both
    // marks, so they cover the same runs.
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
    // The number is taken at the call, so marks set by earlier requests hold lower numbers.
    run(plan, followHardware, reserveRun());
}

void TimelineWorker::run(const Timeline::Plan &plan, bool followHardware, quint64 runNumber)
{
    // After a shutdown request a run ends here without any signal, not even finished.
    if (m_shutdownRequested.load())
        return;

    m_plan = plan;
    m_followHardware = followHardware;
    // The loop takes the last segment's end as the track's length, which relies on the segments
    // being sorted.
    m_plan.normalize();
    m_events.clear();
    m_droppedEvents = 0;
    m_elapsedSeconds = 0.0;
    // -1 means nothing was issued yet, so the first tick sends each playable track its state, even
    // when that is off.
    m_issued = QList<int>(m_plan.tracks.size(), -1);
    m_asked.clear();
    m_announcedAwaitingHub.clear();

    const double length = m_plan.duration();
    if (!(length > 0.0)) {
        emit stateChanged(StateFinished);
        emit finished(report(ReasonNoSegment, 0.0, {}, 0));
        return;
    }

    const bool totalMode = m_plan.loopMode == Timeline::LoopTotal;
    const double limit = m_plan.runLimit(); // below 0: no limit

    emit stateChanged(StateRunning);

    // A stop raised between reserving and starting skips the loop, but the run still reports its
    // end below.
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
                // Without a new anchor the ticks missed during the pause would count as overdue
                // and be run off in a burst. The elapsed time stood still meanwhile.
                anchor = m_clock.nowNs();
                ticksSinceAnchor = 0;
            }

            // Tested before any switching: after 2 passes of 5 s the position at 10 s is 0 again,
            // and the first segment would be switched on once more.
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
                // In total mode a track past its end is held at trackLength, which the exclusive
                // end of its last segment leaves out, so it goes off and stays off.
                const double t = Timeline::positionIn(trackLength, m_elapsedSeconds, totalMode);
                const bool on = track.isOnAt(t);
                if (m_issued.at(i) == int(on))
                    continue;
                const bool awaitsHub = switchTrack(i, on);
                const QString action = on          ? TimelineEngine::tr("上电")
                                       : awaitsHub ? TimelineEngine::tr("断电（等待设备恢复）")
                                                   : TimelineEngine::tr("断电");
                announceAction(i, on, awaitsHub, false,
                               TimelineEngine::tr("轨道 %1 %2 @%3s")
                                   .arg(track.channelId, action, QString::number(t, 'f', 2)));
            }

            emit playheadChanged(Timeline::positionIn(length, m_elapsedSeconds, totalMode), m_elapsedSeconds);

            ++ticksSinceAnchor;
            // Each deadline is counted from the anchor, so a slow tick shortens the next sleep
            // instead of delaying all later ones.
            m_clock.sleepNs(anchor + ticksSinceAnchor * TickNs - m_clock.nowNs());
            m_elapsedSeconds += TickSeconds;

            if (stopFor(runNumber))
                break;
        }
    }

    const QString reason = endReason(runNumber);
    // A user stop leaves the states as they are, and so does an abort whose reason is another text
    // than the disconnect one.
    if ((reason == ReasonNormal && m_plan.onFinish == 1)
        || (reason == ReasonDeviceDisconnect && m_plan.onFailure == 0)) {
        switchAllOff();
    }

    // The end says nothing of a switch before the hub does: each one that
    // stands otherwise than it was announced when it was sent (the end
    // policy's among them) is told now, on a line of its own.
    EndOutcomes outcomes;
    const QList<SwitchWatch::Item> items =
        watchSwitches(&outcomes.unconfirmedOffs, &outcomes.abandonedOffs, &outcomes.unconfirmedOns);
    if (!items.isEmpty())
        emit switchesReported(items);

    emit stateChanged(StateFinished);
    emit finished(report(reason, m_elapsedSeconds, m_events, m_droppedEvents, outcomes));
}

QString TimelineWorker::endReason(quint64 run)
{
    // Asked first because an abort raises the stop mark too and would otherwise read as a user
    // stop.
    if (abortFor(run)) {
        QMutexLocker lock(&m_abortMutex);
        return m_abortReason.isEmpty() ? ReasonDeviceDisconnect : m_abortReason;
    }
    // A shutdown raises the stop too.
    return stopFor(run) ? ReasonUserStop : ReasonNormal;
}

bool TimelineWorker::switchTrack(int trackIndex, bool on)
{
    const QString &channelId = m_plan.tracks.at(trackIndex).channelId;
    bool awaitsHub = false;
    if (m_followHardware && m_tags) {
        SwitchAsks asked;
        m_tags->setPower(m_plan.deviceId, channelId, on, &asked);
        keepNewestSwitches(m_asked, asked);
        // The request may yield several asks; just the power switch-off of this very channel
        // decides the wording of its event.
        for (const SwitchAsk &ask : std::as_const(asked)) {
            if (!on && ask.channelId == channelId && ask.kind == WriteKind::Power)
                awaitsHub = m_tags->switchOutcome(ask).state == SwitchState::AwaitingHub;
        }
    }
    // Noted when sent, not when confirmed, so the next tick does not send the same state again.
    // This and the signal also happen when hardware is not followed.
    m_issued[trackIndex] = int(on);
    emit trackStateChanged(m_plan.deviceId, channelId, on);
    return awaitsHub;
}

void TimelineWorker::announceAction(int trackIndex, bool on, bool awaitsHub, bool endPolicy, const QString &text)
{
    const QString &channelId = m_plan.tracks.at(trackIndex).channelId;
    // Holds the latest announcement per channel, for watchSwitches to compare with the outcome.
    if (awaitsHub)
        m_announcedAwaitingHub.insert(channelId);
    else
        m_announcedAwaitingHub.remove(channelId);
    logEvent(text);
    emit actionIssued(m_plan.deviceId, channelId, on, m_elapsedSeconds, awaitsHub, endPolicy,
                      QDateTime::currentDateTime());
}

void TimelineWorker::logEvent(const QString &text)
{
    m_events << text;
    // The report keeps the newest MaxKeptEvents lines and a count of the dropped ones; eventLogged
    // still carries each text.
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
        // Tracks already off are skipped, but one still at -1 is switched off too, for instance
        // when the run was aborted before its first tick.
        if (track.segments.isEmpty() || m_issued.at(i) == 0)
            continue;
        // Announced as it is sent: its record bears the time it went out.
        const bool awaitsHub = switchTrack(i, false);
        announceAction(i, false, awaitsHub, true, endPolicyOffText(track.channelId, awaitsHub));
    }
}

QList<SwitchWatch::Item> TimelineWorker::watchSwitches(QStringList *unconfirmedOffs, QStringList *abandonedOffs,
                                                       QStringList *unconfirmedOns)
{
    // Nothing was asked when hardware is not followed or there is no tag database, so the end does
    // not wait.
    if (m_asked.isEmpty())
        return {};
    const auto nowMs = [this] { return m_clock.nowNs() / 1'000'000; };
    SwitchWatch watch(m_tags, m_asked, nowMs() + SwitchUnconfirmedAfterMs);
    // A hub that is away answers nothing in that time; nor is the program
    // kept from closing by it.
    while (!watch.check(nowMs()) && !m_shutdownRequested.load())
        m_clock.sleepNs(SettlePollNs);
    if (!watch.isReported())
        watch.check(std::numeric_limits<qint64>::max());

    for (const SwitchWatch::Item &item : watch.items()) {
        const QString &channelId = item.ask.channelId;
        // Other kinds of writes get no event or list entry here, but they stay in the returned
        // items.
        if (item.ask.kind != WriteKind::Power)
            continue;
        if (item.ask.on) {
            if (unconfirmed(item.verdict)) {
                logEvent(TimelineEngine::tr("轨道 %1 上电未被设备确认").arg(channelId));
                unconfirmedOns->append(channelId);
            }
            continue;
        }
        const QString text = switchOffOutcomeText(channelId, item.verdict, m_announcedAwaitingHub.contains(channelId));
        if (!text.isEmpty())
            logEvent(text);
        // Tested first because unconfirmed is also true for an abandoned switch, which belongs in
        // its own list. A switch-off still waiting as announced logs no line, yet it is listed as
        // unconfirmed.
        if (item.verdict == Verdict::Abandoned)
            abandonedOffs->append(channelId);
        else if (unconfirmed(item.verdict))
            unconfirmedOffs->append(channelId);
    }
    return watch.items();
}
