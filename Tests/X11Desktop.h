#pragma once

// What a desktop gives every X program, done by the test programs, which share one X server (Xvfb,
// with no window manager) and stand in for the hosts of the windows they open.

#include <X11/Xlib.h>

#include <initializer_list>

// The atoms a window manager has made long before any plug-in opens; on a bare X server JUCE 7.0.5
// would otherwise set properties named by atom 0.
void makeWindowManagerAtoms (Display* display);

// JUCE asks about the window that has the focus, which can be another test program's dialog, closed
// between the question and the answer: a BadWindow about a window that none of this program's
// connections made, which a host ignores.
bool isAboutAnotherProgramsWindow (const XErrorEvent& error, std::initializer_list<Display*> connections);
