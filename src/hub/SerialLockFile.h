#pragma once

#include <QString>
#include <QStringList>

// Removes a stale lock file of the serial port named by portId from the given
// folders and reports whether it removed one. A lock is stale when the process
// it names is gone, or is this very process (a port object of ours that can no
// longer release it, such as one held by a worker thread left stuck at exit).
// Platforms without serial lock files (Windows) do nothing and return false.
bool releaseStaleLockFile(const QString &portId, const QStringList &lockFileDirs);
