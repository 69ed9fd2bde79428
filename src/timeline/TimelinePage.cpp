// The timeline page's construction: its widget tree, the wiring of the child
// widgets, the engine and the registry, and the theme.

#include "TimelinePage.h"

#include "DeviceManager.h"
#include "PlanLibraryDrawer.h"
#include "PreviewEventModel.h"
#include "ProblemsList.h"
#include "SegmentDetailsPanel.h"
#include "SegmentPopover.h"
#include "StyleHelpers.h"
#include "TagDatabase.h"
#include "ThemeTokens.h"
#include "TimeRuler.h"
#include "TimelineEditor.h"
#include "TimelineEngine.h"
#include "TrackRail.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSlider>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

TimelinePage::TimelinePage(DeviceManager *deviceManager, TagDatabase *tagDatabase, bool dark, QWidget *parent)
    : TimelinePage(deviceManager, tagDatabase, dark, TimelineClock::system(), parent)
{
}

// Puts the page together in a fixed order: buildUi() fills the widget pointers that applyTheme()
// and the refreshes rely on, and the connections stand before the first plan is set, so that
// signals raised by it already find their receivers. The engine starts its thread right in the
// initialiser list, but no plan runs on it until start() is called.
TimelinePage::TimelinePage(DeviceManager *deviceManager, TagDatabase *tagDatabase, bool dark,
                           TimelineClock clock, QWidget *parent)
    : QWidget(parent)
    , deviceManager(deviceManager)
    , tagDatabase(tagDatabase)
    , engine(new TimelineEngine(tagDatabase, std::move(clock), this))
    , dark(dark)
{
    buildUi();
    applyTheme();
    secondsPerPixel = editor->secondsPerPixel();

    // The engine lives on the page's thread and repeats the worker's signals there, so these slots
    // run on the GUI thread and may touch widgets.
    connect(engine, &TimelineEngine::stateChanged, this, &TimelinePage::onEngineState);
    connect(engine, &TimelineEngine::playheadChanged, this, &TimelinePage::onPlayheadChanged);
    connect(engine, &TimelineEngine::actionIssued, this, &TimelinePage::onActionIssued);
    connect(engine, &TimelineEngine::switchesReported, this, &TimelinePage::onSwitchesReported);
    connect(engine, &TimelineEngine::finished, this, &TimelinePage::onFinished);
    if (deviceManager) {
        connect(deviceManager, &DeviceManager::deviceDisconnected, this, &TimelinePage::onDeviceDisconnected);
        // A hub's name is read from it after it became current, and the user
        // may rename it: the rail shows the name the hub has now.
        connect(deviceManager, &DeviceManager::deviceChanged, this, [this](const QString &deviceId) {
            if (deviceId == currentDeviceId)
                rail->setDeviceName(currentDeviceName());
        });
    }
    // runActive is read when the signal arrives, which keeps undo off during a run even if the
    // controller has steps to undo. The start or end of a run does not come through here, so this
    // connection alone does not set the button at those moments.
    connect(&controller, &PlanController::canUndoChanged, this,
            [this](bool canUndo) { undoButton->setEnabled(canUndo && !runActive); });

    resetToDefaultPlan();
    refreshEditors();
    refreshDetails();
    restoreSplitterState();
    updateCollapseButton();
    updateRunButtons();
    updateRunStatus();
    updateTabTexts();
}

TimelinePage::~TimelinePage()
{
    // The splitters are still there: child widgets are deleted only after this body, in the base
    // classes' destructors. The engine is a child too, so a run still going is ended and waited
    // for then, through the engine's own destructor.
    saveSplitterState();
}

// The runner stands in for the modal exec() in runDialog() and returns the dialog's result in its
// place; an empty runner brings exec() back.
void TimelinePage::setDialogRunner(DialogRunner runner)
{
    dialogRunner = std::move(runner);
}

int TimelinePage::runDialog(QDialog &dialog)
{
    // A dialog is a window of its own: the page's palette does not reach it,
    // and its widgets were polished before they got their object names. Its
    // own style sheet themes it and polishes them again.
    dialog.setStyleSheet(dialogStyleSheet());
    return dialogRunner ? dialogRunner(dialog) : dialog.exec();
}

// Stacks the header, the splitter and the run bar in the page's layout. The drawer and the popover
// are children of the page but not in that layout, so they take no room in it and can lie over the
// other widgets. connectWidgets() comes last because it reaches into widgets that the builders
// before it have made.
void TimelinePage::buildUi()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addWidget(buildHeader());

    workbenchSplitter = new QSplitter(Qt::Vertical, this);
    workbenchSplitter->setHandleWidth(6);
    workbenchSplitter->setChildrenCollapsible(false);
    workbenchSplitter->addWidget(buildEditorColumn());
    workbenchSplitter->addWidget(buildWorkbench());
    workbenchSplitter->setStretchFactor(0, 1);
    workbenchSplitter->setStretchFactor(1, 0);
    workbenchSplitter->setCollapsible(1, false);
    // These are sizes to start from: the splitter fits them to the height it really gets. The
    // workbench begins at its collapsed height, which is why its button is first labelled to
    // expand; restoreSplitterState() runs later, from the constructor.
    workbenchSplitter->setSizes({600, ThemeTokens::instance().workbenchCollapsed()});
    connect(workbenchSplitter, &QSplitter::splitterMoved, this, &TimelinePage::onWorkbenchSplitterMoved);
    layout->addWidget(workbenchSplitter, 1);

    layout->addWidget(buildRunBar());

    // Both shortcuts keep Qt's default window context, so they answer wherever in the page's
    // window the focus is. An editable text field that has the focus claims Delete for its own
    // text first.
    deleteShortcut = new QShortcut(QKeySequence(Qt::Key_Delete), this);
    connect(deleteShortcut, &QShortcut::activated, this, [this] {
        removeSegment(controller.selectedTrack(), controller.selectedSegment());
    });
    undoShortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Z")), this);
    connect(undoShortcut, &QShortcut::activated, this, &TimelinePage::onUndo);

    drawer = new PlanLibraryDrawer(this);
    // A child made before its parent is first shown appears together with it unless it is hidden
    // by an explicit call; the popover below needs the same.
    drawer->hide();
    connect(drawer, &PlanLibraryDrawer::applyRequested, this, &TimelinePage::applyLibraryPlan);
    connect(drawer, &PlanLibraryDrawer::recentApplyRequested, this, &TimelinePage::applyRecentPlan);
    connect(drawer, &PlanLibraryDrawer::saveRequested, this, &TimelinePage::showSaveAsPlanDialog);
    connect(drawer, &PlanLibraryDrawer::closed, this, [this] {
        // The focus may have been inside the drawer, which is gone now; the keyboard user
        // continues at the library button instead of at a widget picked by chance.
        libraryButton->setFocus(Qt::OtherFocusReason);
        updateGeometry();
    });

    popover = new SegmentPopover(this);
    popover->hide();
    connect(popover, &SegmentPopover::insertRequested, this, &TimelinePage::insertSegment);

    connectWidgets();
}

QWidget *TimelinePage::buildHeader()
{
    auto *header = new QWidget(this);
    header->setFixedHeight(56);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);

    auto *titles = new QVBoxLayout;
    titles->setContentsMargins(0, 0, 0, 0);
    titles->setSpacing(2);
    titleLabel = new QLabel(tr("电源时序"), header);
    QFont titleFont = titleLabel->font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::DemiBold);
    titleLabel->setFont(titleFont);
    subtitleLabel = new QLabel(tr("按轨道安排每一路的通断节奏"), header);
    QFont subtitleFont = subtitleLabel->font();
    subtitleFont.setPixelSize(12);
    subtitleLabel->setFont(subtitleFont);
    titles->addWidget(titleLabel);
    titles->addWidget(subtitleLabel);
    row->addLayout(titles);
    row->addStretch();

    // The object name picks the look: pageStyleSheet() has rules for #pagePrimary and
    // #pageSecondary, so a button with another name would go without their colours, borders and
    // focus ring.
    const auto headerButton = [header](const QString &text, const char *objectName, int height) {
        auto *button = new QPushButton(text, header);
        button->setObjectName(QLatin1String(objectName));
        button->setFixedHeight(height);
        button->setCursor(Qt::PointingHandCursor);
        return button;
    };
    libraryButton = headerButton(tr("方案库"), "pageSecondary", 32);
    checkButton = headerButton(tr("检查"), "pageSecondary", 32);
    runButton = headerButton(tr("试运行"), "pagePrimary", 36);
    row->addWidget(libraryButton);
    row->addWidget(checkButton);
    row->addWidget(runButton);
    connect(libraryButton, &QPushButton::clicked, this, &TimelinePage::openPlanLibrary);
    connect(checkButton, &QPushButton::clicked, this, &TimelinePage::onCheck);
    connect(runButton, &QPushButton::clicked, this, &TimelinePage::onRunRequested);
    return header;
}

// Builds the toolbar and, below it, a splitter with the track rail on the left and the ruler over
// the canvas on the right. The rail and the ruler stand outside the scroll area: scrolling
// sideways leaves the rail in view, scrolling down the ruler.
QWidget *TimelinePage::buildEditorColumn()
{
    auto *column = new QWidget(this);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto *toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(0, 0, 0, 0);
    toolbar->setSpacing(8);
    undoButton = makeToolButton(column, tr("撤销"));
    undoButton->setToolTip(tr("撤销 (Ctrl+Z)"));
    undoButton->setEnabled(false);
    insertButton = makeToolButton(column, tr("插入片段"));
    toolbar->addWidget(undoButton);
    toolbar->addWidget(insertButton);
    toolbar->addStretch();

    snapLabel = new QLabel(tr("吸附"), column);
    snapLabel->setStyleSheet(QStringLiteral("font-size: 12px;"));
    snapCombo = new QComboBox(column);
    snapCombo->addItem(QStringLiteral("0.01"), 0.01);
    snapCombo->addItem(QStringLiteral("0.1"), 0.1);
    snapCombo->addItem(QStringLiteral("1.0"), 1.0);
    // This is 0.1, the step the editor has by default. It is chosen before the handler is
    // connected below, at a point where the editor does not exist yet.
    snapCombo->setCurrentIndex(1);
    snapCombo->setFixedSize(72, 32);
    toolbar->addWidget(snapLabel);
    toolbar->addWidget(snapCombo);
    toolbar->addSpacing(8);

    zoomLabel = new QLabel(tr("缩放"), column);
    zoomLabel->setStyleSheet(QStringLiteral("font-size: 12px;"));
    zoomSlider = new QSlider(Qt::Horizontal, column);
    zoomSlider->setRange(50, 200);
    // 100 is the editor's own default zoom. The value is set before applyZoom() is connected, so
    // building the toolbar triggers no rescaling.
    zoomSlider->setValue(100);
    zoomSlider->setFixedWidth(120);
    zoomValueLabel = new QLabel(QStringLiteral("100%"), column);
    QFont mono(ThemeTokens::instance().monoFamily());
    mono.setPixelSize(12);
    zoomValueLabel->setFont(mono);
    zoomValueLabel->setFixedWidth(44);
    toolbar->addWidget(zoomLabel);
    toolbar->addWidget(zoomSlider);
    toolbar->addWidget(zoomValueLabel);
    layout->addLayout(toolbar);

    railSplitter = new QSplitter(Qt::Horizontal, column);
    railSplitter->setHandleWidth(6);
    railSplitter->setChildrenCollapsible(false);
    rail = new TrackRail(railSplitter);
    railSplitter->addWidget(rail);

    auto *timeColumn = new QWidget(railSplitter);
    auto *timeLayout = new QVBoxLayout(timeColumn);
    timeLayout->setContentsMargins(0, 0, 0, 0);
    timeLayout->setSpacing(0);
    ruler = new TimeRuler(timeColumn);
    scrollArea = new QScrollArea(timeColumn);
    // The canvas keeps the size it is given and is scrolled where that exceeds the viewport; with
    // true, the area would keep fitting it to the viewport.
    scrollArea->setWidgetResizable(false);
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Made without a parent: setWidget() below takes it over and deletes it with the scroll area.
    editor = new TimelineEditor;
    editor->setSnapStep(controller.snapStep());
    scrollArea->setWidget(editor);
    timeLayout->addWidget(ruler);
    timeLayout->addWidget(scrollArea, 1);
    railSplitter->addWidget(timeColumn);
    railSplitter->setStretchFactor(0, 0);
    railSplitter->setStretchFactor(1, 1);
    railSplitter->setCollapsible(0, false);
    railSplitter->setSizes({ThemeTokens::instance().railWidth(), 800});
    layout->addWidget(railSplitter, 1);

    connect(undoButton, &QToolButton::clicked, this, &TimelinePage::onUndo);
    // std::max turns the -1 of an empty selection into 0, so the popover then opens for the first
    // track; a selected track 2 stays 2.
    connect(insertButton, &QToolButton::clicked, this,
            [this] { showInsertPopover(std::max(controller.selectedTrack(), 0)); });
    connect(snapCombo, &QComboBox::currentIndexChanged, this, [this] {
        controller.setSnapStep(snapCombo->currentData().toDouble());
        // Read back from the controller instead of the box, so that drags in the editor snap to
        // the very step the controller holds.
        editor->setSnapStep(controller.snapStep());
    });
    connect(zoomSlider, &QSlider::valueChanged, this, &TimelinePage::applyZoom);
    connect(railSplitter, &QSplitter::splitterMoved, this, [this] { saveSplitterState(); });
    return column;
}

// Builds the lower pane with its tabs for the segment details, the record of issued events and the
// problems. addTab() numbers them in the order they are added, here 0, 1 and 2; the page keeps the
// returned numbers, so code that uses these members survives a new order.
QWidget *TimelinePage::buildWorkbench()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    workbench = new QTabWidget(this);
    workbench->setObjectName(QStringLiteral("workbench"));
    workbench->setDocumentMode(true);
    workbench->setTabPosition(QTabWidget::North);
    workbench->setMinimumHeight(tokens.workbenchCollapsed());
    // The page's eventFilter() then sees the events sent to the workbench itself, but not those of
    // its child widgets, such as the tab bar.
    workbench->installEventFilter(this);

    // The workbench can be dragged lower than the panel's cards need; they
    // scroll then instead of being pressed into each other.
    auto *detailsScroll = new QScrollArea(workbench);
    detailsScroll->setObjectName(QStringLiteral("detailsScroll"));
    detailsScroll->setFrameShape(QFrame::NoFrame);
    detailsScroll->setWidgetResizable(true);
    detailsScroll->viewport()->setAutoFillBackground(false);
    detailsPanel = new SegmentDetailsPanel(detailsScroll);
    detailsScroll->setWidget(detailsPanel);
    // After setWidget, which turns it on: the panel shows the pane's surface.
    detailsPanel->setAutoFillBackground(false);
    detailsTab = workbench->addTab(detailsScroll, tr("片段详情"));

    auto *previewPage = new QWidget(workbench);
    auto *previewLayout = new QVBoxLayout(previewPage);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    // Holds two pages, the hint and then the table. A stack shows the page added first until it is
    // switched, so the tab opens with the hint.
    previewStack = new QStackedWidget(previewPage);
    auto *emptyPage = new QWidget(previewStack);
    auto *emptyLayout = new QVBoxLayout(emptyPage);
    emptyLayout->setContentsMargins(24, 16, 24, 16);
    previewEmptyLabel = new QLabel(tr("还没有预演记录。点击“试运行”后会在这里显示每条下发事件。"), emptyPage);
    previewEmptyLabel->setAlignment(Qt::AlignCenter);
    previewEmptyLabel->setWordWrap(true);
    emptyLayout->addStretch();
    emptyLayout->addWidget(previewEmptyLabel);
    emptyLayout->addStretch();
    previewStack->addWidget(emptyPage);

    previewModel = new PreviewEventModel(this);
    previewTable = new QTableView(previewStack);
    previewTable->setObjectName(QStringLiteral("previewTable"));
    previewTable->setModel(previewModel);
    previewTable->verticalHeader()->hide();
    previewTable->verticalHeader()->setDefaultSectionSize(32);
    QHeaderView *header = previewTable->horizontalHeader();
    header->setFixedHeight(36);
    header->setHighlightSections(false);
    // The page sizes the columns but the last to what they hold: the
    // header's own sizing to contents follows changed cells, but not new
    // rows, so a longer cell in a later row (a switch-off issued waiting for
    // its hub after rows of "断电", an offset past 10 s) was cut to "断电…".
    header->setSectionResizeMode(QHeaderView::Fixed);
    // After the call for the whole header, which would otherwise overwrite this mode, and after
    // setModel(), since a mode can be given only to a column that exists. This column takes the
    // width the others leave, so the table fills its view.
    header->setSectionResizeMode(PreviewEventModel::SourceColumn, QHeaderView::Stretch);
    // Only the new rows are passed on: an event appended as row 200 gives first = last = 200, and
    // the 200 rows before it need not be measured again.
    connect(previewModel, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { fitPreviewColumns(first, last); });
    connect(previewModel, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                fitPreviewColumns(topLeft.row(), bottomRight.row());
            });
    connect(previewModel, &QAbstractItemModel::modelReset, this, &TimelinePage::refitPreviewColumns);
    previewTable->setShowGrid(false);
    previewTable->setWordWrap(false);
    previewTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    previewTable->setSelectionMode(QAbstractItemView::SingleSelection);
    previewTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    previewTable->setAlternatingRowColors(false);
    previewStack->addWidget(previewTable);
    previewLayout->addWidget(previewStack);
    previewTab = workbench->addTab(previewPage, tr("预演记录 0"));

    problemsList = new ProblemsList(workbench);
    problemsTab = workbench->addTab(problemsList, tr("问题 0"));

    collapseButton = new QToolButton(workbench);
    collapseButton->setObjectName(QStringLiteral("collapseButton"));
    // Matches the collapsed height the splitter starts with; the constructor calls
    // updateCollapseButton() after the saved sizes are restored.
    collapseButton->setText(tr("展开"));
    collapseButton->setToolTip(tr("展开工作台"));
    collapseButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    collapseButton->setFixedHeight(32);
    collapseButton->setCursor(Qt::PointingHandCursor);
    workbench->setCornerWidget(collapseButton, Qt::TopRightCorner);
    connect(collapseButton, &QToolButton::clicked, this, &TimelinePage::onCollapseClicked);
    return workbench;
}

QWidget *TimelinePage::buildRunBar()
{
    auto *bar = new QWidget(this);
    bar->setFixedHeight(36);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    statusLabel = new QLabel(tr("就绪"), bar);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    runDetailLabel = new QLabel(bar);
    runDetailLabel->setObjectName(QStringLiteral("runDetailLabel"));
    row->addWidget(statusLabel);
    row->addWidget(runDetailLabel);
    row->addStretch();
    pauseButton = makeToolButton(bar, tr("暂停"));
    resumeButton = makeToolButton(bar, tr("继续"));
    stopButton = makeToolButton(bar, tr("停止"));
    // Shown while a run needs them (updateRunButtons).
    for (QToolButton *button : {pauseButton, resumeButton, stopButton}) {
        // Hidden widgets take no room in a row layout, so the buttons shown later close up without
        // gaps for the others.
        button->hide();
        row->addWidget(button);
    }
    connect(pauseButton, &QToolButton::clicked, this, &TimelinePage::onPause);
    connect(resumeButton, &QToolButton::clicked, this, &TimelinePage::onResume);
    connect(stopButton, &QToolButton::clicked, this, &TimelinePage::onStop);
    return bar;
}

QToolButton *TimelinePage::makeToolButton(QWidget *parent, const QString &text)
{
    auto *button = new QToolButton(parent);
    // The buttons made here share one name, because the style sheet's #toolButton rules go by it.
    // A search by this name could not tell them apart, so the page keeps a pointer to each.
    button->setObjectName(QStringLiteral("toolButton"));
    button->setText(text);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setFixedHeight(32);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Ties the children to the page's slots. Apart from a drag in its own copy, the editor changes no
// plan: its signals ask, and the page answers. Called once, at the end of buildUi(); a second call
// would connect everything twice and run each slot twice per signal.
void TimelinePage::connectWidgets()
{
    connect(editor, &TimelineEditor::segmentSelected, this, &TimelinePage::onSegmentSelected);
    connect(editor, &TimelineEditor::segmentChanged, this, &TimelinePage::onSegmentChanged);
    connect(editor, &TimelineEditor::segmentAddRequested, this, &TimelinePage::onSegmentAddRequested);
    connect(editor, &TimelineEditor::segmentEditRequested, this, &TimelinePage::onSegmentEditRequested);
    connect(editor, &TimelineEditor::segmentDeleteRequested, this, &TimelinePage::onSegmentDeleteRequested);
    connect(editor, &TimelineEditor::dragStarted, this, &TimelinePage::onDragStarted);
    connect(editor, &TimelineEditor::dragFinished, this, &TimelinePage::onDragFinished);
    connect(editor, &TimelineEditor::zoomRequested, this, &TimelinePage::applyZoom);
    connect(editor, &TimelineEditor::horizontalScrollRequested, this, [this](int deltaPixels) {
        QScrollBar *bar = scrollArea->horizontalScrollBar();
        // The bar clamps the sum to its range, so a step past the end stops there: at 30, a delta
        // of -120 asks for -90 and gets 0.
        bar->setValue(bar->value() + deltaPixels);
    });
    connect(ruler, &TimeRuler::scrubRequested, this, &TimelinePage::onPlayheadScrubbed);
    // Rail and ruler would stand still while the canvas scrolls; each follows the scroll bar of
    // the axis it shares with the canvas, so that names and time marks stay level with the bars.
    connect(scrollArea->verticalScrollBar(), &QScrollBar::valueChanged, rail, &TrackRail::setScrollOffset);
    connect(scrollArea->horizontalScrollBar(), &QScrollBar::valueChanged, ruler, &TimeRuler::setScrollOffset);
    // The range changes when the height of the canvas or the viewport does, and the bar may come
    // or go with it, which alters the width left for the time axis. The signal can come in the
    // middle of the scroll area's own layout, so the new scale waits for the next turn of the
    // event loop. With the page as the timer's context, the call is dropped if the page is gone by
    // then.
    connect(scrollArea->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this] { QTimer::singleShot(0, this, &TimelinePage::updateTimeScale); });

    connect(detailsPanel, &SegmentDetailsPanel::stateToggled, this, &TimelinePage::onDetailsStateToggled);
    connect(detailsPanel, &SegmentDetailsPanel::startChanged, this, &TimelinePage::onDetailsStartChanged);
    connect(detailsPanel, &SegmentDetailsPanel::durationChanged, this, &TimelinePage::onDetailsDurationChanged);
    connect(detailsPanel, &SegmentDetailsPanel::endChanged, this, &TimelinePage::onDetailsEndChanged);
    connect(detailsPanel, &SegmentDetailsPanel::noteChanged, this, &TimelinePage::onDetailsNoteChanged);
    connect(detailsPanel, &SegmentDetailsPanel::previousSelected, this, [this] {
        // Segment 0 has none before it and -1 means that none is selected, so both stop here; from
        // segment 2 the selection moves to 1. The step goes through the same slot as a selection
        // made in the editor.
        if (controller.selectedTrack() >= 0 && controller.selectedSegment() > 0)
            onSegmentSelected(controller.selectedTrack(), controller.selectedSegment() - 1);
    });
    connect(detailsPanel, &SegmentDetailsPanel::nextSelected, this, [this] {
        // The index after the current one must exist: in a track with segments 0 to 2, segment 2
        // asks for 3 and the selection stays.
        if (controller.isSegment(controller.selectedTrack(), controller.selectedSegment() + 1))
            onSegmentSelected(controller.selectedTrack(), controller.selectedSegment() + 1);
    });
    connect(detailsPanel, &SegmentDetailsPanel::adjustRequested, this, [this] {
        // Adjusting only moves the focus to the duration field; a new value comes back later
        // through durationChanged.
        if (controller.hasSelectedSegment())
            detailsPanel->focusDuration();
    });
    connect(detailsPanel, &SegmentDetailsPanel::removeRequested, this, [this] {
        removeSegment(controller.selectedTrack(), controller.selectedSegment());
    });
    connect(detailsPanel, &SegmentDetailsPanel::insertRequested, this,
            [this] { showInsertPopover(std::max(controller.selectedTrack(), 0)); });
    connect(detailsPanel, &SegmentDetailsPanel::loadPlanRequested, this, &TimelinePage::openPlanLibrary);
    connect(problemsList, &ProblemsList::locateRequested, this, &TimelinePage::locateTrack);
}

// Gives the page the colours of the current theme. It must run after buildUi(), whose widgets it
// touches, and again in full when dark changes: the colours are written as plain text into the
// style sheets and do not follow the theme by themselves.
void TimelinePage::applyTheme()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    fillPageBackground(this, dark);

    const QColor secondary = tokens.textSecondary(dark);
    titleLabel->setStyleSheet(QStringLiteral("color: %1;").arg(tokens.text(dark).name()));
    subtitleLabel->setStyleSheet(QStringLiteral("color: %1;").arg(secondary.name()));
    const QString small = labelStyle(12, 0, secondary);
    // This replaces the sheets that three of these labels got while being built, as a widget holds
    // just one; that is why the size of 12 is given again.
    for (QLabel *label : {snapLabel, zoomLabel, zoomValueLabel, runDetailLabel})
        label->setStyleSheet(small);
    statusLabel->setStyleSheet(labelStyle(14, 0, tokens.text(dark)));
    previewEmptyLabel->setStyleSheet(labelStyle(14, 0, secondary));
    setStyleSheet(pageStyleSheet());
    // The style draws the line under the workbench's tabs and its collapse
    // button from the tab bar's palette, which the style sheet leaves alone:
    // it stayed the system's grey and white, a bright line in the dark theme.
    QPalette tabPalette = workbench->tabBar()->palette();
    tabPalette.setColor(QPalette::Window, tokens.background(dark));
    tabPalette.setColor(QPalette::Light, tokens.border(dark));
    workbench->tabBar()->setPalette(tabPalette);

    // The editor paints its bars in code, out of a style sheet's reach, so it gets the flag
    // itself.
    editor->setDark(dark);
    rail->setDark(dark);
    ruler->setDark(dark);
    detailsPanel->applyTheme(dark);
    problemsList->setDark(dark);
    popover->setDark(dark);
    if (drawer)
        drawer->applyTheme(dark);
    // In the style sheet's font and padding.
    refitPreviewColumns();
}

// Joins the page's rules and the dialog's. Their order does not decide between them: an id
// selector such as QPushButton#pagePrimary outranks the plain QPushButton here, so the primary
// look survives, hover and focus included. The places are numbered afresh for this sheet: %1 is
// the surface here, while in pageStyleSheet() it is the accent.
QString TimelinePage::dialogStyleSheet() const
{
    // The page's rules come along so that the buttons' generic look below
    // does not hide the start button's primary one.
    const ThemeTokens &tokens = ThemeTokens::instance();
    // Only the second string goes through arg(), as the call binds tighter than the +; the page's
    // sheet comes in with its colours already filled in.
    return pageStyleSheet()
        + QStringLiteral(
              "QDialog { background: %1; }"
              "QLabel { color: %2; }"
              "QSpinBox, QDoubleSpinBox, QLineEdit { color: %2; background: %1; border: 1px solid %3;"
              " border-radius: 6px; padding: 4px 8px; font-size: 14px;"
              " selection-background-color: %4; selection-color: %2; }"
              "QSpinBox:focus, QDoubleSpinBox:focus, QLineEdit:focus { border: 2px solid %5; padding: 3px 7px; }"
              "QSpinBox:disabled, QDoubleSpinBox:disabled, QLineEdit:disabled { color: %6; background: %7; }"
              "QPushButton { color: %2; background: %1; border: 1px solid %3; border-radius: 6px;"
              " padding: 4px 12px; font-size: 14px; min-height: 22px; }"
              "QPushButton:hover { background: %7; border-color: %5; }"
              "QPushButton:pressed { background: %4; border-color: %5; }"
              "QPushButton:focus { border: 2px solid %5; padding: 3px 11px; }"
              "QPushButton:disabled { color: %6; background: %7; border-color: %3; }")
              .arg(tokens.surface(dark).name(), tokens.text(dark).name(), tokens.border(dark).name(),
                   tokens.selection(dark).name(), tokens.accent(dark).name(), tokens.textDisabled(dark).name(),
                   tokens.surfaceSunken(dark).name());
}

// Writes the look of the page's widgets as one sheet for the current theme. Focused boxes and
// buttons get a border of 2 px instead of 1 and a padding smaller by 1, so their contents do not
// jump: 1 + 16 = 2 + 15 px at the sides of the primary button. The slider's handle is centred by
// its negative margin: a groove of 4 px plus 5 px above and below gives its 14 px.
QString TimelinePage::pageStyleSheet() const
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    // The hover and pressed shades are derived from the accent, so a new accent brings them along:
    // lighter(108) multiplies its HSV brightness by 1.08 and darker(115) divides it by 1.15, which
    // turns 200 of 255 into 216 and about 174.
    const QColor accent = tokens.accent(dark);
    // Filled by a single arg() call with 11 values in the order of their numbers. %10 is read as
    // place ten, not as place one and a zero, so a digit must not be put right behind a place such
    // as %1. name() writes #rrggbb without the alpha, so a translucent token would come out
    // opaque.
    return QStringLiteral(
               "QPushButton#pagePrimary { background: %1; color: %2; border: 1px solid %1;"
               " border-radius: 6px; padding: 4px 16px; font-size: 14px; }"
               "QPushButton#pagePrimary:hover { background: %3; border-color: %3; }"
               "QPushButton#pagePrimary:pressed { background: %4; border-color: %4; }"
               "QPushButton#pagePrimary:focus { border: 2px solid %2; padding: 3px 15px; }"
               "QPushButton#pagePrimary:disabled { background: %5; color: %6; border-color: %5; }"
               "QPushButton#pageSecondary, QToolButton#toolButton { color: %7; background: %8;"
               " border: 1px solid %9; border-radius: 6px; padding: 4px 12px; font-size: 14px; }"
               "QPushButton#pageSecondary:hover, QToolButton#toolButton:hover"
               " { background: %5; border-color: %1; }"
               "QPushButton#pageSecondary:pressed, QToolButton#toolButton:pressed"
               " { background: %10; border-color: %1; }"
               "QPushButton#pageSecondary:focus, QToolButton#toolButton:focus"
               " { border: 2px solid %1; padding: 3px 11px; }"
               "QPushButton#pageSecondary:disabled, QToolButton#toolButton:disabled"
               " { color: %6; background: %5; border-color: %9; }"
               "QToolButton#collapseButton { color: %11; background: transparent; border: none;"
               " padding: 2px 8px; font-size: 12px; }"
               "QToolButton#collapseButton:hover { background: %5; border-radius: 4px; }"
               // The list drops below the box: over the box, its height would
               // follow the box's padding, which the focused look narrows,
               // and a box clicked open would show a list cut short.
               "QComboBox { color: %7; background: %8; border: 1px solid %9; border-radius: 6px;"
               " padding: 4px 8px; font-size: 14px; combobox-popup: 0; }"
               "QComboBox:hover { border-color: %1; background: %5; }"
               "QComboBox:focus { border: 2px solid %1; padding: 3px 7px; }"
               "QComboBox::drop-down { border: none; width: 20px; }"
               "QSlider::groove:horizontal { height: 4px; background: %9; border-radius: 2px; }"
               "QSlider::sub-page:horizontal { background: %1; border-radius: 2px; }"
               "QSlider::handle:horizontal { width: 14px; height: 14px; margin: -5px 0;"
               " background: %1; border-radius: 7px; }"
               "QSlider::handle:horizontal:hover { background: %3; }"
               "QTabWidget#workbench::pane { border: 1px solid %9; border-radius: 8px;"
               " background: %8; top: -1px; }"
               "QTabWidget#workbench QTabBar::tab { background: transparent; color: %11;"
               " padding: 4px 12px; min-height: 28px; font-size: 14px; }"
               "QTabWidget#workbench QTabBar::tab:hover { color: %7; }"
               "QTabWidget#workbench QTabBar::tab:selected { color: %7; border-bottom: 2px solid %1; }"
               "QTableView#previewTable { background: %8; color: %7; border: none;"
               " selection-background-color: %10; selection-color: %7; font-size: 14px; }"
               "QTableView#previewTable::item { padding: 0 8px; }"
               "QHeaderView::section { background: %5; color: %11; border: none;"
               " border-bottom: 1px solid %9; padding: 4px 8px; font-size: 12px; font-weight: 500; }"
               "QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }"
               "QScrollBar::handle:vertical { background: %9; border-radius: 5px; min-height: 24px; }"
               "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
               "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }"
               "QScrollBar::handle:horizontal { background: %9; border-radius: 5px; min-width: 24px; }"
               "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }")
        .arg(accent.name(), tokens.primaryText(dark).name(), accent.lighter(108).name(),
             accent.darker(115).name(), tokens.surfaceSunken(dark).name(), tokens.textDisabled(dark).name(),
             tokens.text(dark).name(), tokens.surface(dark).name(), tokens.border(dark).name(),
             tokens.selection(dark).name(), tokens.textSecondary(dark).name());
}
