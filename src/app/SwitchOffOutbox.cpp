/*
 * Holds a list of switch-offs and keeps it in a JSON file, so that they outlast the program's run.
 * load() replaces the whole list and so belongs before the first take(). After that, take() and
 * remove() change only the memory, and save() brings the file up to date. An entry is recognised
 * by device id, hub identity, channel and kind together.
 */
#include "SwitchOffOutbox.h"

#include "ChannelTag.h"
#include "Persistence.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

constexpr int FileVersion = 1;

// These words are the file format, and entryFromJson() compares against them. If one is changed,
// entries in existing files are dropped on loading.
QString kindName(WriteKind kind)
{
    return kind == WriteKind::DataLine ? QStringLiteral("dataLine") : QStringLiteral("power");
}

bool isSwitchOffOf(const SwitchOffOutbox::Entry &e, const QString &deviceId, const HubIdentity &hub, int channel,
                   WriteKind kind)
{
    return e.channel == channel && e.kind == kind && e.deviceId == deviceId && e.hub.sameHub(hub);
}

// One entry of the file; false for one that names no channel or kind this
// program switches.
bool entryFromJson(const QJsonObject &object, SwitchOffOutbox::Entry &entry)
{
    const QString channel = object.value(QLatin1String("channel")).toString();
    const QString kind = object.value(QLatin1String("kind")).toString();
    entry.deviceId = object.value(QLatin1String("device")).toString();
    entry.hub.serialNumber = object.value(QLatin1String("serialNumber")).toString();
    entry.hub.channelCount = object.value(QLatin1String("channelCount")).toInt();
    entry.hub.hardwareVersion = object.value(QLatin1String("hardwareVersion")).toString();
    entry.askedAt = QDateTime::fromString(object.value(QLatin1String("askedAt")).toString(), Qt::ISODateWithMs);
    entry.channel = ChannelTag::indexOf(channel);
    // Translating the index back catches unknown names: the entry counts only if idOf() returns
    // the very text that was read.
    if (entry.deviceId.isEmpty() || ChannelTag::idOf(entry.channel) != channel)
        return false;
    if (kind == kindName(WriteKind::Power))
        entry.kind = WriteKind::Power;
    else if (kind == kindName(WriteKind::DataLine))
        entry.kind = WriteKind::DataLine;
    else
        return false;
    return true;
}

} // namespace

// A serial number on either side decides alone, so a hub with one never equals a hub without. Only
// when both lack it do channel count and hardware version have to agree.
bool HubIdentity::sameHub(const HubIdentity &other) const
{
    if (!serialNumber.isEmpty() || !other.serialNumber.isEmpty())
        return serialNumber == other.serialNumber;
    return channelCount == other.channelCount && hardwareVersion == other.hardwareVersion;
}

SwitchOffOutbox::SwitchOffOutbox(QString path)
    : m_path(std::move(path))
    , m_written(toJson())
{
}

// Reads the file into an emptied list. Entries that cannot be used are skipped one by one, while a
// file that is unreadable as a whole is moved away or protected.
SwitchOffOutbox::LoadResult SwitchOffOutbox::load(QString *asidePath)
{
    m_entries.clear();
    m_written = toJson(); // no file holds no switch-off
    if (m_path.isEmpty() || !QFileInfo::exists(m_path))
        return LoadResult::NoFile;

    bool ok = false;
    const QJsonObject root = Persistence::readJsonObject(m_path, &ok);
    const QJsonValue list = root.value(QLatin1String("switchOffs"));
    if (!ok || !list.isArray()) {
        // The file may name switch-offs that still have to reach a hub: it
        // is kept for a look by hand under a free name, never replaced.
        if (Persistence::setAside(m_path, asidePath))
            return LoadResult::SetAside;
        // From here on save() refuses to write, which keeps the file that could not be moved from
        // being overwritten.
        m_protected = true;
        return LoadResult::Protected;
    }
    for (const QJsonValue &value : list.toArray()) {
        Entry entry;
        // Of several entries for the same switch-off, the first in the file is kept.
        if (entryFromJson(value.toObject(), entry)
            && !find(entry.deviceId, entry.hub, entry.channel, entry.kind))
            m_entries.append(entry);
    }
    m_written = toJson();
    return LoadResult::Loaded;
}

QJsonObject SwitchOffOutbox::toJson() const
{
    QJsonArray list;
    for (const Entry &e : m_entries) {
        list.append(QJsonObject{
            {QStringLiteral("device"), e.deviceId},
            {QStringLiteral("serialNumber"), e.hub.serialNumber},
            {QStringLiteral("channelCount"), e.hub.channelCount},
            {QStringLiteral("hardwareVersion"), e.hub.hardwareVersion},
            {QStringLiteral("channel"), ChannelTag::idOf(e.channel)},
            {QStringLiteral("kind"), kindName(e.kind)},
            {QStringLiteral("askedAt"), e.askedAt.toString(Qt::ISODateWithMs)},
        });
    }
    return {{QStringLiteral("version"), FileVersion}, {QStringLiteral("switchOffs"), list}};
}

// True means the file needs no more work, also when nothing changed or no path is set. A protected
// file gives false without an error text.
bool SwitchOffOutbox::save(QString *error)
{
    if (m_protected)
        return false;
    const QJsonObject content = toJson();
    if (m_path.isEmpty() || content == m_written)
        return true;
    if (!Persistence::writeJsonObject(m_path, content, error))
        return false;
    // Updated only after a successful write, so the next save() tries again after a failure.
    m_written = content;
    return true;
}

// Compares the device id alone, so entries taken for a different hub under the same id count too.
bool SwitchOffOutbox::hasEntriesFor(const QString &deviceId) const
{
    return std::any_of(m_entries.cbegin(), m_entries.cend(),
                       [&](const Entry &e) { return e.deviceId == deviceId; });
}

SwitchOffOutbox::Entry *SwitchOffOutbox::find(const QString &deviceId, const HubIdentity &hub, int channel,
                                              WriteKind kind)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const Entry &e) { return isSwitchOffOf(e, deviceId, hub, channel, kind); });
    return it == m_entries.end() ? nullptr : &*it;
}

const SwitchOffOutbox::Entry *SwitchOffOutbox::find(const QString &deviceId, const HubIdentity &hub, int channel,
                                                    WriteKind kind) const
{
    // The other find() changes nothing itself, and its result leaves here as const again.
    return const_cast<SwitchOffOutbox *>(this)->find(deviceId, hub, channel, kind);
}

// Returns the entry already there, with its first askedAt, or appends a new one. The reference
// points into the list and must not be used after the list changes.
SwitchOffOutbox::Entry &SwitchOffOutbox::take(const QString &deviceId, const HubIdentity &hub, int channel,
                                              WriteKind kind, const QDateTime &askedAt)
{
    if (Entry *existing = find(deviceId, hub, channel, kind))
        return *existing;
    Entry entry;
    entry.deviceId = deviceId;
    entry.hub = hub;
    entry.channel = channel;
    entry.kind = kind;
    entry.askedAt = askedAt;
    m_entries.append(entry);
    return m_entries.last();
}

bool SwitchOffOutbox::remove(const QString &deviceId, const HubIdentity &hub, int channel, WriteKind kind)
{
    return m_entries.removeIf([&](const Entry &e) { return isSwitchOffOf(e, deviceId, hub, channel, kind); }) > 0;
}

// Doubles the pause with each failure after the first: 0 or 1 failures give the first pause, 4
// give eight times that, up to the maximum. The loop ends once the maximum is reached, so a large
// count cannot overflow.
qint64 SwitchOffOutbox::retryPauseMs(int failures)
{
    qint64 pause = FirstRetryPauseMs;
    for (int i = 1; i < failures && pause < MaxRetryPauseMs; ++i)
        pause *= 2;
    return std::min(pause, MaxRetryPauseMs);
}
