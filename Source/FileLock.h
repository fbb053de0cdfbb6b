#pragma once

#include <juce_core/juce_core.h>

// An exclusive flock(2) on a lock file, held while the object lives. It shuts out every other holder
// of the same file, in other processes and in this one, and is let go when a holder dies. The lock
// file is created when missing and stays on disk, as removing it would let two holders in at once.
class FileLock
{
public:
    // Waits up to `timeoutMs` for another holder to let go; isLocked() tells whether it did.
    FileLock (const juce::File& lockFile, int timeoutMs);
    ~FileLock();

    bool isLocked() const { return locked; }
    // Why the lock was not taken: the lock file's error, or another holder that kept it past the wait.
    const juce::String& getError() const { return error; }

private:
    int descriptor = -1;
    bool locked = false;
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE (FileLock)
};
