// Every test program starts with a message manager and with HOME and XDG_CONFIG_HOME pointing into
// a fresh scratch folder, so no test can read or write the user's real files. The test display is
// set up as a desktop and a host would set it up (TestDisplay.h).
#include "TestDisplay.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    char scratchTemplate[] = "/tmp/gridtruth-test-XXXXXX";
    const char* scratch = mkdtemp (scratchTemplate);
    if (scratch == nullptr)
        return 2;

    const std::string home = std::string (scratch) + "/home";
    const std::string config = home + "/.config";
    setenv ("HOME", home.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", config.c_str(), 1);
    juce::File (config).createDirectory();

    prepareTestDisplay();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        result = RUN_ALL_TESTS();
    }

    juce::File (scratch).deleteRecursively();
    return result;
}
