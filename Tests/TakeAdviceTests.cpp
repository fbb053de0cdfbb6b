// The advice line of a measured take: the window's advice in words for a run after the take, never
// its words for a take still playing.
#include "TakeAdvice.h"

#include <gtest/gtest.h>

namespace
{
// count is the number of stored hits and hitsDetected the number heard, so 0 with 16 describes a
// take whose hits all missed the grid. The last offset is set to the mean.
Reading readingOf (int count, double meanMs, double standardErrorMs, int hitsDetected)
{
    Reading reading;
    reading.count = count;
    reading.meanOffsetMs = meanMs;
    reading.lastOffsetMs = meanMs;
    reading.standardErrorMs = standardErrorMs;
    reading.hitsDetected = hitsDetected;
    return reading;
}
} // namespace

TEST (TakeAdvice, SpeaksOfTheTakeThatWasPlayed)
{
    struct Row
    {
        const char* name;
        Reading reading;
        AdviceSituation situation;
        const char* advice;
    };
    // The sample rate matters for the track's advice: 5.0 ms at 44100 Hz is 220.5 samples, given
    // as 221. The last field chooses which tempo source the grid advice names, --bpm when true and
    // the MIDI file when false.
    const AdviceSituation recording { Usage::recording, 48000.0, true };
    const AdviceSituation track { Usage::onTrack, 44100.0, true };
    const AdviceSituation midiTempo { Usage::recording, 48000.0, false };
    // Eight stored hits are where advice begins, so the rows stand on both sides of that number.
    // NotSettled differs from Late by its larger standard error, 3.0 against 0.5 ms, which adds
    // the remark to the same advice. Direction on a track is told in words, so the early row shows
    // 5.0 without a sign.
    const Row rows[] = {
        { "NothingHit", readingOf (0, 0.0, 0.0, 0), recording, "" },
        { "OneStored", readingOf (1, 5.0, 0.0, 1), recording, "only 1 hit was stored; the advice needs 8" },
        { "FiveStored", readingOf (5, 5.0, 1.0, 5), recording, "only 5 hits were stored; the advice needs 8" },
        { "Late", readingOf (8, 6.24, 0.5, 8), recording, "Set your DAW recording latency to +6.2 ms" },
        { "Early", readingOf (8, -6.24, 0.5, 8), recording, "Set your DAW recording latency to -6.2 ms" },
        { "TrackLate", readingOf (8, 5.0, 0.5, 8), track, "Shift this track left (earlier) 5.0 ms (221 samples)" },
        { "TrackEarly", readingOf (8, -5.0, 0.5, 8), track, "Shift this track right (later) 5.0 ms (221 samples)" },
        { "NotSettled", readingOf (8, 12.0, 3.0, 8), recording,
          "Set your DAW recording latency to +12.0 ms (not settled yet: a longer take would tighten it)" },
        { "OnTheGrid", readingOf (16, 1.0, 0.2, 16), recording, "You're on the grid!" },
        { "NoneNearTheGrid", readingOf (0, 0.0, 0.0, 16), recording,
          "16 hits were detected, but none landed near the grid: check --bpm and --start-ppq" },
        { "NoneNearTheGridOfTheFilesTempo", readingOf (0, 0.0, 0.0, 1), midiTempo,
          "1 hit was detected, but none landed near the grid: check the MIDI file's tempo and --start-ppq" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (adviceFor (row.reading, row.situation), juce::String (row.advice));
    }
}
