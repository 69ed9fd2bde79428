#pragma once

#include <QColor>
#include <QWidget>

// The small rounded square with an "H" beside the product name on the about
// page. Colours are fixed at construction.
class BrandMark : public QWidget
{
public:
    BrandMark(const QColor &fill, const QColor &letter, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill;
    QColor m_letter;
};
