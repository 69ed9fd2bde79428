/*
 * Shows one hub channel as a card with its name and status, the USB device behind it, readouts,
 * line switches and two live waveform lanes. The widgets are built once in the constructor; later
 * changes only show, hide, restyle or refill them. Channel state is pushed in through setters,
 * which store it and then run the update methods that depend on it, while waveform samples are
 * pulled from the sample buffer by a timer. Switching, renaming and resetting the energy count
 * leave as signals carrying the device and channel ids, so the owner has to carry them out.
 */
#include "ChannelDetailPanel.h"

#include "ChannelState.h"
#include "LineStatusRow.h"
#include "SampleBuffer.h"
#include "StyleHelpers.h"
#include "ThemeTokens.h"
#include "WaveformView.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// About 30 pictures a second.
constexpr int kRefreshIntervalMs = 33;
constexpr int kStatsIntervalMs = 100;
constexpr double kLaneSeconds = 10.0;
// The current lane draws its trace in slot 2, whose colour is the theme's
// third trace colour, the colour of its caption.
constexpr int kCurrentSlot = 2;

QString dashIfEmpty(const QString &text, const QString &dash)
{
    return text.isEmpty() ? dash : text;
}

} // namespace

// A rate below 1 is raised to 1 because buildWaveLane divides by it: 0 would otherwise give an
// infinite sample interval. The sample buffer may be null; the lanes then get no samples. The
// build order below is also the order on screen, and the update calls at the end need every
// section to exist.
ChannelDetailPanel::ChannelDetailPanel(const QString &deviceId, const QString &channelId,
                                       SampleBuffer *sampleBuffer, int sampleRateHz, bool dark,
                                       bool supportsDataLine, QWidget *parent)
    : QWidget(parent)
    , m_deviceId(deviceId)
    , m_channelId(channelId)
    , sampleBuffer(sampleBuffer)
    , sampleRateHz(std::max(1, sampleRateHz))
    , dark(dark)
    , supportsDataLine(supportsDataLine)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(0);

    buildHeader(outer);
    outer->addSpacing(16);

    offlineBanner = new QLabel(tr("设备已断开，实时读数与线路控制暂不可用"), this);
    offlineBanner->setObjectName(QStringLiteral("offlineBanner"));
    offlineBanner->setStyleSheet(labelStyle(14, 0, ThemeTokens::instance().errorText(dark)));
    offlineBanner->hide();
    outer->addWidget(offlineBanner);
    // Laid out by placeSwitchOffNote, once the sections are built.
    switchOffNote = new QLabel(this);
    switchOffNote->setObjectName(QStringLiteral("switchOffNote"));
    switchOffNote->setStyleSheet(labelStyle(14, 0, ThemeTokens::instance().warningText(dark)));
    switchOffNote->setWordWrap(true);
    switchOffNote->hide();
    outer->addSpacing(8);

    buildUsbBlock(outer);
    outer->addSpacing(16);
    buildReadouts(outer);
    outer->addSpacing(20);
    lineRule = horizontalRule(QStringLiteral("lineRule"));
    outer->addWidget(lineRule);
    outer->addSpacing(16);
    buildLineSection(outer);
    outer->addSpacing(20);
    signalRule = horizontalRule(QStringLiteral("signalRule"));
    outer->addWidget(signalRule);
    outer->addSpacing(16);
    buildSignalSection(outer);
    // The signal section takes the spare height while it is shown; without it
    // (offline, or a hub that does not measure) the rest stays at the top.
    outer->addStretch();

    connect(renameButton, &QToolButton::clicked, this, &ChannelDetailPanel::onRenameClicked);
    // editingFinished comes on Return and also on loss of focus, so clicking into another input
    // field saves the name as well. Escape is the way out without saving and is caught by the
    // event filter.
    connect(nameEdit, &QLineEdit::editingFinished, this, &ChannelDetailPanel::commitRename);
    nameEdit->installEventFilter(this);

    refreshTimer = new QTimer(this);
    refreshTimer->setInterval(kRefreshIntervalMs);
    connect(refreshTimer, &QTimer::timeout, this, &ChannelDetailPanel::refreshWaveforms);
    // The timer keeps running while the channel is offline; refreshWaveforms then returns at once,
    // so nothing has to restart it when the channel comes back.
    refreshTimer->start();
    statsClock.start();

    // Brings the widgets into line with the initial state before the first setter is called.
    // updateSectionVisibility also gives the switch-off note its first place in the layout.
    updateStatusDot();
    updateStatusBadge();
    updateUsbDetails();
    updateSectionVisibility();
    refreshWaveforms();
    // Called directly because the clock has only just started, so refreshWaveforms would leave the
    // statistics for a later tick.
    updateStats();
}

QString ChannelDetailPanel::buttonStyle(bool checkable) const
{
    QString style = secondaryToolButtonStyle(dark);
    if (checkable) {
        const ThemeTokens &tokens = ThemeTokens::instance();
        // Appended after the base style, so that for a checked button these colours win over the
        // plain ones.
        style += QStringLiteral("QToolButton:checked { background:%1; color:%2; border-color:%2; }")
                     .arg(tokens.accentSoft(dark).name(), tokens.accent(dark).name());
    }
    return style;
}

QWidget *ChannelDetailPanel::horizontalRule(const QString &name)
{
    auto *rule = new QFrame(this);
    rule->setObjectName(name);
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("background:%1; border:none;")
                            .arg(ThemeTokens::instance().border(dark).name()));
    return rule;
}

void ChannelDetailPanel::buildHeader(QVBoxLayout *outer)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    auto *row = new QHBoxLayout;
    row->setSpacing(8);

    statusDot = new QLabel(QStringLiteral("●"), this);
    statusDot->setObjectName(QStringLiteral("statusDot"));
    statusDot->setFixedWidth(16);
    statusDot->setStyleSheet(QStringLiteral("font-size:14px;"));

    nameLabel = new QLabel(this);
    nameLabel->setObjectName(QStringLiteral("nameLabel"));
    nameLabel->setStyleSheet(
        QStringLiteral("font-size:16px; font-weight:600; color:%1;").arg(tokens.text(dark).name()));

    nameEdit = new QLineEdit(this);
    nameEdit->setObjectName(QStringLiteral("nameEdit"));
    nameEdit->setFixedSize(180, 32);
    // The label and the field sit side by side in the row, and exactly one of them is shown at a
    // time; updateRenameButton swaps them.
    nameEdit->hide();
    nameEdit->setPlaceholderText(tr("通道名称"));
    // The thicker focus border is taken out of the padding, so the text does not move: 1 + 4 and 2
    // + 3 both make 5 pixels above and below, 1 + 8 and 2 + 7 both make 9 at the sides.
    nameEdit->setStyleSheet(
        QStringLiteral("QLineEdit { font-size:16px; font-weight:600; color:%1; background:%2; border:1px solid %3; border-radius:6px; padding:4px 8px; }"
                       "QLineEdit:focus { border:2px solid %3; padding:3px 7px; }")
            .arg(tokens.text(dark).name(), tokens.surfaceSunken(dark).name(), tokens.accent(dark).name()));

    headerCaption = new QLabel(tr("通道详情"), this);
    headerCaption->setStyleSheet(labelStyle(14, 0, tokens.textSecondary(dark)));

    renameButton = new QToolButton(this);
    renameButton->setObjectName(QStringLiteral("renameButton"));
    renameButton->setText(tr("重命名"));
    renameButton->setFixedHeight(32);
    renameButton->setCursor(Qt::PointingHandCursor);
    renameButton->setStyleSheet(buttonStyle(false));

    statusBadge = new QLabel(this);
    statusBadge->setObjectName(QStringLiteral("statusBadge"));
    statusBadge->setStyleSheet(QStringLiteral("font-size:14px; font-weight:500; color:%1;")
                                   .arg(tokens.textSecondary(dark).name()));

    row->addWidget(statusDot);
    row->addWidget(nameLabel);
    row->addWidget(nameEdit);
    row->addWidget(headerCaption);
    row->addSpacing(4);
    row->addWidget(renameButton);
    row->addStretch();
    row->addWidget(statusBadge);
    outer->addLayout(row);
}

void ChannelDetailPanel::buildUsbBlock(QVBoxLayout *outer)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    usbBlock = new QWidget(this);
    auto *block = new QVBoxLayout(usbBlock);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(6);

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    usbFoldButton = new QToolButton(usbBlock);
    usbFoldButton->setObjectName(QStringLiteral("usbFoldButton"));
    usbFoldButton->setText(tr("▸ 下游 USB"));
    usbFoldButton->setCheckable(true);
    usbFoldButton->setAutoRaise(true);
    usbFoldButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    usbFoldButton->setCursor(Qt::PointingHandCursor);
    usbFoldButton->setFocusPolicy(Qt::StrongFocus);
    // The filter makes Return and Enter fold and unfold the block, which a tool button need not do
    // by itself.
    usbFoldButton->installEventFilter(this);
    // At the left and right the focus border replaces padding: 4 pixels without focus, 2 + 2 with
    // it, so the text keeps its place.
    usbFoldButton->setStyleSheet(
        QStringLiteral("QToolButton { border:none; background:transparent; padding:0 4px; font-size:14px; font-weight:600; color:%1; }"
                       "QToolButton:hover { color:%2; }"
                       "QToolButton:focus { border:2px solid %2; border-radius:6px; padding:0 2px; }"
                       "QToolButton:disabled { color:%3; }")
            .arg(tokens.textSecondary(dark).name(), tokens.accent(dark).name(),
                 tokens.textDisabled(dark).name()));
    usbSummaryLabel = new QLabel(usbBlock);
    usbSummaryLabel->setObjectName(QStringLiteral("usbSummaryLabel"));
    usbSummaryLabel->setStyleSheet(labelStyle(14, 0, tokens.textSecondary(dark)));
    // A product name can be long: here and in the details it wraps instead
    // of widening the card.
    usbSummaryLabel->setWordWrap(true);
    row->addWidget(usbFoldButton);
    // The label takes the free width, so that it wraps only when the line is full.
    row->addWidget(usbSummaryLabel, 1);
    row->addStretch();
    block->addLayout(row);

    usbDetails = new QWidget(usbBlock);
    usbDetails->setObjectName(QStringLiteral("usbDetails"));
    usbDetails->hide();
    auto *grid = new QGridLayout(usbDetails);
    grid->setContentsMargins(16, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(1, 1);
    // Hands both labels back through references to the members: the caption is needed again when
    // the language changes, the value when another device is plugged in.
    auto addRow = [&](int gridRow, const QString &caption, const char *valueName, QLabel *&captionLabel,
                      QLabel *&valueLabel) {
        captionLabel = new QLabel(caption, usbDetails);
        captionLabel->setStyleSheet(labelStyle(14, 0, tokens.textSecondary(dark)));
        valueLabel = new QLabel(QStringLiteral("—"), usbDetails);
        valueLabel->setObjectName(QLatin1String(valueName));
        valueLabel->setStyleSheet(labelStyle(14, 0, tokens.text(dark)));
        // Lets the user select and copy the ids and the serial number.
        valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        valueLabel->setWordWrap(true);
        grid->addWidget(captionLabel, gridRow, 0);
        grid->addWidget(valueLabel, gridRow, 1);
    };
    addRow(0, QStringLiteral("VID:PID"), "vidPidValue", vidPidCaption, vidPidValue);
    addRow(1, tr("产品名称"), "productValue", productCaption, productValue);
    addRow(2, tr("序列号"), "serialValue", serialCaption, serialValue);
    block->addWidget(usbDetails);

    // Bound to toggled rather than clicked, because the button is also switched from code: by the
    // key handling in eventFilter and by updateUsbDetails when the device goes away.
    connect(usbFoldButton, &QToolButton::toggled, this, &ChannelDetailPanel::toggleUsbDetails);
    outer->addWidget(usbBlock);
}

void ChannelDetailPanel::buildReadouts(QVBoxLayout *outer)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    readouts = new QWidget(this);
    readouts->setObjectName(QStringLiteral("readouts"));
    auto *row = new QHBoxLayout(readouts);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(24);

    // Puts a vertical rule before each cell except the first, which it recognises by the row still
    // being empty. The stretch inside the cell keeps captions at the top and values at the bottom,
    // so that values in different font sizes end on one line.
    auto addCell = [&](QLabel *&caption, const QString &captionText, QWidget *value, int stretch) {
        if (row->count() > 0) {
            auto *rule = new QFrame(readouts);
            rule->setFixedWidth(1);
            rule->setStyleSheet(
                QStringLiteral("background:%1; border:none;").arg(tokens.border(dark).name()));
            row->addWidget(rule);
        }
        auto *cell = new QVBoxLayout;
        cell->setContentsMargins(0, 0, 0, 0);
        cell->setSpacing(4);
        caption = new QLabel(captionText, readouts);
        caption->setStyleSheet(labelStyle(14, 0, tokens.textSecondary(dark)));
        cell->addWidget(caption);
        cell->addStretch();
        cell->addWidget(value);
        row->addLayout(cell, stretch);
    };

    voltageValue = new QLabel(QStringLiteral("— V"), readouts);
    voltageValue->setObjectName(QStringLiteral("voltageValue"));
    currentValue = new QLabel(QStringLiteral("— A"), readouts);
    currentValue->setObjectName(QStringLiteral("currentValue"));
    powerValue = new QLabel(QStringLiteral("— W"), readouts);
    powerValue->setObjectName(QStringLiteral("powerValue"));
    energyButton = new QToolButton(readouts);
    energyButton->setObjectName(QStringLiteral("energyButton"));
    energyButton->setText(QStringLiteral("— mAh"));
    energyButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    energyButton->setAutoRaise(true);
    energyButton->setCursor(Qt::PointingHandCursor);
    energyButton->setToolTip(tr("点击清零累计电量"));
    // Needs all four value widgets to exist. It matches the dashes they start with and sets
    // readoutsStyledLive, against which showReadouts compares.
    styleReadouts(false);
    // The count on show is not touched here; it changes when the owner hands over new readings.
    connect(energyButton, &QToolButton::clicked, this, [this] { emit energyReset(m_deviceId, m_channelId); });

    // The last argument is the cell's share of the width: 3 + 3 + 2 + 2 = 10, so voltage and
    // current aim for 30 % each and power and energy for 20 % each.
    addCell(voltageCaption, tr("电压"), voltageValue, 3);
    addCell(currentCaption, tr("电流"), currentValue, 3);
    addCell(powerCaption, tr("功率"), powerValue, 2);
    addCell(energyCaption, tr("累计电量"), energyButton, 2);
    outer->addWidget(readouts);
}

void ChannelDetailPanel::buildLineSection(QVBoxLayout *outer)
{
    lineSection = new QWidget(this);
    lineSection->setObjectName(QStringLiteral("lineSection"));
    auto *section = new QVBoxLayout(lineSection);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(8);
    lineTitle = new QLabel(tr("线路状态"), lineSection);
    lineTitle->setStyleSheet(QStringLiteral("font-size:16px; font-weight:600; color:%1;")
                                 .arg(ThemeTokens::instance().text(dark).name()));
    powerRow = new LineStatusRow(tr("供电回路"), dark, lineSection);
    powerRow->setObjectName(QStringLiteral("powerRow"));
    dataRow = new LineStatusRow(tr("数据链路"), dark, lineSection);
    dataRow->setObjectName(QStringLiteral("dataRow"));
    dataRow->setVisible(supportsDataLine);
    // The handlers only ask for a switch. The stored record keeps the old state until the owner
    // reports a new one, and updateLineRows sets the rows from that record.
    powerRow->setToggleHandler([this](bool on) { emit powerToggled(m_deviceId, m_channelId, on); });
    dataRow->setToggleHandler([this](bool on) { emit dataLineToggled(m_deviceId, m_channelId, on); });
    section->addWidget(lineTitle);
    section->addWidget(powerRow);
    section->addWidget(dataRow);
    outer->addWidget(lineSection);
}

// The title row and both lanes live in one widget, so that updateSectionVisibility can hide them
// together. buildWaveLane parents its widgets to signalSection, which therefore has to be created
// first.
void ChannelDetailPanel::buildSignalSection(QVBoxLayout *outer)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    signalSection = new QWidget(this);
    signalSection->setObjectName(QStringLiteral("signalSection"));
    auto *section = new QVBoxLayout(signalSection);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(8);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    signalTitle = new QLabel(tr("信号与统计"), signalSection);
    signalTitle->setStyleSheet(
        QStringLiteral("font-size:16px; font-weight:600; color:%1;").arg(tokens.text(dark).name()));
    freezeButton = new QToolButton(signalSection);
    freezeButton->setObjectName(QStringLiteral("freezeButton"));
    freezeButton->setText(tr("冻结波形"));
    freezeButton->setCheckable(true);
    freezeButton->setFixedHeight(32);
    freezeButton->setCursor(Qt::PointingHandCursor);
    freezeButton->setStyleSheet(buttonStyle(true));
    clearButton = new QToolButton(signalSection);
    clearButton->setObjectName(QStringLiteral("clearButton"));
    clearButton->setText(tr("清空历史"));
    clearButton->setFixedHeight(32);
    clearButton->setCursor(Qt::PointingHandCursor);
    clearButton->setStyleSheet(buttonStyle(false));
    titleRow->addWidget(signalTitle);
    titleRow->addStretch();
    titleRow->addWidget(freezeButton);
    titleRow->addWidget(clearButton);
    section->addLayout(titleRow);

    voltageLane = buildWaveLane(section, tr("电压"), tokens.trace(0, dark), QStringLiteral("V"),
                                "voltageStats", voltageLaneCaption, voltageStats);
    currentLane = buildWaveLane(section, tr("电流"), tokens.trace(kCurrentSlot, dark), QStringLiteral("A"),
                                "currentStats", currentLaneCaption, currentStats);
    // With kCurrentSlot at 2 this asks for three slots, 0 to 2. Slots 0 and 1 exist only so that
    // slot 2 can be used, and the loop hides them.
    currentLane->resetChannels(kCurrentSlot + 1);
    for (int slot = 0; slot <= kCurrentSlot; ++slot)
        currentLane->setChannelVisible(slot, slot == kCurrentSlot);
    // The lanes have a fixed height, so spare room gathers below them instead of spreading between
    // the rows.
    section->addStretch();

    connect(freezeButton, &QToolButton::toggled, this, &ChannelDetailPanel::onFreezeToggled);
    connect(clearButton, &QToolButton::clicked, this, &ChannelDetailPanel::onClearHistory);
    outer->addWidget(signalSection, 1);
}

// Builds a caption row with the statistics at its right end and the lane below it. Both labels go
// back through references: retranslateUi rewrites the caption, updateStats the statistics.
WaveformView *ChannelDetailPanel::buildWaveLane(QVBoxLayout *section, const QString &caption,
                                                const QColor &color, const QString &unit,
                                                const char *statsName, QLabel *&captionLabel,
                                                QLabel *&statsLabel)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    captionLabel = new QLabel(caption, signalSection);
    captionLabel->setStyleSheet(
        QStringLiteral("font-size:14px; font-weight:600; color:%1;").arg(color.name()));
    statsLabel = new QLabel(tr("pp — · avg —"), signalSection);
    statsLabel->setObjectName(QLatin1String(statsName));
    statsLabel->setStyleSheet(labelStyle(14, 0, tokens.textSecondary(dark)));
    statsLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(captionLabel);
    row->addStretch();
    row->addWidget(statsLabel);
    section->addLayout(row);

    // Values count from zero at the bottom of the lane; no legend or captions.
    auto *lane = new WaveformView(unit, signalSection);
    lane->setFixedHeight(tokens.consoleWaveLaneHeight());
    lane->setWindowSeconds(kLaneSeconds);
    // The 1.0 forces a floating-point division: at 100 samples a second the interval is 0.01 s,
    // where whole numbers would give 0.
    lane->setSampleInterval(1.0 / sampleRateHz);
    lane->setDark(dark);
    lane->setCenterOnMean(false);
    lane->setLegendVisible(false);
    lane->setTimeBaseLabelVisible(false);
    lane->setNiceScale(false);
    section->addWidget(lane);
    return lane;
}

// Takes over the whole record, readings included, and refreshes what is drawn from it.
// updateFromTag is the narrower way in, for changes of state between readings.
void ChannelDetailPanel::setChannelInfo(const ChannelTag &record)
{
    tag = record;
    refreshName();
    updateSwitchState();
    updateSectionVisibility();
    showReadouts();
}

void ChannelDetailPanel::setUsbInfo(const UsbChannelInfo &info)
{
    // An equal record is dropped here, so repeated reports of the same device cost no redraw.
    if (info == usb)
        return;
    usb = info;
    updateUsbDetails();
}

// Takes the spans in the units of the lanes, volts and amperes. They are fixed, so the height of a
// trace can be compared over time instead of being rescaled to the samples in view.
void ChannelDetailPanel::setScales(double voltageSpan, double currentSpan)
{
    voltageLane->setFixedSpan(voltageSpan);
    currentLane->setFixedSpan(currentSpan);
}

// Stores the values even while dashes are shown. When the reason for the dashes ends, showReadouts
// has the latest numbers at hand without waiting for another reading.
void ChannelDetailPanel::setReadouts(double voltage, double current, double powerWatts, double energy)
{
    tag.voltage = voltage;
    tag.current = current;
    tag.powerWatts = powerWatts;
    tag.energy = energy;
    showReadouts();
}

// Decides between numbers and dashes. The answer depends on the record, the pending switch-offs
// and both flags, so a setter that changes one of these has to run showReadouts, or numbers that
// no longer hold would stay on screen.
bool ChannelDetailPanel::readingsLive() const
{
    return tag.online && tag.supportsMeasurement && hubPowers(tag, switchOffs) && !stale && !notRefreshed;
}

// Numbers in their own colours, dashes in the disabled text colour. Only on
// a change: the page hands over the readings every 100 ms.
void ChannelDetailPanel::styleReadouts(bool live)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const QColor disabled = tokens.textDisabled(dark);
    const QString bigStyle = QStringLiteral("font-size:%1px; font-weight:600; color:%2;");
    const QString mediumStyle = QStringLiteral("font-size:20px; font-weight:600; color:%1;");
    // Remembered so that showReadouts sets style sheets only when the state flips; setting one
    // makes Qt work out the widget's style again, which is costly at ten updates a second.
    readoutsStyledLive = live;
    voltageValue->setStyleSheet(bigStyle.arg(tokens.consoleReadoutFontSize())
                                    .arg((live ? tokens.trace(0, dark) : disabled).name()));
    currentValue->setStyleSheet(bigStyle.arg(tokens.consoleReadoutFontSize())
                                    .arg((live ? tokens.trace(2, dark) : disabled).name()));
    powerValue->setStyleSheet(mediumStyle.arg((live ? tokens.text(dark) : disabled).name()));
    energyButton->setStyleSheet(
        QStringLiteral("QToolButton { border:none; background:transparent; padding:0; font-size:20px; font-weight:600; color:%1; }"
                       "QToolButton:hover { color:%2; }"
                       "QToolButton:focus { border:2px solid %2; border-radius:6px; padding:0 2px; }")
            .arg((live ? tokens.text(dark) : disabled).name(), tokens.accent(dark).name()));
}

void ChannelDetailPanel::showReadouts()
{
    const bool live = readingsLive();
    if (live != readoutsStyledLive)
        styleReadouts(live);
    if (live) {
        voltageValue->setText(QStringLiteral("%1 V").arg(tag.voltage, 0, 'f', 3));
        currentValue->setText(QStringLiteral("%1 A").arg(tag.current, 0, 'f', 3));
        powerValue->setText(QStringLiteral("%1 W").arg(tag.powerWatts, 0, 'f', 3));
        energyButton->setText(QStringLiteral("%1 mAh").arg(tag.energy, 0, 'f', 2));
    } else {
        voltageValue->setText(QStringLiteral("— V"));
        currentValue->setText(QStringLiteral("— A"));
        powerValue->setText(QStringLiteral("— W"));
        energyButton->setText(QStringLiteral("— mAh"));
    }
}

void ChannelDetailPanel::updateFromTag(const ChannelTag &record)
{
    // Nothing is redrawn when takeChannelState returns false. The numbers are not rewritten here
    // either; they follow with the next setReadouts.
    if (!takeChannelState(tag, record))
        return;
    refreshName();
    updateSwitchState();
    updateSectionVisibility();
}

// Pending switch-offs affect more than the switch lines: readingsLive asks hubPowers about them,
// so the readouts have to be refreshed too.
void ChannelDetailPanel::setSwitchOffs(const ChannelSwitchOffs &waits)
{
    if (switchOffs == waits)
        return;
    switchOffs = waits;
    updateSwitchState();
    showReadouts();
}

// Runs the four updates that read both the record and the pending switch-offs. They go together,
// so that the rows, the dot, the badge and the note do not contradict each other.
void ChannelDetailPanel::updateSwitchState()
{
    updateLineRows();
    updateStatusDot();
    updateStatusBadge();
    updateSwitchOffNote();
}

// Marks the hub as not responding. Unlike setMeasurementsNotRefreshed, which only turns the
// numbers into dashes, this also changes the dot and the badge.
void ChannelDetailPanel::setMeasurementsStale(bool value)
{
    if (stale == value)
        return;
    stale = value;
    updateStatusDot();
    updateStatusBadge();
    showReadouts();
}

void ChannelDetailPanel::setMeasurementsNotRefreshed(bool value)
{
    if (notRefreshed == value)
        return;
    notRefreshed = value;
    showReadouts();
}

// The name on show follows the record, except while the user is typing a new one.
void ChannelDetailPanel::refreshName()
{
    // The record may take a new name meanwhile: cancelRename then shows that newer name, while
    // commitRename replaces it with the typed one.
    if (editing)
        return;
    nameLabel->setText(tag.displayName());
    nameEdit->setText(tag.displayName());
}

// The first match wins, from the most serious state down. A kept switch-off on either line
// outranks one that is under way: with power under way and the data line kept, the dot has the
// warning colour, while the badge reports the power switch-off.
void ChannelDetailPanel::updateStatusDot()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const SwitchOffShown power = switchOffs.power;
    const SwitchOffShown data = switchOffs.dataLine;
    QColor color;
    if (!tag.online)
        color = tokens.error(dark);
    else if (stale || isKept(power) || isKept(data))
        color = tokens.warning(dark);
    else if (power == SwitchOffShown::UnderWay || data == SwitchOffShown::UnderWay)
        color = tokens.accent(dark);
    else
        color = tag.power ? tokens.success(dark) : tokens.textDisabled(dark);
    statusDot->setStyleSheet(labelStyle(14, 0, color));
}

// Has room for one message, so the order of the branches is the order of importance: a lost or
// silent hub first, then the power switch-off, then the data line. A data line switch-off that is
// merely under way gets no text here; its row and the dot show it.
void ChannelDetailPanel::updateStatusBadge()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    QColor color;
    if (!tag.online) {
        statusBadge->setText(tr("离线"));
        color = tokens.errorText(dark);
    } else if (stale) {
        statusBadge->setText(tr("设备无响应"));
        color = tokens.warningText(dark);
    } else if (switchOffs.power == SwitchOffShown::UnderWay) {
        statusBadge->setText(tr("在线 · 正在关断…"));
        color = tokens.accent(dark);
    } else if (isKept(switchOffs.power)) {
        statusBadge->setText(tr("在线 · 断电未确认"));
        color = tokens.warningText(dark);
    } else if (isKept(switchOffs.dataLine)) {
        statusBadge->setText(tr("在线 · 数据线断开未确认"));
        color = tokens.warningText(dark);
    } else if (tag.power) {
        statusBadge->setText(tr("在线 · 供电中"));
        color = tokens.successText(dark);
    } else {
        statusBadge->setText(tr("在线 · 已断开"));
        color = tokens.textSecondary(dark);
    }
    statusBadge->setStyleSheet(
        QStringLiteral("font-size:14px; font-weight:500; color:%1;").arg(color.name()));
}

void ChannelDetailPanel::updateSwitchOffNote()
{
    // Only what the outbox keeps: one on its way is said by the badge and its
    // switch line, without a note that would come and go at every switch.
    ChannelSwitchOffs kept;
    // The copy starts out empty and takes over only kept entries. With power under way and the
    // data line kept, the note therefore speaks of the data line alone.
    if (isKept(switchOffs.power))
        kept.power = switchOffs.power;
    if (isKept(switchOffs.dataLine))
        kept.dataLine = switchOffs.dataLine;
    const QString note = switchOffDetail(kept);
    switchOffNote->setText(note);
    switchOffNote->setVisible(!note.isEmpty());
}

// The note comes when a switch-off's first attempt fails, that is just after
// the user clicked its switch: above the lines it would push them, and the
// next click at the switch would miss it. Online it therefore sits below the
// lines, 8 pixels under the last one as the lines are spaced; offline no
// lines are shown and it stays with the offline banner. Hidden it takes no
// room, so a card without a note is laid out as if it had none.
void ChannelDetailPanel::placeSwitchOffNote()
{
    // The cast relies on the constructor having installed a QVBoxLayout as the panel's own layout.
    auto *outer = static_cast<QVBoxLayout *>(layout());
    QWidget *above = tag.online ? lineSection : offlineBanner;
    // On the first call the note is not in the layout, indexOf gives -1 and the test fails, so it
    // is inserted. Later calls return here unless the channel went online or offline.
    if (outer->indexOf(switchOffNote) == outer->indexOf(above) + 1)
        return;
    outer->removeWidget(switchOffNote);
    // The index is asked for again after the removal, because taking the note out shifts what
    // follows it. Going online, the note leaves index 3 and the line section moves from 11 to 10,
    // so the note goes in at 11; the old index would put it one place too low.
    outer->insertWidget(outer->indexOf(above) + 1, switchOffNote);
    // The gap is a margin of the label and not a spacing in the layout, so it disappears together
    // with the hidden note.
    switchOffNote->setContentsMargins(0, tag.online ? 8 : 0, 0, 0);
}

// Depends on the record alone, so the methods that take a record call it and setSwitchOffs does
// not. An online hub that does not measure keeps its line section but loses the readouts and the
// lanes; offline, the banner stands in for all three.
void ChannelDetailPanel::updateSectionVisibility()
{
    const bool measuring = tag.online && tag.supportsMeasurement;
    readouts->setVisible(measuring);
    signalSection->setVisible(measuring);
    lineSection->setVisible(tag.online);
    offlineBanner->setVisible(!tag.online);
    placeSwitchOffNote();
    // A rule goes with the section below it.
    lineRule->setVisible(tag.online);
    signalRule->setVisible(measuring);
}

// Empty while offline, where the line section is hidden anyway. The text is translated at the
// moment of the call, so retranslateUi has to fetch it again.
QString ChannelDetailPanel::dataLineHint() const
{
    // Not while the power's switch-off is still on its way.
    return tag.online && !hubPowers(tag, switchOffs) ? tr("需先接通供电") : QString();
}

void ChannelDetailPanel::updateLineRows()
{
    // Set silently because the toggle handlers emit switch requests: showing a state that the hub
    // reported must not send it back as a command.
    powerRow->setCheckedSilently(tag.power);
    dataRow->setCheckedSilently(shownDataLine(tag, switchOffs));

    // Sets the cursor along with the enabled state, then renews the row's text and repaints it,
    // since both can differ for a disabled row.
    auto enable = [](LineStatusRow *row, bool enabled) {
        row->setEnabled(enabled);
        row->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        row->updateText();
        row->update();
    };
    enable(powerRow, tag.online);
    // The data line can be operated only while the record says that power is on; the hint set
    // below tells the user why the row is disabled.
    enable(dataRow, tag.online && tag.power);
    // Offline, pending switch-offs are withheld from the rows, in keeping with the badge, which
    // then says only that the channel is offline.
    powerRow->setSwitchOffShown(tag.online ? switchOffs.power : SwitchOffShown::None);
    dataRow->setSwitchOffShown(tag.online ? switchOffs.dataLine : SwitchOffShown::None);
    dataRow->setDisabledHint(dataLineHint());
    dataRow->setVisible(supportsDataLine);
}

// Fills the summary and the details from usb. Also run on a language change, so it has to give the
// right result when nothing about the device has changed.
void ChannelDetailPanel::updateUsbDetails()
{
    usbFoldButton->setEnabled(usb.present);
    const QString dash = QStringLiteral("—");
    if (usb.present) {
        // Four dashes for the four hex digits of a USB id, so a gap keeps its width: without a
        // product name or product id, vendor 1a86 is shown as "— · 1a86:----".
        const QString noId = QStringLiteral("----");
        const QString product = dashIfEmpty(usb.product, dash);
        const QString vid = dashIfEmpty(usb.vid, noId);
        const QString pid = dashIfEmpty(usb.pid, noId);
        // Passing the three texts in one arg() call fills the places in a single pass, so a
        // product name that itself contains "%2" is shown as it is.
        usbSummaryLabel->setText(QStringLiteral("%1 · %2:%3").arg(product, vid, pid));
        vidPidValue->setText(QStringLiteral("%1:%2").arg(vid, pid));
        productValue->setText(product);
        serialValue->setText(dashIfEmpty(usb.serial, dash));
        // The details stay open if the user opened them, even when the device data change. After
        // an unplugging the button is unchecked, so the next device starts folded.
        usbDetails->setVisible(usbFoldButton->isChecked());
    } else {
        // Unchecking runs toggleUsbDetails, which resets the fold text.
        usbFoldButton->setChecked(false);
        // If the button was already unchecked, setChecked emits nothing and the slot does not run,
        // so the folded state and its text, in the current language, are also set directly.
        usbDetails->hide();
        usbFoldButton->setText(tr("▸ 下游 USB"));
        usbSummaryLabel->setText(tr("未枚举"));
        vidPidValue->setText(dash);
        productValue->setText(dash);
        serialValue->setText(dash);
    }
}

// Reached by click, by key and from updateUsbDetails. The check of usb.present keeps empty details
// hidden whatever the button says.
void ChannelDetailPanel::toggleUsbDetails(bool checked)
{
    usbDetails->setVisible(checked && usb.present);
    usbFoldButton->setText(checked ? tr("▾ 下游 USB") : tr("▸ 下游 USB"));
}

void ChannelDetailPanel::onRenameClicked()
{
    // The button both starts the editing and saves it. A tool button does not take the focus on a
    // click, so the field has not yet finished editing when the click arrives here.
    if (editing) {
        commitRename();
        return;
    }
    editing = true;
    // Loaded afresh because commitRename leaves the typed text in the field, with its outer spaces
    // or empty.
    nameEdit->setText(tag.displayName());
    updateRenameButton();
}

// Brings the label, the field and the button into line with editing, so the flag has to be set
// before the call.
void ChannelDetailPanel::updateRenameButton()
{
    nameLabel->setVisible(!editing);
    nameEdit->setVisible(editing);
    renameButton->setText(editing ? tr("保存") : tr("重命名"));
    if (editing) {
        // Comes after the field is shown, since a hidden widget cannot take the keyboard focus
        // right away.
        nameEdit->setFocus();
        nameEdit->selectAll();
    }
}

void ChannelDetailPanel::commitRename()
{
    // The focus loss that follows a commit finishes the editing again: only
    // the first of the two may count.
    if (!editing)
        return;
    // Cleared before updateRenameButton hides the field, because hiding it takes its focus away
    // and brings a second editingFinished.
    editing = false;
    QString text = nameEdit->text().trimmed();
    if (text.isEmpty())
        text = m_channelId;
    // The channel id stands for "no name of its own". For a channel with the id CH1, blank input
    // gives the text "CH1" and an empty tag.name, while " Fan " gives "Fan" in both. The signal
    // carries the text on show, so the receiver gets the id and never an empty string.
    tag.name = text == m_channelId ? QString() : text;
    nameLabel->setText(text);
    updateRenameButton();
    emit nameEdited(m_deviceId, m_channelId, text);
}

void ChannelDetailPanel::cancelRename()
{
    // Has to come first: hiding the field ends its editing, and with the flag still set
    // commitRename would emit a rename the user has just given up.
    editing = false;
    nameLabel->setText(tag.displayName());
    nameEdit->setText(tag.displayName());
    updateRenameButton();
}

// Watches the fold button and the name field. Returning true ends the event there, so an Escape in
// the name field does not also reach a surrounding dialog; other events go on as usual.
bool ChannelDetailPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (watched == usbFoldButton && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
            if (usbFoldButton->isEnabled())
                usbFoldButton->toggle();
            return true;
        }
        if (watched == nameEdit && key == Qt::Key_Escape) {
            if (editing)
                cancelRename();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Runs on each timer tick and hands the lanes the channel's whole buffered history rather than
// just the new samples, so a missed tick leaves no gap.
void ChannelDetailPanel::refreshWaveforms()
{
    if (!sampleBuffer || !tag.online || !tag.supportsMeasurement)
        return;
    const QList<SamplePoint> samples = sampleBuffer->samples(m_deviceId, m_channelId);
    QList<double> voltages;
    QList<double> currents;
    QList<double> times;
    voltages.reserve(samples.size());
    currents.reserve(samples.size());
    times.reserve(samples.size());
    // Splits the points into parallel lists, in which one index means one moment. Both lanes get
    // the same times and so stay aligned.
    for (const SamplePoint &sample : samples) {
        voltages.append(sample.voltage);
        currents.append(sample.current);
        times.append(sample.t);
    }
    // Both lanes freeze together; a frozen lane keeps the picture it has.
    if (!freezeButton->isChecked()) {
        voltageLane->setSingleSeries(voltages, times);
        currentLane->setChannelSamples(kCurrentSlot, currents, times);
    }
    // Checked only on ticks, so the real pace is a multiple of the refresh interval: with exact
    // ticks the third comes at 99 ms, just too early, and the fourth at 132 ms renews the text.
    if (!statsClock.isValid() || statsClock.elapsed() >= kStatsIntervalMs) {
        statsClock.restart();
        updateStats();
    }
}

// Gives peak-to-peak and mean. A minimum of 4.9, a maximum of 5.1 and a sum of 500 over 100
// samples make "pp 0.200 V · avg 5.000 V". With no samples it returns dashes, which also avoids
// dividing by zero.
QString ChannelDetailPanel::formatStats(const WaveformStats &stats, const QString &unit) const
{
    if (stats.count <= 0)
        return tr("pp — · avg —");
    return QStringLiteral("pp %1 %3 · avg %2 %3")
        .arg(QString::number(stats.max - stats.min, 'f', 3),
             QString::number(stats.sum / stats.count, 'f', 3), unit);
}

// Asks the lanes and not the buffer, so the figures belong to the picture on show, also while it
// is frozen.
void ChannelDetailPanel::updateStats()
{
    voltageStats->setText(formatStats(voltageLane->visibleStats(0), QStringLiteral("V")));
    currentStats->setText(formatStats(currentLane->visibleStats(kCurrentSlot), QStringLiteral("A")));
}

// Both lanes get the same state. The button's checked state is what refreshWaveforms tests, so the
// first tick after release brings the lanes up to date from the buffer.
void ChannelDetailPanel::onFreezeToggled(bool checked)
{
    freezeButton->setText(checked ? tr("恢复波形") : tr("冻结波形"));
    voltageLane->setFrozen(checked);
    currentLane->setFrozen(checked);
}

// The buffer has to be emptied along with the lanes, or the next tick would draw the old samples
// again. Its other readers lose this channel's history as well.
void ChannelDetailPanel::onClearHistory()
{
    voltageLane->clear();
    currentLane->clear();
    if (sampleBuffer)
        sampleBuffer->clear(m_deviceId, m_channelId);
    updateStats();
}

void ChannelDetailPanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
}

// Sets the fixed texts again and reruns the update methods for those that depend on state. A
// translated text added to the panel needs its place here too, or it keeps the old language until
// something else rewrites it.
void ChannelDetailPanel::retranslateUi()
{
    headerCaption->setText(tr("通道详情"));
    nameEdit->setPlaceholderText(tr("通道名称"));
    voltageCaption->setText(tr("电压"));
    currentCaption->setText(tr("电流"));
    powerCaption->setText(tr("功率"));
    energyCaption->setText(tr("累计电量"));
    voltageLaneCaption->setText(tr("电压"));
    currentLaneCaption->setText(tr("电流"));
    energyButton->setToolTip(tr("点击清零累计电量"));
    lineTitle->setText(tr("线路状态"));
    powerRow->setTitle(tr("供电回路"));
    dataRow->setTitle(tr("数据链路"));
    dataRow->setDisabledHint(dataLineHint());
    signalTitle->setText(tr("信号与统计"));
    freezeButton->setText(freezeButton->isChecked() ? tr("恢复波形") : tr("冻结波形"));
    clearButton->setText(tr("清空历史"));
    offlineBanner->setText(tr("设备已断开，实时读数与线路控制暂不可用"));
    updateSwitchOffNote();
    productCaption->setText(tr("产品名称"));
    serialCaption->setText(tr("序列号"));
    updateUsbDetails();
    updateRenameButton();
    updateStatusBadge();
    showReadouts();
    updateStats();
}
