#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

// A fresh home and configuration folder for a program that opens windows of its own: the capture
// slots and the settings file are read and written there, never the user's. The folder goes with
// the object.
class ScratchHome
{
public:
    explicit ScratchHome (const juce::String& name) : folder (juce::File::createTempFile (name))
    {
        const auto config = folder.getChildFile (".config");
        config.createDirectory();
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
    }

    ~ScratchHome() { folder.deleteRecursively(); }

private:
    const juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (ScratchHome)
};
