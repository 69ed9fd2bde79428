#pragma once

#include "WriteKind.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

// What tells one hub from another behind the same device key.
struct HubIdentity
{
    QString serialNumber;
    int channelCount = 0;
    QString hardwareVersion;

    // The same hub: the same serial number. A hub that reports none can only
    // be told by what it does report: it is taken for the same hub when it
    // comes back without one too, with as many channels and the same
    // hardware version.
    bool sameHub(const HubIdentity &other) const;
};

// The switch-offs (power or data line) that no hub has confirmed yet: the one
// record of whether a switch-off has reached its hub. An entry is made when
// the switch-off is asked and removed only once the hub has confirmed it, or
// a later switch of the channel has reached the hub. The entries are kept in
// a file, so that a switch-off asked before the program ended still goes out
// when its hub is next seen. No timers and no hub traffic: the hub core
// drives it.
class SwitchOffOutbox
{
public:
    // The pauses between attempts at a hub that answers its polls but not
    // the switch-off: 1 s after the first failure, doubled after each one,
    // at most 30 s.
    static constexpr qint64 FirstRetryPauseMs = 1000;
    static constexpr qint64 MaxRetryPauseMs = 30000;

    struct Entry
    {
        QString deviceId;
        HubIdentity hub;   // the hub it was asked of
        int channel = 0;   // 0-based
        WriteKind kind = WriteKind::Power; // Power or DataLine
        QDateTime askedAt; // when it was first asked

        // Not kept in the file.
        int failures = 0;          // attempts the hub did not confirm
        qint64 nextAttemptMs = 0;  // monotonic; it may go out again from then on
        bool failureTold = false;  // the user has been told it was not confirmed
        bool awayLogged = false;   // its wait for the hub's return has been logged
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
    LoadResult load(QString *asidePath = nullptr);
    // Writes the entries when they differ from what was last written. False
    // (with the message) when the file could not be written, and always
    // after a load that left the file Protected.
    bool save(QString *error = nullptr);

    const QList<Entry> &entries() const { return m_entries; }
    // For the fields not kept in the file; entries are added and removed
    // through take() and remove().
    QList<Entry> &entries() { return m_entries; }
    bool isEmpty() const { return m_entries.isEmpty(); }
    bool hasEntriesFor(const QString &deviceId) const;

    Entry *find(const QString &deviceId, const HubIdentity &hub, int channel, WriteKind kind);
    const Entry *find(const QString &deviceId, const HubIdentity &hub, int channel, WriteKind kind) const;
    // The entry for that switch-off, made now when there is none.
    Entry &take(const QString &deviceId, const HubIdentity &hub, int channel, WriteKind kind,
                const QDateTime &askedAt);
    bool remove(const QString &deviceId, const HubIdentity &hub, int channel, WriteKind kind);

    static qint64 retryPauseMs(int failures);

private:
    QJsonObject toJson() const;

    QString m_path;
    QList<Entry> m_entries; // in the order asked
    QJsonObject m_written;  // what the file holds, as far as this run knows
    bool m_protected = false; // an unreadable file that could not be moved away
};
