#include "X11Desktop.h"

// Only here: it defines min and max as macros, and it alone shows a connection's resource base and mask.
#include <X11/Xlibint.h>

void makeWindowManagerAtoms (Display* display)
{
    for (const char* name :
         { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_PING",
           "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        XInternAtom (display, name, False);
    XSync (display, False);
}

bool isAboutAnotherProgramsWindow (const XErrorEvent& error, std::initializer_list<Display*> connections)
{
    if (error.error_code != BadWindow)
        return false;

    for (auto* connection : connections)
        if (connection != nullptr && (error.resourceid & ~connection->resource_mask) == connection->resource_base)
            return false;
    return true;
}
