#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>

// A number through a printf format: the C library's rounding, as the window's texts and the README
// show figures.
inline juce::String printedNumber (const char* format, double value)
{
    char text[64];
    std::snprintf (text, sizeof (text), format, value);
    return juce::String::fromUTF8 (text);
}
