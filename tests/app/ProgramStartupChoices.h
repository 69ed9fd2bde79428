#pragma once

// The choices for the whole process that the program's main() makes before
// the application object exists, for a test that builds the main window
// without it: its test class calls this from a static initMain(), which
// QTEST_MAIN runs first, so that the window runs as in the program (the web
// view drawing in software, also on the offscreen platform).

#include "AutomationWebPage.h"

inline void makeProgramStartupChoices()
{
    AutomationWebPage::useSoftwareRendering();
}
