// Races between the host's audio thread and everything the message thread does meanwhile: settings,
// resets, restored state, snapshot reads, and windows opened and closed while their worker waits on
// a server that is slow or never answers. Built to run under ThreadSanitizer, which reports any
// unsynchronised access; without it the tests still catch torn readings, hangs and leaked workers.
#include "GRTHEditor.h"
#include "Helpers.h"
#include "LoopbackHttpServer.h"
#include "UpdateWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace juce
{
// Defined in juce_events; runDispatchLoopUntil is compiled out without modal loops.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr double kSampleRateHz = 48000.0;
constexpr int kMaxBlockSize = 4096;
constexpr double kBpm = 120.0;
constexpr double kHitLateMs = 5.0;

// From one sample to the largest block, with the odd sizes hosts use at loop points.
constexpr int kBlockSizes[] = { 1, 2, 3, 5, 8, 13, 32, 64, 100, 128, 256, 441, 512, 1000, 1024, 2048, 4000, 4096 };

// A host's audio thread: plays at 120 bpm and sends a drum hit, as audio and as MIDI, 5 ms after
// every beat, in blocks whose sizes cycle through kBlockSizes.
class AudioThread
{
public:
    explicit AudioThread (GRTHProcessor& p) : processor (p)
    {
        processor.setPlayHead (&playHead);
        buffer.setSize (2, kMaxBlockSize);
        midi.ensureSize (256);
    }

    ~AudioThread()
    {
        stop();
        processor.setPlayHead (nullptr);
    }

    void start (int blockLimit)
    {
        blocksToRun = blockLimit;
        thread = std::thread ([this] { run(); });
    }

    void stop()
    {
        keepRunning = false;
        if (thread.joinable())
            thread.join();
    }

    bool isFinished() const { return finished.load(); }

    // Runs on the calling thread; only for use while no thread of this object is running.
    void runBlocks (int count)
    {
        for (int i = 0; i < count; ++i)
            processNextBlock();
    }

private:
    void run()
    {
        for (int i = 0; keepRunning.load() && (blocksToRun < 0 || i < blocksToRun); ++i)
        {
            processNextBlock();
            if (blocksToRun < 0)
                std::this_thread::yield();
        }
        finished = true;
    }

    void processNextBlock()
    {
        const int size = kBlockSizes[blockIndex++ % std::size (kBlockSizes)];
        buffer.setSize (2, size, false, false, true);
        buffer.clear();
        midi.clear();

        constexpr auto kSamplesPerBeat = (long long)(kSampleRateHz * 60.0 / kBpm);
        constexpr auto kLateSamples = (long long)(kHitLateMs * kSampleRateHz / 1000.0);
        for (int i = 0; i < size; ++i)
        {
            const auto sample = position + i - kLateSamples;
            if (sample >= 0 && sample % kSamplesPerBeat == 0)
            {
                buffer.setSample (0, i, 0.9f);
                buffer.setSample (1, i, -0.9f);
                midi.addEvent (juce::MidiMessage::noteOn (10, 38, (juce::uint8)100), i);
            }
        }

        playHead.setPlaying (kBpm, (double)position * kBpm / (60.0 * kSampleRateHz));
        processor.processBlock (buffer, midi);
        position += size;
    }

    GRTHProcessor& processor;
    TestPlayHead playHead;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    long long position = 0;
    size_t blockIndex = 0;
    int blocksToRun = -1;
    std::atomic<bool> keepRunning { true };
    std::atomic<bool> finished { false };
    std::thread thread;
};

// The message loop, as the host runs it, for a while: timers tick and posted callbacks arrive.
void runMessageLoopFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)milliseconds;
    do
    {
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    } while (juce::Time::getMillisecondCounter() < end);
}

// Whatever moment the window copies the snapshot at, every value is one the processor could publish.
void expectSnapshotInRange (const GRTHProcessor& processor)
{
    const auto count = processor.measurementCount.load();
    EXPECT_GE (count, 0);
    EXPECT_LE (count, GRTHProcessor::kOffsetCapacity);
    for (const auto value : { processor.lastOffsetMs.load(), processor.meanOffsetMs.load() })
    {
        EXPECT_TRUE (std::isfinite (value));
        EXPECT_LE (std::abs (value), 450.0);
    }
    for (const auto value : { processor.spreadMs.load(), processor.standardErrorMs.load() })
    {
        EXPECT_TRUE (std::isfinite (value));
        EXPECT_GE (value, 0.0);
    }
    EXPECT_GE (processor.hitsDetected.load(), 0);
}

juce::MemoryBlock savedState (float threshold, int detectMode, int usageMode, int gridDivision)
{
    juce::MemoryBlock state;
    juce::MemoryOutputStream stream (state, false);
    stream.writeFloat (threshold);
    stream.writeInt (detectMode);
    stream.writeInt (usageMode);
    stream.writeInt (gridDivision);
    return state;
}

// One of the things the window, a capture slot or the host does on the message thread.
void doOneMessageThreadAction (GRTHProcessor& processor, juce::Random& random)
{
    switch (random.nextInt (8))
    {
        case 0:
            processor.resetMeasurements();
            break;
        case 1:
            processor.setGridDivision (static_cast<GridDivision> (random.nextInt (3)));
            processor.resetMeasurements();
            break;
        case 2:
            processor.setThreshold (0.01f + 0.99f * random.nextFloat());
            break;
        case 3:
            processor.setDetectMode (static_cast<DetectMode> (random.nextInt (3)));
            break;
        case 4:
            processor.setUsage (static_cast<Usage> (random.nextInt (2)));
            break;
        case 5:
        {
            const auto state =
                savedState (random.nextFloat(), random.nextInt (5) - 1, random.nextInt(), random.nextInt (4));
            processor.setStateInformation (state.getData(), (int)state.getSize());
            break;
        }
        case 6:
        {
            juce::MemoryBlock state;
            processor.getStateInformation (state);
            EXPECT_EQ (state.getSize(), 16u);
            break;
        }
        default:
            expectSnapshotInRange (processor);
            break;
    }
}

// After any amount of racing, a clean take still reads what was played.
void expectCleanTakeReads5MsLate (GRTHProcessor& processor)
{
    processor.setDetectMode (DetectMode::audio);
    processor.setGridDivision (GridDivision::sixteenth);
    processor.setThreshold (Settings::kDefaultThreshold);
    processor.resetMeasurements();

    AudioThread cleanTake (processor);
    cleanTake.runBlocks ((int)std::size (kBlockSizes) * 120); // 68 beats: the ring wraps

    EXPECT_EQ (processor.measurementCount.load(), GRTHProcessor::kOffsetCapacity);
    EXPECT_NEAR (processor.meanOffsetMs.load(), kHitLateMs, 0.05);
}
} // namespace

TEST (ThreadStress, AudioThreadAtEveryBlockSizeRacesSettingsResetsStateAndSnapshotReads)
{
    GRTHProcessor processor;
    processor.prepareToPlay (kSampleRateHz, kMaxBlockSize);

    juce::Random random (7);
    int actions = 0;
    {
        AudioThread audio (processor);
        audio.start ((int)std::size (kBlockSizes) * 1000);
        while (!audio.isFinished())
        {
            doOneMessageThreadAction (processor, random);
            ++actions;
            if (actions % 64 == 0)
                std::this_thread::yield();
        }
    }

    EXPECT_GT (actions, 100); // the two threads did overlap
    expectSnapshotInRange (processor);
    expectCleanTakeReads5MsLate (processor);
}

TEST (ThreadStress, WindowOpensAndClosesTwoHundredTimesWhileItsServerIsSlowOrSilent)
{
    LoopbackHttpServer server;
    ASSERT_NE (server.port(), 0);
    server.hang ("/silent/version.txt");
    server.streamEndlessly ("/slow/version.txt");
    server.serve ("/quick/version.txt", 200, "Gridtruth: 1.0.0\nmsg: Hello\nlink: https://quorvane.example/hello\n");
    server.hang ("/api/ping/");

    const char* const versionPaths[] = { "/silent/version.txt", "/slow/version.txt", "/quick/version.txt" };
    // How long each window stays open: closed at once, and open across one and several timer ticks.
    const int openForMs[] = { 0, 5, 40, 100 };

    GRTHProcessor processor;
    processor.prepareToPlay (kSampleRateHz, kMaxBlockSize);
    AudioThread audio (processor);
    audio.start (-1);

    constexpr int kOpenings = 200;
    for (int i = 0; i < kOpenings; ++i)
    {
        const UpdateWorker::Endpoints endpoints { server.url ("/"), server.url (versionPaths[i % 3]),
                                                  server.url ("/api/ping/") };
        auto editor = std::make_unique<GRTHEditor> (processor, std::make_unique<UpdateWorker> (endpoints));
        editor->setLinkOpener ([] (const juce::String&) { return true; });
        runMessageLoopFor (openForMs[(i / 3) % 4]);
        editor.reset();

        if (i % 50 == 0)
            processor.resetMeasurements();
    }

    // How many of the racing workers got a request out depends on the machine's load, so one last
    // window stays open until its worker has asked: the race ran against a live server.
    {
        const size_t requestsBefore = server.requests().size();
        const UpdateWorker::Endpoints endpoints { server.url ("/"), server.url ("/quick/version.txt"),
                                                  server.url ("/api/ping/") };
        auto editor = std::make_unique<GRTHEditor> (processor, std::make_unique<UpdateWorker> (endpoints));
        editor->setLinkOpener ([] (const juce::String&) { return true; });
        for (int waitedMs = 0; server.requests().size() == requestsBefore && waitedMs < 10000; waitedMs += 10)
            runMessageLoopFor (10);
        EXPECT_GT (server.requests().size(), requestsBefore);
    }

    audio.stop();

    // Callbacks posted by workers of windows already gone run now and must find no window to touch.
    runMessageLoopFor (50);

    // Every worker closed its connection when its window closed.
    for (int waitedMs = 0; server.openConnections() > 0 && waitedMs < 5000; waitedMs += 10)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    EXPECT_EQ (server.openConnections(), 0);

    expectSnapshotInRange (processor);
}
