#pragma once

#include "ClapAbi.h"

// The leanest CLAP host a plug-in must work with: it offers no extension and ignores every request.
inline clap_host_t bareClapHost (const char* name)
{
    clap_host_t host {};
    host.clap_version = GRTH_CLAP_VERSION_INIT;
    host.name = name;
    host.vendor = "";
    host.url = "";
    host.version = "1";
    host.get_extension = [] (const clap_host_t*, const char*) -> const void* { return nullptr; };
    host.request_restart = [] (const clap_host_t*) {};
    host.request_process = [] (const clap_host_t*) {};
    host.request_callback = [] (const clap_host_t*) {};
    return host;
}
