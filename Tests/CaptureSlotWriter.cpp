// Another instance for the capture file tests, in a process of its own as in a host that runs each
// plug-in apart: one store changes slots FIRST to FIRST + COUNT - 1 in turn for ROUNDS rounds, saving
// the round as the slot's hit count and in its name. The configuration folder comes from the caller.
#include "CaptureStore.h"

#include <cstdlib>

int main (int argc, char** argv)
{
    if (argc != 4)
        return 2;

    const int first = std::atoi (argv[1]);
    const int count = std::atoi (argv[2]);
    const int rounds = std::atoi (argv[3]);
    if (count < 1)
        return 2;

    CaptureStore store;
    for (int round = 1; round <= rounds; ++round)
    {
        const int slot = first + round % count;
        store.save (slot, "Writer " + juce::String (first) + " round " + juce::String (round), 0.5f, 1, true,
                    (double)round, 1.0, round);
    }
    return 0;
}
