#pragma once

#include <QColor>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantMap>

// The process-wide store of design tokens: the colours of the light and the
// dark palette, the sizes and spacings of the pages and the font families,
// read once from ":/style/tokens.json". Every token has a built-in default, so
// every accessor answers with a usable value even when the file is missing or
// broken. The store has no notion of the theme in force: callers pass their
// dark flag to each colour accessor.
//
// Colour texts are read in the toolkit's notation, except that eight hex
// digits are always red, green, blue, alpha ("#0B0F1A66"), the form the token
// file and the style sheets of the automation page use; the theme map writes
// its translucent colours back in that same form.
class ThemeTokens
{
public:
    static const ThemeTokens &instance();

    // Reads the tokens from another file; instance() reads the compiled-in one.
    explicit ThemeTokens(const QString &tokenFile);

    // Top-level palette colours.
    QColor accent(bool dark) const;
    QColor accentHover(bool dark) const;
    QColor accentPressed(bool dark) const;
    QColor accentSoft(bool dark) const;
    QColor background(bool dark) const;
    QColor border(bool dark) const;
    QColor borderStrong(bool dark) const;
    QColor error(bool dark) const;
    QColor errorText(bool dark) const;
    QColor gridMajor(bool dark) const;
    QColor gridMinor(bool dark) const;
    QColor primaryText(bool dark) const;
    QColor selection(bool dark) const;
    QColor success(bool dark) const;
    QColor successText(bool dark) const;
    QColor surface(bool dark) const;
    QColor surfaceRaised(bool dark) const;
    QColor surfaceSunken(bool dark) const;
    // The thumb of an off switch: it stands out from its surfaceSunken track,
    // which primaryText (the on thumb) does not in either palette.
    QColor switchThumbOff(bool dark) const;
    QColor tableGridline(bool dark) const;
    QColor text(bool dark) const;
    QColor textDisabled(bool dark) const;
    QColor textSecondary(bool dark) const;
    QColor warning(bool dark) const;
    QColor warningText(bool dark) const;
    QColor waveSurface(bool dark) const;

    // Timeline colours (the palette's "timeline" object).
    QColor onFill(bool dark) const;
    QColor onBorder(bool dark) const;
    QColor offFill(bool dark) const;
    QColor offBorder(bool dark) const;
    QColor playhead(bool dark) const;
    QColor playheadMarker(bool dark) const;

    // Waveform trace colours "trace1".."trace4"; any index, taken modulo 4.
    QColor trace(int index, bool dark) const;

    // Metrics in pixels (milliseconds for the two durations).
    int aboutLinkTileMinHeight() const;
    int aboutSupportMinWidth() const;
    int consoleChannelRowHeight() const;
    int consoleFeedbackDurationMs() const;
    int consoleLineRowHeight() const;
    int consoleRailMaxWidth() const;
    int consoleRailMinWidth() const;
    int consoleReadoutFontSize() const;
    int consoleWaveLaneHeight() const;
    int controlTableRowHeight() const;
    int deviceDangerButtonHeight() const;
    int deviceInspectorMinWidth() const;
    int deviceInspectorWidth() const;
    int deviceProgressHeight() const;
    int deviceRowHeight() const;
    int deviceTileGap() const;
    int logHeaderGroupHeight() const;
    int logHeaderMetricHeight() const;
    int logRecentChipHeight() const;
    int logRecentStripHeight() const;
    int logTimeColumnWidth() const;
    int logToastDurationMs() const;
    int logValueColumnMinWidth() const;
    int scheduleDialogTypeWidth() const;
    int scheduleInspectorMaxWidth() const;
    int scheduleInspectorMinWidth() const;
    int scheduleRecordsHeight() const;
    int scheduleRowHeight() const;
    int scheduleSummaryHeight() const;
    int spaceBetweenGroups() const;
    int spaceBetweenSameGroup() const;
    int spaceBetweenSections() const;
    int spaceWindowContentMargin() const;
    int drawerWidth() const;
    int laneHeight() const;
    int railMaxWidth() const;
    int railMinWidth() const;
    int railWidth() const;
    int segmentGap() const;
    int segmentHeight() const;
    int workbenchCollapsed() const;
    int workbenchExpanded() const;

    QString monoFamily() const;
    QList<qreal> minorDash() const;
    int waveLabelPixelSize() const;

    QString comboBoxStyleSheet(bool dark) const;
    // The tokens handed to the automation page, which turns them into CSS variables.
    QVariantMap themeMap(bool dark) const;

private:
    // The token under key in the palette (or its "timeline", "automation" or
    // "automation"/"category" object), else the key's built-in default.
    QColor color(bool dark, const char *key) const;
    QColor timelineColor(bool dark, const char *key) const;
    QColor automationColor(bool dark, const char *key) const;
    QColor categoryColor(bool dark, const char *key) const;
    const QJsonObject &palette(bool dark) const { return dark ? m_dark : m_light; }

    QJsonObject m_light;
    QJsonObject m_dark;
    QJsonObject m_timeline;
    QJsonObject m_schedule;
    QJsonObject m_log;
    QJsonObject m_automation;
    QJsonObject m_console;
    QJsonObject m_device;
    QJsonObject m_about;
    QJsonObject m_spaceSemantic;
    QJsonObject m_control;
    QJsonObject m_radius;
    QString m_monoFamily;
    QString m_fontFamily;
};
