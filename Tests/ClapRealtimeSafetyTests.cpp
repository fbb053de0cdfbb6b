// Guards the CLAP layer's process() against touching the heap: turning host events into MIDI,
// splitting a block at a transport change and handing the host's buffers to the processor must
// all reuse what activate() prepared. The layer is compiled into this program and reached through
// clap_entry, as a host reaches it after loading the module, with the heap entry points counting.
#include "ClapAbi.h"
#include "RealtimeCounters.h"
#include "hosts/BareClapHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

extern "C" const clap_plugin_entry_t clap_entry;

namespace
{
constexpr double kRateHz = 48000.0;
// Passed to activate() as the upper limit of a block. The largest size the test loops over is also
// 4096, so a longer block added there needs this raised with it.
constexpr uint32_t kMaxFrames = 4096;
constexpr double kBpm = 240.0;
// One beat in samples: 60 / 240 BPM is 0.25 s, times 48000 Hz is 12000. Change it together with
// the rate or the tempo, or the hits drift away from the beats the transport reports.
constexpr int kSamplesPerBeat = 12000;

// Events the host hands over in one block, in time order.
struct EventList
{
    // Pointers to events owned elsewhere; they must stay valid until process() has returned.
    std::vector<const clap_event_header_t*> events;
    clap_input_events_t list {};

    EventList()
    {
        // The callbacks find the list through this pointer, so an EventList must stay where it was
        // built: a copy would still read the events of the original.
        list.ctx = this;
        list.size = [] (const clap_input_events_t* l)
        { return (uint32_t) static_cast<EventList*> (l->ctx)->events.size(); };
        list.get = [] (const clap_input_events_t* l, uint32_t i)
        { return static_cast<EventList*> (l->ctx)->events[i]; };
    }
};

// Builds a playing transport for an absolute song position. `time` is the offset inside the block:
// 0 for the transport of the whole block, the hit's offset for a change in mid-block.
clap_event_transport_t playingAt (long long sample, uint32_t time)
{
    clap_event_transport_t transport {};
    transport.header = { sizeof (clap_event_transport_t), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0 };
    transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_IS_PLAYING;
    transport.tempo = kBpm;
    // CLAP counts beats in fixed point: sample 18000 is 1.5 beats, stored as 1.5 times the factor
    // and rounded to a whole number.
    transport.song_pos_beats =
        (clap_beattime)std::llround ((double)sample / kSamplesPerBeat * (double)CLAP_BEATTIME_FACTOR);
    return transport;
}

struct Scenario
{
    const char* name;
    bool hasTransport;
    bool clicks;
    bool clapNotes;
    bool midiNotes;
    bool transportChangesMidBlock;
    int hitOffsetSamples; // after the beat; 240 is 5 ms, inside the window of 100 ms, 5760 is 120 ms
};

// GoogleTest finds this by argument lookup and prints the row's name in failures instead of the
// raw bytes of the struct.
void PrintTo (const Scenario& scenario, std::ostream* os)
{
    *os << scenario.name;
}

// A loaded, activated instance with no host services, as the leanest host offers.
class ClapInstance
{
public:
    // The calls follow the order CLAP demands, each step relying on the one before it. The plug-in
    // taken is the first one the factory lists, and one activation for 1 to 4096 frames serves all
    // block sizes of the test.
    ClapInstance()
    {
        host = bareClapHost ("allocation counting host");

        clap_entry.init ("Gridtruth.clap");
        const auto* factory =
            static_cast<const clap_plugin_factory_t*> (clap_entry.get_factory (CLAP_PLUGIN_FACTORY_ID));
        plugin = factory->create_plugin (factory, &host, factory->get_plugin_descriptor (factory, 0)->id);
        plugin->init (plugin);
        plugin->activate (plugin, kRateHz, 1, kMaxFrames);
        plugin->start_processing (plugin);
    }

    // Undoes the constructor in reverse; the entry point is closed last, once the plug-in made
    // through it is gone.
    ~ClapInstance()
    {
        plugin->stop_processing (plugin);
        plugin->deactivate (plugin);
        plugin->destroy (plugin);
        clap_entry.deinit();
    }

    // create_plugin() receives the address of this member, so the instance must not be moved or
    // copied while the plug-in lives.
    clap_host_t host {};
    const clap_plugin_t* plugin = nullptr;
};

class ClapProcess : public ::testing::TestWithParam<Scenario>
{
};

TEST_P (ClapProcess, NeverTouchesTheHeapAtAnyBlockSize)
{
    const auto& scenario = GetParam();
    ClapInstance instance;

    // One instance runs through all sizes, so the song jumps back to sample 0 between them without
    // a new activation. All sizes are shorter than a beat, so a block holds at most one hit; 64,
    // 441, 1024 and 4096 do not divide 12000, which moves the hit about inside the block.
    for (const uint32_t blockSize : { 1u, 3u, 64u, 441u, 1024u, 4096u })
    {
        SCOPED_TRACE (blockSize);

        // Everything the host owns is built before counting: buffers, events and the transport.
        std::vector<float> left (blockSize), right (blockSize), outLeft (blockSize), outRight (blockSize);
        float* inputs[] = { left.data(), right.data() };
        float* outputs[] = { outLeft.data(), outRight.data() };
        clap_audio_buffer_t input { inputs, nullptr, 2, 0, 0 };
        clap_audio_buffer_t output { outputs, nullptr, 2, 0, 0 };
        clap_event_note_t note {};
        clap_event_midi_t midi {};
        clap_event_transport_t change {};
        EventList events;

        long totalHeapCalls = 0;
        // 70 beats: the processor's ring of 64 offsets wraps.
        const long long takeSamples = 70LL * kSamplesPerBeat;
        for (long long start = 0; start < takeSamples; start += blockSize)
        {
            std::fill (left.begin(), left.end(), 0.0f);
            std::fill (right.begin(), right.end(), 0.0f);
            // Refilling the list may allocate, which is fine here because counting has not begun.
            events.events.clear();

            const auto transport = playingAt (start, 0);
            // Distance from the block's start to the next hit. With an offset of 240, start 0
            // gives 240, start 240 gives 0 and start 1000 gives 11240. The outer remainder is
            // needed because % keeps the sign: at start 0 the inner one is -240, and 12240 has to
            // come back to 240.
            const auto hitAt =
                (kSamplesPerBeat - (start - scenario.hitOffsetSamples) % kSamplesPerBeat) % kSamplesPerBeat;
            if (hitAt < blockSize)
            {
                const auto time = (uint32_t)hitAt;
                // At offset 0 the block's own transport already describes this position. The
                // change is queued before the notes of the same sample, so they follow it in the
                // list.
                if (scenario.transportChangesMidBlock && time > 0)
                {
                    change = playingAt (start + time, time);
                    events.events.push_back (&change.header);
                }
                if (scenario.clicks)
                    left[time] = right[time] = 0.9f;
                if (scenario.clapNotes)
                {
                    note = {};
                    note.header = { sizeof (note), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_ON, 0 };
                    note.key = 38;
                    note.velocity = 0.8;
                    events.events.push_back (&note.header);
                }
                if (scenario.midiNotes)
                {
                    midi = {};
                    midi.header = { sizeof (midi), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0 };
                    midi.data[0] = 0x99;
                    midi.data[1] = 38;
                    midi.data[2] = 100;
                    events.events.push_back (&midi.header);
                }
            }

            clap_process_t process {};
            process.frames_count = blockSize;
            process.transport = scenario.hasTransport ? &transport : nullptr;
            process.audio_inputs = &input;
            process.audio_outputs = &output;
            process.audio_inputs_count = 1;
            process.audio_outputs_count = 1;
            process.in_events = &events.list;

            clap_process_status status = CLAP_PROCESS_ERROR;
            // The lambda holds nothing but the process() call, so heap use by the test's own
            // buffers and events stays out of the sum.
            totalHeapCalls +=
                RealtimeCounters::countDuring ([&] { status = instance.plugin->process (instance.plugin, &process); })
                    .heapCalls;
            ASSERT_EQ (status, CLAP_PROCESS_CONTINUE);
        }

        EXPECT_EQ (totalHeapCalls, 0);
    }
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
const Scenario kScenarios[] = {
    { "IdleWithoutTransport", false, true, true, true, false, 240 },
    { "AudioHitsAccepted", true, true, false, false, false, 240 },
    { "AudioHitsRejected", true, true, false, false, false, 5760 },
    { "ClapNoteHitsAccepted", true, false, true, false, false, 240 },
    { "MidiHitsRejected", true, false, false, true, false, 5760 },
    { "EverythingWithATransportChangeAtEachHit", true, true, true, true, true, 240 },
};

INSTANTIATE_TEST_SUITE_P (Rows, ClapProcess, ::testing::ValuesIn (kScenarios),
                          [] (const ::testing::TestParamInfo<Scenario>& row) { return std::string (row.param.name); });

// The counter would pass the test above if it counted nothing.
TEST (ClapProcessCounter, SeesAnAllocationMadeWhileArmed)
{
    void* pointer = nullptr;
    // Calls the operators directly because a compiler may drop a matching new and delete
    // expression but not these calls. The release counts as a heap call too.
    EXPECT_EQ (RealtimeCounters::countDuring ([&] { pointer = ::operator new (16); }).heapCalls, 1);
    EXPECT_EQ (RealtimeCounters::countDuring ([&] { ::operator delete (pointer); }).heapCalls, 1);
}
} // namespace
