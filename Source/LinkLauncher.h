#pragma once

#include <juce_core/juce_core.h>

// Opens web links in the user's browser without a shell: the address reaches the launcher as one
// argument, so quotes, $(...) or backticks in a link from the network can never run as commands.
namespace LinkLauncher
{
// True for an http or https address (scheme in any case) that names a host.
bool isWebLink (const juce::String& url);

// Starts xdg-open with the address; returns whether the launcher was started. [main-thread]
bool openInBrowser (const juce::String& url);

// The same with another launcher program (a name looked up in PATH, or a path).
bool openInBrowser (const juce::String& url, const juce::String& launcherProgram);
} // namespace LinkLauncher
