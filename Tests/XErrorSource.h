#pragma once

#include <X11/Xlib.h>

#include <initializer_list>

// Test programs share one X server. JUCE asks about the window that has the focus, which can be
// another test program's dialog, closed between the question and the answer: a BadWindow about a
// window that none of this program's connections made, which a host ignores.
bool isAboutAnotherProgramsWindow (const XErrorEvent& error, std::initializer_list<Display*> connections);
