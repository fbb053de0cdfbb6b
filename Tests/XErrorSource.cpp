#include "XErrorSource.h"

// Only here: it defines min and max as macros, and it alone shows a connection's resource base and mask.
#include <X11/Xlibint.h>

bool isAboutAnotherProgramsWindow (const XErrorEvent& error, std::initializer_list<Display*> connections)
{
    if (error.error_code != BadWindow)
        return false;

    for (auto* connection : connections)
        if (connection != nullptr && (error.resourceid & ~connection->resource_mask) == connection->resource_base)
            return false;
    return true;
}
