// Guards the audio thread against the faults that make a host drop out: allocating or freeing
// memory, or waiting on a lock, inside processBlock. The counters arm around each processBlock call
// and nothing else.
#include "Helpers.h"
#include "RealtimeCounters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace
{
using RealtimeCounters::countDuring;
using RealtimeCounters::Counts;

// Publishing the snapshot and reading the settings must not hide a lock inside std::atomic.
static_assert (std::atomic<double>::is_always_lock_free && std::atomic<float>::is_always_lock_free);

constexpr double kRateHz = 44100.0;
constexpr double kBpm = 120.0;
constexpr double kSixteenthSamples = 5512.5;   // 125 ms at 120 bpm
constexpr long long kTakeSamples = 18 * 44100; // 71 strokes: the ring of 64 wraps

enum class Transport
{
    playing,
    stopped,
    noPlayHead
};

// Clicks; rises out of a level held under the threshold: those cross the threshold at less than
// twice the level before them and wait until they double it before they are recorded; or clicks
// over a noise floor above 15 % of the threshold, where every onset search walks its whole length
// and then back to where the click rose out of the noise.
enum class Sound
{
    none,
    clicks,
    rises,
    clicksOverNoise
};

struct Scenario
{
    const char* name;
    Transport transport;
    int detectMode;
    Sound sound;
    bool notes;
    double strokeOffsetMs; // from the nearest sixteenth line; the window is 50 ms
    int hitsPerStroke;
    int recordedPerStroke;
    // With both sound and notes: how long after its sound a stroke's note comes. A block then hears
    // its audio up to the note, the note, and the rest of its audio.
    double noteAfterSoundMs = 0.0;
};

void PrintTo (const Scenario& scenario, std::ostream* os)
{
    *os << scenario.name;
}

// Everything the host would hand over, built before the counters are armed.
struct Recording
{
    juce::AudioBuffer<float> audio { 2, (int)kTakeSamples };
    std::vector<std::pair<long long, juce::MidiMessage>> events;
    int strokes = 0;
};

Recording record (const Scenario& scenario)
{
    Recording recording;
    recording.audio.clear();
    if (scenario.sound == Sound::clicksOverNoise)
    {
        juce::Random random (19);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < (int)kTakeSamples; ++i)
                recording.audio.setSample (channel, i, 0.1f * (random.nextFloat() * 2.0f - 1.0f));
    }
    const auto offsetSamples = scenario.strokeOffsetMs * kRateHz / 1000.0;
    // Every other line: a click's envelope then falls under 15 % of the threshold between strokes,
    // so the onset search cannot stretch a rejected stroke back into the window.
    for (int line = 2; (long long)((line + 1) * kSixteenthSamples) < kTakeSamples; line += 2)
    {
        const auto at = (long long)std::llround (line * kSixteenthSamples + offsetSamples);
        const auto stroke = recording.strokes++;
        if (scenario.sound == Sound::clicks || scenario.sound == Sound::clicksOverNoise)
            for (int i = 0; i < 4; ++i)
                recording.audio.setSample (stroke % 2, (int)at + i, stroke % 3 == 0 ? -1.0f : 1.0f);
        if (scenario.sound == Sound::rises)
        {
            const auto rise = (int)at - 882;
            for (int i = 0; i < 882 + 132; ++i)
                recording.audio.setSample (stroke % 2, rise + i,
                                           i < 882 ? 0.3f : 0.3f + 0.7f * (float)(i - 882) / 132.0f);
        }
        if (scenario.notes)
            recording.events.emplace_back (at + std::llround (scenario.noteAfterSoundMs * kRateHz / 1000.0),
                                           juce::MidiMessage::noteOn (1 + stroke % 16, 60, (juce::uint8)100));
    }
    return recording;
}

class AudioThread : public ::testing::TestWithParam<Scenario>
{
};

TEST_P (AudioThread, NeverTouchesTheHeapAndLocksOnlyOncePerRecordedHit)
{
    const auto& scenario = GetParam();
    auto recording = record (scenario);
    const juce::uint8 sysex[] = { 0xf0, 0x7d, 0x90, 60, 100, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xf7 };

    for (const int blockSize : { 1, 2, 3, 17, 64, 128, 441, 512, 1024, 2048, 4096 })
    {
        SCOPED_TRACE (blockSize);
        GRTHProcessor processor;
        processor.prepareToPlay (kRateHz, blockSize);
        processor.setDetectMode (static_cast<DetectMode> (scenario.detectMode));
        processor.setThreshold (0.5f);
        processor.setGridDivision (GridDivision::sixteenth);
        TestPlayHead head;
        if (scenario.transport != Transport::noPlayHead)
            processor.setPlayHead (&head);

        Counts total;
        auto nextEvent = recording.events.begin();
        for (long long start = 0; start < kTakeSamples; start += blockSize)
        {
            const auto n = (int)std::min<long long> (blockSize, kTakeSamples - start);
            juce::AudioBuffer<float> block (recording.audio.getArrayOfWritePointers(), 2, (int)start, n);

            juce::MidiBuffer midi;
            midi.addEvent (sysex, (int)sizeof (sysex), 0);
            midi.addEvent (juce::MidiMessage::noteOn (1, 61, (juce::uint8)0), 0);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), n - 1);
            for (; nextEvent != recording.events.end() && nextEvent->first < start + n; ++nextEvent)
                midi.addEvent (nextEvent->second, (int)(nextEvent->first - start));

            head.setPlaying (kBpm, (double)start * kBpm / (60.0 * kRateHz));
            head.position->setIsPlaying (scenario.transport == Transport::playing);

            const auto counts = countDuring ([&] { processor.processBlock (block, midi); });
            total.heapCalls += counts.heapCalls;
            total.lockCalls += counts.lockCalls;
        }

        EXPECT_EQ (total.heapCalls, 0);
        EXPECT_EQ (processor.hitsDetected.load(), recording.strokes * scenario.hitsPerStroke);
        EXPECT_EQ (total.lockCalls, recording.strokes * scenario.recordedPerStroke);
        EXPECT_EQ (processor.measurementCount.load(), std::min (64, recording.strokes * scenario.recordedPerStroke));
    }
}

const Scenario kScenarios[] = {
    { "IdleWithoutPlayHead", Transport::noPlayHead, 2, Sound::clicks, true, 5.0, 0, 0 },
    { "IdleWhileStopped", Transport::stopped, 2, Sound::clicks, true, 5.0, 0, 0 },
    { "AudioOnSilence", Transport::playing, 0, Sound::none, false, 0.0, 0, 0 },
    { "AudioHitsAccepted", Transport::playing, 0, Sound::clicks, false, 5.0, 1, 1 },
    { "AudioRisesAccepted", Transport::playing, 0, Sound::rises, false, 5.0, 1, 1 },
    { "AudioHitsOverNoiseAccepted", Transport::playing, 0, Sound::clicksOverNoise, false, 5.0, 1, 1 },
    { "AudioHitsRejected", Transport::playing, 0, Sound::clicks, false, 60.0, 1, 0 },
    { "MidiHitsAccepted", Transport::playing, 1, Sound::none, true, -5.0, 1, 1 },
    { "MidiHitsRejected", Transport::playing, 1, Sound::none, true, -60.0, 1, 0 },
    { "BothHitsAccepted", Transport::playing, 2, Sound::clicks, true, 5.0, 2, 1 },
    { "BothHitsRejected", Transport::playing, 2, Sound::clicks, true, 60.0, 2, 0 },
    { "BothSoundBeforeItsNote", Transport::playing, 2, Sound::clicks, true, 5.0, 2, 1, 3.0 },
    { "BothRisesBeforeTheirNotes", Transport::playing, 2, Sound::rises, true, 5.0, 2, 1, 3.0 },
};

INSTANTIATE_TEST_SUITE_P (Rows, AudioThread, ::testing::ValuesIn (kScenarios),
                          [] (const ::testing::TestParamInfo<Scenario>& row) { return std::string (row.param.name); });

// The counters would pass every test above if they counted nothing; these show they do count.
TEST (AudioThreadCounters, SeeTheOffsetLockAndJuceAllocations)
{
    GRTHProcessor processor;
    EXPECT_EQ (countDuring ([&] { processor.resetMeasurements(); }).lockCalls, 1);

    const juce::uint8 sysex[] = { 0xf0, 0x7d, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xf7 };
    const auto counts = countDuring ([&] { juce::MidiMessage message (sysex, (int)sizeof (sysex)); });
    EXPECT_EQ (counts.heapCalls, 2); // HeapBlock's malloc and free

    void* pointer = nullptr;
    EXPECT_EQ (countDuring ([&] { pointer = ::operator new (16); }).heapCalls, 1);
    EXPECT_EQ (countDuring ([&] { ::operator delete (pointer); }).heapCalls, 1);
}

} // namespace
