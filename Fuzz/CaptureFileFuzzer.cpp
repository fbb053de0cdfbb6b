// Any text in captures.json (another version's file, a hand edit, a torn write): loading never
// crashes, and the text of what was loaded loads back to the same six slots.
#include "CaptureStore.h"
#include "FuzzCheck.h"
#include "WholeFileWrite.h"

#include <cstdlib>
#include <string>

namespace
{
void checkSameSlots (const CaptureStore::Slots& a, const CaptureStore::Slots& b)
{
    for (size_t i = 0; i < a.size(); ++i)
    {
        FUZZ_CHECK (a[i].name == b[i].name);
        FUZZ_CHECK (a[i].mode == b[i].mode);
        FUZZ_CHECK (a[i].isSet == b[i].isSet);
        FUZZ_CHECK (a[i].hasMeasurement == b[i].hasMeasurement);
        FUZZ_CHECK (a[i].hitCount == b[i].hitCount);
    }
    // Numbers are written with 15 decimals, so they compare as the file shows them.
    FUZZ_CHECK (captureFileText (a) == captureFileText (b));
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The store writes into the user's configuration folder: point it at a scratch one.
    static char scratch[] = "/tmp/gridtruth-fuzz-XXXXXX";
    if (mkdtemp (scratch) == nullptr)
        std::abort();
    const std::string config = std::string (scratch) + "/.config";
    setenv ("HOME", scratch, 1);
    setenv ("XDG_CONFIG_HOME", config.c_str(), 1);
    std::atexit ([] { juce::File (scratch).deleteRecursively(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    CaptureStore probe;
    const auto file = probe.getFile();
    FUZZ_CHECK (file.replaceWithData (data, size));

    CaptureStore loaded;
    FUZZ_CHECK (replaceFileWithTextWhole (file, captureFileText (loaded.slots)));

    CaptureStore reloaded;
    checkSameSlots (loaded.slots, reloaded.slots);

    // A damaged input is kept beside the file; the next input starts without it.
    file.getParentDirectory().deleteRecursively();
    return 0;
}
