#pragma once

#include <QStackedWidget>

// The main window's page stack. A plain stack asks for the room of its
// largest page, so one tall page (the device page of an 8-channel hub) made
// the scroll area around the stack scroll on every page. This one asks for
// the room of the page it shows, its height for a width included: each page
// fits the window when it can and scrolls only when it needs more itself.
class PageStack : public QStackedWidget
{
public:
    explicit PageStack(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
};
