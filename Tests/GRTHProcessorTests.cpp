// Guards the measurement engine against the faults a musician would notice: a block that measures
// while the host is not really playing, a hit placed on the wrong sample, a hit recorded twice or
// not at all, a reading that keeps, trims or scales the wrong offsets, and a saved state that
// restores the wrong settings. Takes are played through processBlock with real buffers; where an
// offset must be exact, the grid line sits on a known sample and the expected onset is a sample.
#include "Helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <tuple>
#include <vector>

namespace
{
constexpr int kDetectAudio = 0;
constexpr int kDetectMidi = 1;
constexpr int kDetectBoth = 2;

constexpr int kGridQuarter = 0;
constexpr int kGridEighth = 1;
constexpr int kGridSixteenth = 2;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

template <typename Row> std::string rowName (const ::testing::TestParamInfo<Row>& info)
{
    return info.param.name;
}

// A take played into a prepared processor. Audio and MIDI are written at absolute sample
// positions (counted from prepareToPlay) and handed over block by block, with the play head at the
// PPQ position of each block's first sample.
class Take
{
public:
    explicit Take (double sampleRateHz = 44100.0, double bpmToPlay = 120.0, int channels = 2)
        : bpm (bpmToPlay), numChannels (channels)
    {
        processor.setPlayHead (&head);
        prepare (sampleRateHz, sampleRateHz);
    }

    // The host may report a rate the processor cannot use; `measuringRateHz` is the one it falls back to.
    void prepare (double reportedRateHz, double measuringRateHz)
    {
        rateHz = measuringRateHz;
        processor.prepareToPlay (reportedRateHz, 512);
        played = 0;
        audio.assign ((size_t)numChannels, {});
        events.clear();
        placeGridLineAt (0);
    }

    // Puts a line of every grid (a whole quarter note) on the given sample.
    void placeGridLineAt (long long sample, double ppq = 4.0)
    {
        gridLineSample = sample;
        firstPpq = ppq - (double)sample * ppqPerSample();
    }

    double sampleRateHz() const { return rateHz; }
    double ppqPerSample() const { return bpm / (60.0 * rateHz); }
    double ppqAt (long long sample) const { return firstPpq + (double)sample * ppqPerSample(); }
    long long samples (double ms) const { return (long long)std::llround (ms * rateHz / 1000.0); }

    void setLevel (long long from, long long to, float level, int channel = -1)
    {
        ensureLength (to);
        for (int c = 0; c < numChannels; ++c)
            if (channel < 0 || channel == c)
                std::fill (audio[(size_t)c].begin() + from, audio[(size_t)c].begin() + to, level);
    }

    void click (long long at, float level = 1.0f, int channel = -1) { setLevel (at, at + 4, level, channel); }

    void note (long long at, int velocity = 100)
    {
        event (at, juce::MidiMessage::noteOn (1, 60, (juce::uint8)velocity));
    }
    void event (long long at, const juce::MidiMessage& message) { events.emplace (at, message); }

    void play (long long numSamples, int blockSize = 512)
    {
        const long long end = played + numSamples;
        ensureLength (end);
        while (played < end)
        {
            const auto n = (int)std::min<long long> (blockSize, end - played);
            head.setPlaying (bpm, ppqAt (played));
            processNextBlock (n);
        }
    }

    void playStopped (int numSamples)
    {
        ensureLength (played + numSamples);
        head.setPlaying (bpm, ppqAt (played));
        head.position->setIsPlaying (false);
        processNextBlock (numSamples);
    }

    // Where the last accepted hit lies, as a sample, read back from its offset to the grid line.
    double measuredOnset() const { return (double)gridLineSample + processor.lastOffsetMs.load() * rateHz / 1000.0; }

    GRTHProcessor processor;
    TestPlayHead head;
    double bpm;
    long long played = 0;

private:
    void ensureLength (long long length)
    {
        for (auto& channel : audio)
            if ((long long)channel.size() < length)
                channel.resize ((size_t)length, 0.0f);
    }

    void processNextBlock (int n)
    {
        juce::AudioBuffer<float> buffer (numChannels, n);
        for (int c = 0; c < numChannels; ++c)
            buffer.copyFrom (c, 0, audio[(size_t)c].data() + played, n);

        juce::MidiBuffer midi;
        for (auto it = events.lower_bound (played); it != events.end() && it->first < played + n; ++it)
            midi.addEvent (it->second, (int)(it->first - played));

        processor.processBlock (buffer, midi);
        played += n;
    }

    int numChannels;
    double rateHz = 44100.0;
    double firstPpq = 0.0;
    long long gridLineSample = 0;
    std::vector<std::vector<float>> audio;
    std::multimap<long long, juce::MidiMessage> events;
};

// One block of `numSamples` with a MIDI note-on on its first sample, the play head at `ppq`.
void playNoteAt (GRTHProcessor& processor, double ppq, double bpm, int numSamples = 64)
{
    TestPlayHead head = TestPlayHead::playing (bpm, ppq);
    processor.setPlayHead (&head);
    juce::AudioBuffer<float> buffer (2, numSamples);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8)100), 0);
    processor.processBlock (buffer, midi);
    processor.setPlayHead (nullptr);
}

// Offsets in ms on grid "1/4" at 120 bpm, where one quarter note is 500 ms; one per beat.
void recordOffsetsMs (GRTHProcessor& processor, const std::vector<double>& offsetsMs)
{
    double beat = 1.0;
    for (const auto offsetMs : offsetsMs)
        processor.recordOffset (beat++ + offsetMs / 500.0, 120.0);
}

std::vector<double> countingFrom (double first, int count)
{
    std::vector<double> values;
    for (int i = 0; i < count; ++i)
        values.push_back (first + i);
    return values;
}

void expectEmptyReading (const GRTHProcessor& processor)
{
    EXPECT_EQ (processor.lastOffsetMs.load(), 0.0);
    EXPECT_EQ (processor.meanOffsetMs.load(), 0.0);
    EXPECT_EQ (processor.spreadMs.load(), 0.0);
    EXPECT_EQ (processor.standardErrorMs.load(), 0.0);
    EXPECT_EQ (processor.measurementCount.load(), 0);
    EXPECT_EQ (processor.hitsDetected.load(), 0);
}
} // namespace

TEST (GRTHProcessor, AnswersTheHostsFixedQuestions)
{
    GRTHProcessor processor;
    EXPECT_EQ (processor.getName(), "Gridtruth");
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_TRUE (processor.getProgramName (0).isEmpty());
    EXPECT_TRUE (processor.hasEditor());
}

TEST (GRTHProcessor, StartsWithTheDefaultSettingsAndAnEmptyReading)
{
    GRTHProcessor processor;
    EXPECT_EQ (processor.threshold.load(), 0.1f);
    EXPECT_EQ (processor.detectMode.load(), kDetectBoth);
    EXPECT_EQ (processor.usageMode.load(), 0);
    EXPECT_EQ (processor.gridDivision.load(), kGridQuarter);
    EXPECT_FALSE (processor.isMeasuring.load());
    expectEmptyReading (processor);
}

TEST (GRTHProcessor, GridUnitIsAQuarterForAnyUnknownDivision)
{
    GRTHProcessor processor;
    const std::pair<int, double> rows[] = { { 0, 1.0 }, { 1, 0.5 }, { 2, 0.25 }, { 3, 1.0 }, { -1, 1.0 } };
    for (const auto& [division, quarters] : rows)
    {
        SCOPED_TRACE (division);
        processor.gridDivision = division;
        EXPECT_EQ (processor.gridUnitPpq(), quarters);
    }
}

//==============================================================================
struct LayoutRow
{
    const char* name;
    juce::AudioChannelSet input;
    juce::AudioChannelSet output;
    bool accepted;
};

void PrintTo (const LayoutRow& row, std::ostream* os)
{
    *os << row.name;
}

class BusLayout : public ::testing::TestWithParam<LayoutRow>
{
};

TEST_P (BusLayout, IsAcceptedWhenOutputHasChannelsAndInputMatchesItOrIsAbsent)
{
    const auto& row = GetParam();
    GRTHProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (row.input);
    layout.outputBuses.add (row.output);
    EXPECT_EQ (processor.checkBusesLayoutSupported (layout), row.accepted);
}

const LayoutRow kLayoutRows[] = {
    { "StereoToStereo", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true },
    { "MonoToMono", juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), true },
    { "NoInputToStereo", juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo(), true },
    { "NoInputToMono", juce::AudioChannelSet::disabled(), juce::AudioChannelSet::mono(), true },
    { "SurroundToSurround", juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1(), true },
    { "StereoToMono", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), false },
    { "MonoToStereo", juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), false },
    { "StereoToNoOutput", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::disabled(), false },
    { "NoInputToNoOutput", juce::AudioChannelSet::disabled(), juce::AudioChannelSet::disabled(), false },
};

INSTANTIATE_TEST_SUITE_P (Rows, BusLayout, ::testing::ValuesIn (kLayoutRows), rowName<LayoutRow>);

//==============================================================================
struct TransportRow
{
    const char* name;
    bool hasPlayHead;
    std::function<void (TestPlayHead&)> position;
    bool measures;
};

void PrintTo (const TransportRow& row, std::ostream* os)
{
    *os << row.name;
}

class TransportUsability : public ::testing::TestWithParam<TransportRow>
{
};

// A note-on and a full-scale click on the block's first sample: counted only if the block measures.
TEST_P (TransportUsability, DecidesWhetherTheBlockMeasures)
{
    const auto& row = GetParam();
    GRTHProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    TestPlayHead head;
    row.position (head);
    if (row.hasPlayHead)
        processor.setPlayHead (&head);

    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    buffer.setSample (0, 0, 1.0f);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8)100), 0);
    processor.processBlock (buffer, midi);

    EXPECT_EQ (processor.isMeasuring.load(), row.measures);
    EXPECT_EQ (processor.hitsDetected.load(), row.measures ? 2 : 0);
    EXPECT_EQ (processor.measurementCount.load(), row.measures ? 1 : 0);
}

juce::AudioPlayHead::PositionInfo playingPosition()
{
    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying (true);
    return info;
}

const TransportRow kTransportRows[] = {
    { "PlayingWithTempoAndPosition", true, [] (TestPlayHead& h) { h.setPlaying (120.0, 4.0); }, true },
    { "NoPlayHead", false, [] (TestPlayHead& h) { h.setPlaying (120.0, 4.0); }, false },
    { "PlayHeadWithoutPosition", true, [] (TestPlayHead& h) { h.position.reset(); }, false },
    { "Stopped", true,
      [] (TestPlayHead& h)
      {
          h.setPlaying (120.0, 4.0);
          h.position->setIsPlaying (false);
      },
      false },
    { "NoTempo", true,
      [] (TestPlayHead& h)
      {
          h.position = playingPosition();
          h.position->setPpqPosition (4.0);
      },
      false },
    { "NoPpqPosition", true,
      [] (TestPlayHead& h)
      {
          h.position = playingPosition();
          h.position->setBpm (120.0);
      },
      false },
    { "TempoZero", true, [] (TestPlayHead& h) { h.setPlaying (0.0, 4.0); }, false },
    { "TempoNegative", true, [] (TestPlayHead& h) { h.setPlaying (-120.0, 4.0); }, false },
    { "TempoNaN", true, [] (TestPlayHead& h) { h.setPlaying (kNaN, 4.0); }, false },
    { "RecordingFlagIsNotNeeded", true,
      [] (TestPlayHead& h)
      {
          h.setPlaying (120.0, 4.0);
          h.position->setIsRecording (false);
          h.position->setTimeSignature ({});
      },
      true },
};

INSTANTIATE_TEST_SUITE_P (Rows, TransportUsability, ::testing::ValuesIn (kTransportRows), rowName<TransportRow>);

TEST (GRTHProcessor, StoppingKeepsTheReadingAndIsDecidedAgainAtEveryBlock)
{
    Take take;
    take.note (take.samples (10.0));
    take.play (4096);
    ASSERT_TRUE (take.processor.isMeasuring.load());
    ASSERT_EQ (take.processor.measurementCount.load(), 1);

    take.playStopped (512);
    EXPECT_FALSE (take.processor.isMeasuring.load());
    EXPECT_EQ (take.processor.measurementCount.load(), 1);
    EXPECT_EQ (take.processor.hitsDetected.load(), 1);
    EXPECT_NEAR (take.processor.lastOffsetMs.load(), 10.0, 1e-9);
    EXPECT_NEAR (take.processor.meanOffsetMs.load(), 10.0, 1e-9);

    take.play (512);
    EXPECT_TRUE (take.processor.isMeasuring.load());
}

//==============================================================================
// A swell that rises steadily from `startLevel` to 0.09 over `swellSamples` (100 ms unless given),
// then jumps to 0.5: with the threshold at 0.1 it has risen through the whole 15 ms the onset search
// looks back, so its onset lies exactly that many samples before the jump, which shows the rate the
// detector runs at.
void playSwellAndExpectOnset (Take& take, long long expectedLookBack, float startLevel = 0.05f,
                              long long swellSamples = 0)
{
    const auto length = swellSamples > 0 ? swellSamples : take.samples (100.0);
    const auto jump = take.played + length;
    take.placeGridLineAt (jump);
    for (long long j = 0; j < length; ++j)
        take.setLevel (jump - length + j, jump - length + j + 1,
                       startLevel + (0.09f - startLevel) * (float)j / (float)length);
    take.setLevel (jump, jump + take.samples (20.0), 0.5f);
    take.play (jump - take.played + take.samples (50.0));

    EXPECT_EQ (take.processor.hitsDetected.load(), 1);
    ASSERT_EQ (take.processor.measurementCount.load(), 1);
    EXPECT_NEAR (take.measuredOnset(), (double)(jump - expectedLookBack), 1e-6);
}

// Rates no audio interface runs at, infinite ones included, must not size the envelope history.
TEST (GRTHProcessor, UnusableSampleRatesFallBackTo44100)
{
    for (const auto reportedRateHz : { 0.0, -48000.0, kNaN, kInfinity, -kInfinity, 768000.5, 1.0e12, 1.0e20 })
    {
        SCOPED_TRACE (reportedRateHz);
        Take take;
        take.prepare (reportedRateHz, 44100.0);
        playSwellAndExpectOnset (take, 661);
    }
}

TEST (GRTHProcessor, TheHighestSampleRateIsStillUsed)
{
    Take take (GRTHProcessor::kHighestSampleRateHz);
    playSwellAndExpectOnset (take, 11520);
}

TEST (GRTHProcessor, SecondPrepareClearsTheReadingAndMeasuresAtTheNewRate)
{
    Take take (44100.0);
    take.note (100);
    take.click (30000);
    take.play (44100);
    ASSERT_EQ (take.processor.measurementCount.load(), 2);

    take.prepare (48000.0, 48000.0);
    expectEmptyReading (take.processor);

    playSwellAndExpectOnset (take, 720);
}

//==============================================================================
TEST (GRTHProcessor, PassesAudioAndMidiThroughBitForBit)
{
    juce::Random random (42);
    juce::AudioBuffer<float> original (2, 1024);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < original.getNumSamples(); ++i)
            original.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
    original.setSample (0, 100, 1.0f);
    original.setSample (1, 200, 1.0e-40f);
    original.setSample (1, 300, -1.0f);

    const juce::uint8 sysex[] = { 0xf0, 0x7d, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xf7 };
    juce::MidiBuffer originalMidi;
    originalMidi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8)100), 0);
    originalMidi.addEvent (juce::MidiMessage::noteOn (2, 61, (juce::uint8)0), 10);
    originalMidi.addEvent (juce::MidiMessage::noteOff (1, 60), 20);
    originalMidi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 30);
    originalMidi.addEvent (sysex, (int)sizeof (sysex), 40);
    originalMidi.addEvent (juce::MidiMessage::noteOn (16, 127, (juce::uint8)127), 1023);

    const struct
    {
        const char* name;
        bool plays;
    } transports[] = { { "Playing", true }, { "Stopped", false } };

    for (const auto& transport : transports)
    {
        for (const auto mode : { kDetectAudio, kDetectMidi, kDetectBoth })
        {
            SCOPED_TRACE (std::string (transport.name) + " mode " + std::to_string (mode));
            GRTHProcessor processor;
            processor.prepareToPlay (48000.0, 1024);
            processor.detectMode = mode;
            TestPlayHead head = TestPlayHead::playing (120.0, 0.5);
            head.position->setIsPlaying (transport.plays);
            processor.setPlayHead (&head);

            juce::AudioBuffer<float> buffer (original);
            juce::MidiBuffer midi (originalMidi);
            processor.processBlock (buffer, midi);

            for (int c = 0; c < 2; ++c)
                EXPECT_EQ (std::memcmp (buffer.getReadPointer (c), original.getReadPointer (c), 1024 * sizeof (float)),
                           0);
            EXPECT_TRUE (midi.data == originalMidi.data);
        }
    }
}

//==============================================================================
struct MidiEventRow
{
    const char* name;
    juce::MidiMessage message;
    bool isHit;
};

void PrintTo (const MidiEventRow& row, std::ostream* os)
{
    *os << row.name;
}

class MidiDetector : public ::testing::TestWithParam<MidiEventRow>
{
};

TEST_P (MidiDetector, CountsOnlyNoteOnsWithVelocity)
{
    const auto& row = GetParam();
    Take take;
    take.processor.detectMode = kDetectMidi;
    take.placeGridLineAt (1000);
    take.event (1000, row.message);
    take.play (4096);

    EXPECT_EQ (take.processor.hitsDetected.load(), row.isHit ? 1 : 0);
    EXPECT_EQ (take.processor.measurementCount.load(), row.isHit ? 1 : 0);
    if (row.isHit)
    {
        EXPECT_NEAR (take.measuredOnset(), 1000.0, 1e-6);
    }
}

const juce::uint8 kLongSysex[] = { 0xf0, 0x7d, 0x90, 60, 100, 1, 2, 3, 4, 5, 6, 7, 0xf7 };

const MidiEventRow kMidiEventRows[] = {
    { "NoteOn", juce::MidiMessage::noteOn (1, 60, (juce::uint8)100), true },
    { "NoteOnVelocityOneChannelSixteen", juce::MidiMessage::noteOn (16, 0, (juce::uint8)1), true },
    { "NoteOnVelocityZero", juce::MidiMessage::noteOn (1, 60, (juce::uint8)0), false },
    { "NoteOff", juce::MidiMessage::noteOff (1, 60, (juce::uint8)64), false },
    { "Controller", juce::MidiMessage::controllerEvent (1, 64, 127), false },
    { "PitchBend", juce::MidiMessage::pitchWheel (1, 16383), false },
    { "PolyAftertouch", juce::MidiMessage::aftertouchChange (1, 60, 127), false },
    { "LongSysEx", juce::MidiMessage (kLongSysex, (int)sizeof (kLongSysex)), false },
};

INSTANTIATE_TEST_SUITE_P (Rows, MidiDetector, ::testing::ValuesIn (kMidiEventRows), rowName<MidiEventRow>);

TEST (MidiDetector, SecondNoteWithinTheHoldOffIsCountedButNotRecorded)
{
    Take take;
    take.processor.detectMode = kDetectMidi;
    take.placeGridLineAt (2000);
    take.note (2000 + take.samples (10.0));
    take.note (2000 + take.samples (50.0));
    take.play (8192);

    EXPECT_EQ (take.processor.hitsDetected.load(), 2);
    EXPECT_EQ (take.processor.measurementCount.load(), 1);
    EXPECT_NEAR (take.processor.lastOffsetMs.load(), 10.0, 1e-9);
}

TEST (MidiDetector, HoldOffFollowsANoteThatTheWindowRejected)
{
    Take take;
    take.processor.detectMode = kDetectMidi;
    take.processor.gridDivision = kGridSixteenth;
    take.placeGridLineAt (2000);
    take.note (2000 + take.samples (60.0));  // beyond the 50 ms window
    take.note (2000 + take.samples (100.0)); // 25 ms early for the next line, but held off
    take.play (16384);

    EXPECT_EQ (take.processor.hitsDetected.load(), 2);
    EXPECT_EQ (take.processor.measurementCount.load(), 0);
}

struct HoldOffRow
{
    const char* name;
    int grid;
    double bpm;
    long long holdOffSamples;
};

void PrintTo (const HoldOffRow& row, std::ostream* os)
{
    *os << row.name;
}

class HoldOff : public ::testing::TestWithParam<HoldOffRow>
{
};

// Two notes around a grid line, early then late, both inside the window: the second is recorded
// exactly when it comes holdOffSamples or more after the first, also across blocks.
TEST_P (HoldOff, LastsHalfAGridUnitAtMost250Ms)
{
    const auto& row = GetParam();
    const std::pair<long long, bool> gaps[] = { { row.holdOffSamples - 1, false }, { row.holdOffSamples, true } };
    for (const auto& [gap, recorded] : gaps)
    {
        SCOPED_TRACE (gap);
        Take take (44100.0, row.bpm);
        take.processor.detectMode = kDetectMidi;
        take.processor.gridDivision = row.grid;
        const long long first = 1000;
        take.placeGridLineAt (first + row.holdOffSamples * 2 / 5);
        take.note (first);
        take.note (first + gap);
        take.play (first + 2 * row.holdOffSamples, 500);

        EXPECT_EQ (take.processor.hitsDetected.load(), 2);
        EXPECT_EQ (take.processor.measurementCount.load(), recorded ? 2 : 1);
    }
}

const HoldOffRow kHoldOffRows[] = {
    { "SixteenthsAt120Truncate62Point5Ms", kGridSixteenth, 120.0, 2756 },
    { "EighthsAt120", kGridEighth, 120.0, 5512 },
    { "QuartersAt120AreCappedAt250Ms", kGridQuarter, 120.0, 11025 },
    { "QuartersAt40AreCappedAt250Ms", kGridQuarter, 40.0, 11025 },
    { "UnknownGridHoldsOffLikeQuarters", 5, 120.0, 11025 },
};

INSTANTIATE_TEST_SUITE_P (Rows, HoldOff, ::testing::ValuesIn (kHoldOffRows), rowName<HoldOffRow>);

//==============================================================================
TEST (DetectMode, RunsOnlyTheChosenDetectors)
{
    const struct
    {
        const char* name;
        int mode;
        int hits;
    } rows[] = { { "Audio", kDetectAudio, 1 }, { "Midi", kDetectMidi, 1 }, { "Both", kDetectBoth, 2 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Take take;
        take.processor.detectMode = row.mode;
        take.note (22050);  // beat 1
        take.click (44100); // beat 2, beyond the hold-off
        take.play (66150);

        EXPECT_EQ (take.processor.hitsDetected.load(), row.hits);
        EXPECT_EQ (take.processor.measurementCount.load(), row.hits);
    }
}

//==============================================================================
TEST (AudioDetector, FullScaleClickHasItsOnsetOnItsFirstSample)
{
    Take take;
    take.placeGridLineAt (1000);
    take.click (1000 + 441);
    take.play (8192);

    EXPECT_EQ (take.processor.hitsDetected.load(), 1);
    EXPECT_NEAR (take.processor.lastOffsetMs.load(), 10.0, 1e-9);
    EXPECT_NEAR (take.measuredOnset(), 1441.0, 1e-6);
}

TEST (AudioDetector, RampPutsTheOnsetWhereTheEnvelopePasses15PercentOfTheThreshold)
{
    Take take;
    take.processor.threshold = 0.5f;
    take.placeGridLineAt (2000);
    const long long start = 2000;
    const long long length = take.samples (5.0);
    long long firstAboveOnsetLevel = -1;
    for (long long j = 0; j < length; ++j)
    {
        const auto level = (float)(j + 1) / (float)length;
        take.setLevel (start + j, start + j + 1, level);
        if (firstAboveOnsetLevel < 0 && level > 0.15f * 0.5f)
            firstAboveOnsetLevel = start + j;
    }
    take.play (8192);

    ASSERT_EQ (take.processor.measurementCount.load(), 1);
    EXPECT_GT (firstAboveOnsetLevel, start);
    EXPECT_NEAR (take.measuredOnset(), (double)firstAboveOnsetLevel, 1e-6);
}

TEST (AudioDetector, SlowSwellLooksBackExactly15Ms)
{
    const std::pair<double, long long> rows[] = { { 44100.0, 661 }, { 48000.0, 720 }, { 96000.0, 1440 } };
    for (const auto& [rateHz, lookBack] : rows)
    {
        SCOPED_TRACE (rateHz);
        Take take (rateHz);
        playSwellAndExpectOnset (take, lookBack);
    }
}

// A swell that begins exactly 15 ms (661 samples) before the jump, at its first sample on or just
// above 15 % of the threshold.
TEST (AudioDetector, OnlyLevelsAbove15PercentOfTheThresholdBelongToTheRise)
{
    const auto onsetLevel = 0.15f * 0.1f;
    const std::pair<float, long long> rows[] = { { onsetLevel, 660 }, { std::nextafter (onsetLevel, 1.0f), 661 } };
    for (const auto& [level, lookBack] : rows)
    {
        SCOPED_TRACE (level);
        Take take;
        take.play (4096);
        playSwellAndExpectOnset (take, lookBack, level, 661);
    }
}

// The envelope of a full-scale click falls under 0.1 after 80 ms * ln 10, about 184 ms (8124
// samples at 44.1 kHz); a second click before that does not cross the threshold again.
TEST (AudioDetector, RetriggersOnlyAfterTheEnvelopeFallsUnderTheThreshold)
{
    const std::pair<long long, int> rows[] = { { 8100, 1 }, { 8150, 2 } };
    for (const auto& [gap, hits] : rows)
    {
        SCOPED_TRACE (gap);
        Take take;
        take.processor.detectMode = kDetectAudio;
        take.setLevel (1000, 1001, 1.0f);
        take.setLevel (1000 + gap, 1001 + gap, 1.0f);
        take.play (20000);
        EXPECT_EQ (take.processor.hitsDetected.load(), hits);
    }

    Take sustained;
    sustained.setLevel (1000, 1000 + sustained.samples (500.0), 0.5f);
    sustained.play (44100);
    EXPECT_EQ (sustained.processor.hitsDetected.load(), 1);
}

TEST (AudioDetector, UsesTheLoudestChannelNotTheirSum)
{
    const struct
    {
        const char* name;
        int channels;
        float left;
        float right;
        bool detected;
    } rows[] = {
        { "Mono", 1, 1.0f, 0.0f, true },
        { "RightOnly", 2, 0.0f, 1.0f, true },
        { "LeftOnly", 2, 1.0f, 0.0f, true },
        { "NegativePolarity", 2, 0.0f, -0.2f, true },
        { "TwoQuietChannelsDoNotAddUp", 2, 0.06f, 0.06f, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Take take (44100.0, 120.0, row.channels);
        take.placeGridLineAt (1000);
        take.click (1300, row.left, 0);
        if (row.channels > 1)
            take.click (1300, row.right, 1);
        take.play (8192);

        EXPECT_EQ (take.processor.hitsDetected.load(), row.detected ? 1 : 0);
        if (row.detected)
        {
            EXPECT_NEAR (take.measuredOnset(), 1300.0, 1e-6);
        }
    }
}

// A level above 15 % of the threshold was already there before the stop; the onset search must not
// reach back into the stopped block or the history written before it.
TEST (AudioDetector, OnsetSearchStopsAtTheFirstBlockAfterAStop)
{
    Take take;
    take.setLevel (0, 8192, 0.05f);
    take.play (4096);
    take.playStopped (64);
    const auto restart = take.played;
    take.placeGridLineAt (restart);
    take.setLevel (restart + 300, restart + 1000, 0.5f);
    take.play (4096);

    EXPECT_EQ (take.processor.hitsDetected.load(), 1);
    ASSERT_EQ (take.processor.measurementCount.load(), 1);
    EXPECT_NEAR (take.measuredOnset(), (double)restart, 1e-6);
}

TEST (AudioDetector, RiseThatBeganInThePreviousBlockGetsANegativeIndex)
{
    Take take;
    const long long crossingBlock = 4096;
    take.placeGridLineAt (crossingBlock);
    take.setLevel (crossingBlock - 112, crossingBlock + 50, 0.05f);
    take.setLevel (crossingBlock + 50, crossingBlock + 500, 0.5f);
    take.play (8192, 512);

    ASSERT_EQ (take.processor.measurementCount.load(), 1);
    EXPECT_LT (take.processor.lastOffsetMs.load(), 0.0);
    EXPECT_NEAR (take.measuredOnset(), (double)(crossingBlock - 112), 1e-6);
}

TEST (AudioDetector, DoesNothingBeforePrepareToPlay)
{
    GRTHProcessor processor;
    processor.detectMode = kDetectAudio;
    TestPlayHead head = TestPlayHead::playing (120.0, 4.0);
    processor.setPlayHead (&head);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    buffer.setSample (0, 10, 1.0f);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    EXPECT_TRUE (processor.isMeasuring.load());
    EXPECT_EQ (processor.hitsDetected.load(), 0);
}

// While only MIDI is detected the envelope and its ring are not kept up to date; switching back to
// audio must start afresh instead of reading an envelope that was high before the switch.
TEST (AudioDetector, SwitchingBackFromMidiStartsFromAFreshEnvelope)
{
    Take take;
    take.processor.detectMode = kDetectAudio;
    take.setLevel (0, 4096, 0.05f);
    take.setLevel (2048, 4096, 0.5f);
    take.play (4096);
    ASSERT_EQ (take.processor.hitsDetected.load(), 1);

    take.processor.detectMode = kDetectMidi;
    take.play (11130); // beyond the hold-off of the first hit

    take.processor.detectMode = kDetectAudio;
    const auto back = take.played;
    take.placeGridLineAt (back);
    take.setLevel (back + 20, back + 600, 1.0f);
    take.play (4096);

    EXPECT_EQ (take.processor.hitsDetected.load(), 2);
    ASSERT_EQ (take.processor.measurementCount.load(), 2);
    EXPECT_NEAR (take.measuredOnset(), (double)(back + 20), 1e-6);
}

//==============================================================================
// Clicks close enough that each one's envelope is still well above 15 % of the threshold when the
// next arrives, so the search back from every crossing but the first runs its whole 15 ms through
// the tail. The reading must still be the clicks' own latency, not 15 ms earlier.
struct ClickTrainRow
{
    const char* name;
    double rateHz;
    double bpm;
    int grid;
    double unitSamples; // one grid unit, a whole number of samples at the row's rate
    float level;
    float threshold;
};

void PrintTo (const ClickTrainRow& row, std::ostream* os)
{
    *os << row.name;
}

class ClickTrain : public ::testing::TestWithParam<ClickTrainRow>
{
};

TEST_P (ClickTrain, InSilenceReadsTheClicksOwnLatency)
{
    const auto& row = GetParam();
    Take take (row.rateHz, row.bpm);
    take.processor.detectMode = kDetectAudio;
    take.processor.gridDivision = row.grid;
    take.processor.threshold = row.threshold;

    constexpr int kClicks = 16;
    const auto lateness = take.samples (4.0);
    for (int i = 0; i < kClicks; ++i)
    {
        const auto click = (long long)((i + 2) * row.unitSamples) + lateness;
        take.setLevel (click, click + take.samples (2.0), row.level);
    }
    take.play ((long long)((kClicks + 3) * row.unitSamples));

    const double latenessMs = (double)lateness * 1000.0 / row.rateHz;
    const double oneSampleMs = 1.001 * 1000.0 / row.rateHz; // and the rounding on the way from PPQ to ms
    EXPECT_EQ (take.processor.hitsDetected.load(), kClicks);
    EXPECT_EQ (take.processor.measurementCount.load(), kClicks);
    EXPECT_NEAR (take.processor.meanOffsetMs.load(), latenessMs, oneSampleMs);
    EXPECT_NEAR (take.processor.lastOffsetMs.load(), latenessMs, oneSampleMs);
    EXPECT_LE (take.processor.spreadMs.load(), oneSampleMs);
}

const ClickTrainRow kClickTrainRows[] = {
    { "EighthsAt120", 44100.0, 120.0, kGridEighth, 11025.0, 1.0f, 0.1f },
    { "EighthsAt120At48kHz", 48000.0, 120.0, kGridEighth, 12000.0, 1.0f, 0.1f },
    { "HalfScaleClicks", 44100.0, 120.0, kGridEighth, 11025.0, 0.5f, 0.1f },
    { "ThresholdTwoTenths", 44100.0, 120.0, kGridEighth, 11025.0, 1.0f, 0.2f },
    { "SixteenthsAt80", 48000.0, 80.0, kGridSixteenth, 9000.0, 1.0f, 0.1f },
};

INSTANTIATE_TEST_SUITE_P (Rows, ClickTrain, ::testing::ValuesIn (kClickTrainRows), rowName<ClickTrainRow>);

// A full-scale click, then 200 ms later a second sound over its tail, whose envelope is still
// about 0.084 there (the threshold is 0.1, 15 % of it 0.015). Grid "1/8" at 120 bpm holds off for
// 125 ms only. The second sound's first sample is on a grid line; returns it.
long long clickAndReturnTheSampleOverItsTail (Take& take)
{
    take.processor.gridDivision = kGridEighth;
    const long long click = 2000;
    take.setLevel (click, click + take.samples (2.0), 1.0f);
    const auto overTheTail = click + take.samples (200.0);
    take.placeGridLineAt (overTheTail);
    return overTheTail;
}

// Rises in a straight line from `from` to `to` over `ms`, then holds `to` for 20 ms.
void ramp (Take& take, long long start, double ms, float from, float to)
{
    const auto length = take.samples (ms);
    for (long long j = 0; j < length; ++j)
        take.setLevel (start + j, start + j + 1, from + (to - from) * (float)j / (float)length);
    take.setLevel (start + length, start + length + take.samples (20.0), to);
}

// From 0.095 to 0.3 in 10 ms: crosses 0.1 on its 12th sample and doubles the tail's 0.084 about
// 150 samples later, well within the 661 of the search.
void riseThatDoublesWithinTheSearch (Take& take, long long start)
{
    ramp (take, start, 10.0, 0.095f, 0.3f);
}

// A pad that sends a note-on and makes a sound: counted twice, recorded once, and whichever came
// first is the one recorded, at every block size. A crossing that waits for its rise is not a hit
// until it rises, so a note meanwhile comes first.
struct BothInTimeOrderRow
{
    const char* name;
    // Writes the take; returns where the recorded hit of the pair lies.
    std::function<long long (Take&)> write;
    int hits;
    int recorded;
};

void PrintTo (const BothInTimeOrderRow& row, std::ostream* os)
{
    *os << row.name;
}

class BothInTimeOrder : public ::testing::TestWithParam<BothInTimeOrderRow>
{
};

TEST_P (BothInTimeOrder, RecordsTheEarlierHitAtEveryBlockSize)
{
    const auto& row = GetParam();
    for (const int blockSize : { 1, 64, 512, 4096 })
    {
        SCOPED_TRACE (blockSize);
        Take take;
        take.processor.detectMode = kDetectBoth;
        const auto expected = row.write (take);
        take.play (16384, blockSize);

        EXPECT_EQ (take.processor.hitsDetected.load(), row.hits);
        EXPECT_EQ (take.processor.measurementCount.load(), row.recorded);
        EXPECT_NEAR (take.measuredOnset(), (double)expected, 1e-6);
    }
}

const BothInTimeOrderRow kBothInTimeOrderRows[] = {
    { "AudioBeforeTheNote",
      [] (Take& take)
      {
          take.placeGridLineAt (3000);
          take.click (3000);
          take.note (3050);
          return 3000LL;
      },
      2, 1 },
    { "NoteBeforeTheAudio",
      [] (Take& take)
      {
          take.placeGridLineAt (3000);
          take.note (3000);
          take.click (3050);
          return 3000LL;
      },
      2, 1 },
    // The sound's rise began 10 samples before its crossing; the note on the crossing's sample wins.
    { "NoteOnTheSampleOfTheCrossing",
      [] (Take& take)
      {
          take.placeGridLineAt (3000);
          take.setLevel (2990, 3000, 0.05f);
          take.click (3000);
          take.note (3000);
          return 3000LL;
      },
      2, 1 },
    { "AudioJustBeforeABlockBoundaryNoteJustAfter",
      [] (Take& take)
      {
          take.placeGridLineAt (4094);
          take.click (4094);
          take.note (4097);
          return 4094LL;
      },
      2, 1 },
    { "NoteJustBeforeABlockBoundaryAudioJustAfter",
      [] (Take& take)
      {
          take.placeGridLineAt (4094);
          take.note (4094);
          take.click (4097);
          return 4094LL;
      },
      2, 1 },
    { "NoteWhileACrossingWaitsForItsRise",
      [] (Take& take)
      {
          const auto start = clickAndReturnTheSampleOverItsTail (take);
          riseThatDoublesWithinTheSearch (take, start);
          take.note (start + 100);
          return start + 100;
      },
      3, 2 },
    { "NoteAfterTheWaitingCrossingRose",
      [] (Take& take)
      {
          const auto start = clickAndReturnTheSampleOverItsTail (take);
          riseThatDoublesWithinTheSearch (take, start);
          take.note (start + 400);
          return start;
      },
      3, 2 },
};

INSTANTIATE_TEST_SUITE_P (Rows, BothInTimeOrder, ::testing::ValuesIn (kBothInTimeOrderRows),
                          rowName<BothInTimeOrderRow>);

struct SoundOverATailRow
{
    const char* name;
    std::function<void (Take&, long long)> sound;
    long long blockBoundaryAfterStart; // 0: blocks of 512 all through
    float thresholdFromTheBoundary;
    bool recorded;
};

void PrintTo (const SoundOverATailRow& row, std::ostream* os)
{
    *os << row.name;
}

class SoundOverATail : public ::testing::TestWithParam<SoundOverATailRow>
{
};

// A rise that crosses the threshold at less than twice the tail's lowest level waits until it
// doubles that level: a hit if it does within 15 ms of the crossing, placed on its first sample,
// where it rose out of the tail; nothing if it does not.
TEST_P (SoundOverATail, BeginsWhereItRoseOutOfTheTail)
{
    const auto& row = GetParam();
    Take take;
    take.processor.detectMode = kDetectAudio;
    const auto start = clickAndReturnTheSampleOverItsTail (take);
    row.sound (take, start);
    if (row.blockBoundaryAfterStart > 0)
        take.play (start + row.blockBoundaryAfterStart);
    take.processor.threshold = row.thresholdFromTheBoundary;
    take.play (16384);

    EXPECT_EQ (take.processor.hitsDetected.load(), 2);
    ASSERT_EQ (take.processor.measurementCount.load(), row.recorded ? 2 : 1);
    if (row.recorded)
    {
        EXPECT_NEAR (take.measuredOnset(), (double)start, 1e-6);
    }
}

const SoundOverATailRow kSoundOverATailRows[] = {
    { "HitAfterALevelUnderTheThreshold",
      [] (Take& take, long long start)
      {
          take.setLevel (start, start + take.samples (3.0), 0.09f);
          take.setLevel (start + take.samples (3.0), start + take.samples (5.0), 1.0f);
      },
      0, 0.1f, true },
    { "RiseThatDoublesTheTailWithin15Ms", riseThatDoublesWithinTheSearch, 0, 0.1f, true },
    { "SameRiseCrossingInOneBlockAndDoublingInTheNext", riseThatDoublesWithinTheSearch, 20, 0.1f, true },
    // The rise never reaches the new threshold, only its doubled tail.
    { "ThresholdRaisedWhileItWaits", riseThatDoublesWithinTheSearch, 20, 0.5f, true },
    { "RiseTooSlowToDoubleTheTailWithin15Ms",
      [] (Take& take, long long start) { ramp (take, start, 60.0, 0.095f, 0.3f); }, 0, 0.1f, false },
};

INSTANTIATE_TEST_SUITE_P (Rows, SoundOverATail, ::testing::ValuesIn (kSoundOverATailRows), rowName<SoundOverATailRow>);

struct InterruptedRiseRow
{
    const char* name;
    int mode;
    // Plays up to 100 samples into the rise and interrupts it; returns where the last hit belongs.
    std::function<long long (Take&, long long)> interrupt;
};

void PrintTo (const InterruptedRiseRow& row, std::ostream* os)
{
    *os << row.name;
}

class InterruptedRise : public ::testing::TestWithParam<InterruptedRiseRow>
{
};

// The rise crosses, then something happens before it doubles the tail. After a stop or a switch
// away from audio the rise crosses again on a fresh envelope, where it is recorded; a pad's note
// is recorded itself and holds the waiting crossing off.
TEST_P (InterruptedRise, NeverRecordsTheWaitingCrossing)
{
    const auto& row = GetParam();
    Take take;
    take.processor.detectMode = row.mode;
    const auto start = clickAndReturnTheSampleOverItsTail (take);
    riseThatDoublesWithinTheSearch (take, start);
    take.play (start + 100);
    const auto expectedOnset = row.interrupt (take, start);
    take.play (16384);

    EXPECT_EQ (take.processor.hitsDetected.load(), 3);
    ASSERT_EQ (take.processor.measurementCount.load(), 2);
    EXPECT_NEAR (take.measuredOnset(), (double)expectedOnset, 1e-6);
}

const InterruptedRiseRow kInterruptedRiseRows[] = {
    { "TransportStops", kDetectAudio,
      [] (Take& take, long long)
      {
          take.playStopped (100);
          return take.played;
      } },
    { "DetectionSwitchesToMidi", kDetectAudio,
      [] (Take& take, long long)
      {
          take.processor.detectMode = kDetectMidi;
          take.play (100);
          take.processor.detectMode = kDetectAudio;
          return take.played;
      } },
    { "PadNoteWhileItWaits", kDetectBoth,
      [] (Take& take, long long start)
      {
          take.note (start + 100);
          return start + 100;
      } },
};

INSTANTIATE_TEST_SUITE_P (Rows, InterruptedRise, ::testing::ValuesIn (kInterruptedRiseRows),
                          rowName<InterruptedRiseRow>);

// A drum that rings on at about the threshold after its hit: the envelope of the ring wobbles
// across the threshold again and again after the hold-off, and none of those crossings is a hit.
TEST (AudioDetector, RingWobblingAboutTheThresholdAddsNoHits)
{
    const std::pair<double, float> rows[] = { { 44100.0, 0.1f }, { 48000.0, 0.3f } };
    for (const auto& [rateHz, thresholdLevel] : rows)
    {
        SCOPED_TRACE (thresholdLevel);
        Take take (rateHz);
        take.processor.detectMode = kDetectAudio;
        take.processor.threshold = thresholdLevel;
        const long long hit = 1000;
        take.placeGridLineAt (hit);
        const auto ringStart = hit + take.samples (2.0);
        take.setLevel (hit, ringStart, 1.0f);

        const double twoPi = 2.0 * juce::MathConstants<double>::pi;
        for (long long j = 0; j < take.samples (1500.0); ++j)
        {
            const double seconds = (double)j / rateHz;
            const double amplitude = thresholdLevel * (1.0 + 0.15 * std::sin (twoPi * 5.0 * seconds));
            take.setLevel (ringStart + j, ringStart + j + 1, (float)(amplitude * std::sin (twoPi * 150.0 * seconds)));
        }
        take.play (ringStart + take.samples (1600.0));

        EXPECT_GE (take.processor.hitsDetected.load(), 6);
        ASSERT_EQ (take.processor.measurementCount.load(), 1);
        EXPECT_NEAR (take.measuredOnset(), (double)hit, 1e-6);
    }
}

//==============================================================================
// A hit over a sound that never falls to 15 % of the threshold, so the onset search walks its whole
// 15 ms through it: noise, hum, a DC offset, an earlier drum still ringing. Their envelopes dip again
// and again before the hit, and the hit must be placed where it rose out of that floor, not at the
// lowest dip milliseconds before it. A swell that rose all through the 15 ms keeps the whole 15 ms.
struct FloorRow
{
    const char* name;
    // Writes the floor over the whole take and a hit on `hit`; returns where the hit's onset belongs.
    std::function<long long (Take&, long long hit, long long end)> write;
};

void PrintTo (const FloorRow& row, std::ostream* os)
{
    *os << row.name;
}

using FloorCase = std::tuple<FloorRow, double, int>; // the floor, the sample rate, the block size

class HitOverAFloor : public ::testing::TestWithParam<FloorCase>
{
};

// A sharp hit: its first sample is the first one above the floor.
long long sharpHit (Take& take, long long hit)
{
    take.setLevel (hit, hit + take.samples (20.0), 0.8f);
    return hit;
}

void writeSamples (Take& take, long long from, long long to, const std::function<float (long long)>& sampleAt)
{
    for (long long j = from; j < to; ++j)
        take.setLevel (j, j + 1, sampleAt (j));
}

const double kTwoPi = 2.0 * juce::MathConstants<double>::pi;

TEST_P (HitOverAFloor, IsPlacedWhereItRoseOutOfTheFloor)
{
    const auto& [row, rateHz, blockSize] = GetParam();
    Take take (rateHz);
    take.processor.detectMode = kDetectAudio;
    const auto hit = take.samples (400.0);
    const auto end = hit + take.samples (100.0);
    take.placeGridLineAt (hit);
    const auto onset = row.write (take, hit, end);
    take.play (end, blockSize);

    ASSERT_GE (take.processor.measurementCount.load(), 1);
    EXPECT_NEAR (take.measuredOnset(), (double)onset, 1e-6);
}

const FloorRow kFloorRows[] = {
    // Its envelope never falls to 15 % of the threshold, and dips lowest 5 to 7 ms before the hit.
    { "WhiteNoiseAtMinus40dBFS",
      [] (Take& take, long long hit, long long end)
      {
          juce::Random random (23);
          const auto rms = std::pow (10.0, -40.0 / 20.0);
          writeSamples (take, 0, end,
                        [&] (long long)
                        {
                            const auto u = 1.0 - random.nextDouble();
                            return (float)(rms * std::sqrt (-2.0 * std::log (u)) *
                                           std::cos (kTwoPi * random.nextDouble()));
                        });
          return sharpHit (take, hit);
      } },
    { "Hum50HzAtMinus35dBFS",
      [] (Take& take, long long hit, long long end)
      {
          const auto peak = std::sqrt (2.0) * std::pow (10.0, -35.0 / 20.0);
          writeSamples (take, 0, end,
                        [&] (long long j)
                        { return (float)(peak * std::sin (kTwoPi * 50.0 * (double)j / take.sampleRateHz())); });
          return sharpHit (take, hit);
      } },
    // The hit rises in 2 ms from the offset to 0.62: its onset is the first sample 15 % of the way
    // from the offset to the threshold.
    { "DcOffsetOf0p02",
      [] (Take& take, long long hit, long long end)
      {
          take.setLevel (0, end, 0.02f);
          const auto rise = take.samples (2.0);
          writeSamples (take, hit, hit + rise,
                        [&] (long long j) { return 0.02f + 0.6f * (float)(j - hit + 1) / (float)rise; });
          take.setLevel (hit + rise, hit + rise + take.samples (20.0), 0.62f);
          const float floorLevel = 0.02f + 0.15f * (0.1f - 0.02f);
          long long onset = hit;
          while (0.02f + 0.6f * (float)(onset - hit + 1) / (float)rise <= floorLevel)
              ++onset;
          return onset;
      } },
    // A drum struck 300 ms earlier, a 100 Hz ring decaying from 0.5 with a time constant of 100 ms:
    // about 0.025 when the hit comes, its envelope a saw of peaks and dips.
    { "RingingDecayingSine",
      [] (Take& take, long long hit, long long end)
      {
          const auto struck = hit - take.samples (300.0);
          writeSamples (take, struck, end,
                        [&] (long long j)
                        {
                            const auto seconds = (double)(j - struck) / take.sampleRateHz();
                            return (float)(0.5 * std::exp (-seconds / 0.1) * std::sin (kTwoPi * 100.0 * seconds));
                        });
          return sharpHit (take, hit);
      } },
    // Rises from 0.02 to 0.09 over the 100 ms before the hit: every sample of the search is higher
    // than the one before it.
    { "SwellRisingThroughTheSearch",
      [] (Take& take, long long hit, long long)
      {
          const auto swell = take.samples (100.0);
          writeSamples (take, hit - swell, hit,
                        [&] (long long j) { return 0.02f + 0.07f * (float)(j - hit + swell) / (float)swell; });
          sharpHit (take, hit);
          return hit - (long long)(15.0 * take.sampleRateHz() / 1000.0);
      } },
    // Every envelope value of the search is the same.
    { "ConstantLevelFloor",
      [] (Take& take, long long hit, long long)
      {
          take.setLevel (0, hit, 0.05f);
          return sharpHit (take, hit);
      } },
};

INSTANTIATE_TEST_SUITE_P (Rows, HitOverAFloor,
                          ::testing::Combine (::testing::ValuesIn (kFloorRows), ::testing::Values (44100.0, 48000.0),
                                              ::testing::Values (1, 64, 4096)),
                          [] (const ::testing::TestParamInfo<FloorCase>& param)
                          {
                              return std::string (std::get<0> (param.param).name) + "At" +
                                     std::to_string ((int)std::get<1> (param.param)) + "HzInBlocksOf" +
                                     std::to_string (std::get<2> (param.param));
                          });

//==============================================================================
struct OffsetRow
{
    const char* name;
    double bpm;
    int grid;
    double ppq;
    bool accepted;
    double offsetMs;
};

void PrintTo (const OffsetRow& row, std::ostream* os)
{
    *os << row.name;
}

class RecordOffset : public ::testing::TestWithParam<OffsetRow>
{
};

TEST_P (RecordOffset, MeasuresFromTheNearestLineAndKeepsOnlyHitsInsideTheWindow)
{
    const auto& row = GetParam();
    GRTHProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    processor.detectMode = kDetectMidi;
    processor.gridDivision = row.grid;
    playNoteAt (processor, row.ppq, row.bpm);

    EXPECT_EQ (processor.hitsDetected.load(), 1);
    EXPECT_EQ (processor.measurementCount.load(), row.accepted ? 1 : 0);
    EXPECT_NEAR (processor.lastOffsetMs.load(), row.accepted ? row.offsetMs : 0.0, 1e-9);
}

const OffsetRow kOffsetRows[] = {
    { "QuarterAt120TenMsEarly", 120.0, kGridQuarter, 3.98, true, -10.0 },
    { "SixteenthAt120TenMsLate", 120.0, kGridSixteenth, 1.27, true, 10.0 },
    { "EighthAt120FiveMsEarly", 120.0, kGridEighth, 2.49, true, -5.0 },
    { "QuarterAt120OnTheLine", 120.0, kGridQuarter, 7.0, true, 0.0 },
    { "BeforeTheSongStart", 120.0, kGridQuarter, -0.02, true, -10.0 },
    { "UnknownGridMeasuresQuarters", 120.0, 7, 1.2, true, 100.0 },
    { "NegativeGridMeasuresQuarters", 120.0, -1, 1.2, true, 100.0 },
    { "SixteenthsMeasureTheSamePositionFromTheirOwnLine", 120.0, kGridSixteenth, 1.2, true, -25.0 },
    { "QuarterAt40InsideTheCappedWindow", 40.0, kGridQuarter, 1.27, true, 405.0 },
    { "QuarterAt40WindowIsCappedAt450Not600", 40.0, kGridQuarter, 1.32, false, 0.0 },
    { "ExactlyTheWindowOfSixteenthsAt120", 120.0, kGridSixteenth, 0.1, true, 50.0 },
    { "AHairBeyondTheWindowOfSixteenthsAt120", 120.0, kGridSixteenth, 0.1 + 1e-9, false, 0.0 },
    { "ExactlyTheCappedWindowLate", 50.0, kGridQuarter, 0.375, true, 450.0 },
    { "ExactlyTheCappedWindowEarly", 50.0, kGridQuarter, 3.625, true, -450.0 },
    { "AHairBeyondTheCappedWindow", 50.0, kGridQuarter, 0.375 + 1e-9, false, 0.0 },
    { "HalfwayBetweenLines", 120.0, kGridQuarter, 2.5, false, 0.0 },
};

INSTANTIATE_TEST_SUITE_P (Rows, RecordOffset, ::testing::ValuesIn (kOffsetRows), rowName<OffsetRow>);

struct HostPositionRow
{
    const char* name;
    double bpm;
    double ppq;
};

void PrintTo (const HostPositionRow& row, std::ostream* os)
{
    *os << row.name;
}

class NonFiniteHostPosition : public ::testing::TestWithParam<HostPositionRow>
{
};

// A +7 ms hit, then a block from a confused host with a note and a click, then a good hit again.
TEST_P (NonFiniteHostPosition, IsDroppedAndLeavesTheReadingIntact)
{
    const auto& row = GetParam();
    GRTHProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    playNoteAt (processor, 1.014, 120.0);
    ASSERT_EQ (processor.measurementCount.load(), 1);

    TestPlayHead head = TestPlayHead::playing (row.bpm, row.ppq);
    processor.setPlayHead (&head);
    for (int block = 0; block < 4; ++block)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        buffer.setSample (1, 100, block % 2 == 0 ? 1.0f : 0.0f);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8)100), 200);
        processor.processBlock (buffer, midi);
    }

    EXPECT_EQ (processor.measurementCount.load(), 1);
    EXPECT_EQ (processor.lastOffsetMs.load(), processor.meanOffsetMs.load());
    EXPECT_NEAR (processor.meanOffsetMs.load(), 7.0, 1e-9);
    EXPECT_EQ (processor.spreadMs.load(), 0.0);

    juce::AudioBuffer<float> silence (2, 44100);
    silence.clear();
    juce::MidiBuffer none;
    processor.processBlock (silence, none); // lets any hold-off run out
    playNoteAt (processor, 9.006, 120.0);
    EXPECT_EQ (processor.measurementCount.load(), 2);
    EXPECT_NEAR (processor.meanOffsetMs.load(), 5.0, 1e-9);
    EXPECT_TRUE (std::isfinite (processor.spreadMs.load()));
    EXPECT_TRUE (std::isfinite (processor.standardErrorMs.load()));
}

const HostPositionRow kHostPositionRows[] = {
    { "PpqNaN", 120.0, kNaN },
    { "PpqPlusInfinity", 120.0, kInfinity },
    { "PpqMinusInfinity", 120.0, -kInfinity },
    { "TempoInfinity", kInfinity, 4.0 },
    { "TempoInfinityAndPpqNaN", kInfinity, kNaN },
};

INSTANTIATE_TEST_SUITE_P (Rows, NonFiniteHostPosition, ::testing::ValuesIn (kHostPositionRows),
                          rowName<HostPositionRow>);

//==============================================================================
struct StatisticsRow
{
    const char* name;
    std::vector<double> offsetsMs;
    double meanMs;
    double spreadMs;
    int kept;
};

void PrintTo (const StatisticsRow& row, std::ostream* os)
{
    *os << row.name;
}

class Statistics : public ::testing::TestWithParam<StatisticsRow>
{
};

TEST_P (Statistics, TrimAnEighthAtEachEndFromEightOffsetsOn)
{
    const auto& row = GetParam();
    GRTHProcessor processor;
    recordOffsetsMs (processor, row.offsetsMs);

    EXPECT_NEAR (processor.lastOffsetMs.load(), row.offsetsMs.back(), 1e-9);
    EXPECT_NEAR (processor.meanOffsetMs.load(), row.meanMs, 1e-9);
    EXPECT_NEAR (processor.spreadMs.load(), row.spreadMs, 1e-9);
    EXPECT_NEAR (processor.standardErrorMs.load(), row.spreadMs / std::sqrt ((double)row.kept), 1e-9);
    EXPECT_EQ (processor.measurementCount.load(), (int)row.offsetsMs.size());
}

const StatisticsRow kStatisticsRows[] = {
    { "OneHit", { 7.0 }, 7.0, 0.0, 1 },
    { "EightLoseTheLowestAndTheHighest",
      { 100.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0 },
      4.5,
      std::sqrt (35.0 / 12.0),
      6 },
    { "SevenKeepTheirWildValue",
      { 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 100.0 },
      121.0 / 7.0,
      std::sqrt ((1.0 + 4.0 + 9.0 + 16.0 + 25.0 + 36.0 + 10000.0) / 7.0 - (121.0 / 7.0) * (121.0 / 7.0)),
      7 },
    { "SixteenLoseTwoAtEachEnd",
      { -90.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 11.0, 12.0, -80.0, 90.0, 80.0 },
      6.5,
      std::sqrt (143.0 / 12.0),
      12 },
    { "SixtyFourKeepFortyEight", countingFrom (1.0, 64), 32.5, std::sqrt ((48.0 * 48.0 - 1.0) / 12.0), 48 },
    { "EarlyHitsAveragedWithLateOnes", { -4.0, 4.0, -4.0, 4.0 }, 0.0, 4.0, 4 },
};

INSTANTIATE_TEST_SUITE_P (Rows, Statistics, ::testing::ValuesIn (kStatisticsRows), rowName<StatisticsRow>);

TEST (Statistics, TheRingKeepsTheLatest64Hits)
{
    GRTHProcessor processor;
    recordOffsetsMs (processor, countingFrom (1.0, 64));
    ASSERT_NEAR (processor.meanOffsetMs.load(), 32.5, 1e-9);

    processor.recordOffset (200.0 + 65.0 / 500.0, 120.0);
    EXPECT_EQ (processor.measurementCount.load(), 64);
    EXPECT_NEAR (processor.lastOffsetMs.load(), 65.0, 1e-9);
    EXPECT_NEAR (processor.meanOffsetMs.load(), 33.5, 1e-9); // 2..65 kept from 10 to 57

    recordOffsetsMs (processor, countingFrom (66.0, 35)); // 100 hits in all: 37..100 stored
    EXPECT_EQ (processor.measurementCount.load(), 64);
    EXPECT_NEAR (processor.meanOffsetMs.load(), 68.5, 1e-9);
}

TEST (Statistics, HitsThatTheWindowRejectsAreOnlyCounted)
{
    Take take;
    take.processor.detectMode = kDetectMidi;
    take.processor.gridDivision = kGridSixteenth;
    for (int i = 0; i < 5; ++i)
        take.note (11025 * (i + 1) + take.samples (60.0)); // 60 ms late against a 50 ms window
    take.play (70000);

    EXPECT_EQ (take.processor.hitsDetected.load(), 5);
    EXPECT_EQ (take.processor.measurementCount.load(), 0);
    EXPECT_EQ (take.processor.meanOffsetMs.load(), 0.0);
}

TEST (Statistics, TempoChangesDoNotRescaleEarlierOffsets)
{
    GRTHProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    processor.detectMode = kDetectMidi;
    playNoteAt (processor, 1.02, 120.0); // 0.02 quarters at 120 bpm: +10 ms
    juce::AudioBuffer<float> silence (2, 22050);
    silence.clear();
    juce::MidiBuffer none;
    processor.processBlock (silence, none);
    playNoteAt (processor, 2.02, 60.0); // the same distance at 60 bpm: +20 ms

    EXPECT_EQ (processor.measurementCount.load(), 2);
    EXPECT_NEAR (processor.lastOffsetMs.load(), 20.0, 1e-9);
    EXPECT_NEAR (processor.meanOffsetMs.load(), 15.0, 1e-9);
}

//==============================================================================
TEST (ResetMeasurements, ClearsTheReadingButNotTheDetectorOrTheSettings)
{
    Take take;
    take.processor.detectMode = kDetectMidi;
    take.processor.threshold = 0.3f;
    take.placeGridLineAt (1000);
    take.note (1000);
    take.play (2000);
    ASSERT_EQ (take.processor.measurementCount.load(), 1);

    take.processor.resetMeasurements();
    expectEmptyReading (take.processor);
    EXPECT_TRUE (take.processor.isMeasuring.load());
    EXPECT_EQ (take.processor.threshold.load(), 0.3f);
    EXPECT_EQ (take.processor.detectMode.load(), kDetectMidi);

    take.note (1000 + take.samples (40.0)); // still inside the hold-off of the note before the reset
    take.play (4000);
    EXPECT_EQ (take.processor.hitsDetected.load(), 1);
    EXPECT_EQ (take.processor.measurementCount.load(), 0);

    take.note (1000 + 22050 + take.samples (10.0));
    take.play (22050);
    EXPECT_EQ (take.processor.measurementCount.load(), 1);
    EXPECT_NEAR (take.processor.meanOffsetMs.load(), 10.0, 1e-9);
}

TEST (ResetMeasurements, AfterAGridChangeEverythingStartsFromZero)
{
    GRTHProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    processor.detectMode = kDetectMidi;
    juce::AudioBuffer<float> silence (2, 22050);
    silence.clear();
    juce::MidiBuffer none;
    for (int beat = 1; beat <= 20; ++beat)
    {
        playNoteAt (processor, beat + 0.01, 120.0);
        processor.processBlock (silence, none);
    }
    ASSERT_EQ (processor.measurementCount.load(), 20);
    ASSERT_EQ (processor.hitsDetected.load(), 20);

    processor.gridDivision = kGridSixteenth;
    EXPECT_EQ (processor.measurementCount.load(), 20); // the store follows resetMeasurements only
    processor.resetMeasurements();
    expectEmptyReading (processor);

    playNoteAt (processor, 1.27, 120.0);
    EXPECT_EQ (processor.measurementCount.load(), 1);
    EXPECT_NEAR (processor.meanOffsetMs.load(), 10.0, 1e-9);
}

//==============================================================================
std::vector<juce::uint8> stateOf (GRTHProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    return { bytes, bytes + block.getSize() };
}

std::vector<juce::uint8> blobOf (float thresholdValue, int mode, int usage, int grid, size_t size)
{
    juce::MemoryOutputStream stream;
    stream.writeFloat (thresholdValue);
    stream.writeInt (mode);
    stream.writeInt (usage);
    stream.writeInt (grid);
    stream.writeInt (99);
    const auto* bytes = static_cast<const juce::uint8*> (stream.getData());
    return { bytes, bytes + size };
}

TEST (SavedState, FreshInstanceSavesSixteenLittleEndianBytes)
{
    GRTHProcessor processor;
    const std::vector<juce::uint8> expected = { 0xcd, 0xcc, 0xcc, 0x3d, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    EXPECT_EQ (stateOf (processor), expected);
}

TEST (SavedState, IsAppendedAndCarriesNoMeasurement)
{
    GRTHProcessor processor;
    processor.threshold = 0.25f;
    processor.detectMode = kDetectAudio;
    processor.usageMode = 1;
    processor.gridDivision = kGridEighth;
    const auto before = stateOf (processor);
    EXPECT_EQ (before, blobOf (0.25f, 0, 1, 1, 16));

    recordOffsetsMs (processor, { 3.0, 4.0 });
    EXPECT_EQ (stateOf (processor), before);

    juce::MemoryBlock block ("abc", 3);
    processor.getStateInformation (block);
    ASSERT_EQ (block.getSize(), 19u);
    EXPECT_EQ (std::memcmp (block.getData(), "abc", 3), 0);
    EXPECT_EQ (std::memcmp (static_cast<const char*> (block.getData()) + 3, before.data(), 16), 0);
}

struct StateRow
{
    const char* name;
    std::vector<juce::uint8> blob;
    float threshold;
    int mode;
    int usage;
    int grid;
};

void PrintTo (const StateRow& row, std::ostream* os)
{
    *os << row.name;
}

class RestoredState : public ::testing::TestWithParam<StateRow>
{
};

// Every row starts from 0.5, "Audio", "On a Track", "1/8", so untouched fields are visible.
TEST_P (RestoredState, ReadsWhatTheBlobHoldsAndClampsIt)
{
    const auto& row = GetParam();
    GRTHProcessor processor;
    processor.threshold = 0.5f;
    processor.detectMode = kDetectAudio;
    processor.usageMode = 1;
    processor.gridDivision = kGridEighth;

    processor.setStateInformation (row.blob.data(), (int)row.blob.size());

    EXPECT_EQ (processor.threshold.load(), row.threshold);
    EXPECT_EQ (processor.detectMode.load(), row.mode);
    EXPECT_EQ (processor.usageMode.load(), row.usage);
    EXPECT_EQ (processor.gridDivision.load(), row.grid);
}

const StateRow kStateRows[] = {
    { "SixteenBytesRestoreEveryField", blobOf (0.3f, 1, 0, 2, 16), 0.3f, 1, 0, 2 },
    { "TwentyBytesIgnoreTheTail", blobOf (0.3f, 1, 0, 2, 20), 0.3f, 1, 0, 2 },
    { "TwelveBytesLeaveTheGrid", blobOf (0.3f, 2, 0, 2, 12), 0.3f, 2, 0, kGridEighth },
    { "EightBytesLeaveUsageAndGrid", blobOf (0.3f, 1, 0, 2, 8), 0.3f, 1, 1, kGridEighth },
    { "SevenBytesChangeNothing", blobOf (0.3f, 1, 0, 2, 7), 0.5f, kDetectAudio, 1, kGridEighth },
    { "EmptyBlobChangesNothing", {}, 0.5f, kDetectAudio, 1, kGridEighth },
    { "ThresholdFiveBecomesOne", blobOf (5.0f, 2, 1, 0, 16), 1.0f, 2, 1, 0 },
    { "ThresholdZeroBecomesTheMinimum", blobOf (0.0f, 2, 1, 0, 16), 0.01f, 2, 1, 0 },
    { "ThresholdInfinityBecomesOne", blobOf (std::numeric_limits<float>::infinity(), 2, 1, 0, 16), 1.0f, 2, 1, 0 },
    { "ThresholdNaNBecomesTheDefault", blobOf (std::numeric_limits<float>::quiet_NaN(), 1, 0, 2, 16), 0.1f, 1, 0, 2 },
    { "ModeSevenBecomesBoth", blobOf (0.2f, 7, 1, 0, 16), 0.2f, 2, 1, 0 },
    { "ModeMinusThreeBecomesAudio", blobOf (0.2f, -3, 1, 0, 16), 0.2f, 0, 1, 0 },
    { "UsageNineBecomesOnATrack", blobOf (0.2f, 2, 9, 0, 16), 0.2f, 2, 1, 0 },
    { "UsageMinusOneBecomesRecording", blobOf (0.2f, 2, -1, 0, 16), 0.2f, 2, 0, 0 },
    { "GridMinusOneBecomesQuarters", blobOf (0.2f, 2, 1, -1, 16), 0.2f, 2, 1, 0 },
    { "GridThreeBecomesSixteenths", blobOf (0.2f, 2, 1, 3, 16), 0.2f, 2, 1, 2 },
};

INSTANTIATE_TEST_SUITE_P (Rows, RestoredState, ::testing::ValuesIn (kStateRows), rowName<StateRow>);

TEST (SavedState, RoundTripsIntoAFreshInstance)
{
    GRTHProcessor source;
    source.threshold = 0.73f;
    source.detectMode = kDetectMidi;
    source.usageMode = 1;
    source.gridDivision = kGridSixteenth;
    const auto blob = stateOf (source);

    GRTHProcessor restored;
    restored.setStateInformation (blob.data(), (int)blob.size());
    EXPECT_EQ (stateOf (restored), blob);
}

TEST (SavedState, RestoringWhileMeasuringKeepsTheReadingAndAppliesToTheNextHits)
{
    Take take;
    take.processor.detectMode = kDetectAudio;
    take.placeGridLineAt (1000);
    take.click (1000 + take.samples (20.0)); // +20 ms on quarters
    take.play (22050);
    ASSERT_EQ (take.processor.measurementCount.load(), 1);

    const auto blob = blobOf (0.5f, kDetectAudio, 0, kGridSixteenth, 16);
    take.processor.setStateInformation (blob.data(), (int)blob.size());
    EXPECT_EQ (take.processor.measurementCount.load(), 1);
    EXPECT_NEAR (take.processor.meanOffsetMs.load(), 20.0, 1e-9);

    const auto quietHit = 1000 + 22050 + take.samples (10.0);
    take.click (quietHit, 0.3f); // under the restored threshold
    const auto loudHit = 1000 + 2 * 22050 + take.samples (10.0);
    take.click (loudHit, 0.8f);
    take.play (2 * 22050 + 8192);

    EXPECT_EQ (take.processor.hitsDetected.load(), 2);
    EXPECT_EQ (take.processor.measurementCount.load(), 2);
    EXPECT_NEAR (take.processor.lastOffsetMs.load(), 10.0, 1e-9);
    EXPECT_NEAR (take.processor.meanOffsetMs.load(), 15.0, 1e-9);
}

// What a tool that lists a take's hits is told: every counted hit with its sample and whether it
// was held off, and every measured one with its offset and whether the ring took it.
TEST (HitObserver, HearsEveryHitWithItsSampleAndFate)
{
    struct Recorder final : GRTHProcessor::HitObserver
    {
        std::vector<std::pair<long long, bool>> detected;
        std::vector<std::pair<double, bool>> measured;
        void hitDetected (long long sample, bool heldOff) override { detected.emplace_back (sample, heldOff); }
        void offsetMeasured (double, double offsetMs, bool stored) override
        {
            measured.emplace_back (offsetMs, stored);
        }
    };

    Take take;
    Recorder recorder;
    take.processor.setHitObserver (&recorder);
    take.processor.detectMode = kDetectMidi;
    take.processor.gridDivision = kGridSixteenth; // 125 ms steps at 120 bpm, a window of 50 ms
    take.placeGridLineAt (2000);
    const auto stored = 2000 + take.samples (10.0);
    const auto heldOff = 2000 + take.samples (30.0);
    const auto rejected = 2000 + take.samples (500.0 + 60.0);
    for (const auto sample : { stored, heldOff, rejected })
        take.note (sample);
    take.play (32768);

    EXPECT_EQ (recorder.detected,
               (std::vector<std::pair<long long, bool>> { { stored, false }, { heldOff, true }, { rejected, false } }));
    ASSERT_EQ (recorder.measured.size(), 2u);
    EXPECT_NEAR (recorder.measured[0].first, 10.0, 0.05);
    EXPECT_TRUE (recorder.measured[0].second);
    EXPECT_NEAR (recorder.measured[1].first, 60.0, 0.05);
    EXPECT_FALSE (recorder.measured[1].second);
    take.processor.setHitObserver (nullptr);
}
