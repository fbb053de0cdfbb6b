// Any bytes given to the measure tool as a MIDI take: a clear error or note events in time order,
// never a crash.
#include "FuzzCheck.h"
#include "TakeReader.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::MemoryInputStream stream (data, size, false);
    std::vector<MidiTakeEvent> events;
    juce::String problem;

    if (!readMidiTakeEvents (stream, 48000.0, events, problem))
    {
        FUZZ_CHECK (problem.isNotEmpty());
        FUZZ_CHECK (events.empty());
        return 0;
    }

    for (size_t i = 0; i < events.size(); ++i)
    {
        FUZZ_CHECK (events[i].sample >= 0);
        FUZZ_CHECK (events[i].message.isNoteOnOrOff());
        if (i > 0)
            FUZZ_CHECK (events[i - 1].sample <= events[i].sample);
    }

    return 0;
}
