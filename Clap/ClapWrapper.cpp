// Gridtruth as a CLAP plug-in: one descriptor, one processor per instance, its editor embedded in
// the host's X11 window, and JUCE's message loop driven from the host's main thread.

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ClapAbi.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace juce
{
// Defined in juce_events for plug-in clients; runs whatever JUCE's file descriptors have ready.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// The list carries no count, so a reader stops at the closing nullptr, and new features must go
// before it.
const char* const kFeatures[] = { "audio-effect", "utility", nullptr };

// Static storage matters here: the factory hands out this address and each instance stores it in
// plugin.desc, so it has to outlive them all.
const clap_plugin_descriptor_t kDescriptor = {
    GRTH_CLAP_VERSION_INIT,   "com.quorvane.gridtruth", JucePlugin_Name, JucePlugin_Manufacturer, "", "", "",
    JucePlugin_VersionString, JucePlugin_Desc,          kFeatures,
};

// addMidiEvent drops events past this count, and activate reserves storage for exactly this many,
// so the two uses must stay in step.
constexpr int kMaxMidiEventsPerBlock = 2048;
constexpr size_t kMidiBytesPerEvent = 16; // sample position, size and up to 3 bytes, rounded up
constexpr uint64_t kStateReadChunkBytes = 4096;
// At 16 ms the host ticks about 60 times a second, which sets how quickly JUCE messages are served
// when no file descriptor wakes us.
constexpr uint32_t kMessageTimerPeriodMs = 16;
constexpr int kMaxDispatchesPerTimerTick = 256; // a flood of messages must not freeze the host

// CLAP sends beats as fixed-point integers. Dividing as double keeps the fraction: a value of one
// and a half times the factor gives 1.5 beats.
double beatsFromClap (clap_beattime value)
{
    return (double)value / (double)CLAP_BEATTIME_FACTOR;
}
double secondsFromClap (clap_sectime value)
{
    return (double)value / (double)CLAP_SECTIME_FACTOR;
}

// Copies just the fields whose flag is set. The others stay empty in the PositionInfo, so the
// processor can tell "not provided" from a real zero.
juce::AudioPlayHead::PositionInfo positionFromTransport (const clap_event_transport_t& transport)
{
    juce::AudioPlayHead::PositionInfo info;
    const auto flags = transport.flags;

    info.setIsPlaying ((flags & CLAP_TRANSPORT_IS_PLAYING) != 0);
    info.setIsRecording ((flags & CLAP_TRANSPORT_IS_RECORDING) != 0);
    info.setIsLooping ((flags & CLAP_TRANSPORT_IS_LOOP_ACTIVE) != 0);

    if ((flags & CLAP_TRANSPORT_HAS_TEMPO) != 0)
        info.setBpm (transport.tempo);

    if ((flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE) != 0)
    {
        info.setPpqPosition (beatsFromClap (transport.song_pos_beats));
        info.setPpqPositionOfLastBarStart (beatsFromClap (transport.bar_start));
        info.setBarCount (transport.bar_number);

        // Loop points are taken in beats, so they need both the beats timeline and an active loop.
        // A loop without a beats timeline is reported as looping with no points.
        if ((flags & CLAP_TRANSPORT_IS_LOOP_ACTIVE) != 0)
            info.setLoopPoints (juce::AudioPlayHead::LoopPoints { beatsFromClap (transport.loop_start_beats),
                                                                  beatsFromClap (transport.loop_end_beats) });
    }

    if ((flags & CLAP_TRANSPORT_HAS_SECONDS_TIMELINE) != 0)
        info.setTimeInSeconds (secondsFromClap (transport.song_pos_seconds));

    if ((flags & CLAP_TRANSPORT_HAS_TIME_SIGNATURE) != 0)
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { transport.tsig_num, transport.tsig_denom });

    return info;
}

// The host's optional services, queried once in init. Every use checks the table and each
// function pointer, so a host that offers part of an extension still gets a working plug-in.
struct HostServices
{
    // Not owned. It must be set before queryAll runs, since query dereferences it without a check.
    const clap_host_t* host = nullptr;
    const clap_host_log_t* log = nullptr;
    const clap_host_thread_check_t* threadCheck = nullptr;
    const clap_host_timer_support_t* timerSupport = nullptr;
    const clap_host_posix_fd_support_t* posixFdSupport = nullptr;

    // The cast is unchecked, so the id passed in must belong to the Extension type named by the
    // caller. A null result means the host does not offer it.
    template <typename Extension> const Extension* query (const char* id) const
    {
        if (host->get_extension == nullptr)
            return nullptr;
        return static_cast<const Extension*> (host->get_extension (host, id));
    }

    // Runs from init and not from the constructor, because CLAP forbids calling back into the host
    // while the factory is still creating the plug-in.
    void queryAll()
    {
        log = query<clap_host_log_t> (CLAP_EXT_LOG);
        threadCheck = query<clap_host_thread_check_t> (CLAP_EXT_THREAD_CHECK);
        timerSupport = query<clap_host_timer_support_t> (CLAP_EXT_TIMER_SUPPORT);
        posixFdSupport = query<clap_host_posix_fd_support_t> (CLAP_EXT_POSIX_FD_SUPPORT);
    }

    // Both functions are required together, as a timer that could be started but not stopped would
    // keep firing after the window is gone.
    bool canUseTimerSupport() const
    {
        return timerSupport != nullptr && timerSupport->register_timer != nullptr &&
               timerSupport->unregister_timer != nullptr;
    }

    bool canUsePosixFdSupport() const
    {
        return posixFdSupport != nullptr && posixFdSupport->register_fd != nullptr &&
               posixFdSupport->unregister_fd != nullptr;
    }

    // Silently does nothing when the host offers no log, so callers need not check first.
    void logMisbehaviour (const char* message) const
    {
        if (log != nullptr && log->log != nullptr)
            log->log (host, CLAP_LOG_HOST_MISBEHAVING, message);
    }

    // Debug builds only: a call tagged [main-thread] or [audio-thread] that arrives elsewhere is
    // reported to the host, when the host can tell.
    void ensureMainThread ([[maybe_unused]] const char* call) const
    {
#if JUCE_DEBUG
        if (threadCheck != nullptr && threadCheck->is_main_thread != nullptr && !threadCheck->is_main_thread (host))
            logMisbehaviour ((juce::String (call) + " called off the main thread").toRawUTF8());
#endif
    }

    void ensureAudioThread ([[maybe_unused]] const char* call) const
    {
#if JUCE_DEBUG
        if (threadCheck != nullptr && threadCheck->is_audio_thread != nullptr && !threadCheck->is_audio_thread (host))
            logMisbehaviour ((juce::String (call) + " called off the audio thread").toRawUTF8());
#endif
    }
};

// One instance of the plug-in, reached by the host through the C struct it contains. The host
// calls init, then activate, then process for each block, then deactivate and destroy, which
// deletes the object. As the processor's play head it answers position queries from the transport
// that process keeps up to date. As a JUCE event loop listener it mirrors JUCE's file descriptors
// to the host while an editor exists.
class ClapPlugin final : private juce::AudioPlayHead, private juce::LinuxEventLoopInternal::Listener
{
public:
    // Fills in the function table and nothing more; the processor and JUCE itself are created in
    // init. The lambdas capture nothing, so they convert to plain C function pointers and find
    // their object through plugin_data.
    explicit ClapPlugin (const clap_host_t* hostToUse)
    {
        host.host = hostToUse;
        plugin.desc = &kDescriptor;
        plugin.plugin_data = this;
        plugin.init = [] (const clap_plugin_t* p) { return from (p).init(); };
        plugin.destroy = [] (const clap_plugin_t* p) { from (p).destroy(); };
        plugin.activate = [] (const clap_plugin_t* p, double sampleRate, uint32_t minFrames, uint32_t maxFrames)
        { return from (p).activate (sampleRate, minFrames, maxFrames); };
        plugin.deactivate = [] (const clap_plugin_t* p) { from (p).deactivate(); };
        plugin.start_processing = [] (const clap_plugin_t* p) { return from (p).startProcessing(); };
        plugin.stop_processing = [] (const clap_plugin_t* p) { from (p).stopProcessing(); };
        plugin.reset = [] (const clap_plugin_t* p) { from (p).reset(); };
        plugin.process = [] (const clap_plugin_t* p, const clap_process_t* process)
        { return process != nullptr ? from (p).process (*process) : CLAP_PROCESS_ERROR; };
        plugin.get_extension = [] (const clap_plugin_t* p, const char* id) { return from (p).getExtension (id); };
        // Empty because nothing in this class asks the host for a main-thread callback; JUCE's
        // messages arrive through the timer and the file descriptors instead.
        plugin.on_main_thread = [] (const clap_plugin_t*) {};
    }

    ~ClapPlugin() override = default;

    // The factory returns the address of this member, so the host's pointer is valid until destroy
    // deletes the object around it.
    clap_plugin_t plugin {};

    // The entry points, called through the function tables below.
    static ClapPlugin& from (const clap_plugin_t* p) { return *static_cast<ClapPlugin*> (p->plugin_data); }

    //==============================================================================
    bool init() // [main-thread]
    {
        host.queryAll();
        host.ensureMainThread ("clap_plugin.init");

        // Must come before createPluginFilter, since the processor may use JUCE's message manager
        // as soon as it is constructed.
        juceInitialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();

        // JUCE's message thread is the host's main thread: every main-thread call lands here.
        if (auto* messageManager = juce::MessageManager::getInstance(); !messageManager->isThisTheMessageThread())
            messageManager->setCurrentThreadAsMessageThread();

        processor.reset (createPluginFilter());

        // A failed init still ends in destroy, which is why destroy and the query methods accept a
        // null processor.
        if (processor == nullptr)
            return false;

        // The processor keeps a raw pointer to this object, which holds because destroy releases
        // the processor before deleting the object.
        processor->setPlayHead (this);
        return true;
    }

    // Tears down in dependency order: the editor refers to the processor, and both rely on JUCE
    // being initialised. No member may be touched after the final delete.
    void destroy() // [main-thread]
    {
        host.ensureMainThread ("clap_plugin.destroy");
        destroyWindow();

        // Covers a host that destroys the plug-in without deactivating it, so prepareToPlay is
        // still paired with releaseResources.
        if (processor != nullptr && isActive)
            processor->releaseResources();

        processor.reset();
        juceInitialiser.reset();
        delete this;
    }

    // Allocates what process needs, so that the audio thread finds its storage ready. A second
    // activate without a deactivate in between is refused, and the minimum frame count is ignored.
    bool activate (double sampleRate, uint32_t, uint32_t maxFrames) // [main-thread]
    {
        host.ensureMainThread ("clap_plugin.activate");

        if (processor == nullptr || isActive || sampleRate <= 0.0)
            return false;

        // CLAP counts frames in unsigned 32 bits and JUCE in int, so a larger maximum is capped to
        // keep it from turning negative.
        const auto maxBlock = (int)std::min (maxFrames, (uint32_t)INT_MAX);
        // Comes before prepareToPlay so that a processor asking for its sample rate or block size
        // there already sees the new values.
        processor->setRateAndBufferSizeDetails (sampleRate, maxBlock);
        processor->prepareToPlay (sampleRate, maxBlock);

        // Reserves 2048 * 16 = 32768 bytes now; clearing the buffer later keeps the storage, so
        // adding events need not allocate.
        midi.ensureSize ((size_t)kMaxMidiEventsPerBlock * kMidiBytesPerEvent);
        // The size is also the limit that routeAudioInPlace checks against: a block with more
        // output channels than the processor has is rejected rather than written past the end.
        channelPointers.assign ((size_t)std::max (processor->getTotalNumOutputChannels(), 1), nullptr);
        sampleRateHz = sampleRate;
        isActive = true;
        return true;
    }

    void deactivate() // [main-thread]
    {
        host.ensureMainThread ("clap_plugin.deactivate");

        // Makes a repeated call harmless and guarantees a processor below, as isActive is only set
        // once one exists.
        if (!isActive)
            return;

        processor->releaseResources();
        isActive = false;
    }

    bool startProcessing() // [audio-thread]
    {
        host.ensureAudioThread ("clap_plugin.start_processing");
        return isActive;
    }

    void stopProcessing() // [audio-thread]
    {
        host.ensureAudioThread ("clap_plugin.stop_processing");
    }

    void reset() // [audio-thread]
    {
        host.ensureAudioThread ("clap_plugin.reset");

        if (processor != nullptr)
            processor->reset();
    }

    //==============================================================================
    clap_process_status process (const clap_process_t& block) // [audio-thread]
    {
        if (!isActive)
            return CLAP_PROCESS_ERROR;

        // Ends up as the number of channels across all output buses, and bounds the entries of
        // channelPointers that are valid in this block.
        int numChannels = 0;

        if (!routeAudioInPlace (block, numChannels))
            return CLAP_PROCESS_ERROR;

        // A null transport means the host has no timeline for this block, and getPosition then
        // returns nothing unless a transport event arrives later in the block.
        hasTransport = block.transport != nullptr;

        // Kept as a copy because transport events replace it partway through the block while the
        // host's struct stays as it was.
        if (hasTransport)
            transport = *block.transport;

        const auto numFrames = block.frames_count;
        const auto* events = block.in_events;
        // A missing list or missing function pointers count as zero events, so the audio is still
        // processed.
        const auto numEvents =
            (events != nullptr && events->size != nullptr && events->get != nullptr) ? events->size (events) : 0u;
        // First frame not yet handed to the processor. It only moves forward, and frames before it
        // are finished.
        uint32_t segmentStart = 0;

        for (uint32_t index = 0; index < numEvents; ++index)
        {
            const auto* header = events->get (events, index);

            // Type numbers have a meaning only within their event space, so an event from another
            // space could be mistaken for a note or transport if it got through.
            if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID)
                continue;

            // Keeps each event inside the part still to be processed. With segmentStart 100 and
            // 512 frames, a time of 40 becomes 100 and a time of 600 becomes 511. The zero-frame
            // case avoids numFrames - 1 wrapping round.
            const auto time = std::clamp (header->time, segmentStart, numFrames > 0 ? numFrames - 1 : 0u);

            // A new transport only applies from its own sample on, so that is the one place to split.
            if (header->type == CLAP_EVENT_TRANSPORT && header->size >= sizeof (clap_event_transport_t))
            {
                // The frames before the change must run while the old transport is still in place.
                // For 512 frames and a transport event at 200, frames 0 to 199 run here, and 200
                // to 511 run later with the new one.
                runProcessor (segmentStart, time, numChannels);
                segmentStart = time;
                transport = *reinterpret_cast<const clap_event_transport_t*> (header);
                hasTransport = true;
                continue;
            }

            // Positions count from the start of the segment, not the block: after a split at 200,
            // a note at 300 is queued at 100.
            addMidiEvent (*header, (int)(time - segmentStart));
        }

        // Runs what is left after the last split, or the whole block if there was none.
        runProcessor (segmentStart, numFrames, numChannels);
        // The stored transport is only current during this call, so a position query between
        // blocks gets an empty answer instead of a stale one.
        hasTransport = false;
        return CLAP_PROCESS_CONTINUE;
    }

    // The processor works on the output buffers: each gets its input first unless the host
    // already processes in place.
    bool routeAudioInPlace (const clap_process_t& block, int& numChannels) // [audio-thread]
    {
        const auto numFrames = (int)std::min (block.frames_count, (uint32_t)INT_MAX);

        // Flattens the output buses into one channel list in bus order. With two stereo outputs,
        // the second bus's left channel becomes index 2.
        for (uint32_t bus = 0; bus < block.audio_outputs_count; ++bus)
        {
            const auto& output = block.audio_outputs[bus];
            // Buses pair up by index; an output bus with no input of the same index is treated as
            // having a silent input.
            const auto* input = bus < block.audio_inputs_count ? &block.audio_inputs[bus] : nullptr;

            if (output.channel_count > 0 && output.data32 == nullptr)
                return false;

            for (uint32_t channel = 0; channel < output.channel_count; ++channel)
            {
                if ((size_t)numChannels >= channelPointers.size() || output.data32[channel] == nullptr)
                    return false;

                auto* destination = output.data32[channel];
                const float* source = nullptr;

                // Source stays null when the input bus is missing or narrower than the output. A
                // mono input on a stereo output therefore fills the left channel and leaves the
                // right one to be cleared.
                if (input != nullptr && input->data32 != nullptr && channel < input->channel_count)
                    source = input->data32[channel];

                // Output buffers may hold leftovers from the host, and the processor would read
                // those as its input if they were not cleared.
                if (source == nullptr)
                    juce::FloatVectorOperations::clear (destination, numFrames);
                else if (source != destination)
                    juce::FloatVectorOperations::copy (destination, source, numFrames);

                // These are pointers to the start of the whole block; runProcessor applies the
                // segment offset itself.
                channelPointers[(size_t)numChannels++] = destination;
            }
        }

        return true;
    }

    // Translates one CLAP event into raw MIDI bytes and queues it for the segment being collected.
    // Types it does not handle leave numBytes at zero and are ignored.
    void addMidiEvent (const clap_event_header_t& header, int samplePosition) // [audio-thread]
    {
        // Staying under the count keeps the buffer within the storage reserved in activate. Events
        // over the limit are dropped.
        if (midiEventCount >= kMaxMidiEventsPerBlock)
            return;

        juce::uint8 bytes[3] {};
        int numBytes = 0;

        // The header's own size is compared before the cast, as reading a struct the host made
        // shorter would run past its memory.
        if ((header.type == CLAP_EVENT_NOTE_ON || header.type == CLAP_EVENT_NOTE_OFF) &&
            header.size >= sizeof (clap_event_note_t))
        {
            const auto& note = reinterpret_cast<const clap_event_note_t&> (header);

            // CLAP uses -1 as a wildcard. It is accepted for the port, which a MIDI message does
            // not carry, but one message cannot address every channel or key, so those are
            // skipped.
            if (note.port_index > 0 || note.channel < 0 || note.channel > 15 || note.key < 0 || note.key > 127)
                return;

            // Scales 0..1 to 0..127 and clamps. A note-on with velocity 0.5 on channel 2, key 60
            // gives 63.5, rounded to 64, and so the bytes 0x92, 60, 64.
            const auto velocity = juce::jlimit (0, 127, juce::roundToInt (note.velocity * 127.0));
            const bool isNoteOn = header.type == CLAP_EVENT_NOTE_ON;

            // A CLAP note-on with velocity 0 is still a note-on; in MIDI it would read as a note-off.
            bytes[0] = (juce::uint8) ((isNoteOn ? 0x90 : 0x80) | note.channel);
            bytes[1] = (juce::uint8)note.key;
            bytes[2] = (juce::uint8) (isNoteOn ? std::max (velocity, 1) : velocity);
            numBytes = 3;
        }
        else if (header.type == CLAP_EVENT_MIDI && header.size >= sizeof (clap_event_midi_t))
        {
            const auto& message = reinterpret_cast<const clap_event_midi_t&> (header);
            const auto status = message.data[0];

            // Below 0x80 is a data byte with no status before it. 0xf0 and 0xf7 belong to system
            // exclusive messages, whose length does not follow from the first byte and may exceed
            // three bytes.
            if (message.port_index != 0 || status < 0x80 || status == 0xf0 || status == 0xf7)
                return;

            // For the status bytes that get this far the length is 1 to 3, so the copy fits in
            // bytes. A program change, 0xc0, takes two, and the unused third byte is left out.
            numBytes = juce::MidiMessage::getMessageLengthFromFirstByte (status);
            std::copy (message.data, message.data + numBytes, bytes);
        }

        if (numBytes == 0)
            return;

        midi.addEvent (bytes, numBytes, samplePosition);
        ++midiEventCount;
    }

    // Processes the frames from start up to but not including end, together with the MIDI queued
    // for them.
    void runProcessor (uint32_t start, uint32_t end, int numChannels) // [audio-thread]
    {
        // An empty segment leaves the queued MIDI in place. With a note and then a transport event
        // both at frame 0, the note stays at position 0 and plays in the segment that follows.
        if (end <= start)
            return;

        // Refers to the host's output memory at the given offset without copying, so whatever
        // processBlock writes is already the plug-in's output.
        juce::AudioBuffer<float> buffer (channelPointers.data(), numChannels, (int)start, (int)(end - start));
        processor->processBlock (buffer, midi);
        // Also throws away any MIDI the processor left in the buffer; otherwise it would come back
        // as input for the next segment.
        midi.clear();
        midiEventCount = 0;
    }

    // [audio-thread], from inside processBlock: the transport of the segment being processed.
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (!hasTransport)
            return {};

        return positionFromTransport (transport);
    }

    //==============================================================================
    const void* getExtension (const char* id) const; // [thread-safe]

    //==============================================================================
    uint32_t audioPortCount (bool isInput) const // [main-thread]
    {
        // Port indexes are JUCE bus indexes, so audioPortInfo can pass its index straight to
        // getBus.
        return processor != nullptr ? (uint32_t)processor->getBusCount (isInput) : 0;
    }

    bool audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info_t& info) const // [main-thread]
    {
        if (processor == nullptr || index >= audioPortCount (isInput))
            return false;

        const auto* bus = processor->getBus (isInput, (int)index);
        // Null when the other direction has fewer buses, which the in-place check below allows
        // for.
        const auto* opposite = processor->getBus (!isInput, (int)index);
        const auto numChannels = (uint32_t)bus->getNumberOfChannels();

        // Clears fields left over from the caller, so anything not set below reads as zero or
        // null.
        info = {};
        info.id = index;
        bus->getName().copyToUTF8 (info.name, sizeof (info.name));
        info.flags = index == 0 ? (uint32_t)CLAP_AUDIO_PORT_IS_MAIN : 0u;
        info.channel_count = numChannels;
        // Layouts other than mono and stereo get no type, and the host has just the channel count
        // to go by.
        info.port_type = numChannels == 2 ? CLAP_PORT_STEREO : numChannels == 1 ? CLAP_PORT_MONO : nullptr;
        // Since id equals index in both directions, the index also names the partner port. Stereo
        // in and stereo out on bus 0 pair up as 0, while mono in with stereo out gives
        // CLAP_INVALID_ID.
        info.in_place_pair =
            (opposite != nullptr && (uint32_t)opposite->getNumberOfChannels() == numChannels) ? index : CLAP_INVALID_ID;
        return true;
    }

    // At most one port, and for input only; MIDI produced by the processor is not passed on to the
    // host.
    uint32_t notePortCount (bool isInput) const // [main-thread]
    {
        return isInput && processor != nullptr && processor->acceptsMidi() ? 1u : 0u;
    }

    bool notePortInfo (uint32_t index, bool isInput, clap_note_port_info_t& info) const // [main-thread]
    {
        if (index >= notePortCount (isInput))
            return false;

        info = {};
        info.id = index;
        // These must match what addMidiEvent understands: CLAP notes and short MIDI messages.
        info.supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI;
        info.preferred_dialect = CLAP_NOTE_DIALECT_MIDI;
        juce::String ("MIDI Input").copyToUTF8 (info.name, sizeof (info.name));
        return true;
    }

    //==============================================================================
    bool saveState (const clap_ostream_t* stream) // [main-thread]
    {
        host.ensureMainThread ("clap_plugin_state.save");

        if (processor == nullptr || stream == nullptr || stream->write == nullptr)
            return false;

        juce::MemoryBlock state;
        processor->getStateInformation (state);

        const auto* bytes = static_cast<const char*> (state.getData());
        uint64_t written = 0;

        // A host may accept fewer bytes than offered. For a state of 10000 bytes and a host taking
        // 4096 at a time, the loop writes 4096, 4096 and 1808.
        while (written < state.getSize())
        {
            const auto result = stream->write (stream, bytes + written, state.getSize() - written);

            // Zero counts as failure along with negative results, as a stream that accepts nothing
            // would keep this loop running forever.
            if (result <= 0)
                return false;

            written += (uint64_t)result;
        }

        return true;
    }

    bool loadState (const clap_istream_t* stream) // [main-thread]
    {
        host.ensureMainThread ("clap_plugin_state.load");

        if (processor == nullptr || stream == nullptr || stream->read == nullptr)
            return false;

        // The whole stream is collected before the processor sees it, so a read that fails halfway
        // leaves the current settings untouched.
        juce::MemoryBlock state;
        char chunk[kStateReadChunkBytes];

        for (;;)
        {
            const auto result = stream->read (stream, chunk, sizeof (chunk));

            if (result < 0)
                return false;

            // Zero marks the end of the stream, and a short read before that simply adds a smaller
            // piece.
            if (result == 0)
                break;

            // Capped at the size of chunk, so a host reporting more than was asked for cannot make
            // append read beyond the array.
            state.append (chunk, (size_t)std::min ((uint64_t)result, kStateReadChunkBytes));
        }

        // An empty state is reported as a failed load, and setStateInformation takes its size as
        // an int, which sets the upper limit.
        if (state.getSize() == 0 || state.getSize() > (size_t)INT_MAX)
            return false;

        processor->setStateInformation (state.getData(), (int)state.getSize());
        return true;
    }

    uint32_t latencySamples() const // [main-thread]
    {
        return processor != nullptr ? (uint32_t)std::max (processor->getLatencySamples(), 0) : 0u;
    }

    uint32_t tailSamples() const // [main-thread, audio-thread]
    {
        if (processor == nullptr)
            return 0;

        // A tail of 2.5 seconds at 48000 Hz gives 120000 samples. Before the first activate the
        // rate is 0, and so is the tail.
        const auto samples = processor->getTailLengthSeconds() * sampleRateHz;

        // Written as a negated comparison so that NaN, which an infinite tail times a rate of 0
        // produces, also returns 0.
        if (!(samples > 0.0))
            return 0;

        // CLAP reads INT32_MAX and above as an endless tail, so an infinite length from JUCE
        // arrives with its meaning intact. It also avoids converting a double that does not fit.
        return samples >= (double)INT32_MAX ? (uint32_t)INT32_MAX : (uint32_t)samples;
    }

    bool setRenderMode (clap_plugin_render_mode mode) // [main-thread]
    {
        if (processor == nullptr || (mode != CLAP_RENDER_REALTIME && mode != CLAP_RENDER_OFFLINE))
            return false;

        processor->setNonRealtime (mode == CLAP_RENDER_OFFLINE);
        return true;
    }

    //==============================================================================
    // Offered whatever the host: scanners ask with a bare host and remember the answer.
    bool hasWindow() const { return processor != nullptr && processor->hasEditor(); }

    // The window lives on JUCE's message loop, which only runs when the host calls back into us.
    bool canOpenWindow() const { return hasWindow() && host.canUseTimerSupport(); }

    // The text is compared and not the pointer, as the host passes its own copy of the API name.
    static bool isX11Embedding (const char* api, bool isFloating)
    {
        return !isFloating && api != nullptr && std::strcmp (api, CLAP_WINDOW_API_X11) == 0;
    }

    bool createWindow (const char* api, bool isFloating) // [main-thread]
    {
        host.ensureMainThread ("clap_plugin_gui.create");

        // One editor at a time: a second create fails until destroyWindow has run.
        if (!canOpenWindow() || !isX11Embedding (api, isFloating) || editor != nullptr)
            return false;

        // The processor also remembers this editor by raw pointer, while ownership sits here, so
        // destroyWindow has to tell the processor before deleting it.
        editor.reset (processor->createEditorIfNeeded());

        if (editor == nullptr)
            return false;

        startMessageLoop();
        return true;
    }

    // Called both by the host and from destroy, so it must cope with having no editor. The
    // processor is told while the editor still exists, and the message loop stops last because
    // closing the window still involves JUCE's event handling.
    void destroyWindow() // [main-thread]
    {
        if (editor == nullptr)
            return;

        editor->removeFromDesktop();
        processor->editorBeingDeleted (editor.get());
        editor.reset();
        stopMessageLoop();
    }

    bool setParentWindow (const clap_window_t* window) // [main-thread]
    {
        host.ensureMainThread ("clap_plugin_gui.set_parent");

        // Zero is not a valid X11 window, and passing it on as a null parent would give a
        // free-standing window instead of an embedded one.
        if (editor == nullptr || window == nullptr || window->x11 == 0 || window->api == nullptr ||
            std::strcmp (window->api, CLAP_WINDOW_API_X11) != 0)
            return false;

        editor->setOpaque (true);
        // Attaching to the host's window creates the editor's peer, from which getWindowSize then
        // takes its scale.
        editor->addToDesktop (0, reinterpret_cast<void*> (window->x11));
        editor->setVisible (true);

        // Some hosts draw or map their window right after this call returns.
        sendWindowRequestsToServer (true);
        return true;
    }

    bool setWindowVisible (bool shouldBeVisible) // [main-thread]
    {
        if (editor == nullptr)
            return false;

        // Hiding keeps the editor and the message loop alive, so showing it again needs no new
        // create.
        editor->setVisible (shouldBeVisible);
        sendWindowRequestsToServer (false);
        return true;
    }

    // JUCE queues X requests until its own event handling flushes them, which inside a host can be
    // much later; a window the host shows or hides should change at once.
    static void sendWindowRequestsToServer (bool waitUntilProcessed)
    {
        auto* display = juce::XWindowSystem::getInstance()->getDisplay();

        if (display == nullptr)
            return;

        // xSync waits until the server has handled the requests, while xFlush merely sends them.
        // Waiting costs a round trip, so it is kept for embedding.
        if (waitUntilProcessed)
            juce::X11Symbols::getInstance()->xSync (display, False);
        else
            juce::X11Symbols::getInstance()->xFlush (display);
    }

    // X11 sizes are physical pixels: the editor's size times the scale JUCE applies for the display.
    bool getWindowSize (uint32_t* width, uint32_t* height) const // [main-thread]
    {
        if (editor == nullptr || width == nullptr || height == nullptr)
            return false;

        // The peer knows the scale of the display it is on but exists only after set_parent.
        // Before that the primary display's scale stands in, or 1.0 without one. An 800 x 600
        // editor at 1.5 reports 1200 x 900.
        double scale = 1.0;

        if (auto* peer = editor->getPeer())
            scale = peer->getPlatformScaleFactor();
        else if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            scale = display->scale;

        *width = (uint32_t)juce::roundToInt (editor->getWidth() * scale);
        *height = (uint32_t)juce::roundToInt (editor->getHeight() * scale);
        return true;
    }

    // Agrees only to the size the editor already has, in physical pixels, and resizes nothing.
    bool acceptsWindowSize (uint32_t width, uint32_t height) const // [main-thread]
    {
        uint32_t currentWidth = 0, currentHeight = 0;
        return getWindowSize (&currentWidth, &currentHeight) && width == currentWidth && height == currentHeight;
    }

    //==============================================================================
    void startMessageLoop() // [main-thread]
    {
        // The result is stored because a timer the host refused must not be unregistered later.
        if (host.canUseTimerSupport() && !isTimerRegistered)
            isTimerRegistered = host.timerSupport->register_timer (host.host, kMessageTimerPeriodMs, &timerId);

        // Optional on top of the timer: descriptors let JUCE react as soon as data arrives, and
        // without them the timer alone drives the messages.
        if (host.canUsePosixFdSupport() && !isListeningToFds)
        {
            juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
            // Has to be set before the call below, which returns at once while it is false. That
            // call passes on the descriptors JUCE already had open.
            isListeningToFds = true;
            fdCallbacksChanged();
        }
    }

    void stopMessageLoop() // [main-thread]
    {
        // JUCE's listener goes first, so that no change notice can register a descriptor again
        // while the list is being emptied.
        if (isListeningToFds)
        {
            juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
            isListeningToFds = false;
        }

        for (const auto fd : fdsRegisteredWithHost)
            host.posixFdSupport->unregister_fd (host.host, fd);

        fdsRegisteredWithHost.clear();

        if (isTimerRegistered)
            host.timerSupport->unregister_timer (host.host, timerId);

        isTimerRegistered = false;
    }

    // [main-thread] JUCE opened or closed a file descriptor (its message queue, the X display).
    // Read interest only: asking for write readiness keeps some hosts polling at full CPU.
    void fdCallbacksChanged() override
    {
        if (!isListeningToFds)
            return;

        // Compares JUCE's current descriptors with those the host has. If the host has 5 and 7 and
        // JUCE now reports 5 and 9, then 7 is unregistered and 9 registered. Sorting is needed for
        // the binary search below.
        auto current = juce::LinuxEventLoopInternal::getRegisteredFds();
        std::sort (current.begin(), current.end());

        for (auto it = fdsRegisteredWithHost.begin(); it != fdsRegisteredWithHost.end();)
        {
            if (std::binary_search (current.begin(), current.end(), *it))
            {
                ++it;
                continue;
            }

            host.posixFdSupport->unregister_fd (host.host, *it);
            it = fdsRegisteredWithHost.erase (it);
        }

        // Only descriptors the host accepted are remembered, so a refused one is never
        // unregistered and is tried again at the next change.
        for (const auto fd : current)
            if (std::find (fdsRegisteredWithHost.begin(), fdsRegisteredWithHost.end(), fd) ==
                    fdsRegisteredWithHost.end() &&
                host.posixFdSupport->register_fd (host.host, fd, CLAP_POSIX_FD_READ))
                fdsRegisteredWithHost.push_back (fd);
    }

    void onFd (int fd) // [main-thread]
    {
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
    }

    void onTimer() // [main-thread]
    {
        // Stops as soon as no message is pending. After 256 messages the rest wait for the next
        // tick, which gives the host its thread back.
        for (int i = 0; i < kMaxDispatchesPerTimerTick && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
    }

private:
    HostServices host;

    // Declared first among JUCE objects so that it is released last.
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInitialiser;
    // Declared before the editor, so that even default destruction releases the editor first.
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    // True between a successful activate and the matching deactivate. While it holds, the
    // processor exists and channelPointers is sized.
    bool isActive = false;
    double sampleRateHz = 0.0;

    // Holds the events of the segment being collected, with positions relative to its start.
    // midiEventCount follows it and is reset along with it in runProcessor.
    juce::MidiBuffer midi;
    int midiEventCount = 0;
    std::vector<float*> channelPointers;
    // Meaningful only while hasTransport is true; getPosition checks that flag before reading it.
    clap_event_transport_t transport {};
    bool hasTransport = false;

    clap_id timerId = CLAP_INVALID_ID;
    bool isTimerRegistered = false;
    bool isListeningToFds = false;
    // The descriptors the host is polling for us right now, which can be fewer than JUCE has open.
    std::vector<int> fdsRegisteredWithHost;

    // A copy would carry a plugin_data pointer to the original object.
    JUCE_DECLARE_NON_COPYABLE (ClapPlugin)
};

//==============================================================================
constexpr clap_plugin_audio_ports_t audioPortsExtension {
    [] (const clap_plugin_t* p, bool isInput) { return ClapPlugin::from (p).audioPortCount (isInput); },
    [] (const clap_plugin_t* p, uint32_t index, bool isInput, clap_audio_port_info_t* info)
    { return info != nullptr && ClapPlugin::from (p).audioPortInfo (index, isInput, *info); },
};

// Entries in these tables are matched by position, so their order must follow the struct's
// members. Output pointers are checked here because the methods take references.
constexpr clap_plugin_note_ports_t notePortsExtension {
    [] (const clap_plugin_t* p, bool isInput) { return ClapPlugin::from (p).notePortCount (isInput); },
    [] (const clap_plugin_t* p, uint32_t index, bool isInput, clap_note_port_info_t* info)
    { return info != nullptr && ClapPlugin::from (p).notePortInfo (index, isInput, *info); },
};

constexpr clap_plugin_state_t stateExtension {
    [] (const clap_plugin_t* p, const clap_ostream_t* stream) { return ClapPlugin::from (p).saveState (stream); },
    [] (const clap_plugin_t* p, const clap_istream_t* stream) { return ClapPlugin::from (p).loadState (stream); },
};

constexpr clap_plugin_latency_t latencyExtension {
    [] (const clap_plugin_t* p) { return ClapPlugin::from (p).latencySamples(); },
};

constexpr clap_plugin_tail_t tailExtension {
    [] (const clap_plugin_t* p) { return ClapPlugin::from (p).tailSamples(); },
};

// The processor registers no parameters of its own; its settings travel in the state.
constexpr clap_plugin_params_t paramsExtension {
    [] (const clap_plugin_t*) { return 0u; },
    [] (const clap_plugin_t*, uint32_t, clap_param_info_t*) { return false; },
    [] (const clap_plugin_t*, clap_id, double*) { return false; },
    [] (const clap_plugin_t*, clap_id, double, char*, uint32_t) { return false; },
    [] (const clap_plugin_t*, clap_id, const char*, double*) { return false; },
    [] (const clap_plugin_t*, const clap_input_events_t*, const clap_output_events_t*) {},
};

// The first entry tells the host there is no hard realtime requirement, which is what permits
// offline rendering through the second.
constexpr clap_plugin_render_t renderExtension {
    [] (const clap_plugin_t*) { return false; },
    [] (const clap_plugin_t* p, clap_plugin_render_mode mode) { return ClapPlugin::from (p).setRenderMode (mode); },
};

// The timer id is ignored, as an instance registers no more than one timer.
constexpr clap_plugin_timer_support_t timerExtension {
    [] (const clap_plugin_t* p, clap_id) { ClapPlugin::from (p).onTimer(); },
};

constexpr clap_plugin_posix_fd_support_t posixFdExtension {
    [] (const clap_plugin_t* p, int fd, clap_posix_fd_flags_t) { ClapPlugin::from (p).onFd (fd); },
};

// The editor has a fixed size. Host scaling is declined: JUCE already scales the window for
// the X server's resolution, and applying the host's factor on top would scale twice.
constexpr clap_plugin_gui_t guiExtension {
    [] (const clap_plugin_t* p, const char* api, bool isFloating)
    { return ClapPlugin::from (p).hasWindow() && ClapPlugin::isX11Embedding (api, isFloating); },
    [] (const clap_plugin_t*, const char** api, bool* isFloating)
    {
        // Answers with the one combination isX11Embedding accepts: X11 and not floating.
        if (api == nullptr || isFloating == nullptr)
            return false;
        *api = CLAP_WINDOW_API_X11;
        *isFloating = false;
        return true;
    },
    [] (const clap_plugin_t* p, const char* api, bool isFloating)
    { return ClapPlugin::from (p).createWindow (api, isFloating); },
    [] (const clap_plugin_t* p) { ClapPlugin::from (p).destroyWindow(); },
    [] (const clap_plugin_t*, double) { return false; },
    [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
    { return ClapPlugin::from (p).getWindowSize (width, height); },
    [] (const clap_plugin_t*) { return false; },
    [] (const clap_plugin_t*, clap_gui_resize_hints_t*) { return false; },
    [] (const clap_plugin_t*, uint32_t*, uint32_t*) { return false; },
    [] (const clap_plugin_t* p, uint32_t width, uint32_t height)
    { return ClapPlugin::from (p).acceptsWindowSize (width, height); },
    [] (const clap_plugin_t* p, const clap_window_t* window) { return ClapPlugin::from (p).setParentWindow (window); },
    [] (const clap_plugin_t*, const clap_window_t*) { return false; },
    [] (const clap_plugin_t*, const char*) {},
    [] (const clap_plugin_t* p) { return ClapPlugin::from (p).setWindowVisible (true); },
    [] (const clap_plugin_t* p) { return ClapPlugin::from (p).setWindowVisible (false); },
};

// Defined after the tables because it returns their addresses. They are constant and shared by all
// instances, and from recovers the object on each call.
const void* ClapPlugin::getExtension (const char* id) const
{
    if (id == nullptr)
        return nullptr;

    const auto is = [id] (const char* name) { return std::strcmp (id, name) == 0; };

    if (is (CLAP_EXT_AUDIO_PORTS))
        return &audioPortsExtension;
    if (is (CLAP_EXT_NOTE_PORTS))
        return &notePortsExtension;
    if (is (CLAP_EXT_STATE))
        return &stateExtension;
    if (is (CLAP_EXT_LATENCY))
        return &latencyExtension;
    if (is (CLAP_EXT_TAIL))
        return &tailExtension;
    if (is (CLAP_EXT_PARAMS))
        return &paramsExtension;
    if (is (CLAP_EXT_RENDER))
        return &renderExtension;
    if (is (CLAP_EXT_TIMER_SUPPORT))
        return &timerExtension;
    if (is (CLAP_EXT_POSIX_FD_SUPPORT))
        return &posixFdExtension;
    // Withheld when the processor has no editor, and also before init, when there is no processor
    // to ask.
    if (is (CLAP_EXT_GUI) && hasWindow())
        return &guiExtension;

    return nullptr;
}

//==============================================================================
std::atomic<int> entryInitCount { 0 };

constexpr clap_plugin_factory_t kFactory {
    [] (const clap_plugin_factory_t*) { return 1u; },
    [] (const clap_plugin_factory_t*, uint32_t index) { return index == 0 ? &kDescriptor : nullptr; },
    [] (const clap_plugin_factory_t*, const clap_host_t* host, const char* pluginId) -> const clap_plugin_t*
    {
        // Checked before anything is allocated: the major version must be at least 1, and the id
        // must be that of the single descriptor.
        if (host == nullptr || host->clap_version.major < 1 || pluginId == nullptr ||
            std::strcmp (pluginId, kDescriptor.id) != 0)
            return nullptr;

        // Ownership passes to the host with this pointer; the object is freed when the host calls
        // destroy, not by the factory.
        return &(new ClapPlugin (host))->plugin;
    },
};

// Hosts may call init more than once; each successful init is matched by one deinit.
bool entryInit (const char*)
{
    ++entryInitCount;
    return true;
}

// Counts down without going below zero, so a surplus deinit cannot cancel a later init. When the
// exchange fails it reloads count, and the loop tests the fresh value.
void entryDeinit()
{
    auto count = entryInitCount.load();

    while (count > 0 && !entryInitCount.compare_exchange_weak (count, count - 1))
    {
    }
}

const void* entryGetFactory (const char* factoryId)
{
    // The factory is handed out only between init and the last matching deinit.
    if (entryInitCount.load() <= 0 || factoryId == nullptr || std::strcmp (factoryId, CLAP_PLUGIN_FACTORY_ID) != 0)
        return nullptr;

    return &kFactory;
}
} // namespace

// Hosts look this symbol up by name in the loaded library, so it needs C linkage and must stay
// visible even when the build hides symbols by default.
extern "C" __attribute__ ((visibility ("default"))) const clap_plugin_entry_t clap_entry {
    GRTH_CLAP_VERSION_INIT,
    entryInit,
    entryDeinit,
    entryGetFactory,
};
