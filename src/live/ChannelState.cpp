/*
 * Turns the power and data line entries of a ChannelSwitchOffs into translated text, using each
 * SwitchOffShown value as an index into a table of sentences.
 */
#include "ChannelState.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

// By SwitchOffShown: none, on its way, unconfirmed, awaiting the hub.
constexpr const char *PowerSentences[] = {
    nullptr,
    QT_TRANSLATE_NOOP("ChannelState", "正在断电，等待设备确认"),
    QT_TRANSLATE_NOOP("ChannelState", "断电未被设备确认，设备应答后自动重发"),
    QT_TRANSLATE_NOOP("ChannelState", "将在设备重新连接后断电"),
};
constexpr const char *DataLineSentences[] = {
    nullptr,
    QT_TRANSLATE_NOOP("ChannelState", "正在断开数据线，等待设备确认"),
    QT_TRANSLATE_NOOP("ChannelState", "数据线断开未被设备确认，设备应答后自动重发"),
    QT_TRANSLATE_NOOP("ChannelState", "将在设备重新连接后断开数据线"),
};

} // namespace

QString switchOffDetail(const ChannelSwitchOffs &waits)
{
    QStringList sentences;
    // SwitchOffShown::None is index 0 and finds a null pointer, which adds no sentence, so both
    // tables must keep the order of the enum's values.
    for (const char *sentence : {PowerSentences[int(waits.power)], DataLineSentences[int(waits.dataLine)]}) {
        if (sentence)
            sentences << QCoreApplication::translate("ChannelState", sentence);
    }
    return sentences.join(QCoreApplication::translate("ChannelState", "；"));
}
