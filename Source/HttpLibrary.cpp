#include "HttpLibrary.h"

namespace HttpLibrary
{
bool isAvailable()
{
    // Opened once and kept open, under the names JUCE's own loader tries.
    static const bool loaded = []
    {
        static juce::DynamicLibrary library;
        for (const auto* name : { "libcurl.so", "libcurl.so.4", "libcurl.so.3" })
            if (library.open (name))
                return true;
        return false;
    }();
    return loaded;
}
} // namespace HttpLibrary
