// The recording page's view: layout, preview table, recent-file chips, session
// strip and footer, feedback bar, toast, style sheet and texts.

#include "LogPage.h"

#include "LogButtons.h"
#include "LogCountText.h"
#include "LogHeaderView.h"
#include "StyleHelpers.h"
#include "ThemeTokens.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Limits the preview only: older rows leave the table, while the file keeps them. At 1000 ms the
// table spans 500 s.
constexpr int kMaxPreviewRows = 500;
// Pixels from the end of the scroll range that still count as the bottom.
constexpr int kBottomSlack = 2;

// A table too short to scroll has value and maximum 0 and counts as being at the bottom, so the
// first rows are followed. With a maximum of 400, a value of 398 still counts and 397 does not.
bool standsAtBottom(const QScrollBar *scroll)
{
    return scroll->value() >= scroll->maximum() - kBottomSlack;
}

// Each chip carries its full path under this key, because its text is only a short label;
// selectRecentChip() and eventFilter() read it back.
const char *const kPathProperty = "path";

QToolButton *makeLinkButton(QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("linkButton"));
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The object name picks the label's rule in applyStyle() and need not be unique: the three session
// facts share one.
QLabel *makeLabel(const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    return label;
}

QLabel *makeSeparator(QWidget *parent)
{
    auto *label = makeLabel(QStringLiteral("separatorLabel"), parent);
    label->setText(QStringLiteral("\u00B7"));
    return label;
}

// Cutting in the middle keeps the start of a path and its last folder readable. The width limits
// the path alone, not the sentence it is put into, and is measured with the label's present font.
QString elidedMiddle(const QLabel *label, const QString &text, int width)
{
    return label->fontMetrics().elidedText(text, Qt::ElideMiddle, width);
}

} // namespace

// Creates the widgets once, in layout order, and connects them. Translated texts are left to
// retranslateUi(), the page's style sheet to applyStyle() and the columns to
// rebuildPreviewTable(), so those have to run afterwards; toastTimer must exist before.
void LogPage::buildView()
{
    setObjectName(QStringLiteral("logPage"));
    // Without this attribute a plain QWidget subclass does not paint the background that the style
    // sheet gives it.
    setAttribute(Qt::WA_StyledBackground, true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    // 1. Header row.
    auto *header = new QHBoxLayout;
    header->setSpacing(16);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    pageTitle = makeLabel(QStringLiteral("pageTitle"), this);
    pageSubtitle = makeLabel(QStringLiteral("pageSubtitle"), this);
    titles->addWidget(pageTitle);
    titles->addWidget(pageSubtitle);
    header->addLayout(titles);
    header->addStretch();
    settingsButton = makeLogButton(QStringLiteral("secondaryButton"), this);
    connect(settingsButton, &QPushButton::clicked, this, &LogPage::openSettings);
    header->addWidget(settingsButton, 0, Qt::AlignVCenter);
    layout->addLayout(header);
    layout->addSpacing(8);

    // 3. Session strip with the feedback bar.
    sessionStrip = new QFrame(this);
    sessionStrip->setObjectName(QStringLiteral("sessionStrip"));
    auto *stripLayout = new QVBoxLayout(sessionStrip);
    stripLayout->setContentsMargins(16, 8, 16, 8);
    stripLayout->setSpacing(8);
    auto *stripRow = new QHBoxLayout;
    stripRow->setSpacing(8);
    auto *state = new QWidget(sessionStrip);
    auto *stateLayout = new QHBoxLayout(state);
    stateLayout->setContentsMargins(0, 0, 0, 0);
    stateLayout->setSpacing(6);
    stateDot = new QLabel(state);
    stateDot->setFixedSize(8, 8);
    statusText = makeLabel(QStringLiteral("statusText"), state);
    stateLayout->addWidget(stateDot);
    stateLayout->addWidget(statusText);
    stripRow->addWidget(state, 0, Qt::AlignVCenter);
    intervalFact = makeLabel(QStringLiteral("sessionFact"), sessionStrip);
    folderFact = makeLabel(QStringLiteral("sessionFact"), sessionStrip);
    rowsFact = makeLabel(QStringLiteral("sessionFact"), sessionStrip);
    for (QLabel *fact : {intervalFact, folderFact, rowsFact}) {
        stripRow->addWidget(makeSeparator(sessionStrip), 0, Qt::AlignVCenter);
        stripRow->addWidget(fact, 0, Qt::AlignVCenter);
    }
    stripRow->addStretch();
    primaryButton = makeLogButton(QStringLiteral("primaryButton"), sessionStrip);
    primaryButton->setMinimumWidth(96);
    // The flag is read at the time of the click, so one button serves both actions;
    // updateSessionStrip() keeps its text in step.
    connect(primaryButton, &QPushButton::clicked, this, [this] {
        if (recording)
            stopRecording();
        else
            startRecording();
    });
    stripRow->addWidget(primaryButton, 0, Qt::AlignVCenter);
    stripFolderButton = makeLogButton(QStringLiteral("secondaryButton"), sessionStrip);
    connect(stripFolderButton, &QPushButton::clicked, this, &LogPage::openTargetDirectory);
    stripRow->addWidget(stripFolderButton, 0, Qt::AlignVCenter);
    stripLayout->addLayout(stripRow);

    feedbackBar = new QFrame(sessionStrip);
    feedbackBar->setObjectName(QStringLiteral("feedbackBar"));
    auto *feedbackLayout = new QHBoxLayout(feedbackBar);
    feedbackLayout->setContentsMargins(12, 8, 12, 8);
    feedbackLayout->setSpacing(10);
    feedbackIcon = makeLabel(QStringLiteral("feedbackIcon"), feedbackBar);
    feedbackIcon->setFixedSize(18, 18);
    feedbackIcon->setAlignment(Qt::AlignCenter);
    feedbackLayout->addWidget(feedbackIcon, 0, Qt::AlignTop);
    auto *feedbackTexts = new QVBoxLayout;
    feedbackTexts->setSpacing(2);
    feedbackTitle = makeLabel(QStringLiteral("feedbackTitle"), feedbackBar);
    feedbackBody = makeLabel(QStringLiteral("feedbackBody"), feedbackBar);
    feedbackBody->setWordWrap(true);
    feedbackTexts->addWidget(feedbackTitle);
    feedbackTexts->addWidget(feedbackBody);
    feedbackLayout->addLayout(feedbackTexts, 1);
    // A hidden widget takes no room in the layout, so the strip is one row high until
    // showFeedback() opens the bar.
    feedbackBar->hide();
    stripLayout->addWidget(feedbackBar);
    layout->addWidget(sessionStrip);

    // 4. Data workbench: preview table and footer.
    auto *workbench = new QFrame(this);
    workbench->setObjectName(QStringLiteral("dataWorkbench"));
    auto *workbenchLayout = new QVBoxLayout(workbench);
    workbenchLayout->setContentsMargins(0, 0, 0, 0);
    workbenchLayout->setSpacing(0);
    previewTable = new QTableWidget(0, 0, workbench);
    headerView = new LogHeaderView(dark, previewTable);
    previewTable->setHorizontalHeader(headerView);
    previewTable->verticalHeader()->hide();
    previewTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    previewTable->verticalHeader()->setDefaultSectionSize(ThemeTokens::instance().controlTableRowHeight());
    previewTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    previewTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    previewTable->setSelectionMode(QAbstractItemView::SingleSelection);
    previewTable->setFocusPolicy(Qt::StrongFocus);
    previewTable->setShowGrid(true);
    previewTable->setGridStyle(Qt::SolidLine);
    previewTable->setWordWrap(false);
    previewTable->setTextElideMode(Qt::ElideRight);
    previewTable->setAlternatingRowColors(false);
    // The scroll bar then counts in pixels, as kBottomSlack expects; counted in rows, a slack of 2
    // would mean two whole rows.
    previewTable->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    previewTable->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // appendPreviewRow() takes row 0 for the oldest and adds at the end, which holds only while
    // the rows stay in arrival order.
    previewTable->setSortingEnabled(false);
    headerView->setSectionResizeMode(QHeaderView::Stretch);
    headerView->setStretchLastSection(false);
    workbenchLayout->addWidget(previewTable, 1);

    auto *footer = new QWidget(workbench);
    footer->setObjectName(QStringLiteral("tableFooter"));
    footer->setAttribute(Qt::WA_StyledBackground, true);
    footer->setFixedHeight(32);
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(12, 0, 12, 0);
    footerLayout->setSpacing(8);
    footerLeft = makeLabel(QStringLiteral("footerFact"), footer);
    footerRight = makeLabel(QStringLiteral("footerFact"), footer);
    footerFolderLink = makeLinkButton(footer);
    footerFolderLink->hide();
    // After a recording the link leads to the folder that file lies in, which can differ from
    // saveDir once the settings have changed.
    connect(footerFolderLink, &QToolButton::clicked, this, [this] {
        openDirectoryPath(lastFile.isEmpty() ? saveDir : QFileInfo(lastFile).absolutePath());
    });
    footerLayout->addWidget(footerLeft, 0, Qt::AlignVCenter);
    footerLayout->addStretch();
    footerLayout->addWidget(footerRight, 0, Qt::AlignVCenter);
    footerLayout->addWidget(footerFolderLink, 0, Qt::AlignVCenter);
    workbenchLayout->addWidget(footer);
    layout->addWidget(workbench, 1);

    // 5. Recent files.
    recentStrip = new QFrame(this);
    recentStrip->setObjectName(QStringLiteral("recentStrip"));
    recentStrip->setFixedHeight(ThemeTokens::instance().logRecentStripHeight());
    auto *recentLayout = new QHBoxLayout(recentStrip);
    recentLayout->setContentsMargins(12, 0, 12, 0);
    recentLayout->setSpacing(8);
    sectionLabel = makeLabel(QStringLiteral("sectionLabel"), recentStrip);
    chipContainer = new QWidget(recentStrip);
    chipLayout = new QHBoxLayout(chipContainer);
    chipLayout->setContentsMargins(0, 0, 0, 0);
    chipLayout->setSpacing(8);
    // Exclusive, so a click checks one chip and releases the other; selectRecentChip() lifts this
    // briefly to clear the choice.
    chipGroup = new QButtonGroup(this);
    chipGroup->setExclusive(true);
    recentEmpty = makeLabel(QStringLiteral("recentEmpty"), recentStrip);
    openFileButton = makeLogButton(QStringLiteral("secondaryButton"), recentStrip);
    connect(openFileButton, &QPushButton::clicked, this, &LogPage::openSelectedFile);
    recentFolderButton = makeLogButton(QStringLiteral("secondaryButton"), recentStrip);
    connect(recentFolderButton, &QPushButton::clicked, this, &LogPage::openSelectedFolder);
    recentLayout->addWidget(sectionLabel, 0, Qt::AlignVCenter);
    recentLayout->addWidget(chipContainer, 0, Qt::AlignVCenter);
    recentLayout->addWidget(recentEmpty, 0, Qt::AlignVCenter);
    recentLayout->addStretch();
    recentLayout->addWidget(openFileButton, 0, Qt::AlignVCenter);
    recentLayout->addWidget(recentFolderButton, 0, Qt::AlignVCenter);
    layout->addWidget(recentStrip);

    // 6. Empty-state panel over the table's viewport.
    emptyPanel = new QWidget(previewTable->viewport());
    emptyPanel->setObjectName(QStringLiteral("emptyPanel"));
    auto *emptyLayout = new QVBoxLayout(emptyPanel);
    emptyLayout->setContentsMargins(24, 24, 24, 24);
    emptyLayout->setSpacing(8);
    emptyTitle = makeLabel(QStringLiteral("emptyTitle"), emptyPanel);
    emptyDesc = makeLabel(QStringLiteral("emptyDesc"), emptyPanel);
    emptyDesc->setWordWrap(true);
    emptyPath = makeLabel(QStringLiteral("emptyPath"), emptyPanel);
    emptyPath->setWordWrap(true);
    emptyPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    emptySettingsLink = makeLinkButton(emptyPanel);
    connect(emptySettingsLink, &QToolButton::clicked, this, &LogPage::openSettings);
    emptyLayout->addWidget(emptyTitle);
    emptyLayout->addWidget(emptyDesc);
    emptyLayout->addSpacing(4);
    emptyLayout->addWidget(emptyPath);
    emptyLayout->addWidget(emptySettingsLink, 0, Qt::AlignLeft);
    emptyLayout->addStretch();
    // The viewport's resizes refit the panel and the table's keep the view at the bottom.
    // eventFilter() uses emptyPanel, so the filters go in after it exists.
    previewTable->viewport()->installEventFilter(this);
    previewTable->installEventFilter(this);

    // 7. Toast, outside the layout.
    toast = new QFrame(this);
    toast->setObjectName(QStringLiteral("toast"));
    auto *toastLayout = new QHBoxLayout(toast);
    toastLayout->setContentsMargins(16, 8, 16, 8);
    toastLayout->setSpacing(0);
    toastLabel = makeLabel(QStringLiteral("toastLabel"), toast);
    toastLayout->addWidget(toastLabel);
    toast->hide();
    // Fires once for each start; a further toast restarts the time, so it is not hidden early by
    // the previous one.
    toastTimer->setSingleShot(true);
    connect(toastTimer, &QTimer::timeout, toast, &QWidget::hide);
}

bool LogPage::eventFilter(QObject *watched, QEvent *event)
{
    // The empty-state panel covers the viewport at every size of it.
    if (watched == previewTable->viewport() && event->type() == QEvent::Resize) {
        emptyPanel->setGeometry(previewTable->viewport()->rect());
        return QWidget::eventFilter(watched, event);
    }
    // A new size of the table (a smaller window; the page coming back from
    // another one, which the window lays out twice) moves the scroll range
    // under the scroll position: the view stood short of the bottom and
    // followed no new row. Seen here before the table takes its new size, a
    // view that stood at the bottom is put back there after it.
    if (watched == previewTable && event->type() == QEvent::Resize
        && standsAtBottom(previewTable->verticalScrollBar())) {
        // The queued call runs from the event loop, once this resize has been handled; a direct
        // call would scroll within the old range.
        QMetaObject::invokeMethod(previewTable, &QAbstractItemView::scrollToBottom,
                                  Qt::QueuedConnection);
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::MouseButtonDblClick) {
        // The filter sits on the table, its viewport and the chips, so the cast and the list check
        // let only chips through. Selecting comes first, since openSelectedFile() opens
        // selectedRecentPath.
        auto *chip = qobject_cast<QToolButton *>(watched);
        if (chip && chips.contains(chip)) {
            selectRecentChip(chip->property(kPathProperty).toString());
            openSelectedFile();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void LogPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    positionToast();
}

void LogPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
}

void LogPage::fitEmptyPanel()
{
    emptyPanel->setGeometry(previewTable->viewport()->rect());
    emptyPanel->show();
    emptyPanel->raise();
}

// Throws away the shown rows and lays out columns for channelCount(), one for the time plus four
// per channel: 4 channels give 17. Callers that report a cleared preview must read previewRows
// beforehand. recording, recordingDeviceId and currentDeviceId decide the count, so they have to
// be up to date before the call.
void LogPage::rebuildPreviewTable()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const int channels = channelCount();
    // Holds back painting until columns, header groups and widths agree, so no half-built table
    // shows.
    previewTable->setUpdatesEnabled(false);
    previewTable->clear();
    previewTable->setRowCount(0);
    previewTable->setColumnCount(1 + 4 * channels);
    QStringList labels{tr("时间")};
    // The order V, A, W, 数据 has to match the cells that LogHeaderView paints and the fields that
    // appendPreviewRow() receives.
    for (int n = 1; n <= channels; ++n) {
        labels << QStringLiteral("CH%1 V").arg(n) << QStringLiteral("CH%1 A").arg(n)
               << QStringLiteral("CH%1 W").arg(n) << tr("CH%1 数据").arg(n);
    }
    previewTable->setHorizontalHeaderLabels(labels);
    headerView->setChannelGroups(channels);
    headerView->viewport()->update();
    // The call without an index sets the mode of all sections, so column 0 is fixed after it; the
    // other order would stretch the time column too. Both need the columns to exist.
    headerView->setSectionResizeMode(QHeaderView::Stretch);
    headerView->setSectionResizeMode(0, QHeaderView::Fixed);
    headerView->resizeSection(0, tokens.logTimeColumnWidth());
    previewTable->setUpdatesEnabled(true);
    // These two describe the table as just built: updateFooter() shows the first, and the device
    // handlers compare the second to see whether a rebuild is needed.
    previewRows = 0;
    previewChannelCount = channels;
    fitEmptyPanel();
    updateFooter();
}

// Adds one row at the end, with the time in column 0 and value i in column i + 1, so values needs
// four entries per channel in header order.
void LogPage::appendPreviewRow(const QString &time, const QStringList &values)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    // Asked before the insert: the new row lengthens the scroll range, and a view at the bottom
    // would then no longer seem to be there.
    const bool follow = standsAtBottom(previewTable->verticalScrollBar());

    // Up to 500 rows the table grows. From then on row 0 goes first, rowCount() is 499 and the new
    // row again gets index 499.
    if (previewRows < kMaxPreviewRows)
        ++previewRows;
    else
        previewTable->removeRow(0);
    const int row = previewTable->rowCount();
    previewTable->insertRow(row);

    QFont font = previewTable->font();
    font.setFamily(tokens.monoFamily());
    font.setPixelSize(12);
    auto *timeItem = new QTableWidgetItem(time);
    timeItem->setFont(font);
    timeItem->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    timeItem->setForeground(tokens.textSecondary(dark));
    previewTable->setItem(row, 0, timeItem);
    const QColor valueColour = tokens.text(dark);
    for (int i = 0; i < values.size(); ++i) {
        auto *item = new QTableWidgetItem(values.at(i));
        item->setFont(font);
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        item->setForeground(valueColour);
        previewTable->setItem(row, i + 1, item);
    }
    // The view follows new rows only while it stands at the bottom.
    if (follow)
        previewTable->scrollToBottom();
    emptyPanel->hide();
    updateFooter();
}

// Makes the chips anew from recent, which the caller updates first. The selection is dropped
// unless selectPath is one of the entries; an empty selectPath selects nothing. The old chips are
// deleted at once, so this must not be called from a signal of one of them.
void LogPage::rebuildRecentChips(const QString &selectPath)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    for (QToolButton *chip : std::as_const(chips)) {
        chipGroup->removeButton(chip);
        delete chip;
    }
    chips.clear();
    selectedRecentPath.clear();
    recentEmpty->setVisible(recent.isEmpty());
    chipContainer->setVisible(!recent.isEmpty());
    for (const QString &path : std::as_const(recent)) {
        auto *chip = new QToolButton(chipContainer);
        chip->setObjectName(QStringLiteral("recentChip"));
        chip->setCheckable(true);
        chip->setText(recentFileLabel(path));
        chip->setToolTip(QDir::toNativeSeparators(path));
        chip->setProperty(kPathProperty, path);
        chip->setFixedHeight(tokens.logRecentChipHeight());
        chip->setToolButtonStyle(Qt::ToolButtonTextOnly);
        chip->setFocusPolicy(Qt::StrongFocus);
        chip->setCursor(Qt::PointingHandCursor);
        chip->installEventFilter(this);
        // path refers into recent, which changes later, so the lambda keeps a copy of its own.
        connect(chip, &QToolButton::clicked, this, [this, path] { selectRecentChip(path); });
        chipLayout->addWidget(chip);
        chipGroup->addButton(chip);
        chips.append(chip);
        // The chip has to be in chips already, because selectRecentChip() finds it by walking that
        // list.
        if (!selectPath.isEmpty() && selectPath == path)
            selectRecentChip(path);
    }
    const bool selected = !selectedRecentPath.isEmpty();
    openFileButton->setEnabled(selected);
    recentFolderButton->setEnabled(selected);
}

// A base name that parses in the recorder's time format becomes month, day, hour and minute;
// another name is shown unchanged without its extension. Recordings from the same minute share a
// label, and the chip's tooltip with the full path tells them apart.
QString LogPage::recentFileLabel(const QString &path) const
{
    const QString name = QFileInfo(path).completeBaseName();
    const QDateTime time = QDateTime::fromString(name, CsvRecorder::fileNameTimeFormat());
    return time.isValid() ? time.toString(QStringLiteral("MM-dd HH:mm")) : name;
}

// Stores the path and checks the chip that carries it. An empty path clears the selection and
// disables both buttons. A path without a chip would leave them enabled with nothing checked, so
// callers pass an empty path or one from recent.
void LogPage::selectRecentChip(const QString &path)
{
    selectedRecentPath = path;
    // An exclusive group does not let its checked button be unchecked, so clearing the choice
    // works only with the rule lifted.
    chipGroup->setExclusive(false);
    for (QToolButton *chip : std::as_const(chips)) {
        const QSignalBlocker blocker(chip);
        chip->setChecked(chip->property(kPathProperty).toString() == path);
    }
    chipGroup->setExclusive(true);
    const bool selected = !path.isEmpty();
    openFileButton->setEnabled(selected);
    recentFolderButton->setEnabled(selected);
}

// Rewrites the state-dependent texts from recording, interval, saveDir and the recorder, then the
// footer. It tracks nothing itself, so callers set those members first and call it after a change.
void LogPage::updateSessionStrip()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    stateDot->setStyleSheet(QStringLiteral("background:%1; border-radius:4px;")
                                .arg((recording ? tokens.success(dark) : tokens.textSecondary(dark)).name()));
    statusText->setText(recording ? tr("记录中") : tr("待机"));
    statusText->setStyleSheet(
        labelStyle(14, 600, recording ? tokens.successText(dark) : tokens.textSecondary(dark)));
    intervalFact->setText(tr("间隔 %1 ms").arg(logCountText(interval)));
    const QString folder = QDir::toNativeSeparators(saveDir);
    folderFact->setText(tr("目标目录 %1").arg(elidedMiddle(folderFact, folder, 340)));
    folderFact->setToolTip(folder);
    // The recorder's count outlives the recording, so after a stop the strip still shows the
    // number written.
    rowsFact->setText(tr("已写 %1 条").arg(logCountText(recorder.rowsWritten())));
    primaryButton->setText(recording ? tr("停止记录") : tr("开始记录"));
    // At least 96 px, and never narrower than its text: on a narrow page the
    // strip had pressed the English "Stop Recording" to 96 px and cut it.
    primaryButton->ensurePolished();
    primaryButton->setMinimumWidth(std::max(96, primaryButton->sizeHint().width()));
    emptyPath->setText(tr("将写入：%1").arg(folder.isEmpty() ? tr("（未选择目录）") : folder));
    emptyPath->setToolTip(folder);
    updateFooter();
}

// Picks one of three texts: the file being written, the rows saved by the last recording, or the
// target folder. startRecording() empties lastFile, so the saved text lasts until the next start
// succeeds.
void LogPage::updateFooter()
{
    footerLeft->setText(tr("预览 %1/%2 条").arg(previewRows).arg(kMaxPreviewRows));
    const bool saved = !recording && !lastFile.isEmpty();
    if (recording) {
        footerRight->setText(tr("记录中 · 正在写入 %1").arg(QFileInfo(recorder.filePath()).fileName()));
        footerRight->setToolTip(recorder.filePath());
    } else if (saved) {
        footerRight->setText(tr("已保存 %1 条").arg(logCountText(lastSavedRows)));
        footerRight->setToolTip(QDir::toNativeSeparators(lastFile));
    } else {
        const QString folder = QDir::toNativeSeparators(saveDir);
        footerRight->setText(tr("待机 · 目标目录 %1").arg(elidedMiddle(footerRight, folder, 420)));
        footerRight->setToolTip(folder);
    }
    footerFolderLink->setVisible(saved);
}

// Puts one message in the bar, replacing the previous one; the bar has no timer and stays until it
// is hidden or overwritten.
void LogPage::showFeedback(bool error, const QString &title, const QString &body)
{
    notAnsweringDeviceId.clear(); // a newer message takes the bar
    const ThemeTokens &tokens = ThemeTokens::instance();
    const QColor surface = tokens.surface(dark);
    if (error) {
        // The error red at 10 % for the fill and 55 % for the border.
        const QColor red = tokens.error(dark);
        // Alpha runs to 255: 25 / 255 is about 10 % and 140 / 255 about 55 %. QColor::name() would
        // drop the alpha, hence rgba().
        feedbackBar->setStyleSheet(
            QStringLiteral("QFrame#feedbackBar { background: %1; border: 1px solid %2; border-radius: 6px; }")
                .arg(rgba(red, 25), rgba(red, 140)));
    } else {
        feedbackBar->setStyleSheet(
            QStringLiteral("QFrame#feedbackBar { background: %1; border: 1px solid %2; border-radius: 6px; }")
                .arg(tokens.accentSoft(dark).name(), tokens.accent(dark).name()));
    }
    const QColor strong = error ? tokens.errorText(dark) : tokens.accent(dark);
    feedbackIcon->setText(error ? QStringLiteral("!") : QStringLiteral("i"));
    feedbackIcon->setStyleSheet(
        QStringLiteral("background:%1; color:%2; border-radius:9px; font-size:12px; font-weight:600;")
            .arg(strong.name(), surface.name()));
    feedbackTitle->setStyleSheet(labelStyle(14, 600, strong));
    feedbackBody->setStyleSheet(labelStyle(12, 0, tokens.text(dark)));
    feedbackTitle->setText(title);
    feedbackBody->setText(body);
    feedbackBar->show();
}

void LogPage::showToast(const QString &text)
{
    toastLabel->setText(text);
    // The size has to follow the new text before positionToast() centres by it.
    toast->adjustSize();
    positionToast();
    toast->show();
    toast->raise();
    toastTimer->start(ThemeTokens::instance().logToastDurationMs());
}

// Centred, with 96 px below the toast, but kept at least 24 px from the left and top edges. A 300
// x 40 toast on a 1000 x 700 page goes to x = 350, y = 564; on a 320 px wide page x would be 10
// and becomes 24.
void LogPage::positionToast()
{
    const int x = qMax(24, (width() - toast->width()) / 2);
    const int y = qMax(24, height() - toast->height() - 96);
    toast->move(x, y);
}

// Runs at the end of construction and at each language change. Rows already in the preview keep
// the words they were added with.
void LogPage::retranslateUi()
{
    pageTitle->setText(tr("采集记录"));
    pageSubtitle->setText(tr("按间隔写入本地 CSV"));
    settingsButton->setText(tr("采集设置"));
    stripFolderButton->setText(tr("打开目录"));
    emptyTitle->setText(tr("本次会话还没有样本"));
    emptyDesc->setText(tr("采样值会按当前间隔写入 CSV。开始前可调整间隔与保存位置。"));
    emptySettingsLink->setText(tr("调整采集设置"));
    sectionLabel->setText(tr("最近文件"));
    recentEmpty->setText(tr("停止记录后会在这里显示 CSV 文件。"));
    openFileButton->setText(tr("打开文件"));
    recentFolderButton->setText(tr("打开目录"));
    footerFolderLink->setText(tr("打开目录"));
    // The bar's message came in already translated and its source is not kept, so it cannot be put
    // into the new language.
    feedbackBar->hide();
    updateSessionStrip();
    // The header calls tr() while painting, so a repaint is enough.
    headerView->viewport()->update();
}

// Rules are matched by the object names set while the widgets are built, so renaming one there
// drops its rule without an error. A focused chip has a 2 px border and 11 px padding instead of 1
// and 12, which is 13 px either way, so its text does not jump.
void LogPage::applyStyle()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const QColor accent = tokens.accent(dark);
    // One arg() call fills the placeholders in a single pass, so the order of the colours below
    // has to match %1 to %11; %10 and %11 are the accent darkened for hover and press. The button
    // rules are appended afterwards, out of arg()'s reach.
    setStyleSheet(
        QStringLiteral(
            "#logPage { background: %1; }"
            "QLabel { color: %2; font-size: 14px; }"
            "QLabel#pageTitle { color: %2; font-size: 20px; font-weight: 600; }"
            "QLabel#pageSubtitle { color: %3; font-size: 14px; }"
            "QLabel#sessionFact { color: %3; font-size: 14px; }"
            "QLabel#footerFact { color: %3; font-size: 12px; }"
            "QLabel#separatorLabel { color: %3; font-size: 14px; }"
            "QLabel#sectionLabel { color: %2; font-size: 14px; font-weight: 600; }"
            "QLabel#recentEmpty { color: %3; font-size: 12px; }"
            "QLabel#emptyTitle { color: %2; font-size: 16px; font-weight: 600; }"
            "QLabel#emptyDesc { color: %3; font-size: 14px; }"
            "QLabel#emptyPath { color: %3; font-size: 12px; }"
            "QFrame#sessionStrip { background: %4; border: 1px solid %6; border-radius: 6px; }"
            "QFrame#dataWorkbench { background: %4; border: none; border-top: 1px solid %7; }"
            "QWidget#tableFooter { background: %4; border-top: 1px solid %7; }"
            "QFrame#recentStrip { background: transparent; border: none; border-top: 1px solid %7; }"
            "QTableWidget { background: %4; color: %2; gridline-color: %7; border: 1px solid transparent; selection-background-color: %8; selection-color: %2; }"
            "QTableWidget:focus { border: 2px solid %5; }"
            "QTableWidget::item { padding: 0 4px; }"
            "QTableWidget::item:hover { background: %9; }"
            "QTableWidget::item:selected { background: %8; color: %2; }"
            "QToolButton#recentChip { background: %4; color: %2; border: 1px solid %6; border-radius: 999px; padding: 0 12px; font-size: 12px; font-weight: 500; }"
            "QToolButton#recentChip:hover { background: %9; border-color: %5; }"
            "QToolButton#recentChip:pressed { background: %8; }"
            "QToolButton#recentChip:checked { background: %8; color: %5; border: 1px solid %5; font-weight: 600; }"
            "QToolButton#recentChip:focus { border: 2px solid %5; padding: 0 11px; }"
            "QToolButton#linkButton { background: transparent; color: %5; border: 1px solid transparent; border-radius: 4px; padding: 0 2px; font-size: 12px; font-weight: 500; }"
            "QToolButton#linkButton:hover { color: %10; }"
            "QToolButton#linkButton:pressed { color: %11; }"
            "QToolButton#linkButton:focus { border: 2px solid %5; }"
            "QFrame#toast { background: %4; border: 1px solid %6; border-radius: 8px; }"
            "QLabel#toastLabel { color: %2; font-size: 14px; font-weight: 500; }")
            .arg(tokens.background(dark).name(), tokens.text(dark).name(),
                 tokens.textSecondary(dark).name(), tokens.surface(dark).name(), accent.name(),
                 tokens.border(dark).name(), tokens.tableGridline(dark).name(),
                 tokens.accentSoft(dark).name(), tokens.surfaceSunken(dark).name(),
                 accent.darker(115).name(), accent.darker(130).name())
        + logButtonStyle(dark, 16));
}
