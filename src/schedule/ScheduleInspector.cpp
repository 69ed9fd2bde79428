/*
 * Builds and drives a card of two stacked pages, one with a hint for the empty state and one with
 * the fields and buttons of a task. showTask() copies a view into the labels and into m_view; the
 * click handlers read the task id and flags back from m_view and emit a signal, changing nothing
 * in the card themselves. What is shown therefore follows the task only when the owner calls
 * showTask() or clear() again. Fixed texts are set in retranslateUi(), at the end of buildUi() and
 * after a language change, while the theme's colours are taken once for the m_dark given at
 * construction.
 */
#include "ScheduleInspector.h"

#include "ScheduleUi.h"
#include "StyleHelpers.h"
#include "ThemeTokens.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

QLabel *styledLabel(const QColor &color, int pixelSize, int weight, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setStyleSheet(labelStyle(pixelSize, weight, color));
    return label;
}

} // namespace

ScheduleInspector::ScheduleInspector(bool dark, QWidget *parent)
    : QWidget(parent)
    , m_dark(dark)
{
    // The card's style sheet selects it by this name; under another name the background and border
    // would be lost.
    setObjectName(QStringLiteral("scheduleInspector"));
    buildUi();
    clear();
}

void ScheduleInspector::buildUi()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const bool dark = m_dark;
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    setMinimumWidth(tokens.scheduleInspectorMinWidth());
    setMaximumWidth(tokens.scheduleInspectorMaxWidth());

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    m_stack->setStyleSheet(QStringLiteral("QStackedWidget { background: transparent; }"));
    outer->addWidget(m_stack);

    auto *emptyPage = new QWidget(m_stack);
    auto *emptyLayout = new QVBoxLayout(emptyPage);
    emptyLayout->setContentsMargins(16, 16, 16, 16);
    emptyLayout->setSpacing(8);
    emptyLayout->addStretch();
    QLabel *icon = styledLabel(tokens.textDisabled(dark), 24, 400, emptyPage);
    icon->setText(QStringLiteral("◎"));
    icon->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(icon);
    m_emptyTitle = styledLabel(tokens.textSecondary(dark), 14, 500, emptyPage);
    m_emptyTitle->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(m_emptyTitle);
    m_emptyHint = styledLabel(tokens.textSecondary(dark), 12, 400, emptyPage);
    m_emptyHint->setAlignment(Qt::AlignCenter);
    m_emptyHint->setWordWrap(true);
    emptyLayout->addWidget(m_emptyHint);
    emptyLayout->addStretch();
    // Added first, so this page has index 0 and the details page below gets index 1. showTask()
    // and clear() switch by these numbers.
    m_stack->addWidget(emptyPage);

    // The fields scroll above the buttons: on a low page (the run records
    // open at 1280 x 800) a long channel title wraps into more lines than the
    // card has room for, and the rows were pressed into each other.
    auto *details = new QWidget(m_stack);
    auto *detailsLayout = new QVBoxLayout(details);
    // Clear of the card's rounded border, which a scroll bar would cover.
    detailsLayout->setContentsMargins(1, 1, 1, 16);
    detailsLayout->setSpacing(12);
    auto *scroll = m_scroll = new QScrollArea(details);
    scroll->setObjectName(QStringLiteral("inspectorScroll"));
    // The fields take the width of the viewport, so long texts wrap. With the horizontal bar off,
    // anything wider would be out of reach.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"));
    auto *fields = new QWidget;
    auto *layout = new QVBoxLayout(fields);
    // Together with the 1 px of detailsLayout this makes 16 px, the margin of the empty page. The
    // button row uses the same 15 px at its sides.
    layout->setContentsMargins(15, 15, 15, 0);
    layout->setSpacing(12);
    // The scroll area becomes the owner of fields, which was created without a parent. Its layout
    // is already set, as setWidget() requires.
    scroll->setWidget(fields);
    makeScrollAreaTransparent(scroll);
    // Sends the viewport's resizes to eventFilter(), which compares against m_scroll, so that
    // member has to be set by now.
    scroll->viewport()->installEventFilter(this);
    // The stretch gives all spare height to the fields and keeps the buttons at the bottom of the
    // card.
    detailsLayout->addWidget(scroll, 1);
    m_caption = styledLabel(tokens.text(dark), 16, 600, fields);
    layout->addWidget(m_caption);
    m_title = styledLabel(tokens.text(dark), 14, 600, fields);
    m_title->setObjectName(QStringLiteral("inspectorTitle"));
    m_title->setWordWrap(true);
    layout->addWidget(m_title);

    auto *statusRow = new QHBoxLayout;
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(6);
    m_statusDot = new QLabel(fields);
    // At 8 px a side, the 4 px corner radius set in showTask() turns the square into a circle.
    m_statusDot->setFixedSize(8, 8);
    statusRow->addWidget(m_statusDot);
    m_statusText = styledLabel(tokens.textSecondary(dark), 13, 400, fields);
    statusRow->addWidget(m_statusText);
    statusRow->addStretch();
    layout->addLayout(statusRow);

    auto *separator = new QFrame(fields);
    separator->setFixedHeight(1);
    separator->setStyleSheet(
        QStringLiteral("QFrame { background: %1; border: none; }").arg(tokens.border(dark).name()));
    layout->addWidget(separator);

    auto *grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(10);
    grid->setColumnStretch(1, 1);
    // Has to come before the addField() calls: they take the parent of their labels from the grid,
    // which has none until it belongs to the layout of fields.
    layout->addLayout(grid);
    m_channels = addField(grid, 0, &m_channelsCaption);
    m_type = addField(grid, 1, &m_typeCaption);
    m_next = addField(grid, 2, &m_nextCaption);

    m_ruleCaption = styledLabel(tokens.textSecondary(dark), 12, 400, fields);
    layout->addWidget(m_ruleCaption);
    m_rule = styledLabel(tokens.text(dark), 13, 400, fields);
    m_rule->setWordWrap(true);
    // The layout ignores the text's own width, so a long word without a break cannot push the
    // fields wider than the viewport.
    m_rule->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_rule->setMinimumWidth(0);
    m_rule->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_rule);
    // Takes up the height left over, so that the rows stay together at the top.
    layout->addStretch();

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(15, 0, 15, 0);
    buttons->setSpacing(8);
    m_toggle = ScheduleUi::button("inspectorToggle", 36, details);
    buttons->addWidget(m_toggle, 1);
    m_edit = ScheduleUi::button("inspectorEdit", 32, details);
    buttons->addWidget(m_edit);
    m_delete = ScheduleUi::button("inspectorDelete", 32, details);
    buttons->addWidget(m_delete);
    detailsLayout->addLayout(buttons);
    m_stack->addWidget(details);

    // In the style sheet below, the first arg() call on the button rules fills %1 to %9 in one
    // step and leaves %10, which Qt reads as number ten, to the second call. The focus rules widen
    // the border by as much as they narrow the padding, so the text does not move: 1 + 12 = 2 + 11
    // px for toggle and edit, 1 + 10 = 2 + 9 px for delete.
    const QColor accent = tokens.accent(dark);
    // Every button names its text colour: under the page's style sheet the
    // window's palette does not reach it, and the default dark text would
    // vanish on the dark theme's card.
    setStyleSheet(
        QStringLiteral("QWidget#scheduleInspector { background: %1; border: 1px solid %2; border-radius: 8px; }")
            .arg(tokens.surface(dark).name(), tokens.border(dark).name())
        + QStringLiteral(
              "QPushButton#inspectorToggle { background: %1; color: %2; border: 1px solid %1; border-radius: 6px; padding: 0 12px; font-size: 14px; font-weight: 600; }"
              "QPushButton#inspectorToggle:hover { background: %3; border-color: %3; }"
              "QPushButton#inspectorToggle:pressed { background: %4; border-color: %4; }"
              "QPushButton#inspectorToggle:focus { border: 2px solid %2; padding: 0 11px; }"
              "QPushButton#inspectorToggle:disabled { background: %5; color: %6; border-color: %7; }"
              "QPushButton#inspectorEdit { background: %5; color: %8; border: 1px solid %7; border-radius: 6px; padding: 0 12px; font-size: 13px; font-weight: 500; }"
              "QPushButton#inspectorEdit:hover { background: %9; border-color: %1; }"
              "QPushButton#inspectorEdit:pressed { background: %10; border-color: %1; }"
              "QPushButton#inspectorEdit:focus { border: 2px solid %1; padding: 0 11px; }"
              "QPushButton#inspectorDelete { background: transparent; color: %8; border: 1px solid transparent; border-radius: 6px; padding: 0 10px; font-size: 13px; font-weight: 500; }"
              "QPushButton#inspectorDelete:hover { background: %9; border-color: %7; }"
              "QPushButton#inspectorDelete:pressed { background: %10; }"
              "QPushButton#inspectorDelete:focus { border: 2px solid %1; padding: 0 9px; }")
              .arg(accent.name(), tokens.primaryText(dark).name(), accent.darker(115).name(),
                   accent.darker(130).name(), tokens.surface(dark).name(),
                   tokens.textDisabled(dark).name(), tokens.border(dark).name(),
                   tokens.text(dark).name(), tokens.surfaceSunken(dark).name())
              .arg(tokens.selection(dark).name()));

    connect(m_toggle, &QPushButton::clicked, this, &ScheduleInspector::onToggleClicked);
    connect(m_edit, &QPushButton::clicked, this, &ScheduleInspector::onEditClicked);
    connect(m_delete, &QPushButton::clicked, this, &ScheduleInspector::onDeleteClicked);
    // Last, because it writes to labels and buttons from both pages, which all have to exist.
    retranslateUi();
}

// Adds one row of caption and value to the grid. The value label is returned for showTask() to
// fill; the caption comes back through the pointer so that retranslateUi() can set its text, and
// both stay empty until then.
QLabel *ScheduleInspector::addField(QGridLayout *grid, int row, QLabel **caption)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    QWidget *parent = grid->parentWidget();
    *caption = styledLabel(tokens.textSecondary(m_dark), 12, 400, parent);
    QLabel *value = styledLabel(tokens.text(m_dark), 13, 400, parent);
    value->setWordWrap(true);
    value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    value->setMinimumWidth(0);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(*caption, row, 0, Qt::AlignLeft | Qt::AlignTop);
    // The value fills its cell and keeps its text at the top left: a cell
    // aligned to the left would give the label only its one-line width, and
    // a wrapped second line would be cut off.
    value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(value, row, 1, Qt::AlignTop);
    return value;
}

bool ScheduleInspector::eventFilter(QObject *watched, QEvent *event)
{
    // A scroll bar coming or going narrows or widens the fields while their
    // layout is being applied, and the wrapped texts kept the heights of the
    // width before: rows pressed into each other, or gaps. Laid out again
    // once the width has settled.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize) {
        const auto *resize = static_cast<QResizeEvent *>(event);
        // Wrapping depends on the width alone, so a resize that changes only the height needs no
        // new layout.
        if (resize->size().width() != resize->oldSize().width()) {
            // Queued, so that it runs from the event loop after the current layout pass. With the
            // fields widget as the context, the call is dropped if that widget is destroyed first.
            QMetaObject::invokeMethod(
                m_scroll->widget(), [fields = m_scroll->widget()] { fields->layout()->invalidate(); },
                Qt::QueuedConnection);
        }
    }
    // The event is only observed: the base class returns false, and the viewport still handles its
    // resize.
    return QWidget::eventFilter(watched, event);
}

// Sets only the card's own texts. Those that came with the view keep the language they were made
// in until the next showTask().
void ScheduleInspector::retranslateUi()
{
    m_emptyTitle->setText(tr("未选择计划"));
    m_emptyHint->setText(tr("在左侧选择一条计划查看详情"));
    m_caption->setText(tr("当前计划"));
    m_channelsCaption->setText(tr("目标通道"));
    m_typeCaption->setText(tr("类型"));
    m_ruleCaption->setText(tr("规则"));
    m_nextCaption->setText(tr("下次动作"));
    m_edit->setText(tr("编辑"));
    m_delete->setText(tr("删除"));
    // The toggle's text depends on the state in m_view, so it is chosen there and not here.
    updateToggleButton();
}

void ScheduleInspector::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QWidget::changeEvent(event);
}

void ScheduleInspector::showTask(const ScheduleInspectorView &view)
{
    // Stored before updateToggleButton() runs, which reads the flags from m_view and not from the
    // argument.
    m_view = view;
    m_hasTask = true;
    m_title->setText(view.title);
    m_channels->setText(view.channels);
    m_type->setText(view.type);
    m_next->setText(view.nextAction);
    m_rule->setText(view.rule);
    m_statusText->setText(view.statusText);
    const QColor color = ScheduleUi::statusColor(view.statusKey, m_dark);
    m_statusDot->setStyleSheet(
        QStringLiteral("QLabel { background: %1; border-radius: 4px; }").arg(color.name()));
    // Replaces the neutral style from buildUi(), so that the text takes the colour of the dot.
    m_statusText->setStyleSheet(labelStyle(13, 500, color));
    updateToggleButton();
    m_stack->setCurrentIndex(1);
}

void ScheduleInspector::clear()
{
    // The labels keep the last task's texts on the hidden page; showTask() overwrites them before
    // that page is shown again. With the flag off, the click handlers emit nothing.
    m_hasTask = false;
    m_view = ScheduleInspectorView();
    m_stack->setCurrentIndex(0);
}

void ScheduleInspector::focusPrimary()
{
    if (!m_hasTask)
        m_stack->setFocus(Qt::TabFocusReason);
    else if (m_toggle->isEnabled())
        m_toggle->setFocus(Qt::TabFocusReason);
    else
        m_edit->setFocus(Qt::TabFocusReason);
}

void ScheduleInspector::updateToggleButton()
{
    // done is tested first and wins over running: a finished task can be neither paused nor
    // resumed.
    if (m_view.done) {
        m_toggle->setText(tr("已完成"));
        m_toggle->setEnabled(false);
        m_toggle->setCursor(Qt::ArrowCursor);
        return;
    }
    // Undoes what a finished task shown before may have left behind, as the same button serves one
    // task after another.
    m_toggle->setEnabled(true);
    m_toggle->setCursor(Qt::PointingHandCursor);
    m_toggle->setText(m_view.running ? tr("暂停") : tr("恢复"));
}

void ScheduleInspector::onToggleClicked()
{
    if (!m_hasTask || m_view.done)
        return;
    // The choice rests on the state last shown. Until the owner calls showTask() with the new
    // state, another click repeats the same request.
    if (m_view.running)
        emit pauseRequested(m_view.taskId);
    else
        emit resumeRequested(m_view.taskId);
}

void ScheduleInspector::onEditClicked()
{
    if (m_hasTask)
        emit editRequested(m_view.taskId);
}

void ScheduleInspector::onDeleteClicked()
{
    // Only a request: the task stays in the card until the owner calls clear() or shows another
    // one.
    if (m_hasTask)
        emit deleteRequested(m_view.taskId);
}
