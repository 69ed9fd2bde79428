/*
 * Shows one plan entry as a selectable card and reports its activation. The constructor builds the
 * child widgets, a preview beside three stacked labels, and styles them for the theme it is given.
 * Mouse and keyboard both end in click(), which hands the plan's id to the callback. The card does
 * not select itself: its owner calls setSelected(), and paintEvent() draws the frame from that
 * flag, the hover and the focus.
 */
#include "PlanCard.h"

#include "MiniWaveform.h"
#include "ThemeTokens.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

PlanCard::PlanCard(const PlanEntry &entry, bool isDark, QWidget *parent)
    : QFrame(parent)
    , planId(entry.id)
    , dark(isDark)
{
    // The card grows with its texts, which wrap at the drawer's width: an
    // English description takes three lines where the Chinese one takes two.
    setMinimumHeight(96);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Hover enter and leave repaint the card for its hover outline.
    setAttribute(Qt::WA_Hover);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    preview = new MiniWaveform(entry.rows, dark, this);
    preview->setFixedSize(64, 36);
    layout->addWidget(preview, 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    name = new QLabel(entry.name, this);
    description = new QLabel(entry.description, this);
    meta = new QLabel(entry.meta, this);
    for (QLabel *label : {name, description, meta})
        label->setWordWrap(true);
    texts->addWidget(name);
    texts->addWidget(description);
    texts->addWidget(meta);
    // The stretch gives the texts all the width the fixed-size preview leaves.
    layout->addLayout(texts, 1);

    const ThemeTokens &tokens = ThemeTokens::instance();
    // The transparent background lets the surface painted by the card show behind the text. The
    // colours are fixed here, so a theme change needs a new card.
    name->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: 600; color: %1; background: transparent;")
                            .arg(tokens.text(dark).name()));
    description->setStyleSheet(QStringLiteral("font-size: 12px; color: %1; background: transparent;")
                                   .arg(tokens.text(dark).name()));
    meta->setStyleSheet(QStringLiteral("font-size: 12px; color: %1; background: transparent;")
                            .arg(tokens.textSecondary(dark).name()));
}

void PlanCard::setSelected(bool on)
{
    selected = on;
    update();
}

void PlanCard::click()
{
    // The callback is optional; a card without one ignores activation.
    if (onClicked)
        onClicked(planId);
}

void PlanCard::mouseReleaseEvent(QMouseEvent *event)
{
    // A press that is dragged off the card before the release does not count as a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        click();
}

void PlanCard::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Space) {
        click();
        return;
    }
    QFrame::keyPressEvent(event);
}

void PlanCard::paintEvent(QPaintEvent *)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor outline = selected ? tokens.accent(dark) : tokens.border(dark);
    // Hover lightens only the plain border; the accent outline of a selected card stays unchanged.
    if (!selected && underMouse())
        outline = outline.lighter(108);
    painter.setPen(QPen(outline, selected ? 2 : 1));
    painter.setBrush(tokens.surface(dark));
    // The inset of 1 px leaves room for the 2 px selection pen, half of which falls outside the
    // path.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    if (hasFocus()) {
        painter.setPen(QPen(tokens.accent(dark), 2));
        painter.setBrush(Qt::NoBrush);
        // Inset by 3 px, the focus ring lies just inside the selection outline (2 to 4 px from the
        // edge against 0 to 2), so both can be seen together.
        painter.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 6, 6);
    }
}
