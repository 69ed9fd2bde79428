#pragma once

#include "TimelinePlan.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// What the timeline page keeps across runs, in the application's default
// QSettings scope (the organisation and application names set at start decide
// where): the user's plan templates, the library plan applied last, and the
// page's splitter states.
//
//   timeline/userTemplates/<name>/segments   compact JSON array, one object
//                                            per segment: "state" (1 on, 0
//                                            off), "duration" (s), "note"
//   timeline/recentPlan/name, id, userPlan, channels
//   timeline/ui/railSplitter, timeline/ui/workbenchSplitter
namespace PlanStorage {

inline const QString RailSplitterKey = QStringLiteral("timeline/ui/railSplitter");
inline const QString WorkbenchSplitterKey = QStringLiteral("timeline/ui/workbenchSplitter");

// A template keeps only the lengths of its pieces: the JSON text for these
// segments, and the segments laid end to end from 0 that a text gives back,
// each at least minDuration long. A text that is not a JSON array gives none
// and sets ok (when given) to false.
QByteArray templateJson(const QList<Timeline::Segment> &segments);
QList<Timeline::Segment> templateSegments(const QByteArray &json, double minDuration, bool *ok = nullptr);

// Template names become settings groups, where "/" and "\" would nest the
// template inside another group: such names are refused, and so is a name
// that is empty once trimmed.
bool isStorableTemplateName(const QString &name);

// Stores the segments under the name, replacing a template of that name.
// Returns false, storing nothing, for a name that cannot be stored.
bool saveUserTemplate(const QString &name, const QList<Timeline::Segment> &segments);
// The template's segments, at least minDuration each. A name without stored
// segments, or whose text is not a template, gives none and sets ok (when
// given) to false; a template saved from an empty track gives none with ok true.
QList<Timeline::Segment> loadUserTemplate(const QString &name, double minDuration, bool *ok = nullptr);
// In the order the settings store gives them.
QStringList userTemplateNames();

// The library plan applied last.
struct RecentPlan
{
    QString name; // display name
    QString id;   // built-in id, or the user template's name
    bool userPlan = false;
    QList<int> channels; // the track indexes it was applied to
};

void saveRecentPlan(const RecentPlan &plan);
RecentPlan recentPlan();

QByteArray splitterState(const QString &key);
void saveSplitterState(const QString &key, const QByteArray &state);

} // namespace PlanStorage
