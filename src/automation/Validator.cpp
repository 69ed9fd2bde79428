#include "Validator.h"

#include "FlowDocument.h"
#include "UsbChannelInfo.h"

#include <QJsonDocument>

#include <cmath>

using namespace FlowDocument;

namespace {

bool outside(double value, double low, double high)
{
    return value < low || value > high;
}

// Whether block's number field holds a value outside the limits the block
// keeps: the same limits the editor holds it to.
bool outsideLimits(const QJsonObject &block, const char *field)
{
    const NumberField *limits = numberField(typeOf(block), QLatin1String(field));
    Q_ASSERT(limits);
    return outside(fieldNumber(block, QLatin1String(field)), limits->min, limits->max);
}

} // namespace

QVariantMap Validator::validateFlow(const QJsonObject &document)
{
    ValidationTally tally;
    for (const QJsonValue &stack : stacks(document))
        checkBlock(stack.toObject(), 0, tally);

    if (tally.count == 0)
        tally.errors << tr("流程至少需要 1 条指令");
    if (tally.maxDepth > MaxDepth)
        tally.errors << tr("嵌套层级须 ≤ 12 层");
    // Measured on the compact form. An indented form would grow with the square
    // of a stack's length (each block of a stack nests one level deeper than
    // the one above it): a single stack of some 240 blocks, 22 KB of JSON,
    // would count as more than 2 MB.
    if (QJsonDocument(document).toJson(QJsonDocument::Compact).size() > MaxBytes)
        tally.errors << tr("流程体积须 ≤ 2MB");

    return {
        {QStringLiteral("valid"), tally.errors.isEmpty()},
        {QStringLiteral("errors"), tally.errors},
        {QStringLiteral("blockCount"), tally.count},
    };
}

void Validator::checkBlock(const QJsonObject &first, int level, ValidationTally &tally)
{
    // The blocks of one stack follow each other through "next": walked in a
    // loop, so that a long stack does not deepen the recursion.
    for (QJsonObject block = first; !block.isEmpty(); block = nextBlock(block)) {
        ++tally.count;
        tally.maxDepth = std::max(tally.maxDepth, level);

        const QJsonObject fields = block.value(QLatin1String("fields")).toObject();
        const auto number = [&](const char *name) { return fields.value(QLatin1String(name)).toDouble(); };
        const auto channelMissing = [&] { return fields.value(QLatin1String("CHANNEL")).toString().isEmpty(); };

        switch (typeOf(block)) {
        case BlockType::Wait:
            if (outsideLimits(block, "SECONDS"))
                tally.errors << tr("等待时长须在 0.01s–24h 之间");
            break;
        case BlockType::WaitUntil:
            if (outsideLimits(block, "TIMEOUT"))
                tally.errors << tr("条件成立后继续的超时须在 1s–24h 之间");
            if (FlowDocument::inputBlock(block, QStringLiteral("CONDITION")).isEmpty())
                tally.errors << tr("条件成立后继续缺少条件积木");
            break;
        case BlockType::WaitUsb:
            if (outsideLimits(block, "TIMEOUT"))
                tally.errors << tr("等待 USB 超时须在 1s–24h 之间");
            if (channelMissing())
                tally.errors << tr("等待 USB 未选择通道");
            checkUsbMatch(fields, tally);
            break;
        case BlockType::UsbMatch:
            if (channelMissing())
                tally.errors << tr("USB 已枚举未选择通道");
            checkUsbMatch(fields, tally);
            break;
        case BlockType::ChannelState:
            if (channelMissing())
                tally.errors << tr("通道状态未选择通道");
            break;
        case BlockType::Repeat: {
            const QJsonObject times = FlowDocument::inputBlock(block, QStringLiteral("TIMES"));
            if (times.isEmpty())
                tally.errors << tr("重复次数未填写（请接入数字积木，1–10000）");
            else if (typeOf(times) != BlockType::Number)
                tally.errors << tr("重复次数须为常量 1–10000");
            else if (outside(fieldNumber(times, QStringLiteral("NUM")), 1, 10000))
                tally.errors << tr("重复次数须在 1–10000");
            break;
        }
        case BlockType::RepeatForever:
            if (FlowDocument::inputBlock(block, QStringLiteral("DO")).isEmpty())
                tally.errors << tr("无限重复内部至少需要一条指令");
            if (!nextBlock(block).isEmpty())
                tally.errors << tr("无限重复之后的积木不可达");
            break;
        case BlockType::Number:
            if (std::abs(number("NUM")) > 1e12)
                tally.errors << tr("常量绝对值须 ≤ 10^12");
            break;
        case BlockType::Power:
        case BlockType::Sensor:
            if (channelMissing())
                tally.errors << tr("%1 未选择通道").arg(block.value(QLatin1String("type")).toString());
            break;
        default:
            break;
        }

        // Every input, whatever the type, in the object's key order ("DO0"
        // before "ELSE" before "IF0"): blocks the run would never reach are
        // judged and counted too.
        const QJsonObject inputs = block.value(QLatin1String("inputs")).toObject();
        for (auto it = inputs.begin(); it != inputs.end(); ++it)
            checkBlock(inputBlock(it.value().toObject()), isStatementInput(it.key()) ? level + 1 : level, tally);
    }
}

void Validator::checkUsbMatch(const QJsonObject &fields, ValidationTally &tally)
{
    const QString match = fields.value(QLatin1String("MATCH")).toString();
    const QString value = fields.value(QLatin1String("VALUE")).toString().trimmed();

    if (match == QLatin1String("vidpid")) {
        const qsizetype colon = value.indexOf(QLatin1Char(':'));
        const bool ok = colon > 0 && colon < value.size() - 1 && parseHex16(value.left(colon))
                        && parseHex16(value.mid(colon + 1));
        if (!ok)
            tally.errors << tr("USB VID:PID 须为 1234:5678 格式");
    } else if (match == QLatin1String("product") && value.isEmpty()) {
        tally.errors << tr("USB 产品名称匹配值不能为空");
    } else if (match == QLatin1String("serial") && value.isEmpty()) {
        tally.errors << tr("USB 序列号匹配值不能为空");
    } else if (match != QLatin1String("any") && match != QLatin1String("product")
               && match != QLatin1String("serial")) {
        tally.errors << tr("USB 匹配类型无效");
    }
}

QJsonObject Validator::inputBlock(const QJsonObject &entry)
{
    return entryBlock(entry);
}

QString Validator::shownValue(const QString &value)
{
    constexpr qsizetype shownLength = 32;
    return value.size() > shownLength ? value.left(shownLength) + QChar(u'…') : value;
}
