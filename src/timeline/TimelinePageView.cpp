// The timeline page's view: zoom and time scale, the workbench's size and
// collapse button, resizing, the tab captions and the page texts.

#include "TimelinePage.h"

#include "PlanLibraryDrawer.h"
#include "PreviewEventModel.h"
#include "ProblemsList.h"
#include "SegmentDetailsPanel.h"
#include "SegmentPopover.h"
#include "ThemeTokens.h"
#include "TimeRuler.h"
#include "TimelineEditor.h"

#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSplitter>
#include <QTableView>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

// Below this page width the workbench opens to NarrowOpenSize and the details
// panel goes compact.
constexpr int WideLayoutWidth = 1120;
// resizeEvent also uses it as the size below which a narrow page with a selected segment widens
// the workbench.
constexpr int NarrowOpenSize = 300;
// The workbench leaves the editor column at least this much.
constexpr int MinEditorSize = 120;
// Smaller than this, a selection opens the workbench.
constexpr int AutoOpenBelow = 80;

} // namespace

void TimelinePage::applyZoom(int percent)
{
    QScrollBar *bar = scrollArea->horizontalScrollBar();
    const int scroll = bar->value();
    // Taken before updateTimeScale replaces the value, because the scroll correction below needs
    // both scales.
    const double before = secondsPerPixel;

    zoomPercent = std::clamp(percent, 50, 200);
    editor->setZoomPercent(zoomPercent);
    {
        // Setting the slider would otherwise emit valueChanged and could start another zoom from
        // within this one.
        const QSignalBlocker block(zoomSlider);
        zoomSlider->setValue(zoomPercent);
    }
    zoomValueLabel->setText(QStringLiteral("%1%").arg(zoomPercent));
    updateTimeScale();

    // The time at the left edge stays where it was.
    const double after = secondsPerPixel > 1e-9 ? secondsPerPixel : 1e-9;
    // Pixels times the old scale give the seconds at the left edge, and dividing by the new scale
    // gives pixels again: 300 px at 0.1 s per pixel is 30 s, which lies at 600 px at 0.05. The bar
    // clamps to its range, so the editor must have its new width first.
    bar->setValue(int(std::lround(scroll * before / after)));
}

void TimelinePage::updateTimeScale()
{
    if (!scrollArea || !editor || !ruler)
        return;
    const QWidget *viewport = scrollArea->viewport();
    const int w = viewport->width() < 2 ? 1 : viewport->width();
    const int h = viewport->height();
    const double usable = std::max(w - 24, 1);
    // The span stays frozen during a drag, so that the scale does not move under the mouse.
    if (!dragging)
        visibleSpan = std::max(std::min(controller.plan().duration() * 1.1, 3600.0), 6.0);
    // A 20 s plan spans 22 s, so with 1100 usable pixels the scale is 0.02 s per pixel at 100% and
    // 0.01 at 200%. The span is held between 6 and 3600 s: a 4 s plan still shows 6. The lower
    // bounds on zoom and width keep the divisor above zero.
    secondsPerPixel = visibleSpan / (std::max(zoomPercent, 50) / 100.0 * usable);
    editor->setScale(secondsPerPixel, visibleSpan);
    editor->resize(editor->contentWidth(w), editor->contentHeight(std::max(h, 1)));
    ruler->setMinSeconds(visibleSpan);
    ruler->setSecondsPerPixel(secondsPerPixel);
}

int TimelinePage::workbenchSize() const
{
    const QList<int> sizes = workbenchSplitter->sizes();
    return sizes.size() < 2 ? 0 : sizes.at(1);
}

int TimelinePage::workbenchOpenSize() const
{
    return width() >= WideLayoutWidth ? ThemeTokens::instance().workbenchExpanded() : NarrowOpenSize;
}

// The wanted size is capped so that the editor keeps MinEditorSize, but the collapsed size wins
// when both cannot fit. With a total of 800, a wish for 900 becomes 680. Before the splitter has
// any size the total is 0 and only the button is updated. setSizes does not emit splitterMoved, so
// a change made here neither pins the workbench nor saves its state.
void TimelinePage::setWorkbenchWidth(int wanted)
{
    const QList<int> sizes = workbenchSplitter->sizes();
    if (sizes.size() >= 2) {
        const int total = sizes.at(0) + sizes.at(1);
        if (total > 0) {
            const int collapsed = ThemeTokens::instance().workbenchCollapsed();
            int size = std::max(collapsed, total - MinEditorSize);
            size = std::min(size, wanted);
            size = std::max(collapsed, size);
            workbenchSplitter->setSizes({total - size, size});
        }
    }
    updateCollapseButton();
}

// Up to four pixels above the collapsed size still count as collapsed.
bool TimelinePage::isWorkbenchCollapsed() const
{
    return workbenchSize() <= ThemeTokens::instance().workbenchCollapsed() + 4;
}

// A pinned workbench is left as the user set it, even when it was dragged almost shut.
void TimelinePage::autoOpenWorkbench()
{
    if (!workbenchPinned && workbenchSize() < AutoOpenBelow)
        setWorkbenchWidth(workbenchOpenSize());
}

// Opening by the button pins the size. Collapsing releases it, so the next automatic opening may
// widen the workbench again.
void TimelinePage::onCollapseClicked()
{
    if (isWorkbenchCollapsed()) {
        workbenchPinned = true;
        setWorkbenchWidth(workbenchOpenSize());
    } else {
        workbenchPinned = false;
        setWorkbenchWidth(ThemeTokens::instance().workbenchCollapsed());
    }
}

// Index 1 is the handle between the editor column and the workbench. Any drag of it pins the
// workbench, whichever way it went.
void TimelinePage::onWorkbenchSplitterMoved(int pos, int index)
{
    Q_UNUSED(pos);
    if (index != 1)
        return;
    workbenchPinned = true;
    saveSplitterState();
    updateCollapseButton();
}

// The state is read from the splitter's sizes, so this has to run after they change.
void TimelinePage::updateCollapseButton()
{
    if (!collapseButton)
        return;
    if (isWorkbenchCollapsed()) {
        collapseButton->setText(tr("展开"));
        collapseButton->setToolTip(tr("展开工作台"));
    } else {
        collapseButton->setText(tr("收起"));
        collapseButton->setToolTip(tr("收起工作台"));
    }
    collapseButton->setAccessibleName(collapseButton->text());
    // Collapsed, the pane under the tabs is a few pixels high: a scroll bar
    // there is only a stray dash beside the button.
    if (auto *detailsScroll = qobject_cast<QScrollArea *>(workbench->widget(detailsTab))) {
        const Qt::ScrollBarPolicy policy = isWorkbenchCollapsed() ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
        detailsScroll->setVerticalScrollBarPolicy(policy);
        detailsScroll->setHorizontalScrollBarPolicy(policy);
    }
}

// The result depends on whether the drawer is open, so opening it must be followed by
// updateGeometry, as openPlanLibrary does.
QSize TimelinePage::minimumSizeHint() const
{
    QSize hint = QWidget::minimumSizeHint();
    // The open library drawer takes the page's height less the header and
    // run bar; on a low page the window's page area scrolls instead of
    // pressing its list, channel chips and buttons into each other.
    if (drawer && drawer->isOpen())
        hint.setHeight(std::max(hint.height(), drawer->minimumSizeHint().height() + PlanLibraryDrawer::HostReserve));
    return hint;
}

void TimelinePage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool narrow = width() < WideLayoutWidth;
    detailsPanel->setCompact(narrow);
    // This only ever widens: a workbench already at NarrowOpenSize or more, or one the user
    // pinned, keeps its size.
    if (narrow && controller.hasSelectedSegment() && !workbenchPinned && workbenchSize() < NarrowOpenSize)
        setWorkbenchWidth(NarrowOpenSize);
    drawer->reposition();
    updateTimeScale();
}

// It only watches, and the event still reaches the workbench. This catches size changes that do
// not pass through setWorkbenchWidth, such as a window resize.
bool TimelinePage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == workbench && event->type() == QEvent::Resize)
        updateCollapseButton();
    return QWidget::eventFilter(watched, event);
}

// Columns before SourceColumn grow to fit the given rows, both ends included, and never shrink.
// That lets newly added rows be measured alone. A last row below the first measures nothing.
void TimelinePage::fitPreviewColumns(int firstRow, int lastRow)
{
    previewTable->ensurePolished();
    QHeaderView *header = previewTable->horizontalHeader();
    for (int column = 0; column < PreviewEventModel::SourceColumn; ++column) {
        int width = header->sectionSize(column);
        for (int row = firstRow; row <= lastRow; ++row)
            width = std::max(width, previewTable->sizeHintForIndex(previewModel->index(row, column)).width());
        if (width != header->sectionSize(column))
            header->resizeSection(column, width);
    }
}

// Columns go back to their caption widths first, because fitPreviewColumns cannot narrow them. An
// empty model gives a last row of -1, which leaves the caption widths.
void TimelinePage::refitPreviewColumns()
{
    QHeaderView *header = previewTable->horizontalHeader();
    header->ensurePolished();
    for (int column = 0; column < PreviewEventModel::SourceColumn; ++column)
        header->resizeSection(column, header->sectionSizeHint(column));
    fitPreviewColumns(0, previewModel->rowCount() - 1);
}

void TimelinePage::updateTabTexts()
{
    if (!workbench)
        return;
    workbench->setTabText(detailsTab, tr("片段详情"));
    updatePreviewTabText();
    workbench->setTabText(problemsTab, tr("问题 %1").arg(problemsList ? problemsList->problemCount() : 0));
}

void TimelinePage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
}

void TimelinePage::retranslateUi()
{
    titleLabel->setText(tr("电源时序"));
    subtitleLabel->setText(tr("按轨道安排每一路的通断节奏"));
    libraryButton->setText(tr("方案库"));
    checkButton->setText(tr("检查"));
    runButton->setText(tr("试运行"));
    undoButton->setText(tr("撤销"));
    undoButton->setToolTip(tr("撤销 (Ctrl+Z)"));
    insertButton->setText(tr("插入片段"));
    snapLabel->setText(tr("吸附"));
    zoomLabel->setText(tr("缩放"));
    updateCollapseButton();
    pauseButton->setText(tr("暂停"));
    resumeButton->setText(tr("继续"));
    stopButton->setText(tr("停止"));
    previewEmptyLabel->setText(tr("还没有预演记录。点击“试运行”后会在这里显示每条下发事件。"));

    detailsPanel->retranslate();
    problemsList->retranslate();
    popover->retranslate();
    drawer->retranslate();
    // The header view rereads its captions from the model on this signal. It comes before the
    // refit, which measures those captions.
    emit previewModel->headerDataChanged(Qt::Horizontal, 0, PreviewEventModel::ColumnCount - 1);
    refitPreviewColumns();
    updateTabTexts();
    updateRunStatus();
    // In the finished state updateRunStatus leaves the counter label alone, so its text is
    // translated here.
    if (engineState == QLatin1String("finished"))
        runDetailLabel->setText(counterText());
}
