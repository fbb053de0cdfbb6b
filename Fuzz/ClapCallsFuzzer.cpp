// A careless host: random sequences of CLAP calls, allowed or not at that moment, on two instances of
// the CLAP layer. Lifecycle calls in any order, activation at any rate and frame counts, processing
// with random audio, transport and events, state saved by one instance and loaded into the other,
// extension queries with any id and index, and timer and descriptor callbacks with any id.
//
// Besides the sanitizers and libFuzzer's timeout, it checks: a call CLAP forbids is refused (a
// second activate, activate at an unusable rate, process outside start/stop processing, deactivate
// while processing); audio comes out exactly as it went in; a saved state is 16 bytes in range and
// loads back to itself. Windows are left out: they need an X display and start network requests.
//
// Input: a stream of operations, one byte each, followed by the bytes that operation reads.
#include "ClapAbi.h"
#include "FuzzCheck.h"
#include "GRTHProcessor.h"
#include "SavedStateCheck.h"
#include "hosts/BareClapHost.h"

#include <juce_events/juce_events.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

// Turns one fuzz input into a script of at most 256 host calls on two plug-in slots. The entry
// function makes the reader and the slots; runCall then takes an operation byte, picks a slot and
// hands the reader to the helper for that call. Helpers take their bytes in a fixed order, so
// changing a read or a table changes what stored inputs do. Each slot mirrors the state its
// plug-in should be in, and the helpers check the plug-in's answers against that mirror. Instances
// left at the end are stopped, deactivated and destroyed, in that order.
extern "C" const clap_plugin_entry_t clap_entry;

namespace
{
// Reads values off the input in sequence. It keeps only a pointer, so the bytes must outlive it.
class InputBytes
{
public:
    InputBytes (const uint8_t* dataToRead, size_t sizeToRead) : data (dataToRead), size (sizeToRead) {}

    bool isExhausted() const { return position >= size; }

    // Past the end every read is zero, so any input is a complete script.
    template <typename Value> Value read()
    {
        Value value {};
        // The inner min keeps the subtraction from wrapping once position has passed size. With
        // size 10 and position 8, a four-byte read copies 2 bytes and leaves the other two zero;
        // the next read finds min (10, 12) = 10 and copies none.
        const auto count = std::min (sizeof (Value), size - std::min (size, position));
        std::memcpy (&value, data + position, count);
        // Advances by the full width even after a short read, so position may end up beyond size;
        // isExhausted therefore tests with >=.
        position += sizeof (Value);
        return value;
    }

    uint8_t byte() { return read<uint8_t>(); }

    template <typename Value, size_t N> Value pickOrRaw (const Value (&table)[N])
    {
        // One byte decides. With the nine entries of kFrameCounts, 0 to 8 pick an entry, and 9 to
        // 255 read a raw value from the bytes that follow.
        const auto choice = byte();
        return choice < N ? table[choice] : read<Value>();
    }

private:
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Ordinary rates beside zero, negative, infinite, NaN and extreme ones. No entry is marked good or
// bad here: activate asks GRTHProcessor::isUsableSampleRate what to expect.
const double kSampleRates[] = { 44100.0,
                                48000.0,
                                96000.0,
                                192000.0,
                                768000.0,
                                768000.5,
                                1.0,
                                0.0,
                                -44100.0,
                                kInfinity,
                                -kInfinity,
                                std::numeric_limits<double>::quiet_NaN(),
                                1.0e12,
                                1.0e20,
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::max() };
// Also serves as the table of indices in queryExtensions, where the two largest values test bounds
// checks and the conversion to int.
const uint32_t kFrameCounts[] = { 0, 1, 2, 64, 256, 512, 4096, 0x7fffffff, 0xffffffff };
const char* const kExtensionIds[] = { CLAP_EXT_AUDIO_PORTS,     CLAP_EXT_NOTE_PORTS, CLAP_EXT_STATE,
                                      CLAP_EXT_LATENCY,         CLAP_EXT_TAIL,       CLAP_EXT_PARAMS,
                                      CLAP_EXT_RENDER,          CLAP_EXT_GUI,        CLAP_EXT_TIMER_SUPPORT,
                                      CLAP_EXT_POSIX_FD_SUPPORT };

// Caps the buffers process allocates, since activate may have accepted a maximum as large as
// 0xffffffff frames.
constexpr uint32_t kMostFramesPerBlock = 2048;
constexpr size_t kMostEventsPerBlock = 24;

// One plug-in instance, what the host believes about it, and the services the host offers it.
struct Slot
{
    Slot() { reset(); }

    // The host table stays where it is: the plug-in keeps a pointer to it.
    void reset()
    {
        // Rewrites the table in place, so a living plug-in must be destroyed first; destroy below
        // keeps that order.
        host = bareClapHost ("careless fuzz host");
        // A lambda without captures converts to the plain function pointer CLAP wants. The tables
        // it returns are static, so both slots share them and they outlive every instance.
        host.get_extension = [] (const clap_host_t*, const char* id) -> const void*
        {
            if (std::strcmp (id, CLAP_EXT_TIMER_SUPPORT) == 0)
                return &timerSupport;
            if (std::strcmp (id, CLAP_EXT_POSIX_FD_SUPPORT) == 0)
                return &fdSupport;
            if (std::strcmp (id, CLAP_EXT_LOG) == 0)
                return &log;
            return nullptr;
        };
        plugin = nullptr;
        isInitialised = isActive = isProcessing = false;
        maxFrames = 0;
    }

    clap_host_t host;
    // Null means the slot is empty, and runCall then does nothing with it but try to create an
    // instance.
    const clap_plugin_t* plugin = nullptr;
    bool isInitialised = false;
    bool isActive = false;
    bool isProcessing = false;
    // The maximum from the last successful activate. It survives deactivate, so process can still
    // send blocks of that size to an inactive plug-in, which must refuse them.
    uint32_t maxFrames = 0;

    static constexpr clap_host_log_t log { [] (const clap_host_t*, clap_log_severity, const char*) {} };
    // Every registration succeeds with the same id, 7, and no clock runs behind it: ticks come
    // from queryExtensions, with whatever id the input gives.
    static constexpr clap_host_timer_support_t timerSupport {
        [] (const clap_host_t*, uint32_t, clap_id* id)
        {
            *id = 7;
            return true;
        },
        [] (const clap_host_t*, clap_id) { return true; },
    };
    // Accepts every descriptor but watches none; on_fd is called from queryExtensions instead.
    static constexpr clap_host_posix_fd_support_t fdSupport {
        [] (const clap_host_t*, int, clap_posix_fd_flags_t) { return true; },
        [] (const clap_host_t*, int, clap_posix_fd_flags_t) { return true; },
        [] (const clap_host_t*, int) { return true; },
    };

    // Needs a created plug-in. The cast is unchecked, so Extension must be the struct that belongs
    // to the id.
    template <typename Extension> const Extension* extension (const char* id) const
    {
        return static_cast<const Extension*> (plugin->get_extension (plugin, id));
    }
};

const clap_plugin_factory_t& factory()
{
    // CLAP hands factories out untyped, and only after clap_entry.init, which the entry function
    // runs before any call is made.
    return *static_cast<const clap_plugin_factory_t*> (clap_entry.get_factory (CLAP_PLUGIN_FACTORY_ID));
}

//==============================================================================
void destroy (Slot& slot)
{
    // Can come at any moment, even while the slot is active or processing. The plug-in goes first,
    // because reset overwrites the host table it points to and forgets the pointer.
    if (slot.plugin != nullptr)
        slot.plugin->destroy (slot.plugin);
    slot.reset();
}

void create (Slot& slot, InputBytes& in)
{
    if (slot.plugin != nullptr)
        return;

    // Seven byte values in eight name the real plug-in. When the low three bits are zero the id is
    // unknown and the factory must return null; the slot then stays empty, and the next operation
    // on it tries again.
    const auto* id = (in.byte() & 7) != 0 ? "com.quorvane.gridtruth" : "com.quorvane.gridtruth.other";
    slot.plugin = factory().create_plugin (&factory(), &slot.host, id);
    FUZZ_CHECK ((slot.plugin != nullptr) == (std::strcmp (id, "com.quorvane.gridtruth") == 0));
}

void init (Slot& slot)
{
    const bool initialised = slot.plugin->init (slot.plugin);
    FUZZ_CHECK (initialised != slot.isInitialised); // a second init is refused
    // True in both cases: either this call initialised the plug-in, or an earlier one did and this
    // one was refused.
    slot.isInitialised = true;
}

void activate (Slot& slot, InputBytes& in)
{
    const auto rate = in.pickOrRaw (kSampleRates);
    const auto minFrames = in.pickOrRaw (kFrameCounts);
    const auto maxFrames = in.pickOrRaw (kFrameCounts);
    const bool activated = slot.plugin->activate (slot.plugin, rate, minFrames, maxFrames);
    // The frame counts play no part in the expected answer: a minimum of 4096 with a maximum of 0
    // must still be accepted if the rate is usable and the plug-in is initialised and inactive.
    FUZZ_CHECK (activated == (slot.isInitialised && !slot.isActive && GRTHProcessor::isUsableSampleRate (rate)));

    if (activated)
    {
        // Only a success changes the mirror. A refused second activate leaves the first one's
        // maximum in force.
        slot.isActive = true;
        slot.maxFrames = maxFrames;
    }
}

void deactivate (Slot& slot)
{
    slot.plugin->deactivate (slot.plugin);
    // The call returns nothing, so the expected result is worked out here: an active plug-in that
    // is processing refuses and stays active, otherwise it ends inactive. A wrong outcome shows up
    // in a later activate, startProcessing or process check.
    slot.isActive = slot.isActive && slot.isProcessing;
}

void startProcessing (Slot& slot)
{
    const bool started = slot.plugin->start_processing (slot.plugin);
    // Depends on activation alone, so a repeated start while already processing must succeed too.
    FUZZ_CHECK (started == slot.isActive);
    slot.isProcessing = started;
}

void stopProcessing (Slot& slot)
{
    slot.plugin->stop_processing (slot.plugin);
    slot.isProcessing = false;
}

//==============================================================================
struct EventStore
{
    // Each member begins with the same header, so events of different kinds fit one vector and can
    // be handed out by header pointer.
    union AnyEvent
    {
        clap_event_header_t header;
        clap_event_note_t note;
        clap_event_midi_t midi;
        clap_event_transport_t transport;
    };

    std::vector<AnyEvent> events;
    // The list carries the address of this object, so a copied or moved EventStore would still
    // point at the old one. The callbacks also hand out pointers into the vector, so it must not
    // grow during a process call.
    clap_input_events_t list { this,
                               [] (const clap_input_events_t* l)
                               { return (uint32_t) static_cast<EventStore*> (l->ctx)->events.size(); },
                               [] (const clap_input_events_t* l, uint32_t index) -> const clap_event_header_t*
                               {
                                   auto& self = *static_cast<EventStore*> (l->ctx);
                                   return index < self.events.size() ? &self.events[index].header : nullptr;
                               } };

    void fill (InputBytes& in)
    {
        const auto count = in.byte() % (kMostEventsPerBlock + 1);

        for (size_t i = 0; i < count; ++i)
        {
            AnyEvent event;
            // Clears the whole union, so the bytes beyond a smaller event are zero and not
            // leftovers that would differ between runs.
            std::memset (&event, 0, sizeof (event));
            // One byte steers the whole event: its remainder by 5 picks the type, bit 0x40 an
            // arbitrary size, bit 0x80 an arbitrary event space. For example 0xc2 is 194,
            // remainder 4, so type, size and space are all read from the input.
            const auto kind = in.byte();
            const uint16_t types[] = { CLAP_EVENT_NOTE_ON, CLAP_EVENT_NOTE_OFF, CLAP_EVENT_MIDI, CLAP_EVENT_TRANSPORT };
            const uint32_t sizes[] = { sizeof (clap_event_note_t), sizeof (clap_event_note_t),
                                       sizeof (clap_event_midi_t), sizeof (clap_event_transport_t) };
            const auto type = kind % 5 < 4 ? types[kind % 5] : (uint16_t)in.byte();

            if (type == CLAP_EVENT_TRANSPORT)
                event.transport = in.read<clap_event_transport_t>();
            else if (type == CLAP_EVENT_MIDI)
                event.midi = in.read<clap_event_midi_t>();
            else
                event.note = in.read<clap_event_note_t>();

            // Set after the body, because reading the body filled the header with raw input too;
            // the flags keep those raw bits.
            event.header.type = type;
            // Not limited to the block and not sorted, so events may lie past its end or run
            // backwards in time.
            event.header.time = in.read<uint16_t>();
            // A host may send an event shorter than its type, or of another event space.
            event.header.size = (kind & 0x40) != 0 ? in.byte() : (kind % 5 < 4 ? sizes[kind % 5] : 16u);
            event.header.space_id = (kind & 0x80) != 0 ? in.read<uint16_t>() : CLAP_CORE_EVENT_SPACE_ID;
            events.push_back (event);
        }
    }
};

// Random audio through the one stereo bus, in place or not; or buses and channels of any count,
// some missing, which only have to be refused or survived.
void process (Slot& slot, InputBytes& in)
{
    // 0 is stereo in place, 1 stereo with separate outputs, 2 any number of buses and channels,
    // and 3 the same with one output channel missing.
    const auto layout = in.byte() % 4;
    // The minimum is taken before adding one, so a maximum of 0xffffffff cannot wrap to a division
    // by zero. A maximum of 512 gives 0 to 512 frames; a slot never activated has 0, and always
    // gets an empty block.
    const auto frames = in.read<uint16_t>() % (std::min (slot.maxFrames, kMostFramesPerBlock) + 1);
    const uint32_t numBuses = layout < 2 ? 1 : in.byte() % 3;
    const uint32_t numChannels = layout < 2 ? 2 : in.byte() % 4;

    // One sample more than the block, so that an empty block still has buffers.
    std::vector<std::vector<float>> input (numBuses * numChannels, std::vector<float> (frames + 1u));
    std::vector<std::vector<float>> output (numBuses * numChannels, std::vector<float> (frames + 1u));
    for (auto& channel : input)
        for (size_t i = 0; i < frames; ++i)
            channel[i] = in.read<float>();
    // Copied before the call, since in place the plug-in writes over its own input.
    const auto original = input;

    std::vector<float*> inputPointers, outputPointers;
    for (size_t c = 0; c < input.size(); ++c)
    {
        inputPointers.push_back (input[c].data());
        outputPointers.push_back (layout == 0 ? input[c].data() : output[c].data());
    }
    // The test for empty also guards the modulo: layout 3 may have no buses or no channels.
    if (layout == 3 && !outputPointers.empty())
        outputPointers[in.byte() % outputPointers.size()] = nullptr;

    std::vector<clap_audio_buffer_t> inputs, outputs;
    for (uint32_t bus = 0; bus < numBuses; ++bus)
    {
        // Channels lie bus after bus in one flat list, so with 2 channels each, bus 1 starts at
        // pointer 2. The pointer lists must be complete by now, as growing them could move what
        // these buffers point to.
        inputs.push_back ({ inputPointers.data() + bus * numChannels, nullptr, numChannels, 0, 0 });
        outputs.push_back ({ outputPointers.data() + bus * numChannels, nullptr, numChannels, 0, 0 });
    }

    clap_event_transport_t transport {};
    const bool hasTransport = (in.byte() & 1) != 0;
    if (hasTransport)
        transport = in.read<clap_event_transport_t>();

    EventStore events;
    events.fill (in);
    const clap_output_events_t out { nullptr,
                                     [] (const clap_output_events_t*, const clap_event_header_t*) { return true; } };

    clap_process_t block {};
    // CLAP's value for a host that has no steady time to offer.
    block.steady_time = -1;
    block.frames_count = frames;
    block.transport = hasTransport ? &transport : nullptr;
    block.audio_inputs = inputs.data();
    block.audio_outputs = outputs.data();
    block.audio_inputs_count = numBuses;
    block.audio_outputs_count = numBuses;
    block.in_events = &events.list;
    block.out_events = &out;

    const auto status = slot.plugin->process (slot.plugin, &block);

    // Outside start/stop processing the block must be refused, and the audio is then not compared.
    if (!(slot.isActive && slot.isProcessing))
    {
        FUZZ_CHECK (status == CLAP_PROCESS_ERROR);
        return;
    }

    // An empty block is accepted whatever its buffers, since none is read.
    FUZZ_CHECK (status == CLAP_PROCESS_CONTINUE || (layout >= 2 && frames > 0));
    // A refusal gets this far only for layouts 2 and 3 with frames in the block. There is no
    // output to compare then, nor in an empty block.
    if (status != CLAP_PROCESS_CONTINUE || frames == 0)
        return;

    // Compares bytes, not floats: random input contains NaNs, which are unequal to themselves, and
    // a changed sign of zero would go unseen.
    for (size_t c = 0; c < original.size(); ++c)
        FUZZ_CHECK (std::memcmp (outputPointers[c], original[c].data(), frames * sizeof (float)) == 0);
}

//==============================================================================
juce::MemoryBlock saveState (const Slot& slot, bool& saved)
{
    // Collects whatever the plug-in writes; the stream takes each write whole. Callers must look
    // at saved before relying on the bytes.
    juce::MemoryBlock bytes;
    clap_ostream_t out { &bytes,
                         [] (const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t
                         {
                             static_cast<juce::MemoryBlock*> (s->ctx)->append (buffer, (size_t)size);
                             return (int64_t)size;
                         } };
    const auto* state = slot.extension<clap_plugin_state_t> (CLAP_EXT_STATE);
    saved = state->save (slot.plugin, &out);
    return bytes;
}

bool loadState (const Slot& slot, const juce::MemoryBlock& bytes)
{
    // The false makes the stream refer to the block without copying it, so the block must live
    // until load returns.
    juce::MemoryInputStream stream (bytes, false);
    // Reads give fewer bytes near the end and then 0, which CLAP takes as the end of the stream.
    clap_istream_t in { &stream, [] (const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t {
                           return static_cast<juce::MemoryInputStream*> (s->ctx)->read (buffer, (size_t)size);
                       } };
    return slot.extension<clap_plugin_state_t> (CLAP_EXT_STATE)->load (slot.plugin, &in);
}

// Saved by one instance, loaded into the other (or itself), saved again: the same 16 bytes.
void moveState (Slot& from, Slot& to)
{
    // Saving and loading must each succeed exactly when the instance concerned is initialised,
    // active or not. Both arguments may be the same slot, which checks that loading its own state
    // changes nothing.
    bool saved = false;
    const auto bytes = saveState (from, saved);
    FUZZ_CHECK (saved == from.isInitialised);

    if (!saved)
        return;

    checkSavedStateBytes (bytes);
    FUZZ_CHECK (loadState (to, bytes) == to.isInitialised);

    if (to.isInitialised)
        FUZZ_CHECK (saveState (to, saved) == bytes);
}

void loadAnyBytes (Slot& slot, InputBytes& in)
{
    juce::MemoryBlock bytes;
    for (auto count = in.byte(); count > 0; --count)
    {
        const auto byte = in.byte();
        bytes.append (&byte, 1);
    }
    // The answer is ignored, since arbitrary bytes may be accepted or refused. What counts is that
    // the state saved afterwards is still valid.
    loadState (slot, bytes);

    bool saved = false;
    const auto after = saveState (slot, saved);
    // An instance that was not initialised refuses to save, which leaves nothing to check.
    if (saved)
        checkSavedStateBytes (after);
}

//==============================================================================
// Any extension id, any index, any argument: answers or refusals, never a crash.
void queryExtensions (Slot& slot, InputBytes& in)
{
    const auto choice = in.byte();
    char unknownId[9] {}; // up to 8 characters and the end
    // The table has ten ids, so bytes 0 to 9 pick a known one and the rest build one from the
    // input. The ninth character is never written and stays zero, so the id always ends; a zero
    // read earlier makes it shorter, even empty.
    const auto* id = choice < std::size (kExtensionIds) ? kExtensionIds[choice] : unknownId;
    if (id == unknownId)
        for (size_t i = 0; i + 1 < sizeof (unknownId); ++i)
            unknownId[i] = (char)(in.byte() & 0x7f);

    const auto* extension = slot.plugin->get_extension (slot.plugin, id);
    if (extension == nullptr)
        return;

    // Read for every extension found, even those that use neither value. The state extension has
    // no branch below; moveState and loadAnyBytes exercise it.
    const auto index = in.pickOrRaw (kFrameCounts);
    const bool isInput = (in.byte() & 1) != 0;
    const auto* p = slot.plugin;

    if (std::strcmp (id, CLAP_EXT_AUDIO_PORTS) == 0)
    {
        const auto& ports = *static_cast<const clap_plugin_audio_ports_t*> (extension);
        clap_audio_port_info_t info {};
        // get must agree with count on both sides: success for each index below it, refusal for
        // the rest, up to 0xffffffff.
        FUZZ_CHECK (ports.get (p, index, isInput, &info) == (index < ports.count (p, isInput)));
    }
    else if (std::strcmp (id, CLAP_EXT_NOTE_PORTS) == 0)
    {
        const auto& ports = *static_cast<const clap_plugin_note_ports_t*> (extension);
        clap_note_port_info_t info {};
        FUZZ_CHECK (ports.get (p, index, isInput, &info) == (index < ports.count (p, isInput)));
    }
    else if (std::strcmp (id, CLAP_EXT_LATENCY) == 0)
        static_cast<const clap_plugin_latency_t*> (extension)->get (p);
    else if (std::strcmp (id, CLAP_EXT_TAIL) == 0)
        static_cast<const clap_plugin_tail_t*> (extension)->get (p);
    else if (std::strcmp (id, CLAP_EXT_PARAMS) == 0)
    {
        const auto& params = *static_cast<const clap_plugin_params_t*> (extension);
        clap_param_info_t info {};
        double value = 0.0;
        char text[16] {};
        // The plug-in has no parameters, so every index must be refused. The two text calls below
        // only have to survive, and their answers are ignored.
        FUZZ_CHECK (params.count (p) == 0 && !params.get_info (p, index, &info) &&
                    !params.get_value (p, index, &value));
        params.value_to_text (p, index, in.read<double>(), text, sizeof (text));
        params.text_to_value (p, index, "0.5", &value);
    }
    else if (std::strcmp (id, CLAP_EXT_RENDER) == 0)
        static_cast<const clap_plugin_render_t*> (extension)->set (p, (clap_plugin_render_mode)in.read<int32_t>());
    else if (std::strcmp (id, CLAP_EXT_GUI) == 0)
    {
        // Everything but create: without a window each call is refused.
        const auto& gui = *static_cast<const clap_plugin_gui_t*> (extension);
        uint32_t width = 0, height = 0;
        FUZZ_CHECK (!gui.get_size (p, &width, &height) && !gui.show (p) && !gui.hide (p));
        FUZZ_CHECK (!gui.set_size (p, index, index));
        clap_window_t window {};
        window.api = CLAP_WINDOW_API_X11;
        // Any number may arrive as the window id; set_parent must refuse it, as no GUI was
        // created.
        window.x11 = in.read<uint64_t>();
        FUZZ_CHECK (!gui.set_parent (p, &window));
        // Has no result to check: destroying a GUI that was never created just has to be harmless.
        gui.destroy (p);
    }
    else if (std::strcmp (id, CLAP_EXT_TIMER_SUPPORT) == 0)
        static_cast<const clap_plugin_timer_support_t*> (extension)->on_timer (p, index);
    else if (std::strcmp (id, CLAP_EXT_POSIX_FD_SUPPORT) == 0)
        static_cast<const clap_plugin_posix_fd_support_t*> (extension)->on_fd (p, (int)index,
                                                                               (clap_posix_fd_flags_t)in.byte());
}

void runCall (std::array<Slot, 2>& slots, InputBytes& in)
{
    // Bit 0 picks the slot, bit 1 the second slot for moveState, and the upper six bits the call.
    // For example 38 is slot 0, other slot 1, and 38 >> 2 = 9, so state moves from slot 0 to slot
    // 1.
    const auto op = in.byte();
    auto& slot = slots[op & 1];
    auto& other = slots[(op >> 1) & 1];

    // Whatever the operation, an empty slot gets a create, so the helpers below may rely on a
    // plug-in being there.
    if (slot.plugin == nullptr)
    {
        create (slot, in);
        return;
    }

    switch ((op >> 2) % 13)
    {
        case 0:
            init (slot);
            break;
        case 1:
            destroy (slot);
            break;
        case 2:
            activate (slot, in);
            break;
        case 3:
            deactivate (slot);
            break;
        case 4:
            startProcessing (slot);
            break;
        case 5:
            stopProcessing (slot);
            break;
        case 6:
            // The plug-in's own reset, not Slot::reset: the mirrored flags stay as they are.
            slot.plugin->reset (slot.plugin);
            break;
        // Two numbers lead to process, so it comes up about twice as often as the other calls.
        case 7:
        case 8:
            process (slot, in);
            break;
        case 9:
            // The other slot may still be empty; the operation then does nothing.
            if (other.plugin != nullptr)
                moveState (slot, other);
            break;
        case 10:
            loadAnyBytes (slot, in);
            break;
        case 11:
            queryExtensions (slot, in);
            break;
        default:
            slot.plugin->on_main_thread (slot.plugin);
            break;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Kept for the whole run, so JUCE is not set up again for every instance.
    static const juce::ScopedJuceInitialiser_GUI keepJuce;
    // Static, so the entry is initialised once per run, and after JUCE because statics in a
    // function are set up in the order they are reached.
    static const bool entryReady = clap_entry.init ("Gridtruth.clap");
    FUZZ_CHECK (entryReady);

    InputBytes in (data, size);
    // The slots stay in this array until the end, which keeps the host addresses given to the
    // plug-ins valid.
    std::array<Slot, 2> slots;

    // The cap bounds the time a long input can take. The last call may start with bytes left and
    // run past the end, where it reads zeros.
    for (int calls = 0; calls < 256 && !in.isExhausted(); ++calls)
        runCall (slots, in);

    // Whatever state they were left in, instances are stopped and destroyed the allowed way.
    for (auto& slot : slots)
    {
        if (slot.plugin == nullptr)
            continue;
        // Stopping comes first because deactivate is refused while processing. For instances that
        // were never started or activated, these calls are two more out-of-place ones to survive.
        stopProcessing (slot);
        deactivate (slot);
        destroy (slot);
    }

    return 0;
}
