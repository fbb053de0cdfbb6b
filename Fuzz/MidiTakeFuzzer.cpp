// Any bytes given to the measure tool as a MIDI take: a clear error, or note-ons in time order and
// a tempo map that starts at 0 s and runs forward, never a crash.
#include "FuzzCheck.h"
#include "MidiTake.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::MemoryInputStream stream (data, size, false);
    MidiTake take;
    juce::String problem;

    if (!readMidiTake (stream, 48000.0, take, problem))
    {
        FUZZ_CHECK (problem.isNotEmpty());
        FUZZ_CHECK (take.notes.empty());
        return 0;
    }

    for (size_t i = 0; i < take.notes.size(); ++i)
    {
        FUZZ_CHECK (take.notes[i].sample >= 0);
        FUZZ_CHECK ((take.notes[i].bytes[0] & 0xf0) == 0x90 && take.notes[i].bytes[2] != 0);
        if (i > 0)
            FUZZ_CHECK (take.notes[i - 1].sample <= take.notes[i].sample);
    }
    for (size_t i = 0; i < take.tempos.size(); ++i)
    {
        FUZZ_CHECK (take.tempos[i].bpm > 0.0);
        FUZZ_CHECK (i == 0 ? take.tempos[i].seconds == 0.0 : take.tempos[i - 1].seconds < take.tempos[i].seconds);
    }

    return 0;
}
