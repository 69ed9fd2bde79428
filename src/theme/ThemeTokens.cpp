/*
 * Serves the theme's colours, sizes and fonts from a JSON resource that is read once. The
 * constructor splits the root object into groups, and the getters look their values up in these at
 * call time, falling back to built-in defaults when a value is absent or unusable. Colours go
 * through lookupColor and the tables below, most sizes through positiveMetric or spacingMetric.
 * comboBoxStyleSheet and themeMap sit on top and gather the values into one style sheet and one
 * flat map.
 */
#include "ThemeTokens.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <cstring>

namespace {

// One fallback row: a token's key with its colour in either theme. Plain QRgb values (0xAARRGGBB)
// let the tables be constexpr.
struct ColorDefault
{
    const char *key;
    QRgb light;
    QRgb dark;
};

// Takes 0xRRGGBB and sets the alpha byte to full: 0x0F766E becomes 0xFF0F766E. Without it
// findDefault, which keeps the alpha, would return a fully transparent colour.
constexpr QRgb rgb(unsigned hex) { return 0xFF000000u | hex; }

// Fallbacks for color(). A key that is neither here nor in the file comes out as an invalid
// colour, so a new getter needs its row here. Translucent entries use qRgba with red, green, blue
// and alpha: the light overlay's 102 of 255 is 40 % opaque, the dark one's 153 is 60 %.
constexpr ColorDefault kPaletteDefaults[] = {
    {"accent", rgb(0x0F766E), rgb(0x2DD4BF)},
    {"accentSoft", rgb(0xE6F4F1), rgb(0x123B38)},
    {"accentHover", rgb(0x0D6A63), rgb(0x5EEAD4)},
    {"accentPressed", rgb(0x0B5C56), rgb(0x14B8A6)},
    {"background", rgb(0xF5F6F8), rgb(0x15181E)},
    {"primaryText", rgb(0xFFFFFF), rgb(0x0C1016)},
    {"text", rgb(0x1F2430), rgb(0xE7EAF0)},
    {"textSecondary", rgb(0x5A6072), rgb(0xA7AEBC)},
    {"textDisabled", rgb(0x9AA0AE), rgb(0x6B7280)},
    {"surface", rgb(0xFFFFFF), rgb(0x1E222B)},
    {"surfaceRaised", rgb(0xFFFFFF), rgb(0x262B36)},
    {"surfaceSunken", rgb(0xEEF0F3), rgb(0x111419)},
    {"selection", rgb(0xE6F0FF), rgb(0x28344E)},
    {"border", rgb(0xAEB5C1), rgb(0x5A6478)},
    {"borderStrong", rgb(0x9EA6B4), rgb(0x6B768C)},
    {"overlay", qRgba(11, 15, 26, 102), qRgba(0, 0, 0, 153)},
    {"primary", rgb(0x2563EB), rgb(0x5B8DEF)},
    {"primaryHover", rgb(0x1D4FD7), rgb(0x6E9BF5)},
    {"primaryPressed", rgb(0x1A44BD), rgb(0x4A7AD9)},
    {"tableGridline", rgb(0xAEB5C1), rgb(0x5A6478)},
    {"info", rgb(0x2563EB), rgb(0x5B8DEF)},
    {"success", rgb(0x16A34A), rgb(0x3DBE6B)},
    {"warning", rgb(0xD97706), rgb(0xE9A23B)},
    {"error", rgb(0xDC2626), rgb(0xF16C6C)},
    {"waveSurface", rgb(0xF2F6F7), rgb(0x1A2024)},
    {"gridMajor", rgb(0xA9BCC1), rgb(0x3E5054)},
    {"gridMinor", rgb(0xB3C6CA), rgb(0x344449)},
    {"successText", rgb(0x166534), rgb(0x4ADE80)},
    {"warningText", rgb(0x92400E), rgb(0xFCD34D)},
    {"errorText", rgb(0xB91C1C), rgb(0xF87171)},
    {"switchThumbOff", rgb(0x6B7280), rgb(0x8B93A3)},
    {"trace1", rgb(0x0D9488), rgb(0x2DD4BF)},
    {"trace2", rgb(0x4338CA), rgb(0x818CF8)},
    {"trace3", rgb(0xBE185D), rgb(0xF472B6)},
    {"trace4", rgb(0xB45309), rgb(0xFBBF24)},
};

// Fallbacks for timelineColor(), whose keys sit in a "timeline" object inside the palette and not
// beside the general colours.
constexpr ColorDefault kTimelineDefaults[] = {
    {"onFill", rgb(0xCCFBF1), rgb(0x134E4A)},
    {"onBorder", rgb(0x0F766E), rgb(0x2DD4BF)},
    {"offFill", rgb(0xEEF0F3), rgb(0x111419)},
    {"offBorder", rgb(0xAEB5C1), rgb(0x5A6478)},
    {"playhead", rgb(0x0F766E), rgb(0x2DD4BF)},
    {"playheadMarker", rgb(0x0F766E), rgb(0x2DD4BF)},
};

// Fallbacks for automationColor(). Only drawerShadow is translucent, which is why themeMap writes
// it in another format than the three block colours.
constexpr ColorDefault kAutomationDefaults[] = {
    {"blockSurface", rgb(0xFFFFFF), rgb(0x262B36)},
    {"blockBorder", rgb(0xAEB5C1), rgb(0x5A6478)},
    {"blockSelected", rgb(0x0F766E), rgb(0x2DD4BF)},
    {"drawerShadow", qRgba(11, 15, 26, 38), qRgba(0, 0, 0, 102)},
};

// Fallbacks for categoryColor(), and also the list of categories: themeMap walks this table, so a
// row added here appears in the map without further change, while a category found only in the
// file does not.
constexpr ColorDefault kCategoryDefaults[] = {
    {"flow", rgb(0x0F766E), rgb(0x2DD4BF)},
    {"action", rgb(0xB45309), rgb(0xFBBF24)},
    {"time", rgb(0x2563EB), rgb(0x5B8DEF)},
    {"acquire", rgb(0x4338CA), rgb(0x818CF8)},
    {"logic", rgb(0xBE185D), rgb(0xF472B6)},
    {"verdict", rgb(0x475569), rgb(0x94A3B8)},
};

// Taking the array by reference keeps its length in N, so the search needs no count and no end
// marker. The first row with the key wins.
template <std::size_t N>
QColor findDefault(const ColorDefault (&table)[N], bool dark, const char *key)
{
    for (const ColorDefault &entry : table) {
        // fromRgba keeps the alpha byte; QColor's constructor from a QRgb would ignore it and make
        // overlay and drawerShadow opaque.
        if (std::strcmp(entry.key, key) == 0)
            return QColor::fromRgba(dark ? entry.dark : entry.light);
    }
    // An unknown key does not fail loudly: name() on this invalid colour gives "#000000", so a
    // misspelt key shows up as black.
    return QColor();
}

// Eight hex digits are red, green, blue, alpha, as CSS and the token file
// write them; QColor alone would take the first two digits as the alpha.
QColor parseTokenColor(const QString &text)
{
    // Nine characters are the # and eight digits. "#0B0F1A66" reads as 0x0B0F1A66, which is red
    // 11, green 15, blue 26 and alpha 102. Shorter forms and colour names go on to QColor's own
    // parser.
    if (text.size() == 9 && text.at(0) == QLatin1Char('#')) {
        bool ok = false;
        const uint value = QStringView(text).mid(1).toUInt(&ok, 16);
        // Digits that are not hexadecimal give an invalid colour, which sends lookupColor to the
        // default.
        if (!ok)
            return QColor();
        // The top byte needs no mask, since nothing is left above it in an unsigned 32-bit value
        // after the shift.
        return QColor(int(value >> 24), int((value >> 16) & 0xFF), int((value >> 8) & 0xFF),
                      int(value & 0xFF));
    }
    return QColor::fromString(text);
}

// The colour under key in object, else the key's entry of the defaults table.
template <std::size_t N>
QColor lookupColor(const QJsonObject &object, const ColorDefault (&defaults)[N], bool dark,
                   const char *key)
{
    // A missing key or a value that is not a string turns into an empty text here, which parses to
    // an invalid colour. Absent, mistyped and malformed entries thus all end at the same default,
    // one key at a time, without touching their neighbours.
    const QColor parsed = parseTokenColor(object.value(QLatin1String(key)).toString());
    return parsed.isValid() ? parsed : findDefault(defaults, dark, key);
}

// A missing key or a value of another type gives an empty object, so calls can be nested, as in
// categoryColor(), without a check at each level.
QJsonObject member(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toObject();
}

int positiveMetric(const QJsonObject &group, const char *key, int fallback)
{
    // toInt gives the fallback for a missing key, for a value that is not a number and for one
    // with a fraction, so 32.5 counts as unusable and is not rounded. The test below then catches
    // 0 and negative numbers. The fallback itself is returned unchecked.
    const int value = group.value(QLatin1String(key)).toInt(fallback);
    return value > 0 ? value : fallback;
}

// Spacings may be 0 (no gap); only a negative value is unusable.
int spacingMetric(const QJsonObject &group, const char *key, int fallback)
{
    const int value = group.value(QLatin1String(key)).toInt(fallback);
    return value >= 0 ? value : fallback;
}

// The first double-quoted name of a CSS font list, else the empty text.
QString firstQuotedName(const QString &list)
{
    // For "Cascadia Mono", monospace with its quotes, open is 0 and close is 14, so the 13
    // characters from position 1 are returned.
    const qsizetype open = list.indexOf(QLatin1Char('"'));
    if (open < 0)
        return QString();
    const qsizetype close = list.indexOf(QLatin1Char('"'), open + 1);
    // Covers two cases at once: no closing quote (close is -1) and nothing between the quotes
    // (close is open + 1).
    if (close <= open + 1)
        return QString();
    return list.mid(open + 1, close - open - 1);
}

// Written the way parseTokenColor reads it, so a translucent token reaches the
// page in the same digit order whether it came from the file or the defaults.
QString rgbaHexName(const QColor &color)
{
    // Two padded digits per channel keep the length fixed: the default light overlay becomes
    // "#0b0f1a66". QColor's own name with alpha would put the 66 first.
    return QString::asprintf("#%02x%02x%02x%02x", color.red(), color.green(), color.blue(),
                             color.alpha());
}

} // namespace

const ThemeTokens &ThemeTokens::instance()
{
    // Built on the first call, and only once even if several threads arrive together. The file is
    // not read again, so the resource must be available by that first call; otherwise the defaults
    // hold until the program ends.
    static const ThemeTokens tokens(QStringLiteral(":/style/tokens.json"));
    return tokens;
}

// The font defaults are in place before the file is opened, and the groups start out as empty
// objects. Each early return below therefore leaves a usable object whose getters answer with
// their defaults.
ThemeTokens::ThemeTokens(const QString &tokenFile)
    : m_monoFamily(QStringLiteral("Cascadia Mono")),
      m_fontFamily(QStringLiteral("\"Microsoft YaHei UI\", \"Microsoft YaHei\", sans-serif"))
{
    QFile file(tokenFile);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // One syntax error anywhere discards the whole file, unlike a single bad value in a
    // well-formed file, which costs only that value.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return;
    const QJsonObject root = document.object();

    // Colours come from the light and dark objects; the sizes in the other groups are the same for
    // both themes. The names "timeline" and "automation" occur on two levels: here they hold
    // sizes, while timelineColor() and automationColor() look for objects of the same names inside
    // the palette.
    m_light = member(root, "light");
    m_dark = member(root, "dark");
    m_timeline = member(root, "timeline");
    m_schedule = member(root, "schedule");
    m_log = member(root, "log");
    m_automation = member(root, "automation");
    m_console = member(root, "console");
    m_device = member(root, "device");
    m_about = member(root, "about");
    m_spaceSemantic = member(root, "spaceSemantic");
    m_control = member(root, "control");
    m_radius = member(root, "radius");

    const QJsonObject font = member(root, "font");
    const QString family = font.value(QLatin1String("family")).toString();
    if (!family.isEmpty())
        m_fontFamily = family;
    // The two families are kept in different forms: the general one stays a whole CSS list, this
    // one is cut down to its first quoted name. A list without quotes leaves the default in place.
    const QString mono = firstQuotedName(font.value(QLatin1String("monoFamily")).toString());
    if (!mono.isEmpty())
        m_monoFamily = mono;
}

// The same `dark` chooses both the palette object and the column of the defaults, so a fallback
// always belongs to the theme asked for.
QColor ThemeTokens::color(bool dark, const char *key) const
{
    return lookupColor(palette(dark), kPaletteDefaults, dark, key);
}

QColor ThemeTokens::timelineColor(bool dark, const char *key) const
{
    return lookupColor(member(palette(dark), "timeline"), kTimelineDefaults, dark, key);
}

QColor ThemeTokens::automationColor(bool dark, const char *key) const
{
    return lookupColor(member(palette(dark), "automation"), kAutomationDefaults, dark, key);
}

QColor ThemeTokens::categoryColor(bool dark, const char *key) const
{
    // Two levels down, in "category" inside the palette's "automation". If either is missing the
    // lookup runs on an empty object and the table answers.
    return lookupColor(member(member(palette(dark), "automation"), "category"), kCategoryDefaults,
                       dark, key);
}

// Nothing is cached: each of these getters looks up and parses its text again at every call. Code
// that needs a colour many times in one pass does better to hold on to the QColor.
QColor ThemeTokens::accent(bool dark) const { return color(dark, "accent"); }
QColor ThemeTokens::accentHover(bool dark) const { return color(dark, "accentHover"); }
QColor ThemeTokens::accentPressed(bool dark) const { return color(dark, "accentPressed"); }
QColor ThemeTokens::accentSoft(bool dark) const { return color(dark, "accentSoft"); }
QColor ThemeTokens::background(bool dark) const { return color(dark, "background"); }
QColor ThemeTokens::border(bool dark) const { return color(dark, "border"); }
QColor ThemeTokens::borderStrong(bool dark) const { return color(dark, "borderStrong"); }
QColor ThemeTokens::error(bool dark) const { return color(dark, "error"); }
QColor ThemeTokens::errorText(bool dark) const { return color(dark, "errorText"); }
QColor ThemeTokens::gridMajor(bool dark) const { return color(dark, "gridMajor"); }
QColor ThemeTokens::gridMinor(bool dark) const { return color(dark, "gridMinor"); }
QColor ThemeTokens::primaryText(bool dark) const { return color(dark, "primaryText"); }
QColor ThemeTokens::selection(bool dark) const { return color(dark, "selection"); }
QColor ThemeTokens::success(bool dark) const { return color(dark, "success"); }
QColor ThemeTokens::successText(bool dark) const { return color(dark, "successText"); }
QColor ThemeTokens::surface(bool dark) const { return color(dark, "surface"); }
QColor ThemeTokens::surfaceRaised(bool dark) const { return color(dark, "surfaceRaised"); }
QColor ThemeTokens::surfaceSunken(bool dark) const { return color(dark, "surfaceSunken"); }
QColor ThemeTokens::switchThumbOff(bool dark) const { return color(dark, "switchThumbOff"); }
QColor ThemeTokens::tableGridline(bool dark) const { return color(dark, "tableGridline"); }
QColor ThemeTokens::text(bool dark) const { return color(dark, "text"); }
QColor ThemeTokens::textDisabled(bool dark) const { return color(dark, "textDisabled"); }
QColor ThemeTokens::textSecondary(bool dark) const { return color(dark, "textSecondary"); }
QColor ThemeTokens::warning(bool dark) const { return color(dark, "warning"); }
QColor ThemeTokens::warningText(bool dark) const { return color(dark, "warningText"); }
QColor ThemeTokens::waveSurface(bool dark) const { return color(dark, "waveSurface"); }

QColor ThemeTokens::onFill(bool dark) const { return timelineColor(dark, "onFill"); }
QColor ThemeTokens::onBorder(bool dark) const { return timelineColor(dark, "onBorder"); }
QColor ThemeTokens::offFill(bool dark) const { return timelineColor(dark, "offFill"); }
QColor ThemeTokens::offBorder(bool dark) const { return timelineColor(dark, "offBorder"); }
QColor ThemeTokens::playhead(bool dark) const { return timelineColor(dark, "playhead"); }
QColor ThemeTokens::playheadMarker(bool dark) const { return timelineColor(dark, "playheadMarker"); }

QColor ThemeTokens::trace(int index, bool dark) const
{
    // The remainder of a negative number is negative in C++, so 4 is added and the remainder taken
    // again. Index 5 gives 1 and so "trace2"; index -1 gives -1, then 3, and so "trace4".
    const int i = ((index % 4) + 4) % 4;
    // A named QByteArray keeps the characters alive while color() reads them through the bare
    // pointer.
    const QByteArray key = "trace" + QByteArray::number(i + 1);
    return color(dark, key.constData());
}

// The number at the end of each size getter is its default, used when the file's value is missing,
// not a whole number, or not above 0.
int ThemeTokens::aboutLinkTileMinHeight() const { return positiveMetric(m_about, "linkTileMinHeight", 88); }
int ThemeTokens::aboutSupportMinWidth() const { return positiveMetric(m_about, "supportMinWidth", 280); }
int ThemeTokens::consoleChannelRowHeight() const { return positiveMetric(m_console, "channelRowHeight", 92); }
int ThemeTokens::consoleFeedbackDurationMs() const { return positiveMetric(m_console, "feedbackDurationMs", 3000); }
int ThemeTokens::consoleLineRowHeight() const { return positiveMetric(m_console, "lineRowHeight", 32); }
int ThemeTokens::consoleRailMaxWidth() const { return positiveMetric(m_console, "railMaxWidth", 288); }
int ThemeTokens::consoleRailMinWidth() const { return positiveMetric(m_console, "railMinWidth", 248); }
int ThemeTokens::consoleReadoutFontSize() const { return positiveMetric(m_console, "readoutFontSize", 32); }
int ThemeTokens::consoleWaveLaneHeight() const { return positiveMetric(m_console, "waveLaneHeight", 84); }
int ThemeTokens::controlTableRowHeight() const { return positiveMetric(m_control, "tableRowHeight", 32); }
int ThemeTokens::deviceDangerButtonHeight() const { return positiveMetric(m_device, "dangerButtonHeight", 36); }
int ThemeTokens::deviceInspectorMinWidth() const { return positiveMetric(m_device, "inspectorMinWidth", 320); }
int ThemeTokens::deviceInspectorWidth() const { return positiveMetric(m_device, "inspectorWidth", 360); }
int ThemeTokens::deviceProgressHeight() const { return positiveMetric(m_device, "progressHeight", 4); }
int ThemeTokens::deviceRowHeight() const { return positiveMetric(m_device, "rowHeight", 32); }
int ThemeTokens::deviceTileGap() const { return positiveMetric(m_device, "tileGap", 16); }
int ThemeTokens::logHeaderGroupHeight() const { return positiveMetric(m_log, "headerGroupHeight", 28); }
int ThemeTokens::logHeaderMetricHeight() const { return positiveMetric(m_log, "headerMetricHeight", 28); }
int ThemeTokens::logRecentChipHeight() const { return positiveMetric(m_log, "recentChipHeight", 32); }
int ThemeTokens::logRecentStripHeight() const { return positiveMetric(m_log, "recentStripHeight", 56); }
int ThemeTokens::logTimeColumnWidth() const { return positiveMetric(m_log, "timeColumnWidth", 180); }
int ThemeTokens::logToastDurationMs() const { return positiveMetric(m_log, "toastDurationMs", 2600); }
int ThemeTokens::logValueColumnMinWidth() const { return positiveMetric(m_log, "valueColumnMinWidth", 44); }
int ThemeTokens::scheduleDialogTypeWidth() const { return positiveMetric(m_schedule, "dialogTypeWidth", 200); }
int ThemeTokens::scheduleInspectorMaxWidth() const { return positiveMetric(m_schedule, "inspectorMaxWidth", 360); }
int ThemeTokens::scheduleInspectorMinWidth() const { return positiveMetric(m_schedule, "inspectorMinWidth", 320); }
int ThemeTokens::scheduleRecordsHeight() const { return positiveMetric(m_schedule, "recordsHeight", 220); }
int ThemeTokens::scheduleRowHeight() const { return positiveMetric(m_schedule, "rowHeight", 36); }
int ThemeTokens::scheduleSummaryHeight() const { return positiveMetric(m_schedule, "summaryHeight", 40); }
// These four go through spacingMetric, so a 0 in the file is honoured here, while the getters
// around them would replace it with their default.
int ThemeTokens::spaceBetweenGroups() const { return spacingMetric(m_spaceSemantic, "betweenGroups", 16); }
int ThemeTokens::spaceBetweenSameGroup() const { return spacingMetric(m_spaceSemantic, "betweenSameGroup", 8); }
int ThemeTokens::spaceBetweenSections() const { return spacingMetric(m_spaceSemantic, "betweenSections", 32); }
int ThemeTokens::spaceWindowContentMargin() const { return spacingMetric(m_spaceSemantic, "windowContentMargin", 24); }
int ThemeTokens::drawerWidth() const { return positiveMetric(m_timeline, "drawerWidth", 360); }
int ThemeTokens::laneHeight() const { return positiveMetric(m_timeline, "laneHeight", 36); }
int ThemeTokens::railMaxWidth() const { return positiveMetric(m_timeline, "railMaxWidth", 260); }
int ThemeTokens::railMinWidth() const { return positiveMetric(m_timeline, "railMinWidth", 160); }
int ThemeTokens::railWidth() const { return positiveMetric(m_timeline, "railWidth", 200); }
int ThemeTokens::segmentGap() const { return positiveMetric(m_timeline, "segmentGap", 6); }
int ThemeTokens::segmentHeight() const { return positiveMetric(m_timeline, "segmentHeight", 24); }
int ThemeTokens::workbenchCollapsed() const { return positiveMetric(m_timeline, "workbenchCollapsed", 40); }
int ThemeTokens::workbenchExpanded() const { return positiveMetric(m_timeline, "workbenchExpanded", 200); }

QString ThemeTokens::monoFamily() const
{
    return m_monoFamily;
}

QList<qreal> ThemeTokens::minorDash() const
{
    // A fixed pattern, independent of the file and the theme. In a QPen dash pattern such lengths
    // count in pen widths, so a pen 2 px wide draws dashes and gaps of 4 px.
    return {2.0, 2.0};
}

int ThemeTokens::waveLabelPixelSize() const
{
    return 12;
}

// The template is built once and the colours are filled in at each call. In the focus rules each
// padding shrinks by the pixel the border gains (1 + 12 = 2 + 11 on the left of the combo box, 1 +
// 28 = 2 + 27 on its right), so nothing shifts when focus arrives. Change the two together.
QString ThemeTokens::comboBoxStyleSheet(bool dark) const
{
    // The list drops below the box: over the box, its height would follow the
    // box's padding, which the focused look narrows, and a box clicked open
    // would show a list cut short.
    static const QString kTemplate = QStringLiteral(
        "QComboBox { color: %1; background: %2; border: 1px solid %3; border-radius: 6px; padding: 4px 28px 4px 12px; min-height: 22px; combobox-popup: 0; }"
        "QComboBox:hover { border-color: %4; background: %5; }"
        "QComboBox:on { border-color: %4; background: %6; }"
        "QComboBox:focus { border: 2px solid %4; padding: 3px 27px 3px 11px; }"
        "QComboBox:disabled { color: %7; background: %5; border-color: %3; }"
        "QToolButton#adaptiveButton, QToolButton#segmentButton { color: %1; background: %2; border: 1px solid %3; border-radius: 6px; padding: 4px 12px; min-height: 22px; }"
        "QToolButton#adaptiveButton:hover, QToolButton#segmentButton:hover { background: %5; border-color: %4; }"
        "QToolButton#adaptiveButton:pressed, QToolButton#segmentButton:pressed { background: %6; border-color: %4; }"
        "QToolButton#adaptiveButton:checked, QToolButton#segmentButton:checked { background: %4; color: %8; border-color: %4; }"
        "QToolButton#adaptiveButton:checked:hover, QToolButton#segmentButton:checked:hover { background: %10; border-color: %10; }"
        "QToolButton#adaptiveButton:checked:pressed, QToolButton#segmentButton:checked:pressed { background: %11; border-color: %11; }"
        "QToolButton#adaptiveButton:focus, QToolButton#segmentButton:focus { border: 2px solid %4; padding: 3px 11px; }"
        "QToolButton#adaptiveButton:disabled, QToolButton#segmentButton:disabled { color: %7; background: %5; border-color: %3; }"
        "QToolButton#legendButton { color: %1; background: transparent; border: 1px solid transparent; border-radius: 6px; padding: 4px 8px; min-height: 22px; }"
        "QToolButton#legendButton:hover { background: %5; border-color: %3; }"
        "QToolButton#legendButton:pressed { background: %6; border-color: %4; }"
        "QToolButton#legendButton:focus { border: 2px solid %4; padding: 3px 7px; }"
        "QToolButton#legendButton:disabled { color: %7; }"
        "QLabel#statsHeader { color: %9; }");
    // The hover and pressed shades of checked buttons are derived from this accent and not read
    // from accentHover and accentPressed. Each single arg() fills the lowest placeholder left, so
    // the darker(115) shade for %10 has to come before the darker(130) one for %11.
    const QColor accentColor = accent(dark);
    // %1..%9 in one pass; the two-digit placeholders are left for the single passes.
    return kTemplate
        .arg(text(dark).name(), surface(dark).name(), border(dark).name(), accentColor.name(),
             surfaceSunken(dark).name(), selection(dark).name(), textDisabled(dark).name(),
             primaryText(dark).name(), textSecondary(dark).name())
        .arg(accentColor.darker(115).name())
        .arg(accentColor.darker(130).name());
}

// Flattens one theme into a single level of names. All groups share that level, and inserting a
// name twice keeps only the later value, so a new entry needs a name that no other group uses.
QVariantMap ThemeTokens::themeMap(bool dark) const
{
    QVariantMap map;
    map.insert(QStringLiteral("theme"), dark ? QStringLiteral("dark") : QStringLiteral("light"));

    // name() writes #rrggbb and drops the alpha, so a token that may be translucent does not
    // belong in this list; it has to go through rgbaHexName as overlay does. Each key also needs a
    // row in kPaletteDefaults, or a file without it yields black.
    static const char *const kOpaqueKeys[] = {
        "background", "surface", "surfaceRaised", "surfaceSunken", "border", "borderStrong",
        "tableGridline", "text", "textSecondary", "textDisabled", "selection", "accent",
        "accentSoft", "accentHover", "accentPressed", "primary", "primaryHover",
        "primaryPressed", "primaryText", "success", "warning", "error", "successText",
        "warningText", "errorText", "info", "gridMinor"};
    for (const char *key : kOpaqueKeys)
        map.insert(QLatin1String(key), color(dark, key).name());
    map.insert(QStringLiteral("overlay"), rgbaHexName(color(dark, "overlay")));

    static const char *const kBlockKeys[] = {"blockSurface", "blockBorder", "blockSelected"};
    for (const char *key : kBlockKeys)
        map.insert(QLatin1String(key), automationColor(dark, key).name());
    map.insert(QStringLiteral("drawerShadow"), rgbaHexName(automationColor(dark, "drawerShadow")));

    // The prefix keeps short names such as "time" or "action" apart from the other entries: "flow"
    // is stored as "cat_flow".
    for (const ColorDefault &category : kCategoryDefaults) {
        map.insert(QLatin1String("cat_") + QLatin1String(category.key),
                   categoryColor(dark, category.key).name());
    }

    // These sizes come from the top-level "automation" group. The drawerWidth here, 460 by
    // default, is therefore a different value from drawerWidth(), which reads "timeline" and
    // defaults to 360.
    static const struct
    {
        const char *key;
        int fallback;
    } kSizes[] = {{"headerHeight", 48},      {"categoryBarHeight", 40},  {"shelfHeight", 112},
                  {"telemetryHeight", 72},   {"drawerWidth", 460},       {"verdictBadgeHeight", 32},
                  {"elapsedFontSize", 32},   {"shelfCardHeight", 36},    {"categoryAccentWidth", 4}};
    for (const auto &size : kSizes)
        map.insert(QLatin1String(size.key), positiveMetric(m_automation, size.key, size.fallback));

    // These four pass on whatever whole number the file holds, 0 included.
    map.insert(QStringLiteral("radiusControl"), m_radius.value(QLatin1String("control")).toInt(6));
    map.insert(QStringLiteral("radiusCard"), m_radius.value(QLatin1String("card")).toInt(8));
    // The names in the map differ from those in the file: controlHeight is filled from
    // "buttonHeight", just as the two radius entries come from "control" and "card" in the
    // "radius" group.
    map.insert(QStringLiteral("controlHeight"), m_control.value(QLatin1String("buttonHeight")).toInt(32));
    map.insert(QStringLiteral("focusRingWidth"), m_control.value(QLatin1String("focusRingWidth")).toInt(2));

    // The forms differ here too: monoFamily is one bare name without quotes, fontFamily a whole
    // CSS list with the quotes it was written with.
    map.insert(QStringLiteral("monoFamily"), m_monoFamily);
    map.insert(QStringLiteral("fontFamily"), m_fontFamily);
    return map;
}
