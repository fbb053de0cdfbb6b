#include "TestDisplay.h"

#include "XErrorSource.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace
{
// Xvfb run without -noreset starts afresh when its last client leaves and closes a connection that
// arrives meanwhile; the next attempt meets the new server.
Display* openDisplay()
{
    if (std::getenv ("DISPLAY") == nullptr)
        return nullptr;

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
    static Display* const display = openDisplay();
    if (display == nullptr)
        return;

    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        XInternAtom (display, name, False);
    XSync (display, False);

    XSetErrorHandler (endUnlessAboutAnotherProgramsWindow);
}
