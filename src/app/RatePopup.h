#pragma once

#include <QColor>
#include <QFrame>

// The sample-rate popup below the toolbar's acquisition button: a frameless
// popup that paints its own rounded card, so that the corners stay transparent.
class RatePopup : public QFrame
{
public:
    RatePopup(const QColor &fill, const QColor &border, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fillColor;
    QColor m_borderColor;
};
