// Runs the built gridtruth-measure as a user would. Guards against a tool that drifts from the
// processor it drives: notes placed on the wrong sample or in the wrong block, a file format or
// channel that is not read, JSON that does not read back exactly, and bad input that crashes,
// hangs or fails silently instead of saying what is wrong.
#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace
{
constexpr double kExampleLatencyMs = 12.0;
constexpr int kExampleHits = 16;
constexpr juce::uint32 kToolTimeoutMs = 60000;

struct ToolRun
{
    int exitCode = -1;
    bool crashed = false;
    std::string out;
    std::string err;
};

juce::File scratchFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("takes");
    folder.createDirectory();
    return folder;
}

std::string readText (const juce::File& file)
{
    return file.loadFileAsString().toStdString();
}

ToolRun runMeasureTool (const std::vector<std::string>& args)
{
    const auto outFile = scratchFolder().getChildFile ("stdout.txt");
    const auto errFile = scratchFolder().getChildFile ("stderr.txt");
    const auto outPath = outFile.getFullPathName().toStdString();
    const auto errPath = errFile.getFullPathName().toStdString();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<std::string> argvStrings { GRIDTRUTH_MEASURE_TOOL };
    argvStrings.insert (argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argvStrings)
        argv.push_back (arg.data());
    argv.push_back (nullptr);

    ToolRun run;
    pid_t pid = 0;
    const int spawnError = posix_spawn (&pid, GRIDTRUTH_MEASURE_TOOL, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (spawnError != 0)
    {
        ADD_FAILURE() << "could not start " << GRIDTRUTH_MEASURE_TOOL;
        return run;
    }

    // A tool that hangs fails its row instead of stalling the whole suite.
    int status = 0;
    const auto deadline = juce::Time::getMillisecondCounter() + kToolTimeoutMs;
    while (waitpid (pid, &status, WNOHANG) == 0)
    {
        if (juce::Time::getMillisecondCounter() > deadline)
        {
            kill (pid, SIGKILL);
            waitpid (pid, &status, 0);
            ADD_FAILURE() << "gridtruth-measure did not finish within " << kToolTimeoutMs << " ms";
            break;
        }
        juce::Thread::sleep (5);
    }
    run.crashed = WIFSIGNALED (status);
    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    run.out = readText (outFile);
    run.err = readText (errFile);
    return run;
}

struct Reading
{
    double lastOffsetMs = 0.0;
    double meanOffsetMs = 0.0;
    double spreadMs = 0.0;
    double standardErrorMs = 0.0;
    int measurementCount = 0;
    int hitsDetected = 0;
};

Reading readingFrom (const juce::var& object)
{
    Reading reading;
    reading.lastOffsetMs = object["lastOffsetMs"];
    reading.meanOffsetMs = object["meanOffsetMs"];
    reading.spreadMs = object["spreadMs"];
    reading.standardErrorMs = object["standardErrorMs"];
    reading.measurementCount = object["measurementCount"];
    reading.hitsDetected = object["hitsDetected"];
    return reading;
}

bool sameReading (const Reading& a, const Reading& b)
{
    return a.lastOffsetMs == b.lastOffsetMs && a.meanOffsetMs == b.meanOffsetMs && a.spreadMs == b.spreadMs &&
           a.standardErrorMs == b.standardErrorMs && a.measurementCount == b.measurementCount &&
           a.hitsDetected == b.hitsDetected;
}

juce::var runForJson (std::vector<std::string> args)
{
    args.push_back ("--json");
    const auto run = runMeasureTool (args);
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.err, "");
    const auto parsed = juce::JSON::parse (juce::String (run.out));
    EXPECT_TRUE (parsed.isObject()) << run.out;
    return parsed;
}

Reading measure (std::vector<std::string> args)
{
    return readingFrom (runForJson (std::move (args))["reading"]);
}

std::string examplePath (const char* name)
{
    return std::string (GRIDTRUTH_EXAMPLES_DIR) + "/" + name;
}

std::string path (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

// A drum pad's notes: one note-on (and its note-off) per tick in noteOnTicks, under a tempo map of
// (tick, bpm) changes.
juce::File writeMidiTake (const juce::String& name, int ticksPerQuarter,
                          const std::vector<std::pair<int, double>>& tempos, const std::vector<int>& noteOnTicks)
{
    juce::MidiMessageSequence track;
    for (const auto& [tick, bpm] : tempos)
        track.addEvent (juce::MidiMessage::tempoMetaEvent ((int)std::lround (60000000.0 / bpm)), tick);
    for (const auto tick : noteOnTicks)
    {
        track.addEvent (juce::MidiMessage::noteOn (10, 38, (juce::uint8)100), tick);
        track.addEvent (juce::MidiMessage::noteOff (10, 38, (juce::uint8)64), tick + ticksPerQuarter / 8);
    }
    track.sort();

    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarter);
    file.addTrack (track);

    const auto target = scratchFolder().getChildFile (name);
    target.deleteFile();
    juce::FileOutputStream stream (target);
    EXPECT_TRUE (file.writeTo (stream, 1));
    return target;
}

// One-sample clicks at the given samples, on one channel only; every other channel stays silent.
juce::File writeClickTake (const juce::String& name, int bitsPerSample, int numChannels, int clickChannel,
                           double sampleRateHz, int lengthInSamples, const std::vector<int>& clickSamples)
{
    juce::AudioBuffer<float> audio (numChannels, lengthInSamples);
    audio.clear();
    for (const auto sample : clickSamples)
        audio.setSample (clickChannel, sample, 0.5f);

    const auto target = scratchFolder().getChildFile (name);
    target.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (target);
    std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
        stream.get(), sampleRateHz, (unsigned int)numChannels, bitsPerSample, {}, 0));
    EXPECT_NE (writer, nullptr);
    if (writer == nullptr)
        return target;
    stream.release();
    EXPECT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, lengthInSamples));
    return target;
}

juce::File writeBytes (const juce::String& name, const juce::MemoryBlock& bytes)
{
    const auto target = scratchFolder().getChildFile (name);
    target.replaceWithData (bytes.getData(), bytes.getSize());
    return target;
}

// A RIFF chunk: its type, its little-endian length, its body and the pad byte an odd length needs.
std::string riffChunk (const char* type, const std::string& body)
{
    const auto length = (juce::uint32)body.size();
    const char lengthBytes[] = { (char)(length & 0xff), (char)((length >> 8) & 0xff), (char)((length >> 16) & 0xff),
                                 (char)(length >> 24) };
    return std::string (type, 4) + std::string (lengthBytes, 4) + body + (length % 2 == 1 ? std::string (1, '\0') : "");
}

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

// A float WAV whose header announces 2000 channels: one frame is larger than JUCE's read buffer.
juce::File writeWavWithHugeFrames()
{
    constexpr int channels = 2000;
    constexpr int frameBytes = channels * 4;
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (4 + 8 + 16 + 8 + frameBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (3);
    out.writeShort ((short)channels);
    out.writeInt (48000);
    out.writeInt (48000 * frameBytes);
    out.writeShort ((short)frameBytes);
    out.writeShort (32);
    out.write ("data", 4);
    out.writeInt (frameBytes);
    out.writeRepeatedByte (0, frameBytes);
    return writeBytes ("huge-frames.wav", out.getMemoryBlock());
}

// A standard MIDI header whose time division is 0 ticks per quarter note.
juce::File writeMidiWithoutTimeDivision()
{
    juce::MemoryOutputStream out;
    out.write ("MThd", 4);
    out.writeIntBigEndian (6);
    out.writeShortBigEndian (0);
    out.writeShortBigEndian (1);
    out.writeShortBigEndian (0);
    out.write ("MTrk", 4);
    const unsigned char track[] = { 0x00, 0x99, 38, 100, 0x00, 0xff, 0x2f, 0x00 };
    out.writeIntBigEndian ((int)sizeof (track));
    out.write (track, sizeof (track));
    return writeBytes ("no-time-division.mid", out.getMemoryBlock());
}

// Note-ons exactly 5 ms after each of beats 1 to 8 at 120 bpm: 1000 ticks per quarter, 10 ticks late.
juce::File writeFiveMsLateMidi()
{
    std::vector<int> ticks;
    for (int beat = 1; beat <= 8; ++beat)
        ticks.push_back (beat * 1000 + 10);
    return writeMidiTake ("five-ms-late.mid", 1000, { { 0, 120.0 } }, ticks);
}

std::vector<int> fiveMsLateSamplesAt48k()
{
    std::vector<int> samples;
    for (int beat = 1; beat <= 8; ++beat)
        samples.push_back (beat * 24000 + 240);
    return samples;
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
        EXPECT_EQ (reading.measurementCount, kExampleHits);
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
    EXPECT_TRUE (sameReading (readingFrom (trace.getLast()), readingFrom (parsed["reading"])));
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
        EXPECT_FALSE (sameReading (reading, previous));
        EXPECT_EQ (reading.hitsDetected, i + 1);
        EXPECT_EQ (reading.measurementCount, i + 1);
        previous = reading;
    }
    EXPECT_TRUE (sameReading (previous, readingFrom (parsed["reading"])));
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
        { "FiveMsLateInOneBlock", { "--midi", fiveMsLate, "--block", "1000000" }, 5.0 },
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
        EXPECT_EQ (reading.measurementCount, 8);
        EXPECT_EQ (reading.hitsDetected, 8);
    }
}

TEST (MeasureTool, NotesAfterTheRecordingEndsAreNotDelivered)
{
    const auto wav = writeClickTake ("one-second-silence.wav", 16, 1, 0, 48000.0, 48000, {});
    // At 1000 ticks per quarter and 120 bpm, tick 2000 is sample 48000: the first one past the end.
    const auto midi = writeMidiTake ("past-the-end.mid", 1000, { { 0, 120.0 } }, { 1010, 2000, 3010 });

    const auto reading = measure ({ path (wav), "--midi", path (midi), "--bpm", "120", "--detect", "midi" });
    EXPECT_EQ (reading.hitsDetected, 1);
    EXPECT_EQ (reading.measurementCount, 1);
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
        EXPECT_EQ (reading.measurementCount, 8);
        EXPECT_EQ (reading.hitsDetected, 8);
    }
}

// Recorders write notes in chunks of their own, in whatever text encoding they use; none of it may
// change the reading, and none of it is read past its end.
TEST (MeasureTool, NotesInOtherChunksDoNotChangeTheReading)
{
    const auto plain = writeClickTake ("plain.wav", 16, 2, 0, 48000.0, 4 * 48000 + 24000, fiveMsLateSamplesAt48k());
    const auto plainReading = measure ({ path (plain), "--bpm", "120", "--detect", "audio" });
    ASSERT_EQ (plainReading.measurementCount, 8);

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
        EXPECT_TRUE (sameReading (reading, plainReading));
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
    const auto empty = runMeasureTool ({ "--midi", midi, "--bpm", "120", "--detect", "audio" });
    EXPECT_EQ (empty.exitCode, 0);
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
        { "Recording", {}, "Advice:         Set your DAW recording latency to  +5.0 ms\n" },
        { "TrackAt48k",
          { "--usage", "track" },
          "Advice:         Shift this track left (earlier)  5.0 ms  (240 samples)\n" },
        { "TrackAt44k1",
          { "--usage", "track", "--sample-rate", "44100" },
          "Advice:         Shift this track left (earlier)  5.0 ms  (221 samples)\n" },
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

TEST (MeasureTool, HelpPrintsTheUsage)
{
    const auto run = runMeasureTool ({ "--help" });
    EXPECT_EQ (run.exitCode, 0);
    EXPECT_EQ (run.out.rfind ("Usage: gridtruth-measure", 0), 0u) << run.out;
}

TEST (MeasureTool, BadInputGivesOneErrorLineAndFails)
{
    const auto wav = path (writeClickTake ("bad-input.wav", 16, 1, 0, 48000.0, 4800, {}));
    const auto folder = path (scratchFolder());
    const auto missing = path (scratchFolder().getChildFile ("missing.wav"));
    const auto textFile = path (writeBytes ("text.wav", juce::MemoryBlock ("just some text", 14)));
    const auto notMidi = path (writeBytes ("not-midi.mid", juce::MemoryBlock ("MThd but nothing more", 21)));
    const auto noDivision = path (writeMidiWithoutTimeDivision());
    const auto hugeFrames = path (writeWavWithHugeFrames());

    struct Row
    {
        const char* name;
        std::vector<std::string> args;
        const char* problem;
    };
    const Row rows[] = {
        { "MissingFile", { missing, "--bpm", "120" }, "file not found" },
        { "Folder", { folder, "--bpm", "120" }, "is a folder" },
        { "NotAWav", { textFile, "--bpm", "120" }, "is not a WAV file" },
        { "FramesTooLargeToRead", { hugeFrames, "--bpm", "120" }, "too many channels" },
        { "MissingMidiFile", { "--midi", missing, "--bpm", "120" }, "file not found" },
        { "MidiThatDoesNotParse", { wav, "--midi", notMidi, "--bpm", "120" }, "is not a standard MIDI file" },
        { "WavGivenAsMidi", { "--midi", wav, "--bpm", "120" }, "is not a standard MIDI file" },
        { "MidiWithoutTimeDivision", { "--midi", noDivision, "--bpm", "120" }, "no usable time division" },
        { "NoTake", { "--bpm", "120" }, "no take given" },
        { "NoTempo", { wav }, "--bpm is required" },
        { "TempoZero", { wav, "--bpm", "0" }, "--bpm must be a tempo above 0" },
        { "TempoNegative", { wav, "--bpm", "-120" }, "--bpm must be a tempo above 0" },
        { "TempoNotANumber", { wav, "--bpm", "nan" }, "--bpm must be a tempo above 0" },
        { "TempoWithText", { wav, "--bpm", "120bpm" }, "--bpm must be a tempo above 0" },
        { "UnknownGrid", { wav, "--bpm", "120", "--grid", "1/3" }, "unknown grid \"1/3\"" },
        { "UnknownDetection", { wav, "--bpm", "120", "--detect", "drums" }, "unknown detection mode" },
        { "UnknownUsage", { wav, "--bpm", "120", "--usage", "live" }, "unknown usage" },
        { "BlockZero", { wav, "--bpm", "120", "--block", "0" }, "--block must be a whole number" },
        { "BlockNegative", { wav, "--bpm", "120", "--block", "-512" }, "--block must be a whole number" },
        { "BlockFraction", { wav, "--bpm", "120", "--block", "1.5" }, "--block must be a whole number" },
        { "BlockBeyondInt", { wav, "--bpm", "120", "--block", "99999999999" }, "--block must be a whole number" },
        { "ThresholdTooLow", { wav, "--bpm", "120", "--threshold", "0.005" }, "--threshold must be between" },
        { "ThresholdTooHigh", { wav, "--bpm", "120", "--threshold", "1.5" }, "--threshold must be between" },
        { "StartPpqNotANumber", { wav, "--bpm", "120", "--start-ppq", "one" }, "--start-ppq must be a number" },
        { "SampleRateZero", { "--midi", noDivision, "--bpm", "120", "--sample-rate", "0" }, "--sample-rate must be" },
        { "SampleRateWithWav", { wav, "--bpm", "120", "--sample-rate", "44100" }, "--sample-rate is only for" },
        { "UnknownOption", { wav, "--bpm", "120", "--latency", "5" }, "unknown option --latency" },
        { "MissingValueAtTheEnd", { wav, "--bpm", "120", "--grid" }, "--grid needs a value" },
        { "OptionInPlaceOfAValue", { wav, "--bpm", "--json" }, "--bpm needs a value" },
        { "TwoWavFiles", { wav, wav, "--bpm", "120" }, "more than one WAV file" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto run = runMeasureTool (row.args);
        EXPECT_FALSE (run.crashed);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_EQ (run.out, "");
        EXPECT_EQ (run.err.rfind ("gridtruth-measure: ", 0), 0u) << run.err;
        EXPECT_NE (run.err.find (row.problem), std::string::npos) << run.err;
        ASSERT_FALSE (run.err.empty());
        EXPECT_EQ (run.err.find ('\n'), run.err.size() - 1) << run.err;
    }
}
