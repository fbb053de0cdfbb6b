#pragma once

// A bare X server (Xvfb without a window manager) lacks the WM_ atoms that JUCE uses on every window
// it puts on the desktop; outside a host, Xlib's default error handler then ends the process. This
// creates the atoms as a window manager would and keeps a connection open so they stay. Does nothing
// without a display.
void createWindowManagerAtoms();
