#pragma once

#include "ClapAbi.h"
#include "ClapHostServices.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The plug-in's window embedded in the host's X11 window, with JUCE's message loop driven by the
// host's timer and file-descriptor callbacks while the window exists. Everything that reaches into
// JUCE's internals lives behind this interface.
class ClapJuceGui
{
public:
    virtual ~ClapJuceGui() = default;

    static bool isX11Embedding (const char* api, bool isFloating);

    // The window lives on JUCE's message loop, which only runs when the host calls back into us.
    static bool canOpen (juce::AudioProcessor& processor, const ClapHostServices& host);

    // The editor, not yet on screen, and the host's timer and descriptors for the message loop;
    // null when no window can open.
    static std::unique_ptr<ClapJuceGui> open (juce::AudioProcessor& processor, const ClapHostServices& host);

    virtual bool setParent (const clap_window_t* window) = 0;     // [main-thread]
    virtual bool setVisible (bool shouldBeVisible) = 0;           // [main-thread]
    virtual bool getSize (uint32_t* width, uint32_t* height) = 0; // [main-thread]

    // Calls for a timer or descriptor this window did not register are ignored.
    virtual void onTimer (clap_id timerId) = 0; // [main-thread]
    virtual void onFd (int fd) = 0;             // [main-thread]
};
