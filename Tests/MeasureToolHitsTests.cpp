// Runs the built gridtruth-measure for what it shows beyond the reading: every hit and what became
// of it, the whole take, the warnings, a tempo map from the MIDI file and the picture. Guards
// against hits listed at the wrong time or with the wrong fate, statistics that are not the
// processor's, warnings that stay silent (or cry wolf) and a picture that is blank or one-coloured.
#include "MeasureToolRun.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>

namespace
{
// At 120 bpm, 1000 ticks per quarter: 66 notes 5 ms after beats 1 to 66 (the first two pushed out
// of the ring by the last), one 20 ms after the first (held off) and one 225 ms after beat 80 (outside
// the 200 ms acceptance window of a quarter note).
juce::File writeHitFatesMidi()
{
    std::vector<int> ticks;
    for (int beat = 1; beat <= 66; ++beat)
        ticks.push_back (beat * 1000 + 10);
    ticks.push_back (1000 + 50);
    ticks.push_back (80 * 1000 + 450);
    return writeMidiTake ("hit-fates.mid", 1000, { { 0, 120.0 } }, ticks);
}

std::vector<std::string> linesOf (const std::string& text)
{
    std::vector<std::string> lines;
    juce::StringArray split;
    split.addLines (juce::String (text));
    for (const auto& line : split)
        lines.push_back (line.toStdString());
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

juce::Image decodePng (const juce::File& file)
{
    juce::FileInputStream stream (file);
    return juce::PNGImageFormat().decodeImage (stream);
}

int pixelsNear (const juce::Image& image, juce::Colour colour)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto pixel = image.getPixelAt (x, y);
            if (std::abs (pixel.getRed() - colour.getRed()) < 8 &&
                std::abs (pixel.getGreen() - colour.getGreen()) < 8 &&
                std::abs (pixel.getBlue() - colour.getBlue()) < 8)
                ++count;
        }
    return count;
}

} // namespace

TEST (MeasureToolHits, EveryHitIsListedWithItsFate)
{
    const auto midi = path (writeHitFatesMidi());

    const auto csv = runMeasureTool ({ "--midi", midi, "--bpm", "120", "--hits", "--csv" });
    ASSERT_EQ (csv.exitCode, 0) << csv.err;
    const auto rows = linesOf (csv.out);
    ASSERT_EQ (rows.size(), 69u) << csv.out;
    EXPECT_EQ (rows[0], "time_s,sample,bar,beat,grid_bar,grid_beat,offset_ms,result");
    EXPECT_EQ (rows[1], "0.505000,24240,1,2.010000,1,2.000000,5.000000,dropped");
    EXPECT_EQ (rows[2], "0.525000,25200,1,2.050000,1,2.000000,25.000000,held-off");
    EXPECT_EQ (rows[3], "1.005000,48240,1,3.010000,1,3.000000,5.000000,dropped");
    EXPECT_EQ (rows[4], "1.505000,72240,1,4.010000,1,4.000000,5.000000,stored");
    EXPECT_EQ (rows[68], "40.225000,1930800,21,1.450000,21,1.000000,225.000000,outside-window");

    const auto parsed = runForJson ({ "--midi", midi, "--bpm", "120", "--hits" });
    const auto* hits = parsed["hits"].getArray();
    ASSERT_NE (hits, nullptr);
    ASSERT_EQ (hits->size(), 68);
    std::map<std::string, int> fates;
    for (const auto& hit : *hits)
        ++fates[hit["result"].toString().toStdString()];
    EXPECT_EQ (fates, (std::map<std::string, int> {
                          { "dropped", 2 }, { "held-off", 1 }, { "outside-window", 1 }, { "stored", 64 } }));
    EXPECT_EQ ((juce::int64) (*hits)[1]["sample"], 25200);
    EXPECT_EQ ((int)parsed["reading"]["hitsDetected"], 68);

    const auto text = runMeasureTool ({ "--midi", midi, "--bpm", "120", "--hits" });
    EXPECT_NE (text.out.find ("Hits:           68\n"), std::string::npos) << text.out;
    EXPECT_NE (
        text.out.find (
            "     0.505000       24240       1:2.010       1:2.000      +5.00 ms  dropped from the ring later\n"),
        std::string::npos)
        << text.out;
    EXPECT_NE (text.out.find ("+225.00 ms  outside the acceptance window\n"), std::string::npos) << text.out;
}

// Two audio hits in one block are told apart, at their own samples.
TEST (MeasureToolHits, AudioHitsInOneBlockEachHaveTheirSample)
{
    const auto wav = writeClickTake ("two-in-a-block.wav", 16, 1, 0, 48000.0, 48000, { 24240, 36240 });
    const auto csv = runMeasureTool (
        { path (wav), "--bpm", "120", "--grid", "1/16", "--threshold", "0.3", "--block", "65536", "--hits", "--csv" });
    const auto rows = linesOf (csv.out);
    ASSERT_EQ (rows.size(), 3u) << csv.out;
    EXPECT_EQ (rows[1].rfind ("0.505000,24240,", 0), 0u) << rows[1];
    EXPECT_EQ (rows[2].rfind ("0.755000,36240,", 0), 0u) << rows[2];
}

// A drum that rings on about the threshold crosses it again and again after its hit. Every
// crossing is counted, one is a hit, and the others are listed as crossings that never rose.
TEST (MeasureToolHits, CrossingsOfARingThatNeverRoseAreListedAsNoHits)
{
    constexpr double rateHz = 48000.0;
    constexpr int hit = 24000; // beat 2 at 120 bpm
    constexpr int ringStart = hit + 96;
    juce::AudioBuffer<float> audio (1, 2 * (int)rateHz);
    audio.clear();
    for (int i = hit; i < ringStart; ++i)
        audio.setSample (0, i, 1.0f);
    const double twoPi = 2.0 * juce::MathConstants<double>::pi;
    for (int j = 0; ringStart + j < (int)(1.9 * rateHz); ++j)
    {
        const double seconds = j / rateHz;
        const double amplitude = 0.1 * (1.0 + 0.15 * std::sin (twoPi * 5.0 * seconds));
        audio.setSample (0, ringStart + j, (float)(amplitude * std::sin (twoPi * 150.0 * seconds)));
    }
    juce::WavAudioFormat wav;
    const auto take = writeAudio (wav, "ringing.wav", audio, rateHz, 32);

    const auto run = runMeasureTool ({ path (take), "--bpm", "120", "--detect", "audio", "--hits", "--json" });
    const auto parsed = juce::JSON::parse (juce::String (run.out));
    const auto* hits = parsed["hits"].getArray();
    ASSERT_NE (hits, nullptr) << run.out;

    std::map<std::string, int> results;
    for (const auto& listed : *hits)
        ++results[listed["result"].toString().toStdString()];
    EXPECT_EQ (results["stored"], 1) << run.out;
    EXPECT_GE (results["no-rise"], 3) << run.out;
    EXPECT_EQ ((int)hits->size(), (int)parsed["reading"]["hitsDetected"]) << run.out;
}

TEST (MeasureToolHits, WholeTakeStatisticsCoverEveryStoredHit)
{
    // Sixteen hits 20 ms late, then 64 at 5 ms: the ring holds only the later ones.
    std::vector<int> ticks;
    for (int beat = 1; beat <= 80; ++beat)
        ticks.push_back (beat * 1000 + (beat <= 16 ? 40 : 10));
    const auto midi = path (writeMidiTake ("latency-changed.mid", 1000, { { 0, 120.0 } }, ticks));

    const auto parsed = runForJson ({ "--midi", midi, "--bpm", "120" });
    EXPECT_NEAR ((double)parsed["reading"]["meanOffsetMs"], 5.0, 1e-9);
    // 80 stored, the top and bottom 10 trimmed: 54 at 5 ms and 6 at 20 ms.
    EXPECT_NEAR ((double)parsed["wholeTake"]["meanOffsetMs"], 6.5, 1e-9);
    EXPECT_EQ ((int)parsed["wholeTake"]["storedCount"], 80);
    const auto codes = warningCodes (parsed);
    EXPECT_NE (std::find (codes.begin(), codes.end(), "take-differs"), codes.end());

    const auto text = runMeasureTool ({ "--midi", midi, "--bpm", "120" });
    EXPECT_NE (text.out.find ("Whole take:     +6.50 ms \xc2\xb1 "), std::string::npos) << text.out;
    EXPECT_NE (
        text.out.find ("Warning:        the whole take averages +6.50 ms over 80 stored hits, the last 64 +5.00 ms"),
        std::string::npos)
        << text.out;
}

TEST (MeasureToolHits, WarningsNameWhatMakesTheReadingDoubtful)
{
    const auto notes = [] (int count, auto tickOfBeat)
    {
        std::vector<int> ticks;
        for (int beat = 1; beat <= count; ++beat)
            ticks.push_back (tickOfBeat (beat));
        return ticks;
    };
    std::vector<int> clicksEveryQuarterSecond;
    for (int i = 1; i <= 16; ++i)
        clicksEveryQuarterSecond.push_back (i * 12000 + 240);

    const auto clean = path (writeFiveMsLateMidi());
    const auto three =
        path (writeMidiTake ("three.mid", 1000, { { 0, 120.0 } }, notes (3, [] (int b) { return b * 1000 + 10; })));
    const auto drifting = path (
        writeMidiTake ("drifting.mid", 1000, { { 0, 120.0 } }, notes (16, [] (int b) { return b * 1000 + 2 * b; })));
    const auto atEdge =
        path (writeMidiTake ("at-edge.mid", 1000, { { 0, 120.0 } }, notes (16, [] (int b) { return b * 1000 + 90; })));
    const auto slower =
        path (writeMidiTake ("slower.mid", 1000, { { 0, 100.0 } }, notes (16, [] (int b) { return b * 1000 + 10; })));
    const auto eighths = path (writeClickTake ("eighths.wav", 16, 1, 0, 48000.0, 17 * 12000, clicksEveryQuarterSecond));
    // 16th notes at 200 bpm: each click still rings above the threshold when the next comes.
    std::vector<int> sixteenthsAt200;
    for (int i = 1; i <= 128; ++i)
        sixteenthsAt200.push_back (i * 3600);
    const auto sixteenths = path (writeClickTake ("sixteenths.wav", 16, 1, 0, 48000.0, 130 * 3600, sixteenthsAt200));

    struct Row
    {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> expectedCodes;
    };
    const Row rows[] = {
        { "Clean", { "--midi", clean, "--bpm", "120" }, {} },
        { "FewHits", { "--midi", three, "--bpm", "120" }, { "few-hits" } },
        { "Drift", { "--midi", drifting, "--bpm", "120" }, { "drift" } },
        { "WindowEdge", { "--midi", atEdge, "--bpm", "120", "--grid", "1/16" }, { "window-edge" } },
        { "MidiTempo", { "--midi", slower, "--bpm", "100.01" }, { "midi-tempo" } },
        { "MidiTempoMatches", { "--midi", slower, "--bpm", "100" }, {} },
        { "EighthNotesHeardEach", { eighths, "--bpm", "120", "--grid", "1/8" }, {} },
        { "LostHits", { sixteenths, "--bpm", "200", "--grid", "1/16" }, { "few-hits", "lost-hits" } },
        { "LostHitsHeardAtAHigherThreshold",
          { sixteenths, "--bpm", "200", "--grid", "1/16", "--threshold", "0.3" },
          {} },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto parsed = runForJson (row.args);
        EXPECT_EQ (warningCodes (parsed), row.expectedCodes) << juce::JSON::toString (parsed["warnings"]);

        const auto text = runMeasureTool (row.args);
        for (const auto& code : row.expectedCodes)
            EXPECT_NE (text.out.find ("[" + code + "]\n"), std::string::npos) << text.out;
    }
}

TEST (MeasureToolHits, TheMidiFilesTempoMapPlaysTheTake)
{
    // 60 bpm for two beats, then 240 bpm: each note 5 ms after a beat of the file's own tempo.
    std::vector<int> ticks { 1000 + 5 };
    for (int beat = 2; beat <= 9; ++beat)
        ticks.push_back (beat * 1000 + 20);
    const auto midi = path (writeMidiTake ("own-tempo.mid", 1000, { { 0, 60.0 }, { 2000, 240.0 } }, ticks));

    for (const auto* block : { "1", "512", "65536" })
    {
        SCOPED_TRACE (block);
        const auto parsed = runForJson ({ "--midi", midi, "--block", block });
        const auto reading = readingFrom (parsed["reading"]);
        EXPECT_NEAR (reading.meanOffsetMs, 5.0, 1e-9);
        EXPECT_NEAR (reading.spreadMs, 0.0, 1e-9);
        EXPECT_EQ (reading.count, 9);
        EXPECT_TRUE (warningCodes (parsed).empty()) << juce::JSON::toString (parsed["warnings"]);
    }

    const auto text = runMeasureTool ({ "--midi", midi });
    EXPECT_NE (text.out.find ("Played at:      the MIDI file's tempo map (60 to 240 bpm) from PPQ 0,"),
               std::string::npos)
        << text.out;

    // --bpm wins, and the disagreement is said.
    const auto steady = runMeasureTool ({ "--midi", midi, "--bpm", "120", "--json" });
    const auto codes = warningCodes (juce::JSON::parse (juce::String (steady.out)));
    EXPECT_NE (std::find (codes.begin(), codes.end(), "midi-tempo"), codes.end()) << steady.out;
}

TEST (MeasureToolHits, PlotShowsEarlyAndLateHitsOnAWholePicture)
{
    // Eight hits 6 ms early, eight 9 ms late.
    std::vector<int> ticks;
    for (int beat = 1; beat <= 16; ++beat)
        ticks.push_back (beat * 1000 + (beat % 2 == 0 ? -12 : 18));
    const auto midi = path (writeMidiTake ("early-and-late.mid", 1000, { { 0, 120.0 } }, ticks));
    const auto picture = scratchFolder().getChildFile ("early-and-late.png");
    picture.deleteFile();

    const auto run = runMeasureTool ({ "--midi", midi, "--bpm", "120", "--plot", path (picture) });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto image = decodePng (picture);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1200);
    EXPECT_EQ (image.getHeight(), 600);
    EXPECT_GT (pixelsNear (image, juce::Colour (0xff42a5f5)), 50); // early
    EXPECT_GT (pixelsNear (image, juce::Colour (0xffef5350)), 50); // late

    // Without hits the picture still comes, and says there is no reading.
    const auto empty = scratchFolder().getChildFile ("empty.png");
    empty.deleteFile();
    const auto silence = path (writeClickTake ("silence.wav", 16, 1, 0, 48000.0, 48000, {}));
    const auto silent = runMeasureTool ({ silence, "--bpm", "120", "--plot", path (empty) });
    EXPECT_EQ (silent.exitCode, 3);
    EXPECT_TRUE (decodePng (empty).isValid());
}
