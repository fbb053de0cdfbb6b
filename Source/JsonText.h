#pragma once

#include <juce_core/juce_core.h>

// JSON values written as JUCE 8's writer writes them with at most 15 decimal places and UTF-8 output.
// JUCE 7's own writer prints more digits and escapes every non-ASCII character, so the files and
// request bodies that must keep that form are written with these.

// A double: fixed or scientific form, trailing zeros trimmed to one digit after the point, null when not finite.
juce::String jsonNumberText (double value);

// A string, quotes included; quotes, backslashes and control characters escaped, the rest as UTF-8.
juce::String jsonStringText (const juce::String& text);
