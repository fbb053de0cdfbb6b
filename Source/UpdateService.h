#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// What a window hears from its update check. Each call arrives on the message thread, and none
// arrives after the check was deleted.
struct UpdateNews
{
    std::function<void (bool newerVersionKnown)> updateAvailable;
    std::function<void (const juce::String& text, const juce::String& url)> notice;
};

// A window's update check, as the window sees it. A window without one never offers an update.
class UpdateService
{
public:
    // Stops the check: a request in flight is cancelled and the check's thread joined. [main-thread]
    virtual ~UpdateService() = default;

    // Tells what is already known, then asks the network; once per check. [main-thread]
    virtual void start (UpdateNews news) = 0;
};
