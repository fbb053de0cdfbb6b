#pragma once

// Counting replacements of the heap entry points (operator new/delete and the C allocator under
// them, which JUCE's HeapBlock uses directly) and of the pthread lock entry points. A test program
// that links RealtimeCounters.cpp gets them for the whole program; they count only on a thread that
// armed them, so a test can arm them around exactly the audio-thread call it checks.
namespace RealtimeCounters
{
struct Counts
{
    long heapCalls = 0;
    long lockCalls = 0;
};

void arm();
void disarm();
Counts totals();

template <typename Work> Counts countDuring (Work&& work)
{
    const auto before = totals();
    arm();
    work();
    disarm();
    const auto after = totals();
    return { after.heapCalls - before.heapCalls, after.lockCalls - before.lockCalls };
}
} // namespace RealtimeCounters
