/*
 * Takes the lock by polling in the constructor, which ends with either `locked` set or `error`
 * filled in.
 */
#include "FileLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

FileLock::FileLock (const juce::File& lockFile, int timeoutMs)
{
    // O_CLOEXEC keeps a program started by this process from inheriting the descriptor, which
    // would hold the lock on after this object has closed it.
    descriptor = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor < 0)
    {
        error = std::strerror (errno);
        return;
    }

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)juce::jmax (0, timeoutMs);
    for (;;)
    {
        if (::flock (descriptor, LOCK_EX | LOCK_NB) == 0)
        {
            locked = true;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
        {
            error = std::strerror (errno);
            return;
        }
        // The deadline is tested after an attempt, so a timeout of 0 or less still tries once.
        if (juce::Time::getMillisecondCounter() >= deadline)
        {
            error = "another window kept the file busy for over " + juce::String (timeoutMs / 1000) + " seconds";
            return;
        }
        juce::Thread::sleep (1);
    }
}

FileLock::~FileLock()
{
    // Closing the only descriptor of this open file lets the lock go.
    if (descriptor >= 0)
        ::close (descriptor);
}
