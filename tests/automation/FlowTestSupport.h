#pragma once

#include "RunClock.h"
#include "TagDatabase.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>

// A flow saved by Blockly itself (tests/automation/data, written by fixturegen).
inline QJsonObject flowFixture(const QString &name)
{
    QFile file(QStringLiteral(FLOW_FIXTURE_DIR "/%1.json").arg(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing flow fixture %s", qPrintable(name));
    const QJsonObject doc = QJsonDocument::fromJson(file.readAll()).object();
    if (doc.isEmpty() && name != QLatin1String("empty"))
        qFatal("flow fixture %s does not parse", qPrintable(name));
    return doc;
}

// A flow document as the page hands it over: compact JSON text.
inline QString flowText(const QJsonObject &flow)
{
    return QString::fromUtf8(QJsonDocument(flow).toJson(QJsonDocument::Compact));
}

// A flow of one stack of "hub_log" blocks, each chained under the one before,
// as compact text whose document nests exactly depth (at least 4) levels of
// objects and arrays: the first block stands on level 4, each chained block
// two levels below the one before it ("next" and the block), and an odd depth
// gives the last block a "fields" object.
inline QString chainedFlowText(int depth)
{
    const int blocks = (depth - 2) / 2;
    QString text = QStringLiteral("{\"blocks\":{\"languageVersion\":0,\"blocks\":[");
    for (int i = 1; i <= blocks; ++i) {
        text += QStringLiteral("{\"type\":\"hub_log\",\"id\":\"b%1\"").arg(i);
        if (i < blocks)
            text += QStringLiteral(",\"next\":{\"block\":");
    }
    if (depth % 2 == 1)
        text += QStringLiteral(",\"fields\":{\"TEXT\":\"end\"}");
    text += QString(2 * blocks - 1, QLatin1Char('}')) + QStringLiteral("]}}");
    return text;
}

// The first argument of every signal a spy caught, as text.
inline QStringList texts(const QSignalSpy &spy)
{
    QStringList list;
    for (const QList<QVariant> &arguments : spy)
        list << arguments.at(0).toString();
    return list;
}

// Applies edit to the block with the given id, wherever it stands in value.
inline QJsonValue editBlockIn(const QJsonValue &value, const QString &id,
                              const std::function<void(QJsonObject &)> &edit)
{
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i)
            array[i] = editBlockIn(array.at(i), id, edit);
        return array;
    }
    if (!value.isObject())
        return value;
    QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it)
        *it = editBlockIn(*it, id, edit);
    if (object.value(QLatin1String("id")).toString() == id && object.contains(QLatin1String("type")))
        edit(object);
    return object;
}

inline QJsonObject editBlock(const QJsonObject &doc, const QString &id, const std::function<void(QJsonObject &)> &edit)
{
    return editBlockIn(doc, id, edit).toObject();
}

// The flow with one field of one block set to value.
inline QJsonObject withField(const QJsonObject &doc, const QString &id, const QString &field, const QJsonValue &value)
{
    return editBlock(doc, id, [&](QJsonObject &block) {
        QJsonObject fields = block.value(QLatin1String("fields")).toObject();
        fields.insert(field, value);
        block.insert(QStringLiteral("fields"), fields);
    });
}

// A run clock whose time moves only when the worker sleeps, by exactly the
// time asked. onSleep runs on the sleeping thread after each sleep with the
// new time: tests use it to act at a chosen moment of a run. realPauseUs
// makes each sleep also take a little real time, so that a worker thread
// holding or looping on this clock does not spin a core.
class FakeRunClock : public RunClock
{
public:
    explicit FakeRunClock(int realPauseUs = 0)
        : m_realPauseUs(realPauseUs)
    {
    }

    qint64 monotonicMs() override { return m_now.load(); }
    QDateTime localNow() override { return wallStart().addMSecs(m_now.load()); }
    void sleepMs(int ms) override
    {
        const qint64 now = m_now += ms + lateMs;
        m_sleeps.fetch_add(1);
        if (m_realPauseUs > 0)
            QThread::usleep(ulong(m_realPauseUs));
        if (onSleep)
            onSleep(now);
    }

    // 2025-02-03 09:05:03.250 local time at monotonic 0.
    static QDateTime wallStart() { return QDateTime(QDate(2025, 2, 3), QTime(9, 5, 3, 250)); }
    qint64 sleeps() const { return m_sleeps.load(); }

    std::function<void(qint64)> onSleep;
    // Every sleep wakes this much later than asked, as on a busy machine.
    int lateMs = 0;

private:
    std::atomic<qint64> m_now{0};
    std::atomic<qint64> m_sleeps{0};
    int m_realPauseUs = 0;
};

// A hub "dev" of four channels, all online, in a channel model.
inline void addHub(TagDatabase &tags, const QString &deviceId = QStringLiteral("dev"), int channels = 4)
{
    tags.setChannels(deviceId, ChannelTag::defaultChannels(channels));
}

// Every powerChanged of a channel model as "device CHn 1", in the order raised
// (from any thread).
class PowerLog
{
public:
    explicit PowerLog(TagDatabase *tags)
    {
        QObject::connect(
            tags, &TagDatabase::powerChanged, tags,
            [this](const QString &device, const QString &channel, bool on) {
                QMutexLocker lock(&m_mutex);
                m_lines << QStringLiteral("%1 %2 %3").arg(device, channel).arg(on ? 1 : 0);
            },
            Qt::DirectConnection);
    }
    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
};
