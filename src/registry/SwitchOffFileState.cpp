/*
 * Turns the state of the switch-off file into the sentences shown to the user, translated at each
 * call. The static texts cover a file moved aside, one that could not be moved, and a failed save
 * that leaves nothing for the restart to send. saveFailureText() decides by fileKept first and
 * keptWaiting second, and reads the counts and names only when a file was kept.
 */
#include "SwitchOffFileState.h"

#include "ChannelTag.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

QString SwitchOffFileState::setAsideText(const QString &path)
{
    return QCoreApplication::translate("SwitchOffFileState", "待确认关断记录无法读取，已另存为 %1：其中的关断不会补发")
        .arg(QDir::toNativeSeparators(path));
}

QString SwitchOffFileState::unreadableText()
{
    return QCoreApplication::translate(
        "SwitchOffFileState", "待确认关断记录无法读取也无法另存：本次运行中未被设备确认的关断，程序重启后不会补发");
}

QString SwitchOffFileState::unwritableText(const QString &error)
{
    return QCoreApplication::translate("SwitchOffFileState",
                                       "待确认关断记录写入失败（%1）：未被设备确认的关断，程序重启后不会补发")
        .arg(error);
}

namespace {

// "CH1（key）、CH2 数据线（key）", the rest counted.
QString namedList(int count, const QList<SwitchOffFileState::Named> &named)
{
    QStringList names;
    for (const SwitchOffFileState::Named &n : named) {
        QString channel = ChannelTag::idOf(n.channel);
        if (n.kind == WriteKind::DataLine)
            channel = QCoreApplication::translate("SwitchOffFileState", "%1 数据线").arg(channel);
        names << QCoreApplication::translate("SwitchOffFileState", "%1（%2）").arg(channel, n.deviceId);
    }
    QString which = names.join(QCoreApplication::translate("SwitchOffFileState", "、"));
    // The number is the total, not the remainder: with 7 switch-offs and 5 named, the five names
    // are followed by 7.
    if (count > named.size())
        which = QCoreApplication::translate("SwitchOffFileState", "%1等 %2 路").arg(which).arg(count);
    return which;
}

} // namespace

QString SwitchOffFileState::saveFailureText() const
{
    // No old file with switch-offs is left, so the counts mean nothing here and only the error is
    // told.
    if (!fileKept)
        return unwritableText(writeError);
    QStringList said;
    const QString separator = QCoreApplication::translate("SwitchOffFileState", "；");
    if (keptWaiting) {
        if (sent > 0) {
            said << QCoreApplication::translate("SwitchOffFileState", "程序重启后会补发其中的关断 %1")
                        .arg(namedList(sent, sentNamed));
        }
        if (notSent > 0) {
            said << QCoreApplication::translate("SwitchOffFileState", "此后要求的关断 %1 不在其中，程序重启后不会补发")
                        .arg(namedList(notSent, notSentNamed));
        }
        return QCoreApplication::translate("SwitchOffFileState",
                                           "待确认关断记录写入失败（%1），旧记录中的关断都仍待确认，已原样保留：%2")
            .arg(writeError, said.join(separator));
    }
    // The old file holds switch-offs that wait no more, and a restart sends them too. Waiting ones
    // it lacks are told without names, as only a flag stands for them.
    if (stale > 0) {
        said << QCoreApplication::translate("SwitchOffFileState", "程序重启后会补发其中已作废或已送达的关断 %1")
                    .arg(namedList(stale, staleNamed));
    }
    if (lostToo)
        said << QCoreApplication::translate("SwitchOffFileState", "此后要求、未被设备确认的关断不在其中，程序重启后不会补发");
    return QCoreApplication::translate("SwitchOffFileState", "待确认关断记录写入失败（%1），旧记录也无法删除或清空：%2")
        .arg(writeError, said.join(separator));
}
