/*
 * Draws rows of on/off pieces as small bars on a rounded background. paintEvent() first finds the
 * longest row, whose total seconds become the full width, and then lays out the pieces of each row
 * from left to right on that common scale. Rows and theme are set at construction.
 */
#include "MiniWaveform.h"

#include "ThemeTokens.h"

#include <QPainter>

#include <algorithm>

MiniWaveform::MiniWaveform(const QList<QList<PreviewSegment>> &previewRows, bool isDark, QWidget *parent)
    : QWidget(parent)
    , rows(previewRows)
    , dark(isDark)
{
}

void MiniWaveform::paintEvent(QPaintEvent *)
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tokens.surfaceSunken(dark));
    painter.drawRoundedRect(rect(), 4, 4);

    if (rows.isEmpty())
        return;
    double scale = 0.0;
    for (const QList<PreviewSegment> &row : std::as_const(rows)) {
        double total = 0.0;
        for (const PreviewSegment &piece : row)
            total += piece.seconds;
        scale = std::max(scale, total);
    }
    // Without any duration there is nothing to draw, and the scale is a divisor below.
    if (scale <= 0.0)
        return;

    const int n = int(rows.size());
    const double gap = n >= 2 ? 2.0 : 0.0;
    // At a height of 36 with two rows: (36 - 6 - 2) / 2 = 14 px each.
    const double rowHeight = (height() - 6 - (n - 1) * gap) / n;
    // Only the drawn height has a minimum; rows still advance by rowHeight, so very many rows
    // overlap rather than run far past the bottom.
    const double barHeight = std::max(rowHeight, 2.0);
    const double span = width() - 6;
    QPen onPen(tokens.onBorder(dark), 1);
    QPen offPen(tokens.offBorder(dark), 1, Qt::DotLine);
    for (int r = 0; r < n; ++r) {
        const double y = 3 + r * (rowHeight + gap);
        double elapsed = 0.0;
        for (const PreviewSegment &piece : rows.at(r)) {
            // With a width of 64 and a scale of 10 s, a 5 s piece after 5 s starts at 3 + 58 * 5 /
            // 10 = 32 and is 29 wide.
            const QRectF bar(3 + span * elapsed / scale, y, span * piece.seconds / scale, barHeight);
            painter.setPen(piece.on ? onPen : offPen);
            painter.setBrush(piece.on ? tokens.onFill(dark) : tokens.offFill(dark));
            painter.drawRoundedRect(bar, 1.5, 1.5);
            elapsed += piece.seconds;
        }
    }
}
