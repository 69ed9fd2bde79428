/*
 * Paints a two-level table header by hand and tints the section under the pointer. The mouse
 * handlers keep only a section index and ask for a repaint when it changes; paintEvent then draws
 * from the current section sizes, the group count and the theme. Column 0 stands alone and each
 * later group takes four columns, so the table behind it has to keep that layout.
 */
#include "LogHeaderView.h"

#include "ChannelTag.h"
#include "ThemeTokens.h"

#include <QMouseEvent>
#include <QPainter>

LogHeaderView::LogHeaderView(bool dark, QWidget *parent)
    : QHeaderView(Qt::Horizontal, parent)
    , m_dark(dark)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    setSectionsClickable(false);
    setSectionsMovable(false);
    setHighlightSections(false);
    setSortIndicatorShown(false);
    // Without tracking, move events come only while a button is held, and the tint would not
    // follow a free pointer.
    setMouseTracking(true);
    setMinimumSectionSize(tokens.logValueColumnMinWidth());
    // The same two heights split the levels in paintEvent, so a change in one place needs the
    // other.
    setFixedHeight(tokens.logHeaderGroupHeight() + tokens.logHeaderMetricHeight());
    setDefaultAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

void LogHeaderView::setChannelGroups(int groups)
{
    m_channelGroups = qMax(0, groups);
}

void LogHeaderView::mouseMoveEvent(QMouseEvent *event)
{
    const int section = logicalIndexAt(event->position().toPoint());
    // Moves within one section cost no repaint. Beyond the last section logicalIndexAt gives -1,
    // which clears the tint.
    if (section != m_hoveredSection) {
        m_hoveredSection = section;
        viewport()->update();
    }
    QHeaderView::mouseMoveEvent(event);
}

void LogHeaderView::leaveEvent(QEvent *event)
{
    if (m_hoveredSection != -1) {
        m_hoveredSection = -1;
        viewport()->update();
    }
    QHeaderView::leaveEvent(event);
}

void LogHeaderView::paintEvent(QPaintEvent *)
{
    const int sections = count();
    if (!model() || sections == 0)
        return;
    const ThemeTokens &tokens = ThemeTokens::instance();
    const bool dark = m_dark;
    const int g = tokens.logHeaderGroupHeight();
    const int m = tokens.logHeaderMetricHeight();
    const int h = g + m;
    const QRect area = viewport()->rect();
    const QColor gridline = tokens.tableGridline(dark);
    const QColor label = tokens.textSecondary(dark);

    QPainter painter(viewport());
    painter.fillRect(area, tokens.surface(dark));
    // The index dates from the last mouse move, so it can be past the end once the table has fewer
    // columns.
    if (m_hoveredSection >= 0 && m_hoveredSection < sections) {
        const QRect hovered(sectionViewportPosition(m_hoveredSection), 0,
                            sectionSize(m_hoveredSection), h);
        painter.fillRect(hovered.intersected(area), tokens.surfaceSunken(dark));
    }

    QFont font = this->font();
    font.setPixelSize(12);
    font.setWeight(QFont::Normal);

    if (sectionSize(0) > 0) {
        const QRect time(sectionViewportPosition(0), 0, sectionSize(0), h);
        font.setWeight(QFont::Medium);
        painter.setFont(font);
        painter.setPen(label);
        painter.drawText(time.adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, tr("时间"));
        painter.setPen(gridline);
        painter.drawLine(time.right(), 0, time.right(), h);
    }

    static const char *const kMetrics[] = {"V", "A", "W"};
    // Only complete groups are painted: 17 sections give 16 / 4 = 4 groups, 16 sections give 15 /
    // 4 = 3, and a lone time column gives none.
    const int groups = qMin((sections - 1) / 4, m_channelGroups);
    for (int k = 0; k < groups; ++k) {
        // k = 2 starts at section 9 and covers 9 to 12.
        const int first = 1 + 4 * k;
        int width = 0;
        for (int j = 0; j < 4 && first + j < sections; ++j)
            width += sectionSize(first + j);
        if (width <= 0)
            continue;
        const int x = sectionViewportPosition(first);
        QColor band = tokens.trace(k, dark);
        // Copied before the alpha drops to 0.12, so the bar at the foot of the band keeps the full
        // colour.
        const QColor bar = band;
        band.setAlphaF(0.12f);
        painter.fillRect(QRect(x, 0, width, g).intersected(area), band);
        painter.fillRect(QRect(x, g - 3, width, 3).intersected(area), bar);
        painter.setPen(gridline);
        painter.drawLine(x, g, x + width, g);
        painter.drawLine(x, 0, x, h);

        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(label);
        painter.drawText(QRect(x + 8, 0, width - 16, g), Qt::AlignLeft | Qt::AlignVCenter,
                         ChannelTag::idOf(k));

        font.setWeight(QFont::Normal);
        painter.setFont(font);
        for (int j = 0; j < 4 && first + j < sections; ++j) {
            const int u = sectionViewportPosition(first + j);
            const int s = sectionSize(first + j);
            // The group's left edge already has a line over both levels, so only the inner cells
            // draw one, in the lower level.
            if (j > 0) {
                painter.setPen(gridline);
                painter.drawLine(u, g, u, h);
            }
            painter.setPen(label);
            const QString text = j < 3 ? QString::fromLatin1(kMetrics[j]) : tr("数据");
            painter.drawText(QRect(u, g, s, m).adjusted(0, 0, -8, 0),
                             Qt::AlignRight | Qt::AlignVCenter, text);
        }
    }

    painter.setPen(gridline);
    // Pixel rows run from 0 to h - 1, so a line at h would fall outside the header.
    painter.drawLine(area.left(), h - 1, area.right(), h - 1);
}
