/*
 * Turns plan templates into JSON text and back, and keeps them with the page's other values in
 * QSettings. Saving checks the name, writes the lengths as text and stores it; loading goes the
 * opposite way and works out start and end times again. Each access opens its own QSettings
 * object, so no open group carries over from one call to the next.
 */
#include "PlanStorage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QVariantList>

namespace PlanStorage {

namespace {

const QString TemplatesGroup = QStringLiteral("timeline/userTemplates");
const QString RecentGroup = QStringLiteral("timeline/recentPlan");
const QString SegmentsKey = QStringLiteral("segments");

} // namespace

QByteArray templateJson(const QList<Timeline::Segment> &segments)
{
    QJsonArray array;
    for (const Timeline::Segment &segment : segments) {
        QJsonObject piece;
        piece.insert(QStringLiteral("state"), segment.isOn() ? 1 : 0);
        piece.insert(QStringLiteral("duration"), segment.end - segment.start);
        piece.insert(QStringLiteral("note"), segment.note);
        array.append(piece);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QList<Timeline::Segment> templateSegments(const QByteArray &json, double minDuration, bool *ok)
{
    QList<Timeline::Segment> segments;
    double sum = 0.0;
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (ok)
        *ok = document.isArray();
    const QJsonArray array = document.array();
    for (const QJsonValue &value : array) {
        // An element that is not an object reads as an empty one and becomes an off piece of
        // minDuration.
        const QJsonObject piece = value.toObject();
        Timeline::Segment segment;
        segment.state = piece.value(QStringLiteral("state")).toInt(0) == 1 ? 1 : 0;
        segment.note = piece.value(QStringLiteral("note")).toString();
        const double duration = piece.value(QStringLiteral("duration")).toDouble(0.0);
        segment.start = sum;
        // Lengthening a short piece pushes the later ones back: with minDuration 0.5, lengths of
        // 2, 0.1 and 3 give 0 to 2, 2 to 2.5 and 2.5 to 5.5.
        sum += duration > minDuration ? duration : minDuration;
        segment.end = sum;
        segments.append(segment);
    }
    return segments;
}

// Trimming serves only the test for emptiness; a name with outer spaces is accepted and stored as
// it is.
bool isStorableTemplateName(const QString &name)
{
    return !name.trimmed().isEmpty() && !name.contains(QLatin1Char('/'))
        && !name.contains(QLatin1Char('\\'));
}

bool saveUserTemplate(const QString &name, const QList<Timeline::Segment> &segments)
{
    if (!isStorableTemplateName(name))
        return false;
    QSettings settings;
    settings.beginGroup(TemplatesGroup);
    settings.beginGroup(name);
    settings.setValue(SegmentsKey, templateJson(segments));
    settings.endGroup();
    settings.endGroup();
    return true;
}

QList<Timeline::Segment> loadUserTemplate(const QString &name, double minDuration, bool *ok)
{
    // Set up front, so a refused name and a missing entry both report false; only
    // templateSegments() can turn it to true.
    if (ok)
        *ok = false;
    if (!isStorableTemplateName(name))
        return {};
    QSettings settings;
    settings.beginGroup(TemplatesGroup);
    settings.beginGroup(name);
    const QByteArray json = settings.value(SegmentsKey).toByteArray();
    return json.isEmpty() ? QList<Timeline::Segment>() : templateSegments(json, minDuration, ok);
}

QStringList userTemplateNames()
{
    QSettings settings;
    settings.beginGroup(TemplatesGroup);
    return settings.childGroups();
}

void saveRecentPlan(const RecentPlan &plan)
{
    QVariantList channels;
    for (int index : plan.channels)
        channels.append(index);
    QSettings settings;
    settings.beginGroup(RecentGroup);
    settings.setValue(QStringLiteral("name"), plan.name);
    settings.setValue(QStringLiteral("id"), plan.id);
    settings.setValue(QStringLiteral("userPlan"), plan.userPlan);
    settings.setValue(QStringLiteral("channels"), channels);
}

// With nothing stored, the name comes back empty, which PlanLibraryDrawer::setRecentPlan() shows
// as no recent plan.
RecentPlan recentPlan()
{
    QSettings settings;
    settings.beginGroup(RecentGroup);
    RecentPlan plan;
    plan.name = settings.value(QStringLiteral("name")).toString();
    plan.id = settings.value(QStringLiteral("id")).toString();
    plan.userPlan = settings.value(QStringLiteral("userPlan")).toBool();
    const QVariantList channels = settings.value(QStringLiteral("channels")).toList();
    // toInt() also reads numbers that a settings format hands back as text.
    for (const QVariant &index : channels)
        plan.channels.append(index.toInt());
    return plan;
}

// The key is a full path, as no group is open here. A state that was never saved comes back empty.
QByteArray splitterState(const QString &key)
{
    return QSettings().value(key).toByteArray();
}

void saveSplitterState(const QString &key, const QByteArray &state)
{
    QSettings().setValue(key, state);
}

} // namespace PlanStorage
