/*
 * Shows one switch line and keeps its checked flag, its texts and the inner toggle in step. Mouse
 * and key input on the row flips the toggle, whose toggled signal runs through onSwitchToggled to
 * the handler. State from the program enters through setCheckedSilently with that signal blocked,
 * so it does not come back as a user request. updateText derives texts and text colours from the
 * shared fields and must run after they change, while paintEvent draws only the background and the
 * focus ring.
 */
#include "LineStatusRow.h"

#include "SwitchToggle.h"
#include "ThemeTokens.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

LineStatusRow::LineStatusRow(const QString &title, bool dark, QWidget *parent)
    : QWidget(parent)
    , dark(dark)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    // A plain QWidget takes no focus by default, and without focus keyPressEvent would not be
    // reached.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFixedHeight(tokens.consoleLineRowHeight());

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->setSpacing(8);
    titleLabel = new QLabel(title, this);
    titleLabel->setStyleSheet(QStringLiteral("font-size:14px; color:%1;").arg(tokens.text(dark).name()));
    stateLabel = new QLabel(this);
    stateLabel->setStyleSheet(QStringLiteral("font-size:14px; font-weight:500; color:%1;")
                                  .arg(tokens.textSecondary(dark).name()));
    // Presses on the texts belong to the row.
    titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    stateLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    toggle = new SwitchToggle(this);
    toggle->setDark(dark);
    layout->addWidget(titleLabel);
    layout->addStretch();
    layout->addWidget(stateLabel);
    layout->addWidget(toggle);
    setAccessibleName(title);
    toggle->setAccessibleName(title);

    // A click on the switch itself and a toggle() made by the row both end in this signal, so the
    // handler has a single path.
    connect(toggle, &QAbstractButton::toggled, this, [this](bool on) { onSwitchToggled(on); });
    updateText();
}

void LineStatusRow::setToggleHandler(std::function<void(bool)> handler)
{
    toggleHandler = std::move(handler);
}

void LineStatusRow::setCheckedSilently(bool on)
{
    checked = on;
    // With the signal blocked onSwitchToggled does not run, hence the flag and text are set by
    // hand here. The earlier block state is put back, not simply false, so a block set by a caller
    // survives.
    const bool wasBlocked = toggle->blockSignals(true);
    toggle->setChecked(on);
    toggle->blockSignals(wasBlocked);
    updateText();
    update();
}

void LineStatusRow::setTitle(const QString &title)
{
    titleLabel->setText(title);
    setAccessibleName(title);
    toggle->setAccessibleName(title);
    updateText();
}

void LineStatusRow::setDisabledHint(const QString &text)
{
    if (text == hint)
        return;
    hint = text;
    updateText();
}

void LineStatusRow::setSwitchOffShown(SwitchOffShown shown)
{
    if (shown == switchOff)
        return;
    switchOff = shown;
    updateText();
}

void LineStatusRow::updateText()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const bool enabled = isEnabled();
    QString state = checked ? QCoreApplication::translate("LineStatusRow", "已接通")
                            : QCoreApplication::translate("LineStatusRow", "已断开");
    QColor stateColor;
    if (checked)
        stateColor = tokens.successText(dark);
    else
        stateColor = enabled ? tokens.textSecondary(dark) : tokens.textDisabled(dark);
    // The order is the precedence: a switch-off under way replaces the state text, a kept one is
    // appended to it, and the disabled hint shows only when neither applies. A checked row with a
    // kept switch-off reads "已接通 · 待关断" in the warning colour, even while disabled.
    if (switchOff == SwitchOffShown::UnderWay) {
        state = QCoreApplication::translate("LineStatusRow", "正在关断…");
        stateColor = tokens.accent(dark);
    } else if (isKept(switchOff)) {
        state += QStringLiteral(" · ") + QCoreApplication::translate("LineStatusRow", "待关断");
        stateColor = tokens.warningText(dark);
    } else if (!enabled && !hint.isEmpty()) {
        state += QStringLiteral(" · ") + hint;
    }
    stateLabel->setText(state);
    stateLabel->setStyleSheet(
        QStringLiteral("font-size:14px; font-weight:500; color:%1;").arg(stateColor.name()));
    titleLabel->setStyleSheet(QStringLiteral("font-size:14px; color:%1;")
                                  .arg((enabled ? tokens.text(dark) : tokens.textDisabled(dark)).name()));
    setAccessibleDescription(state);
    toggle->setAccessibleDescription(state);
}

void LineStatusRow::onSwitchToggled(bool on)
{
    // The flag and text are updated before the handler runs, so a handler that reads isChecked()
    // gets the new value, and one that calls setCheckedSilently has the last word.
    checked = on;
    updateText();
    update();
    if (toggleHandler)
        toggleHandler(on);
}

void LineStatusRow::paintEvent(QPaintEvent *)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    if (!enabled)
        painter.setOpacity(0.38);

    QColor background = Qt::transparent;
    if (enabled && pressed)
        background = tokens.selection(dark);
    else if (enabled && underMouse())
        background = tokens.surfaceSunken(dark);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(r, 6, 6);

    if (hasFocus()) {
        painter.setOpacity(1.0);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(tokens.accent(dark), 2));
        // The inset keeps the ring unclipped: its line runs 1.5 px from the edge and, 2 px wide,
        // covers 0.5 to 2.5 px.
        painter.drawRoundedRect(r.adjusted(1, 1, -1, -1), 5, 5);
    }
}

void LineStatusRow::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (isEnabled() && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        toggle->toggle();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LineStatusRow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && isEnabled()) {
        // A press only arms the row; the toggle happens on release.
        pressed = true;
        update();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void LineStatusRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !pressed) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    pressed = false;
    update();
    // Releasing outside the row cancels the click, and the enabled state is asked again because it
    // may have changed since the press. The pressed flag is already cleared, as the handler runs
    // inside toggle().
    if (isEnabled() && rect().contains(event->position().toPoint()))
        toggle->toggle();
    event->accept();
}

void LineStatusRow::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

void LineStatusRow::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    // Disarms a pending press, so a release that follows does not toggle.
    pressed = false;
    update();
}

void LineStatusRow::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    update();
}

void LineStatusRow::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    pressed = false;
    update();
}
