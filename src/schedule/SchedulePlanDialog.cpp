/*
 * Builds and runs a form for one scheduled task whose state lives mostly in its own widgets.
 * buildUi creates the controls and connects them, setTask can then load a task into them, and
 * buildTask reads them back into a ScheduledTask. The type list row, the page index and the
 * ScheduledTask type value are used as one and the same number, so their order must agree. Edits
 * run through onFormEdited, which drops the shown error and rewrites the rule summary. submit goes
 * from its own checks to the validator, then for edits to the guard, and stops at the first
 * refusal; otherwise it emits planSubmitted and closes.
 */
#include "SchedulePlanDialog.h"

#include "ScheduleUi.h"
#include "ThemeTokens.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// Four rows of 42 take 168 of the 194 pixels of list height, and the other 26 are left for
// borders, padding and margins. Both scroll bars of the list are switched off, so a taller row or
// a fifth type needs a larger list height to stay visible.
constexpr int kTypeItemHeight = 42;
constexpr int kTypeListHeight = 194;
// Distance in pixels from the parent's top and right edges when the dialog steps aside in
// onLocateConflict. With a parent 1200 wide and a dialog 760 wide, the left edge lands at 1200 -
// 760 - 24 = 416 inside the parent; a parent narrower than 784 gives a negative offset, so the
// dialog sticks out to the left.
constexpr int kParentMargin = 24;

// Passing the page to the constructor installs the layout on it, so the caller just adds its rows
// to the returned pointer and the page owns it.
QVBoxLayout *pageLayout(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    return layout;
}

QTimeEdit *timeEdit(QWidget *parent)
{
    auto *edit = new QTimeEdit(parent);
    edit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    return edit;
}

// The lower bound of 0.01 keeps a phase of a periodic task from having zero length, and the upper
// bound is one day (86400 s). The spin box clamps and rounds to two decimals, also for values that
// setTask puts in.
QDoubleSpinBox *secondsBox(QWidget *parent)
{
    auto *box = new QDoubleSpinBox(parent);
    box->setRange(0.01, 86400.0);
    box->setDecimals(2);
    box->setValue(1.0);
    return box;
}

} // namespace

// The order matters: buildUi must come first because the two calls after it work on the finished
// widgets and channel list. WA_DeleteOnClose means the dialog deletes itself, so it has to be
// created with new and callers must not keep a plain pointer to it past closing.
SchedulePlanDialog::SchedulePlanDialog(const QList<ChannelOption> &channels, bool dark,
                                       QWidget *parent, const ScheduleClock &clock)
    : QDialog(parent)
    , m_dark(dark)
    , m_clock(clock)
{
    setWindowModality(Qt::NonModal);
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(760, 560);
    buildUi(channels);
    applyStyle();
    applyChannelCount();
}

// Optional. Without a validator, submit skips the conflict check and retranslateUi keeps the
// message it has.
void SchedulePlanDialog::setConflictValidator(ConflictValidator validator)
{
    m_validator = std::move(validator);
}

// Without a handler, a click on the locate button does nothing, see onLocateConflict.
void SchedulePlanDialog::setLocateHandler(LocateHandler handler)
{
    m_locate = std::move(handler);
}

// Asked in submit for edits, after the validator has passed the task; new tasks go past it.
void SchedulePlanDialog::setEditGuard(EditGuard guard)
{
    m_editGuard = std::move(guard);
}

// Stacks a caption above the control in a new box and hands the label back through caption, so
// that retranslateUi can set its text later. The box takes the control's present parent, and
// adding the control to the layout moves it into the box. Hiding the returned box therefore hides
// caption and control together, which setPlanType uses for the action.
QWidget *SchedulePlanDialog::field(QLabel **caption, QWidget *control)
{
    auto *box = new QWidget(control->parentWidget());
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    *caption = ScheduleUi::label("fieldLabel", box);
    layout->addWidget(*caption);
    layout->addWidget(control);
    return box;
}

// Creates the widgets without their translated texts, which retranslateUi fills in at the end.
// Signals are connected after the start values are set, so that no slot runs on a half-built form.
void SchedulePlanDialog::buildUi(const QList<ChannelOption> &channels)
{
    // Read once, so that the date, the three times and the preselected weekday all come from the
    // same instant, even around midnight.
    const QDateTime now = m_clock.now();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(16);
    auto *columns = new QHBoxLayout;
    columns->setSpacing(24);
    outer->addLayout(columns);

    // Left column: the plan type and the rule summary.
    auto *left = new QWidget(this);
    left->setFixedWidth(ThemeTokens::instance().scheduleDialogTypeWidth());
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(12);
    m_typeTitle = ScheduleUi::label("sectionTitle", left);
    leftLayout->addWidget(m_typeTitle);
    m_typeList = new QListWidget(left);
    m_typeList->setObjectName(QStringLiteral("typeList"));
    m_typeList->setUniformItemSizes(true);
    m_typeList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_typeList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_typeList->setFixedHeight(kTypeListHeight);
    // One empty item for each plan type; the row number is the ScheduledTask type value.
    // retranslateUi indexes arrays of four texts by this count, so both have to grow together.
    for (int i = 0; i < 4; ++i) {
        auto *item = new QListWidgetItem(m_typeList);
        item->setSizeHint(QSize(0, kTypeItemHeight));
    }
    leftLayout->addWidget(m_typeList);
    m_ruleKey = ScheduleUi::label("ruleKey", left);
    leftLayout->addWidget(m_ruleKey);
    m_ruleSummary = ScheduleUi::label("ruleSummary", left);
    m_ruleSummary->setWordWrap(true);
    m_ruleSummary->setMinimumHeight(64);
    m_ruleSummary->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    leftLayout->addWidget(m_ruleSummary);
    leftLayout->addStretch();
    columns->addWidget(left);

    // Right column: channel, action, the type's parameters, errors, buttons.
    auto *right = new QWidget(this);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(12);
    m_paramTitle = ScheduleUi::label("sectionTitle", right);
    rightLayout->addWidget(m_paramTitle);
    m_channel = new QComboBox(right);
    m_channel->setObjectName(QStringLiteral("channelChoice"));
    // Each item carries the pair of device id and channel id as its data. setTask compares this
    // pair to find a task's channel and buildTask reads it back, so the order of the two must stay
    // the same in all three places.
    for (const ChannelOption &option : channels)
        m_channel->addItem(option.label, QStringList{option.deviceId, option.channelId});
    rightLayout->addWidget(field(&m_channelCaption, m_channel));
    m_action = new QComboBox(right);
    m_action->setObjectName(QStringLiteral("actionChoice"));
    // Two items without text yet: index 0 stands for switching on and index 1 for switching off.
    // setTask, buildTask, rebuildSummary and retranslateUi rely on these positions.
    m_action->addItem(QString());
    m_action->addItem(QString());
    m_actionField = field(&m_actionCaption, m_action);
    rightLayout->addWidget(m_actionField);

    // The pages must be added in the order of the ScheduledTask type values (once, daily, weekly,
    // periodic), because setPlanType uses the type as the page index and rebuildSummary switches
    // on that index.
    m_pages = new QStackedWidget(right);
    m_pages->setStyleSheet(QStringLiteral("QStackedWidget { background: transparent; }"));

    auto *oncePage = new QWidget(m_pages);
    QVBoxLayout *once = pageLayout(oncePage);
    m_onceDate = new QDateEdit(now.date(), oncePage);
    m_onceDate->setObjectName(QStringLiteral("onceDate"));
    m_onceDate->setCalendarPopup(true);
    m_onceDate->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    once->addWidget(field(&m_onceDateCaption, m_onceDate));
    m_onceTime = timeEdit(oncePage);
    m_onceTime->setObjectName(QStringLiteral("onceTime"));
    once->addWidget(field(&m_onceTimeCaption, m_onceTime));
    once->addStretch();
    m_pages->addWidget(oncePage);

    auto *dailyPage = new QWidget(m_pages);
    QVBoxLayout *daily = pageLayout(dailyPage);
    m_dailyTime = timeEdit(dailyPage);
    m_dailyTime->setObjectName(QStringLiteral("dailyTime"));
    daily->addWidget(field(&m_dailyTimeCaption, m_dailyTime));
    m_dailyHint = ScheduleUi::label("fieldLabel", dailyPage);
    m_dailyHint->setWordWrap(true);
    daily->addWidget(m_dailyHint);
    daily->addStretch();
    m_pages->addWidget(dailyPage);

    auto *weeklyPage = new QWidget(m_pages);
    QVBoxLayout *weekly = pageLayout(weeklyPage);
    m_weeklyTime = timeEdit(weeklyPage);
    m_weeklyTime->setObjectName(QStringLiteral("weeklyTime"));
    weekly->addWidget(field(&m_weeklyTimeCaption, m_weeklyTime));
    auto *dayBlock = new QVBoxLayout;
    dayBlock->setSpacing(6);
    m_weekdayCaption = ScheduleUi::label("fieldLabel", weeklyPage);
    dayBlock->addWidget(m_weekdayCaption);
    auto *dayRow = new QHBoxLayout;
    dayRow->setSpacing(6);
    // Days count as in QDate::dayOfWeek, 1 for Monday to 7 for Sunday, while the list starts at 0,
    // so a day's box sits at index day - 1. Today starts out checked, which gives a weekly plan a
    // valid selection from the start.
    for (int day = 1; day <= 7; ++day) {
        auto *box = new QCheckBox(weeklyPage);
        box->setObjectName(QStringLiteral("weekday%1").arg(day));
        box->setChecked(day == now.date().dayOfWeek());
        m_weekdays << box;
        dayRow->addWidget(box);
    }
    dayRow->addStretch();
    dayBlock->addLayout(dayRow);
    weekly->addLayout(dayBlock);
    weekly->addStretch();
    m_pages->addWidget(weeklyPage);

    auto *periodicPage = new QWidget(m_pages);
    QVBoxLayout *periodic = pageLayout(periodicPage);
    m_onSeconds = secondsBox(periodicPage);
    m_onSeconds->setObjectName(QStringLiteral("onSeconds"));
    periodic->addWidget(field(&m_onCaption, m_onSeconds));
    m_offSeconds = secondsBox(periodicPage);
    m_offSeconds->setObjectName(QStringLiteral("offSeconds"));
    periodic->addWidget(field(&m_offCaption, m_offSeconds));
    m_repeat = new QSpinBox(periodicPage);
    m_repeat->setObjectName(QStringLiteral("repeatCount"));
    // 0 means repeat without end. It is the minimum of the range on purpose: a spin box shows its
    // special value text, set in retranslateUi, just at the minimum.
    m_repeat->setRange(0, 9999);
    m_repeat->setValue(0);
    periodic->addWidget(field(&m_repeatCaption, m_repeat));
    periodic->addStretch();
    m_pages->addWidget(periodicPage);
    rightLayout->addWidget(m_pages, 1);

    // All three time fields start with the same time of day, whichever page is opened first.
    for (QTimeEdit *edit : {m_onceTime, m_dailyTime, m_weeklyTime})
        edit->setTime(now.time());

    // Starts hidden; raiseError shows it and clearError hides it again. It sits below the pages,
    // in the same column as the fields it talks about.
    m_errorCard = new QFrame(right);
    m_errorCard->setObjectName(QStringLiteral("errorCard"));
    m_errorCard->hide();
    auto *card = new QHBoxLayout(m_errorCard);
    card->setContentsMargins(12, 10, 12, 10);
    card->setSpacing(10);
    auto *icon = ScheduleUi::label("errorIcon", m_errorCard);
    icon->setText(QStringLiteral("!"));
    icon->setFixedSize(18, 18);
    icon->setAlignment(Qt::AlignCenter);
    card->addWidget(icon, 0, Qt::AlignTop);
    auto *cardText = new QVBoxLayout;
    cardText->setSpacing(4);
    m_errorTitle = ScheduleUi::label("errorTitle", m_errorCard);
    cardText->addWidget(m_errorTitle);
    m_errorBody = ScheduleUi::label("errorBody", m_errorCard);
    m_errorBody->setWordWrap(true);
    cardText->addWidget(m_errorBody);
    auto *locateRow = new QHBoxLayout;
    m_locateButton = ScheduleUi::button("locateButton", 28, m_errorCard);
    locateRow->addWidget(m_locateButton);
    locateRow->addStretch();
    cardText->addLayout(locateRow);
    card->addLayout(cardText, 1);
    rightLayout->addWidget(m_errorCard);

    m_noDevice = ScheduleUi::label("noDevice", right);
    m_noDevice->setWordWrap(true);
    m_noDevice->hide();
    rightLayout->addWidget(m_noDevice);
    rightLayout->addStretch();

    auto *buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(8);
    buttonRow->addStretch();
    m_cancel = ScheduleUi::button("secondaryButton", 32, right);
    buttonRow->addWidget(m_cancel);
    m_submit = ScheduleUi::button("primaryButton", 36, right);
    buttonRow->addWidget(m_submit);
    rightLayout->addLayout(buttonRow);
    columns->addWidget(right, 1);

    // From here on user changes reach the form's logic. The type goes to setPlanType, the channel
    // to onChannelChanged, and the other inputs straight to onFormEdited.
    connect(m_typeList, &QListWidget::currentRowChanged, this, &SchedulePlanDialog::setPlanType);
    connect(m_channel, &QComboBox::currentIndexChanged, this, &SchedulePlanDialog::onChannelChanged);
    connect(m_action, &QComboBox::currentIndexChanged, this, &SchedulePlanDialog::onFormEdited);
    connect(m_onceDate, &QDateEdit::dateChanged, this, &SchedulePlanDialog::onFormEdited);
    for (QTimeEdit *edit : {m_onceTime, m_dailyTime, m_weeklyTime})
        connect(edit, &QTimeEdit::timeChanged, this, &SchedulePlanDialog::onFormEdited);
    for (QCheckBox *box : std::as_const(m_weekdays))
        connect(box, &QCheckBox::toggled, this, &SchedulePlanDialog::onFormEdited);
    for (QDoubleSpinBox *box : {m_onSeconds, m_offSeconds})
        connect(box, &QDoubleSpinBox::valueChanged, this, &SchedulePlanDialog::onFormEdited);
    connect(m_repeat, &QSpinBox::valueChanged, this, &SchedulePlanDialog::onFormEdited);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_submit, &QPushButton::clicked, this, &SchedulePlanDialog::submit);
    connect(m_locateButton, &QPushButton::clicked, this, &SchedulePlanDialog::onLocateConflict);

    {
        // Blocked so that setPlanType does not run while the captions and weekday names are still
        // empty. The page and the action field are set by hand below instead.
        const QSignalBlocker blocker(m_typeList);
        m_typeList->setCurrentRow(ScheduledTask::Once);
    }
    m_pages->setCurrentIndex(ScheduledTask::Once);
    m_actionField->show();
    // Has to come after the creation of all widgets, since it writes to nearly every one of them.
    // It also builds the first rule summary.
    retranslateUi();
    clearError();
}

// Builds one style sheet for the whole dialog from the theme tokens. The general QWidget rule sets
// the base colour and font size, and the rules with an object name override it by being more
// specific. The names in the selectors must match those given in buildUi and to the ScheduleUi
// helpers.
void SchedulePlanDialog::applyStyle()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const bool dark = m_dark;
    const QString accent = tokens.accent(dark).name();
    const QString inputs = QStringLiteral("QComboBox, QDateEdit, QTimeEdit, QSpinBox, QDoubleSpinBox");
    // Appends a state to each selector of the list, e.g. ":hover" gives "QComboBox:hover,
    // QDateEdit:hover, ...". Adding it once to the joined string would bind it to the last
    // selector alone and style the others in every state.
    const auto each = [&inputs](const QString &state) {
        QStringList selectors;
        for (const QString &selector : inputs.split(QStringLiteral(", ")))
            selectors << selector + state;
        return selectors.join(QStringLiteral(", "));
    };
    QString style;
    style += QStringLiteral("QDialog { background: %1; }").arg(tokens.background(dark).name());
    style += QStringLiteral("QWidget { color: %1; font-size: 13px; }").arg(tokens.text(dark).name());
    style += QStringLiteral("QLabel#sectionTitle { color: %1; font-size: 16px; font-weight: 600; }")
                 .arg(tokens.text(dark).name());
    style += QStringLiteral("QLabel#fieldLabel { color: %1; font-size: 12px; font-weight: 400; }")
                 .arg(tokens.textSecondary(dark).name());
    style += QStringLiteral("QLabel#ruleKey { color: %1; font-size: 12px; font-weight: 500; }")
                 .arg(tokens.textSecondary(dark).name());
    style += QStringLiteral("QLabel#ruleSummary { background: %1; color: %2; border: 1px solid %3; "
                            "border-radius: 6px; padding: 8px; font-size: 12px; }")
                 .arg(tokens.surfaceSunken(dark).name(), tokens.textSecondary(dark).name(),
                      tokens.border(dark).name());
    style += QStringLiteral("QLabel#noDevice { color: %1; font-size: 12px; }")
                 .arg(tokens.warningText(dark).name());
    style += QStringLiteral("%1 { background: %2; color: %3; border: 1px solid %4; border-radius: 6px; "
                            "padding: 0 8px; min-height: 30px; selection-background-color: %5; "
                            "selection-color: %3; }")
                 .arg(inputs, tokens.surface(dark).name(), tokens.text(dark).name(),
                      tokens.border(dark).name(), tokens.selection(dark).name());
    style += QStringLiteral("%1 { border-color: %2; }").arg(each(QStringLiteral(":hover")), accent);
    // The focus border is one pixel thicker and the side padding one pixel smaller, 2 + 7 instead
    // of 1 + 8, so the text does not shift sideways when a field gains focus. The button rules
    // further down balance their numbers in the same way.
    style += QStringLiteral("%1 { border: 2px solid %2; padding: 0 7px; }")
                 .arg(each(QStringLiteral(":focus")), accent);
    // Stands after the hover and focus rules because, at equal weight, the later rule wins; a
    // disabled field therefore keeps its muted look under the mouse.
    style += QStringLiteral("%1 { color: %2; background: %3; border-color: %4; }")
                 .arg(each(QStringLiteral(":disabled")), tokens.textDisabled(dark).name(),
                      tokens.surfaceSunken(dark).name(), tokens.border(dark).name());
    style += QStringLiteral("QCheckBox { color: %1; font-size: 13px; spacing: 6px; }"
                            "QCheckBox::indicator { width: 16px; height: 16px; background: %2; "
                            "border: 1px solid %3; border-radius: 3px; }"
                            "QCheckBox::indicator:checked { background: %4; border-color: %4; }"
                            "QCheckBox:focus { border: 2px solid %4; }")
                 .arg(tokens.text(dark).name(), tokens.surface(dark).name(), tokens.border(dark).name(),
                      accent);
    style += QStringLiteral("QListWidget { background: %1; border: 1px solid %2; border-radius: 8px; "
                            "padding: 4px; outline: none; }"
                            "QListWidget:focus { border: 2px solid %3; }"
                            "QListWidget::item { color: %4; border-radius: 6px; padding: 8px 10px; "
                            "margin: 2px 0; }"
                            "QListWidget::item:hover { background: %5; }"
                            "QListWidget::item:selected { background: %6; color: %3; font-weight: 600; }")
                 .arg(tokens.surface(dark).name(), tokens.border(dark).name(), accent,
                      tokens.text(dark).name(), tokens.surfaceSunken(dark).name(),
                      tokens.accentSoft(dark).name());
    // The icon's radius of 9 px is half of the fixed 18 by 18 size from buildUi, which turns the
    // square label into a disc. Change both together.
    style += QStringLiteral("QFrame#errorCard { background: %1; border: 1px solid %2; border-radius: 8px; }"
                            "QLabel#errorIcon { background: %2; color: %3; border-radius: 9px; "
                            "font-size: 13px; font-weight: 600; }"
                            "QLabel#errorTitle { color: %4; font-size: 13px; font-weight: 600; }"
                            "QLabel#errorBody { color: %5; font-size: 12px; }")
                 .arg(tokens.surfaceSunken(dark).name(), tokens.error(dark).name(),
                      tokens.primaryText(dark).name(), tokens.errorText(dark).name(),
                      tokens.text(dark).name());
    style += QStringLiteral(
                 "QPushButton#primaryButton { background: %1; color: %2; border: 1px solid %1; "
                 "border-radius: 6px; padding: 0 18px; font-size: 14px; font-weight: 600; }"
                 "QPushButton#primaryButton:hover { background: %3; border-color: %3; }"
                 "QPushButton#primaryButton:pressed { background: %4; border-color: %4; }"
                 "QPushButton#primaryButton:focus { border: 2px solid %2; padding: 0 17px; }"
                 "QPushButton#primaryButton:disabled { background: %5; color: %6; border-color: %7; }")
                 .arg(accent, tokens.primaryText(dark).name(), tokens.accent(dark).darker(115).name(),
                      tokens.accent(dark).darker(130).name(), tokens.surfaceSunken(dark).name(),
                      tokens.textDisabled(dark).name(), tokens.border(dark).name());
    style += QStringLiteral(
                 "QPushButton#secondaryButton { background: %1; color: %2; border: 1px solid %3; "
                 "border-radius: 6px; padding: 0 14px; font-size: 13px; font-weight: 500; }"
                 "QPushButton#secondaryButton:hover { background: %4; border-color: %5; }"
                 "QPushButton#secondaryButton:pressed { background: %6; }"
                 "QPushButton#secondaryButton:focus { border: 2px solid %5; padding: 0 13px; }")
                 .arg(tokens.surface(dark).name(), tokens.text(dark).name(), tokens.border(dark).name(),
                      tokens.surfaceSunken(dark).name(), accent, tokens.selection(dark).name());
    style += QStringLiteral(
                 "QPushButton#locateButton { background: transparent; color: %1; "
                 "border: 1px solid transparent; border-radius: 4px; padding: 0 6px; font-size: 12px; "
                 "font-weight: 500; }"
                 "QPushButton#locateButton:hover { background: %2; }"
                 "QPushButton#locateButton:focus { border: 2px solid %1; padding: 0 5px; }")
                 .arg(accent, tokens.selection(dark).name());
    setStyleSheet(style);
}

// Sets the translatable texts, first from buildUi and again after each language change. Texts that
// were put together from parts (offline channel, error, summary) are rebuilt here too, since they
// would otherwise stay in the former language.
void SchedulePlanDialog::retranslateUi()
{
    setWindowTitle(m_editing ? tr("编辑计划") : tr("新建计划"));
    m_submit->setText(m_editing ? tr("保存计划") : tr("加入计划"));
    m_cancel->setText(tr("取消"));
    m_typeTitle->setText(tr("计划类型"));
    const QString types[] = {tr("单次"), tr("按日"), tr("按周"), tr("循环")};
    const QString tips[] = {tr("在指定日期与时间执行一次"), tr("每天在固定时间执行"),
                            tr("每周选定星期执行"), tr("按通电/断电时长循环执行")};
    for (int i = 0; i < m_typeList->count(); ++i) {
        m_typeList->item(i)->setText(types[i]);
        m_typeList->item(i)->setToolTip(tips[i]);
    }
    m_ruleKey->setText(tr("规则摘要"));
    m_paramTitle->setText(tr("计划参数"));
    m_channelCaption->setText(tr("目标通道"));
    m_actionCaption->setText(tr("通道动作"));
    m_action->setItemText(0, tr("上电"));
    m_action->setItemText(1, tr("断电"));
    m_onceDateCaption->setText(tr("执行日期"));
    for (QLabel *caption : {m_onceTimeCaption, m_dailyTimeCaption, m_weeklyTimeCaption})
        caption->setText(tr("执行时点"));
    m_dailyHint->setText(tr("每天在此时刻执行所选通道动作。"));
    m_weekdayCaption->setText(tr("星期"));
    const QString days[] = {tr("一"), tr("二"), tr("三"), tr("四"), tr("五"), tr("六"), tr("日")};
    for (int i = 0; i < m_weekdays.size(); ++i)
        m_weekdays.at(i)->setText(days[i]);
    m_onCaption->setText(tr("通电时长"));
    m_offCaption->setText(tr("断电时长"));
    m_repeatCaption->setText(tr("循环次数"));
    for (QDoubleSpinBox *box : {m_onSeconds, m_offSeconds})
        box->setSuffix(tr(" 秒"));
    m_repeat->setSpecialValueText(tr("无限"));
    m_locateButton->setText(tr("查看冲突计划"));
    m_noDevice->setText(tr("未连接设备，无法创建计划。请先在「设备管理」连接设备。"));
    // The extra item from setTask is worded by this dialog, so it is translated again; the labels
    // of the offered channels came from the caller and stay as they are.
    if (m_offlineIndex >= 0)
        m_channel->setItemText(m_offlineIndex, offlineChannelText());

    // The conflict message was worded by the validator in the former language, so the validator is
    // asked again. The form still holds the values that caused the error, because an edit would
    // have cleared it. If the validator now finds no conflict, the old message and id are kept.
    if (m_errorKind == TimeConflict && m_validator) {
        QString conflictId;
        const QString message = m_validator(buildTask(), &conflictId);
        if (!message.isEmpty()) {
            m_errorText = message;
            m_conflictId = conflictId;
            m_locateButton->setVisible(!m_conflictId.isEmpty());
        }
    }
    if (m_errorKind != NoError)
        showError();
    // Must follow the loop over the weekday boxes, because the weekly summary takes the day names
    // from their texts.
    rebuildSummary();
}

void SchedulePlanDialog::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QDialog::changeEvent(event);
}

// Both ids are filled in by one call of arg, so a "%1" or "%2" inside an id is not taken for a
// placeholder.
QString SchedulePlanDialog::offlineChannelText() const
{
    return tr("%1 · %2（离线）").arg(m_offlineDeviceId, m_offlineChannelId);
}

// Loads a task into the form and may be called more than once on the same dialog. Many of the
// setters below emit change signals and so run onFormEdited on a partly filled form; the calls at
// the end put error, buttons and summary into their final state.
void SchedulePlanDialog::setTask(const ScheduledTask &task, bool editing)
{
    m_editing = editing;
    // Kept whole, because buildTask starts from this copy when editing and so carries over the
    // fields the form does not show.
    m_task = task;
    setWindowTitle(editing ? tr("编辑计划") : tr("新建计划"));
    m_submit->setText(editing ? tr("保存计划") : tr("加入计划"));

    // A task on a channel that is not offered (its hub is gone) stays
    // editable through an item of its own.
    if (m_offlineIndex >= 0) {
        m_channel->removeItem(m_offlineIndex);
        m_offlineIndex = -1;
    }
    const QStringList wanted{task.deviceId, task.channelId};
    int index = -1;
    for (int i = 0; i < m_channel->count() && index < 0; ++i) {
        if (m_channel->itemData(i).toStringList() == wanted)
            index = i;
    }
    // Added at the end, which leaves the indexes of the offered channels alone. With three
    // channels offered, the new item gets index 3, and m_offlineIndex remembers it for translation
    // and removal. Both ids must be set; a blank task falls through to the first channel instead.
    if (index < 0 && !task.deviceId.isEmpty() && !task.channelId.isEmpty()) {
        m_offlineDeviceId = task.deviceId;
        m_offlineChannelId = task.channelId;
        m_channel->addItem(offlineChannelText(), wanted);
        m_offlineIndex = index = m_channel->count() - 1;
    }
    // With no channel at all the index stays -1, and applyChannelCount then disables the form's
    // submit button.
    if (index < 0 && m_channel->count() > 0)
        index = 0;
    m_channel->setCurrentIndex(index);

    // A task without a valid time, such as a new one, starts from the current time. The date and
    // all three time fields are filled from this value, so the time is kept when the user switches
    // to another type.
    const QDateTime at = task.dateTime.isValid() ? task.dateTime : m_clock.now();
    m_action->setCurrentIndex(task.action == ScheduledTask::Off ? 1 : 0);
    m_onceDate->setDate(at.date());
    for (QTimeEdit *edit : {m_onceTime, m_dailyTime, m_weeklyTime})
        edit->setTime(at.time());
    for (int day = 1; day <= 7; ++day)
        m_weekdays.at(day - 1)->setChecked(task.weekdays.contains(day));
    // A task without weekdays would leave the weekly page with nothing selected, which submit
    // refuses.
    if (checkedWeekdayCount() == 0)
        checkToday();
    // Durations that are not positive are skipped, as they are for a task that was not periodic;
    // the box then keeps the value it had, 1 second on a fresh form.
    if (task.onSeconds > 0)
        m_onSeconds->setValue(task.onSeconds);
    if (task.offSeconds > 0)
        m_offSeconds->setValue(task.offSeconds);
    m_repeat->setValue(task.repeatCount);

    {
        // The list emits nothing when the row is unchanged, so its signal can't be relied on here.
        // It is blocked and setPlanType is called directly, which makes it run exactly once in
        // either case.
        const QSignalBlocker blocker(m_typeList);
        m_typeList->setCurrentRow(task.type);
    }
    setPlanType(task.type);
    clearError();
    // Needed again because the offline item may be the sole channel: the count then goes from 0 to
    // 1 and the form becomes usable.
    applyChannelCount();
    rebuildSummary();
}

// Counts the offline item too, so a task on a missing channel can still be submitted when no other
// channel is offered.
void SchedulePlanDialog::applyChannelCount()
{
    const bool hasChannels = m_channel->count() > 0;
    m_submit->setEnabled(hasChannels);
    m_channel->setEnabled(hasChannels);
    m_noDevice->setVisible(!hasChannels);
}

int SchedulePlanDialog::checkedWeekdayCount() const
{
    int count = 0;
    for (const QCheckBox *box : m_weekdays)
        count += box->isChecked() ? 1 : 0;
    return count;
}

// Turns dayOfWeek, 1 to 7, into the list index: a Sunday gives 7 - 1 = 6, the last box. If the box
// was unchecked, its toggled signal runs onFormEdited.
void SchedulePlanDialog::checkToday()
{
    m_weekdays.at(m_clock.now().date().dayOfWeek() - 1)->setChecked(true);
}

// Reached by a click in the type list and directly from setTask. It switches the page but not the
// list row, so a direct caller has to set the row itself; buildTask reads the type from there.
void SchedulePlanDialog::setPlanType(int type)
{
    // The list reports -1 when it has no current row; such values leave the page as it is.
    if (type < 0 || type >= m_pages->count())
        return;
    m_pages->setCurrentIndex(type);
    // A periodic task switches on and off by itself: it has no action.
    m_actionField->setVisible(type != ScheduledTask::Periodic);
    // Spares the user the missing weekday error on arrival. It does not stop the user from
    // unchecking the last day afterwards, which is why submit checks again.
    if (type == ScheduledTask::Weekly && checkedWeekdayCount() == 0)
        checkToday();
    rebuildSummary();
    clearError();
}

// An error describes the values last submitted, so any change makes it out of date and removes it
// along with the conflict id.
void SchedulePlanDialog::onFormEdited()
{
    clearError();
    rebuildSummary();
}

// Also runs when setTask removes or adds an item and the current index changes, hence the fresh
// look at the channel count.
void SchedulePlanDialog::onChannelChanged()
{
    onFormEdited();
    applyChannelCount();
}

// Resets the whole error state, not just the card: with m_errorKind left set, the next language
// change would work on an error that is gone, and m_located would add its extra line to it.
void SchedulePlanDialog::clearError()
{
    m_errorCard->hide();
    m_errorKind = NoError;
    m_errorText.clear();
    m_conflictId.clear();
    m_located = false;
}

// Describes the rule from the values in the visible page. It depends on the page index, so
// setPlanType switches the page before calling it.
void SchedulePlanDialog::rebuildSummary()
{
    const QString action = m_action->currentIndex() == 0 ? tr("上电") : tr("断电");
    QString summary;
    switch (m_pages->currentIndex()) {
    case ScheduledTask::Once:
        summary = tr("在 %1 %2 执行一次%3")
                      .arg(m_onceDate->date().toString(QStringLiteral("yyyy-MM-dd")),
                           m_onceTime->time().toString(QStringLiteral("HH:mm")), action);
        break;
    case ScheduledTask::Daily:
        summary = tr("每天 %1 执行%2").arg(m_dailyTime->time().toString(QStringLiteral("HH:mm")), action);
        break;
    // The day names are the box texts in Monday to Sunday order. With Monday and Wednesday checked
    // at 08:30 and the action on, the result is "每周一、三 08:30 执行上电".
    case ScheduledTask::Weekly: {
        QStringList days;
        for (QCheckBox *box : std::as_const(m_weekdays)) {
            if (box->isChecked())
                days << box->text();
        }
        const QString dayList = days.isEmpty() ? tr("（未选择星期）") : days.join(tr("、"));
        summary = tr("每周%1 %2 执行%3")
                      .arg(dayList, m_weeklyTime->time().toString(QStringLiteral("HH:mm")), action);
        break;
    }
    default: {
        // A count of 0 stands for endless repetition, matching the special text of the spin box.
        const QString repeat = m_repeat->value() == 0 ? tr("无限循环")
                                                      : tr("重复 %1 次").arg(m_repeat->value());
        summary = tr("通电 %1 秒 → 断电 %2 秒，%3")
                      .arg(ScheduleUi::trimmedNumber(m_onSeconds->value()),
                           ScheduleUi::trimmedNumber(m_offSeconds->value()), repeat);
        break;
    }
    }
    m_ruleSummary->setText(summary);
    m_submit->setEnabled(m_channel->count() > 0);
}

// Turns the form into a task without changing the form. An edit starts from the stored task, so
// fields not written here survive; a new plan starts from a default one. It does no checking,
// which is left to submit.
ScheduledTask SchedulePlanDialog::buildTask() const
{
    ScheduledTask task = m_editing ? m_task : ScheduledTask();
    task.type = ScheduledTask::Type(m_typeList->currentRow());
    // Without a current channel the data is an empty list, and value() then yields empty ids
    // instead of reading out of range.
    const QStringList ids = m_channel->currentData().toStringList();
    task.deviceId = ids.value(0);
    task.channelId = ids.value(1);
    task.action = m_action->currentIndex() != 0 ? ScheduledTask::Off : ScheduledTask::On;
    // Cleared for all types, so that a weekly task edited into a daily one does not keep its old
    // days; the weekly case fills them again.
    task.weekdays.clear();
    const QDate today = m_clock.now().date();
    switch (task.type) {
    case ScheduledTask::Once:
        task.dateTime = m_clock.at(m_onceDate->date(), m_onceTime->time());
        break;
    // Daily and weekly: the time as typed, also on the day the clocks skip it.
    case ScheduledTask::Daily:
        task.dateTime = m_clock.timeOfDayOn(today, m_dailyTime->time());
        break;
    case ScheduledTask::Weekly:
        task.dateTime = m_clock.timeOfDayOn(today, m_weeklyTime->time());
        for (int day = 1; day <= 7; ++day) {
            if (m_weekdays.at(day - 1)->isChecked())
                task.weekdays.insert(day);
        }
        break;
    // The periodic case. The action is forced to On because its field is hidden and may still hold
    // a choice made for another type. The start time is the moment of this call, not a value from
    // the form. Durations and count are written here alone, so an edit to another type keeps the
    // stored ones.
    default:
        task.action = ScheduledTask::On;
        task.onSeconds = m_onSeconds->value();
        task.offSeconds = m_offSeconds->value();
        task.repeatCount = m_repeat->value();
        task.dateTime = m_clock.now();
        break;
    }
    return task;
}

// The checks run from cheap to costly, and each refusal returns with the form still open and its
// values intact.
void SchedulePlanDialog::submit()
{
    clearError();
    // The button is already disabled without channels; this check keeps buildTask from producing a
    // task with empty ids if submit is reached anyway.
    if (m_channel->count() == 0) {
        raiseError(NoDevice, QString(), QString());
        return;
    }
    if (m_typeList->currentRow() == ScheduledTask::Weekly && checkedWeekdayCount() == 0) {
        raiseError(NoWeekday, QString(), QString());
        return;
    }
    const ScheduledTask task = buildTask();
    // The task is built once and the same object goes to the validator, the guard and the signal,
    // so what is emitted is what was checked, even though the clock moves on.
    if (m_validator) {
        QString conflictId;
        const QString message = m_validator(task, &conflictId);
        if (!message.isEmpty()) {
            raiseError(TimeConflict, message, conflictId);
            return;
        }
    }
    // A local copy, because the guard may turn the edit into a new plan. On SaveAsNew the signal
    // carries false, although the task still holds the fields copied from the stored one, so the
    // receiver has to go by the flag.
    bool editing = m_editing;
    if (editing && m_editGuard) {
        const EditOutcome outcome = m_editGuard(task);
        // No error card is raised here; the guard has done the explaining.
        if (outcome == EditOutcome::KeepEditing)
            return;
        editing = outcome == EditOutcome::Save;
    }
    // Emitted before accept, because closing leads to the deletion of the dialog.
    emit planSubmitted(task, editing);
    accept();
}

// Stores the error state first, since showError reads its text from there. The locate button
// appears just when there is a conflict id: a missing weekday passes an empty one and gets no
// button.
void SchedulePlanDialog::raiseError(ErrorKind kind, const QString &message, const QString &conflictId)
{
    m_errorKind = kind;
    m_errorText = message;
    m_conflictId = conflictId;
    m_located = false;
    showError();
    m_locateButton->setVisible(!conflictId.isEmpty());
    m_errorCard->show();
}

// Writes the card's texts from the stored state and leaves its visibility alone, so it also serves
// to refresh a card after a language change or a click on the locate button.
void SchedulePlanDialog::showError()
{
    QString body;
    switch (m_errorKind) {
    case NoDevice:
        m_errorTitle->setText(tr("未连接设备"));
        body = tr("当前没有可用的设备通道，无法创建计划。请先在「设备管理」连接设备，然后重新打开本表单。");
        break;
    case NoWeekday:
        m_errorTitle->setText(tr("还缺少星期选择"));
        body = tr("按周重复至少需要选择一个星期。请勾选至少一天后再保存。");
        break;
    case TimeConflict:
        m_errorTitle->setText(tr("时间冲突"));
        body = tr("%1 同一通道同时只能有一条未结束的计划。请调整执行时点，或删除冲突计划后重试。")
                   .arg(m_errorText);
        break;
    case NoError:
        return;
    }
    // The body is composed anew on each call, so repeated clicks on the locate button do not stack
    // up this line.
    if (m_located)
        body += QLatin1Char('\n') + tr("已在主表格中选中冲突计划。");
    m_errorBody->setText(body);
}

// Has the handler point out the conflicting task, notes that in the error card and moves the
// dialog aside. The form stays open with its values, so the user can adjust them and submit again.
void SchedulePlanDialog::onLocateConflict()
{
    if (!m_locate || m_conflictId.isEmpty())
        return;
    m_locate(m_conflictId);
    // Set before showError, which reads it to add the note. It stays set until the error is
    // cleared or raised anew, so the note also survives a language change.
    m_located = true;
    showError();
    // Into the parent's top-right corner, so that the selected row stays in sight.
    if (QWidget *parent = parentWidget())
        move(parent->mapToGlobal(QPoint(parent->width() - width() - kParentMargin, kParentMargin)));
}
