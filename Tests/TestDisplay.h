#pragma once

// Sets up the shared test display as a desktop and a host would (X11Desktop.h): the window
// manager's atoms, and X errors handled as a host does: one about another program's window is
// ignored, any other ends the program as Xlib's own handler would. Does nothing without a display.
void prepareTestDisplay();
