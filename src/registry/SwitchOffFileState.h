#pragma once

#include "WriteKind.h"

#include <QList>
#include <QMetaType>
#include <QString>

// Whether the switch-offs kept now are still there at the next start, as the
// hub side found the outbox's file: what the run overview tells the user
// beside the device event.
struct SwitchOffFileState
{
    // A switch-off named in the file, by the key it was asked under.
    struct Named
    {
        QString deviceId;
        int channel = 0; // 0-based
        WriteKind kind = WriteKind::Power;
        bool operator==(const Named &other) const = default;
    };
    // The most of them a notice names; the rest are counted.
    static constexpr int MaxNamed = 5;

    // Unreadable at the start and moved here: what it held never goes out.
    // It holds for the whole run.
    QString setAsidePath;
    // Unreadable at the start and could not be moved: it is never
    // overwritten, so nothing asked this run is kept for the next.
    bool unreadable = false;
    // The last save failed, and the file left on disk does not hold what
    // waits now: a restart sends otherwise than asked. Until a save
    // succeeds again, or the outbox comes back to what the file holds.
    bool unwritable = false;
    QString writeError; // unwritable: why the first save that failed did
    // unwritable: the file of the last save that succeeded is still there
    // with switch-offs in it, which a restart sends. (Else a restart sends
    // nothing of what waits now.)
    bool fileKept = false;
    // fileKept: it was left as it was on purpose, for every switch-off in it
    // still waits. Else it holds some that wait no more, and could be
    // neither removed nor emptied.
    bool keptWaiting = false;
    // fileKept: the switch-offs it holds that wait no more (a later request
    // took their place, or the hub confirmed them), which a restart sends
    // all the same. Their number, and the first MaxNamed of them.
    int stale = 0;
    QList<Named> staleNamed;
    // fileKept: some switch-offs waiting now are not in it, and a restart
    // does not send them.
    bool lostToo = false;
    // keptWaiting: what a restart sends (the switch-offs in the file) and
    // what it does not (those waiting now that the file does not hold).
    // Their numbers, and the first MaxNamed of each.
    int sent = 0;
    QList<Named> sentNamed;
    int notSent = 0;
    QList<Named> notSentNamed;

    // What the user is told of each, in the language in force (the device
    // event and the overview's notice say the same).
    static QString setAsideText(const QString &path);
    static QString unreadableText();
    static QString unwritableText(const QString &error);
    // The notice of a file that could not be saved: unwritableText, or what a
    // restart sends (and does not) of a file that was kept, on purpose or for
    // it could not be cleared either.
    QString saveFailureText() const;

    bool operator==(const SwitchOffFileState &other) const = default;
};

Q_DECLARE_METATYPE(SwitchOffFileState)
