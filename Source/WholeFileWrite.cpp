/*
 * Writes the UTF-8 bytes to a hidden sibling, closes it, compares its size with the byte count and
 * then moves it over the target; each early return leaves the target alone, and the TemporaryFile
 * destructor removes the leftover.
 */
#include "WholeFileWrite.h"

#include <cerrno>
#include <cstring>

juce::Result replaceFileWithTextWhole (const juce::File& target, const juce::String& text)
{
    const juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    const auto numBytes = text.getNumBytesAsUTF8();

    {
        juce::FileOutputStream stream (temporary.getFile());
        if (!stream.openedOk())
            return stream.getStatus();
        if (!stream.write (text.toRawUTF8(), numBytes))
            return stream.getStatus().failed() ? stream.getStatus() : juce::Result::fail ("the disk is full");

        stream.flush();
        if (stream.getStatus().failed())
            return stream.getStatus();
    }

    // A write cut short (disk full, file size limit) can leave the stream reporting success.
    if (temporary.getFile().getSize() != static_cast<juce::int64> (numBytes))
        return juce::Result::fail ("the disk is full or the file too large");

    // Cleared first, so that a value left by some earlier call is not reported as the reason for
    // this failure.
    errno = 0;
    if (!temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail (errno != 0 ? juce::String (std::strerror (errno))
                                              : juce::String ("the file could not be replaced"));
    return juce::Result::ok();
}
