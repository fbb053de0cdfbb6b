#pragma once

#include <juce_core/juce_core.h>

// File::replaceWithText moves its temporary file into place even when a full disk cut the write short,
// because the buffered stream still reports success. This writes the temporary file beside the target
// and moves it over only when every byte reached the disk; otherwise the old file stays as it was and
// the result says why.
juce::Result replaceFileWithTextWhole (const juce::File& target, const juce::String& text);
