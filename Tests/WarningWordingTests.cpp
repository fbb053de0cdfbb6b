// The warnings of a measured take in the words of a command line: a step in latency is not blamed on
// the tempo, a quarter-note grid is never told to get coarser, a tempo the MIDI file does play is
// not called foreign to it.
#include "TakeWarnings.h"

#include <gtest/gtest.h>

namespace
{
constexpr double kRateHz = 48000.0;

// One stored hit per beat at 120 bpm, each at its own offset.
std::vector<LoggedHit> hitsOnBeats (const std::vector<double>& offsetsMs, HitFate fate = HitFate::stored)
{
    // The vector keeps the order of the offsets, and each hit's index is its place in that order.
    std::vector<LoggedHit> hits;
    for (size_t i = 0; i < offsetsMs.size(); ++i)
    {
        const auto beat = (double)(i + 1);
        // A beat lasts 0.5 s here: the first hit, on beat 1 with an offset of 5 ms, lands at (0.5
        // + 0.005) * 48000 = sample 24240.
        const auto sample = (juce::int64)std::llround ((beat * 0.5 + offsetsMs[i] / 1000.0) * kRateHz);
        // The second field is the beat position the hit was played at: 500 ms make a beat, so 5 ms
        // late on beat 1 is 1.01.
        hits.push_back ({ sample, beat + offsetsMs[i] / 500.0, offsetsMs[i], fate, (int)i });
    }
    return hits;
}

// Lays the runs end to end in the order given: { 16, 5.0 }, { 16, 20.0 } gives 32 values with the
// jump between the 16th and the 17th.
std::vector<double> repeated (std::initializer_list<std::pair<int, double>> runs)
{
    std::vector<double> values;
    for (const auto& [count, value] : runs)
        values.insert (values.end(), (size_t)count, value);
    return values;
}

// Compares the codes as text, not as pointers, and returns the first match. The result points into
// the vector passed in, so that vector must outlive it.
const TakeWarning* find (const std::vector<TakeWarning>& warnings, const char* code)
{
    for (const auto& warning : warnings)
        if (juce::String (warning.code) == code)
            return &warning;
    return nullptr;
}
} // namespace

TEST (WarningWording, SaysWhatToCheckAfterTheTake)
{
    // Runs from 5.0 to 12.5 ms in equal steps of 0.5 ms: +7.5 ms in total, with no single jump
    // that could pass for a step.
    std::vector<double> ramp;
    for (int i = 0; i < 16; ++i)
        ramp.push_back (5.0 + 0.5 * i);
    // The noise cycles through -0.4, 0 and +0.4 ms around 5 and then 20 ms. It can shift the
    // decimals of the measured step, so its row's text stops at the decimal point.
    std::vector<double> noisyStep;
    for (int i = 0; i < 32; ++i)
        noisyStep.push_back ((i < 16 ? 5.0 : 20.0) + (i % 3 - 1) * 0.4);

    struct Row
    {
        const char* name;
        std::vector<double> offsetsMs;
        GridDivision grid;
        std::optional<double> givenBpm;
        std::vector<double> midiFileTempos;
        const char* code;
        const char* text; // empty: no warning of that code
    };
    // In StepInLatency the 17th hit is the first at +20 ms: 17 * 0.5 s + 0.02 s = 8.52 s. The
    // alias in EdgeAtEighthNotes comes from a 1/16 note lasting 125 ms at 120 bpm, so +100 ms lies
    // 25 ms before the next grid line.
    const Row rows[] = {
        { "SteadyDrift",
          ramp,
          GridDivision::quarter,
          120.0,
          {},
          "drift",
          "the offsets drift steadily by +7.5 ms from the first stored hit to the last: is --bpm the tempo the take "
          "was played at?" },
        { "StepInLatency",
          repeated ({ { 16, 5.0 }, { 16, 20.0 } }),
          GridDivision::quarter,
          120.0,
          {},
          "drift",
          "the offsets step by +15.0 ms at 8.52 s (from +5.0 ms to +20.0 ms): the latency changed during the take; "
          "measure each part on its own" },
        { "NoisyStepInLatency", noisyStep, GridDivision::quarter, 120.0, {}, "drift", "the offsets step by +15." },
        { "FewHitsWorded",
          repeated ({ { 5, 5.0 } }),
          GridDivision::quarter,
          120.0,
          {},
          "few-hits",
          "only 5 hits were stored: too few to trust, and the advice needs 8" },
        { "EdgeAtQuarterNotes",
          repeated ({ { 16, 170.0 } }),
          GridDivision::quarter,
          120.0,
          {},
          "window-edge",
          "16 of 16 measured hits lie at the edge of the acceptance window (\xc2\xb1"
          "200.0 ms) or beyond it: check "
          "--bpm and --start-ppq" },
        { "EdgeAtQuarterNotesOfTheFilesTempo",
          repeated ({ { 16, 170.0 } }),
          GridDivision::quarter,
          {},
          { 120.0 },
          "window-edge",
          "or beyond it: check the MIDI file's tempo and --start-ppq" },
        { "EdgeAtEighthNotes",
          repeated ({ { 16, 90.0 } }),
          GridDivision::eighth,
          120.0,
          {},
          "window-edge",
          "reads as its alias (at 1/16 and 120 bpm, +100 ms reads as -25 ms); measure on a coarser --grid" },
        { "GivenTempoIsOneOfTheFiles",
          repeated ({ { 16, 5.0 } }),
          GridDivision::quarter,
          120.0,
          { 90.0, 120.0, 150.0 },
          "midi-tempo",
          "the MIDI file changes tempo (90 to 150 bpm), but --bpm plays the whole take at 120 bpm; leave --bpm out "
          "to play the take by the file's tempo map" },
        { "GivenTempoIsNotTheFiles",
          repeated ({ { 16, 5.0 } }),
          GridDivision::quarter,
          121.0,
          { 90.0, 150.0 },
          "midi-tempo",
          "the MIDI file plays at 90 to 150 bpm, not at the 121 bpm of --bpm" },
        { "GivenTempoIsTheFilesOnly",
          repeated ({ { 16, 5.0 } }),
          GridDivision::quarter,
          120.0,
          { 120.0 },
          "midi-tempo",
          "" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // The hits are laid out at 120 bpm, so the map is the same in each row; a row's own tempos
        // reach findWarnings through givenBpm and midiFileTempos.
        const auto tempoMap = TempoMap::steady (120.0, 0.0, kRateHz);
        const auto hits = hitsOnBeats (row.offsetsMs);
        std::vector<double> stored;
        for (const auto& hit : hits)
            stored.push_back (hit.offsetMs);

        WarningFacts facts;
        // The facts hold pointers to the hits and the tempo map, so both locals must live until
        // findWarnings has returned.
        facts.hits = &hits;
        facts.tempoMap = &tempoMap;
        facts.reading = trimmedStatistics (stored);
        facts.wholeTake = facts.reading;
        facts.detectMode = DetectMode::midi;
        facts.gridDivision = row.grid;
        facts.givenBpm = row.givenBpm;
        facts.midiFileTempos = row.midiFileTempos;

        const auto warnings = findWarnings (facts);
        const auto* warning = find (warnings, row.code);
        if (juce::String (row.text).isEmpty())
        {
            // The message is evaluated on failure alone, and then warning is not null.
            EXPECT_EQ (warning, nullptr) << warning->text;
            continue;
        }
        ASSERT_NE (warning, nullptr);
        EXPECT_TRUE (warning->text.contains (row.text)) << warning->text;
        EXPECT_FALSE (warning->text.contains ("coarser") && row.grid == GridDivision::quarter) << warning->text;
    }
}
