#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// Reading a flow document: the workspace JSON that the block page saves.
//
// Every reader is lenient: a value that is missing or of another JSON type
// reads as empty (an empty object or array, the empty text, the number 0), so a
// malformed document never fails a read, it only reads as less.
namespace FlowDocument {

// The block types a flow is made of: the fourteen "hub_" types of the page and
// the seven standard Blockly types it uses. Anything else is Unknown.
enum class BlockType {
    Unknown,
    Start,          // hub_start
    RepeatForever,  // hub_repeat_forever
    WaitUntil,      // hub_wait_until
    WaitUsb,        // hub_wait_usb
    Verdict,        // hub_verdict
    SafetyOff,      // hub_safety_off
    Power,          // hub_power
    Wait,           // hub_wait
    Log,            // hub_log
    Sensor,         // hub_sensor
    UsbMatch,       // hub_usb_match
    ChannelState,   // hub_channel_state
    Pass,           // hub_pass
    Fail,           // hub_fail
    If,             // controls_if
    Repeat,         // controls_repeat_ext
    Compare,        // logic_compare
    Operation,      // logic_operation
    Negate,         // logic_negate
    Boolean,        // logic_boolean
    Number,         // math_number
};

// By the block's "type", compared exactly.
BlockType typeOf(const QJsonObject &block);

// A dropdown field of a block type and the values the block set offers for
// it: the page's own blocks (blocks.js) and Blockly's standard ones. The page
// never stores another value; a flow made or changed elsewhere may hold one.
struct Dropdown
{
    QString field;
    QStringList options;
};
// The dropdowns of type, in the order of its definition (none for most).
const QList<Dropdown> &dropdowns(BlockType type);
// The types whose CHANNEL field names a channel of the run's hub.
bool hasChannel(BlockType type);

// A number field of a block type and the values it keeps, min..max (a
// field without limits has infinite ones). The editor puts the nearer limit
// in place of a value outside them, and its default in place of a value that
// is not a number; the check reads anything but a JSON number as 0.
struct NumberField
{
    QString field;
    double min;
    double max;
};
// The number fields of type, in the order of its definition (none for most).
const QList<NumberField> &numberFields(BlockType type);
// The limits of type's number field, or nullptr when it has no such field.
const NumberField *numberField(BlockType type, const QString &field);

// A field of a block whose value the block set does not offer.
struct UnofferedValue
{
    QString type;  // the block's "type"
    QString field;
    QString value; // as the file holds it
    // What the field offers: a dropdown's values, or a number field's limits
    // as one text ("0.01–86400"; none for a field without limits).
    QStringList options;
};
// The fields of block alone that the editor would load with another value in
// their place, without a word: a dropdown holding anything but a text it
// offers (the editor takes the first option instead), and a number field
// holding anything but a JSON number (the editor reads a text "2" as 2, which
// the check reads as 0, and takes the field's default for anything else).
// Dropdowns first, then number fields, each in the order of the type's
// definition. A field left out is none of these: a block made from such a
// document starts with the field's default, as any new block does. Nor is a
// number beyond its field's limits, which the editor holds to the nearer one.
QList<UnofferedValue> unofferedValues(const QJsonObject &block);
// unofferedValues of every block the editor builds from document, in
// document order: the stacks and, in every input and "next", the block and
// its shadow (which stands hidden behind a block, and shows when the block is
// taken out).
QList<UnofferedValue> valuesTheEditorWouldChange(const QJsonObject &document);

// document["blocks"]["blocks"]: the top-level stacks in the serialiser's order.
QJsonArray stacks(const QJsonObject &document);
// What stands in an input entry: its "block" when that is a non-empty object,
// else its "shadow" (possibly empty).
QJsonObject entryBlock(const QJsonObject &entry);
// The block in the named input of block (empty when the input is absent).
QJsonObject inputBlock(const QJsonObject &block, const QString &input);
// block["next"]["block"]; a shadow there is not used.
QJsonObject nextBlock(const QJsonObject &block);

QString fieldText(const QJsonObject &block, const QString &field);
double fieldNumber(const QJsonObject &block, const QString &field);

// Statement inputs ("DO", "DO0", "DO1", ..., "ELSE") nest one level deeper;
// value inputs do not.
bool isStatementInput(const QString &input);

} // namespace FlowDocument
