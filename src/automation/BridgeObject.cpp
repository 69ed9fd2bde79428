/*
 * Backs the object that a page and its scripts call: it keeps a size-limited table of script tags,
 * runs scripts, checks and starts flows, and stores or exports them. A script sees this same
 * object as "bridge", so its calls come back in through the methods here. Flow text is parsed,
 * then validated, and reaches the executor once both have passed; the executor's signals are
 * passed on as this object's own. Script tags live apart from the channel values in the tag
 * database, and the two have separate change signals. Refusals come back as text, either returned
 * to the caller or sent through programOutput.
 */
#include "BridgeObject.h"

#include "DeviceManager.h"
#include "Executor.h"
#include "FlowDocument.h"
#include "FlowStore.h"
#include "Persistence.h"
#include "TagDatabase.h"
#include "ThemeTokens.h"
#include "UsbChannelInfo.h"
#include "Validator.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QJSEngine>
#include <QJSValueIterator>
#include <QJsonDocument>
#include <QScopedValueRollback>
#include <QSet>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Interrupts a script engine that is still busy after a time limit. Scripts
// run on the GUI thread, so the wait is on a thread of its own.
class ScriptWatchdog
{
public:
    // The engine must outlive this object, since the thread keeps a bare pointer to it. The thread
    // is joined in the destructor, so declaring the watchdog after the engine is enough.
    ScriptWatchdog(QJSEngine *engine, int limitMs)
        : m_thread([this, engine, limitMs] {
            std::unique_lock lock(m_mutex);
            // The predicate is tested before the first wait, so a script that ends before this
            // thread gets going is still noticed. The call gives false when the limit passes with
            // m_finished still unset.
            if (!m_done.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return m_finished; })) {
                m_fired = true;
                // Called from the watchdog's thread while the GUI thread is inside evaluate(). It
                // makes the running script stop, and evaluate() then returns an error.
                engine->setInterrupted(true);
            }
        })
    {
    }

    ~ScriptWatchdog()
    {
        {
            // The lock is released before the join below. Held across it, the waiting thread could
            // not take the mutex again to see m_finished, and both threads would hang.
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_one();
        m_thread.join();
    }

    // Ask while the watchdog still exists, after evaluate() has returned. The mutex is needed
    // because the other thread writes the flag.
    bool fired()
    {
        std::lock_guard lock(m_mutex);
        return m_fired;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    bool m_fired = false;
    std::thread m_thread; // last: it starts once the members above exist
};

// Measures a tag value, however nested, as the room the tag table counts for
// it, and stops as soon as it is over the room given or nested too deep. A
// script's arrays and objects come as a QJSValue, still in the engine: they
// are measured there, before anything is copied out.
class TagValueMeasure
{
public:
    enum class Verdict { Fits, TooLarge, TooDeep };

    // The room may be negative, when a tag's name alone takes more than is left. The first charge
    // then gives TooLarge.
    explicit TagValueMeasure(qsizetype room)
        : m_room(room)
    {
    }

    // One object measures one value: the size and the verdict are not reset between calls. size()
    // is the full cost only when the verdict is Fits, since the walk stops early otherwise.
    Verdict measure(const QVariant &value)
    {
        add(value, 0);
        return m_verdict;
    }
    qsizetype size() const { return m_size; }

private:
    // Adds to the running size and tells whether the walk may go on. The first failure sticks, so
    // a value already found too deep is not later reported as too large.
    bool charge(qsizetype units)
    {
        m_size += units;
        if (m_size > m_room && m_verdict == Verdict::Fits)
            m_verdict = Verdict::TooLarge;
        return m_verdict == Verdict::Fits;
    }
    // Called for a container before its items are visited, with the outermost one at depth 0.
    // MaxTagDepth containers may thus be nested, and plain values may sit inside the innermost. An
    // object that contains itself also ends here, if it has not run out of room first.
    bool enter(int depth)
    {
        if (depth >= BridgeObject::MaxTagDepth && m_verdict == Verdict::Fits)
            m_verdict = Verdict::TooDeep;
        return m_verdict == Verdict::Fits;
    }

    // Each value costs TagItemCost, plus its length if it is text or bytes. The list ["ab", "c"]
    // costs three times TagItemCost (the list and two items) plus 3 characters.
    void add(const QVariant &value, int depth)
    {
        // Goes to the script overload before anything is charged, as that one makes its own
        // charge.
        if (value.metaType() == QMetaType::fromType<QJSValue>()) {
            add(value.value<QJSValue>(), depth);
            return;
        }
        if (!charge(BridgeObject::TagItemCost))
            return;
        switch (value.typeId()) {
        case QMetaType::QString:
            charge(value.toString().size());
            break;
        case QMetaType::QByteArray:
            charge(value.toByteArray().size());
            break;
        case QMetaType::QStringList:
            if (enter(depth)) {
                for (const QString &text : value.toStringList()) {
                    // Charged as a list of separate QVariant strings would be, so the same texts
                    // cost the same in either kind of list.
                    if (!charge(BridgeObject::TagItemCost + text.size()))
                        return;
                }
            }
            break;
        case QMetaType::QVariantList:
            if (enter(depth)) {
                for (const QVariant &item : value.toList()) {
                    add(item, depth + 1);
                    if (m_verdict != Verdict::Fits)
                        return;
                }
            }
            break;
        case QMetaType::QVariantMap:
            addEntries(value.toMap(), depth);
            break;
        case QMetaType::QVariantHash:
            addEntries(value.toHash(), depth);
            break;
        default:
            break;
        }
    }

    // Each entry is charged for its key here and for its value in add(). The map {"a": "bc"} costs
    // three times TagItemCost (map, key and value) plus 3 characters.
    template<typename Map>
    void addEntries(const Map &map, int depth)
    {
        if (!enter(depth))
            return;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!charge(BridgeObject::TagItemCost + it.key().size()))
                return;
            add(it.value(), depth + 1);
            if (m_verdict != Verdict::Fits)
                return;
        }
    }

    // Follows the same charges as the QVariant overload, but reads the value inside the engine.
    // Numbers, booleans, null, dates, functions and the other kinds without a branch below cost
    // TagItemCost alone.
    void add(const QJSValue &value, int depth)
    {
        if (!charge(BridgeObject::TagItemCost))
            return;
        if (value.isString()) {
            charge(value.toString().size());
        } else if (value.isArray()) {
            if (!enter(depth))
                return;
            // A script can set a huge length on an array that holds almost nothing, and the loop
            // below visits each index, filled or not. With 100 left and an item cost of 8, say, 12
            // items pass this test and 13 do not.
            const quint32 length = value.property(QStringLiteral("length")).toUInt();
            // An array too long for the room is refused by its length alone.
            if (qsizetype(length) > (m_room - m_size) / BridgeObject::TagItemCost) {
                // The length exceeds the whole number of items that fit, so this charge is sure to
                // go over the room and set TooLarge.
                charge(qsizetype(length) * BridgeObject::TagItemCost);
                return;
            }
            for (quint32 i = 0; i < length && m_verdict == Verdict::Fits; ++i)
                add(value.property(i), depth + 1);
        } else if (value.isVariant()) {
            // The QVariant overload charges the item again, so the charge made above is taken back
            // first. The depth stays as it is, because unwrapping adds no level.
            m_size -= BridgeObject::TagItemCost;
            add(value.toVariant(), depth);
        } else if (value.isObject() && !value.isCallable() && !value.isDate() && !value.isRegExp()
                   && !value.isQObject() && !value.isQMetaObject() && !value.isUrl()) {
            if (!enter(depth))
                return;
            QJSValueIterator it(value);
            while (m_verdict == Verdict::Fits && it.hasNext()) {
                it.next();
                if (charge(BridgeObject::TagItemCost + it.name().size()))
                    add(it.value(), depth + 1);
            }
        }
    }

    const qsizetype m_room;
    qsizetype m_size = 0;
    Verdict m_verdict = Verdict::Fits;
};

// A stored flow as the page may take it (see BridgeObject::loadFlow); true
// in *refused when it comes without its document.
QVariantMap withoutUnofferedValues(QVariantMap flow, bool *refused)
{
    // Text that is missing or cannot be parsed gives an empty object here, not an error.
    const QJsonObject document =
        QJsonDocument::fromJson(flow.value(QStringLiteral("json")).toString().toUtf8()).object();
    const QList<FlowDocument::UnofferedValue> unoffered = FlowDocument::valuesTheEditorWouldChange(document);
    *refused = !unoffered.isEmpty();
    if (unoffered.isEmpty())
        return flow;
    QVariantList listed;
    QSet<QString> seen;
    for (const FlowDocument::UnofferedValue &value : unoffered) {
        // The same type, field and value may occur in many blocks and is listed once. The line
        // breaks keep the parts apart: "ab" with "c" does not match "a" with "bc".
        const QString key = value.type + QChar(u'\n') + value.field + QChar(u'\n') + value.value;
        if (seen.contains(key))
            continue;
        seen.insert(key);
        // The list stops at MaxRefusedListed, but the loop goes on, so that seen ends up with the
        // full number of distinct values for refusedCount.
        if (listed.size() < BridgeObject::MaxRefusedListed) {
            listed << QVariantMap{{QStringLiteral("type"), value.type},
                                  {QStringLiteral("field"), value.field},
                                  {QStringLiteral("value"), Validator::shownValue(value.value)},
                                  {QStringLiteral("options"), value.options}};
        }
    }
    qWarning().noquote() << "[自动化] 编排" << flow.value(QStringLiteral("name")).toString()
                         << "含有积木不提供的值，未交给页面载入：" << unoffered.first().type
                         << unoffered.first().field << Validator::shownValue(unoffered.first().value);
    // Without "json" the page has no document to load. The other entries, such as the name, stay
    // for its message.
    flow.remove(QStringLiteral("json"));
    flow.insert(QStringLiteral("refused"), listed);
    flow.insert(QStringLiteral("refusedCount"), seen.size());
    return flow;
}

} // namespace

// Both tags and devices may be null; the methods here that use them then answer with an empty
// list, 0.0 or false.
BridgeObject::BridgeObject(TagDatabase *tags, DeviceManager *devices, QObject *parent)
    : QObject(parent)
    , m_tags(tags)
    , m_devices(devices)
{
    // The starting tags go through storeTag, so they count towards the limits like a script's own.
    // No tagChanged is sent for them, as nothing can be connected to this object yet.
    storeTag(QStringLiteral("温度_T1"), 25.0);
    storeTag(QStringLiteral("压力_P1"), 1.2);
    storeTag(QStringLiteral("阀门_V1"), 0);

    if (m_tags)
        connect(m_tags, &TagDatabase::tagChanged, this, &BridgeObject::channelChanged);

    // Created as a child of this object, which deletes it along with itself.
    m_executor = new Executor(m_tags, this);
    connect(m_executor, &Executor::blockStarted, this, &BridgeObject::blockStarted);
    connect(m_executor, &Executor::stateChanged, this, &BridgeObject::runStateChanged);
    connect(m_executor, &Executor::verdictChanged, this, &BridgeObject::verdictChanged);
    connect(m_executor, &Executor::waitProgress, this, &BridgeObject::waitProgress);
    connect(m_executor, &Executor::finished, this, &BridgeObject::reportReady);
    connect(m_executor, &Executor::logText, this, &BridgeObject::programOutput);
    connect(m_executor, &Executor::safetyOffSettled, this, &BridgeObject::safetyOffSettled);
    // This one needs a lambda, not a plain signal-to-signal connection: the enum and the time are
    // turned into text for the page.
    connect(m_executor, &Executor::switchOffEnded, this,
            [this](const QString &label, Executor::SwitchOffEnd end, const QDateTime &at) {
                const char *outcome = end == Executor::SwitchOffEnd::Delivered  ? "delivered"
                                      : end == Executor::SwitchOffEnd::Replaced ? "replaced"
                                                                                : "abandoned";
                emit switchOffEnded(label, QLatin1String(outcome), at.toString(QStringLiteral("HH:mm:ss")));
            });

    // The default asks the user with a file dialog. It is kept as a replaceable function so that
    // exportReport can get its path in another way.
    m_chooseSaveFile = [](const QString &caption, const QString &suggestedPath, const QString &filter) {
        return QFileDialog::getSaveFileName(QApplication::activeWindow(), caption, suggestedPath, filter);
    };
}

// The chooser must be callable, since exportReport calls it without a test, and must return an
// empty path to mean cancelled.
void BridgeObject::setSaveFileChooser(SaveFileChooser chooser)
{
    m_chooseSaveFile = std::move(chooser);
}

// A name that is not in the table gives an invalid QVariant, not an error.
QVariant BridgeObject::readTag(const QString &name) const
{
    return m_tagTable.value(name);
}

// A refused write leaves the table as it was, sends the reason as program output and does not emit
// tagChanged.
void BridgeObject::writeTag(const QString &name, const QVariant &value)
{
    QString refusal = lengthRefusal(name);
    // Only a value that is itself a string is held to the text limit here. Strings inside lists or
    // objects are counted by storeTag against the room of the whole table.
    if (refusal.isEmpty() && value.typeId() == QMetaType::QString)
        refusal = lengthRefusal(value.toString());
    if (refusal.isEmpty())
        refusal = storeTag(name, value);
    if (!refusal.isEmpty()) {
        emit programOutput(refusal);
        return;
    }
    // Listeners get the stored copy, not the argument, which may be a QJSValue tied to the
    // script's engine.
    const QVariant stored = m_tagTable.value(name);
    qDebug().noquote() << "[脚本] writeTag" << name << stored.toString();
    emit tagChanged(name, stored);
}

// Stores the value and returns an empty string, or returns the reason and changes nothing. The
// size and depth are checked before the value is copied out of the engine, so an oversized one is
// not converted first.
QString BridgeObject::storeTag(const QString &name, const QVariant &value)
{
    const bool replacing = m_tagTable.contains(name);
    QString refusal;
    qsizetype size = 0;
    // The count limit applies to new names only; an existing tag can still be changed when the
    // table is full.
    if (!replacing && m_tagTable.size() >= MaxTagCount) {
        refusal = tr("标签“%1”未写入：最多 %2 个标签").arg(Validator::shownValue(name)).arg(MaxTagCount);
    } else {
        // The old entry's size is given back first, as the new value replaces it. With a limit of
        // 1000, 900 in use and 200 of that held by this tag, the room is 300; a name of 4
        // characters leaves 296 for the value. A new name has a recorded size of 0.
        const qsizetype room = MaxTagTableSize - (m_tagTableSize - m_tagSizes.value(name));
        TagValueMeasure measure(room - name.size());
        switch (measure.measure(value)) {
        case TagValueMeasure::Verdict::Fits:
            size = name.size() + measure.size();
            break;
        case TagValueMeasure::Verdict::TooLarge:
            refusal = tr("标签“%1”未写入：值过大，所有标签合计最多 %2 个字符")
                          .arg(Validator::shownValue(name))
                          .arg(MaxTagTableSize);
            break;
        case TagValueMeasure::Verdict::TooDeep:
            refusal = tr("标签“%1”未写入：值的嵌套超过 %2 层").arg(Validator::shownValue(name)).arg(MaxTagDepth);
            break;
        }
    }
    if (!refusal.isEmpty()) {
        qWarning().noquote() << "[脚本]" << refusal;
        return refusal;
    }
    // Copied out of a script's engine, which ends with the script: the
    // table keeps plain values.
    const QVariant plain =
        value.metaType() == QMetaType::fromType<QJSValue>() ? value.value<QJSValue>().toVariant() : value;
    // The total must stay equal to the sum of m_tagSizes, so the old size is taken off before
    // insert() overwrites it. In the example above, a new size of 250 moves the total from 900 to
    // 950.
    m_tagTableSize += size - m_tagSizes.value(name);
    m_tagSizes.insert(name, size);
    m_tagTable.insert(name, plain);
    return {};
}

QStringList BridgeObject::listTags() const
{
    return m_tagTable.keys();
}

void BridgeObject::log(const QString &text)
{
    const QString refusal = lengthRefusal(text);
    if (!refusal.isEmpty()) {
        emit programOutput(refusal);
        return;
    }
    qDebug().noquote() << "[脚本]" << text;
    emit programOutput(text);
}

// Runs the script to its end before returning. The outcome comes through programOutput: a refusal,
// a timeout, a script error or the completion message.
void BridgeObject::runProgram(const QString &code)
{
    // Checked before the code is logged, so an overlong script does not fill the log either.
    if (code.size() > MaxScriptLength) {
        qWarning().noquote() << "[脚本] 脚本过长，已拒绝：" << code.size() << "个字符";
        emit programOutput(
            tr("脚本错误: %1").arg(tr("脚本过长：%1 个字符，最多 %2 个").arg(code.size()).arg(MaxScriptLength)));
        return;
    }
    qDebug().noquote() << "[脚本] runProgram:" << code;
    // Scripts run on the GUI thread, one at a time. A script that started
    // another (itself, say) would stack engines and watchdog threads without
    // end; so would a call the page makes while a script waits in a nested
    // event loop (the export's dialog) and that one in turn. Once a script
    // has returned, the next call runs, however soon it comes.
    if (m_scriptRunning) {
        qWarning().noquote() << "[脚本] 已有脚本在运行，拒绝新的脚本:" << code.left(80);
        emit programOutput(tr("脚本错误: %1").arg(tr("已有脚本在运行，本次调用已拒绝")));
        return;
    }
    // Put back to false on leaving the function, by whichever path, so a failed script does not
    // block the next one.
    const QScopedValueRollback running(m_scriptRunning, true);

    // Each run gets a fresh engine, so a script's global variables do not last into the next run.
    // Values that must last go through the tag table.
    QJSEngine engine;
    // The engine must never take the bridge for its own and delete it, which
    // it would do with an object that has no parent.
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
    engine.globalObject().setProperty(QStringLiteral("bridge"), engine.newQObject(this));

    QJSValue result;
    bool timedOut = false;
    {
        // An endless script would otherwise hold the GUI thread for good.
        ScriptWatchdog watchdog(&engine, m_scriptTimeLimitMs);
        result = engine.evaluate(code, QString(), 1);
        // Read inside the block, as the watchdog is joined and gone at its end. After that nothing
        // can interrupt the engine any more.
        timedOut = watchdog.fired();
    }
    // Tested before isError(), because an interrupted script also comes back as an error and would
    // be reported without the time limit. A limit of 2500 ms is shown as 2.5 seconds.
    if (timedOut) {
        emit programOutput(tr("脚本错误: %1").arg(tr("运行超过 %1 秒，已中断").arg(m_scriptTimeLimitMs / 1000.0)));
    } else if (result.isError()) {
        emit programOutput(tr("脚本错误: %1").arg(result.toString()));
    } else {
        emit programOutput(tr("执行完成"));
    }
}

QVariantList BridgeObject::listDevices() const
{
    QVariantList list;
    if (!m_devices)
        return list;
    for (const Device &device : m_devices->devices()) {
        list << QVariantMap{{QStringLiteral("id"), device.id},
                            {QStringLiteral("name"), device.name},
                            {QStringLiteral("model"), device.model},
                            {QStringLiteral("channelCount"), device.channelCount},
                            {QStringLiteral("supportsMeasurement"), device.supportsMeasurement},
                            {QStringLiteral("supportsDataLine"), device.supportsDataLine}};
    }
    return list;
}

QVariantList BridgeObject::listChannels(const QString &deviceId) const
{
    QVariantList list;
    if (!m_tags)
        return list;
    const QList<ChannelTag> channels = m_tags->channels(deviceId);
    for (const ChannelTag &channel : channels) {
        list << QVariantMap{{QStringLiteral("id"), channel.id},
                            {QStringLiteral("name"), channel.name},
                            {QStringLiteral("online"), channel.online},
                            {QStringLiteral("powerState"), channel.power ? QStringLiteral("ON") : QStringLiteral("OFF")},
                            {QStringLiteral("supportsMeasurement"), channel.supportsMeasurement}};
    }
    return list;
}

// Without a tag database this gives 0.0, which a caller cannot tell from a measured zero.
double BridgeObject::getMeasurement(const QString &deviceId, const QString &channelId, const QString &metric) const
{
    return m_tags ? m_tags->value(deviceId, channelId, metric) : 0.0;
}

bool BridgeObject::isChannelOn(const QString &deviceId, const QString &channelId) const
{
    return m_tags && m_tags->isPowerOn(deviceId, channelId);
}

QVariantMap BridgeObject::checkFlow(const QString &json) const
{
    QString error;
    const std::optional<QJsonObject> flow = FlowStore::parseFlow(json, &error);
    // Text that cannot be parsed is answered with the same "valid" and "errors" keys that startRun
    // reads from the validator, so the page can handle both cases alike.
    if (!flow)
        return {{QStringLiteral("valid"), false}, {QStringLiteral("errors"), QStringList{error}}};
    return Validator::validateFlow(*flow);
}

void BridgeObject::runFlow(const QString &json)
{
    startRun(json, false);
}

void BridgeObject::runFlowStep(const QString &json)
{
    startRun(json, true);
}

// Does the work of runFlow and runFlowStep. The flow is parsed and validated again here, whether
// or not the page called checkFlow before; stepping leaves out some log lines but none of the
// checks.
void BridgeObject::startRun(const QString &json, bool stepped)
{
    qInfo().noquote() << (stepped ? "[自动化] runFlowStep 调用, json 长度 =" : "[自动化] runFlow 调用, json 长度 =")
                      << json.size();
    QString error;
    const std::optional<QJsonObject> flow = FlowStore::parseFlow(json, &error);
    if (!flow) {
        emit programOutput(error);
        return;
    }
    const QVariantMap check = Validator::validateFlow(*flow);
    const bool valid = check.value(QStringLiteral("valid")).toBool();
    if (!stepped) {
        qInfo().noquote() << "[自动化] checkFlow valid =" << valid << "blockCount ="
                          << check.value(QStringLiteral("blockCount")).toInt();
    }
    if (!valid) {
        const QStringList errors = check.value(QStringLiteral("errors")).toStringList();
        if (!stepped)
            qInfo().noquote() << "[自动化] 校验失败:" << errors.join(QStringLiteral("；"));
        // All validation errors go out as one message, and the executor is not touched.
        emit programOutput(tr("流程校验失败：%1").arg(errors.join(tr("；"))));
        return;
    }
    if (stepped) {
        qInfo().noquote() << "[自动化] 单步启动执行器";
        m_executor->startPaused(*flow);
    } else {
        qInfo().noquote() << "[自动化] 启动执行器";
        m_executor->start(*flow);
    }
}

// The id is kept twice: here for usbMatched and channelStateIs, and in the executor for its runs.
// Both must change together, and a refused id changes neither.
void BridgeObject::setActiveDevice(const QString &deviceId)
{
    const QString refusal = lengthRefusal(deviceId);
    if (!refusal.isEmpty()) {
        emit programOutput(refusal);
        return;
    }
    qInfo().noquote() << "[自动化] setActiveDevice ->" << deviceId;
    m_activeDevice = deviceId;
    m_executor->setActiveDevice(deviceId);
}

void BridgeObject::pauseFlow()
{
    qInfo().noquote() << "[自动化] JS 调用 pauseFlow";
    m_executor->pause();
}

void BridgeObject::resumeFlow()
{
    qInfo().noquote() << "[自动化] JS 调用 resumeFlow";
    m_executor->resume();
}

void BridgeObject::stepFlow()
{
    qInfo().noquote() << "[自动化] JS 调用 stepFlow";
    m_executor->step();
}

void BridgeObject::stopFlow()
{
    qInfo().noquote() << "[自动化] JS 调用 stopFlow";
    m_executor->stop();
}

bool BridgeObject::safetyPowerOff()
{
    return m_executor->safetyPowerOff();
}

// Returns either the length refusal or whatever text the store answers with. Only the name is
// measured here; the flow text is passed on as it came.
QString BridgeObject::saveFlow(const QString &json, const QString &name)
{
    const QString refusal = lengthRefusal(name);
    return refusal.isEmpty() ? FlowStore::saveWorking(json, name) : refusal;
}

QVariantMap BridgeObject::loadFlow() const
{
    bool refused = false;
    QVariantMap flow = withoutUnofferedValues(FlowStore::loadWorking(), &refused);
    if (refused) {
        // A refused working flow is copied because the page is left without its document, while
        // saveFlow writes to the working flow again. "copy" is set only when a path came back.
        const QString copy = FlowStore::keepCopyOfWorking();
        if (!copy.isEmpty())
            flow.insert(QStringLiteral("copy"), QDir::toNativeSeparators(copy));
    }
    return flow;
}

QVariantList BridgeObject::listFlows() const
{
    QVariantList list;
    for (const QString &name : FlowStore::names())
        list << name;
    return list;
}

QString BridgeObject::saveFlowNamed(const QString &json, const QString &name)
{
    const QString refusal = lengthRefusal(name);
    return refusal.isEmpty() ? FlowStore::saveNamed(json, name) : refusal;
}

QVariantMap BridgeObject::loadFlowByName(const QString &name) const
{
    // The flag is not used: unlike loadFlow, this makes no copy. The page still learns of a
    // refusal from the "refused" entry.
    bool refused = false;
    return withoutUnofferedValues(FlowStore::loadNamed(name), &refused);
}

// Entries missing from the map are passed on as empty strings. The result is only logged, since
// the page that would show it is leaving.
void BridgeObject::storeUnsavedWorkingFlow(const QVariantMap &flow)
{
    const QString result = saveFlow(flow.value(QStringLiteral("json")).toString(),
                                    flow.value(QStringLiteral("name")).toString());
    qInfo().noquote() << "[自动化] 页面离开前写入未保存的当前编排:" << result;
}

QString BridgeObject::exportReport(const QString &json)
{
    // Checked before the dialog opens, so the user is not asked for a file name in vain.
    if (json.size() > MaxTextLength) {
        qWarning().noquote() << "[自动化] 报告过长，已拒绝导出：" << json.size() << "个字符";
        return tr("导出失败：报告过长（%1 个字符，最多 %2 个）").arg(json.size()).arg(MaxTextLength);
    }
    const QString suggested = Persistence::dataFilePath(QStringLiteral("exports/report.json"));
    const QString path = m_chooseSaveFile(tr("导出运行报告"), suggested, tr("JSON 文件 (*.json)"));
    // An empty path means the user cancelled, so nothing is written.
    if (path.isEmpty())
        return tr("已取消导出");
    return FlowStore::writeReport(path, json);
}

QVariantMap BridgeObject::theme() const
{
    return ThemeTokens::instance().themeMap(dark);
}

// Looks at the channel on the device last accepted by setActiveDevice. Without a tag database
// nothing matches.
bool BridgeObject::usbMatched(const QString &channel, const QString &match, const QString &value) const
{
    return m_tags && m_tags->usbInfo(m_activeDevice, channel).matches(match, value);
}

bool BridgeObject::channelStateIs(const QString &channel, const QString &state) const
{
    // The comparison binds tighter than &&, so without a tag database the answer is false for
    // either state. Only lower-case "on" asks for a powered channel; any other text, "off"
    // included, is true when the channel is not on.
    return m_tags && m_tags->isPowerOn(m_activeDevice, channel) == (state == QLatin1String("on"));
}

// An empty result means the text is accepted; a text of exactly MaxTextLength still passes. The
// message gives the length and not the text, so it stays short itself.
QString BridgeObject::lengthRefusal(const QString &text) const
{
    if (text.size() <= MaxTextLength)
        return {};
    qWarning().noquote() << "[自动化] 文本过长，已拒绝：" << text.size() << "个字符";
    return tr("文本过长：%1 个字符，最多 %2 个").arg(text.size()).arg(MaxTextLength);
}

void BridgeObject::setLanguage(const QString &lang)
{
    // Anything but "en" becomes "zh", so m_language is set here to one of these two.
    const QString language = lang == QLatin1String("en") ? QStringLiteral("en") : QStringLiteral("zh");
    // Choosing the current language again sends no signal, so listeners do not reload for nothing.
    if (language == m_language)
        return;
    m_language = language;
    qInfo().noquote() << "[语言] setLanguage ->" << language;
    emit languageChanged(language);
}
