#pragma once

#include "FlowStore.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

class DeviceManager;
class Executor;
class TagDatabase;

// The automation page's way into the program, published to the page as
// "bridge" on the web channel. The page sees every invokable method and every
// signal; scripts given to runProgram see the same object as "bridge".
// Results are plain values, maps and lists; failures come back as translated
// texts. The main window sets `dark` before the page loads and keeps the
// active device and the language up to date.
//
// The bridge owns the executor that runs flows and relays its run signals to
// the page. Everything here belongs to the GUI thread.
class BridgeObject : public QObject
{
    Q_OBJECT
    // The working flow {"json", "name"} a page going away hands over, stored as
    // saveFlow stores it. A property, as the web channel answers every method
    // call, and the answer to a page that has gone would reach the page loaded
    // after it; a property is set without an answer. It reads as an empty map
    // and never changes: the signal is there for the web channel, which wants
    // one for every property it publishes.
    Q_PROPERTY(QVariantMap unsavedWorkingFlow READ unsavedWorkingFlow WRITE storeUnsavedWorkingFlow
                   NOTIFY unsavedWorkingFlowChanged)

public:
    // Asks the user for a file to write to: (caption, suggested path, filter)
    // -> the chosen path, or an empty text when the user cancelled.
    using SaveFileChooser =
        std::function<QString(const QString &caption, const QString &suggestedPath, const QString &filter)>;

    // A script that runs this long is interrupted.
    static constexpr int DefaultScriptTimeLimitMs = 5000;
    // The longest text the bridge takes from the page or a script besides
    // flows (FlowStore::MaxFlowLength) and scripts, in UTF-16 code units: a
    // run report, a log line, a tag, a device key. A report keeps at most
    // AutomationWorker::EventCap events, mostly a line each, and comes to
    // some hundred kilobytes; a longer text is refused with a message before
    // any work.
    static constexpr qsizetype MaxTextLength = FlowStore::MaxFlowLength;
    // The longest script runProgram takes, in UTF-16 code units. Scripts are
    // typed by hand and run to a few kilobytes; one that wants a flow loads
    // it by name. The engine parses a script before the time limit can stop
    // it, at up to a few milliseconds per kilobyte of statements (60 MB held
    // the window for over 8 s, and an array literal of 2 MB crashed the
    // program), so a longer script is refused unread.
    static constexpr qsizetype MaxScriptLength = 64 * 1024;
    // The tag table keeps at most MaxTagCount tags, whose names and values
    // together take at most MaxTagTableSize: a text by its length in UTF-16
    // code units, and TagItemCost more for every value, element, key and
    // container (about what a QVariant takes), so that a long array of small
    // items counts too. Values nest arrays and objects at most MaxTagDepth
    // deep. A write that would go beyond is refused whole, before anything is
    // copied, stored or echoed.
    static constexpr qsizetype MaxTagCount = 1000;
    static constexpr qsizetype MaxTagTableSize = MaxTextLength;
    static constexpr qsizetype TagItemCost = 16;
    static constexpr int MaxTagDepth = 32;

    BridgeObject(TagDatabase *tags, DeviceManager *devices, QObject *parent = nullptr);

    // Which palette theme() hands to the page.
    bool dark = false;

    // The export's file chooser; by default the platform's save dialog over
    // the active window.
    void setSaveFileChooser(SaveFileChooser chooser);
    void setScriptTimeLimitMs(int ms) { m_scriptTimeLimitMs = ms; }

signals:
    void programOutput(const QString &text);
    void tagChanged(const QString &name, const QVariant &value);
    void channelChanged(const QString &deviceId, const QString &channelId);
    void blockStarted(const QString &blockId);
    void runStateChanged(const QString &state);
    void verdictChanged(const QString &verdict);
    void waitProgress(const QString &detail, double remainingSec, double totalSec);
    void reportReady(const QVariantMap &report);
    void languageChanged(const QString &lang);
    // See Executor::safetyOffSettled.
    void safetyOffSettled(bool stoppedRun, const QStringList &awaitingHub, const QStringList &unconfirmed,
                          const QStringList &replaced);
    // See Executor::switchOffEnded; outcome: "delivered", "replaced" (by the
    // opposite switch, not sent again) or "abandoned" (never to be sent);
    // time: "HH:mm:ss", empty when unknown.
    void switchOffEnded(const QString &label, const QString &outcome, const QString &time);
    void unsavedWorkingFlowChanged();

public:
    // The free name/value table of scripts; nothing else in the program reads
    // it. A write beyond the tag limits (above) stores nothing and tells
    // why through programOutput.
    Q_INVOKABLE QVariant readTag(const QString &name) const;
    Q_INVOKABLE void writeTag(const QString &name, const QVariant &value);
    Q_INVOKABLE QStringList listTags() const;
    Q_INVOKABLE void log(const QString &text);
    // Evaluates code in a fresh script engine that sees this object as
    // "bridge"; reports the outcome through programOutput. One script at a
    // time: a call while one runs (from that script, or from the page while
    // the script waits in a dialog) is refused; one after it has ended runs.
    // Code longer than MaxScriptLength is refused unread.
    Q_INVOKABLE void runProgram(const QString &code);

    Q_INVOKABLE QVariantList listDevices() const;
    Q_INVOKABLE QVariantList listChannels(const QString &deviceId) const;
    Q_INVOKABLE double getMeasurement(const QString &deviceId, const QString &channelId,
                                      const QString &metric) const;
    Q_INVOKABLE bool isChannelOn(const QString &deviceId, const QString &channelId) const;

    // {"valid", "errors"[, "blockCount"]}: a text that is not a JSON object
    // gives the one parse error and no count.
    Q_INVOKABLE QVariantMap checkFlow(const QString &json) const;
    // Checks the flow again and starts it; a refusal is told through programOutput.
    Q_INVOKABLE void runFlow(const QString &json);
    // The same, holding after the first block.
    Q_INVOKABLE void runFlowStep(const QString &json);
    // The device key the flows are to act on; any text, an empty one too.
    Q_INVOKABLE void setActiveDevice(const QString &deviceId);
    Q_INVOKABLE void pauseFlow();
    Q_INVOKABLE void resumeFlow();
    Q_INVOKABLE void stepFlow();
    Q_INVOKABLE void stopFlow();
    // The emergency off (see Executor::safetyPowerOff); true when it stopped
    // a run, false when no run was in progress and every lit channel was
    // switched off. What the hubs made of it follows as safetyOffSettled.
    Q_INVOKABLE bool safetyPowerOff();

    // The flow files (see FlowStore). A flow loads as {"name", "json"}, or
    // as an empty map when there is none. One that holds a value its blocks
    // do not offer (CH5 or CH99 in a channel field, "maybe" for a switch, a
    // text in a number field) comes without "json": the editor would load it
    // with another value in its place (the drop-down's first option, the
    // field's default) and save it so, and the flow would then run on a
    // channel nobody named (FlowDocument::valuesTheEditorWouldChange). A
    // field left out and a number beyond its field's limits are not such
    // values: the editor gives the one its default and holds the other to
    // the nearer limit, as its blocks say. Instead "refused"
    // lists the distinct values, at most MaxRefusedListed of them, each as
    // {"type", "field", "value" (cut as messages show it), "options"}, and
    // "refusedCount" tells how many there are. The working flow's file then
    // stays as it is, and as the page's next save replaces it, a copy is
    // kept (FlowStore::keepCopyOfWorking), its path in "copy".
    static constexpr int MaxRefusedListed = 20;
    Q_INVOKABLE QString saveFlow(const QString &json, const QString &name);
    Q_INVOKABLE QVariantMap loadFlow() const;
    Q_INVOKABLE QVariantList listFlows() const;
    Q_INVOKABLE QString saveFlowNamed(const QString &json, const QString &name);
    Q_INVOKABLE QVariantMap loadFlowByName(const QString &name) const;
    QVariantMap unsavedWorkingFlow() const { return {}; }
    void storeUnsavedWorkingFlow(const QVariantMap &flow);
    // Asks for a file and writes json to it unchanged; a status text.
    Q_INVOKABLE QString exportReport(const QString &json);

    // The design tokens of the palette `dark` selects.
    Q_INVOKABLE QVariantMap theme() const;
    // Whether the USB device on that channel of the active device fits the match.
    Q_INVOKABLE bool usbMatched(const QString &channel, const QString &match, const QString &value) const;
    // Whether the channel of the active device is on exactly when state is "on".
    Q_INVOKABLE bool channelStateIs(const QString &channel, const QString &state) const;
    // "en" when lang is exactly "en", otherwise "zh"; announced only on a change.
    Q_INVOKABLE void setLanguage(const QString &lang);
    Q_INVOKABLE QString language() const { return m_language; }

private:
    void startRun(const QString &json, bool stepped);
    // The refusal of a text longer than MaxTextLength, logged; empty for a
    // text that fits.
    QString lengthRefusal(const QString &text) const;
    // Stores value under name when the tag limits allow it; otherwise the
    // refusal, logged, and nothing changes.
    QString storeTag(const QString &name, const QVariant &value);

    QHash<QString, QVariant> m_tagTable;
    QHash<QString, qsizetype> m_tagSizes; // by name: the room name and value take
    qsizetype m_tagTableSize = 0;         // the sum of m_tagSizes
    TagDatabase *m_tags = nullptr;
    DeviceManager *m_devices = nullptr;
    Executor *m_executor = nullptr;
    QString m_language = QStringLiteral("zh");
    QString m_activeDevice;
    SaveFileChooser m_chooseSaveFile;
    int m_scriptTimeLimitMs = DefaultScriptTimeLimitMs;
    bool m_scriptRunning = false;
};
