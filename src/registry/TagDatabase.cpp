#include "TagDatabase.h"

#include <QMutexLocker>
#include <QRegularExpression>

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

// Separates device and channel in the USB maps' keys; no id contains it.
constexpr QChar UsbKeySeparator(0x1F);

QString usbKey(const QString &deviceId, const QString &channelId)
{
    return deviceId + UsbKeySeparator + channelId;
}

QString switchKey(const QString &deviceId, const QString &channelId, WriteKind kind)
{
    return usbKey(deviceId, channelId) + UsbKeySeparator + QString::number(int(kind));
}

// The record of a hub's channel and kind (hubKey: HubIdentity::key()); a key
// whose hub is not known stands for it.
QString switchSlot(const QString &deviceId, const QString &hubKey, const QString &channelId, WriteKind kind)
{
    const QString owner = hubKey.isEmpty() ? QStringLiteral("key:") + deviceId : QStringLiteral("hub:") + hubKey;
    return owner + UsbKeySeparator + channelId + UsbKeySeparator + QString::number(int(kind));
}

QString hubKeyOf(const HubIdentity &hub)
{
    return hub.isUnknown() ? QString() : hub.key();
}

// How many changes of state a channel's record keeps for its older requests,
// besides those of the requests a run follows.
constexpr qsizetype MaxTurns = 64;

// Drops the elements of the list before its newest MaxTurns (one flag each
// in kept) that kept does not mark, keeping the order of the rest.
template<typename T>
void dropUnkept(QList<T> &list, const QList<bool> &kept)
{
    if (!kept.contains(true)) {
        list.remove(0, kept.size());
        return;
    }
    qsizetype to = 0;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i < kept.size() && !kept.at(i))
            continue;
        if (to != i)
            list[to] = std::move(list[i]);
        ++to;
    }
    list.remove(to, list.size() - to);
}

// A hub has one to eight channels, "CH1".."CH8".
bool isChannelIdOfAnyHub(const QString &channelId)
{
    static const QRegularExpression pattern(QStringLiteral("^CH[1-8]$"));
    return pattern.match(channelId).hasMatch();
}

// The model's lists never share their storage with a list outside: an
// implicitly shared copy handed to another thread would be detached there,
// outside the mutex, while a writer changes the same elements under it.
QList<ChannelTag> ownCopy(const QList<ChannelTag> &channels)
{
    QList<ChannelTag> copy;
    copy.reserve(channels.size());
    for (const ChannelTag &tag : channels)
        copy.append(tag);
    return copy;
}

} // namespace

// One signal to raise once the mutex is released.
struct TagDatabase::Notice
{
    enum Kind { Tag, Usb, EnergyReset, Power, DataLine, DeviceOnline, DefaultPower, DefaultData };
    Kind kind;
    QString deviceId;
    QString channelId;
    bool on = false;
};

TagDatabase::TagDatabase(QObject *parent)
    : QObject(parent)
{
}

ChannelTag *TagDatabase::findLocked(const QString &deviceId, const QString &channelId)
{
    auto device = m_channels.find(deviceId);
    if (device == m_channels.end())
        return nullptr;
    for (ChannelTag &tag : *device) {
        if (tag.id == channelId)
            return &tag;
    }
    return nullptr;
}

const ChannelTag *TagDatabase::findLocked(const QString &deviceId, const QString &channelId) const
{
    const auto device = m_channels.constFind(deviceId);
    if (device == m_channels.constEnd())
        return nullptr;
    for (const ChannelTag &tag : *device) {
        if (tag.id == channelId)
            return &tag;
    }
    return nullptr;
}

bool TagDatabase::usbChannelAcceptedLocked(const QString &deviceId, const QString &channelId) const
{
    if (m_channels.contains(deviceId))
        return findLocked(deviceId, channelId) != nullptr;
    return isChannelIdOfAnyHub(channelId);
}

void TagDatabase::announce(const Notices &notices)
{
    for (const Notice &n : notices) {
        switch (n.kind) {
        case Notice::Tag: emit tagChanged(n.deviceId, n.channelId); break;
        case Notice::Usb: emit usbChanged(n.deviceId, n.channelId); break;
        case Notice::EnergyReset: emit energyReset(n.deviceId, n.channelId); break;
        case Notice::Power: emit powerChanged(n.deviceId, n.channelId, n.on); break;
        case Notice::DataLine: emit dataLineChanged(n.deviceId, n.channelId, n.on); break;
        case Notice::DeviceOnline: emit deviceOnlineChanged(n.deviceId, n.on); break;
        case Notice::DefaultPower: emit channelDefaultPowerChanged(n.deviceId, n.channelId, n.on); break;
        case Notice::DefaultData: emit channelDefaultDataChanged(n.deviceId, n.channelId, n.on); break;
        }
    }
}

template<typename Change>
bool TagDatabase::changeChannel(const QString &deviceId, const QString &channelId, Change change)
{
    bool changed = false;
    {
        QMutexLocker lock(&m_mutex);
        ChannelTag *tag = findLocked(deviceId, channelId);
        if (!tag)
            return false;
        changed = change(*tag);
    }
    if (changed)
        emit tagChanged(deviceId, channelId);
    return true;
}

void TagDatabase::setChannels(const QString &deviceId, const QList<ChannelTag> &channels)
{
    QList<ChannelTag> copy = ownCopy(channels);
    const QMutexLocker order(&m_orderMutex);
    {
        QMutexLocker lock(&m_mutex);
        m_channels.insert(deviceId, std::move(copy));
    }
    emit channelsChanged(deviceId);
}

QList<ChannelTag> TagDatabase::channels(const QString &deviceId) const
{
    QMutexLocker lock(&m_mutex);
    return ownCopy(m_channels.value(deviceId));
}

bool TagDatabase::isPowerOn(const QString &deviceId, const QString &channelId) const
{
    QMutexLocker lock(&m_mutex);
    const ChannelTag *tag = findLocked(deviceId, channelId);
    return tag && tag->power;
}

bool TagDatabase::isOnline(const QString &deviceId, const QString &channelId) const
{
    QMutexLocker lock(&m_mutex);
    const ChannelTag *tag = findLocked(deviceId, channelId);
    return tag && tag->online;
}

double TagDatabase::value(const QString &deviceId, const QString &channelId, const QString &metric) const
{
    QMutexLocker lock(&m_mutex);
    const ChannelTag *tag = findLocked(deviceId, channelId);
    if (!tag)
        return 0.0;
    if (metric == QLatin1String("voltage"))
        return tag->voltage;
    if (metric == QLatin1String("current"))
        return tag->current;
    if (metric == QLatin1String("power"))
        return tag->powerWatts;
    if (metric == QLatin1String("energy"))
        return tag->energy;
    return 0.0;
}

void TagDatabase::setInterlock(const QString &deviceId, bool on)
{
    QMutexLocker lock(&m_mutex);
    m_interlock.insert(deviceId, on);
}

bool TagDatabase::setPower(const QString &deviceId, const QString &channelId, bool on, SwitchAsks *asked)
{
    const QMutexLocker order(&m_orderMutex);
    Notices notices;
    SwitchOffOutbox::Notices switchOffNotices;
    {
        QMutexLocker lock(&m_mutex);
        ChannelTag *tag = findLocked(deviceId, channelId);
        if (!tag)
            return false;
        tag->power = on;
        if (on && m_interlock.value(deviceId, false)) {
            // The others go first so that their hub writes are queued before
            // the one that switches this channel on. The model's lists are
            // never shared, so iterating this one leaves tag where it is.
            for (ChannelTag &other : *m_channels.find(deviceId)) {
                if (other.id == channelId || !other.power)
                    continue;
                other.power = false;
                other.dataLine = false;
                handOverLocked(deviceId, other.id, WriteKind::Power,
                               askSwitchLocked(deviceId, other.id, WriteKind::Power, false, asked), false);
                notices.append({Notice::Tag, deviceId, other.id});
                notices.append({Notice::Power, deviceId, other.id, false});
            }
        }
        if (!on)
            tag->dataLine = false;
        handOverLocked(deviceId, channelId, WriteKind::Power,
                       askSwitchLocked(deviceId, channelId, WriteKind::Power, on, asked), on);
        notices.append({Notice::Tag, deviceId, channelId});
        notices.append({Notice::Power, deviceId, channelId, on});
        switchOffNotices = m_switchOffs.takeNotices();
    }
    announce(notices);
    announceSwitchOffs(switchOffNotices);
    return true;
}

bool TagDatabase::setDataLine(const QString &deviceId, const QString &channelId, bool on, SwitchAsks *asked)
{
    const QMutexLocker order(&m_orderMutex);
    bool stored = false;
    SwitchOffOutbox::Notices switchOffNotices;
    const bool found = changeChannel(deviceId, channelId, [&](ChannelTag &tag) {
        tag.dataLine = stored = on && tag.power;
        // A data line asked on while the power is off stays off, and the hub
        // is told so; but that is no switch-off anybody asked (the power
        // switch-on of the same click may just have failed and been put
        // back): it has no outcome to follow and nothing is kept to be sent
        // again, so a write of it that fails leaves nothing behind. A
        // switch-on of the data line asked before it is replaced by it all
        // the same: the hub is told off after that one.
        quint64 generation = 0;
        if (stored == on)
            generation = askSwitchLocked(deviceId, channelId, WriteKind::DataLine, stored, asked);
        else
            tellDataLineOffLocked(deviceId, channelId);
        handOverLocked(deviceId, channelId, WriteKind::DataLine, generation, stored);
        switchOffNotices = m_switchOffs.takeNotices();
        return true;
    });
    if (found) {
        emit dataLineChanged(deviceId, channelId, stored);
        announceSwitchOffs(switchOffNotices);
    }
    return found;
}

bool TagDatabase::setDefaultPower(const QString &deviceId, const QString &channelId, bool on)
{
    const QMutexLocker order(&m_orderMutex);
    const bool found = changeChannel(deviceId, channelId, [on](ChannelTag &tag) {
        tag.defaultPower = on;
        return true;
    });
    if (found)
        emit channelDefaultPowerChanged(deviceId, channelId, on);
    return found;
}

bool TagDatabase::setDefaultData(const QString &deviceId, const QString &channelId, bool on)
{
    const QMutexLocker order(&m_orderMutex);
    const bool found = changeChannel(deviceId, channelId, [on](ChannelTag &tag) {
        tag.defaultData = on;
        return true;
    });
    if (found)
        emit channelDefaultDataChanged(deviceId, channelId, on);
    return found;
}

QHash<QString, QStringList> TagDatabase::powerOffAll(SwitchAsks *asked)
{
    const QMutexLocker order(&m_orderMutex);
    Notices notices;
    QHash<QString, QStringList> switched;
    SwitchOffOutbox::Notices switchOffNotices;
    {
        QMutexLocker lock(&m_mutex);
        for (auto device = m_channels.begin(); device != m_channels.end(); ++device) {
            for (ChannelTag &tag : *device) {
                if (!tag.power && !tag.dataLine)
                    continue;
                tag.power = false;
                tag.dataLine = false;
                handOverLocked(device.key(), tag.id, WriteKind::Power,
                               askSwitchLocked(device.key(), tag.id, WriteKind::Power, false, asked), false);
                notices.append({Notice::Tag, device.key(), tag.id});
                notices.append({Notice::Power, device.key(), tag.id, false});
                switched[device.key()].append(tag.id);
            }
        }
        switchOffNotices = m_switchOffs.takeNotices();
    }
    announce(notices);
    announceSwitchOffs(switchOffNotices);
    return switched;
}

quint64 TagDatabase::askSwitchLocked(const QString &deviceId, const QString &channelId, WriteKind kind, bool on,
                                     SwitchAsks *asked)
{
    if (!m_trackSwitchOffs)
        return 0;
    const int channel = ChannelTag::indexOf(channelId);
    const HubIdentity hub = m_hubIdentities.value(deviceId);
    const QString hubKey = hubKeyOf(hub);
    const QDateTime now = QDateTime::currentDateTime();
    SwitchRecord &record = m_switches[switchSlot(deviceId, hubKey, channelId, kind)];
    const quint64 generation = m_nextGeneration++;
    record.addTurn({generation, on, now});
    record.outcome = SwitchOutcome{generation, on, SwitchState::OnItsWay, now, {}, false};
    record.deviceId = deviceId;
    record.hub = hub;
    record.sent = false;
    const SwitchAsk ask{deviceId, channelId, kind, on, generation, hubKey};
    // The newest request of the hub's channel wins, under whichever key the
    // earlier ones were asked and whether the hub is linked or away: a
    // switch-off kept for sending again is not what the channel is to hold
    // any more, whatever becomes of this switch. A switch-off asked again
    // under the same key keeps its entry.
    const SwitchOffOutbox::Entry *own = on ? nullptr : m_switchOffs.find(deviceId, hub, channel, kind);
    for (SwitchOffOutbox::Id id : m_switchOffs.concerning(deviceId, hub, channel, kind)) {
        if (own && id == own->id)
            continue;
        const SwitchOffOutbox::Entry &e = *m_switchOffs.entry(id);
        if (!e.askedThisRun) {
            // Its followers read what becomes of it here.
            KeptEnd &end = m_keptEnds[switchKey(e.deviceId, channelId, kind)];
            end = {};
            if (on)
                end.outcome = SwitchOutcome{0, false, SwitchState::Replaced, e.askedAt, now, true};
            else
                end.follows = ask;
        }
        m_switchOffs.settle(id, SwitchOffOutcome::Superseded);
    }
    if (!on)
        m_switchOffs.take(deviceId, hub, channel, kind, now);
    m_switchOffs.noteKeyChanged(deviceId);
    if (asked)
        asked->append(ask);
    return generation;
}

void TagDatabase::SwitchRecord::addTurn(const Turn &turn)
{
    if (!turns.isEmpty() && turns.constLast().on == turn.on) {
        turns.last().lastGeneration = turn.generation;
        return;
    }
    turns.append(turn);
    turns.last().lastGeneration = turn.generation;
    trim();
}

void TagDatabase::SwitchRecord::trim()
{
    const SwitchRecord &self = *this;
    const qsizetype olderTurns = turns.size() - MaxTurns;
    if (olderTurns > 0) {
        QList<bool> kept(olderTurns, false);
        for (auto it = followed.cbegin(); it != followed.cend(); ++it) {
            const Turn *own = self.turnOf(it.key());
            if (!own)
                continue;
            // Its own turn, and the turns after it up to the one that
            // replaced it: those between were skipped, the hub never saw
            // them.
            for (qsizetype i = own - turns.constData(); i < olderTurns; ++i) {
                kept[i] = true;
                if (turns.at(i).on != own->on && !turns.at(i).skipped)
                    break;
            }
        }
        dropUnkept(turns, kept);
    }
    const qsizetype olderWrites = writes.size() - MaxTurns;
    if (olderWrites > 0) {
        QList<bool> kept(olderWrites, false);
        for (auto it = followed.cbegin(); it != followed.cend(); ++it) {
            const Write *write = self.writeOf(it.key());
            if (write && write - writes.constData() < olderWrites)
                kept[write - writes.constData()] = true;
        }
        dropUnkept(writes, kept);
    }
}

TagDatabase::SwitchRecord::Turn *TagDatabase::SwitchRecord::turnOf(quint64 request)
{
    const Turn *found = std::as_const(*this).turnOf(request);
    return found ? &turns[found - turns.constData()] : nullptr;
}

const TagDatabase::SwitchRecord::Turn *TagDatabase::SwitchRecord::turnOf(quint64 request) const
{
    const auto turn = std::find_if(turns.crbegin(), turns.crend(),
                                   [request](const Turn &t) { return t.generation <= request; });
    return turn != turns.crend() && request <= turn->lastGeneration ? &*turn : nullptr;
}

void TagDatabase::tellDataLineOffLocked(const QString &deviceId, const QString &channelId)
{
    if (!m_trackSwitchOffs)
        return;
    // The hub is told off after the switch-on: that one is no longer what
    // the channel is to hold, as after a request for off. Nothing else would
    // end it: its acknowledgement, with the write told off behind it, is
    // not the hub's last word on the channel, and the acknowledgement of
    // the write told off answers no request.
    SwitchRecord *record = currentRecordLocked(deviceId, channelId, WriteKind::DataLine);
    if (!record || !record->outcome.on)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    record->addTurn({m_nextGeneration++, false, now});
    record->outcome.state = SwitchState::Replaced;
    record->outcome.at = now;
    record->outcome.byOn = false;
    m_switchOffs.noteKeyChanged(deviceId);
    m_switchOffs.noteKeyChanged(record->deviceId);
}

TagDatabase::SwitchRecord *TagDatabase::currentRecordLocked(const QString &deviceId, const QString &channelId,
                                                           WriteKind kind)
{
    return const_cast<SwitchRecord *>(std::as_const(*this).currentRecordLocked(deviceId, channelId, kind));
}

const TagDatabase::SwitchRecord *TagDatabase::currentRecordLocked(const QString &deviceId, const QString &channelId,
                                                                 WriteKind kind) const
{
    const QString hubKey = hubKeyOf(m_hubIdentities.value(deviceId));
    const auto byHub = m_switches.constFind(switchSlot(deviceId, hubKey, channelId, kind));
    const SwitchRecord *found = byHub == m_switches.constEnd() ? nullptr : &*byHub;
    if (!hubKey.isEmpty()) {
        // Asked under the key before its hub was known: that hub's, while
        // nothing newer was asked of the hub itself.
        const auto byKey = m_switches.constFind(switchSlot(deviceId, QString(), channelId, kind));
        if (byKey != m_switches.constEnd() && (!found || byKey->outcome.generation > found->outcome.generation))
            found = &*byKey;
    }
    return found;
}

SwitchOutcome TagDatabase::newestOutcomeLocked(const SwitchRecord &record, const QString &channelId,
                                               WriteKind kind) const
{
    SwitchOutcome outcome = record.outcome;
    if (outcome.on || !outcome.pending())
        return outcome;
    // A switch-off on its way stands as the outbox holds it.
    const SwitchOffOutbox::Entry *entry =
        m_switchOffs.find(record.deviceId, record.hub, ChannelTag::indexOf(channelId), kind);
    if (!entry)
        return outcome;
    if (m_switchOffs.linkFor(*entry).isEmpty())
        outcome.state = SwitchState::AwaitingHub;
    else
        outcome.state = entry->newestAttemptMissed() ? SwitchState::NotConfirmed : SwitchState::OnItsWay;
    return outcome;
}

TagDatabase::SwitchRecord *TagDatabase::askedRecordLocked(const SwitchAsk &ask)
{
    return const_cast<SwitchRecord *>(std::as_const(*this).askedRecordLocked(ask));
}

const TagDatabase::SwitchRecord *TagDatabase::askedRecordLocked(const SwitchAsk &ask) const
{
    if (const auto slot = m_switches.constFind(switchSlot(ask.deviceId, ask.hubKey, ask.channelId, ask.kind));
        slot != m_switches.constEnd())
        return &*slot;
    if (ask.hubKey.isEmpty())
        return currentRecordLocked(ask.deviceId, ask.channelId, ask.kind); // made without its hub
    return nullptr;
}

SwitchOutcome TagDatabase::askedOutcomeLocked(const SwitchAsk &ask) const
{
    if (ask.generation == 0)
        return keptOutcomeLocked(ask.deviceId, ask.channelId, ask.kind);
    const SwitchRecord *record = askedRecordLocked(ask);
    if (!record || ask.generation > record->outcome.generation) {
        // Not a request of this model: with a hub side, nothing reads as
        // delivered that the hub never confirmed.
        return m_trackSwitchOffs ? SwitchOutcome{ask.generation, ask.on, SwitchState::Abandoned, {}, {}, false}
                                 : SwitchOutcome{};
    }
    if (ask.generation == record->outcome.generation)
        return newestOutcomeLocked(*record, ask.channelId, ask.kind);
    // An earlier request: replaced by the first later one that asked its
    // opposite (the changes kept alternate, so one asked before them all was
    // replaced at the latest by the first of them that asks its opposite);
    // with none, it ends as the newest, which asks the same.
    const auto &turns = record->turns;
    const auto turn = std::find_if(turns.cbegin(), turns.cend(), [&ask](const SwitchRecord::Turn &t) {
        return t.generation > ask.generation && t.on != ask.on && !t.skipped;
    });
    if (turn != turns.cend()) {
        SwitchOutcome replaced{ask.generation, ask.on, SwitchState::Replaced, {}, turn->at, turn->on};
        const SwitchRecord::Turn *own = record->turnOf(ask.generation);
        replaced.notSent = own && own->notSentFrom != 0 && ask.generation >= own->notSentFrom;
        if (!replaced.notSent)
            replaced.write = record->sentWriteOf(ask.generation);
        return replaced;
    }
    // None since, or none the hub saw (the changes between were taken over
    // before any of them left): it stands with the newest, which asks the
    // same, until a later change replaces them both. What became of its own
    // write may still have to be told then.
    SwitchOutcome outcome = newestOutcomeLocked(*record, ask.channelId, ask.kind);
    outcome.generation = ask.generation;
    outcome.write = record->sentWriteOf(ask.generation);
    return outcome;
}

SwitchOutcome TagDatabase::keptOutcomeLocked(const QString &deviceId, const QString &channelId, WriteKind kind) const
{
    if (!m_trackSwitchOffs)
        return {};
    // While an entry kept from the last run under the key remains, for
    // whichever hub, it waits.
    for (SwitchOffOutbox::Id id : m_switchOffs.askedUnder(deviceId, ChannelTag::indexOf(channelId), kind)) {
        const SwitchOffOutbox::Entry &e = *m_switchOffs.entry(id);
        if (e.askedThisRun)
            continue;
        SwitchState state = SwitchState::AwaitingHub;
        if (!m_switchOffs.linkFor(e).isEmpty())
            state = e.newestAttemptMissed() ? SwitchState::NotConfirmed : SwitchState::OnItsWay;
        return SwitchOutcome{0, false, state, e.askedAt, {}, false};
    }
    const auto end = m_keptEnds.constFind(switchKey(deviceId, channelId, kind));
    if (end == m_keptEnds.constEnd()) {
        // None left and none seen leave: nothing of it can still be sent.
        return SwitchOutcome{0, false, SwitchState::Abandoned, {}, {}, false};
    }
    if (end->follows) {
        SwitchOutcome outcome = askedOutcomeLocked(*end->follows);
        outcome.generation = 0;
        return outcome;
    }
    return end->outcome;
}

SwitchOutcome TagDatabase::switchOutcome(const QString &deviceId, const QString &channelId, WriteKind kind) const
{
    QMutexLocker lock(&m_mutex);
    if (!isChannelIdOfAnyHub(channelId))
        return {};
    // The channel as it is now: what was asked of another hub behind the key
    // before is not this one's (a request itself keeps its own outcome).
    if (const SwitchRecord *record = currentRecordLocked(deviceId, channelId, kind))
        return newestOutcomeLocked(*record, channelId, kind);
    // None asked this run: a switch-off kept from the last one waits.
    switch (m_switchOffs.waitFor(deviceId, m_hubIdentities.value(deviceId), ChannelTag::indexOf(channelId), kind)) {
    case SwitchOffWait::Confirmation:
        return SwitchOutcome{0, false, SwitchState::NotConfirmed, {}, {}, false};
    case SwitchOffWait::HubReturn:
        return SwitchOutcome{0, false, SwitchState::AwaitingHub, {}, {}, false};
    case SwitchOffWait::None:
        break;
    }
    return {};
}

SwitchOutcome TagDatabase::switchOutcome(const SwitchAsk &ask) const
{
    QMutexLocker lock(&m_mutex);
    if (!isChannelIdOfAnyHub(ask.channelId))
        return {};
    return askedOutcomeLocked(ask);
}

int TagDatabase::switchOffsKeptForAnotherHub(const QString &deviceId) const
{
    QMutexLocker lock(&m_mutex);
    const HubIdentity current = m_hubIdentities.value(deviceId);
    if (current.isUnknown())
        return 0;
    int count = 0;
    for (SwitchOffOutbox::Id id : m_switchOffs.askedUnder(deviceId)) {
        const SwitchOffOutbox::Entry &e = *m_switchOffs.entry(id);
        if (!e.hub.sameHub(current) && m_switchOffs.linkFor(e).isEmpty())
            ++count;
    }
    return count;
}

std::optional<bool> TagDatabase::hubState(const QString &deviceId, const QString &channelId, WriteKind kind) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_hubStates.constFind(switchKey(deviceId, channelId, kind));
    return it == m_hubStates.constEnd() ? std::nullopt : std::optional<bool>(*it);
}

void TagDatabase::noteHubState(const QString &deviceId, const QString &channelId, WriteKind kind, bool on)
{
    QMutexLocker lock(&m_mutex);
    m_hubStates.insert(switchKey(deviceId, channelId, kind), on);
}

void TagDatabase::applySettledLocked(const SwitchOffOutbox::Notices &notices)
{
    for (const SwitchOffOutbox::Settled &settled : notices.settled) {
        if (settled.outcome == SwitchOffOutcome::Superseded)
            continue; // the request that took its place is the record already
        const SwitchState state =
            settled.outcome == SwitchOffOutcome::Delivered ? SwitchState::Delivered : SwitchState::Abandoned;
        const QString channelId = ChannelTag::idOf(settled.channel);
        if (!settled.askedThisRun) {
            // Kept from the last run: its followers read it here.
            KeptEnd &end = m_keptEnds[switchKey(settled.deviceId, channelId, settled.kind)];
            end = {};
            end.outcome = SwitchOutcome{0, false, state, {}, settled.at, false};
        }
        auto record = m_switches.find(
            switchSlot(settled.deviceId, settled.hubKnown ? settled.hubKey : QString(), channelId, settled.kind));
        if (record == m_switches.end() || record->outcome.on || !record->outcome.pending()
            || record->hub.key() != settled.hubKey)
            continue;
        record->outcome.state = state;
        record->outcome.at = settled.at;
    }
}

bool TagDatabase::settleSwitchLocked(const QString &deviceId, const QString &channelId, WriteKind kind, bool on,
                                     SettledBy by, bool laterQueued, bool *runEdit)
{
    *runEdit = false;
    if (laterQueued || inHandOverLocked(deviceId, channelId, kind))
        return false;
    // The newest request of the hub behind the key, under whichever key it
    // was asked; what was asked of another hub behind the key before says
    // nothing of this one's.
    SwitchRecord *record = currentRecordLocked(deviceId, channelId, kind);
    if (record && record->outcome.generation != 0 && record->outcome.on != on)
        return false; // the hub answers for an earlier request
    if (!on) {
        *runEdit = true; // the outbox's entries end the switch-off's outcome
        return false;
    }
    if (!record)
        return false;
    SwitchOutcome &outcome = record->outcome;
    const bool settles = by == SettledBy::Acknowledgement
                             ? outcome.pending() || outcome.state == SwitchState::NotCarriedOut
                             : outcome.state == SwitchState::NotCarriedOut && record->sent;
    if (!settles)
        return false;
    outcome.state = SwitchState::Delivered;
    outcome.at = QDateTime::currentDateTime();
    return true;
}

void TagDatabase::noteSwitchNotCarriedOut(const QString &deviceId, const QString &channelId, WriteKind kind,
                                          SwitchState state, bool sent, bool laterQueued)
{
    const QMutexLocker order(&m_orderMutex);
    QString askedUnder;
    {
        QMutexLocker lock(&m_mutex);
        if (laterQueued || inHandOverLocked(deviceId, channelId, kind))
            return;
        SwitchRecord *record = currentRecordLocked(deviceId, channelId, kind);
        if (!record || !record->outcome.on || !record->outcome.pending())
            return;
        record->outcome.state = state;
        record->outcome.at = QDateTime::currentDateTime();
        record->sent = sent;
        askedUnder = record->deviceId;
    }
    emit switchOutcomesChanged(deviceId);
    if (askedUnder != deviceId)
        emit switchOutcomesChanged(askedUnder);
}

void TagDatabase::handOverLocked(const QString &deviceId, const QString &channelId, WriteKind kind,
                                 quint64 generation, bool on)
{
    if (m_trackSwitchOffs)
        m_switchesInHandOver[switchKey(deviceId, channelId, kind)].append({{generation, on}, m_nextGeneration - 1});
}

bool TagDatabase::inHandOverLocked(const QString &deviceId, const QString &channelId, WriteKind kind) const
{
    return m_switchesInHandOver.contains(switchKey(deviceId, channelId, kind));
}

std::optional<TagDatabase::SwitchHandOver> TagDatabase::takeSwitchRequest(const QString &deviceId,
                                                                         const QString &channelId, WriteKind kind,
                                                                         bool on)
{
    const QMutexLocker order(&m_orderMutex);
    SwitchHandOver taken;
    QSet<QString> askedUnder;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_trackSwitchOffs)
            return SwitchHandOver{0, on};
        const QString key = switchKey(deviceId, channelId, kind);
        const auto it = m_switchesInHandOver.find(key);
        if (it == m_switchesInHandOver.end())
            return std::nullopt; // a signal of a later request took this one already
        // The newest request wins, in the order the model took the requests,
        // not in the order their signals arrive: a switch asked on the GUI
        // thread reaches the hub side at once, one asked on a worker's
        // thread later. The older ones still waiting here are never written;
        // taken after the newest, they would undo it on the hub.
        const QList<HandOver> waiting = std::move(*it);
        m_switchesInHandOver.erase(it);
        const HandOver &newest = waiting.constLast();
        taken = newest.request;
        for (qsizetype i = 0; i + 1 < waiting.size(); ++i) {
            const SwitchHandOver &older = waiting.at(i).request;
            if (older.generation == 0 || older.on == taken.on)
                continue; // one that asked the same ends as the one taken ends
            const QString under = markNotSentLocked(deviceId, channelId, kind, older.generation, true);
            if (!under.isEmpty())
                askedUnder.insert(under);
        }
        m_switchesBeingQueued[key].append(newest.asOf);
    }
    if (!askedUnder.isEmpty()) {
        emit switchOutcomesChanged(deviceId);
        askedUnder.remove(deviceId);
        for (const QString &key : std::as_const(askedUnder))
            emit switchOutcomesChanged(key);
    }
    return taken;
}

void TagDatabase::switchRequestQueued(const QString &deviceId, const QString &channelId, WriteKind kind)
{
    QMutexLocker lock(&m_mutex);
    const QString key = switchKey(deviceId, channelId, kind);
    const auto it = m_switchesBeingQueued.find(key);
    if (it == m_switchesBeingQueued.end())
        return;
    // The innermost take ends first (a write queued from a listener of
    // another one's write).
    quint64 &through = m_switchesQueuedThrough[key];
    through = std::max(through, it->takeLast());
    if (it->isEmpty())
        m_switchesBeingQueued.erase(it);
}

quint64 TagDatabase::switchQueuedThrough(const QString &deviceId, const QString &channelId, WriteKind kind) const
{
    QMutexLocker lock(&m_mutex);
    return m_switchesQueuedThrough.value(switchKey(deviceId, channelId, kind), 0);
}

void TagDatabase::followSwitch(const SwitchAsk &ask)
{
    if (ask.generation == 0)
        return;
    QMutexLocker lock(&m_mutex);
    if (SwitchRecord *record = askedRecordLocked(ask))
        ++record->followed[ask.generation];
}

void TagDatabase::letSwitchGo(const SwitchAsk &ask)
{
    if (ask.generation == 0)
        return;
    QMutexLocker lock(&m_mutex);
    SwitchRecord *record = askedRecordLocked(ask);
    if (!record)
        return;
    const auto followers = record->followed.find(ask.generation);
    if (followers == record->followed.end() || --*followers > 0)
        return;
    record->followed.erase(followers);
    // What it kept beyond the newest goes as it would have gone.
    record->trim();
}

qsizetype TagDatabase::switchesFollowed() const
{
    QMutexLocker lock(&m_mutex);
    qsizetype count = 0;
    for (const SwitchRecord &record : m_switches) {
        for (const int followers : record.followed)
            count += followers;
    }
    return count;
}

TagDatabase::SwitchRecord *TagDatabase::recordOfLocked(const QString &deviceId, const QString &channelId,
                                                       WriteKind kind, quint64 generation, SwitchRecord::Turn **turn)
{
    SwitchRecord *record = currentRecordLocked(deviceId, channelId, kind);
    *turn = record ? record->turnOf(generation) : nullptr;
    if (!*turn) {
        const auto byKey = m_switches.find(switchSlot(deviceId, QString(), channelId, kind));
        record = byKey == m_switches.end() ? nullptr : &*byKey;
        *turn = record ? record->turnOf(generation) : nullptr;
    }
    return *turn ? record : nullptr;
}

QString TagDatabase::markNotSentLocked(const QString &deviceId, const QString &channelId, WriteKind kind,
                                       quint64 generation, bool wholeTurn)
{
    SwitchRecord::Turn *turn = nullptr;
    SwitchRecord *record = recordOfLocked(deviceId, channelId, kind, generation, &turn);
    // Only a later turn takes a request's place: the newest turn is still
    // to be sent. The hub side holds one write of a turn unsent at a time,
    // the first asked after the last that left; those asked after it for
    // the same state went with it.
    if (!turn || turn == &record->turns.constLast())
        return {};
    bool changed = false;
    if (turn->notSentFrom == 0 || generation < turn->notSentFrom) {
        turn->notSentFrom = generation;
        changed = true;
    }
    if (wholeTurn && generation == turn->generation && !turn->skipped) {
        turn->skipped = true;
        changed = true;
    }
    return changed ? record->deviceId : QString();
}

void TagDatabase::noteSwitchWrite(const QString &deviceId, const QString &channelId, WriteKind kind,
                                  quint64 generation, SwitchWriteFate fate)
{
    if (generation == 0)
        return;
    const QMutexLocker order(&m_orderMutex);
    QString askedUnder;
    {
        QMutexLocker lock(&m_mutex);
        SwitchRecord::Turn *turn = nullptr;
        SwitchRecord *record = recordOfLocked(deviceId, channelId, kind, generation, &turn);
        if (!record)
            return;
        auto &writes = record->writes;
        const auto own = std::find_if(writes.begin(), writes.end(), [generation](const SwitchRecord::Write &w) {
            return w.generation == generation;
        });
        switch (fate) {
        case SwitchWriteFate::Left:
            if (own != writes.end())
                return;
            // No read of the hub from now on tells of the writes before it.
            for (SwitchRecord::Write &w : writes)
                w.overtaken = true;
            writes.append({generation, SentWrite::Awaited, false});
            record->trim();
            break;
        case SwitchWriteFate::Confirmed:
            if (own == writes.end() || own->state == SentWrite::Confirmed)
                return;
            own->state = SentWrite::Confirmed;
            break;
        case SwitchWriteFate::Unconfirmed:
            if (own == writes.end() || own->state != SentWrite::Awaited)
                return;
            own->state = SentWrite::Unanswered;
            break;
        }
        askedUnder = record->deviceId;
    }
    emit switchOutcomesChanged(deviceId);
    if (askedUnder != deviceId)
        emit switchOutcomesChanged(askedUnder);
}

const TagDatabase::SwitchRecord::Write *TagDatabase::SwitchRecord::writeOf(quint64 request) const
{
    const Turn *turn = turnOf(request);
    if (!turn)
        return nullptr;
    const auto write = std::find_if(writes.crbegin(), writes.crend(), [&](const Write &w) {
        return w.generation <= request && w.generation >= turn->generation;
    });
    return write != writes.crend() ? &*write : nullptr;
}

SentWrite TagDatabase::SwitchRecord::sentWriteOf(quint64 request) const
{
    const Write *write = writeOf(request);
    if (!write)
        return SentWrite::None;
    return write->state == SentWrite::Unanswered && write->overtaken ? SentWrite::Unconfirmed : write->state;
}

void TagDatabase::noteSwitchNotSent(const QString &deviceId, const QString &channelId, WriteKind kind,
                                    quint64 generation)
{
    if (generation == 0)
        return;
    const QMutexLocker order(&m_orderMutex);
    QString askedUnder;
    {
        QMutexLocker lock(&m_mutex);
        askedUnder = markNotSentLocked(deviceId, channelId, kind, generation, false);
        if (askedUnder.isEmpty())
            return;
    }
    emit switchOutcomesChanged(deviceId);
    if (askedUnder != deviceId)
        emit switchOutcomesChanged(askedUnder);
}

void TagDatabase::setSwitchOffTracking(bool on)
{
    QMutexLocker lock(&m_mutex);
    m_trackSwitchOffs = on;
}

SwitchOffWait TagDatabase::switchOffWait(const QString &deviceId, const QString &channelId, WriteKind kind) const
{
    QMutexLocker lock(&m_mutex);
    // Also for a hub not registered this run: its switch-offs may be kept
    // from the last one.
    if (!isChannelIdOfAnyHub(channelId))
        return SwitchOffWait::None;
    return m_switchOffs.waitFor(deviceId, m_hubIdentities.value(deviceId), ChannelTag::indexOf(channelId), kind);
}

void TagDatabase::setHubIdentity(const QString &deviceId, const HubIdentity &hub)
{
    const QMutexLocker order(&m_orderMutex);
    {
        QMutexLocker lock(&m_mutex);
        const auto known = m_hubIdentities.constFind(deviceId);
        if (known != m_hubIdentities.constEnd() && known->sameHub(hub) && known->channelCount == hub.channelCount)
            return;
        if (known == m_hubIdentities.constEnd() || !known->sameHub(hub)) {
            // What the hub behind the key reported before is another hub's.
            for (int channel = 0; channel < 8; ++channel) {
                for (WriteKind kind : {WriteKind::Power, WriteKind::DataLine})
                    m_hubStates.remove(switchKey(deviceId, ChannelTag::idOf(channel), kind));
            }
        }
        m_hubIdentities.insert(deviceId, hub);
    }
    emit switchOutcomesChanged(deviceId);
}

HubIdentity TagDatabase::hubIdentity(const QString &deviceId) const
{
    QMutexLocker lock(&m_mutex);
    return m_hubIdentities.value(deviceId);
}

QString TagDatabase::switchLinkFor(const QString &deviceId) const
{
    QMutexLocker lock(&m_mutex);
    return switchLinkLocked(deviceId);
}

QString TagDatabase::switchLinkLocked(const QString &deviceId) const
{
    return m_switchOffs.linkFor(deviceId, m_hubIdentities.value(deviceId).key());
}

void TagDatabase::setHubAnswering(const QString &deviceId, bool answering)
{
    const QMutexLocker order(&m_orderMutex);
    if (markKey(m_keysNotAnswering, deviceId, !answering))
        emit switchOutcomesChanged(deviceId);
}

bool TagDatabase::hubAnswering(const QString &deviceId) const
{
    QMutexLocker lock(&m_mutex);
    return !m_keysNotAnswering.contains(deviceId);
}

bool TagDatabase::switchLinkAnswering(const QString &deviceId) const
{
    QMutexLocker lock(&m_mutex);
    const QString link = switchLinkLocked(deviceId);
    return !link.isEmpty() && !m_keysNotAnswering.contains(link);
}

void TagDatabase::setSwitchLinks(const QHash<QString, QStringList> &keysByHub)
{
    editSwitchOffs([&](SwitchOffOutbox &outbox) { outbox.setLinks(keysByHub); });
}

bool TagDatabase::switchRequestPending(const QString &deviceId, const QString &channelId, WriteKind kind) const
{
    QMutexLocker lock(&m_mutex);
    return inHandOverLocked(deviceId, channelId, kind)
           || m_switchesBeingQueued.contains(switchKey(deviceId, channelId, kind));
}

void TagDatabase::announceSwitchOffs(const SwitchOffOutbox::Notices &notices)
{
    for (const QString &deviceId : notices.changedKeys)
        emit switchOutcomesChanged(deviceId);
    for (const SwitchOffOutbox::Settled &settled : notices.settled) {
        const QString channelId = ChannelTag::idOf(settled.channel);
        emit switchOffSettled(settled.deviceId, channelId, settled.kind, settled.outcome, settled.at);
        if (!settled.link.isEmpty() && settled.link != settled.deviceId)
            emit switchOffSettled(settled.link, channelId, settled.kind, settled.outcome, settled.at);
    }
}

bool TagDatabase::applyPowerState(const QString &deviceId, const QString &channelId, bool on)
{
    const QMutexLocker order(&m_orderMutex);
    return changeChannel(deviceId, channelId, [&](ChannelTag &tag) {
        if (inHandOverLocked(deviceId, channelId, WriteKind::Power))
            return false;
        const bool changed = tag.power != on || (!on && tag.dataLine);
        tag.power = on;
        if (!on)
            tag.dataLine = false;
        return changed;
    });
}

bool TagDatabase::applyDataLineState(const QString &deviceId, const QString &channelId, bool on)
{
    const QMutexLocker order(&m_orderMutex);
    return changeChannel(deviceId, channelId, [&](ChannelTag &tag) {
        if (inHandOverLocked(deviceId, channelId, WriteKind::DataLine))
            return false;
        const bool stored = on && tag.power;
        return std::exchange(tag.dataLine, stored) != stored;
    });
}

bool TagDatabase::applyDefaultPower(const QString &deviceId, const QString &channelId, bool on)
{
    const QMutexLocker order(&m_orderMutex);
    return changeChannel(deviceId, channelId, [on](ChannelTag &tag) {
        return std::exchange(tag.defaultPower, on) != on;
    });
}

bool TagDatabase::applyDefaultData(const QString &deviceId, const QString &channelId, bool on)
{
    const QMutexLocker order(&m_orderMutex);
    return changeChannel(deviceId, channelId, [on](ChannelTag &tag) {
        return std::exchange(tag.defaultData, on) != on;
    });
}

bool TagDatabase::applyDefaults(const QString &deviceId, const QString &channelId, bool defaultPower,
                                bool defaultData)
{
    const QMutexLocker order(&m_orderMutex);
    return changeChannel(deviceId, channelId, [=](ChannelTag &tag) {
        tag.defaultPower = defaultPower;
        tag.defaultData = defaultData;
        return true;
    });
}

bool TagDatabase::setMeasurement(const QString &deviceId, const QString &channelId, double voltage,
                                 double current, double powerWatts, double energy)
{
    const QMutexLocker order(&m_orderMutex);
    return changeChannel(deviceId, channelId, [=](ChannelTag &tag) {
        tag.voltage = voltage;
        tag.current = current;
        tag.powerWatts = powerWatts;
        tag.energy = energy;
        return true;
    });
}

bool TagDatabase::addMeasurement(const QString &deviceId, const QString &channelId, double voltage,
                                 double current, double powerWatts, double addedEnergy)
{
    const QMutexLocker order(&m_orderMutex);
    return changeChannel(deviceId, channelId, [=](ChannelTag &tag) {
        tag.voltage = voltage;
        tag.current = current;
        tag.powerWatts = powerWatts;
        tag.energy += addedEnergy;
        return true;
    });
}

bool TagDatabase::resetEnergy(const QString &deviceId, const QString &channelId)
{
    const QMutexLocker order(&m_orderMutex);
    const bool found = changeChannel(deviceId, channelId, [](ChannelTag &tag) {
        tag.energy = 0.0;
        return true;
    });
    if (found)
        emit energyReset(deviceId, channelId);
    return found;
}

void TagDatabase::setDeviceOnline(const QString &deviceId, bool online)
{
    const QMutexLocker order(&m_orderMutex);
    Notices notices;
    {
        QMutexLocker lock(&m_mutex);
        auto device = m_channels.find(deviceId);
        if (device == m_channels.end())
            return;
        for (ChannelTag &tag : *device) {
            if (tag.online == online)
                continue;
            tag.online = online;
            notices.append({Notice::Tag, deviceId, tag.id});
        }
        if (!notices.isEmpty())
            notices.append({Notice::DeviceOnline, deviceId, QString(), online});
    }
    announce(notices);
}

bool TagDatabase::markKey(QSet<QString> &keys, const QString &deviceId, bool in)
{
    QMutexLocker lock(&m_mutex);
    if (keys.contains(deviceId) == in)
        return false;
    if (in)
        keys.insert(deviceId);
    else
        keys.remove(deviceId);
    return true;
}

void TagDatabase::setMeasurementsStale(const QString &deviceId, bool stale)
{
    const QMutexLocker order(&m_orderMutex);
    if (markKey(m_staleMeasurements, deviceId, stale))
        emit measurementsStaleChanged(deviceId, stale);
}

bool TagDatabase::measurementsStale(const QString &deviceId) const
{
    QMutexLocker lock(&m_mutex);
    return m_staleMeasurements.contains(deviceId);
}

void TagDatabase::setMeasurementsNotRefreshed(const QString &deviceId, bool notRefreshed)
{
    const QMutexLocker order(&m_orderMutex);
    if (markKey(m_unrefreshedMeasurements, deviceId, notRefreshed))
        emit measurementsNotRefreshedChanged(deviceId, notRefreshed);
}

bool TagDatabase::measurementsNotRefreshed(const QString &deviceId) const
{
    QMutexLocker lock(&m_mutex);
    return m_unrefreshedMeasurements.contains(deviceId);
}

bool TagDatabase::setUsbInfo(const QString &deviceId, const QString &channelId, const UsbChannelInfo &info)
{
    const QMutexLocker order(&m_orderMutex);
    {
        QMutexLocker lock(&m_mutex);
        if (!usbChannelAcceptedLocked(deviceId, channelId))
            return false;
        const QString key = usbKey(deviceId, channelId);
        UsbChannelInfo stored = info;
        stored.present = true;
        m_usbInfo.insert(key, stored);
        ++m_usbChangeCounts[key];
    }
    emit usbChanged(deviceId, channelId);
    return true;
}

bool TagDatabase::clearUsbInfo(const QString &deviceId, const QString &channelId)
{
    const QMutexLocker order(&m_orderMutex);
    {
        QMutexLocker lock(&m_mutex);
        if (!usbChannelAcceptedLocked(deviceId, channelId))
            return false;
        const QString key = usbKey(deviceId, channelId);
        m_usbInfo.remove(key);
        ++m_usbChangeCounts[key];
    }
    emit usbChanged(deviceId, channelId);
    return true;
}

UsbChannelInfo TagDatabase::usbInfo(const QString &deviceId, const QString &channelId) const
{
    QMutexLocker lock(&m_mutex);
    return m_usbInfo.value(usbKey(deviceId, channelId));
}

qint64 TagDatabase::usbChangeCount(const QString &deviceId, const QString &channelId) const
{
    QMutexLocker lock(&m_mutex);
    return m_usbChangeCounts.value(usbKey(deviceId, channelId), 0);
}
