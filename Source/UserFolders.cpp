/*
 * Reads the environment on each call and keeps no cached result, so a changed variable takes
 * effect at once; neither function creates the folder it names.
 */
#include "UserFolders.h"

namespace UserFolders
{
juce::File configFolder()
{
    const auto configured = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    if (juce::File::isAbsolutePath (configured))
        return juce::File (configured);

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
}

juce::File makerConfigFolder()
{
    return configFolder().getChildFile ("Quorvane");
}
} // namespace UserFolders
