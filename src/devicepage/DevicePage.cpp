// The device page's widget tree, its style sheets, the language change, the
// inspector width, the channel tiles' construction and the two feedback
// operations every handler uses: the toast and the inline field error.

#include "DevicePage.h"

#include "ChannelCheckBox.h"
#include "ChannelTag.h"
#include "DeviceManager.h"
#include "DevicePageDialogs.h"
#include "ElidedLabel.h"
#include "StyleHelpers.h"
#include "SwitchToggle.h"
#include "TagDatabase.h"
#include "ThemeTokens.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Built on first use and shared by every page that has no dialogs of its own set. It lives until
// the program ends, so a page can hold on to the bare pointer.
DevicePageDialogs &realDialogs()
{
    static DevicePageDialogs dialogs;
    return dialogs;
}

// The common frame of the inspector's sections. fitMaintenanceButtons subtracts this side margin
// twice to find the room for its buttons, so a change of the margin here has to be made there as
// well.
QVBoxLayout *sectionLayout(QWidget *section)
{
    const int side = ThemeTokens::instance().spaceBetweenGroups();
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(side, 6, side, 6);
    layout->setSpacing(6);
    return layout;
}

} // namespace

// The builders create and nest the widgets but leave the captions empty until retranslateUi. The
// page's handlers are connected after that, so that filling in the texts reaches none of them, and
// the combo is filled last, when all widgets and connections exist. The builders write the colours
// for dark into the style sheets; retranslateUi renews texts, not colours.
DevicePage::DevicePage(DeviceManager *deviceManager, TagDatabase *tagDatabase, bool dark,
                       QWidget *parent)
    : QWidget(parent)
    , deviceManager(deviceManager)
    , tagDatabase(tagDatabase)
    , dark(dark)
    , dialogs(&realDialogs())
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    fillPageBackground(this, dark);

    auto *layout = new QVBoxLayout(this);
    const int margin = tokens.spaceWindowContentMargin();
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(tokens.spaceBetweenSections());

    buildHeader(layout);

    // Has to exist before the two builders below run, as they take it as the parent of their
    // widgets.
    body = new QWidget(this);
    auto *bodyLayout = new QHBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(margin);
    // With stretch 1 against 0 the presets column takes up every change of the page's width, while
    // the inspector keeps the fixed width that resizeEvent gives it.
    bodyLayout->addWidget(buildPresetsColumn(), 1);
    bodyLayout->addWidget(buildInspector(), 0);
    layout->addWidget(body, 1);

    // Shares the page layout with body at the same stretch: a hidden widget takes no room, so
    // whichever of the two is shown alone fills the page, and both shown at once would split the
    // height.
    layout->addWidget(buildEmptyState(), 1);

    // No interval is set here. Whoever starts the timer has to give one, as a QTimer's default of
    // 0 would fire at the next turn of the event loop.
    busyTimer = new QTimer(this);
    busyTimer->setObjectName(QStringLiteral("busyTimer"));
    busyTimer->setSingleShot(true);

    retranslateUi();
    connectSignals();
    refreshDeviceCombo();
}

// Null brings the shared real dialogs back, so the pointer is never null. The page only keeps the
// pointer and does not take ownership: a replacement has to live as long as the page may use it.
void DevicePage::setDialogs(DevicePageDialogs *replacement)
{
    dialogs = replacement ? replacement : &realDialogs();
}

// Builds one row of title, gap, toast, status dot, hub chip and device combo, with the offline
// hint on a line of its own below. Toast, chip, combo and hint start hidden and take no room until
// they are shown.
void DevicePage::buildHeader(QLayout *pageLayout)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    auto *header = new QWidget(this);
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(8);

    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    titleLabel = styledLabel(header, 20, 600, tokens.text(dark));
    row->addWidget(titleLabel);
    // A gap of stretch 0 beside the toast's stretch of 1: while the toast is hidden the gap pushes
    // the chip and combo to the right edge, and once it shows, the toast gets the free width
    // first, up to its maximum.
    row->addStretch();

    // The toast sits in the free part of this row, against the hub chip: there
    // it covers no caption or control, and it goes with the page. It takes the
    // free width first, up to its one line, and wraps below that instead of
    // widening the page.
    toast = new QLabel(header);
    toast->setObjectName(QStringLiteral("deviceToast"));
    toast->setWordWrap(true);
    toast->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toast->setStyleSheet(
        QStringLiteral("QLabel { color:%1; background:%2; border:1px solid %3; border-radius:4px; "
                       "padding:6px 10px; font-size:13px; }")
            .arg(tokens.text(dark).name(), tokens.surface(dark).name(),
                 tokens.borderStrong(dark).name()));
    toast->hide();
    row->addWidget(toast, 1);
    toastTimer = new QTimer(this);
    toastTimer->setObjectName(QStringLiteral("toastTimer"));
    toastTimer->setSingleShot(true);
    toastTimer->setInterval(ToastDurationMs);
    // The toast itself is the receiver, so the connection ends with it and the timer cannot reach
    // a deleted label.
    connect(toastTimer, &QTimer::timeout, toast, &QWidget::hide);

    statusDot = new QLabel(header);
    statusDot->setObjectName(QStringLiteral("statusDot"));
    statusDot->setFixedSize(8, 8);
    row->addWidget(statusDot);

    deviceChip = new QFrame(header);
    deviceChip->setObjectName(QStringLiteral("deviceChip"));
    deviceChip->setAttribute(Qt::WA_StyledBackground);
    deviceChip->setFixedHeight(32);
    // The rule names the object because a style sheet also applies to child widgets, and QLabel is
    // a QFrame: a plain QFrame rule would draw the border around both labels in the chip too. The
    // radius of 16 is half the height of 32, which gives fully round ends.
    deviceChip->setStyleSheet(
        QStringLiteral("QFrame#deviceChip { background:%1; border:1px solid %2; border-radius:16px; }")
            .arg(tokens.surface(dark).name(), tokens.border(dark).name()));
    auto *chipLayout = new QHBoxLayout(deviceChip);
    chipLayout->setContentsMargins(12, 0, 12, 0);
    chipLayout->setSpacing(8);
    // styledLabel makes plain QLabels, so this one gets the same kind of style sheet by hand. The
    // maximum width below keeps a long hub name from pushing the rest of the row aside.
    chipNameLabel = new ElidedLabel(deviceChip);
    chipNameLabel->setStyleSheet(labelStyle(14, 500, tokens.text(dark)));
    chipNameLabel->setObjectName(QStringLiteral("chipName"));
    chipNameLabel->setMaximumWidth(200);
    chipStatusLabel = styledLabel(deviceChip, 12, 0, tokens.textSecondary(dark));
    chipStatusLabel->setObjectName(QStringLiteral("chipStatus"));
    chipLayout->addWidget(chipNameLabel);
    chipLayout->addWidget(chipStatusLabel);
    deviceChip->hide();
    row->addWidget(deviceChip);

    deviceCombo = new QComboBox(header);
    deviceCombo->setObjectName(QStringLiteral("deviceCombo"));
    deviceCombo->setFixedHeight(32);
    deviceCombo->setMinimumWidth(180);
    // An item's state word changes while it is shown ("设备无响应" and back).
    deviceCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    deviceCombo->setStyleSheet(comboStyle());
    deviceCombo->hide();
    row->addWidget(deviceCombo);
    headerLayout->addLayout(row);

    // Sits outside the row, so that a wrapped text adds height to the header instead of taking
    // width from the chip and the combo.
    offlineHint = styledLabel(header, 12, 0, tokens.errorText(dark));
    offlineHint->setObjectName(QStringLiteral("offlineHint"));
    offlineHint->setWordWrap(true);
    offlineHint->hide();
    headerLayout->addWidget(offlineHint);

    pageLayout->addWidget(header);
}

// Prepares the captions and an empty two-column grid. The tiles come from buildChannelTile, which
// neither places them nor is called here, as they depend on the hub's channels.
QWidget *DevicePage::buildPresetsColumn()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    presetsColumn = new QWidget(body);
    auto *layout = new QVBoxLayout(presetsColumn);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(tokens.spaceBetweenSameGroup());
    presetsTitle = styledLabel(presetsColumn, 16, 600, tokens.text(dark));
    presetsNote = styledLabel(presetsColumn, 12, 0, tokens.textSecondary(dark));
    presetsNote->setWordWrap(true);
    layout->addWidget(presetsTitle);
    layout->addWidget(presetsNote);
    layout->addSpacing(tokens.spaceBetweenGroups());
    tileGrid = new QGridLayout;
    tileGrid->setHorizontalSpacing(tokens.deviceTileGap());
    tileGrid->setVerticalSpacing(tokens.deviceTileGap());
    // Equal stretch factors share out the free width evenly, so the tiles of both columns grow and
    // shrink together.
    tileGrid->setColumnStretch(0, 1);
    tileGrid->setColumnStretch(1, 1);
    layout->addLayout(tileGrid);
    // Takes the height left over, so that a few tiles stay at the top instead of being spread over
    // the column.
    layout->addStretch();
    return presetsColumn;
}

// Nests a frame, a scroll area and the content with its sections of configuration, information and
// maintenance. The frame carries border and background; the scroll area inside is transparent, so
// that the card shows through.
QWidget *DevicePage::buildInspector()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    inspector = new QFrame(body);
    inspector->setObjectName(QStringLiteral("deviceInspector"));
    inspector->setAttribute(Qt::WA_StyledBackground);
    inspector->setStyleSheet(cardFrameStyle(QStringLiteral("deviceInspector"), dark));
    inspector->setMinimumWidth(tokens.deviceInspectorMinWidth());
    inspector->setMaximumWidth(tokens.deviceInspectorWidth());
    // Sets minimum and maximum alike. This is only the starting width: resizeEvent moves both
    // between the two token widths as the page grows or shrinks.
    inspector->setFixedWidth(tokens.deviceInspectorWidth());
    inspector->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);

    auto *frameLayout = new QVBoxLayout(inspector);
    // Keeps the frame's rounded border clear of the scroll area.
    frameLayout->setContentsMargins(1, 1, 1, 1);
    frameLayout->setSpacing(0);
    auto *scroll = inspectorScroll = new QScrollArea(inspector);
    // The content follows the width of the viewport, which is what makes its word-wrapped labels
    // wrap. As there is no horizontal scroll bar, whatever needs more width than the viewport has
    // is cut off at the right.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setStyleSheet(
        QStringLiteral(
            "QScrollArea { background:transparent; border:none; }"
            "QScrollBar:vertical { background:transparent; width:8px; margin:8px 2px 8px 0; }"
            "QScrollBar::handle:vertical { background:%1; border-radius:5px; min-height:32px; }"
            "QScrollBar::handle:vertical:hover { background:%2; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height:0; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background:transparent; }")
            .arg(tokens.border(dark).name(), tokens.borderStrong(dark).name()));
    // The viewport is watched rather than the inspector, because its width also changes when the
    // vertical scroll bar comes or goes while the inspector stays as wide as it was.
    scroll->viewport()->installEventFilter(this); // fitMaintenanceButtons

    // Made without a parent: setWidget below hands it to the scroll area, which then owns it. The
    // sections are parentless as well until the content's layout takes them in.
    auto *content = new QWidget;
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    contentLayout->addWidget(buildConfigurationSection());
    contentLayout->addWidget(separator(content));
    contentLayout->addWidget(buildInformationSection());
    contentLayout->addWidget(separator(content));
    contentLayout->addWidget(buildMaintenanceSection());
    contentLayout->addStretch();
    // Called once the content has its layout and sections, since the scroll area sizes the widget
    // by them.
    scroll->setWidget(content);
    makeScrollAreaTransparent(scroll);
    frameLayout->addWidget(scroll);
    return inspector;
}

// Stacks the name, address and WiFi fields and the policy rows. It creates the widgets only:
// connectSignals ties them to their handlers, and the captions come from retranslateUi.
QWidget *DevicePage::buildConfigurationSection()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const int rowHeight = tokens.deviceRowHeight();
    auto *section = new QWidget;
    auto *layout = sectionLayout(section);

    configTitle = styledLabel(section, 16, 600, tokens.text(dark));
    layout->addWidget(configTitle);

    // Makes a line edit of the common height and look under the given object name. The caller
    // still has to put it into a group, as the section is its parent but no layout holds it yet.
    const auto field = [&](const char *name) {
        auto *edit = new QLineEdit(section);
        edit->setObjectName(QLatin1String(name));
        edit->setFixedHeight(rowHeight);
        edit->setStyleSheet(lineEditStyle());
        return edit;
    };
    // A caption and its field sit 2 px apart, while the section's own spacing keeps the groups 6
    // px apart, so that each caption reads as part of the field below it. The group joins the
    // section's layout at once, so the order of the calls is the order on screen.
    const auto group = [&] {
        auto *groupLayout = new QVBoxLayout;
        groupLayout->setSpacing(2);
        layout->addLayout(groupLayout);
        return groupLayout;
    };

    QVBoxLayout *nameGroup = group();
    nameCaption = styledLabel(section, 12, 0, tokens.textSecondary(dark));
    nameField = field("nameField");
    nameGroup->addWidget(nameCaption);
    nameGroup->addWidget(nameField);

    QVBoxLayout *addressGroup = group();
    addressCaption = styledLabel(section, 12, 0, tokens.textSecondary(dark));
    addressField = field("addressField");
    addressField->setPlaceholderText(QStringLiteral("0x00"));
    // The inline error of the address field, driven by showFieldError and clearFieldError. It
    // stands right under the field and, while hidden, leaves no gap in the group.
    fieldErrorLabel = styledLabel(section, 12, 0, tokens.errorText(dark));
    fieldErrorLabel->setObjectName(QStringLiteral("fieldError"));
    fieldErrorLabel->setWordWrap(true);
    fieldErrorLabel->hide();
    addressGroup->addWidget(addressCaption);
    addressGroup->addWidget(addressField);
    addressGroup->addWidget(fieldErrorLabel);

    QVBoxLayout *wifiGroup = group();
    ssidCaption = styledLabel(section, 12, 0, tokens.textSecondary(dark));
    ssidField = field("ssidField");
    wifiGroup->addWidget(ssidCaption);
    wifiGroup->addWidget(ssidField);

    // The caption row holds the show-password switch at its right end. Its height is a minimum and
    // not fixed, so larger text can still make it grow.
    auto *passwordRow = new QWidget(section);
    passwordRow->setMinimumHeight(rowHeight);
    auto *passwordRowLayout = new QHBoxLayout(passwordRow);
    passwordRowLayout->setContentsMargins(0, 0, 0, 0);
    passwordRowLayout->setSpacing(6);
    passwordCaption = styledLabel(passwordRow, 12, 0, tokens.textSecondary(dark));
    showPasswordToggle = new SwitchToggle(passwordRow);
    showPasswordToggle->setObjectName(QStringLiteral("showPassword"));
    showPasswordToggle->setDark(dark);
    showPasswordLabel = styledLabel(passwordRow, 12, 0, tokens.textSecondary(dark));
    passwordRowLayout->addWidget(passwordCaption, 0, Qt::AlignVCenter);
    passwordRowLayout->addStretch();
    passwordRowLayout->addWidget(showPasswordToggle, 0, Qt::AlignVCenter);
    passwordRowLayout->addWidget(showPasswordLabel, 0, Qt::AlignVCenter);
    wifiGroup->addWidget(passwordRow);

    passwordField = field("passwordField");
    // The password is masked from the moment the field exists. After that setPasswordVisible is in
    // charge, called for each change of the switch and from retranslateUi with the switch's
    // present state.
    passwordField->setEchoMode(QLineEdit::Password);
    wifiGroup->addWidget(passwordField);
    wifiSaveButton = secondaryButton(section);
    wifiSaveButton->setObjectName(QStringLiteral("wifiSave"));
    // Overrides the button's natural width so that it spans the group like the fields above it;
    // the height stays at what secondaryButton has fixed.
    wifiSaveButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    wifiGroup->addWidget(wifiSaveButton);

    layout->addWidget(separator(section));

    interlockRow = buildPolicyRow(section);
    keyLockRow = buildPolicyRow(section);
    powerSaveRow = buildPolicyRow(section);
    // buildPolicyRow gives every row the same object name, which its style sheet needs, so the
    // switches are what tells the policies apart by name.
    interlockRow.toggle->setObjectName(QStringLiteral("interlockSwitch"));
    keyLockRow.toggle->setObjectName(QStringLiteral("keyLockSwitch"));
    powerSaveRow.toggle->setObjectName(QStringLiteral("powerSaveSwitch"));
    for (const PolicyRow *row : {&interlockRow, &keyLockRow, &powerSaveRow})
        layout->addWidget(row->row);
    return section;
}

// Builds one policy row: title over description at the left, switch at the right. The result is a
// plain set of pointers to widgets that the row's parent owns, so copying it is harmless and
// nobody has to delete it. Texts and the switch's connection are left to retranslateUi and
// connectSignals.
DevicePage::PolicyRow DevicePage::buildPolicyRow(QWidget *parent)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    PolicyRow policy;
    policy.row = new QWidget(parent);
    policy.row->setObjectName(QStringLiteral("policyRow"));
    policy.row->setMinimumHeight(tokens.deviceRowHeight() + 8);
    policy.row->setAttribute(Qt::WA_StyledBackground);
    policy.row->setCursor(Qt::PointingHandCursor);
    // The order of the rules counts: hover and disabled weigh the same, and then the later one
    // wins, so a disabled row under the mouse shows no highlight. The object name keeps the
    // background off the labels and the switch inside.
    policy.row->setStyleSheet(
        QStringLiteral("QWidget#policyRow { background:transparent; border-radius:6px; }"
                       "QWidget#policyRow:hover { background:%1; }"
                       "QWidget#policyRow:disabled { background:transparent; }")
            .arg(tokens.surfaceSunken(dark).name()));
    // The row is a plain QWidget without a click signal; the filter lets the page see its events,
    // those over the free area beside the switch included.
    policy.row->installEventFilter(this);

    auto *layout = new QHBoxLayout(policy.row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *block = new QVBoxLayout;
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(1);
    policy.title = styledLabel(policy.row, 14, 500, tokens.text(dark));
    policy.description = styledLabel(policy.row, 11, 0, tokens.textSecondary(dark));
    policy.description->setWordWrap(true);
    block->addWidget(policy.title);
    block->addWidget(policy.description);
    // The text takes all the width the switch leaves, so that a long description wraps early and
    // the switch stays at the right edge.
    layout->addLayout(block, 1);
    policy.toggle = new SwitchToggle(policy.row);
    policy.toggle->setDark(dark);
    layout->addWidget(policy.toggle, 0, Qt::AlignVCenter);
    return policy;
}

// Adds a caption with a value below it to the grid, over span columns of one row. The value label
// is returned and the caption handed out through the pointer, which must not be null:
// retranslateUi sets the one, while the other keeps its dash until a value is known.
QLabel *DevicePage::buildValueCell(QGridLayout *grid, int row, int column, int span,
                                   QLabel **caption)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    auto *cell = new QWidget;
    auto *layout = new QVBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    *caption = styledLabel(cell, 12, 0, tokens.textSecondary(dark));
    auto *value = new QLabel(QStringLiteral("—"), cell);
    QFont font(tokens.monoFamily());
    // Where that family is not installed, another fixed-pitch one stands in.
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(14);
    value->setFont(font);
    // The sheet names the colour alone. A font given in it would take precedence over the one set
    // just above and undo the fixed-pitch choice.
    value->setStyleSheet(QStringLiteral("color:%1;").arg(tokens.text(dark).name()));
    // Lets the user mark a version or serial number with the mouse and copy it.
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(*caption);
    layout->addWidget(value);
    grid->addWidget(cell, row, column, 1, span);
    return value;
}

// Shows firmware and hardware version side by side in two equal columns and the serial number
// below them across both, since it is likely the longest of the three.
QWidget *DevicePage::buildInformationSection()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    auto *section = new QWidget;
    auto *layout = sectionLayout(section);
    infoTitle = styledLabel(section, 16, 600, tokens.text(dark));
    layout->addWidget(infoTitle);
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(tokens.spaceBetweenGroups());
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    firmwareValue = buildValueCell(grid, 0, 0, 1, &firmwareCaption);
    hardwareValue = buildValueCell(grid, 0, 1, 1, &hardwareCaption);
    serialValue = buildValueCell(grid, 1, 0, 2, &serialCaption);
    firmwareValue->setObjectName(QStringLiteral("firmwareVersion"));
    hardwareValue->setObjectName(QStringLiteral("hardwareVersion"));
    serialValue->setObjectName(QStringLiteral("serialNumber"));
    // The cells were made without a parent, and it is this call that moves them into the section:
    // until the grid belongs to a widget's layout, it has no parent to give them.
    layout->addLayout(grid);
    return section;
}

// Holds the two maintenance buttons, the progress block for a running operation and the framed
// danger zone with the factory reset, in this order from top to bottom.
QWidget *DevicePage::buildMaintenanceSection()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    auto *section = new QWidget;
    auto *layout = sectionLayout(section);

    auto *top = new QVBoxLayout;
    top->setSpacing(6);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    maintenanceTitle = styledLabel(section, 16, 600, tokens.text(dark));
    titleRow->addWidget(maintenanceTitle);
    titleRow->addStretch();
    top->addLayout(titleRow);
    // Kept as a member because fitMaintenanceButtons turns this layout from a row into a column
    // when the two buttons do not fit side by side.
    auto *buttonRow = maintenanceButtons = new QHBoxLayout;
    buttonRow->setSpacing(8);
    firmwareButton = secondaryButton(section);
    firmwareButton->setObjectName(QStringLiteral("firmwareButton"));
    locateButton = secondaryButton(section);
    locateButton->setObjectName(QStringLiteral("locateButton"));
    buttonRow->addWidget(firmwareButton);
    buttonRow->addWidget(locateButton);
    buttonRow->addStretch();
    top->addLayout(buttonRow);
    layout->addLayout(top);

    // Label, bar and cancel button share one widget, so that a single show or hide covers the
    // whole progress display and the section closes up when nothing runs.
    progressBlock = new QWidget(section);
    progressBlock->setObjectName(QStringLiteral("progressBlock"));
    auto *progressLayout = new QVBoxLayout(progressBlock);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(4);
    progressLabel = styledLabel(progressBlock, 14, 500, tokens.accent(dark));
    progressLabel->setObjectName(QStringLiteral("progressLabel"));
    progressLayout->addWidget(progressLabel);
    auto *barRow = new QHBoxLayout;
    barRow->setSpacing(8);
    progressBar = new QProgressBar(progressBlock);
    // With minimum and maximum both 0 the bar shows a moving busy indicator instead of a
    // percentage. A real range has to be set before a value means anything.
    progressBar->setRange(0, 0);
    progressBar->setTextVisible(false);
    progressBar->setFixedHeight(tokens.deviceProgressHeight());
    progressBar->setStyleSheet(
        QStringLiteral("QProgressBar { background:%1; border:none; border-radius:2px; }"
                       "QProgressBar::chunk { background:%2; border-radius:2px; }")
            .arg(tokens.surfaceSunken(dark).name(), tokens.accent(dark).name()));
    cancelButton = secondaryButton(progressBlock);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // Hidden in its own right, apart from the block: showing the block does not bring the button
    // up, so an operation that can be cancelled has to show it explicitly.
    cancelButton->hide();
    barRow->addWidget(progressBar, 1);
    barRow->addWidget(cancelButton);
    progressLayout->addLayout(barRow);
    progressBlock->hide();
    layout->addWidget(progressBlock);

    layout->addWidget(separator(section));

    auto *danger = new QFrame(section);
    danger->setObjectName(QStringLiteral("dangerZone"));
    danger->setAttribute(Qt::WA_StyledBackground);
    // Bound to the object name for the same reason as the hub chip: the labels inside are QFrames
    // too and would otherwise each get the red border.
    danger->setStyleSheet(
        QStringLiteral("QFrame#dangerZone { background:%1; border:1px solid %2; border-radius:8px; }")
            .arg(tokens.surface(dark).name(), rgba(tokens.error(dark), 150)));
    auto *dangerLayout = new QVBoxLayout(danger);
    dangerLayout->setContentsMargins(12, 12, 12, 12);
    dangerLayout->setSpacing(6);
    dangerTitle = styledLabel(danger, 12, 600, tokens.errorText(dark));
    dangerDescription = styledLabel(danger, 12, 0, tokens.textSecondary(dark));
    dangerDescription->setWordWrap(true);
    resetButton = new QToolButton(danger);
    resetButton->setObjectName(QStringLiteral("resetButton"));
    resetButton->setCursor(Qt::PointingHandCursor);
    resetButton->setFixedHeight(tokens.deviceDangerButtonHeight());
    resetButton->setStyleSheet(dangerButtonStyle());
    dangerLayout->addWidget(dangerTitle);
    dangerLayout->addWidget(dangerDescription);
    dangerLayout->addSpacing(2);
    dangerLayout->addWidget(resetButton);
    layout->addWidget(danger);
    return section;
}

// The card for a page without a hub: a status line, title, explanation, a hint that starts hidden,
// and the button for a new scan. retranslateUi sets the status, the title and the button but
// leaves emptyText and hintLabel alone, so their texts have to come from elsewhere.
QWidget *DevicePage::buildEmptyState()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    emptyState = new QFrame(this);
    emptyState->setObjectName(QStringLiteral("deviceEmpty"));
    emptyState->setAttribute(Qt::WA_StyledBackground);
    emptyState->setStyleSheet(cardFrameStyle(QStringLiteral("deviceEmpty"), dark));
    auto *layout = new QVBoxLayout(emptyState);
    const int margin = tokens.spaceWindowContentMargin();
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(tokens.spaceBetweenSameGroup());

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    auto *dot = styledLabel(emptyState, 14, 0, tokens.textDisabled(dark));
    dot->setText(QStringLiteral("●"));
    dot->setFixedWidth(16);
    emptyStatusLabel = styledLabel(emptyState, 14, 0, tokens.textSecondary(dark));
    row->addWidget(dot);
    row->addWidget(emptyStatusLabel);
    row->addStretch();
    layout->addLayout(row);
    layout->addSpacing(tokens.spaceBetweenGroups());

    emptyTitle = styledLabel(emptyState, 16, 600, tokens.text(dark));
    emptyText = styledLabel(emptyState, 14, 0, tokens.textSecondary(dark));
    emptyText->setObjectName(QStringLiteral("emptyText"));
    emptyText->setWordWrap(true);
    hintLabel = styledLabel(emptyState, 12, 0, tokens.accent(dark));
    hintLabel->setObjectName(QStringLiteral("hintLabel"));
    hintLabel->setWordWrap(true);
    hintLabel->hide();
    layout->addWidget(emptyTitle);
    layout->addWidget(emptyText);
    layout->addWidget(hintLabel);
    layout->addSpacing(8);
    rescanButton = secondaryButton(emptyState);
    rescanButton->setObjectName(QStringLiteral("rescanButton"));
    // Left-aligned, the button keeps its natural width; without an alignment its layout cell would
    // be the whole width of the card.
    layout->addWidget(rescanButton, 0, Qt::AlignLeft);
    layout->addStretch();
    return emptyState;
}

// Draws the line as a filled background 1 px high, not as a frame shape, so that its colour comes
// from the theme. The own sheet with border:none also keeps rules of an enclosing widget from
// adding a border to it.
QFrame *DevicePage::separator(QWidget *parent) const
{
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setFrameShape(QFrame::NoFrame);
    line->setStyleSheet(QStringLiteral("background:%1; border:none;")
                            .arg(ThemeTokens::instance().border(dark).name()));
    return line;
}

// Returns a label without text or object name; callers set what they need. Callers pass a weight
// of 0 for captions and running text and a real font weight for titles.
QLabel *DevicePage::styledLabel(QWidget *parent, int pixelSize, int weight,
                                const QColor &color) const
{
    auto *label = new QLabel(parent);
    label->setStyleSheet(labelStyle(pixelSize, weight, color));
    return label;
}

// Fixes the height but leaves the width to the button's text. fitMaintenanceButtons relies on that
// when it adds up the size hints of two such buttons.
QToolButton *DevicePage::secondaryButton(QWidget *parent) const
{
    auto *button = new QToolButton(parent);
    button->setFixedHeight(32);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(secondaryToolButtonStyle(dark));
    return button;
}

// Runs once, from the constructor: a second call would connect everything twice and each handler
// would then run twice per signal.
void DevicePage::connectSignals()
{
    // This signal also comes when code changes the index, not only on a choice by the user, so
    // refilling the combo can lead to onDeviceSelected as well unless its signals are blocked.
    connect(deviceCombo, &QComboBox::currentIndexChanged, this, &DevicePage::onDeviceSelected);
    // Return sends editingFinished even if the text is the same as before, so the handlers for
    // name and address cannot take the signal as proof of a change.
    connect(nameField, &QLineEdit::editingFinished, this, &DevicePage::onNameEdited);
    connect(addressField, &QLineEdit::editingFinished, this, &DevicePage::onAddressEdited);
    // The first keystroke after a rejected address takes the error away, so that the message does
    // not stand beside a text it no longer describes.
    connect(addressField, &QLineEdit::textEdited, this, &DevicePage::clearFieldError);
    // textEdited comes for the user's typing only and not for setText. Filling the field from the
    // hub's data therefore does not mark it as edited; with textChanged it would.
    connect(ssidField, &QLineEdit::textEdited, this, [this] { wifiEdited = true; });
    connect(showPasswordToggle, &SwitchToggle::toggled, this, &DevicePage::setPasswordVisible);
    // Two flags, since the password can stay as it was: typing an SSID sets wifiEdited alone,
    // typing a password sets both. That lets a new SSID with an untouched password be told from a
    // password the user has changed, even to an empty one.
    connect(passwordField, &QLineEdit::textEdited, this, [this] {
        passwordEdited = true;
        wifiEdited = true;
    });
    connect(wifiSaveButton, &QToolButton::clicked, this, &DevicePage::onWifiSave);
    connect(interlockRow.toggle, &SwitchToggle::toggled, this, &DevicePage::onInterlockToggled);
    connect(keyLockRow.toggle, &SwitchToggle::toggled, this, &DevicePage::onKeyLockToggled);
    connect(powerSaveRow.toggle, &SwitchToggle::toggled, this, &DevicePage::onPowerSaveToggled);
    connect(firmwareButton, &QToolButton::clicked, this, &DevicePage::onFirmware);
    connect(locateButton, &QToolButton::clicked, this, &DevicePage::onLocate);
    connect(cancelButton, &QToolButton::clicked, this, &DevicePage::onFirmwareCancel);
    connect(resetButton, &QToolButton::clicked, this, &DevicePage::onFactoryReset);
    connect(rescanButton, &QToolButton::clicked, this, &DevicePage::onRescan);
    connect(busyTimer, &QTimer::timeout, this, &DevicePage::onBusyTimeout);
    // Manager and database may each be null; the page then simply gets no signals from that side.
    // With this as the receiver, the connections end by themselves when the page is deleted.
    if (deviceManager) {
        connect(deviceManager, &DeviceManager::deviceListChanged, this,
                &DevicePage::refreshDeviceCombo);
        connect(deviceManager, &DeviceManager::deviceChanged, this, &DevicePage::onDeviceChanged);
        connect(deviceManager, &DeviceManager::deviceEvent, this, &DevicePage::onDeviceEvent);
        connect(deviceManager, &DeviceManager::locateBlinkChanged, this,
                &DevicePage::onLocateBlinkChanged);
    }
    if (tagDatabase) {
        connect(tagDatabase, &TagDatabase::tagChanged, this, &DevicePage::onTagChanged);
        connect(tagDatabase, &TagDatabase::measurementsStaleChanged, this,
                &DevicePage::onMeasurementsStaleChanged);
    }
}

// Builds the tile of one channel: a header with trace colour, number, id and online state, and a
// row each for the power and data defaults. position counts from 0 and picks the colour and
// number, while tag.id is what the handlers get. The caller has to place the frame in the grid;
// the returned struct only points to widgets owned by parent.
DevicePage::ChannelTile DevicePage::buildChannelTile(int position, const ChannelTag &tag,
                                                     QWidget *parent)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    ChannelTile tile;
    tile.channelId = tag.id;
    tile.frame = new QFrame(parent);
    tile.frame->setObjectName(QStringLiteral("channelTile"));
    tile.frame->setAttribute(Qt::WA_StyledBackground);
    tile.frame->setStyleSheet(cardFrameStyle(QStringLiteral("channelTile"), dark));
    // Maximum keeps the tile from growing beyond the height its content asks for, so spare height
    // does not open gaps between its rows.
    tile.frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto *layout = new QVBoxLayout(tile.frame);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    auto *traceBar = new QFrame(tile.frame);
    traceBar->setObjectName(QStringLiteral("traceBar"));
    traceBar->setFixedSize(3, 16);
    traceBar->setStyleSheet(QStringLiteral("background:%1; border:none; border-radius:1px;")
                                .arg(tokens.trace(position, dark).name()));
    // Counts from 1 for the reader and pads with a zero to two digits: position 0 gives "01",
    // position 9 gives "10".
    auto *badge = new QLabel(QStringLiteral("%1").arg(position + 1, 2, 10, QLatin1Char('0')),
                             tile.frame);
    badge->setObjectName(QStringLiteral("channelBadge"));
    badge->setAlignment(Qt::AlignCenter);
    badge->setFixedSize(28, 20);
    badge->setStyleSheet(
        QStringLiteral("background:%1; color:%2; border-radius:4px; font-size:12px; font-weight:600;")
            .arg(tokens.accentSoft(dark).name(), tokens.accent(dark).name()));
    auto *idLabel = styledLabel(tile.frame, 14, 600, tokens.text(dark));
    idLabel->setText(tag.id);
    tile.dot = styledLabel(tile.frame, 12, 0, tokens.textSecondary(dark));
    tile.dot->setText(QStringLiteral("●"));
    tile.onlineLabel = styledLabel(tile.frame, 12, 0, tokens.textSecondary(dark));
    tile.onlineLabel->setObjectName(QStringLiteral("tileOnline"));
    tile.onlineLabel->setText(tr("在线"));
    header->addWidget(traceBar);
    header->addWidget(badge);
    header->addWidget(idLabel);
    header->addStretch();
    header->addWidget(tile.dot);
    header->addWidget(tile.onlineLabel);
    layout->addLayout(header);
    layout->addSpacing(12);
    layout->addWidget(separator(tile.frame));
    layout->addSpacing(8);

    layout->addWidget(buildDefaultRow(tile.frame, &tile.powerTitle, &tile.powerCaption,
                                      &tile.defaultPowerBox));
    layout->addWidget(separator(tile.frame));
    layout->addWidget(buildDefaultRow(tile.frame, &tile.dataTitle, &tile.dataCaption,
                                      &tile.defaultDataBox));
    tile.powerTitle->setText(tr("上电"));
    tile.dataTitle->setText(tr("数据"));
    tile.defaultPowerBox->setObjectName(QStringLiteral("defaultPower"));
    tile.defaultDataBox->setObjectName(QStringLiteral("defaultData"));
    tile.powerCaption->setObjectName(QStringLiteral("powerCaption"));
    tile.dataCaption->setObjectName(QStringLiteral("dataCaption"));
    // The check boxes carry no text of their own, the title being a separate label, so a screen
    // reader needs the name set here.
    tile.defaultPowerBox->setAccessibleName(tile.powerTitle->text());
    tile.defaultDataBox->setAccessibleName(tile.dataTitle->text());

    // Set before toggled is connected below. The other way round, showing a stored default would
    // run the handler as if the user had just clicked the box.
    tile.defaultPowerBox->setChecked(tag.defaultPower);
    tile.defaultDataBox->setChecked(tag.defaultData);
    // Copies for the handlers below, which capture by value: tag is a reference that may be gone
    // and tile is a local that has been returned by the time a box is clicked. The widgets pointed
    // to are children of the tile and live as long as the boxes that send the signal.
    const QString channelId = tag.id;
    ChannelCheckBox *powerBox = tile.defaultPowerBox;
    QLabel *powerCaption = tile.powerCaption;
    connect(powerBox, &QCheckBox::toggled, this, [=, this](bool on) {
        onDefaultPowerToggled(channelId, powerBox, powerCaption, on);
    });
    ChannelCheckBox *dataBox = tile.defaultDataBox;
    QLabel *dataCaption = tile.dataCaption;
    connect(dataBox, &QCheckBox::toggled, this, [=, this](bool on) {
        onDefaultDataToggled(channelId, dataBox, dataCaption, on);
    });

    // A channel counts as online only when the hub does too: a tag still marked online under an
    // offline hub gives false. retranslateUi later reuses the stored value.
    tile.online = tag.online && currentOnline;
    updateTileCaptions(tile);
    setTileOnline(tile, tile.online);
    return tile;
}

// Builds one line with title, caption and check box and hands all three out through the pointers,
// which must not be null. It is shared by both defaults, so the caller sets the title and the
// object names.
QWidget *DevicePage::buildDefaultRow(QWidget *parent, QLabel **title, QLabel **caption,
                                     ChannelCheckBox **box)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    auto *row = new QWidget(parent);
    row->setFixedHeight(tokens.deviceRowHeight());
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    *title = styledLabel(row, 14, 0, tokens.text(dark));
    *caption = styledLabel(row, 12, 0, tokens.textSecondary(dark));
    (*caption)->setText(tr("未接通"));
    *box = new ChannelCheckBox(dark, row);
    (*box)->setFixedSize(32, 32);
    (*box)->setCursor(Qt::PointingHandCursor);
    (*box)->setStyleSheet(checkBoxStyle());
    layout->addWidget(*title);
    layout->addStretch();
    layout->addWidget(*caption);
    layout->addWidget(*box);
    return row;
}

// Sets the page's fixed texts in the current language. It runs in the constructor, after all
// builders, as it touches their labels without checking for null, and again on each language
// change. A new caption has to be added here, or it stays empty.
void DevicePage::retranslateUi()
{
    titleLabel->setText(tr("设备与通道"));
    offlineHint->setText(tr("设备离线，设置暂不可写。请检查连接后重试。"));
    presetsTitle->setText(tr("通道上电预设"));
    presetsNote->setText(tr("设备重新上电后，各通道按这里的设置恢复。"));
    configTitle->setText(tr("设备配置"));
    nameCaption->setText(tr("显示名称"));
    nameField->setPlaceholderText(tr("未命名设备"));
    addressCaption->setText(tr("通信地址"));
    ssidCaption->setText(tr("WiFi SSID"));
    ssidField->setPlaceholderText(tr("未配置"));
    passwordCaption->setText(tr("WiFi 密码"));
    passwordField->setPlaceholderText(tr("未配置"));
    wifiSaveButton->setText(tr("保存 WiFi"));
    interlockRow.title->setText(tr("单路互锁"));
    interlockRow.description->setText(tr("开启后，同一时间只允许一个通道通电。"));
    keyLockRow.title->setText(tr("面板按键锁定"));
    keyLockRow.description->setText(tr("开启后，机身按键不可用。"));
    powerSaveRow.title->setText(tr("断电状态保持"));
    powerSaveRow.description->setText(tr("重新上电时恢复到断电前的状态。"));
    infoTitle->setText(tr("本机信息"));
    firmwareCaption->setText(tr("固件版本"));
    hardwareCaption->setText(tr("硬件版本"));
    serialCaption->setText(tr("设备序列号"));
    maintenanceTitle->setText(tr("维护"));
    firmwareButton->setText(tr("固件升级"));
    locateButton->setText(tr("闪烁定位"));
    cancelButton->setText(tr("取消"));
    dangerTitle->setText(tr("危险区"));
    dangerDescription->setText(tr("出厂重置会恢复名称、地址、策略与通道默认值。"));
    resetButton->setText(tr("出厂重置"));
    // Has to follow the button texts above, because the widths it compares depend on them.
    fitMaintenanceButtons();
    emptyStatusLabel->setText(tr("未连接"));
    emptyTitle->setText(tr("尚未发现设备"));
    rescanButton->setText(tr("重新扫描"));

    // Passes on the state the switch already has, so a language change neither reveals nor hides
    // the password.
    setPasswordVisible(showPasswordToggle->isChecked());

    // No tile exists yet when the constructor calls this. Later the loop renews the texts in
    // place, so the tiles keep their check states and need not be rebuilt.
    for (ChannelTile &tile : tiles) {
        tile.powerTitle->setText(tr("上电"));
        tile.dataTitle->setText(tr("数据"));
        tile.defaultPowerBox->setAccessibleName(tile.powerTitle->text());
        tile.defaultDataBox->setAccessibleName(tile.dataTitle->text());
        updateTileCaptions(tile);
        setTileOnline(tile, tile.online);
    }
}

// Qt sends LanguageChange when a translator is installed or removed. The combo is refreshed as
// well, since its items contain translated state words that retranslateUi does not touch.
void DevicePage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslateUi();
        refreshDeviceCombo();
    }
}

// Switches the inspector between two fixed widths by the width of the page; a page exactly
// WideLayoutWidth wide gets the wider one. The presets column takes whatever remains.
void DevicePage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const ThemeTokens &tokens = ThemeTokens::instance();
    const int width = event->size().width() >= WideLayoutWidth ? tokens.deviceInspectorWidth()
                                                               : tokens.deviceInspectorMinWidth();
    // Both limits are compared because setFixedWidth sets both. Most resize steps stay on one side
    // of the threshold and leave the inspector alone.
    if (inspector->minimumWidth() != width || inspector->maximumWidth() != width)
        inspector->setFixedWidth(width);
}

void DevicePage::fitMaintenanceButtons()
{
    // The inspector does not scroll sideways: at its narrow width the English
    // texts of the two buttons did not fit side by side, and the row cut off
    // the right edge of every section. They go one above the other then.
    const int side = ThemeTokens::instance().spaceBetweenGroups();
    // The room inside the section's margins: with a viewport of 300 and a side margin of 16, for
    // example, 268 are left.
    const int room = inspectorScroll->viewport()->width() - 2 * side;
    // Made of size hints and the spacing, not of present widths, so the result is the same whether
    // the buttons now stand side by side or stacked, and the layout cannot flip back and forth.
    // Hints of 130 and 120 with the spacing of 8 need 258 and fit into 268; 140 and 125 need 273
    // and are stacked.
    const int needed = firmwareButton->sizeHint().width() + maintenanceButtons->spacing()
                       + locateButton->sizeHint().width();
    const auto direction = needed <= room ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (maintenanceButtons->direction() != direction)
        maintenanceButtons->setDirection(direction);
}

// Shows one message at a time: a new text replaces the one on display and nothing is queued.
void DevicePage::showToast(const QString &text)
{
    toast->setText(text);
    // A word-wrapped label would ask for a narrow, tall box: a message takes
    // the width of its one line, up to the toast's cap, before it wraps.
    toast->setWordWrap(false);
    // Measured while wrapping is off, so the hint is the width of the whole text on one line, with
    // the style sheet's padding and border included.
    const int oneLine = toast->sizeHint().width();
    toast->setWordWrap(true);
    // A text that needs 150 gets a label at most 150 wide; one that needs more than ToastMaxWidth
    // is held to that and wraps. The maximum is set anew for each message, or a short one would
    // squeeze the next.
    toast->setMaximumWidth(qMin(oneLine, ToastMaxWidth));
    toast->show();
    // start() on a running timer begins again from zero, so a message that replaces another still
    // gets its full time.
    toastTimer->start();
}

// An empty text hides the label, so a caller can pass on the result of a check without asking
// first whether there was an error.
void DevicePage::showFieldError(const QString &text)
{
    fieldErrorLabel->setText(text);
    fieldErrorLabel->setVisible(!text.isEmpty());
}

// Takes no argument on purpose of its connection to the address field's textEdited: Qt drops the
// typed text, which showFieldError would have put up as the message.
void DevicePage::clearFieldError()
{
    fieldErrorLabel->clear();
    fieldErrorLabel->hide();
}

// On focus the border grows from 1 to 2 px and the side padding shrinks from 12 to 11, so both add
// up to 13 and the text does not jump. A new border width needs its padding adapted likewise. %3
// serves the normal and the disabled border.
QString DevicePage::lineEditStyle() const
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    return QStringLiteral(
               "QLineEdit { color:%1; background:%2; border:1px solid %3; border-radius:6px; padding:0 12px; font-size:14px; }"
               "QLineEdit:hover { border-color:%4; }"
               "QLineEdit:focus { border:2px solid %5; padding:0 11px; }"
               "QLineEdit:disabled { color:%6; background:%7; border-color:%3; }")
        .arg(tokens.text(dark).name(), tokens.surface(dark).name(), tokens.border(dark).name(),
             tokens.borderStrong(dark).name(), tokens.accent(dark).name(),
             tokens.textDisabled(dark).name(), tokens.surfaceSunken(dark).name());
}

// Keeps the text in place on focus as lineEditStyle does, on both sides: 1 + 12 equals 2 + 11 at
// the left, 1 + 28 equals 2 + 27 at the right, where the larger padding leaves room for the arrow.
// The last rule styles the list that drops down.
QString DevicePage::comboStyle() const
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    return QStringLiteral(
               "QComboBox { color:%1; background:%2; border:1px solid %3; border-radius:6px; padding:0 28px 0 12px; font-size:14px; }"
               "QComboBox:hover { border-color:%4; }"
               "QComboBox:focus { border:2px solid %5; padding:0 27px 0 11px; }"
               "QComboBox:disabled { color:%6; background:%7; border-color:%3; }"
               "QComboBox QAbstractItemView { color:%1; background:%2; border:1px solid %3; selection-background-color:%5; selection-color:%8; }")
        .arg(tokens.text(dark).name(), tokens.surface(dark).name(), tokens.border(dark).name(),
             tokens.borderStrong(dark).name(), tokens.accent(dark).name(),
             tokens.textDisabled(dark).name(), tokens.surfaceSunken(dark).name(),
             tokens.primaryText(dark).name());
}

// The indicator's geometry is shared with other code: margin 6, border 1, side 18, border 1 and
// margin 6 add up to the 32 px that buildDefaultRow gives the box, and they put the indicator at
// 7, 7, where ChannelCheckBox paints its check mark. Change them together. The disabled rules come
// last so that they win over earlier ones of equal weight.
QString DevicePage::checkBoxStyle() const
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    return QStringLiteral(
               "QCheckBox { color:%1; font-size:14px; spacing:0; background:transparent; }"
               "QCheckBox::indicator { width:18px; height:18px; margin:6px; background:%2; border:1px solid %3; border-radius:4px; }"
               "QCheckBox::indicator:hover { border-color:%4; }"
               "QCheckBox::indicator:pressed { background:%5; }"
               "QCheckBox::indicator:checked { background:%6; border-color:%6; }"
               "QCheckBox::indicator:checked:hover { background:%7; border-color:%7; }"
               "QCheckBox::indicator:checked:pressed { background:%8; border-color:%8; }"
               "QCheckBox::indicator:focus { border:2px solid %1; }"
               "QCheckBox::indicator:disabled { background:%2; border-color:%3; }"
               "QCheckBox::indicator:checked:disabled { background:%9; border-color:%9; }")
        .arg(tokens.text(dark).name(), tokens.surfaceSunken(dark).name(),
             tokens.border(dark).name(), tokens.borderStrong(dark).name(),
             tokens.selection(dark).name(), tokens.accent(dark).name(),
             tokens.accentHover(dark).name(), tokens.accentPressed(dark).name(),
             rgba(tokens.accent(dark), 90));
}

// A filled variant of the button look in the accent colour, with the same trade of border against
// padding on focus, so that the text stays put.
QString DevicePage::activeButtonStyle() const
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    // Hover and pressed are derived from this colour: darker(105) divides its brightness by 1.05,
    // taking 210 to 200, and darker(115) by 1.15, taking 230 to 200, so pressed is the darker of
    // the two.
    const QColor soft = tokens.accentSoft(dark);
    return QStringLiteral(
               "QToolButton { color:%1; background:%2; border:1px solid %1; border-radius:6px; padding:0 12px; font-size:14px; font-weight:500; }"
               "QToolButton:hover { background:%3; }"
               "QToolButton:pressed { background:%4; }"
               "QToolButton:focus { border:2px solid %1; padding:0 11px; }")
        .arg(tokens.accent(dark).name(), soft.name(), soft.darker(105).name(),
             soft.darker(115).name());
}

// Text and border use errorText, while the tints for hover and pressed come from error with a low
// alpha, so that they only shade the background, pressed more than hover. The disabled rule stands
// last and so overrides hover and focus colours of equal weight.
QString DevicePage::dangerButtonStyle() const
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const QColor error = tokens.error(dark);
    return QStringLiteral(
               "QToolButton { color:%1; background:%2; border:1px solid %1; border-radius:6px; padding:0 12px; font-size:14px; font-weight:500; }"
               "QToolButton:hover { background:%3; }"
               "QToolButton:pressed { background:%4; }"
               "QToolButton:focus { border:2px solid %1; padding:0 11px; }"
               "QToolButton:disabled { color:%5; background:%6; border-color:%7; }")
        .arg(tokens.errorText(dark).name(), tokens.surface(dark).name(), rgba(error, 22),
             rgba(error, 40), tokens.textDisabled(dark).name(), tokens.surfaceSunken(dark).name(),
             tokens.border(dark).name());
}
