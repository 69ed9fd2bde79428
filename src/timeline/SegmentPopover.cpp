/*
 * Builds a fixed-width form, fills it on each popup and reports the user's choice through
 * insertRequested. popup resets the inputs, places the frame inside its parent and installs an
 * event filter on the application, which hideEvent removes again. While installed, eventFilter
 * sees the key and mouse events of the whole program and closes the form on Escape or an outside
 * press. The channel is -1 until the first popup, and insert does nothing in that state.
 */
#include "SegmentPopover.h"

#include "StyleHelpers.h"
#include "SwitchToggle.h"
#include "ThemeTokens.h"
#include "TimelineStyles.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int PopoverWidth = 280;
constexpr int EdgeMargin = 8;
constexpr int CaptionWidth = 48;

QHBoxLayout *row(QVBoxLayout *into)
{
    auto *layout = new QHBoxLayout;
    layout->setSpacing(8);
    into->addLayout(layout);
    return layout;
}

} // namespace

SegmentPopover::SegmentPopover(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("segmentPopover"));
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(PopoverWidth);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);

    title = new QLabel(this);
    layout->addWidget(title);

    QHBoxLayout *channelRow = row(layout);
    channelCaption = caption(QStringLiteral("channelCaption"));
    channelValue = new QLabel(QStringLiteral("-"), this);
    channelRow->addWidget(channelCaption);
    channelRow->addWidget(channelValue, 1);

    QHBoxLayout *actionRow = row(layout);
    actionCaption = caption(QStringLiteral("actionCaption"));
    stateSwitch = new SwitchToggle(this);
    stateSwitch->setChecked(true);
    stateText = new QLabel(this);
    actionRow->addWidget(actionCaption);
    actionRow->addWidget(stateSwitch);
    actionRow->addWidget(stateText, 1);

    QHBoxLayout *startRow = row(layout);
    startCaption = caption(QStringLiteral("startCaption"));
    startValue = new QLabel(QStringLiteral("-"), this);
    startRow->addWidget(startCaption);
    startRow->addWidget(startValue, 1);

    QHBoxLayout *durationRow = row(layout);
    durationCaption = caption(QStringLiteral("durationCaption"));
    durationSpin = new QDoubleSpinBox(this);
    durationSpin->setRange(0.1, 2592000.0);
    durationSpin->setDecimals(2);
    durationSpin->setSingleStep(0.1);
    durationSpin->setValue(1.0);
    durationSpin->setSuffix(QStringLiteral(" s"));
    durationSpin->setFixedHeight(32);
    durationRow->addWidget(durationCaption);
    durationRow->addWidget(durationSpin, 1);

    QHBoxLayout *buttons = row(layout);
    buttons->addStretch();
    cancelButton = new QToolButton(this);
    insertButton = new QToolButton(this);
    for (QToolButton *button : {cancelButton, insertButton}) {
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setFixedHeight(32);
        buttons->addWidget(button);
    }

    connect(stateSwitch, &SwitchToggle::toggled, this, &SegmentPopover::updateStateText);
    connect(cancelButton, &QToolButton::clicked, this, &SegmentPopover::hide);
    connect(insertButton, &QToolButton::clicked, this, &SegmentPopover::insert);

    retranslate();
    // A child hidden explicitly stays hidden when its parent is shown; without this the form would
    // appear together with the page.
    hide();
    applyTheme();
}

QLabel *SegmentPopover::caption(const QString &objectName)
{
    auto *label = new QLabel(this);
    label->setObjectName(objectName);
    return label;
}

void SegmentPopover::fitCaptions()
{
    TimelineStyles::fitCaptions({channelCaption, actionCaption, startCaption, durationCaption}, CaptionWidth);
}

// Starts each insertion from the same defaults, 1.00 s and on, so nothing of an earlier, cancelled
// entry carries over.
void SegmentPopover::popup(const QPoint &position, int channelIndex, const QString &channelText,
                           double startSeconds, bool isDark)
{
    channel = channelIndex;
    dark = isDark;
    stateSwitch->setDark(dark);
    channelValue->setText(channelText);
    startValue->setText(QString::number(startSeconds, 'f', 2) + QStringLiteral(" s"));
    durationSpin->setValue(1.0);
    stateSwitch->setChecked(true);
    // Called directly so that the text is right whether or not setChecked reports a change.
    updateStateText();

    applyTheme();
    // The size must be settled before the clamping below, which uses width() and height().
    adjustSize();
    setFixedWidth(PopoverWidth);

    QPoint at = position;
    if (QWidget *host = parentWidget()) {
        // Keeps the right side 8 px inside the host. In a host 800 px wide the limit is 800 - 280
        // - 8 = 512, so a request for 700 becomes 512. In one 250 px wide it would be -38 and is
        // raised to 8, so the frame runs over the right side rather than off the left.
        const int x = std::min(position.x(), std::max(EdgeMargin, host->width() - width() - EdgeMargin));
        const int y = std::min(position.y(), std::max(EdgeMargin, host->height() - height() - EdgeMargin));
        at = QPoint(std::max(x, EdgeMargin), std::max(y, EdgeMargin));
    }
    move(at);
    show();
    raise();
    // Installed on the application because presses outside the frame go to other widgets.
    // Installing it again while the form is open only moves the filter, so it does not act twice.
    qApp->installEventFilter(this);
    durationSpin->setFocus(Qt::PopupFocusReason);
    durationSpin->selectAll();
}

void SegmentPopover::setDark(bool isDark)
{
    dark = isDark;
    stateSwitch->setDark(dark);
    applyTheme();
}

void SegmentPopover::retranslate()
{
    title->setText(tr("插入片段"));
    channelCaption->setText(tr("通道"));
    actionCaption->setText(tr("动作"));
    startCaption->setText(tr("起点"));
    durationCaption->setText(tr("时长"));
    fitCaptions();
    cancelButton->setText(tr("取消"));
    insertButton->setText(tr("插入"));
    updateStateText();
}

void SegmentPopover::updateStateText()
{
    stateText->setText(stateSwitch->isChecked() ? tr("通电") : tr("断电"));
}

void SegmentPopover::insert()
{
    if (channel < 0)
        return;
    // Sent before hide, and without the start time: the receiver gets only the channel, the state
    // and the duration.
    emit insertRequested(channel, stateSwitch->isChecked(), durationSpin->value());
    hide();
}

bool SegmentPopover::eventFilter(QObject *watched, QEvent *event)
{
    if (!isVisible())
        return QFrame::eventFilter(watched, event);
    // Escape is consumed, so it does not also reach the widget that has the focus.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        hide();
        return true;
    }
    // The event may belong to any widget, hence the global coordinates. The press is not consumed:
    // it closes the form and still reaches whatever was clicked.
    if (event->type() == QEvent::MouseButtonPress) {
        const QPoint global = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
        if (!rect().contains(mapFromGlobal(global)))
            hide();
    }
    return QFrame::eventFilter(watched, event);
}

void SegmentPopover::hideEvent(QHideEvent *event)
{
    // Each hide() of the visible form ends here, so Cancel, insert, Escape and an outside press
    // share this one removal.
    qApp->removeEventFilter(this);
    QFrame::hideEvent(event);
}

void SegmentPopover::applyTheme()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const QColor text = tokens.text(dark);
    // The selector uses the object name set in the constructor because QLabel is itself a QFrame;
    // a bare QFrame rule would also draw the border around each label.
    setStyleSheet(QStringLiteral("QFrame#segmentPopover { background: %1; border: 1px solid %2; border-radius: 8px; }")
                      .arg(tokens.surface(dark).name(), tokens.border(dark).name()));
    const QString captionStyle = labelStyle(12, 0, tokens.textSecondary(dark));
    for (QLabel *label : {channelCaption, actionCaption, startCaption, durationCaption})
        label->setStyleSheet(captionStyle);
    fitCaptions();
    title->setStyleSheet(labelStyle(16, 600, text));
    const QString valueStyle = labelStyle(14, 0, text);
    for (QLabel *label : {channelValue, stateText, startValue})
        label->setStyleSheet(valueStyle);
    const QString buttonStyle = TimelineStyles::outlinedToolButton(dark);
    cancelButton->setStyleSheet(buttonStyle);
    const QColor accent = tokens.accent(dark);
    insertButton->setStyleSheet(buttonStyle
                                + QStringLiteral("QToolButton { background: %1; color: %2; border-color: %1; }"
                                                 "QToolButton:hover { background: %3; border-color: %3; }")
                                      .arg(accent.name(), tokens.primaryText(dark).name(), accent.lighter(108).name()));
    // Focus widens the border from 1 to 2 px and cuts the side padding from 8 to 7, so the sum
    // stays 9 and the text does not move sideways.
    durationSpin->setStyleSheet(
        QStringLiteral("QDoubleSpinBox { color: %1; background: %2; border: 1px solid %3; border-radius: 6px; padding: 0 8px; font-size: 14px; }"
                       "QDoubleSpinBox:focus { border: 2px solid %4; padding: 0 7px; }")
            .arg(text.name(), tokens.surface(dark).name(), tokens.border(dark).name(), accent.name()));
}
