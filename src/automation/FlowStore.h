#pragma once

// The automation page's files under "flows/" in the data folder: the working
// flow ("current.json"), the named flows ("flow-<n>.json", each holding its
// own name) and their index ("index.json": name -> file name, and the next
// file number); and the export of a run report to a file of the user's
// choice. Results are values and translated texts (context "BridgeObject");
// a file that cannot be read is never an error, only nothing stored.

#include "Validator.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace FlowStore {

// Longest flow name, in UTF-16 code units as the page counts them.
constexpr int MaxNameLength = 80;

// Deepest flow document, in levels of objects and arrays, that a flow file can
// hold: Qt's JSON reader stops at 1024 levels, and a file wraps the document
// in one more object. Each block chained under another adds two levels.
constexpr int MaxFlowDepth = 1023;

// Highest number of a named flow's file: its name has room for nine digits.
constexpr qint64 MaxFileNumber = 999'999'999;

// Longest flow text taken, in UTF-16 code units; a longer one is refused
// before it is parsed, which for tens of megabytes held the window for
// seconds. A flow that can pass the check is at most Validator::MaxBytes
// (2 MiB) of compact UTF-8, never fewer bytes than the page's text has code
// units: twice that holds every runnable flow, with room to spare, and also
// lets a working flow somewhat past that size be stored and checked.
constexpr qsizetype MaxFlowLength = 2 * Validator::MaxBytes;

// The flow document in json. Nothing when json is longer than MaxFlowLength,
// is not a JSON object or nests deeper than MaxFlowDepth; error then says
// which.
std::optional<QJsonObject> parseFlow(const QString &json, QString *error);

// Stores the working flow under name, cut to MaxNameLength on a character
// boundary: "已保存" or an error text.
QString saveWorking(const QString &json, const QString &name);
// {"name", "json" (compact)} of the working flow, or an empty map.
QVariantMap loadWorking();

// Keeps a copy of the working flow's file beside it, for a working flow the
// page does not load (see BridgeObject::loadFlow): the page's next save of
// its canvas replaces the file. The copy is "flows/current.refused.json", or
// the first free one of "current.refused-2.json" .. "-999.json"; one already
// there with the same bytes is taken again, so that each start does not add
// one. Its path, or an empty text when none could be written (logged).
QString keepCopyOfWorking();

// The saved names, sorted. Without a readable index the list is rebuilt from
// the flow files.
QStringList names();
// Stores a flow under its trimmed name; a new name gets a file number no
// existing file has. "已保存" or an error text; a name longer than
// MaxNameLength is refused, and so is a new name when no number up to
// MaxFileNumber is left.
QString saveNamed(const QString &json, const QString &name);
// {"name", "json" (compact)} of the flow saved under exactly this name, or an
// empty map.
QVariantMap loadNamed(const QString &name);

// Removes what saves of this store cut short (the program ended before a
// file was in place) left in the flows folder: files named after a flow file
// with the store's save mark, and unchanged for an hour, so that a save that
// another running instance is making stays. Nothing else is touched. Called
// once at program start.
void removeInterruptedSaves();

// Writes text as UTF-8 to path in one step, so that a failure leaves any
// earlier file there as it was: "已导出到 %1" or an error text.
QString writeReport(const QString &path, const QString &text);

} // namespace FlowStore
