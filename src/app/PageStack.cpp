#include "PageStack.h"

PageStack::PageStack(QWidget *parent)
    : QStackedWidget(parent)
{
    // The scroll area around the stack lays it out again by the new page's needs.
    connect(this, &QStackedWidget::currentChanged, this, [this] { updateGeometry(); });
}

QSize PageStack::sizeHint() const
{
    const QWidget *page = currentWidget();
    return page ? page->sizeHint() : QStackedWidget::sizeHint();
}

QSize PageStack::minimumSizeHint() const
{
    const QWidget *page = currentWidget();
    if (!page)
        return QStackedWidget::minimumSizeHint();
    // What a layout would grant the page: its own minimum size where set.
    const QSize hint = page->minimumSizeHint();
    const QSize fixed = page->minimumSize();
    return QSize(fixed.width() > 0 ? fixed.width() : hint.width(),
                 fixed.height() > 0 ? fixed.height() : hint.height());
}

bool PageStack::hasHeightForWidth() const
{
    const QWidget *page = currentWidget();
    return page ? page->hasHeightForWidth() : QStackedWidget::hasHeightForWidth();
}

int PageStack::heightForWidth(int width) const
{
    // -1 for a page whose height does not depend on its width.
    const QWidget *page = currentWidget();
    return page ? page->heightForWidth(width) : QStackedWidget::heightForWidth(width);
}
