// The block interpreter: what each block of a flow does when it runs.

#include "AutomationWorker.h"

#include "Executor.h"
#include "FlowDocument.h"
#include "TagDatabase.h"
#include "UsbChannelInfo.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <tuple>

using namespace FlowDocument;

namespace {

const QString Info = QStringLiteral("info");
const QString Success = QStringLiteral("success");
const QString Warning = QStringLiteral("warning");
const QString Error = QStringLiteral("error");

// The list holds a switch of the ask's channel and kind for the same state.
bool holdsSwitch(const QList<SwitchAsk> &asks, const SwitchAsk &ask)
{
    return std::any_of(asks.cbegin(), asks.cend(),
                       [&ask](const SwitchAsk &held) { return held.sameSlot(ask) && held.on == ask.on; });
}

// Unpaused time of one wait on the run's monotonic clock: a busy machine or a
// late wake-up makes a wait neither longer nor shorter than asked.
class WaitTime
{
public:
    WaitTime(RunClock &clock, qint64 totalMs)
        : m_clock(clock)
        , m_total(totalMs)
        , m_last(clock.monotonicMs())
    {
    }

    bool over() const { return m_counted >= m_total; }
    qint64 remainingMs() const { return std::max<qint64>(0, m_total - m_counted); }
    // After a sleep that counts.
    void count()
    {
        const qint64 now = m_clock.monotonicMs();
        m_counted += now - m_last;
        m_last = now;
    }
    // After a paused sleep: that time is not counted.
    void skip() { m_last = m_clock.monotonicMs(); }
    // True once per 200 ms of counted time: time to report progress.
    bool progressDue()
    {
        if (m_counted - m_reported < 200)
            return false;
        m_reported = m_counted;
        return true;
    }
    double remainingSec() const { return double(remainingMs()) / 1000.0; }
    double totalSec() const { return double(m_total) / 1000.0; }

private:
    RunClock &m_clock;
    qint64 m_total;
    qint64 m_counted = 0;
    qint64 m_reported = 0;
    qint64 m_last;
};

qint64 toMs(double seconds)
{
    // Truncated to whole milliseconds; the validator keeps waits within a day.
    return seconds > 0 ? qint64(seconds * 1000.0) : 0;
}

} // namespace

void AutomationWorker::execChain(QJsonObject block)
{
    while (!block.isEmpty() && !m_control->halted()) {
        execBlock(block);
        block = nextBlock(block);
    }
}

void AutomationWorker::execBlock(const QJsonObject &block)
{
    checkPause();
    watchDevice();
    if (m_control->halted())
        return;

    offer(m_blockThrottle, &AutomationWorker::blockStarted, block.value(QLatin1String("id")).toString());
    ++m_stepCount;
    m_currentBlockType = block.value(QLatin1String("type")).toString();

    switch (typeOf(block)) {
    case BlockType::Start:
        addEvent(Executor::tr("启动流程"), Info);
        break;
    case BlockType::Power:
        execPower(block);
        break;
    case BlockType::Wait:
        waitSeconds(block);
        break;
    case BlockType::WaitUntil:
        waitUntil(block);
        break;
    case BlockType::WaitUsb:
        waitUsb(block);
        break;
    case BlockType::Log:
        addEvent(Executor::tr("日志: %1").arg(fieldText(block, QStringLiteral("TEXT"))), Info);
        break;
    case BlockType::Verdict: {
        const QString result = fieldText(block, QStringLiteral("RESULT"));
        execVerdict(result, result == QLatin1String("PASS") ? Executor::tr("通过") : Executor::tr("未通过"));
        break;
    }
    case BlockType::Pass:
        execVerdict(QStringLiteral("PASS"), Executor::tr("通过"));
        break;
    case BlockType::Fail:
        execVerdict(QStringLiteral("FAIL"), Executor::tr("未通过"));
        break;
    case BlockType::SafetyOff:
        addEvent(Executor::tr("启用通道断电保护"), Warning);
        powerOffParticipating();
        break;
    case BlockType::RepeatForever:
        execRepeatForever(block);
        break;
    case BlockType::Repeat:
        execRepeat(block);
        break;
    case BlockType::If:
        execIf(block);
        break;
    default:
        // A stray value block or an unknown type: highlighted and counted only.
        break;
    }
}

void AutomationWorker::execPower(const QJsonObject &block)
{
    const QString channel = fieldText(block, QStringLiteral("CHANNEL"));
    // Any MODE but "on" switches off.
    const bool on = fieldText(block, QStringLiteral("MODE")) == QLatin1String("on");
    // A channel the hub does not have reads as offline. Switching off is
    // never refused: for such a channel it changes nothing, and its event is
    // written all the same.
    if (on && !(m_tagDb && m_tagDb->isOnline(m_deviceId, channel))) {
        fail(Executor::tr("通道 %1 已离线").arg(channel));
        return;
    }
    if (!switchPower(channel, on))
        return; // stopped by an emergency off as it came
    qInfo().noquote() << "[自动化] setPower deviceId =" << m_deviceId << " 通道 =" << channel << " on =" << on;
    addEvent(Executor::tr("通道 %1 %2").arg(channel, on ? Executor::tr("上电") : Executor::tr("断电")), Info);
}

void AutomationWorker::execVerdict(const QString &verdict, const QString &word)
{
    m_verdict = verdict;
    emit verdictChanged(verdict);
    addEvent(Executor::tr("提交结论：%1").arg(word), verdict == QLatin1String("PASS") ? Success : Warning);
}

void AutomationWorker::execRepeat(const QJsonObject &block)
{
    const double n = evalValue(inputBlock(block, QStringLiteral("TIMES")));
    // Written as "not inside" so that a reading that is not a number fails too.
    if (!(n >= 1 && n <= 10000)) {
        fail(Executor::tr("重复次数越界（%1，须在 1–10000）").arg(n));
        return;
    }
    const QJsonObject body = inputBlock(block, QStringLiteral("DO"));
    const int times = int(n);
    for (int i = 0; i < times && !m_control->halted(); ++i)
        execChain(body);
}

void AutomationWorker::execRepeatForever(const QJsonObject &block)
{
    addEvent(Executor::tr("循环执行"), Info);
    const QJsonObject body = inputBlock(block, QStringLiteral("DO"));
    while (!m_control->halted()) {
        const qint64 passStart = m_clock->monotonicMs();
        execChain(body);
        const qint64 took = m_clock->monotonicMs() - passStart;
        if (took < MinForeverPassMs && !m_control->halted())
            sleep(int(MinForeverPassMs - took));
    }
}

void AutomationWorker::execIf(const QJsonObject &block)
{
    // IF0/DO0, then the else-if pairs IF1/DO1, IF2/DO2 ... that the block's
    // mutator adds, in number order; the first true condition runs its branch,
    // ELSE runs when none is true. Pairs are found by their inputs: the
    // serialiser leaves out an input that holds nothing, and a missing
    // condition is false anyway.
    const QJsonObject inputs = block.value(QLatin1String("inputs")).toObject();
    QList<int> pairs;
    for (auto it = inputs.begin(); it != inputs.end(); ++it) {
        if (!it.key().startsWith(QLatin1String("IF")))
            continue;
        bool ok = false;
        const int number = it.key().mid(2).toInt(&ok);
        if (ok && number >= 0)
            pairs.append(number);
    }
    std::sort(pairs.begin(), pairs.end());
    for (const int number : pairs) {
        if (evalValue(inputBlock(block, QStringLiteral("IF%1").arg(number))) != 0) {
            execChain(inputBlock(block, QStringLiteral("DO%1").arg(number)));
            return;
        }
        if (m_control->halted())
            return;
    }
    execChain(inputBlock(block, QStringLiteral("ELSE")));
}

void AutomationWorker::waitSeconds(const QJsonObject &block)
{
    const double seconds = fieldNumber(block, QStringLiteral("SECONDS"));
    const QString detail = Executor::tr("等待 %1 秒").arg(seconds);
    addEvent(detail, Info);
    waitOut(detail, seconds, 20, {}, "waitSeconds");
}

void AutomationWorker::waitUntil(const QJsonObject &block)
{
    const double timeout = fieldNumber(block, QStringLiteral("TIMEOUT"));
    const QJsonObject condition = inputBlock(block, QStringLiteral("CONDITION"));
    const QString label = Executor::tr("条件成立后继续");
    addEvent(Executor::tr("%1 · 超时 %2 秒").arg(label).arg(timeout), Info);
    pollUntil(label, timeout, [&] { return evalValue(condition) != 0; },
              Executor::tr("条件成立超时（%1 秒）").arg(timeout));
}

void AutomationWorker::waitUsb(const QJsonObject &block)
{
    const QString mode = fieldText(block, QStringLiteral("MODE"));
    const QString channel = fieldText(block, QStringLiteral("CHANNEL"));
    const QString match = fieldText(block, QStringLiteral("MATCH"));
    const QString value = fieldText(block, QStringLiteral("VALUE"));
    const double timeout = fieldNumber(block, QStringLiteral("TIMEOUT"));
    const bool reenumerate = mode == QLatin1String("reenumerate");

    QString described = match;
    if (match == QLatin1String("any"))
        described = Executor::tr("任意设备");
    else if (match == QLatin1String("vidpid"))
        described = QStringLiteral("VID:PID %1").arg(value);
    else if (match == QLatin1String("product"))
        described = Executor::tr("产品名称 %1").arg(value);
    else if (match == QLatin1String("serial"))
        described = Executor::tr("序列号 %1").arg(value);
    const QString word = reenumerate ? Executor::tr("重新枚举") : Executor::tr("已枚举");
    const QString detail = Executor::tr("等待 USB %1 · %2 · %3").arg(word, channel, described);
    addEvent(Executor::tr("%1 · 超时 %2 秒").arg(detail).arg(timeout), Info);

    // Re-enumeration needs a change of the channel's USB record (a removal or
    // an arrival) after the block began, and a matching device after it.
    const auto changes = [&] { return m_tagDb ? m_tagDb->usbChangeCount(m_deviceId, channel) : 0; };
    const qint64 baseline = changes();
    pollUntil(
        detail, timeout,
        [&] {
            const UsbChannelInfo info = m_tagDb ? m_tagDb->usbInfo(m_deviceId, channel) : UsbChannelInfo();
            return info.matches(match, value) && (!reenumerate || changes() > baseline);
        },
        Executor::tr("等待 USB %1超时（%2 秒）").arg(word).arg(timeout));
}

void AutomationWorker::pollUntil(const QString &progressLabel, double timeoutSec, const std::function<bool()> &done,
                                 const QString &failure)
{
    if (waitOut(progressLabel, timeoutSec, 50, done, nullptr) && !m_control->halted())
        fail(failure);
}

bool AutomationWorker::waitOut(const QString &progressLabel, double seconds, int stepMs,
                               const std::function<bool()> &done, const char *pauseLogName)
{
    RunControl &c = *m_control;
    WaitTime time(*m_clock, toMs(seconds));
    bool paused = false;
    while (!time.over()) {
        // A stop, shut-down or failure before a step, a step before a pause.
        if (c.halted() || c.step.load())
            return false;
        if (c.pause.load()) {
            if (!paused && pauseLogName)
                qInfo().noquote().nospace() << "[自动化] " << pauseLogName << ": 暂停等待中 (worker线程)";
            paused = true;
            sleep(20);
            time.skip();
            continue;
        }
        if (paused && pauseLogName)
            qInfo().noquote().nospace() << "[自动化] " << pauseLogName << ": 恢复继续 (m_pause 已清零)";
        paused = false;
        if (done && done())
            return false;
        sleep(int(std::min<qint64>(stepMs, time.remainingMs())));
        time.count();
        if (time.progressDue())
            emit waitProgress(progressLabel, time.remainingSec(), time.totalSec());
    }
    return true;
}

void AutomationWorker::fail(const QString &reason)
{
    m_control->failed.exchange(true);
    m_errorReason = reason;
    addEvent(reason, Error);
    powerOffParticipating();
}

void AutomationWorker::powerOffParticipating()
{
    for (const QString &channel : std::as_const(m_participating))
        switchPower(channel, false);
}

bool AutomationWorker::switchPower(const QString &channel, bool on)
{
    if (!m_tagDb)
        return false;
    if (m_control->beforeSwitch)
        m_control->beforeSwitch();
    SwitchAsks asked;
    // An emergency off that stopped the run has the last word on the hub:
    // a switch of the run made as it comes lands before its switch-offs or
    // not at all.
    if (!m_control->switchUnlessSafetyOff(m_runNumber,
                                          [&] { m_tagDb->setPower(m_deviceId, channel, on, &asked); }))
        return false;
    followSwitches(asked);
    return true;
}

void AutomationWorker::followSwitches(const SwitchAsks &asked)
{
    for (const SwitchAsk &ask : asked) {
        m_tagDb->followSwitch(ask);
        const auto older = std::find_if(m_asks.begin(), m_asks.end(),
                                        [&ask](const SwitchAsk &kept) { return kept.sameSlot(ask); });
        if (older == m_asks.end()) {
            m_asks.append(ask);
            continue;
        }
        if (older->on != ask.on && older->generation != 0)
            m_replacedAsks.append({*older, ask.generation});
        else
            m_tagDb->letSwitchGo(*older); // it ends as the newer one ends
        *older = ask;
    }
    sortOutReplacedSwitches(false);
}

void AutomationWorker::letSwitchesGo()
{
    if (m_tagDb) {
        for (const SwitchAsk &ask : std::as_const(m_asks))
            m_tagDb->letSwitchGo(ask);
        for (const ReplacedSwitch &replaced : std::as_const(m_replacedAsks))
            m_tagDb->letSwitchGo(replaced.ask);
        for (const SwitchAsk &ask : std::as_const(m_replacedSent))
            m_tagDb->letSwitchGo(ask);
    }
    m_asks.clear();
    m_replacedAsks.clear();
    m_replacedSent.clear();
}

void AutomationWorker::sortOutReplacedSwitches(bool final)
{
    m_replacedAsks.removeIf([&](const ReplacedSwitch &replaced) {
        const SwitchAsk &ask = replaced.ask;
        // Until the hub side has taken and queued the switch that followed
        // it (or a later one), a write of it may still be taken over in the
        // hub's queue; by then the model knows whether it ever left.
        if (!final && m_tagDb->switchQueuedThrough(ask.deviceId, ask.channelId, ask.kind) < replaced.by)
            return false;
        if (noteReplacedSwitch(ask, m_tagDb->switchOutcome(ask), final))
            m_tagDb->letSwitchGo(ask);
        else
            m_replacedSent.append(ask);
        return true;
    });
    // Those that left: until their write has its end, and until a switch
    // replaces those that stand with a later one.
    m_replacedSent.removeIf([&](const SwitchAsk &ask) {
        if (!noteReplacedSwitch(ask, m_tagDb->switchOutcome(ask), final))
            return false;
        m_tagDb->letSwitchGo(ask);
        return true;
    });
}

bool AutomationWorker::noteReplacedSwitch(const SwitchAsk &ask, const SwitchOutcome &outcome, bool final)
{
    if (outcome.state != SwitchState::Replaced) {
        // The switches after it that asked the opposite were taken over
        // before any of them left: the hub saw no change, and it stands with
        // the newer one that asks the same. A later switch for the opposite
        // may still replace it; a write of its own that the hub did not
        // confirm is to be told then, so it is followed on. At the end it
        // was never replaced.
        if (final)
            return true;
        return outcome.write == SentWrite::None || outcome.write == SentWrite::Confirmed;
    }
    if (outcome.notSent) {
        if (!holdsSwitch(m_switchesNotSent, ask))
            m_switchesNotSent.append(ask);
        return true;
    }
    switch (outcome.write) {
    case SentWrite::Awaited:
        return final; // still awaited at the end: nothing to tell
    case SentWrite::Unanswered:
        // A read of the hub may still show it carried out, until a later
        // switch of the channel leaves; at the end it stands as it is.
        if (!final)
            return false;
        [[fallthrough]];
    case SentWrite::Unconfirmed:
        if (!holdsSwitch(m_switchesUnconfirmed, ask))
            m_switchesUnconfirmed.append(ask);
        return true;
    case SentWrite::None:
    case SentWrite::Confirmed:
        break;
    }
    return true;
}

std::optional<SwitchWatch> AutomationWorker::waitForSwitches()
{
    SwitchWatch watch(m_tagDb, m_asks, m_clock->monotonicMs() + SwitchUnconfirmedAfterMs);
    while (!watch.check(m_clock->monotonicMs())) {
        if (m_control->quit.load())
            return std::nullopt;
        flushTelemetry();
        m_clock->sleepMs(20);
    }
    return watch;
}

void AutomationWorker::settleSwitches()
{
    if (!m_tagDb)
        return;
    // An emergency off that stopped the run switched its channels off: what
    // became of that is the run's end too.
    if (m_runNumber > 0) {
        SwitchAsks safetyOff = m_control->takeSafetyOffAsks(m_runNumber);
        safetyOff.removeIf([this](const SwitchAsk &ask) {
            return ask.deviceId != m_deviceId || !m_participating.contains(ask.channelId);
        });
        followSwitches(safetyOff);
    }
    std::optional<SwitchWatch> watch = waitForSwitches();
    if (!watch)
        return;
    // A switch-on the hub did not carry out, or has not confirmed by now,
    // fails the run; its failure path switches the channels off again, and
    // that is waited for in turn.
    if (!m_control->halted()) {
        for (const SwitchWatch::Item &item : watch->items()) {
            const bool notCarriedOut = item.verdict == SwitchWatch::Verdict::NotCarriedOut
                                       || item.verdict == SwitchWatch::Verdict::Abandoned || item.waits();
            if (item.ask.on && notCarriedOut) {
                fail(notConfirmed(item.ask));
                watch = waitForSwitches();
                if (!watch)
                    return;
                break;
            }
        }
    }

    QList<SwitchWatch::Item> items = watch->items();
    std::sort(items.begin(), items.end(), [](const SwitchWatch::Item &a, const SwitchWatch::Item &b) {
        return a.ask.channelId < b.ask.channelId; // CH1-CH8: one order for every report
    });
    tellReplacedSwitches(items);
    QList<SwitchWatch::Item> waiting;
    for (const SwitchWatch::Item &item : std::as_const(items)) {
        // A switch-off a later switch took the place of is no longer the
        // run's to wait for.
        if (item.ask.on || !item.waits())
            continue;
        waiting.append(item);
        if (item.verdict == SwitchWatch::Verdict::WaitsHubReturn) {
            addEvent(Executor::tr("通道 %1 将在设备重新连接后断电").arg(item.ask.channelId), Warning);
            continue;
        }
        // Not done before the hub says so; the hub side goes on sending it.
        if (!m_control->halted()) {
            m_control->failed.exchange(true);
            m_errorReason = notConfirmed(item.ask);
        }
        addEvent(Executor::tr("通道 %1 断电未被设备确认，设备应答后自动重发").arg(item.ask.channelId), Error);
    }
    if (!waiting.isEmpty())
        emit switchOffsLeftWaiting(waiting);
}

void AutomationWorker::tellReplacedSwitches(const QList<SwitchWatch::Item> &items)
{
    // A switch of the run that a later one took the place of before it left
    // for the hub, or that left but the hub never confirmed: the run says
    // so, whatever else it reports. The newest switches of its channels may
    // have been taken over too (by an emergency off, or the user).
    sortOutReplacedSwitches(true);
    for (const SwitchWatch::Item &item : items)
        noteReplacedSwitch(item.ask, m_tagDb->switchOutcome(item.ask), true);
    struct Told
    {
        SwitchAsk ask;
        bool left = false; // it left for the hub, unconfirmed
    };
    QList<Told> told;
    for (const SwitchAsk &ask : std::as_const(m_switchesNotSent))
        told.append({ask, false});
    for (const SwitchAsk &ask : std::as_const(m_switchesUnconfirmed))
        told.append({ask, true});
    std::sort(told.begin(), told.end(), [](const Told &a, const Told &b) {
        return std::make_tuple(a.ask.channelId, !a.ask.on, a.left)
               < std::make_tuple(b.ask.channelId, !b.ask.on, b.left);
    });
    for (const Told &t : std::as_const(told)) {
        const QString &channel = t.ask.channelId;
        QString text;
        if (t.left)
            text = t.ask.on ? Executor::tr("通道 %1 上电已被之后的切换取代，未被设备确认").arg(channel)
                            : Executor::tr("通道 %1 断电已被之后的切换取代，未被设备确认").arg(channel);
        else
            text = t.ask.on ? Executor::tr("通道 %1 上电已被之后的切换取代，未送达设备").arg(channel)
                            : Executor::tr("通道 %1 断电已被之后的切换取代，未送达设备").arg(channel);
        addEvent(text, Warning);
    }
}

QJsonObject AutomationWorker::inputBlock(const QJsonObject &block, const QString &input) const
{
    return FlowDocument::inputBlock(block, input);
}

double AutomationWorker::evalValue(const QJsonObject &block)
{
    const auto channel = [&] { return fieldText(block, QStringLiteral("CHANNEL")); };
    const auto truth = [](bool b) { return b ? 1.0 : 0.0; };

    switch (typeOf(block)) {
    case BlockType::Number:
        return fieldNumber(block, QStringLiteral("NUM"));
    case BlockType::Sensor: {
        if (!m_tagDb)
            return 0;
        const QString metric = fieldText(block, QStringLiteral("METRIC"));
        if (metric == QLatin1String("is_on"))
            return truth(m_tagDb->isPowerOn(m_deviceId, channel()));
        return m_tagDb->value(m_deviceId, channel(), metric);
    }
    case BlockType::UsbMatch: {
        const UsbChannelInfo info = m_tagDb ? m_tagDb->usbInfo(m_deviceId, channel()) : UsbChannelInfo();
        return truth(info.matches(fieldText(block, QStringLiteral("MATCH")), fieldText(block, QStringLiteral("VALUE"))));
    }
    case BlockType::ChannelState: {
        const bool on = m_tagDb && m_tagDb->isPowerOn(m_deviceId, channel());
        return truth((fieldText(block, QStringLiteral("STATE")) == QLatin1String("on")) == on);
    }
    case BlockType::Boolean:
        return truth(fieldText(block, QStringLiteral("BOOL")) == QLatin1String("TRUE"));
    case BlockType::Negate:
        return truth(evalValue(inputBlock(block, QStringLiteral("BOOL"))) == 0);
    case BlockType::Compare: {
        const double a = evalValue(inputBlock(block, QStringLiteral("A")));
        const double b = evalValue(inputBlock(block, QStringLiteral("B")));
        const QString op = fieldText(block, QStringLiteral("OP"));
        if (op == QLatin1String("EQ"))
            return truth(a == b);
        if (op == QLatin1String("NEQ"))
            return truth(a != b);
        if (op == QLatin1String("LT"))
            return truth(a < b);
        if (op == QLatin1String("LTE"))
            return truth(a <= b);
        if (op == QLatin1String("GT"))
            return truth(a > b);
        if (op == QLatin1String("GTE"))
            return truth(a >= b);
        return 0;
    }
    case BlockType::Operation: {
        // Both sides are evaluated, A first, also when A already decides.
        const bool a = evalValue(inputBlock(block, QStringLiteral("A"))) != 0;
        const bool b = evalValue(inputBlock(block, QStringLiteral("B"))) != 0;
        const QString op = fieldText(block, QStringLiteral("OP"));
        if (op == QLatin1String("AND"))
            return truth(a && b);
        if (op == QLatin1String("OR"))
            return truth(a || b);
        return 0;
    }
    default:
        return 0;
    }
}
