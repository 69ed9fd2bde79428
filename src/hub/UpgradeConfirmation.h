#pragma once

#include <QString>
#include <QtGlobal>

// A committed firmware upgrade waiting for the hub to come back, keyed by the
// hub's serial number in the Modbus master.
struct UpgradeConfirmation
{
    QString deviceKey;       // the session's device key at the commit
    QString expectedVersion;
    qint64 deadline = 0;     // ms, commit time + 15 s
};
