#pragma once

#include <juce_core/juce_core.h>

#include <string>

// A file name as the user gave it on the command line. Bytes that are not UTF-8 (a name written
// under another locale) are kept, each as one code point of its own from U+DC80 to U+DCFF, which
// UTF-8 text never holds: the file opened is the file named, and the name can still be shown.
juce::String pathFromArgument (const char* bytes);

// The bytes the system knows the name by, for a name made by pathFromArgument.
std::string systemPath (const juce::String& path);

// The name for people and for JSON: each byte that is not UTF-8 written as \xNN.
juce::String readablePath (const juce::String& path);
