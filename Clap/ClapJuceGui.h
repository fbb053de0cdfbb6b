#pragma once

#include "ClapAbi.h"
#include "ClapHostServices.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The plug-in's window embedded in the host's X11 window, with JUCE's message loop driven by the
// host's timer and file-descriptor callbacks while the window exists. Everything that reaches into
// JUCE's internals lives behind this interface. The window is drawn at the host's scale (set_scale)
// or, until the host gives one, at the desktop's; its size is reported at the host's scale, 1 when
// it gave none, as hosts that scale their own windows (qtractor) take it in their own units.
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
    // False for a scale that is not finite or lies outside 0.25 to 8.
    virtual bool setScale (double scale) = 0; // [main-thread]

    // Calls for a timer or descriptor this window did not register are ignored.
    virtual void onTimer (clap_id timerId) = 0; // [main-thread]
    virtual void onFd (int fd) = 0;             // [main-thread]
};
