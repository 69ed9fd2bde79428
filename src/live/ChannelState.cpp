#include "ChannelState.h"

#include <QCoreApplication>
#include <QStringList>

QString switchOffDetail(const ChannelTag &tag, const ChannelSwitchOffs &waits)
{
    QStringList sentences;
    switch (powerOffShown(tag, waits)) {
    case SwitchOffShown::UnderWay:
        sentences << QCoreApplication::translate("ChannelState", "正在断电，等待设备确认");
        break;
    case SwitchOffShown::Unconfirmed:
        sentences << QCoreApplication::translate("ChannelState", "断电未被设备确认，设备应答后自动重发");
        break;
    case SwitchOffShown::AwaitingHub:
        sentences << QCoreApplication::translate("ChannelState", "将在设备重新连接后断电");
        break;
    case SwitchOffShown::None:
        break;
    }
    switch (dataLineOffShown(tag, waits)) {
    case SwitchOffShown::UnderWay:
        sentences << QCoreApplication::translate("ChannelState", "正在断开数据线，等待设备确认");
        break;
    case SwitchOffShown::Unconfirmed:
        sentences << QCoreApplication::translate("ChannelState", "数据线断开未被设备确认，设备应答后自动重发");
        break;
    case SwitchOffShown::AwaitingHub:
        sentences << QCoreApplication::translate("ChannelState", "将在设备重新连接后断开数据线");
        break;
    case SwitchOffShown::None:
        break;
    }
    return sentences.join(QCoreApplication::translate("ChannelState", "；"));
}
