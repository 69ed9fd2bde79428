/*
 * Builds and runs a page that shows one hub at a time: a rail with totals and channel rows beside
 * a detail card for the selected channel, or an empty state when the hub cannot be found. User
 * actions go to TagDatabase or DeviceManager, and their signals bring the results back to the
 * rows, the panel and the totals. Readings are instead polled by a timer, which also updates the
 * scales and bulk buttons. rebuild() is the central step: it recreates rows and panel from the
 * model. The rows, the waiting switch-offs, the selection and the two scales are shared by these
 * paths and belong to the current hub.
 */
#include "ConsolePage.h"

#include "ChannelDetailPanel.h"
#include "ChannelRow.h"
#include "ConsoleScales.h"
#include "DeviceManager.h"
#include "SampleBuffer.h"
#include "SteadyClock.h"
#include "StyleHelpers.h"
#include "TagDatabase.h"
#include "ThemeTokens.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Readings are polled ten times a second rather than followed by signal; this is also the longest
// a total or a bulk button normally lags behind the model.
constexpr int kRefreshIntervalMs = 100;
// Time given to a rescan before checkRescanResult() judges whether the current hub is there.
constexpr int kRescanCheckDelayMs = 1500;
constexpr int kFeedbackMaxWidth = 440;
// The scales look at the newest 10 s of every channel.
constexpr double kScaleWindowSeconds = 10.0;
// These two limits are passed to grownScale() with every update; the two initial values below
// apply again each time another hub is chosen.
constexpr double kVoltageScaleLimit = 4096.0;
constexpr double kCurrentScaleLimit = 1024.0;
constexpr double kInitialVoltageScale = 10.0;
constexpr double kInitialCurrentScale = 2.0;

QToolButton *toolButton(const QString &text, const QString &style, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(text);
    button->setFixedHeight(32);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(style);
    return button;
}

// Empties a layout whose widgets are to go: they are hidden at once and
// deleted once control returns to the event loop.
void takeAllItems(QLayout *layout)
{
    // Taking index 0 until it yields null empties the layout whatever it holds, including the
    // stretch at the end of the channel rows, so repeated rebuilds do not pile up stretches.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            // Deletion has to wait because the call may have started in a signal of this very
            // widget, for example a toggle in the detail panel whose effect on the model leads to
            // a rebuild.
            widget->deleteLater();
        }
        // Deleting the item frees only the layout's entry; the widget it pointed to is a separate
        // object, which is why it needs its own deletion above.
        delete item;
    }
}

} // namespace

// Builds all widgets first, then connects signals, since the slots and the button connections use
// the widget pointers without testing them. Both managers may be null: their signals are then left
// unconnected and the page stays in its empty state. The theme is taken once here, as the style
// sheets are made from it while building.
ConsolePage::ConsolePage(DeviceManager *devices, TagDatabase *tags, SampleBuffer *samples,
                         int sampleRateHz, bool dark, QWidget *parent)
    : QWidget(parent)
    , deviceManager(devices)
    , tagDatabase(tags)
    , sampleBuffer(samples)
    , sampleRateHz(std::max(1, sampleRateHz))
    , dark(dark)
    , messageBoxRunner([](QMessageBox &box) {
        box.exec();
        return box.clickedButton();
    })
    , clock(steadyNowMs)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    fillPageBackground(this, dark);

    auto *main = new QVBoxLayout(this);
    const int margin = tokens.spaceWindowContentMargin();
    main->setContentsMargins(margin, margin, margin, margin);
    main->setSpacing(tokens.spaceBetweenSections());
    // The notice line goes with the header, closer than the sections.
    auto *top = new QVBoxLayout;
    top->setSpacing(tokens.spaceBetweenGroups());
    buildHeader(top);
    buildFileNotice(top);
    main->addLayout(top);
    buildBody(main);
    buildEmptyState(main);

    // The timer runs for as long as the page exists, even with no hub chosen; onRefresh() returns
    // at once in that case.
    refreshTimer = new QTimer(this);
    refreshTimer->setInterval(kRefreshIntervalMs);
    connect(refreshTimer, &QTimer::timeout, this, &ConsolePage::onRefresh);
    refreshTimer->start();

    feedbackTimer = new QTimer(this);
    feedbackTimer->setObjectName(QStringLiteral("consoleFeedbackTimer"));
    // One run per text: starting it again while it runs begins the full time anew, so a newer text
    // is not cut short by the older one's timeout.
    feedbackTimer->setSingleShot(true);
    connect(feedbackTimer, &QTimer::timeout, this, &ConsolePage::hideFeedback);

    if (tagDatabase) {
        connect(tagDatabase, &TagDatabase::tagChanged, this, &ConsolePage::onTagChanged);
        connect(tagDatabase, &TagDatabase::usbChanged, this, &ConsolePage::onUsbChanged);
        // Queued: a hub that answers again clears its flag just before its
        // answer's values reach the model, and the page shows those, not the
        // frozen ones.
        connect(tagDatabase, &TagDatabase::measurementsStaleChanged, this,
                &ConsolePage::onMeasurementFlagsChanged, Qt::QueuedConnection);
        // Queued like the flag above, so that both reach onMeasurementFlagsChanged() in the order
        // they were raised.
        connect(tagDatabase, &TagDatabase::measurementsNotRefreshedChanged, this,
                &ConsolePage::onMeasurementFlagsChanged, Qt::QueuedConnection);
        // Also raised on the workers that switch channels off.
        connect(tagDatabase, &TagDatabase::switchOutcomesChanged, this, &ConsolePage::onSwitchOutcomesChanged,
                Qt::QueuedConnection);
        // The lambda accepts only the two ids and drops whatever else the signal carries; the new
        // state is not needed from the signal.
        connect(tagDatabase, &TagDatabase::powerChanged, this,
                [this](const QString &deviceId, const QString &channelId) { onSwitchAsked(deviceId, channelId); });
        connect(tagDatabase, &TagDatabase::dataLineChanged, this,
                [this](const QString &deviceId, const QString &channelId) { onSwitchAsked(deviceId, channelId); });
    }
    if (deviceManager) {
        connect(deviceManager, &DeviceManager::deviceChanged, this, &ConsolePage::onDeviceChanged);
        connect(deviceManager, &DeviceManager::deviceListChanged, this, &ConsolePage::onDeviceListChanged);
    }
    connect(allOnButton, &QToolButton::clicked, this, &ConsolePage::onAllOnClicked);
    connect(allOffButton, &QToolButton::clicked, this, &ConsolePage::onAllOffClicked);
    connect(rescanButton, &QToolButton::clicked, this, &ConsolePage::onRescanClicked);

    // No hub is chosen yet, so these calls put the placeholders and the disabled button states in
    // place before the page is first shown.
    updateDevicePill();
    updateSummary();
    updateBulkButtons();
    body->hide();
    emptyState->show();
}

// Replaces the way message boxes are run, which by default blocks in exec() and returns the button
// clicked. A replacement must likewise return the chosen button.
void ConsolePage::setMessageBoxRunner(MessageBoxRunner runner)
{
    messageBoxRunner = std::move(runner);
}

// Replaces the time source, steadyNowMs by default. A replacement should count in the same unit
// and not run backwards, as the default is a steady clock.
void ConsolePage::setClock(Clock newClock)
{
    clock = std::move(newClock);
}

void ConsolePage::buildHeader(QVBoxLayout *main)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    auto *header = new QHBoxLayout;
    header->setSpacing(12);

    auto *titleBlock = new QVBoxLayout;
    titleBlock->setContentsMargins(0, 0, 0, 0);
    titleBlock->setSpacing(4);
    titleLabel = new QLabel(tr("运行总览"), this);
    titleLabel->setStyleSheet(labelStyle(20, 600, tokens.text(dark)));
    subtitleLabel = new QLabel(tr("选择通道查看实时信号与线路状态"), this);
    subtitleLabel->setStyleSheet(labelStyle(14, 0, tokens.textSecondary(dark)));
    titleBlock->addWidget(titleLabel);
    titleBlock->addWidget(subtitleLabel);

    feedbackLabel = new QLabel(this);
    feedbackLabel->setObjectName(QStringLiteral("consoleFeedback"));
    // The accent colour is only the starting style; drawFeedback() sets the style again with each
    // text, because a warning needs another colour.
    feedbackLabel->setStyleSheet(labelStyle(14, 500, tokens.accent(dark)));
    // A bulk switch's report names the channels that wait: it wraps beside
    // the title rather than widening the page.
    feedbackLabel->setWordWrap(true);
    feedbackLabel->setMaximumWidth(kFeedbackMaxWidth);
    feedbackLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    feedbackLabel->hide();

    devicePill = new QFrame(this);
    devicePill->setObjectName(QStringLiteral("consoleDevicePill"));
    // A height of 32 with a corner radius of 16 gives fully round ends; the two numbers must
    // change together. The dot follows the same rule with a size of 8 and a radius of 4.
    devicePill->setFixedHeight(32);
    // The selector names the frame by its object name, so the border and background do not spread
    // to the labels inside it. Renaming the object without the selector would lose the style.
    devicePill->setStyleSheet(
        QStringLiteral("QFrame#consoleDevicePill { background:%1; border:1px solid %2; border-radius:16px; }")
            .arg(tokens.surface(dark).name(), tokens.border(dark).name()));
    auto *pillLayout = new QHBoxLayout(devicePill);
    pillLayout->setContentsMargins(12, 0, 12, 0);
    pillLayout->setSpacing(8);
    devicePillDot = new QLabel(devicePill);
    devicePillDot->setObjectName(QStringLiteral("consoleDevicePillDot"));
    devicePillDot->setFixedSize(8, 8);
    devicePillText = new QLabel(tr("未连接"), devicePill);
    devicePillText->setObjectName(QStringLiteral("consoleDevicePillText"));
    devicePillText->setStyleSheet(labelStyle(14, 0, tokens.textSecondary(dark)));
    pillLayout->addWidget(devicePillDot);
    pillLayout->addWidget(devicePillText);

    allOnButton = toolButton(tr("全部接通"), secondaryToolButtonStyle(dark), this);
    allOnButton->setObjectName(QStringLiteral("consoleAllOn"));
    allOffButton = toolButton(tr("全部关断"), dangerToolButtonStyle(dark), this);
    allOffButton->setObjectName(QStringLiteral("consoleAllOff"));

    header->addLayout(titleBlock);
    header->addStretch();
    // It takes the free width (up to its maximum) before the stretch does.
    header->addWidget(feedbackLabel, 1);
    header->addWidget(devicePill);
    header->addWidget(allOnButton);
    header->addWidget(allOffButton);
    main->addLayout(header);
}

// Builds the notice with its text empty and the frame hidden; being in the layout while hidden, it
// takes no room until it is shown.
void ConsolePage::buildFileNotice(QVBoxLayout *main)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    fileNotice = new QFrame(this);
    fileNotice->setObjectName(QStringLiteral("consoleFileNotice"));
    fileNotice->setStyleSheet(
        QStringLiteral("QFrame#consoleFileNotice { background:%1; border:1px solid %2; border-radius:8px; }")
            .arg(rgba(tokens.warning(dark), 22), rgba(tokens.warning(dark), 150)));
    auto *layout = new QHBoxLayout(fileNotice);
    layout->setContentsMargins(12, 6, 6, 6);
    layout->setSpacing(8);
    auto *sign = new QLabel(QStringLiteral("⚠"), fileNotice);
    sign->setStyleSheet(labelStyle(16, 0, tokens.warningText(dark)));
    fileNoticeText = new QLabel(fileNotice);
    fileNoticeText->setObjectName(QStringLiteral("consoleFileNoticeText"));
    fileNoticeText->setStyleSheet(labelStyle(14, 500, tokens.warningText(dark)));
    // A long path wraps rather than widening the page; it can be copied.
    fileNoticeText->setWordWrap(true);
    fileNoticeText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fileNoticeDismiss = toolButton(tr("知道了"), secondaryToolButtonStyle(dark), fileNotice);
    fileNoticeDismiss->setObjectName(QStringLiteral("consoleFileNoticeDismiss"));
    fileNoticeDismiss->setToolTip(tr("隐藏此提示"));
    connect(fileNoticeDismiss, &QToolButton::clicked, this, &ConsolePage::dismissFileNotice);
    layout->addWidget(sign);
    layout->addWidget(fileNoticeText, 1);
    layout->addWidget(fileNoticeDismiss);
    fileNotice->hide();
    main->addWidget(fileNotice);
}

// Creates one caption and value pair and hands both labels back through the pointer references.
// The caption's text is left to the caller, since retranslateUi() has to set it again through the
// same pointers.
void ConsolePage::addSummaryRow(QGridLayout *grid, int row, QLabel *&caption, QLabel *&value)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    // The page is only a temporary parent: when the grid joins the rail's layout, the labels are
    // moved to the rail.
    caption = new QLabel(this);
    caption->setStyleSheet(labelStyle(14, 0, tokens.textSecondary(dark)));
    // The rail is 248..288 px wide: a long caption ("Measurement range")
    // beside a long value ("0–20 V / 0–10 A") takes more lines rather than
    // being cut off.
    caption->setWordWrap(true);
    value = new QLabel(QStringLiteral("—"), this);
    value->setStyleSheet(labelStyle(16, 600, tokens.text(dark)));
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setWordWrap(true);
    grid->addWidget(caption, row, 0);
    grid->addWidget(value, row, 1);
}

void ConsolePage::buildBody(QVBoxLayout *main)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    body = new QWidget(this);
    body->setObjectName(QStringLiteral("consoleBody"));
    auto *bodyLayout = new QHBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(tokens.spaceBetweenSections());

    auto *rail = new QFrame(body);
    rail->setObjectName(QStringLiteral("consoleRail"));
    rail->setMinimumWidth(tokens.consoleRailMinWidth());
    rail->setMaximumWidth(tokens.consoleRailMaxWidth());
    rail->setStyleSheet(cardFrameStyle(QStringLiteral("consoleRail"), dark));
    auto *railLayout = new QVBoxLayout(rail);
    const int groups = tokens.spaceBetweenGroups();
    railLayout->setContentsMargins(groups, groups, groups, groups);
    railLayout->setSpacing(groups);

    summaryCaption = new QLabel(tr("总线摘要"), rail);
    summaryCaption->setStyleSheet(labelStyle(16, 600, tokens.text(dark)));
    railLayout->addWidget(summaryCaption);

    auto *grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    // The value column takes the spare width, so the captions stay narrow and the values line up
    // at the right edge.
    grid->setColumnStretch(1, 1);
    addSummaryRow(grid, 0, totalPowerCaption, totalPowerValue);
    addSummaryRow(grid, 1, totalCurrentCaption, totalCurrentValue);
    addSummaryRow(grid, 2, rangeCaption, rangeValue);
    totalPowerCaption->setText(tr("总功率"));
    totalCurrentCaption->setText(tr("总电流"));
    rangeCaption->setText(tr("测量范围"));
    totalPowerValue->setObjectName(QStringLiteral("consoleTotalPower"));
    totalCurrentValue->setObjectName(QStringLiteral("consoleTotalCurrent"));
    rangeValue->setObjectName(QStringLiteral("consoleRange"));
    railLayout->addLayout(grid);

    auto *divider = new QFrame(rail);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background:%1; border:none;").arg(tokens.border(dark).name()));
    railLayout->addWidget(divider);

    rowsCaption = new QLabel(tr("输出通道 · %1").arg(0), rail);
    rowsCaption->setObjectName(QStringLiteral("consoleRowsCaption"));
    rowsCaption->setStyleSheet(labelStyle(16, 600, tokens.text(dark)));
    railLayout->addWidget(rowsCaption);

    // The rows have a container and layout of their own, so that clearChannelRows() can empty that
    // layout without touching the summary above it.
    rowsContainer = new QWidget(rail);
    rowsLayout = new QVBoxLayout(rowsContainer);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(tokens.spaceBetweenSameGroup());
    railLayout->addWidget(rowsContainer);
    // Keeps the summary and the rows at the top of the rail when the card beside it is taller.
    railLayout->addStretch();

    auto *card = new QFrame(body);
    card->setObjectName(QStringLiteral("consoleDetail"));
    card->setStyleSheet(cardFrameStyle(QStringLiteral("consoleDetail"), dark));
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(0);
    detailScroll = new QScrollArea(card);
    auto *scroll = detailScroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background:transparent; border:none; }"));
    // Created without a parent because setWidget() below hands it to the scroll area, which then
    // owns it.
    detailContent = new QWidget;
    detailLayout = new QVBoxLayout(detailContent);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    scroll->setWidget(detailContent);
    makeScrollAreaTransparent(scroll);
    // The card does not scroll sideways: it asks for the width its panel
    // needs, so that a narrow window scrolls the page instead of cutting off
    // the panel's right side.
    detailContent->installEventFilter(this);
    cardLayout->addWidget(scroll);

    // Rail and card share the width 1 to 3 until the rail meets its minimum or maximum width; the
    // card then takes what is left.
    bodyLayout->addWidget(rail, 1);
    bodyLayout->addWidget(card, 3);
    main->addWidget(body, 1);
}

// Builds the card that stands in for the body. Both are added to the page with stretch 1, which
// works because rebuild() shows one and hides the other.
void ConsolePage::buildEmptyState(QVBoxLayout *main)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    emptyState = new QFrame(this);
    emptyState->setObjectName(QStringLiteral("consoleEmpty"));
    emptyState->setStyleSheet(cardFrameStyle(QStringLiteral("consoleEmpty"), dark));
    auto *layout = new QVBoxLayout(emptyState);
    const int margin = tokens.spaceWindowContentMargin();
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(8);

    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    auto *dot = new QLabel(QStringLiteral("●"), emptyState);
    dot->setFixedWidth(16);
    dot->setStyleSheet(labelStyle(14, 0, tokens.textDisabled(dark)));
    emptyStatusText = new QLabel(tr("未连接"), emptyState);
    emptyStatusText->setStyleSheet(labelStyle(14, 0, tokens.textSecondary(dark)));
    statusRow->addWidget(dot);
    statusRow->addWidget(emptyStatusText);
    statusRow->addStretch();
    layout->addLayout(statusRow);

    layout->addSpacing(tokens.spaceBetweenGroups());
    emptyTitle = new QLabel(tr("未发现可用设备"), emptyState);
    emptyTitle->setStyleSheet(labelStyle(16, 600, tokens.text(dark)));
    emptyHint = new QLabel(tr("检查 USB 连接或供电后重新扫描。"), emptyState);
    emptyHint->setStyleSheet(labelStyle(14, 0, tokens.textSecondary(dark)));
    emptyHint->setWordWrap(true);
    layout->addWidget(emptyTitle);
    layout->addWidget(emptyHint);

    layout->addSpacing(tokens.spaceBetweenSameGroup());
    rescanButton = toolButton(tr("重新扫描"), primaryToolButtonStyle(dark), emptyState);
    rescanButton->setObjectName(QStringLiteral("consoleRescan"));
    layout->addWidget(rescanButton, 0, Qt::AlignLeft);
    layout->addStretch();
    main->addWidget(emptyState, 1);
}

// The focus rule draws a 2 px border and cuts the side padding from 12 to 11 px. Border and
// padding add up to 13 px either way (1 + 12 and 2 + 11), so the text does not shift sideways when
// the button gains focus.
QString ConsolePage::dangerToolButtonStyle(bool dark)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const QColor error = tokens.error(dark);
    return QStringLiteral(
               "QToolButton { color:%1; background:%2; border:1px solid %3; border-radius:6px; padding:0 12px; font-size:14px; font-weight:500; }"
               "QToolButton:hover { background:%4; border-color:%1; }"
               "QToolButton:pressed { background:%5; }"
               "QToolButton:focus { border:2px solid %6; padding:0 11px; }"
               "QToolButton:disabled { color:%7; background:%8; border-color:%9; }")
        .arg(tokens.errorText(dark).name(), tokens.surface(dark).name(), rgba(error, 150),
             rgba(error, 22), rgba(error, 40), tokens.accent(dark).name(),
             tokens.textDisabled(dark).name(), tokens.surfaceSunken(dark).name(),
             tokens.border(dark).name());
}

// Focus keeps the text in place here too: 1 + 14 px becomes 2 + 13 px, 15 in both cases. A change
// to one padding needs the matching change in the other.
QString ConsolePage::primaryToolButtonStyle(bool dark)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    return QStringLiteral(
               "QToolButton { color:%1; background:%2; border:1px solid %1; border-radius:6px; padding:0 14px; font-size:14px; font-weight:500; }"
               "QToolButton:hover { background:%3; }"
               "QToolButton:pressed { background:%4; }"
               "QToolButton:focus { border:2px solid %1; padding:0 13px; }"
               "QToolButton:disabled { color:%5; background:%6; border-color:%7; }")
        .arg(tokens.accent(dark).name(), tokens.surface(dark).name(), tokens.accentSoft(dark).name(),
             tokens.selection(dark).name(), tokens.textDisabled(dark).name(),
             tokens.surfaceSunken(dark).name(), tokens.border(dark).name());
}

// Choosing the hub already shown does nothing, which keeps its scales and selection. For another
// hub both are reset before rebuild(): channel ids may repeat between hubs, so a selection left in
// place could pick a channel the user did not choose there.
void ConsolePage::setCurrentDevice(const QString &deviceId)
{
    if (deviceId == currentDeviceId)
        return;
    currentDeviceId = deviceId;
    voltageScale = kInitialVoltageScale;
    currentScale = kInitialCurrentScale;
    selectedChannelId.clear();
    rebuild();
}

// Brings the whole page in line with the current hub. The hub counts as usable only if an id is
// set, both managers exist and findDevice() knows it; an offline hub that is still listed
// therefore keeps its rows.
void ConsolePage::rebuild()
{
    updateDevicePill();
    const bool usable = !currentDeviceId.isEmpty() && deviceManager && tagDatabase
        && deviceManager->findDevice(currentDeviceId);
    body->setVisible(usable);
    emptyState->setVisible(!usable);
    if (usable) {
        // The rows come first because the steps after them depend on their work: updateSummary()
        // reads the switchOffs map filled there, and updateScales() passes the scales to the panel
        // created there.
        rebuildChannelRows();
        updateSummary();
        updateScales();
    } else {
        // The current hub's id and the selected channel are left as they are, so a hub that is
        // listed again comes back with the same channel selected, if it still has it.
        clearChannelRows();
        removeDetailPanel();
        updateSummary();
    }
    updateBulkButtons();
}

// The pointers leave the map before the widgets are hidden and marked for deletion, so a later
// signal or refresh cannot find a row that is on its way out. The waiting switch-offs go with
// them, as they are keyed by the same channels.
void ConsolePage::clearChannelRows()
{
    rows.clear();
    switchOffs.clear();
    takeAllItems(rowsLayout);
}

// The pointer is cleared first: the other methods test it before use, and the old panel lives on
// until the event loop deletes it.
void ConsolePage::removeDetailPanel()
{
    detailPanel = nullptr;
    takeAllItems(detailLayout);
}

// Recreates the rows from the model, then settles the selection and builds its panel. The flags
// are read once before the loop, so that the rows made in one pass agree with each other.
void ConsolePage::rebuildChannelRows()
{
    clearChannelRows();
    removeDetailPanel();
    if (!tagDatabase)
        return;

    const QList<ChannelTag> records = tagDatabase->channels(currentDeviceId);
    const bool silent = currentHubSilent();
    const bool notRefreshed = currentHubNotRefreshed();
    for (const ChannelTag &record : records) {
        const ChannelSwitchOffs waits = readSwitchOffs(record.id);
        // Only channels whose state differs from the default are stored. contains() therefore
        // tells whether there is anything to show for a channel, and value() gives the default,
        // with nothing waiting, for the others.
        if (waits != ChannelSwitchOffs())
            switchOffs.insert(record.id, waits);
        auto *row = new ChannelRow(dark, rowsContainer);
        row->setChannelInfo(record);
        row->setMeasurementsStale(silent);
        row->setMeasurementsNotRefreshed(notRefreshed);
        row->setSwitchOffs(waits);
        row->setUsbInfo(tagDatabase->usbInfo(currentDeviceId, record.id));
        rows.insert(record.id, row);
        rowsLayout->addWidget(row);
        // The lambda needs its own copy of the id, since the record is a reference into a list
        // that is gone when the click arrives.
        const QString id = record.id;
        connect(row, &ChannelRow::clicked, this, [this, id] { onChannelRowClicked(id); });
    }
    rowsLayout->addStretch();

    // The selection survives a rebuild if its channel still exists. With "3" selected and channels
    // "1" to "4" it stays; if only "1" and "2" are left it falls back to the first, "1", and with
    // no channels it becomes empty.
    const bool selectionKept = std::any_of(records.cbegin(), records.cend(), [this](const ChannelTag &r) {
        return r.id == selectedChannelId;
    });
    if (!selectionKept)
        selectedChannelId = records.isEmpty() ? QString() : records.first().id;
    // Runs after the selection is settled, because the row to mark may be another than before.
    for (auto it = rows.cbegin(); it != rows.cend(); ++it)
        it.value()->setCurrent(it.key() == selectedChannelId);
    if (!selectedChannelId.isEmpty())
        showChannelDetail(selectedChannelId);
}

// Clicking the selected row again is ignored, so the panel and whatever it holds are not thrown
// away for nothing. An id without a row is ignored as well.
void ConsolePage::onChannelRowClicked(const QString &channelId)
{
    if (channelId.isEmpty() || channelId == selectedChannelId || !rows.contains(channelId))
        return;
    selectedChannelId = channelId;
    for (auto it = rows.cbegin(); it != rows.cend(); ++it)
        it.value()->setCurrent(it.key() == selectedChannelId);
    showChannelDetail(channelId);
    updateScales();
}

// Replaces the detail panel by a new one for the channel. The old panel goes first, so an unknown
// channel or an empty id leaves the card empty rather than showing the previous channel.
void ConsolePage::showChannelDetail(const QString &channelId)
{
    removeDetailPanel();
    if (!tagDatabase || channelId.isEmpty())
        return;
    const ChannelTag record = channelRecord(channelId);
    if (record.id.isEmpty())
        return;
    const Device *device = deviceManager ? deviceManager->findDevice(currentDeviceId) : nullptr;
    // Fixed for the life of the panel and its power handler; a change of the hub's details reaches
    // them through onDeviceChanged(), which builds a new panel.
    const bool supportsDataLine = device && device->supportsDataLine;

    auto *panel = new ChannelDetailPanel(currentDeviceId, channelId, sampleBuffer, sampleRateHz, dark,
                                         supportsDataLine, detailContent);
    panel->setChannelInfo(record);
    panel->setMeasurementsStale(currentHubSilent());
    panel->setMeasurementsNotRefreshed(currentHubNotRefreshed());
    // Taken from the map rather than read anew, so the panel shows the same state as the channel's
    // row. The map must hold the channel's entry before this is called, as it does in
    // rebuildChannelRows().
    panel->setSwitchOffs(switchOffs.value(channelId));
    panel->setUsbInfo(tagDatabase->usbInfo(currentDeviceId, channelId));
    // A new panel starts with the scales the page has already reached, so choosing another channel
    // of the same hub does not reset them.
    panel->setScales(voltageScale, currentScale);
    connect(panel, &ChannelDetailPanel::powerToggled, this,
            [this, supportsDataLine](const QString &deviceId, const QString &channel, bool on) {
                onDetailPowerToggled(deviceId, channel, on, supportsDataLine);
            });
    connect(panel, &ChannelDetailPanel::dataLineToggled, this, &ConsolePage::onDetailDataLineToggled);
    connect(panel, &ChannelDetailPanel::nameEdited, this, &ConsolePage::renameChannel);
    connect(panel, &ChannelDetailPanel::energyReset, this, &ConsolePage::onDetailEnergyReset);
    detailLayout->addWidget(panel);
    // Set last, once the panel has its full state: from here on refreshes and signals find it.
    detailPanel = panel;
}

// Looks the channel up in the model and returns a copy, so changing it does not change the model.
// An unknown channel gives a default record with an empty id, which callers must test before using
// the rest.
ChannelTag ConsolePage::channelRecord(const QString &channelId) const
{
    if (!tagDatabase || channelId.isEmpty())
        return {};
    const QList<ChannelTag> records = tagDatabase->channels(currentDeviceId);
    for (const ChannelTag &record : records) {
        if (record.id == channelId)
            return record;
    }
    return {};
}

// False when there is no model or no current hub, so callers need not check for these themselves.
// The same holds for currentHubNotRefreshed().
bool ConsolePage::currentHubSilent() const
{
    return tagDatabase && !currentDeviceId.isEmpty() && tagDatabase->measurementsStale(currentDeviceId);
}

bool ConsolePage::currentHubNotRefreshed() const
{
    return tagDatabase && !currentDeviceId.isEmpty() && tagDatabase->measurementsNotRefreshed(currentDeviceId);
}

// Passes both flags to the rows and the panel whichever of them changed, since both signals lead
// here. Changes of other hubs are ignored, as the page reads the flags when it switches to them.
void ConsolePage::onMeasurementFlagsChanged(const QString &deviceId)
{
    if (deviceId != currentDeviceId)
        return;
    // The flags as they are now: another change may have followed this one.
    const bool silent = currentHubSilent();
    const bool notRefreshed = currentHubNotRefreshed();
    for (ChannelRow *row : std::as_const(rows)) {
        row->setMeasurementsStale(silent);
        row->setMeasurementsNotRefreshed(notRefreshed);
    }
    if (detailPanel) {
        detailPanel->setMeasurementsStale(silent);
        detailPanel->setMeasurementsNotRefreshed(notRefreshed);
    }
    updateDevicePill();
    // Readings and totals follow at once, after the rows and panel know the new flags, rather than
    // up to 100 ms later.
    onRefresh();
}

// Copies the model's latest readings into the rows and the panel, then updates what is derived
// from them. Names, power and data lines are not touched here; those arrive through
// onTagChanged().
void ConsolePage::onRefresh()
{
    if (!tagDatabase || currentDeviceId.isEmpty())
        return;
    const QList<ChannelTag> records = tagDatabase->channels(currentDeviceId);
    for (const ChannelTag &record : records) {
        // The lookup gives null for a channel the model has but the page has no row for, for
        // instance when the list grew since the last rebuild; that channel is skipped.
        if (ChannelRow *row = rows.value(record.id))
            row->setReadouts(record.voltage, record.current, record.powerWatts, record.energy);
        if (detailPanel && record.id == detailPanel->channelId())
            detailPanel->setReadouts(record.voltage, record.current, record.powerWatts, record.energy);
    }
    updateSummary();
    updateScales();
    updateBulkButtons();
}

// Shows the hub's name, its state and any switch-offs kept for it. Offline outranks silent, so a
// hub that is both is called offline.
void ConsolePage::updateDevicePill()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const Device *device = deviceManager ? deviceManager->findDevice(currentDeviceId) : nullptr;
    QColor dotColor;
    QColor textColor = tokens.textSecondary(dark);
    if (device) {
        QString state = tr("在线");
        dotColor = tokens.success(dark);
        if (!device->online) {
            state = tr("离线");
            dotColor = tokens.error(dark);
        } else if (currentHubSilent()) {
            state = tr("设备无响应");
            dotColor = tokens.warning(dark);
        }
        QString text = QStringLiteral("%1 · %2").arg(device->displayName(), state);
        const QString kept = keptSwitchOffsText();
        if (!kept.isEmpty()) {
            text += QStringLiteral(" · ") + kept;
            textColor = tokens.warningText(dark);
            // Kept switch-offs turn an online hub's dot to the warning colour, but an offline hub
            // keeps its error colour, the graver of the two; only its text takes the warning
            // colour.
            if (device->online)
                dotColor = tokens.warning(dark);
        }
        devicePillText->setText(text);
    } else {
        devicePillText->setText(tr("未连接"));
        dotColor = tokens.textDisabled(dark);
    }
    devicePillText->setStyleSheet(labelStyle(14, 0, textColor));
    devicePillDot->setStyleSheet(
        QStringLiteral("background:%1; border-radius:4px;").arg(dotColor.name()));
    const qsizetype channelCount = tagDatabase ? tagDatabase->channels(currentDeviceId).size() : 0;
    // The rail's channel count is set here too, so a rebuild or a language change updates it
    // together with the pill.
    rowsCaption->setText(tr("输出通道 · %1").arg(channelCount));
}

// Shows the hub's total power and current and its measuring range. The range is a property of the
// device, so it stays visible while the totals are withheld.
void ConsolePage::updateSummary()
{
    const QString noPower = QStringLiteral("— W");
    const QString noCurrent = QStringLiteral("— A");
    const QString none = QStringLiteral("—");
    if (!tagDatabase || currentDeviceId.isEmpty()) {
        totalPowerValue->setText(noPower);
        totalCurrentValue->setText(noCurrent);
        rangeValue->setText(none);
        return;
    }
    const Device *device = deviceManager ? deviceManager->findDevice(currentDeviceId) : nullptr;
    // A silent hub's totals would be its last ones, and so would those of a
    // hub whose readings are not refreshed: shown as none, as for an offline hub.
    if (device && device->online && !currentHubSilent() && !currentHubNotRefreshed()) {
        double watts = 0.0;
        double amps = 0.0;
        for (const ChannelTag &record : tagDatabase->channels(currentDeviceId)) {
            // hubPowers() also admits a channel whose switch-off is under way, although the model
            // already has it as off. With one channel on at 5 W and another being switched off at
            // 2.5 W, the total reads "7.500 W" until that switch-off is settled.
            if (record.online && hubPowers(record, switchOffs.value(record.id)) && record.supportsMeasurement) {
                watts += record.powerWatts;
                amps += record.current;
            }
        }
        totalPowerValue->setText(QStringLiteral("%1 W").arg(watts, 0, 'f', 3));
        totalCurrentValue->setText(QStringLiteral("%1 A").arg(amps, 0, 'f', 3));
    } else {
        totalPowerValue->setText(noPower);
        totalCurrentValue->setText(noCurrent);
    }

    // A range of zero is left out: 20 and 10 give "0–20 V / 0–10 A", 20 and 0 give "0–20 V", and
    // two zeros give a dash. The format keeps four significant digits without trailing zeros.
    QStringList parts;
    if (device && device->voltageRange != 0.0)
        parts << QStringLiteral("0–%1 V").arg(device->voltageRange, 0, 'g', 4);
    if (device && device->currentRange != 0.0)
        parts << QStringLiteral("0–%1 A").arg(device->currentRange, 0, 'g', 4);
    rangeValue->setText(parts.isEmpty() ? none : parts.join(QStringLiteral(" / ")));
}

// Finds the peaks over all channels of the hub, not just the selected one, so the scales stay the
// same when the user moves between channels and their curves can be compared.
void ConsolePage::updateScales()
{
    if (!sampleBuffer || !tagDatabase || currentDeviceId.isEmpty())
        return;
    ScalePeaks peaks;
    for (const ChannelTag &record : tagDatabase->channels(currentDeviceId))
        raiseToRecentPeaks(peaks, sampleBuffer->samples(currentDeviceId, record.id), kScaleWindowSeconds);
    // The previous scale goes in and the result is stored, so each call builds on the last one;
    // setCurrentDevice() is where the scales start over.
    voltageScale = grownScale(voltageScale, peaks.voltage, kVoltageScaleLimit);
    currentScale = grownScale(currentScale, peaks.current, kCurrentScaleLimit);
    if (detailPanel)
        detailPanel->setScales(voltageScale, currentScale);
}

// Looks at all online hubs, not just the one shown, as the bulk buttons act on all of them. One
// interlocked hub is enough to disable switching everything on, and one powered channel is enough
// to enable switching everything off.
void ConsolePage::updateBulkButtons()
{
    bool anyOnline = false;
    bool interlocked = false;
    bool anyPowered = false;
    if (deviceManager && tagDatabase) {
        for (const Device &device : deviceManager->devices()) {
            if (!device.online)
                continue;
            anyOnline = true;
            interlocked = interlocked || device.interlock;
            // Once a powered channel is found the channel lists of further hubs are not fetched;
            // the loop still goes on, because a later hub may be interlocked.
            if (!anyPowered) {
                const QList<ChannelTag> records = tagDatabase->channels(device.id);
                // Uses the power the model holds, not hubPowers(): a channel whose switch-off is
                // already under way gives no reason to offer switching off again.
                anyPowered = std::any_of(records.cbegin(), records.cend(),
                                         [](const ChannelTag &r) { return r.power; });
            }
        }
    }
    allOnButton->setEnabled(anyOnline && !interlocked);
    allOffButton->setEnabled(anyPowered);
    allOnButton->setToolTip(interlocked ? tr("设备已启用互锁，无法一次接通全部通道")
                                        : tr("接通所有在线设备的输出通道"));
    allOffButton->setToolTip(tr("关断所有在线设备的输出通道（需确认）"));
}

// For texts other than those of a bulk switch. They are marked Other because the page does not
// keep what they were made from, so a language change can only remove them.
void ConsolePage::showFeedback(const QString &text)
{
    feedbackOf = FeedbackOf::Other;
    drawFeedback(text, false);
    feedbackTimer->start(ThemeTokens::instance().consoleFeedbackDurationMs());
}

// Only draws: it neither starts the timer nor changes feedbackOf. A caller with a new text must do
// both, while retranslateUi() relies on this to replace the words without lengthening their time.
void ConsolePage::drawFeedback(const QString &text, bool warning)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    feedbackLabel->setStyleSheet(labelStyle(14, 500, warning ? tokens.warningText(dark) : tokens.accent(dark)));
    feedbackLabel->setText(text);
    feedbackLabel->show();
}

// Called by the timer and also directly while a text is still showing, hence the stop: a leftover
// timeout would otherwise hide the next text too early.
void ConsolePage::hideFeedback()
{
    feedbackTimer->stop();
    feedbackLabel->hide();
    // The line must be marked free before the waiting words are offered, as they may take it at
    // once and set the mark anew.
    feedbackOf = FeedbackOf::Nothing;
    // A bulk press's words that waited for the line.
    showBulkLateWords();
}

void ConsolePage::onRescanClicked()
{
    showFeedback(tr("正在重新扫描设备…"));
    if (deviceManager)
        deviceManager->rescan();
    // The page is the context of this single shot, so the check is dropped if the page is
    // destroyed before the 1500 ms are over.
    QTimer::singleShot(kRescanCheckDelayMs, this, &ConsolePage::checkRescanResult);
}

// Speaks up only if the current hub is still not found. A success needs no words, because the
// change in the device list rebuilds the page.
void ConsolePage::checkRescanResult()
{
    if (!currentDeviceId.isEmpty() && deviceManager && deviceManager->findDevice(currentDeviceId))
        return;
    showFeedback(tr("未发现新设备，请检查 USB 连接或供电"));
}

// Switching on asks for power first and then the data line, if the hub supports one, so that a
// channel comes up fully connected. Switching off asks for power alone, as the model clears the
// data line together with it.
void ConsolePage::onDetailPowerToggled(const QString &deviceId, const QString &channelId, bool on,
                                       bool supportsDataLine)
{
    if (!tagDatabase)
        return;
    tagDatabase->setPower(deviceId, channelId, on);
    if (on && supportsDataLine)
        tagDatabase->setDataLine(deviceId, channelId, true);
    // The press may have changed whether any channel is powered, so the switch-off button follows
    // now rather than at the next refresh.
    updateBulkButtons();
}

void ConsolePage::onDetailDataLineToggled(const QString &deviceId, const QString &channelId, bool on)
{
    if (tagDatabase)
        tagDatabase->setDataLine(deviceId, channelId, on);
}

void ConsolePage::onDetailEnergyReset(const QString &deviceId, const QString &channelId)
{
    if (tagDatabase)
        tagDatabase->resetEnergy(deviceId, channelId);
}

// Writes the new name into a copy of the channel list and stores the whole list, because the copy
// alone does not reach the model. The rows and the panel are then updated directly, without a
// rebuild, so the panel stays open.
void ConsolePage::renameChannel(const QString &deviceId, const QString &channelId, const QString &name)
{
    if (!tagDatabase)
        return;
    QList<ChannelTag> records = tagDatabase->channels(deviceId);
    for (ChannelTag &record : records) {
        if (record.id == channelId) {
            // A name equal to the id counts as no name of its own: renaming channel "2" to "2"
            // stores an empty name.
            record.name = name == channelId ? QString() : name;
            break;
        }
    }
    tagDatabase->setChannels(deviceId, records);

    for (const ChannelTag &record : std::as_const(records)) {
        // The renamed channel may belong to a hub other than the current one only if a caller
        // passes such an id; the panel passes the hub it was created for.
        if (ChannelRow *row = rows.value(record.id))
            row->updateFromTag(record);
    }
    if (detailPanel && detailPanel->channelId() == channelId) {
        // Read back from the model rather than taken from the list above, so the panel shows what
        // was actually stored.
        const ChannelTag shown = channelRecord(channelId);
        if (!shown.id.isEmpty())
            detailPanel->updateFromTag(shown);
    }
}

// Applies a change of name, power, data line or online state to the channel's row and panel. The
// record is read from the model now, so if several changes came close together the latest state is
// shown.
void ConsolePage::onTagChanged(const QString &deviceId, const QString &channelId)
{
    if (deviceId != currentDeviceId || !tagDatabase)
        return;
    const ChannelTag record = channelRecord(channelId);
    if (record.id.isEmpty())
        return;
    ChannelRow *row = rows.value(channelId);
    // True only if there is a row and it reports a change; a signal that brings nothing new
    // therefore does not cause the totals to be added up again.
    const bool changed = row && row->updateFromTag(record);
    if (detailPanel && detailPanel->channelId() == channelId)
        detailPanel->updateFromTag(record);
    // While a switch-off waits the hub side shows the hub's state after a
    // failed attempt: the totals follow it at once.
    if (changed && switchOffs.contains(channelId))
        updateSummary();
}

// The USB details are kept apart from the channel record, so they have their own signal and do not
// pass through onTagChanged().
void ConsolePage::onUsbChanged(const QString &deviceId, const QString &channelId)
{
    if (!tagDatabase || deviceId != currentDeviceId)
        return;
    const UsbChannelInfo info = tagDatabase->usbInfo(deviceId, channelId);
    if (ChannelRow *row = rows.value(channelId))
        row->setUsbInfo(info);
    if (detailPanel && detailPanel->channelId() == channelId)
        detailPanel->setUsbInfo(info);
}

// A hub's change can affect its name, online state, ranges or data line support, which are spread
// over the whole page, so everything is rebuilt rather than patched.
void ConsolePage::onDeviceChanged(const QString &deviceId)
{
    if (deviceId == currentDeviceId)
        rebuild();
}

// Runs whichever hub was added or removed: the current one may have gone or returned, and
// rebuild() switches between body and empty state accordingly.
void ConsolePage::onDeviceListChanged()
{
    rebuild();
}

// Keeps the scroll area at least as wide as the panel needs whenever the panel's layout changes.
// The event is only observed and goes on to the content widget, which still has to lay itself out.
bool ConsolePage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == detailContent && event->type() == QEvent::LayoutRequest) {
        // The bar's width is reserved even while it is hidden, since it appears only as needed: a
        // panel needing 600 px beside a 14 px bar gives a minimum of 614 px, so the bar does not
        // cover the panel's right edge.
        const int scrollBar = detailScroll->verticalScrollBar()->sizeHint().width();
        detailScroll->setMinimumWidth(detailContent->minimumSizeHint().width() + scrollBar);
    }
    return QWidget::eventFilter(watched, event);
}

void ConsolePage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
}

// Sets the texts of the widgets that live as long as the page. The rows, the panel, the pill, the
// channel count and the bulk buttons' tooltips get theirs from rebuild() at the end, so a new
// lasting label with a translated text must be added here.
void ConsolePage::retranslateUi()
{
    titleLabel->setText(tr("运行总览"));
    subtitleLabel->setText(tr("选择通道查看实时信号与线路状态"));
    allOnButton->setText(tr("全部接通"));
    allOffButton->setText(tr("全部关断"));
    summaryCaption->setText(tr("总线摘要"));
    totalPowerCaption->setText(tr("总功率"));
    totalCurrentCaption->setText(tr("总电流"));
    rangeCaption->setText(tr("测量范围"));
    emptyStatusText->setText(tr("未连接"));
    emptyTitle->setText(tr("未发现可用设备"));
    emptyHint->setText(tr("检查 USB 连接或供电后重新扫描。"));
    rescanButton->setText(tr("重新扫描"));
    fileNoticeDismiss->setText(tr("知道了"));
    fileNoticeDismiss->setToolTip(tr("隐藏此提示"));
    updateFileNotice();
    // A bulk press's text is built anew in the new language, for the rest
    // of its time; any other text was said in the old one and goes.
    switch (feedbackOf) {
    case FeedbackOf::Nothing:
        break;
    case FeedbackOf::Other:
        // Goes through hideFeedback() so that the timer stops as well and bulk words waiting for
        // the line can take it.
        hideFeedback();
        break;
    case FeedbackOf::Pending:
        // Pending requires bulkSwitch to hold the switch being reported, as it is dereferenced
        // without a test; it must not be cleared while feedbackOf still says Pending.
        drawFeedback(bulkPendingText(*bulkSwitch), false);
        break;
    case FeedbackOf::Report: {
        // The report is kept as data and not as finished text, which is what allows it to be
        // worded again here, with its warning colour worked out afresh.
        const auto [text, warning] = bulkReportText(feedbackReport);
        drawFeedback(text, warning);
        break;
    }
    }
    rebuild();
}
