#pragma once

#include <juce_core/juce_core.h>

// JUCE 7 ignores XDG_CONFIG_HOME; Linux users expect it to be honoured, so we resolve it here.
namespace UserFolders
{
// $XDG_CONFIG_HOME when it holds an absolute path, else ~/.config.
juce::File configFolder();

// The maker's folder inside the configuration folder, shared by the capture slots and the ping marker.
juce::File makerConfigFolder();
} // namespace UserFolders
