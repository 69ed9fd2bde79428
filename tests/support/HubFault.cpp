/*
 * Builds scripted faults, either through the factory functions and their chained modifiers or from
 * the text form that parse() reads. Both ways end in the same plain value, and parse() uses the
 * factories for the action before it fills in the filter fields. matches() then tells whether a
 * request falls under the fault, by function code, start address and remaining count. It changes
 * nothing: counting hits and skipping matches for `every` is left to the caller.
 */
#include "HubFault.h"

#include <QStringList>

#include <algorithm>
#include <limits>

namespace {

// The other fields keep their defaults: the whole address range, no limit on hits and every match
// counted.
HubFault withAction(HubFault::Action action, int functionCode)
{
    HubFault f;
    f.action = action;
    f.functionCode = functionCode;
    return f;
}

} // namespace

HubFault HubFault::noAnswer(int functionCode)
{
    return withAction(Action::NoAnswer, functionCode);
}

HubFault HubFault::replyLost(int functionCode)
{
    return withAction(Action::ReplyLost, functionCode);
}

HubFault HubFault::late(int delayMs, int functionCode)
{
    HubFault f = withAction(Action::Late, functionCode);
    f.delayMs = delayMs;
    return f;
}

HubFault HubFault::held(int functionCode)
{
    // The largest int is about 24.8 days in milliseconds, beyond the length of any test run.
    return late(std::numeric_limits<int>::max(), functionCode);
}

HubFault HubFault::exception(quint8 code, int functionCode)
{
    HubFault f = withAction(Action::Exception, functionCode);
    f.exceptionCode = code;
    return f;
}

HubFault HubFault::stray(const QByteArray &bytes, int functionCode)
{
    HubFault f = withAction(Action::StrayBytes, functionCode);
    f.strayBytes = bytes;
    return f;
}

HubFault HubFault::corruptCrc(int functionCode)
{
    return withAction(Action::CorruptCrc, functionCode);
}

HubFault &HubFault::at(int first, int last)
{
    firstAddress = first;
    // A negative last means a single address: at(0x1000) covers 0x1000 to 0x1000.
    lastAddress = last < 0 ? first : last;
    return *this;
}

HubFault &HubFault::limit(int n)
{
    // A limit of 0 switches the fault off, as matches() then refuses each request; a negative one
    // means no limit.
    times = n;
    return *this;
}

HubFault &HubFault::everyNth(int n)
{
    // Values below 1 become 1, which hits each matching request.
    every = std::max(1, n);
    return *this;
}

bool HubFault::matches(quint8 function, quint16 address) const
{
    if (times == 0)
        return false;
    if (functionCode != 0 && functionCode != function)
        return false;
    // Only the start address counts. A read of four registers from 0x0FFF is not hit by a fault at
    // 0x1000, although it covers that register.
    return address >= firstAddress && address <= lastAddress;
}

namespace {

// Writes *out only on success, so a field of the fault keeps its old value when its text is
// refused. A leading zero does not mean octal: "010" is 10.
bool parseNumber(const QString &text, int min, int max, int *out)
{
    bool ok = false;
    const int value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                          ? text.mid(2).toInt(&ok, 16)
                          : text.toInt(&ok, 10);
    if (!ok || value < min || value > max)
        return false;
    *out = value;
    return true;
}

std::optional<HubFault> fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return std::nullopt;
}

} // namespace

// The first part names the action and the rest narrow it, in any order; a repeated field
// overwrites the earlier one. For example "late=200,fc=3,addr=0x10-0x1F,times=2" delays two
// replies to function 3 by 200 ms, for start addresses 16 to 31. Empty parts between commas are
// skipped.
std::optional<HubFault> HubFault::parse(const QString &text, QString *error)
{
    const QStringList parts = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return fail(error, QStringLiteral("empty fault"));

    const QString head = parts.first().trimmed();
    const QString action = head.section(QLatin1Char('='), 0, 0);
    const QString arg = head.section(QLatin1Char('='), 1);
    HubFault f;
    int n = 0;
    if (action == QLatin1String("no-answer")) {
        f = noAnswer();
    } else if (action == QLatin1String("late")) {
        if (!parseNumber(arg, 0, 600000, &n))
            return fail(error, QStringLiteral("late needs a delay in ms: late=MS"));
        f = late(n);
    } else if (action == QLatin1String("exception")) {
        if (!parseNumber(arg, 1, 255, &n))
            return fail(error, QStringLiteral("exception needs a code 1..255: exception=CODE"));
        f = exception(quint8(n));
    } else if (action == QLatin1String("stray")) {
        const QByteArray bytes = QByteArray::fromHex(arg.toLatin1());
        // fromHex() skips characters that are not hexadecimal, so the lengths are compared: "00
        // ff" gives two bytes, which stand for 4 digits, but the text has 5 characters and is
        // refused.
        if (bytes.isEmpty() || bytes.size() * 2 != arg.size())
            return fail(error, QStringLiteral("stray needs hexadecimal bytes: stray=00ff"));
        f = stray(bytes);
    } else if (action == QLatin1String("corrupt-crc")) {
        f = corruptCrc();
    } else if (action == QLatin1String("reply-lost")) {
        f = replyLost();
    } else {
        return fail(error, QStringLiteral("unknown fault '%1'").arg(action));
    }

    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString key = parts[i].section(QLatin1Char('='), 0, 0).trimmed();
        const QString value = parts[i].section(QLatin1Char('='), 1).trimmed();
        if (key == QLatin1String("fc")) {
            if (!parseNumber(value, 1, 127, &f.functionCode))
                return fail(error, QStringLiteral("fc needs a function code 1..127"));
        } else if (key == QLatin1String("addr")) {
            int first = 0;
            int last = 0;
            const QString a = value.section(QLatin1Char('-'), 0, 0);
            const QString b = value.contains(QLatin1Char('-')) ? value.section(QLatin1Char('-'), 1) : a;
            // The first number is the lower bound for the second, so a reversed range such as 9-5
            // is refused. The left call must run first to set it.
            if (!parseNumber(a, 0, 0xFFFF, &first) || !parseNumber(b, first, 0xFFFF, &last))
                return fail(error, QStringLiteral("addr needs A or A-B, 0..0xFFFF"));
            f.at(first, last);
        } else if (key == QLatin1String("times")) {
            // The minimum of 1 keeps 0 and -1 out of the text form; a fault without a limit is
            // written by leaving `times` out.
            if (!parseNumber(value, 1, 1000000, &f.times))
                return fail(error, QStringLiteral("times needs a positive count"));
        } else if (key == QLatin1String("every")) {
            if (!parseNumber(value, 1, 1000000, &f.every))
                return fail(error, QStringLiteral("every needs a positive count"));
        } else {
            return fail(error, QStringLiteral("unknown fault field '%1'").arg(key));
        }
    }
    return f;
}
