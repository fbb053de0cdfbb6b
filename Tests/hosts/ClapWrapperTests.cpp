// The CLAP layer's translation, seen from inside: a recording processor stands in for the product
// and notes what each processBlock call receives. It guards against note-ons landing at the wrong
// sample, CLAP's fixed-point song position read wrongly, a stale transport reaching a block that
// has none, a transport change applied to the wrong samples, input audio not reaching the
// processor when the host keeps input and output apart, and notes of an empty block turning up in
// a later one.

#include "BareClapHost.h"
#include "ClapAbi.h"
#include "PluginFormat.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

// Drives the CLAP layer through its C interface: clap_entry is called as a linked symbol, and
// createPluginFilter at the end supplies a RecordingProcessor. The fixture brings up one instance,
// queues CLAP events as raw bytes and hands them over in process(). Each processBlock call the
// layer then makes adds one ProcessedSegment, which the tests read back through the static pointer
// latest. Segments pile up over a whole test while the event queue is emptied after each process()
// call, so segment indexes count from the test's first block.
extern "C" const clap_plugin_entry_t clap_entry;

namespace
{
// A copy of what one processBlock call saw. One host block can yield several of these, since a
// transport change inside it splits it.
struct ProcessedSegment
{
    int numSamples = 0;
    float firstSample = 0.0f;
    // Stays empty when there is no play head or when the play head reports no position; the tests
    // treat both as a block without transport.
    std::optional<juce::AudioPlayHead::PositionInfo> position;
    // Sample positions count from the start of this segment, not of the host's block: a note at
    // 150 in a block split at 100 is recorded at 50.
    std::vector<std::pair<int, std::vector<juce::uint8>>> midi;
};

class RecordingProcessor final : public juce::AudioProcessor
{
public:
    RecordingProcessor()
        : AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
        latest = this;
    }

    ~RecordingProcessor() override { latest = nullptr; }

    // The layer creates the processor itself, so this is how a test gets hold of it. It follows
    // the newest instance, and the destructor of any instance sets it to null, even if an older
    // one is still alive.
    static RecordingProcessor* latest;
    std::vector<ProcessedSegment> segments;

    const juce::String getName() const override { return "Recorder"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}

    using AudioProcessor::processBlock;
    // Leaves the audio as it is, which lets a test compare output with input sample for sample.
    // Reading sample 0 of channel 0 needs a buffer with at least one channel and one sample.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        ProcessedSegment segment;
        segment.numSamples = buffer.getNumSamples();
        segment.firstSample = buffer.getSample (0, 0);

        if (auto* head = getPlayHead())
            if (auto info = head->getPosition())
                segment.position = *info;

        // The metadata points into the MidiBuffer, which belongs to the caller, so the bytes are
        // copied to be still readable when the test looks at them after the call.
        for (const auto metadata : midi)
            segment.midi.emplace_back (metadata.samplePosition,
                                       std::vector<juce::uint8> (metadata.data, metadata.data + metadata.numBytes));

        segments.push_back (std::move (segment));
    }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

RecordingProcessor* RecordingProcessor::latest = nullptr;

//==============================================================================
// A minimal host and one activated instance of the layer around the recorder.
class ClapWrapper : public ::testing::Test
{
protected:
    // Follows CLAP's order: entry init, factory, create, plug-in init, activate, start processing.
    // The host struct is filled first because create_plugin gets its address, and as a member it
    // outlives the plug-in, which TearDown destroys.
    void SetUp() override
    {
        host = bareClapHost ("wrapper test");

        ASSERT_TRUE (clap_entry.init ("in-process"));
        const auto* factory =
            static_cast<const clap_plugin_factory_t*> (clap_entry.get_factory (CLAP_PLUGIN_FACTORY_ID));
        ASSERT_NE (factory, nullptr);
        plugin = factory->create_plugin (factory, &host, "com.quorvane.gridtruth");
        ASSERT_NE (plugin, nullptr);
        ASSERT_TRUE (plugin->init (plugin));
        ASSERT_NE (RecordingProcessor::latest, nullptr);
        ASSERT_TRUE (plugin->activate (plugin, kSampleRate, 1, kMaxFrames));
        ASSERT_TRUE (plugin->start_processing (plugin));
    }

    void TearDown() override
    {
        // TearDown runs even when an assertion has ended SetUp early, so there may be no plug-in
        // to take down. The calls undo SetUp in reverse order.
        if (plugin != nullptr)
        {
            plugin->stop_processing (plugin);
            plugin->deactivate (plugin);
            plugin->destroy (plugin);
        }
        clap_entry.deinit();
    }

    // Valid only while latest points at the plug-in's own recorder. A later process() call may
    // grow the vector, so references to its elements must not be kept across one.
    const std::vector<ProcessedSegment>& segments() const { return RecordingProcessor::latest->segments; }

    // Copies the struct byte for byte, so Event must be a plain C struct that starts with its
    // clap_event_header_t. Nothing is sorted here: CLAP wants events in time order, so tests have
    // to add them that way.
    template <typename Event> void addEvent (const Event& event)
    {
        const auto* bytes = reinterpret_cast<const uint8_t*> (&event);
        eventStorage.emplace_back (bytes, bytes + sizeof (Event));
    }

    // Port, channel and key go in unchecked, so that tests can also send values out of range.
    void addNote (uint16_t type, uint32_t time, int16_t port, int16_t channel, int16_t key, double velocity)
    {
        clap_event_note_t note {};
        note.header = { sizeof (note), time, CLAP_CORE_EVENT_SPACE_ID, type, 0 };
        note.note_id = -1;
        note.port_index = port;
        note.channel = channel;
        note.key = key;
        note.velocity = velocity;
        addEvent (note);
    }

    // The channel sits in the low four bits of the status byte: 0x92 is a note-on for channel 2,
    // counted from 0.
    void addMidi (uint32_t time, uint16_t port, uint8_t status, uint8_t data1, uint8_t data2)
    {
        clap_event_midi_t midi {};
        midi.header = { sizeof (midi), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0 };
        midi.port_index = port;
        midi.data[0] = status;
        midi.data[1] = data1;
        midi.data[2] = data2;
        addEvent (midi);
    }

    static clap_event_transport_t transportAt (double beats, double bpm, bool isPlaying)
    {
        clap_event_transport_t transport {};
        transport.header = { sizeof (transport), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0 };
        transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE |
                          (isPlaying ? (uint32_t)CLAP_TRANSPORT_IS_PLAYING : 0u);
        transport.tempo = bpm;
        // CLAP carries beats as a signed 64-bit fixed-point number, so the value is scaled by the
        // factor and rounded: with a factor of 2^31, 3.25 beats become 6979321856. Positions
        // before zero, such as -1.5, work the same way.
        transport.song_pos_beats = (clap_beattime)std::llround (beats * (double)CLAP_BEATTIME_FACTOR);
        return transport;
    }

    // Changes the time in a copy, so the caller's transport can be used again.
    void addTransport (uint32_t time, const clap_event_transport_t& transport)
    {
        auto event = transport;
        event.header.time = time;
        addEvent (event);
    }

    // Runs one host block with all queued events. A null transport means the host offers none;
    // inPlace makes output and input share the same buffers.
    clap_process_status process (uint32_t frames, const clap_event_transport_t* transport, bool inPlace = true)
    {
        // An empty block still gets buffers, as hosts give them.
        const auto samples = std::max (frames, 1u);
        // Refilled for each block, because an in-place run lets the plug-in write over left and
        // right. The channels differ in sign so that a swap would show, and the separate outputs
        // start at zero so that only a real copy can make them equal the input.
        left.assign (samples, 0.25f);
        right.assign (samples, -0.25f);
        outLeft.assign (samples, 0.0f);
        outRight.assign (samples, 0.0f);
        float* inputs[] = { left.data(), right.data() };
        float* outputs[] = { inPlace ? left.data() : outLeft.data(), inPlace ? right.data() : outRight.data() };
        clap_audio_buffer_t input { inputs, nullptr, 2, 0, 0 };
        clap_audio_buffer_t output { outputs, nullptr, 2, 0, 0 };

        clap_input_events_t events {};
        // The callbacks are plain C function pointers and cannot capture anything, so they find
        // the fixture through ctx.
        events.ctx = this;
        events.size = [] (const clap_input_events_t* list)
        { return (uint32_t) static_cast<ClapWrapper*> (list->ctx)->eventStorage.size(); };
        events.get = [] (const clap_input_events_t* list, uint32_t index)
        {
            return reinterpret_cast<const clap_event_header_t*> (
                static_cast<ClapWrapper*> (list->ctx)->eventStorage[index].data());
        };
        const clap_output_events_t out { nullptr, [] (const clap_output_events_t*, const clap_event_header_t*)
                                         { return true; } };

        clap_process_t block {};
        block.steady_time = -1;
        block.frames_count = frames;
        block.transport = transport;
        block.audio_inputs = &input;
        block.audio_outputs = &output;
        block.audio_inputs_count = 1;
        block.audio_outputs_count = 1;
        block.in_events = &events;
        block.out_events = &out;

        const auto status = plugin->process (plugin, &block);
        // Emptied only after the plug-in has returned, since the event pointers it was given lead
        // into this storage. The next block starts with no events.
        eventStorage.clear();
        return status;
    }

    static constexpr double kSampleRate = 48000.0;
    static constexpr uint32_t kMaxFrames = 1024;

    clap_host_t host {};
    const clap_plugin_t* plugin = nullptr;
    // One byte vector per event, as note, MIDI and transport events differ in size.
    std::vector<std::vector<uint8_t>> eventStorage;
    std::vector<float> left, right, outLeft, outRight;
};

using Midi = std::vector<std::pair<int, std::vector<juce::uint8>>>;

//==============================================================================
// JUCE 7 knows no CLAP wrapper: the layer marks its processors, and only those.
TEST_F (ClapWrapper, ItsProcessorIsMarkedAsHostedByClap)
{
    EXPECT_STREQ (pluginFormatName (RecordingProcessor::latest->wrapperType), "CLAP");

    // From here on latest points at this second processor, and at nothing once it is gone, so the
    // plug-in's recorder has to be checked before.
    const RecordingProcessor madeElsewhere;
    EXPECT_EQ (madeElsewhere.wrapperType, juce::AudioProcessor::wrapperType_Undefined);
}

TEST_F (ClapWrapper, NoteOnsReachTheProcessorAtTheirOwnSamplesInOneCall)
{
    addNote (CLAP_EVENT_NOTE_ON, 0, 0, 9, 36, 1.0);
    addMidi (17, 0, 0x92, 40, 64);
    addNote (CLAP_EVENT_NOTE_ON, 200, 0, 0, 60, 0.5);
    addNote (CLAP_EVENT_NOTE_OFF, 255, 0, 0, 60, 0.0);
    addNote (CLAP_EVENT_NOTE_ON, 255, 0, 3, 61, 0.0);

    const auto transport = transportAt (8.0, 120.0, true);
    ASSERT_EQ (process (256, &transport), CLAP_PROCESS_CONTINUE);

    ASSERT_EQ (segments().size(), 1u);
    EXPECT_EQ (segments()[0].numSamples, 256);
    // Velocities scale to 0..127: 1.0 gives 127, and 0.5 gives 63.5, rounded to 64. The two events
    // at 255, the block's last sample, must keep the order in which they were added.
    const Midi expected { { 0, { 0x99, 36, 127 } },
                          { 17, { 0x92, 40, 64 } },
                          { 200, { 0x90, 60, 64 } },
                          { 255, { 0x80, 60, 0 } },
                          // A CLAP note-on with velocity 0 stays a note-on: MIDI velocity 1.
                          { 255, { 0x93, 61, 1 } } };
    EXPECT_EQ (segments()[0].midi, expected);
}

TEST_F (ClapWrapper, EventsThatAreNotNotesOnTheNotePortAreLeftOut)
{
    addNote (CLAP_EVENT_NOTE_ON, 1, 1, 0, 36, 1.0);  // second port: the plug-in has only one
    // Unchecked, 0x90 | 16 would be 0x90 again, and the note would turn up on channel 0.
    addNote (CLAP_EVENT_NOTE_ON, 2, 0, 16, 36, 1.0); // channel out of range
    addNote (CLAP_EVENT_NOTE_ON, 3, 0, 0, 128, 1.0); // key out of range
    addMidi (4, 1, 0x90, 36, 100);                   // second port
    addMidi (5, 0, 0xf0, 0x7e, 0x7f);                // a sysex start is not a short message
    addMidi (6, 0, 0x40, 0x7e, 0x7f);                // running status byte without a status
    addMidi (7, 0, 0xb0, 64, 127);                   // a controller passes through untouched

    ASSERT_EQ (process (64, nullptr), CLAP_PROCESS_CONTINUE);
    ASSERT_EQ (segments().size(), 1u);
    // Each event has its own sample, so a failure shows by its position which one slipped through.
    EXPECT_EQ (segments()[0].midi, (Midi { { 7, { 0xb0, 64, 127 } } }));
}

TEST_F (ClapWrapper, TheHostTransportBecomesThePlayHeadAndABlockWithoutOneHasNoPosition)
{
    auto transport = transportAt (3.25, 97.5, true);
    transport.flags |= CLAP_TRANSPORT_HAS_SECONDS_TIMELINE | CLAP_TRANSPORT_HAS_TIME_SIGNATURE;
    // Seconds use the same fixed-point scheme with their own factor. The values in this test are
    // exact in binary, which is why the checks can compare doubles for equality.
    transport.song_pos_seconds = (clap_sectime)(2.0 * (double)CLAP_SECTIME_FACTOR);
    transport.tsig_num = 7;
    transport.tsig_denom = 8;
    ASSERT_EQ (process (128, &transport), CLAP_PROCESS_CONTINUE);

    const auto stopped = transportAt (-1.5, 140.0, false);
    ASSERT_EQ (process (128, &stopped), CLAP_PROCESS_CONTINUE);
    // Comes straight after two blocks with a transport, so a position held over from them would
    // show up in the third segment.
    ASSERT_EQ (process (128, nullptr), CLAP_PROCESS_CONTINUE);

    ASSERT_EQ (segments().size(), 3u);

    const auto& playing = segments()[0].position;
    ASSERT_TRUE (playing.has_value());
    EXPECT_TRUE (playing->getIsPlaying());
    EXPECT_EQ (playing->getBpm(), juce::Optional<double> (97.5));
    EXPECT_EQ (playing->getPpqPosition(), juce::Optional<double> (3.25));
    EXPECT_EQ (playing->getTimeInSeconds(), juce::Optional<double> (2.0));
    ASSERT_TRUE (playing->getTimeSignature().hasValue());
    EXPECT_EQ (playing->getTimeSignature()->numerator, 7);
    EXPECT_EQ (playing->getTimeSignature()->denominator, 8);

    ASSERT_TRUE (segments()[1].position.has_value());
    EXPECT_FALSE (segments()[1].position->getIsPlaying());
    EXPECT_EQ (segments()[1].position->getPpqPosition(), juce::Optional<double> (-1.5));

    EXPECT_FALSE (segments()[2].position.has_value());
}

TEST_F (ClapWrapper, ATransportChangeInsideABlockSplitsItThereAndOnlyThere)
{
    const auto start = transportAt (4.0, 120.0, true);
    addNote (CLAP_EVENT_NOTE_ON, 10, 0, 0, 36, 1.0);
    // Jumps from beat 4 to beat 16 at sample 100, so the 256 samples must arrive as 100 and 156.
    // The notes around it must not cause further splits.
    addTransport (100, transportAt (16.0, 120.0, true));
    addNote (CLAP_EVENT_NOTE_ON, 150, 0, 0, 38, 1.0);
    addNote (CLAP_EVENT_NOTE_ON, 255, 0, 0, 40, 1.0);

    ASSERT_EQ (process (256, &start), CLAP_PROCESS_CONTINUE);

    ASSERT_EQ (segments().size(), 2u);
    EXPECT_EQ (segments()[0].numSamples, 100);
    EXPECT_EQ (segments()[0].position->getPpqPosition(), juce::Optional<double> (4.0));
    EXPECT_EQ (segments()[0].midi, (Midi { { 10, { 0x90, 36, 127 } } }));

    EXPECT_EQ (segments()[1].numSamples, 156);
    EXPECT_EQ (segments()[1].position->getPpqPosition(), juce::Optional<double> (16.0));
    // Times are counted from the split: 150 - 100 = 50 and 255 - 100 = 155, the last sample of the
    // second segment.
    EXPECT_EQ (segments()[1].midi, (Midi { { 50, { 0x90, 38, 127 } }, { 155, { 0x90, 40, 127 } } }));

    // A transport event at the block's first sample replaces the block's transport, no split.
    addTransport (0, transportAt (32.0, 120.0, true));
    // The block's own transport still says beat 4, so reading 32 shows that the event took
    // precedence.
    ASSERT_EQ (process (64, &start), CLAP_PROCESS_CONTINUE);
    ASSERT_EQ (segments().size(), 3u);
    EXPECT_EQ (segments()[2].numSamples, 64);
    EXPECT_EQ (segments()[2].position->getPpqPosition(), juce::Optional<double> (32.0));
}

TEST_F (ClapWrapper, SeparateOutputBuffersCarryTheInputToTheProcessorAndBack)
{
    ASSERT_EQ (process (32, nullptr, false), CLAP_PROCESS_CONTINUE);
    ASSERT_EQ (segments().size(), 1u);
    EXPECT_EQ (segments()[0].firstSample, 0.25f);
    EXPECT_EQ (outLeft, left);
    EXPECT_EQ (outRight, right);
}

// An empty block has no sample to put its events at: they are dropped, not handed to the next block,
// nor to the first block of the next activation.
TEST_F (ClapWrapper, NotesOfAnEmptyBlockAreDropped)
{
    // Both rounds use the same instance; the second puts a full stop and restart between the empty
    // block and the next one.
    for (const bool reactivate : { false, true })
    {
        SCOPED_TRACE (reactivate ? "next activation" : "next block");
        addNote (CLAP_EVENT_NOTE_ON, 0, 0, 0, 36, 1.0);
        addMidi (0, 0, 0x90, 38, 100);
        ASSERT_EQ (process (0, nullptr), CLAP_PROCESS_CONTINUE);

        if (reactivate)
        {
            plugin->stop_processing (plugin);
            plugin->deactivate (plugin);
            ASSERT_TRUE (plugin->activate (plugin, kSampleRate, 1, kMaxFrames));
            ASSERT_TRUE (plugin->start_processing (plugin));
        }

        ASSERT_EQ (process (64, nullptr), CLAP_PROCESS_CONTINUE);
        ASSERT_FALSE (segments().empty());
        // Looks only at the newest segment, so it does not matter whether the empty block itself
        // reached the processor.
        EXPECT_EQ (segments().back().midi, Midi {});
    }
}

TEST_F (ClapWrapper, ABlockWithMissingBuffersIsAnError)
{
    // Announces two channels but has no channel pointers. The block is built by hand because
    // process() always supplies valid buffers.
    clap_audio_buffer_t output { nullptr, nullptr, 2, 0, 0 };
    clap_process_t block {};
    block.frames_count = 16;
    block.audio_outputs = &output;
    block.audio_outputs_count = 1;
    EXPECT_EQ (plugin->process (plugin, &block), CLAP_PROCESS_ERROR);

    // Bus counts without the buses.
    block.audio_outputs = nullptr;
    EXPECT_EQ (plugin->process (plugin, &block), CLAP_PROCESS_ERROR);
    // Now the input side: one bus is announced while audio_inputs is still null from the zero
    // initialisation.
    block.audio_outputs_count = 0;
    block.audio_inputs_count = 1;
    EXPECT_EQ (plugin->process (plugin, &block), CLAP_PROCESS_ERROR);
    // An error return is not enough: the processor must not have been called for any of the three
    // blocks.
    EXPECT_TRUE (segments().empty());
}
} // namespace

// The function through which JUCE plug-in wrappers obtain their processor. It sits outside the
// unnamed namespace so that the layer can link to it, and the caller takes ownership of the
// returned object.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new RecordingProcessor();
}
