#pragma once

#include <QCoreApplication>
#include <QJsonObject>
#include <QStringList>
#include <QVariantMap>

// What one validation walk has seen so far.
struct ValidationTally
{
    int count = 0;      // blocks visited
    int maxDepth = 0;   // deepest statement nesting level met; top-level stacks are level 0
    QStringList errors;
};

// The static check of a flow document before it runs. It reads the document
// only (never the hub or the channel model), keeps no state between calls and
// collects every message instead of stopping at the first.
//
// The result map has exactly "valid" (bool), "errors" (QStringList, in the
// order the walk meets them, then the whole-flow rules) and "blockCount" (int).
class Validator
{
    Q_DECLARE_TR_FUNCTIONS(Validator)

public:
    static constexpr int MaxDepth = 12;
    static constexpr qint64 MaxBytes = 0x200000; // 2 MiB of compact JSON

    static QVariantMap validateFlow(const QJsonObject &document);
    // Judges block and, recursively, everything in its inputs and after it.
    static void checkBlock(const QJsonObject &block, int level, ValidationTally &tally);
    // The MATCH and VALUE rules shared by hub_wait_usb and hub_usb_match.
    static void checkUsbMatch(const QJsonObject &fields, ValidationTally &tally);
    static QJsonObject inputBlock(const QJsonObject &entry);
    // A field's value (or a script's tag name) as messages show it: cut after
    // 32 code units, as a hand-made file or a script may hold any text there.
    static QString shownValue(const QString &value);
};
