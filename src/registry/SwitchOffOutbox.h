#pragma once

#include "HubIdentity.h"
#include "SwitchOffWait.h"
#include "WriteKind.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMultiHash>
#include <QSet>
#include <QString>
#include <QStringList>

// The switch-offs (power or data line) that no hub has confirmed yet: the one
// record of whether a switch-off has reached its hub. An entry is made when
// the switch-off is asked and leaves only once the hub has confirmed it, or
// reported the channel off after it was sent, or a later switch of the hub's
// channel and kind is asked, under whichever key (a switch-on, or a switch-off
// that takes its place). The entries are kept in a file, so that a
// switch-off asked before the program ended still goes out when its hub is
// next seen.
//
// It also holds the one rule of which hub an entry belongs to and over which
// link it goes (linkFor): the hub it was asked of (HubIdentity), on the key
// it was asked under while that hub is linked there, else on the one other
// key where that hub is linked.
//
// No lock of its own, no timers and no hub traffic: the channel model
// (TagDatabase) owns it and guards it with its mutex, the hub core drives it.
class SwitchOffOutbox
{
public:
    // The pauses between attempts at a hub that answers its polls but not
    // the switch-off: 1 s after the first failure, doubled after each one,
    // at most 30 s.
    static constexpr qint64 FirstRetryPauseMs = 1000;
    static constexpr qint64 MaxRetryPauseMs = 30000;

    using Id = quint64;

    struct Entry
    {
        Id id = 0;
        QString deviceId;  // the key it was asked under
        HubIdentity hub;   // the hub it was asked of
        int channel = 0;   // 0-based
        WriteKind kind = WriteKind::Power; // Power or DataLine
        QDateTime askedAt; // when it was first asked

        // Not kept in the file.
        QString hubKey;            // hub.key()
        int failures = 0;          // attempts the hub did not confirm
        // Of them, those that do not count against the newest request of
        // it: made before it was asked (take), or given up while a later
        // switch of the channel waited behind them to go out in their place.
        int failuresBeforeAsk = 0;
        qint64 nextAttemptMs = 0;  // monotonic; it may go out again from then on
        bool failureTold = false;  // the user has been told it was not confirmed
        // It missed an attempt, or waited for its hub (asked while its key
        // had no link to take it, or kept from the last run): its delivery
        // is news.
        bool kept = false;
        bool awayLogged = false;   // its wait for the hub's return has been logged
        bool transmitted = false;  // an attempt went out on the hub's present link
        bool askedThisRun = false; // made by take(); else read from the file
        mutable QByteArray json;   // its text in the file, made once

        // An attempt of the newest request was not confirmed: it is kept and
        // sent again. Until then that request is on its way, however many
        // attempts before it failed.
        bool newestAttemptMissed() const { return failures > failuresBeforeAsk; }
    };

    // An entry that left, for the channel model to announce.
    struct Settled
    {
        QString deviceId; // the key it was asked under
        QString link;     // the key it went out on; empty when it never had one
        QString hubKey;   // the hub it was asked of
        int channel = 0;
        WriteKind kind = WriteKind::Power;
        SwitchOffOutcome outcome = SwitchOffOutcome::Delivered;
        QDateTime at;
        bool hubKnown = false;     // the hub it was asked of had been identified
        bool askedThisRun = false; // else kept from the last run
    };

    // What changed since the last takeNotices(): the keys whose switch-off
    // waits may read otherwise now, and the entries that left.
    struct Notices
    {
        QSet<QString> changedKeys;
        QList<Settled> settled;
        bool isEmpty() const { return changedKeys.isEmpty() && settled.isEmpty(); }
    };

    enum class LoadResult {
        NoFile,    // nothing kept
        Loaded,
        SetAside,  // unreadable: moved to *asidePath, the outbox starts empty
        Protected, // unreadable and could not be moved: never overwritten this run
    };

    // path: the file the entries are kept in; empty keeps them in memory only.
    explicit SwitchOffOutbox(QString path = QString());

    QString path() const { return m_path; }
    void setPath(const QString &path) { m_path = path; }
    // Replaces the entries with the file's, in time linear in their number
    // however they are spread over keys and hubs. Entries that no hub can
    // have (no key, no channel CH1..CH8 of its hub, an unknown kind) or with
    // a field of the wrong type (a hardware version that is no text, a time
    // asked that is neither empty nor a date and time) are left out and
    // counted in *dropped; an entry that repeats another is one entry.
    LoadResult load(QString *asidePath = nullptr, int *dropped = nullptr);
    // What the file holds, or is to hold: its bytes, and a fingerprint of
    // the entries they name.
    struct Snapshot
    {
        QByteArray bytes;
        quint64 sum = 0;     // of the entries' hashes, kept as entries come and go
        qsizetype count = 0;
        bool operator==(const Snapshot &other) const { return sum == other.sum && count == other.count; }
    };
    // What the file should hold now; false when it holds that already (told
    // at once by the fingerprint) or must not be written. Making the bytes
    // takes time linear in the number of entries, but each entry's text is
    // made once and the whole is put together in one buffer.
    bool contentToWrite(Snapshot *content) const;
    // The file holds content now.
    void markWritten(const Snapshot &content)
    {
        m_written = content;
        m_written.bytes.clear();
    }
    // The bytes of a file that keeps no switch-off.
    static QByteArray emptyFileBytes();
    // The entries a load of the file would take, read without touching it:
    // none when there is no file or it cannot be read (a load sets such a
    // file aside, and nothing of it goes out).
    static QList<Entry> entriesIn(const QString &path);
    // The file can be written (it has a path and is not protected).
    bool isWritable() const { return !m_protected && !m_path.isEmpty(); }
    // contentToWrite, the write and markWritten in one step. False (with the
    // message) when the file could not be written, and always when it is
    // protected.
    bool save(QString *error = nullptr);

    bool isEmpty() const { return m_entries.isEmpty(); }
    qsizetype size() const { return m_entries.size(); }
    Entry *entry(Id id);
    const Entry *entry(Id id) const;
    const QMap<Id, Entry> &entries() const { return m_entries; }

    // The entry of that switch-off, in constant time.
    Entry *find(const QString &deviceId, const HubIdentity &hub, int channel, WriteKind kind);
    const Entry *find(const QString &deviceId, const HubIdentity &hub, int channel, WriteKind kind) const;
    // Every entry asked under the key, of whichever hub: all, or of the
    // channel and kind.
    QList<Id> askedUnder(const QString &deviceKey) const;
    QList<Id> askedUnder(const QString &deviceKey, int channel, WriteKind kind) const;
    // The entries a switch of the channel and kind under the key concerns:
    // every entry of the hub behind it (under whichever key it was asked;
    // while the hub is not known, the key's own), and those that go out on
    // the key's link now. The one rule of which switch-offs a later request
    // takes the place of, and which an answer on the key's link settles.
    QList<Id> concerning(const QString &deviceKey, const HubIdentity &hub, int channel, WriteKind kind) const;
    // A request asks for that switch-off: its entry, made now when there is
    // none. One there already keeps when it was first asked and its count
    // of attempts; the new request's own attempt has not failed yet.
    Entry &take(const QString &deviceId, const HubIdentity &hub, int channel, WriteKind kind,
                const QDateTime &askedAt);
    // The entry leaves; the channel model announces how.
    void settle(Id id, SwitchOffOutcome outcome);

    // The keys whose links take switches now, by hub (HubIdentity::key()).
    void setLinks(const QHash<QString, QStringList> &keysByHub);
    // The key whose link the entry goes out on now; empty while its hub has
    // none, or while two keys lead to hubs that cannot be told apart and
    // neither is the one it was asked under.
    QString linkFor(const Entry &e) const;
    // The same for a switch asked now under the key of the hub (hubKey:
    // HubIdentity::key()).
    QString linkFor(const QString &deviceKey, const QString &hubKey) const;
    // The keys whose links take switches now.
    QStringList linkedKeys() const { return m_linkedHubs.keys(); }
    // The entries that go out on the key's link now: of the channel and
    // kind, or all of them.
    QList<Id> via(const QString &deviceKey, int channel, WriteKind kind) const;
    QList<Id> via(const QString &deviceKey) const;
    // What the model says of the key's channel: its hub's entries shown
    // under it (asked under it of the hub behind it now, or on their way
    // over its link). current: the hub behind the key; an unknown one shows
    // every entry asked under the key.
    SwitchOffWait waitFor(const QString &deviceKey, const HubIdentity &current, int channel, WriteKind kind) const;

    Notices takeNotices();
    // The key's switch outcomes read otherwise now (a switch of it was asked).
    void noteKeyChanged(const QString &key) { m_notices.changedKeys.insert(key); }

    static qint64 retryPauseMs(int failures);

    // What tells one entry from another: the key it was asked under, its
    // hub, channel and kind.
    struct EntryKey
    {
        QString deviceId;
        QString hubKey;
        int channel = 0;
        WriteKind kind = WriteKind::Power;
        bool operator==(const EntryKey &other) const = default;
        friend size_t qHash(const EntryKey &key, size_t seed = 0)
        {
            return qHashMulti(seed, key.deviceId, key.hubKey, key.channel, int(key.kind));
        }
    };
    static EntryKey keyOf(const Entry &e) { return {e.deviceId, e.hubKey, e.channel, e.kind}; }

private:
    static QString slot(const QString &key, int channel, WriteKind kind);
    void insert(Entry entry);
    void erase(Id id);
    void noteChanged(const Entry &e);
    QByteArray fileBytes() const;
    static quint64 hashOf(const Entry &e);

    QString m_path;
    Id m_nextId = 1;
    QMap<Id, Entry> m_entries;              // ids grow in the order asked
    QHash<EntryKey, Id> m_byEntry;          // one entry each
    QMultiHash<QString, Id> m_byDevice;     // slot(deviceId, channel, kind)
    QMultiHash<QString, Id> m_byHub;        // slot(hubKey, channel, kind)
    QHash<QString, QStringList> m_links;    // hub key -> keys whose links take switches
    QHash<QString, QString> m_linkedHubs;   // key -> hub key, for the keys in m_links
    Snapshot m_written;                     // what the file holds, as far as this run knows (no bytes)
    quint64 m_sum = 0;                      // of hashOf() of every entry
    mutable qsizetype m_jsonBytes = 0;      // of the entries' texts made so far
    bool m_protected = false;               // an unreadable file that could not be moved
    Notices m_notices;
};
