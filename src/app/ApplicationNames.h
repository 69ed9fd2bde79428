#pragma once

// Names the running program "halvoHub" of the organisation "HalvoUSBHub":
// the window's own settings live under these names, and a QSettings made
// without arguments (the timeline page's) lands in the same store on every
// platform. Called once at start, after the application object exists.
void setApplicationNames();
