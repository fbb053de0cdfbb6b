/*
 * Turns a take named on the command line into something to read: a TakeBytes over a descriptor for
 * a recording, or a JUCE stream for a MIDI file. Both openers go through openNamed for a path,
 * which looks at the path before opening it, and they handle "-" themselves. On failure they
 * return nullptr and leave the reason in the caller's problem text, worded to follow the take's
 * name.
 */
#include "TakeInput.h"

#include "CommandLinePath.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
juce::String reasonText (int error)
{
    return juce::String::fromUTF8 (std::strerror (error));
}

// Leaves the descriptor open: whoever opened it closes it, and standard input stays open.
std::unique_ptr<juce::InputStream> readIntoMemory (int descriptor, juce::String& problem)
{
    juce::MemoryBlock bytes;
    if (!readWholeDescriptor (descriptor, bytes, kLargestInMemoryTakeBytes, problem))
        return {};
    return std::make_unique<juce::MemoryInputStream> (std::move (bytes));
}

// A descriptor open for reading, or -1 with the problem set.
int openNamed (const juce::String& argument, juce::String& problem)
{
    const auto path = systemPath (argument);
    struct stat info;
    // Looked at before opening, since open() with O_RDONLY succeeds on a folder and the failure
    // would only come at the first read.
    if (::stat (path.c_str(), &info) != 0)
    {
        problem = errno == ENOENT || errno == ENOTDIR ? juce::String ("file not found")
                                                      : "cannot be read (" + reasonText (errno) + ")";
        return -1;
    }
    if (S_ISDIR (info.st_mode))
    {
        problem = "is a folder";
        return -1;
    }
    const int descriptor = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        problem = "cannot be read (" + reasonText (errno) + ")";
    return descriptor;
}
} // namespace

bool readWholeDescriptor (int descriptor, juce::MemoryBlock& bytes, juce::int64 limit, juce::String& problem)
{
    juce::MemoryOutputStream out (bytes, false);
    char chunk[1 << 16];
    for (;;)
    {
        const auto got = ::read (descriptor, chunk, sizeof (chunk));
        if (got == 0)
            break;
        if (got < 0)
        {
            // A signal broke in before any byte was read, so trying again loses nothing.
            if (errno == EINTR)
                continue;
            problem = "cannot be read (" + reasonText (errno) + ")";
            return false;
        }
        // Checked before the chunk is stored, so the block never holds more than the limit;
        // exactly the limit still passes.
        if ((juce::int64)out.getDataSize() + got > limit)
        {
            problem = "holds more than " + juce::String (limit >> 30) + " GiB; save it to a file and name that";
            return false;
        }
        out.write (chunk, (size_t)got);
    }
    out.flush();
    // The stream grows its block ahead of what is written, so the block is cut back to the bytes
    // really read.
    bytes.setSize (out.getDataSize());
    return true;
}

juce::String takeInputName (const juce::String& argument)
{
    if (argument == "-" || argument == "/dev/stdin")
        return "standard input";
    // A process substitution, <(cat take.aiff), names a descriptor whose number says nothing.
    const bool namesADescriptor = (argument.startsWith ("/dev/fd/") || argument.startsWith ("/proc/self/fd/")) &&
                                  argument.fromLastOccurrenceOf ("/", false, false).containsOnly ("0123456789");
    if (namesADescriptor)
    {
        struct stat info;
        const bool isPipe = ::stat (systemPath (argument).c_str(), &info) == 0 && S_ISFIFO (info.st_mode);
        return (isPipe ? "a pipe (" : "a descriptor (") + argument + ")";
    }
    return readablePath (argument.fromLastOccurrenceOf ("/", false, false));
}

std::unique_ptr<TakeBytes> openRecordingInput (const juce::String& argument, juce::String& problem)
{
    // A duplicate shares standard input's read position but can be closed without closing standard
    // input itself.
    const int descriptor = argument == "-" ? ::fcntl (STDIN_FILENO, F_DUPFD_CLOEXEC, 0) : openNamed (argument, problem);
    if (descriptor < 0)
    {
        // openNamed has already worded its failure; only a failed duplication arrives here with
        // nothing but errno.
        if (problem.isEmpty())
            problem = "cannot be read (" + reasonText (errno) + ")";
        return {};
    }
    return TakeBytes::fromDescriptor (descriptor);
}

std::unique_ptr<juce::InputStream> openTakeInput (const juce::String& argument, juce::String& problem)
{
    if (argument == "-")
        return readIntoMemory (STDIN_FILENO, problem);

    const int descriptor = openNamed (argument, problem);
    if (descriptor < 0)
        return {};
    struct stat info;
    ::fstat (descriptor, &info);

    // Asked of the open descriptor rather than the name, so the answer is about the very file that
    // will be read.
    if (!S_ISREG (info.st_mode))
    {
        auto stream = readIntoMemory (descriptor, problem);
        ::close (descriptor);
        return stream;
    }

    // Opened again through its descriptor, which a name in another locale's bytes cannot confuse.
    auto stream = std::make_unique<juce::FileInputStream> (juce::File ("/proc/self/fd/" + juce::String (descriptor)));
    ::close (descriptor);
    // The stream now holds its own descriptor, starting at the first byte, so closing the first
    // one above does not affect it.
    if (stream->failedToOpen())
    {
        const auto reason = stream->getStatus().getErrorMessage();
        problem = "cannot be read" + (reason.isEmpty() ? juce::String() : " (" + reason + ")");
        return {};
    }
    return stream;
}
