// The noise-floor and lost-hits warnings on takes whose hits are known, run through the built tool
// at two block sizes: each fires where the reading goes wrong, stays silent where it is right, and
// its suggested threshold, when followed, gives a take that reads right without it.
#include "MeasureToolRun.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <regex>

namespace
{
constexpr double kRateHz = 48000.0;
constexpr int kBeat = 24000; // at 120 bpm
constexpr int kLateSamples = 240;
constexpr double kLateMs = 5.0;

// A drum stroke: a noise burst that rises over 1 ms and rings out, added into the channel.
void addStroke (juce::AudioBuffer<float>& audio, int channel, int at, float peak, double decayMs)
{
    juce::Random random (at);
    const auto attack = (int)(0.001 * kRateHz);
    const auto decay = decayMs * kRateHz / 1000.0;
    for (int i = 0; i < (int)(12.0 * decay) && at + i < audio.getNumSamples(); ++i)
        audio.addSample (channel, at + i,
                         (float)(peak * std::min (1.0, (double)i / attack) * std::exp (-i / decay) *
                                 (random.nextFloat() * 2.0f - 1.0f)));
}

struct Take
{
    int channels = 1;
    std::function<float (int channel, int sample)> floor; // none: silence
    std::function<void (juce::AudioBuffer<float>&)> strokes;
};

juce::File write (const juce::String& name, const Take& take)
{
    juce::AudioBuffer<float> audio (take.channels, 18 * kBeat);
    audio.clear();
    if (take.floor)
        for (int channel = 0; channel < take.channels; ++channel)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (channel, i, take.floor (channel, i));
    take.strokes (audio);
    juce::WavAudioFormat wav;
    return writeAudio (wav, name, audio, kRateHz, 24);
}

// One stroke on each of 16 beats, 5 ms late.
std::function<void (juce::AudioBuffer<float>&)> onBeats (float peak, double decayMs)
{
    return [=] (juce::AudioBuffer<float>& audio)
    {
        for (int beat = 1; beat <= 16; ++beat)
            addStroke (audio, 0, beat * kBeat + kLateSamples, peak, decayMs);
    };
}

// Gaussian noise, one stream per channel; write() asks for each channel's samples in order.
std::function<float (int, int)> whiteNoise (double rmsDbfs)
{
    const auto rms = std::pow (10.0, rmsDbfs / 20.0);
    auto streams = std::make_shared<std::map<int, juce::Random>>();
    return [rms, streams] (int channel, int)
    {
        auto& random = streams->try_emplace (channel, 19 + channel).first->second;
        const auto u = 1.0 - random.nextDouble();
        return (float)(rms * std::sqrt (-2.0 * std::log (u)) *
                       std::cos (2.0 * juce::MathConstants<double>::pi * random.nextDouble()));
    };
}

// The threshold a warning suggests, or empty.
std::string suggestedThreshold (const juce::String& text)
{
    std::smatch match;
    const auto words = text.toStdString();
    return std::regex_search (words, match, std::regex ("--threshold ([0-9.]+)")) ? match[1].str() : std::string();
}

struct Row
{
    const char* name;
    juce::File take;
    std::vector<std::string> args;
    const char* code;
    bool fires;
    const char* says;         // a part of the warning's text
    double expectedMs;        // where the stored hits lie
    double toleranceMs;       // without the warning, the reading must lie this close
    int storedAfterFollowing; // the stored hits at the suggested threshold
};

void check (const Row& row)
{
    for (const auto* block : { "64", "4096" })
    {
        SCOPED_TRACE (block);
        auto args = row.args;
        args.insert (args.begin(), path (row.take));
        args.insert (args.end(), { "--bpm", "120", "--block", block });
        const auto parsed = runForJson (args);
        const auto text = warningText (parsed, row.code);
        EXPECT_EQ (text.isNotEmpty(), row.fires) << text;
        EXPECT_TRUE (text.contains (row.says)) << text;
        const auto reading = readingFrom (parsed["reading"]);
        if (!row.fires)
            EXPECT_NEAR (reading.meanOffsetMs, row.expectedMs, row.toleranceMs);

        const auto suggestion = suggestedThreshold (text);
        if (suggestion.empty())
            continue;
        SCOPED_TRACE ("--threshold " + suggestion);
        auto following = args;
        const auto given = std::find (following.begin(), following.end(), "--threshold");
        if (given != following.end())
            following.erase (given, given + 2);
        following.insert (following.end(), { "--threshold", suggestion });
        const auto followed = runForJson (following);
        EXPECT_EQ (warningText (followed, row.code), "");
        const auto after = readingFrom (followed["reading"]);
        EXPECT_EQ (after.count, row.storedAfterFollowing);
        EXPECT_NEAR (after.meanOffsetMs, row.expectedMs, row.toleranceMs);
    }
}
} // namespace

TEST (TrueWarnings, NoiseFloor)
{
    const auto noiseUnderWeakHits = write ("noise-weak-hits.wav", { 1, whiteNoise (-40.0), onBeats (0.25f, 30.0) });
    const auto noiseInEightChannels =
        write ("noise-eight-channels.wav", { 8, whiteNoise (-40.0), onBeats (0.25f, 30.0) });
    const auto loudNoise = write ("loud-noise.wav", { 1, whiteNoise (-30.0), onBeats (0.25f, 30.0) });
    const auto offset = write ("dc-offset.wav", { 1, [] (int, int) { return 0.02f; }, onBeats (0.8f, 30.0) });
    const auto hum = write (
        "hum.wav", { 1,
                     [] (int, int i)
                     { return (float)(0.0795 * std::sin (juce::MathConstants<double>::twoPi * 50.0 * i / kRateHz)); },
                     onBeats (0.9f, 30.0) });
    // Eighth notes from the first sample on: their tails never fall to 15 % of the threshold.
    const auto eighths =
        write ("eighths-from-the-first.wav", { 1,
                                               {},
                                               [] (juce::AudioBuffer<float>& audio)
                                               {
                                                   for (int k = 0; k < 34; ++k)
                                                       addStroke (audio, 0, k * kBeat / 2 + kLateSamples, 0.9f, 60.0);
                                               } });
    const auto quietLeadIn =
        write ("quiet-lead-in.wav",
               { 1, [noise = whiteNoise (-40.0)] (int c, int i) { return i < 4800 ? 0.0f : noise (c, i); },
                 onBeats (0.25f, 30.0) });

    const Row rows[] = {
        { "NoiseAtTheDefaultThresholdReadsRight", noiseUnderWeakHits, {}, "noise-floor", false, "", kLateMs, 0.3, 16 },
        { "NoiseOverALowThreshold",
          noiseUnderWeakHits,
          { "--threshold", "0.05" },
          "noise-floor",
          true,
          "dBFS RMS), above 15 % of threshold 0.05",
          kLateMs,
          0.3,
          16 },
        { "TheSameNoiseInEightChannels",
          noiseInEightChannels,
          { "--threshold", "0.05" },
          "noise-floor",
          true,
          "dBFS RMS), above 15 % of threshold 0.05",
          kLateMs,
          0.3,
          16 },
        // No threshold clears this noise that the hits still reach: none is suggested.
        { "NoiseLouderThanTheHitsAllow",
          loudNoise,
          {},
          "noise-floor",
          true,
          "is still reached by every stored hit",
          kLateMs,
          0.3,
          16 },
        { "ADcOffsetIsNotNoise", offset, {}, "noise-floor", false, "", kLateMs, 0.1, 16 },
        { "HumPlacesHitsEarly", hum, {}, "noise-floor", true, "try --threshold ", kLateMs, 0.1, 16 },
        { "TailsOfEighthNotes", eighths, { "--grid", "1/8" }, "noise-floor", false, "", kLateMs, 0.2, 16 },
        // Silence before the first hit is not a quiet stretch of what the hits are heard over.
        { "SilentLeadInThenNoise",
          quietLeadIn,
          { "--threshold", "0.05" },
          "noise-floor",
          true,
          "dBFS RMS), above 15 % of threshold 0.05",
          kLateMs,
          0.3,
          16 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        check (row);
    }
}

TEST (TrueWarnings, LostHits)
{
    // 16th notes of a dry drum at 120 bpm: it dies away within 40 ms, but the envelope's 80 ms
    // release still stands above the threshold when the next comes.
    const auto drySixteenths =
        write ("dry-sixteenths.wav", { 1,
                                       {},
                                       [] (juce::AudioBuffer<float>& audio)
                                       {
                                           for (int k = 4; k < 68; ++k)
                                               addStroke (audio, 0, k * kBeat / 4 + kLateSamples, 0.9f, 5.0);
                                       } });
    // A grace note 30 ms before each stroke: the hold-off would hold the stroke off at any threshold.
    const auto flams =
        write ("flams.wav", { 1,
                              {},
                              [] (juce::AudioBuffer<float>& audio)
                              {
                                  for (int beat = 1; beat <= 16; ++beat)
                                  {
                                      addStroke (audio, 0, beat * kBeat + kLateSamples - 1440, 0.3f, 10.0);
                                      addStroke (audio, 0, beat * kBeat + kLateSamples, 0.9f, 30.0);
                                  }
                              } });
    // A clap: three bursts 10 ms apart, one hit.
    const auto claps =
        write ("claps.wav", { 1,
                              {},
                              [] (juce::AudioBuffer<float>& audio)
                              {
                                  for (int beat = 1; beat <= 16; ++beat)
                                      for (int burst = 0; burst < 3; ++burst)
                                          addStroke (audio, 0, beat * kBeat + kLateSamples + burst * 480, 0.8f, 3.0);
                              } });
    // A ghost note a 16th after each accent, under what is left of the accent's envelope.
    const auto ghosts =
        write ("ghost-notes.wav", { 1,
                                    {},
                                    [] (juce::AudioBuffer<float>& audio)
                                    {
                                        for (int beat = 1; beat <= 16; ++beat)
                                        {
                                            addStroke (audio, 0, beat * kBeat + kLateSamples, 1.0f, 20.0);
                                            addStroke (audio, 0, beat * kBeat + kBeat / 4 + kLateSamples, 0.3f, 20.0);
                                        }
                                    } });
    const auto eighths =
        write ("eighth-notes.wav", { 1,
                                     {},
                                     [] (juce::AudioBuffer<float>& audio)
                                     {
                                         for (int k = 2; k < 34; ++k)
                                             addStroke (audio, 0, k * kBeat / 2 + kLateSamples, 0.9f, 40.0);
                                     } });

    const Row rows[] = {
        { "DrySixteenths",
          drySixteenths,
          { "--grid", "1/16" },
          "lost-hits",
          true,
          "the detector's envelope, falling with its 80 ms release, still stood above the threshold 0.1 after the hit "
          "before, though the sound itself had fallen below it; --threshold 0.",
          kLateMs,
          0.5,
          64 },
        { "Flams", flams, { "--grid", "1/16" }, "lost-hits", false, "", kLateMs - 30.0, 0.5, 16 },
        { "Claps", claps, { "--grid", "1/16" }, "lost-hits", false, "", kLateMs, 0.5, 16 },
        { "GhostNotesAfterAccents",
          ghosts,
          { "--grid", "1/16" },
          "lost-hits",
          true,
          "strokes were not counted, against 16 counted",
          kLateMs,
          0.5,
          16 },
        { "EighthNotes", eighths, { "--grid", "1/8" }, "lost-hits", false, "", kLateMs, 0.5, 32 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        check (row);
    }
}
