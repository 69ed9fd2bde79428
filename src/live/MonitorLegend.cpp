/*
 * Sets out tool buttons in as few rows as keep their names readable at the given width, and elides
 * names that get too little room. m_buttons, m_names and the two width lists filled by measure
 * share one index, so a change to the first two has to be followed by measure. layoutFor turns
 * those widths into rows and name caps; heightForWidth and arrange both use it, so the height
 * asked for matches the rows placed.
 */
#include "MonitorLegend.h"

#include <QEvent>
#include <QLayout>
#include <QToolButton>

#include <algorithm>

namespace {

// A button reads "&" as the mark of a shortcut letter; a name shows it as written.
QString buttonText(const QString &name)
{
    QString text = name;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// The width the button gives its text, measured the way it measures it.
int textWidth(const QToolButton *button, const QString &name)
{
    return button->fontMetrics().size(Qt::TextShowMnemonic, buttonText(name)).width();
}

} // namespace

MonitorLegend::MonitorLegend(QWidget *parent)
    : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Takes the button over as a child; show is needed because a change of parent hides a widget. The
// accessible name stays the full name even where arrange elides the text.
void MonitorLegend::addButton(QToolButton *button, const QString &name)
{
    button->setParent(this);
    button->setAccessibleName(name);
    button->show();
    m_buttons.append(button);
    m_names.append(name);
    relayout();
}

// The buttons vanish at once but are deleted later from the event loop, so a slot called by one of
// them may call this.
void MonitorLegend::clear()
{
    for (QToolButton *button : std::as_const(m_buttons)) {
        button->hide();
        button->deleteLater();
    }
    m_buttons.clear();
    m_names.clear();
    measure();
    updateGeometry();
}

void MonitorLegend::setName(int index, const QString &name)
{
    if (index < 0 || index >= m_names.size() || m_names.at(index) == name)
        return;
    m_names[index] = name;
    m_buttons.at(index)->setAccessibleName(name);
    relayout();
}

void MonitorLegend::measure()
{
    m_frameWidths.clear();
    m_nameWidths.clear();
    for (int i = 0; i < m_buttons.size(); ++i) {
        const QToolButton *button = m_buttons.at(i);
        button->ensurePolished();
        // A tool button pads its text with a space on each side; placed here
        // with the width its text needs, it does without.
        const int padding = 2 * button->fontMetrics().horizontalAdvance(QLatin1Char(' '));
        // The size hint follows the text now on the button, perhaps an elided one, so that text is
        // taken off here and not the name.
        m_frameWidths.append(button->sizeHint().width() - textWidth(button, button->text()) - padding);
        m_nameWidths.append(textWidth(button, m_names.at(i)));
    }
}

int MonitorLegend::readableWidth() const
{
    return ReadableCharacters * fontMetrics().averageCharWidth();
}

int MonitorLegend::rowHeight() const
{
    int height = 0;
    for (const QToolButton *button : m_buttons)
        height = std::max(height, button->sizeHint().height());
    return height;
}

// The cap limits the names, not the frames: with frames of 20, names of 40 and 90 and a cap of 60,
// two buttons take 20 + 40 + 20 + 60 = 140 plus one Spacing.
int MonitorLegend::widthAtCap(int first, int count, int cap) const
{
    int width = Spacing * std::max(0, count - 1);
    for (int i = first; i < first + count; ++i)
        width += m_frameWidths.at(i) + std::min(m_nameWidths.at(i), cap);
    return width;
}

// Searches by halving for the largest cap up to MaxNameWidth at which the buttons fit, which works
// because widthAtCap never shrinks as the cap grows. -1 means that they don't fit even with names
// cut to the width of an ellipsis.
int MonitorLegend::capFor(int first, int count, int width) const
{
    const int ellipsis = fontMetrics().horizontalAdvance(QChar(0x2026));
    if (widthAtCap(first, count, ellipsis) > width)
        return -1;
    int low = ellipsis;
    int high = MaxNameWidth;
    while (low < high) {
        // Rounded up: with low 10 and high 11, rounding down would try 10 again and, if it fits,
        // never end.
        const int cap = (low + high + 1) / 2;
        if (widthAtCap(first, count, cap) <= width)
            low = cap;
        else
            high = cap - 1;
    }
    return low;
}

// Adds rows until each row's cap reaches its widest name or the readable width, whichever is less.
// perRow is rounded up: 5 buttons in 2 rows go 3 and 2, but a try for 4 rows gives 2, 2 and 1, so
// callers count the rows returned. If no try is readable, the last one stands, with one button a
// row.
QList<QPair<int, int>> MonitorLegend::layoutFor(int width) const
{
    const int n = int(m_buttons.size());
    QList<QPair<int, int>> rows;
    for (int rowCount = 1; rowCount <= n; ++rowCount) {
        const int perRow = (n + rowCount - 1) / rowCount;
        rows.clear();
        bool readable = true;
        for (int first = 0; first < n; first += perRow) {
            const int count = std::min(perRow, n - first);
            const int cap = capFor(first, count, width);
            const int widest = *std::max_element(m_nameWidths.cbegin() + first,
                                                 m_nameWidths.cbegin() + first + count);
            readable = readable && cap >= std::min(widest, readableWidth());
            rows.append({count, cap});
        }
        if (readable)
            break;
    }
    return rows;
}

QSize MonitorLegend::sizeHint() const
{
    return QSize(widthAtCap(0, count(), MaxNameWidth), rowHeight());
}

QSize MonitorLegend::minimumSizeHint() const
{
    // One button a row, each name readable.
    int width = 0;
    for (int i = 0; i < count(); ++i)
        width = std::max(width, m_frameWidths.at(i) + std::min(m_nameWidths.at(i), readableWidth()));
    return QSize(width, rowHeight());
}

bool MonitorLegend::hasHeightForWidth() const
{
    return true;
}

int MonitorLegend::heightForWidth(int width) const
{
    // With no buttons this counts one row of height 0; counting none would give a negative height.
    const int rows = std::max(1, int(layoutFor(width).size()));
    return rows * rowHeight() + (rows - 1) * RowSpacing;
}

bool MonitorLegend::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::StyleChange:
    case QEvent::FontChange:
    case QEvent::LayoutRequest:
        // The buttons' padding or font changed: the room each name gets too.
        measure();
        updateGeometry();
        arrange();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void MonitorLegend::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void MonitorLegend::relayout()
{
    measure();
    updateGeometry();
    // The room for the names changes with them: the panel's header lays the
    // legend out again now, so the names shown are never those of the old width.
    if (QWidget *panel = parentWidget(); panel && panel->layout())
        panel->layout()->activate();
    // resizeEvent arranges only when the layout has changed the legend's size; a new name that
    // leaves the size as it was still needs this call.
    arrange();
}

void MonitorLegend::arrange()
{
    const QList<QPair<int, int>> rows = layoutFor(width());
    const int lineHeight = rowHeight();
    const int blockHeight = int(rows.size()) * lineHeight + (int(rows.size()) - 1) * RowSpacing;
    int y = std::max(0, (height() - blockHeight) / 2);
    int index = 0;
    for (const auto &[count, cap] : rows) {
        int x = 0;
        for (int end = index + count; index < end; ++index) {
            QToolButton *button = m_buttons.at(index);
            const QString &name = m_names.at(index);
            const QString shown = m_nameWidths.at(index) <= cap
                                      ? name
                                      : button->fontMetrics().elidedText(name, Qt::ElideRight,
                                                                         std::max(cap, 0));
            // Ampersands are doubled after eliding, so the cut can't fall inside a pair.
            button->setText(buttonText(shown));
            // The width follows the text shown, not the cap, so a name elided to less than its cap
            // leaves no gap before the next button.
            const int buttonWidth = m_frameWidths.at(index) + textWidth(button, shown);
            const int buttonHeight = button->sizeHint().height();
            button->setGeometry(x, y + (lineHeight - buttonHeight) / 2, buttonWidth, buttonHeight);
            x += buttonWidth + Spacing;
        }
        y += lineHeight + RowSpacing;
    }
}
