#pragma once

#include <QPalette>
#include <QString>

// The theme's palette for the whole application, in force while this object
// lives; the palettes it replaced come back when it goes.
//
// A widget under a style sheet (its own or an ancestor's) does not inherit
// its parent's palette but takes the application's, and dialogs, message
// boxes, menus and tool tips are windows of their own: a palette set on the
// main window reaches none of them. Whatever the pages' style sheets leave
// to the palette (texts without a colour rule, scroll bars, spin box arrows,
// the buttons of a message box) would keep the system's light colours in the
// dark theme.
class ApplicationTheme
{
public:
    explicit ApplicationTheme(bool dark);
    ~ApplicationTheme();
    ApplicationTheme(const ApplicationTheme &) = delete;
    ApplicationTheme &operator=(const ApplicationTheme &) = delete;

    // The theme's colours on top of base: windows and dialogs on `surface`,
    // texts in `text`, selections in `accent`.
    static QPalette palette(const QPalette &base, bool dark);

    // Rules for the main window, whose dialogs and menus inherit them: the
    // arrows of drop-down lists and spin boxes in `textSecondary`
    // (`textDisabled` while disabled or at a limit). A style sheet that gives
    // such a box a border and no rules of its own for these parts gets the
    // style's raw buttons squeezed into its padding: a dark bevel over the
    // rounded border and spin box arrows too narrow to be seen.
    static QString styleSheet(bool dark);

private:
    QPalette m_previous;
    QPalette m_previousToolTip;
};
