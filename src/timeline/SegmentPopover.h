#pragma once

#include <QFrame>

class QDoubleSpinBox;
class QLabel;
class QToolButton;
class SwitchToggle;

// The small floating form that adds a segment to the end of a track: it shows
// the channel and the start, lets the user choose on or off and the duration,
// and asks for the insertion with one signal. It is a child frame of the page,
// not a window of its own; Escape, a press outside it, "Cancel" and a
// successful insert close it.
class SegmentPopover : public QFrame
{
    Q_OBJECT

public:
    explicit SegmentPopover(QWidget *parent = nullptr);

    // position is in the parent's coordinates.
    void popup(const QPoint &position, int channelIndex, const QString &channelText, double startSeconds,
               bool dark);
    void setDark(bool dark);
    void retranslate();

    int channelIndex() const { return channel; }

signals:
    void insertRequested(int channelIndex, bool on, double duration);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QLabel *caption(const QString &objectName);
    void fitCaptions();
    void applyTheme();
    void updateStateText();
    void insert();

    int channel = -1;
    bool dark = false;

    QLabel *title = nullptr;
    QLabel *channelCaption = nullptr;
    QLabel *channelValue = nullptr;
    QLabel *actionCaption = nullptr;
    SwitchToggle *stateSwitch = nullptr;
    QLabel *stateText = nullptr;
    QLabel *startCaption = nullptr;
    QLabel *startValue = nullptr;
    QLabel *durationCaption = nullptr;
    QDoubleSpinBox *durationSpin = nullptr;
    QToolButton *cancelButton = nullptr;
    QToolButton *insertButton = nullptr;
};
