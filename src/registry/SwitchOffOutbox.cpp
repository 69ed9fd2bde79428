/*
 * Keeps the switch-offs that still wait for a hub's confirmation, in memory and in one JSON file
 * that the next start reads back. load() fills the outbox, take() finds or adds an entry, settle()
 * removes it with its outcome, and save() writes only when the content differs from the last file.
 * insert() and erase() keep three indexes, a running content sum and the size of the cached JSON
 * texts in step with the entries. setLinks() says under which keys each hub is reached, and
 * linkFor() picks the one an entry goes out on. Changes collect as notices until takeNotices().
 */
#include "SwitchOffOutbox.h"

#include "ChannelTag.h"
#include "Persistence.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr int FileVersion = 1;
// A hub has one to eight channels.
constexpr int MaxChannels = 8;

// Separates the parts of an index key; no key or hub text holds it.
constexpr QChar KeySeparator(0x1F);

// These words are part of the file format: entryFromJson() compares with them, so entries saved
// under a word changed since would be dropped at the next load.
QString kindName(WriteKind kind)
{
    return kind == WriteKind::DataLine ? QStringLiteral("dataLine") : QStringLiteral("power");
}

// A JSON string literal of the text: quotes, backslashes and control
// characters escaped, the rest as UTF-8.
QByteArray jsonString(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (const char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // The cast matters where char is signed: the bytes of a multi-byte UTF-8 character,
            // 0x80 and up, would count as negative and be escaped one by one.
            if (uchar(c) < 0x20)
                out += "\\u00" + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
            else
                out += c;
        }
    }
    out += '"';
    return out;
}

// One entry of the file; false for one that no hub can have, or that was
// changed by hand into something the program never writes: every field has
// its type and range, nothing is taken on a guess.
bool entryFromJson(const QJsonValue &value, SwitchOffOutbox::Entry &entry)
{
    if (!value.isObject())
        return false;
    const QJsonObject object = value.toObject();
    const QJsonValue device = object.value(QLatin1String("device"));
    const QJsonValue serialNumber = object.value(QLatin1String("serialNumber"));
    const QJsonValue channelCount = object.value(QLatin1String("channelCount"));
    const QJsonValue channel = object.value(QLatin1String("channel"));
    const QJsonValue hardwareVersion = object.value(QLatin1String("hardwareVersion"));
    const QJsonValue askedAt = object.value(QLatin1String("askedAt"));
    if (!device.isString() || !serialNumber.isString() || !channelCount.isDouble() || !channel.isString()
        || !hardwareVersion.isString() || !askedAt.isString())
        return false;
    // A time as written (to the millisecond), or none for a time not known.
    const QString askedText = askedAt.toString();
    entry.askedAt = QDateTime::fromString(askedText, Qt::ISODateWithMs);
    if (!askedText.isEmpty() && !entry.askedAt.isValid())
        return false;
    // A whole count of channels, 0 (not known yet) to 8.
    const double count = channelCount.toDouble();
    if (!(count >= 0 && count <= MaxChannels) || count != std::floor(count))
        return false;
    const int channels = int(count);
    const QString kind = object.value(QLatin1String("kind")).toString();
    entry.deviceId = device.toString();
    entry.channel = ChannelTag::indexOf(channel.toString());
    entry.hub = HubIdentity::of(entry.deviceId, serialNumber.toString(), channels, hardwareVersion.toString());
    // The tag has to survive the way to an index and back, so another spelling of a channel is
    // refused. With a channel count of 4, indexes 0 to 3 pass and 4 fails; with 0, not known yet,
    // 0 to 7 pass.
    if (entry.deviceId.isEmpty() || ChannelTag::idOf(entry.channel) != channel.toString()
        || entry.channel >= MaxChannels || (channels > 0 && entry.channel >= channels))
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

// Reads nothing yet: load() has to come before the first save, or the file would be taken for one
// without switch-offs and could be replaced.
SwitchOffOutbox::SwitchOffOutbox(QString path)
    : m_path(std::move(path))
    , m_written{}
{
}

// Serves m_byDevice with a device key and m_byHub with a hub key. Several entries can share a
// slot, such as requests under one device key for two hubs that were behind it in turn.
QString SwitchOffOutbox::slot(const QString &key, int channel, WriteKind kind)
{
    return key + KeySeparator + QString::number(channel) + KeySeparator + QString::number(int(kind));
}

// The old entries go whatever the result. *dropped counts what entryFromJson() refuses; a repeated
// entry is skipped without being counted, and the first in the file wins.
SwitchOffOutbox::LoadResult SwitchOffOutbox::load(QString *asidePath, int *dropped)
{
    if (dropped)
        *dropped = 0;
    // All at once: one by one, each would walk the others of its key's
    // channel.
    m_entries.clear();
    m_byEntry.clear();
    m_byDevice.clear();
    m_byHub.clear();
    m_sum = 0;
    m_jsonBytes = 0;
    m_written = {}; // no file holds no switch-off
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
        // From here on save() returns false before it touches the file; a later load() does not
        // take this back.
        m_protected = true;
        return LoadResult::Protected;
    }
    bool allTaken = true;
    for (const QJsonValue &value : list.toArray()) {
        Entry entry;
        entry.kept = true;
        if (!entryFromJson(value, entry)) {
            if (dropped)
                ++*dropped;
            allTaken = false;
            continue;
        }
        if (!find(entry.deviceId, entry.hub, entry.channel, entry.kind))
            insert(std::move(entry));
        else
            allTaken = false;
    }
    // What the file holds: written anew, without what was left out, at the
    // next save.
    m_written = {};
    // The sum and the number of entries stand for the file only if nothing was left out. A count
    // of -1 matches no real number of entries, so contentToWrite() is sure to find a difference.
    if (allTaken) {
        m_written.sum = m_sum;
        m_written.count = m_entries.size();
    } else {
        m_written.count = -1; // holds what was left out: written anew at the next save
    }
    return LoadResult::Loaded;
}

// Each entry's text is made once and kept in e.json, so a save after one new request formats one
// entry and copies the rest. The fields in the text must therefore not change afterwards.
QByteArray SwitchOffOutbox::fileBytes() const
{
    // The document QJsonDocument would write, put together from each
    // entry's text.
    QByteArray bytes;
    bytes.reserve(m_jsonBytes + 2 * m_entries.size() + 64);
    bytes += "{\n    \"switchOffs\": [";
    bool first = true;
    for (const Entry &e : m_entries) {
        if (e.json.isEmpty()) {
            // As QJsonDocument indents it, made by hand: a document per
            // entry costs more than the rest of the save together.
            QByteArray &json = e.json;
            json.reserve(256);
            json += "        {\n";
            const auto field = [&json](const char *name, const QByteArray &value, bool last = false) {
                json += "            \"";
                json += name;
                json += "\": ";
                json += value;
                json += last ? "\n" : ",\n";
            };
            field("askedAt", jsonString(e.askedAt.toString(Qt::ISODateWithMs)));
            field("channel", jsonString(ChannelTag::idOf(e.channel)));
            field("channelCount", QByteArray::number(e.hub.channelCount));
            field("device", jsonString(e.deviceId));
            field("hardwareVersion", jsonString(e.hub.hardwareVersion));
            field("kind", jsonString(kindName(e.kind)));
            field("serialNumber", jsonString(e.hub.serialNumber), true);
            json += "        }";
            m_jsonBytes += e.json.size();
        }
        bytes += first ? "\n" : ",\n";
        bytes += e.json;
        first = false;
    }
    bytes += "\n    ],\n    \"version\": " + QByteArray::number(FileVersion) + "\n}\n";
    return bytes;
}

QByteArray SwitchOffOutbox::emptyFileBytes()
{
    return SwitchOffOutbox().fileBytes();
}

QList<SwitchOffOutbox::Entry> SwitchOffOutbox::entriesIn(const QString &path)
{
    // What load() takes of it, without setting anything aside.
    QList<Entry> entries;
    if (path.isEmpty() || !QFileInfo::exists(path))
        return entries;
    bool ok = false;
    const QJsonObject root = Persistence::readJsonObject(path, &ok);
    const QJsonValue list = root.value(QLatin1String("switchOffs"));
    if (!ok || !list.isArray())
        return entries;
    QSet<EntryKey> taken;
    for (const QJsonValue &value : list.toArray()) {
        Entry entry;
        if (!entryFromJson(value, entry))
            continue;
        entry.hubKey = entry.hub.key();
        const EntryKey key = keyOf(entry);
        if (taken.contains(key))
            continue;
        taken.insert(key);
        entries.append(std::move(entry));
    }
    return entries;
}

// False means nothing to write, with *content left alone. m_written stays as it is until the
// caller reports success through markWritten(), as save() does, so a failed write is tried again.
bool SwitchOffOutbox::contentToWrite(Snapshot *content) const
{
    if (!isWritable())
        return false;
    Snapshot now;
    now.sum = m_sum;
    now.count = m_entries.size();
    // Compared before the bytes are built, so an unchanged outbox costs no formatting. An entry
    // added and removed again brings back the written sum and count and causes no write.
    if (now == m_written)
        return false;
    now.bytes = fileBytes();
    *content = std::move(now);
    return true;
}

quint64 SwitchOffOutbox::hashOf(const Entry &e)
{
    // A 64-bit mix of what the file holds of the entry; the fingerprint is
    // their sum, so an entry comes and goes in constant time.
    const size_t h = qHashMulti(0x5157, e.deviceId, e.hub.serialNumber, e.hub.channelCount, e.hub.hardwareVersion,
                                e.channel, int(e.kind), e.askedAt.toMSecsSinceEpoch());
    // Unsigned arithmetic wraps, so the subtraction in erase() undoes the addition exactly, in
    // whatever order entries go. Fields the file does not hold, such as failures, are left out and
    // cause no save.
    quint64 x = quint64(h) + 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

bool SwitchOffOutbox::save(QString *error)
{
    if (m_protected)
        return false;
    Snapshot content;
    if (!contentToWrite(&content))
        return true;
    if (!Persistence::writeFile(m_path, content.bytes, error))
        return false;
    markWritten(content);
    return true;
}

SwitchOffOutbox::Entry *SwitchOffOutbox::entry(Id id)
{
    const auto it = m_entries.find(id);
    return it == m_entries.end() ? nullptr : &*it;
}

const SwitchOffOutbox::Entry *SwitchOffOutbox::entry(Id id) const
{
    const auto it = m_entries.constFind(id);
    return it == m_entries.constEnd() ? nullptr : &*it;
}

SwitchOffOutbox::Entry *SwitchOffOutbox::find(const QString &deviceId, const HubIdentity &hub, int channel,
                                              WriteKind kind)
{
    // The device key must match as well as the hub: a hub with a serial number, asked under COM3
    // and under COM5, has two entries for the same channel.
    const auto it = m_byEntry.constFind({deviceId, hub.key(), channel, kind});
    return it == m_byEntry.constEnd() ? nullptr : entry(*it);
}

const SwitchOffOutbox::Entry *SwitchOffOutbox::find(const QString &deviceId, const HubIdentity &hub, int channel,
                                                    WriteKind kind) const
{
    return const_cast<SwitchOffOutbox *>(this)->find(deviceId, hub, channel, kind);
}

QList<SwitchOffOutbox::Id> SwitchOffOutbox::askedUnder(const QString &deviceKey) const
{
    QList<Id> found;
    for (int channel = 0; channel < MaxChannels; ++channel) {
        for (WriteKind kind : {WriteKind::Power, WriteKind::DataLine})
            found += m_byDevice.values(slot(deviceKey, channel, kind));
    }
    // Ids rise with every insert, so sorted ids run from the oldest entry to the newest, across
    // channels and kinds.
    std::sort(found.begin(), found.end());
    return found;
}

QList<SwitchOffOutbox::Id> SwitchOffOutbox::askedUnder(const QString &deviceKey, int channel, WriteKind kind) const
{
    QList<Id> found = m_byDevice.values(slot(deviceKey, channel, kind));
    std::sort(found.begin(), found.end());
    return found;
}

QList<SwitchOffOutbox::Id> SwitchOffOutbox::concerning(const QString &deviceKey, const HubIdentity &hub, int channel,
                                                       WriteKind kind) const
{
    // Starts with what goes out over this key. A known hub adds its entries for the channel and
    // kind whatever key they were asked under, linked or not; an unidentified one adds only the
    // entry asked under this key and identity. The sets can overlap, hence the check in add.
    QList<Id> found = via(deviceKey, channel, kind);
    const auto add = [&found](Id id) {
        if (!found.contains(id))
            found.append(id);
    };
    if (hub.isUnknown()) {
        if (const Entry *own = find(deviceKey, hub, channel, kind))
            add(own->id);
    } else {
        for (Id id : m_byHub.values(slot(hub.key(), channel, kind)))
            add(id);
    }
    std::sort(found.begin(), found.end());
    return found;
}

SwitchOffOutbox::Entry &SwitchOffOutbox::take(const QString &deviceId, const HubIdentity &hub, int channel,
                                              WriteKind kind, const QDateTime &askedAt)
{
    if (Entry *existing = find(deviceId, hub, channel, kind)) {
        // Its outcome reads on its way again, also under the key of the link
        // it goes out on.
        if (std::exchange(existing->failuresBeforeAsk, existing->failures) != existing->failures)
            noteChanged(*existing);
        return *existing;
    }
    Entry entry;
    entry.deviceId = deviceId;
    entry.hub = hub;
    entry.channel = channel;
    entry.kind = kind;
    entry.askedAt = askedAt;
    entry.askedThisRun = true;
    const Id id = m_nextId;
    insert(std::move(entry));
    Entry &made = m_entries[id];
    noteChanged(made);
    return made;
}

void SwitchOffOutbox::insert(Entry entry)
{
    // Callers check with find() first: a second entry with the same key would take the first one's
    // place in m_byEntry. The id and hubKey must be set before the indexes are filled.
    entry.id = m_nextId++;
    entry.hubKey = entry.hub.key();
    m_byEntry.insert(keyOf(entry), entry.id);
    m_byDevice.insert(slot(entry.deviceId, entry.channel, entry.kind), entry.id);
    m_byHub.insert(slot(entry.hubKey, entry.channel, entry.kind), entry.id);
    m_sum += hashOf(entry);
    m_entries.insert(entry.id, std::move(entry));
}

void SwitchOffOutbox::erase(Id id)
{
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
        return;
    // Index keys and hash are worked out again from the entry, so its device key, hub, channel,
    // kind and askedAt must stay as inserted, and the entry itself goes last. The slot indexes
    // need the id too, since other entries may share the slot.
    m_byEntry.remove(keyOf(*it));
    m_byDevice.remove(slot(it->deviceId, it->channel, it->kind), id);
    m_byHub.remove(slot(it->hubKey, it->channel, it->kind), id);
    m_sum -= hashOf(*it);
    m_jsonBytes -= it->json.size();
    m_entries.erase(it);
}

void SwitchOffOutbox::settle(Id id, SwitchOffOutcome outcome)
{
    const Entry *e = entry(id);
    if (!e)
        return;
    // All that reads the entry comes before erase(), after which e points to nothing. The notice
    // keeps the link as it is at this moment.
    noteChanged(*e);
    m_notices.settled.append({e->deviceId, linkFor(*e), e->hubKey, e->channel, e->kind, outcome,
                              QDateTime::currentDateTime(), !e->hub.isUnknown(), e->askedThisRun});
    erase(id);
}

void SwitchOffOutbox::setLinks(const QHash<QString, QStringList> &keysByHub)
{
    // Only the hubs whose links changed change what their entries show.
    QSet<QString> changedHubs;
    for (auto it = keysByHub.cbegin(); it != keysByHub.cend(); ++it) {
        if (m_links.value(it.key()) != it.value())
            changedHubs.insert(it.key());
    }
    for (auto it = m_links.cbegin(); it != m_links.cend(); ++it) {
        if (!keysByHub.contains(it.key()))
            changedHubs.insert(it.key());
    }
    const auto noteHubs = [&] {
        for (const QString &hubKey : std::as_const(changedHubs)) {
            for (int channel = 0; channel < MaxChannels; ++channel) {
                for (WriteKind kind : {WriteKind::Power, WriteKind::DataLine}) {
                    for (Id id : m_byHub.values(slot(hubKey, channel, kind)))
                        noteChanged(*entry(id));
                }
            }
            for (const QString &key : m_links.value(hubKey))
                m_notices.changedKeys.insert(key);
        }
    };
    // The lambda reads m_links by reference, so its two calls see different maps. When a hub moves
    // from COM3 to COM5, the first notes COM3 and the second COM5; with a single call one of them
    // would go unnoticed.
    noteHubs(); // what they showed
    m_links = keysByHub;
    m_linkedHubs.clear();
    for (auto it = m_links.cbegin(); it != m_links.cend(); ++it) {
        for (const QString &key : it.value())
            m_linkedHubs.insert(key, it.key());
    }
    noteHubs(); // what they show now
}

QString SwitchOffOutbox::linkFor(const Entry &e) const
{
    return linkFor(e.deviceId, e.hubKey);
}

QString SwitchOffOutbox::linkFor(const QString &deviceKey, const QString &hubKey) const
{
    // The key the request was made under is preferred, and a sole other link stands in for it.
    // Asked under COM3, a hub now reached under COM5 alone gives COM5; under COM5 and COM6 it
    // gives an empty key, as nothing tells which to take.
    const auto keys = m_links.constFind(hubKey);
    if (keys == m_links.constEnd() || keys->isEmpty())
        return {};
    if (keys->contains(deviceKey))
        return deviceKey;
    return keys->size() == 1 ? keys->first() : QString();
}

QList<SwitchOffOutbox::Id> SwitchOffOutbox::via(const QString &deviceKey, int channel, WriteKind kind) const
{
    QList<Id> found;
    const auto hubKey = m_linkedHubs.constFind(deviceKey);
    if (hubKey == m_linkedHubs.constEnd())
        return found;
    // A hub with two links sends each entry over one of them at most, hence the filter. entry(id)
    // is not null here because insert() and erase() keep the indexes in step with m_entries.
    for (Id id : m_byHub.values(slot(*hubKey, channel, kind))) {
        if (linkFor(*entry(id)) == deviceKey)
            found.append(id);
    }
    std::sort(found.begin(), found.end());
    return found;
}

QList<SwitchOffOutbox::Id> SwitchOffOutbox::via(const QString &deviceKey) const
{
    QList<Id> found;
    for (int channel = 0; channel < MaxChannels; ++channel) {
        for (WriteKind kind : {WriteKind::Power, WriteKind::DataLine})
            found += via(deviceKey, channel, kind);
    }
    std::sort(found.begin(), found.end());
    return found;
}

SwitchOffWait SwitchOffOutbox::waitFor(const QString &deviceKey, const HubIdentity &current, int channel,
                                       WriteKind kind) const
{
    bool waiting = false;
    bool linked = false;
    const bool known = !current.isUnknown();
    const QString currentKey = known ? current.key() : QString();
    for (Id id : m_byDevice.values(slot(deviceKey, channel, kind))) {
        const Entry &e = *entry(id);
        if (known && e.hubKey != currentKey)
            continue; // another hub's, which was behind the key before
        waiting = true;
        linked = linked || !linkFor(e).isEmpty();
    }
    // Requests made under another key count too when they go out over this one. Asked under COM3
    // with the hub back on COM5 alone, both keys give Confirmation; while the hub is away, COM3
    // gives HubReturn.
    if (!linked && !via(deviceKey, channel, kind).isEmpty())
        waiting = linked = true;
    if (!waiting)
        return SwitchOffWait::None;
    return linked ? SwitchOffWait::Confirmation : SwitchOffWait::HubReturn;
}

void SwitchOffOutbox::noteChanged(const Entry &e)
{
    // An entry shows under the key it was asked under and under the link it goes out on. The link
    // is looked up now, so this has to run before the entry is erased.
    m_notices.changedKeys.insert(e.deviceId);
    const QString link = linkFor(e);
    if (!link.isEmpty())
        m_notices.changedKeys.insert(link);
}

SwitchOffOutbox::Notices SwitchOffOutbox::takeNotices()
{
    return std::exchange(m_notices, {});
}

qint64 SwitchOffOutbox::retryPauseMs(int failures)
{
    // Up to 1 failure gives the first pause, 2 give twice that and 3 four times, capped at
    // MaxRetryPauseMs. Doubling stops once the cap is reached, so a high failure count cannot
    // overflow the pause.
    qint64 pause = FirstRetryPauseMs;
    for (int i = 1; i < failures && pause < MaxRetryPauseMs; ++i)
        pause *= 2;
    return std::min(pause, MaxRetryPauseMs);
}
