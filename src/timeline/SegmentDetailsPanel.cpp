/*
 * Shows one segment of a track for editing, or an empty page with hints when nothing is selected.
 * The panel works on its own copy of the track and an index into it: setSegment() fills the
 * widgets from them, and the editors report changes outwards without writing to the copy, so the
 * display catches up when setSegment() is called again. The builders create the widgets without
 * final texts or colours; retranslate() and applyTheme() supply those, and both finish by loading
 * the current segment again. All three groups have to exist before layOutGroups(), retranslate()
 * or setSegment() runs.
 */
#include "SegmentDetailsPanel.h"

#include "MiniSegmentBar.h"
#include "StyleHelpers.h"
#include "SwitchToggle.h"
#include "ThemeTokens.h"
#include "TimelineStyles.h"

#include <QAction>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int CaptionWidth = 48;
// Shared by the buttons, the spin boxes and the note field, so that controls standing in one row
// line up.
constexpr int ControlHeight = 32;

// The button comes without a label and without colours: retranslate() and applyTheme() list each
// button by name, so a new one has to be added to both.
QToolButton *textButton(QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setFixedHeight(ControlHeight);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The object name is what the selector in applyTheme() matches; under another name the group would
// lose its background and border.
QFrame *groupFrame(QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("detailGroup"));
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);
    return frame;
}

// The row belongs to the given layout from here on, so callers only fill it. It adds no margins of
// its own to those of the group frame.
QHBoxLayout *plainRow(QVBoxLayout *into)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    into->addLayout(row);
    return row;
}

// A segment whose end lies before its start reads "0.0 s". The text has one decimal where the spin
// boxes have two: a segment from 1 to 3.46 reads "2.5 s" here and 2.46 in the duration box.
QString durationText(const Timeline::Segment &segment)
{
    return QString::number(std::max(0.0, segment.end - segment.start), 'f', 1) + QStringLiteral(" s");
}

} // namespace

SegmentDetailsPanel::SegmentDetailsPanel(QWidget *parent)
    : QWidget(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    pages = new QStackedWidget(this);
    outer->addWidget(pages);

    // The order of adding matters: setSegment() selects the empty page as 0 and the detail page as
    // 1.
    pages->addWidget(buildEmptyPage());

    auto *detailPage = new QWidget(pages);
    auto *detailLayout = new QVBoxLayout(detailPage);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    grid = new QGridLayout;
    grid->setContentsMargins(16, 12, 16, 12);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(12);
    detailLayout->addLayout(grid);
    summaryGroup = buildSummaryGroup();
    boundaryGroup = buildBoundaryGroup();
    connectionGroup = buildConnectionGroup();
    layOutGroups();
    pages->addWidget(detailPage);

    retranslate();
    // An empty track has no valid index, so the panel starts on the empty page.
    setSegment(Timeline::Track(), -1);
}

// The title and body get their texts from updateEmptyTexts(), the buttons theirs from
// retranslate(). The stretches above and below keep the block vertically centred.
QWidget *SegmentDetailsPanel::buildEmptyPage()
{
    auto *page = new QWidget(pages);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->setSpacing(8);
    layout->addStretch();
    emptyTitle = new QLabel(page);
    emptyTitle->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
    emptyTitle->setAlignment(Qt::AlignHCenter);
    layout->addWidget(emptyTitle);
    emptyBody = new QLabel(page);
    emptyBody->setStyleSheet(QStringLiteral("font-size: 14px;"));
    emptyBody->setAlignment(Qt::AlignHCenter);
    emptyBody->setWordWrap(true);
    layout->addWidget(emptyBody);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    insertButton = textButton(page);
    loadButton = textButton(page);
    buttons->addWidget(insertButton);
    buttons->addWidget(loadButton);
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addStretch();
    connect(insertButton, &QToolButton::clicked, this, &SegmentDetailsPanel::insertRequested);
    connect(loadButton, &QToolButton::clicked, this, &SegmentDetailsPanel::loadPlanRequested);
    return page;
}

QWidget *SegmentDetailsPanel::captionedRow(QLabel *caption, QWidget *control)
{
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The captions are created without a parent; this gives them an owner. The spin boxes move
    // here from the panel.
    caption->setParent(row);
    caption->setStyleSheet(QStringLiteral("font-size: 12px;"));
    layout->addWidget(caption);
    control->setParent(row);
    layout->addWidget(control, 1);
    return row;
}

QDoubleSpinBox *SegmentDetailsPanel::timeSpinBox(const QString &objectName)
{
    auto *spin = new QDoubleSpinBox(this);
    spin->setObjectName(objectName);
    // The box clamps what it is given to this range and rounds it to two decimals, the values
    // loaded by setSegment() included.
    spin->setRange(0.0, 2592000.0);
    spin->setDecimals(2);
    spin->setSingleStep(0.1);
    spin->setSuffix(QStringLiteral(" s"));
    spin->setFixedHeight(ControlHeight);
    // One typed value is one edit: the value is reported when it is confirmed,
    // not after each keystroke (arrows and the wheel still report each step).
    spin->setKeyboardTracking(false);
    return spin;
}

QFrame *SegmentDetailsPanel::buildSummaryGroup()
{
    QFrame *frame = groupFrame(this);
    // Relies on groupFrame() giving the frame a QVBoxLayout; the other two group builders do the
    // same.
    auto *layout = static_cast<QVBoxLayout *>(frame->layout());

    QHBoxLayout *header = plainRow(layout);
    summaryTitle = new QLabel(frame);
    summaryTitle->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
    header->addWidget(summaryTitle);
    header->addStretch();
    trackLabel = new QLabel(frame);
    trackLabel->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: 600;"));
    header->addWidget(trackLabel);

    QHBoxLayout *stateRow = plainRow(layout);
    stateSwitch = new SwitchToggle(frame);
    stateSwitch->setObjectName(QStringLiteral("stateSwitch"));
    stateRow->addWidget(stateSwitch);
    stateDot = new QLabel(frame);
    // With the corner radius of 4 set in updateStateLook(), the 8 by 8 label is drawn as a round
    // dot.
    stateDot->setFixedSize(8, 8);
    stateRow->addWidget(stateDot);
    stateText = new QLabel(frame);
    stateText->setStyleSheet(QStringLiteral("font-size: 14px;"));
    stateRow->addWidget(stateText);
    stateRow->addStretch();

    durationValue = new QLabel(frame);
    QFont mono(ThemeTokens::instance().monoFamily());
    mono.setPixelSize(20);
    durationValue->setFont(mono);
    layout->addWidget(durationValue);
    durationValueCaption = new QLabel(frame);
    layout->addWidget(durationValueCaption);
    layout->addStretch();

    connect(stateSwitch, &SwitchToggle::toggled, this, &SegmentDetailsPanel::stateToggled);
    return frame;
}

// A segment is edited by its start and either its duration or its end. Both length boxes exist all
// the time and setSegment() fills both; the stack only decides which one is visible, page 0 the
// duration and page 1 the end.
QFrame *SegmentDetailsPanel::buildBoundaryGroup()
{
    QFrame *frame = groupFrame(this);
    auto *layout = static_cast<QVBoxLayout *>(frame->layout());

    boundaryTitle = new QLabel(frame);
    boundaryTitle->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
    layout->addWidget(boundaryTitle);

    startCaption = new QLabel;
    startSpin = timeSpinBox(QStringLiteral("startSpin"));
    layout->addWidget(captionedRow(startCaption, startSpin));

    QHBoxLayout *lengthRow = plainRow(layout);
    endToggle = textButton(frame);
    endToggle->setObjectName(QStringLiteral("endToggle"));
    endToggle->setCheckable(true);
    lengthRow->addWidget(endToggle);
    lengthPages = new QStackedWidget(frame);
    durationCaption = new QLabel;
    durationSpin = timeSpinBox(QStringLiteral("durationSpin"));
    lengthPages->addWidget(captionedRow(durationCaption, durationSpin));
    endCaption = new QLabel;
    endSpin = timeSpinBox(QStringLiteral("endSpin"));
    lengthPages->addWidget(captionedRow(endCaption, endSpin));
    lengthPages->setCurrentIndex(0);
    lengthRow->addWidget(lengthPages, 1);
    layout->addStretch();

    connect(endToggle, &QToolButton::toggled, lengthPages, [this](bool byEnd) {
        lengthPages->setCurrentIndex(byEnd ? 1 : 0);
    });
    // The boxes are not tied to one another: after a new start, the duration and end shown stay as
    // they are until setSegment() brings the changed segment.
    connect(startSpin, &QDoubleSpinBox::valueChanged, this, &SegmentDetailsPanel::startChanged);
    connect(durationSpin, &QDoubleSpinBox::valueChanged, this, &SegmentDetailsPanel::durationChanged);
    connect(endSpin, &QDoubleSpinBox::valueChanged, this, &SegmentDetailsPanel::endChanged);
    return frame;
}

QFrame *SegmentDetailsPanel::buildConnectionGroup()
{
    QFrame *frame = groupFrame(this);
    auto *layout = static_cast<QVBoxLayout *>(frame->layout());

    QHBoxLayout *header = plainRow(layout);
    connectionTitle = new QLabel(frame);
    connectionTitle->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
    header->addWidget(connectionTitle);
    header->addStretch();
    moreButton = textButton(frame);
    moreButton->setObjectName(QStringLiteral("moreButton"));
    // A press opens the menu directly, so the button needs no click handler; the two actions carry
    // the work.
    moreButton->setPopupMode(QToolButton::InstantPopup);
    // setMenu() doesn't take ownership, so the button is made the menu's parent to have it deleted
    // along with it.
    auto *menu = new QMenu(moreButton);
    adjustAction = menu->addAction(QString());
    removeAction = menu->addAction(QString());
    moreButton->setMenu(menu);
    header->addWidget(moreButton);

    QHBoxLayout *neighbours = plainRow(layout);
    previousBar = new MiniSegmentBar(frame);
    previousBar->setObjectName(QStringLiteral("previousBar"));
    previousText = new QLabel(QStringLiteral("-"), frame);
    previousText->setStyleSheet(QStringLiteral("font-size: 12px;"));
    nextBar = new MiniSegmentBar(frame);
    nextBar->setObjectName(QStringLiteral("nextBar"));
    nextText = new QLabel(QStringLiteral("-"), frame);
    nextText->setStyleSheet(QStringLiteral("font-size: 12px;"));
    neighbours->addWidget(previousBar);
    neighbours->addWidget(previousText, 1);
    neighbours->addWidget(nextBar);
    neighbours->addWidget(nextText, 1);

    QHBoxLayout *noteRow = plainRow(layout);
    noteCaption = new QLabel(frame);
    noteCaption->setStyleSheet(QStringLiteral("font-size: 12px;"));
    noteRow->addWidget(noteCaption);
    noteEdit = new QLineEdit(frame);
    noteEdit->setObjectName(QStringLiteral("noteEdit"));
    noteEdit->setFixedHeight(ControlHeight);
    noteRow->addWidget(noteEdit, 1);
    layout->addStretch();

    // The bars report a click through a single callback member, not a signal: assigning another
    // one replaces this.
    previousBar->onClicked = [this] { emit previousSelected(); };
    nextBar->onClicked = [this] { emit nextSelected(); };
    connect(adjustAction, &QAction::triggered, this, &SegmentDetailsPanel::adjustRequested);
    connect(removeAction, &QAction::triggered, this, &SegmentDetailsPanel::removeRequested);
    // Like a typed time, a note is reported when it is confirmed with Return or the field loses
    // focus, not after each keystroke.
    connect(noteEdit, &QLineEdit::editingFinished, this, [this] { emit noteChanged(noteEdit->text()); });
    return frame;
}

// Called after each change of the captions' style or text, in applyTheme() and retranslate(). A
// new caption in front of an editor belongs in this list.
void SegmentDetailsPanel::fitCaptions()
{
    TimelineStyles::fitCaptions({startCaption, durationCaption, endCaption, noteCaption}, CaptionWidth);
}

void SegmentDetailsPanel::layOutGroups()
{
    // The groups leave their old cells first, so that none is in the grid twice. On the first
    // call, from the constructor, there is nothing to remove yet.
    for (QWidget *group : {summaryGroup, boundaryGroup, connectionGroup})
        grid->removeWidget(group);
    grid->addWidget(summaryGroup, 0, 0);
    grid->addWidget(boundaryGroup, 0, 1);
    // Compact puts the summary and boundaries side by side with the connection group below across
    // both columns; otherwise all three share one row in equal widths.
    if (compact) {
        grid->addWidget(connectionGroup, 1, 0, 1, 2);
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(1, 1);
        // The grid remembers a column's stretch even when the column is empty: left at 1 from the
        // wide layout, it would keep a share of the width for nothing.
        grid->setColumnStretch(2, 0);
    } else {
        grid->addWidget(connectionGroup, 0, 2);
        for (int column = 0; column < 3; ++column)
            grid->setColumnStretch(column, 1);
    }
}

// Guards the access to segments.at(index): -1, an index past the end and any index into an empty
// track all count as no selection.
bool SegmentDetailsPanel::isShowingSegment() const
{
    return index >= 0 && index < track.segments.size();
}

void SegmentDetailsPanel::setSegment(const Timeline::Track &shown, int shownIndex)
{
    // applyTheme() and retranslate() pass the member itself, so the argument can be the same
    // object as track. From here on only the members are read.
    track = shown;
    index = shownIndex;
    // The detail widgets keep their former values behind the empty page; the next valid segment
    // overwrites them.
    if (!isShowingSegment()) {
        pages->setCurrentIndex(0);
        return;
    }
    pages->setCurrentIndex(1);
    const Timeline::Segment &segment = track.segments.at(index);
    {
        // Loading must not look like editing. A start of 1.234 becomes 1.23 in the box, and
        // unblocked it would be reported as a new start; changing the switch or another box would
        // send out edits just the same.
        const QSignalBlocker blockSwitch(stateSwitch);
        const QSignalBlocker blockStart(startSpin);
        const QSignalBlocker blockDuration(durationSpin);
        const QSignalBlocker blockEnd(endSpin);
        const QSignalBlocker blockNote(noteEdit);
        stateSwitch->setChecked(segment.isOn());
        startSpin->setValue(segment.start);
        durationSpin->setValue(std::max(0.0, segment.end - segment.start));
        endSpin->setValue(segment.end);
        noteEdit->setText(segment.note);
    }
    trackLabel->setText(track.channelId);
    durationValue->setText(durationText(segment));
    updateStateLook();
    // Neighbours are taken by their position in the list, not by comparing times. For the first
    // segment the previous index is -1, which showNeighbour() handles.
    showNeighbour(previousBar, previousText, tr("前段"), index - 1);
    showNeighbour(nextBar, nextText, tr("后段"), index + 1);
}

// Needs a valid index, which setSegment() has checked before it calls this.
void SegmentDetailsPanel::updateStateLook()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const bool on = track.segments.at(index).isOn();
    stateDot->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 4px;")
                                .arg((on ? tokens.onBorder(dark) : tokens.offBorder(dark)).name()));
    stateText->setText(on ? tr("通电") : tr("断电"));
    durationValue->setStyleSheet(labelStyle(20, 0, tokens.text(dark)));
}

void SegmentDetailsPanel::showNeighbour(MiniSegmentBar *bar, QLabel *text, const QString &prefix, int neighbour)
{
    // Past either end of the track only the prefix and a dash are shown: with three segments and
    // the last one selected, the next index is 3 and there is no such segment.
    if (neighbour < 0 || neighbour >= track.segments.size()) {
        bar->setSegment(false, false);
        text->setText(prefix + QStringLiteral(" —"));
        return;
    }
    const Timeline::Segment &segment = track.segments.at(neighbour);
    bar->setSegment(true, segment.isOn());
    text->setText(prefix + QLatin1Char(' ') + (segment.isOn() ? tr("通电") : tr("断电")) + QStringLiteral(" · ")
                  + durationText(segment));
}

// Changes only the wording of the empty page; which page is visible stays with setSegment().
void SegmentDetailsPanel::setPlanHasSegments(bool hasSegments)
{
    if (hasSegments == planHasSegments)
        return;
    planHasSegments = hasSegments;
    updateEmptyTexts();
}

void SegmentDetailsPanel::updateEmptyTexts()
{
    if (planHasSegments) {
        emptyTitle->setText(tr("未选中片段"));
        emptyBody->setText(tr("在轨道上单击一个片段，这里会显示它的动作、起点与时长。"));
    } else {
        emptyTitle->setText(tr("还没有片段"));
        emptyBody->setText(tr("双击轨道空白处，或从方案库载入一个起点。"));
    }
}

// A call that repeats the current mode leaves the grid untouched.
void SegmentDetailsPanel::setCompact(bool on)
{
    if (on == compact)
        return;
    compact = on;
    layOutGroups();
}

void SegmentDetailsPanel::focusDuration()
{
    {
        // With its signal blocked the toggle doesn't switch the page, so the page is set
        // explicitly below. That also covers a toggle that was already unchecked.
        const QSignalBlocker blockToggle(endToggle);
        endToggle->setChecked(false);
    }
    // Has to come before setFocus(): a box on a hidden page can't take the focus right away.
    lengthPages->setCurrentIndex(0);
    durationSpin->setFocus(Qt::OtherFocusReason);
    // With the whole value selected, the first key typed replaces it.
    durationSpin->selectAll();
}

void SegmentDetailsPanel::applyTheme(bool isDark)
{
    dark = isDark;
    stateSwitch->setDark(dark);
    previousBar->setDark(dark);
    nextBar->setDark(dark);

    const ThemeTokens &tokens = ThemeTokens::instance();
    const QColor text = tokens.text(dark);
    const QColor secondary = tokens.textSecondary(dark);
    const QString groupStyle = QStringLiteral("QFrame#detailGroup { background: %1; border: 1px solid %2; border-radius: 8px; }")
                                   .arg(tokens.surface(dark).name(), tokens.border(dark).name());
    for (QFrame *group : {summaryGroup, boundaryGroup, connectionGroup})
        group->setStyleSheet(groupStyle);
    // A new style sheet replaces the former one entirely, so the font sizes set by the builders
    // have to be given again together with the colour.
    const QString titleStyle = labelStyle(16, 600, text);
    for (QLabel *title : {summaryTitle, boundaryTitle, connectionTitle, emptyTitle})
        title->setStyleSheet(titleStyle);
    trackLabel->setStyleSheet(labelStyle(14, 600, text));
    stateText->setStyleSheet(labelStyle(14, 0, text));
    const QString captionStyle = labelStyle(12, 0, secondary);
    for (QLabel *caption : {durationValueCaption, durationCaption, startCaption, endCaption, noteCaption})
        caption->setStyleSheet(captionStyle);
    fitCaptions();
    const QString neighbourStyle = labelStyle(12, 0, text);
    previousText->setStyleSheet(neighbourStyle);
    nextText->setStyleSheet(neighbourStyle);
    emptyBody->setStyleSheet(labelStyle(14, 0, secondary));
    durationValue->setStyleSheet(labelStyle(20, 0, text));

    // The checked look is for endToggle, the one button of the four that is made checkable.
    const QString buttonStyle =
        TimelineStyles::outlinedToolButton(dark, TimelineStyles::WithChecked | TimelineStyles::WithDisabled);
    for (QToolButton *button : {insertButton, loadButton, endToggle, moreButton})
        button->setStyleSheet(buttonStyle);
    // On focus the border grows from 1 to 2 px and the padding shrinks from 8 to 7, so the text
    // keeps its distance of 9 px from the edge and doesn't jump.
    const QString editStyle =
        QStringLiteral("QDoubleSpinBox, QLineEdit { color: %1; background: %2; border: 1px solid %3; border-radius: 6px; padding: 0 8px; font-size: 14px; }"
                       "QDoubleSpinBox:focus, QLineEdit:focus { border: 2px solid %4; padding: 0 7px; }"
                       "QDoubleSpinBox:disabled, QLineEdit:disabled { color: %5; background: %6; }")
            .arg(text.name(), tokens.surface(dark).name(), tokens.border(dark).name(), tokens.accent(dark).name(),
                 tokens.textDisabled(dark).name(), tokens.surfaceSunken(dark).name());
    startSpin->setStyleSheet(editStyle);
    durationSpin->setStyleSheet(editStyle);
    endSpin->setStyleSheet(editStyle);
    noteEdit->setStyleSheet(editStyle);

    // The state dot gets its colour only on the way through setSegment(), so the segment is loaded
    // again, unchanged, to repaint it for the new theme.
    if (isShowingSegment())
        setSegment(track, index);
}

void SegmentDetailsPanel::retranslate()
{
    updateEmptyTexts();
    insertButton->setText(tr("插入片段"));
    loadButton->setText(tr("载入方案"));
    summaryTitle->setText(tr("摘要"));
    boundaryTitle->setText(tr("边界"));
    connectionTitle->setText(tr("衔接与说明"));
    durationValueCaption->setText(tr("时长"));
    durationCaption->setText(tr("时长"));
    startCaption->setText(tr("起点"));
    endCaption->setText(tr("结束点"));
    noteCaption->setText(tr("说明"));
    fitCaptions();
    endToggle->setText(tr("按结束点"));
    endToggle->setToolTip(tr("按结束点编辑"));
    moreButton->setText(tr("更多"));
    adjustAction->setText(tr("调整片段"));
    removeAction->setText(tr("移除片段"));
    // The state text and the neighbours' texts are translated while a segment is loaded, so
    // loading it again brings them into the new language.
    if (isShowingSegment())
        setSegment(track, index);
}
