/*
 * Keeps the full text apart from the cut text that QLabel draws. A new text, width, font or style
 * runs fit(), which cuts the stored text afresh, while both size hints are worked out from the
 * stored text, so a label once cut can ask for its room back.
 */
#include "ElidedLabel.h"

#include <QEvent>

#include <algorithm>

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::setFullText(const QString &text)
{
    if (text == m_fullText)
        return;
    m_fullText = text;
    setToolTip(text);
    updateGeometry();
    fit();
}

QSize ElidedLabel::hintForTextWidth(const QSize &hint, int textWidth) const
{
    // With a hint of 50 for a shown text of 40, the other 10 stay: textWidth 100 gives 110.
    return QSize(hint.width() - fontMetrics().horizontalAdvance(text()) + textWidth, hint.height());
}

QSize ElidedLabel::sizeHint() const
{
    return hintForTextWidth(QLabel::sizeHint(), fontMetrics().horizontalAdvance(m_fullText));
}

QSize ElidedLabel::minimumSizeHint() const
{
    const int ellipsis = fontMetrics().horizontalAdvance(QChar(0x2026));
    return hintForTextWidth(QLabel::minimumSizeHint(),
                            std::min(ellipsis, fontMetrics().horizontalAdvance(m_fullText)));
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fit();
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    fit();
}

void ElidedLabel::fit()
{
    setText(fontMetrics().elidedText(m_fullText, Qt::ElideRight, contentsRect().width()));
}
