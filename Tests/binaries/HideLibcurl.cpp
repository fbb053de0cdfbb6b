// Preloaded into a test program (LD_PRELOAD), it makes the process a machine without libcurl: every
// dlopen of a libcurl name fails. Each refused name is appended to the file named by
// GRIDTRUTH_REFUSED_LIBRARIES_LOG, so the test can tell that the plug-in did ask for it.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" __attribute__ ((visibility ("default"))) void* dlopen (const char* file, int mode)
{
    if (file != nullptr && std::strstr (file, "libcurl") != nullptr)
    {
        if (const char* logPath = std::getenv ("GRIDTRUTH_REFUSED_LIBRARIES_LOG"))
            if (FILE* log = std::fopen (logPath, "a"))
            {
                std::fprintf (log, "%s\n", file);
                std::fclose (log);
            }
        return nullptr;
    }

    using Open = void* (*)(const char*, int);
    static const auto next = reinterpret_cast<Open> (dlsym (RTLD_NEXT, "dlopen"));
    return next (file, mode);
}
