#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "ClapJuceGui.h"

#include "DesktopScale.h"

#include <juce_events/native/juce_linux_EventLoopInternal.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace juce
{
// Defined in juce_events for plug-in clients; runs whatever JUCE's file descriptors have ready.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr uint32_t kMessageTimerPeriodMs = 16;
constexpr int kMaxDispatchesPerTimerTick = 256; // a flood of messages must not freeze the host
constexpr double kMinHostScale = 0.25;
constexpr double kMaxHostScale = 8.0;

// JUCE queues X requests until its own event handling flushes them, which inside a host can be
// much later; a window the host shows or hides should change at once.
void sendWindowRequestsToServer (bool waitUntilProcessed)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    if (display == nullptr)
        return;

    if (waitUntilProcessed)
        juce::X11Symbols::getInstance()->xSync (display, False);
    else
        juce::X11Symbols::getInstance()->xFlush (display);
}

class EmbeddedEditor final : public ClapJuceGui, private juce::LinuxEventLoopInternal::Listener
{
public:
    EmbeddedEditor (juce::AudioProcessor& processorToUse, juce::AudioProcessorEditor* editorToOwn,
                    const ClapHostServices& hostToUse)
        : processor (processorToUse), editor (editorToOwn), host (hostToUse)
    {
        // JUCE ignores a transform on a window of its own, so the editor sits scaled in a plain one.
        scaledWindow.setOpaque (true);
        scaledWindow.addAndMakeVisible (*editor);
        drawAtScale (DesktopScale::current());
        startMessageLoop();
    }

    ~EmbeddedEditor() override
    {
        scaledWindow.removeFromDesktop();
        scaledWindow.removeChildComponent (editor.get());
        processor.editorBeingDeleted (editor.get());
        editor.reset();
        stopMessageLoop();
    }

    bool setParent (const clap_window_t* window) override
    {
        if (window == nullptr || window->x11 == 0 || window->api == nullptr ||
            std::strcmp (window->api, CLAP_WINDOW_API_X11) != 0)
            return false;

        scaledWindow.addToDesktop (0, reinterpret_cast<void*> (window->x11));
        scaledWindow.setVisible (true);

        // Some hosts draw or map their window right after this call returns.
        sendWindowRequestsToServer (true);
        return true;
    }

    // The editor learns it too, so that what it opens goes away with it.
    bool setVisible (bool shouldBeVisible) override
    {
        editor->setVisible (shouldBeVisible);
        scaledWindow.setVisible (shouldBeVisible);
        sendWindowRequestsToServer (false);
        return true;
    }

    bool getSize (uint32_t* width, uint32_t* height) override
    {
        if (width == nullptr || height == nullptr)
            return false;

        *width = (uint32_t)juce::roundToInt (editor->getWidth() * reportedScale);
        *height = (uint32_t)juce::roundToInt (editor->getHeight() * reportedScale);
        return true;
    }

    bool setScale (double scale) override
    {
        if (!(scale >= kMinHostScale && scale <= kMaxHostScale))
            return false;

        reportedScale = scale;
        drawAtScale (scale);
        return true;
    }

    void onTimer (clap_id id) override
    {
        if (!isTimerRegistered || id != timerId)
            return;

        for (int i = 0; i < kMaxDispatchesPerTimerTick && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
    }

    void onFd (int fd) override
    {
        if (std::find (fdsRegisteredWithHost.begin(), fdsRegisteredWithHost.end(), fd) != fdsRegisteredWithHost.end())
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
    }

private:
    void drawAtScale (double scale)
    {
        editor->setScaleFactor ((float)scale);
        const auto area = scaledWindow.getLocalArea (editor.get(), editor->getLocalBounds());
        scaledWindow.setSize (area.getWidth(), area.getHeight());
    }

    void startMessageLoop()
    {
        isTimerRegistered = host.timerSupport->register_timer (host.host, kMessageTimerPeriodMs, &timerId);

        if (host.canUsePosixFdSupport())
        {
            juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
            isListeningToFds = true;
            fdCallbacksChanged();
        }
    }

    void stopMessageLoop()
    {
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

        for (const auto fd : current)
            if (std::find (fdsRegisteredWithHost.begin(), fdsRegisteredWithHost.end(), fd) ==
                    fdsRegisteredWithHost.end() &&
                host.posixFdSupport->register_fd (host.host, fd, CLAP_POSIX_FD_READ))
                fdsRegisteredWithHost.push_back (fd);
    }

    juce::AudioProcessor& processor;
    juce::Component scaledWindow;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    const ClapHostServices& host;
    double reportedScale = 1.0;

    clap_id timerId = CLAP_INVALID_ID;
    bool isTimerRegistered = false;
    bool isListeningToFds = false;
    std::vector<int> fdsRegisteredWithHost;
};
} // namespace

bool ClapJuceGui::isX11Embedding (const char* api, bool isFloating)
{
    return !isFloating && api != nullptr && std::strcmp (api, CLAP_WINDOW_API_X11) == 0;
}

bool ClapJuceGui::canOpen (juce::AudioProcessor& processor, const ClapHostServices& host)
{
    return processor.hasEditor() && host.canUseTimerSupport();
}

std::unique_ptr<ClapJuceGui> ClapJuceGui::open (juce::AudioProcessor& processor, const ClapHostServices& host)
{
    if (!canOpen (processor, host))
        return nullptr;

    auto* editor = processor.createEditorIfNeeded();

    if (editor == nullptr)
        return nullptr;

    return std::make_unique<EmbeddedEditor> (processor, editor, host);
}
