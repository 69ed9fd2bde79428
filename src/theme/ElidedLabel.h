#pragma once

#include <QLabel>

// A one-line label for a text of the user's, such as a channel name, in a
// column whose width the layout decides: it asks for the whole text, gives
// way down to an ellipsis, shows the text cut with an ellipsis to the width
// it gets, and keeps the whole text in its tool tip. The text is shown as
// written, never read as markup.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    void setFullText(const QString &text);
    const QString &fullText() const { return m_fullText; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The label's hint with the text it shows replaced by one of this width.
    QSize hintForTextWidth(const QSize &hint, int textWidth) const;
    void fit();

    QString m_fullText;
};
