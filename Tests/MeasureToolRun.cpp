/*
 * Builds MIDI and audio takes in a scratch folder, runs the measuring tool on them as a child
 * process, and turns its JSON into a Reading. A test usually writes a take, passes its path to
 * measure or runForJson, and these go through runMeasureTool to runProgram, which spawns the
 * child, waits for it and collects its output. Runs share stdout.txt and stderr.txt in the scratch
 * folder, so they must not overlap; the text is copied into ToolRun before the next run replaces
 * it. Failures are recorded in the running gtest test, not thrown.
 */
#include "MeasureToolRun.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves this declaration to the program. It is handed to the child so that it inherits the
// test's environment.
extern char** environ;

namespace
{
constexpr juce::uint32 kToolTimeoutMs = 60000;

std::string readText (const juce::File& file)
{
    return file.loadFileAsString().toStdString();
}

// Lowest byte first: 0x1234 in 2 bytes gives 34 12. Bytes above the requested count are dropped,
// and bytes must not exceed 4, the width of the value.
std::string littleEndian (juce::uint32 value, int bytes)
{
    std::string text;
    for (int i = 0; i < bytes; ++i)
        text += (char)((value >> (8 * i)) & 0xff);
    return text;
}
} // namespace

// Names in this folder are fixed by the callers, so writing a take under a used name replaces the
// earlier one.
juce::File scratchFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("takes");
    folder.createDirectory();
    return folder;
}

// args[0] must be the program's path, because posix_spawn does not search PATH.
ToolRun runProgram (const std::vector<std::string>& args, StandardOutput output)
{
    const auto outFile = scratchFolder().getChildFile ("stdout.txt");
    const auto errFile = scratchFolder().getChildFile ("stderr.txt");
    const auto outPath = outFile.getFullPathName().toStdString();
    const auto errPath = errFile.getFullPathName().toStdString();
    // Only toFile creates this file again. Without the delete, a run with a full or closed output
    // would report the previous run's text as its own.
    outFile.deleteFile();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    // Writes to /dev/full fail with "no space left", while the closed case leaves the child with
    // no descriptor 1 at all.
    if (output == StandardOutput::toFile)
        posix_spawn_file_actions_addopen (&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else if (output == StandardOutput::toFullDisk)
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/full", O_WRONLY, 0);
    else
        posix_spawn_file_actions_addclose (&actions, 1);
    posix_spawn_file_actions_addopen (&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    // posix_spawn wants mutable char pointers, so they point into this copy, which must stay alive
    // and unchanged until the spawn returns.
    auto argvStrings = args;
    std::vector<char*> argv;
    for (auto& arg : argvStrings)
        argv.push_back (arg.data());
    argv.push_back (nullptr);

    ToolRun run;
    pid_t pid = 0;
    const int spawnError = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    // The caller gets the default ToolRun here: exit code -1, not crashed, no text.
    if (spawnError != 0)
    {
        ADD_FAILURE() << "could not start " << args[0];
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
            // The blocking wait reaps the killed child and fills in status, so a run that timed
            // out shows as crashed with exit code -1.
            waitpid (pid, &status, 0);
            ADD_FAILURE() << args[0] << " did not finish within " << kToolTimeoutMs << " ms";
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

ToolRun runMeasureTool (const std::vector<std::string>& args, StandardOutput output)
{
    std::vector<std::string> argv { GRIDTRUTH_MEASURE_TOOL };
    argv.insert (argv.end(), args.begin(), args.end());
    return runProgram (argv, output);
}

std::vector<std::string> warningCodes (const juce::var& parsed)
{
    std::vector<std::string> codes;
    if (const auto* warnings = parsed["warnings"].getArray())
        for (const auto& warning : *warnings)
            codes.push_back (warning["code"].toString().toStdString());
    return codes;
}

juce::String warningText (const juce::var& parsed, const char* code)
{
    if (const auto* warnings = parsed["warnings"].getArray())
        for (const auto& warning : *warnings)
            if (warning["code"].toString() == code)
                return warning["text"].toString();
    return {};
}

// A null or absent property converts to 0, so a test that must tell "not measured" from 0 has to
// look at the JSON value itself.
Reading readingFrom (const juce::var& object)
{
    Reading reading;
    reading.lastOffsetMs = object["lastOffsetMs"];
    reading.meanOffsetMs = object["meanOffsetMs"];
    reading.spreadMs = object["spreadMs"];
    reading.standardErrorMs = object["standardErrorMs"];
    reading.count = object["measurementCount"];
    reading.hitsDetected = object["hitsDetected"];
    return reading;
}

juce::var runForJson (std::vector<std::string> args)
{
    args.push_back ("--json");
    const auto run = runMeasureTool (args);
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    // After a failure the caller still gets the parsed value, which may not be an object.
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

juce::File writeBytes (const juce::String& name, const juce::MemoryBlock& bytes)
{
    const auto target = scratchFolder().getChildFile (name);
    target.replaceWithData (bytes.getData(), bytes.getSize());
    return target;
}

juce::File writeMidiTake (const juce::String& name, int ticksPerQuarter,
                          const std::vector<std::pair<int, double>>& tempos, const std::vector<int>& noteOnTicks)
{
    juce::MidiMessageSequence track;
    // A tempo event holds whole microseconds per quarter note: 120 bpm is 500000, and 97 bpm
    // rounds to 618557.
    for (const auto& [tick, bpm] : tempos)
        track.addEvent (juce::MidiMessage::tempoMetaEvent ((int)std::lround (60000000.0 / bpm)), tick);
    for (const auto tick : noteOnTicks)
    {
        track.addEvent (juce::MidiMessage::noteOn (10, 38, (juce::uint8)100), tick);
        // The note lasts an eighth of a quarter note, 125 ticks at 1000 per quarter.
        track.addEvent (juce::MidiMessage::noteOff (10, 38, (juce::uint8)64), tick + ticksPerQuarter / 8);
    }
    track.sort();

    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarter);
    file.addTrack (track);

    const auto target = scratchFolder().getChildFile (name);
    // FileOutputStream appends to an existing file, so a take left by an earlier run must go
    // first.
    target.deleteFile();
    juce::FileOutputStream stream (target);
    EXPECT_TRUE (file.writeTo (stream, 1));
    return target;
}

// Each click sample must lie in 0 to lengthInSamples - 1, and clickChannel below numChannels.
juce::AudioBuffer<float> clickAudio (int numChannels, int clickChannel, int lengthInSamples,
                                     const std::vector<int>& clickSamples)
{
    juce::AudioBuffer<float> audio (numChannels, lengthInSamples);
    audio.clear();
    for (const auto sample : clickSamples)
        audio.setSample (clickChannel, sample, 0.5f);
    return audio;
}

juce::File writeAudio (juce::AudioFormat& format, const juce::String& name, const juce::AudioBuffer<float>& audio,
                       double sampleRateHz, int bitsPerSample, int quality)
{
    const auto target = scratchFolder().getChildFile (name);
    target.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (target);
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
        stream.get(), sampleRateHz, (unsigned int)audio.getNumChannels(), bitsPerSample, {}, quality));
    EXPECT_NE (writer, nullptr) << format.getFormatName();
    if (writer == nullptr)
        return target;
    // A writer that was created owns the stream and deletes it, so ownership is given up only
    // after the null check. When creation fails, the unique_ptr still frees the stream.
    stream.release();
    EXPECT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    return target;
}

juce::File writeClickTake (const juce::String& name, int bitsPerSample, int numChannels, int clickChannel,
                           double sampleRateHz, int lengthInSamples, const std::vector<int>& clickSamples)
{
    juce::WavAudioFormat wav;
    return writeAudio (wav, name, clickAudio (numChannels, clickChannel, lengthInSamples, clickSamples), sampleRateHz,
                       bitsPerSample);
}

// The length field leaves out the pad byte: a body of "x" has length 1 but makes a chunk of 10
// bytes. type needs at least four characters.
std::string riffChunk (const char* type, const std::string& body)
{
    return std::string (type, 4) + littleEndian ((juce::uint32)body.size(), 4) + body +
           (body.size() % 2 == 1 ? std::string (1, '\0') : "");
}

std::string formatChunkBody (int formatTag, int channels, int sampleRateHz, int bitsPerSample)
{
    // Bytes per sample are at least 1, so a depth below 8 bits does not give a frame size of 0.
    // Stereo at 24 bits has 6-byte frames, which at 48000 Hz is 288000 bytes a second.
    const int frameBytes = channels * std::max (1, bitsPerSample / 8);
    return littleEndian ((juce::uint32)formatTag, 2) + littleEndian ((juce::uint32)channels, 2) +
           littleEndian ((juce::uint32)sampleRateHz, 4) + littleEndian ((juce::uint32) (sampleRateHz * frameBytes), 4) +
           littleEndian ((juce::uint32)frameBytes, 2) + littleEndian ((juce::uint32)bitsPerSample, 2);
}

juce::File writeWav (const juce::String& name, const std::string& chunks)
{
    // The RIFF length counts "WAVE" and the chunks but not the 8 bytes before them, so it is the
    // file size minus 8.
    const auto bytes = "RIFF" + littleEndian ((juce::uint32) (4 + chunks.size()), 4) + "WAVE" + chunks;
    return writeBytes (name, juce::MemoryBlock (bytes.data(), bytes.size()));
}

juce::File writeFiveMsLateMidi()
{
    std::vector<int> ticks;
    for (int beat = 1; beat <= 8; ++beat)
        ticks.push_back (beat * 1000 + 10);
    return writeMidiTake ("five-ms-late.mid", 1000, { { 0, 120.0 } }, ticks);
}

// A beat at 120 bpm is 24000 samples and 5 ms is 240, the same moments as writeFiveMsLateMidi. The
// last click is at 192240, so a take must be longer than that.
std::vector<int> fiveMsLateSamplesAt48k()
{
    std::vector<int> samples;
    for (int beat = 1; beat <= 8; ++beat)
        samples.push_back (beat * 24000 + 240);
    return samples;
}
