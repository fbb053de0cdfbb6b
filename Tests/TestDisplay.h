#pragma once

// The test programs share one X server (Xvfb, with no window manager) and each stands in for the host
// of the windows it opens. This gives the server the WM_ atoms a window manager would have made before
// JUCE first looks for them, and handles X errors as a host does: one about another program's window
// (XErrorSource.h) is ignored, any other ends the program as Xlib's own handler would.
// Does nothing without a display.
void prepareTestDisplay();
