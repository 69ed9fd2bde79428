#pragma once

#include <QAbstractButton>

// An on/off switch drawn by the program. The state is the button's checked
// state; clicks, the Space key and the toggled/clicked signals are the base
// class's.
class SwitchToggle : public QAbstractButton
{
    Q_OBJECT

public:
    explicit SwitchToggle(QWidget *parent = nullptr);

    void setDark(bool dark);

    QSize sizeHint() const override;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool dark = false;
};
