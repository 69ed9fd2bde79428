/*
 * Reads block-workspace JSON with the help of fixed tables. A block's type text is first turned
 * into an enum value, which then selects the dropdown and number fields that such a block may
 * hold. The check of a single block compares its stored fields with those tables, and a recursive
 * walk applies that check to every stack of a document. The accessors at the end step from block
 * to block and read field values. The only lasting state is in function-local constant tables,
 * each filled on first use, so the functions can be called in any order.
 */
#include "FlowDocument.h"

#include <QHash>
#include <QJsonDocument>
#include <QLocale>

#include <cmath>
#include <limits>

namespace FlowDocument {

BlockType typeOf(const QJsonObject &block)
{
    // Built once, on the first call. Lookup is case-sensitive, so "hub_Wait" does not match
    // "hub_wait".
    static const QHash<QString, BlockType> types = {
        {QStringLiteral("hub_start"), BlockType::Start},
        {QStringLiteral("hub_repeat_forever"), BlockType::RepeatForever},
        {QStringLiteral("hub_wait_until"), BlockType::WaitUntil},
        {QStringLiteral("hub_wait_usb"), BlockType::WaitUsb},
        {QStringLiteral("hub_verdict"), BlockType::Verdict},
        {QStringLiteral("hub_safety_off"), BlockType::SafetyOff},
        {QStringLiteral("hub_power"), BlockType::Power},
        {QStringLiteral("hub_wait"), BlockType::Wait},
        {QStringLiteral("hub_log"), BlockType::Log},
        {QStringLiteral("hub_sensor"), BlockType::Sensor},
        {QStringLiteral("hub_usb_match"), BlockType::UsbMatch},
        {QStringLiteral("hub_channel_state"), BlockType::ChannelState},
        {QStringLiteral("hub_pass"), BlockType::Pass},
        {QStringLiteral("hub_fail"), BlockType::Fail},
        {QStringLiteral("controls_if"), BlockType::If},
        {QStringLiteral("controls_repeat_ext"), BlockType::Repeat},
        {QStringLiteral("logic_compare"), BlockType::Compare},
        {QStringLiteral("logic_operation"), BlockType::Operation},
        {QStringLiteral("logic_negate"), BlockType::Negate},
        {QStringLiteral("logic_boolean"), BlockType::Boolean},
        {QStringLiteral("math_number"), BlockType::Number},
    };
    // A type that is missing, not a text or not listed ends as Unknown, for which the tables below
    // return empty lists; such a block is passed over rather than reported.
    return types.value(block.value(QLatin1String("type")).toString(), BlockType::Unknown);
}

// The result refers to a static list, so callers may keep the reference or pointers into it. Every
// branch must return a static, including the empty list of the default case.
const QList<Dropdown> &dropdowns(BlockType type)
{
    // Four channels, although a hub has up to eight: the page's dropdown
    // offers these.
    static const Dropdown channel{QStringLiteral("CHANNEL"), {"CH1", "CH2", "CH3", "CH4"}};
    // This and the channel dropdown are copied into the lists below, and statics are initialised
    // in the order they are written, so both must stay above those lists.
    static const Dropdown match{QStringLiteral("MATCH"), {"any", "vidpid", "product", "serial"}};
    static const QList<Dropdown> none;
    static const QList<Dropdown> waitUsb{{QStringLiteral("MODE"), {"reenumerate", "enumerated"}}, channel, match};
    static const QList<Dropdown> verdict{{QStringLiteral("RESULT"), {"PASS", "FAIL"}}};
    static const QList<Dropdown> power{channel, {QStringLiteral("MODE"), {"on", "off"}}};
    static const QList<Dropdown> sensor{channel,
                                        {QStringLiteral("METRIC"), {"voltage", "current", "power", "energy", "is_on"}}};
    static const QList<Dropdown> usbMatch{channel, match};
    static const QList<Dropdown> channelState{channel, {QStringLiteral("STATE"), {"on", "off"}}};
    static const QList<Dropdown> compare{{QStringLiteral("OP"), {"EQ", "NEQ", "LT", "LTE", "GT", "GTE"}}};
    static const QList<Dropdown> operation{{QStringLiteral("OP"), {"AND", "OR"}}};
    static const QList<Dropdown> boolean{{QStringLiteral("BOOL"), {"TRUE", "FALSE"}}};

    switch (type) {
    case BlockType::WaitUsb:
        return waitUsb;
    case BlockType::Verdict:
        return verdict;
    case BlockType::Power:
        return power;
    case BlockType::Sensor:
        return sensor;
    case BlockType::UsbMatch:
        return usbMatch;
    case BlockType::ChannelState:
        return channelState;
    case BlockType::Compare:
        return compare;
    case BlockType::Operation:
        return operation;
    case BlockType::Boolean:
        return boolean;
    default:
        return none;
    }
}

// Repeats by hand which lists in dropdowns() contain the CHANNEL dropdown. A type that gains or
// loses that dropdown must be changed in both places.
bool hasChannel(BlockType type)
{
    switch (type) {
    case BlockType::Power:
    case BlockType::Sensor:
    case BlockType::WaitUsb:
    case BlockType::UsbMatch:
    case BlockType::ChannelState:
        return true;
    default:
        return false;
    }
}

const QList<NumberField> &numberFields(BlockType type)
{
    // As the page's blocks define them.
    constexpr double unlimited = std::numeric_limits<double>::infinity();
    static const QList<NumberField> none;
    static const QList<NumberField> timeout{{QStringLiteral("TIMEOUT"), 1, 86400}};
    static const QList<NumberField> wait{{QStringLiteral("SECONDS"), 0.01, 86400}};
    // The infinite limits also serve as a marker: unofferedValues gives no limits text for such a
    // field.
    static const QList<NumberField> number{{QStringLiteral("NUM"), -unlimited, unlimited}};

    switch (type) {
    case BlockType::WaitUntil:
    case BlockType::WaitUsb:
        return timeout;
    case BlockType::Wait:
        return wait;
    case BlockType::Number:
        return number;
    default:
        return none;
    }
}

const NumberField *numberField(BlockType type, const QString &field)
{
    // Bound by reference, so the address returned is that of an element in the static table. With
    // a copy per iteration the pointer would dangle.
    for (const NumberField &number : numberFields(type)) {
        if (number.field == field)
            return &number;
    }
    return nullptr;
}

namespace {

// A field's value as the file holds it, for a message.
QString valueText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        // Uses the fewest digits that read back as the same number, so 0.1 shows as "0.1".
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    // Only null and undefined values arrive here; undefined gives an empty text.
    default:
        return value.isNull() ? QStringLiteral("null") : QString();
    }
}

} // namespace

QList<UnofferedValue> unofferedValues(const QJsonObject &block)
{
    QList<UnofferedValue> unoffered;
    const QString type = block.value(QLatin1String("type")).toString();
    const QJsonObject fields = block.value(QLatin1String("fields")).toObject();
    for (const Dropdown &dropdown : dropdowns(typeOf(block))) {
        const auto value = fields.constFind(dropdown.field);
        // The match is exact: for CHANNEL, "CH2" passes, while "ch2" and the number 2 are both
        // reported. An absent field is skipped before its value is looked at.
        if (value != fields.constEnd() && !(value->isString() && dropdown.options.contains(value->toString())))
            unoffered.append({type, dropdown.field, valueText(*value), dropdown.options});
    }
    for (const NumberField &number : numberFields(typeOf(block))) {
        const auto value = fields.constFind(number.field);
        // Only the JSON type is tested, not the range: a TIMEOUT of 0 passes although its minimum
        // is 1, while the text "30" is reported.
        if (value == fields.constEnd() || value->isDouble())
            continue;
        QStringList limits;
        // Testing the minimum is enough, because in the tables an infinite minimum comes with an
        // infinite maximum.
        if (std::isfinite(number.min))
            limits << QStringLiteral("%1–%2").arg(number.min).arg(number.max);
        unoffered.append({type, number.field, valueText(*value), limits});
    }
    return unoffered;
}

namespace {

// Appends a block's own findings first, then those of its inputs, then those of what follows it.
// Recursion goes only into inputs and shadows, and it stops by itself because a missing entry
// reads as an empty object, for which the loop body never runs.
void collectValuesTheEditorWouldChange(const QJsonObject &first, QList<UnofferedValue> &changed)
{
    // A stack's blocks follow each other through "next": walked in a loop,
    // so that a long stack does not deepen the recursion.
    for (QJsonObject block = first; !block.isEmpty();) {
        changed += unofferedValues(block);
        const QJsonObject inputs = block.value(QLatin1String("inputs")).toObject();
        // QJsonObject iterates its keys in sorted order, so "DO0" is visited before "IF0" however
        // the file lists them.
        for (auto it = inputs.begin(); it != inputs.end(); ++it) {
            const QJsonObject entry = it.value().toObject();
            // Block and shadow are both walked here, unlike in entryBlock, which picks one of
            // them.
            collectValuesTheEditorWouldChange(entry.value(QLatin1String("block")).toObject(), changed);
            collectValuesTheEditorWouldChange(entry.value(QLatin1String("shadow")).toObject(), changed);
        }
        const QJsonObject next = block.value(QLatin1String("next")).toObject();
        // A stack A whose "next" holds a shadow S and a block B is therefore reported as A, S, B.
        collectValuesTheEditorWouldChange(next.value(QLatin1String("shadow")).toObject(), changed);
        block = next.value(QLatin1String("block")).toObject();
    }
}

} // namespace

QList<UnofferedValue> valuesTheEditorWouldChange(const QJsonObject &document)
{
    QList<UnofferedValue> changed;
    // A stack that is not an object converts to an empty one and adds nothing.
    for (const QJsonValue &stack : stacks(document))
        collectValuesTheEditorWouldChange(stack.toObject(), changed);
    return changed;
}

QJsonArray stacks(const QJsonObject &document)
{
    return document.value(QLatin1String("blocks")).toObject().value(QLatin1String("blocks")).toArray();
}

QJsonObject entryBlock(const QJsonObject &entry)
{
    const QJsonObject block = entry.value(QLatin1String("block")).toObject();
    // An entry whose "block" is {} therefore counts as having no block, and its shadow is
    // returned.
    if (!block.isEmpty())
        return block;
    return entry.value(QLatin1String("shadow")).toObject();
}

// Follows entryBlock's rule, so the result may be a shadow; callers cannot tell which of the two
// they got.
QJsonObject inputBlock(const QJsonObject &block, const QString &input)
{
    return entryBlock(block.value(QLatin1String("inputs")).toObject().value(input).toObject());
}

QJsonObject nextBlock(const QJsonObject &block)
{
    return block.value(QLatin1String("next")).toObject().value(QLatin1String("block")).toObject();
}

// Nothing is converted: a field holding the number 5 reads as empty text, not "5".
QString fieldText(const QJsonObject &block, const QString &field)
{
    return block.value(QLatin1String("fields")).toObject().value(field).toString();
}

// A result of 0 may be a stored 0, a missing field or a value of another type.
double fieldNumber(const QJsonObject &block, const QString &field)
{
    return block.value(QLatin1String("fields")).toObject().value(field).toDouble();
}

bool isStatementInput(const QString &input)
{
    // Only the prefix is tested, so "DO12" counts and "IF0" does not. A value input whose name
    // began with "DO" would be taken for a statement input.
    return input == QLatin1String("ELSE") || input.startsWith(QLatin1String("DO"));
}

} // namespace FlowDocument
