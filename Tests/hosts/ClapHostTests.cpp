// A small CLAP host of ours: it dlopens the built Gridtruth.clap exactly as a DAW does and walks
// entry, factory, instance, ports, processing, state and the embedded X11 window. It guards
// against a module that presents the wrong identity, touches the audio, loses or corrupts the
// saved state, leaves JUCE's window or its file descriptors and timers behind, needs host services
// that a host may not offer, or follows a call that CLAP forbids at that moment.

#include "BareClapHost.h"
#include "ClapAbi.h"
#include "OfflineScratchHome.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "../X11Desktop.h" // after GoogleTest: Xlib's macros would break its headers
#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Each thread has its own copy, which starts out false. Instance::onAudioThread sets it on the
// thread it starts, and the thread-check extension reads the copy of whichever thread asks.
thread_local bool isAudioThread = false;

//==============================================================================
// The host side: thread check, log, timers and file descriptors, and a main loop that serves them.
struct HostServices
{
    // The defaults describe a host that offers everything and behaves. The test rows fill these
    // four flags by position, so their order matters: { false, true, true, false } is a host
    // without timers.
    bool timerSupport = true;
    bool posixFdSupport = true;
    // False hands out extension tables whose function pointers are null. A plug-in that tests just
    // the table pointer would then call through null.
    bool completeFunctionTables = true;
    // True makes both unregister functions call back into the plug-in before they remove the
    // entry.
    bool callsBackWhileUnregistering = false;
};

// The plug-in gets the address of the host member and finds its way back through host_data, so a
// TestHost must stay where it was built and outlive the instances made with it. The thread that
// constructs it counts as the main thread.
struct TestHost
{
    explicit TestHost (HostServices servicesToOffer = {}) : services (servicesToOffer)
    {
        host = bareClapHost ("Gridtruth test host");
        host.host_data = this;
        // CLAP takes plain function pointers, so the lambda captures nothing and recovers the
        // object through from. This replaces the answer of the bare host, which knows no
        // extension.
        host.get_extension = [] (const clap_host_t* h, const char* id) { return from (h).getExtension (id); };
    }

    static TestHost& from (const clap_host_t* h) { return *static_cast<TestHost*> (h->host_data); }

    // Thread check and log are offered to each plug-in; timers and descriptors depend on the
    // services chosen for the test. The tables are static, so a pointer handed out here stays
    // valid after the host is gone. An unknown id gives null, as CLAP expects.
    const void* getExtension (const char* id)
    {
        if (std::strcmp (id, CLAP_EXT_THREAD_CHECK) == 0)
            return &threadCheck;
        if (std::strcmp (id, CLAP_EXT_LOG) == 0)
            return &log;
        if (std::strcmp (id, CLAP_EXT_TIMER_SUPPORT) == 0 && services.timerSupport)
            return services.completeFunctionTables ? &timerSupport : &incompleteTimerSupport;
        if (std::strcmp (id, CLAP_EXT_POSIX_FD_SUPPORT) == 0 && services.posixFdSupport)
            return services.completeFunctionTables ? &fdSupport : &incompleteFdSupport;
        return nullptr;
    }

    bool isMainThread() const { return std::this_thread::get_id() == mainThread; }

    // Notes the offence instead of failing on the spot, because the call comes from deep inside
    // the plug-in. Tests check at their end that the list is empty.
    void noteMainThreadCall (const char* call)
    {
        if (!isMainThread())
            wrongThreadCalls.push_back (call);
    }

    // Serves the registered descriptors and timers from this (the main) thread.
    void runMainLoopFor (std::chrono::milliseconds duration)
    {
        const auto end = Clock::now() + duration;

        while (Clock::now() < end && plugin != nullptr)
        {
            // Built anew on each turn, since a callback may add or drop descriptors. The dispatch
            // below walks this copy, so a change to fds during on_fd does not disturb it.
            std::vector<pollfd> polled;

            // A descriptor registered without the read flag asks for no events, yet poll still
            // reports errors and hang-ups on it.
            for (const auto& [fd, flags] : fds)
                polled.push_back ({ fd, (short)((flags & CLAP_POSIX_FD_READ) != 0 ? POLLIN : 0), 0 });

            // The 5 ms limit keeps timers served while the descriptors are quiet. With no
            // descriptor registered the call is simply a 5 ms sleep.
            poll (polled.data(), (nfds_t)polled.size(), 5);

            const auto* fdExtension = static_cast<const clap_plugin_posix_fd_support_t*> (
                plugin->get_extension (plugin, CLAP_EXT_POSIX_FD_SUPPORT));

            // An error or hang-up is passed on as readable too, so the plug-in gets to read the
            // descriptor and notice it.
            for (const auto& entry : polled)
                if ((entry.revents & (POLLIN | POLLERR | POLLHUP)) != 0 && fdExtension != nullptr)
                {
                    ++fdCallbacks;
                    fdExtension->on_fd (plugin, entry.fd, CLAP_POSIX_FD_READ);
                }

            const auto* timerExtension = static_cast<const clap_plugin_timer_support_t*> (
                plugin->get_extension (plugin, CLAP_EXT_TIMER_SUPPORT));

            for (auto& timer : timers)
                if (Clock::now() >= timer.due && timerExtension != nullptr)
                {
                    ++timerCallbacks;
                    // Counted from now and not from the old due time, so a late timer fires once
                    // and the periods it missed are dropped: with a 10 ms period, due at 100 and
                    // served at 137, the next call is due at 147.
                    timer.due = Clock::now() + std::chrono::milliseconds (timer.periodMs);
                    timerExtension->on_timer (plugin, timer.id);
                }
        }
    }

    // A host that serves one last callback while the plug-in takes its timer back, as happens when
    // the host's loop and the plug-in's destroy interleave.
    void callBackWhileUnregistering (clap_id id) const
    {
        // The plug-in pointer is null until Instance has finished init, and there is nobody to
        // call back before that.
        if (!services.callsBackWhileUnregistering || plugin == nullptr)
            return;

        if (const auto* timer = static_cast<const clap_plugin_timer_support_t*> (
                plugin->get_extension (plugin, CLAP_EXT_TIMER_SUPPORT)))
            timer->on_timer (plugin, id);

        // The descriptor being unregistered is still in the map here, so it gets its last callback
        // together with the others.
        if (const auto* fd = static_cast<const clap_plugin_posix_fd_support_t*> (
                plugin->get_extension (plugin, CLAP_EXT_POSIX_FD_SUPPORT)))
            for (const auto& entry : fds)
                fd->on_fd (plugin, entry.first, CLAP_POSIX_FD_READ);
    }

    struct Timer
    {
        clap_id id;
        uint32_t periodMs;
        Clock::time_point due;
    };

    HostServices services;
    clap_host_t host {};
    const clap_plugin_t* plugin = nullptr;
    // Taken when the object is built; later main-thread checks compare against it.
    std::thread::id mainThread = std::this_thread::get_id();

    std::vector<Timer> timers;
    // Counts up from 1 without reusing an id, so a stale id cannot hit a timer registered later.
    clap_id nextTimerId = 1;
    std::map<int, clap_posix_fd_flags_t> fds;
    // Collects the flags of both registering and modifying, so the window test can check that
    // nothing but reading was ever asked for.
    std::vector<clap_posix_fd_flags_t> requestedFdFlags;
    std::vector<std::string> wrongThreadCalls;
    std::vector<std::string> logMessages;
    // These two count the calls made by runMainLoopFor; the ones made while unregistering are left
    // out.
    int timerCallbacks = 0;
    int fdCallbacks = 0;

    // Defined after the struct: their functions use its members.
    static const clap_host_thread_check_t threadCheck;
    static const clap_host_log_t log;
    static const clap_host_timer_support_t timerSupport;
    static const clap_host_timer_support_t incompleteTimerSupport;
    static const clap_host_posix_fd_support_t fdSupport;
    static const clap_host_posix_fd_support_t incompleteFdSupport;
};

// The first function answers for the given host, the second for the calling thread alone. A thread
// that is neither gets false from both.
const clap_host_thread_check_t TestHost::threadCheck {
    [] (const clap_host_t* h) { return from (h).isMainThread(); },
    [] (const clap_host_t*) { return isAudioThread; },
};

// Keeps a copy of the text, because the message belongs to the plug-in and may be gone after the
// call. The severity is dropped.
const clap_host_log_t TestHost::log {
    [] (const clap_host_t* h, clap_log_severity, const char* message) { from (h).logMessages.push_back (message); },
};

const clap_host_timer_support_t TestHost::timerSupport {
    [] (const clap_host_t* h, uint32_t periodMs, clap_id* id)
    {
        auto& self = from (h);
        self.noteMainThreadCall ("register_timer");
        *id = self.nextTimerId++;
        // The first call comes one full period after registering, not at once.
        self.timers.push_back ({ *id, periodMs, Clock::now() + std::chrono::milliseconds (periodMs) });
        return true;
    },
    [] (const clap_host_t* h, clap_id id)
    {
        auto& self = from (h);
        self.noteMainThreadCall ("unregister_timer");
        // Must come before the erase: the plug-in is to be called for a timer that it is just
        // giving back and that the host still knows.
        self.callBackWhileUnregistering (id);
        const auto before = self.timers.size();
        self.timers.erase (
            std::remove_if (self.timers.begin(), self.timers.end(), [id] (const Timer& t) { return t.id == id; }),
            self.timers.end());
        // True when an entry was removed, so an unknown id is answered with false.
        return self.timers.size() != before;
    },
};

const clap_host_timer_support_t TestHost::incompleteTimerSupport { nullptr, nullptr };

const clap_host_posix_fd_support_t TestHost::fdSupport {
    [] (const clap_host_t* h, int fd, clap_posix_fd_flags_t flags)
    {
        auto& self = from (h);
        self.noteMainThreadCall ("register_fd");
        self.requestedFdFlags.push_back (flags);
        // A descriptor that is already registered is refused and keeps its first flags, since
        // emplace does not overwrite. Its flags were noted above all the same.
        return self.fds.emplace (fd, flags).second;
    },
    [] (const clap_host_t* h, int fd, clap_posix_fd_flags_t flags)
    {
        auto& self = from (h);
        self.requestedFdFlags.push_back (flags);
        // Modifying a descriptor that was never registered is refused and does not add it.
        const auto it = self.fds.find (fd);
        if (it == self.fds.end())
            return false;
        it->second = flags;
        return true;
    },
    [] (const clap_host_t* h, int fd)
    {
        auto& self = from (h);
        self.noteMainThreadCall ("unregister_fd");
        // There is no timer id to pass on here, so on_timer gets the id that CLAP reserves as
        // invalid. As with timers, this happens while the descriptor is still registered.
        self.callBackWhileUnregistering (CLAP_INVALID_ID);
        return self.fds.erase (fd) == 1;
    },
};

const clap_host_posix_fd_support_t TestHost::incompleteFdSupport { nullptr, nullptr, nullptr };

//==============================================================================
struct Module
{
    // Filled in this order while loading: the handle gives the entry, the entry gives the factory.
    // A null factory therefore marks a load that stopped somewhere on the way.
    void* handle = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;
};

// One loaded module shared by the fixtures and by Instance, which reaches the factory through it.
Module& module()
{
    static Module loaded;
    return loaded;
}

class ClapModule : public ::testing::Test
{
protected:
    // The fixtures derived from this class inherit it, and GoogleTest runs it once per test suite.
    // The module is therefore opened, initialised, closed and opened again within one run, not
    // just once.
    static void SetUpTestSuite()
    {
        auto& m = module();
        // RTLD_NOW resolves the symbols at once, so a missing one fails here and not in the middle
        // of a test. RTLD_LOCAL keeps the module's symbols from being used to resolve those of
        // later libraries.
        m.handle = dlopen (GRIDTRUTH_CLAP_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (m.handle, nullptr) << dlerror();
        m.entry = static_cast<const clap_plugin_entry_t*> (dlsym (m.handle, "clap_entry"));
        ASSERT_NE (m.entry, nullptr);
        // CLAP wants init before anything else is asked of the entry, so the factory is fetched
        // after it.
        ASSERT_TRUE (m.entry->init (GRIDTRUTH_CLAP_MODULE));
        m.factory = static_cast<const clap_plugin_factory_t*> (m.entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
        ASSERT_NE (m.factory, nullptr);
    }

    static void TearDownTestSuite()
    {
        auto& m = module();
        // The code of deinit lives in the module, so it has to run before dlclose.
        if (m.entry != nullptr)
            m.entry->deinit();
        if (m.handle != nullptr)
            dlclose (m.handle);
        // Clears the stale pointers. If the next suite fails to load the module, SetUp then sees a
        // null factory and not one from the closed module.
        m = {};
    }

    void SetUp() override
    {
        // SetUpTestSuite returns at its first failed ASSERT and leaves the factory null; the tests
        // would crash on it, so they are skipped.
        if (module().factory == nullptr)
            GTEST_SKIP() << "the module did not load";
    }

    static const clap_plugin_factory_t& factory() { return *module().factory; }
};

// One plug-in instance, created and initialised through the factory and destroyed on the way out.
struct Instance
{
    // On failure the plug-in pointer stays null, so tests assert it before they use the instance.
    // A plug-in whose init fails is destroyed at once, since CLAP still expects that from the
    // host.
    explicit Instance (TestHost& hostToUse) : host (hostToUse)
    {
        plugin = module().factory->create_plugin (module().factory, &host.host, "com.quorvane.gridtruth");

        if (plugin != nullptr && !plugin->init (plugin))
        {
            plugin->destroy (plugin);
            plugin = nullptr;
        }

        // Set after init has returned, so the main loop and the callbacks while unregistering
        // start to reach the plug-in at this point.
        host.plugin = plugin;
    }

    // Deactivates before destroying, the order CLAP asks for. The host is used here, so it must be
    // declared before the instance.
    ~Instance()
    {
        // A test that destroys the plug-in itself sets the pointer to null, which keeps it from
        // being destroyed twice.
        if (plugin == nullptr)
            return;

        // The flag follows the last activate made through this type. Rows that call the plug-in's
        // own deactivate leave it true, and the plug-in then gets one more deactivate here.
        if (isActive)
            plugin->deactivate (plugin);

        plugin->destroy (plugin);
        // Cleared after destroy and not before it, because the plug-in unregisters its timers and
        // descriptors during destroy and the host may still call it back then.
        host.plugin = nullptr;
    }

    // The cast is unchecked: the type must be the one CLAP defines for the id. Needs a plug-in
    // that is not null and gives null for an extension it does not have.
    template <typename Extension> const Extension* extension (const char* id) const
    {
        return static_cast<const Extension*> (plugin->get_extension (plugin, id));
    }

    bool activate (double sampleRate, uint32_t maxFrames)
    {
        isActive = plugin->activate (plugin, sampleRate, 1, maxFrames);
        return isActive;
    }

    // Runs `work` on a thread of its own that the host reports as its audio thread.
    void onAudioThread (const std::function<void()>& work) const
    {
        // The join makes this a plain blocking call: what the work refers to stays alive, and its
        // results can be read afterwards without locks. An ASSERT inside the work leaves the work
        // alone, not the test.
        std::thread audio (
            [&work]
            {
                isAudioThread = true;
                work();
            });
        audio.join();
    }

    TestHost& host;
    const clap_plugin_t* plugin = nullptr;
    bool isActive = false;
};

//==============================================================================
// Input events for one block, kept sorted by time as a host must.
struct EventList
{
    // Appends without sorting, so callers must add events in ascending time. Event can be any CLAP
    // event struct with a header member.
    template <typename Event> void add (const Event& event)
    {
        // Each event has its own heap block, so the header pointers stay valid when the vectors
        // grow. The shared_ptr to void remembers how to delete the real type.
        storage.push_back (std::make_unique<Event> (event));
        headers.push_back (&static_cast<Event*> (storage.back().get())->header);
    }

    void addNoteOn (uint32_t time, int16_t key, double velocity)
    {
        clap_event_note_t note {};
        note.header = { sizeof (note), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_ON, 0 };
        // In CLAP -1 means that the host gives no note id. Port and channel stay 0 from the
        // initialiser.
        note.note_id = -1;
        note.key = key;
        note.velocity = velocity;
        add (note);
    }

    void addMidi (uint32_t time, uint8_t status, uint8_t data1, uint8_t data2)
    {
        clap_event_midi_t midi {};
        midi.header = { sizeof (midi), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0 };
        midi.data[0] = status;
        midi.data[1] = data1;
        midi.data[2] = data2;
        add (midi);
    }

    void addTransport (uint32_t time, const clap_event_transport_t& transport)
    {
        // Works on a copy and replaces its header, because playingTransport stamps time 0 while
        // this event may lie inside the block.
        auto event = transport;
        event.header = { sizeof (event), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0 };
        add (event);
    }

    // Returns a view of this object, not a copy: the list must stay in place and alive until
    // process has returned. An index past the end gives null.
    const clap_input_events_t* list()
    {
        events.ctx = this;
        events.size = [] (const clap_input_events_t* l)
        { return (uint32_t) static_cast<EventList*> (l->ctx)->headers.size(); };
        events.get = [] (const clap_input_events_t* l, uint32_t index) -> const clap_event_header_t*
        {
            auto& self = *static_cast<EventList*> (l->ctx);
            return index < self.headers.size() ? self.headers[index] : nullptr;
        };
        return &events;
    }

    std::vector<std::shared_ptr<void>> storage;
    std::vector<const clap_event_header_t*> headers;
    clap_input_events_t events {};
};

// The flags tell the plug-in which fields it may read: tempo, position in beats and the playing
// state. No seconds timeline is announced, so that field stays 0.
clap_event_transport_t playingTransport (double bpm, double beats)
{
    clap_event_transport_t transport {};
    transport.header = { sizeof (transport), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0 };
    transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_IS_PLAYING;
    transport.tempo = bpm;
    // CLAP stores beats as fixed-point integers, so the position is scaled by the factor and
    // rounded to the nearest step.
    transport.song_pos_beats = (clap_beattime)std::llround (beats * (double)CLAP_BEATTIME_FACTOR);
    transport.tsig_num = 4;
    transport.tsig_denom = 4;
    return transport;
}

// Reports each event as accepted and drops it, so a plug-in that sends output never sees a full
// queue. The static keeps the pointer valid after the call.
const clap_output_events_t* discardingOutputEvents()
{
    static const clap_output_events_t events { nullptr, [] (const clap_output_events_t*, const clap_event_header_t*)
                                               { return true; } };
    return &events;
}

// Audio that a careless wrapper would change: loud hits, silence, denormals, signed zeros.
std::vector<float> makeSignal (size_t numSamples, unsigned seed)
{
    // The same seed gives the same signal, so a failure can be repeated. At least 12 samples are
    // needed, because indices 7 to 11 are overwritten below.
    std::vector<float> signal (numSamples);
    unsigned state = seed;

    for (size_t i = 0; i < numSamples; ++i)
    {
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly. Dividing by 2^24 gives 0 up to just under 1, and
        // the rest maps that to -1 up to just under 1: half of the range becomes 0.
        const auto noise = ((float)(state >> 8) / (float)(1u << 24)) * 2.0f - 1.0f;
        // Forty samples at full level open each stretch of 4800; the rest is a hundred times
        // quieter.
        signal[i] = (i % 4800) < 40 ? noise : noise * 0.01f;
    }

    // Below the smallest normal float, about 1.18e-38. Code that runs with denormals flushed to
    // zero turns it into 0.
    signal[7] = 1.0e-40f;
    signal[8] = -0.0f;
    signal[9] = 0.0f;
    signal[10] = 1.0f;
    signal[11] = -1.0f;
    return signal;
}

// Compares bytes, since == would accept -0.0 for 0.0 and miss a lost sign, and would call two
// identical NaNs different.
bool sameBits (const float* a, const float* b, size_t numSamples)
{
    return std::memcmp (a, b, numSamples * sizeof (float)) == 0;
}

//==============================================================================
// State streams: a memory stream that hands out or accepts at most `chunkBytes` per call.
struct MemoryIStream
{
    // The stream's ctx points at this object, so it must not be copied or moved once built. A
    // chunk of 3 hands out 16 bytes as 3, 3, 3, 3, 3 and 1.
    MemoryIStream (std::vector<uint8_t> bytesToRead, size_t chunk, bool failAfterFirstRead = false)
        : bytes (std::move (bytesToRead)), chunkBytes (chunk), failsAfterFirstRead (failAfterFirstRead)
    {
        stream.ctx = this;
        stream.read = [] (const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t
        {
            auto& self = *static_cast<MemoryIStream*> (s->ctx);
            // The first read succeeds and later ones report an error, which leaves the reader with
            // the first chunk alone.
            if (self.failsAfterFirstRead && self.position > 0)
                return -1;
            // At the end of the data the count is 0, which is how CLAP marks the end of a stream.
            const auto count = std::min ({ (size_t)size, self.chunkBytes, self.bytes.size() - self.position });
            std::copy_n (self.bytes.begin() + (long)self.position, count, static_cast<uint8_t*> (buffer));
            self.position += count;
            // Keeps the size the plug-in asked for, not the size it got, so a test can check the
            // size of its reads.
            self.requestedSizes.push_back (size);
            return (int64_t)count;
        };
    }

    std::vector<uint8_t> bytes;
    size_t chunkBytes;
    bool failsAfterFirstRead;
    size_t position = 0;
    std::vector<uint64_t> requestedSizes;
    clap_istream_t stream {};
};

struct MemoryOStream
{
    // Accepting less than was offered makes the plug-in call again with the rest: 16 bytes at a
    // chunk of 5 arrive as 5, 5, 5 and 1. A failing stream stores nothing.
    explicit MemoryOStream (size_t chunk, bool failing = false) : chunkBytes (chunk), isFailing (failing)
    {
        stream.ctx = this;
        stream.write = [] (const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t
        {
            auto& self = *static_cast<MemoryOStream*> (s->ctx);
            if (self.isFailing)
                return -1;
            const auto count = std::min ((size_t)size, self.chunkBytes);
            const auto* data = static_cast<const uint8_t*> (buffer);
            self.bytes.insert (self.bytes.end(), data, data + count);
            return (int64_t)count;
        };
    }

    std::vector<uint8_t> bytes;
    size_t chunkBytes;
    bool isFailing;
    clap_ostream_t stream {};
};

// Builds the expected bytes with the writer in Settings, so the tests name values and not a byte
// layout. The integers are cast to the enums unchecked. The tests expect (0.1f, 2, 0, 0) from an
// untouched instance.
std::vector<uint8_t> stateBytes (float threshold, int32_t detectMode, int32_t usageMode, int32_t gridDivision)
{
    const auto bytes =
        Settings::writeSavedState ({ threshold, static_cast<DetectMode> (detectMode), static_cast<Usage> (usageMode),
                                     static_cast<GridDivision> (gridDivision) });
    return { bytes.begin(), bytes.end() };
}

std::vector<uint8_t> savedState (const Instance& instance)
{
    const auto* state = instance.extension<clap_plugin_state_t> (CLAP_EXT_STATE);
    MemoryOStream out (4096);
    // EXPECT and not ASSERT, because GoogleTest's ASSERT cannot leave a function that returns a
    // value. On failure the caller compares the bytes that did arrive.
    EXPECT_TRUE (state->save (instance.plugin, &out.stream));
    return out.bytes;
}

//==============================================================================
TEST_F (ClapModule, EntryAndFactoryDescribeExactlyOneGridtruth)
{
    const auto& entry = *module().entry;
    EXPECT_EQ (entry.clap_version.major, 1u);
    EXPECT_EQ (entry.clap_version.minor, 2u);
    EXPECT_EQ (entry.clap_version.revision, 7u);
    // An id of a factory the module does not offer must give null, so that a host does not take
    // one table for another.
    EXPECT_EQ (entry.get_factory ("clap.preset-discovery-factory/2"), nullptr);

    ASSERT_EQ (factory().get_plugin_count (&factory()), 1u);
    // With one plug-in, index 0 is the last valid one.
    EXPECT_EQ (factory().get_plugin_descriptor (&factory(), 1), nullptr);

    const auto* descriptor = factory().get_plugin_descriptor (&factory(), 0);
    ASSERT_NE (descriptor, nullptr);
    EXPECT_EQ (descriptor->clap_version.major, 1u);
    EXPECT_EQ (descriptor->clap_version.minor, 2u);
    EXPECT_EQ (descriptor->clap_version.revision, 7u);
    EXPECT_STREQ (descriptor->id, "com.quorvane.gridtruth");
    EXPECT_STREQ (descriptor->name, "Gridtruth");
    EXPECT_STREQ (descriptor->vendor, "Quorvane");
    EXPECT_STREQ (descriptor->url, GRIDTRUTH_DESCRIPTOR_URL);
    EXPECT_STREQ (descriptor->manual_url, "");
    EXPECT_STREQ (descriptor->support_url, "");
    EXPECT_STREQ (descriptor->version, "1.1.0");
    EXPECT_STREQ (descriptor->description, "Gridtruth");

    std::vector<std::string> features;
    // The feature list has no count; a null pointer ends it.
    for (auto* const* feature = descriptor->features; *feature != nullptr; ++feature)
        features.emplace_back (*feature);
    EXPECT_EQ (features, (std::vector<std::string> { "audio-effect", "utility" }));
}

TEST_F (ClapModule, FactoryRefusesAnyOtherPluginId)
{
    TestHost host;
    // One id with a character too many and one cut short: a comparison of prefixes in either
    // direction would let one of them through. Empty and null ids must be refused as well.
    EXPECT_EQ (factory().create_plugin (&factory(), &host.host, "com.quorvane.gridtruth2"), nullptr);
    EXPECT_EQ (factory().create_plugin (&factory(), &host.host, "com.quorvane"), nullptr);
    EXPECT_EQ (factory().create_plugin (&factory(), &host.host, ""), nullptr);
    EXPECT_EQ (factory().create_plugin (&factory(), &host.host, nullptr), nullptr);
}

TEST_F (ClapModule, RepeatedEntryInitKeepsTheModuleUsableUntilTheLastDeinit)
{
    const auto& entry = *module().entry;
    // The suite has already called init once, so this is the second. The single deinit below must
    // leave the first one standing.
    ASSERT_TRUE (entry.init (GRIDTRUTH_CLAP_MODULE));
    entry.deinit();
    EXPECT_NE (entry.get_factory (CLAP_PLUGIN_FACTORY_ID), nullptr);

    TestHost host;
    Instance instance (host);
    EXPECT_NE (instance.plugin, nullptr);
}

TEST_F (ClapModule, PortsAndFixedAnswersMatchAStereoEffectWithMidiInput)
{
    TestHost host;
    Instance instance (host);
    ASSERT_NE (instance.plugin, nullptr);

    const auto* audioPorts = instance.extension<clap_plugin_audio_ports_t> (CLAP_EXT_AUDIO_PORTS);
    ASSERT_NE (audioPorts, nullptr);

    for (const bool isInput : { true, false })
    {
        SCOPED_TRACE (isInput ? "input" : "output");
        ASSERT_EQ (audioPorts->count (instance.plugin, isInput), 1u);
        clap_audio_port_info_t info {};
        ASSERT_TRUE (audioPorts->get (instance.plugin, 0, isInput, &info));
        EXPECT_EQ (info.id, 0u);
        EXPECT_STREQ (info.name, isInput ? "Input" : "Output");
        EXPECT_EQ (info.flags, (uint32_t)CLAP_AUDIO_PORT_IS_MAIN);
        EXPECT_EQ (info.channel_count, 2u);
        EXPECT_STREQ (info.port_type, CLAP_PORT_STEREO);
        // The main ports of both directions have id 0, so each names the other as its partner for
        // processing in place.
        EXPECT_EQ (info.in_place_pair, 0u);
        EXPECT_FALSE (audioPorts->get (instance.plugin, 1, isInput, &info));
    }

    const auto* notePorts = instance.extension<clap_plugin_note_ports_t> (CLAP_EXT_NOTE_PORTS);
    ASSERT_NE (notePorts, nullptr);
    ASSERT_EQ (notePorts->count (instance.plugin, true), 1u);
    EXPECT_EQ (notePorts->count (instance.plugin, false), 0u);
    clap_note_port_info_t noteInfo {};
    ASSERT_TRUE (notePorts->get (instance.plugin, 0, true, &noteInfo));
    EXPECT_EQ (noteInfo.supported_dialects, (uint32_t)(CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI));

    const auto* params = instance.extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
    ASSERT_NE (params, nullptr);
    EXPECT_EQ (params->count (instance.plugin), 0u);

    // CLAP lets a host ask for the latency of an active plug-in, so this comes before the calls
    // below.
    ASSERT_TRUE (instance.activate (48000.0, 512));

    const auto* latency = instance.extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY);
    const auto* tail = instance.extension<clap_plugin_tail_t> (CLAP_EXT_TAIL);
    const auto* render = instance.extension<clap_plugin_render_t> (CLAP_EXT_RENDER);
    ASSERT_NE (latency, nullptr);
    ASSERT_NE (tail, nullptr);
    ASSERT_NE (render, nullptr);
    EXPECT_EQ (latency->get (instance.plugin), 0u);
    EXPECT_EQ (tail->get (instance.plugin), 0u);
    EXPECT_FALSE (render->has_hard_realtime_requirement (instance.plugin));
    EXPECT_TRUE (render->set (instance.plugin, CLAP_RENDER_OFFLINE));
    EXPECT_TRUE (render->set (instance.plugin, CLAP_RENDER_REALTIME));

    EXPECT_EQ (instance.extension<void> ("clap.no-such-extension"), nullptr);
    EXPECT_TRUE (host.wrongThreadCalls.empty());
}

//==============================================================================
struct PassThroughCase
{
    const char* name;
    bool inPlace;
    bool withTransport;
    // Frames of the successive process calls. Each must lie between 1 and kMaxFrames: the block
    // buffers have that size, and frames - 1 is used as an event time.
    std::vector<uint32_t> blockSizes;
};

// GoogleTest finds this overload by the argument's namespace and prints the row's name in failures
// instead of its raw bytes.
void PrintTo (const PassThroughCase& row, std::ostream* os)
{
    *os << row.name;
}

class ClapAudio : public ClapModule, public ::testing::WithParamInterface<PassThroughCase>
{
};

TEST_P (ClapAudio, ComesBackBitForBitWhileNotesAndTransportArrive)
{
    const auto& row = GetParam();
    constexpr uint32_t kMaxFrames = 1024;
    constexpr double kSampleRate = 48000.0;
    constexpr double kBpm = 120.0;

    TestHost host;
    Instance instance (host);
    ASSERT_NE (instance.plugin, nullptr);
    ASSERT_TRUE (instance.activate (kSampleRate, kMaxFrames));

    size_t total = 0;
    for (const auto size : row.blockSizes)
        total += size;

    // Different seeds for the two sides, so swapped or duplicated channels show up as a
    // difference.
    const auto left = makeSignal (total, 1);
    const auto right = makeSignal (total, 2);
    std::vector<float> outLeft (total), outRight (total);

    instance.onAudioThread (
        [&]
        {
            ASSERT_TRUE (instance.plugin->start_processing (instance.plugin));

            size_t position = 0;
            std::vector<float> inBlockLeft (kMaxFrames), inBlockRight (kMaxFrames);
            std::vector<float> outBlockLeft (kMaxFrames), outBlockRight (kMaxFrames);

            for (const auto frames : row.blockSizes)
            {
                // Each block is copied out of the original signal. An in-place run overwrites just
                // the copy, and the original stays intact for the comparison at the end.
                std::copy_n (left.begin() + (long)position, frames, inBlockLeft.begin());
                std::copy_n (right.begin() + (long)position, frames, inBlockRight.begin());

                float* inputs[] = { inBlockLeft.data(), inBlockRight.data() };
                // In place, the output pointers are the input pointers; otherwise they lead to
                // buffers of their own, and a plug-in that forgets to copy leaves wrong samples
                // there.
                float* outputs[] = { row.inPlace ? inBlockLeft.data() : outBlockLeft.data(),
                                     row.inPlace ? inBlockRight.data() : outBlockRight.data() };

                clap_audio_buffer_t input { inputs, nullptr, 2, 0, 0 };
                clap_audio_buffer_t output { outputs, nullptr, 2, 0, 0 };

                // The transport follows the samples handed over so far: at 120 bpm and 48 kHz,
                // 24000 samples are exactly one beat.
                const auto beats = (double)position * kBpm / (60.0 * kSampleRate);
                const auto transport = playingTransport (kBpm, beats);

                // The times ascend for each block size used: 7 frames give 0, 2, 3, 6 and 6. A
                // block of one frame puts its four events at time 0 and leaves out the transport
                // event.
                EventList events;
                events.addNoteOn (0, 36, 0.8);
                events.addMidi (frames / 3, 0x99, 38, 100);
                if (frames > 4)
                    events.addTransport (frames / 2,
                                         playingTransport (kBpm, beats + (frames / 2) * kBpm / (60.0 * kSampleRate)));
                // A note-on with velocity 0 in the CLAP dialect and a MIDI note-off share the last
                // valid time of the block.
                events.addNoteOn (frames - 1, 42, 0.0);
                events.addMidi (frames - 1, 0x89, 38, 0);

                clap_process_t process {};
                process.steady_time = (int64_t)position;
                process.frames_count = frames;
                // A null transport is how CLAP describes a free-running host. The transport events
                // inside larger blocks are sent in that case too.
                process.transport = row.withTransport ? &transport : nullptr;
                process.audio_inputs = &input;
                process.audio_outputs = &output;
                process.audio_inputs_count = 1;
                process.audio_outputs_count = 1;
                process.in_events = events.list();
                process.out_events = discardingOutputEvents();

                ASSERT_EQ (instance.plugin->process (instance.plugin, &process), CLAP_PROCESS_CONTINUE);

                // Read through the output pointers, so the same line serves both buffer layouts.
                std::copy_n (outputs[0], frames, outLeft.begin() + (long)position);
                std::copy_n (outputs[1], frames, outRight.begin() + (long)position);
                position += frames;
            }

            instance.plugin->stop_processing (instance.plugin);
        });

    EXPECT_TRUE (sameBits (outLeft.data(), left.data(), total));
    EXPECT_TRUE (sameBits (outRight.data(), right.data(), total));
}

// The sizes mix the full maximum, a single frame and uneven lengths. The first two rows add up to
// 4846 samples, just enough to take in the second loud stretch at 4800 to 4839.
const PassThroughCase kPassThroughCases[] = {
    { "InPlaceWithTransport", true, true, { 512, 512, 1024, 1, 333, 1024, 480, 480, 480 } },
    { "SeparateBuffersWithTransport", false, true, { 512, 512, 1024, 1, 333, 1024, 480, 480, 480 } },
    { "SeparateBuffersFreeRunning", false, false, { 256, 1024, 7, 1024 } },
};

// The row names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P (Rows, ClapAudio, ::testing::ValuesIn (kPassThroughCases),
                          [] (const ::testing::TestParamInfo<PassThroughCase>& info)
                          { return std::string (info.param.name); });

//==============================================================================
TEST_F (ClapModule, StateSavesSixteenBytesAndRoundTripsThroughTheStream)
{
    TestHost host;
    Instance instance (host);
    ASSERT_NE (instance.plugin, nullptr);
    const auto* state = instance.extension<clap_plugin_state_t> (CLAP_EXT_STATE);
    ASSERT_NE (state, nullptr);

    EXPECT_EQ (savedState (instance), stateBytes (0.1f, 2, 0, 0));

    {
        SCOPED_TRACE ("a changed state, handed over three bytes at a time");
        // Sixteen bytes at three per read take six reads, so load has to go on until a read gives
        // 0.
        MemoryIStream in (stateBytes (0.5f, 1, 1, 2), 3);
        EXPECT_TRUE (state->load (instance.plugin, &in.stream));
        EXPECT_EQ (savedState (instance), stateBytes (0.5f, 1, 1, 2));
    }
    {
        SCOPED_TRACE ("a host that accepts five bytes per write still gets all sixteen");
        MemoryOStream out (5);
        EXPECT_TRUE (state->save (instance.plugin, &out.stream));
        EXPECT_EQ (out.bytes, stateBytes (0.5f, 1, 1, 2));
    }
    {
        SCOPED_TRACE ("an empty stream is refused and changes nothing");
        // The first read already reports the end of the stream.
        MemoryIStream in ({}, 4096);
        EXPECT_FALSE (state->load (instance.plugin, &in.stream));
        EXPECT_EQ (savedState (instance), stateBytes (0.5f, 1, 1, 2));
    }
    {
        SCOPED_TRACE ("a stream that fails half way is refused and changes nothing");
        // Eight of the sixteen bytes arrive before the error. Applying them as they come would
        // change the threshold or a mode, and the check below would see it.
        MemoryIStream in (stateBytes (0.9f, 0, 0, 1), 8, true);
        EXPECT_FALSE (state->load (instance.plugin, &in.stream));
        EXPECT_EQ (savedState (instance), stateBytes (0.5f, 1, 1, 2));
    }
    {
        SCOPED_TRACE ("a large stream is read whole, in pieces of 4096 bytes");
        auto bytes = stateBytes (0.25f, 0, 1, 1);
        // A valid state followed by filler. The filler has to be read but must not affect the
        // settings. The large chunk leaves the size of the pieces to the plug-in: 4096, 4096 and
        // 1808 bytes.
        bytes.resize (10000, 0xee);
        MemoryIStream in (bytes, 1 << 20);
        EXPECT_TRUE (state->load (instance.plugin, &in.stream));
        EXPECT_EQ (in.position, bytes.size());
        // The plug-in asks for 4096 bytes on the last reads too; just the amount it gets is
        // smaller.
        for (const auto size : in.requestedSizes)
            EXPECT_EQ (size, 4096u);
        EXPECT_EQ (savedState (instance), stateBytes (0.25f, 0, 1, 1));
    }
    {
        SCOPED_TRACE ("a failing write is reported");
        MemoryOStream out (4096, true);
        EXPECT_FALSE (state->save (instance.plugin, &out.stream));
    }

    EXPECT_TRUE (host.wrongThreadCalls.empty());
}

struct MissingServicesCase
{
    const char* name;
    HostServices services;
};

void PrintTo (const MissingServicesCase& row, std::ostream* os)
{
    *os << row.name;
}

class ClapWithoutHostServices : public ClapModule, public ::testing::WithParamInterface<MissingServicesCase>
{
};

TEST_P (ClapWithoutHostServices, PluginStillProcessesAndSavesButOpensNoWindow)
{
    TestHost host (GetParam().services);
    Instance instance (host);
    ASSERT_NE (instance.plugin, nullptr);

    // Scanners ask with bare hosts and remember the answer, so the window is still announced.
    const auto* gui = instance.extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
    ASSERT_NE (gui, nullptr);
    EXPECT_TRUE (gui->is_api_supported (instance.plugin, CLAP_WINDOW_API_X11, false));
    // A window needs both timers and descriptors from the host, so create is refused when either
    // is missing or its functions are null.
    EXPECT_FALSE (gui->create (instance.plugin, CLAP_WINDOW_API_X11, false));
    ASSERT_TRUE (instance.activate (44100.0, 64));

    auto signal = makeSignal (64, 3);
    const auto original = signal;
    // One buffer serves as left and right, input and output at once, the tightest aliasing a host
    // can set up.
    float* channels[] = { signal.data(), signal.data() };
    clap_audio_buffer_t buffer { channels, nullptr, 2, 0, 0 };
    EventList events;
    events.addNoteOn (10, 40, 1.0);

    // The transport stays null here: such a host gives no position either.
    clap_process_t process {};
    process.frames_count = 64;
    process.audio_inputs = &buffer;
    process.audio_outputs = &buffer;
    process.audio_inputs_count = 1;
    process.audio_outputs_count = 1;
    process.in_events = events.list();
    process.out_events = discardingOutputEvents();

    instance.onAudioThread (
        [&]
        {
            ASSERT_TRUE (instance.plugin->start_processing (instance.plugin));
            EXPECT_EQ (instance.plugin->process (instance.plugin, &process), CLAP_PROCESS_CONTINUE);
            instance.plugin->stop_processing (instance.plugin);
        });

    EXPECT_TRUE (sameBits (signal.data(), original.data(), signal.size()));
    EXPECT_EQ (savedState (instance), stateBytes (0.1f, 2, 0, 0));
    // The refused window must not have left a registration behind with the host.
    EXPECT_TRUE (host.timers.empty());
    EXPECT_TRUE (host.fds.empty());
}

// The flags stand for timers, descriptors, complete tables and callbacks while unregistering. The
// last row offers both extensions, but with null functions.
const MissingServicesCase kMissingServicesCases[] = {
    { "NoTimerNoFdSupport", { false, false, true, false } },
    { "NoTimerSupport", { false, true, true, false } },
    { "TablesWithoutFunctions", { true, true, false, false } },
};

INSTANTIATE_TEST_SUITE_P (Rows, ClapWithoutHostServices, ::testing::ValuesIn (kMissingServicesCases),
                          [] (const ::testing::TestParamInfo<MissingServicesCase>& info)
                          { return std::string (info.param.name); });

//==============================================================================
// The host's side of the window: a top-level X11 window on a connection of its own, set up the way
// toolkits set up theirs. Like every real host it handles X errors itself; the plug-in shares that
// handler, so any error its window causes (a BadWindow on closing, say) is counted here; one about
// another test program's window is not the plug-in's.
std::vector<std::string> xErrors;
// An X error handler gets no user pointer, so the host's connection has to be reachable from here.
// It is null while no HostWindow exists.
Display* hostDisplay = nullptr;

int recordXError (Display* display, XErrorEvent* error)
{
    // Looks at both the connection that reported the error and the host's own. An error about the
    // host's window is thus counted even when it arrives on the plug-in's connection.
    if (isAboutAnotherProgramsWindow (*error, { display, hostDisplay }))
        return 0;

    char text[256] {};
    XGetErrorText (display, error->error_code, text, sizeof (text));
    xErrors.push_back (std::string (text) + " (request " + std::to_string ((int)error->request_code) + ")");
    return 0;
}

// Declare it before the TestHost and the Instance, so that the plug-in's window is gone before its
// parent is destroyed.
struct HostWindow
{
    HostWindow()
    {
        display = XOpenDisplay (nullptr);
        hostDisplay = display;

        if (display == nullptr)
            return;

        // The handler applies to the whole process, not to one connection, which is why it also
        // sees the plug-in's errors. The list is emptied so that each test counts its own.
        previousHandler = XSetErrorHandler (recordXError);
        xErrors.clear();

        makeWindowManagerAtoms (display);

        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1000, 400, 0, 0, 0);
        Atom deleteWindow = XInternAtom (display, "WM_DELETE_WINDOW", False);
        XSetWMProtocols (display, window, &deleteWindow, 1);
        XMapWindow (display, window);
        // The plug-in talks to the server over another connection; the sync makes sure that the
        // window exists there before its id is passed on.
        XSync (display, False);
    }

    ~HostWindow()
    {
        if (display == nullptr)
            return;

        // The sync brings in late errors while the recording handler is still installed. The
        // previous handler comes back last, after the connection is closed.
        XDestroyWindow (display, window);
        XSync (display, False);
        XCloseDisplay (display);
        hostDisplay = nullptr;
        XSetErrorHandler (previousHandler);
    }

    std::vector<Window> children() const
    {
        Window root = 0, parent = 0;
        Window* list = nullptr;
        unsigned int count = 0;
        // Sends this connection's pending requests and waits for them, so the answer reflects
        // them.
        XSync (display, False);
        XQueryTree (display, window, &root, &parent, &list, &count);
        // Without children, or when the query fails, the list is null and the count 0, which gives
        // an empty vector.
        std::vector<Window> result (list, list + count);
        if (list != nullptr)
            XFree (list);
        return result;
    }

    XWindowAttributes attributesOf (Window child) const
    {
        // If the query fails, the attributes stay at zero.
        XWindowAttributes attributes {};
        XGetWindowAttributes (display, child, &attributes);
        return attributes;
    }

    Display* display = nullptr;
    Window window = 0;
    XErrorHandler previousHandler = nullptr;
};

TEST_F (ClapModule, WindowEmbedsInTheHostWindowRunsOnHostCallbacksAndLeavesNothingBehind)
{
    HostWindow hostWindow;
    ASSERT_NE (hostWindow.display, nullptr) << "needs an X display (run under xvfb-run)";

    TestHost host;

    // The second opening uses the same host, so whatever the first left behind in its timers,
    // descriptors or logs would show.
    for (int opening = 0; opening < 2; ++opening)
    {
        SCOPED_TRACE ("opening " + std::to_string (opening + 1));
        Instance instance (host);
        ASSERT_NE (instance.plugin, nullptr);
        ASSERT_TRUE (instance.activate (48000.0, 256));

        const auto* gui = instance.extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
        ASSERT_NE (gui, nullptr);
        EXPECT_TRUE (gui->is_api_supported (instance.plugin, CLAP_WINDOW_API_X11, false));
        // The last argument asks for a floating window; the plug-in offers embedding in X11 and
        // nothing else.
        EXPECT_FALSE (gui->is_api_supported (instance.plugin, CLAP_WINDOW_API_X11, true));
        EXPECT_FALSE (gui->is_api_supported (instance.plugin, "wayland", false));

        ASSERT_TRUE (gui->create (instance.plugin, CLAP_WINDOW_API_X11, false));
        EXPECT_FALSE (gui->can_resize (instance.plugin));
        gui->set_scale (instance.plugin, 1.0);

        uint32_t width = 0, height = 0;
        ASSERT_TRUE (gui->get_size (instance.plugin, &width, &height));
        EXPECT_EQ (width, 960u);
        EXPECT_EQ (height, 366u);

        clap_window_t window {};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = hostWindow.window;
        ASSERT_TRUE (gui->set_parent (instance.plugin, &window));

        // Live right after set_parent: the host can see the child window at once.
        const auto children = hostWindow.children();
        ASSERT_EQ (children.size(), 1u);
        const auto childAttributes = hostWindow.attributesOf (children.front());
        EXPECT_EQ (childAttributes.width, 960);
        EXPECT_EQ (childAttributes.height, 366);

        EXPECT_TRUE (gui->show (instance.plugin));
        // The plug-in's window has no loop of its own here: its timers and X events are served
        // while this runs and stand still otherwise.
        host.runMainLoopFor (std::chrono::milliseconds (600));

        EXPECT_FALSE (host.timers.empty());
        EXPECT_FALSE (host.fds.empty());
        EXPECT_GT (host.timerCallbacks, 0);
        EXPECT_GT (host.fdCallbacks, 0);
        for (const auto flags : host.requestedFdFlags)
            EXPECT_EQ (flags, (clap_posix_fd_flags_t)CLAP_POSIX_FD_READ);

        EXPECT_TRUE (gui->hide (instance.plugin));
        host.runMainLoopFor (std::chrono::milliseconds (100));
        EXPECT_EQ (hostWindow.attributesOf (children.front()).map_state, IsUnmapped);

        EXPECT_TRUE (gui->show (instance.plugin));
        host.runMainLoopFor (std::chrono::milliseconds (100));
        // Viewable needs the ancestors to be mapped as well; the host window has been since its
        // construction.
        EXPECT_EQ (hostWindow.attributesOf (children.front()).map_state, IsViewable);

        // No loop runs between this call and the checks, so the window and the registrations must
        // be gone when destroy returns.
        gui->destroy (instance.plugin);
        EXPECT_TRUE (hostWindow.children().empty());
        EXPECT_TRUE (host.timers.empty());
        EXPECT_TRUE (host.fds.empty());
    }

    EXPECT_TRUE (host.wrongThreadCalls.empty());
    EXPECT_TRUE (host.logMessages.empty());
    EXPECT_EQ (xErrors, std::vector<std::string> {});
}

// At a desktop scale of 2 hosts made a 1920 x 732 area and the window drew 960 x 366 in its top-left
// quarter, and set_scale was declined. The window now draws at the host's scale, or at the desktop's
// when the host gives none, and reports its size at the host's scale (1 when none, the units of a
// host such as qtractor that scales its own windows). What it draws there is compared with its own
// picture in qtractor at scale 2 (scripts/check-windows-in-hosts).
struct WindowScaleCase
{
    const char* name;
    // Without a value set_scale is not called with a usable scale, and the desktop's scale decides
    // how large the window draws.
    std::optional<double> hostScale;
    const char* gdkScale;
    // What get_size answers, in the host's units, apart from the pixels of the X window below. The
    // two differ when the scale comes from the desktop and not from the host.
    uint32_t reportedWidth, reportedHeight;
    int drawnWidth, drawnHeight;
};

// The base size is 960 x 366: at 1.5 it becomes 1440 x 549, at 2 it becomes 1920 x 732. In the
// third row the host is told 960 x 366 while 1920 x 732 pixels are drawn.
const WindowScaleCase kWindowScaleCases[] = {
    { "HostScaleOfTwo", 2.0, "", 1920, 732, 1920, 732 },
    { "HostScaleOfOneAndAHalf", 1.5, "", 1440, 549, 1440, 549 },
    { "NoHostScaleOnADesktopOfTwo", std::nullopt, "2", 960, 366, 1920, 732 },
    { "TheHostScaleWinsOverTheDesktops", 1.0, "2", 960, 366, 960, 366 },
};

void PrintTo (const WindowScaleCase& row, std::ostream* out)
{
    *out << row.name;
}

class ClapWindowScale : public ClapModule, public ::testing::WithParamInterface<WindowScaleCase>
{
};

TEST_P (ClapWindowScale, FillsWhatTheHostSizedAtTheScaleItGave)
{
    const auto& row = GetParam();
    const auto* previous = std::getenv ("GDK_SCALE");
    // Copied into a string, because setenv may invalidate the pointer that getenv returned. The
    // optional keeps an unset variable apart from an empty one.
    const std::optional<std::string> previousGdkScale =
        previous != nullptr ? std::optional<std::string> (previous) : std::nullopt;
    setenv ("GDK_SCALE", row.gdkScale, 1);

    HostWindow hostWindow;
    ASSERT_NE (hostWindow.display, nullptr) << "needs an X display (run under xvfb-run)";
    // The default window of 1000 x 400 could not hold the largest row, 1920 x 732.
    XResizeWindow (hostWindow.display, hostWindow.window, 2000, 800);

    // The inner scope below ends the instance before the environment is put back.
    TestHost host;
    {
        Instance instance (host);
        ASSERT_NE (instance.plugin, nullptr);
        const auto* gui = instance.extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
        ASSERT_NE (gui, nullptr);
        ASSERT_TRUE (gui->create (instance.plugin, CLAP_WINDOW_API_X11, false));
        // Zero and NaN are refused and must leave no trace: the sizes checked below follow from
        // the row's scales alone.
        EXPECT_FALSE (gui->set_scale (instance.plugin, 0.0));
        EXPECT_FALSE (gui->set_scale (instance.plugin, std::numeric_limits<double>::quiet_NaN()));
        if (row.hostScale.has_value())
            EXPECT_TRUE (gui->set_scale (instance.plugin, *row.hostScale));

        uint32_t width = 0, height = 0;
        ASSERT_TRUE (gui->get_size (instance.plugin, &width, &height));
        EXPECT_EQ (width, row.reportedWidth);
        EXPECT_EQ (height, row.reportedHeight);

        clap_window_t window {};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = hostWindow.window;
        ASSERT_TRUE (gui->set_parent (instance.plugin, &window));
        EXPECT_TRUE (gui->show (instance.plugin));
        host.runMainLoopFor (std::chrono::milliseconds (600));

        const auto children = hostWindow.children();
        ASSERT_EQ (children.size(), 1u);
        const auto attributes = hostWindow.attributesOf (children.front());
        EXPECT_EQ (attributes.width, row.drawnWidth);
        EXPECT_EQ (attributes.height, row.drawnHeight);

        gui->destroy (instance.plugin);
    }

    if (previousGdkScale.has_value())
        setenv ("GDK_SCALE", previousGdkScale->c_str(), 1);
    else
        unsetenv ("GDK_SCALE");
    EXPECT_EQ (xErrors, std::vector<std::string> {});
}

INSTANTIATE_TEST_SUITE_P (Rows, ClapWindowScale, ::testing::ValuesIn (kWindowScaleCases),
                          [] (const ::testing::TestParamInfo<WindowScaleCase>& info)
                          { return std::string (info.param.name); });

TEST_F (ClapModule, DestroyingAnInstanceWithItsWindowOpenCleansUp)
{
    HostWindow hostWindow;
    ASSERT_NE (hostWindow.display, nullptr) << "needs an X display (run under xvfb-run)";

    TestHost host;
    {
        // This scope ends without gui->destroy, so the plug-in's own destroy has to close the
        // window and hand back its timers and descriptors.
        Instance instance (host);
        ASSERT_NE (instance.plugin, nullptr);
        const auto* gui = instance.extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
        ASSERT_NE (gui, nullptr);
        ASSERT_TRUE (gui->create (instance.plugin, CLAP_WINDOW_API_X11, false));
        clap_window_t window {};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = hostWindow.window;
        ASSERT_TRUE (gui->set_parent (instance.plugin, &window));
        host.runMainLoopFor (std::chrono::milliseconds (200));
    }

    EXPECT_TRUE (hostWindow.children().empty());
    EXPECT_TRUE (host.timers.empty());
    EXPECT_TRUE (host.fds.empty());
    EXPECT_EQ (xErrors, std::vector<std::string> {});
}

//==============================================================================
// Calls out of order, as a careless host makes them. Each is refused or ignored, promptly, and the
// instance carries on as if it had not been made.

// A call that never returns would hang the whole run; the watchdog ends it with a message instead.
template <typename Call> void expectToReturn (const char* what, Call&& call)
{
    // Atomic, since one thread writes it while the other polls it.
    std::atomic<bool> returned { false };
    std::thread watchdog (
        [&returned, what]
        {
            const auto deadline = Clock::now() + std::chrono::seconds (60);
            while (!returned && Clock::now() < deadline)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            if (!returned)
            {
                std::fprintf (stderr, "%s did not return\n", what);
                // The stuck call cannot be unwound from another thread, so the process ends at
                // once, without running destructors or exit handlers.
                std::_Exit (1);
            }
        });
    // Runs on the caller's thread, because the calls under test belong to the main thread; the
    // watching is what moves to another thread.
    call();
    // Must be set before the join, or the watchdog would wait out its 60 s and end the process. It
    // looks every 10 ms, so a prompt call costs about that much.
    returned = true;
    watchdog.join();
}

// Processes one block of zeros in place, without events or transport, on the caller's thread.
// Frames should not exceed the maximum given to activate. The status is all the callers look at.
clap_process_status processSilence (const clap_plugin_t* plugin, uint32_t frames)
{
    std::vector<float> left (frames), right (frames);
    float* channels[] = { left.data(), right.data() };
    clap_audio_buffer_t buffer { channels, nullptr, 2, 0, 0 };
    EventList events;

    clap_process_t process {};
    process.frames_count = frames;
    process.audio_inputs = &buffer;
    process.audio_outputs = &buffer;
    process.audio_inputs_count = 1;
    process.audio_outputs_count = 1;
    process.in_events = events.list();
    process.out_events = discardingOutputEvents();
    return plugin->process (plugin, &process);
}

TEST_F (ClapModule, CallsBeforeInitAreRefusedAndReturnAtOnce)
{
    TestHost host;
    // Made through the factory and not through Instance, whose constructor would call init. The
    // test therefore has to destroy the plug-in itself.
    const auto* plugin = factory().create_plugin (&factory(), &host.host, "com.quorvane.gridtruth");
    ASSERT_NE (plugin, nullptr);

    EXPECT_FALSE (plugin->activate (plugin, 48000.0, 1, 512));
    EXPECT_FALSE (plugin->start_processing (plugin));
    EXPECT_EQ (processSilence (plugin, 64), CLAP_PROCESS_ERROR);
    // These three return nothing, so the check is that they come back and that the calls after
    // them still get their answers.
    plugin->reset (plugin);
    plugin->stop_processing (plugin);
    plugin->deactivate (plugin);

    const auto* ports =
        static_cast<const clap_plugin_audio_ports_t*> (plugin->get_extension (plugin, CLAP_EXT_AUDIO_PORTS));
    ASSERT_NE (ports, nullptr);
    // The extension table is already there before init, but the plug-in has no ports to report
    // yet.
    EXPECT_EQ (ports->count (plugin, true), 0u);
    const auto* state = static_cast<const clap_plugin_state_t*> (plugin->get_extension (plugin, CLAP_EXT_STATE));
    ASSERT_NE (state, nullptr);
    MemoryOStream out (4096);
    EXPECT_FALSE (state->save (plugin, &out.stream));
    // The window extension is held back until init, unlike the ports, state, timer and descriptor
    // tables.
    EXPECT_EQ (plugin->get_extension (plugin, CLAP_EXT_GUI), nullptr);

    const auto* timer =
        static_cast<const clap_plugin_timer_support_t*> (plugin->get_extension (plugin, CLAP_EXT_TIMER_SUPPORT));
    const auto* fd =
        static_cast<const clap_plugin_posix_fd_support_t*> (plugin->get_extension (plugin, CLAP_EXT_POSIX_FD_SUPPORT));
    ASSERT_NE (timer, nullptr);
    ASSERT_NE (fd, nullptr);
    expectToReturn ("on_timer before init", [&] { timer->on_timer (plugin, 1); });
    expectToReturn ("on_fd before init", [&] { fd->on_fd (plugin, 0, CLAP_POSIX_FD_READ); });

    plugin->destroy (plugin);
}

struct CallOrderCase
{
    const char* name;
    // An ASSERT in here ends just this function; the closing checks of the test still run.
    std::function<void (Instance&)> calls;
};

void PrintTo (const CallOrderCase& row, std::ostream* os)
{
    *os << row.name;
}

class ClapCallOrder : public ClapModule, public ::testing::WithParamInterface<CallOrderCase>
{
};

TEST_P (ClapCallOrder, ForbiddenCallsAreRefusedOrIgnored)
{
    TestHost host;
    Instance instance (host);
    ASSERT_NE (instance.plugin, nullptr);

    GetParam().calls (instance);

    // Sent after each row, whether or not processing is running, so a stop too many has to be
    // harmless.
    instance.plugin->stop_processing (instance.plugin);
    // None of the calls may have touched the settings.
    EXPECT_EQ (savedState (instance), stateBytes (0.1f, 2, 0, 0));
}

const CallOrderCase kCallOrderCases[] = {
    { "ProcessBeforeActivate",
      [] (Instance& i)
      {
          EXPECT_FALSE (i.plugin->start_processing (i.plugin));
          EXPECT_EQ (processSilence (i.plugin, 64), CLAP_PROCESS_ERROR);
      } },
    { "ProcessBeforeStartProcessing",
      [] (Instance& i)
      {
          ASSERT_TRUE (i.activate (48000.0, 512));
          EXPECT_EQ (processSilence (i.plugin, 64), CLAP_PROCESS_ERROR);
          ASSERT_TRUE (i.plugin->start_processing (i.plugin));
          EXPECT_EQ (processSilence (i.plugin, 64), CLAP_PROCESS_CONTINUE);
          i.plugin->stop_processing (i.plugin);
          // After stop the plug-in is still active, but processing is refused again until the next
          // start.
          EXPECT_EQ (processSilence (i.plugin, 64), CLAP_PROCESS_ERROR);
      } },
    { "SecondActivate",
      [] (Instance& i)
      {
          ASSERT_TRUE (i.activate (48000.0, 512));
          // Calls the plug-in directly: Instance::activate would set isActive to false on the
          // refusal, and the first activation would never be undone.
          EXPECT_FALSE (i.plugin->activate (i.plugin, 44100.0, 1, 64));
          ASSERT_TRUE (i.plugin->start_processing (i.plugin));
          // 512 frames fit the first activation but not the 64 of the refused one, so this shows
          // that the first still holds.
          EXPECT_EQ (processSilence (i.plugin, 512), CLAP_PROCESS_CONTINUE);
      } },
    { "DeactivateTwice",
      [] (Instance& i)
      {
          ASSERT_TRUE (i.activate (48000.0, 512));
          i.plugin->deactivate (i.plugin);
          i.plugin->deactivate (i.plugin);
          EXPECT_EQ (processSilence (i.plugin, 64), CLAP_PROCESS_ERROR);
          // A new rate and block size after two deactivates: the extra one must not block a fresh
          // start.
          ASSERT_TRUE (i.activate (96000.0, 256));
          ASSERT_TRUE (i.plugin->start_processing (i.plugin));
          EXPECT_EQ (processSilence (i.plugin, 256), CLAP_PROCESS_CONTINUE);
      } },
    { "DeactivateWhileProcessing",
      [] (Instance& i)
      {
          ASSERT_TRUE (i.activate (48000.0, 512));
          ASSERT_TRUE (i.plugin->start_processing (i.plugin));
          i.plugin->deactivate (i.plugin);
          // The deactivate was ignored: the instance is still active and processing, and the host
          // has been told once in its log.
          EXPECT_EQ (processSilence (i.plugin, 64), CLAP_PROCESS_CONTINUE);
          ASSERT_EQ (i.host.logMessages.size(), 1u);
          EXPECT_NE (i.host.logMessages[0].find ("without clap_plugin.stop_processing"), std::string::npos);
      } },
    // qtractor does this on every teardown: one line per instance tells its developer, more is noise.
    { "DeactivateWhileProcessingAgain",
      [] (Instance& i)
      {
          ASSERT_TRUE (i.activate (48000.0, 512));
          ASSERT_TRUE (i.plugin->start_processing (i.plugin));
          for (int attempt = 0; attempt < 3; ++attempt)
              i.plugin->deactivate (i.plugin);
          i.plugin->stop_processing (i.plugin);
          // No new activate is needed, as the ignored deactivates left the instance active. The
          // fourth one, in this second run, must not add a log line either.
          ASSERT_TRUE (i.plugin->start_processing (i.plugin));
          i.plugin->deactivate (i.plugin);
          EXPECT_EQ (processSilence (i.plugin, 64), CLAP_PROCESS_CONTINUE);
          EXPECT_EQ (i.host.logMessages.size(), 1u);
      } },
    { "SecondInit",
      [] (Instance& i)
      {
          // A second init is refused, and the instance must then activate and process as usual.
          EXPECT_FALSE (i.plugin->init (i.plugin));
          ASSERT_TRUE (i.activate (48000.0, 512));
          ASSERT_TRUE (i.plugin->start_processing (i.plugin));
          EXPECT_EQ (processSilence (i.plugin, 64), CLAP_PROCESS_CONTINUE);
      } },
    { "ResetAndStopBeforeActivate",
      [] (Instance& i)
      {
          i.plugin->reset (i.plugin);
          i.plugin->stop_processing (i.plugin);
          EXPECT_TRUE (i.activate (48000.0, 512));
      } },
    { "TimerAndFdCallsNothingRegistered",
      [] (Instance& i)
      {
          const auto* timer = i.extension<clap_plugin_timer_support_t> (CLAP_EXT_TIMER_SUPPORT);
          const auto* fd = i.extension<clap_plugin_posix_fd_support_t> (CLAP_EXT_POSIX_FD_SUPPORT);
          // No window was opened, so nothing is registered, and the id and the descriptor are
          // foreign to the plug-in. Waiting for either of them would hang, hence the watchdog.
          expectToReturn ("on_timer with an unknown id", [&] { timer->on_timer (i.plugin, 12345); });
          expectToReturn ("on_fd with an unknown descriptor", [&] { fd->on_fd (i.plugin, 0, CLAP_POSIX_FD_READ); });
      } },
};

INSTANTIATE_TEST_SUITE_P (Rows, ClapCallOrder, ::testing::ValuesIn (kCallOrderCases),
                          [] (const ::testing::TestParamInfo<CallOrderCase>& info)
                          { return std::string (info.param.name); });

struct RateCase
{
    const char* name;
    double sampleRate;
    bool isUsable;
};

void PrintTo (const RateCase& row, std::ostream* os)
{
    *os << row.name;
}

class ClapSampleRate : public ClapModule, public ::testing::WithParamInterface<RateCase>
{
};

// A host can tell from activate that a rate was refused; a refused rate never reaches the processor.
TEST_P (ClapSampleRate, ActivateRefusesRatesNoInterfaceRunsAt)
{
    TestHost host;
    Instance instance (host);
    ASSERT_NE (instance.plugin, nullptr);

    // The later calls follow from this answer: after a refusal the instance is not active, so
    // start_processing fails and process reports an error, just as before any activate.
    EXPECT_EQ (instance.activate (GetParam().sampleRate, 512), GetParam().isUsable);
    EXPECT_EQ (instance.plugin->start_processing (instance.plugin), GetParam().isUsable);
    EXPECT_EQ (processSilence (instance.plugin, 512), GetParam().isUsable ? CLAP_PROCESS_CONTINUE : CLAP_PROCESS_ERROR);
    instance.plugin->stop_processing (instance.plugin);
}

// Both limits are included: 1 and 768000 Hz pass, and 768000.5 is already too high. NaN fails each
// ordinary comparison, so it needs a check that rejects what is not in range.
const RateCase kRateCases[] = {
    { "Highest", 768000.0, true },
    { "Lowest", 1.0, true },
    { "AboveTheHighest", 768000.5, false },
    { "Zero", 0.0, false },
    { "Negative", -48000.0, false },
    { "NaN", std::numeric_limits<double>::quiet_NaN(), false },
    { "Infinity", std::numeric_limits<double>::infinity(), false },
    { "OneTerahertz", 1.0e12, false },
    { "TenToTheTwentieth", 1.0e20, false },
};

INSTANTIATE_TEST_SUITE_P (Rows, ClapSampleRate, ::testing::ValuesIn (kRateCases),
                          [] (const ::testing::TestParamInfo<RateCase>& info)
                          { return std::string (info.param.name); });

TEST_F (ClapModule, DestroyingWhileTheHostStillCallsBackReturnsAndCleansUp)
{
    HostWindow hostWindow;
    ASSERT_NE (hostWindow.display, nullptr) << "needs an X display (run under xvfb-run)";

    HostServices services;
    services.callsBackWhileUnregistering = true;
    TestHost host (services);
    {
        Instance instance (host);
        ASSERT_NE (instance.plugin, nullptr);
        const auto* gui = instance.extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
        ASSERT_NE (gui, nullptr);
        ASSERT_TRUE (gui->create (instance.plugin, CLAP_WINDOW_API_X11, false));
        clap_window_t window {};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = hostWindow.window;
        ASSERT_TRUE (gui->set_parent (instance.plugin, &window));
        host.runMainLoopFor (std::chrono::milliseconds (100));
        // Destroy unregisters the timers and descriptors, and the host answers each of these calls
        // by calling the plug-in again. A lock held across the unregistering would deadlock here.
        expectToReturn ("destroy with the host calling back", [&] { instance.plugin->destroy (instance.plugin); });
        // Keeps the destructor of Instance from destroying the plug-in again. That destructor then
        // returns early, so the host's pointer has to be cleared by hand as well.
        instance.plugin = nullptr;
        host.plugin = nullptr;
    }

    EXPECT_TRUE (hostWindow.children().empty());
    EXPECT_TRUE (host.timers.empty());
    EXPECT_TRUE (host.fds.empty());
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Created before the tests load the module and kept until they have finished. If it cannot be
    // set up, the program ends with 2 and no test runs.
    const OfflineScratchHome home ("gridtruth-clap-host");
    if (!home.isReady())
        return 2;

    return RUN_ALL_TESTS();
}
