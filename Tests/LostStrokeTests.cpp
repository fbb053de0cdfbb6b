// Strokes the audio detector never hears because the hit before still rings above the threshold:
// counted on takes of synthetic drum strokes, summed up as the threshold that would catch them, and
// warned of only when they are more than a tenth of the strokes heard.
#include "LostStrokes.h"
#include "LoudestChannel.h"
#include "TakeWarnings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

namespace
{
constexpr double kRateHz = 48000.0;

struct Strokes
{
    // Measured from the start of one stroke to the start of the next, so a ring may run on into
    // later strokes.
    double everyMs;
    int count;
    std::vector<float> accents; // the strokes' peaks, in turn
    double decayMs;             // how fast each rings out
    double sineHz = 0.0;        // 0: a noise burst, as a snare or a hi-hat; otherwise a drum's tone
};

// Each stroke rises over 1 ms and rings out; strokes add up where they overlap, as in a recording.
juce::AudioBuffer<float> drumTake (const Strokes& strokes, int numChannels)
{
    // Strokes start at 1 to `count` intervals, so two intervals remain after the last one starts
    // for its ring: 32 strokes every 250 ms give 34 × 250 = 8500 ms, with the last at 8000 ms.
    const auto length = (int)((strokes.everyMs * (strokes.count + 2)) * kRateHz / 1000.0);
    juce::AudioBuffer<float> audio (numChannels, length);
    audio.clear();
    // A fixed seed gives the same noise on every run, so the counts the tests expect do not vary.
    juce::Random random (7);
    const auto attack = (int)(0.001 * kRateHz);
    for (int k = 0; k < strokes.count; ++k)
    {
        const auto start = (int)((strokes.everyMs * (k + 1)) * kRateHz / 1000.0);
        const auto peak = strokes.accents[(size_t)k % strokes.accents.size()];
        // The ring is cut after ten decay times, where e^-10 leaves less than a ten-thousandth of
        // the peak. At a decay of 40 ms that is 400 ms, so strokes 75 ms apart overlap several
        // deep.
        const auto ringLength = (int)(10.0 * strokes.decayMs * kRateHz / 1000.0);
        for (int i = 0; i < ringLength && start + i < length; ++i)
        {
            // The decay already runs during the 1 ms rise, so a stroke peaks a little below its
            // accent: with a decay of 40 ms the envelope reaches e^(-48/1920), about 0.975.
            const double envelope =
                std::min (1.0, (double)i / attack) * std::exp (-i / (strokes.decayMs * kRateHz / 1000.0));
            // One value is drawn per sample, outside the channel loop, so every channel carries
            // the same wave.
            const double wave = strokes.sineHz > 0.0
                                    ? std::sin (juce::MathConstants<double>::twoPi * strokes.sineHz * i / kRateHz)
                                    : random.nextFloat() * 2.0f - 1.0f;
            for (int channel = 0; channel < numChannels; ++channel)
                audio.addSample (channel, start + i, (float)(peak * envelope * wave));
        }
    }
    return audio;
}

// Feeds a take to one finder block by block, as a host would, and sums up what it found. The
// finder lives across the blocks, because a ring can begin in one and hide a stroke in another.
LostStrokeSummary listenTo (const juce::AudioBuffer<float>& audio, float threshold, int blockSize)
{
    LostStrokeFinder finder (kRateHz, threshold);
    std::vector<float> levels;
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        // The last block is shorter when the length is not a multiple of the block size.
        const auto numSamples = std::min (blockSize, audio.getNumSamples() - start);
        std::vector<const float*> channels;
        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
            channels.push_back (audio.getReadPointer (channel, start));
        loudestChannelLevels (channels.data(), (int)channels.size(), numSamples, levels);
        finder.listen (levels.data(), numSamples);
    }
    return summariseLostStrokes (finder.getLostStrokes(), finder.getCountedStrokes());
}
} // namespace

TEST (LostStrokes, AreCountedOnlyWhereTheRingHidesThem)
{
    struct Row
    {
        const char* name;
        Strokes strokes;
        float threshold;
        int counted; // -1: as the ring makes it (a fading tone crosses the threshold more than once)
        int lostAtLeast;
        int lostAtMost;
    };
    // What counts is how far a ring has fallen when the next stroke comes. After 250 ms at a decay
    // of 40 ms, 0.9 is down to about 0.002, far below the threshold of 0.1; after 75 ms, 1.0 is
    // still at about 0.15. The long tone has no stroke after it, so its own crossings must not
    // pass for lost strokes.
    const Row rows[] = {
        { "EighthNotesAt120Bpm", { 250.0, 32, { 0.9f, 0.6f }, 40.0 }, 0.1f, 32, 0, 0 },
        { "EighthNotesOfARingingTom", { 250.0, 32, { 0.9f }, 60.0, 110.0 }, 0.1f, 32, 0, 0 },
        { "OneLongRingingTone", { 4000.0, 1, { 0.8f }, 400.0, 150.0 }, 0.1f, -1, 0, 0 },
        { "SixteenthNotesAt200Bpm", { 75.0, 128, { 1.0f, 0.4f, 0.7f, 0.4f }, 40.0 }, 0.1f, 1, 60, 127 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto take = drumTake (row.strokes, 2);
        // Where the blocks are cut must not change the result; a size of 1 puts a block boundary
        // between all neighbouring samples.
        for (const int blockSize : { 1, 512, 4096 })
        {
            SCOPED_TRACE (blockSize);
            const auto summary = listenTo (take, row.threshold, blockSize);
            if (row.counted >= 0)
                EXPECT_EQ (summary.counted, row.counted);
            EXPECT_GE (summary.lost, row.lostAtLeast);
            EXPECT_LE (summary.lost, row.lostAtMost);
        }
    }
}

// The threshold the summary names hears the strokes the lower one lost.
TEST (LostStrokes, TheThresholdNamedHearsThem)
{
    const auto take = drumTake ({ 75.0, 128, { 1.0f, 0.4f, 0.7f, 0.4f }, 40.0 }, 1);
    const auto atDefault = listenTo (take, 0.1f, 512);
    // Fatal on failure, because the lines below dereference the threshold.
    ASSERT_TRUE (atDefault.catchingThreshold.has_value());
    EXPECT_GT (*atDefault.catchingThreshold, 0.1f);
    EXPECT_GT (atDefault.caught, atDefault.lost / 2);

    const auto atNamed = listenTo (take, *atDefault.catchingThreshold, 512);
    // The promise is checked by listening again: strokes heard at 0.1 must still be heard at the
    // higher threshold, with the caught ones added. With 1 counted, 100 lost and 80 caught, that
    // means at least 81 counted and at most 20 lost.
    EXPECT_GE (atNamed.counted, atDefault.counted + atDefault.caught);
    EXPECT_LE (atNamed.lost, atDefault.lost - atDefault.caught);
}

TEST (LostStrokes, TheNamedThresholdCatchesTheMostStrokes)
{
    struct Row
    {
        const char* name;
        std::vector<LostStroke> strokes;
        std::optional<float> threshold;
        int caught;
        // The peak that a named threshold must not exceed, so that stored hits are kept; infinity
        // sets no such limit.
        float mustReach = std::numeric_limits<float>::infinity();
    };
    // In each stroke the second number is the level still ringing and the third the peak. The
    // threshold named is the first hundredth above the ring, so 0.3 gives 0.31, and a ring at
    // exactly 0.31 needs 0.32. Of the two groups, 0.13 clears the rings at 0.1 and 0.12 and
    // catches two, while 0.31 would catch the third stroke alone.
    const Row rows[] = {
        { "None", {}, {}, 0 },
        { "One", { { 100, 0.3f, 0.9f } }, 0.31f, 1 },
        { "OnAHundredth", { { 100, 0.3f, 0.9f }, { 200, 0.31f, 0.9f } }, 0.32f, 2 },
        { "TheMostOfTwoGroups", { { 100, 0.1f, 0.25f }, { 200, 0.12f, 0.3f }, { 300, 0.3f, 0.65f } }, 0.13f, 2 },
        { "OnlyAtFullScale", { { 100, 0.49f, 1.0f } }, 0.5f, 1 },
        { "AboveFullScale", { { 100, 1.2f, 2.5f } }, {}, 0 },
        // The processor hears a crossing over a ringing envelope only once it doubles that envelope.
        { "ARiseThatDoesNotDouble", { { 100, 0.3f, 0.55f } }, {}, 0 },
        // 0.12 would catch all three but lose a stored hit that peaks at 0.1.
        { "WithinReachOfTheStoredHits",
          { { 100, 0.1f, 0.25f }, { 200, 0.11f, 0.3f }, { 300, 0.05f, 0.12f } },
          0.06f,
          1,
          0.1f },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto summary = summariseLostStrokes (row.strokes, 10, row.mustReach);
        EXPECT_EQ (summary.lost, (int)row.strokes.size());
        EXPECT_EQ (summary.counted, 10);
        EXPECT_EQ (summary.caught, row.caught);
        // Both must agree on whether there is a threshold before either value is read.
        ASSERT_EQ (summary.catchingThreshold.has_value(), row.threshold.has_value());
        if (row.threshold.has_value())
            EXPECT_NEAR (*summary.catchingThreshold, *row.threshold, 1e-6);
    }
}

TEST (LostStrokes, WarnWhenMoreThanATenthOfTheHeardAreLost)
{
    struct Row
    {
        const char* name;
        LostStrokeSummary strokes;
        DetectMode mode;
        const char* text; // empty: no warning
    };
    // Each summary gives strokes counted, strokes lost, the catching threshold and how many it
    // catches. Against 60 counted, 6 lost is exactly a tenth and stays silent, while 7 warns. With
    // notes alone the audio plays no part, so even 20 lost against 1 gives no warning.
    const Row rows[] = {
        { "NoneLost", { 64, 0, {}, 0 }, DetectMode::both, "" },
        { "ATenth", { 60, 6, 0.3f, 6 }, DetectMode::audio, "" },
        { "MoreThanATenth",
          { 60, 7, 0.3f, 7 },
          DetectMode::audio,
          "7 strokes were not counted, against 60 counted: each came while the hit before it still rang above "
          "the threshold 0.1; --threshold 0.30 would catch them and keep every stored hit" },
        { "SomeCaught",
          { 19, 109, 0.4f, 100 },
          DetectMode::both,
          "109 strokes were not counted, against 19 counted: each came while the hit before it still rang above "
          "the threshold 0.1; --threshold 0.40 would catch 100 of them and keep every stored hit" },
        { "NoneCaught",
          { 1, 20, {}, 0 },
          DetectMode::audio,
          "; no threshold catches them and keeps every stored hit, so play fewer or shorter notes" },
        { "NotesOnly", { 1, 20, 0.4f, 20 }, DetectMode::midi, "" },
    };
    const std::vector<LoggedHit> noHits;
    const auto tempoMap = TempoMap::steady (120.0, 0.0, kRateHz);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        WarningFacts facts;
        // The facts hold pointers, so the hits and the tempo map are declared outside the loop and
        // outlive each use.
        facts.hits = &noHits;
        facts.tempoMap = &tempoMap;
        facts.detectMode = row.mode;
        facts.hasAudio = true;
        facts.threshold = 0.1f;
        facts.lostStrokes = row.strokes;
        juce::String found;
        // Other warnings may come with these facts; they are passed over, as this test is about
        // one code.
        for (const auto& warning : findWarnings (facts))
            if (juce::String (warning.code) == "lost-hits")
                found = warning.text;
        // An empty text must be compared for equality, since any string contains the empty one.
        // The other rows look for a part, so a row may give just the end of the message.
        if (juce::String (row.text).isEmpty())
            EXPECT_EQ (found, juce::String());
        else
            EXPECT_TRUE (found.contains (row.text)) << found;
    }
}
