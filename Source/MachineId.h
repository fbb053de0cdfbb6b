#pragma once

#include <juce_core/juce_core.h>

// The anonymous machine fingerprint of the usage ping. Only the salted digest leaves this unit,
// never the identifier it was made from.
namespace MachineId
{
// The fingerprint of this machine: 64 lower-case hexadecimal characters, never empty. [thread-safe]
juce::String get();

// The fingerprint from the first candidate file whose trimmed text is not empty, else from
// hostName + "|" + logonName. [thread-safe]
juce::String fingerprintFrom (const juce::Array<juce::File>& candidates, const juce::String& hostName,
                              const juce::String& logonName);
} // namespace MachineId
