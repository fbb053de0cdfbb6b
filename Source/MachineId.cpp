/*
 * Hashes a salted machine identifier with SHA-256, so equal inputs give an equal fingerprint. The
 * salt, the order of the candidate files and the form of the fallback all shape the digest, and
 * changing one of them can change a machine's fingerprint.
 */
#include "MachineId.h"

#include <juce_cryptography/juce_cryptography.h>

namespace MachineId
{
namespace
{
const char* const kSalt = GRIDTRUTH_FINGERPRINT_SALT;

juce::String identifierFrom (const juce::Array<juce::File>& candidates, const juce::String& hostName,
                             const juce::String& logonName)
{
    for (const auto& candidate : candidates)
    {
        if (!candidate.existsAsFile())
            continue;

        // Trimming keeps a trailing newline out of the digest, and a blank file passes the turn to
        // the next candidate.
        const auto identifier = candidate.loadFileAsString().trim();
        if (identifier.isNotEmpty())
            return identifier;
    }

    return hostName + "|" + logonName;
}
} // namespace

juce::String fingerprintFrom (const juce::Array<juce::File>& candidates, const juce::String& hostName,
                              const juce::String& logonName)
{
    const auto salted = juce::String::fromUTF8 (kSalt) + identifierFrom (candidates, hostName, logonName);
    return juce::SHA256 (salted.toUTF8()).toHexString();
}

juce::String get()
{
    return fingerprintFrom ({ juce::File ("/etc/machine-id"), juce::File ("/var/lib/dbus/machine-id") },
                            juce::SystemStats::getComputerName(), juce::SystemStats::getLogonName());
}
} // namespace MachineId
