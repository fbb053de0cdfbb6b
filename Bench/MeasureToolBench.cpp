// gridtruth-measure on long takes, run as a user runs it: wall time per run and the largest
// resident memory of the run. Takes: 30 minutes of stereo drums at 48 kHz (16-bit WAV, a hit on
// every quarter note at 120 bpm over a quiet noise floor), read plain, from standard input through
// a pipe, and with --hits, --json and --plot; and a MIDI file of 2 million notes, one every 9 ms
// for five hours, read alone. Targets: standard input and the extras within 1.5 times the plain
// run in time and memory; the MIDI file in memory near what its notes need (16 bytes a note, plus
// a 32-byte line in the hit log).
// The takes are written once into the working folder (about 350 MB). GRIDTRUTH_MEASURE_TOOL in the
// environment names another build of the tool to set against this one.
// Run: build/Bench/gridtruth-bench-measure --benchmark_repetitions=3
#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
constexpr double kRateHz = 48000.0;
constexpr int kTakeSeconds = 30 * 60;
constexpr int kMidiNotes = 2000000;
constexpr int kTicksPerQuarter = 960;

juce::File benchFolder()
{
    auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("measure-bench-takes");
    folder.createDirectory();
    return folder;
}

std::string toolPath()
{
    if (const char* other = std::getenv ("GRIDTRUTH_MEASURE_TOOL"))
        return other;
    return GRIDTRUTH_MEASURE_TOOL_BUILT;
}

juce::File longTake()
{
    const auto file = benchFolder().getChildFile ("thirty-minutes.wav");
    if (file.existsAsFile())
        return file;

    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream.get(), kRateHz, 2, 16, {}, 0));
    stream.release();

    juce::Random random (11);
    constexpr int beat = 24000;
    juce::AudioBuffer<float> block (2, beat);
    for (int start = 0; start < kTakeSeconds * (int)kRateHz; start += beat)
    {
        const int hit = 480 + random.nextInt (96); // 10 to 12 ms late
        for (int i = 0; i < beat; ++i)
        {
            const float noise = 0.001f * (random.nextFloat() * 2.0f - 1.0f);
            const float drum =
                i < hit ? 0.0f : 0.8f * std::exp (-(float)(i - hit) / 600.0f) * (random.nextFloat() * 2.0f - 1.0f);
            block.setSample (0, i, noise + 0.6f * drum);
            block.setSample (1, i, noise + drum);
        }
        writer->writeFromAudioSampleBuffer (block, 0, beat);
    }
    return file;
}

void writeVariableLength (juce::MemoryOutputStream& out, juce::uint32 value)
{
    unsigned char bytes[4];
    int count = 0;
    do
    {
        bytes[count++] = (unsigned char)(value & 0x7f);
        value >>= 7;
    } while (value > 0);
    while (count > 0)
    {
        const auto byte = bytes[--count];
        out.writeByte ((char)(count > 0 ? (byte | 0x80) : byte));
    }
}

// One note-on and its note-off every 9 ms at 120 bpm: 9 ms is 17.28 ticks, rounded per note.
juce::File manyNotes()
{
    const auto file = benchFolder().getChildFile ("two-million-notes.mid");
    if (file.existsAsFile())
        return file;

    juce::MemoryOutputStream track;
    juce::uint32 previous = 0;
    for (int note = 0; note < kMidiNotes; ++note)
    {
        const auto tick = (juce::uint32)std::llround (note * 17.28);
        writeVariableLength (track, tick - previous);
        track.writeByte ((char)0x99);
        track.writeByte (38);
        track.writeByte (100);
        writeVariableLength (track, 4);
        track.writeByte ((char)0x89);
        track.writeByte (38);
        track.writeByte (0);
        previous = tick + 4;
    }
    track.write ("\x00\xff\x2f\x00", 4);

    juce::FileOutputStream out (file);
    out.write ("MThd", 4);
    out.writeIntBigEndian (6);
    out.writeShortBigEndian (0);
    out.writeShortBigEndian (1);
    out.writeShortBigEndian (kTicksPerQuarter);
    out.write ("MTrk", 4);
    out.writeIntBigEndian ((int)track.getDataSize());
    out.write (track.getData(), track.getDataSize());
    return file;
}

struct RunCost
{
    double seconds;
    double maxResidentMegabytes;
};

// The tool with these arguments; with a file to feed, that file comes through a pipe on its
// standard input, as from another program.
RunCost runTool (const std::vector<std::string>& args, const juce::File* feed = nullptr)
{
    std::vector<std::string> argvStrings { toolPath() };
    argvStrings.insert (argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argvStrings)
        argv.push_back (arg.data());
    argv.push_back (nullptr);

    int pipeEnds[2] = { -1, -1 };
    if (feed != nullptr && ::pipe2 (pipeEnds, O_CLOEXEC) != 0)
        return { 0.0, 0.0 };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    if (feed != nullptr)
        posix_spawn_file_actions_adddup2 (&actions, pipeEnds[0], 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        return { 0.0, 0.0 };
    posix_spawn_file_actions_destroy (&actions);

    std::thread feeder;
    if (feed != nullptr)
    {
        ::close (pipeEnds[0]);
        feeder = std::thread (
            [file = *feed, writeEnd = pipeEnds[1]]
            {
                juce::FileInputStream in (file);
                std::vector<char> chunk (1 << 16);
                for (int got; (got = in.read (chunk.data(), (int)chunk.size())) > 0;)
                    if (::write (writeEnd, chunk.data(), (size_t)got) != got)
                        break;
                ::close (writeEnd);
            });
    }

    int status = 0;
    rusage usage {};
    wait4 (pid, &status, 0, &usage);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (feeder.joinable())
        feeder.join();
    return { elapsed.count(), (double)usage.ru_maxrss / 1024.0 };
}

void runAndReport (benchmark::State& state, const std::vector<std::string>& args, const juce::File* feed = nullptr)
{
    double largest = 0.0;
    for (auto _ : state)
    {
        const auto cost = runTool (args, feed);
        state.SetIterationTime (cost.seconds);
        largest = std::max (largest, cost.maxResidentMegabytes);
    }
    state.counters["max_rss_MB"] = largest;
}

void BM_ThirtyMinuteTake (benchmark::State& state)
{
    runAndReport (state, { longTake().getFullPathName().toStdString(), "--bpm", "120" });
}

void BM_ThirtyMinuteTakeFromStandardInput (benchmark::State& state)
{
    const auto take = longTake();
    runAndReport (state, { "-", "--bpm", "120" }, &take);
}

void BM_ThirtyMinuteTakeWithHitsAsJson (benchmark::State& state)
{
    runAndReport (state, { longTake().getFullPathName().toStdString(), "--bpm", "120", "--hits", "--json" });
}

void BM_ThirtyMinuteTakeWithPlot (benchmark::State& state)
{
    const auto plot = benchFolder().getChildFile ("thirty-minutes.png").getFullPathName().toStdString();
    runAndReport (state, { longTake().getFullPathName().toStdString(), "--bpm", "120", "--hits", "--plot", plot });
}

void BM_TwoMillionMidiNotes (benchmark::State& state)
{
    runAndReport (state, { "--midi", manyNotes().getFullPathName().toStdString(), "--bpm", "120" });
}
} // namespace

BENCHMARK (BM_ThirtyMinuteTake)->UseManualTime()->Unit (benchmark::kSecond)->Iterations (1);
BENCHMARK (BM_ThirtyMinuteTakeFromStandardInput)->UseManualTime()->Unit (benchmark::kSecond)->Iterations (1);
BENCHMARK (BM_ThirtyMinuteTakeWithHitsAsJson)->UseManualTime()->Unit (benchmark::kSecond)->Iterations (1);
BENCHMARK (BM_ThirtyMinuteTakeWithPlot)->UseManualTime()->Unit (benchmark::kSecond)->Iterations (1);
BENCHMARK (BM_TwoMillionMidiNotes)->UseManualTime()->Unit (benchmark::kSecond)->Iterations (1);

BENCHMARK_MAIN();
