/*
 * Builds the page that lists channel power plans, and keeps its table, inspector, summary counts
 * and run records in step with a Scheduler that it owns. The constructor creates the widgets
 * without text, loads the stored tasks, connects the scheduler's signals, and fills in texts and
 * rows last. From then on a task change leads to rebuildTaskRows, which picks the cheapest update
 * that fits: texts in place, rows moved, or a full reset. Model rows and m_rowActions run in
 * parallel, one entry per row, so whatever reorders one must reorder the other. The selection is
 * remembered as a task id in m_selectedTaskId, because row numbers change with the order.
 */
#include "SchedulePage.h"

#include "ChannelTitles.h"
#include "Persistence.h"
#include "ScheduleInspector.h"
#include "SchedulePlanDialog.h"
#include "ScheduleTaskModel.h"
#include "TagDatabase.h"
#include "ScheduleUi.h"
#include "StyleHelpers.h"
#include "ThemeTokens.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kCountdownIntervalMs = 1000;
// Room added to the widest status text for the dot and the cell's padding; a 52 px text gives a 94
// px column.
constexpr int kStatusColumnPadding = 42;
// A lower limit rather than a fixed width: kRowActionChrome takes 46 of the 88 px, which leaves 42
// px for the button's text before retranslateUi widens the column.
constexpr int kActionsColumnWidth = 88;
// Around a row button's text: the cell's item padding (2 x 8), the cell
// widget's margins (2 x 4), the button's padding and border (2 x 11).
constexpr int kRowActionChrome = 16 + 8 + 22;

int advance(const QString &text, int pixelSize)
{
    QFont font;
    // The size has to match the style sheet's font size for the text being measured, 12 px for
    // headers and 13 px for cells, or the column width computed from it is off.
    font.setPixelSize(pixelSize);
    return QFontMetrics(font).horizontalAdvance(text);
}

// The width a row button's text asks for (13 px, weight 500), measured as
// the button measures it.
int rowActionTextWidth(const QString &text)
{
    QFont font;
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    // TextShowMnemonic leaves the marker of a keyboard mnemonic out of the width: "&Pause" is
    // measured as "Pause".
    return QFontMetrics(font).size(Qt::TextShowMnemonic, text).width();
}

// Marks the longest run of positions that is already in ascending order: the
// rows that can stay while the others move around them.
QList<bool> longestAscendingRun(const QList<int> &positions)
{
    // The run need not be contiguous. For positions 2, 0, 1, 3 the tails hold index 0, then 1
    // (value 0 replaces value 2), then 1 and 2, then 1, 2 and 3. Walking back from index 3 marks
    // 3, 2 and 1, so the rows at 0, 1 and 3 stay and only the one at 2 has to move.
    const int n = int(positions.size());
    QList<int> tails;              // index into positions of the smallest tail of each run length
    // -1 means that no element comes before this one in its run; it also ends the walk back below.
    QList<int> previous(n, -1);
    for (int i = 0; i < n; ++i) {
        // The values behind tails ascend, which is what allows a binary search and keeps the whole
        // pass at n log n.
        const auto at = std::lower_bound(tails.begin(), tails.end(), positions.at(i),
                                         [&positions](int tail, int value) { return positions.at(tail) < value; });
        if (at != tails.begin())
            previous[i] = *(at - 1);
        // A value larger than every tail makes the longest run one longer. Any other value
        // replaces the first tail that is not smaller, since a smaller tail leaves more room for
        // later values.
        if (at == tails.end())
            tails.append(i);
        else
            *at = i;
    }
    QList<bool> kept(n, false);
    // tails.last() ends a longest run and previous leads back through its members. An empty input
    // starts at -1 and marks nothing.
    for (int i = tails.isEmpty() ? -1 : tails.last(); i >= 0; i = previous.at(i))
        kept[i] = true;
    return kept;
}

} // namespace

SchedulePage::SchedulePage(DeviceManager *devices, TagDatabase *tags, bool dark, QWidget *parent)
    : SchedulePage(devices, tags, dark, ScheduleClock(), Scheduler::TickDriver::Timer, parent)
{
}

SchedulePage::SchedulePage(DeviceManager *devices, TagDatabase *tags, bool dark,
                           const ScheduleClock &clock, Scheduler::TickDriver driver, QWidget *parent)
    : QWidget(parent)
    , m_devices(devices)
    , m_tags(tags)
    , m_clock(clock)
    , m_scheduler(new Scheduler(tags, clock, driver, this))
    , m_dark(dark)
    , m_runMessageBox([](QMessageBox &box) {
        // The default runner blocks in exec() and hands back the button that was clicked;
        // setMessageBoxRunner can put another runner in its place.
        box.exec();
        return box.clickedButton();
    })
{
    setObjectName(QStringLiteral("schedulePage"));
    // Must come after m_scheduler is created in the initializer list, because buildUi connects the
    // inspector's pause and resume requests directly to it.
    buildUi();

    m_scheduler->setStoragePath(Persistence::dataFilePath(QStringLiteral("schedules/tasks.json")));
    // Loading happens before the connections below, so signals sent while loading do not reach the
    // page; retranslateUi at the end of the constructor shows the loaded tasks instead.
    m_scheduler->loadSchedules();
    connect(m_scheduler, &Scheduler::tasksChanged, this, &SchedulePage::onTasksChanged);
    connect(m_scheduler, &Scheduler::missedCountChanged, this, &SchedulePage::onMissedCountChanged);
    connect(m_scheduler, &Scheduler::recordsChanged, this, &SchedulePage::onRecordsChanged);
    // A finished task's status follows its fire's outcome at once, not at
    // the next second's refresh; a burst of them is shown together.
    connect(m_scheduler, &Scheduler::fireStateChanged, this, [this] {
        // exchange returns the old flag. The first signal of a burst finds false, sets it and
        // queues one refresh; the following ones find true and return, so five finished fires in a
        // row cost one refresh.
        if (std::exchange(m_statusRefreshPending, true))
            return;
        QTimer::singleShot(0, this, [this] {
            // Cleared before the refresh, so that a state change reported during it can queue
            // another one instead of being swallowed.
            m_statusRefreshPending = false;
            refreshCountdown();
        });
    });
    connect(m_scheduler, &Scheduler::fired, this, [this](const QString &taskId) {
        // Notes that the task being edited has run in the meantime. An empty m_editedTaskId means
        // that no task is being edited, and it must not match anything.
        if (!m_editedTaskId.isEmpty() && taskId == m_editedTaskId)
            m_editedTaskRan = true;
    });

    m_countdownTimer = new QTimer(this);
    m_countdownTimer->setInterval(kCountdownIntervalMs);
    connect(m_countdownTimer, &QTimer::timeout, this, &SchedulePage::refreshCountdown);
    m_countdownTimer->start();

    // Comes last because it needs the widgets, the model and the loaded tasks: it sets every text
    // and then builds the rows.
    retranslateUi();
}

void SchedulePage::setMessageBoxRunner(MessageBoxRunner runner)
{
    m_runMessageBox = std::move(runner);
}

QWidget *SchedulePage::makeSummaryPill(const QColor &color, QLabel **text)
{
    // The pill is parented to m_summaryBand, so the band must exist before the first call. The
    // label for the count goes back through text, and the caller adds the returned widget to its
    // layout.
    auto *pill = new QWidget(m_summaryBand);
    auto *layout = new QHBoxLayout(pill);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *dot = new QLabel(pill);
    dot->setFixedSize(8, 8);
    // A radius of 4 px on an 8 px square draws a full circle. name() yields #rrggbb, so any alpha
    // in the colour is dropped.
    dot->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 4px; }").arg(color.name()));
    layout->addWidget(dot);
    *text = ScheduleUi::label("summaryText", pill);
    layout->addWidget(*text);
    return pill;
}

void SchedulePage::buildUi()
{
    // Widgets are created here without their translatable texts, which retranslateUi sets, so a
    // language change does not need to build anything again. Colours are taken for the theme given
    // to the constructor.
    const ThemeTokens &tokens = ThemeTokens::instance();
    const bool dark = m_dark;
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(24, 24, 24, 24);
    page->setSpacing(16);

    // Header: title, subtitle and the new-plan button.
    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(12);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title = new QLabel(this);
    m_title->setStyleSheet(labelStyle(20, 600, tokens.text(dark)));
    titles->addWidget(m_title);
    m_subtitle = new QLabel(this);
    m_subtitle->setStyleSheet(labelStyle(13, 400, tokens.textSecondary(dark)));
    titles->addWidget(m_subtitle);
    header->addLayout(titles);
    header->addStretch();
    m_newPlanButton = ScheduleUi::button("primaryAction", 36, this);
    header->addWidget(m_newPlanButton, 0, Qt::AlignVCenter);
    page->addLayout(header);

    // Summary band: four counts, bulk pause/resume, the records toggle.
    m_summaryBand = new QFrame(this);
    m_summaryBand->setObjectName(QStringLiteral("summaryBand"));
    m_summaryBand->setFixedHeight(tokens.scheduleSummaryHeight());
    auto *band = new QHBoxLayout(m_summaryBand);
    band->setContentsMargins(12, 0, 12, 0);
    band->setSpacing(16);
    band->addWidget(makeSummaryPill(tokens.textSecondary(dark), &m_countAll));
    band->addWidget(makeSummaryPill(tokens.successText(dark), &m_countRunning));
    band->addWidget(makeSummaryPill(tokens.warningText(dark), &m_countPaused));
    band->addWidget(makeSummaryPill(tokens.textDisabled(dark), &m_countDone));
    band->addStretch();
    m_bulkButton = ScheduleUi::button("summaryButton", 32, m_summaryBand);
    band->addWidget(m_bulkButton);
    m_recordsToggle = ScheduleUi::button("summaryButton", 32, m_summaryBand);
    m_recordsToggle->setCheckable(true);
    band->addWidget(m_recordsToggle);
    page->addWidget(m_summaryBand);

    // Missed-runs banner.
    m_missedBanner = new QFrame(this);
    m_missedBanner->setObjectName(QStringLiteral("missedBanner"));
    // Hidden from the start, so the banner takes no room in the page layout until it is shown.
    m_missedBanner->hide();
    auto *banner = new QHBoxLayout(m_missedBanner);
    banner->setContentsMargins(12, 6, 12, 6);
    banner->setSpacing(8);
    auto *warning = new QLabel(QStringLiteral("⚠"), m_missedBanner);
    warning->setStyleSheet(labelStyle(16, 400, tokens.warningText(dark)));
    banner->addWidget(warning);
    m_bannerText = ScheduleUi::label("bannerText", m_missedBanner);
    banner->addWidget(m_bannerText, 1);
    m_bannerButton = ScheduleUi::button("bannerButton", 28, m_missedBanner);
    banner->addWidget(m_bannerButton);
    page->addWidget(m_missedBanner);

    // The table (or the empty page) beside the inspector.
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    // Keeps the user from dragging the splitter until the table or the inspector disappears.
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(8);
    m_contentStack = new QStackedWidget(splitter);

    auto *emptyPage = new QWidget(m_contentStack);
    emptyPage->setObjectName(QStringLiteral("emptyPage"));
    // Lets the style sheet's background and border be drawn on what is a plain QWidget.
    emptyPage->setAttribute(Qt::WA_StyledBackground, true);
    auto *empty = new QVBoxLayout(emptyPage);
    empty->setContentsMargins(24, 24, 24, 24);
    empty->setSpacing(8);
    empty->addStretch();
    m_emptyTitle = ScheduleUi::label("emptyTitle", emptyPage);
    m_emptyTitle->setAlignment(Qt::AlignCenter);
    empty->addWidget(m_emptyTitle);
    m_emptyBody = ScheduleUi::label("emptyBody", emptyPage);
    m_emptyBody->setAlignment(Qt::AlignCenter);
    m_emptyBody->setWordWrap(true);
    empty->addWidget(m_emptyBody);
    empty->addSpacing(8);
    auto *emptyButtonRow = new QHBoxLayout;
    emptyButtonRow->addStretch();
    m_emptyButton = ScheduleUi::button("primaryAction", 36, emptyPage);
    emptyButtonRow->addWidget(m_emptyButton);
    emptyButtonRow->addStretch();
    empty->addLayout(emptyButtonRow);
    empty->addStretch();
    // The empty page has to be added first: rebuildTaskRows selects stack pages by number, 0 for
    // this one and 1 for the table.
    m_contentStack->addWidget(emptyPage);

    m_model = new ScheduleTaskModel(dark, this);
    m_table = new QTableView(m_contentStack);
    m_table->setObjectName(QStringLiteral("taskTable"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(false);
    m_table->setSortingEnabled(false);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideRight);
    // With cell navigation by Tab switched off, the key is free for the shortcut at the end of
    // buildUi, which leads to the row's button.
    m_table->setTabKeyNavigation(false);
    m_table->setFocusPolicy(Qt::StrongFocus);
    // Both objects need the filter: the table receives key and focus events, while mouse events
    // over the cells go to its viewport.
    m_table->installEventFilter(this);
    m_table->viewport()->installEventFilter(this);
    QHeaderView *rows = m_table->verticalHeader();
    rows->hide();
    rows->setMinimumSectionSize(tokens.scheduleRowHeight());
    rows->setDefaultSectionSize(tokens.scheduleRowHeight());
    QHeaderView *columns = m_table->horizontalHeader();
    columns->setFixedHeight(36);
    columns->setHighlightSections(false);
    columns->setSectionsClickable(false);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The plan and rule columns share whatever width the fixed columns leave over.
    columns->setSectionResizeMode(ScheduleTaskModel::PlanColumn, QHeaderView::Stretch);
    columns->setSectionResizeMode(ScheduleTaskModel::TypeColumn, QHeaderView::Fixed);
    columns->resizeSection(ScheduleTaskModel::TypeColumn, 72);
    columns->setSectionResizeMode(ScheduleTaskModel::RuleColumn, QHeaderView::Stretch);
    columns->setSectionResizeMode(ScheduleTaskModel::NextActionColumn, QHeaderView::Fixed);
    columns->resizeSection(ScheduleTaskModel::NextActionColumn, 150);
    // No width is given here because it depends on the language; retranslateUi measures the status
    // texts and sets it.
    columns->setSectionResizeMode(ScheduleTaskModel::StatusColumn, QHeaderView::Fixed);
    columns->setSectionResizeMode(ScheduleTaskModel::ActionsColumn, QHeaderView::Fixed);
    columns->resizeSection(ScheduleTaskModel::ActionsColumn, kActionsColumnWidth);
    m_contentStack->addWidget(m_table);

    m_inspector = new ScheduleInspector(dark, this);
    splitter->addWidget(m_contentStack);
    splitter->addWidget(m_inspector);
    // When the window grows or shrinks, the table takes up the difference and the inspector keeps
    // its width.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setSizes({900, tokens.scheduleInspectorMaxWidth() - 20});
    page->addWidget(splitter, 1);

    // Run records, folded away until asked for.
    m_recordsPanel = new QFrame(this);
    m_recordsPanel->setObjectName(QStringLiteral("recordsPanel"));
    m_recordsPanel->setFixedHeight(tokens.scheduleRecordsHeight());
    m_recordsPanel->hide();
    auto *records = new QVBoxLayout(m_recordsPanel);
    records->setContentsMargins(12, 10, 12, 10);
    records->setSpacing(8);
    m_recordsTitle = ScheduleUi::label("recordsTitle", m_recordsPanel);
    records->addWidget(m_recordsTitle);
    // The records table goes in first as page 0, and the label for an empty list second as page 1.
    m_recordsStack = new QStackedWidget(m_recordsPanel);
    m_recordsTable = new QTableWidget(0, 4, m_recordsStack);
    m_recordsTable->setObjectName(QStringLiteral("recordsTable"));
    m_recordsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_recordsTable->setSelectionMode(QAbstractItemView::NoSelection);
    m_recordsTable->setFocusPolicy(Qt::NoFocus);
    m_recordsTable->setShowGrid(false);
    m_recordsTable->verticalHeader()->hide();
    m_recordsTable->verticalHeader()->setDefaultSectionSize(32);
    QHeaderView *recordColumns = m_recordsTable->horizontalHeader();
    recordColumns->setFixedHeight(32);
    recordColumns->setHighlightSections(false);
    recordColumns->setSectionsClickable(false);
    recordColumns->setSectionResizeMode(0, QHeaderView::Fixed);
    recordColumns->resizeSection(0, 170);
    recordColumns->setSectionResizeMode(1, QHeaderView::Stretch);
    // The action and the result are sized to their texts as the records are
    // filled in (refreshRecords), the channel takes the rest; a cell never
    // wraps into two cut lines.
    recordColumns->setSectionResizeMode(2, QHeaderView::Fixed);
    recordColumns->setSectionResizeMode(3, QHeaderView::Fixed);
    m_recordsTable->setWordWrap(false);
    m_recordsStack->addWidget(m_recordsTable);
    m_recordsEmpty = ScheduleUi::label("recordsEmpty", m_recordsStack);
    m_recordsEmpty->setAlignment(Qt::AlignCenter);
    m_recordsEmpty->setWordWrap(true);
    m_recordsStack->addWidget(m_recordsEmpty);
    records->addWidget(m_recordsStack, 1);
    auto *recordButtons = new QHBoxLayout;
    recordButtons->setContentsMargins(0, 0, 0, 0);
    recordButtons->setSpacing(8);
    m_clearRecordsButton = ScheduleUi::button("dangerButton", 32, m_recordsPanel);
    recordButtons->addWidget(m_clearRecordsButton);
    recordButtons->addStretch();
    m_closeRecordsButton = ScheduleUi::button("summaryButton", 32, m_recordsPanel);
    recordButtons->addWidget(m_closeRecordsButton);
    records->addLayout(recordButtons);
    page->addWidget(m_recordsPanel);

    applyStyle();

    connect(m_newPlanButton, &QPushButton::clicked, this, &SchedulePage::onNewPlan);
    connect(m_emptyButton, &QPushButton::clicked, this, &SchedulePage::onNewPlan);
    connect(m_bulkButton, &QPushButton::clicked, this, &SchedulePage::onBulkPauseResume);
    connect(m_recordsToggle, &QPushButton::clicked, this, &SchedulePage::onToggleRecords);
    connect(m_bannerButton, &QPushButton::clicked, this, &SchedulePage::onAckMissed);
    connect(m_clearRecordsButton, &QPushButton::clicked, this, &SchedulePage::onClearRecords);
    connect(m_closeRecordsButton, &QPushButton::clicked, this, &SchedulePage::closeRecordsPanel);
    // Pausing and resuming go straight to the scheduler, while editing and deleting pass through
    // the page.
    connect(m_inspector, &ScheduleInspector::pauseRequested, m_scheduler, &Scheduler::pauseTask);
    connect(m_inspector, &ScheduleInspector::resumeRequested, m_scheduler, &Scheduler::resumeTask);
    connect(m_inspector, &ScheduleInspector::editRequested, this, &SchedulePage::openPlanDialog);
    connect(m_inspector, &ScheduleInspector::deleteRequested, this, &SchedulePage::confirmDeleteTask);
    // Has to follow setModel, which gives the view a new selection model; a connection made before
    // that would listen to the old one.
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &SchedulePage::onSelectionChanged);
    connect(m_table, &QTableView::doubleClicked, this, [this](const QModelIndex &index) {
        // The row is turned into a task id at the moment of the click, and a row beyond the
        // model's list is ignored.
        if (index.isValid() && index.row() < m_model->rows().size())
            openPlanDialog(m_model->rows().at(index.row()).task.id);
    });
    const auto shortcut = [this](QKeySequence keys, void (SchedulePage::*action)()) {
        auto *s = new QShortcut(keys, m_table);
        // WidgetShortcut fires only while the table itself has the focus. With a wider context,
        // Space or Return pressed on a focused row button would be taken by the table's shortcuts.
        s->setContext(Qt::WidgetShortcut);
        connect(s, &QShortcut::activated, this, action);
    };
    shortcut(QKeySequence(Qt::Key_Return), &SchedulePage::editSelectedTask);
    // Return is the main key and Enter the one on the number pad; Qt treats them as different
    // keys, so both are bound.
    shortcut(QKeySequence(Qt::Key_Enter), &SchedulePage::editSelectedTask);
    shortcut(QKeySequence(Qt::Key_Space), &SchedulePage::toggleSelectedTask);
    shortcut(QKeySequence(Qt::Key_Tab), &SchedulePage::focusRowAction);
}

void SchedulePage::applyStyle()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const bool dark = m_dark;
    const QColor accent = tokens.accent(dark);
    // Maps the short names used between braces in the style sheet below to theme colours.
    // darker(115) and darker(130) divide the accent's brightness by 1.15 and 1.3, for the hovered
    // and the pressed state of the primary button.
    const QList<std::pair<QString, QColor>> colours = {
        {QStringLiteral("A115"), accent.darker(115)},
        {QStringLiteral("A130"), accent.darker(130)},
        {QStringLiteral("AS"), tokens.accentSoft(dark)},
        {QStringLiteral("T2"), tokens.textSecondary(dark)},
        {QStringLiteral("A"), accent},
        {QStringLiteral("P"), tokens.primaryText(dark)},
        {QStringLiteral("S"), tokens.surface(dark)},
        {QStringLiteral("T"), tokens.text(dark)},
        {QStringLiteral("B"), tokens.border(dark)},
        {QStringLiteral("K"), tokens.surfaceSunken(dark)},
        {QStringLiteral("L"), tokens.selection(dark)},
        {QStringLiteral("D"), tokens.textDisabled(dark)},
        {QStringLiteral("E"), tokens.errorText(dark)},
        {QStringLiteral("W"), tokens.warningText(dark)},
    };
    // Focus rules that widen a button's border from 1 to 2 px take 1 px off the padding, so 1 + 16
    // and 2 + 15 both give 17 and the text does not shift. The QTableWidget rules must stay after
    // the QTableView ones: a QTableWidget matches both selectors, and between equal selectors the
    // later rule wins.
    QString style = QStringLiteral(
        "QPushButton#primaryAction { background: {A}; color: {P}; border: 1px solid {A}; border-radius: 6px; padding: 0 16px; font-size: 14px; font-weight: 600; }"
        "QPushButton#primaryAction:hover { background: {A115}; border-color: {A115}; }"
        "QPushButton#primaryAction:pressed { background: {A130}; border-color: {A130}; }"
        "QPushButton#primaryAction:focus { border: 2px solid {P}; padding: 0 15px; }"
        "QPushButton#primaryAction:disabled { background: {K}; color: {D}; border-color: {B}; }"
        "QPushButton#summaryButton, QPushButton#bannerButton { background: {S}; color: {T}; border: 1px solid {B}; border-radius: 6px; padding: 0 12px; font-size: 13px; font-weight: 500; }"
        "QPushButton#summaryButton:hover, QPushButton#bannerButton:hover { background: {K}; border-color: {A}; }"
        "QPushButton#summaryButton:pressed, QPushButton#bannerButton:pressed { background: {L}; }"
        "QPushButton#summaryButton:checked { background: {AS}; color: {A}; border-color: {A}; }"
        "QPushButton#summaryButton:focus, QPushButton#bannerButton:focus { border: 2px solid {A}; padding: 0 11px; }"
        "QPushButton#summaryButton:disabled { color: {D}; background: {K}; border-color: {B}; }"
        "QPushButton#dangerButton { background: {S}; color: {E}; border: 1px solid {B}; border-radius: 6px; padding: 0 12px; font-size: 13px; font-weight: 500; }"
        "QPushButton#dangerButton:hover { background: {K}; border-color: {E}; }"
        "QPushButton#dangerButton:focus { border: 2px solid {A}; padding: 0 11px; }"
        "QFrame#summaryBand { background: {S}; border: 1px solid {B}; border-radius: 8px; }"
        "QLabel#summaryText { color: {T}; font-size: 13px; font-weight: 500; }"
        "QFrame#missedBanner { background: {K}; border: 1px solid {W}; border-radius: 6px; }"
        "QLabel#bannerText { color: {W}; font-size: 13px; }"
        "QWidget#emptyPage { background: {S}; border: 1px solid {B}; border-radius: 8px; }"
        "QLabel#emptyTitle { color: {T}; font-size: 16px; font-weight: 600; }"
        "QLabel#emptyBody { color: {T2}; font-size: 13px; }"
        "QTableView { background: {S}; color: {T}; border: 1px solid {B}; border-radius: 8px; selection-background-color: {AS}; selection-color: {T}; outline: none; }"
        "QTableView::item { padding: 0 8px; border-bottom: 1px solid {K}; }"
        "QTableView::item:selected { background: {AS}; color: {T}; }"
        "QTableView:focus { border: 2px solid {A}; }"
        "QHeaderView::section { background: {K}; color: {T2}; border: none; border-bottom: 1px solid {B}; padding: 0 8px; font-size: 12px; font-weight: 500; }"
        // The header lies inside the tables' rounded borders: its end sections
        // round off with them instead of covering their corners.
        "QTableView QHeaderView::section:first { border-top-left-radius: 7px; }"
        "QTableView QHeaderView::section:last { border-top-right-radius: 7px; }"
        "QTableWidget QHeaderView::section:first { border-top-left-radius: 5px; }"
        "QTableWidget QHeaderView::section:last { border-top-right-radius: 5px; }"
        "QPushButton#rowAction { background: transparent; color: {A}; border: 1px solid transparent; border-radius: 6px; padding: 0 10px; font-size: 13px; font-weight: 500; }"
        "QPushButton#rowAction:hover { background: {AS}; }"
        "QPushButton#rowAction:pressed { background: {L}; }"
        "QPushButton#rowAction:focus { border: 2px solid {A}; padding: 0 9px; }"
        "QPushButton#rowAction:disabled { color: {D}; }"
        "QLabel#rowDone { color: {D}; font-size: 13px; }"
        "QSplitter::handle { background: transparent; }"
        "QFrame#recordsPanel { background: {S}; border: 1px solid {B}; border-radius: 8px; }"
        "QLabel#recordsTitle { color: {T}; font-size: 16px; font-weight: 600; }"
        "QLabel#recordsEmpty { color: {T2}; font-size: 13px; }"
        "QTableWidget { background: {S}; color: {T}; border: 1px solid {K}; border-radius: 6px; gridline-color: {K}; outline: none; }"
        "QTableWidget::item { padding: 0 8px; }");
    // The braces are part of the searched text, so {A} does not hit {A115} or {AS} and the order
    // of the list does not matter. The style sheet's own braces are followed by a space and match
    // no name. Each name used above needs an entry in colours, or its placeholder stays in the
    // style sheet.
    for (const auto &[name, colour] : colours)
        style.replace(QLatin1Char('{') + name + QLatin1Char('}'), colour.name());
    setStyleSheet(style);
}

void SchedulePage::retranslateUi()
{
    // Runs once at the end of the constructor and again on every language change, so everything in
    // it must be repeatable.
    m_title->setText(tr("执行计划"));
    m_subtitle->setText(tr("按设备通道编排上电与断电"));
    m_newPlanButton->setText(tr("＋ 新建计划"));
    m_emptyTitle->setText(tr("还没有执行计划。"));
    m_emptyBody->setText(tr("创建计划后，系统会按设定时间切换通道电源。"));
    m_emptyButton->setText(tr("新建计划"));
    m_recordsToggle->setText(tr("运行流水"));
    m_bannerButton->setText(tr("知道了"));
    m_recordsTitle->setText(tr("运行流水"));
    m_clearRecordsButton->setText(tr("清除流水"));
    m_closeRecordsButton->setText(tr("关闭"));
    m_recordsEmpty->setText(tr("暂无运行记录。计划执行后，结果会显示在这里。"));
    m_model->setHeaders({tr("计划"), tr("类型"), tr("规则"), tr("下次动作"), tr("状态"), tr("操作")});
    m_recordsTable->setHorizontalHeaderLabels({tr("时间"), tr("通道"), tr("动作"), tr("结果")});

    // The status column fits its widest status text (and its header) beside the dot.
    int widest = advance(tr("状态"), 12);
    for (const QString &status : {tr("已完成"), tr("离线暂停"), tr("已暂停"), tr("启动中"), tr("运行中"),
                                  tr("等待确认"), tr("断电未确认")})
        widest = std::max(widest, advance(status, 13));
    m_table->horizontalHeader()->resizeSection(ScheduleTaskModel::StatusColumn,
                                               kStatusColumnPadding + widest);
    // The actions column keeps its 88 px unless a translated "pause" or
    // "resume" needs more ("Resume" did not fit).
    const int rowAction = std::max(rowActionTextWidth(tr("暂停")), rowActionTextWidth(tr("恢复")));
    // Both words are measured because a button switches between them. A widest text of 42 px or
    // less keeps 88 px, while one of 50 px needs 46 + 50 = 96.
    m_table->horizontalHeader()->resizeSection(ScheduleTaskModel::ActionsColumn,
                                               std::max(kActionsColumnWidth, kRowActionChrome + rowAction));

    // Titles, rules and statuses are stored in the rows as finished strings, so they must be
    // produced again in the new language.
    rebuildTaskRows();
    // isHidden asks about the panel's own state. isVisible would also be false while the whole
    // page is out of sight, and an open panel would then keep its old texts.
    if (!m_recordsPanel->isHidden())
        refreshRecords();
}

void SchedulePage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QWidget::changeEvent(event);
}

void SchedulePage::onTasksChanged()
{
    rebuildTaskRows();
}

void SchedulePage::rebuildTaskRows()
{
    QList<TaskRow> rows;
    // This one sorted list serves the rows, the inspector and the summary, so all three show the
    // same state of the tasks.
    const QList<ScheduledTask> tasks = m_scheduler->sortedTasks();
    rows.reserve(tasks.size());
    ChannelTitles titles(m_devices, m_tags);
    for (const ScheduledTask &task : tasks) {
        TaskRow row;
        row.task = task;
        row.title = titles.title(task.deviceId, task.channelId);
        row.typeText = typeText(task);
        row.ruleText = ruleText(task);
        row.nextAction = nextActionText(task);
        // Returns the text to show and writes the matching key into the row through the pointer.
        row.statusText = statusText(task, &row.statusKey);
        rows << row;
    }

    // A reference to the model's own list, not a copy: it follows the moves that moveRowsInto
    // makes.
    const QList<TaskRow> &current = m_model->rows();
    // Rows count as the same when id, type text and rule text agree at each position. Title, next
    // action and status are left out on purpose, since updateLiveTexts can change them in place.
    bool sameRows = rows.size() == current.size();
    for (int i = 0; sameRows && i < rows.size(); ++i) {
        const TaskRow &a = rows.at(i);
        const TaskRow &b = current.at(i);
        sameRows = a.task.id == b.task.id && a.typeText == b.typeText && a.ruleText == b.ruleText;
    }
    // Only the order changed: moving the rows keeps every row button, where
    // a reset would build them all again (about 0.1 ms a row).
    if (!sameRows)
        sameRows = moveRowsInto(rows);

    if (sameRows) {
        // Same order, same fixed texts: update in place, so that selection,
        // focus and scroll position stay untouched. The title follows names,
        // not the task: it is updated like the texts that move with time.
        QHash<QString, LiveRowTexts> live;
        for (const TaskRow &row : std::as_const(rows))
            live.insert(row.task.id, {row.title, row.nextAction, row.statusText, row.statusKey});
        m_model->updateLiveTexts(live);
        for (int i = 0; i < rows.size(); ++i) {
            const ScheduledTask &now = rows.at(i).task;
            // Row i is the same task in both lists here. shown refers to the model's stored copy,
            // which still holds the state from the last update and is compared before it is
            // overwritten.
            ScheduledTask &shown = m_model->rows()[i].task;
            // A pause or resume of an unfinished task needs just a new button text. When a task
            // becomes done, or stops being done, the cell changes between button and dash and is
            // built again. In the remaining cases the cell already fits.
            if (!now.isDone() && !shown.isDone() && now.enabled != shown.enabled) {
                if (QPushButton *button = m_rowActions.value(i))
                    button->setText(now.enabled ? tr("暂停") : tr("恢复"));
            } else if (now.isDone() != shown.isDone()) {
                QPushButton *button = nullptr;
                QWidget *widget = makeRowActionWidget(now, &button);
                // The view deletes the widget that was in this cell, so m_rowActions must take the
                // new pointer right after; it is null for a done task.
                m_table->setIndexWidget(m_model->index(i, ScheduleTaskModel::ActionsColumn), widget);
                m_rowActions[i] = button;
            }
            // Stored after the comparison above; written earlier, the change would no longer be
            // noticed and the button would keep its old text.
            shown.enabled = now.enabled;
            shown.state = now.state;
            shown.autoPausedByOffline = now.autoPausedByOffline;
        }
        m_contentStack->setCurrentIndex(m_model->rowCount() > 0 ? 1 : 0);
        refreshInspector(tasks);
        updateSummary(tasks);
        return;
    }

    // Reset. A row button that has the keyboard focus keeps it on its task's new row.
    QString focusedTaskId;
    // The focused button is looked up before the old widgets are taken away, and remembered by
    // task id because its row may differ afterwards.
    QWidget *focused = QApplication::focusWidget();
    for (int i = 0; focused && i < m_rowActions.size(); ++i) {
        if (m_rowActions.at(i) && m_rowActions.at(i) == focused)
            focusedTaskId = m_model->rows().at(i).task.id;
    }

    QItemSelectionModel *selection = m_table->selectionModel();
    {
        // Keeps the row change from reaching onSelectionChanged, which could replace or clear
        // m_selectedTaskId before the lookup below has used it. The block ends with this scope, so
        // the selection made afterwards is reported normally.
        const QSignalBlocker blocker(selection);
        // A null widget removes the old one from its cell. This runs while the old rows and their
        // indexes are still valid.
        for (int i = 0; i < m_model->rowCount(); ++i)
            m_table->setIndexWidget(m_model->index(i, ScheduleTaskModel::ActionsColumn), nullptr);
        // rows is moved from here and must not be read after this line.
        m_model->setRows(std::move(rows));
        rebuildRowActionWidgets();
    }

    // If the selected task is gone, the first row is selected instead; with no rows left, the
    // selection is cleared.
    int row = m_model->rowOfTask(m_selectedTaskId);
    if (row < 0 && m_model->rowCount() > 0)
        row = 0;
    if (row < 0) {
        m_selectedTaskId.clear();
        selection->clearSelection();
    } else {
        // Set directly, so that the id is right whether or not setCurrentIndex reports a changed
        // row.
        m_selectedTaskId = m_model->rows().at(row).task.id;
        selection->setCurrentIndex(m_model->index(row, ScheduleTaskModel::PlanColumn),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    m_contentStack->setCurrentIndex(m_model->rowCount() > 0 ? 1 : 0);
    if (m_selectedTaskId.isEmpty())
        m_inspector->clear();
    else
        refreshInspector(tasks);
    updateSummary(tasks);

    if (!focusedTaskId.isEmpty()) {
        // If the task has disappeared the row is negative, and if it is done its entry is null. In
        // both cases value() yields null and the focus is left alone.
        const int focusRow = m_model->rowOfTask(focusedTaskId);
        if (QPushButton *button = m_rowActions.value(focusRow))
            button->setFocus(Qt::TabFocusReason);
    }
}

bool SchedulePage::moveRowsInto(const QList<TaskRow> &rows)
{
    // Turns the model's present order into that of rows by single moves. All checks come before
    // the first move, so a false result leaves both the model and m_rowActions untouched.
    const QList<TaskRow> &current = m_model->rows();
    if (rows.size() != current.size())
        return false;
    QHash<QString, int> currentRow;
    currentRow.reserve(current.size());
    for (int i = 0; i < current.size(); ++i)
        currentRow.insert(current.at(i).task.id, i);
    // Fewer entries than rows means that two shown rows share an id; a move by id would then be
    // ambiguous.
    if (currentRow.size() != current.size())
        return false;
    QList<int> positions;
    positions.reserve(rows.size());
    for (const TaskRow &row : rows) {
        const auto found = currentRow.constFind(row.task.id);
        if (found == currentRow.cend())
            return false;
        const TaskRow &shown = current.at(*found);
        // Moving a row does not renew its type and rule texts, so a change in either one calls for
        // the reset.
        if (row.typeText != shown.typeText || row.ruleText != shown.ruleText)
            return false;
        // positions[i] is the row where the task that belongs at i is shown now. For a shown order
        // A, B, C, D and a wanted order B, C, D, A this gives 1, 2, 3, 0.
        positions << *found;
    }

    // The rows outside the longest run already in order move, each to just
    // behind the row that precedes it in the new order; taken in that order,
    // every moved row lands in its place.
    const QList<bool> kept = longestAscendingRun(positions);
    // A working copy of the order, changed along with every move: the numbers in positions hold
    // for the starting order and go stale after the first move.
    QStringList ids;
    ids.reserve(current.size());
    for (const TaskRow &row : current)
        ids << row.task.id;
    for (int i = 0; i < rows.size(); ++i) {
        if (kept.at(i))
            continue;
        const int from = int(ids.indexOf(rows.at(i).task.id));
        // The row goes directly behind its predecessor in the new order, which is already settled
        // because i ascends. The index counts rows as they stand before the moved one is taken
        // out, as moveRows expects.
        const int before = i == 0 ? 0 : int(ids.indexOf(rows.at(i - 1).task.id)) + 1;
        // The row is already in its place. Both values would mean moving it onto itself, which
        // Qt's row moves reject.
        if (before == from || before == from + 1)
            continue;
        m_model->moveRows(QModelIndex(), from, 1, QModelIndex(), before);
        // Taking the row out first shifts everything behind it up by one. In the example A moves
        // from 0 to before 4 and ends at 3; a row moved upwards, say from 2 to before 0, ends at 0
        // exactly.
        const int to = before > from ? before - 1 : before;
        ids.move(from, to);
        // Keeps the buttons parallel to the rows. The cell widgets themselves need no care, since
        // the view ties them to persistent indexes that follow the move.
        m_rowActions.move(from, to);
    }
    return true;
}

void SchedulePage::rebuildRowActionWidgets()
{
    m_rowActions.clear();
    m_rowActions.reserve(m_model->rowCount());
    for (int i = 0; i < m_model->rowCount(); ++i) {
        QPushButton *button = nullptr;
        QWidget *widget = makeRowActionWidget(m_model->rows().at(i).task, &button);
        m_table->setIndexWidget(m_model->index(i, ScheduleTaskModel::ActionsColumn), widget);
        // A done task adds a null entry instead of being skipped, so that index i in m_rowActions
        // stays row i of the model.
        m_rowActions << button;
    }
}

QWidget *SchedulePage::makeRowActionWidget(const ScheduledTask &task, QPushButton **button)
{
    // Returns the widget for one actions cell and, through button, its push button, or null when
    // the task is done and a dash is shown. The caller passes the cell to setIndexWidget, after
    // which the view owns it.
    auto *cell = new QWidget(m_table);
    auto *layout = new QHBoxLayout(cell);
    // The 4 px left and right are part of kRowActionChrome; changing them here means changing the
    // sum there.
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(0);
    *button = nullptr;
    if (task.isDone()) {
        QLabel *dash = ScheduleUi::label("rowDone", cell);
        dash->setText(tr("—"));
        dash->setAlignment(Qt::AlignCenter);
        layout->addWidget(dash, 1);
        return cell;
    }
    QPushButton *action = ScheduleUi::button("rowAction", 32, cell);
    action->setText(task.enabled ? tr("暂停") : tr("恢复"));
    // The click handler holds a copy of the id, neither the task reference nor a row number: the
    // reference may not outlive this call, and the row can move while the button stays.
    const QString taskId = task.id;
    connect(action, &QPushButton::clicked, this, [this, taskId] { onRowActionClicked(taskId); });
    layout->addWidget(action, 1);
    *button = action;
    return cell;
}

void SchedulePage::refreshInspector()
{
    // For callers without a task list at hand; rebuildTaskRows passes its own list to the other
    // overload and saves a second sort.
    refreshInspector(m_scheduler->sortedTasks());
}

void SchedulePage::refreshInspector(const QList<ScheduledTask> &tasks)
{
    const auto shown = std::find_if(tasks.cbegin(), tasks.cend(), [this](const ScheduledTask &task) {
        return task.id == m_selectedTaskId;
    });
    // Nothing selected, or the selected task is no longer in the list: the inspector is emptied
    // instead of keeping old details.
    if (m_selectedTaskId.isEmpty() || shown == tasks.cend()) {
        m_inspector->clear();
        return;
    }
    const ScheduledTask &task = *shown;
    ScheduleInspectorView view;
    view.taskId = task.id;
    view.title = view.channels = taskChannelLabel(task);
    view.type = typeText(task);
    view.rule = ruleText(task);
    view.nextAction = nextActionText(task);
    view.statusText = statusText(task, &view.statusKey);
    // Both conditions are needed: a task can be enabled without being in the active state, and it
    // then does not count as running.
    view.running = task.enabled && task.state == QLatin1String(ScheduledTask::StateActive);
    view.done = task.isDone();
    m_inspector->showTask(view);
}

void SchedulePage::onSelectionChanged()
{
    // Reads the table's current index instead of the signal's arguments; the selection model has
    // already updated it when currentRowChanged is sent.
    const QModelIndex current = m_table->currentIndex();
    if (current.isValid() && current.row() < m_model->rowCount()) {
        // Stores the id first, because refreshInspector finds the task to show through
        // m_selectedTaskId.
        m_selectedTaskId = m_model->rows().at(current.row()).task.id;
        refreshInspector();
    } else {
        m_selectedTaskId.clear();
        m_inspector->clear();
    }
}
