#include "TestDisplay.h"

#include "X11Desktop.h"

#include <cstdio>
#include <cstdlib>

namespace
{
// Xvfb run without -noreset starts afresh when its last client leaves and closes a connection that
// arrives meanwhile; the next attempt meets the new server.
Display* openDisplay()
{
    for (int attempt = 0; attempt < 3; ++attempt)
        if (auto* display = XOpenDisplay (nullptr))
            return display;
    return nullptr;
}

int endUnlessAboutAnotherProgramsWindow (Display* display, XErrorEvent* error)
{
    if (isAboutAnotherProgramsWindow (*error, { display }))
        return 0;

    char text[256] {};
    XGetErrorText (display, error->error_code, text, sizeof (text));
    std::fprintf (stderr, "X error: %s (request %d, resource 0x%lx)\n", text, (int)error->request_code,
                  (unsigned long)error->resourceid);
    std::exit (1);
}
} // namespace

void prepareTestDisplay()
{
    // Kept open for the program's life, so the atoms stay even on a server that resets.
    static Display* const display = openDisplay();
    if (display == nullptr)
        return;

    makeWindowManagerAtoms (display);
    XSetErrorHandler (endUnlessAboutAnotherProgramsWindow);
}
