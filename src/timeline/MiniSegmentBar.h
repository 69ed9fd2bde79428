#pragma once

#include <QWidget>

#include <functional>

// A small clickable pill in the segment details panel that previews a
// neighbouring segment: its state, or an empty pill when there is none. A
// click, Space or Return runs onClicked.
class MiniSegmentBar : public QWidget
{
    Q_OBJECT

public:
    explicit MiniSegmentBar(QWidget *parent = nullptr);

    std::function<void()> onClicked;

    // Repaints.
    void setSegment(bool hasSegment, bool on);
    void setDark(bool dark);

    bool hasSegment() const { return shown; }
    bool isOn() const { return on; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool shown = false;
    bool on = false;
    bool dark = false;
};
