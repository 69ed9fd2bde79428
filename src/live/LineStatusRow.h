#pragma once

#include "ChannelState.h"

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class SwitchToggle;

// One switch line of the channel detail panel: a title, a state text and a
// switch. The whole line acts as the switch (mouse, Space, Return, Enter).
// State from the model comes in through setCheckedSilently; every user toggle
// reaches the handler exactly once. Its texts are translated under the
// context "LineStatusRow".
class LineStatusRow : public QWidget
{
public:
    LineStatusRow(const QString &title, bool dark, QWidget *parent = nullptr);

    void setToggleHandler(std::function<void(bool)> handler);
    void setCheckedSilently(bool on);
    bool isChecked() const { return checked; }
    void setTitle(const QString &title);
    // Shown after the state text while the row is disabled.
    void setDisabledHint(const QString &hint);
    // A switch-off of this line that the hub has not confirmed. On its way it
    // stands in for the state text (the switch shows what was asked); kept by
    // the outbox it follows the state the hub reports, in the warning colour.
    void setSwitchOffShown(SwitchOffShown shown);
    // The row does not watch its own enabled state: whoever changes it calls this.
    void updateText();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void onSwitchToggled(bool on);

    const bool dark;
    bool checked = false;
    bool pressed = false;
    QString hint;
    SwitchOffShown switchOff = SwitchOffShown::None;
    QLabel *titleLabel = nullptr;
    QLabel *stateLabel = nullptr;
    SwitchToggle *toggle = nullptr;
    std::function<void(bool)> toggleHandler;
};
