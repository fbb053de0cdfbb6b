#include "WholeFileWrite.h"

bool replaceFileWithTextWhole (const juce::File& target, const juce::String& text)
{
    const juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    const auto numBytes = text.getNumBytesAsUTF8();

    {
        juce::FileOutputStream stream (temporary.getFile());
        if (!stream.openedOk() || !stream.write (text.toRawUTF8(), numBytes))
            return false;

        stream.flush();
        if (stream.getStatus().failed())
            return false;
    }

    // A write cut short (disk full, file size limit) can leave the stream reporting success.
    if (temporary.getFile().getSize() != static_cast<juce::int64> (numBytes))
        return false;

    return temporary.overwriteTargetFileWithTemporary();
}
