#include "SwitchOffFileState.h"

#include <QCoreApplication>
#include <QDir>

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
