/*
 * Turns the host's C calls into work for one JUCE processor. The constructor fills the function
 * table, and each entry finds its instance through plugin_data. init creates the processor,
 * activate prepares it and start_processing opens the gate that process checks; stopping runs the
 * same steps backwards. For each block, audio is routed into the host's output buffers, events are
 * gathered as MIDI, and the block is cut wherever the transport changes, so the processor can ask
 * for the right position while it runs. State, ports, latency and window calls go to the same
 * processor or its window.
 */
#include "ClapPlugin.h"

#include "ClapEvents.h"
#include "GRTHProcessor.h"
#include "PluginFormat.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace
{
// Bounds one run of the processor, not the whole host block, because forgetMidi() restarts the
// count after each segment.
constexpr int kMaxMidiEventsPerBlock = 2048;
constexpr size_t kMidiBytesPerEvent = 16; // sample position, size and up to 3 bytes, rounded up
constexpr uint64_t kStateReadChunkBytes = 4096;
} // namespace

ClapPlugin::ClapPlugin (const clap_host_t* hostToUse, const clap_plugin_descriptor_t* descriptor)
{
    // Only the pointer is stored here. CLAP forbids asking the host for extensions before init, so
    // the optional services stay null until then.
    host.host = hostToUse;
    plugin.desc = descriptor;
    plugin.plugin_data = this;
    // init comes first and finds out how to check threads, so it cannot go through onMainThread.
    plugin.init = [] (const clap_plugin_t* p) { return from (p).init(); };
    plugin.destroy = [] (const clap_plugin_t* p) { onMainThread (p, "clap_plugin.destroy").destroy(); };
    plugin.activate = [] (const clap_plugin_t* p, double sampleRate, uint32_t minFrames, uint32_t maxFrames)
    { return onMainThread (p, "clap_plugin.activate").activate (sampleRate, minFrames, maxFrames); };
    plugin.deactivate = [] (const clap_plugin_t* p) { onMainThread (p, "clap_plugin.deactivate").deactivate(); };
    plugin.start_processing = [] (const clap_plugin_t* p)
    { return onAudioThread (p, "clap_plugin.start_processing").startProcessing(); };
    plugin.stop_processing = [] (const clap_plugin_t* p)
    { onAudioThread (p, "clap_plugin.stop_processing").stopProcessing(); };
    plugin.reset = [] (const clap_plugin_t* p) { onAudioThread (p, "clap_plugin.reset").reset(); };
    // A null process pointer is turned into an error here, since process() takes a reference.
    plugin.process = [] (const clap_plugin_t* p, const clap_process_t* process)
    { return process != nullptr ? from (p).process (*process) : CLAP_PROCESS_ERROR; };
    plugin.get_extension = [] (const clap_plugin_t* p, const char* id) { return from (p).getExtension (id); };
    // Nothing is ever deferred to this callback, so it only checks the thread.
    plugin.on_main_thread = [] (const clap_plugin_t* p) { onMainThread (p, "clap_plugin.on_main_thread"); };
}

ClapPlugin::~ClapPlugin() = default;

// The check only reports: a call from the wrong thread is logged in debug builds and then carried
// out all the same.
ClapPlugin& ClapPlugin::onMainThread (const clap_plugin_t* p, const char* call)
{
    auto& self = from (p);
    self.host.ensureMainThread (call);
    return self;
}

ClapPlugin& ClapPlugin::onAudioThread (const clap_plugin_t* p, const char* call)
{
    auto& self = from (p);
    self.host.ensureAudioThread (call);
    return self;
}

//==============================================================================
bool ClapPlugin::init()
{
    // Must precede the thread check, which does nothing while threadCheck is still null.
    host.queryAll();
    host.ensureMainThread ("clap_plugin.init");

    // A second init is refused, as it would replace a processor that may already be active.
    if (processor != nullptr)
        return false;

    juceInitialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();

    // JUCE's message thread is the host's main thread: every main-thread call lands here.
    if (auto* messageManager = juce::MessageManager::getInstance(); !messageManager->isThisTheMessageThread())
        messageManager->setCurrentThreadAsMessageThread();

    // JUCE reads this setting while an AudioProcessor is being constructed, so it has to be in
    // place before createPluginFilter() and is put back straight after.
    juce::AudioProcessor::setTypeOfNextNewPlugin (kClapWrapperType);
    processor.reset (createPluginFilter());
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    if (processor == nullptr)
        return false;

    // From here on the processor's position queries arrive at getPosition().
    processor->setPlayHead (this);
    return true;
}

void ClapPlugin::destroy()
{
    // The order matters. The window goes first, because its editor refers to the processor and its
    // timer and descriptors are registered with the host. The processor goes next, while JUCE is
    // still initialised. The instance frees itself last, and the clap_plugin_t inside it goes too,
    // so the host's pointer is dead afterwards.
    isBeingDestroyed = true;
    destroyWindow();

    if (processor != nullptr && isActive)
        processor->releaseResources();

    processor.reset();
    juceInitialiser.reset();
    delete this;
}

bool ClapPlugin::activate (double sampleRate, uint32_t, uint32_t maxFrames)
{
    if (processor == nullptr || isActive || !GRTHProcessor::isUsableSampleRate (sampleRate))
        return false;

    // JUCE takes the block size as an int, so a larger maximum is capped instead of turning
    // negative.
    const auto maxBlock = (int)std::min (maxFrames, (uint32_t)INT_MAX);
    processor->setRateAndBufferSizeDetails (sampleRate, maxBlock);
    processor->prepareToPlay (sampleRate, maxBlock);

    // Reserves 2048 * 16 = 32768 bytes on the main thread, so that adding events in process() need
    // not allocate.
    midi.ensureSize ((size_t)kMaxMidiEventsPerBlock * kMidiBytesPerEvent);
    forgetMidi();
    hasTransport = false;
    // One slot per output channel, and this size is also the limit routeAudioInPlace() enforces.
    // At least one slot is kept even when the processor has no outputs.
    channelPointers.assign ((size_t)std::max (processor->getTotalNumOutputChannels(), 1), nullptr);
    sampleRateHz = sampleRate;
    // Set last, so the instance counts as active only once everything process() relies on is
    // ready.
    isActive = true;
    return true;
}

void ClapPlugin::deactivate()
{
    if (!isActive)
        return;

    // The audio thread may still be inside process(): the host has to stop processing first. Some
    // hosts (qtractor) do this on every teardown, so one line per instance says all there is to say.
    if (isProcessing)
    {
        if (!hasReportedDeactivateWhileProcessing)
            host.logMisbehaviour ("clap_plugin.deactivate called without clap_plugin.stop_processing first; "
                                  "ignored (reported once per instance)");
        hasReportedDeactivateWhileProcessing = true;
        // isActive stays true, so processing can go on and a later deactivate, or destroy, still
        // releases the resources.
        return;
    }

    processor->releaseResources();
    isActive = false;
}

bool ClapPlugin::startProcessing()
{
    if (!isActive)
        return false;

    // Atomic because the audio thread writes it while deactivate() reads it on the main thread.
    isProcessing = true;
    return true;
}

void ClapPlugin::stopProcessing()
{
    isProcessing = false;
}

void ClapPlugin::reset()
{
    if (isActive)
        processor->reset();
}

//==============================================================================
clap_process_status ClapPlugin::process (const clap_process_t& block)
{
    if (!isActive || !isProcessing)
        return CLAP_PROCESS_ERROR;

    // Events belong to their block: an empty one has no sample to put them at, and no audio.
    const auto numFrames = block.frames_count;

    if (numFrames == 0)
        return CLAP_PROCESS_CONTINUE;

    int numChannels = 0;

    // Runs before any event is read, so a refused block leaves no MIDI behind for the next one.
    if (!routeAudioInPlace (block, numChannels))
        return CLAP_PROCESS_ERROR;

    hasTransport = block.transport != nullptr;

    // Copied because a transport event later in the block replaces it, while the host's block is
    // const.
    if (hasTransport)
        transport = *block.transport;

    const auto* events = block.in_events;
    // A list without both of its functions counts as empty, and the audio is still processed.
    const auto numEvents =
        (events != nullptr && events->size != nullptr && events->get != nullptr) ? events->size (events) : 0u;
    uint32_t segmentStart = 0;

    for (uint32_t index = 0; index < numEvents; ++index)
    {
        const auto* header = events->get (events, index);

        // Type numbers have meaning only within their own event space, so an event from another
        // space could be mistaken for a note or a transport.
        if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID)
            continue;

        // Keeps times in order and inside the block: in 512 frames, a time of 600 becomes 511, and
        // one before the current segment moves up to its start, so the offset below is never
        // negative. segmentStart is itself a clamped time, so the lower bound cannot pass the
        // upper.
        const auto time = std::clamp (header->time, segmentStart, numFrames - 1);

        // A new transport only applies from its own sample on, so that is the one place to split.
        if (header->type == CLAP_EVENT_TRANSPORT && header->size >= sizeof (clap_event_transport_t))
        {
            // The samples before the change must run before the transport is overwritten, since
            // the processor reads it from inside processBlock. With 512 frames, a note at 100, a
            // transport at 200 and a note at 300, this runs 0 to 200 with the first note at 100;
            // the final call runs 200 to 512 with the second at 300 - 200 = 100.
            runProcessor (segmentStart, time, numChannels);
            segmentStart = time;
            transport = *reinterpret_cast<const clap_event_transport_t*> (header);
            hasTransport = true;
            continue;
        }

        addMidiEvent (*header, (int)(time - segmentStart));
    }

    // Never empty, because segmentStart is at most numFrames - 1. All queued MIDI is therefore
    // used up within its own block.
    runProcessor (segmentStart, numFrames, numChannels);
    // Outside a block the processor gets no position instead of a stale one.
    hasTransport = false;
    return CLAP_PROCESS_CONTINUE;
}

// The processor works on the output buffers: each gets its input first unless the host already
// processes in place.
bool ClapPlugin::routeAudioInPlace (const clap_process_t& block, int& numChannels)
{
    // A null bus array is acceptable only when its count is zero.
    if ((block.audio_outputs == nullptr && block.audio_outputs_count > 0) ||
        (block.audio_inputs == nullptr && block.audio_inputs_count > 0))
        return false;

    const auto numFrames = (int)std::min (block.frames_count, (uint32_t)INT_MAX);

    for (uint32_t bus = 0; bus < block.audio_outputs_count; ++bus)
    {
        const auto& output = block.audio_outputs[bus];
        const auto* input = bus < block.audio_inputs_count ? &block.audio_inputs[bus] : nullptr;

        // Only 32-bit buffers are handled, so a bus offering none is refused.
        if (output.channel_count > 0 && output.data32 == nullptr)
            return false;

        for (uint32_t channel = 0; channel < output.channel_count; ++channel)
        {
            // Channels of all buses share one flat list, so the first channel of a second stereo
            // bus lands at index 2. More channels than activate() made room for fail the block
            // rather than grow the list on the audio thread.
            if ((size_t)numChannels >= channelPointers.size() || output.data32[channel] == nullptr)
                return false;

            auto* destination = output.data32[channel];
            const float* source = nullptr;

            if (input != nullptr && input->data32 != nullptr && channel < input->channel_count)
                source = input->data32[channel];

            // An output without a matching input is silenced, otherwise the processor would take
            // whatever the host left there as its input.
            if (source == nullptr)
                juce::FloatVectorOperations::clear (destination, numFrames);
            else if (source != destination)
                juce::FloatVectorOperations::copy (destination, source, numFrames);

            channelPointers[(size_t)numChannels++] = destination;
        }
    }

    return true;
}

void ClapPlugin::addMidiEvent (const clap_event_header_t& header, int samplePosition)
{
    // Events past the limit are dropped, which keeps the buffer within the space reserved in
    // activate().
    if (midiEventCount >= kMaxMidiEventsPerBlock)
        return;

    // Events that yield no MIDI bytes are skipped and do not count towards the limit.
    if (const auto message = shortMidiFromClapEvent (header); message.numBytes > 0)
    {
        midi.addEvent (message.bytes, message.numBytes, samplePosition);
        ++midiEventCount;
    }
}

void ClapPlugin::runProcessor (uint32_t start, uint32_t end, int numChannels)
{
    // Two transports on one sample, or one on sample 0, leave nothing to run. MIDI already queued
    // is kept, and its offsets stay right because the segment start has not moved.
    if (end <= start)
        return;

    // Refers to the host's samples without copying them: start 200 and end 512 give a view of 312
    // samples beginning at 200.
    juce::AudioBuffer<float> buffer (channelPointers.data(), numChannels, (int)start, (int)(end - start));
    processor->processBlock (buffer, midi);
    forgetMidi();
}

void ClapPlugin::forgetMidi()
{
    midi.clear();
    midiEventCount = 0;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> ClapPlugin::getPosition() const
{
    // Also the case in a block whose host supplied no transport, until a transport event brings
    // one.
    if (!hasTransport)
        return {};

    return positionFromClapTransport (transport);
}

//==============================================================================
uint32_t ClapPlugin::audioPortCount (bool isInput) const
{
    return processor != nullptr ? (uint32_t)processor->getBusCount (isInput) : 0;
}

bool ClapPlugin::audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info_t& info) const
{
    if (processor == nullptr || index >= audioPortCount (isInput))
        return false;

    // Cannot be null after the index check, whereas the opposite side may have fewer buses.
    const auto* bus = processor->getBus (isInput, (int)index);
    const auto* opposite = processor->getBus (!isInput, (int)index);
    const auto numChannels = (uint32_t)bus->getNumberOfChannels();

    info = {};
    info.id = index;
    bus->getName().copyToUTF8 (info.name, sizeof (info.name));
    info.flags = index == 0 ? (uint32_t)CLAP_AUDIO_PORT_IS_MAIN : 0u;
    info.channel_count = numChannels;
    // CLAP names only mono and stereo here; other channel counts are left untyped.
    info.port_type = numChannels == 2 ? CLAP_PORT_STEREO : numChannels == 1 ? CLAP_PORT_MONO : nullptr;
    // The port id equals its index, so the pair is the same number on the other side. Stereo in
    // and stereo out at index 0 pair up as 0; mono in with stereo out gives no pair.
    info.in_place_pair =
        (opposite != nullptr && (uint32_t)opposite->getNumberOfChannels() == numChannels) ? index : CLAP_INVALID_ID;
    return true;
}

uint32_t ClapPlugin::notePortCount (bool isInput) const
{
    return isInput && processor != nullptr && processor->acceptsMidi() ? 1u : 0u;
}

bool ClapPlugin::notePortInfo (uint32_t index, bool isInput, clap_note_port_info_t& info) const
{
    if (index >= notePortCount (isInput))
        return false;

    info = {};
    info.id = index;
    info.supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI;
    info.preferred_dialect = CLAP_NOTE_DIALECT_MIDI;
    juce::String ("MIDI Input").copyToUTF8 (info.name, sizeof (info.name));
    return true;
}

//==============================================================================
bool ClapPlugin::saveState (const clap_ostream_t* stream)
{
    if (processor == nullptr || stream == nullptr || stream->write == nullptr)
        return false;

    juce::MemoryBlock state;
    processor->getStateInformation (state);

    const auto* bytes = static_cast<const char*> (state.getData());
    uint64_t written = 0;

    while (written < state.getSize())
    {
        // The stream may take less than it is offered: 10000 bytes can go out as 4096, 4096 and
        // 1808.
        const auto result = stream->write (stream, bytes + written, state.getSize() - written);

        // Zero counts as failure too, as a stream that accepts nothing would keep this loop
        // running forever.
        if (result <= 0)
            return false;

        written += (uint64_t)result;
    }

    return true;
}

bool ClapPlugin::loadState (const clap_istream_t* stream)
{
    if (processor == nullptr || stream == nullptr || stream->read == nullptr)
        return false;

    juce::MemoryBlock state;
    char chunk[kStateReadChunkBytes];

    for (;;)
    {
        const auto result = stream->read (stream, chunk, sizeof (chunk));

        if (result < 0)
            return false;

        // Zero marks the end of the stream. The processor is not touched until then, so a read
        // that fails halfway leaves its current state alone.
        if (result == 0)
            break;

        // The cap stops a host that reports more bytes than were asked for from causing a read
        // past the chunk.
        state.append (chunk, (size_t)std::min ((uint64_t)result, kStateReadChunkBytes));
    }

    // An empty stream is reported as a failure, and JUCE takes the size as an int.
    if (state.getSize() == 0 || state.getSize() > (size_t)INT_MAX)
        return false;

    processor->setStateInformation (state.getData(), (int)state.getSize());
    return true;
}

uint32_t ClapPlugin::latencySamples() const
{
    // A negative latency would wrap to a huge number when made unsigned, so it becomes 0.
    return processor != nullptr ? (uint32_t)std::max (processor->getLatencySamples(), 0) : 0u;
}

uint32_t ClapPlugin::tailSamples() const
{
    if (processor == nullptr)
        return 0;

    const auto samples = processor->getTailLengthSeconds() * sampleRateHz;

    // Written this way round so that NaN gives 0 as well, which is what an infinite tail produces
    // before the first activate, when the rate is still 0.
    if (!(samples > 0.0))
        return 0;

    // CLAP reads INT32_MAX or more as an infinite tail, so an endless one ends up here. Two
    // seconds at 48000 Hz simply give 96000.
    return samples >= (double)INT32_MAX ? (uint32_t)INT32_MAX : (uint32_t)samples;
}

bool ClapPlugin::setRenderMode (clap_plugin_render_mode mode)
{
    if (processor == nullptr || (mode != CLAP_RENDER_REALTIME && mode != CLAP_RENDER_OFFLINE))
        return false;

    processor->setNonRealtime (mode == CLAP_RENDER_OFFLINE);
    return true;
}

//==============================================================================
bool ClapPlugin::hasWindow() const
{
    // Asks only about the processor, so createWindow() can still fail on a host without timer
    // support.
    return processor != nullptr && processor->hasEditor();
}

bool ClapPlugin::createWindow (const char* api, bool isFloating)
{
    // One window at a time: the host has to destroy the current one before it can create another.
    if (processor == nullptr || window != nullptr || !ClapJuceGui::isX11Embedding (api, isFloating))
        return false;

    window = ClapJuceGui::open (*processor, host);
    return window != nullptr;
}

void ClapPlugin::destroyWindow()
{
    window.reset();
}

bool ClapPlugin::setParentWindow (const clap_window_t* parent)
{
    return window != nullptr && window->setParent (parent);
}

bool ClapPlugin::setWindowVisible (bool shouldBeVisible)
{
    return window != nullptr && window->setVisible (shouldBeVisible);
}

bool ClapPlugin::getWindowSize (uint32_t* width, uint32_t* height)
{
    return window != nullptr && window->getSize (width, height);
}

bool ClapPlugin::setWindowScale (double scale)
{
    return window != nullptr && window->setScale (scale);
}

bool ClapPlugin::acceptsWindowSize (uint32_t width, uint32_t height)
{
    // The window has a fixed size, so only its current one is accepted. An 800 by 600 editor at a
    // host scale of 1.5 accepts 1200 by 900 and nothing else.
    uint32_t currentWidth = 0, currentHeight = 0;
    return getWindowSize (&currentWidth, &currentHeight) && width == currentWidth && height == currentHeight;
}

// Before init, after destroy began, or for a timer or descriptor the window did not register,
// there is nothing to run.
void ClapPlugin::onTimer (clap_id timerId)
{
    if (window != nullptr && !isBeingDestroyed)
        window->onTimer (timerId);
}

void ClapPlugin::onFd (int fd)
{
    if (window != nullptr && !isBeingDestroyed)
        window->onFd (fd);
}
