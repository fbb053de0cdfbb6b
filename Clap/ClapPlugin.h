#pragma once

#include "ClapAbi.h"
#include "ClapHostServices.h"
#include "ClapJuceGui.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

// One Gridtruth instance as a CLAP host sees it: the processor from createPluginFilter() behind
// CLAP's lifecycle, ports, notes, processing and state, and its window while one is open. A call
// that CLAP forbids at that moment (process before activate, a second activate, deactivate while
// processing) is refused or ignored, never followed.
class ClapPlugin final : private juce::AudioPlayHead
{
public:
    ClapPlugin (const clap_host_t* host, const clap_plugin_descriptor_t* descriptor);
    ~ClapPlugin() override;

    clap_plugin_t plugin {};

    static ClapPlugin& from (const clap_plugin_t* p) { return *static_cast<ClapPlugin*> (p->plugin_data); }

    // Every [main-thread] entry point reaches its instance through here, so none skips the check.
    static ClapPlugin& onMainThread (const clap_plugin_t* p, const char* call);
    static ClapPlugin& onAudioThread (const clap_plugin_t* p, const char* call);

    bool init();                                                               // [main-thread]
    void destroy();                                                            // [main-thread]
    bool activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames); // [main-thread]
    void deactivate();                                                         // [main-thread]
    bool startProcessing();                                                    // [audio-thread]
    void stopProcessing();                                                     // [audio-thread]
    void reset();                                                              // [audio-thread]
    clap_process_status process (const clap_process_t& block);                 // [audio-thread]
    const void* getExtension (const char* id) const;                           // [thread-safe]

    uint32_t audioPortCount (bool isInput) const;                                          // [main-thread]
    bool audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info_t& info) const; // [main-thread]
    uint32_t notePortCount (bool isInput) const;                                           // [main-thread]
    bool notePortInfo (uint32_t index, bool isInput, clap_note_port_info_t& info) const;   // [main-thread]

    bool saveState (const clap_ostream_t* stream);     // [main-thread]
    bool loadState (const clap_istream_t* stream);     // [main-thread]
    uint32_t latencySamples() const;                   // [main-thread]
    uint32_t tailSamples() const;                      // [main-thread, audio-thread]
    bool setRenderMode (clap_plugin_render_mode mode); // [main-thread]

    // Offered whatever the host: scanners ask with a bare host and remember the answer.
    bool hasWindow() const;
    bool createWindow (const char* api, bool isFloating);     // [main-thread]
    void destroyWindow();                                     // [main-thread]
    bool setParentWindow (const clap_window_t* window);       // [main-thread]
    bool setWindowVisible (bool shouldBeVisible);             // [main-thread]
    bool getWindowSize (uint32_t* width, uint32_t* height);   // [main-thread]
    bool setWindowScale (double scale);                       // [main-thread]
    bool acceptsWindowSize (uint32_t width, uint32_t height); // [main-thread]
    void onTimer (clap_id timerId);                           // [main-thread]
    void onFd (int fd);                                       // [main-thread]

private:
    bool routeAudioInPlace (const clap_process_t& block, int& numChannels);    // [audio-thread]
    void addMidiEvent (const clap_event_header_t& header, int samplePosition); // [audio-thread]
    void runProcessor (uint32_t start, uint32_t end, int numChannels);         // [audio-thread]
    void forgetMidi();                                                         // [audio-thread]

    // [audio-thread], from inside processBlock: the transport of the segment being processed.
    juce::Optional<PositionInfo> getPosition() const override;

    ClapHostServices host;

    // Declared first among JUCE objects so that it is released last.
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInitialiser;
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<ClapJuceGui> window;

    bool isActive = false;
    std::atomic<bool> isProcessing { false };
    bool isBeingDestroyed = false;
    bool hasReportedDeactivateWhileProcessing = false;
    double sampleRateHz = 0.0;

    juce::MidiBuffer midi;
    int midiEventCount = 0;
    std::vector<float*> channelPointers;
    clap_event_transport_t transport {};
    bool hasTransport = false;

    JUCE_DECLARE_NON_COPYABLE (ClapPlugin)
};
