// Runs the built gridtruth-measure as a user would. Guards against a tool that drifts from the
// processor it drives: notes placed on the wrong sample or in the wrong block, a file format or
// channel that is not read, JSON that does not read back exactly, and text that shows a value
// that was never measured.
#include "MeasureToolRun.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kExampleLatencyMs = 12.0;
constexpr int kExampleHits = 16;

// The take with extra chunks placed just before its audio chunk and after it, as recorders add
// their notes.
juce::File withChunksAroundAudio (const juce::File& take, const juce::String& name, const std::string& before,
                                  const std::string& after)
{
    juce::MemoryBlock original;
    take.loadFileAsData (original);
    const auto* bytes = static_cast<const char*> (original.getData());

    size_t audioChunk = 12;
    while (audioChunk + 8 <= original.getSize() && std::string (bytes + audioChunk, 4) != "data")
        audioChunk += 8 + (size_t)juce::ByteOrder::littleEndianInt (bytes + audioChunk + 4);
    EXPECT_LT (audioChunk + 8, original.getSize());

    juce::MemoryOutputStream out;
    out.write (bytes, audioChunk);
    out.write (before.data(), before.size());
    out.write (bytes + audioChunk, original.getSize() - audioChunk);
    out.write (after.data(), after.size());

    auto result = out.getMemoryBlock();
    const auto riffSize = juce::ByteOrder::swapIfBigEndian ((juce::uint32)result.getSize() - 8);
    result.copyFrom (&riffSize, 4, 4);
    return writeBytes (name, result);
}

} // namespace

TEST (MeasureTool, ExampleTakeReadsItsKnownLatency)
{
    struct Row
    {
        const char* name;
        std::vector<std::string> args;
        int expectedHits;
    };
    const Row rows[] = {
        { "Recording", { examplePath ("example-take.wav"), "--bpm", "120" }, kExampleHits },
        { "MidiFile", { "--midi", examplePath ("example-take.mid"), "--bpm", "120" }, kExampleHits },
        // The pad's note-on and its sound are one stroke: the second is held off, but counted.
        { "Both",
          { examplePath ("example-take.wav"), "--midi", examplePath ("example-take.mid"), "--bpm", "120" },
          2 * kExampleHits },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto reading = measure (row.args);
        EXPECT_NEAR (reading.meanOffsetMs, kExampleLatencyMs, 0.05);
        EXPECT_LT (reading.standardErrorMs, 0.5);
        EXPECT_EQ (reading.count, kExampleHits);
        EXPECT_EQ (reading.hitsDetected, row.expectedHits);
    }
}

TEST (MeasureTool, JsonNumbersReadBackToTheSameText)
{
    const auto run =
        runMeasureTool ({ examplePath ("example-take.wav"), "--bpm", "120", "--grid", "1/16", "--json", "--trace" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto parsed = juce::JSON::parse (juce::String (run.out));
    ASSERT_TRUE (parsed.isObject()) << run.out;
    const auto* reading = parsed["reading"].getDynamicObject();
    ASSERT_NE (reading, nullptr);

    const char* const doubles[] = { "lastOffsetMs", "meanOffsetMs", "spreadMs", "standardErrorMs" };
    for (const auto* name : doubles)
    {
        SCOPED_TRACE (name);
        char text[40];
        std::snprintf (text, sizeof (text), "%.17g", (double)reading->getProperty (name));
        EXPECT_NE (run.out.find ("\"" + std::string (name) + "\": " + text + ","), std::string::npos) << run.out;
    }

    const auto& trace = *parsed["trace"].getArray();
    ASSERT_FALSE (trace.isEmpty());
    EXPECT_TRUE (readingFrom (trace.getLast()) == readingFrom (parsed["reading"]));
}

TEST (MeasureTool, TraceHasOneEntryPerBlockThatChangedTheReading)
{
    const auto midi = writeFiveMsLateMidi();
    const auto parsed = runForJson ({ "--midi", path (midi), "--bpm", "120", "--block", "512", "--trace" });
    const auto& trace = *parsed["trace"].getArray();

    const auto samples = fiveMsLateSamplesAt48k();
    ASSERT_EQ (trace.size(), (int)samples.size());

    Reading previous;
    for (int i = 0; i < trace.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ ((int)trace[i]["block"], samples[(size_t)i] / 512);
        const auto reading = readingFrom (trace[i]);
        EXPECT_FALSE (reading == previous);
        EXPECT_EQ (reading.hitsDetected, i + 1);
        EXPECT_EQ (reading.count, i + 1);
        previous = reading;
    }
    EXPECT_TRUE (previous == readingFrom (parsed["reading"]));
}

// A click 350 samples (7.29 ms) after each beat and the pad's note 600 samples (12.50 ms) after it:
// the click comes first and is the stroke's hit, whatever the block size.
TEST (MeasureTool, BothMeasuresTheEarlierOfSoundAndNoteAtEveryBlockSize)
{
    std::vector<int> clicks;
    std::vector<int> noteTicks;
    for (int beat = 1; beat <= 12; ++beat)
    {
        clicks.push_back (beat * 24000 + 350);
        noteTicks.push_back (beat * 1000 + 25);
    }
    const auto take = path (writeClickTake ("click-before-note.wav", 16, 1, 0, 48000.0, 14 * 24000, clicks));
    const auto notes = path (writeMidiTake ("note-after-click.mid", 1000, { { 0, 120.0 } }, noteTicks));

    for (const auto* block : { "1", "64", "512", "1024", "4096", "65536" })
    {
        SCOPED_TRACE (block);
        const auto reading = measure ({ take, "--midi", notes, "--bpm", "120", "--block", block });
        EXPECT_NEAR (reading.meanOffsetMs, 350.0 / 48.0, 1e-9);
        EXPECT_EQ (reading.count, 12);
        EXPECT_EQ (reading.hitsDetected, 24);
    }
}

TEST (MeasureTool, MidiNotesLandOnTheirExactSample)
{
    struct Row
    {
        const char* name;
        std::vector<std::string> extraArgs;
        double expectedMs;
    };

    const auto fiveMsLate = path (writeFiveMsLateMidi());

    // 1024 ticks per quarter at 120 bpm: 8 ticks are 3.90625 ms, 187.5 samples at 48 kHz.
    std::vector<int> halfSampleTicks;
    for (int beat = 1; beat <= 8; ++beat)
        halfSampleTicks.push_back (beat * 1024 + 8);
    const auto halfSample = path (writeMidiTake ("half-sample.mid", 1024, { { 0, 120.0 } }, halfSampleTicks));

    // 60 bpm for two seconds (a tick is 1 ms), then 240 bpm (a tick is 0.25 ms): every note is still
    // 5 ms after a beat of 120 bpm in seconds.
    std::vector<int> tempoMapTicks;
    for (int beat = 1; beat <= 3; ++beat)
        tempoMapTicks.push_back (beat * 500 + 5);
    for (int beat = 0; beat <= 4; ++beat)
        tempoMapTicks.push_back (2000 + beat * 2000 + 20);
    const auto tempoMap = path (writeMidiTake ("tempo-map.mid", 1000, { { 0, 60.0 }, { 2000, 240.0 } }, tempoMapTicks));

    const Row rows[] = {
        { "FiveMsLateAt48k", { "--midi", fiveMsLate }, 5.0 },
        { "FiveMsLateAt96k", { "--midi", fiveMsLate, "--sample-rate", "96000" }, 5.0 },
        { "FiveMsLateInOneSampleBlocks", { "--midi", fiveMsLate, "--block", "1" }, 5.0 },
        { "FiveMsLateInOddBlocks", { "--midi", fiveMsLate, "--block", "333" }, 5.0 },
        { "FiveMsLateInOneBlock", { "--midi", fiveMsLate, "--block", "65536" }, 5.0 },
        { "HalfSampleRoundsUp", { "--midi", halfSample }, 188.0 / 48.0 },
        { "TempoMapOfTheFile", { "--midi", tempoMap }, 5.0 },
        { "StartPpqShiftsTheGrid", { "--midi", fiveMsLate, "--start-ppq", "0.01" }, 10.0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto args = row.extraArgs;
        args.insert (args.end(), { "--bpm", "120" });
        const auto reading = measure (args);
        EXPECT_NEAR (reading.meanOffsetMs, row.expectedMs, 1e-9);
        EXPECT_NEAR (reading.lastOffsetMs, row.expectedMs, 1e-9);
        EXPECT_NEAR (reading.spreadMs, 0.0, 1e-9);
        EXPECT_EQ (reading.count, 8);
        EXPECT_EQ (reading.hitsDetected, 8);
    }
}

// Ardour exports a MIDI region with no tempo event, its notes placed at the session's tempo: the
// file must play at --bpm, not at the file format's default 120 bpm. A file with a tempo of its own
// keeps it (the tempo map row above).
TEST (MeasureTool, AMidiFileWithoutTempoPlaysAtTheGivenBpm)
{
    // 1920 ticks per quarter as Ardour writes them; 37 ticks after each of 32 beats.
    std::vector<int> ticks;
    for (int beat = 1; beat <= 32; ++beat)
        ticks.push_back (beat * 1920 + 37);
    const auto exported = path (writeMidiTake ("exported-from-ardour.mid", 1920, {}, ticks));
    // Each note lands on the nearest of 48000 samples a second.
    constexpr double kHalfSampleMs = 0.5 / 48.0 + 1e-9;

    for (const auto* bpm : { "97", "120", "140" })
    {
        SCOPED_TRACE (bpm);
        const auto lateMs = 37.0 / 1920.0 * 60000.0 / std::stod (bpm);
        const auto reading = measure ({ "--midi", exported, "--bpm", bpm });
        EXPECT_NEAR (reading.meanOffsetMs, lateMs, kHalfSampleMs);
        EXPECT_NEAR (reading.lastOffsetMs, lateMs, kHalfSampleMs);
        EXPECT_EQ (reading.count, 32);
        EXPECT_EQ (reading.hitsDetected, 32);
    }

    // Without --bpm the file plays at the standard's 120 bpm.
    const auto reading = measure ({ "--midi", exported });
    EXPECT_NEAR (reading.meanOffsetMs, 37.0 / 1920.0 * 500.0, kHalfSampleMs);
}

TEST (MeasureTool, NotesAfterTheRecordingEndsAreNotDelivered)
{
    const auto wav = writeClickTake ("one-second-silence.wav", 16, 1, 0, 48000.0, 48000, {});
    // At 1000 ticks per quarter and 120 bpm, tick 2000 is sample 48000: the first one past the end.
    const auto midi = writeMidiTake ("past-the-end.mid", 1000, { { 0, 120.0 } }, { 1010, 2000, 3010 });

    const auto reading = measure ({ path (wav), "--midi", path (midi), "--bpm", "120", "--detect", "midi" });
    EXPECT_EQ (reading.hitsDetected, 1);
    EXPECT_EQ (reading.count, 1);
    EXPECT_NEAR (reading.lastOffsetMs, 5.0, 1e-9);
}

TEST (MeasureTool, EveryWavFormatAndChannelIsRead)
{
    struct Row
    {
        const char* name;
        int bitsPerSample;
        int numChannels;
        int clickChannel;
    };
    const Row rows[] = {
        { "SixteenBitMono", 16, 1, 0 },
        { "TwentyFourBitStereoRightOnly", 24, 2, 1 },
        { "FloatQuadLastChannelOnly", 32, 4, 3 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto wav = writeClickTake (juce::String (row.name) + ".wav", row.bitsPerSample, row.numChannels,
                                         row.clickChannel, 48000.0, 4 * 48000 + 24000, fiveMsLateSamplesAt48k());
        const auto reading = measure ({ path (wav), "--bpm", "120", "--detect", "audio" });
        EXPECT_NEAR (reading.meanOffsetMs, 5.0, 1e-9);
        EXPECT_EQ (reading.count, 8);
        EXPECT_EQ (reading.hitsDetected, 8);
    }
}

// Recorders write notes in chunks of their own, in whatever text encoding they use; none of it may
// change the reading, and none of it is read past its end.
TEST (MeasureTool, NotesInOtherChunksDoNotChangeTheReading)
{
    const auto plain = writeClickTake ("plain.wav", 16, 2, 0, 48000.0, 4 * 48000 + 24000, fiveMsLateSamplesAt48k());
    const auto plainReading = measure ({ path (plain), "--bpm", "120", "--detect", "audio" });
    ASSERT_EQ (plainReading.count, 8);

    const std::string latin1 = "Caf\xe9 session, take \xb2";
    const std::string cueId ("\1\0\0\0", 4);
    std::string broadcastDescription (256, '\xe9');
    broadcastDescription += std::string (602 - 256, '\0');

    struct Row
    {
        const char* name;
        std::string before;
        std::string after;
    };
    const Row rows[] = {
        { "IxmlEndingInsideACharacter", riffChunk ("iXML", "<BWFXML><NOTE>Kick \xca"), "" },
        { "IxmlThatIsNotXml", riffChunk ("iXML", "<BWFXML><<&#;</"), "" },
        { "AxmlInLatin1", riffChunk ("axml", "<ebuCoreMain>" + latin1), "" },
        { "InfoListInLatin1", "", riffChunk ("LIST", "INFO" + riffChunk ("ICMT", latin1)) },
        { "CueLabelInLatin1", "", riffChunk ("LIST", "adtl" + riffChunk ("labl", cueId + latin1)) },
        { "BroadcastDescriptionInLatin1", riffChunk ("bext", broadcastDescription), "" },
        { "EmptyChunksOfEveryKind", riffChunk ("LIST", "") + riffChunk ("bext", "") + riffChunk ("iXML", ""),
          riffChunk ("cue ", "") },
        { "UnknownChunksOfOddLength", riffChunk ("fact", "\1\2\3") + riffChunk ("PAD ", "x"),
          riffChunk ("Trkn", "\xff\xfe\xfd") },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto take = withChunksAroundAudio (plain, juce::String (row.name) + ".wav", row.before, row.after);
        const auto reading = measure ({ path (take), "--bpm", "120", "--detect", "audio" });
        EXPECT_TRUE (reading == plainReading);
    }
}

TEST (MeasureTool, TextOutputNamesEveryValue)
{
    const auto midi = path (writeFiveMsLateMidi());

    const auto measured = runMeasureTool ({ "--midi", midi, "--bpm", "120" });
    EXPECT_EQ (measured.exitCode, 0);
    for (const auto* line :
         { "Hits detected:  8\n", "Stored:         8 of 64\n", "Latest:         +5.00 ms\n",
           "Average:        +5.00 ms \xc2\xb1 0.00 ms (standard error)\n", "Spread:         0.00 ms\n" })
        EXPECT_NE (measured.out.find (line), std::string::npos) << line << measured.out;

    // Nothing stored: no offset is shown as if it had been measured as 0.
    const auto empty = runMeasureTool ({ "--midi", midi, "--bpm", "120", "--start-ppq", "0.5" });
    EXPECT_EQ (empty.exitCode, 3);
    EXPECT_NE (empty.out.find ("Average:        none\n"), std::string::npos) << empty.out;
}

TEST (MeasureTool, AdviceLineSpeaksTheWindowsWords)
{
    const auto midi = path (writeFiveMsLateMidi());
    struct Row
    {
        const char* name;
        std::vector<std::string> extraArgs;
        const char* expectedLine;
    };
    const Row rows[] = {
        { "Recording", {}, "Advice:         Set your DAW recording latency to +5.0 ms\n" },
        { "TrackAt48k",
          { "--usage", "track" },
          "Advice:         Shift this track left (earlier) 5.0 ms (240 samples)\n" },
        { "TrackAt44k1",
          { "--usage", "track", "--sample-rate", "44100" },
          "Advice:         Shift this track left (earlier) 5.0 ms (221 samples)\n" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        std::vector<std::string> args { "--midi", midi, "--bpm", "120" };
        args.insert (args.end(), row.extraArgs.begin(), row.extraArgs.end());
        const auto measured = runMeasureTool (args);
        EXPECT_EQ (measured.exitCode, 0);
        EXPECT_NE (measured.out.find (row.expectedLine), std::string::npos) << measured.out;
    }
}

// Notes hours apart: the blocks between them are handed over in one call, yet every note still
// lands on its sample and the hold-off still counts samples across the quiet.
TEST (MeasureTool, QuietHoursBetweenNotesKeepTheTransportExact)
{
    std::vector<int> ticks;
    for (int k = 0; k < 8; ++k)
        ticks.push_back ((k * 3600 + 1) * 1000 + 10); // 5 ms late, half an hour apart at 120 bpm
    ticks.push_back (1000 + 10 + 20);                 // 10 ms after the first: held off
    const auto midi = path (writeMidiTake ("hours-apart.mid", 1000, { { 0, 120.0 } }, ticks));

    for (const auto* block : { "1", "64", "512", "65536" })
    {
        SCOPED_TRACE (block);
        const auto reading = measure ({ "--midi", midi, "--bpm", "120", "--block", block });
        // Half an hour in, a position in quarter notes keeps about 1e-9 ms of its sample.
        EXPECT_NEAR (reading.meanOffsetMs, 5.0, 1e-6);
        EXPECT_NEAR (reading.spreadMs, 0.0, 1e-6);
        EXPECT_EQ (reading.count, 8);
        EXPECT_EQ (reading.hitsDetected, 9);
    }
}

TEST (MeasureTool, FlacAiffAndOggVorbisReadLikeTheWav)
{
    const auto samples = fiveMsLateSamplesAt48k();
    const auto audio = clickAudio (2, 1, 4 * 48000 + 24000, samples);
    juce::WavAudioFormat wav;
    const auto wavReading =
        measure ({ path (writeAudio (wav, "formats.wav", audio, 48000.0, 24)), "--bpm", "120", "--detect", "audio" });
    ASSERT_EQ (wavReading.count, 8);

    juce::FlacAudioFormat flac;
    juce::AiffAudioFormat aiff;
    juce::OggVorbisAudioFormat ogg;
    struct Row
    {
        const char* name;
        juce::AudioFormat& format;
        int bitsPerSample;
        int quality;
        double toleranceMs; // Vorbis is lossy: a click's rise may move by a sample or two
    };
    const Row rows[] = {
        { "formats.flac", flac, 24, 0, 1e-9 },
        { "formats.aiff", aiff, 24, 0, 1e-9 },
        { "formats.ogg", ogg, 16, 10, 0.1 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto take = writeAudio (row.format, row.name, audio, 48000.0, row.bitsPerSample, row.quality);
        const auto parsed = runForJson ({ path (take), "--bpm", "120", "--detect", "audio" });
        const auto reading = readingFrom (parsed["reading"]);
        EXPECT_NEAR (reading.meanOffsetMs, wavReading.meanOffsetMs, row.toleranceMs);
        EXPECT_EQ (reading.count, wavReading.count);
        EXPECT_EQ (reading.hitsDetected, wavReading.hitsDetected);
    }
}

TEST (MeasureTool, NothingStoredIsNotAReading)
{
    const auto silence = path (writeClickTake ("silence.wav", 16, 2, 0, 48000.0, 48000, {}));
    const auto noNotes = path (writeMidiTake ("no-notes.mid", 1000, { { 0, 120.0 } }, {}));
    const std::vector<std::string> takes[] = { { silence }, { "--midi", noNotes } };

    for (const auto& take : takes)
    {
        SCOPED_TRACE (take.back());
        auto args = take;
        args.insert (args.end(), { "--bpm", "120" });
        const auto text = runMeasureTool (args);
        EXPECT_EQ (text.exitCode, 3);
        EXPECT_EQ (text.err, "");
        EXPECT_NE (text.out.find ("Stored:         0 of 64\n"), std::string::npos) << text.out;

        args.push_back ("--json");
        const auto json = runMeasureTool (args);
        EXPECT_EQ (json.exitCode, 3);
        const auto parsed = juce::JSON::parse (juce::String (json.out));
        for (const auto* name : { "lastOffsetMs", "meanOffsetMs", "spreadMs", "standardErrorMs" })
        {
            EXPECT_TRUE (parsed["reading"][name].isVoid()) << name << json.out;
            EXPECT_EQ (json.out.find (std::string ("\"") + name + "\": 0"), std::string::npos) << json.out;
        }
        EXPECT_EQ ((int)parsed["reading"]["measurementCount"], 0);
    }
}

TEST (MeasureTool, HelpAndVersion)
{
    const auto help = runMeasureTool ({ "--help" });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_EQ (help.out.rfind ("Usage: gridtruth-measure", 0), 0u) << help.out;
    EXPECT_NE (help.out.find ("Exit status:"), std::string::npos) << help.out;

    // The help wins over anything else on the line, as in other tools.
    EXPECT_EQ (runMeasureTool ({ "--bpm", "nonsense", "--help" }).exitCode, 0);

    const auto version = runMeasureTool ({ "--version" });
    EXPECT_EQ (version.exitCode, 0);
    EXPECT_EQ (version.out, std::string ("gridtruth-measure ") + GRIDTRUTH_VERSION_STRING + "\n");
}

// Every example in the README and the tool's reference that shows a command and what it prints is
// run, and must print it.
TEST (MeasureTool, DocumentedExamplesPrintWhatTheDocsShow)
{
    const auto root = juce::File (GRIDTRUTH_EXAMPLES_DIR).getParentDirectory();
    for (const auto* page : { "README.md", "docs/MEASURE-TOOL.md" })
    {
        SCOPED_TRACE (page);
        juce::StringArray lines;
        lines.addLines (root.getChildFile (page).loadFileAsString());

        int examples = 0;
        for (int i = 0; i < lines.size(); ++i)
        {
            if (lines[i] != "```" || i + 1 >= lines.size() || !lines[i + 1].startsWith ("$ gridtruth-measure "))
                continue;

            const auto command = lines[i + 1];
            juce::StringArray words;
            words.addTokens (lines[i + 1].fromFirstOccurrenceOf ("$ gridtruth-measure ", false, false), " ", "");
            std::vector<std::string> args;
            for (const auto& word : words)
                args.push_back (
                    (word.startsWith ("Examples/") ? root.getChildFile (word).getFullPathName() : word).toStdString());

            std::string shown;
            for (i += 2; i < lines.size() && lines[i] != "```"; ++i)
                shown += lines[i].toStdString() + "\n";

            SCOPED_TRACE (command.toStdString());
            EXPECT_EQ (runMeasureTool (args).out, shown);
            ++examples;
        }
        EXPECT_GT (examples, 0);
    }
}

// A take without recording hands its quiet to the processor in long calls; the same notes over a
// silent recording go block by block. The readings must agree to the last bit.
TEST (MeasureTool, QuietHandedOverAtOnceReadsLikeBlockByBlock)
{
    juce::Random random (5);
    std::vector<int> ticks;
    for (int k = 1; k <= 8; ++k)
        ticks.push_back (k * 30 * 2000 + random.nextInt (300)); // half a minute apart, up to 150 ms late
    ticks.push_back (30 * 2000 + 150);                          // held off
    std::sort (ticks.begin(), ticks.end());
    const auto midi = path (writeMidiTake ("sparse.mid", 1000, { { 0, 120.0 } }, ticks));
    const auto silence = path (writeClickTake ("sparse-silence.wav", 16, 1, 0, 8000.0, 8000 * 242, {}));

    for (const auto* block : { "64", "333", "512" })
    {
        SCOPED_TRACE (block);
        const auto alone = runForJson ({ "--midi", midi, "--bpm", "120", "--sample-rate", "8000", "--block", block });
        const auto overSilence = runForJson ({ silence, "--midi", midi, "--bpm", "120", "--block", block });
        EXPECT_TRUE (readingFrom (alone["reading"]) == readingFrom (overSilence["reading"]));
        EXPECT_EQ ((int)alone["reading"]["hitsDetected"], 9);
    }
}
