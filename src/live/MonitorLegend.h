#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

class QToolButton;

// The legend of a monitor panel: one button per channel, each with the
// channel's colour and name, side by side. Channel names are the user's own
// and can be long, so the legend never asks for more width than it has: a
// name keeps its whole width while there is room, past that the longest names
// are cut with an ellipsis to one common width while the shorter ones stay
// whole, and where that would leave less than a few characters of each name
// the buttons go on a second row (and more), the legend growing in height.
// A button's text is what it shows; the full name is name(index), and the
// button's accessible name.
class MonitorLegend : public QWidget
{
    Q_OBJECT

public:
    // The widest a name is shown uncut; longer ones are cut even with room.
    static constexpr int MaxNameWidth = 160;
    // A row is split before its names are cut below this many characters.
    static constexpr int ReadableCharacters = 6;
    static constexpr int Spacing = 8;
    static constexpr int RowSpacing = 4;

    explicit MonitorLegend(QWidget *parent = nullptr);

    // Takes the button over; its text and accessible name come from the name.
    void addButton(QToolButton *button, const QString &name);
    // Removes every button (deleted later, as they may be sending a signal).
    void clear();
    void setName(int index, const QString &name);

    int count() const { return int(m_buttons.size()); }
    QToolButton *button(int index) const { return m_buttons.value(index); }
    QString name(int index) const { return m_names.value(index); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Measures the buttons' frames and the names' widths again.
    void measure();
    int readableWidth() const;
    int rowHeight() const;
    // The width buttons [first, first + count) take when no name is wider than cap.
    int widthAtCap(int first, int count, int cap) const;
    // The widest cap, up to MaxNameWidth, at which those buttons fit in width;
    // -1 when they do not fit even as ellipses.
    int capFor(int first, int count, int width) const;
    // The buttons per row at that width, and the cap in force on each row.
    QList<QPair<int, int>> layoutFor(int width) const;
    void relayout();
    void arrange();

    QList<QToolButton *> m_buttons;
    QStringList m_names;
    // Per button: what it takes besides its text (icon, padding, border),
    // and the width of its whole name.
    QList<int> m_frameWidths;
    QList<int> m_nameWidths;
};
