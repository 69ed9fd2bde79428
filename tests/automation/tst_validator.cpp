/*
 * Checks Validator::validateFlow by handing it flow documents as JSON and comparing the errors,
 * the verdict and the block count it returns. Most documents start as a fixture that passes or
 * nearly passes, and one edit by block id gives them the fault under test. The malformed and the
 * very long ones are parsed from literal text instead. Messages are compared as whole lists, so
 * their wording, number and order all count. They are the Chinese source texts, because no
 * translator is installed except inside the translation test, which removes its own before it
 * ends.
 */
#include "FlowTestSupport.h"
#include "Validator.h"

#include <QCoreApplication>
#include <QTranslator>

namespace {

QJsonObject parse(const QByteArray &text)
{
    // Text the JSON reader refuses gives a null document, and object() on that is an empty object,
    // with no error raised here. A caller that must know the text was read has to check isEmpty()
    // itself, as the test with the deep documents does.
    return QJsonDocument::fromJson(text).object();
}

QJsonObject withoutKey(const QJsonObject &doc, const QString &id, const QString &key)
{
    // Takes a whole member out of the block, not just its value. Without "next", for example, a
    // block loses everything that was stacked under it.
    return editBlock(doc, id, [&](QJsonObject &block) { block.remove(key); });
}

QJsonObject withoutInput(const QJsonObject &doc, const QString &id, const QString &input)
{
    // Removing the entry drops the input with whatever was plugged into it, a block as well as a
    // shadow, so the validator meets a socket that is absent and not one that is empty.
    return editBlock(doc, id, [&](QJsonObject &block) {
        QJsonObject inputs = block.value(QLatin1String("inputs")).toObject();
        inputs.remove(input);
        // toObject() gave a copy, so the shortened object has to be put back; without this line
        // the block would keep its input.
        block.insert(QStringLiteral("inputs"), inputs);
    });
}

// Shortcut for tests that care about the messages alone. Callers that also check "valid" or
// "blockCount" keep the whole result map.
QStringList errorsOf(const QJsonObject &doc)
{
    return Validator::validateFlow(doc).value(QStringLiteral("errors")).toStringList();
}

} // namespace

// Qt Test runs the private slots in the order of their declaration and feeds rules and
// malformedDocuments from the slots of the same name ending in _data. The class has no members, so
// each case rests only on the document it builds.
class ValidatorTest : public QObject
{
    Q_OBJECT

private slots:
    void emptyCanvasHasNoInstruction();
    void blockCountCountsValueBlocksAndShadows();
    void rules_data();
    void rules();
    void messagesFollowTheWalkOrder();
    void nestingLimitIsTwelveLevels();
    void sizeIsMeasuredOnTheCompactForm();
    void aLongStackIsNotTooLarge();
    void malformedDocuments_data();
    void malformedDocuments();
    void longAndDeepDocumentsDoNotCrash();
    void messagesAreTranslated();
};

void ValidatorTest::emptyCanvasHasNoInstruction()
{
    const QVariantMap result = Validator::validateFlow(flowFixture(QStringLiteral("empty")));
    QCOMPARE(result.value(QStringLiteral("valid")).toBool(), false);
    QCOMPARE(result.value(QStringLiteral("errors")).toStringList(), QStringList{QStringLiteral("流程至少需要 1 条指令")});
    QCOMPARE(result.value(QStringLiteral("blockCount")).toInt(), 0);
    // Pins the result to exactly the three keys read above: a fourth entry in the map fails here
    // even if those three stay right.
    QCOMPARE(result.size(), 3);
}

// Three documents of growing size. The count takes in the start block, statement blocks, value
// blocks plugged into inputs and shadows, not just the instructions that would run.
void ValidatorTest::blockCountCountsValueBlocksAndShadows()
{
    // A start alone.
    const QJsonObject startOnly = withoutKey(flowFixture(QStringLiteral("if_template")), QStringLiteral("start"),
                                             QStringLiteral("next"));
    QVariantMap result = Validator::validateFlow(startOnly);
    QVERIFY(result.value(QStringLiteral("valid")).toBool());
    // Dropping "next" leaves one block, and that is enough for a valid flow: the message asking
    // for at least one instruction does not come for a lone start.
    QCOMPARE(result.value(QStringLiteral("blockCount")).toInt(), 1);

    // With the shelf's controls_if under it: the shadow in IF0 counts.
    result = Validator::validateFlow(flowFixture(QStringLiteral("if_template")));
    QVERIFY(result.value(QStringLiteral("valid")).toBool());
    // Start, controls_if and the shadow in its condition: 1 + 1 + 1 = 3.
    QCOMPARE(result.value(QStringLiteral("blockCount")).toInt(), 3);

    // Every block type once, in two stacks: all pass (a product match with a
    // value among them), every block counted.
    result = Validator::validateFlow(flowFixture(QStringLiteral("every_block")));
    QCOMPARE(result.value(QStringLiteral("errors")).toStringList(), QStringList());
    QCOMPARE(result.value(QStringLiteral("blockCount")).toInt(), 24);
}

// Each row is a document and the full list of messages it must give, an empty list meaning valid.
// The edits take their document by const reference and return a new one, so the same fixture
// serves many rows without one row's fault reaching the next. In "every_block" the block "usb"
// matches by product and "match" by serial number, while "usb" in "wait_usb" matches by VID:PID; a
// row for one kind of match has to start from the right one.
void ValidatorTest::rules_data()
{
    QTest::addColumn<QJsonObject>("doc");
    QTest::addColumn<QStringList>("errors");

    const QJsonObject every = flowFixture(QStringLiteral("every_block"));
    const QJsonObject usb = flowFixture(QStringLiteral("wait_usb")); // MATCH vidpid
    // Lets the rows name block and field as plain literals. The value is a QJsonValue, so a row
    // can pass a number or a text, and the type it passes is part of what is tested.
    const auto field = [](const QJsonObject &doc, const char *id, const char *name, const QJsonValue &value) {
        return withField(doc, QString::fromLatin1(id), QString::fromLatin1(name), value);
    };
    // A typed empty list, because the column is declared as QStringList and the data stream
    // operator needs that very type.
    const QStringList none;
    const QString waitLength = QStringLiteral("等待时长须在 0.01s–24h 之间");
    const QString untilTimeout = QStringLiteral("条件成立后继续的超时须在 1s–24h 之间");
    const QString usbTimeout = QStringLiteral("等待 USB 超时须在 1s–24h 之间");
    const QString vidPid = QStringLiteral("USB VID:PID 须为 1234:5678 格式");
    const QString repeatRange = QStringLiteral("重复次数须在 1–10000");
    const QString matchType = QStringLiteral("USB 匹配类型无效");

    // Both ends of the range belong to it: 0.01 and 86400 (24 × 3600) pass, while 0.009 and
    // 86400.5 fail. The half second over the limit shows that the value is not cut to whole
    // seconds before it is compared.
    QTest::newRow("wait 0.01 s") << field(every, "wait", "SECONDS", 0.01) << none;
    QTest::newRow("wait 24 h") << field(every, "wait", "SECONDS", 86400) << none;
    QTest::newRow("wait 0.009 s") << field(every, "wait", "SECONDS", 0.009) << QStringList{waitLength};
    QTest::newRow("wait 86400.5 s") << field(every, "wait", "SECONDS", 86400.5) << QStringList{waitLength};
    // A missing value gives the same message as one out of range, not a message of its own.
    QTest::newRow("wait without SECONDS") << editBlock(every, QStringLiteral("wait"), [](QJsonObject &b) {
        b.remove(QStringLiteral("fields"));
    }) << QStringList{waitLength};
    // The text "5" is not converted, though the number 5 would lie within the range.
    QTest::newRow("wait seconds as text") << field(every, "wait", "SECONDS", QStringLiteral("5")) << QStringList{waitLength};

    QTest::newRow("wait-until 1 s") << field(every, "until", "TIMEOUT", 1) << none;
    QTest::newRow("wait-until 24 h") << field(every, "until", "TIMEOUT", 86400) << none;
    QTest::newRow("wait-until 0.5 s") << field(every, "until", "TIMEOUT", 0.5) << QStringList{untilTimeout};
    // The fixture's timeout stays valid, so the missing condition is reported by its own message
    // and brings no second one.
    QTest::newRow("wait-until without condition")
        << withoutInput(every, QStringLiteral("until"), QStringLiteral("CONDITION"))
        << QStringList{QStringLiteral("条件成立后继续缺少条件积木")};

    QTest::newRow("USB wait 1 s") << field(usb, "usb", "TIMEOUT", 1) << none;
    QTest::newRow("USB wait 0.5 s") << field(usb, "usb", "TIMEOUT", 0.5) << QStringList{usbTimeout};
    // The inner call empties the channel and the outer one sets a timeout one second past 86400.
    // Both faults are reported, the timeout first, so one failed check does not end the checks of
    // that block.
    QTest::newRow("USB wait without channel, bad timeout")
        << field(field(usb, "usb", "CHANNEL", QString()), "usb", "TIMEOUT", 86401)
        << QStringList{usbTimeout, QStringLiteral("等待 USB 未选择通道")};
    QTest::newRow("USB match without channel") << field(every, "match", "CHANNEL", QString())
                                               << QStringList{QStringLiteral("USB 已枚举未选择通道")};
    QTest::newRow("channel state without channel") << field(every, "state", "CHANNEL", QString())
                                                   << QStringList{QStringLiteral("通道状态未选择通道")};
    QTest::newRow("power without channel") << field(every, "power", "CHANNEL", QString())
                                           << QStringList{QStringLiteral("hub_power 未选择通道")};
    QTest::newRow("sensor without channel") << field(every, "sensor", "CHANNEL", QString())
                                            << QStringList{QStringLiteral("hub_sensor 未选择通道")};

    // What the VID:PID form accepts: blanks around the whole value, a 0x or 0X before either half,
    // and fewer than four digits in a half, as in 1:2. The rows after these show what it refuses:
    // no colon, an empty half, five digits, and a blank between digits.
    QTest::newRow("VID:PID with blanks around") << field(usb, "usb", "VALUE", QStringLiteral(" 1a86:8091 ")) << none;
    QTest::newRow("VID:PID with 0x") << field(usb, "usb", "VALUE", QStringLiteral("0x1a86:0X8091")) << none;
    QTest::newRow("VID:PID 1:2") << field(usb, "usb", "VALUE", QStringLiteral("1:2")) << none;
    QTest::newRow("VID:PID without colon") << field(usb, "usb", "VALUE", QStringLiteral("1a86")) << QStringList{vidPid};
    QTest::newRow("VID:PID colon first") << field(usb, "usb", "VALUE", QStringLiteral(":8091")) << QStringList{vidPid};
    QTest::newRow("VID:PID colon last") << field(usb, "usb", "VALUE", QStringLiteral("1a86:")) << QStringList{vidPid};
    QTest::newRow("VID:PID five digits") << field(usb, "usb", "VALUE", QStringLiteral("1a860:8091")) << QStringList{vidPid};
    QTest::newRow("VID:PID blank inside") << field(usb, "usb", "VALUE", QStringLiteral("1a 86:8091")) << QStringList{vidPid};
    QTest::newRow("product with a value") << field(every, "usb", "VALUE", QStringLiteral("Flash")) << none;
    // Three blanks count as an empty product name, so the value is judged without its surrounding
    // blanks.
    QTest::newRow("product of blanks") << field(every, "usb", "VALUE", QStringLiteral("   "))
                                       << QStringList{QStringLiteral("USB 产品名称匹配值不能为空")};
    QTest::newRow("serial with a value") << field(every, "match", "VALUE", QStringLiteral("SN1")) << none;
    QTest::newRow("serial empty") << field(every, "match", "VALUE", QString())
                                  << QStringList{QStringLiteral("USB 序列号匹配值不能为空")};
    // The match kind is compared with regard to case: "any" passes and "Any" does not. An empty
    // kind is refused too and does not fall back to "any".
    QTest::newRow("match Any") << field(usb, "usb", "MATCH", QStringLiteral("Any")) << QStringList{matchType};
    QTest::newRow("match empty") << field(usb, "usb", "MATCH", QString()) << QStringList{matchType};
    QTest::newRow("match any") << field(usb, "usb", "MATCH", QStringLiteral("any")) << none;

    const QJsonObject repeat = flowFixture(QStringLiteral("repeat"));
    QTest::newRow("repeat 10000") << field(repeat, "times", "NUM", 10000) << none;
    // A fraction within the range passes, so the count need not be a whole number. Only the range
    // is enforced: 0 and 10001 lie one step outside 1–10000.
    QTest::newRow("repeat 2.5") << field(repeat, "times", "NUM", 2.5) << none;
    QTest::newRow("repeat 0") << field(repeat, "times", "NUM", 0) << QStringList{repeatRange};
    QTest::newRow("repeat 10001") << field(repeat, "times", "NUM", 10001) << QStringList{repeatRange};
    // The count has three separate messages: out of range, not a constant, and not filled in. A
    // sensor reading plugged into the count gets the second, since its value is not known before
    // the run.
    QTest::newRow("repeat of a sensor reading") << flowFixture(QStringLiteral("repeat_sensor"))
                                                << QStringList{QStringLiteral("重复次数须为常量 1–10000")};
    QTest::newRow("repeat without count") << withoutInput(repeat, QStringLiteral("repeat"), QStringLiteral("TIMES"))
                                          << QStringList{QStringLiteral("重复次数未填写（请接入数字积木，1–10000）")};

    // The limit is on the absolute value and includes 10^12 itself, so -1e12 passes. 1e12 + 1 is
    // still exact in a double, which holds whole numbers up to 2^53, so the row above the limit
    // really is above it.
    QTest::newRow("constant -1e12") << field(every, "five", "NUM", -1e12) << none;
    QTest::newRow("constant above 1e12") << field(every, "five", "NUM", 1e12 + 1)
                                         << QStringList{QStringLiteral("常量绝对值须 ≤ 10^12")};

    // An empty forever loop with a block after it: both, body first.
    const QJsonObject emptyLoop = editBlock(
        withoutInput(flowFixture(QStringLiteral("forever_busy")), QStringLiteral("forever"), QStringLiteral("DO")),
        QStringLiteral("forever"), [](QJsonObject &b) {
            // Gives the loop a successor. As the loop's body has been taken out as well, the
            // document breaks two rules on the same block, and the row that uses it checks which
            // message comes first.
            b.insert(QStringLiteral("next"),
                     QJsonObject{{QStringLiteral("block"),
                                  QJsonObject{{QStringLiteral("type"), QStringLiteral("hub_log")},
                                              {QStringLiteral("id"), QStringLiteral("late")}}}});
        });
    // Drop-down values the blocks do not offer pass: a channel is judged
    // only for being empty, the match kind by its own rule, the other
    // drop-downs not at all. The run does with them what its blocks say (a
    // channel the hub lacks reads as offline, a switch other than "on" is
    // off), and the page does not load such a flow into its editor.
    QTest::newRow("power CH4") << field(every, "power", "CHANNEL", QStringLiteral("CH4")) << none;
    QTest::newRow("power CH5") << field(every, "power", "CHANNEL", QStringLiteral("CH5")) << none;
    QTest::newRow("power CH99") << field(every, "power", "CHANNEL", QStringLiteral("CH99")) << none;
    QTest::newRow("power ch1") << field(every, "power", "CHANNEL", QStringLiteral("ch1")) << none;
    // Five nested edits, each on a different block, put the same channel into the power, USB wait,
    // USB match, channel state and sensor blocks. One row thus shows that none of them checks the
    // channel against a list.
    QTest::newRow("every channel field CH8")
        << field(field(field(field(field(every, "power", "CHANNEL", QStringLiteral("CH8")), "usb", "CHANNEL",
                                   QStringLiteral("CH8")),
                             "match", "CHANNEL", QStringLiteral("CH8")),
                       "state", "CHANNEL", QStringLiteral("CH8")),
                 "sensor", "CHANNEL", QStringLiteral("CH8"))
        << none;
    QTest::newRow("power maybe") << field(every, "power", "MODE", QStringLiteral("maybe")) << none;
    QTest::newRow("power mode as a number") << field(every, "power", "MODE", 1) << none;
    // Taking out "fields" removes mode and channel together, yet only the channel is reported.
    QTest::newRow("power without mode, nor channel")
        << editBlock(every, QStringLiteral("power"), [](QJsonObject &b) { b.remove(QStringLiteral("fields")); })
        << QStringList{QStringLiteral("hub_power 未选择通道")};
    QTest::newRow("USB wait mode") << field(every, "usb", "MODE", QStringLiteral("replug")) << none;
    QTest::newRow("USB wait CH0") << field(every, "usb", "CHANNEL", QStringLiteral("CH0")) << none;
    QTest::newRow("USB match CH9") << field(every, "match", "CHANNEL", QStringLiteral("CH9")) << none;
    QTest::newRow("channel state ON") << field(every, "state", "STATE", QStringLiteral("ON")) << none;
    QTest::newRow("sensor Voltage") << field(every, "sensor", "METRIC", QStringLiteral("Voltage")) << none;
    QTest::newRow("verdict pass") << field(every, "verdict", "RESULT", QStringLiteral("pass")) << none;
    QTest::newRow("compare ==") << field(every, "cmp", "OP", QStringLiteral("==")) << none;
    QTest::newRow("operation XOR") << field(every, "op", "OP", QStringLiteral("XOR")) << none;
    // "false" is the id of the block here, not a value; the edit changes its BOOL field.
    QTest::newRow("boolean true") << field(every, "false", "BOOL", QStringLiteral("true")) << none;

    QTest::newRow("forever empty, then a block")
        << emptyLoop
        << QStringList{QStringLiteral("无限重复内部至少需要一条指令"), QStringLiteral("无限重复之后的积木不可达")};
}

void ValidatorTest::rules()
{
    QFETCH(QJsonObject, doc);
    QFETCH(QStringList, errors);

    const QVariantMap result = Validator::validateFlow(doc);
    QCOMPARE(result.value(QStringLiteral("errors")).toStringList(), errors);
    // The verdict must agree with the list: valid exactly when there are no messages. Checking it
    // in each row keeps the two from drifting apart.
    QCOMPARE(result.value(QStringLiteral("valid")).toBool(), errors.isEmpty());
}

void ValidatorTest::messagesFollowTheWalkOrder()
{
    // In a controls_if the blocks of DO0 come before ELSE, which come before
    // the condition in IF0.
    QJsonObject doc = flowFixture(QStringLiteral("else_if"));
    // Turns the log in DO0 into a wait of 0 seconds, which is below the 0.01 s minimum. The block
    // keeps its id and place, so only the message it causes is new.
    doc = editBlock(doc, QStringLiteral("log0"), [](QJsonObject &b) {
        b.insert(QStringLiteral("type"), QStringLiteral("hub_wait"));
        b.insert(QStringLiteral("fields"), QJsonObject{{QStringLiteral("SECONDS"), 0}});
    });
    doc = editBlock(doc, QStringLiteral("logElse"), [](QJsonObject &b) {
        b.insert(QStringLiteral("type"), QStringLiteral("hub_power"));
        b.insert(QStringLiteral("fields"), QJsonObject{{QStringLiteral("CHANNEL"), QString()}});
    });
    doc = withField(doc, QStringLiteral("volts"), QStringLiteral("CHANNEL"), QString());
    // Three faults in three branches with three different texts, so a swap in the walk shows as a
    // swap in the list. The extra parentheses keep the preprocessor from splitting the macro's
    // argument at the commas inside the braces.
    QCOMPARE(errorsOf(doc), (QStringList{QStringLiteral("等待时长须在 0.01s–24h 之间"),
                                         QStringLiteral("hub_power 未选择通道"),
                                         QStringLiteral("hub_sensor 未选择通道")}));
}

void ValidatorTest::nestingLimitIsTwelveLevels()
{
    // Thirteen nested controls_if: the innermost on level 12 passes; the log in
    // its DO0 stands on level 13. The message comes once, after the block
    // messages.
    const QJsonObject deep = withField(flowFixture(QStringLiteral("nested")), QStringLiteral("deepest"),
                                       QStringLiteral("TEXT"), QStringLiteral("x"));
    // Levels are counted from 0: the outermost controls_if is on level 0 and if13 on level 12.
    // Taking out its DO0 removes the log on level 13, and the flow passes with nothing else
    // changed.
    const QJsonObject twelve = withoutInput(deep, QStringLiteral("if13"), QStringLiteral("DO0"));
    QCOMPARE(errorsOf(twelve), QStringList());

    const QJsonObject thirteen = editBlock(deep, QStringLiteral("deepest"), [](QJsonObject &b) {
        // The block has a TEXT field but no SECONDS, so as a wait it breaks the duration rule.
        // That its message appears shows that a block beyond the nesting limit is still checked by
        // its own rule.
        b.insert(QStringLiteral("type"), QStringLiteral("hub_wait")); // and an error of its own
    });
    QCOMPARE(errorsOf(thirteen),
             (QStringList{QStringLiteral("等待时长须在 0.01s–24h 之间"), QStringLiteral("嵌套层级须 ≤ 12 层")}));
}

void ValidatorTest::sizeIsMeasuredOnTheCompactForm()
{
    // The text is emptied first so that the size measured next is that of everything but the text.
    // Padding can then be worked out exactly.
    const QJsonObject base = withField(flowFixture(QStringLiteral("wait")), QStringLiteral("after"),
                                       QStringLiteral("TEXT"), QString());
    const qsizetype compact = QJsonDocument(base).toJson(QJsonDocument::Compact).size();
    // Held as qsizetype so that QCOMPARE below compares two values of the same type.
    const qsizetype limit = Validator::MaxBytes;

    // An "x" takes one byte in the JSON and needs no escape, so compact + (limit - compact) comes
    // to the limit exactly. A document of just that size must pass.
    const QJsonObject fits = withField(base, QStringLiteral("after"), QStringLiteral("TEXT"),
                                       QString(limit - compact, QLatin1Char('x')));
    QCOMPARE(QJsonDocument(fits).toJson(QJsonDocument::Compact).size(), limit);
    QCOMPARE(errorsOf(fits), QStringList());

    // One byte more: the message comes last, after those of the blocks.
    const QJsonObject big = withField(withField(fits, QStringLiteral("after"), QStringLiteral("TEXT"),
                                                QString(limit - compact - 1, QLatin1Char('x')) + QStringLiteral("yy")),
                                      QStringLiteral("wait"), QStringLiteral("SECONDS"), 0);
    QCOMPARE(errorsOf(big), (QStringList{QStringLiteral("等待时长须在 0.01s–24h 之间"), QStringLiteral("流程体积须 ≤ 2MB")}));
}

void ValidatorTest::aLongStackIsNotTooLarge()
{
    // Regression: measured on the indented form, whose indentation grows with
    // every block of a stack, a single stack of 400 blocks (about 40 KB) came
    // out at several megabytes and was refused as too large.
    QByteArray chain = R"({"type":"hub_log","id":"abcdefghijklmnopqrst","fields":{"TEXT":"hello"}})";
    for (int i = 1; i < 400; ++i)
        chain = R"({"type":"hub_log","id":"abcdefghijklmnopqrst","fields":{"TEXT":"hello"},"next":{"block":)" + chain + "}}";
    const QJsonObject doc = parse(R"({"blocks":{"languageVersion":0,"blocks":[)" + chain + "]}}");
    // Makes sure the document still tells the two forms apart; were the indented form to fit as
    // well, the checks below would pass whichever form is measured. Each block adds two levels of
    // four spaces, so the lines of block 200 are already indented by about 1600 spaces.
    QVERIFY(QJsonDocument(doc).toJson(QJsonDocument::Indented).size() > Validator::MaxBytes);
    const QVariantMap result = Validator::validateFlow(doc);
    QCOMPARE(result.value(QStringLiteral("errors")).toStringList(), QStringList());
    QCOMPARE(result.value(QStringLiteral("blockCount")).toInt(), 400);
}

// The rows are well-formed JSON whose parts have the wrong shape. A part of the wrong kind is
// treated as missing, and the rule for the missing part then decides whether there is a message.
void ValidatorTest::malformedDocuments_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<int>("blockCount");

    const QStringList noBlock{QStringLiteral("流程至少需要 1 条指令")};
    QTest::newRow("blocks is an array") << QByteArray(R"({"blocks":[]})") << noBlock << 0;
    QTest::newRow("stacks is an object") << QByteArray(R"({"blocks":{"blocks":{"type":"hub_start"}}})") << noBlock << 0;
    // Of the five entries four are no objects, and the empty object is not counted either. The row
    // "no type" further down differs from it by a single "id" and does count as a block.
    QTest::newRow("stacks of non-objects") << QByteArray(R"({"blocks":{"blocks":[1,"x",null,[],{}]}})") << noBlock << 0;
    // A type the validator does not know is counted and brings no message.
    QTest::newRow("unknown type") << QByteArray(R"({"blocks":{"blocks":[{"type":"hub_teleport"}]}})") << QStringList() << 1;
    QTest::newRow("no type") << QByteArray(R"({"blocks":{"blocks":[{"id":"a"}]}})") << QStringList() << 1;
    QTest::newRow("fields an array")
        << QByteArray(R"({"blocks":{"blocks":[{"type":"hub_wait","fields":[1]}]}})")
        << QStringList{QStringLiteral("等待时长须在 0.01s–24h 之间")} << 1;
    // Unlike a loop without a body, a controls_if with neither condition nor body is no error.
    QTest::newRow("inputs and next of the wrong kind")
        << QByteArray(R"({"blocks":{"blocks":[{"type":"controls_if","inputs":[{"block":{}}],"next":"x"}]}})")
        << QStringList() << 1;
    QTest::newRow("input entry not an object")
        << QByteArray(R"({"blocks":{"blocks":[{"type":"hub_repeat_forever","inputs":{"DO":7}}]}})")
        << QStringList{QStringLiteral("无限重复内部至少需要一条指令")} << 1;
    // A channel given as the number 3 reads as no channel at all and is not turned into a text.
    QTest::newRow("channel a number")
        << QByteArray(R"({"blocks":{"blocks":[{"type":"hub_power","fields":{"CHANNEL":3}}]}})")
        << QStringList{QStringLiteral("hub_power 未选择通道")} << 1;
}

void ValidatorTest::malformedDocuments()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, errors);
    QFETCH(int, blockCount);

    const QVariantMap result = Validator::validateFlow(parse(text));
    QCOMPARE(result.value(QStringLiteral("errors")).toStringList(), errors);
    QCOMPARE(result.value(QStringLiteral("blockCount")).toInt(), blockCount);
}

void ValidatorTest::longAndDeepDocumentsDoNotCrash()
{
    // A stack of 450 blocks, each the "next" of the one before, about as deep
    // as the JSON reader lets a document go.
    QByteArray chain = R"({"type":"hub_log"})";
    for (int i = 1; i < 450; ++i)
        chain = R"({"type":"hub_log","next":{"block":)" + chain + "}}";
    QJsonObject doc = parse(R"({"blocks":{"blocks":[)" + chain + "]}}");
    // Had the reader refused the depth, the document would be empty and the validator would never
    // meet the long stack. This check tells that case apart from a fault in the validator.
    QVERIFY(!doc.isEmpty());
    QVariantMap result = Validator::validateFlow(doc);
    QCOMPARE(result.value(QStringLiteral("errors")).toStringList(), QStringList());
    QCOMPARE(result.value(QStringLiteral("blockCount")).toInt(), 450);

    // 300 loops nested in each other's bodies: one nesting message.
    QByteArray nest = R"({"type":"hub_log"})";
    for (int i = 0; i < 300; ++i)
        nest = R"({"type":"hub_repeat_forever","inputs":{"DO":{"block":)" + nest + "}}}";
    doc = parse(R"({"blocks":{"blocks":[)" + nest + "]}}");
    QVERIFY(!doc.isEmpty());
    QCOMPARE(errorsOf(doc), QStringList{QStringLiteral("嵌套层级须 ≤ 12 层")});
}

void ValidatorTest::messagesAreTranslated()
{
    QTranslator english;
    // Fails at once when the translation is not among the program's resources, so that a missing
    // file is not mistaken for an untranslated message.
    QVERIFY(english.load(QStringLiteral(":/i18n/halvohub_en.qm")));
    QCoreApplication::installTranslator(&english);
    const QStringList errors = errorsOf(withField(flowFixture(QStringLiteral("wait_usb")), QStringLiteral("usb"),
                                                  QStringLiteral("VALUE"), QStringLiteral("1a86")));
    // Removed before the comparisons because the last one expects the Chinese source text. That
    // check also shows that messages are translated at each call and not kept from the first.
    QCoreApplication::removeTranslator(&english);
    QCOMPARE(errors, QStringList{QStringLiteral("USB VID:PID must use the 1234:5678 format")});
    QCOMPARE(errorsOf(QJsonObject()), QStringList{QStringLiteral("流程至少需要 1 条指令")});
}

// Builds a main() with a QCoreApplication only, so the test needs no display. The moc file has to
// be included below it because the class with Q_OBJECT is declared in this source file and not in
// a header.
QTEST_GUILESS_MAIN(ValidatorTest)
#include "tst_validator.moc"
