#pragma once

#include <QMetaType>
#include <QString>

// Whether the switch-offs kept now are still there at the next start, as the
// hub side found the outbox's file: what the run overview tells the user
// beside the device event.
struct SwitchOffFileState
{
    // Unreadable at the start and moved here: what it held never goes out.
    // It holds for the whole run.
    QString setAsidePath;
    // Unreadable at the start and could not be moved: it is never
    // overwritten, so nothing asked this run is kept for the next.
    bool unreadable = false;
    // The last save failed: what waits now is lost at a restart. Until a
    // save succeeds again.
    bool unwritable = false;
    QString writeError; // unwritable: why the first save that failed did

    // What the user is told of each, in the language in force (the device
    // event and the overview's notice say the same).
    static QString setAsideText(const QString &path);
    static QString unreadableText();
    static QString unwritableText(const QString &error);

    bool operator==(const SwitchOffFileState &other) const = default;
};

Q_DECLARE_METATYPE(SwitchOffFileState)
