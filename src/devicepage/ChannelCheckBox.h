#pragma once

#include <QCheckBox>

// The check box of a channel tile's default rows. The style sheet draws the
// indicator; the check mark is painted here so that it takes the theme's
// colour and fades with the box when disabled. Internal to the device page.
class ChannelCheckBox : public QCheckBox
{
public:
    ChannelCheckBox(bool dark, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool dark = false;
};
