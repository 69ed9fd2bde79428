/*
 * Builds the sliding panel and derives what it shows from a few members: the chosen plan id, the
 * channel count and current channel, the theme flag and the saved names. On a theme or language
 * change, cards and chips are not patched but thrown away and made again from these members. A
 * click on a card leads to selectPlan(), a click on a chip to onChipToggled(), and both end in
 * updateApplyState(), which decides whether applying is possible and which reason is shown. With a
 * host, closing only starts a slide; hiding and closed() wait for its end.
 */
#include "PlanLibraryDrawer.h"

#include "BuiltinPlans.h"
#include "ChannelTag.h"
#include "PlanCard.h"
#include "StyleHelpers.h"
#include "ThemeTokens.h"
#include "TimelineStyles.h"

#include <QApplication>
#include <QEasingCurve>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int ChipsPerRow = 4;

// How many preview rows a card shows: one track, or the first four of a plan
// that lays its tracks out apart.
constexpr int PreviewTracks = 4;

// The preview of a built-in plan: the segments it writes into the first
// tracks, as pieces.
QList<QList<PreviewSegment>> previewRows(const QString &id, bool multiChannel)
{
    QList<QList<PreviewSegment>> rows;
    // A single-track plan is asked for index 0 alone. A multi-channel plan is asked for indexes 0
    // to 3 of an assumed four-track timeline, whatever the device has, so its preview does not
    // depend on a connection.
    const int count = multiChannel ? PreviewTracks : 1;
    for (int index = 0; index < count; ++index) {
        QList<PreviewSegment> row;
        // Only state and length are kept: a segment from 2 to 5 becomes a piece of 3 seconds,
        // placed by its order in the row.
        for (const Timeline::Segment &segment : BuiltinPlans::segments(id, index, PreviewTracks))
            row.append({segment.isOn(), segment.end - segment.start});
        rows.append(row);
    }
    return rows;
}

// Text and style sheet are left to the caller, since both change later with language and theme.
QToolButton *textButton(QWidget *parent, const QString &objectName)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setFixedHeight(32);
    return button;
}

} // namespace

// Made anew on each call, so tr() uses the language in force at that moment; rebuildContent()
// relies on this after a language change. The last argument of an entry sets its number of preview
// rows. selectPlan() names the multi-channel ids a second time, so the two places have to agree.
QList<PlanEntry> PlanLibraryDrawer::builtinEntries()
{
    const auto entry = [](const QString &id, const QString &name, const QString &description,
                          const QString &meta, bool multiChannel) {
        return PlanEntry{id, name, description, meta, multiChannel, previewRows(id, multiChannel)};
    };
    return {
        entry(BuiltinPlans::ColdStart, tr("设备冷启动"), tr("先保持断电，再通电并维持到方案结束。"),
              tr("10 s · 单通道"), false),
        entry(BuiltinPlans::LongCycle, tr("长时通断循环"), tr("通电与断电交替循环，适合持续老化验证。"),
              tr("35 s · 循环"), false),
        entry(BuiltinPlans::StaggeredPower, tr("分级通电"), tr("按通道把通电时刻拉开，避免多路同时启动。"),
              tr("10 s · 全通道"), true),
        entry(BuiltinPlans::SequentialPower, tr("顺序通电"), tr("从第一路开始逐路通电，每路间隔固定节拍。"),
              tr("10 s · 全通道"), true),
    };
}

// Creates the lasting widgets first and fills in texts and colours at the end, because setTexts()
// and applyTheme() write through most member pointers without testing them. The first cards and
// chips come from that closing applyTheme() call.
PlanLibraryDrawer::PlanLibraryDrawer(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("planDrawer"));
    // An explicitly hidden child stays hidden when its parent is shown, so the drawer does not
    // appear along with its host.
    hide();
    setFocusPolicy(Qt::StrongFocus);

    slide = new QPropertyAnimation(this, "pos", this);
    slide->setDuration(SlideMs);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(slide, &QPropertyAnimation::finished, this, &PlanLibraryDrawer::onSlideFinished);

    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Applies while the focus is on the drawer or on a widget inside it, such as a card or a chip;
    // with the focus elsewhere, Escape is not taken.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &PlanLibraryDrawer::close);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    title = new QLabel(this);
    header->addWidget(title, 1);
    closeButton = new QToolButton(this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    closeButton->setText(QStringLiteral("\u00D7"));
    closeButton->setFixedSize(32, 32);
    closeButton->setCursor(Qt::PointingHandCursor);
    header->addWidget(closeButton);
    layout->addLayout(header);

    auto *recent = new QHBoxLayout;
    recent->setSpacing(8);
    recentCaption = new QLabel(this);
    recent->addWidget(recentCaption);
    recentNameLabel = new QLabel(this);
    recent->addWidget(recentNameLabel, 1);
    recentApplyButton = textButton(this, QStringLiteral("recentApplyButton"));
    recentApplyButton->setEnabled(false);
    recent->addWidget(recentApplyButton);
    layout->addLayout(recent);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(8);
    scroll->setWidget(content);
    // The list shows the drawer's own background. Left to fill themselves,
    // the viewport and the list take the palette the style sheet machinery
    // hands them, which after a theme change is the application's default
    // grey: grey captions on light grey in the dark theme.
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);

    targetCaption = new QLabel(this);
    layout->addWidget(targetCaption);

    chipContainer = new QWidget(this);
    chipGrid = new QGridLayout(chipContainer);
    chipGrid->setContentsMargins(0, 0, 0, 0);
    chipGrid->setHorizontalSpacing(8);
    chipGrid->setVerticalSpacing(8);
    layout->addWidget(chipContainer);

    auto *bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    saveButton = textButton(this, QStringLiteral("saveButton"));
    saveButton->setCursor(Qt::PointingHandCursor);
    bottom->addWidget(saveButton, 1);
    applyButton = textButton(this, QStringLiteral("applyButton"));
    applyButton->setCursor(Qt::PointingHandCursor);
    applyButton->setEnabled(false);
    bottom->addWidget(applyButton, 1);
    layout->addLayout(bottom);

    reasonLabel = new QLabel(this);
    reasonLabel->setObjectName(QStringLiteral("reasonLabel"));
    reasonLabel->setWordWrap(true);
    reasonLabel->hide();
    layout->addWidget(reasonLabel);

    connect(closeButton, &QToolButton::clicked, this, &PlanLibraryDrawer::close);
    connect(recentApplyButton, &QToolButton::clicked, this, &PlanLibraryDrawer::recentApplyRequested);
    connect(saveButton, &QToolButton::clicked, this, &PlanLibraryDrawer::saveRequested);
    connect(applyButton, &QToolButton::clicked, this, &PlanLibraryDrawer::onApply);

    setTexts();
    applyTheme(false);
}

// Fits the drawer to its host. Nothing in this class watches the host's size, so this has to be
// called when the host is resized. A closed drawer is parked just past the right edge; an open one
// stands 24 pixels from that edge, but with its left side no further left than 8. While a slide
// runs, the position of an open drawer is left to the animation.
void PlanLibraryDrawer::reposition()
{
    QWidget *host = parentWidget();
    if (!host)
        return;
    const int w = ThemeTokens::instance().drawerWidth();
    // The reserve of 172 is the 96 above the drawer plus 76 below it: a host 800 high gives 628. A
    // host 400 high would give 228, so the floor of 240 applies.
    resize(w, std::max(host->height() - HostReserve, 240));
    if (!opened)
        move(host->width(), TopOffset);
    else if (slide->state() != QAbstractAnimation::Running)
        move(std::max(host->width() - w - 24, 8), TopOffset);
}

void PlanLibraryDrawer::open()
{
    QWidget *host = parentWidget();
    if (!host)
        return;
    if (opened) {
        raise();
        return;
    }
    // Set before reposition(), which parks a drawer that is not marked as open past the host's
    // edge.
    opened = true;
    // While a closing slide still runs, placing leaves the position alone and
    // the drawer slides back in from where it is now.
    reposition();
    const QPoint target = pos();
    slide->stop();
    const QPoint start(host->width(), target.y());
    move(start);
    show();
    raise();
    // With the focus inside the drawer, the Escape shortcut works at once.
    setFocus(Qt::OtherFocusReason);
    slide->setStartValue(start);
    slide->setEndValue(target);
    slide->start();
}

// The flag drops immediately, so isOpen() is already false during the slide out, while closed()
// follows when the drawer is out of sight. A second call in between returns early, so one opening
// leads to at most one closed().
void PlanLibraryDrawer::close()
{
    if (!opened)
        return;
    opened = false;
    // Without a host there is no edge to slide to, so the end state is reached directly.
    QWidget *host = parentWidget();
    if (!host) {
        hide();
        emit closed();
        return;
    }
    // An opening slide may still be running. Stopping it short of its end does not emit
    // finished(), and the way out starts from wherever the drawer is now.
    slide->stop();
    slide->setStartValue(pos());
    slide->setEndValue(QPoint(host->width(), y()));
    slide->start();
}

// Slides in both directions finish here. The flag tells them apart, and an opening needs nothing
// more.
void PlanLibraryDrawer::onSlideFinished()
{
    if (opened)
        return;
    hide();
    emit closed();
}

// Catches an Escape that arrives as a key press instead of through the shortcut. Since close()
// ignores a repeated call, the two paths do not disturb each other.
void PlanLibraryDrawer::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QFrame::keyPressEvent(event);
}

// A count of 0 means no device: the chips give way to a hint, and both the apply button and the
// one for the recent plan are disabled. The chips are rebuilt first because updateApplyState()
// reads their ticks.
void PlanLibraryDrawer::setChannelCount(int count)
{
    channelCount = std::max(count, 0);
    rebuildChannelChips();
    updateApplyState();
    updateRecentPlan();
}

// Only stores the value. Chips already shown keep their ticks until the next selectPlan() or chip
// rebuild, while onUserPlanApply() uses the new channel right away.
void PlanLibraryDrawer::setCurrentChannel(int channel)
{
    currentChannel = std::max(channel, 0);
}

void PlanLibraryDrawer::setUserPlans(const QStringList &names)
{
    userPlans = names;
    rebuildContent();
}

void PlanLibraryDrawer::setRecentPlan(const QString &name)
{
    recentName = name;
    updateRecentPlan();
}

// Depends on the name, the channel count and the language (for the placeholder), so both setters
// and setTexts() call it.
void PlanLibraryDrawer::updateRecentPlan()
{
    recentNameLabel->setText(recentName.isEmpty() ? tr("还没有最近方案") : recentName);
    recentApplyButton->setEnabled(!recentName.isEmpty() && channelCount > 0);
}

// Replaces the ticks with the plan's default targets: all chips for a multi-channel plan,
// otherwise the current channel alone. With four chips and current channel 2, a single-track plan
// leaves just the third chip ticked. Ticks set by hand are overwritten. The cards are then rebuilt
// to show the new selection.
void PlanLibraryDrawer::selectPlan(const QString &id)
{
    selectedId = id;
    selectedMultiChannel = id == BuiltinPlans::StaggeredPower || id == BuiltinPlans::SequentialPower;
    for (int i = 0; i < chips.size(); ++i) {
        // Unblocked, toggled() would bring in onChipToggled() during the loop; updateApplyState()
        // runs once afterwards instead.
        const QSignalBlocker block(chips.at(i));
        chips.at(i)->setChecked(selectedMultiChannel || i == currentChannel);
    }
    rebuildContent();
    updateApplyState();
}

// The chips are stored in channel order, so a chip's position is its channel index. The result is
// ascending, and empty when there is no device.
QList<int> PlanLibraryDrawer::checkedChannels() const
{
    QList<int> channels;
    for (int i = 0; i < chips.size(); ++i) {
        if (chips.at(i)->isChecked())
            channels.append(i);
    }
    return channels;
}

// Reasons are tried from the most basic on: no device, no plan, no target. Only the first that
// fits is shown, and an empty reason is what enables the button. Anything that changes the channel
// count, the selection or a tick has to be followed by this call.
void PlanLibraryDrawer::updateApplyState()
{
    if (!applyButton)
        return;
    const bool anyChecked = std::any_of(chips.cbegin(), chips.cend(), [](QToolButton *c) { return c->isChecked(); });
    QString reason;
    if (channelCount <= 0)
        reason = tr("未选中在线设备，无法应用方案。");
    else if (selectedId.isEmpty())
        reason = tr("先在左侧选一个方案");
    else if (!anyChecked)
        reason = tr("至少勾选一个目标通道");
    const bool enabled = reason.isEmpty();
    applyButton->setEnabled(enabled);
    applyButton->setToolTip(enabled ? tr("应用到此方案") : reason);
    reasonLabel->setText(reason);
    reasonLabel->setVisible(!reason.isEmpty());
}

// Makes the chips exclusive for a single-track plan, and also before a plan is chosen, as
// selectedMultiChannel starts out false. Unlike a radio button, the ticked chip can be unticked
// again; with none left, updateApplyState() disables the apply button.
void PlanLibraryDrawer::onChipToggled(QToolButton *chip, bool checked)
{
    if (checked && !selectedMultiChannel) {
        for (QToolButton *other : std::as_const(chips)) {
            if (other == chip)
                continue;
            // Without the block, each chip cleared here would call this method again.
            const QSignalBlocker block(other);
            other->setChecked(false);
        }
    }
    updateApplyState();
}

// Checks for itself instead of relying on the button's state. A missing device needs no test of
// its own: there are no chips then, so the list is empty. The false marks the first argument as a
// built-in id.
void PlanLibraryDrawer::onApply()
{
    const QList<int> channels = checkedChannels();
    if (!selectedId.isEmpty() && !channels.isEmpty())
        emit applyRequested(selectedId, false, channels);
}

// A saved plan needs no selected card. It goes to the ticked chips or, if none is ticked, to the
// current channel. Without a device the signal still goes out, with an empty list, so a receiver
// has to expect one.
void PlanLibraryDrawer::onUserPlanApply(const QString &name)
{
    QList<int> channels = checkedChannels();
    if (channels.isEmpty() && channelCount > 0)
        channels = {currentChannel};
    emit applyRequested(name, true, channels);
}

// Empties a layout made of widgets and stretches. It does not descend into nested layouts, so
// contentLayout and chipGrid should take their contents as widgets, the way the saved plan rows
// do.
void PlanLibraryDrawer::clearLayout(QLayout *layout)
{
    // Widgets go through the event loop: one of them may be the sender of the
    // click that brought us here.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Deletion comes later, so hiding at once keeps the old widgets from showing among
            // their replacements.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() hands the item over to the caller; deleting it does not delete the widget it
        // held.
        delete item;
    }
}

// Ticks made by hand are not carried over: each new chip starts from the selected plan and the
// current channel. The apply button is not refreshed here, so callers follow up with
// updateApplyState().
void PlanLibraryDrawer::rebuildChannelChips()
{
    if (!chipGrid)
        return;
    clearLayout(chipGrid);
    // The old buttons still await deletion, so the list must drop them before anything reads ticks
    // from it.
    chips.clear();
    const ThemeTokens &tokens = ThemeTokens::instance();
    if (channelCount <= 0) {
        auto *none = new QLabel(tr("未选中在线设备。请先在设备页连接设备。"), chipContainer);
        none->setWordWrap(true);
        none->setStyleSheet(labelStyle(14, 0, tokens.textSecondary(dark)));
        chipGrid->addWidget(none, 0, 0, 1, ChipsPerRow);
        return;
    }
    const QString accent = tokens.accent(dark).name();
    // Rules of equal weight are settled by their order: checked after hover keeps a ticked chip in
    // the accent colour under the mouse, and pressed after checked still shows the press. On focus
    // the border grows from 1 to 2 pixels while the padding shrinks from 4 and 8 to 3 and 7, so
    // the chip keeps its size.
    const QString chipStyle =
        QStringLiteral("QToolButton { color: %1; background: %2; border: 1px solid %3; border-radius: 6px; padding: 4px 8px; }"
                       "QToolButton:hover { background: %4; border-color: %5; }"
                       "QToolButton:checked { background: %5; color: %6; border-color: %5; }"
                       "QToolButton:pressed { background: %7; border-color: %5; }"
                       "QToolButton:focus { border: 2px solid %5; padding: 3px 7px; }")
            .arg(tokens.text(dark).name(), tokens.surface(dark).name(), tokens.border(dark).name(),
                 tokens.surfaceSunken(dark).name(), accent, tokens.primaryText(dark).name(),
                 tokens.selection(dark).name());
    for (int i = 0; i < channelCount; ++i) {
        auto *chip = new QToolButton(chipContainer);
        chip->setText(ChannelTag::idOf(i));
        chip->setCheckable(true);
        chip->setFixedHeight(32);
        chip->setMinimumWidth(64);
        chip->setStyleSheet(chipStyle);
        // Ticked before the signal is connected, so the starting state does not reach
        // onChipToggled().
        chip->setChecked(selectedMultiChannel || i == currentChannel);
        connect(chip, &QToolButton::toggled, this, [this, chip](bool checked) { onChipToggled(chip, checked); });
        // Rows fill from the left: channel 5 lands in row 1, column 1.
        chipGrid->addWidget(chip, i / ChipsPerRow, i % ChipsPerRow);
        chips.append(chip);
    }
}

// Remakes the whole list from userPlans and the built-in entries. The selection survives through
// selectedId.
void PlanLibraryDrawer::rebuildContent()
{
    if (!contentLayout)
        return;
    QWidget *content = contentLayout->parentWidget();
    // A card chosen from the keyboard is rebuilt under the user's hands: its
    // successor takes the focus, which would otherwise fall through to a chip.
    auto *focusedCard = qobject_cast<PlanCard *>(QApplication::focusWidget());
    // Read before clearLayout(), because hiding the old card takes the focus from it. A card
    // outside this list is ignored.
    const QString focusedId = focusedCard && content->isAncestorOf(focusedCard) ? focusedCard->id() : QString();
    clearLayout(contentLayout);
    const ThemeTokens &tokens = ThemeTokens::instance();
    const QString sectionStyle = labelStyle(12, 0, tokens.textSecondary(dark));
    const QString nameStyle = labelStyle(14, 0, tokens.text(dark));

    auto *builtins = new QLabel(tr("内置方案"), content);
    builtins->setStyleSheet(sectionStyle);
    contentLayout->addWidget(builtins);
    for (const PlanEntry &entry : builtinEntries()) {
        auto *card = new PlanCard(entry, dark, content);
        card->setSelected(entry.id == selectedId);
        // The click ends in another rebuild that removes this very card, so the handler depends on
        // the delayed deletion in clearLayout().
        card->onClicked = [this](const QString &id) { selectPlan(id); };
        contentLayout->addWidget(card);
        if (entry.id == focusedId) {
            card->show(); // the layout would show it only later, and a hidden card takes no focus
            card->setFocus(Qt::OtherFocusReason);
        }
    }

    auto *mine = new QLabel(tr("我的方案"), content);
    mine->setStyleSheet(sectionStyle);
    contentLayout->addWidget(mine);
    if (userPlans.isEmpty()) {
        auto *none = new QLabel(tr("还没有我的方案。保存后可以在这里再次应用。"), content);
        none->setWordWrap(true);
        none->setStyleSheet(nameStyle);
        contentLayout->addWidget(none);
    } else {
        const QString buttonStyle = TimelineStyles::outlinedToolButton(dark);
        for (const QString &name : std::as_const(userPlans)) {
            auto *row = new QWidget(content);
            auto *rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            rowLayout->setSpacing(8);
            auto *label = new QLabel(name, row);
            // Left to detect the format itself, the label would render a name that looks like HTML
            // as rich text.
            label->setTextFormat(Qt::PlainText);
            label->setStyleSheet(nameStyle);
            rowLayout->addWidget(label, 1);
            auto *apply = textButton(row, QStringLiteral("userPlanApply"));
            apply->setText(tr("应用"));
            apply->setStyleSheet(buttonStyle);
            // The name is captured by copy, since userPlans may be replaced while the button still
            // exists.
            connect(apply, &QToolButton::clicked, this, [this, name] { onUserPlanApply(name); });
            rowLayout->addWidget(apply);
            contentLayout->addWidget(row);
        }
    }
    // Takes up spare height, so a short list stays at the top.
    contentLayout->addStretch();
}

// The order matters at the end: setTexts() gives the apply button its general tooltip, and
// updateApplyState() then puts back the current reason in the new language.
void PlanLibraryDrawer::retranslate()
{
    setTexts();
    rebuildContent();
    rebuildChannelChips();
    updateApplyState();
}

// Covers the widgets that live as long as the drawer. Cards, section captions and the no-device
// hint get their texts when they are rebuilt.
void PlanLibraryDrawer::setTexts()
{
    title->setText(tr("方案库"));
    closeButton->setToolTip(tr("关闭"));
    recentCaption->setText(tr("最近使用"));
    updateRecentPlan();
    targetCaption->setText(tr("目标通道"));
    saveButton->setText(tr("存为方案"));
    applyButton->setText(tr("应用"));
    applyButton->setToolTip(tr("应用到此方案"));
    recentApplyButton->setText(tr("应用"));
}

// Stores the flag first, because the rebuilds at the end read the member. Lasting widgets are
// restyled in place, while cards and chips are remade in the new colours.
void PlanLibraryDrawer::applyTheme(bool isDark)
{
    dark = isDark;
    const ThemeTokens &tokens = ThemeTokens::instance();
    const QColor text = tokens.text(dark);
    const QColor secondary = tokens.textSecondary(dark);
    const QString accent = tokens.accent(dark).name();
    // Bound to the object name set in the constructor: QLabel and QScrollArea are frames too, and
    // a plain QFrame rule would give them the left border as well.
    setStyleSheet(QStringLiteral("QFrame#planDrawer { background: %1; border-left: 1px solid %2; }")
                      .arg(tokens.surface(dark).name(), tokens.border(dark).name()));
    title->setStyleSheet(labelStyle(16, 600, text));
    const QString captionStyle = labelStyle(12, 0, secondary);
    recentCaption->setStyleSheet(captionStyle);
    targetCaption->setStyleSheet(captionStyle);
    reasonLabel->setStyleSheet(captionStyle);
    recentNameLabel->setStyleSheet(labelStyle(14, 0, text));

    const QString secondaryStyle = TimelineStyles::outlinedToolButton(dark, TimelineStyles::WithDisabled);
    closeButton->setStyleSheet(secondaryStyle);
    saveButton->setStyleSheet(secondaryStyle);
    recentApplyButton->setStyleSheet(secondaryStyle);
    const QColor accentColor = tokens.accent(dark);
    const QString primaryText = tokens.primaryText(dark).name();
    // As with the chips, the thicker focus border is made up for by less padding: 1 + 12 equals 2
    // + 11. The focus border uses the text colour, as an accent border would vanish against the
    // accent background.
    applyButton->setStyleSheet(
        QStringLiteral("QToolButton { background: %1; color: %2; border: 1px solid %1; border-radius: 6px; padding: 4px 12px; }"
                       "QToolButton:hover { background: %3; border-color: %3; }"
                       "QToolButton:pressed { background: %4; border-color: %4; }"
                       "QToolButton:focus { border: 2px solid %2; padding: 3px 11px; }"
                       "QToolButton:disabled { background: %5; color: %6; border-color: %5; }")
            .arg(accent, primaryText, accentColor.lighter(108).name(), accentColor.darker(115).name(),
                 tokens.surfaceSunken(dark).name(), tokens.textDisabled(dark).name()));

    rebuildContent();
    rebuildChannelChips();
    updateApplyState();
}
